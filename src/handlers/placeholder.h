// The reply of a route whose handler is not written yet.
#pragma once

#include "web/http.h"

inline void notYet(web::Context& c) { c.error(501, "Belum tersedia"); }
