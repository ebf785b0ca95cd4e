#include "exam/session_token.h"

#include <memory>
#include <unordered_set>

#include "db/lookup_batch.h"
#include "db/pool.h"
#include "db/statement.h"
#include "util/batcher.h"

namespace {

constexpr std::size_t kMaxBatch = 256;
constexpr int kMaxInFlight = 4;  // batches running at once, each on its own connection

const db::Statement kWriteTokensSQL{"login_siswa_tokens", R"(
WITH inp AS (
    SELECT * FROM unnest($1::int[], $2::text[]) AS t(id, token)
), locked AS (
    SELECT id FROM siswa WHERE id = ANY($1::int[]) ORDER BY id FOR NO KEY UPDATE
)
UPDATE siswa s SET session_token = inp.token
FROM inp
WHERE s.id = ANY($1::int[]) AND s.id = inp.id AND s.id IN (SELECT id FROM locked)
RETURNING s.id)"};

const db::Statement kSessionRowSQL{"siswa_session_row", "SELECT id, status, siswa_id FROM siswa WHERE session_token = $1"};
// The same for the tokens of many requests at once. Each key is looked up
// through the index on its own (LATERAL), whatever the planner guesses of
// the array's length.
const db::Statement kSessionRowsSQL{"siswa_session_rows",
                                    "SELECT inp.n, s.id, s.status FROM unnest($1::text[]) WITH ORDINALITY AS inp(token, n) "
                                    "CROSS JOIN LATERAL (SELECT id, status FROM siswa WHERE session_token = inp.token LIMIT 1) s"};

}  // namespace

std::vector<bool> writeSessionTokensAtOnce(db::Pool& pool, const std::vector<const SessionTokenWrite*>& writes) {
    std::vector<int> ids;
    std::vector<std::string> tokens;
    for (const SessionTokenWrite* w : writes) {
        ids.push_back(w->siswaID);
        tokens.push_back(w->token);
    }
    // The logins of a batch wait on it together: it goes before single requests.
    db::Lease conn = pool.acquire(db::Pool::Turn::Ahead);
    db::Result r = conn->exec(kWriteTokensSQL, {db::intArray(ids), db::textArray(tokens)});
    std::unordered_set<int> found;
    for (db::Row row : r) found.insert(row[0].asInt());
    std::vector<bool> written;
    for (const SessionTokenWrite* w : writes) written.push_back(found.count(w->siswaID) > 0);
    return written;
}

std::optional<bool> writeSessionTokenBatched(db::Pool& pool, const SessionTokenWrite& write) {
    return util::batcherOf<SessionTokenWrite, bool>(
               pool,
               [&pool](const std::vector<const SessionTokenWrite*>& writes) { return writeSessionTokensAtOnce(pool, writes); },
               [](const SessionTokenWrite& w) { return static_cast<long long>(w.siswaID); }, kMaxBatch, kMaxInFlight)
        .submit(write);
}

std::optional<SiswaSession> siswaSessionOf(db::Pool& pool, const std::string& token) {
    try {
        const db::FoundRow f = db::lookupShared(pool, kSessionRowsSQL, token, kSessionRowSQL, {token});
        if (!f.found()) return SiswaSession{};
        const db::Row row = f.row();
        return SiswaSession{true, row["id"].asInt(), row["status"].str()};
    } catch (const db::Error&) {
        return std::nullopt;
    }
}
