// Deletion by sections: a preview of the rows each table would lose, and the
// deletion itself in one transaction. Rows that the schema's ON DELETE CASCADE
// keys take along (operator groups, exam groups, annulments, violations,
// device sessions...) are counted too, so the admin sees them before agreeing.
#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "backup/foreign_keys.h"
#include "config/console.h"
#include "db/ident.h"
#include "db/tx.h"
#include "exam/soal_cache.h"
#include "handlers/admin/privilege.h"
#include "handlers/audit_log.h"
#include "handlers/maintenance/hapus_data_handlers.h"
#include "handlers/request_tx.h"
#include "handlers/routes.h"
#include "middleware/auth.h"
#include "web/http.h"

void previewHapusData(web::Context& c);
void eksekusiHapusData(web::Context& c);

void RegisterHapusDataRoutes(web::App& app) {
    auto g = app.group("/api/admin", {middleware::AdminAuth});
    g.post("/hapus-data/preview", previewHapusData);
    g.post("/hapus-data", eksekusiHapusData);
}

const std::map<std::string, sectionDef>& sectionDefs() {
    static const std::map<std::string, sectionDef> m = {
        {"hasil", {{"jawaban_ujian", "peserta_ujian"}, {}}},
        {"ujian", {{"ujian_group", "ujian"}, {"hasil"}}},
        {"bank_soal", {{"bank_soal_collaborators", "soal", "bank_soal"}, {}}},
        {"siswa", {{"siswa"}, {"hasil"}}},
        {"groups", {{"groups"}, {"siswa"}}},
        {"levels", {{"levels"}, {"groups"}}},
        {"programs", {{"programs"}, {}}},
        {"mapel", {{"mapel"}, {}}},
        {"ruang", {{"ruang"}, {}}},
    };
    return m;
}

const std::vector<std::string>& deleteOrder() {
    static const std::vector<std::string> v = {"jawaban_ujian", "peserta_ujian", "ujian_group", "ujian",
                                               "bank_soal_collaborators", "soal", "bank_soal", "siswa",
                                               "groups", "levels", "programs", "mapel", "ruang"};
    return v;
}

namespace {

constexpr const char* kHapusDataPage = "/admin/config/hapus-data";

struct HapusDataRequest {
    std::vector<std::string> sections;
};

// The request's section names, or nothing when the body is not of that form.
std::optional<HapusDataRequest> parseHapusDataRequest(const std::optional<web::Json>& body) {
    if (!body || !body->is_object()) return std::nullopt;
    HapusDataRequest r;
    auto it = body->find("sections");
    if (it == body->end() || it->is_null()) return r;
    if (!it->is_array()) return std::nullopt;
    for (const auto& s : *it) {
        if (!s.is_string()) return std::nullopt;
        r.sections.push_back(s.get<std::string>());
    }
    return r;
}

void visitSection(const std::string& name, std::vector<std::string>& reached) {
    if (std::find(reached.begin(), reached.end(), name) != reached.end()) return;
    reached.push_back(name);
    auto it = sectionDefs().find(name);
    if (it == sectionDefs().end()) return;
    for (const auto& implied : it->second.cascades) visitSection(implied, reached);
}

// The requested sections with every section they imply; unknown names stay
// in the list and empty nothing.
std::vector<std::string> expandSections(const std::vector<std::string>& requested) {
    std::vector<std::string> reached;
    for (const auto& name : requested) visitSection(name, reached);
    return reached;
}

// The tables of the reached sections, in deleteOrder.
std::vector<std::string> collectTablesInOrder(const std::vector<std::string>& sections) {
    std::set<std::string> wanted;
    for (const auto& s : sections)
        if (auto it = sectionDefs().find(s); it != sectionDefs().end())
            wanted.insert(it->second.tables.begin(), it->second.tables.end());
    std::vector<std::string> out;
    for (const auto& t : deleteOrder())
        if (wanted.count(t)) out.push_back(t);
    return out;
}

using db::quoteIdent;

// A table outside the emptied ones that loses rows through cascading keys,
// with the statement that counts those rows.
struct CascadedTable {
    std::string table;
    std::string countSQL;
};

// Follows the cascading keys from the emptied tables outwards. A row goes
// when any of its cascading references is set (every referenced row goes);
// for a table reached only through a partly emptied one this is the most
// it can lose.
template <class Db>
std::vector<CascadedTable> cascadedTables(Db& db, const std::vector<std::string>& emptied) {
    std::vector<backup::ForeignKey> keys;
    for (auto& k : backup::readForeignKeys(db))
        if (k.cascades) keys.push_back(std::move(k));
    std::set<std::string> gone(emptied.begin(), emptied.end());
    std::vector<std::string> order;
    std::set<std::string> reached;
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& k : keys)
            if (!gone.count(k.child) && !reached.count(k.child) && (gone.count(k.parent) || reached.count(k.parent))) {
                reached.insert(k.child);
                order.push_back(k.child);
                grew = true;
            }
    }
    std::vector<CascadedTable> out;
    for (const auto& t : order) {
        std::string where;
        std::set<std::string> seen;
        for (const auto& k : keys)
            if (k.child == t && (gone.count(k.parent) || reached.count(k.parent)) && seen.insert(k.column).second)
                where += (where.empty() ? "" : " OR ") + quoteIdent(k.column) + " IS NOT NULL";
        out.push_back({t, "SELECT COUNT(*) FROM " + quoteIdent(t) + " WHERE " + where});
    }
    return out;
}

// The parsed, non-empty request, or nothing after its 400 reply.
std::optional<std::vector<std::string>> requestedSections(web::Context& c) {
    auto req = parseHapusDataRequest(c.jsonBody());
    if (!req) {
        c.error(400, "Request tidak valid");
        return std::nullopt;
    }
    if (req->sections.empty()) {
        c.error(400, "Pilih minimal satu kategori");
        return std::nullopt;
    }
    return req->sections;
}

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
    return out;
}

}  // namespace

// POST /hapus-data/preview: what a deletion of these sections would take.
void previewHapusData(web::Context& c) {
    if (!checkPagePrivilege(c, kHapusDataPage)) return;
    auto requested = requestedSections(c);
    if (!requested) return;
    const std::vector<std::string> sections = expandSections(*requested);
    const std::vector<std::string> tables = collectTablesInOrder(sections);

    web::Json counts = web::Json::object();
    long long total = 0;
    auto count = [&](const std::string& table, const std::string& sql) {
        try {
            const long long n = c.db->query(sql)[0][0].asInt64();
            counts[table] = n;
            total += n;
        } catch (const db::Error& e) {
            config::logLine("Hapus data: hitung " + table + ": " + e.what());
        }
    };
    for (const auto& t : tables) count(t, "SELECT COUNT(*) FROM " + t);
    try {
        for (const auto& ct : cascadedTables(*c.db, tables)) count(ct.table, ct.countSQL);
    } catch (const db::Error& e) {
        config::logLine(std::string("Hapus data: kunci kaskade: ") + e.what());
    }

    web::Json cascaded = web::Json::array();
    for (const auto& s : sections)
        if (std::find(requested->begin(), requested->end(), s) == requested->end()) cascaded.push_back(s);
    c.json(200, web::Json{{"counts", counts}, {"total", total}, {"sections", sections}, {"cascaded", cascaded}});
}

// POST /hapus-data: empties the sections' tables, all or none.
void eksekusiHapusData(web::Context& c) {
    if (!checkPagePrivilege(c, kHapusDataPage)) return;
    auto requested = requestedSections(c);
    if (!requested) return;
    const std::vector<std::string> sections = expandSections(*requested);
    const std::vector<std::string> tables = collectTablesInOrder(sections);

    auto tx = beginTx(c);
    if (!tx) {
        c.error(500, "Gagal memulai transaksi");
        return;
    }
    web::Json deleted = web::Json::object();
    std::vector<std::pair<std::string, long long>> cascadedCounts;
    if (!tables.empty()) {
        try {
            // Counted before the deletes, while the rows are still there.
            for (const auto& ct : cascadedTables(*tx, tables))
                cascadedCounts.emplace_back(ct.table, tx->query(ct.countSQL)[0][0].asInt64());
        } catch (const db::Error& e) {
            config::logLine(std::string("Hapus data: hitung kaskade: ") + e.what());
            c.error(500, "Gagal memulai transaksi");
            return;
        }
    }
    for (const auto& t : tables) {
        try {
            deleted[t] = tx->query("DELETE FROM " + t).affected();
        } catch (const db::Error& e) {
            c.error(500, "Gagal menghapus tabel " + t + ": " + e.what());
            return;  // the transaction rolls back when tx goes
        }
    }
    for (const auto& [t, n] : cascadedCounts) deleted[t] = n;
    try {
        tx->commit();
    } catch (const db::Error& e) {
        config::logLine(std::string("Hapus data: commit: ") + e.what());
        c.error(500, "Gagal menyimpan perubahan");
        return;
    }
    tx.reset();
    // Delivery must not serve questions that are gone.
    if (std::find(sections.begin(), sections.end(), "bank_soal") != sections.end()) soalCache().clear();

    insertAuditLog(*c.db, callerID(c), "HAPUS_DATA", "system", 0,
                   web::Json{{"sections", joined(sections)}, {"deleted", deleted}}, c.clientIP());
    c.json(200, web::Json{{"message", "Data berhasil dihapus"}, {"deleted", deleted}});
}
