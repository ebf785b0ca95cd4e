/*
 * Turns JSON answer values into text in two ways. The compact way (writeCompact) yields valid JSON
 * with sorted keys, and storedAnswerText uses it after wrapping lone values for the list-shaped
 * types. The canonical way (writeCanonical) yields unquoted plain text, which normalizedText then
 * lower-cases and trims. Both take a float apart with decompose and lay it out with plainForm or
 * exponentForm, but switch to exponents at different sizes. The functions share no mutable state,
 * so calls need no order.
 */
#include "exam/answer_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "util/unicode_text.h"

namespace {

// Shortest round-trip digits of a finite d: |d| = D.DDD × 10^exp.
struct Decimal {
    // Taken from the sign bit, so negative zero counts as negative and prints as "-0".
    bool negative = false;
    std::string digits;  // no leading or trailing zeros; "0" for zero
    int exp = 0;         // decimal exponent of the first digit
};

// Reads the digits and exponent back from the scientific form that to_chars writes: 1250 gives
// "1.25e+03", hence digits "125" and exp 3. Zero gives digits "0" and exp 0. The caller must rule
// out NaN and infinity first, since their text has no exponent to split at.
Decimal decompose(double d) {
    Decimal r;
    r.negative = std::signbit(d);
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(d), std::chars_format::scientific);
    std::string_view s(buf, static_cast<std::size_t>(res.ptr - buf));
    std::size_t e = s.find('e');
    for (char c : s.substr(0, e))
        if (c != '.') r.digits.push_back(c);
    r.exp = std::atoi(std::string(s.substr(e + 1)).c_str());
    while (r.digits.size() > 1 && r.digits.back() == '0') r.digits.pop_back();
    return r;
}

// Places the decimal point by comparing exp with the digit count. With digits "125", exp -3 gives
// "0.00125", exp 3 pads to "1250", and exp 1 splits into "12.5".
std::string plainForm(const Decimal& d) {
    std::string out = d.negative ? "-" : "";
    const int n = static_cast<int>(d.digits.size());
    if (d.exp < 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-d.exp - 1), '0');
        out += d.digits;
    } else if (d.exp + 1 >= n) {
        out += d.digits;
        out.append(static_cast<std::size_t>(d.exp + 1 - n), '0');
    } else {
        out += d.digits.substr(0, static_cast<std::size_t>(d.exp + 1));
        out += '.';
        out += d.digits.substr(static_cast<std::size_t>(d.exp + 1));
    }
    return out;
}

// Writes the exponent with a sign and at least minExpDigits digits: 1e-7 becomes "1e-7" with a
// minimum of 1 and "1e-07" with 2. A lone digit gets no decimal point.
std::string exponentForm(const Decimal& d, int minExpDigits) {
    std::string out = d.negative ? "-" : "";
    out += d.digits[0];
    if (d.digits.size() > 1) {
        out += '.';
        out += d.digits.substr(1);
    }
    out += 'e';
    out += d.exp < 0 ? '-' : '+';
    std::string e = std::to_string(std::abs(d.exp));
    if (static_cast<int>(e.size()) < minExpDigits) e.insert(0, static_cast<std::size_t>(minExpDigits) - e.size(), '0');
    out += e;
    return out;
}

// JSON has no NaN or infinity, so these become null. Exponents are used below 1e-6 and from 1e21
// on; zero is excluded by name because it would otherwise fall under the lower bound. A whole
// float loses its fraction: 3.0 is written as "3".
std::string jsonNumber(double d) {
    if (!std::isfinite(d)) return "null";
    Decimal dec = decompose(d);
    double a = std::fabs(d);
    if (a != 0 && (a < 1e-6 || a >= 1e21)) return exponentForm(dec, 1);
    return plainForm(dec);
}

void writeString(std::string& out, std::string_view s) {
    static const char* hex = "0123456789abcdef";
    out += '"';
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            switch (c) {
                case '"': out += "\\\""; continue;
                case '\\': out += "\\\\"; continue;
                case '\n': out += "\\n"; continue;
                case '\r': out += "\\r"; continue;
                case '\t': out += "\\t"; continue;
                default: break;
            }
            if (c < 0x20 || c == '<' || c == '>' || c == '&') {
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 0xF];
            } else {
                out += static_cast<char>(c);
            }
            continue;
        }
        // One multi-byte code point (or one invalid byte).
        std::size_t start = i;
        // The lead byte gives the expected length. A stray continuation byte gets length 1 and so
        // counts as invalid, and the min below keeps a sequence cut off at the end of the text
        // from reading past it.
        std::size_t len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
        std::u32string cps = util::decodeUtf8(s.substr(start, std::min(len, s.size() - start)));
        bool valid = len > 1 && cps.size() == 1 && cps[0] != 0xFFFD;
        // Only one byte is skipped, so reading resumes at the very next byte and a valid character
        // after a broken lead byte is kept.
        if (!valid) {
            out += "\\ufffd";
            ++i;
            continue;
        }
        i += len;
        // Line and paragraph separator are legal inside JSON strings, but older JavaScript treats
        // them as line ends in string literals.
        if (cps[0] == 0x2028 || cps[0] == 0x2029) {
            out += cps[0] == 0x2028 ? "\\u2028" : "\\u2029";
        } else {
            out.append(s.substr(start, len));
        }
    }
    out += '"';
}

// A template so that the sorted and the insertion-ordered JSON types share one writer. Integers
// are printed exactly, without passing through double as they do in writeCanonical.
template <class J>
void writeCompact(std::string& out, const J& v) {
    switch (v.type()) {
        case nlohmann::json::value_t::null:
        case nlohmann::json::value_t::discarded:
        case nlohmann::json::value_t::binary:
            out += "null";
            return;
        case nlohmann::json::value_t::boolean:
            out += v.template get<bool>() ? "true" : "false";
            return;
        case nlohmann::json::value_t::number_integer:
            out += std::to_string(v.template get<std::int64_t>());
            return;
        case nlohmann::json::value_t::number_unsigned:
            out += std::to_string(v.template get<std::uint64_t>());
            return;
        case nlohmann::json::value_t::number_float:
            out += jsonNumber(v.template get<double>());
            return;
        case nlohmann::json::value_t::string:
            writeString(out, v.template get_ref<const std::string&>());
            return;
        case nlohmann::json::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& e : v) {
                if (!first) out += ',';
                first = false;
                writeCompact(out, e);
            }
            out += ']';
            return;
        }
        case nlohmann::json::value_t::object: {
            // Sorts pointers to the members rather than copies. The sort makes ordered_json, which
            // keeps insertion order, give the same text as json: {"b":1,"a":2} becomes
            // {"a":2,"b":1} for both.
            std::vector<std::pair<const std::string*, const J*>> items;
            for (auto it = v.begin(); it != v.end(); ++it) items.emplace_back(&it.key(), &it.value());
            std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });
            out += '{';
            bool first = true;
            for (const auto& [k, e] : items) {
                if (!first) out += ',';
                first = false;
                writeString(out, *k);
                out += ':';
                writeCompact(out, *e);
            }
            out += '}';
            return;
        }
    }
}

// One non-finite float at any depth fails the whole value; empty containers pass.
bool allFinite(const nlohmann::json& v) {
    if (v.is_number_float()) return std::isfinite(v.get<double>());
    if (v.is_array() || v.is_object()) {
        for (const auto& e : v)
            if (!allFinite(e)) return false;
    }
    return true;
}

// Strings go out without quotes or escapes, so the string "5" and the number 5 give the same text.
// Array items are separated by a space: ["A","B"] becomes [A B].
void writeCanonical(std::string& out, const nlohmann::json& v) {
    switch (v.type()) {
        case nlohmann::json::value_t::string:
            out += v.get_ref<const std::string&>();
            return;
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned:
        case nlohmann::json::value_t::number_float:
            // Integers take the float path too, so 1 and 1.0 both give "1", while integers beyond
            // 2^53 may be rounded.
            out += canonicalNumber(v.get<double>());
            return;
        case nlohmann::json::value_t::boolean:
            out += v.get<bool>() ? "true" : "false";
            return;
        case nlohmann::json::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& e : v) {
                if (!first) out += ' ';
                first = false;
                writeCanonical(out, e);
            }
            out += ']';
            return;
        }
        case nlohmann::json::value_t::object: {
            // nlohmann::json keeps its keys sorted bytewise.
            out += "map[";
            bool first = true;
            for (auto it = v.begin(); it != v.end(); ++it) {
                if (!first) out += ' ';
                first = false;
                out += it.key();
                out += ':';
                writeCanonical(out, it.value());
            }
            out += ']';
            return;
        }
        default:
            out += "<nil>";
            return;
    }
}

// For a list-shaped type, "A" becomes ["A"]; an existing array is left as it is, so shaping twice
// changes nothing more. A null is not an array and is wrapped too, as [null].
template <class J>
J shapeFor(std::string_view tipe, J jawaban) {
    if (!jawaban.is_array() && std::find(kListShapedTipes.begin(), kListShapedTipes.end(), tipe) != kListShapedTipes.end())
        return J::array({std::move(jawaban)});
    return jawaban;
}

}  // namespace

std::string compactJson(const nlohmann::json& v) {
    std::string out;
    writeCompact(out, v);
    return out;
}

std::string compactJson(const nlohmann::ordered_json& v) {
    std::string out;
    writeCompact(out, v);
    return out;
}

// Parses without exceptions: malformed or empty text gives null, which the caller cannot tell from
// a stored "null".
nlohmann::json decodeStoredJson(std::string_view text) {
    nlohmann::json v = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (v.is_discarded() || !allFinite(v)) return nullptr;
    return v;
}

// Switches to exponents below 1e-4 and from 1e6 on: 123456 stays plain, 1234567 becomes
// "1.234567e+06", and 0.00001 becomes "1e-05".
std::string canonicalNumber(double d) {
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
    Decimal dec = decompose(d);
    if (d != 0 && (dec.exp < -4 || dec.exp >= 6)) return exponentForm(dec, 2);
    return plainForm(dec);
}

std::string canonicalText(const nlohmann::json& v) {
    std::string out;
    writeCanonical(out, v);
    return out;
}

// Trimming works on the finished text, so spaces around an item inside an array remain, shielded
// by the brackets.
std::string normalizedText(const nlohmann::json& v) { return util::trimUnicodeSpace(util::lowerUnicode(canonicalText(v))); }

nlohmann::json shapeJawaban(std::string_view tipe, nlohmann::json jawaban) { return shapeFor(tipe, std::move(jawaban)); }

std::string storedAnswerText(std::string_view tipe, const nlohmann::json& jawaban) {
    return compactJson(shapeFor(tipe, jawaban));
}

std::string storedAnswerText(std::string_view tipe, const nlohmann::ordered_json& jawaban) {
    return compactJson(shapeFor(tipe, jawaban));
}

// No stored text counts as unanswered. Otherwise the match is exact, with no trimming or parsing,
// so a JSON text spaced differently from the listed form counts as answered.
bool isUnansweredText(const std::optional<std::string>& answerText) {
    if (!answerText) return true;
    return std::find(kUnansweredTexts.begin(), kUnansweredTexts.end(), *answerText) != kUnansweredTexts.end();
}
