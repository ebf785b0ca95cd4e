// Violation reports with the automatic block, the violation log with its
// workbook, manual block and unblock, and the reset of all violations;
// RegisterKeamananRoutes calls the table with its staff and student groups.
#include <fmt/format.h>

#include <array>
#include <string>
#include <vector>

#include "config/console.h"
#include "config/timezone.h"
#include "db/tx.h"
#include "db/where.h"
#include "exam/auto_block.h"
#include "handlers/admin/privilege.h"
#include "handlers/delivery/keamanan_settings.h"
#include "handlers/operator_scope.h"
#include "handlers/routes.h"
#include "handlers/schedule/exam_access.h"
#include "web/bind.h"
#include "web/http.h"
#include "xlsx/xlsx.h"

void reportViolation(web::Context& c);
void getPelanggaranLog(web::Context& c);
void exportPelanggaranLog(web::Context& c);
void getPelanggaranDetail(web::Context& c);
void resetPelanggaran(web::Context& c);
void blockSiswaManual(web::Context& c);
void unblockSiswa(web::Context& c);

// Students can only report; reading, export, reset and blocking belong to the staff group. The
// writing staff handlers add a page privilege check of their own.
void RegisterPelanggaranRoutes(web::Group& admin, web::Group& peserta) {
    peserta.post("/ujian/:id/violation", reportViolation);
    admin.get("/pelanggaran", getPelanggaranLog);
    admin.get("/pelanggaran/export", exportPelanggaranLog);
    admin.get("/pelanggaran/:siswaId/detail", getPelanggaranDetail);
    admin.del("/pelanggaran", resetPelanggaran);
    admin.post("/siswa/:id/block", blockSiswaManual);
    admin.post("/siswa/:id/unblock", unblockSiswa);
}

namespace {

// Staff writes of the violation page pass its page check.
constexpr const char* kPelanggaranPage = "/admin/ujian/pelanggaran";

// kSummarySelect counts these same four names in separate columns. A type added here also needs a
// column there, or it shows up in the total alone.
constexpr std::array<const char*, 4> kBrowserTypes = {"tab_switch", "copy", "context_menu", "long_press"};

// The page's type, or tab_switch for anything else (an empty type included).
std::string browserViolationType(const std::string& type) {
    for (const char* t : kBrowserTypes)
        if (type == t) return type;
    return "tab_switch";
}

// A string field of a body that may be missing, unreadable or of the wrong
// shape: anything but a string reads as empty.
std::string lenientString(const std::optional<web::Json>& body, const char* key) {
    if (!body || !body->is_object()) return "";
    try {
        return web::getString(*body, key);
    } catch (const web::BindError&) {
        return "";
    }
}

}  // namespace

// Records first and judges afterwards: the violation is logged and counted, then the current
// settings decide whether that count leads to a block. The report therefore stays on record even
// when automatic blocking is off.
void reportViolation(web::Context& c) {
    auto ujianID = web::parseInteger(c.param("id"));
    if (!ujianID) {
        c.error(400, "Invalid ujian ID");
        return;
    }
    const int siswaID = c.siswaID.value_or(0);
    const auto body = c.jsonBody();
    const std::string type = browserViolationType(lenientString(body, "violation_type"));
    // Only the type is forced into a known set; the detail is passed on as the page sent it, or
    // empty.
    const std::string detail = lenientString(body, "detail");

    std::string error;
    // The count returned here drives the block decision, so a failure ends the request before any
    // block is considered.
    const auto counted = recordViolation(*c.db, *ujianID, siswaID, type, detail, "browser", error);
    if (!counted) {
        config::logLine("reportViolation increment error: " + error);
        c.error(500, "Gagal mencatat pelanggaran");
        return;
    }
    const int count = *counted;

    // There is no error path here: if the settings cannot be read, the default limit and switch
    // apply.
    const models::Keamanan k = readKeamanan(*c.db);
    // With count 3, limit 5 and type copy this reads "Autoblock: Pelanggaran ujian 3/5 (terakhir:
    // copy)". It uses the normalized type, so free text from the page cannot end up in the block
    // reason.
    const std::string reason =
        fmt::format("Autoblock: Pelanggaran ujian {}/{} (terakhir: {})", count, k.maxViolations, type);
    const AutoBlockOutcome block = applyAutoBlock(*c.db, siswaID, k.autoblockEnabled, count, k.maxViolations, reason);
    // blocked and updateFailed can both be set. The failed write is then logged, while the reply
    // still tells the page that the student is blocked.
    if (block.blocked) {
        if (block.updateFailed) config::logLine("reportViolation block error: " + block.error);
        config::logLine(fmt::format("🚫 Siswa {} diblokir otomatis: {}", siswaID, reason));
    }

    c.json(200, web::Json{{"violation_count", count}, {"max_violations", k.maxViolations}, {"blocked", block.blocked}});
}

namespace {

// One line of the summary: a student with the counts of the selected rows.
struct SiswaViolation {
    int id = 0;
    std::string siswaID;  // exam number
    std::string nama;
    std::string status;
    std::string groupNama;
    int totalPelanggaran = 0;
    int tabSwitch = 0;
    int copyCount = 0;
    int contextMenu = 0;
    int longPress = 0;
    std::string lastViolation;  // timestamptz text as the database gives it
};

// The time is converted only here. The struct keeps the database text because the workbook formats
// it differently.
web::Json toJson(const SiswaViolation& v) {
    return web::Json{{"id", v.id},
                     {"siswa_id", v.siswaID},
                     {"nama", v.nama},
                     {"status", v.status},
                     {"group_nama", v.groupNama},
                     {"total_pelanggaran", v.totalPelanggaran},
                     {"tab_switch", v.tabSwitch},
                     {"copy_count", v.copyCount},
                     {"context_menu", v.contextMenu},
                     {"long_press", v.longPress},
                     {"last_violation", config::rfc3339FromDbTz(v.lastViolation)}};
}

// An entry of the exam filter on the log page.
struct ExamOption {
    int id = 0;
    std::string title;
};
web::Json toJson(const ExamOption& e) { return web::Json{{"id", e.id}, {"title", e.title}}; }

struct GroupOption {
    int id = 0;
    std::string nama;
};
web::Json toJson(const GroupOption& g) { return web::Json{{"id", g.id}, {"nama", g.nama}}; }

// One logged violation in the detail view of a single student.
struct LogEntry {
    int id = 0;
    std::string type;
    std::string detail;
    std::string createdAt;  // timestamptz text
    std::string ujianTitle;
};
web::Json toJson(const LogEntry& e) {
    return web::Json{{"id", e.id},
                     {"type", e.type},
                     {"detail", e.detail},
                     {"created_at", config::rfc3339FromDbTz(e.createdAt)},
                     {"ujian_title", e.ujianTitle}};
}

// The item type selects the matching toJson overload, so a new list type only needs its own
// overload declared above.
template <class T>
web::Json listJson(const std::vector<T>& items) {
    // Starting from an explicit array makes an empty list come out as [] and not as null.
    web::Json out = web::Json::array();
    for (const auto& i : items) out.push_back(toJson(i));
    return out;
}

// A query id: missing or not a whole number reads as 0, which filters nothing.
int queryID(const web::Context& c, const char* key) { return web::toIntOrZero(c.req.query(key)); }

// The filtered counts split one pass over the log by type, while the total also includes rows of
// any other type. The inner join drops log rows without a student; the left join keeps students
// without a group and shows "-" for it.
constexpr const char* kSummarySelect = R"(
SELECT s.id, s.siswa_id, s.nama, COALESCE(s.status, '') AS status, COALESCE(g.nama, '-') AS group_nama,
       COUNT(*) AS total_pelanggaran,
       COUNT(*) FILTER (WHERE v.type = 'tab_switch') AS tab_switch,
       COUNT(*) FILTER (WHERE v.type = 'copy') AS copy_count,
       COUNT(*) FILTER (WHERE v.type = 'context_menu') AS context_menu,
       COUNT(*) FILTER (WHERE v.type = 'long_press') AS long_press,
       MAX(v.created_at) AS last_violation
FROM violation_log v
JOIN siswa s ON s.id = v.siswa_id
LEFT JOIN groups g ON g.id = s.group_id)";
// Most violations first, and the more recent last violation wins a tie. The leading space matters
// because this text is appended directly after the WHERE part.
constexpr const char* kSummaryGroupOrder =
    " GROUP BY s.id, s.siswa_id, s.nama, s.status, g.nama ORDER BY total_pelanggaran DESC, last_violation DESC";

// The log rows the summary and the export count: the exam and group filters,
// and for a non-admin only the exams within reach.
std::vector<SiswaViolation> selectViolationSummary(web::Context& c, int ujianID, int groupID) {
    db::Where where;
    // Zero and negative ids both mean no filter. Values are bound as parameters and only their
    // placeholders enter the SQL text.
    if (ujianID > 0) where.add("v.ujian_id = " + where.bind(db::toParam(ujianID)));
    if (groupID > 0) where.add("s.group_id = " + where.bind(db::toParam(groupID)));
    if (!isAdminCaller(c)) {
        // examReachCondition takes the number of the placeholder, not the value. That number
        // depends on the filters before it: 3 when exam and group are both set, 1 when neither is.
        const int caller = where.param(db::toParam(c.userID.value_or(0)));
        where.add("EXISTS (SELECT 1 FROM ujian u WHERE u.id = v.ujian_id AND " + examReachCondition("u", caller) + ")");
    }

    db::Result r = c.db->exec(kSummarySelect + where.sql() + kSummaryGroupOrder, where.params());
    std::vector<SiswaViolation> out;
    out.reserve(r.size());
    for (const auto& row : r) {
        SiswaViolation v;
        v.id = row["id"].asInt();
        v.siswaID = row["siswa_id"].str();
        v.nama = row["nama"].str();
        v.status = row["status"].str();
        v.groupNama = row["group_nama"].str();
        v.totalPelanggaran = row["total_pelanggaran"].asInt();
        v.tabSwitch = row["tab_switch"].asInt();
        v.copyCount = row["copy_count"].asInt();
        v.contextMenu = row["context_menu"].asInt();
        v.longPress = row["long_press"].asInt();
        v.lastViolation = row["last_violation"].str();
        out.push_back(std::move(v));
    }
    return out;
}

// EXISTS lists an exam once however many violations it has. The text ends inside its WHERE clause,
// so a further condition can be added with AND before the ORDER BY.
constexpr const char* kExamOptionsSQL =
    "SELECT u.id, u.title FROM ujian u WHERE EXISTS (SELECT 1 FROM violation_log v WHERE v.ujian_id = u.id)";
constexpr const char* kGroupOptionsSQL = "SELECT id, nama FROM groups ORDER BY nama";

// An error yields an empty list instead of reaching the caller, so the log page still shows its
// data when only the filter choices fail.
std::vector<ExamOption> examOptions(web::Context& c) {
    std::vector<ExamOption> out;
    try {
        db::Result r;
        if (isAdminCaller(c)) {
            r = c.db->query(std::string(kExamOptionsSQL) + " ORDER BY u.title");
        } else {
            // Can be built once and shared by all requests because the caller is always $1 here;
            // the user id itself is bound on each call.
            static const std::string sql =
                std::string(kExamOptionsSQL) + " AND " + examReachCondition("u", 1) + " ORDER BY u.title";
            r = c.db->query(sql, c.userID.value_or(0));
        }
        for (const auto& row : r) out.push_back({row["id"].asInt(), row["title"].str()});
    } catch (const db::Error&) {
        // Drops entries already added if a later row fails to convert, so the list is complete or
        // empty.
        out.clear();
    }
    return out;
}

std::vector<GroupOption> groupOptions(web::Context& c) {
    std::vector<GroupOption> out;
    try {
        for (const auto& row : c.db->query(kGroupOptionsSQL)) out.push_back({row["id"].asInt(), row["nama"].str()});
    } catch (const db::Error&) {
        out.clear();
    }
    return out;
}

}  // namespace

// Only a failure of the summary query gives a 500. The two option lists handle their own errors
// and come back empty.
void getPelanggaranLog(web::Context& c) {
    std::vector<SiswaViolation> data;
    try {
        data = selectViolationSummary(c, queryID(c, "ujian_id"), queryID(c, "group_id"));
    } catch (const db::Error& e) {
        config::logLine(std::string("getPelanggaranLog error: ") + e.what());
        c.error(500, "Gagal mengambil data pelanggaran");
        return;
    }
    c.json(200,
           web::Json{
               {"data", listJson(data)}, {"exams", listJson(examOptions(c))}, {"groups", listJson(groupOptions(c))}});
}

namespace {

// "02-01-2025 15:04:05" in the server's zone (the connection's zone), or "-"
// for a time before 2001, which marks no real violation.
std::string exportTimeText(const std::string& dbText) {
    // The parsed value only tests that the text is a valid time; the output is cut from the text
    // itself, which keeps the zone the database wrote it in.
    auto t = config::parseDbTimestamp(dbText);
    if (!t) return "-";
    // Cuts off fractions of a second and the zone offset: "2025-01-02 15:04:05.123+07" becomes
    // "2025-01-02 15:04:05".
    const std::string s = dbText.substr(0, 19);  // "YYYY-MM-DD HH:MM:SS"
    // Comparing as text works because the year comes first and has four digits: "2000" sorts
    // before "2001".
    if (s.compare(0, 4, "2001") < 0) return "-";
    // Day, month and year are reordered and the rest is appended from position 10, which is the
    // space before the time. The example above gives "02-01-2025 15:04:05".
    return s.substr(8, 2) + "-" + s.substr(5, 2) + "-" + s.substr(0, 4) + s.substr(10);
}

constexpr const char* kWorkbookContentType = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

// Builds the whole workbook in memory: a styled title row at index 0, then one row per student in
// the order given.
std::string violationWorkbook(const std::vector<SiswaViolation>& rows) {
    xlsx::Workbook wb;
    xlsx::Sheet& sh = wb.addSheet("Data Pelanggaran");
    xlsx::Style header;
    header.bold = true;
    header.fontColor = 0xFFFFFF;
    header.fillColor = 0x4472C4;
    header.hAlign = xlsx::HAlign::Center;
    header.vAlign = xlsx::VAlign::Center;
    // The position in this list is the column number. The widths and the writes in the row loop
    // use the same numbers, so inserting a title means shifting both.
    const std::array<const char*, 11> titles = {
        "No",         "No Ujian",   "Nama",     "Group", "Total Pelanggaran", "Tab Switch", "Copy",
        "Klik Kanan", "Long Press", "Terakhir", "Status"};
    for (int col = 0; col < static_cast<int>(titles.size()); ++col) sh.writeText(0, col, titles[col], header);
    // The first two arguments are the first and last column of a range, so the entry for 3 to 8
    // covers the group and all five counters.
    sh.columnWidth(0, 0, 5);
    sh.columnWidth(1, 1, 15);
    sh.columnWidth(2, 2, 30);
    sh.columnWidth(3, 8, 15);
    sh.columnWidth(9, 9, 20);
    sh.columnWidth(10, 10, 15);

    // Starts below the title row. The same value serves as the running number in the first column,
    // so the first student gets 1.
    int row = 1;
    for (const auto& v : rows) {
        sh.writeNumber(row, 0, row);
        sh.writeText(row, 1, v.siswaID);
        sh.writeText(row, 2, v.nama);
        sh.writeText(row, 3, v.groupNama);
        sh.writeNumber(row, 4, v.totalPelanggaran);
        sh.writeNumber(row, 5, v.tabSwitch);
        sh.writeNumber(row, 6, v.copyCount);
        sh.writeNumber(row, 7, v.contextMenu);
        sh.writeNumber(row, 8, v.longPress);
        sh.writeText(row, 9, exportTimeText(v.lastViolation));
        sh.writeText(row, 10, v.status);
        ++row;
    }
    return wb.save();
}

}  // namespace

// Uses the same query, filters and order as the log page, so the workbook matches what the page
// shows for the same choices.
void exportPelanggaranLog(web::Context& c) {
    std::vector<SiswaViolation> data;
    try {
        data = selectViolationSummary(c, queryID(c, "ujian_id"), queryID(c, "group_id"));
    } catch (const db::Error& e) {
        config::logLine(std::string("exportPelanggaranLog error: ") + e.what());
        c.error(500, "Gagal mengambil data pelanggaran");
        return;
    }
    // The bytes are complete before any download header is set, so a failure can still be answered
    // as a plain text 500.
    std::string bytes;
    try {
        bytes = violationWorkbook(data);
    } catch (const xlsx::Error&) {
        c.text(500, "Gagal membuat excel");
        return;
    }
    c.setHeader("Content-Disposition", web::contentDisposition("Export_Pelanggaran.xlsx", web::NameQuotes::WhenNeeded));
    c.data(200, kWorkbookContentType, std::move(bytes));
}

// Ends inside the WHERE clause so that the handler can append further conditions before the order.
constexpr const char* kDetailSelect = R"(
SELECT v.id, v.type, COALESCE(v.detail, '') AS detail, v.created_at, u.title AS ujian_title
FROM violation_log v
JOIN ujian u ON u.id = v.ujian_id
WHERE v.siswa_id = $1)";
// The id settles the order of rows with the same time. Only the newest 200 are returned, so a
// student's list can be shorter than the total in the summary.
constexpr const char* kDetailOrder = " ORDER BY v.created_at DESC, v.id DESC LIMIT 200";

// The SQL text and the argument list grow together, and each added condition takes its number from
// the list size right after its value is pushed. The caller is therefore $3 with an exam filter
// and $2 without one.
void getPelanggaranDetail(web::Context& c) {
    const int siswaID = c.paramInt("siswaId");
    const int ujianID = queryID(c, "ujian_id");
    std::string sql = kDetailSelect;
    std::vector<db::Param> args{db::toParam(siswaID)};
    if (ujianID > 0) {
        args.push_back(db::toParam(ujianID));
        sql += " AND v.ujian_id = $" + std::to_string(args.size());
    }
    // Staff who are not admins see only violations from exams within their reach, the same limit
    // the summary applies.
    if (!isAdminCaller(c)) {
        args.push_back(db::toParam(c.userID.value_or(0)));
        sql += " AND " + examReachCondition("u", static_cast<int>(args.size()));
    }
    sql += kDetailOrder;

    std::vector<LogEntry> entries;
    try {
        for (const auto& row : c.db->exec(sql, args))
            entries.push_back({row["id"].asInt(), row["type"].str(), row["detail"].str(), row["created_at"].str(),
                               row["ujian_title"].str()});
    } catch (const db::Error&) {
        c.error(500, "Gagal mengambil detail");
        return;
    }
    c.json(200, web::Json{{"data", listJson(entries)}});
}

// Neither statement has a condition: the reset covers every exam and every student, whatever
// filter the page shows. The siswa table is not touched, so blocked students stay blocked.
constexpr const char* kDeleteViolationsSQL = "DELETE FROM violation_log";
constexpr const char* kZeroViolationCountsSQL = "UPDATE peserta_ujian SET violation_count = 0";

// The log and every attempt's counter go together, or neither does.
void resetPelanggaran(web::Context& c) {
    if (!checkPagePrivilege(c, kPelanggaranPage)) return;
    // Optional so that the transaction can be opened inside a try block and still be alive for the
    // steps after it.
    std::optional<db::Tx> tx;
    try {
        tx.emplace(*c.db);
    } catch (const db::Error&) {
        c.error(500, "Gagal reset pelanggaran");
        return;
    }
    // Each step has its own try block only to give its own message. Every failure returns before
    // the commit.
    try {
        tx->query(kDeleteViolationsSQL);
    } catch (const db::Error&) {
        c.error(500, "Gagal menghapus log pelanggaran");
        return;
    }
    try {
        tx->query(kZeroViolationCountsSQL);
    } catch (const db::Error&) {
        c.error(500, "Gagal mereset konter pelanggaran");
        return;
    }
    try {
        tx->commit();
    } catch (const db::Error&) {
        c.error(500, "Gagal commit reset");
        return;
    }
    c.json(200, web::Json{{"message", "Semua data pelanggaran berhasil direset"}});
}

constexpr const char* kDefaultManualReason = "Diblokir manual oleh admin";

void blockSiswaManual(web::Context& c) {
    if (!checkPagePrivilege(c, kPelanggaranPage)) return;
    // The body is optional: a missing one, a reason of the wrong type and an empty reason all lead
    // to the default text.
    std::string reason = lenientString(c.jsonBody(), "reason");
    if (reason.empty()) reason = kDefaultManualReason;
    const std::string pathID = c.param("id");
    auto id = web::parseInteger(pathID);
    // The scope check needs a number, so an id that does not parse skips it and is turned away
    // below, before anything is written.
    if (id && !checkSiswaInScope(c, *id)) return;
    try {
        // Thrown as a database error so that a malformed id takes the same log line and 500 reply
        // as a failed update.
        if (!id) throw db::Error("invalid student id: " + pathID);
        blockSiswa(*c.db, *id, reason);
    } catch (const db::Error& e) {
        config::logLine(std::string("blockSiswaManual error: ") + e.what());
        c.error(500, "Gagal memblokir siswa");
        return;
    }
    config::logLine("🚫 Siswa " + pathID + " diblokir manual: " + reason);
    c.json(200, web::Json{{"message", "Siswa berhasil diblokir"}});
}

// Sets the status to active whatever it was before and clears the reason and time of the block.
// Since the counters stay, the next report counts on from the old number and can block the student
// again.
constexpr const char* kUnblockSiswaSQL =
    "UPDATE siswa SET status = 'active', blocked_reason = NULL, blocked_at = NULL, updated_at = NOW() WHERE id = $1";

// Leaves the violation log and every attempt's counter as they are.
void unblockSiswa(web::Context& c) {
    if (!checkPagePrivilege(c, kPelanggaranPage)) return;
    const std::string pathID = c.param("id");
    auto id = web::parseInteger(pathID);
    if (id && !checkSiswaInScope(c, *id)) return;
    try {
        // Joins the failure path below, so a malformed id gets the same reply as a failed update.
        if (!id) throw db::Error("invalid student id");
        c.db->query(kUnblockSiswaSQL, *id);
    } catch (const db::Error&) {
        c.error(500, "Gagal membuka blokir");
        return;
    }
    config::logLine("✅ Siswa " + pathID + " di-unblock");
    c.json(200, web::Json{{"message", "Blokir siswa berhasil dibuka"}});
}
