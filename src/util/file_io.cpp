/*
 * Reads and writes over POSIX descriptors in loops that carry on after EINTR and partial
 * transfers, and takes extensions from names.
 */
#include "util/file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "util/unicode_text.h"

namespace util {

std::string readWholeFile(const std::string& path, const char* what) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), what);
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved first, because close may overwrite errno.
            int e = errno;
            ::close(fd);
            throw std::system_error(e, std::generic_category(), what);
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

bool writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A write may be short: 3 of 10 bytes taken leaves 7 for the next round.
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string lowerExtension(const std::string& name) {
    // Testing before the decrement still visits index 0. "a.tar.GZ" gives ".gz"; "dir.d/file"
    // stops at the slash and gives "".
    for (std::size_t i = name.size(); i-- > 0;) {
        if (name[i] == '/') break;
        if (name[i] == '.') return lowerUnicode(name.substr(i));
    }
    return "";
}

}  // namespace util
