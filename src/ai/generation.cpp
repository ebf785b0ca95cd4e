// AI question generation: the free-model list, generating proposals for the
// teacher to review (nothing is stored), and saving the kept ones into a bank.
#include "handlers/authoring/ai_generate.h"

#include <algorithm>
#include <climits>

#include <fmt/format.h>

#include "config/console.h"
#include "config/env.h"
#include "db/pool.h"
#include "exam/soal_cache.h"
#include "ai/ai_client.h"
#include "handlers/audit_log.h"
#include "handlers/bank/bank_access.h"
#include "handlers/admin/privilege.h"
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

const std::vector<std::string> builtinFreeModels = {
    "google/gemini-2.0-flash-lite-preview-02-05:free",
    "stepfun/step-3.5-flash:free",
    "qwen/qwen-2.5-72b-instruct:free",
    "meta-llama/llama-3-8b-instruct:free",
};

namespace {

// Generating and saving are paid calls and writes: the generation page's check.
constexpr const char* kGeneratePage = "/admin/banksoal/generate";
constexpr std::chrono::seconds kFreeModelsTimeout{10};
constexpr std::size_t kMaxFreeModels = 5;

std::vector<std::string> firstFreeModels() {
    auto ids = getOpenRouterFreeModels(kFreeModelsTimeout);
    if (ids.empty()) return builtinFreeModels;
    if (ids.size() > kMaxFreeModels) ids.resize(kMaxFreeModels);
    return ids;
}

}  // namespace

// ---- request, prompts and model order -------------------------------------------

long long GenerateRequest::total() const {
    long long sum = 0;
    for (const auto& [type, n] : jumlah)
        if (__builtin_add_overflow(sum, n, &sum)) return n > 0 ? LLONG_MAX : LLONG_MIN;  // far beyond any limit
    return sum;
}

std::optional<GenerateRequest> generateRequestFromJson(const web::Json& body) {
    if (!body.is_object()) return std::nullopt;
    try {
        GenerateRequest r;
        r.mapel = web::getString(body, "mapel");
        r.bab = web::getString(body, "bab");
        r.materi = web::getString(body, "materi");
        if (auto it = body.find("jumlah"); it != body.end() && !it->is_null()) {
            if (!it->is_object()) return std::nullopt;
            for (const auto& [type, n] : it->items()) r.jumlah.emplace_back(type, web::optInt(*it, type).value_or(0));
        }
        r.tingkatKesulitan = web::getString(body, "tingkat_kesulitan");
        r.jumlahOpsi = web::optInt(body, "jumlah_opsi").value_or(0);
        r.promptKhusus = web::getString(body, "prompt_khusus");
        r.model = web::getString(body, "model");
        r.withPembahasan = web::getBool(body, "with_pembahasan");
        r.freeModelsOnly = web::getBool(body, "free_models_only");
        return r;
    } catch (const web::BindError&) {
        return std::nullopt;
    }
}

int clampJumlahOpsi(long long n) {
    if (n == 0) n = 5;
    return static_cast<int>(std::clamp<long long>(n, 3, 10));
}

std::string buildSystemPrompt(int jumlahOpsi, bool withPembahasan) {
    std::string keys;
    for (int i = 0; i < jumlahOpsi && i < 10; ++i) {
        if (i) keys += ", ";
        keys += static_cast<char>('a' + i);
    }
    const std::string pembahasan =
        withPembahasan ? "- \"pembahasan\": string HTML berisi penjelasan jawaban yang benar, gunakan tag <p>. Buat "
                         "penjelasan yang jelas dan edukatif."
                       : "- \"pembahasan\": null (tidak perlu pembahasan)";
    const std::string latexInOpsi = "- LaTeX di dalam opsi wajib berada di dalam \\( ... \\) atau \\[ ... \\]\n";

    std::string p;
    p += "Kamu adalah guru profesional yang ahli membuat soal ujian berkualitas tinggi. "
         "Tugasmu adalah membuat soal ujian dalam format JSON yang valid.\n\n";
    p += "ATURAN OUTPUT:\n"
         "- Output HARUS berupa JSON valid dengan format: {\"soal\": [...]}\n"
         "- Setiap soal memiliki field: tipe_soal, pertanyaan, opsi (untuk pg dan pgk), kunci_jawaban, pembahasan, "
         "tingkat_kesulitan, bobot\n"
         "- \"tipe_soal\" dan \"tingkat_kesulitan\" berupa string huruf kecil tanpa HTML\n"
         "- \"pertanyaan\", \"pembahasan\", dan \"opsi\" boleh berisi HTML (tag yang diizinkan: <p>, <strong>, <em>, "
         "<ul>, <ol>, <table>, <tr>, <td>, <th>)\n"
         "- Rumus matematika ditulis dalam LaTeX di antara \\( dan \\) untuk inline, atau \\[ dan \\] untuk blok\n"
         "- Teks berbahasa Indonesia mengikuti ejaan resmi (EYD) dan menggunakan bentuk kata baku\n"
         "- \"bobot\" selalu bernilai 1\n\n";
    p += "FORMAT PER TIPE SOAL:\n\n";
    p += "1. Pilihan Ganda (pg):\n"
         "- \"tipe_soal\": \"pg\"\n"
         "- \"opsi\": objek JSON dengan key " + keys +
         ", contoh: {\"a\": \"teks opsi A\", \"b\": \"teks opsi B\", ...}\n" + latexInOpsi +
         "- \"kunci_jawaban\": array berisi tepat 1 elemen, contoh: [\"b\"], yang harus merupakan salah satu key opsi\n" +
         pembahasan + "\n\n";
    p += "2. PG Kompleks (pgk):\n"
         "- \"tipe_soal\": \"pgk\"\n"
         "- \"opsi\": objek JSON dengan key " + keys +
         ", contoh: {\"a\": \"teks opsi A\", \"b\": \"teks opsi B\", ...}\n" + latexInOpsi +
         "- \"kunci_jawaban\": array berisi 2 elemen atau lebih, contoh: [\"a\", \"c\", \"d\"], semuanya harus key "
         "opsi\n" +
         pembahasan + "\n\n";
    p += "3. Isian Singkat (isian):\n"
         "- \"tipe_soal\": \"isian\"\n"
         "- \"opsi\": null\n"
         "- \"kunci_jawaban\": array berisi jawaban beserta variasi penulisan yang umum, contoh: [\"10000\", "
         "\"10.000\", \"Rp10.000\"]\n" +
         pembahasan + "\n\n";
    p += "4. Essay (essay):\n"
         "- \"tipe_soal\": \"essay\"\n"
         "- \"opsi\": null\n"
         "- \"kunci_jawaban\": array berisi 1 elemen berupa poin-poin kunci jawaban\n" +
         pembahasan + "\n\n";
    p += "ATURAN KUALITAS:\n"
         "- Soal harus jelas, tidak ambigu, dan sesuai tingkat kesulitan yang diminta\n"
         "- JANGAN membuat soal yang meminta siswa melihat gambar, karena gambar tidak dapat dibuat. Deskripsikan "
         "ilustrasi dengan kata-kata; jika gambar benar-benar diperlukan, sisipkan teks "
         "\"[⚠️ TAMBAHKAN GAMBAR DI SINI: {deskripsi gambar}]\"\n"
         "- Pengecoh (distractor) soal pg harus masuk akal\n"
         "- Soal pgk memiliki minimal 2 jawaban benar\n"
         "- Soal isian menyertakan variasi penulisan jawaban\n"
         "- Soal essay menguji pemahaman yang mendalam\n"
         "- Variasikan soal analisis, penerapan, dan evaluasi\n"
         "- JANGAN membuat soal yang dapat dijawab tanpa menguasai materi atau hanya dari teks soal itu sendiri";
    return p;
}

std::string buildUserPrompt(const GenerateRequest& req, int jumlahOpsi) {
    static constexpr std::pair<std::string_view, std::string_view> kLabels[] = {
        {"pg", "Pilihan Ganda"}, {"pgk", "PG Kompleks"}, {"isian", "Isian Singkat"}, {"essay", "Essay"}};
    std::vector<std::string> lines;
    lines.push_back("Mata Pelajaran: " + req.mapel);
    if (!req.bab.empty()) lines.push_back("Bab: " + req.bab);
    if (!req.materi.empty()) lines.push_back("Materi: " + req.materi);

    std::vector<std::string> counts;
    for (auto [type, label] : kLabels) {
        long long n = 0;
        for (const auto& [t, v] : req.jumlah)
            if (t == type) n = v;
        if (n > 0) counts.push_back(fmt::format("- {}: {} soal", label, n));
    }
    if (!counts.empty()) {
        lines.push_back("Jumlah soal yang dibutuhkan:");
        lines.insert(lines.end(), counts.begin(), counts.end());
    }
    if (req.tingkatKesulitan.empty() || req.tingkatKesulitan == "campuran")
        lines.push_back("Tingkat Kesulitan: campuran (variasikan antara mudah, sedang, sulit)");
    else
        lines.push_back("Tingkat Kesulitan: " + req.tingkatKesulitan);
    lines.push_back(fmt::format("Jumlah opsi untuk PG/PGK: {} opsi", jumlahOpsi));
    if (!req.promptKhusus.empty()) lines.push_back("\nInstruksi Tambahan: " + req.promptKhusus);
    lines.push_back("\nBuatkan soal sesuai spesifikasi di atas. Output dalam format JSON yang valid.");

    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += '\n';
        out += lines[i];
    }
    return out;
}

std::vector<std::string> generationModels(const GenerateRequest& req, const std::string& defaultModel,
                                          const std::function<std::vector<std::string>()>& freeModels) {
    if (req.freeModelsOnly) return freeModels();
    std::string chosen = !req.model.empty() ? req.model : !defaultModel.empty() ? defaultModel : modelFallbacks.front();
    std::vector<std::string> out = {chosen};
    for (const auto& m : modelFallbacks)
        if (m != chosen) out.push_back(m);
    return out;
}

std::chrono::milliseconds generationTimeout(long long total) {
    return std::chrono::minutes(std::max<long long>(total, 1));
}

std::string generationFailureMessage(const std::string& errorType, const std::string& error,
                                     std::chrono::milliseconds timeout) {
    if (errorType.empty()) return "Semua model AI gagal menghasilkan soal.";
    if (errorType == "timeout")
        return fmt::format("Timeout: AI tidak merespons dalam {}. Coba kurangi jumlah soal atau ganti model.",
                           compactDuration(timeout));
    if (errorType == "http_error") return "Koneksi ke OpenRouter gagal: " + error;
    if (errorType == "rate_limit")
        return "Model AI sedang sibuk / rate limit. Coba lagi dalam beberapa menit atau pilih model lain.";
    if (errorType == "parse_error") return "AI merespons tapi format output tidak valid: " + error;
    if (errorType == "empty_response")
        return "AI merespons tapi tidak menghasilkan soal apapun. Coba ubah materi atau prompt khusus.";
    return "Generate soal gagal: " + error;
}

// ---- handlers ---------------------------------------------------------------------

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
    auto req = body ? generateRequestFromJson(*body) : std::nullopt;
    if (!req) {
        c.error(400, "Format request tidak valid");
        return;
    }
    if (req->mapel.empty()) {
        c.error(400, "Mata pelajaran wajib diisi");
        return;
    }
    const long long total = req->total();
    if (total < 1) {
        c.error(400, "Jumlah soal harus minimal 1");
        return;
    }
    if (total > 30) {
        c.error(400, "Maksimal 30 soal per generate");
        return;
    }

    const int jumlahOpsi = clampJumlahOpsi(req->jumlahOpsi);
    const std::string systemPrompt = buildSystemPrompt(jumlahOpsi, req->withPembahasan);
    const std::string userPrompt = buildUserPrompt(*req, jumlahOpsi);
    const auto models = generationModels(*req, config::env("OPENROUTER_MODEL"), firstFreeModels);
    const auto timeout = generationTimeout(total);

    std::string lastType, lastError;
    for (const auto& model : models) {
        auto res = callOpenRouter(apiKey, model, systemPrompt, userPrompt, timeout);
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
        lastType = res.errorType;
        lastError = res.error;
    }
    c.json(500, web::Json{{"error", generationFailureMessage(lastType, lastError, timeout)},
                          {"error_type", lastType.empty() ? "generation_failed" : lastType}});
}

// POST /banksoal/:id/save-generated: one insert per kept question of the
// four generated types; failed rows are skipped.
namespace {
constexpr const char* kBankExistsSQL = "SELECT EXISTS(SELECT 1 FROM bank_soal WHERE id = $1)";
constexpr const char* kInsertGeneratedSQL =
    "INSERT INTO soal (bank_id, tipe_soal, bobot, pertanyaan, opsi, kunci_jawaban, pembahasan, tingkat_kesulitan, "
    "parsial, is_active, created_by, created_at, updated_at) "
    "VALUES ($1, $2, $3, $4, $5::jsonb, $6::jsonb, $7, $8, false, true, $9, NOW(), NOW()) RETURNING id";

bool isGeneratedType(const std::string& t) { return t == "pg" || t == "pgk" || t == "isian" || t == "essay"; }

// Model HTML reaches exam pages unfiltered: every text of the options too.
void removeScripting(web::Json& v) {
    if (v.is_string())
        v = util::removeScriptingHTML(v.get<std::string>());
    else if (v.is_structured())
        for (auto& e : v) removeScripting(e);
}

}  // namespace

void saveGeneratedSoal(web::Context& c) {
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
    for (auto& s : *items) {
        if (!isGeneratedType(s.tipeSoal)) continue;
        std::string pertanyaan = util::removeScriptingHTML(s.pertanyaan);
        std::optional<std::string> pembahasan;
        if (s.pembahasan) pembahasan = util::removeScriptingHTML(*s.pembahasan);
        if (s.opsi) removeScripting(*s.opsi);
        try {
            auto r = c.db->query(kInsertGeneratedSQL, bankID, s.tipeSoal, s.bobot > 0 ? s.bobot : 1, pertanyaan, s.opsi,
                                 s.kunciJawaban, pembahasan, s.tingkatKesulitan, callerID(c));
            ids.push_back(r[0][0].asInt());
        } catch (const db::Error& e) {
            config::logLine(std::string("[AI Generate] Failed to save soal: ") + e.what());
        }
    }
    if (ids.empty()) {
        c.error(500, "Gagal menyimpan soal");
        return;
    }
    insertAuditLog(*c.db, callerID(c), "ai_generate_soal", "bank_soal", c.paramInt("id"),
                   web::Json{{"count", ids.size()}, {"soal_ids", ids}}, c.clientIP());
    // Delivery and the score engine must draw from the same rows.
    if (int bank = c.paramInt("id"); bank != 0) InvalidateSoalCache(bank);
    c.json(200, web::Json{{"message", fmt::format("{} soal berhasil disimpan ke bank soal", ids.size())},
                          {"saved", ids.size()},
                          {"soal_ids", ids}});
}
