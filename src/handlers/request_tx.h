// Small request helpers of the bank and question routes.
#pragma once

#include <memory>

#include "db/tx.h"
#include "web/http.h"

// The calling staff member's id (0 when the request carries none).
inline int callerID(const web::Context& c) { return c.userID.value_or(0); }

// A transaction on the request's pool; null (logged) when it could not begin.
std::unique_ptr<db::Tx> beginTx(web::Context& c);
