// The exam token pool: handlers shared with the exam routes.
#pragma once

namespace web {
class Context;
}

// GET /api/admin/token (also GET /api/admin/jadwal/:id/tokens, which ignores
// the exam id): the newest tokens of the global pool with their counts.
void getTokenList(web::Context& c);
