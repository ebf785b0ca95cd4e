/*
 * Finds the executable's directory once, keeps it in function-local statics and builds the other
 * paths by appending to it. The getters initialise on first use if start-up has not done so.
 */
#include "config/paths.h"

#include <filesystem>
#include <system_error>

namespace config {

namespace {
std::string& base() {
    static std::string b;
    return b;
}

std::string& executable() {
    static std::string e;
    return e;
}

std::string join(std::initializer_list<std::string> head, std::initializer_list<std::string> parts) {
    // With operator/= an absolute part replaces everything before it, so parts must be relative.
    std::filesystem::path p = BasePath();
    for (const auto& h : head) p /= h;
    for (const auto& s : parts) p /= s;
    return p.string();
}
}  // namespace

void initBasePath() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec && !exe.empty()) {
        executable() = exe.string();
        base() = exe.parent_path().string();
        return;
    }
    base() = std::filesystem::current_path(ec).string();
}

const std::string& BasePath() {
    if (base().empty()) initBasePath();
    return base();
}

const std::string& ExecutablePath() {
    // Tests base, not executable: the latter stays empty after the working-directory fallback and
    // would trigger a new lookup on each call.
    if (base().empty()) initBasePath();
    return executable();
}

std::string EnvPath() { return join({".env"}, {}); }
std::string StoragePath(std::initializer_list<std::string> parts) { return join({"storage"}, parts); }
std::string UploadsPath(std::initializer_list<std::string> parts) { return join({"storage", "uploads"}, parts); }

}  // namespace config
