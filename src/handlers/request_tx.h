// Small request helpers of the staff routes.
#pragma once

#include <memory>

#include "db/tx.h"
#include "web/http.h"

// The calling staff member's id (0 when the request carries none).
inline int callerID(const web::Context& c) { return c.userID.value_or(0); }

// A transaction on the request's pool; null (logged) when it could not begin.
std::unique_ptr<db::Tx> beginTx(web::Context& c);

// The replies of a one-row delete.
struct DeleteReplies {
    const char* inUse;   // 409: rows elsewhere still refer to it
    const char* missing; // 404: nothing was deleted
    const char* failed;  // 500: any other database error
    const char* logAs;   // the log line of that error starts with this name
};

// Runs a one-row DELETE in the transaction and answers its refusals; true
// when a row was deleted and the caller may commit.
bool deleteRow(web::Context& c, db::Tx& tx, const char* sql, int id, const DeleteReplies& replies);
