// Essay work with the AI model, without database or HTTP: the plain text of
// question HTML, the prompts of key generation and of the two grading modes,
// and the reading of the model's replies.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Question HTML as plain text: paragraphs, breaks and list items become
// spaces, line breaks and bullets, every other tag goes, entities stay.
std::string stripHTMLSimple(std::string_view html);

// A weight as prompts write it: shortest decimal digits, no trailing zeros.
std::string weightText(double bobot);

// The texts of a stored essay key joined with "; "; nullopt when the key is
// missing, not a list of texts, or the empty list.
std::optional<std::string> essayKeyLine(const std::optional<std::string>& kunciJSON);

// The student's answer as the model reads it: the stored JSON text decoded,
// "(Tidak dijawab)" for the unanswered forms.
std::string essayAnswerForModel(const std::optional<std::string>& answerText);

// ---- key generation

extern const char* const kKunjawSystemPrompt;
std::string kunjawUserPrompt(std::string_view pertanyaanHTML);

struct GeneratedKunjaw {
    std::string kunci;
    std::string pembahasan;
};
// The reply's two texts, without what runs script; a reply that is not the
// requested object (or holds neither text) becomes the explanation whole,
// trimmed.
GeneratedKunjaw readKunjawReply(std::string_view reply);
// The stored key: a JSON list of the one text, double quotes made single.
std::string kunjawKeyJSON(const std::string& kunci);

// ---- grading

// What a prompt shows of one essay question (and, by participant, its answer).
struct EssayPromptItem {
    std::string pertanyaan;                 // HTML
    std::optional<std::string> kunciJSON;   // stored key
    std::string pembahasan;                 // HTML, "" when none
    double bobot = 10;
    std::optional<std::string> answerText;  // stored answer (mode "siswa")
};

extern const char* const kSoalGradingSystemPrompt;
extern const char* const kSiswaGradingSystemPrompt;
// All answers to one question, in the order the reply's "index" counts them.
std::string soalGradingPrompt(const EssayPromptItem& soal, const std::vector<std::optional<std::string>>& answers);
// All essays of one participant, counted by "soal_index".
std::string siswaGradingPrompt(const std::vector<EssayPromptItem>& essays);

struct GradeSuggestion {
    long long index = 0;
    double skor = 0;
    std::string alasan;
};
struct GradeReply {
    std::optional<std::vector<GradeSuggestion>> items;  // nullopt when it did not decode
    std::string error;                                  // the decode error then
};
// The fence-stripped reply as a list of {indexKey, skor, alasan}; absent or
// null members read as 0 or "".
GradeReply parseGradeReply(std::string_view json, std::string_view indexKey);

// Between 0 and the weight, rounded to two decimals, halves away from zero.
double gradeScore(double skor, double bobot);
