// Staff token check, student session check and the staff token itself.
#pragma once

#include <optional>
#include <string>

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
// match a student who is not blocked; sets siswaID. A failed lookup answers
// 503 with Retry-After, never the replaced-session 401.
// On a route that makes the check itself (Context::credentialLeftToRoute)
// only the header is checked here and siswaID stays unset.
void SiswaAuth(web::Context& c);

// The pieces of SiswaAuth, for a route that checks the session in its own
// statement.
// The session token of the Authorization header; without a well-formed one
// the 401 is the reply and nullopt returned.
std::optional<std::string> siswaBearerToken(web::Context& c);
// The student row of a session token, as the route's statement read it.
struct SiswaSession {
    bool found = false;  // a student holds the token
    int id = 0;
    std::string status;
};
// The session check of a token on its own (lookups of requests arriving
// together share one statement). nullopt: the database failed.
std::optional<SiswaSession> siswaSessionOf(db::Pool& pool, const std::string& token);
// SiswaAuth's verdict on a session (nullopt: it could not be read): sets
// siswaID and returns true, or leaves the refusal as the reply.
bool admitSiswaSession(web::Context& c, const std::optional<SiswaSession>& session);

}  // namespace middleware
