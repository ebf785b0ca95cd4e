/*
 * Records violations against an attempt and blocks student accounts. recordViolation yields the
 * new count, which a caller can hand to applyAutoBlock to compare with the limit; blockSiswa does
 * the write for it and for direct blocks.
 */
#include "exam/auto_block.h"

#include "db/pool.h"

namespace {
constexpr const char* kBlockSiswaSQL =
    "UPDATE siswa SET status = 'blocked', blocked_reason = $2, blocked_at = NOW(), updated_at = NOW() "
    "WHERE id = $1";
constexpr const char* kInsertViolationSQL =
    "INSERT INTO violation_log (ujian_id, siswa_id, type, detail, source, created_at) "
    "VALUES ($1, $2, $3, $4, $5, NOW())";
// Incrementing and returning in one statement gives concurrent reports different counts, so none
// skips past the limit unseen.
constexpr const char* kCountViolationSQL =
    "UPDATE peserta_ujian SET violation_count = violation_count + 1 WHERE ujian_id = $1 AND siswa_id = $2 "
    "RETURNING violation_count";
}  // namespace

std::optional<int> recordViolation(db::Pool& pool, long long ujianID, int siswaID, const std::string& type,
                                   const std::string& detail, const char* source, std::string& error) {
    try {
        pool.query(kInsertViolationSQL, ujianID, siswaID, type, detail, source);
    } catch (const db::Error&) {
        // The count still goes on.
    }
    try {
        db::Result r = pool.query(kCountViolationSQL, ujianID, siswaID);
        // The log insert above ran separately, so its entry can remain even though nothing was
        // counted.
        if (r.empty()) {
            error = "no attempt row for this exam and student";
            return std::nullopt;
        }
        return r[0][0].asInt();
    } catch (const db::Error& e) {
        error = e.what();
        return std::nullopt;
    }
}

void blockSiswa(db::Pool& pool, long long siswaID, const std::string& reason) {
    pool.query(kBlockSiswaSQL, siswaID, reason);
}

AutoBlockOutcome applyAutoBlock(db::Pool& pool, int siswaID, bool enabled, int count, int limit,
                                const std::string& reason) {
    AutoBlockOutcome out;
    // With limit 3, count 2 does nothing, while 3 and every later count block, each renewing
    // blocked_at.
    if (!enabled || count < limit) return out;
    // Set before the write, so a failed update still reports that the condition held.
    out.blocked = true;
    try {
        blockSiswa(pool, siswaID, reason);
    } catch (const std::exception& e) {
        out.updateFailed = true;
        out.error = e.what();
    }
    return out;
}
