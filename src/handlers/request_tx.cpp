/*
 * Opens a request's transaction and deletes single rows in it. deleteRow answers its own refusals,
 * while beginTx only logs, so its caller must answer a null; the commit is also left to the
 * caller.
 */
#include "handlers/request_tx.h"

#include "config/console.h"

std::unique_ptr<db::Tx> beginTx(web::Context& c) {
    try {
        return std::make_unique<db::Tx>(*c.db);
    } catch (const db::Error& e) {
        config::logLine(std::string("begin transaction: ") + e.what());
        return nullptr;
    }
}

bool deleteRow(web::Context& c, db::Tx& tx, const char* sql, int id, const DeleteReplies& replies) {
    db::Result del;
    try {
        del = tx.query(sql, id);
    } catch (const db::Error& e) {
        // A row still in use is an ordinary refusal, so it is not logged.
        if (e.foreignKeyViolation()) {
            c.error(409, replies.inUse);
            return false;
        }
        config::logLine(std::string(replies.logAs) + ": " + e.what());
        c.error(500, replies.failed);
        return false;
    }
    if (del.affected() == 0) {
        c.error(404, replies.missing);
        return false;
    }
    return true;
}
