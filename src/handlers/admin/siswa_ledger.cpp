// A student's exam ledger, the ledger counts of all students and the ledger
// workbook of several students' results; RegisterAdminSiswaRoutes calls
// the table. All three only read. A teacher ("guru") sees only rows of exams on banks
// the teacher owns or shares; an operator with assigned groups counts and
// exports only students of those groups.
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "config/console.h"
#include "config/timezone.h"
#include "db/pool.h"
#include "db/where.h"
#include "handlers/bank/bank_access.h"
#include "handlers/operator_scope.h"
#include "handlers/routes.h"
#include "models/id_list.h"
#include "web/bind.h"
#include "web/http.h"
#include "xlsx/spreadsheet_io.h"
#include "xlsx/xlsx.h"

// Two JSON handlers and one workbook export read the exam records of students. The teacher's
// condition on the question bank is added to the SQL with a placeholder number, so each statement
// and its parameter list have to be built in the same order. The export reads the request, fetches
// the students, then runs one query per student, and collects exam titles on the way. These titles
// fix the column blocks, so the sheet can be filled only after all students have been read.
void getLedgerSiswa(web::Context& c);
void getLedgerCounts(web::Context& c);
void exportLedgerExcel(web::Context& c);

void RegisterSiswaLedgerRoutes(web::Group& g) {
    g.get("/siswa/:id/ledger", getLedgerSiswa);
    g.get("/siswa-ledger-counts", getLedgerCounts);
    g.post("/siswa/ledger-export", exportLedgerExcel);
}

namespace {

bool isTeacher(const web::Context& c) { return c.userRole == "guru"; }

// After a true answer the handlers dereference c.allowedGroupIDs, so this test has to come before
// each such use.
bool hasGroupLimit(const web::Context& c) { return operatorGroups(c) != nullptr; }

// A missing score becomes null, which the client can tell from a score of 0.
web::Json optionalJson(const std::optional<double>& v) { return v ? web::Json(*v) : web::Json(nullptr); }

// Indexed by month minus one. The fixed English names keep dates independent of the server's
// locale.
constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Months and days count from 1. The time fields are long to match the %02ld formats used with
// them.
struct Calendar {
    int year;
    unsigned month, day;
    long hours, minutes, seconds;
};

Calendar calendarOf(config::LocalTime t) {
    using namespace std::chrono;
    // Rounding down to the day leaves a remainder that is never negative, even before 1970. For 5
    // March 2025 14:07:09 the day part gives 2025, 3 and 5, and the remainder gives 14, 7 and 9.
    auto day = floor<days>(t.t);
    year_month_day ymd{day};
    hh_mm_ss<microseconds> hms{t.t - day};
    return {static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
            static_cast<long>(hms.hours().count()), static_cast<long>(hms.minutes().count()),
            static_cast<long>(hms.seconds().count())};
}

// "05 Mar 2025"
std::string dayMonthYear(const Calendar& k) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02u %s %04d", k.day, kMonths[k.month - 1], k.year);
    return buf;
}

}  // namespace

// ---------------------------------------------------------------- ledger

namespace {

struct LedgerItem {
    int id = 0;
    std::string ujianTitle;
    std::string bankSoalTitle;
    std::string mapelNama;
    std::optional<double> score;
    std::optional<double> scoreIRT;
    std::string status;
    std::string startedAt;    // database text, "" when missing
    std::string submittedAt;  // database text, "" when missing
    std::optional<long long> durationMinutes;
};

web::Json toJson(const LedgerItem& it) {
    // An empty database text means there is no such time and becomes null instead of being passed
    // to the converter.
    auto time = [](const std::string& db) {
        return db.empty() ? web::Json(nullptr) : web::Json(config::rfc3339FromDb(db));
    };
    return {
        {"id", it.id},
        {"ujian_title", it.ujianTitle},
        {"bank_soal_title", it.bankSoalTitle},
        {"mapel_nama", it.mapelNama},
        {"score", optionalJson(it.score)},
        {"score_irt", optionalJson(it.scoreIRT)},
        {"status", it.status},
        {"started_at", time(it.startedAt)},
        {"submitted_at", time(it.submittedAt)},
        {"duration_minutes", it.durationMinutes ? web::Json(*it.durationMinutes) : web::Json(nullptr)},
    };
}

// Whole minutes from start to submission, the fraction dropped toward zero.
std::optional<long long> durationMinutes(const std::string& started, const std::string& submitted) {
    // Without both times, or if one of them cannot be parsed, there is no duration, which toJson
    // reports as null and not as 0.
    if (started.empty() || submitted.empty()) return std::nullopt;
    auto from = config::parseDbTimestamp(started);
    auto to = config::parseDbTimestamp(submitted);
    if (!from || !to) return std::nullopt;
    // From 10:00:00 to 10:59:59 gives 59. A submission 30 seconds before the start gives 0.
    return std::chrono::duration_cast<std::chrono::minutes>(to->t - from->t).count();
}

// The id is compared as bigint so that a number beyond the integer range
// names no student instead of failing the statement.
constexpr const char* kLedgerSiswaSQL =
    "SELECT pu.id, u.title, b.title, COALESCE(m.nama, '-'), pu.score, pu.score_irt, pu.status, pu.started_at, "
    "pu.submitted_at "
    "FROM peserta_ujian pu "
    "JOIN ujian u ON u.id = pu.ujian_id "
    "JOIN bank_soal b ON b.id = u.bank_id "
    "LEFT JOIN mapel m ON m.id = b.mapel_id "
    "WHERE pu.siswa_id = $1::bigint";
// Exams without a start time come last, and the id settles ties so that the order is the same on
// repeated calls.
constexpr const char* kLedgerSiswaOrder = " ORDER BY pu.started_at DESC NULLS LAST, pu.id";

// Both texts are built on first use and kept for the life of the program, so returning a reference
// is valid. The order clause is joined last because the teacher's condition still belongs to the
// WHERE part. In that condition the user id is $2, after the student id.
const std::string& ledgerSiswaSQL(bool teacher) {
    static const std::string all = std::string(kLedgerSiswaSQL) + kLedgerSiswaOrder;
    static const std::string own =
        std::string(kLedgerSiswaSQL) + " AND " + ownOrSharedBankCondition("b", 2) + kLedgerSiswaOrder;
    return teacher ? own : all;
}

}  // namespace

void getLedgerSiswa(web::Context& c) {
    auto id = web::parseInteger(c.param("id"));
    if (!id) {
        config::logLine("Invalid ID");
        c.error(400, "Invalid ID");
        return;
    }
    if (!c.db) {
        c.error(500, "Database error");
        return;
    }

    db::Result r;
    try {
        bool teacher = isTeacher(c);
        // The teacher's statement has one placeholder more, hence the two calls. A missing user id
        // is passed as 0, so the parameter is always filled.
        r = teacher ? c.db->query(ledgerSiswaSQL(true), *id, c.userID.value_or(0))
                    : c.db->query(ledgerSiswaSQL(false), *id);
    } catch (const db::Error& e) {
        c.error(500, std::string("Gagal mengambil data ledger: ") + e.what());
        return;
    }

    // A student without exam rows, or an id that names no student, gives an empty array with
    // status 200.
    web::Json data = web::Json::array();
    for (const auto& row : r) {
        LedgerItem it;
        it.id = row[0].asInt();
        it.ujianTitle = row[1].str();
        it.bankSoalTitle = row[2].str();
        it.mapelNama = row[3].str();
        it.score = row[4].optDouble();
        it.scoreIRT = row[5].optDouble();
        it.status = row[6].str();
        it.startedAt = row[7].str();
        it.submittedAt = row[8].str();
        // Computed from the two texts just read, so it has to come after them.
        it.durationMinutes = durationMinutes(it.startedAt, it.submittedAt);
        data.push_back(toJson(it));
    }
    c.json(200, {{"data", std::move(data)}});
}

// ---------------------------------------------------------------- counts

namespace {
// The student table is joined because the group condition in getLedgerCounts refers to it.
constexpr const char* kLedgerCountsSQL =
    "SELECT pu.siswa_id, COUNT(pu.id) "
    "FROM peserta_ujian pu "
    "JOIN ujian u ON u.id = pu.ujian_id "
    "JOIN bank_soal b ON b.id = u.bank_id "
    "JOIN siswa s ON s.id = pu.siswa_id";
constexpr const char* kLedgerCountsGroupBy = " GROUP BY pu.siswa_id";
}  // namespace

void getLedgerCounts(web::Context& c) {
    if (!c.db) {
        c.error(500, "Database error");
        return;
    }

    db::Where where;
    // The builder hands out the placeholder numbers. With the group limit alone its array is $1,
    // and with both conditions the user id is $1 and the array $2, so neither number can be fixed
    // in the text.
    if (isTeacher(c)) where.add(ownOrSharedBankCondition("b", where.param(db::toParam(c.userID.value_or(0)))));
    if (hasGroupLimit(c)) where.add("s.group_id = ANY(" + where.bind(db::intArray(*c.allowedGroupIDs)) + "::int[])");
    const std::string sql = kLedgerCountsSQL + where.sql() + kLedgerCountsGroupBy;

    db::Result r;
    try {
        r = c.db->exec(sql, where.params());
    } catch (const db::Error& e) {
        config::logLine(std::string("Error fetching ledger counts: ") + e.what());
        c.error(500, std::string("Gagal mengambil data ledger counts: ") + e.what());
        return;
    }

    web::Json counts = web::Json::object();
    // The student id becomes a text key, as JSON objects require, for example "17" with the value
    // 3. Students without matching rows have no key, so the client has to read a missing key as
    // zero.
    for (const auto& row : r) counts[row[0].str()] = row[1].asInt64();
    c.json(200, {{"data", std::move(counts)}});
}

// ---------------------------------------------------------------- workbook

namespace {

// Score kinds in block order.
enum Kind { kBenar, kNilai, kNilaiBSK, kNilaiIRT, kKindCount };
// Indexed by Kind, like the headers below. A new kind needs an entry in both lists and a case in
// fillLedgerSheet; a missing entry would be a null pointer in the comparison of
// parseExportRequest.
constexpr std::array<const char*, kKindCount> kKindWords = {"benar", "nilai", "nilai_bsk", "nilai_irt"};
constexpr std::array<const char*, kKindCount> kKindHeaders = {"BENAR", "NILAI", "BSK", "IRT"};

// The number id is the table key used for queries, and siswaID is the text printed under "No.
// Ujian".
struct SiswaInfo {
    int id = 0;
    std::string siswaID;
    std::string nama;
    std::string level, group, program;
};

struct LedgerRow {
    std::string ujianTitle;
    std::string bankSoalTitle;
    std::string mapelNama;
    std::string submittedAt;  // database text, "" when missing
    std::optional<double> score, scoreIRT, scoreBSK;
    // Counted by a subquery on the answers, separately from the stored scores.
    std::optional<long long> correctCount;
};

struct SiswaLedger {
    SiswaInfo info;
    std::vector<LedgerRow> rows;
};

// Ready display text for the lines above an exam block; tanggal is a formatted date or "-".
struct UjianMeta {
    std::string title, bankSoal, mapel, tanggal;
};

// Exams by title, in the order first met; two exams of one title share a block.
struct UjianRegister {
    // order gives the position of the blocks and meta their texts. Both gain a title together in
    // note, so a title from order can be looked up in meta without a check.
    std::vector<std::string> order;
    std::map<std::string, UjianMeta> meta;

    void note(const LedgerRow& r) {
        // The first row met with a title supplies bank, subject and date. The rows of a student
        // come by submission time, so the date is the earliest submission of the first listed
        // student who has that title, or "-" if it cannot be parsed.
        if (meta.count(r.ujianTitle)) return;
        order.push_back(r.ujianTitle);
        std::string tanggal = "-";
        if (auto t = config::parseDbTimestamp(r.submittedAt)) tanggal = dayMonthYear(calendarOf(*t));
        meta[r.ujianTitle] = {r.ujianTitle, r.bankSoalTitle, r.mapelNama, tanggal};
    }
};

// Two decimals, halves away from zero, taken on the number's shortest decimal
// form: 12.125 gives 12.13 and 1.005 gives 1.01, as the stored text reads.
double roundTwoDecimals(double v) {
    // Infinity and NaN have no digits to work on and are passed through for writeDecimal to
    // handle.
    if (!std::isfinite(v)) return v;
    // In fixed form the largest double has 309 digits before the point, and the smallest ones need
    // a little over 320 characters, so the buffer holds both.
    char buf[400];
    // Working on text avoids the error of binary multiplication: 1.005 * 100 is slightly below
    // 100.5 and would round down to 1.00.
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    if (res.ec != std::errc()) return std::round(v * 100) / 100;
    std::string text(buf, res.ptr);
    bool negative = !text.empty() && text.front() == '-';
    // The sign is put aside so that the carry works on the magnitude, which makes negative halves
    // move away from zero too.
    if (negative) text.erase(0, 1);
    std::size_t dot = text.find('.');
    // With at most two decimals there is nothing to round, so 87.5 is returned unchanged.
    if (dot == std::string::npos || text.size() - dot - 1 <= 2) return v;
    // The digits are joined without the point: 12.125 gives "1212", the next digit 5 raises it to
    // "1213", and the point is put back as 12.13.
    std::string digits = text.substr(0, dot) + text.substr(dot + 1, 2);
    // The third decimal alone decides, since later digits cannot change the direction when halves
    // go up.
    if (text[dot + 3] >= '5') {
        // The carry runs through the nines from the right. For 99.996 the digits "9999" become
        // "0000", no digit is left to raise, and a 1 is put in front, giving "10000" and then
        // 100.00.
        std::size_t i = digits.size();
        while (i > 0 && digits[i - 1] == '9') digits[--i] = '0';
        if (i == 0) digits.insert(digits.begin(), '1');
        else ++digits[i - 1];
    }
    std::string rounded =
        (negative ? "-" : "") + digits.substr(0, digits.size() - 2) + "." + digits.substr(digits.size() - 2);
    // Starting from v means that the unrounded number is returned if the text cannot be read back.
    double out = v;
    std::from_chars(rounded.data(), rounded.data() + rounded.size(), out);
    return out;
}

xlsx::Style titleStyle() {
    xlsx::Style s;
    s.bold = true;
    return s;
}

xlsx::Style headerStyle() {
    xlsx::Style s;
    s.bold = true;
    s.fontColor = 0xFFFFFF;
    s.fillColor = 0x1F4E79;
    s.hAlign = xlsx::HAlign::Center;
    s.vAlign = xlsx::VAlign::Center;
    // Wrapping is needed because the column headers put the exam title on a second line.
    s.wrap = true;
    s.border = xlsx::Border::Thin;
    s.borderColor = 0xAAAAAA;
    return s;
}

xlsx::Style metaLabelStyle() {
    xlsx::Style s;
    s.bold = true;
    s.fontColor = 0x1F4E79;
    s.fillColor = 0xD6E4F0;
    return s;
}

xlsx::Style markStyle(std::uint32_t colour) {
    xlsx::Style s;
    s.bold = true;
    s.fontColor = colour;
    s.hAlign = xlsx::HAlign::Center;
    return s;
}

xlsx::Style centredStyle() {
    xlsx::Style s;
    s.hAlign = xlsx::HAlign::Center;
    return s;
}

constexpr double kPassMark = 70;
// The six fixed student columns fill A to F, and the exam blocks start right after them.
constexpr int kFirstExamCol = 6;  // column G
// The four lines about each exam are on the rows 4 to 7, counted from 0, directly above this one.
constexpr int kHeaderRow = 8;     // sheet row 9
constexpr int kFirstDataRow = 9;  // sheet row 10

// A decimal score cell: green from the pass mark on, red otherwise. A value
// that is not finite cannot be stored as a number in the file and is written
// as its text.
void writeDecimal(xlsx::Sheet& sheet, int row, int col, double v) {
    static const xlsx::Style pass = markStyle(0x1A6B1A);
    static const xlsx::Style fail = markStyle(0xB22222);
    // A score of exactly 70 passes. NaN fails any comparison and so gets the red style.
    const xlsx::Style& style = v >= kPassMark ? pass : fail;
    if (std::isnan(v)) sheet.writeText(row, col, "NaN", style);
    else if (std::isinf(v)) sheet.writeText(row, col, v > 0 ? "Infinity" : "-Infinity", style);
    else sheet.writeNumber(row, col, v, style);
}

std::string workbookFileName(const Calendar& now) {
    char buf[64];
    // For 5 March 2025 14:07:09 this gives Ledger_Nilai_20250305_140709.xlsx.
    std::snprintf(buf, sizeof buf, "Ledger_Nilai_%04d%02u%02u_%02ld%02ld%02ld.xlsx", now.year, now.month, now.day,
                  now.hours, now.minutes, now.seconds);
    return buf;
}

std::string exportedAtLine(const Calendar& now) {
    char buf[32];
    std::snprintf(buf, sizeof buf, " %02ld:%02ld", now.hours, now.minutes);
    return "Diekspor pada: " + dayMonthYear(now) + buf;
}

constexpr const char* kLedgerSiswaInfoSQL =
    "SELECT s.id, s.siswa_id, s.nama, COALESCE(l.nama, '-'), COALESCE(g.nama, '-'), COALESCE(p.nama, '-') "
    "FROM siswa s "
    "LEFT JOIN levels l ON l.id = s.level_id "
    "LEFT JOIN groups g ON g.id = s.group_id "
    "LEFT JOIN programs p ON p.id = s.program_id "
    "WHERE s.id = ANY($1::int[])";
// This fragment and the order clause below start with a space because they are joined directly to
// the statement. Students without a group do not match it.
constexpr const char* kLedgerSiswaInGroupsSQL = " AND s.group_id = ANY($2::int[])";
constexpr const char* kLedgerSiswaInfoOrder =
    " ORDER BY l.nama ASC NULLS LAST, g.nama ASC NULLS LAST, s.nama ASC, s.id";

// The inner joins leave out rows whose exam or bank is gone, while a missing subject shows as "-".
// The subquery counts answers marked correct and gives 0 when there are none.
constexpr const char* kLedgerRowsSQL =
    "SELECT u.title, b.title, COALESCE(m.nama, '-'), pu.score, pu.score_irt, pu.score_bsk, pu.submitted_at, "
    "(SELECT COUNT(*) FROM jawaban_ujian j WHERE j.ujian_id = pu.ujian_id AND j.siswa_id = pu.siswa_id "
    "AND j.is_correct) "
    "FROM peserta_ujian pu "
    "JOIN ujian u ON u.id = pu.ujian_id "
    "JOIN bank_soal b ON b.id = u.bank_id "
    "LEFT JOIN mapel m ON m.id = b.mapel_id "
    "WHERE pu.siswa_id = $1";
constexpr const char* kLedgerRowsInUjianSQL = " AND pu.ujian_id = ANY($2::int[])";
// The order affects the content too: UjianRegister::note uses the first row of a title and
// fillLedgerSheet the last.
constexpr const char* kLedgerRowsOrder = " ORDER BY pu.submitted_at ASC NULLS LAST, pu.id";

std::string ledgerRowsSQL(bool limitUjian, bool teacher) {
    std::string sql = kLedgerRowsSQL;
    if (limitUjian) sql += kLedgerRowsInUjianSQL;
    // The student is $1. The exam list takes $2 when it is present, which moves the user id to $3;
    // without it the user id is $2. exportLedgerExcel fills its parameters in this order.
    if (teacher) sql += " AND " + ownOrSharedBankCondition("b", limitUjian ? 3 : 2);
    return sql + kLedgerRowsOrder;
}

struct ExportRequest {
    std::vector<int> siswaIDs;
    std::string label;
    std::array<bool, kKindCount> kinds{};
    // Equals the number of true entries in kinds, which keeps the headers and values of one block
    // within its columns.
    int width = 0;  // columns per exam block
    // Empty means no restriction to particular exams.
    std::vector<int> ujianIDs;
};

// nullopt when the body cannot be read.
std::optional<ExportRequest> parseExportRequest(const web::Context& c) {
    auto body = c.jsonBody();
    if (!body || !body->is_object()) return std::nullopt;
    ExportRequest req;
    std::vector<std::string> columns;
    try {
        req.siswaIDs = models::idListFromJson(*body, "siswa_ids");
        req.label = web::getString(*body, "label");
        columns = web::getStringList(*body, "columns");
        req.ujianIDs = models::idListFromJson(*body, "ujian_ids");
    } catch (const web::BindError&) {
        // A field of the wrong type ends in the same 400 as a missing student list.
        return std::nullopt;
    }
    if (req.label.empty()) req.label = "Semua Siswa";
    // The default leaves out the count of correct answers. The order of the words has no effect:
    // blocks follow Kind, so these three appear as NILAI, BSK and IRT.
    if (columns.empty()) columns = {"nilai", "nilai_irt", "nilai_bsk"};
    // Unknown words are ignored, and a repeated word sets the same flag again. The width is
    // therefore counted from the flags and not from the list.
    for (const auto& word : columns)
        for (int k = 0; k < kKindCount; ++k)
            if (word == kKindWords[k]) req.kinds[k] = true;
    for (bool on : req.kinds) req.width += on ? 1 : 0;
    return req;
}

void fillLedgerSheet(xlsx::Sheet& sheet, const ExportRequest& req, const std::vector<SiswaLedger>& ledgers,
                     const UjianRegister& ujian, const Calendar& now) {
    const xlsx::Style header = headerStyle();
    const xlsx::Style centred = centredStyle();
    const int n = req.width;

    sheet.writeText(0, 0, "Ledger Nilai Siswa", titleStyle());
    sheet.writeText(1, 0, req.label);
    sheet.writeText(2, 0, exportedAtLine(now));

    if (!ujian.order.empty()) {
        const xlsx::Style label = metaLabelStyle();
        const char* labels[] = {"Nama Ujian", "Bank Soal", "Mapel", "Tanggal"};
        // The labels stand in column F, next to the first exam block, and are left out when there
        // are no exams.
        for (int i = 0; i < 4; ++i) sheet.writeText(4 + i, 5, labels[i], label);
    }
    for (std::size_t k = 0; k < ujian.order.size(); ++k) {
        const UjianMeta& m = ujian.meta.at(ujian.order[k]);
        // With three kinds the first exam takes columns 6 to 8 and the second 9 to 11.
        const int col = kFirstExamCol + static_cast<int>(k) * n;
        const std::string* lines[] = {&m.title, &m.bankSoal, &m.mapel, &m.tanggal};
        for (int i = 0; i < 4; ++i) {
            sheet.writeText(4 + i, col, *lines[i], centred);
            // A block of one column has nothing to merge. In wider blocks the remaining cells get
            // the style first, so the merged cell looks uniform.
            if (n >= 2) {
                sheet.setStyle(4 + i, col + 1, 4 + i, col + n - 1, centred);
                sheet.merge(4 + i, col, 4 + i, col + n - 1);
            }
        }
    }

    const char* fixed[] = {"No", "No. Ujian", "Nama", "Level", "Group", "Program"};
    for (int col = 0; col < 6; ++col) sheet.writeText(kHeaderRow, col, fixed[col], header);
    for (std::size_t k = 0; k < ujian.order.size(); ++k) {
        int col = kFirstExamCol + static_cast<int>(k) * n;
        // The column advances only for requested kinds. The data loop below walks the kinds in the
        // same way, which keeps values under their headers.
        for (int kind = 0; kind < kKindCount; ++kind)
            if (req.kinds[kind])
                sheet.writeText(kHeaderRow, col++, std::string(kKindHeaders[kind]) + "\n" + ujian.order[k], header);
    }
    sheet.rowHeight(kHeaderRow, 36);

    for (std::size_t i = 0; i < ledgers.size(); ++i) {
        const SiswaLedger& l = ledgers[i];
        const int row = kFirstDataRow + static_cast<int>(i);
        sheet.writeNumber(row, 0, static_cast<double>(i + 1));
        sheet.writeText(row, 1, l.info.siswaID);
        sheet.writeText(row, 2, l.info.nama);
        sheet.writeText(row, 3, l.info.level);
        sheet.writeText(row, 4, l.info.group);
        sheet.writeText(row, 5, l.info.program);

        // The last row of a title supplies its values.
        std::map<std::string, const LedgerRow*> byTitle;
        // The pointers refer to rows of this student, which do not change while the sheet is
        // filled. A later row of the same title overwrites the pointer.
        for (const auto& r : l.rows) byTitle[r.ujianTitle] = &r;

        // The loop goes over the exams of all students, so an exam this student did not take still
        // uses its columns.
        for (std::size_t k = 0; k < ujian.order.size(); ++k) {
            auto it = byTitle.find(ujian.order[k]);
            const LedgerRow* r = it == byTitle.end() ? nullptr : it->second;
            int col = kFirstExamCol + static_cast<int>(k) * n;
            for (int kind = 0; kind < kKindCount; ++kind) {
                if (!req.kinds[kind]) continue;
                const int c = col++;
                // An empty cell means there is no exam row, whereas "-" below means that the row
                // exists but has no score of this kind.
                if (!r) {
                    sheet.writeText(row, c, "", centred);
                    continue;
                }
                if (kind == kBenar) {
                    sheet.writeNumber(row, c, static_cast<double>(r->correctCount.value_or(0)), centred);
                    continue;
                }
                std::optional<double> v = kind == kNilai ? r->score : kind == kNilaiBSK ? r->scoreBSK : r->scoreIRT;
                if (!v) {
                    sheet.writeText(row, c, "-", centred);
                    continue;
                }
                // IRT scores are rounded before they are coloured, so 69.996 is shown as 70 in
                // green. The other scores are written as stored, and 69.996 there stays red.
                writeDecimal(sheet, row, c, kind == kNilaiIRT ? roundTwoDecimals(*v) : *v);
            }
        }
    }

    sheet.columnWidth(0, 0, 6);
    sheet.columnWidth(1, 1, 16);
    sheet.columnWidth(2, 2, 24);
    sheet.columnWidth(3, 5, 16);
    const int examCols = static_cast<int>(ujian.order.size()) * n;
    // Without exams, or with a width of 0, there is no column range to size.
    if (examCols > 0) sheet.columnWidth(kFirstExamCol, kFirstExamCol + examCols - 1, 14);
}

}  // namespace

void exportLedgerExcel(web::Context& c) {
    auto req = parseExportRequest(c);
    // The body is checked before the database, so a bad request gets its 400 even without a
    // connection.
    if (!req || req->siswaIDs.empty()) {
        c.error(400, "siswa_ids diperlukan");
        return;
    }
    if (!c.db) {
        c.error(500, "Database error");
        return;
    }

    db::Result students;
    try {
        std::string sql = kLedgerSiswaInfoSQL;
        // Requested students outside the operator's groups are left out silently, and the order
        // clause has to follow the group condition.
        if (hasGroupLimit(c)) {
            sql += std::string(kLedgerSiswaInGroupsSQL) + kLedgerSiswaInfoOrder;
            students = c.db->query(sql, db::intArray(req->siswaIDs), db::intArray(*c.allowedGroupIDs));
        } else {
            sql += kLedgerSiswaInfoOrder;
            students = c.db->query(sql, db::intArray(req->siswaIDs));
        }
    } catch (const db::Error& e) {
        c.error(500, std::string("Gagal ambil data siswa: ") + e.what());
        return;
    }

    const bool teacher = isTeacher(c);
    const bool limitUjian = !req->ujianIDs.empty();
    // The role and the exam list do not change between students, so one text serves the whole
    // loop.
    const std::string rowsSQL = ledgerRowsSQL(limitUjian, teacher);
    std::vector<SiswaLedger> ledgers;
    UjianRegister ujian;
    for (const auto& s : students) {
        SiswaLedger l;
        l.info = {s[0].asInt(), s[1].str(), s[2].str(), s[3].str(), s[4].str(), s[5].str()};
        // The sequence student, exams, user matches the placeholder numbers chosen in
        // ledgerRowsSQL.
        std::vector<db::Param> params{db::toParam(l.info.id)};
        if (limitUjian) params.push_back(db::intArray(req->ujianIDs));
        if (teacher) params.push_back(db::toParam(c.userID.value_or(0)));
        db::Result rows;
        try {
            rows = c.db->exec(rowsSQL, params);
        } catch (const db::Error& e) {
            config::logLine("Ledger export: rows of student " + std::to_string(l.info.id) + " left out: " + e.what());
            // A student whose query fails gets no line in the sheet, while the export goes on. A
            // student whose query returns no rows still gets a line with empty exam cells.
            continue;
        }
        for (const auto& r : rows) {
            LedgerRow lr;
            lr.ujianTitle = r[0].str();
            lr.bankSoalTitle = r[1].str();
            lr.mapelNama = r[2].str();
            lr.score = r[3].optDouble();
            lr.scoreIRT = r[4].optDouble();
            lr.scoreBSK = r[5].optDouble();
            lr.submittedAt = r[6].str();
            lr.correctCount = r[7].optInt64();
            // The row is registered before it is moved into the ledger, because moving would leave
            // its texts unspecified.
            ujian.note(lr);
            l.rows.push_back(std::move(lr));
        }
        ledgers.push_back(std::move(l));
    }

    // Taken once, so the time in the sheet and in the file name agree.
    const Calendar now = calendarOf(config::nowLocal());
    std::string bytes;
    try {
        xlsx::Workbook wb;
        fillLedgerSheet(wb.addSheet("Ledger Nilai"), *req, ledgers, ujian, now);
        // The file is built in memory before anything is sent, so a failure can still be answered
        // with a 500.
        bytes = wb.save();
    } catch (const xlsx::Error& e) {
        config::logLine(std::string("Ledger export: ") + e.what());
        c.error(500, "Gagal generate Excel");
        return;
    }
    c.attachment(workbookFileName(now), kXlsxContentType, std::move(bytes));
}
