// Staff accounts and operator groups.
#pragma once

namespace web {
class Context;
}

void getUserList(web::Context& c);  // GET /api/admin/users
void createUser(web::Context& c);   // POST /api/admin/users
void updateUser(web::Context& c);   // PUT /api/admin/users/:id
void deleteUser(web::Context& c);   // DELETE /api/admin/users/:id
