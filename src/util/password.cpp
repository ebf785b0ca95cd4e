/*
 * Hashes and checks passwords with bcrypt through libcrypt, and supplies the random bytes its
 * salts are made from. HashPassword and CheckPassword refuse the same over-long or NUL-holding
 * input, and DummyPasswordCheck goes through both.
 */
#include "util/password.h"

#include <crypt.h>
#include <sys/random.h>
#include <uuid/uuid.h>

#include <cstring>
#include <memory>
#include <stdexcept>

namespace util {

std::string secureRandomBytes(std::size_t n) {
    std::string out(n, '\0');
    std::size_t got = 0;
    while (got < n) {
        // getrandom may deliver fewer bytes than asked or be interrupted by a signal; either way
        // the loop goes round again for the rest.
        ssize_t r = getrandom(out.data() + got, n - got, 0);
        if (r < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("random source unavailable");
        }
        got += static_cast<std::size_t>(r);
    }
    return out;
}

std::optional<std::string> HashPassword(std::string_view password) {
    // crypt_r takes a C string, so a password holding a NUL would be cut there and match its
    // shorter form.
    if (password.size() > kMaxPasswordBytes || password.find('\0') != std::string_view::npos) return std::nullopt;
    std::string rnd = secureRandomBytes(16);
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    if (!crypt_gensalt_rn("$2b$", 10, rnd.data(), static_cast<int>(rnd.size()), salt, sizeof salt)) return std::nullopt;
    auto data = std::make_unique<crypt_data>();
    std::memset(data.get(), 0, sizeof(crypt_data));
    std::string pw(password);
    const char* h = crypt_r(pw.c_str(), salt, data.get());
    // libcrypt may report failure by a string starting with '*' instead of null.
    if (!h || h[0] == '*') return std::nullopt;
    return std::string(h);
}

bool CheckPassword(std::string_view password, const std::string& hash) {
    if (hash.size() < 7 || password.size() > kMaxPasswordBytes || password.find('\0') != std::string_view::npos)
        return false;
    auto data = std::make_unique<crypt_data>();
    std::memset(data.get(), 0, sizeof(crypt_data));
    std::string pw(password);
    const char* h = crypt_r(pw.c_str(), hash.c_str(), data.get());
    if (!h || h[0] == '*') return false;
    std::size_t n = std::strlen(h);
    if (n != hash.size()) return false;
    // Differences are gathered over the whole length, so the time taken does not show where the
    // first one lies.
    unsigned char diff = 0;
    for (std::size_t i = 0; i < n; ++i) diff |= static_cast<unsigned char>(h[i] ^ hash[i]);
    return diff == 0;
}

void DummyPasswordCheck(std::string_view password) {
    static const std::string fixed = [] {
        auto h = HashPassword("kelvara-timing-equaliser");
        return h ? *h : std::string();
    }();
    (void)CheckPassword(password.substr(0, kMaxPasswordBytes), fixed);
}

std::string newUUID() {
    uuid_t u;
    uuid_generate_random(u);
    char buf[37];
    uuid_unparse_lower(u, buf);
    return buf;
}

}  // namespace util
