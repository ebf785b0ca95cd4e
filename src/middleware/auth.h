// Staff token check, student session check and the staff token itself.
#pragma once

#include <optional>
#include <string>

namespace web {
class Context;
}

namespace middleware {

struct Claims {
    int userID = 0;
    std::string role;
    std::string nama;
    long long exp = 0;
    long long iat = 0;
};

// Signing key from JWT_SECRET; without it a random key for this process only
// (a warning is printed once at start-up by initJwtKey).
void initJwtKey();
// Signs the claims with HS256; nullopt on failure.
std::optional<std::string> signToken(const Claims& c);
// Verifies an HS256 token (algorithm pinned before the signature is checked,
// "exp" required and in the future).
std::optional<Claims> verifyToken(const std::string& token);

// Middleware for /api/admin: 401 without a valid token or when the user row
// is gone, 503 with Retry-After when the row cannot be read; sets userID,
// userRole, userName and allowedGroupIDs.
void AdminAuth(web::Context& c);
// Middleware for /api/peserta and /api/vostrel: the bearer session token must
// match a student who is not blocked; sets siswaID. A failed lookup answers
// 503 with Retry-After, never the replaced-session 401.
void SiswaAuth(web::Context& c);

}  // namespace middleware
