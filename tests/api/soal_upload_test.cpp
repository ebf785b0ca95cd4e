// Word import over the API: the guards, documents written by LibreOffice
// (every question type, pictures, the served template) and generated ones
// (stored shapes, refusals, crafted picture names), parallel imports.
//
// questions.rows.json holds the rows questions.docx stores; rewrite it with
// KELVARA_UPDATE_GOLDEN=1 after checking a change by hand.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <set>
#include <string>
#include <vector>

#include <re2/re2.h>

#include "bank_fixtures.h"
#include "docx_gen.h"
#include "image_inspect.h"

namespace {

using bfx::Json;
namespace fs = std::filesystem;

// Rooted at KELVARA_SOURCE_DIR, so the golden file that EveryTypeFromLibreOffice rewrites is the
// one lying beside the documents there.
const fs::path kFixtures = fs::path(KELVARA_SOURCE_DIR) / "tests/fixtures/docx";

// The accounts shared by the tests, each with its own HTTP client. Nearly everything is uploaded
// as the teacher; the administrator is needed only in Guards, to get past the ownership refusal
// and reach the answer for a missing bank.
struct Actors {
    bfx::Staff guru = bfx::staff("guru");
    bfx::Staff admin = bfx::admin();
};

// A function-local static, so the accounts are set up when a test first asks for them and not
// during program start-up. The same pair then lasts for the whole run, and C++ guarantees that
// even concurrent first calls build it once.
Actors& actors() {
    static Actors a;
    return a;
}

// The bank id is text and goes into the path as given, which lets Guards send ids that are no
// number or too large for one. The declared content type is the same for every upload, so cases
// differ only by account, bank, file name and bytes.
kt::HttpResponse upload(kt::HttpClient& http, const std::string& bankID, const std::string& bytes,
                        const std::string& fileName = "soal.docx") {
    return http.multipart("POST", "/api/admin/bank/" + bankID + "/upload-docx", {},
                          {kt::FilePart{"file", fileName, "application/octet-stream", bytes}});
}

// Sends as the shared teacher, who is also the owner newBank() gives each bank.
// ParallelImportsIntoOneBank uses the other overload, so that each task can bring its own client.
kt::HttpResponse upload(int bankID, const std::string& bytes, const std::string& fileName = "soal.docx") {
    return upload(actors().guru.http, std::to_string(bankID), bytes, fileName);
}

std::string fixture(const std::string& name) { return kt::readFile((kFixtures / name).string()); }

// Each test takes a fresh bank, so its row, file and audit counts start at zero whatever ran
// before.
int newBank() { return bfx::bank(actors().guru.id); }

// The bank's rows as the import stored them, in id order.
Json storedRows(int bankID) {
    Json rows = Json::array();
    // bobot is read as text so that the stored decimal is compared exactly, "1.25" and not a
    // rounded float. Row ids and bank ids are left out because they change from run to run and
    // could not be held in a golden file.
    auto r = bfx::pool().query(
        "SELECT tipe_soal, bobot::text, pertanyaan, opsi::text, kunci_jawaban::text, pembahasan, tingkat_kesulitan, "
        "parsial, is_active, created_by FROM soal WHERE bank_id = $1 ORDER BY id",
        bankID);
    for (const auto& row : r) {
        // NULL and empty text stay apart here: an essay without options gives null for opsi, while
        // a missing explanation gives "" for pembahasan. kunci_jawaban has no NULL branch, as an
        // essay stores an empty array there.
        rows.push_back(Json{{"tipe_soal", row[0].str()},
                            {"bobot", row[1].str()},
                            {"pertanyaan", row[2].str()},
                            {"opsi", row[3].isNull() ? Json(nullptr) : Json::parse(row[3].str())},
                            {"kunci_jawaban", Json::parse(row[4].str())},
                            {"pembahasan", row[5].isNull() ? Json(nullptr) : Json(row[5].str())},
                            {"tingkat_kesulitan", row[6].str()},
                            {"parsial", row[7].asBool()},
                            {"is_active", row[8].asBool()},
                            {"created_by", row[9].asInt()}});
    }
    return rows;
}

// The /storage URLs of every img element in the text.
std::vector<std::string> imageURLs(const std::string& html) {
    std::vector<std::string> urls;
    re2::StringPiece in(html);
    std::string url;
    // Each match moves the input forward, so the loop ends at the first search that finds nothing.
    // The pattern is the exact tag with only these attributes in this order; a tag that gained
    // another attribute through a quote in its file name would not match, and the caller's count
    // would come out short.
    while (RE2::FindAndConsume(&in, R"re(<img src="([^"]*)" alt="image" style="max-width:100%;"/>)re", &url))
        urls.push_back(url);
    return urls;
}

// Maps a URL to the file on disk by swapping the "/storage/" prefix for the uploads directory:
// /storage/12/x.png is read from 12/x.png below it. The prefix is cut by length and not checked.
std::string storedFile(const std::string& url) {
    return kt::readFile((bfx::uploads() / url.substr(std::string("/storage/").size())).string());
}

std::size_t filesIn(int bankID) {
    const fs::path dir = bfx::uploads() / std::to_string(bankID);
    // A bank without a directory counts as zero files; directory_iterator would throw on a missing
    // path.
    if (!fs::exists(dir)) return 0;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(DocxImport, Guards) {
    const int bank = newBank();
    // A well-formed document, so that the refusals for bank and file name cannot be put down to
    // its content.
    const std::string docx = kt::makeDocx(kt::docxQuestion({{"Tipe", "essay"}, {"Teks", "Soal"}}));
    struct Case {
        const char* name;
        std::string bankID;
        std::string fileName;
        std::string bytes;
        int status;
        std::string error;
        bool byAdmin = false;  // a teacher is refused a bank that is not there before this check
    };
    // "1x" would pass as bank 1 if only the leading digits were read, and the twenty-digit id is
    // beyond 64 bits; both must answer like a missing bank. The name "docx" has the letters but no
    // dot. X.DOCX gets past the name check in upper case and fails only when its bytes are opened,
    // hence the different message.
    const Case cases[] = {
        {"unknown bank", "999999", "a.docx", docx, 404, "Bank soal tidak ditemukan", true},
        {"bank id not a number", "1x", "a.docx", docx, 404, "Bank soal tidak ditemukan", true},
        {"bank id too large", "99999999999999999999", "a.docx", docx, 404, "Bank soal tidak ditemukan", true},
        {"unknown bank, by a teacher", "999999", "a.docx", docx, 403, "Akses ditolak"},
        {"word 97 document", std::to_string(bank), "lama.doc", docx, 400, "File harus berformat .docx"},
        {"no extension", std::to_string(bank), "docx", docx, 400, "File harus berformat .docx"},
        {"text named X.DOCX", std::to_string(bank), "X.DOCX", "sekadar teks", 400, "Gagal parsing DOCX"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        auto r = upload(tc.byAdmin ? actors().admin.http : actors().guru.http, tc.bankID, tc.bytes, tc.fileName);
        EXPECT_EQ(r.status, tc.status) << r.body;
        EXPECT_EQ(r.json()["error"], tc.error);
    }
    // Repeats the last case to look at the detail list. Only the start of the message is fixed;
    // the reason after it is left open.
    auto text = upload(bank, "sekadar teks", "X.DOCX");
    ASSERT_EQ(text.json()["parse_errors"].size(), 1u);
    EXPECT_EQ(text.json()["parse_errors"][0].get<std::string>().rfind("Gagal membuka DOCX: ", 0), 0u);

    const std::string path = "/api/admin/bank/" + std::to_string(bank) + "/upload-docx";
    // Three ways to arrive without a file give the same answer: "file" sent as a plain form field,
    // a JSON body, and a multipart body that breaks off before any complete part.
    auto noFile = actors().guru.http.multipart("POST", path, {{"file", "bukan berkas"}}, {});
    EXPECT_EQ(noFile.status, 400);
    EXPECT_EQ(noFile.json()["error"], "File tidak ditemukan");
    auto notMultipart = actors().guru.http.post(path, Json{{"file", "x"}});
    EXPECT_EQ(notMultipart.status, 400);
    EXPECT_EQ(notMultipart.json()["error"], "File tidak ditemukan");
    auto broken = actors().guru.http.postRaw(path, "--b\r\nrusak", "multipart/form-data; boundary=b");
    EXPECT_EQ(broken.status, 400);
    EXPECT_EQ(broken.json()["error"], "File tidak ditemukan");

    // The page check comes first: an operator is refused even for a missing bank.
    auto op = bfx::staff("operator");
    for (const std::string& id : {std::to_string(bank), std::string("999999")}) {
        auto r = upload(op.http, id, docx);
        EXPECT_EQ(r.status, 403);
        EXPECT_EQ(r.json()["error"], "Akses ditolak");
    }
    // No refusal above may leave a row behind.
    EXPECT_EQ(bfx::count("SELECT COUNT(*) FROM soal WHERE bank_id = $1", bank), 0);
}

TEST(DocxImport, EveryTypeFromLibreOffice) {
    const int bank = newBank();
    auto r = upload(bank, fixture("questions.docx"), "Soal Latihan.docx");
    ASSERT_EQ(r.status, 200) << r.body;
    // The whole body is compared, so an added or missing field fails as well as a wrong count.
    EXPECT_EQ(r.json(), (Json{{"message", "6 soal berhasil diupload dari 6 soal yang di-parse"},
                              {"total_parsed", 6},
                              {"total_inserted", 6},
                              {"parse_errors", Json::array()},
                              {"insert_errors", Json::array()}}));
    Json rows = storedRows(bank);
    for (auto& row : rows) {
        EXPECT_EQ(row["created_by"], actors().guru.id);
        // The teacher's id differs between databases, so it is checked above and then removed
        // before the golden comparison.
        row.erase("created_by");
    }
    const fs::path golden = kFixtures / "questions.rows.json";
    // Any value of the variable triggers the rewrite, even "0". The comparison below then reads
    // the file just written and passes, so an update run proves nothing about the rows.
    if (std::getenv("KELVARA_UPDATE_GOLDEN")) kt::writeFile(golden.string(), rows.dump(2) + "\n");
    EXPECT_EQ(rows, Json::parse(kt::readFile(golden.string())));

    auto audit = bfx::pool().query(
        "SELECT user_id, resource_type, details::text FROM audit_logs WHERE action = 'upload_soal_docx' AND "
        "resource_id = $1",
        bank);
    // The bank is new and had one upload, so exactly one audit row may name it.
    ASSERT_EQ(audit.size(), 1u);
    EXPECT_EQ(audit[0][0].asInt(), actors().guru.id);
    EXPECT_EQ(audit[0][1].str(), "bank_soal");
    // nlohmann::json keeps object keys sorted, so the order in which the database prints them does
    // not matter.
    EXPECT_EQ(nlohmann::json::parse(audit[0][2].str()),
              (nlohmann::json{{"filename", "Soal Latihan.docx"}, {"total_inserted", 6}, {"total_parsed", 6}}));
}

TEST(DocxImport, MixedDocumentCountsAndErrors) {
    const int bank = newBank();
    // One table for each outcome. The first is parsed but refused at insert for its two answers,
    // the second is parsed and fails in the database with weight 99999, the third is refused while
    // parsing for lack of KJ, the fourth is stored. That makes three parsed and one inserted, and
    // shows that earlier failures do not stop or undo a later question.
    const std::string body =
        kt::docxQuestion({{"Tipe", "pg"}, {"Teks", "Satu jawaban"}, {"A", "x"}, {"B", "y"}, {"KJ", "A, B"}}) +
        kt::docxQuestion({{"Tipe", "isian"}, {"Teks", "Isian"}, {"KJ", "a|b"}, {"Bobot", "99999"}}) +
        kt::docxQuestion({{"Tipe", "pgk"}, {"Teks", "Ditolak"}, {"A", "x"}}) +
        kt::docxQuestion({{"Tipe", "essay"}, {"Teks", "Esai"}, {"Bobot", "1.25"}});
    auto r = upload(bank, kt::makeDocx(body));
    ASSERT_EQ(r.status, 200) << r.body;
    const Json j = r.json();
    EXPECT_EQ(j["message"], "1 soal berhasil diupload dari 3 soal yang di-parse");
    EXPECT_EQ(j["total_parsed"], 3);
    EXPECT_EQ(j["total_inserted"], 1);
    EXPECT_EQ(j["parse_errors"], Json::array({"Tabel #3: field 'kj' tidak ditemukan untuk soal pgk"}));
    ASSERT_EQ(j["insert_errors"].size(), 2u);
    EXPECT_EQ(j["insert_errors"][0], "Soal #1 (pg): soal PG harus memiliki tepat 1 jawaban");
    // The rest of the message comes from the database, so only the prefix is compared.
    EXPECT_EQ(j["insert_errors"][1].get<std::string>().rfind("Soal #2 (isian): gagal insert ke database: ", 0), 0u)
        << j["insert_errors"][1];
    const Json rows = storedRows(bank);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["tipe_soal"], "essay");
    EXPECT_EQ(rows[0]["bobot"], "1.25");
    EXPECT_EQ(rows[0]["opsi"], nullptr);
    EXPECT_EQ(rows[0]["kunci_jawaban"], Json::array());
    EXPECT_EQ(rows[0]["pembahasan"], "");

    // Only refusals: nothing read is a failed parse; no table at all is not.
    auto refused = upload(bank, kt::makeDocx(kt::docxTable({{kt::docxPara("Tipe"), kt::docxPara("pg")}})));
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.json(), (Json{{"error", "Gagal parsing DOCX"},
                                    {"parse_errors", {"Tabel #1: tabel harus memiliki minimal 2 baris"}}}));
    auto empty = upload(bank, kt::makeDocx(kt::docxPara("Tanpa tabel")));
    EXPECT_EQ(empty.status, 200);
    EXPECT_EQ(empty.json(), (Json{{"message", "0 soal berhasil diupload dari 0 soal yang di-parse"},
                                  {"total_parsed", 0},
                                  {"total_inserted", 0},
                                  {"parse_errors", Json::array()},
                                  {"insert_errors", Json::array()}}));
    // Still the one essay from the first upload; neither of the last two added a row.
    EXPECT_EQ(storedRows(bank).size(), 1u);
}

TEST(DocxImport, PicturesFromLibreOffice) {
    const int bank = newBank();
    auto r = upload(bank, fixture("pictures.docx"));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["total_inserted"], 1);
    EXPECT_EQ(r.json()["parse_errors"], Json::array({"Tabel #2: field 'Tipe' tidak ditemukan"}));
    const Json row = storedRows(bank).at(0);

    // The extension is taken from the stored name and the loader from the stored bytes. They are
    // separate because they can disagree, as in row D.
    struct Want {
        std::string where;
        std::string html;
        std::string extension;
        std::string loader;
        int width, height;
        int quality;  // JPEG only
    };
    // A to C share their dimensions and differ in source size, and the expected JPEG quality falls
    // as the source grows: 95, 33, then 10. A quality of 0 skips that check for PNG.
    const Want wants[] = {
        {"teks", row["pertanyaan"], ".png", "VipsForeignLoadPngBuffer", 250, 167, 0},
        {"A: 199,000 bytes", row["opsi"]["A"], ".jpeg", "VipsForeignLoadJpegBuffer", 500, 333, 95},
        {"B: 600,000 bytes", row["opsi"]["B"], ".jpeg", "VipsForeignLoadJpegBuffer", 500, 333, 33},
        {"C: 3,000,000 bytes", row["opsi"]["C"], ".jpeg", "VipsForeignLoadJpegBuffer", 500, 333, 10},
        {"D: GIF kept in name, JPEG inside", row["opsi"]["D"], ".gif", "VipsForeignLoadJpegBuffer", 250, 167, 95},
        // The word processor writes a WebP picture as PNG.
        {"E: WebP as written", row["opsi"]["E"], ".png", "VipsForeignLoadPngBuffer", 250, 167, 0},
        {"pembahasan: 250 wide", row["pembahasan"], ".png", "VipsForeignLoadPngBuffer", 250, 100, 0},
    };
    // The name must be a random (version 4) UUID in lower-case hex, inside this bank's own
    // directory. The group captures the extension, dot included.
    const RE2 name("/storage/" + std::to_string(bank) +
                   "/[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}(\\.[A-Za-z]+)");
    for (const auto& w : wants) {
        SCOPED_TRACE(w.where);
        const auto urls = imageURLs(w.html);
        ASSERT_EQ(urls.size(), 1u) << w.html;
        std::string ext;
        ASSERT_TRUE(RE2::FullMatch(urls[0], name, &ext)) << urls[0];
        EXPECT_EQ(ext, w.extension);
        const std::string bytes = storedFile(urls[0]);
        const kt::PictureInfo info = kt::inspectPicture(bytes);
        EXPECT_EQ(info.loader, w.loader);
        EXPECT_EQ(info.width, w.width);
        EXPECT_EQ(info.height, w.height);
        if (w.quality) {
            // A JPEG carries quantisation tables and no quality number, so the quality is
            // recognised by the luma DC entry.
            EXPECT_EQ(kt::jpegLumaDC(bytes), kt::expectedLumaDC(w.quality));
        }
    }
    // The refused table's picture was stored all the same.
    EXPECT_EQ(filesIn(bank), 8u);
}

TEST(DocxImport, CraftedPictureNames) {
    const int bank = newBank();
    const std::string png = kt::makePicture(40, 30, ".png");
    const std::string jpg = kt::makePicture(40, 30, ".jpg");
    const std::string webp = kt::makePicture(40, 30, ".webp");
    // Each entry gives the relationship id, the target it names, the path of the part in the
    // archive and the part's bytes. rId7 has a target but no part, and rId6 has a real part that
    // lies outside word/.
    const std::vector<kt::DocxPicture> pictures = {
        {"rId1", "media/skrip.php", "word/media/skrip.php", png},
        {"rId2", "media/Gambar.PNG", "word/media/Gambar.PNG", png},
        {"rId3", "media/foto.webp", "word/media/foto.webp", webp},
        {"rId4", "media/x.jpg\" onload=\"y", "word/media/x.jpg\" onload=\"y", jpg},
        {"rId5", "media/tanpa", "word/media/tanpa", jpg},
        {"rId6", "../media/luar.png", "media/luar.png", png},
        {"rId7", "media/hilang.png", "", ""},
        {"rId8", "media/sub/dalam.png", "word/media/sub/dalam.png", png},
        {"rId9", "media/rusak.png", "word/media/rusak.png", "bukan gambar"},
    };
    struct Want {
        const char* key;
        const char* relID;
        std::string extension;  // "" when no picture is stored
        std::string loader;
    };
    // The name decides only while its extension is acceptable: .PNG keeps its case and the tail
    // after .jpg is cut off, but .php and a missing extension are replaced by one that fits the
    // bytes. WebP, a target outside word/, a missing part and bytes that are no picture store
    // nothing, while a subfolder of media is fine.
    const Want wants[] = {
        {"A", "rId1", ".png", "VipsForeignLoadPngBuffer"},  {"B", "rId2", ".PNG", "VipsForeignLoadPngBuffer"},
        {"C", "rId3", "", ""},                              {"D", "rId4", ".jpg", "VipsForeignLoadJpegBuffer"},
        {"E", "rId5", ".jpg", "VipsForeignLoadJpegBuffer"}, {"F", "rId6", "", ""},
        {"G", "rId7", "", ""},                              {"H", "rId8", ".png", "VipsForeignLoadPngBuffer"},
        {"I", "rId9", "", ""},
    };
    // One type, one text and the single answer A make a valid question, so the row is stored
    // whatever happens to the pictures.
    std::vector<std::vector<std::string>> rows = {{kt::docxPara("Tipe"), kt::docxPara("pg")},
                                                  {kt::docxPara("Teks"), kt::docxPara("Gambar")},
                                                  {kt::docxPara("KJ"), kt::docxPara("A")}};
    // The text beside each picture shows that a dropped picture takes only itself away: the option
    // must remain as "<p>teks</p>".
    for (const auto& w : wants)
        rows.push_back({kt::docxPara(w.key), "<w:p>" + kt::docxPicture(w.relID) + "<w:r><w:t>teks</w:t></w:r></w:p>"});
    auto r = upload(bank, kt::makeDocx(kt::docxTable(rows), pictures));
    ASSERT_EQ(r.status, 200) << r.body;
    const Json opsi = storedRows(bank).at(0)["opsi"];
    std::size_t stored = 0;
    for (const auto& w : wants) {
        SCOPED_TRACE(w.key);
        // The default turns a lost option into a readable failure under its key instead of an
        // exception that ends the test.
        const std::string html = opsi.value(w.key, "");
        const auto urls = imageURLs(html);
        if (w.extension.empty()) {
            EXPECT_TRUE(urls.empty()) << html;
            EXPECT_EQ(html, "<p>teks</p>");
            continue;
        }
        ASSERT_EQ(urls.size(), 1u) << html;
        EXPECT_TRUE(RE2::FullMatch(urls[0], "/storage/" + std::to_string(bank) + "/[0-9a-f-]{36}" +
                                               RE2::QuoteMeta(w.extension)))
            << urls[0];
        EXPECT_EQ(kt::inspectPicture(storedFile(urls[0])).loader, w.loader);
        ++stored;
    }
    // Five of the nine are stored (A, B, D, E and H). An equal file count means the refused ones
    // left nothing on disk either.
    EXPECT_EQ(filesIn(bank), stored);
}

TEST(DocxImport, ServedTemplateImportsCleanly) {
    const std::string source =
        kt::readFile((fs::path(KELVARA_SOURCE_DIR) / "frontend/public/template_soal.docx").string());
    // The built web application serves the same file.
    if (fs::exists(fs::path(KELVARA_SOURCE_DIR) / "frontend/dist/template_soal.docx")) {
        // Runs only where the web application has been built; elsewhere the test goes on with the
        // source copy alone.
        auto served = kt::suite().server->client().get("/template_soal.docx");
        EXPECT_EQ(served.status, 200);
        EXPECT_EQ(served.body, source);
    }
    const int bank = newBank();
    auto r = upload(bank, source, "template_soal.docx");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["total_parsed"], 6);
    EXPECT_EQ(r.json()["total_inserted"], 6);
    EXPECT_EQ(r.json()["parse_errors"], Json::array());
    EXPECT_EQ(r.json()["insert_errors"], Json::array());
    std::set<std::string> types;
    for (const auto& row : storedRows(bank)) types.insert(row["tipe_soal"].get<std::string>());
    // Six rows and six distinct types, so the template holds each type exactly once.
    EXPECT_EQ(types, (std::set<std::string>{"pg", "pgk", "essay", "isian", "matriks", "menjodohkan"}));
}

TEST(DocxImport, ParallelImportsIntoOneBank) {
    const int bank = newBank();
    const std::string pictures = fixture("pictures.docx");
    const std::string questions = fixture("questions.docx");
    // Declared after the bank and the documents, which the tasks capture by reference. If an
    // assertion leaves the test early, the futures are destroyed first, and those from std::async
    // wait for their tasks.
    std::vector<std::future<kt::HttpResponse>> calls;
    for (int i = 0; i < 4; ++i) {
        // std::launch::async gives each call its own thread; under the default policy the calls
        // could be deferred and run one by one in get(). i is captured by value because the loop
        // goes on changing it, and each task works on its own copy of the client.
        calls.push_back(std::async(std::launch::async, [&, i] {
            kt::HttpClient http = actors().guru.http;
            return upload(http, std::to_string(bank), i % 2 ? pictures : questions);
        }));
    }
    for (int i = 0; i < 4; ++i) {
        auto r = calls[i].get();
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(r.json()["total_inserted"], i % 2 ? 1 : 6);
    }
    // Two imports of six questions and two of one make 14 rows.
    EXPECT_EQ(storedRows(bank).size(), 14u);
    // Each import of pictures.docx stores 8 files, so two make 16. A name used twice would
    // overwrite a file and lower the count.
    EXPECT_EQ(filesIn(bank), 16u);
}

}  // namespace
