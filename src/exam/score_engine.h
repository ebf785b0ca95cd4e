// Score engine: the score of one attempt (one student on one exam) in
// percent. It draws the student's questions again exactly as the exam page
// got them, leaves out the questions annulled for the exam, and judges the
// saved answers against the keys by question type, with full, partial or
// marked points.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "exam/soal_selection.h"

namespace db {
class Pool;
}

// A bank's active question as the engine reads it.
struct SoalInfo {
    int id = 0;
    std::string tipe;
    std::string kunci;  // raw JSON text of kunci_jawaban ("" when NULL)
    double bobot = 1;   // a missing weight counts as 1
    bool parsial = false;
};

// The student's answer row for one question.
struct AnswerInfo {
    long long rowID = 0;
    std::optional<std::string> answerText;
    std::optional<double> nilai;
    std::optional<bool> isCorrect;
    bool isSubmitted = false;
};

// The result of one drawn question.
struct SoalScore {
    int soalID = 0;
    std::string tipe;
    double bobot = 1;
    bool hasRow = false;  // the student has an answer row for it
    bool judged = false;  // that row's text is not empty, so it was judged
    bool correct = false;
    double nilai = 0;     // points earned
};

struct ScoreReport {
    double score = 0;  // percent, not rounded; 0 when the total weight is 0
    double totalBobot = 0;
    double totalNilai = 0;
    std::vector<SoalScore> soal;  // the drawn questions that count, in draw order
};

// Same length and the same multiset of normalised texts. Values that are not
// lists never compare equal.
bool compareArrays(const nlohmann::json& a, const nlohmann::json& b);

// Optimal-string-alignment distance between two sequences of code points.
int damerauLevenshtein(std::u32string_view a, std::u32string_view b);
int damerauLevenshtein(std::string_view a, std::string_view b);  // UTF-8

// Short answer against an "isian" key: each key entry splits at "|" into
// alternatives and each alternative at "," into parts; the answer matches a
// part equal to it, or one of at least 4 characters within one edit. Empty
// parts never match.
bool matchIsian(const nlohmann::json& answer, const nlohmann::json& kunci);

// Whether the decoded answer is correct against the decoded key ("essay" is
// not judged by key and gives false here).
bool judgeCorrect(std::string_view tipe, const nlohmann::json& answer, const nlohmann::json& kunci);

// Partial points of a question that is not correct ("pgk", "matriks",
// "menjodohkan"; 0 for the other types).
double partialPoints(std::string_view tipe, const nlohmann::json& answer, const nlohmann::json& kunci, double bobot);

// Judges one drawn question; answer is null when the student has no row.
SoalScore scoreSoal(const SoalInfo& soal, const AnswerInfo* answer);

// Scores the drawn questions (annulled ones already removed).
ScoreReport scoreDrawnSoal(const std::vector<SoalInfo>& drawn, const std::unordered_map<int, AnswerInfo>& answers);

// What the engine reads of an exam, once for many attempts of it: the draw
// settings, the bank's active questions in ascending id and the annulments.
struct ExamScoring {
    int ujianID = 0;
    SelectionSettings sel;  // siswaID left 0
    std::vector<SoalInfo> soal;
    std::unordered_set<int> anulir;
};
// nullopt when a read failed or the exam or its bank does not exist.
std::optional<ExamScoring> loadExamScoring(db::Pool& pool, int ujianID);
// Draws the student's questions of the loaded exam, drops the annulled ones
// and scores the given answer rows (keyed by question id); reads nothing.
ScoreReport scoreAnswers(const ExamScoring& exam, int siswaID, const std::unordered_map<int, AnswerInfo>& answers);
// The answer rows of these students on the exam in one read: student id →
// question id → row (a student without rows is absent). Throws db::Error.
std::unordered_map<int, std::unordered_map<int, AnswerInfo>> readAnswersOf(db::Pool& pool, int ujianID,
                                                                           const std::vector<int>& siswaIDs);
// The student's answers against the loaded exam, as calculateScoreInternal.
std::optional<ScoreReport> scoreAttempt(db::Pool& pool, const ExamScoring& exam, int siswaID, bool updateDetails);

// Reads the exam, the bank's active questions, the annulments and the
// student's answers, draws and scores. With updateDetails the answer rows of
// the drawn non-essay questions get is_submitted, is_correct and nilai (a
// failed write is ignored). nullopt when a read failed (or the exam or its
// bank does not exist): callers must then not store any score.
std::optional<ScoreReport> calculateScoreInternal(db::Pool& pool, int ujianID, int siswaID, bool updateDetails);
