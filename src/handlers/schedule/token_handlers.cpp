// The global exam token pool and the students' token check.
#include <chrono>
#include <string>

#include "config/timezone.h"
#include "db/pool.h"
#include "exam/token_pass.h"
#include "handlers/admin/privilege.h"
#include "handlers/routes.h"
#include "middleware/activity_tracker.h"
#include "middleware/auth.h"
#include "util/token_code.h"
#include "web/bind.h"
#include "web/http.h"

// Declared outside the unnamed namespace, unlike the four handlers below, because the exam routes
// link to it as well.
void getTokenList(web::Context& c);

namespace {
void generateToken(web::Context& c);
void toggleToken(web::Context& c);
void deleteToken(web::Context& c);
void validateToken(web::Context& c);
}  // namespace

void RegisterTokenRoutes(web::App& app) {
    auto g = app.group("/api/admin", {middleware::AdminAuth});
    g.get("/token", getTokenList);
    g.post("/token/generate", generateToken);
    g.patch("/token/:id/toggle", toggleToken);
    g.del("/token/:id", deleteToken);

    // The student portal installs the same middleware on this prefix; the
    // session check passes straight through when it already ran.
    auto p = app.group("/api/peserta", {middleware::SiswaAuth, middleware::TrackSiswaActivity});
    // Behind the student middleware, not AdminAuth: validateToken uses the student id when it
    // records a pass.
    p.post("/validate-token", validateToken);
}

namespace {
constexpr const char* kTokenPage = "/admin/token";
constexpr int kMaxListed = 50;
constexpr long long kPoolSoftCap = 50;
}  // namespace

// Touches just the rows that are still switched on, so running it before each list rewrites
// nothing twice.
constexpr const char* kExpireTokensSQL =
    "UPDATE token SET is_active = false WHERE expired_at < NOW() AND is_active = true";
constexpr const char* kTokenListSQL =
    "SELECT id, token, pemakai, is_active, created_at, expired_at FROM token ORDER BY created_at DESC LIMIT $1";
// This count and the next are complements: a token is live when switched on and not yet expired,
// otherwise spent. One that expires exactly at NOW() falls on the spent side.
constexpr const char* kCountActiveTokensSQL =
    "SELECT COUNT(*) FROM token WHERE is_active = true AND expired_at > NOW()";
constexpr const char* kCountExpiredTokensSQL =
    "SELECT COUNT(*) FROM token WHERE is_active = false OR expired_at <= NOW()";

namespace {
// A failed count shows as 0, so the statistics can't cost the caller a list that has already
// loaded.
long long countOrZero(db::Pool& pool, const char* sql) {
    try {
        return pool.query(sql)[0][0].asInt64();
    } catch (const db::Error&) {
        return 0;
    }
}
}  // namespace

// The newest tokens of the global pool with their counts; the exam route
// ignores its exam id.
void getTokenList(web::Context& c) {
    long long limit = 10;
    // A limit that doesn't parse becomes 0 and gives an empty list, not the default of 10;
    // limit=200 is cut to 50.
    if (c.req.hasQuery("limit")) limit = web::parseInteger(c.req.query("limit")).value_or(0);
    if (limit > kMaxListed) limit = kMaxListed;

    try {
        // Runs before the select so that is_active in the listed rows already reflects expiry.
        c.db->query(kExpireTokensSQL);
    } catch (const db::Error&) {
        // The list still answers; the next one switches them off.
    }
    db::Result r;
    try {
        r = c.db->query(kTokenListSQL, limit);
    } catch (const db::Error&) {
        c.error(500, "Gagal memuat token");
        return;
    }
    web::Json data = web::Json::array();
    for (auto row : r) {
        data.push_back({{"id", row["id"].asInt()},
                        {"token", row["token"].str()},
                        {"pemakai", row["pemakai"].asInt()},
                        {"is_active", row["is_active"].asBool()},
                        {"created_at", config::rfc3339FromDb(row["created_at"].str())},
                        {"expired_at", config::rfc3339FromDb(row["expired_at"].str())}});
    }
    c.json(200, {{"data", std::move(data)},
                 {"stats",
                  {{"total_active", countOrZero(*c.db, kCountActiveTokensSQL)},
                   {"total_expired", countOrZero(*c.db, kCountExpiredTokensSQL)}}}});
}

namespace {

constexpr const char* kCountTokensSQL = "SELECT COUNT(*) FROM token";
// Deletes at most one row, and none when each token is still live.
constexpr const char* kDropOldestSpentTokenSQL =
    "DELETE FROM token WHERE id IN (SELECT id FROM token WHERE is_active = false OR expired_at <= NOW() "
    "ORDER BY created_at ASC LIMIT 1)";
constexpr const char* kTokenTakenSQL = "SELECT EXISTS(SELECT 1 FROM token WHERE token = $1)";
constexpr const char* kInsertTokenSQL =
    "INSERT INTO token (token, pemakai, is_active, created_at, expired_at) VALUES ($1, 0, true, NOW(), $2) "
    "RETURNING id";

// At 50 tokens or more, the oldest inactive or expired token makes room; a
// pool of only live tokens grows past 50.
void generateToken(web::Context& c) {
    // The privilege check comes before the body is read or the pool is touched, here and in the
    // other two handlers that change tokens.
    if (!checkPagePrivilege(c, kTokenPage)) return;
    int minutes = 0;
    if (auto body = c.jsonBody(); body && body->is_object()) {
        try {
            // No body, a body that isn't an object, a field that doesn't bind and a value of zero
            // or less all end at 60 minutes: -5 gives 60, 90 stays 90.
            minutes = web::getInt(*body, "durasi_menit");
        } catch (const web::BindError&) {
            minutes = 0;
        }
    }
    if (minutes <= 0) minutes = 60;

    try {
        // Making room comes before the insert: a pool of 50 with a spent token drops to 49 and
        // returns to 50. One of 53 goes to 52 and back to 53, so this step holds the size but
        // doesn't shrink it.
        if (c.db->query(kCountTokensSQL)[0][0].asInt64() >= kPoolSoftCap) c.db->query(kDropOldestSpentTokenSQL);
    } catch (const db::Error&) {
        // Making room is best effort.
    }

    std::string code;
    // Draws codes until one isn't in the table. A failed lookup counts as free, otherwise a
    // database outage would keep the loop spinning; the insert below then reports its own failure.
    for (;;) {
        code = util::generateToken5Char();
        bool taken = false;
        try {
            taken = c.db->query(kTokenTakenSQL, code)[0][0].asBool();
        } catch (const db::Error&) {
            taken = false;
        }
        if (!taken) break;
    }

    // The expiry is worked out here, while created_at comes from the database's NOW(). The same
    // text is stored and returned, through the conversion the list uses for its rows.
    config::LocalTime expiry{config::nowLocal().t + std::chrono::minutes(minutes)};
    std::string expiryText = config::formatDbTimestamp(expiry);
    int id = 0;
    try {
        id = c.db->query(kInsertTokenSQL, code, expiryText)[0][0].asInt();
    } catch (const db::Error&) {
        c.error(500, "Gagal generate token");
        return;
    }
    c.json(200, {{"message", "Token berhasil dibuat"},
                 {"data", {{"id", id}, {"token", code}, {"expired_at", config::rfc3339FromDb(expiryText)}}}});
}

// The flip happens inside one statement, so two toggles at the same moment cancel out instead of
// both writing the same value. RETURNING gives the state after the change.
constexpr const char* kToggleTokenSQL = "UPDATE token SET is_active = NOT is_active WHERE id = $1 RETURNING is_active";

// Switching an expired token on does not lengthen its life: the next list or
// check switches it off again.
void toggleToken(web::Context& c) {
    if (!checkPagePrivilege(c, kTokenPage)) return;
    db::Result r;
    try {
        r = c.db->query(kToggleTokenSQL, c.paramInt("id"));
    } catch (const db::Error&) {
        // A failed query and an unknown id both leave an empty result and share the 500 below.
        r = db::Result();
    }
    if (r.empty()) {
        c.error(500, "Gagal mengubah status token");
        return;
    }
    bool active = r[0][0].asBool();
    c.json(200, {{"message", std::string("Token berhasil ") + (active ? "diaktifkan" : "dinonaktifkan")},
                 {"is_active", active}});
}

constexpr const char* kDeleteTokenSQL = "DELETE FROM token WHERE id = $1";

void deleteToken(web::Context& c) {
    if (!checkPagePrivilege(c, kTokenPage)) return;
    long long removed = 0;
    try {
        // The affected row count tells an unknown id (404) from a failed statement (500). Live
        // tokens can be deleted too.
        removed = c.db->query(kDeleteTokenSQL, c.paramInt("id")).affected();
    } catch (const db::Error&) {
        c.error(500, "Gagal menghapus token");
        return;
    }
    if (removed == 0) {
        c.error(404, "Token tidak ditemukan");
        return;
    }
    c.json(200, {{"message", "Token berhasil dihapus"}});
}

constexpr const char* kUseTokenSQL = "SELECT use_token FROM ujian WHERE id = $1";
// The lookup names no exam: a live token of the pool serves for whichever exam the student asks
// about.
constexpr const char* kFindTokenSQL = "SELECT id, is_active, expired_at FROM token WHERE token = $1";
constexpr const char* kSwitchOffTokenSQL = "UPDATE token SET is_active = false WHERE id = $1";
constexpr const char* kCountTokenUseSQL = "UPDATE token SET pemakai = pemakai + 1 WHERE id = $1";

// Brings typed input to one form, because kFindTokenSQL compares codes exactly: " ab3x9\n" becomes
// "AB3X9". Only ASCII letters change, whatever the locale, and a string of blanks becomes empty.
std::string trimmedUpper(const std::string& s) {
    auto space = [](unsigned char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\v' || ch == '\f'; };
    std::size_t b = 0, e = s.size();
    while (b < e && space(s[b])) ++b;
    while (e > b && space(s[e - 1])) --e;
    std::string out = s.substr(b, e - b);
    for (auto& ch : out)
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    return out;
}

void refuse(web::Context& c, const char* message) { c.json(401, {{"valid", false}, {"message", message}}); }

// Refusals answer 401 with "valid" and "message" and no "error" key, so the
// student's page tells a wrong token from an ended session. An accepted
// token gives this student a pass to start this exam.
void validateToken(web::Context& c) {
    auto body = c.jsonBody();
    int ujianID = 0;
    std::string typed;
    try {
        // A missing or non-object body joins the binding errors, so each malformed request gets
        // the same 400.
        if (!body || !body->is_object()) throw web::BindError("body");
        ujianID = web::getInt(*body, "ujian_id");
        typed = web::getString(*body, "token");
    } catch (const web::BindError&) {
        c.error(400, "Invalid request");
        return;
    }

    db::Result exam;
    try {
        exam = c.db->query(kUseTokenSQL, ujianID);
    } catch (const db::Error&) {
        exam = db::Result();
    }
    if (exam.empty()) {
        c.error(404, "Ujian tidak ditemukan");
        return;
    }
    // An exam without token use is answered before the token table is read: no use is counted and
    // no pass is recorded.
    if (!exam[0][0].asBool()) {
        c.json(200, {{"valid", true}, {"message", "Ujian tidak memerlukan token"}});
        return;
    }

    db::Result tok;
    try {
        tok = c.db->query(kFindTokenSQL, trimmedUpper(typed));
    } catch (const db::Error&) {
        tok = db::Result();
    }
    if (tok.empty()) {
        refuse(c, "Token tidak valid");
        return;
    }
    int tokenID = tok[0]["id"].asInt();
    // Tested before the expiry, which decides the message: the check that first finds a token
    // expired says so and switches it off, and later checks of that token get this refusal
    // instead.
    if (!tok[0]["is_active"].asBool()) {
        refuse(c, "Token sudah dinonaktifkan");
        return;
    }
    auto expiry = config::parseDbTimestamp(tok[0]["expired_at"].str());
    // An expiry that can't be parsed counts as expired. The comparison is strict, so a token is
    // still accepted at the exact instant it expires.
    if (!expiry || config::nowLocal().t > expiry->t) {
        try {
            c.db->query(kSwitchOffTokenSQL, tokenID);
        } catch (const db::Error&) {
            // The next list switches it off.
        }
        refuse(c, "Token sudah expired");
        return;
    }
    try {
        // Adds inside the statement so that simultaneous checks don't lose counts. It counts
        // accepted checks, not students: one student entering the code twice adds 2.
        c.db->query(kCountTokenUseSQL, tokenID);
    } catch (const db::Error&) {
        // The count is informative only.
    }
    // Reached only after the exam, switch and expiry checks have passed; the pass is tied to this
    // student and this exam, not to the token.
    if (c.siswaID) rememberTokenPass(*c.siswaID, ujianID);
    c.json(200, {{"valid", true}, {"message", "Token valid"}});
}

}  // namespace
