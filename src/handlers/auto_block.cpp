/*
 * Sets a siswa row to blocked, with a reason, once an enabled limit is reached. Reaching the limit
 * is enough: with a limit of 3, a count of 2 passes and 3 blocks.
 */
#include "handlers/auto_block.h"

#include "config/db.h"

namespace {
constexpr const char* kBlockSiswaSQL =
    "UPDATE siswa SET status = 'blocked', blocked_reason = $2, blocked_at = NOW(), updated_at = NOW() "
    "WHERE id = $1";
}  // namespace

void blockSiswa(db::Pool& pool, long long siswaID, const std::string& reason) {
    pool.query(kBlockSiswaSQL, siswaID, reason);
}

AutoBlockOutcome applyAutoBlock(db::Pool& pool, int siswaID, bool enabled, int count, int limit,
                                const std::string& reason) {
    AutoBlockOutcome out;
    if (!enabled || count < limit) return out;
    // Records the decision, not the write: it stays true when the update throws.
    out.blocked = true;
    try {
        blockSiswa(pool, siswaID, reason);
    } catch (const std::exception& e) {
        out.updateFailed = true;
        out.error = e.what();
    }
    return out;
}
