/*
 * Serves the map of staff pages to roles and answers, for other handlers, whether a caller may use
 * a page. The map lives in one database row and is merged with built-in defaults on each read, so
 * the read endpoint and the page check see the same result. There is no copy kept between calls,
 * so a saved change counts from the next check on. An update is for admins only and replaces the
 * stored map as a whole.
 */
#include "handlers/admin/privilege.h"

#include <algorithm>
#include <map>

#include "config/console.h"
#include "db/pool.h"
#include "handlers/audit_log.h"
#include "handlers/routes.h"
#include "middleware/auth.h"
#include "web/http.h"

void getPrivilege(web::Context& c);
void updatePrivilege(web::Context& c);

void RegisterPrivilegeRoutes(web::App& app) {
    auto g = app.group("/api/admin", {middleware::AdminAuth});
    g.get("/privilege", getPrivilege);
    g.put("/privilege", updatePrivilege);
}

// Built on the first call and kept for the life of the program, so the returned reference stays
// valid. C++ guarantees that concurrent first calls build it once.
const web::Json& defaultPrivilegeConfig() {
    static const web::Json m = [] {
        const std::vector<std::string> agO = {"admin", "guru", "operator"};
        const std::vector<std::string> aO = {"admin", "operator"};
        const std::vector<std::string> aG = {"admin", "guru"};
        const std::vector<std::string> a = {"admin"};
        web::Json j = web::Json::object();
        j["/admin/dashboard"] = agO;
        j["/admin/peserta"] = aO;
        j["/admin/level"] = aO;
        j["/admin/program"] = aO;
        j["/admin/ruang"] = aO;
        j["/admin/mapel"] = aO;
        j["/admin/users"] = a;
        j["/admin/banksoal"] = aG;
        j["/admin/banksoal/generate"] = aG;
        j["/admin/statistik"] = aG;
        j["/admin/jadwal"] = agO;
        j["/admin/token"] = agO;
        j["/admin/monitor"] = agO;
        j["/admin/live-skor"] = agO;
        j["/admin/peserta-aktif"] = aO;
        j["/admin/ujian/reset-login"] = aO;
        j["/admin/ujian/pelanggaran"] = agO;
        j["/admin/koreksi"] = aG;
        j["/admin/jawaban"] = aG;
        j["/admin/nilai"] = agO;
        j["/admin/ledger"] = agO;
        j["/admin/kartu-peserta"] = aO;
        j["/admin/kehadiran"] = aO;
        j["/admin/berita-acara"] = aO;
        j["/admin/config/lembaga"] = a;
        j["/admin/config/tampilan"] = a;
        j["/admin/config/keamanan"] = a;
        j["/admin/config/privilege"] = a;
        j["/admin/config/backup"] = a;
        j["/admin/config/hapus-data"] = a;
        return j;
    }();
    return m;
}

namespace {
constexpr const char* kReadPrivilegeSQL = "SELECT config::text FROM privilege WHERE id = 1";
constexpr const char* kStorePrivilegeSQL =
    "INSERT INTO privilege (id, config, updated_at) VALUES (1, $1, NOW()) "
    "ON CONFLICT (id) DO UPDATE SET config = $1, updated_at = NOW()";

// One wrong entry is enough to fail the whole map. An empty object passes, and the merge then
// fills it with the defaults alone.
bool isRoleMap(const web::Json& j) {
    if (!j.is_object()) return false;
    for (const auto& [k, v] : j.items()) {
        if (!v.is_array()) return false;
        for (const auto& e : v)
            if (!e.is_string()) return false;
    }
    return true;
}
}  // namespace

web::Json mergedPrivilegeConfig(db::Pool& pool) {
    web::Json stored;
    try {
        auto r = pool.query(kReadPrivilegeSQL);
        if (r.empty() || r[0][0].isNull()) return defaultPrivilegeConfig();
        // The last argument turns off parse exceptions: broken text gives a discarded value, which
        // the check below catches.
        stored = web::Json::parse(r[0][0].view(), nullptr, false);
    } catch (const std::exception&) {
        return defaultPrivilegeConfig();
    }
    if (stored.is_discarded() || !isRoleMap(stored)) return defaultPrivilegeConfig();
    // A stored key wins with its whole list; the lists are not joined. If the row holds
    // "/admin/token" with only "admin", guru and operator stay out although the default names
    // them.
    for (const auto& [k, v] : defaultPrivilegeConfig().items())
        if (!stored.contains(k)) stored[k] = v;
    return stored;
}

bool checkPagePrivilege(web::Context& c, std::string_view page) {
    // Comes before the query, so no stored map and no database failure can lock an admin out.
    // Other roles are judged by the defaults when the read fails, and a page missing from the
    // merged map is refused.
    if (c.userRole == "admin") return true;
    web::Json m = mergedPrivilegeConfig(*c.db);
    auto it = m.find(std::string(page));
    if (it != m.end()) {
        for (const auto& role : *it)
            if (role == c.userRole) return true;
    }
    c.error(403, "Akses ditolak");
    return false;
}

void getPrivilege(web::Context& c) { c.json(200, web::Json{{"config", mergedPrivilegeConfig(*c.db)}}); }

void updatePrivilege(web::Context& c) {
    if (c.userRole != "admin") {
        c.error(403, "Hanya admin yang bisa mengubah privilege");
        return;
    }
    auto body = c.jsonBody();
    if (!body || !(body->is_object() || body->is_null())) {
        c.error(400, "Invalid request body");
        return;
    }
    // A null body reads as a request without config.
    auto it = body->find("config");
    if (it == body->end() || it->is_null()) {
        c.error(400, "Config is required");
        return;
    }
    if (!it->is_object()) {
        c.error(400, "Invalid request body");
        return;
    }
    // Keys in ascending byte order, as stored.
    std::map<std::string, std::vector<std::string>> cfg;
    // Nothing is written until every entry has passed, so a bad one leaves the stored map as it
    // was. A null role list counts as empty and ends up as just "admin".
    for (const auto& [k, v] : it->items()) {
        std::vector<std::string> roles;
        if (!v.is_null()) {
            if (!v.is_array()) {
                c.error(400, "Invalid request body");
                return;
            }
            for (const auto& e : v) {
                if (!e.is_string()) {
                    c.error(400, "Invalid request body");
                    return;
                }
                roles.push_back(e.get<std::string>());
            }
        }
        // Keeps "admin" in every saved list: ["guru"] becomes ["admin", "guru"], while a list that
        // already names it keeps its order.
        if (std::find(roles.begin(), roles.end(), "admin") == roles.end()) roles.insert(roles.begin(), "admin");
        cfg[k] = std::move(roles);
    }
    web::Json stored = web::Json::object();
    for (auto& [k, v] : cfg) stored[k] = v;
    try {
        c.db->query(kStorePrivilegeSQL, stored.dump());
    } catch (const db::Error& e) {
        config::logLine(std::string("updatePrivilege error: ") + e.what());
        c.error(500, "Gagal menyimpan konfigurasi privilege");
        return;
    }
    // Returns the map as saved. Default keys left out of the request are missing here but appear
    // in the next read, which merges them in.
    c.json(200, web::Json{{"message", "Konfigurasi privilege berhasil disimpan"}, {"config", stored}});
}
