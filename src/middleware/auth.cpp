/*
 * Admits or refuses the requests of staff and students. Staff send a signed token: verifyToken
 * checks it, and the user row then supplies name, role and groups. Students send a session token
 * that is looked up in the database. Success fills the context and runs the rest of the chain; a
 * refusal writes the reply and stops there. A route may take over the student lookup: SiswaAuth
 * then stores just the token, and the route hands the session it read to admitSiswaSession.
 */
#include "middleware/auth.h"

#include <jwt.h>

#include <array>
#include <chrono>
#include <cstring>
#include <mutex>

#include "config/console.h"
#include "config/env.h"
#include "db/pool.h"
#include "middleware/activity_tracker.h"
#include "util/password.h"
#include "web/http.h"

namespace middleware {

namespace {
// An empty string means that no key has been set yet; signToken and verifyToken then call
// initJwtKey themselves.
std::string& jwtKey() {
    static std::string k;
    return k;
}

// Decodes the unpadded URL alphabet; one character outside it, "=" included, makes the whole
// result empty. Each character adds 6 bits and a byte leaves once 8 are pending: "eyJh" gives the
// three bytes {"a. Leftover bits at the end are dropped.
std::string base64UrlDecode(std::string_view in) {
    static const auto table = [] {
        std::array<int, 256> t{};
        t.fill(-1);
        const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
        for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(a[i])] = i;
        return t;
    }();
    std::string out;
    unsigned val = 0;
    int bits = -8;
    for (unsigned char ch : in) {
        if (table[ch] < 0) return "";
        // The mask keeps the accumulator bounded on long input; the bits still pending always fit
        // in it.
        val = ((val << 6) + static_cast<unsigned>(table[ch])) & 0xFFFFFFu;
        bits += 6;
        if (bits >= 0) {
            out.push_back(static_cast<char>((val >> bits) & 0xFF));
            bits -= 8;
        }
    }
    return out;
}

long long nowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}
}  // namespace

void initJwtKey() {
    std::string k = config::env("JWT_SECRET");
    if (k.empty()) {
        config::warning("JWT_SECRET belum diatur; token login hanya berlaku selama proses ini berjalan");
        // These are raw bytes that may include NUL, which is why the key is handed to the library
        // with its size and not as a C string.
        k = util::secureRandomBytes(32);
    }
    jwtKey() = k;
}

// The grants and the algorithm are set in one chain that stops at the first failure, leaving out
// empty. The token object is freed on either way out.
std::optional<std::string> signToken(const Claims& c) {
    if (jwtKey().empty()) initJwtKey();
    jwt_t* jwt = nullptr;
    if (jwt_new(&jwt) != 0) return std::nullopt;
    std::optional<std::string> out;
    const auto& key = jwtKey();
    if (jwt_add_grant_int(jwt, "user_id", c.userID) == 0 && jwt_add_grant(jwt, "role", c.role.c_str()) == 0 &&
        jwt_add_grant(jwt, "nama", c.nama.c_str()) == 0 && jwt_add_grant_int(jwt, "exp", c.exp) == 0 &&
        jwt_add_grant_int(jwt, "iat", c.iat) == 0 &&
        jwt_set_alg(jwt, JWT_ALG_HS256, reinterpret_cast<const unsigned char*>(key.data()),
                    static_cast<int>(key.size())) == 0) {
        // The library allocates this string and leaves it to the caller, so it is copied and then
        // freed.
        char* s = jwt_encode_str(jwt);
        if (s) {
            out = std::string(s);
            free(s);
        }
    }
    jwt_free(jwt);
    return out;
}

std::optional<Claims> verifyToken(const std::string& token) {
    if (jwtKey().empty()) initJwtKey();
    // Pin the algorithm from the header before any verification.
    auto dot = token.find('.');
    if (dot == std::string::npos || token.find('.', dot + 1) == std::string::npos) return std::nullopt;
    // Parsing without exceptions turns bad JSON into a discarded value, which is_object() rejects.
    // The header is not yet verified here, so it serves only to refuse other algorithms.
    web::Json header = web::Json::parse(base64UrlDecode(std::string_view(token).substr(0, dot)), nullptr, false);
    if (!header.is_object() || !header.contains("alg") || header["alg"] != "HS256") return std::nullopt;

    jwt_t* jwt = nullptr;
    const auto& key = jwtKey();
    if (jwt_decode(&jwt, token.c_str(), reinterpret_cast<const unsigned char*>(key.data()),
                   static_cast<int>(key.size())) != 0 ||
        !jwt) {
        if (jwt) jwt_free(jwt);
        return std::nullopt;
    }
    std::optional<Claims> out;
    if (jwt_get_alg(jwt) == JWT_ALG_HS256) {
        // A missing integer grant reads as 0, the same as a stored 0, and just errno tells them
        // apart. It has to be cleared before each read, or an older error would look like a
        // missing grant.
        errno = 0;
        long exp = jwt_get_grant_int(jwt, "exp");
        bool hasExp = errno == 0;
        errno = 0;
        long uid = jwt_get_grant_int(jwt, "user_id");
        bool hasUid = errno == 0;
        // The comparison is strict: a token whose exp equals the current second has expired.
        if (hasExp && hasUid && exp > nowSeconds()) {
            Claims c;
            c.userID = static_cast<int>(uid);
            const char* role = jwt_get_grant(jwt, "role");
            // A missing text grant comes back as a null pointer, which must not reach std::string;
            // it becomes "".
            const char* nama = jwt_get_grant(jwt, "nama");
            c.role = role ? role : "";
            c.nama = nama ? nama : "";
            c.exp = exp;
            errno = 0;
            // A missing iat does not refuse the token and reads as 0.
            c.iat = jwt_get_grant_int(jwt, "iat");
            out = c;
        }
    }
    jwt_free(jwt);
    return out;
}

namespace {
// array_agg over no rows yields NULL, so COALESCE supplies an empty array and the column can be
// parsed for every user.
constexpr const char* kStaffRowSQL =
    "SELECT u.nama, u.role, "
    "COALESCE((SELECT array_agg(og.group_id) FROM operator_groups og WHERE og.user_id = u.id), '{}') "
    "FROM users u WHERE u.id = $1";
// A failed lookup says nothing about the credential: the client keeps its
// session and tries again shortly.
void databaseUnavailable(web::Context& c) {
    c.setHeader("Retry-After", "2");
    c.error(503, "Database error");
}

}  // namespace

void AdminAuth(web::Context& c) {
    // Several groups install this check on the same prefix; once is enough.
    if (c.userID) {
        c.next();
        return;
    }
    std::string h = c.req.header("Authorization");
    // "Bearer " is 7 characters long and matched with its case, hence the substr(7) below.
    if (h.empty() || h.rfind("Bearer ", 0) != 0) {
        c.error(401, "Token tidak ditemukan");
        return;
    }
    auto claims = verifyToken(h.substr(7));
    if (!claims) {
        c.error(401, "Token tidak valid atau sudah expired");
        return;
    }
    // The user row decides: a deleted account loses access at once and a
    // changed role applies immediately.
    db::Result r;
    try {
        r = c.db->query(kStaffRowSQL, claims->userID);
    } catch (const db::Error&) {
        return databaseUnavailable(c);
    }
    if (r.empty()) {
        c.error(401, "Token tidak valid atau sudah expired");
        return;
    }
    // The context is filled after the last refusal, so a set userID means that the whole check
    // passed. The role comes from the row, not from the token.
    c.userID = claims->userID;
    c.userName = r[0][0].str();
    c.userRole = r[0][1].str();
    if (c.userRole == "operator") {
        auto ids = db::parseIntArray(r[0][2].view());
        // An operator without groups leaves allowedGroupIDs unset instead of set to an empty list;
        // other roles do not set it here.
        if (!ids.empty()) c.allowedGroupIDs = std::move(ids);
    }
    c.next();
}

namespace {

// The session token of the Authorization header; without a well-formed one
// the 401 is the reply and nullopt returned.
std::optional<std::string> siswaBearerToken(web::Context& c) {
    auto refuse = [&c](const char* message) -> std::optional<std::string> {
        // A refusal the route makes ends the connection, as SiswaAuth's does.
        if (c.credentialLeftToRoute()) c.closeAfterReply();
        c.error(401, message);
        return std::nullopt;
    };
    std::string h = c.req.header("Authorization");
    if (h.empty()) return refuse("Unauthorized: Missing token");
    std::vector<std::string> pieces;
    size_t start = 0;
    while (true) {
        size_t sp = h.find(' ', start);
        pieces.push_back(h.substr(start, sp == std::string::npos ? std::string::npos : sp - start));
        if (sp == std::string::npos) break;
        start = sp + 1;
    }
    // Each space splits, so "Bearer abc" gives two pieces, while "Bearer  abc" with two spaces
    // gives three and is refused.
    if (pieces.size() != 2 || pieces[0] != "Bearer") return refuse("Unauthorized: Invalid token format");
    return std::move(pieces[1]);
}

// SiswaAuth's verdict on a session (nullopt: it could not be read): sets
// siswaID and returns true, or leaves the refusal as the reply.
bool admitted(web::Context& c, const std::optional<SiswaSession>& session) {
    if (session && session->admits()) {
        c.siswaID = session->id;
        return true;
    }
    // A refusal the route makes ends the connection, as SiswaAuth's does.
    if (c.credentialLeftToRoute()) c.closeAfterReply();
    // The unread session is handled first because the next branch dereferences it.
    if (!session) {
        databaseUnavailable(c);
    } else if (!session->found) {
        // Only the absence of the row means another login (or a logout) took over.
        c.json(401, web::Json{{"error", "Sesi berakhir"}, {"session_replaced", true}});
    } else {
        c.error(403, "Account is blocked");
    }
    return false;
}

}  // namespace

void SiswaAuth(web::Context& c) {
    // A student already admitted on this request is not looked up again.
    if (c.siswaID) {
        c.next();
        return;
    }
    std::optional<std::string> token = siswaBearerToken(c);
    if (!token) return;
    // Stored before the check, because a route that reads the session itself needs the token from
    // the context.
    c.siswaToken = std::move(*token);
    // The left side short-circuits: when the route makes the check, no lookup happens here and the
    // chain goes on with siswaID unset.
    if (c.credentialLeftToRoute() || admitted(c, siswaSessionOf(*c.db, c.siswaToken))) c.next();
}

bool admitSiswaSession(web::Context& c, const std::optional<SiswaSession>& session) {
    // Read before admitted() sets siswaID; afterwards it would be true for every admitted student
    // and the activity would not be noted.
    const bool checkedBefore = c.siswaID.has_value();
    if (!admitted(c, session)) return false;
    if (!checkedBefore) noteSiswaActivity(c);
    return true;
}

}  // namespace middleware
