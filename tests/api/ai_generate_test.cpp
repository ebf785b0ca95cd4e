// AI question generation and saving through the real server, with the AI
// service played by the in-process stand-in.
#include <gtest/gtest.h>

#include "ai_fixtures.h"
#include "exam/soal_cache.h"
#include "handlers/routes.h"
#include "middleware/auth.h"
#include "web/http.h"

namespace {

using afx::Json;
using kt::AiReply;

// The order counts: the first entry is the model expected when the request names none, and the
// tests refer to entries by index. It has to follow the server's own order.
const std::vector<std::string> kFallbacks = {"google/gemini-2.5-flash-lite", "openai/gpt-oss-120b",
                                             "qwen/qwen3.5-flash-02-23", "deepseek/deepseek-v3.2"};
// The models expected, in this order, when free models are wanted but the service's list cannot be
// fetched.
const std::vector<std::string> kBuiltinFree = {
    "google/gemini-2.0-flash-lite-preview-02-05:free", "stepfun/step-3.5-flash:free",
    "qwen/qwen-2.5-72b-instruct:free", "meta-llama/llama-3-8b-instruct:free"};

// "Easy" is chosen because the two routes treat it differently: generation returns it as "mudah",
// while saving stores it unchanged. Only pg gets opsi, so the other types also cover the case of a
// missing key.
Json soal(const std::string& tipe, const std::string& text) {
    Json s = {{"tipe_soal", tipe}, {"pertanyaan", text}, {"kunci_jawaban", {"a"}}, {"tingkat_kesulitan", "Easy"},
              {"bobot", 1}};
    if (tipe == "pg") s["opsi"] = {{"a", "satu"}, {"b", "dua"}};
    return s;
}

// Builds the text of a model's reply, an object with the questions under "soal"; the tests then
// wrap, cut or send it as it is.
std::string output(std::initializer_list<Json> items) { return Json{{"soal", Json(items)}}.dump(); }

// update replaces whole top-level keys and does not merge below them: passing jumlah with matriks
// 3 drops the default pg 2.
Json genBody(Json overrides = Json::object()) {
    Json b = {{"mapel", "Matematika"}, {"jumlah", {{"pg", 2}}}, {"jumlah_opsi", 4}};
    b.update(overrides);
    return b;
}

// Requests for the model list are left out, so what remains is the order in which models were
// asked to generate.
std::vector<std::string> modelsTried() {
    std::vector<std::string> out;
    for (const auto& r : afx::env().standin.requests())
        if (r.path == "/api/v1/chat/completions") out.push_back(r.json()["model"]);
    return out;
}

// The AI service and the servers are shared by all tests, so SetUp clears what the last one left,
// while each test gets its own empty bank. The members are initialised in the order declared, so
// bank has to stay above the two paths built from its id.
class AiGenerate : public ::testing::Test {
protected:
    void SetUp() override { afx::env().standin.reset(); }
    kt::AiStandin& standin = afx::env().standin;
    kt::HttpClient admin = afx::admin(*afx::env().server);
    int bank = bfx::bank(afx::adminID());
    std::string generatePath = "/api/admin/banksoal/" + std::to_string(bank) + "/generate-soal";
    std::string savePath = "/api/admin/banksoal/" + std::to_string(bank) + "/save-generated";
};

TEST_F(AiGenerate, WithoutKeyNothingElseIsRead) {
    // The second body is not even JSON, yet it gets the same answer as the valid one, which shows
    // that the key is checked before the body is parsed.
    auto c = afx::admin(*afx::env().noKey);
    for (const std::string& body : {genBody().dump(), std::string("{not json")}) {
        auto r = c.request("POST", generatePath, body, {{"Content-Type", "application/json"}});
        ASSERT_EQ(r.status, 400) << r.body;
        EXPECT_EQ(r.json(), (Json{{"error", "API Key OpenRouter belum dikonfigurasi"},
                                  {"error_type", "no_api_key"},
                                  {"detail", "Tambahkan OPENROUTER_API_KEY di file .env lalu restart server."}}));
    }
    EXPECT_TRUE(standin.requests().empty());
}

TEST_F(AiGenerate, RequestsAreValidatedBeforeAnyCall) {
    // The limits apply to the sum of the counts: 25 + 6 = 31 is over 30, and 5 + -5 = 0 is under 1
    // although one type asks for five. A count sent as text is a format error, and a missing mapel
    // is treated like an empty one.
    struct Case {
        std::string body;
        std::string error;
    } cases[] = {
        {"{not json", "Format request tidak valid"},
        {R"({"mapel": "M", "jumlah": {"pg": "2"}})", "Format request tidak valid"},
        {genBody({{"mapel", ""}}).dump(), "Mata pelajaran wajib diisi"},
        {Json{{"jumlah", {{"pg", 1}}}}.dump(), "Mata pelajaran wajib diisi"},
        {genBody({{"jumlah", {{"pg", 25}, {"essay", 6}}}}).dump(), "Maksimal 30 soal per generate"},
        {genBody({{"jumlah", {{"pg", 0}}}}).dump(), "Jumlah soal harus minimal 1"},
        {genBody({{"jumlah", {{"pg", 5}, {"essay", -5}}}}).dump(), "Jumlah soal harus minimal 1"},
        {genBody({{"jumlah", Json::object()}}).dump(), "Jumlah soal harus minimal 1"},
    };
    for (const auto& tc : cases) {
        auto r = admin.request("POST", generatePath, tc.body, {{"Content-Type", "application/json"}});
        EXPECT_EQ(r.status, 400) << tc.body;
        EXPECT_EQ(r.json(), (Json{{"error", tc.error}})) << tc.body;
    }
    // Nothing may reach the AI service for a request that is refused.
    EXPECT_TRUE(standin.requests().empty());
}

TEST_F(AiGenerate, ProposalsComeBackUnsavedWithTheModelUsed) {
    // The reply is wrapped in a Markdown code fence, which has to be removed before the JSON can
    // be read.
    standin.pushChat(AiReply::completion("```json\n" + output({soal("pg", "Q1"), soal("essay", "Q2")}) + "\n```"));
    // Three questions are asked for and two come back: total counts what was received, and the
    // shortfall alone gives no warning. The option count 0 is replaced by 5, seen below as keys a
    // to e in the prompt.
    auto r = admin.post(generatePath, genBody({{"jumlah", {{"matriks", 3}}}, {"jumlah_opsi", 0}}));
    ASSERT_EQ(r.status, 200) << r.body;
    auto j = r.json();
    EXPECT_EQ(j["model_used"], kFallbacks[0]);
    EXPECT_EQ(j["total"], 2);
    EXPECT_FALSE(j.contains("warning"));
    ASSERT_EQ(j["data"].size(), 2u);
    // The level has been translated from "Easy" to "mudah"; the other fields pass through
    // unchanged.
    EXPECT_EQ(j["data"][0], (Json{{"tipe_soal", "pg"},
                                  {"pertanyaan", "Q1"},
                                  {"opsi", {{"a", "satu"}, {"b", "dua"}}},
                                  {"kunci_jawaban", {"a"}},
                                  {"tingkat_kesulitan", "mudah"},
                                  {"bobot", 1}}));
    EXPECT_FALSE(j["data"][1].contains("opsi"));
    // Generating only proposes questions. Storing them takes a separate call to the save route.
    EXPECT_EQ(bfx::pool().query("SELECT COUNT(*) FROM soal WHERE bank_id = $1", bank)[0][0].asInt(), 0);

    auto reqs = standin.requests();
    // The first model gave a usable answer, so no other may have been asked.
    ASSERT_EQ(reqs.size(), 1u);
    auto sent = reqs[0].json();
    EXPECT_EQ(reqs[0].header("Authorization"), std::string("Bearer ") + afx::kApiKey);
    EXPECT_EQ(reqs[0].header("HTTP-Referer"), "http://kelvara.test");
    EXPECT_EQ(sent["temperature"], 0.7);
    const std::string system = sent["messages"][0]["content"];
    const std::string user = sent["messages"][1]["content"];
    EXPECT_NE(system.find("dengan key a, b, c, d, e, contoh"), std::string::npos);
    EXPECT_NE(user.find("Jumlah opsi untuk PG/PGK: 5 opsi"), std::string::npos);
    // matriks counts toward the total but is not described to the model.
    EXPECT_EQ(user.find("Jumlah soal yang dibutuhkan:"), std::string::npos);
}

TEST_F(AiGenerate, ChosenModelGoesFirstThenTheOtherFallbacks) {
    // One failure is queued for each of the four models, so the request runs through the whole
    // list before giving up.
    for (int i = 0; i < 4; ++i) standin.pushChat(AiReply::withStatus(503, "busy"));
    auto r = admin.post(generatePath, genBody({{"model", kFallbacks[1]}}));
    ASSERT_EQ(r.status, 500) << r.body;
    EXPECT_EQ(r.json(), (Json{{"error", "Koneksi ke OpenRouter gagal: server OpenRouter sedang tidak tersedia (503)"},
                              {"error_type", "http_error"}}));
    // The chosen model moves to the front and is not tried again in its old place: the indexes run
    // 1, 0, 2, 3.
    EXPECT_EQ(modelsTried(), (std::vector<std::string>{kFallbacks[1], kFallbacks[0], kFallbacks[2], kFallbacks[3]}));
}

TEST_F(AiGenerate, FreeModelsOnlyFallsBackToTheBuiltInList) {
    // The list request fails, which forces the built-in free models. The model named in the body
    // is a paid fallback outside that list, and it must not be tried at all.
    standin.pushModels(AiReply::withStatus(500, "no list"));
    for (int i = 0; i < 4; ++i) standin.pushChat(AiReply::withStatus(429, "slow"));
    auto r = admin.post(generatePath, genBody({{"free_models_only", true}, {"model", kFallbacks[2]}}));
    ASSERT_EQ(r.status, 500) << r.body;
    EXPECT_EQ(r.json(), (Json{{"error", "Model AI sedang sibuk / rate limit. Coba lagi dalam beberapa menit atau "
                                        "pilih model lain."},
                              {"error_type", "rate_limit"}}));
    EXPECT_EQ(modelsTried(), kBuiltinFree);
    // The list is asked for before the first chat request, since it decides which models are
    // tried.
    EXPECT_EQ(standin.requests().front().path, "/api/v1/models");
}

TEST_F(AiGenerate, RateLimitedModelIsSkipped) {
    // The first model's failure leaves no trace once the second succeeds: model_used names the
    // second and there is no warning.
    standin.pushChat(AiReply::withStatus(429, "slow"));
    standin.pushChat(AiReply::completion(output({soal("isian", "Q")})));
    auto r = admin.post(generatePath, genBody());
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["model_used"], kFallbacks[1]);
    EXPECT_FALSE(r.json().contains("warning"));
}

TEST_F(AiGenerate, RefusedKeyAndMissingCreditStopAtOnce) {
    // The service's 401 reaches the caller as 422. One recorded request shows that the other
    // models are not tried, since they would be called with the same key.
    standin.pushChat(AiReply::withStatus(401, "bad key"));
    auto r = admin.post(generatePath, genBody());
    EXPECT_EQ(r.status, 422);
    EXPECT_EQ(r.json(), (Json{{"error", "API Key OpenRouter tidak valid atau kedaluwarsa."},
                              {"error_type", "invalid_api_key"},
                              {"detail", "Periksa kembali OPENROUTER_API_KEY di file .env lalu restart server."}}));
    EXPECT_EQ(standin.requests().size(), 1u);

    // Clearing the recorded request of the first half makes the count of 2 below refer to this
    // half alone.
    standin.reset();
    // A 503 moves on to the next model but missing credit ends the run, so two of the four models
    // are asked.
    standin.pushChat(AiReply::withStatus(503, "busy"));
    standin.pushChat(AiReply::serviceError(402, "no credit"));
    r = admin.post(generatePath, genBody());
    EXPECT_EQ(r.status, 402);
    EXPECT_EQ(r.json(), (Json{{"error", "Saldo OpenRouter tidak mencukupi untuk generate soal."},
                              {"error_type", "insufficient_credits"},
                              {"detail", "Top up saldo di https://openrouter.ai/settings/credits"}}));
    EXPECT_EQ(standin.requests().size(), 2u);
}

TEST_F(AiGenerate, CutOffReplyGivesAWarning) {
    // Dropping the last 20 characters cuts into the third question. The two complete ones are kept
    // and returned with a warning, so a partial result is still a 200.
    std::string full = output({soal("pg", "Q1"), soal("pg", "Q2"), soal("pg", "Q3")});
    standin.pushChat(AiReply::completion(full.substr(0, full.size() - 20)));
    auto r = admin.post(generatePath, genBody({{"jumlah", {{"pg", 3}}}}));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["total"], 2);
    EXPECT_EQ(r.json()["warning"], "Sebagian soal berhasil dihasilkan (2 soal). Kemungkinan respons AI terpotong: "
                                   "respons AI terpotong, berhasil diperbaiki (2 soal)");
}

TEST_F(AiGenerate, LastFailureDecidesTheMessage) {
    // Each of the four models fails in a different way: unavailable, rate limited, an empty
    // question list and plain text. Only the last one shapes the answer, so the earlier rate limit
    // is not mentioned and the snippet quotes "Maaf."
    standin.pushChat(AiReply::withStatus(503, "busy"));
    standin.pushChat(AiReply::withStatus(429, "slow"));
    standin.pushChat(AiReply::completion(R"({"soal": []})"));
    standin.pushChat(AiReply::completion("Maaf."));
    auto r = admin.post(generatePath, genBody());
    ASSERT_EQ(r.status, 500) << r.body;
    EXPECT_EQ(r.json()["error_type"], "parse_error");
    EXPECT_EQ(r.json()["error"],
              "AI merespons tapi format output tidak valid: format output AI tidak valid (JSON parse gagal). "
              "Cuplikan: Maaf.");
}

TEST_F(AiGenerate, FreeModelListRoute) {
    // The server without a key serves the list too; its cache stays its own.
    auto c = afx::admin(*afx::env().noKey);
    // The built-in list given after this failure must not be cached, or the second call below
    // would never see the new list.
    standin.pushModels(AiReply::withStatus(503, "down"));
    auto builtin = c.get("/api/admin/ai/free-models");
    ASSERT_EQ(builtin.status, 200);
    EXPECT_EQ(builtin.json(), (Json{{"data", kBuiltinFree}}));

    std::vector<AiReply::Model> listed;
    // Eight models are listed and five come back. The result does not follow the service's order:
    // the qwen entry was added last and comes out first.
    for (int i = 0; i < 7; ++i) listed.push_back({"vendor/m" + std::to_string(i) + ":free", "0", "0", "text->text"});
    listed.push_back({"qwen/late:free", "0", "0", "text->text"});
    standin.pushModels(AiReply::models(listed));
    auto five = c.get("/api/admin/ai/free-models");
    EXPECT_EQ(five.json(), (Json{{"data", {"qwen/late:free", "vendor/m0:free", "vendor/m1:free", "vendor/m2:free",
                                           "vendor/m3:free"}}}));
    EXPECT_EQ(c.get("/api/admin/ai/free-models").json(), five.json());  // from the cache
    // Three calls led to two requests: the failed one and the one that filled the cache.
    EXPECT_EQ(standin.requests().size(), 2u);
}

TEST_F(AiGenerate, PageRightsOfGenerateAndSave) {
    // An operator may read the model list but neither generate nor save. The check that follows
    // uses modelsTried and not all requests, because reading the list may itself contact the
    // service.
    auto op = afx::client(*afx::env().server, afx::staff("operator"));
    EXPECT_EQ(op.post(generatePath, genBody()).status, 403);
    EXPECT_EQ(op.post(savePath, Json{{"soal", {soal("pg", "Q")}}}).status, 403);
    EXPECT_EQ(op.get("/api/admin/ai/free-models").status, 200);
    EXPECT_TRUE(modelsTried().empty());

    // The bank belongs to the admin, so a teacher can generate for a bank owned by someone else;
    // without any token the answer is 401.
    auto guru = afx::client(*afx::env().server, afx::staff("guru"));
    standin.pushChat(AiReply::completion(output({soal("pg", "Q")})));
    EXPECT_EQ(guru.post(generatePath, genBody()).status, 200);
    EXPECT_EQ(afx::env().server->client().post(generatePath, genBody()).status, 401);
}

// ---- saving -------------------------------------------------------------------------

TEST_F(AiGenerate, SaveInsertsTheFourGeneratedTypesOnly) {
    // The weight 0 set on this question is stored as 1.00, while the explicit 3 on the essay is
    // kept.
    Json pg = soal("pg", "<p>Q pg</p>");
    pg["pembahasan"] = "<p>karena</p>";
    pg["bobot"] = 0;
    // Placed between two valid questions, the matriks one is skipped without failing the call:
    // three are sent, two are saved.
    Json matriks = soal("matriks", "Q m");
    Json essay = soal("essay", "Q essay");
    essay["bobot"] = 3;
    // The level is free text to the save route, so a value outside the usual ones is stored as it
    // came.
    essay["tingkat_kesulitan"] = "Sulit Sekali";
    auto r = admin.post(savePath, Json{{"soal", {pg, matriks, essay}}});
    ASSERT_EQ(r.status, 200) << r.body;
    auto j = r.json();
    EXPECT_EQ(j["message"], "2 soal berhasil disimpan ke bank soal");
    EXPECT_EQ(j["saved"], 2);
    ASSERT_EQ(j["soal_ids"].size(), 2u);

    // Sorting by id gives the order of insertion, which must match the order of soal_ids. The
    // weight is read as text to check its two decimals.
    auto rows = bfx::pool().query(
        "SELECT id, tipe_soal, bobot::text, pertanyaan, opsi::text, kunci_jawaban::text, pembahasan, "
        "tingkat_kesulitan, parsial, is_active, created_by FROM soal WHERE bank_id = $1 ORDER BY id",
        bank);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0][0].asInt(), j["soal_ids"][0].get<int>());
    EXPECT_EQ(rows[0][1].str(), "pg");
    EXPECT_EQ(rows[0][2].str(), "1.00");
    // The stored options are parsed before comparing, so spacing in the database's JSON text does
    // not matter.
    EXPECT_EQ(Json::parse(rows[0][4].str()), (Json{{"a", "satu"}, {"b", "dua"}}));
    EXPECT_EQ(rows[0][6].str(), "<p>karena</p>");
    EXPECT_EQ(rows[0][7].str(), "Easy");  // stored as the page sends it
    EXPECT_FALSE(rows[0][8].asBool());
    EXPECT_TRUE(rows[0][9].asBool());
    EXPECT_EQ(rows[0][10].asInt(), afx::adminID());
    EXPECT_EQ(rows[1][1].str(), "essay");
    EXPECT_EQ(rows[1][2].str(), "3.00");
    EXPECT_TRUE(rows[1][4].isNull());  // no opsi sent
    EXPECT_TRUE(rows[1][6].isNull());  // no pembahasan sent
    EXPECT_EQ(rows[1][7].str(), "Sulit Sekali");

    // One save writes one audit row, however many questions it stored. It is filed under the bank,
    // and its details hold the count and the new ids; the bank is new to this test, so exactly one
    // row can match.
    auto audit = bfx::pool().query(
        "SELECT user_id, resource_type, resource_id, details::text FROM audit_logs WHERE action = 'ai_generate_soal' "
        "AND resource_id = $1",
        bank);
    ASSERT_EQ(audit.size(), 1);
    EXPECT_EQ(audit[0][0].asInt(), afx::adminID());
    EXPECT_EQ(audit[0][1].str(), "bank_soal");
    EXPECT_EQ(Json::parse(audit[0][3].str()), (Json{{"count", 2}, {"soal_ids", j["soal_ids"]}}));
}

TEST_F(AiGenerate, SaveRemovesWhatRunsScript) {
    // The onclick attribute goes and the script element goes with its content, while the paragraph
    // and the backslashes of the formula must survive.
    Json s = soal("pg", "<p onclick=\"steal()\">Hitung \\(\\frac{1}{2}\\)<script>alert(1)</script></p>");
    // The image keeps its src and loses only onerror. The bare "<" inside the formula must not be
    // read as the start of a tag, or the rest of the text would be lost.
    s["opsi"] = {{"a", "<img src=\"/storage/1/x.png\" onerror=\"alert(1)\">"}, {"b", "<em>\\(x<y\\)</em>"}};
    // The link loses its address but keeps its element and text; the iframe disappears completely.
    s["pembahasan"] = "<a href=\"javascript:alert(1)\">lihat</a><iframe src=\"//evil\"></iframe>";
    auto r = admin.post(savePath, Json{{"soal", {s}}});
    ASSERT_EQ(r.status, 200) << r.body;
    auto rows = bfx::pool().query("SELECT pertanyaan, opsi::text, pembahasan FROM soal WHERE id = $1",
                                  r.json()["soal_ids"][0].get<int>());
    auto row = rows[0];
    EXPECT_EQ(row[0].str(), "<p>Hitung \\(\\frac{1}{2}\\)</p>");
    EXPECT_EQ(Json::parse(row[1].str()), (Json{{"a", "<img src=\"/storage/1/x.png\">"}, {"b", "<em>\\(x<y\\)</em>"}}));
    EXPECT_EQ(row[2].str(), "<a>lihat</a>");
}

TEST_F(AiGenerate, SaveRefusals) {
    Json heavy = soal("pg", "Q");
    heavy["bobot"] = 100000;
    // A bank id that is not a number is answered like an unknown bank, with 404. When none of the
    // questions has a type that can be saved, nothing is stored and the answer is 500, even though
    // the body was well formed.
    struct Case {
        std::string path, body;
        int status;
        std::string error;
    } cases[] = {
        {savePath, "{not json", 400, "Format request tidak valid"},
        {savePath, R"({"soal": [{"tipe_soal": 5}]})", 400, "Format request tidak valid"},
        {savePath, R"({"soal": []})", 400, "Tidak ada soal untuk disimpan"},
        {savePath, R"({})", 400, "Tidak ada soal untuk disimpan"},
        {"/api/admin/banksoal/999999/save-generated", Json{{"soal", {soal("pg", "Q")}}}.dump(), 404,
         "Bank soal tidak ditemukan"},
        {"/api/admin/banksoal/abc/save-generated", Json{{"soal", {soal("pg", "Q")}}}.dump(), 404,
         "Bank soal tidak ditemukan"},
        {savePath, Json{{"soal", {soal("matriks", "Q"), soal("benar", "Q")}}}.dump(), 500, "Gagal menyimpan soal"},
        // A weight the column cannot hold fails its own insert only.
        {savePath, Json{{"soal", {heavy, soal("pg", "Q")}}}.dump(), 200, ""},
    };
    for (const auto& tc : cases) {
        auto r = admin.request("POST", tc.path, tc.body, {{"Content-Type", "application/json"}});
        EXPECT_EQ(r.status, tc.status) << tc.body;
        // An empty error text marks the case that succeeds, where the number saved is checked
        // instead.
        if (!tc.error.empty()) {
            EXPECT_EQ(r.json(), (Json{{"error", tc.error}})) << tc.body;
        }
        if (tc.status == 200) {
            EXPECT_EQ(r.json()["saved"], 1) << r.body;
        }
    }
    // The single row is the normal question sent next to the overweight one in the last case, so
    // none of the refused requests stored anything in this bank.
    EXPECT_EQ(bfx::pool().query("SELECT COUNT(*) FROM soal WHERE bank_id = $1", bank)[0][0].asInt(), 1);
    EXPECT_EQ(bfx::pool().query("SELECT COUNT(*) FROM soal WHERE bank_id = 999999")[0][0].asInt(), 0);
}

// The question cache lives in the server's memory, so this runs the routes
// in this process against the suite's database.
TEST(AiGenerateCache, ASaveThatStoredRowsDropsTheBanksEntry) {
    web::App app;
    // The handlers take their database from the context, so this step has to set it before passing
    // control on to the routes.
    app.use([](web::Context& c) {
        c.db = &bfx::pool();
        c.next();
    });
    RegisterAIGenerateRoutes(app);
    auto call = [&](int bankID, const Json& body) {
        auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
        // The token is signed here for the real admin's id, since there is no login route in this
        // small app; it is valid for an hour from now.
        auto token = middleware::signToken(middleware::Claims{afx::adminID(), "admin", "Admin", now + 3600, now});
        web::Context c;
        c.req.method = "POST";
        // No HTTP parser runs here, so the target, the headers, the body and its size all have to
        // be filled in by hand.
        c.req.setTarget("/api/admin/banksoal/" + std::to_string(bankID) + "/save-generated");
        c.req.headers.set("Authorization", "Bearer " + token.value());
        c.req.headers.set("Content-Type", "application/json");
        c.req.body = body.dump();
        c.req.bodySize = c.req.body.size();
        app.handle(c);
        return c.res.status;
    };
    int bank = bfx::bank(afx::adminID());
    // The cached content is a dummy row, because the test only asks whether the bank has an entry.
    auto prime = [&] { SetSoalCache(bank, {Json{{"id", 1}}}); };

    prime();
    // A save that stores nothing must leave the entry alone. It is not primed again, so the next
    // save has this same entry to drop.
    EXPECT_EQ(call(bank, Json{{"soal", {soal("matriks", "Q")}}}), 500);
    EXPECT_TRUE(GetCachedSoal(bank));
    EXPECT_EQ(call(bank, Json{{"soal", {soal("pg", "Q")}}}), 200);
    EXPECT_FALSE(GetCachedSoal(bank));
}

}  // namespace
