// The score engine as a request handler calls it: on the request's pool,
// with the per-answer results written.
#pragma once

#include <optional>

#include "exam/score_engine.h"
#include "web/http.h"

inline std::optional<ScoreReport> calculateScore(web::Context& c, int ujianID, int siswaID) {
    if (!c.db) return std::nullopt;
    return calculateScoreInternal(*c.db, ujianID, siswaID, true);
}
