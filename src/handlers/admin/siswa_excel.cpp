// Students in bulk: the import template, the spreadsheet import and the
// export of selected students, all in one sheet layout.
#include <array>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "db/pool.h"
#include "handlers/admin/privilege.h"
#include "handlers/admin/spreadsheet_http.h"
#include "handlers/operator_scope.h"
#include "handlers/routes.h"
#include "middleware/auth.h"
#include "models/id_list.h"
#include "util/unicode_text.h"
#include "web/bind.h"
#include "web/http.h"
#include "xlsx/spreadsheet_io.h"
#include "xlsx/xlsx.h"

// Three admin handlers share one nine-column student sheet. The template and the export write the
// columns through the same layout function, and the import reads them back by position, so a
// change of column order touches all three. An uploaded row is first resolved against the master
// data, then checked against the operator's groups, then validated, and then inserted, and it
// stops at the first stage that leaves an error. Rows are handled one by one, so some can be
// stored while others are refused, and the answer reports both. The set of known exam numbers is
// the state that carries over from one row to the next.
void downloadTemplate(web::Context& c);
void importFromExcel(web::Context& c);
void exportSiswaExcel(web::Context& c);

void RegisterSiswaExcelRoutes(web::App& app) {
    auto g = app.group("/api/admin", {middleware::AdminAuth});
    g.get("/siswa/template", downloadTemplate);
    // The import takes its own body limit because its request carries a whole spreadsheet file.
    g.post("/siswa/import", importFromExcel, web::kUploadBodyLimit);
    g.post("/siswa/export", exportSiswaExcel);
}

namespace {

constexpr const char* kSiswaPage = "/admin/peserta";
constexpr const char* kAuthor = "Kelvara";

// The spellings here feed the reference sheet and canonicalAgama. The header note, the
// instructions and the message in validateSiswaRow repeat the same words as plain text, so a
// change here has to be made there too.
const std::array<const char*, 6> kAgama = {"Islam", "Protestan", "Katolik", "Hindu", "Buddha", "Konghucu"};

// Both the reference sheet and canonicalSesi build their values here, so what the template offers
// is exactly what the import recognises.
std::string sesiText(int n) { return "Sesi " + std::to_string(n); }

// The student sheet layout shared by the template and the export.
void writeSiswaSheetLayout(xlsx::Sheet& sheet) {
    // The position in this list is the column index used by parseSiswaRow, by the sample row and
    // by the select lists of the export. The bound 9 in the loops that write these columns goes
    // with it.
    const char* headers[] = {"Nomor Ujian*", "Nama*", "Password*", "Level*", "Group",
                             "Program",      "Ruangan", "Agama",   "Sesi Ujian"};
    const xlsx::Style header = spreadsheetHeaderStyle();
    for (int col = 0; col < 9; ++col) sheet.writeText(0, col, headers[col], header);
    sheet.columnWidth(0, 0, 15);
    sheet.columnWidth(1, 1, 25);
    sheet.columnWidth(2, 2, 15);
    sheet.columnWidth(3, 7, 15);
    sheet.columnWidth(8, 8, 12);
}

// One line of a block of the reference sheet: an id written as a number, or
// a code written as text, and the name beside it when the block has one.
struct ReferenceEntry {
    // When an id is set it is written and code is ignored, see writeReferenceBlock.
    std::optional<int> id;
    std::string code;
    std::optional<std::string> nama;
};

struct ReferenceBlock {
    std::string title;
    std::vector<std::string> headers;  // one or two
    std::vector<ReferenceEntry> entries;
};

// Writes a block with its title on row top; returns the row of its last line.
int writeReferenceBlock(xlsx::Sheet& sheet, int top, const ReferenceBlock& block) {
    const xlsx::Style header = spreadsheetHeaderStyle();
    sheet.writeText(top, 0, block.title, header);
    // The title is written in column A, and column B gets the same style before the two are
    // merged, so the merged cell is coloured over its full width even for a block with one column.
    sheet.setStyle(top, 1, header);
    sheet.merge(top, 0, top, 1);
    for (std::size_t i = 0; i < block.headers.size(); ++i)
        sheet.writeText(top + 1, static_cast<int>(i), block.headers[i], header);
    // Counting starts on the header row, so a block without entries returns that row and the next
    // block still starts below it.
    int row = top + 1;
    for (const auto& e : block.entries) {
        ++row;
        if (e.id)
            sheet.writeNumber(row, 0, *e.id);
        else
            sheet.writeText(row, 0, e.code);
        if (e.nama) sheet.writeText(row, 1, *e.nama);
    }
    return row;
}

// Entries of a master-data list; a list that cannot be read has none.
std::vector<ReferenceEntry> readReferenceEntries(db::Pool& pool, const char* sql, bool byCode) {
    // byCode tells whether the first column is kept as text in code or read as a number into id;
    // the second column is the name in both cases.
    std::vector<ReferenceEntry> out;
    try {
        for (const auto& r : pool.query(sql)) {
            ReferenceEntry e;
            if (byCode)
                e.code = r[0].str();
            else
                e.id = r[0].asInt();
            e.nama = r[1].str();
            out.push_back(std::move(e));
        }
    } catch (const db::Error&) {
        // Rows gathered before the failure are dropped, so a block shows its full list or just its
        // title and headers, and the template is still delivered.
        out.clear();
    }
    return out;
}

// The text at index i goes to row i of the help sheet, and an empty text leaves that row blank.
// The bound 31 is repeated in the loop of downloadTemplate; with fewer texts than the bound the
// rest would be null pointers, from which a string_view cannot be made.
const char* const kInstructions[31] = {
    "PANDUAN IMPORT DATA SISWA",
    "",
    "LANGKAH-LANGKAH:",
    "1. Isi data siswa di sheet 'Data Siswa'",
    "2. Gunakan sheet 'Referensi' untuk melihat data master yang valid",
    "3. Kolom dengan tanda (*) WAJIB diisi",
    "4. Hapus contoh data (baris 2) sebelum mengisi data sebenarnya",
    "5. Upload file Excel yang sudah diisi",
    "",
    "PENJELASAN KOLOM:",
    "- Nomor Ujian*: Nomor ujian siswa (harus unique/tidak boleh sama)",
    "- Nama*: Nama lengkap siswa",
    "- Password*: Password untuk login siswa",
    "- Level*: Tingkat kelas. Lihat sheet Referensi",
    "- Group: Nama group/kelas. Lihat sheet Referensi",
    "- Program: Program studi. Lihat sheet Referensi",
    "- Agama: Pilih salah satu dari sheet Referensi (Islam, Protestan, Katolik, Hindu, Buddha, Konghucu)",
    "- Sesi Ujian: Sesi ujian siswa (Sesi 1 s/d Sesi 10). Jika kosong/tidak valid, otomatis jadi Sesi 1",
    "",
    "CATATAN PENTING:",
    "\xe2\x9c\x93 Anda bisa mengisi NAMA atau ID untuk Level/Group/Program",
    "\xe2\x9c\x93 Contoh Level: bisa '12' atau '1' (ID dari referensi)",
    "\xe2\x9c\x93 Jika salah ketik, sistem akan menampilkan error dan tidak membuat data baru",
    "\xe2\x9c\x93 Sesi Ujian yang tidak valid akan otomatis fallback ke Sesi 1 (dengan peringatan)",
    "\xe2\x9c\x93 Gunakan copy-paste dari sheet Referensi untuk menghindari typo",
    "\xe2\x9c\x93 Maksimal 1000 baris per upload",
    "",
    "FORMAT FILE:",
    "- Simpan sebagai .xlsx atau .xls",
    "- Jangan ubah nama kolom di baris pertama",
    "- Jangan tambah atau hapus kolom",
};

constexpr const char* kReferenceLevelsSQL = "SELECT id, nama FROM levels ORDER BY id";
constexpr const char* kReferenceGroupsSQL = "SELECT id, nama FROM groups ORDER BY id";
constexpr const char* kReferenceProgramsSQL = "SELECT id, nama FROM programs ORDER BY id";
// Rooms are listed by code instead of id. The import accepts that code because lookupID tries
// codes first.
constexpr const char* kReferenceRuangSQL = "SELECT code, nama FROM ruang ORDER BY id";

}  // namespace

void downloadTemplate(web::Context& c) {
    xlsx::Workbook wb;
    xlsx::Sheet& data = wb.addSheet("Data Siswa");
    xlsx::Sheet& ref = wb.addSheet("Referensi");
    xlsx::Sheet& help = wb.addSheet("Instruksi");
    // The data sheet is made active so that the workbook opens where the user has to type.
    wb.setActive(data);

    writeSiswaSheetLayout(data);
    data.comment(0, 0, "No Ujian harus unik", kAuthor);
    data.comment(0, 6, "Isi dengan ID atau Nama Ruang. Jika kosong atau tidak valid otomatis mengisi Ruang 1", kAuthor);
    data.comment(0, 7, "Agama harus antara Islam, Protestan, Katolik, Hindu, Buddha, atau Konghucu", kAuthor);
    data.comment(0, 8, "Sesi Ujian harus antara Sesi 1 - Sesi 10. Jika kosong/tidak valid akan otomatis diisi Sesi 1",
                 kAuthor);
    // The sample sits on the first data row, which the import reads like any other row, so it
    // counts as a student if it is left in the file. The order is that of the headers, and the
    // values are written as text, including the exam number.
    const std::string sample[] = {"2024001", "Ahmad Fauzi", sampleSpreadsheetPassword(), "12", "IPA 1",
                                  "IPA",     "R01",         "Islam",                     "Sesi 1"};
    for (int col = 0; col < 9; ++col) data.writeText(1, col, sample[col]);

    xlsx::Style title;
    title.bold = true;
    title.fontSize = 14;
    title.fontColor = 0xFFFFFF;
    title.fillColor = 0x203864;
    title.hAlign = xlsx::HAlign::Center;
    title.vAlign = xlsx::VAlign::Center;
    ref.writeText(0, 0, "REFERENSI DATA MASTER", title);
    // The title text is in the first cell; the other five cells of the merged range get the style
    // separately.
    ref.setStyle(0, 1, 0, 5, title);
    ref.merge(0, 0, 0, 5);
    ref.rowHeight(0, 25);
    ref.columnWidth(0, 1, 20);

    std::vector<ReferenceEntry> agama, sesi;
    // These entries have just a code and no name, so they fill a single column and their blocks
    // carry one header.
    for (const char* a : kAgama) agama.push_back({std::nullopt, a, std::nullopt});
    for (int n = 1; n <= 10; ++n) sesi.push_back({std::nullopt, sesiText(n), std::nullopt});
    // The lists are read one after another, each into its block.
    const ReferenceBlock blocks[] = {
        {"LEVEL", {"ID", "Nama Level"}, readReferenceEntries(*c.db, kReferenceLevelsSQL, false)},
        {"GROUP", {"ID", "Nama Group"}, readReferenceEntries(*c.db, kReferenceGroupsSQL, false)},
        {"PROGRAM", {"ID", "Nama Program"}, readReferenceEntries(*c.db, kReferenceProgramsSQL, false)},
        {"RUANGAN", {"ID / Kode", "Nama Ruang"}, readReferenceEntries(*c.db, kReferenceRuangSQL, true)},
        {"AGAMA", {"Agama Yang Valid"}, agama},
        {"SESI UJIAN", {"Nilai Sesi Yang Valid"}, sesi},
    };
    int top = 2;
    // The result of one block places the next. With three levels, the title is on row 2, the
    // headers on row 3 and the entries on rows 4 to 6; the call returns 6 and the next block
    // starts on row 9, leaving two blank rows between them.
    for (const auto& block : blocks) top = writeReferenceBlock(ref, top, block) + 3;

    xlsx::Style bold;
    bold.bold = true;
    for (int i = 0; i < 31; ++i) {
        std::string_view line = kInstructions[i];
        // The loop index still advances here, which keeps the blank row between sections.
        if (line.empty()) continue;
        // Section titles and column notes from row 4 on carry a colon.
        bool strong = i + 1 >= 4 && line.find(':') != std::string_view::npos;
        // The test counts rows from 1: "PENJELASAN KOLOM:" at index 9 is row 10 and becomes bold,
        // while a numbered step without a colon stays plain.
        help.writeText(i, 0, line, strong ? bold : xlsx::Style{});
    }
    help.columnWidth(0, 0, 80);

    sendWorkbook(c, wb, "template_import_siswa.xlsx");
}

namespace {

// One data row of an uploaded student sheet.
struct SiswaExcelRow {
    // The row number as the spreadsheet shows it, counted from 1 with the header as row 1.
    int row = 0;
    std::string siswaID;
    std::string nama;
    std::string passwordPlain;
    // An id is empty both for an empty cell and for a value that matched nothing; for level, group
    // and program the difference shows in error, which is set just in the second case.
    std::optional<int> levelID;
    std::optional<int> groupID;
    std::optional<int> programID;
    std::optional<int> ruangID;
    std::string agama;
    std::string sesiUjian;
    // Empty means the row may go on to the next stage; importFromExcel tests this before each one.
    std::string error;
    // A warning reports a value that was replaced by a default and does not stop the insert.
    std::string warning;
};

web::Json toJson(const SiswaExcelRow& r) {
    // Missing ids become null, so these keys are present in the answer for each row.
    auto id = [](const std::optional<int>& v) { return v ? web::Json(*v) : web::Json(nullptr); };
    web::Json j{{"row", r.row},
                {"siswa_id", r.siswaID},
                {"nama", r.nama},
                {"password_plain", r.passwordPlain},
                {"level_id", id(r.levelID)},
                {"group_id", id(r.groupID)},
                {"program_id", id(r.programID)},
                {"ruang_id", id(r.ruangID)},
                {"agama", r.agama},
                {"sesi_ujian", r.sesiUjian}};
    // Unlike the other keys, error and warning appear only when they have text.
    if (!r.error.empty()) j["error"] = r.error;
    if (!r.warning.empty()) j["warning"] = r.warning;
    return j;
}


// A master-data row by code, else by name (both ignoring case), else by id.
struct LookupSQL {
    // The first two statements take the typed text as $1, and the third takes a number.
    const char* byCode;
    const char* byName;
    const char* byID;
};

// LOWER on both sides makes the match ignore case. If several rows match, LIMIT 1 without an ORDER
// BY leaves the choice between them to the database.
constexpr LookupSQL kLevelLookup{"SELECT id FROM levels WHERE LOWER(code) = LOWER($1) LIMIT 1",
                                 "SELECT id FROM levels WHERE LOWER(nama) = LOWER($1) LIMIT 1",
                                 "SELECT id FROM levels WHERE id = $1"};
constexpr LookupSQL kGroupLookup{"SELECT id FROM groups WHERE LOWER(code) = LOWER($1) LIMIT 1",
                                 "SELECT id FROM groups WHERE LOWER(nama) = LOWER($1) LIMIT 1",
                                 "SELECT id FROM groups WHERE id = $1"};
constexpr LookupSQL kProgramLookup{"SELECT id FROM programs WHERE LOWER(code) = LOWER($1) LIMIT 1",
                                   "SELECT id FROM programs WHERE LOWER(nama) = LOWER($1) LIMIT 1",
                                   "SELECT id FROM programs WHERE id = $1"};
constexpr LookupSQL kRuangLookup{"SELECT id FROM ruang WHERE LOWER(code) = LOWER($1) LIMIT 1",
                                 "SELECT id FROM ruang WHERE LOWER(nama) = LOWER($1) LIMIT 1",
                                 "SELECT id FROM ruang WHERE id = $1"};

// A failing step counts as no match.
std::optional<int> firstID(db::Pool& pool, const char* sql, const db::Param& arg) {
    // An exception is swallowed here so that lookupID can go on to its next step; the caller
    // cannot tell a failed query from a value that does not exist.
    try {
        auto r = pool.exec(sql, {arg});
        if (!r.empty()) return r[0][0].asInt();
    } catch (const db::Error&) {
    }
    return std::nullopt;
}

// The order decides what a number means. With a level of id 1 named "12", the text "12" finds it
// by name, and the text "1" finds it by id, provided no level has "1" as its code or name. A value
// that matches nothing costs up to three queries.
std::optional<int> lookupID(db::Pool& pool, const LookupSQL& sql, const std::string& text) {
    if (auto id = firstID(pool, sql.byCode, text)) return id;
    if (auto id = firstID(pool, sql.byName, text)) return id;
    if (auto n = web::parseInteger(text)) return firstID(pool, sql.byID, db::toParam(*n));
    return std::nullopt;
}

std::optional<int> lookupLevelID(db::Pool& pool, const std::string& text) { return lookupID(pool, kLevelLookup, text); }
std::optional<int> lookupGroupID(db::Pool& pool, const std::string& text) { return lookupID(pool, kGroupLookup, text); }
std::optional<int> lookupProgramID(db::Pool& pool, const std::string& text) {
    return lookupID(pool, kProgramLookup, text);
}
std::optional<int> lookupRuanganID(db::Pool& pool, const std::string& text) {
    return lookupID(pool, kRuangLookup, text);
}

// The canonical spelling of a religion typed in any case. Exams targeted by
// religion compare exactly, so the stored word must be the canonical one.
std::optional<std::string> canonicalAgama(const std::string& text) {
    // Both sides are lowered, so "ISLAM" gives "Islam". Empty text equals none of the words and
    // gives nullopt, which parseSiswaRow relies on to leave an empty religion empty.
    std::string want = util::lowerUnicode(text);
    for (const char* a : kAgama)
        if (util::lowerUnicode(a) == want) return std::string(a);
    return std::nullopt;
}

// "Sesi 1" to "Sesi 10" typed in any case, in their exact form.
std::optional<std::string> canonicalSesi(const std::string& text) {
    // The whole text has to match: "sesi 3" gives "Sesi 3", while "3", "Sesi 03" and "Sesi 11"
    // give nullopt.
    std::string want = util::lowerUnicode(text);
    for (int n = 1; n <= 10; ++n)
        if (util::lowerUnicode(sesiText(n)) == want) return sesiText(n);
    return std::nullopt;
}

// First failing check of a row, or "".
std::string validateSiswaRow(const SiswaExcelRow& r, const std::unordered_set<std::string>& knownSiswaIDs) {
    if (r.siswaID.empty()) return "Nomor Ujian wajib diisi";
    if (r.nama.empty()) return "Nama wajib diisi";
    if (r.passwordPlain.empty()) return "Password wajib diisi";
    // The set also holds the numbers inserted earlier in the same upload, so a number repeated
    // within the file is refused with this message as well.
    if (knownSiswaIDs.count(r.siswaID)) return "Nomor Ujian sudah ada di database";
    // Religion is optional, so an empty value passes. A known one was already put in its canonical
    // form by parseSiswaRow, and what fails here is the text as typed.
    if (!r.agama.empty() && !canonicalAgama(r.agama))
        return "Agama tidak valid (harus salah satu: Islam, Protestan, Katolik, Hindu, Buddha, Konghucu)";
    return "";
}

// Columns A to I of one data row, resolved against the master data.
SiswaExcelRow parseSiswaRow(db::Pool& pool, const std::vector<std::string>& cells, int rowNumber) {
    // The lookups and defaults are done here, but missing required values are left for
    // validateSiswaRow, so the returned row can be incomplete with an empty error.
    SiswaExcelRow r;
    r.row = rowNumber;
    r.siswaID = trimmedCell(cells, 0);
    r.nama = trimmedCell(cells, 1);
    r.passwordPlain = trimmedCell(cells, 2);

    // A later unknown value replaces the message of an earlier one.
    if (std::string t = trimmedCell(cells, 3); !t.empty()) {
        r.levelID = lookupLevelID(pool, t);
        if (!r.levelID) r.error = "Level '" + t + "' tidak ditemukan";
    }
    if (std::string t = trimmedCell(cells, 4); !t.empty()) {
        r.groupID = lookupGroupID(pool, t);
        if (!r.groupID) r.error = "Group '" + t + "' tidak ditemukan";
    }
    if (std::string t = trimmedCell(cells, 5); !t.empty()) {
        r.programID = lookupProgramID(pool, t);
        if (!r.programID) r.error = "Program '" + t + "' tidak ditemukan";
    }

    // An unknown room is replaced and not refused. The default is found through the same lookup
    // with "R01"; if that matches nothing either, ruangID stays empty and the row goes on.
    if (std::string t = trimmedCell(cells, 6); !t.empty()) {
        r.ruangID = lookupRuanganID(pool, t);
        if (!r.ruangID) {
            r.ruangID = lookupRuanganID(pool, "R01");
            r.warning = "Ruangan '" + t + "' tidak ditemukan, otomatis diisi Ruang 1";
        }
    } else {
        // An empty cell takes the same default without a warning.
        r.ruangID = lookupRuanganID(pool, "R01");
    }

    r.agama = trimmedCell(cells, 7);
    // An unknown religion keeps its typed text here, because validateSiswaRow needs it to refuse
    // the row.
    if (auto canon = canonicalAgama(r.agama)) r.agama = *canon;

    std::string sesi = trimmedCell(cells, 8);
    if (sesi.empty()) {
        r.sesiUjian = sesiText(1);
    } else if (auto canon = canonicalSesi(sesi)) {
        r.sesiUjian = *canon;
    } else {
        r.sesiUjian = sesiText(1);
        // The room check may already have left a warning, so the session text is appended after "
        // | " instead of replacing it. An empty session takes the default without a message.
        if (!r.warning.empty())
            r.warning += " | Sesi '" + sesi + "' otomatis diisi Sesi 1";
        else
            r.warning = "Sesi '" + sesi + "' tidak valid, otomatis diisi Sesi 1";
    }
    return r;
}

// An operator with assigned groups imports only into those groups; the
// refusal of a row that names another group, or none, or "".
std::string scopeError(const web::Context& c, const SiswaExcelRow& r, const std::string& groupText) {
    // This runs after the row was resolved without error, so a non-empty groupText names an
    // existing group and the refusal means that the group belongs to someone else's scope.
    if (groupInScope(c, r.groupID)) return "";
    if (groupText.empty()) return "Group wajib diisi dengan salah satu group Anda";
    return "Group '" + groupText + "' bukan salah satu group Anda";
}

// Read once per upload, so that repeated numbers get a readable message without a query for each
// row.
constexpr const char* kAllSiswaIDsSQL = "SELECT siswa_id FROM siswa";
// The nine placeholders follow the sheet columns and must stay in step with the arguments in
// importFromExcel.
constexpr const char* kInsertSiswaSQL =
    "INSERT INTO siswa (siswa_id, nama, password_plain, level_id, group_id, program_id, ruang_id, agama, sesi, "
    "status, created_at, updated_at) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, 'active', NOW(), NOW())";

}  // namespace

void importFromExcel(web::Context& c) {
    // Neither of the two early returns writes a response in this handler; that is left to the
    // helpers that stopped it.
    if (!checkPagePrivilege(c, kSiswaPage)) return;
    auto rows = readUploadedSheet(c);
    if (!rows) return;

    std::unordered_set<std::string> knownSiswaIDs;
    try {
        for (const auto& r : c.db->query(kAllSiswaIDsSQL)) knownSiswaIDs.insert(r[0].str());
    } catch (const db::Error&) {
        // Without the list every row goes to the insert, where the unique key still holds.
    }

    ImportResult<SiswaExcelRow> result;
    // Index 0 is the header row and is skipped unread. Index 1 is reported as row 2, and skipped
    // blank rows still count, so the reported numbers match the sheet.
    for (std::size_t i = 1; i < rows->size(); ++i) {
        const auto& cells = (*rows)[i];
        if (isBlankRow(cells)) continue;

        SiswaExcelRow r = parseSiswaRow(*c.db, cells, static_cast<int>(i + 1));
        // The stages run in this order because the scope check needs the resolved group, and its
        // message would mislead if the group had not been found. A row outside the operator's
        // groups is refused before its number is compared with the known ones.
        if (r.error.empty()) r.error = scopeError(c, r, trimmedCell(cells, 4));
        if (r.error.empty()) r.error = validateSiswaRow(r, knownSiswaIDs);
        if (r.error.empty()) {
            // One statement per student: a refused row writes nothing.
            try {
                c.db->query(kInsertSiswaSQL, r.siswaID, r.nama, r.passwordPlain, r.levelID, r.groupID, r.programID,
                            r.ruangID, r.agama, r.sesiUjian);
                // The number is added only after the insert succeeded, so a later row with the
                // same number can still be stored if this one failed.
                knownSiswaIDs.insert(r.siswaID);
                ++result.successCount;
            } catch (const db::Error& e) {
                // The failure belongs to this row alone; the loop goes on and the rows stored
                // before it remain.
                r.error = std::string("Database error: ") + e.what();
            }
        }

        // The row is moved into the result, so nothing may read it after this call.
        result.record(std::move(r));
    }
    // The status is 200 even when rows were refused; the client has to look at the individual
    // rows.
    c.json(200, toJson(result));
}

namespace {
// The nine columns follow writeSiswaSheetLayout. Names are selected instead of ids, which lookupID
// can resolve again on import. The sort uses the raw joined names, since the '' from COALESCE
// would put students without a level first instead of last.
constexpr const char* kExportSiswaSQL =
    "SELECT s.siswa_id, s.nama, s.password_plain, COALESCE(l.nama, ''), COALESCE(g.nama, ''), "
    "COALESCE(p.nama, ''), COALESCE(r.nama, ''), COALESCE(s.agama, ''), COALESCE(s.sesi, '') "
    "FROM siswa s "
    "LEFT JOIN levels l ON l.id = s.level_id "
    "LEFT JOIN groups g ON g.id = s.group_id "
    "LEFT JOIN programs p ON p.id = s.program_id "
    "LEFT JOIN ruang r ON r.id = s.ruang_id "
    "WHERE s.id = ANY($1::int[]) "
    "ORDER BY l.nama ASC NULLS LAST, g.nama ASC NULLS LAST, s.nama ASC";
// This is the statement above with a group condition added, and the column order has to stay equal
// in both. A student without a group does not match the condition and is left out.
constexpr const char* kExportSiswaInGroupsSQL =
    "SELECT s.siswa_id, s.nama, s.password_plain, COALESCE(l.nama, ''), COALESCE(g.nama, ''), "
    "COALESCE(p.nama, ''), COALESCE(r.nama, ''), COALESCE(s.agama, ''), COALESCE(s.sesi, '') "
    "FROM siswa s "
    "LEFT JOIN levels l ON l.id = s.level_id "
    "LEFT JOIN groups g ON g.id = s.group_id "
    "LEFT JOIN programs p ON p.id = s.program_id "
    "LEFT JOIN ruang r ON r.id = s.ruang_id "
    "WHERE s.id = ANY($1::int[]) AND s.group_id = ANY($2::int[]) "
    "ORDER BY l.nama ASC NULLS LAST, g.nama ASC NULLS LAST, s.nama ASC";
}  // namespace

void exportSiswaExcel(web::Context& c) {
    std::vector<int> ids;
    try {
        auto body = c.jsonBody();
        if (body) ids = models::idListFromJson(*body, "siswa_ids");
    } catch (const web::BindError&) {
        // An unreadable list ends up like a missing or empty one, so all of them get the same 400
        // below.
        ids.clear();
    }
    if (ids.empty()) {
        c.error(400, "siswa_ids diperlukan");
        return;
    }

    db::Result students;
    try {
        const auto* groups = operatorGroups(c);
        // A null groups pointer means no restriction. With a restriction, requested students of
        // other groups are dropped silently, and the workbook has just its header row if none
        // remain.
        students = groups ? c.db->query(kExportSiswaInGroupsSQL, db::intArray(ids), db::intArray(*groups))
                          : c.db->query(kExportSiswaSQL, db::intArray(ids));
    } catch (const db::Error& e) {
        c.error(500, std::string("Gagal mengambil data siswa: ") + e.what());
        return;
    }

    xlsx::Workbook wb;
    xlsx::Sheet& sheet = wb.addSheet("Data Siswa");
    writeSiswaSheetLayout(sheet);
    // Row 0 holds the headers, so students start on row 1, the same place where the import begins
    // to read.
    int row = 0;
    for (const auto& s : students) {
        ++row;
        // Cells are written as text, so an exam number such as 007 keeps its leading zeros.
        for (int col = 0; col < 9; ++col) sheet.writeText(row, col, s[col].view());
    }
    sendWorkbook(c, wb, "export_siswa.xlsx");
}
