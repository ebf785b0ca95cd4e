// Word import of questions: the upload route. The document is read by
// docx/soal_docx.h; each question it yields is stored as a row of the bank.
#include <charconv>
#include <optional>
#include <string>
#include <vector>

#include "config/console.h"
#include "db/pool.h"
#include "docx/soal_docx.h"
#include "exam/soal_cache.h"
#include "handlers/admin/privilege.h"
#include "handlers/audit_log.h"
#include "handlers/bank/bank_access.h"
#include "handlers/request_tx.h"
#include "handlers/routes.h"
#include "middleware/auth.h"
#include "util/unicode_text.h"
#include "web/http.h"

void uploadSoalFromDocx(web::Context& c);

void RegisterUploadSoalRoutes(web::App& app) {
    auto g = app.group("/api/admin", {middleware::AdminAuth});
    g.post("/bank/:id/upload-docx", uploadSoalFromDocx, web::kUploadBodyLimit);
}

namespace {

constexpr const char* kBankPage = "/admin/banksoal";

constexpr const char* kBankExistsSQL = "SELECT 1 FROM bank_soal WHERE id = $1";
constexpr const char* kInsertSoalSQL =
    "INSERT INTO soal (bank_id, tipe_soal, bobot, pertanyaan, opsi, kunci_jawaban, pembahasan, tingkat_kesulitan, "
    "parsial, is_active, created_by, created_at, updated_at) "
    "VALUES ($1, $2, $3, $4, $5::jsonb, $6::jsonb, $7, $8, $9, true, $10, NOW(), NOW()) RETURNING id";

// Stores one question as an active row of the bank; the error text on
// failure.
std::optional<std::string> insertSoalFromParsed(db::Pool& pool, int bankID, int userID, const ParsedSoal& s) {
    // Checked before the insert so that the upload report names the reason: pg needs exactly one
    // key, pgk one or more.
    if (s.tipeSoal == "pg" && s.kunci.size() != 1) return "soal PG harus memiliki tepat 1 jawaban";
    if (s.tipeSoal == "pgk" && s.kunci.empty()) return "soal PGK harus memiliki minimal 1 jawaban";
    // Stays NULL for types without options, since just the four types below fill it.
    db::Param opsi;
    web::Json kunci = web::Json::array();
    if (s.tipeSoal == "pg" || s.tipeSoal == "pgk") {
        web::Json o = web::Json::object();
        // Options are stored as one JSON object from letter to HTML.
        for (const auto& [letter, html] : s.opsi) o[letter] = html;
        opsi = o.dump();
    } else if (s.tipeSoal == "matriks" || s.tipeSoal == "menjodohkan") {
        opsi = s.matriksOpsi.dump();
    }
    if (s.tipeSoal == "matriks") {
        // One element per row, with null for a row without an answer, so positions keep matching
        // the rows: answers in rows one and three give [x, null, y].
        for (const auto& row : s.kunciMatriks) kunci.push_back(row ? web::Json(*row) : web::Json(nullptr));
    } else {
        // Every other type stores its key list as a JSON array, even with a single entry.
        kunci = s.kunci;
    }
    try {
        pool.query(kInsertSoalSQL, bankID, s.tipeSoal, s.bobot, s.pertanyaan, opsi, kunci.dump(), s.pembahasan,
                   s.tingkatKesulitan, s.parsial, userID);
    } catch (const db::Error& e) {
        return std::string("gagal insert ke database: ") + e.what();
    }
    return std::nullopt;
}

}  // namespace

void uploadSoalFromDocx(web::Context& c) {
    if (!checkPagePrivilege(c, kBankPage)) return;
    if (!checkBankWrite(c, c.param("id"))) return;
    const std::string idText = c.param("id");
    int bankID = 0;
    {
        // The whole text must be a decimal number that fits an int. from_chars would accept a
        // minus sign, so the first character must be a digit, which refuses "-5"; the end test
        // refuses "12abc", and "99999999999" fails with a range error. The existence query stands
        // last, so it runs only with a fully parsed id.
        const auto [end, ec] = std::from_chars(idText.data(), idText.data() + idText.size(), bankID);
        if (idText.empty() || !(idText.front() >= '0' && idText.front() <= '9') || ec != std::errc() || end != idText.data() + idText.size() ||
            c.db->query(kBankExistsSQL, bankID).empty()) {
            c.error(404, "Bank soal tidak ditemukan");
            return;
        }
    }
    // Stays null both when the part is missing and when the form cannot be read, so both get the
    // same 400.
    const web::UploadedFile* file = nullptr;
    try {
        file = c.formFile("file");
    } catch (const web::HttpError&) {
        // A body that is not a readable multipart form holds no file.
    }
    if (!file) {
        c.error(400, "File tidak ditemukan");
        return;
    }
    const std::string fileName = file->fileName;
    // The name is lowered for the comparison alone: "SOAL.DOCX" passes, and the audit row keeps
    // the name as uploaded.
    if (!util::lowerUnicode(fileName).ends_with(".docx")) {
        c.error(400, "File harus berformat .docx");
        return;
    }
    // A spooled upload is parsed where it lies; a small one is copied to a
    // temporary file first. Either is removed with the request.
    std::string path;
    // Getting the path can mean writing a small upload to disk, which can fail, hence a 500 and
    // not a 400.
    try {
        path = file->path();
    } catch (const std::exception& e) {
        config::logLine(std::string("uploadSoalFromDocx temporary file: ") + e.what());
        c.error(500, "Gagal menyimpan file temporary");
        return;
    }

    DocxParse parsed = parseDocxToSoals(path, bankID);
    // Refused only when there are errors and no question at all. If some questions were read, they
    // are stored and the parse errors go out with the 200 reply. No questions and no errors also
    // gives 200, with zero counts.
    if (parsed.soals.empty() && !parsed.errors.empty()) {
        c.json(400, web::Json{{"error", "Gagal parsing DOCX"}, {"parse_errors", parsed.errors}});
        return;
    }

    std::vector<std::string> insertErrors;
    int inserted = 0;
    // Each question is inserted on its own, so a failed one does not undo the others. The reported
    // number is the position among the parsed questions: index 2 is "Soal #3".
    for (std::size_t i = 0; i < parsed.soals.size(); ++i) {
        const ParsedSoal& s = parsed.soals[i];
        if (auto err = insertSoalFromParsed(*c.db, bankID, callerID(c), s))
            insertErrors.push_back("Soal #" + std::to_string(i + 1) + " (" + s.tipeSoal + "): " + *err);
        else
            ++inserted;
    }
    // Delivery reads the cache and scoring the table: a stale entry would let
    // them draw different questions.
    if (inserted > 0) InvalidateSoalCache(bankID);

    const int total = static_cast<int>(parsed.soals.size());
    // Written even when nothing was inserted, so the trail also shows uploads that stored no
    // question.
    insertAuditLog(*c.db, callerID(c), "upload_soal_docx", "bank_soal", bankID,
                   web::Json{{"filename", fileName}, {"total_parsed", total}, {"total_inserted", inserted}},
                   c.clientIP());
    c.json(200, web::Json{{"message", std::to_string(inserted) + " soal berhasil diupload dari " +
                                          std::to_string(total) + " soal yang di-parse"},
                          {"total_parsed", total},
                          {"total_inserted", inserted},
                          {"parse_errors", parsed.errors},
                          {"insert_errors", insertErrors}});
}
