// Reply fields made of database values that may be empty: JSON null then.
#pragma once

#include <optional>
#include <string>

#include "config/timezone.h"
#include "web/http.h"

template <class T>
web::Json nullable(const std::optional<T>& v) {
    return v ? web::Json(*v) : web::Json(nullptr);
}

// A stored timestamp as its wall-clock digits with the zero offset.
inline web::Json wallClockOrNull(const std::optional<std::string>& dbText) {
    return dbText ? web::Json(config::rfc3339WallClock(*dbText)) : web::Json(nullptr);
}
