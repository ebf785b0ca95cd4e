// Fuzzer of the ZIP reader and the entry-name joins. Every entry is read
// under small caps: no read may hand out more than the caps allow, a failed
// read hands out nothing, and a joined name never leaves its folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "util/zip.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

void checkJoin(std::string_view name) {
    const std::string folder = "/srv/uploads/7";
    auto p = util::zip::pathInside(folder, name);
    if (!p) return;
    check(p->rfind(folder + "/", 0) == 0);
    const std::string rest = p->substr(folder.size());
    check(rest.find("/../") == std::string::npos && rest.find("/./") == std::string::npos);
    check(!rest.ends_with("/..") && !rest.ends_with("/.") && rest.find("//") == std::string::npos);
    check(rest.find('\0') == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const util::zip::Limits limits{64, 1 << 16, 1 << 18};
    std::unique_ptr<util::zip::Reader> reader;
    const auto status =
        util::zip::Reader::open(std::string(reinterpret_cast<const char*>(data), size), limits, reader);
    if (status != util::zip::Status::Ok) {
        check(!reader);
        return 0;
    }
    check(reader && reader->entries().size() <= limits.maxEntries);
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < reader->entries().size(); ++i) {
        const auto& e = reader->entries()[i];
        checkJoin(e.name);
        checkJoin(util::zip::baseName(e.name));
        std::string out;
        const auto s = reader->read(i, out);
        if (s != util::zip::Status::Ok) {
            check(out.empty());
            continue;
        }
        check(out.size() <= limits.maxEntryBytes);
        total += out.size();
        check(total <= limits.maxTotalBytes);
    }
    return 0;
}
