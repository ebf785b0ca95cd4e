#include "db/tx.h"

namespace db {

Tx::Tx(Pool& pool, Pool::Turn turn, Begin begin) : lease_(pool.acquire(turn)) {
    if (begin == Begin::WithFirstStatement) return;
    lease_->exec("BEGIN", {});
    begun_ = true;
}

Tx::~Tx() {
    if (done_ || !begun_) return;
    try {
        lease_->exec("ROLLBACK", {});
    } catch (const std::exception&) {
        // The lease sees the connection still inside a transaction (or
        // broken) and closes it instead of returning it.
    }
}

template <class S>
Result Tx::run(const S& sql, const std::vector<Param>& params) {
    if (done_) throw Error("transaction has already been committed");
    if (begun_) return lease_->exec(sql, params);
    try {
        Result r = lease_->beginThen(sql, params);
        begun_ = true;
        return r;
    } catch (const Error&) {
        // Rolled back when destroyed if it began (or the connection is lost).
        begun_ = !lease_->idle();
        throw;
    }
}

Result Tx::exec(std::string_view sql, const std::vector<Param>& params) { return run(sql, params); }

Result Tx::exec(const Statement& st, const std::vector<Param>& params) { return run(st, params); }

void Tx::commit() {
    if (done_) throw Error("transaction has already been committed");
    done_ = true;
    if (!begun_) return;  // nothing ran: nothing to commit
    Result r = lease_->exec("COMMIT", {});
    if (r.commandTag() != "COMMIT") throw Error("commit unexpectedly resulted in rollback");
}

}  // namespace db
