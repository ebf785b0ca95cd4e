/*
 * Turns stored essay questions, keys and answers into plain-text prompts for the model, and turns
 * its replies back into a key with explanation or into score suggestions. Question HTML goes
 * through stripHTMLSimple on its way into a prompt, while keys and answers are decoded from their
 * stored JSON. Both grading prompts number their entries from 1, and parseGradeReply reads that
 * number back under the name its caller passes, which has to be the one the prompt asked for
 * ("index" or "soal_index"). The parsed scores are still raw, so gradeScore has to run before one
 * is used. No state is kept between calls.
 */
#include "ai/essay_grading.h"

#include <array>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "ai/ai_client.h"
#include "exam/answer_text.h"
#include "util/html_sanitize.h"
#include "util/json.h"
#include "util/unicode_text.h"

namespace {

// At one position the earlier pair wins.
constexpr std::array<std::pair<std::string_view, std::string_view>, 15> kHtmlReplacements = {{
    {"<p>", ""},
    {"</p>", " "},
    {"<br>", "\n"},
    {"<br/>", "\n"},
    {"<br />", "\n"},
    {"<strong>", ""},
    {"</strong>", ""},
    {"<em>", ""},
    {"</em>", ""},
    {"<ul>", ""},
    {"</ul>", ""},
    {"<ol>", ""},
    {"</ol>", ""},
    {"<li>", "\u2022 "},
    {"</li>", "\n"},
}};

// Matches are exact and case-sensitive: "<p class=x>" or "<BR>" passes through here and is later
// dropped by removeTags without leaving a space or line break. "<li>a</li>" becomes a bullet, "a"
// and a newline.
std::string replaceKnownTags(std::string_view html) {
    std::string out;
    out.reserve(html.size());
    for (std::size_t i = 0; i < html.size();) {
        bool replaced = false;
        for (const auto& [from, to] : kHtmlReplacements) {
            // substr clips at the end of the text, so a tail shorter than the tag simply compares
            // unequal.
            if (html.substr(i, from.size()) != from) continue;
            out += to;
            i += from.size();
            replaced = true;
            break;
        }
        if (!replaced) out += html[i++];
    }
    return out;
}

// Removes every "<", one or more characters other than ">", then ">".
std::string removeTags(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        if (s[i] == '<') {
            std::size_t close = s.find('>', i + 1);
            // A "<" with no later ">" stays as text, and so does the pair "<>", because at least
            // one character must lie between them.
            if (close != std::string_view::npos && close > i + 1) {
                i = close + 1;
                continue;
            }
        }
        out += s[i++];
    }
    return out;
}

const char* const kAnswerMissing = "(Tidak dijawab)";

}  // namespace

std::string stripHTMLSimple(std::string_view html) {
    // The known tags must go first, since removeTags would delete them before they could leave
    // their spaces, line breaks and bullets. "<p>A</p><p>B</p>" becomes "A B " and is trimmed to
    // "A B".
    return util::trimUnicodeSpace(removeTags(replaceKnownTags(html)));
}

std::string weightText(double bobot) { return canonicalNumber(bobot); }

std::optional<std::string> essayKeyLine(const std::optional<std::string>& kunciJSON) {
    if (!kunciJSON) return std::nullopt;
    auto v = util::parseJson(*kunciJSON);
    if (!v || !v->is_array() || v->empty()) return std::nullopt;
    std::string line;
    for (std::size_t i = 0; i < v->size(); ++i) {
        const auto& e = (*v)[i];
        // One element that is not text discards the whole key, and the prompts then leave out
        // their key line rather than show part of it.
        if (!e.is_string()) return std::nullopt;
        if (i > 0) line += "; ";
        line += e.get<std::string>();
    }
    return line;
}

std::string essayAnswerForModel(const std::optional<std::string>& answerText) {
    // The dereferences below rely on isUnansweredText being true for nullopt, so this test has to
    // stay first.
    if (isUnansweredText(answerText)) return kAnswerMissing;
    // "null" is unanswered, so null here means the text is not JSON at all.
    nlohmann::json v = decodeStoredJson(*answerText);
    if (v.is_null()) return *answerText;
    if (v.is_string()) return v.get<std::string>();
    return canonicalText(v);
}

// ---- key generation

const char* const kKunjawSystemPrompt =
    "Kamu adalah guru profesional. Berikan kunci jawaban dan poin-poin penting untuk soal essay berikut.\n"
    "Jawab dalam bahasa yang sama dengan soal. Jawaban harus jelas dan mencakup poin-poin utama yang diharapkan.\n"
    "Output HANYA JSON dengan format: {\"kunci_jawaban\": \"<poin-poin jawaban singkat>\", \"pembahasan\": "
    "\"<penjelasan lengkap>\"}";

std::string kunjawUserPrompt(std::string_view pertanyaanHTML) { return "Soal: " + stripHTMLSimple(pertanyaanHTML); }

GeneratedKunjaw readKunjawReply(std::string_view reply) {
    GeneratedKunjaw out;
    bool decoded = false;
    auto v = util::parseJson(extractJSONFromContent(reply));
    if (v && v->is_object()) {
        // From here a missing or null member still counts as decoded; it just leaves its text
        // empty.
        decoded = true;
        // A member of another type fails the decode but the other one is kept.
        for (auto [name, field] : {std::pair{"kunci_jawaban", &out.kunci}, std::pair{"pembahasan", &out.pembahasan}}) {
            auto it = v->find(name);
            if (it == v->end() || it->is_null()) continue;
            if (it->is_string()) {
                *field = it->get<std::string>();
            } else {
                decoded = false;
            }
        }
    }
    // The fallback overwrites the explanation but not the key.
    // {"kunci_jawaban":"A","pembahasan":3} keeps "A" as the key and takes the whole reply as the
    // explanation.
    if (!decoded || (out.kunci.empty() && out.pembahasan.empty())) out.pembahasan = util::trimUnicodeSpace(reply);
    // Both are shown as HTML later, like every other model text stored.
    out.kunci = util::removeScriptingHTML(out.kunci);
    // Runs after the fallback, so a raw reply taken over whole is filtered too.
    out.pembahasan = util::removeScriptingHTML(out.pembahasan);
    return out;
}

std::string kunjawKeyJSON(const std::string& kunci) {
    std::string single = kunci;
    for (char& ch : single)
        if (ch == '"') ch = '\'';
    // With the replace handler, invalid UTF-8 from the model becomes U+FFFD, where the default
    // handler would make dump throw.
    return nlohmann::json::array({single}).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// ---- grading

const char* const kSoalGradingSystemPrompt =
    "Kamu adalah penilai essay profesional. Nilai jawaban secara objektif dan konsisten. Output HANYA JSON array "
    "yang valid, tanpa penjelasan tambahan.";
const char* const kSiswaGradingSystemPrompt =
    "Kamu adalah penilai essay profesional. Nilai setiap soal secara objektif. Output HANYA JSON array yang valid, "
    "tanpa penjelasan tambahan.";

std::string soalGradingPrompt(const EssayPromptItem& soal, const std::vector<std::optional<std::string>>& answers) {
    std::string p = "Soal: " + stripHTMLSimple(soal.pertanyaan) + "\n";
    if (auto key = essayKeyLine(soal.kunciJSON)) p += "Kunci Jawaban: " + *key + "\n";
    if (auto ref = stripHTMLSimple(soal.pembahasan); !ref.empty()) p += "Pembahasan/Referensi: " + ref + "\n";
    // Written twice below, so the stated weight and the upper limit of the score are the same
    // text.
    const std::string w = weightText(soal.bobot);
    p += "Bobot Maksimal: " + w + "\n\n";
    p += fmt::format("Nilai {} jawaban berikut:\n", answers.size());
    // Entry i + 1 is answers[i], so a reply's index n belongs to answers[n - 1].
    for (std::size_t i = 0; i < answers.size(); ++i)
        p += fmt::format("{}. {}\n", i + 1, essayAnswerForModel(answers[i]));
    p += "\nBerikan penilaian dalam format JSON array:\n"
         "[{\"index\":1,\"skor\":7.50,\"alasan\":\"...\"},{\"index\":2,\"skor\":4.00,\"alasan\":\"...\"},...]\n";
    p += "Skor antara 0 dan " + w + " dengan 2 angka desimal. Alasan singkat (maks 100 karakter).\n";
    p += "Gunakan bahasa yang sama dengan soal.";
    return p;
}

std::string siswaGradingPrompt(const std::vector<EssayPromptItem>& essays) {
    std::string p = fmt::format("Nilai {} soal essay berikut:\n\n", essays.size());
    for (std::size_t i = 0; i < essays.size(); ++i) {
        const auto& e = essays[i];
        p += fmt::format("=== Soal {} ===\n", i + 1);
        p += "Pertanyaan: " + stripHTMLSimple(e.pertanyaan) + "\n";
        if (auto key = essayKeyLine(e.kunciJSON)) p += "Kunci Jawaban: " + *key + "\n";
        if (auto ref = stripHTMLSimple(e.pembahasan); !ref.empty()) p += "Pembahasan: " + ref + "\n";
        // Weights may differ between essays, so each is stated in its own block and the closing
        // instruction refers back to it.
        p += "Bobot: " + weightText(e.bobot) + "\n";
        p += "Jawaban Siswa: " + essayAnswerForModel(e.answerText) + "\n\n";
    }
    p += "Berikan penilaian dalam format JSON array:\n"
         "[{\"soal_index\":1,\"skor\":7.50,\"alasan\":\"...\"},{\"soal_index\":2,\"skor\":4.00,\"alasan\":\"...\"},"
         "...]\n"
         "Skor antara 0 dan bobot masing-masing soal, 2 angka desimal. Alasan singkat (maks 100 karakter).\n"
         "Gunakan bahasa yang sama dengan soal.";
    return p;
}

// Decoding is all or nothing: a single bad element gives nullopt and an error naming its position
// from 1, such as "element 2: ...", even when the elements before it were good.
GradeReply parseGradeReply(std::string_view json, std::string_view indexKey) {
    auto v = util::parseJson(json);
    if (!v) return {std::nullopt, whyNotJson(json)};
    if (!v->is_array()) return {std::nullopt, "the reply is not a JSON array"};
    std::vector<GradeSuggestion> items;
    for (std::size_t i = 0; i < v->size(); ++i) {
        const auto& e = (*v)[i];
        try {
            if (!e.is_object()) throw util::BindError("not an object");
            GradeSuggestion g;
            // A missing index becomes 0, which matches no prompt entry because those count from 1.
            // Range and duplicates are not checked here, so the caller has to do that before using
            // it as a position.
            g.index = util::optInt(e, indexKey).value_or(0);
            g.skor = util::optNumber(e, "skor").value_or(0);
            g.alasan = util::getString(e, "alasan");
            items.push_back(std::move(g));
        } catch (const util::BindError& err) {
            return {std::nullopt, fmt::format("element {}: {}", i + 1, err.what())};
        }
    }
    return {std::move(items), ""};
}

double gradeScore(double skor, double bobot) {
    if (skor < 0) skor = 0;
    if (skor > bobot) skor = bobot;
    // Rounding follows the limits: with weight 10, 12.3 is cut to 10, -1 becomes 0, and 7.456 goes
    // through 745.6 and 746 to 7.46.
    return std::round(skor * 100) / 100;
}
