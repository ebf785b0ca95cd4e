/*
 * Turns stored answers into a percentage per attempt. loadExamScoring reads an exam's settings,
 * questions and annulments once, and scoreAnswers can then score many students from it without
 * touching the database. Each student's draw passes through scoreDrawnSoal to scoreSoal, which
 * judges a question by its key and falls back to partial points where the question allows them.
 * scoreAttempt adds reading one student's rows and, on request, writing the details back;
 * readAnswersOf fetches the rows of several students for callers that score in bulk.
 */
#include "exam/score_engine.h"

#include <algorithm>
#include <cstdlib>
#include <set>
#include <unordered_set>

#include "config/console.h"
#include "db/pool.h"
#include "db/statement.h"
#include "exam/answer_text.h"
#include "exam/soal_selection.h"
#include "util/unicode_text.h"

namespace {

using nlohmann::json;

// Empty pieces are kept: "a||b" split at '|' gives "a", "" and "b", and an empty input gives one
// empty piece, so callers must skip the empties themselves.
std::vector<std::string> splitOn(std::string_view s, char sep) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        std::size_t at = s.find(sep, start);
        out.emplace_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return out;
        start = at + 1;
    }
}

std::string lowerTrim(std::string_view s) { return util::trimUnicodeSpace(util::lowerUnicode(s)); }

// damerauLevenshtein(a, b) <= 1, skipping the table when the lengths alone
// rule it out (the distance is at least the difference of the lengths).
bool withinOneEdit(const std::u32string& a, const std::u32string& b) {
    // The sizes are unsigned, so the smaller is taken from the larger; a plain difference would
    // wrap around.
    std::size_t d = a.size() > b.size() ? a.size() - b.size() : b.size() - a.size();
    if (d > 1) return false;
    return damerauLevenshtein(a, b) <= 1;
}

}  // namespace

bool compareArrays(const json& a, const json& b) {
    if (!a.is_array() || !b.is_array()) return false;
    // Equal sizes are what make the one-sided check below enough: with as many elements on both
    // sides, a text missing from b means another one is in excess there.
    if (a.size() != b.size()) return false;
    std::unordered_map<std::string, int> count;
    for (const json& e : a) ++count[normalizedText(e)];
    // Each element of b uses up one equal text of a. For A, A, B against A, B, B the second B
    // brings its count to -1, so the lists differ.
    for (const json& e : b)
        if (--count[normalizedText(e)] < 0) return false;
    return true;
}

int damerauLevenshtein(std::u32string_view a, std::u32string_view b) {
    const std::size_t n = a.size(), m = b.size();
    if (n == 0) return static_cast<int>(m);
    if (m == 0) return static_cast<int>(n);
    std::vector<int> d((n + 1) * (m + 1));
    // Cell (i, j) holds the distance between the first i characters of a and the first j of b, in
    // one flat vector with rows of m + 1 cells.
    auto at = [&](std::size_t i, std::size_t j) -> int& { return d[i * (m + 1) + j]; };
    for (std::size_t i = 0; i <= n; ++i) at(i, 0) = static_cast<int>(i);
    for (std::size_t j = 0; j <= m; ++j) at(0, j) = static_cast<int>(j);
    for (std::size_t i = 1; i <= n; ++i) {
        for (std::size_t j = 1; j <= m; ++j) {
            int cost = a[i - 1] == b[j - 1] ? 0 : 1;
            int v = std::min({at(i - 1, j) + 1, at(i, j - 1) + 1, at(i - 1, j - 1) + cost});
            // Two neighbours that changed places count as one edit: "ab" against "ba" costs 2 by
            // the three steps above, but at(0, 0) + 1 = 1 here. The cost is 0 only when both
            // neighbours are the same character, where nothing needs swapping.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) v = std::min(v, at(i - 2, j - 2) + cost);
            at(i, j) = v;
        }
    }
    return at(n, m);
}

int damerauLevenshtein(std::string_view a, std::string_view b) {
    return damerauLevenshtein(util::decodeUtf8(a), util::decodeUtf8(b));
}

bool matchIsian(const json& answer, const json& kunci) {
    std::string text;
    if (answer.is_array()) {
        // Only the first element of a list counts. An empty list leaves the text empty, which
        // matches nothing, since empty parts are skipped below.
        if (!answer.empty()) text = canonicalText(answer[0]);
    } else {
        text = canonicalText(answer);
    }
    text = lowerTrim(text);
    // Decoded so that an edit is one character, not one byte of a multi-byte character.
    const std::u32string answerCps = util::decodeUtf8(text);

    std::vector<std::string> entries;
    if (kunci.is_array()) {
        for (const json& e : kunci) entries.push_back(canonicalText(e));
    } else {
        entries.push_back(canonicalText(kunci));
    }
    for (const std::string& entry : entries) {
        // The key "Jakarta|DKI, JKT" thus accepts "jakarta", "dki" or "jkt", each compared with
        // the whole answer.
        for (const std::string& alternative : splitOn(lowerTrim(entry), '|')) {
            for (const std::string& rawPart : splitOn(alternative, ',')) {
                std::string part = util::trimUnicodeSpace(rawPart);
                if (part.empty()) continue;  // "Jakarta," must not accept an empty answer
                if (part == text) return true;
                std::u32string partCps = util::decodeUtf8(part);
                // The minimum length is that of the key part, not of the answer: the part "baku"
                // accepts "bak", while a part of three characters must be matched exactly. Without
                // it, one edit could turn a short word into a different valid one.
                if (partCps.size() >= 4 && withinOneEdit(answerCps, partCps)) return true;
            }
        }
    }
    return false;
}

bool judgeCorrect(std::string_view tipe, const json& answer, const json& kunci) {
    if (tipe == "pg" || tipe == "benar") return normalizedText(answer) == normalizedText(kunci);
    if (tipe == "pgk") return answer.is_array() && kunci.is_array() && compareArrays(answer, kunci);
    if (tipe == "isian") return matchIsian(answer, kunci);
    if (tipe == "matriks") {
        if (!answer.is_array() || !kunci.is_array() || answer.size() != kunci.size()) return false;
        for (std::size_t i = 0; i < kunci.size(); ++i) {
            // A key row that is not a list asks nothing of the answer row at the same place.
            if (!kunci[i].is_array()) continue;
            // An answer row that is not a list stands for no choices, so it matches only an empty
            // key row.
            const json& row = answer[i].is_array() ? answer[i] : json::array();
            if (!compareArrays(row, kunci[i])) return false;
        }
        return true;
    }
    if (tipe == "menjodohkan") {
        if (!answer.is_array() || !kunci.is_array() || answer.size() != kunci.size()) return false;
        for (std::size_t i = 0; i < kunci.size(); ++i)
            if (normalizedText(answer[i]) != normalizedText(kunci[i])) return false;
        return true;
    }
    return false;
}

double partialPoints(std::string_view tipe, const json& answer, const json& kunci, double bobot) {
    // An empty key leaves here, before keyCount becomes a divisor below.
    if (!answer.is_array() || !kunci.is_array() || kunci.empty()) return 0;
    const double keyCount = static_cast<double>(kunci.size());
    if (tipe == "pgk") {
        std::set<std::string> keys, chosen;
        for (const json& k : kunci) keys.insert(normalizedText(k));
        for (const json& a : answer) {
            std::string t = normalizedText(a);
            if (!keys.count(t)) return 0;  // one wrong choice gives nothing
            // A set, so repeating a right choice earns nothing more: with a key of A, B, C, D and
            // bobot 2, the answer A, A, B gives 2 * 2 / 4 = 1.
            chosen.insert(std::move(t));
        }
        if (chosen.empty()) return 0;
        return bobot * static_cast<double>(chosen.size()) / keyCount;
    }
    if (tipe == "menjodohkan") {
        std::size_t c = 0;
        // Pairs are compared by position and a shorter answer list is allowed, unlike in
        // judgeCorrect: 3 right pairs of 4 with bobot 2 give 1.5.
        for (std::size_t i = 0; i < kunci.size() && i < answer.size(); ++i)
            if (normalizedText(answer[i]) == normalizedText(kunci[i])) ++c;
        return c > 0 ? bobot * static_cast<double>(c) / keyCount : 0;
    }
    if (tipe == "matriks") {
        std::size_t r = 0;
        // Rows earn points only as a whole, and only where both sides are lists.
        for (std::size_t i = 0; i < kunci.size() && i < answer.size(); ++i)
            if (answer[i].is_array() && kunci[i].is_array() && compareArrays(answer[i], kunci[i])) ++r;
        return r > 0 ? bobot * static_cast<double>(r) / keyCount : 0;
    }
    return 0;
}

SoalScore scoreSoal(const SoalInfo& soal, const AnswerInfo* answer) {
    SoalScore s;
    s.soalID = soal.id;
    s.tipe = soal.tipe;
    s.bobot = soal.bobot;
    s.hasRow = answer != nullptr;
    s.judged = answer && answer->answerText && !answer->answerText->empty();
    // An unanswered question returns with 0 points but keeps its bobot, so it still lowers the
    // percentage.
    if (!s.judged) return s;

    if (soal.tipe == "essay") {
        // Essay results come from the answer row, not from the key; until a mark is stored there,
        // the question counts with 0 points.
        s.correct = answer->isCorrect.value_or(false);
        s.nilai = answer->nilai.value_or(0);
        return s;
    }
    json a = decodeStoredJson(*answer->answerText);
    json k = decodeStoredJson(soal.kunci);
    s.correct = judgeCorrect(soal.tipe, a, k);
    if (s.correct) {
        s.nilai = soal.bobot;
    } else if (soal.parsial) {
        s.nilai = partialPoints(soal.tipe, a, k, soal.bobot);
    }
    return s;
}

ScoreReport scoreDrawnSoal(const std::vector<SoalInfo>& drawn, const std::unordered_map<int, AnswerInfo>& answers) {
    ScoreReport r;
    for (const SoalInfo& q : drawn) {
        auto it = answers.find(q.id);
        SoalScore s = scoreSoal(q, it == answers.end() ? nullptr : &it->second);
        r.totalBobot += s.bobot;
        r.totalNilai += s.nilai;
        r.soal.push_back(std::move(s));
    }
    // Weights 1, 1 and 2 with 1, 0 and 1 points earned give 2 / 4 * 100 = 50. With no questions
    // left, or only zero weights, the guard avoids dividing by zero.
    r.score = r.totalBobot == 0 ? 0 : r.totalNilai / r.totalBobot * 100;
    return r;
}

// The exam with its bank's quotas, the annulments (one list, the same on
// every row) and the bank's active questions in ascending id: one row per
// question, or one row with a NULL id for a bank without any.
const db::Statement kScoreUjianSQL{"score_ujian", R"(
SELECT u.bank_id, u.is_randomized, b.soal_pg, b.soal_pgk, b.soal_essay, b.soal_isian,
       b.soal_matriks, b.soal_menjodohkan,
       ARRAY(SELECT soal_id FROM soal_anulir WHERE ujian_id = $1) AS anulir,
       q.id, q.tipe_soal, q.kunci_jawaban::text AS kunci, q.bobot::float8 AS bobot, q.parsial
FROM ujian u JOIN bank_soal b ON b.id = u.bank_id
LEFT JOIN soal q ON q.bank_id = u.bank_id AND q.is_active = true
WHERE u.id = $1
ORDER BY q.id)"};

const db::Statement kScoreJawabanSQL{"score_jawaban", R"(
SELECT id, soal_id, answer_text, nilai, is_correct, is_submitted
FROM jawaban_ujian WHERE ujian_id = $1 AND siswa_id = $2)"};

const db::Statement kScoreJawabanOfSQL{"score_jawaban_of", R"(
SELECT siswa_id, id, soal_id, answer_text, nilai, is_correct, is_submitted
FROM jawaban_ujian WHERE ujian_id = $1 AND siswa_id = ANY($2::int[]))"};

constexpr const char* kScoreWriteSQL =
    "UPDATE jawaban_ujian SET is_submitted = true, is_correct = $2, nilai = $3 WHERE id = $1";

namespace {

void logFailure(int ujianID, std::optional<int> siswaID, std::string_view what, const std::string& why) {
    config::logLine("score of exam " + std::to_string(ujianID) +
                    (siswaID ? " student " + std::to_string(*siswaID) : std::string()) + " not computed: " +
                    std::string(what) + (why.empty() ? "" : ": " + why));
}

// Reads by column name, so it serves both answer queries although their columns stand in different
// places. NULLs stay empty optionals, which lets scoreAttempt tell "not yet scored" from wrong or
// 0 points.
AnswerInfo answerRow(const db::Row& row) {
    AnswerInfo a;
    a.rowID = row["id"].asInt64();
    a.answerText = row["answer_text"].optStr();
    a.nilai = row["nilai"].optDouble();
    a.isCorrect = row["is_correct"].optBool();
    a.isSubmitted = row["is_submitted"].asBool();
    return a;
}

}  // namespace

std::optional<ExamScoring> loadExamScoring(db::Pool& pool, int ujianID) {
    ExamScoring e;
    e.ujianID = ujianID;
    e.sel.ujianID = ujianID;
    try {
        db::Result u = pool.query(kScoreUjianSQL, ujianID);
        if (u.empty()) {
            // A bank without questions still gives one row, so an empty result means that the exam
            // or its bank is missing.
            logFailure(ujianID, std::nullopt, "exam or bank not found", "");
            return std::nullopt;
        }
        e.sel.randomized = u[0]["is_randomized"].asBool();
        e.sel.quota.pg = u[0]["soal_pg"].asInt();
        e.sel.quota.pgk = u[0]["soal_pgk"].asInt();
        e.sel.quota.essay = u[0]["soal_essay"].asInt();
        e.sel.quota.isian = u[0]["soal_isian"].asInt();
        e.sel.quota.matriks = u[0]["soal_matriks"].asInt();
        e.sel.quota.menjodohkan = u[0]["soal_menjodohkan"].asInt();
        // An annulment that cannot be read would count the question anyway:
        // that is a wrong score, so it fails the run like the other reads.
        for (int id : db::parseIntArray(u[0]["anulir"].view())) e.anulir.insert(id);

        for (db::Row row : u) {
            if (row["id"].isNull()) continue;  // a bank without active questions
            SoalInfo q;
            q.id = row["id"].asInt();
            q.tipe = row["tipe_soal"].str();
            q.kunci = row["kunci"].str();
            q.bobot = row["bobot"].optDouble().value_or(1);
            q.parsial = row["parsial"].optBool().value_or(false);
            e.soal.push_back(std::move(q));
        }
    } catch (const std::exception& ex) {
        logFailure(ujianID, std::nullopt, "read failed", ex.what());
        return std::nullopt;
    }
    return e;
}

ScoreReport scoreAnswers(const ExamScoring& exam, int siswaID, const std::unordered_map<int, AnswerInfo>& answers) {
    // A copy, because the loaded exam is shared by the attempts scored from it and must not keep
    // one student's id.
    SelectionSettings sel = exam.sel;
    sel.siswaID = siswaID;
    std::vector<SoalInfo> drawn =
        drawSoal(exam.soal, sel, false, [](const SoalInfo& q) -> const std::string& { return q.tipe; });
    // Annulled questions go only after the draw. Removing them earlier would change what is drawn,
    // and the student would be scored on questions never shown; so a draw of 10 with one annulled
    // is scored on 9, with no replacement.
    std::erase_if(drawn, [&](const SoalInfo& q) { return exam.anulir.count(q.id) > 0; });
    return scoreDrawnSoal(drawn, answers);
}

std::unordered_map<int, std::unordered_map<int, AnswerInfo>> readAnswersOf(db::Pool& pool, int ujianID,
                                                                           const std::vector<int>& siswaIDs) {
    std::unordered_map<int, std::unordered_map<int, AnswerInfo>> out;
    for (db::Row row : pool.query(kScoreJawabanOfSQL, ujianID, db::intArray(siswaIDs)))
        out[row["siswa_id"].asInt()][row["soal_id"].asInt()] = answerRow(row);
    return out;
}

std::optional<ScoreReport> scoreAttempt(db::Pool& pool, const ExamScoring& exam, int siswaID, bool updateDetails) {
    std::unordered_map<int, AnswerInfo> answers;
    try {
        for (db::Row row : pool.query(kScoreJawabanSQL, exam.ujianID, siswaID)) answers[row["soal_id"].asInt()] = answerRow(row);
    } catch (const std::exception& e) {
        logFailure(exam.ujianID, siswaID, "read failed", e.what());
        return std::nullopt;
    }

    ScoreReport report = scoreAnswers(exam, siswaID, answers);

    if (updateDetails) {
        for (const SoalScore& s : report.soal) {
            // Without a row there is nothing to update, and an essay's mark is an input here that
            // must not be overwritten. A row with empty text does go on and is stored as wrong
            // with 0 points.
            if (!s.hasRow || s.tipe == "essay") continue;
            // at() cannot throw: hasRow is set only when the question's id was found in this same
            // map.
            const AnswerInfo& a = answers.at(s.soalID);
            // A NULL differs from false and from 0, so a row never scored is written even when its
            // result is wrong with 0 points. Repeated scoring of unchanged answers writes nothing.
            if (a.isSubmitted && a.isCorrect == s.correct && a.nilai == s.nilai) continue;  // already so
            // Caught per row, so one failed write neither stops the others nor loses the report.
            try {
                pool.query(kScoreWriteSQL, a.rowID, s.correct, s.nilai);
            } catch (const std::exception& e) {
                config::logLine("score detail of answer " + std::to_string(a.rowID) + " not written: " + e.what());
            }
        }
    }
    return report;
}

std::optional<ScoreReport> calculateScoreInternal(db::Pool& pool, int ujianID, int siswaID, bool updateDetails) {
    auto exam = loadExamScoring(pool, ujianID);
    if (!exam) return std::nullopt;
    return scoreAttempt(pool, *exam, siswaID, updateDetails);
}
