#include "db/tx.h"

namespace db {

Tx::Tx(Pool& pool, Pool::Turn turn) : lease_(pool.acquire(turn)) { lease_->exec("BEGIN", {}); }

Tx::~Tx() {
    if (done_) return;
    try {
        lease_->exec("ROLLBACK", {});
    } catch (const std::exception&) {
        // The lease sees the connection still inside a transaction (or
        // broken) and closes it instead of returning it.
    }
}

Result Tx::exec(std::string_view sql, const std::vector<Param>& params) {
    if (done_) throw Error("transaction has already been committed");
    return lease_->exec(sql, params);
}

Result Tx::exec(const Statement& st, const std::vector<Param>& params) {
    if (done_) throw Error("transaction has already been committed");
    return lease_->exec(st, params);
}

void Tx::commit() {
    if (done_) throw Error("transaction has already been committed");
    done_ = true;
    Result r = lease_->exec("COMMIT", {});
    if (r.commandTag() != "COMMIT") throw Error("commit unexpectedly resulted in rollback");
}

}  // namespace db
