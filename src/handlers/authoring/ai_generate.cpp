// AI question generation: the free-model list, generating proposals for the
// teacher to review (nothing is stored), and saving the kept ones into a bank.
#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ai/ai_client.h"
#include "ai/generation.h"
#include "config/console.h"
#include "config/env.h"
#include "db/pool.h"
#include "exam/soal_cache.h"
#include "handlers/admin/privilege.h"
#include "handlers/audit_log.h"
#include "handlers/bank/bank_access.h"
#include "handlers/request_tx.h"
#include "handlers/routes.h"
#include "middleware/auth.h"
#include "util/html_sanitize.h"
#include "web/bind.h"

void getFreeModelsAI(web::Context& c);
void generateSoalAI(web::Context& c);
void saveGeneratedSoal(web::Context& c);

void RegisterAIGenerateRoutes(web::App& app) {
    auto g = app.group("/api/admin", {middleware::AdminAuth});
    g.get("/ai/free-models", getFreeModelsAI);
    g.post("/banksoal/:id/generate-soal", generateSoalAI);
    g.post("/banksoal/:id/save-generated", saveGeneratedSoal);
}

namespace {

// Generating and saving are paid calls and writes: the generation page's check.
constexpr const char* kGeneratePage = "/admin/banksoal/generate";
constexpr std::chrono::seconds kFreeModelsTimeout{10};
constexpr std::size_t kMaxFreeModels = 5;

// A fetched list keeps its order and is cut to its first five ids, so twelve become five. An empty
// fetch falls back to the built-in list, which is returned whole.
std::vector<std::string> firstFreeModels() {
    auto ids = getOpenRouterFreeModels(kFreeModelsTimeout);
    if (ids.empty()) return builtinFreeModels;
    if (ids.size() > kMaxFreeModels) ids.resize(kMaxFreeModels);
    return ids;
}

}  // namespace

// GET /ai/free-models: at most five free models, else the built-in ones.
void getFreeModelsAI(web::Context& c) { c.json(200, web::Json{{"data", firstFreeModels()}}); }

// POST /banksoal/:id/generate-soal: proposals from the first model that
// gives any; a bad key or missing credit ends the request at once.
void generateSoalAI(web::Context& c) {
    if (!checkPagePrivilege(c, kGeneratePage)) return;
    const std::string apiKey = config::env("OPENROUTER_API_KEY");
    if (apiKey.empty()) {
        c.json(400, web::Json{{"error", "API Key OpenRouter belum dikonfigurasi"},
                              {"error_type", "no_api_key"},
                              {"detail", "Tambahkan OPENROUTER_API_KEY di file .env lalu restart server."}});
        return;
    }
    auto body = c.jsonBody();
    // A missing body and a body that does not parse into a request both end as an empty optional,
    // so they share one 400.
    auto req = body ? generateRequestFromJson(*body) : std::nullopt;
    if (!req) {
        c.error(400, "Format request tidak valid");
        return;
    }
    if (req->mapel.empty()) {
        c.error(400, "Mata pelajaran wajib diisi");
        return;
    }
    // The sum over the question types is what is limited, to 1 through 30, before a prompt is
    // built or a model is called. It also sets the timeout further down.
    const long long total = req->total();
    if (total < 1) {
        c.error(400, "Jumlah soal harus minimal 1");
        return;
    }
    if (total > 30) {
        c.error(400, "Maksimal 30 soal per generate");
        return;
    }

    // The clamped number goes into both prompts, so the system and the user prompt agree on how
    // many options a question has.
    const int jumlahOpsi = clampJumlahOpsi(req->jumlahOpsi);
    const std::string systemPrompt = buildSystemPrompt(jumlahOpsi, req->withPembahasan);
    const std::string userPrompt = buildUserPrompt(*req, jumlahOpsi);
    // firstFreeModels is handed over as a function, not as a list, so its network fetch of up to
    // 10 seconds happens only if generationModels calls it.
    const auto models = generationModels(*req, config::env("OPENROUTER_MODEL"), firstFreeModels);
    const auto timeout = generationTimeout(total);

    std::string lastType, lastError;
    // Models are tried one after another, each call with the full timeout, so waits can add up:
    // three models at 60 seconds each may take 180 seconds.
    for (const auto& model : models) {
        auto res = callOpenRouter(apiKey, model, systemPrompt, userPrompt, timeout);
        // The key, like the credit checked next, belongs to the account and not to the model, so
        // trying the next model would not help.
        if (res.errorType == "invalid_api_key") {
            c.json(422, web::Json{{"error", "API Key OpenRouter tidak valid atau kedaluwarsa."},
                                  {"error_type", "invalid_api_key"},
                                  {"detail", "Periksa kembali OPENROUTER_API_KEY di file .env lalu restart server."}});
            return;
        }
        if (res.errorType == "insufficient_credits") {
            c.json(402, web::Json{{"error", "Saldo OpenRouter tidak mencukupi untuk generate soal."},
                                  {"error_type", "insufficient_credits"},
                                  {"detail", "Top up saldo di " + openRouterDashboardURL()}});
            return;
        }
        // A result may hold both questions and an error type, as when the reply was cut off. The
        // questions are still returned, with a warning. An output with no questions counts as a
        // failure and moves on to the next model.
        if (res.output && !res.output->soal.empty()) {
            web::Json data = web::Json::array();
            for (const auto& s : res.output->soal) data.push_back(toJson(s));
            web::Json reply = {{"data", std::move(data)}, {"model_used", model}, {"total", res.output->soal.size()}};
            if (!res.errorType.empty())
                reply["warning"] = fmt::format("Sebagian soal berhasil dihasilkan ({} soal). Kemungkinan respons AI "
                                               "terpotong: {}",
                                               res.output->soal.size(), res.error);
            c.json(200, reply);
            return;
        }
        config::logLine(fmt::format("[AI Generate] Model {} failed ({}): {}, trying next...", model, res.errorType,
                                    res.error));
        // Each failure overwrites the one before, so the final reply describes the last model
        // tried.
        lastType = res.errorType;
        lastError = res.error;
    }
    // lastType is empty when no model was tried or when the last one gave no questions without
    // naming an error; the reply then says generation_failed.
    c.json(500, web::Json{{"error", generationFailureMessage(lastType, lastError, timeout)},
                          {"error_type", lastType.empty() ? "generation_failed" : lastType}});
}

// POST /banksoal/:id/save-generated: one insert per kept question of the
// four generated types; failed rows are skipped.
namespace {
constexpr const char* kBankExistsSQL = "SELECT EXISTS(SELECT 1 FROM bank_soal WHERE id = $1)";
// The placeholders follow the argument order of the query call in saveGeneratedSoal. Options and
// key are cast to jsonb, so malformed text for either fails that row.
constexpr const char* kInsertGeneratedSQL =
    "INSERT INTO soal (bank_id, tipe_soal, bobot, pertanyaan, opsi, kunci_jawaban, pembahasan, tingkat_kesulitan, "
    "parsial, is_active, created_by, created_at, updated_at) "
    "VALUES ($1, $2, $3, $4, $5::jsonb, $6::jsonb, $7, $8, false, true, $9, NOW(), NOW()) RETURNING id";

bool isGeneratedType(const std::string& t) { return t == "pg" || t == "pgk" || t == "isian" || t == "essay"; }

// Model HTML reaches exam pages unfiltered: every text of the options too.
void removeScripting(web::Json& v) {
    // Strings are replaced in place. Arrays and objects are walked to any depth, but for an object
    // only the values are visited, not the keys. Numbers, booleans and null stay as they are.
    if (v.is_string())
        v = util::removeScriptingHTML(v.get<std::string>());
    else if (v.is_structured())
        for (auto& e : v) removeScripting(e);
}

}  // namespace

void saveGeneratedSoal(web::Context& c) {
    // Two separate checks: the page privilege, then write access to this very bank. Both come
    // before the body is read.
    if (!checkPagePrivilege(c, kGeneratePage)) return;
    if (!checkBankWrite(c, c.param("id"))) return;
    auto body = c.jsonBody();
    auto items = body ? soalListFromJson(*body) : std::nullopt;
    if (!items) {
        c.error(400, "Format request tidak valid");
        return;
    }
    if (items->empty()) {
        c.error(400, "Tidak ada soal untuk disimpan");
        return;
    }
    const std::string bankID = c.param("id");
    // Stays false when the lookup throws, as for an id the database cannot read, so that case gets
    // the same 404 as a missing bank.
    bool exists = false;
    try {
        exists = c.db->query(kBankExistsSQL, bankID)[0][0].asBool();
    } catch (const db::Error&) {
    }
    if (!exists) {
        c.error(404, "Bank soal tidak ditemukan");
        return;
    }

    std::vector<int> ids;
    // No transaction spans the loop: a row that fails is logged, and those already inserted stay.
    // The ids collected here are the rows really stored.
    for (auto& s : *items) {
        if (!isGeneratedType(s.tipeSoal)) continue;
        std::string pertanyaan = util::removeScriptingHTML(s.pertanyaan);
        std::optional<std::string> pembahasan;
        if (s.pembahasan) pembahasan = util::removeScriptingHTML(*s.pembahasan);
        if (s.opsi) removeScripting(*s.opsi);
        try {
            // A weight of zero or less becomes 1, so 0 and -2 are stored as 1 while 5 stays 5.
            auto r = c.db->query(kInsertGeneratedSQL, bankID, s.tipeSoal, s.bobot > 0 ? s.bobot : 1, pertanyaan, s.opsi,
                                 s.kunciJawaban, pembahasan, s.tingkatKesulitan, callerID(c));
            ids.push_back(r[0][0].asInt());
        } catch (const db::Error& e) {
            config::logLine(std::string("[AI Generate] Failed to save soal: ") + e.what());
        }
    }
    // Reached when each insert failed, and also when no item had one of the four types. No audit
    // row is written and the cache is left alone.
    if (ids.empty()) {
        c.error(500, "Gagal menyimpan soal");
        return;
    }
    // The audit row counts the stored ids, not the submitted items: five sent with one failed
    // insert gives a count of 4.
    insertAuditLog(*c.db, callerID(c), "ai_generate_soal", "bank_soal", c.paramInt("id"),
                   web::Json{{"count", ids.size()}, {"soal_ids", ids}}, c.clientIP());
    // Delivery and the score engine must draw from the same rows.
    if (int bank = c.paramInt("id"); bank != 0) InvalidateSoalCache(bank);
    c.json(200, web::Json{{"message", fmt::format("{} soal berhasil disimpan ke bank soal", ids.size())},
                          {"saved", ids.size()},
                          {"soal_ids", ids}});
}
