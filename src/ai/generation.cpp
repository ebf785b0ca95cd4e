// AI question generation: the request, the prompts made of it, the order of
// the models and the reply when all of them fail.
#include "ai/generation.h"

#include <algorithm>
#include <climits>

#include <fmt/format.h>

#include "ai/ai_client.h"
#include "util/json.h"

const std::vector<std::string> builtinFreeModels = {
    "google/gemini-2.0-flash-lite-preview-02-05:free",
    "stepfun/step-3.5-flash:free",
    "qwen/qwen-2.5-72b-instruct:free",
    "meta-llama/llama-3-8b-instruct:free",
};

// ---- request, prompts and model order -------------------------------------------

long long GenerateRequest::total() const {
    long long sum = 0;
    // Negative counts and unknown types are added as they stand. On overflow the sum stops at the
    // end of the range that the current count was pushing towards, so adding 1 to LLONG_MAX
    // returns LLONG_MAX, and later entries are no longer looked at.
    for (const auto& [type, n] : jumlah)
        if (__builtin_add_overflow(sum, n, &sum)) return n > 0 ? LLONG_MAX : LLONG_MIN;  // far beyond any limit
    return sum;
}

std::optional<GenerateRequest> generateRequestFromJson(const util::Json& body) {
    if (!body.is_object()) return std::nullopt;
    try {
        GenerateRequest r;
        r.mapel = util::getString(body, "mapel");
        r.bab = util::getString(body, "bab");
        r.materi = util::getString(body, "materi");
        // A missing or null "jumlah" leaves the list empty, while a value of another type rejects
        // the request.
        if (auto it = body.find("jumlah"); it != body.end() && !it->is_null()) {
            if (!it->is_object()) return std::nullopt;
            // The count is looked up again by its name so that optInt does the type check and
            // throws BindError for a wrong one; a null count is stored as 0.
            for (const auto& [type, n] : it->items()) r.jumlah.emplace_back(type, util::optInt(*it, type).value_or(0));
        }
        r.tingkatKesulitan = util::getString(body, "tingkat_kesulitan");
        // The 0 for an absent number is not yet usable as an option count; clampJumlahOpsi turns
        // it into the default.
        r.jumlahOpsi = util::optInt(body, "jumlah_opsi").value_or(0);
        r.promptKhusus = util::getString(body, "prompt_khusus");
        r.model = util::getString(body, "model");
        r.withPembahasan = util::getBool(body, "with_pembahasan");
        r.freeModelsOnly = util::getBool(body, "free_models_only");
        return r;
    } catch (const util::BindError&) {
        // One member of the wrong type drops the whole request, so callers never see a half-filled
        // one.
        return std::nullopt;
    }
}

int clampJumlahOpsi(long long n) {
    // Must come before the clamp, which would otherwise turn 0 into 3 instead of the default.
    if (n == 0) n = 5;
    // Clamping happens in long long before the cast, so a huge number cannot wrap in int: 25 gives
    // 10 and -2 gives 3.
    return static_cast<int>(std::clamp<long long>(n, 3, 10));
}

std::string buildSystemPrompt(int jumlahOpsi, bool withPembahasan) {
    std::string keys;
    // Lists the option keys the model may use: 4 gives "a, b, c, d". The second bound ends the
    // list at "j" whatever the caller passes, and a count of 0 or less gives an empty list.
    for (int i = 0; i < jumlahOpsi && i < 10; ++i) {
        if (i) keys += ", ";
        keys += static_cast<char>('a' + i);
    }
    // The same line closes the section of all four question types, so the explanation is either
    // asked for everywhere or null everywhere.
    const std::string pembahasan =
        withPembahasan ? "- \"pembahasan\": string HTML berisi penjelasan jawaban yang benar, gunakan tag <p>. Buat "
                         "penjelasan yang jelas dan edukatif."
                       : "- \"pembahasan\": null (tidak perlu pembahasan)";
    // Goes into the pg and pgk sections only, the two types with options. The doubled backslashes
    // in these literals reach the model as single ones.
    const std::string latexInOpsi = "- LaTeX di dalam opsi wajib berada di dalam \\( ... \\) atau \\[ ... \\]\n";

    std::string p;
    p += "Kamu adalah guru profesional yang ahli membuat soal ujian berkualitas tinggi. "
         "Tugasmu adalah membuat soal ujian dalam format JSON yang valid.\n\n";
    // The text is joined with + and holds many literal braces; moved into a fmt::format string,
    // these would have to be doubled.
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
    // The key list is inserted here and again under pgk, so both types offer the same letters.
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
    // This type and essay are told to send null options, which is why neither uses the key list.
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
    // Fixes both the order of the count lines and the types that can appear in them. A type
    // outside this table adds no line, though total() still counts it.
    static constexpr std::pair<std::string_view, std::string_view> kLabels[] = {
        {"pg", "Pilihan Ganda"}, {"pgk", "PG Kompleks"}, {"isian", "Isian Singkat"}, {"essay", "Essay"}};
    std::vector<std::string> lines;
    lines.push_back("Mata Pelajaran: " + req.mapel);
    if (!req.bab.empty()) lines.push_back("Bab: " + req.bab);
    if (!req.materi.empty()) lines.push_back("Materi: " + req.materi);

    std::vector<std::string> counts;
    for (auto [type, label] : kLabels) {
        long long n = 0;
        // The search does not stop at a match, so with a repeated type the last count wins: pg 3
        // followed by pg 5 asks for 5.
        for (const auto& [t, v] : req.jumlah)
            if (t == type) n = v;
        if (n > 0) counts.push_back(fmt::format("- {}: {} soal", label, n));
    }
    // The heading is left out when no known type has a count above 0, so it never stands without a
    // list below it.
    if (!counts.empty()) {
        lines.push_back("Jumlah soal yang dibutuhkan:");
        lines.insert(lines.end(), counts.begin(), counts.end());
    }
    // An empty difficulty and "campuran" give the same line, which also tells the model what the
    // mix consists of.
    if (req.tingkatKesulitan.empty() || req.tingkatKesulitan == "campuran")
        lines.push_back("Tingkat Kesulitan: campuran (variasikan antara mudah, sedang, sulit)");
    else
        lines.push_back("Tingkat Kesulitan: " + req.tingkatKesulitan);
    // Takes the parameter and not req.jumlahOpsi, which may still be 0 or outside the permitted
    // range. Pass the same number to buildSystemPrompt, or the two prompts contradict each other.
    lines.push_back(fmt::format("Jumlah opsi untuk PG/PGK: {} opsi", jumlahOpsi));
    // The leading newline adds to the one from the join below, which puts a blank line before this
    // paragraph and before the closing one.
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
    // The free list is returned as it comes, so its order and duplicates are kept and it may be
    // empty; the requested model and the default play no part.
    if (req.freeModelsOnly) return freeModels();
    // The request's model comes first, then the configured default, then the first fallback.
    // front() is reached only when both names are empty, and modelFallbacks must then hold an
    // entry.
    std::string chosen = !req.model.empty() ? req.model : !defaultModel.empty() ? defaultModel : modelFallbacks.front();
    std::vector<std::string> out = {chosen};
    // Skipping the chosen model keeps it from being tried twice. With fallbacks A, B, C and B
    // chosen, the order is B, A, C.
    for (const auto& m : modelFallbacks)
        if (m != chosen) out.push_back(m);
    return out;
}

std::chrono::milliseconds generationTimeout(long long total) {
    // A total of 0 or less still gets one minute, and 12 gives 720000 ms. The return converts
    // minutes to milliseconds, a multiplication by 60000, so total needs an upper limit before it
    // gets here.
    return std::chrono::minutes(std::max<long long>(total, 1));
}

std::string generationFailureMessage(const std::string& errorType, const std::string& error,
                                     std::chrono::milliseconds timeout) {
    // With no model tried there is no error detail to show, so this has to come before the other
    // cases.
    if (errorType.empty()) return "Semua model AI gagal menghasilkan soal.";
    if (errorType == "timeout")
        return fmt::format("Timeout: AI tidak merespons dalam {}. Coba kurangi jumlah soal atau ganti model.",
                           compactDuration(timeout));
    if (errorType == "http_error") return "Koneksi ke OpenRouter gagal: " + error;
    // This case and the empty response drop the error detail and tell the teacher what to do
    // instead.
    if (errorType == "rate_limit")
        return "Model AI sedang sibuk / rate limit. Coba lagi dalam beberapa menit atau pilih model lain.";
    if (errorType == "parse_error") return "AI merespons tapi format output tidak valid: " + error;
    if (errorType == "empty_response")
        return "AI merespons tapi tidak menghasilkan soal apapun. Coba ubah materi atau prompt khusus.";
    // Catches error-type words not named above, so a new one still yields a message with its
    // detail.
    return "Generate soal gagal: " + error;
}
