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
