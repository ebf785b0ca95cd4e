// Appearance of the student side: colour theme, welcome and finish texts.
#include <set>

#include "config/console.h"
#include "db/pool.h"
#include "handlers/admin/privilege.h"
#include "handlers/routes.h"
#include "middleware/auth.h"
#include "web/bind.h"
#include "web/http.h"

void getTampilan(web::Context& c);
void updateTampilan(web::Context& c);

void RegisterTampilanRoutes(web::App& app) {
    // Registered on the app rather than in the admin group, so the group's AdminAuth applies to
    // the update and not to this read.
    app.get("/api/tampilan", getTampilan);
    auto g = app.group("/api/admin", {middleware::AdminAuth});
    g.put("/tampilan", updateTampilan);
}

namespace {
// A NULL column falls back to the same defaults getTampilan uses when there is no row at all, so
// the reply has the same shape either way.
constexpr const char* kReadTampilanSQL =
    "SELECT COALESCE(color_theme, 'blue'), COALESCE(welcome_text, ''), COALESCE(finish_text, '') "
    "FROM tampilan WHERE id = 1";
// The table is used as a single row with id 1. The first save inserts it and later ones hit the
// conflict and overwrite it, so no row has to exist beforehand.
constexpr const char* kStoreTampilanSQL =
    "INSERT INTO tampilan (id, color_theme, welcome_text, finish_text, updated_at) VALUES (1, $1, $2, $3, NOW()) "
    "ON CONFLICT (id) DO UPDATE SET color_theme = $1, welcome_text = $2, finish_text = $3, updated_at = NOW()";

const std::set<std::string> kThemes = {"blue", "emerald", "violet", "rose", "amber", "cyan", "slate"};

web::Json tampilanJson(const std::string& theme, const std::string& welcome, const std::string& finish) {
    return web::Json{{"color_theme", theme}, {"welcome_text", welcome}, {"finish_text", finish}};
}
}  // namespace

void getTampilan(web::Context& c) {
    try {
        auto r = c.db->query(kReadTampilanSQL);
        if (!r.empty()) {
            c.json(200, tampilanJson(r[0][0].str(), r[0][1].str(), r[0][2].str()));
            return;
        }
        config::logLine("getTampilan error: no rows in result set");
    } catch (const db::Error& e) {
        config::logLine(std::string("getTampilan error: ") + e.what());
    }
    // Reached when the row is missing and also when the query fails: the client gets a 200 with
    // the defaults, and only the log tells the two cases apart.
    c.json(200, tampilanJson("blue", "", ""));
}

void updateTampilan(web::Context& c) {
    if (!checkPagePrivilege(c, "/admin/config/tampilan")) return;
    auto body = c.jsonBody();
    std::string theme, welcome, finish;
    try {
        if (!body || !body->is_object()) throw web::BindError("body");
        theme = web::getString(*body, "color_theme");
        welcome = web::getString(*body, "welcome_text");
        finish = web::getString(*body, "finish_text");
    } catch (const web::BindError&) {
        c.error(400, "Invalid request body");
        return;
    }
    // An unknown theme is replaced, not refused. The match is exact, so "Rose" becomes "blue" too.
    // This happens before the store, so the table and the reply agree.
    if (!kThemes.count(theme)) theme = "blue";
    try {
        c.db->query(kStoreTampilanSQL, theme, welcome, finish);
    } catch (const db::Error& e) {
        config::logLine(std::string("updateTampilan error: ") + e.what());
        c.error(500, "Gagal menyimpan konfigurasi tampilan");
        return;
    }
    web::Json out{{"message", "Konfigurasi tampilan berhasil disimpan"}};
    out.update(tampilanJson(theme, welcome, finish));
    c.json(200, out);
}
