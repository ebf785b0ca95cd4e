// Answers as text: the compact JSON in which answer rows are stored, the
// decoding of stored JSON texts, and the canonical and normalised text by
// which answers are compared with keys.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

// Compact JSON: no blanks, object keys sorted bytewise, integers as their
// digits, other numbers in their shortest round-trip form (exponent form
// below 1e-6 and from 1e21 on), and <, >, &, U+2028 and U+2029 inside texts
// written as \u escapes. Invalid UTF-8 bytes become \ufffd.
std::string compactJson(const nlohmann::json& v);
std::string compactJson(const nlohmann::ordered_json& v);

// A stored JSON text decoded; null when it is not valid JSON (an empty text,
// trailing garbage, a number out of the double range).
nlohmann::json decodeStoredJson(std::string_view text);

// Canonical text of a decoded value: texts as they are, numbers as doubles in
// their shortest digits (exponent form when the decimal exponent is below −4
// or at least 6, e.g. 1.234567e+06, 1e-05), true/false, <nil> for null,
// lists as [a b], objects as map[k:v ...] with sorted keys.
std::string canonicalText(const nlohmann::json& v);
std::string canonicalNumber(double d);
// Canonical text, lower-cased (Unicode) and trimmed of white space.
std::string normalizedText(const nlohmann::json& v);

// The answer as stored for its question type: for "pg" and "isian" a value
// that is not a list becomes a list of that one value; other types keep it.
inline constexpr std::array<std::string_view, 2> kListShapedTipes = {"pg", "isian"};
nlohmann::json shapeJawaban(std::string_view tipe, nlohmann::json jawaban);
// shapeJawaban, then compactJson: the answer_text of the answer row.
std::string storedAnswerText(std::string_view tipe, const nlohmann::json& jawaban);
std::string storedAnswerText(std::string_view tipe, const nlohmann::ordered_json& jawaban);

// Stored answer texts that count as unanswered (besides a missing one): the
// empty text, null, the empty JSON text, [], [null] and [""].
inline constexpr std::array<std::string_view, 6> kUnansweredTexts = {"", "null", "\"\"", "[]", "[null]", "[\"\"]"};
bool isUnansweredText(const std::optional<std::string>& answerText);
