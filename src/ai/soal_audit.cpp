// Question audit: the rule checks of a question, the model's prompt and the
// reading of its reply.
#include "ai/soal_audit.h"

#include <re2/re2.h>

#include <algorithm>
#include <unordered_map>

#include <fmt/format.h>

#include "ai/ai_client.h"
#include "config/console.h"
#include "util/json.h"
#include "util/unicode_text.h"

namespace {

// This and the patterns below are function-local statics: each is compiled once, on first use, and
// then shared. The + requires a character between the brackets, so "<>" is not taken for a tag.
const RE2& tagPattern() {
    static const RE2 re("<[^>]+>");
    return re;
}
// Covers named and decimal entities. A hexadecimal one such as "&#x27;" does not match and stays
// in the text.
const RE2& entityPattern() {
    static const RE2 re("&(?:[a-zA-Z]+|#[0-9]+);");
    return re;
}
// In RE2 \s means ASCII white space, so a no-break space inside a text is not collapsed.
const RE2& spacePattern() {
    static const RE2 re(R"(\s+)");
    return re;
}
// L1: an opening parenthesis, not escaped, right before a command.
const RE2& parenWrapPattern() {
    // RE2 has no lookbehind, so the character before the parenthesis is matched as part of the
    // pattern, with ^ standing in at the start of the text. "(\frac" matches, "\(\frac" does not.
    static const RE2 re(R"((^|[^\\])\(\\[a-zA-Z])");
    return re;
}
// L2: a dollar-delimited stretch on one line holding a command.
const RE2& dollarPattern() {
    // The command in the middle is what separates a formula from prices: "$\frac{1}{2}$" matches,
    // "$5 dan $10" does not.
    static const RE2 re(R"(\$[^$\n]*\\[a-zA-Z][^$\n]*\$)");
    return re;
}
// L5: a known command as a whole word.
const RE2& bareCommandPattern() {
    // The closing \b keeps short names from matching inside longer words: "\in" is found on its
    // own but not at the start of "\index".
    static const RE2 re(
        R"(\\(?:frac|sqrt|sum|int|prod|lim|infty|alpha|beta|gamma|delta|theta|lambda|mu|nu|xi|pi|rho|sigma|tau|phi|chi|psi|omega|Gamma|Delta|Theta|Lambda|Xi|Pi|Sigma|Phi|Psi|Omega|times|div|cdot|pm|mp|leq|geq|neq|approx|equiv|in|notin|subset|supset|vec|hat|bar|tilde|overline|underline|overrightarrow|binom|begin|end|text|mathbb|mathbf|mathrm|mathit)\b)");
    return re;
}

// Counts without overlap, as the search resumes behind each hit. part must not be empty, because
// the position would then never advance and the loop would not end.
std::size_t countOf(std::string_view text, std::string_view part) {
    std::size_t n = 0;
    for (std::size_t p = text.find(part); p != std::string_view::npos; p = text.find(part, p + part.size())) ++n;
    return n;
}

// The first limit code points, with "..." when the text is longer.
std::string cutCodePoints(std::string_view text, std::size_t limit) {
    // Cutting by code points keeps a multi-byte character whole. The dots come on top of the
    // limit: "soal!" with limit 3 gives "soa...".
    std::u32string cps = util::decodeUtf8(text);
    if (cps.size() <= limit) return std::string(text);
    return util::encodeUtf8(std::u32string_view(cps).substr(0, limit)) + "...";
}

AuditIssue preCheck(std::string severity, std::string code, std::string message) {
    // The last member records where a finding comes from; those of the model carry "ai" there.
    return {std::move(severity), std::move(code), std::move(message), "pre_check"};
}

std::string upperASCII(std::string s) {
    // The unsigned char parameter matters, because std::toupper is undefined for negative values,
    // which bytes above 127 can be where char is signed.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char ch) { return std::toupper(ch); });
    return s;
}

// The stored word null counts as absent, like nullopt and "". A false result means the value may
// be dereferenced. An empty list "[]" is not covered, so callers that care test for it themselves.
bool absentOrEmpty(const std::optional<std::string>& v) { return !v || v->empty() || *v == "null"; }

// Absent text and text that is not JSON both give nullopt, while a stored null decodes to a JSON
// null, so callers still have to check the type.
std::optional<util::Json> decodeStored(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return util::parseJson(*text);
}

// A JSON list of texts, or nullopt when the value is anything else.
std::optional<std::vector<std::string>> textList(const std::optional<util::Json>& v) {
    // An empty list gives an empty vector and not nullopt; one element that is not text rejects
    // the whole list.
    if (!v || !v->is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& e : *v) {
        if (!e.is_string()) return std::nullopt;
        out.push_back(e.get<std::string>());
    }
    return out;
}

}  // namespace

// The reply shape spelled out at the end is the one parseAIAuditResponse reads, so names changed
// here must change there too. The SOAL_ID mentioned is the tag buildSoalForAIPrompt puts in front
// of each question.
const char* const auditSystemPrompt =
    "Kamu adalah penelaah soal ujian profesional. Periksa setiap soal yang diberikan (dikenali dari SOAL_ID-nya) "
    "HANYA untuk aspek berikut:\n"
    "1. TYPO: kata yang salah tulis atau salah ketik dan kata tidak baku, dinilai menurut bahasa soal itu sendiri.\n"
    "2. AMBIGUOUS: soal yang tidak jelas atau dapat ditafsirkan lebih dari satu cara.\n"
    "3. POOR_DISTRACTOR: opsi soal pg dan pgk yang tidak masuk akal, terlalu mudah ditebak, atau nyaris sama satu "
    "sama lain.\n"
    "4. POOR_KUNCI: kunci jawaban soal essay atau isian yang terlalu singkat atau kurang informatif.\n"
    "5. WRONG_KEY: kerjakan soalnya bila soal itu menyangkut fakta atau matematika; jika kunci yang dipilih salah, "
    "sebutkan opsi yang benar dan sarankan guru untuk memeriksanya.\n\n"
    "SANGAT PENTING, JANGAN:\n"
    "- menilai penulisan LaTeX atau notasi matematika. Perintah seperti \\times, \\frac, \\sqrt adalah format "
    "penulisan dan JANGAN PERNAH menyarankan menggantinya dengan karakter biasa;\n"
    "- menilai struktur JSON atau tag HTML;\n"
    "- menilai ada atau tidaknya kunci jawaban.\n\n"
    "Jawab HANYA dengan JSON, tanpa teks apa pun di luar JSON, persis dengan bentuk ini:\n"
    "{\"results\":[{\"soal_id\":N,\"issues\":[{\"severity\":\"warning\",\"code\":\"TYPO|AMBIGUOUS|POOR_DISTRACTOR|"
    "POOR_KUNCI|WRONG_KEY\",\"message\":\"deskripsi singkat dalam bahasa yang sama dengan soal\"}]}]}\n"
    "Gunakan severity \"error\" hanya untuk WRONG_KEY, dan \"warning\" atau \"info\" untuk yang lain. Soal tanpa "
    "masalah ditulis dengan \"issues\":[].";

// ---- text functions ------------------------------------------------------------

std::string stripHTMLTags(std::string_view html) {
    // Tags and entities become spaces so that the words around them do not run together, which is
    // why white space is collapsed last. "<p>2 &lt; 3</p>" ends as "2 3".
    std::string s(html);
    RE2::GlobalReplace(&s, tagPattern(), " ");
    RE2::GlobalReplace(&s, entityPattern(), " ");
    RE2::GlobalReplace(&s, spacePattern(), " ");
    return util::trimUnicodeSpace(s);
}

// Stripping before cutting means the limit counts visible text and no tag is cut in half.
std::string auditExcerpt(std::string_view html, std::size_t limit) { return cutCodePoints(stripHTMLTags(html), limit); }

// ---- rule checks ------------------------------------------------------------------

std::vector<AuditIssue> checkLatexFormat(std::string_view html) {
    std::vector<AuditIssue> out;
    const std::string text = stripHTMLTags(html);
    // The limit is in bytes of the stripped text; anything shorter gives no findings.
    if (text.size() < 3) return out;
    // Only totals are compared later, not order or nesting. "\(a\) dan \(b" has two openers and
    // one closer and is reported as unmatched inline.
    const std::size_t openInline = countOf(text, "\\("), closeInline = countOf(text, "\\)");
    const std::size_t openBlock = countOf(text, "\\["), closeBlock = countOf(text, "\\]");

    // The checks are independent, so one mistake can give several findings: "$\frac{1}{2}$" is
    // reported both for the dollar signs and for the missing delimiter.
    if (RE2::PartialMatch(text, parenWrapPattern()))
        out.push_back(preCheck("error", "LATEX_PAREN_WRAP",
                               "Format LaTeX salah: pola \"(\\perintah\" ditemukan. Seharusnya \"\\(\\perintah...\\)\". "
                               "Contoh: (\\frac{1}{2}) → \\(\\frac{1}{2}\\)."));
    if (RE2::PartialMatch(text, dollarPattern()))
        out.push_back(preCheck("error", "LATEX_DOLLAR_SIGN",
                               "Format LaTeX salah: menggunakan \"$...$\". Gunakan \"\\(...\\)\" untuk LaTeX inline atau "
                               "\"\\[...\\]\" untuk blok display."));
    if (openInline != closeInline)
        out.push_back(preCheck("error", "LATEX_UNMATCHED_INLINE",
                               fmt::format("Delimiter LaTeX tidak berpasangan: {} \"\\(\" dan {} \"\\)\". Setiap \\( "
                                           "harus memiliki pasangan \\).",
                                           openInline, closeInline)));
    if (openBlock != closeBlock)
        out.push_back(preCheck("error", "LATEX_UNMATCHED_BLOCK",
                               fmt::format("Delimiter LaTeX tidak berpasangan: {} \"\\[\" dan {} \"\\]\". Setiap \\[ "
                                           "harus memiliki pasangan \\].",
                                           openBlock, closeBlock)));
    // A single opener anywhere in the text turns this check off, since the command may then belong
    // to a delimited formula.
    if (openInline == 0 && openBlock == 0 && RE2::PartialMatch(text, bareCommandPattern()))
        out.push_back(preCheck("error", "LATEX_NO_DELIMITER",
                               "Perintah LaTeX ditemukan tanpa pembungkus \"\\(...\\)\" atau \"\\[...\\]\". Contoh: "
                               "\\frac{1}{2} → \\(\\frac{1}{2}\\)."));
    return out;
}

std::vector<AuditIssue> preCheckSoal(const rawSoal& s, bool& mediaOnly) {
    std::vector<AuditIssue> out;
    auto add = [&out](std::vector<AuditIssue> more) { out.insert(out.end(), more.begin(), more.end()); };

    // Counted in code points after stripping: "<p>Apa</p>" leaves 3 and is media only, while 5 or
    // more is not. The flag does not end the function, so key and options are still checked for
    // such a question.
    mediaOnly = util::decodeUtf8(stripHTMLTags(s.pertanyaan)).size() < 5;
    if (mediaOnly)
        out.push_back(preCheck("cannot_check", "MEDIA_ONLY",
                               "Soal tidak memiliki teks (kemungkinan hanya berisi gambar/audio). Verifikasi manual "
                               "diperlukan."));

    add(checkLatexFormat(s.pertanyaan));
    // Findings from the explanation join the same list under the same codes as those from the
    // question.
    if (s.pembahasan && !s.pembahasan->empty()) add(checkLatexFormat(*s.pembahasan));

    // absentOrEmpty has to come first, as it guards the dereference. The result is reused below so
    // that an empty key is not also reported as missing from the options.
    const bool kunciEmpty = absentOrEmpty(s.kunciJawaban) || *s.kunciJawaban == "[]";
    if (kunciEmpty) {
        // An essay or isian question without a key gets a warning; every other type, including
        // menjodohkan, gets an error.
        if (s.tipeSoal == "essay" || s.tipeSoal == "isian")
            out.push_back(preCheck("warning", "EMPTY_KUNCI_ESSAY",
                                   "Kunci jawaban / poin penilaian belum diisi untuk soal " + upperASCII(s.tipeSoal) +
                                       "."));
        else
            out.push_back(preCheck("error", "EMPTY_KUNCI", "Kunci jawaban kosong / belum diisi."));
    }

    if (s.tipeSoal == "pg" || s.tipeSoal == "pgk") {
        if (absentOrEmpty(s.opsi)) {
            out.push_back(preCheck("error", "EMPTY_OPSI",
                                   "Soal " + upperASCII(s.tipeSoal) + " tidak memiliki opsi jawaban."));
        } else if (auto opsi = decodeStored(s.opsi); opsi && opsi->is_object()) {
            // A stored "{}" is present as text but holds no option, so it gets the same finding as
            // a question without options.
            if (opsi->empty()) {
                out.push_back(preCheck("error", "EMPTY_OPSI",
                                       "Soal " + upperASCII(s.tipeSoal) + " tidak memiliki opsi jawaban."));
            } else if (!kunciEmpty) {
                if (auto keys = textList(decodeStored(s.kunciJawaban))) {
                    // Each key that is not an option gives its own error, and the comparison is
                    // case-sensitive. With options a to d, the key ["b","e"] gives one error, for
                    // "e".
                    for (const auto& k : *keys)
                        if (!opsi->contains(k))
                            out.push_back(preCheck(
                                "error", "KUNCI_NOT_IN_OPSI",
                                fmt::format("Kunci jawaban \"{}\" tidak ditemukan dalam opsi yang tersedia.", k)));
                    if (s.tipeSoal == "pgk" && keys->size() == 1)
                        out.push_back(preCheck("warning", "PGK_SINGLE_KUNCI",
                                               "Soal PGK (Pilihan Ganda Kompleks) sebaiknya memiliki minimal 2 kunci "
                                               "jawaban benar."));
                }
            }
        }
    }

    if (s.tipeSoal == "menjodohkan" && !absentOrEmpty(s.opsi)) {
        if (auto opsi = decodeStored(s.opsi); opsi && opsi->is_object()) {
            // Stays 0 when "pernyataan" is missing or not a list, and the comparison below is then
            // skipped.
            std::size_t statements = 0;
            if (auto it = opsi->find("pernyataan"); it != opsi->end() && it->is_array()) statements = it->size();
            // Stays 0 for an empty key or one that is not a list of texts. Three statements
            // without a key therefore give a mismatch of 0 against 3 on top of EMPTY_KUNCI.
            std::size_t keys = 0;
            if (!kunciEmpty)
                if (auto list = textList(decodeStored(s.kunciJawaban))) keys = list->size();
            if (statements > 0 && keys != statements)
                out.push_back(preCheck(
                    "error", "MENJODOHKAN_MISMATCH",
                    fmt::format("Soal Menjodohkan: jumlah kunci ({}) tidak sesuai jumlah pernyataan ({}).", keys,
                                statements)));
        }
    }
    return out;
}

// ---- the AI stage -------------------------------------------------------------------

std::string buildSoalForAIPrompt(const rawSoal& s) {
    // The id in brackets is what the model repeats as soal_id, and parseAIAuditResponse uses it to
    // find the question again.
    std::string out = fmt::format("[SOAL_ID:{}] Tipe:{}\n", s.id, s.tipeSoal);
    out += "Pertanyaan: " + cutCodePoints(stripHTMLTags(s.pertanyaan), 300) + "\n";

    if (!absentOrEmpty(s.opsi)) {
        auto opsi = decodeStored(s.opsi);
        // Every value must be text because the loop below reads each one as a string. Options
        // holding lists, such as the "pernyataan" of a matching question, therefore give no
        // options line.
        bool allText = opsi && opsi->is_object() && !opsi->empty() &&
                       std::all_of(opsi->begin(), opsi->end(), [](const util::Json& v) { return v.is_string(); });
        if (allText) {
            out += "Opsi: ";
            for (char letter = 'a'; letter <= 'h'; ++letter) {
                // Options stored under capitals (as the Word import names
                // them) are shown under the lower-case letter.
                auto it = opsi->find(std::string(1, letter));
                // The capital is tried only when the small letter is absent.
                // {"A":"Ya","B":"Tidak"} is shown as "a) Ya | b) Tidak | ", and keys outside a to
                // h are not shown.
                if (it == opsi->end()) it = opsi->find(std::string(1, static_cast<char>(letter - 'a' + 'A')));
                if (it == opsi->end()) continue;
                out += fmt::format("{}) {} | ", letter, cutCodePoints(stripHTMLTags(it->get<std::string>()), 80));
            }
            out += "\n";
        }
    }
    // The key goes in as its stored JSON, for example ["b"], without decoding or shortening.
    if (!absentOrEmpty(s.kunciJawaban) && *s.kunciJawaban != "[]") out += "Kunci: " + *s.kunciJawaban + "\n";
    return out;
}

bool parseAIAuditResponse(const std::string& reply, std::vector<SoalAuditResult>& results) {
    const std::string cleaned = extractJSONFromContent(reply);
    struct Finding {
        int soalID;
        std::vector<AuditIssue> issues;
    };
    // The whole reply is decoded into this list before results is touched, so a false return
    // leaves results as it was.
    std::vector<Finding> findings;
    auto j = util::parseJson(cleaned);
    try {
        // Thrown so that a reply that is not JSON takes the same path as one of the wrong shape:
        // one log line, then false.
        if (!j) throw util::BindError("not JSON");
        if (!j->is_object()) throw util::BindError("reply is not an object");
        auto list = j->find("results");
        // A missing or null "results" counts as a reply without findings and returns true.
        if (list != j->end() && !list->is_null()) {
            if (!list->is_array()) throw util::BindError("results: expected list");
            for (const auto& item : *list) {
                if (item.is_null()) continue;
                Finding f{util::getInt(item, "soal_id"), {}};
                auto issues = item.find("issues");
                if (issues != item.end() && !issues->is_null()) {
                    if (!issues->is_array()) throw util::BindError("issues: expected list");
                    for (const auto& i : *issues) {
                        if (i.is_null()) {
                            // A null issue is kept as a blank finding, and its empty severity
                            // becomes "warning" further down.
                            f.issues.push_back({"", "", "", "ai"});
                            continue;
                        }
                        f.issues.push_back({util::getString(i, "severity"), util::getString(i, "code"),
                                            util::getString(i, "message"), "ai"});
                    }
                }
                findings.push_back(std::move(f));
            }
        }
    } catch (const util::BindError& e) {
        // The snippet is cut by code points to keep the log line short and its characters whole.
        // The view refers to a temporary string that lives until the end of this statement, so it
        // must not be stored in a variable of its own.
        config::logLine(fmt::format("[Audit Soal] AI parse failed: {} — snippet: {}", e.what(),
                                    util::encodeUtf8(std::u32string_view(util::decodeUtf8(cleaned)).substr(0, 300))));
        return false;
    }

    std::unordered_map<int, SoalAuditResult*> byID;
    // The map points into results, so the vector must not grow or shrink while it is in use;
    // below, only the issue lists inside the elements grow. If an id occurs twice, the later
    // element receives the findings.
    for (auto& r : results) byID[r.soalID] = &r;
    for (auto& f : findings) {
        auto it = byID.find(f.soalID);
        // An id the model invented matches no question, and its findings are dropped.
        if (it == byID.end()) continue;
        for (auto& issue : f.issues) {
            // Words outside these three, such as "critical", "Error" or an empty text, become
            // "warning". That includes "cannot_check", which stays reserved for the rule checks.
            if (issue.severity != "error" && issue.severity != "warning" && issue.severity != "info")
                issue.severity = "warning";
            // Findings are appended after those already in the list, so reading the same reply
            // twice would double them.
            it->second->issues.push_back(std::move(issue));
        }
    }
    return true;
}

std::string worstSeverity(const std::vector<AuditIssue>& issues) {
    // Ordered from worst to mildest, and searched in the outer loop, so the first hit is the
    // answer wherever it stands in the list: info followed by error gives "error". A question that
    // could not be checked outranks one with warnings.
    static constexpr std::string_view kRank[] = {"error", "cannot_check", "warning", "info"};
    for (auto severity : kRank)
        for (const auto& i : issues)
            if (i.severity == severity) return std::string(severity);
    return "";
}

AuditStats auditStats(const std::vector<SoalAuditResult>& results) {
    AuditStats s;
    s.total = static_cast<int>(results.size());
    // Each question is counted once, under its worst severity, so the five counters add up to
    // total. One error and two warnings on a question raise errors by 1 and leave warnings alone.
    for (const auto& r : results) {
        std::string worst = worstSeverity(r.issues);
        if (worst == "error")
            ++s.errors;
        else if (worst == "cannot_check")
            ++s.cannotCheck;
        else if (worst == "warning")
            ++s.warnings;
        else if (worst == "info")
            ++s.info;
        else
            ++s.clean;
    }
    return s;
}

util::Json toJson(const SoalAuditResult& r) {
    // Starting from an explicit array makes a question without findings carry [] and not null.
    util::Json issues = util::Json::array();
    for (const auto& i : r.issues)
        issues.push_back({{"severity", i.severity}, {"code", i.code}, {"message", i.message}, {"source", i.source}});
    return {{"soal_id", r.soalID},
            {"nomor", r.nomor},
            {"tipe_soal", r.tipeSoal},
            {"pertanyaan_excerpt", r.pertanyaanExcerpt},
            {"issues", std::move(issues)}};
}

util::Json toJson(const AuditStats& s) {
    return {{"total", s.total},     {"errors", s.errors},           {"warnings", s.warnings},
            {"info", s.info},       {"cannot_check", s.cannotCheck}, {"clean", s.clean}};
}
