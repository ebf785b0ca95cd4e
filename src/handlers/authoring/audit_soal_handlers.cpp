// Question audit of a bank: rule checks on every question, then the AI model
// on all questions with text in one call. Reads only.
#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ai/ai_client.h"
#include "ai/soal_audit.h"
#include "config/console.h"
#include "config/env.h"
#include "db/pool.h"
#include "handlers/bank/bank_access.h"
#include "handlers/routes.h"
#include "middleware/auth.h"
#include "web/http.h"

void auditSoalAI(web::Context& c);

void RegisterAuditSoalRoutes(web::App& app) {
    auto g = app.group("/api/admin", {middleware::AdminAuth});
    g.post("/banksoal/:id/soal/audit", auditSoalAI);
}

namespace {

// Options and key are read as raw JSON text for the checks. The id order fixes the numbering of
// the results.
constexpr const char* kSoalAuditSQL =
    "SELECT id, tipe_soal, pertanyaan, opsi::text, kunci_jawaban::text, pembahasan "
    "FROM soal WHERE bank_id = $1 ORDER BY id";

constexpr std::chrono::seconds kAuditTimeout{90};
constexpr double kAuditTemperature = 0.1;
constexpr const char* kAuditFirstModel = "google/gemini-2.5-flash-lite";

}  // namespace

// POST /banksoal/:id/soal/audit: admins, and the bank's owner and collaborators.
void auditSoalAI(web::Context& c) {
    if (!checkBankWrite(c, c.param("id"))) return;
    db::Result rows;
    try {
        rows = c.db->query(kSoalAuditSQL, c.paramInt("id"));
    } catch (const db::Error& e) {
        config::logLine(std::string("[Audit Soal] query error: ") + e.what());
        c.error(500, "Gagal mengambil data soal");
        return;
    }

    // These three vectors run in parallel: index i is the same question in each. A skipped row is
    // added to none of them, and a new step must keep it so.
    std::vector<rawSoal> soal;
    std::vector<SoalAuditResult> results;
    std::vector<bool> toModel;
    for (const auto& row : rows) {
        if (row[0].isNull() || row[1].isNull() || row[2].isNull()) {
            config::logLine(fmt::format("[Audit Soal] scan error: NULL column in soal {}", row[0].str()));
            continue;
        }
        rawSoal s{row[0].asInt(), row[1].str(), row[2].str(), row[3].optStr(), row[4].optStr(), row[5].optStr()};
        SoalAuditResult r;
        r.soalID = s.id;
        // Numbers count the kept rows, so when the third of five rows is skipped, the fourth gets
        // number 3.
        r.nomor = static_cast<int>(results.size()) + 1;
        r.tipeSoal = s.tipeSoal;
        r.pertanyaanExcerpt = auditExcerpt(s.pertanyaan, 80);
        bool mediaOnly = false;
        // preCheckSoal returns the rule issues and sets mediaOnly through its reference. A
        // media-only question keeps its rule issues but is left out of the model's prompt.
        r.issues = preCheckSoal(s, mediaOnly);
        toModel.push_back(!mediaOnly);
        results.push_back(std::move(r));
        soal.push_back(std::move(s));
    }

    std::string modelUsed;
    const std::string apiKey = config::env("OPENROUTER_API_KEY");
    // Without a key, or with nothing to send, no call is made and model_used goes out as an empty
    // string.
    if (!apiKey.empty() && std::find(toModel.begin(), toModel.end(), true) != toModel.end()) {
        std::string prompt;
        for (std::size_t i = 0; i < soal.size(); ++i) {
            if (!toModel[i]) continue;
            if (!prompt.empty()) prompt += "\n---\n";
            prompt += buildSoalForAIPrompt(soal[i]);
        }
        // The preferred model goes first and is skipped when it turns up again among the
        // fallbacks, so it is not called twice.
        std::vector<std::string> models = {kAuditFirstModel};
        for (const auto& m : modelFallbacks)
            if (m != kAuditFirstModel) models.push_back(m);

        for (const auto& model : models) {
            auto res = callOpenRouterSimple(apiKey, model, auditSystemPrompt, prompt, kAuditTimeout, kAuditTemperature);
            // Key and credit problems hold for the other models too, so the loop stops. modelUsed
            // is still empty then, which leads to pre_check_only below.
            if (res.errorType == "invalid_api_key" || res.errorType == "insufficient_credits") {
                config::logLine(fmt::format("[Audit Soal] Fatal API error ({}): {}", res.errorType, res.error));
                break;
            }
            if (res.errorType.empty() && !res.text.empty()) {
                // The model's findings go into the results that already hold the rule issues, so
                // the reply carries one list.
                parseAIAuditResponse(res.text, results);
                modelUsed = model;
                break;
            }
            config::logLine(
                fmt::format("[Audit Soal] Model {} failed ({}): {}, trying next...", model, res.errorType, res.error));
        }
        // Tells a model run that failed from one that was not attempted; the rule results are
        // returned with 200 in both cases.
        if (modelUsed.empty()) {
            config::logLine("[Audit Soal] All AI models failed or timed out. Returning pre-check results only.");
            modelUsed = "pre_check_only";
        }
    }

    web::Json list = web::Json::array();
    for (const auto& r : results) list.push_back(toJson(r));
    c.json(200, web::Json{{"results", std::move(list)}, {"stats", toJson(auditStats(results))}, {"model_used", modelUsed}});
}
