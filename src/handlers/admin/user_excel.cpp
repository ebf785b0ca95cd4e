// Staff accounts in bulk: the import template and the spreadsheet import.
#include <string>
#include <unordered_set>
#include <vector>

#include "db/pool.h"
#include "handlers/admin/privilege.h"
#include "handlers/admin/spreadsheet_http.h"
#include "handlers/routes.h"
#include "middleware/auth.h"
#include "util/password.h"
#include "util/unicode_text.h"
#include "web/http.h"
#include "xlsx/spreadsheet_io.h"
#include "xlsx/xlsx.h"

void downloadUserTemplate(web::Context& c);
void importUserFromExcel(web::Context& c);

void RegisterUserExcelRoutes(web::App& app) {
    auto g = app.group("/api/admin", {middleware::AdminAuth});
    g.get("/users/template", downloadUserTemplate);
    g.post("/users/import", importUserFromExcel, web::kUploadBodyLimit);
}

namespace {

constexpr const char* kUsersPage = "/admin/users";

// One data row of an uploaded sheet. The typed password is only hashed,
// never sent back.
struct UserExcelRow {
    // Row number as the spreadsheet shows it, counted from 1 with the header as row 1.
    int row = 0;
    std::string nama;
    std::string email;
    std::string passwordPlain;
    std::string role;
    std::string error;
};

web::Json toJson(const UserExcelRow& r) {
    web::Json j{{"row", r.row}, {"nama", r.nama}, {"email", r.email}, {"role", r.role}};
    // The key is left out for a row without an error, so its presence marks a failed row.
    if (!r.error.empty()) j["error"] = r.error;
    return j;
}


// First failing check of a row, or "".
std::string validateUserRow(const UserExcelRow& r, const std::unordered_set<std::string>& knownEmails) {
    if (r.email.empty()) return "Email wajib diisi";
    if (r.nama.empty()) return "Nama lengkap wajib diisi";
    if (r.passwordPlain.empty()) return "Password wajib diisi";
    if (r.role.empty()) return "Role wajib diisi";
    // The comparison is case-sensitive; "Guru" in a sheet still passes because importUserFromExcel
    // lower-cases the role before calling this.
    if (r.role != "admin" && r.role != "guru" && r.role != "operator")
        return "Role '" + r.role + "' tidak valid. Harus 'admin', 'guru', atau 'operator'";
    // The set holds lower-cased addresses, so the lookup key must be lowered the same way; the
    // message quotes the address as typed.
    if (knownEmails.count(util::lowerUnicode(r.email))) return "Email '" + r.email + "' sudah terdaftar di sistem";
    return "";
}

}  // namespace

// Builds the sheet that importUserFromExcel reads back. Columns 0 to 3 here are cells 0 to 3
// there, so a change of column order has to be made in both places.
void downloadUserTemplate(web::Context& c) {
    if (!checkPagePrivilege(c, kUsersPage)) return;

    xlsx::Workbook wb;
    xlsx::Sheet& sheet = wb.addSheet("Data User");
    wb.setActive(sheet);

    const xlsx::Style header = spreadsheetHeaderStyle();
    const char* headers[] = {"Email*", "Nama Lengkap*", "Password*", "Role*"};
    for (int col = 0; col < 4; ++col) sheet.writeText(0, col, headers[col], header);
    sheet.comment(0, 0, "Email harus unik dan tidak boleh sama dengan user lain", "Kelvara");
    sheet.comment(0, 3,
                  "Hanya bisa diisi: admin, guru, atau operator. Untuk operator, Group hanya bisa diatur manual "
                  "lewat web.",
                  "Kelvara");

    const std::string password = sampleSpreadsheetPassword();
    sheet.writeText(1, 0, "budi.santoso@sekolah.sch.id");
    sheet.writeText(1, 1, "Budi Santoso");
    sheet.writeText(1, 2, password);
    sheet.writeText(1, 3, "guru");
    sheet.writeText(2, 0, "siti.rahayu@sekolah.sch.id");
    sheet.writeText(2, 1, "Siti Rahayu");
    sheet.writeText(2, 2, password);
    sheet.writeText(2, 3, "operator");

    sheet.columnWidth(0, 0, 30);
    sheet.columnWidth(1, 1, 30);
    sheet.columnWidth(2, 2, 20);
    sheet.columnWidth(3, 3, 15);

    sendWorkbook(c, wb, "template_import_user.xlsx");
}

namespace {
constexpr const char* kAllEmailsSQL = "SELECT email FROM users";
constexpr const char* kInsertUserSQL =
    "INSERT INTO users (nama, email, password_hash, role, created_at) VALUES ($1, $2, $3, $4, NOW())";
}  // namespace

// Imports row by row, without a surrounding transaction: a row that fails is recorded with its
// error and the loop goes on, while rows inserted earlier stay. When readUploadedSheet returns
// nothing it has already answered, so the handler just leaves.
void importUserFromExcel(web::Context& c) {
    if (!checkPagePrivilege(c, kUsersPage)) return;
    auto rows = readUploadedSheet(c);
    if (!rows) return;

    std::unordered_set<std::string> knownEmails;
    try {
        for (const auto& r : c.db->query(kAllEmailsSQL)) knownEmails.insert(util::lowerUnicode(r[0].view()));
    } catch (const db::Error&) {
        // Without the list every row goes to the insert, where the unique key still holds.
    }

    ImportResult<UserExcelRow> result;
    // Starts at 1 to pass over the header. The index counts from 0 and spreadsheet rows from 1, so
    // the first data row, i = 1, is reported as row 2.
    for (std::size_t i = 1; i < rows->size(); ++i) {
        const auto& cells = (*rows)[i];
        // Blank rows leave no record, but they still advance i, so the numbers of later rows keep
        // matching the sheet.
        if (isBlankRow(cells)) continue;

        UserExcelRow r;
        r.row = static_cast<int>(i + 1);
        r.email = trimmedCell(cells, 0);
        r.nama = trimmedCell(cells, 1);
        r.passwordPlain = trimmedCell(cells, 2);
        r.role = util::lowerUnicode(trimmedCell(cells, 3));
        r.error = validateUserRow(r, knownEmails);

        if (r.error.empty()) {
            // Only a row that passed validation is hashed, so rejected rows do not cost a hash.
            if (auto hash = util::HashPassword(r.passwordPlain); !hash) {
                r.error = "Gagal mengenkripsi password";
            } else {
                try {
                    c.db->query(kInsertUserSQL, r.nama, r.email, *hash, r.role);
                    // Added only after the insert went through. A second row with the same address
                    // is then refused by validateUserRow, while an address whose insert failed may
                    // be tried again further down.
                    knownEmails.insert(util::lowerUnicode(r.email));
                    ++result.successCount;
                } catch (const db::Error& e) {
                    r.error = std::string("Database error: ") + e.what();
                }
            }
        }

        // Failed and inserted rows are both recorded. The move comes last because r is not to be
        // read afterwards.
        result.record(std::move(r));
    }
    // The status is 200 even if every row failed; the outcome of each row is in the result, not in
    // the status.
    c.json(200, toJson(result));
}
