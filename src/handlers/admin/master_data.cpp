// Levels, groups, subjects, programmes and rooms: one family of list, create,
// update and delete handlers, each kind described by its own table entry.
#include <cctype>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/console.h"
#include "db/pool.h"
#include "handlers/admin/privilege.h"
#include "handlers/routes.h"
#include "models/group.h"
#include "models/level.h"
#include "models/mapel.h"
#include "models/program.h"
#include "models/ruang.h"
#include "web/bind.h"
#include "web/http.h"

void getLevelList(web::Context& c);
void createLevel(web::Context& c);
void updateLevel(web::Context& c);
void deleteLevel(web::Context& c);

void getGroupList(web::Context& c);
void createGroup(web::Context& c);
void updateGroup(web::Context& c);
void deleteGroup(web::Context& c);

void getMapelList(web::Context& c);
void createMapel(web::Context& c);
void updateMapel(web::Context& c);
void deleteMapel(web::Context& c);

void getProgramList(web::Context& c);
void createProgram(web::Context& c);
void updateProgram(web::Context& c);
void deleteProgram(web::Context& c);

void getRuangList(web::Context& c);
void createRuang(web::Context& c);
void updateRuang(web::Context& c);
void deleteRuang(web::Context& c);

// The parameter must stay named id in the put and del paths, because pathID looks it up by that
// name for every kind.
void RegisterMasterDataRoutes(web::Group& g) {
    g.get("/level", getLevelList);
    g.post("/level", createLevel);
    g.put("/level/:id", updateLevel);
    g.del("/level/:id", deleteLevel);
    g.get("/group", getGroupList);
    g.post("/group", createGroup);
    g.put("/group/:id", updateGroup);
    g.del("/group/:id", deleteGroup);
    g.get("/mapel", getMapelList);
    g.post("/mapel", createMapel);
    g.put("/mapel/:id", updateMapel);
    g.del("/mapel/:id", deleteMapel);
    g.get("/program", getProgramList);
    g.post("/program", createProgram);
    g.put("/program/:id", updateProgram);
    g.del("/program/:id", deleteProgram);
    g.get("/ruang", getRuangList);
    g.post("/ruang", createRuang);
    g.put("/ruang/:id", updateRuang);
    g.del("/ruang/:id", deleteRuang);
}

namespace {

// A create or update body as statement parameters, in the order of the
// kind's INSERT and UPDATE.
struct Fields {
    // Position is the only link to the SQL: element 0 becomes $1, element 1 becomes $2. updateKind
    // appends the row id last, so a reader that gains or loses a field means renumbering both
    // statements of its kind.
    std::vector<db::Param> params;
    // Readers that require nothing leave this at true. Only createKind looks at it, and only for a
    // kind with a required message; updates are not held to it.
    bool complete = true;  // the fields a create requires are there
};

// The texts sent to the client, where a nullptr also switches behaviour: it turns off the check or
// special answer the text belongs to. Fields without such a note are used unconditionally, so each
// kind must fill them.
struct Messages {
    const char* listFailed;
    const char* required;           // nullptr: nothing is required
    const char* duplicateOnCreate;  // nullptr: a duplicate code is a plain failure
    const char* createFailed;
    const char* created;
    const char* duplicateOnUpdate;
    const char* updateFailed;
    // Applies to deletes as well as updates; with a text here, zero affected rows answer 404.
    const char* notFound;  // nullptr: a missing row still answers success
    const char* updated;
    // Sent with status 409 when a delete without force finds rows that still point at the id.
    const char* referenced;
    const char* deleteFailed;
    const char* deleted;
};

// Prefixes of the diagnostic lines a kind writes; nullptr writes none.
struct Diagnostics {
    const char* list = nullptr;
    // Covers create bodies only; updateKind passes no prefix, so an unreadable update body is
    // answered but not logged.
    const char* createBody = nullptr;
    const char* create = nullptr;
    const char* update = nullptr;
    const char* remove = nullptr;
};

// Everything that differs between kinds. The four generic handlers below take one of these and
// hold no knowledge of a particular table, so a new kind needs an entry, its wrappers and its
// routes.
struct MasterKind {
    const char* page;  // page check path of the writes
    bool idAsText;     // the path id goes to the database as text; else a whole number (or 0)
    const char* listSQL;
    // An empty result leaves the row out of the list instead of failing the whole request.
    std::optional<web::Json> (*rowJson)(const db::Row&);
    Fields (*readBody)(const web::Json&);  // throws web::BindError
    // createKind reads the first column of the first row as the new id, so the RETURNING clause
    // cannot be dropped.
    const char* insertSQL;                 // RETURNING id
    const char* updateSQL;                 // the fields, then the id
    const char* deleteSQL;
    // Each statement takes the id as $1 and yields a single number; deleteKind adds them up.
    std::vector<const char*> referenceSQL;  // counts of rows pointing at the id
    Messages msg;
    Diagnostics log;
};

// Adapts a model's typed row reader to the one plain function pointer type MasterKind stores. The
// reader is a template argument, so each kind gets its own function with nothing to capture, and
// the toJson overload follows from T.
template <class T, std::optional<T> (*FromRow)(const db::Row&)>
std::optional<web::Json> rowJson(const db::Row& r) {
    auto v = FromRow(r);
    if (!v) return std::nullopt;
    return models::toJson(*v);
}

// Reads exactly n decimal digits starting at pos, refusing a range that runs past the end. On
// failure out may be untouched or half built, so callers use it only after true. For "07" it goes
// 0, then 0 * 10 + 7 = 7.
bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
    if (pos + n > s.size()) return false;
    out = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
        // The cast matters: isdigit is undefined for a negative char, which a non-ASCII byte can
        // be.
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
        out = out * 10 + (s[i] - '0');
    }
    return true;
}

// "2006-01-02T15:04:05[.fff](Z|+07:00)" with fields in range.
bool isRfc3339(std::string_view s) {
    int y, mo, d, h, mi, se;
    // The order of these tests keeps the indexing in bounds: the length is checked before s[4] is
    // touched. Twenty is the shortest accepted form, 19 characters up to the seconds plus a Z.
    if (!digits(s, 0, 4, y) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
        !digits(s, 8, 2, d) || s[10] != 'T' || !digits(s, 11, 2, h) || s[13] != ':' || !digits(s, 14, 2, mi) ||
        s[16] != ':' || !digits(s, 17, 2, se))
        return false;
    // February is given 29 days here; the leap year test below then turns down the 29th in other
    // years. So 2023-02-29 passes the table and fails there, while 2000-02-29 passes both and
    // 1900-02-29 does not.
    static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (mo < 1 || mo > 12 || d < 1 || d > kDays[mo - 1] || h > 23 || mi > 59 || se > 59) return false;
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    if (mo == 2 && d == 29 && !leap) return false;
    // Index 19 is the first character after the seconds, and it exists because the length is at
    // least 20.
    std::size_t i = 19;
    if (s[i] == '.') {
        std::size_t start = ++i;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
        // A dot needs at least one digit after it, so "05.Z" is refused; the number of digits has
        // no upper limit.
        if (i == start) return false;
    }
    // The fraction may have run to the end of the text, hence the bounds test before s[i]. Nothing
    // may follow the Z.
    if (i < s.size() && s[i] == 'Z') return i + 1 == s.size();
    int zh, zm;
    // Requiring exactly six remaining characters first makes the later indexes valid. For "+07:00"
    // at i = 19 the length must be 25: sign at 19, hours at 20, colon at 22, minutes at 23.
    return i + 6 == s.size() && (s[i] == '+' || s[i] == '-') && digits(s, i + 1, 2, zh) && s[i + 3] == ':' &&
           digits(s, i + 4, 2, zm) && zh < 24 && zm < 60;
}

// Body readers. A key a body lacks is the empty text, 0 or null.

Fields levelBody(const web::Json& b) {
    web::optInt(b, "id");  // ignored, but must be a number
    // The value is checked and then dropped: the INSERT stamps the row with NOW() and the UPDATE
    // leaves created_at alone. An absent key or a null passes.
    if (auto t = b.find("created_at"); t != b.end() && !t->is_null()) {
        if (!t->is_string() || !isRfc3339(t->get<std::string>())) throw web::BindError("created_at: not an RFC 3339 time");
    }
    std::string code = web::getString(b, "code");
    std::string nama = web::getString(b, "nama");
    bool complete = !code.empty() && !nama.empty();
    return Fields{{code, nama}, complete};
}

Fields groupBody(const web::Json& b) {
    // A missing level_id becomes 0, and a sent 0 counts as missing too, so both make the body
    // incomplete.
    long long levelID = web::optInt(b, "level_id").value_or(0);
    std::string code = web::getString(b, "code");
    std::string nama = web::getString(b, "nama");
    bool complete = levelID != 0 && !code.empty() && !nama.empty();
    // The level id comes first because it is $1 in both group statements.
    return Fields{{db::toParam(levelID), code, nama}, complete};
}

Fields mapelBody(const web::Json& b) {
    std::string code = web::getString(b, "code");
    std::string nama = web::getString(b, "nama");
    auto kategori = web::optString(b, "kategori");
    auto programID = web::optInt(b, "program_id");
    // The optional fields keep their places even when absent, so the numbering holds: a body with
    // only code and nama yields code, nama, null, null, and an update then adds the id as $5.
    return Fields{{code, nama, db::toParam(kategori), db::toParam(programID)}};
}

// Serves both programmes and rooms, whose statements begin with the same two parameters. Absent
// keys become empty text and are not refused.
Fields codeNamaBody(const web::Json& b) {
    return Fields{{web::getString(b, "code"), web::getString(b, "nama")}};
}

constexpr const char* kListLevelsSQL = "SELECT id, code, nama, created_at FROM levels ORDER BY code ASC";
constexpr const char* kInsertLevelSQL = "INSERT INTO levels (code, nama, created_at) VALUES ($1, $2, NOW()) RETURNING id";
constexpr const char* kUpdateLevelSQL = "UPDATE levels SET code = $1, nama = $2 WHERE id = $3";
constexpr const char* kDeleteLevelSQL = "DELETE FROM levels WHERE id = $1";
constexpr const char* kCountLevelSiswaSQL = "SELECT COUNT(*) FROM siswa WHERE level_id = $1";

// A create with an empty code or nama answers 400. Having no duplicate texts, a unique violation
// is handled like any other database error with 500, and an update or delete that hits no row
// still answers 200.
const MasterKind kLevels{
    .page = "/admin/level",
    .idAsText = true,
    .listSQL = kListLevelsSQL,
    .rowJson = rowJson<models::Level, models::levelFromRow>,
    .readBody = levelBody,
    .insertSQL = kInsertLevelSQL,
    .updateSQL = kUpdateLevelSQL,
    .deleteSQL = kDeleteLevelSQL,
    .referenceSQL = {kCountLevelSiswaSQL},
    .msg = {.listFailed = "Gagal mengambil data level",
            .required = "Code dan Nama wajib diisi",
            .duplicateOnCreate = nullptr,
            .createFailed = "Gagal membuat level baru",
            .created = "Level berhasil ditambahkan",
            .duplicateOnUpdate = nullptr,
            .updateFailed = "Gagal mengupdate level",
            .notFound = nullptr,
            .updated = "Level berhasil diupdate",
            .referenced = "Masih ada siswa yang tergabung di kelompok ini. Yakin mau dihapus??",
            .deleteFailed = "Gagal menghapus level",
            .deleted = "Level berhasil dihapus"},
    .log = {.createBody = "Error parsing request body:", .create = "Error creating level:"},
};

// The left join keeps groups whose level row is gone, showing empty level texts for them. Sorting
// uses the raw l.code, not the coalesced alias: it is NULL for such groups and puts them last,
// where an empty text would sort first.
constexpr const char* kListGroupsSQL =
    "SELECT g.id, g.level_id, g.code, g.nama, g.created_at, "
    "COALESCE(l.nama, '') AS level_nama, COALESCE(l.code, '') AS level_code "
    "FROM groups g LEFT JOIN levels l ON l.id = g.level_id "
    "ORDER BY l.code ASC NULLS LAST, g.code ASC";
constexpr const char* kInsertGroupSQL =
    "INSERT INTO groups (level_id, code, nama, created_at) VALUES ($1, $2, $3, NOW()) RETURNING id";
constexpr const char* kUpdateGroupSQL = "UPDATE groups SET level_id = $1, code = $2, nama = $3 WHERE id = $4";
constexpr const char* kDeleteGroupSQL = "DELETE FROM groups WHERE id = $1";
constexpr const char* kCountGroupSiswaSQL = "SELECT COUNT(*) FROM siswa WHERE group_id = $1";

// Groups share the page path of levels, so one privilege governs writes to both. A unique
// violation answers 400 on create and on update alike.
const MasterKind kGroups{
    .page = "/admin/level",
    .idAsText = true,
    .listSQL = kListGroupsSQL,
    .rowJson = rowJson<models::GroupWithLevel, models::groupWithLevelFromRow>,
    .readBody = groupBody,
    .insertSQL = kInsertGroupSQL,
    .updateSQL = kUpdateGroupSQL,
    .deleteSQL = kDeleteGroupSQL,
    .referenceSQL = {kCountGroupSiswaSQL},
    .msg = {.listFailed = "Gagal mengambil data group",
            .required = "Level ID, Code, dan Nama wajib diisi",
            .duplicateOnCreate = "Code group sudah ada",
            .createFailed = "Gagal membuat group",
            .created = "Group berhasil ditambahkan",
            .duplicateOnUpdate = "Code group sudah ada",
            .updateFailed = "Gagal mengupdate group",
            .notFound = nullptr,
            .updated = "Group berhasil diupdate",
            .referenced = "Masih ada siswa yang tergabung di kelompok ini. Yakin mau dihapus??",
            .deleteFailed = "Gagal menghapus group",
            .deleted = "Group berhasil dihapus"},
    .log = {.createBody = "Error parsing request body:",
            .create = "Error creating group:",
            .update = "Error updating group:",
            .remove = "Error deleting group:"},
};

constexpr const char* kListMapelSQL =
    "SELECT id, code, nama, kategori, program_id, created_at FROM mapel ORDER BY nama ASC";
constexpr const char* kInsertMapelSQL =
    "INSERT INTO mapel (code, nama, kategori, program_id, created_at) VALUES ($1, $2, $3, $4, NOW()) RETURNING id";
constexpr const char* kUpdateMapelSQL =
    "UPDATE mapel SET code = $1, nama = $2, kategori = $3, program_id = $4 WHERE id = $5";
constexpr const char* kDeleteMapelSQL = "DELETE FROM mapel WHERE id = $1";
// Subjects are the one kind with two counts, and either is enough to hold a delete back: 0
// question banks and 3 exams add up to 3.
constexpr const char* kCountMapelBankSQL = "SELECT COUNT(*) FROM bank_soal WHERE mapel_id = $1";
constexpr const char* kCountMapelUjianSQL = "SELECT COUNT(*) FROM ujian WHERE mapel_id = $1";

// With no required text createKind skips the completeness test, and with a notFound text an id
// that matches no row answers 404.
const MasterKind kMapel{
    .page = "/admin/mapel",
    .idAsText = false,
    .listSQL = kListMapelSQL,
    .rowJson = rowJson<models::Mapel, models::mapelFromRow>,
    .readBody = mapelBody,
    .insertSQL = kInsertMapelSQL,
    .updateSQL = kUpdateMapelSQL,
    .deleteSQL = kDeleteMapelSQL,
    .referenceSQL = {kCountMapelBankSQL, kCountMapelUjianSQL},
    .msg = {.listFailed = "Gagal mengambil data mapel",
            .required = nullptr,
            .duplicateOnCreate = nullptr,
            .createFailed = "Gagal membuat mata pelajaran",
            .created = "Mata pelajaran berhasil ditambahkan",
            .duplicateOnUpdate = nullptr,
            .updateFailed = "Gagal update mata pelajaran",
            .notFound = "Mata pelajaran tidak ditemukan",
            .updated = "Mata pelajaran berhasil diupdate",
            .referenced =
                "Masih ada Bank Soal atau Jadwal Ujian yang menggunakan mata pelajaran ini. Yakin mau dihapus??",
            .deleteFailed = "Gagal menghapus mata pelajaran",
            .deleted = "Mata pelajaran berhasil dihapus"},
    .log = {.list = "Error fetching mapel:"},
};

constexpr const char* kListProgramsSQL = "SELECT id, code, nama FROM programs ORDER BY id DESC";
constexpr const char* kInsertProgramSQL = "INSERT INTO programs (code, nama) VALUES ($1, $2) RETURNING id";
constexpr const char* kUpdateProgramSQL = "UPDATE programs SET code = $1, nama = $2 WHERE id = $3";
constexpr const char* kDeleteProgramSQL = "DELETE FROM programs WHERE id = $1";
constexpr const char* kCountProgramSiswaSQL = "SELECT COUNT(*) FROM siswa WHERE program_id = $1";

// The empty log entry leaves all prefixes nullptr, so failures here reach the client but write no
// diagnostic line.
const MasterKind kPrograms{
    .page = "/admin/program",
    .idAsText = false,
    .listSQL = kListProgramsSQL,
    .rowJson = rowJson<models::Program, models::programFromRow>,
    .readBody = codeNamaBody,
    .insertSQL = kInsertProgramSQL,
    .updateSQL = kUpdateProgramSQL,
    .deleteSQL = kDeleteProgramSQL,
    .referenceSQL = {kCountProgramSiswaSQL},
    .msg = {.listFailed = "Gagal mengambil data program",
            .required = nullptr,
            .duplicateOnCreate = nullptr,
            .createFailed = "Gagal membuat program",
            .created = "Program berhasil ditambahkan",
            .duplicateOnUpdate = nullptr,
            .updateFailed = "Gagal update program",
            .notFound = "Program tidak ditemukan",
            .updated = "Program berhasil diupdate",
            .referenced = "Masih ada siswa yang tergabung di program ini. Yakin mau dihapus??",
            .deleteFailed = "Gagal menghapus program",
            .deleted = "Program berhasil dihapus"},
    .log = {},
};

constexpr const char* kListRuangSQL = "SELECT id, code, nama, created_at FROM ruang ORDER BY id DESC";
constexpr const char* kInsertRuangSQL = "INSERT INTO ruang (code, nama, created_at) VALUES ($1, $2, NOW()) RETURNING id";
constexpr const char* kUpdateRuangSQL = "UPDATE ruang SET code = $1, nama = $2 WHERE id = $3";
constexpr const char* kDeleteRuangSQL = "DELETE FROM ruang WHERE id = $1";
constexpr const char* kCountRuangSiswaSQL = "SELECT COUNT(*) FROM siswa WHERE ruang_id = $1";

// Only creation has a duplicate text: a unique violation answers 400 there, while on update it
// takes the general failure path with 500.
const MasterKind kRuang{
    .page = "/admin/ruang",
    .idAsText = false,
    .listSQL = kListRuangSQL,
    .rowJson = rowJson<models::Ruang, models::ruangFromRow>,
    .readBody = codeNamaBody,
    .insertSQL = kInsertRuangSQL,
    .updateSQL = kUpdateRuangSQL,
    .deleteSQL = kDeleteRuangSQL,
    .referenceSQL = {kCountRuangSiswaSQL},
    .msg = {.listFailed = "Gagal mengambil data ruang",
            .required = nullptr,
            .duplicateOnCreate = "Kode ruangan sudah ada",
            .createFailed = "Gagal membuat ruang",
            .created = "Ruang berhasil ditambahkan",
            .duplicateOnUpdate = nullptr,
            .updateFailed = "Gagal update ruang",
            .notFound = "Ruang tidak ditemukan",
            .updated = "Ruang berhasil diupdate",
            .referenced = "Masih ada siswa yang tergabung di ruangan ini. Yakin mau dihapus??",
            .deleteFailed = "Gagal menghapus ruang",
            .deleted = "Ruang berhasil dihapus"},
    .log = {},
};

// The test comes before the concatenation because building a std::string from nullptr is
// undefined.
void diagnostic(const char* prefix, const char* what) {
    if (prefix) config::logLine(std::string(prefix) + " " + what);
}

db::Param pathID(const web::Context& c, const MasterKind& k) {
    if (k.idAsText) return c.param("id");
    return db::toParam(c.paramInt("id"));
}

// nullopt when the body cannot be read; the 400 is already answered.
std::optional<Fields> readFields(web::Context& c, const MasterKind& k, const char* logPrefix) {
    auto body = c.jsonBody();
    try {
        // Thrown inside the try so that unparsable JSON and a field of the wrong type end in the
        // same log line and the same 400. It must also precede the first dereference of body.
        if (!body) throw web::BindError("body is not valid JSON");
        // A literal null body is read as an object without keys. For a level create this leads to
        // the message about required fields, not to "Invalid JSON".
        if (body->is_null()) return k.readBody(web::Json::object());
        return k.readBody(*body);
    } catch (const web::BindError& e) {
        diagnostic(logPrefix, e.what());
        c.error(400, "Invalid JSON");
        return std::nullopt;
    }
}

void listKind(web::Context& c, const MasterKind& k) {
    db::Result r;
    try {
        r = c.db->query(k.listSQL);
    } catch (const db::Error& e) {
        diagnostic(k.log.list, e.what());
        c.error(500, k.msg.listFailed);
        return;
    }
    // Created as an array up front so that an empty table gives [] and not null.
    web::Json data = web::Json::array();
    for (const auto& row : r)
        if (auto j = k.rowJson(row)) data.push_back(std::move(*j));
    c.json(200, web::Json{{"data", std::move(data)}});
}

// Checks run from cheapest to final: privilege, body, required fields, then the INSERT. Each
// failing step returns at once, so at most one answer is written here.
void createKind(web::Context& c, const MasterKind& k) {
    if (!checkPagePrivilege(c, k.page)) return;
    auto fields = readFields(c, k, k.log.createBody);
    if (!fields) return;
    if (k.msg.required && !fields->complete) {
        c.error(400, k.msg.required);
        return;
    }
    db::Result r;
    try {
        r = c.db->exec(k.insertSQL, fields->params);
    } catch (const db::Error& e) {
        // Both conditions are needed: a kind without a duplicate text falls through to the logged
        // 500. A reported duplicate is the client's mistake and is not logged.
        if (e.uniqueViolation() && k.msg.duplicateOnCreate) {
            c.error(400, k.msg.duplicateOnCreate);
            return;
        }
        diagnostic(k.log.create, e.what());
        c.error(500, k.msg.createFailed);
        return;
    }
    c.json(201, web::Json{{"message", k.msg.created}, {"id", r[0][0].asInt()}});
}

void updateKind(web::Context& c, const MasterKind& k) {
    if (!checkPagePrivilege(c, k.page)) return;
    auto fields = readFields(c, k, nullptr);
    if (!fields) return;
    // Has to come after the body's fields, since the id is the last placeholder: $3 after the two
    // level fields, $4 after the three group fields.
    fields->params.push_back(pathID(c, k));
    db::Result r;
    try {
        r = c.db->exec(k.updateSQL, fields->params);
    } catch (const db::Error& e) {
        if (e.uniqueViolation() && k.msg.duplicateOnUpdate) {
            c.error(400, k.msg.duplicateOnUpdate);
            return;
        }
        diagnostic(k.log.update, e.what());
        c.error(500, k.msg.updateFailed);
        return;
    }
    // PostgreSQL counts the rows the WHERE clause matched, so saving unchanged values still counts
    // 1 and does not answer 404.
    if (k.msg.notFound && r.affected() == 0) {
        c.error(404, k.msg.notFound);
        return;
    }
    c.json(200, web::Json{{"message", k.msg.updated}});
}

// Deletion can take two requests: the first answers 409 with needs_confirmation when references
// exist, and the client repeats it with force=true to skip the counting.
void deleteKind(web::Context& c, const MasterKind& k) {
    if (!checkPagePrivilege(c, k.page)) return;
    db::Param id = pathID(c, k);
    // Only the exact text true forces; a missing parameter, "1" or "TRUE" still goes through the
    // counts.
    if (c.req.query("force") != "true") {
        long long refs = 0;
        for (const char* sql : k.referenceSQL) {
            // The try sits inside the loop so that one failing count does not keep the remaining
            // ones from being added.
            try {
                refs += c.db->exec(sql, {id})[0][0].asInt64();
            } catch (const db::Error&) {
                // a failed count counts as 0
            }
        }
        if (refs > 0) {
            c.json(409, web::Json{{"error", k.msg.referenced}, {"needs_confirmation", true}});
            return;
        }
    }
    db::Result r;
    try {
        r = c.db->exec(k.deleteSQL, {id});
    } catch (const db::Error& e) {
        // Reached by forced deletes as well: force skips only the counts above, and a refusal by
        // the database still answers 500.
        diagnostic(k.log.remove, e.what());
        c.error(500, k.msg.deleteFailed);
        return;
    }
    if (k.msg.notFound && r.affected() == 0) {
        c.error(404, k.msg.notFound);
        return;
    }
    c.json(200, web::Json{{"message", k.msg.deleted}});
}

}  // namespace

// Routes take plain functions of a Context, so these wrappers only bind a handler to its table
// entry. They stand outside the unnamed namespace to match the declarations at the top that the
// route table uses.
void getLevelList(web::Context& c) { listKind(c, kLevels); }
void createLevel(web::Context& c) { createKind(c, kLevels); }
void updateLevel(web::Context& c) { updateKind(c, kLevels); }
void deleteLevel(web::Context& c) { deleteKind(c, kLevels); }

void getGroupList(web::Context& c) { listKind(c, kGroups); }
void createGroup(web::Context& c) { createKind(c, kGroups); }
void updateGroup(web::Context& c) { updateKind(c, kGroups); }
void deleteGroup(web::Context& c) { deleteKind(c, kGroups); }

void getMapelList(web::Context& c) { listKind(c, kMapel); }
void createMapel(web::Context& c) { createKind(c, kMapel); }
void updateMapel(web::Context& c) { updateKind(c, kMapel); }
void deleteMapel(web::Context& c) { deleteKind(c, kMapel); }

void getProgramList(web::Context& c) { listKind(c, kPrograms); }
void createProgram(web::Context& c) { createKind(c, kPrograms); }
void updateProgram(web::Context& c) { updateKind(c, kPrograms); }
void deleteProgram(web::Context& c) { deleteKind(c, kPrograms); }

// As with the other kinds, behaviour is changed in the table entry; code added to a wrapper would
// affect this one route only.
void getRuangList(web::Context& c) { listKind(c, kRuang); }
void createRuang(web::Context& c) { createKind(c, kRuang); }
void updateRuang(web::Context& c) { updateKind(c, kRuang); }
void deleteRuang(web::Context& c) { deleteKind(c, kRuang); }
