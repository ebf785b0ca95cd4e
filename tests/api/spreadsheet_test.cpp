// Staff and student spreadsheets: templates, imports and the student export.
// Generated workbooks are opened with openpyxl; uploads are built with our
// writer or by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "kt.h"
#include "xlsx/xlsx.h"
#include "xlsx_inspect.h"

namespace {

using kt::Json;
using Rows = std::vector<std::vector<std::string>>;

// Serves both directions: uploads send it as the part's content type, and the download tests
// expect it back as the Content-Type header.
constexpr const char* kXlsxType = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

// Random suffix so that accounts from different tests or repeated runs do not clash; no helper
// here deletes users.
std::string uniq(const std::string& prefix) { return prefix + "-" + kt::randomHex(4); }

// Each call stores a new staff account and logs in with it, so the client carries a real token for
// that role. The password given to createStaff and to tokenFor must stay the same text. The new
// user's id goes to `id` when the caller passes a pointer.
kt::HttpClient staffClient(const std::string& role, int* id = nullptr) {
    std::string email = uniq(role) + "@test.local";
    int uid = kt::createStaff(kt::suite().pool(), "Staf " + role, email, "rahasia-123", role);
    if (id) *id = uid;
    auto c = kt::suite().server->client();
    c.setToken(kt::tokenFor(*kt::suite().server, email, "rahasia-123"));
    return c;
}

// A workbook whose first sheet holds the rows as text cells.
std::string workbookOf(const Rows& rows, const std::string& sheetName = "Sheet1") {
    // Row and column indexes are zero-based, so rows[1][2] becomes cell C2.
    xlsx::Workbook wb;
    xlsx::Sheet& s = wb.addSheet(sheetName);
    // An empty string writes no cell at all, while a string of blanks does. An empty Rows
    // therefore gives a sheet without cells, and {" ", " "} gives a row that exists but is blank.
    // The refusal and blank-row tests rely on that difference.
    for (std::size_t r = 0; r < rows.size(); ++r)
        for (std::size_t col = 0; col < rows[r].size(); ++col)
            if (!rows[r][col].empty()) s.writeText(static_cast<int>(r), static_cast<int>(col), rows[r][col]);
    return wb.save();
}

// Sends the bytes under the form field "file", the field the imports look for. The content type is
// the same for each upload, even the csv case, so a refusal can be put down to the file name or
// the bytes.
kt::HttpResponse upload(kt::HttpClient& c, const std::string& path, const std::string& bytes,
                        const std::string& fileName = "data.xlsx") {
    return c.multipart("POST", path, {}, {kt::FilePart{"file", fileName, kXlsxType, bytes}});
}

void expectError(const kt::HttpResponse& r, int status, const std::string& message) {
    EXPECT_EQ(r.status, status) << r.body;
    // The message is compared after the status has matched; with another status the body may not
    // be JSON and is just printed.
    if (r.status == status) {
        EXPECT_EQ(r.json()["error"], message) << r.body;
    }
}

// Returns a reference into `book`, so the book must outlive it. Lookups through this non-const
// reference insert a null for a missing key. A test that counts cells therefore has to do so
// before it probes for absent ones.
Json& sheetNamed(Json& book, const std::string& name) {
    for (auto& s : book["sheets"])
        if (s["name"] == name) return s;
    // Throwing ends the test as a failure, whereas returning some empty sheet would bury the cause
    // under many mismatches.
    throw std::runtime_error("no sheet " + name);
}

// Checks the one look shared by column headers and the titles of the reference blocks. A cell
// without a style yields nulls here, so it fails on each property instead of throwing.
void expectHeaderStyle(Json& sheet, const std::string& cell) {
    Json& st = sheet["styles"][cell];
    EXPECT_EQ(st["bold"], true) << cell;
    EXPECT_EQ(st["color"], "FFFFFF") << cell;
    EXPECT_EQ(st["fill"], "4472C4") << cell;
    EXPECT_EQ(st["h"], "center") << cell;
    EXPECT_EQ(st["v"], "center") << cell;
}

// `chars` is the width in characters as a user would set it; storedColumnWidth turns it into the
// number kept in the file, which is what the inspector reports.
void expectWidth(Json& sheet, const std::string& col, double chars) {
    // The assertion leaves this helper before get<double>() would throw on a missing width. It
    // does not end the calling test, so the remaining columns are still checked.
    ASSERT_TRUE(sheet["widths"][col].is_number()) << col;
    EXPECT_DOUBLE_EQ(sheet["widths"][col].get<double>(), kt::storedColumnWidth(chars)) << col;
}

// regex_match covers the whole string: eight lower-case letters and then three digits, 11
// characters in all. "abcdefgh123" passes and "abcdefgh1234" does not.
bool isSamplePassword(const Json& v) {
    return v.is_string() && std::regex_match(v.get<std::string>(), std::regex("[a-z]{8}[0-9]{3}"));
}

// Hand-made packages for the file-level refusals.
std::string workbookWithoutSheets() {
    // A package that opens properly and whose workbook part is well formed but lists no sheet. It
    // must get the answer for an empty workbook, not the one for a corrupt file.
    return kt::makeZip({{"_rels/.rels",
                         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                         "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                         "relationships/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
                        {"xl/workbook.xml",
                         "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheets/>"
                         "</workbook>"}});
}

// The workbook names sheet A and its relationship points to worksheets/sheet1.xml, but no such
// entry is in the zip. Opening has to succeed and reading the rows has to fail, which has its own
// message. There is no _rels/.rels either, so the reader must reach xl/workbook.xml without it.
std::string workbookWithMissingSheetPart() {
    return kt::makeZip(
        {{"xl/workbook.xml",
          "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
          "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
          "<sheets><sheet name=\"A\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
         {"xl/_rels/workbook.xml.rels",
          "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
          "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
          "worksheet\" Target=\"worksheets/sheet1.xml\"/></Relationships>"}});
}

// 8 leading bytes and 1024 zero bytes, 1032 in total. Both constructors take a count, because a
// plain C string would end at the first zero.
const std::string kOldXls = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(1024, '\0');

// One upload and the refusal expected for it. The cases are built with braces, so the order of the
// fields matters.
struct FileCase {
    // Label for SCOPED_TRACE, printed when the case fails.
    std::string name;
    // Name sent with the upload; the extension check works on this, not on the content.
    std::string fileName;
    std::string bytes;
    int status;
    std::string message;
};

// The checks before any row is read, shared by both imports.
std::vector<FileCase> fileCases(const std::vector<std::string>& header) {
    // The order follows the checks: name, package, sheets, rows. The two cases with a bad name
    // hold a readable workbook with a data row, so the name alone can cause the refusal. In
    // "data.xlsx/data" the last path component has no extension. "DATA.XLSX" must get past the
    // name check and fail for its missing rows, which shows that the extension is compared without
    // regard to case.
    return {
        {"csv", "data.csv", "a,b\n1,2\n", 400, "Format file harus .xlsx atau .xls"},
        {"no extension", "data", workbookOf({header, {"x"}}), 400, "Format file harus .xlsx atau .xls"},
        {"extension only in a folder", "data.xlsx/data", workbookOf({header, {"x"}}), 400,
         "Format file harus .xlsx atau .xls"},
        {"text named xlsx", "data.xlsx", "this is not a workbook", 400, "File Excel corrupt atau tidak valid"},
        {"old binary xls", "data.xls", kOldXls, 400, "File Excel corrupt atau tidak valid"},
        {"empty file", "data.xlsx", "", 400, "File Excel corrupt atau tidak valid"},
        {"no sheet", "data.xlsx", workbookWithoutSheets(), 400, "File Excel kosong"},
        {"sheet part missing", "data.xlsx", workbookWithMissingSheetPart(), 400, "Gagal membaca data Excel"},
        {"header only, capital extension", "DATA.XLSX", workbookOf({header}), 400,
         "File Excel tidak berisi data (minimal 1 baris data)"},
        {"empty sheet", "data.xlsx", workbookOf({}), 400, "File Excel tidak berisi data (minimal 1 baris data)"},
    };
}

// ---------------------------------------------------------------- staff users

const std::vector<std::string> kUserHeader = {"Email*", "Nama Lengkap*", "Password*", "Role*"};

// Reads the download with inspectXlsx instead of our own reader, so an error that our writer and
// reader share cannot hide. Generated values are checked for their form, fixed ones for their
// exact text.
TEST(UserTemplate, LayoutInAnIndependentReader) {
    auto admin = kt::suite().admin();
    auto r = admin.get("/api/admin/users/template");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.header("Content-Type"), kXlsxType);
    EXPECT_EQ(r.header("Content-Disposition"), "attachment; filename=template_import_user.xlsx");

    Json book = kt::inspectXlsx(r.body);
    ASSERT_EQ(book["sheets"].size(), 1u);
    EXPECT_EQ(book["active"], "Data User");
    Json& s = sheetNamed(book, "Data User");
    const char* cols[] = {"A", "B", "C", "D"};
    for (int i = 0; i < 4; ++i) {
        // cols[i] and kUserHeader[i] run in step: i = 2 compares C1 with "Password*".
        EXPECT_EQ(s["cells"][std::string(cols[i]) + "1"], kUserHeader[static_cast<std::size_t>(i)]);
        expectHeaderStyle(s, std::string(cols[i]) + "1");
    }
    // Only the address and role columns carry a note; the exact count catches a stray one on the
    // name or password header.
    ASSERT_EQ(s["comments"].size(), 2u);
    EXPECT_EQ(s["comments"]["A1"]["text"], "Email harus unik dan tidak boleh sama dengan user lain");
    EXPECT_EQ(s["comments"]["A1"]["author"], "Kelvara");
    EXPECT_EQ(s["comments"]["D1"]["text"],
              "Hanya bisa diisi: admin, guru, atau operator. Untuk operator, Group hanya bisa diatur manual lewat web.");
    EXPECT_EQ(s["comments"]["D1"]["author"], "Kelvara");

    for (const char* cell : {"A2", "B2", "C2", "D2", "A3", "B3", "C3", "D3"})
        EXPECT_TRUE(s["cells"][cell].is_string()) << cell;
    // The sample address is not pinned, only that it contains an @.
    EXPECT_NE(s["cells"]["A2"].get<std::string>().find('@'), std::string::npos);
    EXPECT_EQ(s["cells"]["D2"], "guru");
    EXPECT_EQ(s["cells"]["D3"], "operator");
    EXPECT_TRUE(isSamplePassword(s["cells"]["C2"])) << s["cells"]["C2"];
    // Both sample rows show the same generated password.
    EXPECT_EQ(s["cells"]["C2"], s["cells"]["C3"]);
    // 4 headers and 2 rows of 4 sample cells make 12. The count holds because the lookups above
    // touch cells already proven to exist; a probe for a missing cell would have added an entry.
    EXPECT_EQ(s["cells"].size(), 12u);

    expectWidth(s, "A", 30);
    expectWidth(s, "B", 30);
    expectWidth(s, "C", 20);
    expectWidth(s, "D", 15);
}

// Collects the password of three downloads in a set; a value that repeats would leave fewer than
// three members.
TEST(UserTemplate, SamplePasswordIsFreshOnEveryDownload) {
    auto admin = kt::suite().admin();
    std::set<std::string> seen;
    for (int i = 0; i < 3; ++i) {
        auto r = admin.get("/api/admin/users/template");
        ASSERT_EQ(r.status, 200);
        auto rows = xlsx::readFirstSheet(r.body);
        ASSERT_TRUE(rows);
        // Index [1][2] is sheet cell C2, the password of the first sample row.
        seen.insert((*rows)[1][2]);
    }
    EXPECT_EQ(seen.size(), 3u);
}

// Needs the template's two addresses to be free at the start. The first upload takes them, and the
// second upload of the same bytes must then fail on both rows.
TEST(UserTemplate, ImportedUnchangedCreatesAGuruAndAnOperator) {
    auto admin = kt::suite().admin();
    auto t = admin.get("/api/admin/users/template");
    ASSERT_EQ(t.status, 200);
    auto rows = xlsx::readFirstSheet(t.body);
    ASSERT_TRUE(rows);
    const std::string password = (*rows)[1][2];

    auto r = upload(admin, "/api/admin/users/import", t.body, "template_import_user.xlsx");
    ASSERT_EQ(r.status, 200) << r.body;
    Json j = r.json();
    EXPECT_EQ(j["total_rows"], 2);
    EXPECT_EQ(j["success_count"], 2);
    EXPECT_EQ(j["error_count"], 0);
    // Without failures "errors" is null, not an empty list; clients have to cope with both null
    // and an array.
    EXPECT_TRUE(j["errors"].is_null());

    // Sorting by role makes the result independent of the order of insertion: guru comes before
    // operator.
    auto roles = kt::suite().pool().query("SELECT role FROM users WHERE email = $1 OR email = $2 ORDER BY role",
                                          (*rows)[1][0], (*rows)[2][0]);
    ASSERT_EQ(roles.size(), 2);
    EXPECT_EQ(roles[0][0].str(), "guru");
    EXPECT_EQ(roles[1][0].str(), "operator");
    // Logging in with the password read from the sheet proves that the stored hash belongs to
    // exactly that text.
    EXPECT_FALSE(kt::tokenFor(*kt::suite().server, (*rows)[1][0], password).empty());

    // The same file again: both addresses are taken now.
    r = upload(admin, "/api/admin/users/import", t.body);
    ASSERT_EQ(r.status, 200);
    j = r.json();
    EXPECT_EQ(j["success_count"], 0);
    ASSERT_EQ(j["error_count"], 2);
    EXPECT_EQ(j["errors"][0]["error"], "Email '" + (*rows)[1][0] + "' sudah terdaftar di sistem");
}

TEST(UserImport, FileLevelRefusals) {
    auto admin = kt::suite().admin();
    // A form with an ordinary field and no file part at all.
    auto none = admin.multipart("POST", "/api/admin/users/import", {{"other", "x"}}, {});
    expectError(none, 400, "File tidak ditemukan");
    // A proper xlsx file, but under the field name "upload"; the import must not pick up whichever
    // file it finds.
    auto wrongField = admin.multipart("POST", "/api/admin/users/import", {},
                                      {kt::FilePart{"upload", "a.xlsx", kXlsxType, workbookOf({kUserHeader})}});
    expectError(wrongField, 400, "File tidak ditemukan");
    for (const auto& tc : fileCases(kUserHeader)) {
        SCOPED_TRACE(tc.name);
        expectError(upload(admin, "/api/admin/users/import", tc.bytes, tc.fileName), tc.status, tc.message);
    }
}

// Twelve rows follow the header and one is blank, so 11 are counted: rows 3, 6 and 13 are stored
// and the other 8 fail. Row 4 collides with row 3 of the same file, so each row has to see what
// earlier rows stored. Rows 6 and 13 succeed after failures, so an error must not undo or stop the
// rest.
TEST(UserImport, RowsAreCheckedInOrderAndInsertedOneByOne) {
    auto admin = kt::suite().admin();
    // One tag for the whole file lets the queries below find exactly this test's users.
    const std::string tag = kt::randomHex(4);
    // Mixed case on purpose: row 4 repeats it in lower case and must count as a duplicate, while
    // the stored address keeps its capitals.
    const std::string first = "Guru.A-" + tag + "@Test.Local";
    const std::string op = "op-" + tag + "@test.local";
    const std::string adm = "adm-" + tag + "@test.local";
    // bcrypt takes at most 72 bytes of input, so 73 is the shortest password that must be refused.
    const std::string longPassword(73, 'p');
    // The trailing numbers are sheet rows, counted from 1 with the header as row 1; the response
    // uses the same numbers. A failing row has one fault where possible. Row 8 lacks name,
    // password and role, and thereby fixes which of them is reported.
    Rows rows = {
        kUserHeader,
        {"", "  ", "\t"},                                              // 2: blank, skipped
        {first, "Guru A", "rahasia-1", "Guru "},                       // 3: stored, role trimmed and lowered
        {"guru.a-" + tag + "@test.local", "Lagi", "x", "guru"},        // 4: same address, other case
        {"ADMIN@TEST.LOCAL", "Admin", "x", "admin"},                   // 5: exists already
        {op, "Operator", "rahasia-2", "Operator"},                     // 6: stored as operator
        {"x-" + tag + "@test.local", "X", "x", "Superuser"},           // 7: unknown role
        {"y-" + tag + "@test.local", "", "", ""},                      // 8: only the name is reported
        {"", "Tanpa Email", "x", "guru"},                              // 9
        {"z-" + tag + "@test.local", "Z", "", "guru"},                 // 10
        {"w-" + tag + "@test.local", "W", "x", ""},                    // 11
        {"v-" + tag + "@test.local", "V", longPassword, "guru"},       // 12: too long for bcrypt
        {"  " + adm + "  ", " Admin Baru ", " rahasia-3 ", "ADMIN", "extra"},  // 13: trimmed
    };
    auto r = upload(admin, "/api/admin/users/import", workbookOf(rows));
    ASSERT_EQ(r.status, 200) << r.body;
    Json j = r.json();
    // The blank row 2 is left out of the total but still takes up its number, so the first stored
    // row is reported as 3.
    EXPECT_EQ(j["total_rows"], 11);
    EXPECT_EQ(j["success_count"], 3);
    EXPECT_EQ(j["error_count"], 8);

    // Pairs of sheet row and message. The duplicate messages quote the address as typed, whereas
    // the role message quotes it lowered: "Superuser" becomes 'superuser'.
    const std::vector<std::pair<int, std::string>> wantErrors = {
        {4, "Email 'guru.a-" + tag + "@test.local' sudah terdaftar di sistem"},
        {5, "Email 'ADMIN@TEST.LOCAL' sudah terdaftar di sistem"},
        {7, "Role 'superuser' tidak valid. Harus 'admin', 'guru', atau 'operator'"},
        {8, "Nama lengkap wajib diisi"},
        {9, "Email wajib diisi"},
        {10, "Password wajib diisi"},
        {11, "Role wajib diisi"},
        {12, "Gagal mengenkripsi password"},
    };
    // Stops the test here when the sizes differ, so that the loop does not index past the reported
    // errors.
    ASSERT_EQ(j["errors"].size(), wantErrors.size());
    for (std::size_t i = 0; i < wantErrors.size(); ++i) {
        EXPECT_EQ(j["errors"][i]["row"], wantErrors[i].first);
        EXPECT_EQ(j["errors"][i]["error"], wantErrors[i].second);
    }

    // The preview keeps the first 10 counted rows, failed ones included: rows 3 to 12. Row 13 is
    // stored but no longer shown.
    ASSERT_EQ(j["preview_data"].size(), 10u);
    EXPECT_EQ(j["preview_data"][0]["row"], 3);
    EXPECT_EQ(j["preview_data"][0]["email"], first);
    EXPECT_EQ(j["preview_data"][0]["nama"], "Guru A");
    EXPECT_EQ(j["preview_data"][0]["role"], "guru");
    // A stored row has no "error" key at all, rather than an empty one.
    EXPECT_FALSE(j["preview_data"][0].contains("error"));
    EXPECT_EQ(j["preview_data"][9]["row"], 12);
    // Checks the key names of each error and preview row: the staff import must not send a
    // password field back. The student import, in contrast, does return password_plain.
    for (const auto& list : {j["errors"], j["preview_data"]})
        for (const auto& row : list)
            for (const auto& [k, v] : row.items()) EXPECT_EQ(k.find("password"), std::string::npos) << row;

    auto& pool = kt::suite().pool();
    // Sorted by role, so the rows come as admin, guru, operator: row 13, row 3 and row 6 of the
    // file.
    auto stored = pool.query("SELECT email, role, nama FROM users WHERE email IN ($1, $2, $3) ORDER BY role", first, op,
                             adm);
    ASSERT_EQ(stored.size(), 3);
    EXPECT_EQ(stored[0][0].str(), adm);
    EXPECT_EQ(stored[0][1].str(), "admin");
    EXPECT_EQ(stored[0][2].str(), "Admin Baru");
    EXPECT_EQ(stored[1][0].str(), first);  // kept as written
    EXPECT_EQ(stored[2][1].str(), "operator");
    // Exactly one match when case is ignored shows that row 4 was reported and also not stored.
    EXPECT_EQ(pool.query("SELECT COUNT(*) FROM users WHERE LOWER(email) = LOWER($1)", first)[0][0].asInt(), 1);
    // An imported operator starts without groups, as the note on the role header of the template
    // says.
    EXPECT_EQ(pool.query("SELECT COUNT(*) FROM operator_groups og JOIN users u ON u.id = og.user_id WHERE u.email = $1",
                         op)[0][0]
                  .asInt(),
              0);
    // The cell held " rahasia-3 "; logging in without the blanks shows that passwords are trimmed
    // before hashing.
    EXPECT_FALSE(kt::tokenFor(*kt::suite().server, adm, "rahasia-3").empty());
    // The hash for row 12 fails before anything is written, so no user without a usable password
    // may be left behind.
    EXPECT_EQ(pool.query("SELECT COUNT(*) FROM users WHERE email LIKE $1", "v-" + tag + "%")[0][0].asInt(), 0);
}

// The sheet to read is the first by position. The second one is made more tempting in two ways: it
// has the template's sheet name and it is the active sheet.
TEST(UserImport, FifteenRowsFromAFirstSheetOfAnyName) {
    const std::string tag = kt::randomHex(4);
    xlsx::Workbook wb;
    xlsx::Sheet& s = wb.addSheet("Lain");
    // `s` is still written to after this call, so references returned by addSheet must survive
    // further additions.
    xlsx::Sheet& other = wb.addSheet("Data User");
    wb.setActive(other);
    // Row index 1 is where the first data row would be, so reading this sheet by mistake would
    // bring this address up.
    other.writeText(1, 0, "never-read@test.local");
    for (int col = 0; col < 4; ++col) s.writeText(0, col, kUserHeader[static_cast<std::size_t>(col)]);
    // i is the zero-based row and the header has row 0, so person i stands in sheet row i + 1, and
    // the 15 people fill rows 2 to 16.
    for (int i = 1; i <= 15; ++i) {
        s.writeText(i, 0, "bulk" + std::to_string(i) + "-" + tag + "@test.local");
        s.writeText(i, 1, "Guru " + std::to_string(i));
        s.writeText(i, 2, "pw" + std::to_string(i));
        s.writeText(i, 3, "guru");
    }
    auto admin = kt::suite().admin();
    auto r = upload(admin, "/api/admin/users/import", wb.save());
    ASSERT_EQ(r.status, 200) << r.body;
    Json j = r.json();
    EXPECT_EQ(j["total_rows"], 15);
    EXPECT_EQ(j["success_count"], 15);
    EXPECT_EQ(j["error_count"], 0);
    EXPECT_TRUE(j["errors"].is_null());
    ASSERT_EQ(j["preview_data"].size(), 10u);
    // The tenth previewed row is i = 10, which is sheet row 11.
    EXPECT_EQ(j["preview_data"][9]["row"], 11);
    EXPECT_EQ(kt::suite().pool().query("SELECT COUNT(*) FROM users WHERE email = 'never-read@test.local'")[0][0].asInt(),
              0);
}

// The cells with blanks are really written, so the file passes the check for at least one data row
// that refuses a header alone. Each row is then skipped as blank, and the import answers 200 with
// zero counts and null lists.
TEST(UserImport, BlankRowsOnlyAnswerEmptyLists) {
    auto admin = kt::suite().admin();
    auto r = upload(admin, "/api/admin/users/import", workbookOf({kUserHeader, {" ", " "}, {"", "", "", "  "}}));
    ASSERT_EQ(r.status, 200) << r.body;
    Json j = r.json();
    EXPECT_EQ(j["total_rows"], 0);
    EXPECT_EQ(j["success_count"], 0);
    EXPECT_EQ(j["error_count"], 0);
    EXPECT_TRUE(j["errors"].is_null());
    EXPECT_TRUE(j["preview_data"].is_null());
}

// The upload has a bad name and bad content, yet 403 is expected rather than 400: the role is
// checked before the file is looked at.
TEST(UserExcel, OnlyRolesAllowedOnTheUsersPage) {
    for (const char* role : {"guru", "operator"}) {
        SCOPED_TRACE(role);
        auto c = staffClient(role);
        expectError(c.get("/api/admin/users/template"), 403, "Akses ditolak");
        expectError(upload(c, "/api/admin/users/import", "not even a workbook", "x.csv"), 403, "Akses ditolak");
    }
    // Without a token the answer is 401, not the 403 of a known user with the wrong role.
    auto anonymous = kt::suite().server->client();
    EXPECT_EQ(anonymous.get("/api/admin/users/template").status, 401);
}

// ---------------------------------------------------------------- students

const std::vector<std::string> kSiswaHeader = {"Nomor Ujian*", "Nama*",   "Password*", "Level*",    "Group",
                                               "Program",      "Ruangan", "Agama",     "Sesi Ujian"};

// Students and master data removed; the room R01 of the migrations stays.
void resetStudentData() {
    // Students go first because they refer to groups and levels, then the operator links, then
    // groups, which refer to levels. setval marks 100 as used, so the next generated level id is
    // 101 and cannot meet the id 12 that some tests insert by hand.
    auto& pool = kt::suite().pool();
    pool.query("DELETE FROM siswa");
    pool.query("DELETE FROM operator_groups");
    pool.query("DELETE FROM groups");
    pool.query("DELETE FROM levels");
    // Fresh ids start above the ids the tests insert by hand.
    pool.query("SELECT setval(pg_get_serial_sequence('levels', 'id'), 100)");
    pool.query("DELETE FROM programs");
    // R01 is kept because the import falls back to the room with this code.
    pool.query("DELETE FROM ruang WHERE code <> 'R01'");
    // A test that deletes all rooms leaves none to keep, so R01 is put back when it is missing.
    if (pool.query("SELECT 1 FROM ruang WHERE code = 'R01'").empty())
        pool.query("INSERT INTO ruang (code, nama) VALUES ('R01', 'Ruang 1')");
}

// With `id` the row gets exactly that id, which the tests use to set a code and an id of the same
// text against each other. An explicit id does not advance the sequence; resetStudentData keeps
// the two ranges apart.
int insertLevel(const std::string& code, const std::string& nama, std::optional<int> id = std::nullopt) {
    auto& pool = kt::suite().pool();
    if (id)
        return pool.query("INSERT INTO levels (id, code, nama, created_at) VALUES ($1, $2, $3, NOW()) RETURNING id",
                          *id, code, nama)[0][0]
            .asInt();
    return pool.query("INSERT INTO levels (code, nama, created_at) VALUES ($1, $2, NOW()) RETURNING id", code, nama)[0]
                                                                                                                    [0]
        .asInt();
}

// A group belongs to a level, so the level must be inserted first.
int insertGroup(int level, const std::string& code, const std::string& nama) {
    return kt::suite()
        .pool()
        .query("INSERT INTO groups (level_id, code, nama, created_at) VALUES ($1, $2, $3, NOW()) RETURNING id", level,
               code, nama)[0][0]
        .asInt();
}

int insertProgram(const std::string& code, const std::string& nama) {
    return kt::suite()
        .pool()
        .query("INSERT INTO programs (code, nama) VALUES ($1, $2) RETURNING id", code, nama)[0][0]
        .asInt();
}

int insertRuang(const std::string& code, const std::string& nama) {
    return kt::suite()
        .pool()
        .query("INSERT INTO ruang (code, nama) VALUES ($1, $2) RETURNING id", code, nama)[0][0]
        .asInt();
}

// Takes the first result row without looking whether there is one, so the room must exist;
// resetStudentData guarantees that for R01.
int ruangID(const std::string& code) {
    return kt::suite().pool().query("SELECT id FROM ruang WHERE code = $1", code)[0][0].asInt();
}

// Returns the row's id, which is what the export takes, not the exam number. The password is
// derived from the number, so "E-3" gets "pw-E-3". Options left out are stored as NULL, and
// program and room are not set here at all.
int insertSiswa(const std::string& siswaID, const std::string& nama, std::optional<int> level = std::nullopt,
                std::optional<int> group = std::nullopt, std::optional<std::string> agama = std::nullopt,
                std::optional<std::string> sesi = std::nullopt) {
    return kt::suite()
        .pool()
        .query("INSERT INTO siswa (siswa_id, nama, password_plain, level_id, group_id, agama, sesi, status, "
               "created_at, updated_at) VALUES ($1, $2, 'pw-' || $1, $3, $4, $5, $6, 'active', NOW(), NOW()) "
               "RETURNING id",
               siswaID, nama, level, group, agama, sesi)[0][0]
        .asInt();
}

// Line i of the array belongs in cell A(i + 1). The empty strings at indexes 1, 8, 18 and 26 keep
// rows 2, 9, 19 and 27 blank, so they must not be dropped. The hex escapes end at the space behind
// them; a hex digit in that place would be read as part of the escape.
const char* const kInstructionLines[31] = {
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

// Shared by the template and the export, which must have the same nine columns for an exported
// file to be importable again.
void expectSiswaLayout(Json& s) {
    for (std::size_t i = 0; i < kSiswaHeader.size(); ++i) {
        // columnName counts from zero: index 0 gives A and index 8 gives I.
        std::string cell = xlsx::columnName(static_cast<int>(i)) + "1";
        EXPECT_EQ(s["cells"][cell], kSiswaHeader[i]) << cell;
        expectHeaderStyle(s, cell);
    }
    expectWidth(s, "A", 15);
    expectWidth(s, "B", 25);
    for (const char* col : {"C", "D", "E", "F", "G", "H"}) expectWidth(s, col, 15);
    expectWidth(s, "I", 12);
}

// One block of the reference sheet, checked at its place; returns the row
// where the next block's title stands.
struct Block {
    std::string title;
    // One or two entries; the number decides whether expectBlock wants column B filled or empty.
    std::vector<std::string> headers;
    // Json rather than text because the type counts in the comparison: level ids are numbers in
    // the sheet, room codes are strings.
    std::vector<std::pair<Json, Json>> entries;  // B null for one-column blocks
};

// The title stands at `top`, the headers one row below, the entries from top + 2 on. An empty
// block at row 3 ends with its headers in row 4 and returns 7; with two entries it ends in row 6
// and returns 9. The caller passes the result on as the next `top`, so one misplaced block shifts
// all checks after it.
int expectBlock(Json& ref, int top, const Block& b) {
    std::string t = std::to_string(top), h = std::to_string(top + 1);
    EXPECT_EQ(ref["cells"]["A" + t], b.title) << "row " << t;
    expectHeaderStyle(ref, "A" + t);
    bool merged = false;
    // The title spans A and B even in a one-column block; for top = 3 the merge is "A3:B3". The
    // order of the merges does not matter.
    for (const auto& m : ref["merges"]) merged |= m == "A" + t + ":B" + t;
    EXPECT_TRUE(merged) << b.title;
    EXPECT_EQ(ref["cells"]["A" + h], b.headers[0]);
    expectHeaderStyle(ref, "A" + h);
    if (b.headers.size() == 2) {
        EXPECT_EQ(ref["cells"]["B" + h], b.headers[1]);
        expectHeaderStyle(ref, "B" + h);
    } else {
        // A one-column block must not leave a styled but empty header cell beside it.
        EXPECT_TRUE(ref["cells"]["B" + h].is_null());
        EXPECT_TRUE(ref["styles"]["B" + h].is_null()) << b.title;
    }
    // Starts on the header row, because the loop increments before use; without entries it stays
    // there, and the return value is still right.
    int row = top + 1;
    for (const auto& [a, name] : b.entries) {
        std::string r = std::to_string(++row);
        EXPECT_EQ(ref["cells"]["A" + r], a) << b.title << " row " << r;
        // For one-column blocks `name` is null, which equals what the lookup gives for a missing
        // cell.
        EXPECT_EQ(ref["cells"]["B" + r], name) << b.title << " row " << r;
        EXPECT_TRUE(ref["styles"]["A" + r].is_null()) << "entries carry no style, row " << r;
    }
    // The last row used plus 3 leaves two empty rows between blocks.
    return row + 3;
}

// Gives each word a null for column B, the form expectBlock wants for one-column blocks.
std::vector<std::pair<Json, Json>> fixedEntries(const std::vector<std::string>& words) {
    std::vector<std::pair<Json, Json>> out;
    for (const auto& w : words) out.emplace_back(w, nullptr);
    return out;
}

const std::vector<std::string> kAgamaWords = {"Islam", "Protestan", "Katolik", "Hindu", "Buddha", "Konghucu"};

std::vector<std::string> sesiWords() {
    std::vector<std::string> out;
    for (int n = 1; n <= 10; ++n) out.push_back("Sesi " + std::to_string(n));
    return out;
}

// With no master data the blocks must still appear, with title and headers and no entries. Room
// R01 is the exception, since resetStudentData keeps it.
TEST(SiswaTemplate, FreshInstallationLayout) {
    resetStudentData();
    auto admin = kt::suite().admin();
    auto r = admin.get("/api/admin/siswa/template");
    ASSERT_EQ(r.status, 200) << r.body;
    Json book = kt::inspectXlsx(r.body);
    Json& ref = sheetNamed(book, "Referensi");
    // The first block begins in row 3, below the sheet title in row 1 and an empty row.
    int next = expectBlock(ref, 3, {"LEVEL", {"ID", "Nama Level"}, {}});
    EXPECT_EQ(next, 7);
    next = expectBlock(ref, next, {"GROUP", {"ID", "Nama Group"}, {}});
    next = expectBlock(ref, next, {"PROGRAM", {"ID", "Nama Program"}, {}});
    // Rooms are listed by code, unlike levels, groups and programs, which are listed by id.
    next = expectBlock(ref, next, {"RUANGAN", {"ID / Kode", "Nama Ruang"}, {{"R01", "Ruang 1"}}});
    next = expectBlock(ref, next, {"AGAMA", {"Agama Yang Valid"}, fixedEntries(kAgamaWords)});
    expectBlock(ref, next, {"SESI UJIAN", {"Nilai Sesi Yang Valid"}, fixedEntries(sesiWords())});
}

// Covers all three sheets of the template. Two levels, one group, two programs and two rooms give
// blocks of different length, so wrong row arithmetic in the reference sheet shows up.
TEST(SiswaTemplate, LayoutWithMasterData) {
    resetStudentData();
    int l1 = insertLevel("10", "Kelas X");
    int l2 = insertLevel("11", "Kelas XI");
    int g1 = insertGroup(l1, "X-1", "X IPA 1");
    int p1 = insertProgram("IPA", "Ilmu Alam");
    int p2 = insertProgram("IPS", "Ilmu Sosial");
    insertRuang("LAB", "Lab Komputer");

    auto guru = staffClient("guru");  // open to every staff role
    auto r = guru.get("/api/admin/siswa/template");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.header("Content-Type"), kXlsxType);
    EXPECT_EQ(r.header("Content-Disposition"), "attachment; filename=template_import_siswa.xlsx");

    Json book = kt::inspectXlsx(r.body);
    ASSERT_EQ(book["sheets"].size(), 3u);
    EXPECT_EQ(book["sheets"][0]["name"], "Data Siswa");
    EXPECT_EQ(book["sheets"][1]["name"], "Referensi");
    EXPECT_EQ(book["sheets"][2]["name"], "Instruksi");
    EXPECT_EQ(book["active"], "Data Siswa");

    Json& data = sheetNamed(book, "Data Siswa");
    expectSiswaLayout(data);
    ASSERT_EQ(data["comments"].size(), 4u);
    const std::vector<std::pair<std::string, std::string>> comments = {
        {"A1", "No Ujian harus unik"},
        {"G1", "Isi dengan ID atau Nama Ruang. Jika kosong atau tidak valid otomatis mengisi Ruang 1"},
        {"H1", "Agama harus antara Islam, Protestan, Katolik, Hindu, Buddha, atau Konghucu"},
        {"I1", "Sesi Ujian harus antara Sesi 1 - Sesi 10. Jika kosong/tidak valid akan otomatis diisi Sesi 1"},
    };
    for (const auto& [cell, text] : comments) {
        EXPECT_EQ(data["comments"][cell]["text"], text) << cell;
        EXPECT_EQ(data["comments"][cell]["author"], "Kelvara") << cell;
    }
    // B2 and C2 are left out because the name and the password are checked for their form below.
    const std::vector<std::pair<std::string, std::string>> sample = {
        {"A2", "2024001"}, {"D2", "12"}, {"E2", "IPA 1"}, {"F2", "IPA"}, {"G2", "R01"}, {"H2", "Islam"}, {"I2", "Sesi 1"}};
    for (const auto& [cell, text] : sample) EXPECT_EQ(data["cells"][cell], text) << cell;
    ASSERT_TRUE(data["cells"]["B2"].is_string());
    const std::string name = data["cells"]["B2"].get<std::string>();
    // Exactly one space means a name of two words.
    EXPECT_EQ(std::count(name.begin(), name.end(), ' '), 1) << name;
    EXPECT_TRUE(isSamplePassword(data["cells"]["C2"])) << data["cells"]["C2"];
    // 9 headers and 9 sample values. As with the staff template, this must come before any lookup
    // of a missing cell.
    EXPECT_EQ(data["cells"].size(), 18u);  // header and one sample row, nothing more
    EXPECT_TRUE(data["validations"].empty());

    Json& ref = sheetNamed(book, "Referensi");
    EXPECT_EQ(ref["cells"]["A1"], "REFERENSI DATA MASTER");
    Json& title = ref["styles"]["A1"];
    EXPECT_EQ(title["bold"], true);
    EXPECT_DOUBLE_EQ(title["size"].get<double>(), 14);
    EXPECT_EQ(title["color"], "FFFFFF");
    EXPECT_EQ(title["fill"], "203864");
    EXPECT_EQ(title["h"], "center");
    EXPECT_EQ(title["v"], "center");
    EXPECT_DOUBLE_EQ(ref["heights"]["1"].get<double>(), 25);
    EXPECT_NE(std::find(ref["merges"].begin(), ref["merges"].end(), "A1:F1"), ref["merges"].end());
    expectWidth(ref, "A", 20);
    expectWidth(ref, "B", 20);

    // Two levels take rows 5 and 6, so the next title is in row 9; from there the blocks start in
    // rows 9, 14, 20, 26 and 36.
    int next = expectBlock(ref, 3, {"LEVEL", {"ID", "Nama Level"}, {{l1, "Kelas X"}, {l2, "Kelas XI"}}});
    EXPECT_EQ(next, 9);
    next = expectBlock(ref, next, {"GROUP", {"ID", "Nama Group"}, {{g1, "X IPA 1"}}});
    next = expectBlock(ref, next, {"PROGRAM", {"ID", "Nama Program"}, {{p1, "Ilmu Alam"}, {p2, "Ilmu Sosial"}}});
    next = expectBlock(ref, next,
                       {"RUANGAN", {"ID / Kode", "Nama Ruang"}, {{"R01", "Ruang 1"}, {"LAB", "Lab Komputer"}}});
    next = expectBlock(ref, next, {"AGAMA", {"Agama Yang Valid"}, fixedEntries(kAgamaWords)});
    expectBlock(ref, next, {"SESI UJIAN", {"Nilai Sesi Yang Valid"}, fixedEntries(sesiWords())});
    // One merge for the sheet title and one for each of the six blocks.
    EXPECT_EQ(ref["merges"].size(), 7u);

    Json& help = sheetNamed(book, "Instruksi");
    // Has to stay ahead of the loop below, whose lookups of the four empty lines add null entries
    // to the cells.
    EXPECT_EQ(help["cells"].size(), 27u);  // 31 lines, four of them empty
    expectWidth(help, "A", 80);
    // Sheet rows, not array indexes. These 12 must be bold and the other 15 filled rows must not;
    // row 1 and row 3 are among the plain ones.
    const std::set<int> boldRows = {10, 11, 12, 13, 14, 15, 16, 17, 18, 20, 22, 28};
    for (int i = 0; i < 31; ++i) {
        std::string cell = "A" + std::to_string(i + 1);
        std::string line = kInstructionLines[i];
        if (line.empty()) {
            EXPECT_TRUE(help["cells"][cell].is_null()) << cell;
            continue;
        }
        EXPECT_EQ(help["cells"][cell], line) << cell;
        // A cell without a style gives null, so the object test comes first and such a cell counts
        // as not bold.
        bool bold = help["styles"][cell].is_object() && help["styles"][cell]["bold"] == true;
        EXPECT_EQ(bold, boldRows.count(i + 1) == 1) << cell;
    }
}

// Turns NULL into a visible marker, so that it can be told from an empty text. The student must
// exist, as the first row is read unchecked.
std::string storedAgama(const std::string& siswaID) {
    return kt::suite().pool().query("SELECT COALESCE(agama, '<null>') FROM siswa WHERE siswa_id = $1", siswaID)[0][0].str();
}

// One file covers lookups by code, name and id, the fallbacks and the errors. Thirteen rows follow
// the header and row 3 is blank, so 12 are counted: rows 2, 4, 5, 13 and 14 are stored, rows 6 to
// 12 fail.
TEST(SiswaImport, RowsResolvedCheckedAndStored) {
    resetStudentData();
    // Its code equals the id of the next level. Row 2 says "12" and must reach this one, because a
    // code goes before an id.
    int levelCode12 = insertLevel("12", "Kelas XII");
    int level12 = insertLevel("L-ID", "Dua Belas", 12);  // id 12, found only by id when nothing else matches
    int levelOther = insertLevel("L7", "Kelas VII");
    int group = insertGroup(levelCode12, "XII-IPA-1", "XII IPA 1");
    int program = insertProgram("IPA", "Ilmu Pengetahuan Alam");
    int lab = insertRuang("LAB", "Lab Komputer");
    int r01 = ruangID("R01");
    // Inserted directly, with no religion; row 9 reuses its number, and the check at the end shows
    // that the import left it alone.
    insertSiswa("EXIST-1", "Sudah Ada");

    // Unknown rooms and sessions are replaced and give a warning, while an unknown level, program
    // or religion fails the row. Row 6 has an unknown group and an unknown program, and the
    // program is reported. Row 7 lacks a name but is refused for its level, so references are
    // looked up before that required field is checked. Row 13 differs from row 2 in the case of
    // its number alone and counts as new.
    Rows rows = {
        kSiswaHeader,
        {"S-01", "Budi", "pw1", "12", "xii ipa 1", "ipa", "lab", "islam", "sesi 2"},        // 2
        {"   ", "", "\t"},                                                                   // 3: blank
        {"S-02", "Citra", "pw2", "kelas vii", "", "", "R99", "Katolik", "Sesi 11"},          // 4
        {"S-03", "Dewi", "pw3", std::to_string(levelOther), "", "", "", "", "Pagi"},        // 5: level by id
        {"S-04", "Eko", "pw4", "", "Nope", "Nada", "", "", ""},                              // 6
        {"S-05", "", "pw5", "X", "", "", "", "", ""},                                        // 7
        {"S-01", "Lagi", "pw", "", "", "", "", "", ""},                                      // 8: same file
        {"EXIST-1", "Lagi", "pw", "", "", "", "", "", ""},                                   // 9: in database
        {"S-06", "Fajar", "pw6", "", "", "", "", "Atheis", ""},                              // 10
        {"S-07", "Gita", "", "", "", "", "", "", ""},                                        // 11
        {"", "Hadi", "pw", "", "", "", "", "", ""},                                          // 12
        {"s-01", " Indah ", " pw8 ", "Kelas XII", std::to_string(group), "", "Lab Komputer", "KONGHUCU",
         "SESI 10", "ignored"},                                                              // 13
        {"S-09", "Joko", "pw9", "Dua Belas", "", "", std::to_string(lab), "buddha", " Sesi 3 "},  // 14
    };
    auto admin = kt::suite().admin();
    // The name passes as .xls in capitals; the content is what gets read.
    auto r = upload(admin, "/api/admin/siswa/import", workbookOf(rows), "siswa.XLS");
    ASSERT_EQ(r.status, 200) << r.body;
    Json j = r.json();
    EXPECT_EQ(j["total_rows"], 12);
    EXPECT_EQ(j["success_count"], 5);
    EXPECT_EQ(j["error_count"], 7);

    // Rows 8 and 9 get the same message: a number stored earlier in this upload is treated like
    // one that was there before.
    const std::vector<std::pair<int, std::string>> wantErrors = {
        {6, "Program 'Nada' tidak ditemukan"},
        {7, "Level 'X' tidak ditemukan"},
        {8, "Nomor Ujian sudah ada di database"},
        {9, "Nomor Ujian sudah ada di database"},
        {10, "Agama tidak valid (harus salah satu: Islam, Protestan, Katolik, Hindu, Buddha, Konghucu)"},
        {11, "Password wajib diisi"},
        {12, "Nomor Ujian wajib diisi"},
    };
    ASSERT_EQ(j["errors"].size(), wantErrors.size()) << j["errors"];
    for (std::size_t i = 0; i < wantErrors.size(); ++i) {
        EXPECT_EQ(j["errors"][i]["row"], wantErrors[i].first);
        EXPECT_EQ(j["errors"][i]["error"], wantErrors[i].second);
    }

    Json& p = j["preview_data"];
    // The first ten counted rows are 2 and 4 to 12, so the stored rows 13 and 14 do not appear and
    // are checked in the database instead.
    ASSERT_EQ(p.size(), 10u);
    Json first = p[0];
    // Comparing the whole object also rules out extra keys such as "warning" or "error". The
    // parentheses keep the commas of the braces from splitting the macro's arguments.
    EXPECT_EQ(first, (Json{{"row", 2},
                           {"siswa_id", "S-01"},
                           {"nama", "Budi"},
                           {"password_plain", "pw1"},
                           {"level_id", levelCode12},
                           {"group_id", group},
                           {"program_id", program},
                           {"ruang_id", lab},
                           {"agama", "Islam"},
                           {"sesi_ujian", "Sesi 2"}}));
    EXPECT_EQ(p[1]["row"], 4);
    EXPECT_EQ(p[1]["ruang_id"], r01);
    EXPECT_EQ(p[1]["sesi_ujian"], "Sesi 1");
    // Two warnings on one row are joined with " | ", the room first. "Sesi 11" and "Pagi" both end
    // as Sesi 1 but have different wordings.
    EXPECT_EQ(p[1]["warning"],
              "Ruangan 'R99' tidak ditemukan, otomatis diisi Ruang 1 | Sesi 'Sesi 11' otomatis diisi Sesi 1");
    EXPECT_EQ(p[2]["level_id"], levelOther);
    EXPECT_EQ(p[2]["ruang_id"], r01);
    EXPECT_EQ(p[2]["warning"], "Sesi 'Pagi' tidak valid, otomatis diisi Sesi 1");
    // Index 3 is row 6, a failed row that is still previewed. What could not be found is null,
    // while the empty room has already become R01.
    EXPECT_TRUE(p[3]["level_id"].is_null());
    EXPECT_TRUE(p[3]["group_id"].is_null());
    EXPECT_TRUE(p[3]["program_id"].is_null());
    EXPECT_EQ(p[3]["ruang_id"], r01);
    // An empty room or session is filled in silently; a warning needs a value that was typed and
    // not recognised.
    EXPECT_FALSE(p[3].contains("warning"));

    auto& pool = kt::suite().pool();
    // Ordered by id, which is the order of insertion. LIKE distinguishes case, so "s-01" needs its
    // own pattern.
    auto stored = pool.query(
        "SELECT siswa_id, nama, password_plain, level_id, group_id, program_id, ruang_id, agama, sesi, status "
        "FROM siswa WHERE siswa_id LIKE 'S-%' OR siswa_id LIKE 's-%' ORDER BY id");
    ASSERT_EQ(stored.size(), 5);
    EXPECT_EQ(stored[0][0].str(), "S-01");
    EXPECT_EQ(stored[0][7].str(), "Islam");
    EXPECT_EQ(stored[0][8].str(), "Sesi 2");
    EXPECT_EQ(stored[0][9].str(), "active");
    EXPECT_EQ(stored[1][0].str(), "S-02");
    EXPECT_EQ(stored[1][6].asInt(), r01);
    EXPECT_EQ(stored[2][0].str(), "S-03");
    // Tests for NULL first, because the import stores a missing religion as empty text while a
    // student inserted without one has NULL.
    EXPECT_FALSE(stored[2][7].isNull());
    EXPECT_EQ(stored[2][7].str(), "");  // no religion: the empty text
    EXPECT_EQ(stored[2][8].str(), "Sesi 1");
    EXPECT_EQ(stored[3][0].str(), "s-01");  // exam numbers compare exactly
    EXPECT_EQ(stored[3][1].str(), "Indah");
    EXPECT_EQ(stored[3][2].str(), "pw8");
    EXPECT_EQ(stored[3][3].asInt(), levelCode12);
    EXPECT_EQ(stored[3][4].asInt(), group);
    EXPECT_EQ(stored[3][6].asInt(), lab);
    EXPECT_EQ(stored[3][7].str(), "Konghucu");
    EXPECT_EQ(stored[3][8].str(), "Sesi 10");
    EXPECT_EQ(stored[4][0].str(), "S-09");
    // "Dua Belas" is a level's name, so row 14 reaches the level with id 12 that the text "12" did
    // not reach in row 2.
    EXPECT_EQ(stored[4][3].asInt(), level12);
    EXPECT_EQ(stored[4][7].str(), "Buddha");
    EXPECT_EQ(stored[4][8].str(), "Sesi 3");
    // Row 9 had an empty religion; had it updated the student, this would now be empty text.
    EXPECT_EQ(storedAgama("EXIST-1"), "<null>");
    EXPECT_EQ(pool.query("SELECT COUNT(*) FROM siswa WHERE siswa_id IN ('S-04', 'S-05', 'S-06', 'S-07')")[0][0].asInt(),
              0);
}

// The level with id 12 is inserted first, the reverse of the previous test, so finding the code
// first cannot be an effect of the order of rows.
TEST(SiswaImport, CodeBeforeIdAndNoDefaultRoom) {
    resetStudentData();
    insertLevel("L-ID", "Dua Belas", 12);
    // Its generated id lies above 100, so it matches "12" by code and not by id.
    int byCode = insertLevel("12", "Kelas XII");
    // Without a room R01 the rows get no room.
    kt::suite().pool().query("DELETE FROM ruang");
    auto admin = kt::suite().admin();
    auto r = upload(admin, "/api/admin/siswa/import",
                    workbookOf({kSiswaHeader, {"N-1", "Nina", "pw", "12", "", "", "", "", ""},
                                {"N-2", "Nono", "pw", "12", "", "", "Mana", "", ""}}));
    ASSERT_EQ(r.status, 200) << r.body;
    Json j = r.json();
    EXPECT_EQ(j["success_count"], 2);
    EXPECT_EQ(j["preview_data"][0]["level_id"], byCode);
    // With R01 gone an empty room stays null. The row is still stored, and the unknown room in the
    // second row keeps its usual warning.
    EXPECT_TRUE(j["preview_data"][0]["ruang_id"].is_null());
    EXPECT_EQ(j["preview_data"][1]["warning"], "Ruangan 'Mana' tidak ditemukan, otomatis diisi Ruang 1");
    EXPECT_TRUE(j["preview_data"][1]["ruang_id"].is_null());
    // Counts the whole table, which works because the reset at the start emptied it.
    EXPECT_EQ(kt::suite().pool().query("SELECT COUNT(*) FROM siswa WHERE ruang_id IS NULL")[0][0].asInt(), 2);
    // Puts R01 back for tests that do not reset the data themselves.
    resetStudentData();
}

TEST(SiswaImport, FileLevelRefusals) {
    auto admin = kt::suite().admin();
    // The field name is right but it is an ordinary form value, not a file part, so it must count
    // as no file.
    expectError(admin.multipart("POST", "/api/admin/siswa/import", {{"file", "not a file part"}}, {}), 400,
                "File tidak ditemukan");
    for (const auto& tc : fileCases(kSiswaHeader)) {
        SCOPED_TRACE(tc.name);
        expectError(upload(admin, "/api/admin/siswa/import", tc.bytes, tc.fileName), tc.status, tc.message);
    }
    // Blank rows are no refusal: the sheet has rows, so the answer is 200 with nothing counted.
    auto r = upload(admin, "/api/admin/siswa/import", workbookOf({kSiswaHeader, {"  ", " "}, {"", "", "\t"}}));
    ASSERT_EQ(r.status, 200) << r.body;
    Json j = r.json();
    EXPECT_EQ(j["total_rows"], 0);
    EXPECT_TRUE(j["errors"].is_null());
    EXPECT_TRUE(j["preview_data"].is_null());
}

// A guru may download the student template but not import; the bad file shows again that
// permission is checked before the content.
TEST(SiswaImport, PageCheckBeforeTheFileIsRead) {
    auto guru = staffClient("guru");
    expectError(upload(guru, "/api/admin/siswa/import", "garbage", "x.csv"), 403, "Akses ditolak");
    // An operator may import, and a row with the first three columns is enough. The random number
    // avoids a clash with rows left from an earlier run, as this test does not reset.
    auto op = staffClient("operator");
    auto r = upload(op, "/api/admin/siswa/import",
                    workbookOf({kSiswaHeader, {"OP-" + kt::randomHex(3), "Oleh Operator", "pw"}}));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["success_count"], 1);
}

TEST(SiswaImport, LongFilesHaveNoRowLimit) {
    resetStudentData();
    Rows rows = {kSiswaHeader};
    // Three cells for each student; the remaining columns are simply absent, not empty cells.
    for (int i = 1; i <= 1200; ++i) rows.push_back({"LONG-" + std::to_string(i), "Siswa " + std::to_string(i), "pw"});
    auto admin = kt::suite().admin();
    auto r = upload(admin, "/api/admin/siswa/import", workbookOf(rows));
    ASSERT_EQ(r.status, 200) << r.body;
    Json j = r.json();
    EXPECT_EQ(j["total_rows"], 1200);
    EXPECT_EQ(j["success_count"], 1200);
    EXPECT_TRUE(j["errors"].is_null());
    ASSERT_EQ(j["preview_data"].size(), 10u);
    // However long the file, the preview stops at ten rows.
    EXPECT_EQ(j["preview_data"][9]["siswa_id"], "LONG-10");
    EXPECT_EQ(kt::suite().pool().query("SELECT COUNT(*) FROM siswa WHERE siswa_id LIKE 'LONG-%'")[0][0].asInt(), 1200);
}

// The master data is chosen to fit the sample row: "12" is a level code, "IPA 1" a group name,
// "IPA" a program code, and R01 survives the reset. The reset also frees the sample's exam number
// 2024001.
TEST(SiswaImport, TemplateImportsUnchanged) {
    resetStudentData();
    int level = insertLevel("12", "Kelas XII");
    int group = insertGroup(level, "XII-1", "IPA 1");
    int program = insertProgram("IPA", "Ilmu Alam");
    auto admin = kt::suite().admin();
    auto t = admin.get("/api/admin/siswa/template");
    ASSERT_EQ(t.status, 200);
    auto r = upload(admin, "/api/admin/siswa/import", t.body, "template_import_siswa.xlsx");
    ASSERT_EQ(r.status, 200) << r.body;
    Json j = r.json();
    EXPECT_EQ(j["success_count"], 1) << j;
    auto s = kt::suite().pool().query(
        "SELECT level_id, group_id, program_id, ruang_id, agama, sesi FROM siswa WHERE siswa_id = '2024001'");
    ASSERT_EQ(s.size(), 1);
    EXPECT_EQ(s[0][0].asInt(), level);
    EXPECT_EQ(s[0][1].asInt(), group);
    EXPECT_EQ(s[0][2].asInt(), program);
    EXPECT_EQ(s[0][3].asInt(), ruangID("R01"));
    EXPECT_EQ(s[0][4].str(), "Islam");
    EXPECT_EQ(s[0][5].str(), "Sesi 1");
}

// ---------------------------------------------------------------- export

TEST(SiswaExport, SelectedStudentsInLayoutOrder) {
    // The students are inserted out of order, so neither id order nor the order of the request
    // gives the expected result: by level, within it by group, within that by name, and students
    // without a level last. In group B this puts Ani before Zaki.
    resetStudentData();
    int la = insertLevel("A", "Alpha");
    int lb = insertLevel("B", "Beta");
    int ga = insertGroup(la, "GA", "Grup A");
    int gb = insertGroup(la, "GB", "Grup B");
    int program = insertProgram("IPA", "Ilmu Alam");
    int s1 = insertSiswa("E-1", "Zaki", la, gb, "Islam", "Sesi 2");
    int s2 = insertSiswa("E-2", "Ani", la, gb);  // no religion, no slot
    int s3 = insertSiswa("E-3", "Budi", la, ga, "Hindu", "Sesi 1");
    int s4 = insertSiswa("E-4", "Cici", lb, std::nullopt, "Katolik", "Sesi 3");
    int s5 = insertSiswa("E-5", "Dodi");  // no level: last
    // Same level and group as E-3, so it would appear in the export if the list of ids were
    // ignored.
    int notSelected = insertSiswa("E-6", "Eka", la, ga);
    auto& pool = kt::suite().pool();
    // insertSiswa sets neither program nor room, so one student gets both here to fill all nine
    // columns.
    pool.query("UPDATE siswa SET program_id = $1, ruang_id = $2 WHERE id = $3", program, ruangID("R01"), s3);

    auto guru = staffClient("guru");  // open to every staff role
    // The last id belongs to no student and must be passed over without an error.
    auto r = guru.post("/api/admin/siswa/export", Json{{"siswa_ids", {s1, s2, s3, s4, s5, 999999}}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.header("Content-Type"), kXlsxType);
    EXPECT_EQ(r.header("Content-Disposition"), "attachment; filename=export_siswa.xlsx");

    Json book = kt::inspectXlsx(r.body);
    ASSERT_EQ(book["sheets"].size(), 1u);
    Json& s = sheetNamed(book, "Data Siswa");
    expectSiswaLayout(s);
    // The header notes belong to the template; the export shares its columns and widths but has no
    // comments.
    EXPECT_TRUE(s["comments"].empty());

    auto rows = xlsx::readFirstSheet(r.body);
    ASSERT_TRUE(rows);
    // Levels, groups, programs and rooms appear by name, not by id. The reader ends a row at its
    // last filled cell: E-2 has five cells and E-5 three, while E-1 keeps two empty strings
    // because values follow them.
    Rows want = {kSiswaHeader,
                 {"E-3", "Budi", "pw-E-3", "Alpha", "Grup A", "Ilmu Alam", "Ruang 1", "Hindu", "Sesi 1"},
                 {"E-2", "Ani", "pw-E-2", "Alpha", "Grup B"},
                 {"E-1", "Zaki", "pw-E-1", "Alpha", "Grup B", "", "", "Islam", "Sesi 2"},
                 {"E-4", "Cici", "pw-E-4", "Beta", "", "", "", "Katolik", "Sesi 3"},
                 {"E-5", "Dodi", "pw-E-5"}};
    EXPECT_EQ(*rows, want);
    // Text cells throughout, so that a spreadsheet program does not turn an exam number with
    // leading zeros into a number.
    for (const auto& [cell, v] : s["cells"].items()) EXPECT_TRUE(v.is_string()) << cell;
    (void)notSelected;
}

// A missing key, an empty list, invalid JSON, ids as strings, an array as the body and a null list
// all get the same message. The list has to be a non-empty array of numbers.
TEST(SiswaExport, RefusalsAndEmptySelections) {
    auto admin = kt::suite().admin();
    for (const auto& body : {std::string("{}"), std::string("{\"siswa_ids\": []}"), std::string("not json"),
                             std::string("{\"siswa_ids\": [\"1\"]}"), std::string("[1, 2]"),
                             std::string("{\"siswa_ids\": null}")}) {
        SCOPED_TRACE(body);
        expectError(admin.postRaw("/api/admin/siswa/export", body, "application/json"), 400, "siswa_ids diperlukan");
    }
    // Well-formed ids that match no student are not an error: the answer is a workbook with just
    // the header row.
    auto r = admin.post("/api/admin/siswa/export", Json{{"siswa_ids", {999998, 999999}}});
    ASSERT_EQ(r.status, 200) << r.body;
    auto rows = xlsx::readFirstSheet(r.body);
    ASSERT_TRUE(rows);
    EXPECT_EQ(*rows, Rows{kSiswaHeader});
}

// The operator asks for three students, one each in their own group, in another group and in none.
// The two out of reach are left out without an error.
TEST(SiswaExport, OperatorSeesOnlyTheirGroups) {
    resetStudentData();
    int level = insertLevel("L", "Level");
    int mine = insertGroup(level, "MINE", "Punya Saya");
    int other = insertGroup(level, "OTHER", "Lain");
    int a = insertSiswa("OP-A", "Ada", level, mine);
    int b = insertSiswa("OP-B", "Bukan", level, other);
    int c = insertSiswa("OP-C", "Tanpa Grup", level);
    int opID = 0;
    auto op = staffClient("operator", &opID);
    // The group is linked after the token was issued, so the export has to look the groups up
    // later than login.
    kt::suite().pool().query("INSERT INTO operator_groups (user_id, group_id) VALUES ($1, $2)", opID, mine);

    auto r = op.post("/api/admin/siswa/export", Json{{"siswa_ids", {a, b, c}}});
    ASSERT_EQ(r.status, 200) << r.body;
    auto rows = xlsx::readFirstSheet(r.body);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[1][0], "OP-A");

    // The same request as admin gives the header and all three students, so the shorter list above
    // comes from the operator's role and not from the data.
    auto all = kt::suite().admin().post("/api/admin/siswa/export", Json{{"siswa_ids", {a, b, c}}});
    auto allRows = xlsx::readFirstSheet(all.body);
    ASSERT_TRUE(allRows);
    EXPECT_EQ(allRows->size(), 4u);
}

// The export writes level and group by name, and the import has to find them again by those names.
// The same bytes are uploaded twice, first while the students exist and then after they are
// deleted.
TEST(SiswaExport, ExportImportsOnTheSameMasterData) {
    resetStudentData();
    int level = insertLevel("X", "Kelas X");
    int group = insertGroup(level, "X1", "X Satu");
    int a = insertSiswa("RT-1", "Rina", level, group, "Islam", "Sesi 4");
    int b = insertSiswa("RT-2", "Rudi", level, group);
    auto admin = kt::suite().admin();
    auto exported = admin.post("/api/admin/siswa/export", Json{{"siswa_ids", {a, b}}});
    ASSERT_EQ(exported.status, 200);

    auto again = upload(admin, "/api/admin/siswa/import", exported.body, "export_siswa.xlsx");
    ASSERT_EQ(again.status, 200) << again.body;
    EXPECT_EQ(again.json()["error_count"], 2) << "exam numbers that exist are refused";

    kt::suite().pool().query("DELETE FROM siswa");
    auto r = upload(admin, "/api/admin/siswa/import", exported.body, "export_siswa.xlsx");
    ASSERT_EQ(r.status, 200) << r.body;
    Json j = r.json();
    EXPECT_EQ(j["success_count"], 2) << j;
    auto s = kt::suite().pool().query("SELECT level_id, group_id, agama, sesi FROM siswa ORDER BY siswa_id");
    ASSERT_EQ(s.size(), 2);
    EXPECT_EQ(s[0][0].asInt(), level);
    EXPECT_EQ(s[0][1].asInt(), group);
    EXPECT_EQ(s[0][2].str(), "Islam");
    EXPECT_EQ(s[0][3].str(), "Sesi 4");
    // RT-2 had no session. It is exported as an empty cell and comes back as Sesi 1, so the round
    // trip fills this default in.
    EXPECT_EQ(s[1][3].str(), "Sesi 1");
}

// ---------------------------------------------------------------- formatted numbers

// A number cell under a format code, and the text the sheet shows for it.
struct Shown {
    double value;
    std::string code;  // "" for General
    std::string text;
};

// The texts must differ from each other, since they also serve as exam numbers in one upload, and
// they must not begin or end with blanks, which the import trims. Examples: 4612133 has 7 digits
// and is padded to 12; 98765.4 under "0" is rounded to 98765; 0.5 is half a day, so 12:00.
// Sections separated by semicolons apply to positive, negative and zero, so -42 takes the second
// and loses its sign.
const std::vector<Shown> kShown = {
    {4612133, "000000000000", "000004612133"},
    {1234, "00000000", "00001234"},
    {7, "\"NIS-\"0000000", "NIS-0000007"},
    {2024001, "", "2024001"},
    {98765.4, "0", "98765"},
    {12.5, "0.00", "12.50"},
    {1234567, "#,##0", "1,234,567"},
    {0.25, "0%", "25%"},
    {39512, "yyyy-mm-dd", "2008-03-05"},
    {39512, "dd/mm/yyyy", "05/03/2008"},
    {0.5, "h:mm", "12:00"},
    {0, "0;-0;\"KOSONG\"", "KOSONG"},
    {-42, "0;\"MINUS \"0", "MINUS 42"},
    {4321, "[DBNum1]0", "4321"},  // a code the reader cannot apply: General
};

// A sheet of the header and one row per case: column `numberCol` holds the
// case's number under its code, the other columns the given texts.
std::string formattedWorkbook(const std::vector<std::string>& header, std::size_t numberCol,
                              const std::vector<std::vector<std::string>>& texts) {
    // Row i of `texts` is paired with kShown[i], so `texts` may not be longer than kShown. Callers
    // leave the number column empty or end their row before it, because the number is written
    // there afterwards.
    xlsx::Workbook wb;
    xlsx::Sheet& s = wb.addSheet("Sheet1");
    for (std::size_t c = 0; c < header.size(); ++c) s.writeText(0, static_cast<int>(c), header[c]);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // Row 0 holds the header.
        const int row = static_cast<int>(i + 1);
        for (std::size_t c = 0; c < texts[i].size(); ++c)
            if (!texts[i][c].empty()) s.writeText(row, static_cast<int>(c), texts[i][c]);
        xlsx::Style style;
        // An empty code leaves the number in General format.
        style.numberFormat = kShown[i].code;
        s.writeNumber(row, static_cast<int>(numberCol), kShown[i].value, style);
    }
    return wb.save();
}

// Uses a client without a token, as a student signing in would.
kt::HttpResponse studentLogin(const std::string& siswaID, const std::string& password) {
    return kt::suite().server->client().post("/api/auth/peserta/login",
                                             Json{{"siswa_id", siswaID}, {"password", password}});
}

TEST(FormattedCells, StudentImportStoresWhatTheSheetShows) {
    resetStudentData();
    // Each case once as the exam number, once as the password.
    std::vector<std::vector<std::string>> asNumber, asPassword;
    // In the first set the number goes into column 0, held open by an empty string. In the second
    // it goes into column 2, just behind the two given texts.
    for (std::size_t i = 0; i < kShown.size(); ++i) {
        asNumber.push_back({"", "Siswa " + std::to_string(i), "sandi"});
        asPassword.push_back({"FMT-" + std::to_string(i), "Siswa " + std::to_string(i)});
    }
    auto admin = kt::suite().admin();
    for (const auto& [bytes, what] : {std::pair{formattedWorkbook(kSiswaHeader, 0, asNumber), "exam number"},
                                      std::pair{formattedWorkbook(kSiswaHeader, 2, asPassword), "password"}}) {
        auto r = upload(admin, "/api/admin/siswa/import", bytes);
        ASSERT_EQ(r.status, 200) << r.body;
        // All cases have to be accepted: a text that came out empty or equal to another one would
        // lower the count.
        EXPECT_EQ(r.json()["success_count"], kShown.size()) << what << ": " << r.body;
    }
    // Logging in tests the value from the user's side: someone who types what the sheet shows, for
    // example "1,234,567" or "25%", must get in.
    for (std::size_t i = 0; i < kShown.size(); ++i) {
        SCOPED_TRACE(kShown[i].code + " on " + std::to_string(kShown[i].value));
        EXPECT_EQ(studentLogin(kShown[i].text, "sandi").status, 200) << "the exam number as shown";
        EXPECT_EQ(studentLogin("FMT-" + std::to_string(i), kShown[i].text).status, 200) << "the password as shown";
    }
}

// The staff import stores a hash, so the password cannot be read back, and logging in is the way
// to see which text was hashed.
TEST(FormattedCells, StaffImportStoresWhatTheSheetShows) {
    std::vector<std::vector<std::string>> rows;
    // Keeps the addresses new on each run, since staff accounts are not cleared as students are.
    std::string mark = kt::randomHex(4);
    for (std::size_t i = 0; i < kShown.size(); ++i)
        rows.push_back({"fmt" + std::to_string(i) + "-" + mark + "@test.local", "Staf " + std::to_string(i), "", "guru"});
    auto admin = kt::suite().admin();
    // Column 2 is the password in the staff header as well.
    auto r = upload(admin, "/api/admin/users/import", formattedWorkbook(kUserHeader, 2, rows));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["success_count"], kShown.size()) << r.body;
    for (std::size_t i = 0; i < kShown.size(); ++i) {
        SCOPED_TRACE(kShown[i].code + " on " + std::to_string(kShown[i].value));
        auto login = kt::suite().server->client().post("/api/auth/admin/login",
                                                       Json{{"email", rows[i][0]}, {"password", kShown[i].text}});
        EXPECT_EQ(login.status, 200) << login.body;
    }
}

// Written by LibreOffice Calc from nomor_ujian_calc.fods beside it: exam
// numbers with leading zeros and a quoted prefix, passwords under padding,
// thousands, decimals and a date.
TEST(FormattedCells, WorkbookFromLibreOfficeCalc) {
    // The exam numbers in the fixture are fixed, and "2024001" is also the template's sample, so
    // old students have to go first.
    resetStudentData();
    auto admin = kt::suite().admin();
    auto r = upload(admin, "/api/admin/siswa/import",
                    kt::readFile(std::string(KELVARA_SOURCE_DIR) + "/tests/api/fixtures/nomor_ujian_calc.xlsx"),
                    "nomor_ujian_calc.xlsx");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["success_count"], 4) << r.body;
    // Pairs of exam number and password as the sheet shows them; leading zeros, the thousands
    // comma and the trailing decimal zero must all survive.
    const std::vector<std::pair<std::string, std::string>> want = {
        {"000004612133", "00001234"}, {"NIS-0000007", "123,456"}, {"000000000210", "1234.50"}, {"2024001", "2008-03-05"}};
    for (const auto& [nomor, password] : want) {
        auto row = kt::suite().pool().query("SELECT password_plain FROM siswa WHERE siswa_id = $1", nomor);
        ASSERT_EQ(row.size(), 1) << nomor;
        // Checks the stored text as well as the login, so that a failure shows what the import
        // made of the cell.
        EXPECT_EQ(row[0][0].str(), password) << nomor;
        EXPECT_EQ(studentLogin(nomor, password).status, 200) << nomor;
    }
}

}  // namespace
