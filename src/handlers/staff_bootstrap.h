#pragma once

namespace db {
class Pool;
}

// Creates the first admin from ADMIN_EMAIL / ADMIN_PASSWORD when no admin
// exists; prints the e-mail, never the password.
void ensureFirstAdmin(db::Pool& pool);
