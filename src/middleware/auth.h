// Staff token check, student session check and the staff token itself.
#pragma once

#include <optional>
#include <string>

#include "exam/session_token.h"

namespace db {
class Pool;
}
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
// match a student who is not blocked; sets siswaToken and siswaID. A failed
// lookup answers 503 with Retry-After, never the replaced-session 401.
// On a route that makes the check itself (Context::credentialLeftToRoute)
// only the header is checked here and siswaID stays unset.
void SiswaAuth(web::Context& c);

// The session check of a route that reads the session in its own statement
// (web::Group::checksCredential). Session row in (as that statement read the
// token SiswaAuth took; nullopt when it could not be read), SiswaAuth's
// refusal as the reply or the student admitted out: siswaID set and, when
// SiswaAuth had left the check to the route, the activity noted as
// TrackSiswaActivity would have. A refusal closes the connection when the
// check was left to the route, as one by SiswaAuth does.
bool admitSiswaSession(web::Context& c, const std::optional<SiswaSession>& session);

}  // namespace middleware
