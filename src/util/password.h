// Staff password hashing: bcrypt, cost 10, through libcrypt.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace util {

// bcrypt only looks at the first 72 bytes; longer passwords are refused
// rather than silently cut.
inline constexpr std::size_t kMaxPasswordBytes = 72;

// Returns the hash, or nullopt when the password is too long or hashing failed.
std::optional<std::string> HashPassword(std::string_view password);
// True when the password matches the stored hash.
bool CheckPassword(std::string_view password, const std::string& hash);
// Runs one comparison against a fixed hash, for paths where no user was found,
// so timing does not tell whether an account exists.
void DummyPasswordCheck(std::string_view password);

// Random bytes from the operating system; throws on failure.
std::string secureRandomBytes(std::size_t n);
// A random version-4 UUID in lower-case 36-character form.
std::string newUUID();

}  // namespace util
