// Number format codes of spreadsheet cells: what a number looks like on the
// sheet. A code is compiled once into sections of tokens and then applied to
// each value. Decimal arithmetic runs on the value's first fifteen significant
// digits, as spreadsheets show them, so 2.675 under "0.00" shows 2.68.
#include "xlsx/xlsx.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <tuple>

namespace xlsx {

namespace {

// Longer codes than a spreadsheet accepts are not applied.
constexpr std::size_t kMaxCodeBytes = 255;
// Dates stop at 9999-12-31.
constexpr double kMaxSerial = 2958466;

const std::array<const char*, 12> kMonths = {"January", "February", "March",     "April",   "May",      "June",
                                             "July",    "August",   "September", "October", "November", "December"};
// Starts with Sunday to match Civil::weekday.
const std::array<const char*, 7> kDays = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// Touches ASCII letters only, so the bytes of UTF-8 characters pass through unchanged.
char asciiLower(char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch; }

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (asciiLower(s[i]) != asciiLower(prefix[i])) return false;
    return true;
}

// Bytes of the UTF-8 character that starts at s[i] (1 for a stray byte).
std::size_t charLength(std::string_view s, std::size_t i) {
    auto b = static_cast<unsigned char>(s[i]);
    std::size_t n = b < 0xC0 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    // A character cut off at the end of s yields just the bytes present, which keeps the callers'
    // indexes within the code.
    return std::min(n, s.size() - i);
}

// ---------------------------------------------------------------- tokens

enum class Kind {
    Literal,
    Digit,     // 0 # ?
    Point,     // the decimal point
    Comma,     // thousands separator or scaling, decided per section
    Percent,
    Exponent,  // E+ E- e+ e-
    Slash,     // a fraction's bar, or a date separator
    // The word General inside a section; formatDecimal puts generalText's result in its place.
    General,
    Text,      // @
    Year,
    // A run of one or two letters may still turn into Minute in resolveMinutes.
    Month,
    Day,
    Hour,
    Minute,
    Second,
    SubSecond,  // the digits after a second's point
    Elapsed,    // [h] [m] [s]
    AmPm,
};

// One element of a compiled section. layoutOf may change a token's kind or text but does not
// remove any, because placeholders and the filled texts refer to tokens by index.
struct Token {
    Kind kind;
    std::string text;  // a literal's text; the placeholder of a Digit; E's sign
    int width = 0;     // letters of a date part; digits of a sub-second
    char unit = 0;     // an elapsed part's unit: 'h', 'm' or 's'
};

struct Condition {
    std::string op;
    double value = 0;

    bool holds(double v) const {
        if (op == "<") return v < value;
        if (op == ">") return v > value;
        if (op == "=") return v == value;
        if (op == "<=") return v <= value;
        if (op == ">=") return v >= value;
        return v != value;  // "<>"
    }
};

struct Section {
    std::vector<Token> tokens;
    std::optional<Condition> condition;
    // Sends the section to formatDate; such a section has no Layout.
    bool date = false;  // holds date or time parts
    bool text = false;  // holds @
};

bool isDatePart(Kind k) {
    return k == Kind::Year || k == Kind::Month || k == Kind::Day || k == Kind::Hour || k == Kind::Minute ||
           k == Kind::Second || k == Kind::SubSecond || k == Kind::Elapsed || k == Kind::AmPm;
}

bool isColour(std::string_view s) {
    static const char* kNames[] = {"black", "blue", "cyan", "green", "magenta", "red", "white", "yellow"};
    for (const char* n : kNames)
        if (s.size() == std::strlen(n) && startsWithNoCase(s, n)) return true;
    // Besides the names, "Color 1" to "Color 56" count as colours, with or without blanks before
    // the number. The caller accepts a colour and drops it, since plain text has none.
    if (!startsWithNoCase(s, "color")) return false;
    std::string_view n = s.substr(5);
    while (!n.empty() && n.front() == ' ') n.remove_prefix(1);
    int v = 0;
    auto [p, ec] = std::from_chars(n.data(), n.data() + n.size(), v);
    return ec == std::errc() && p == n.data() + n.size() && v >= 1 && v <= 56;
}

// One bracketed part, without its brackets, into the section. False when
// the part is one this reader does not know.
bool bracket(std::string_view b, Section& sec) {
    if (b.empty()) return false;
    if (b.front() == '<' || b.front() == '>' || b.front() == '=') {
        // Takes two-character operators first, so "[>=100]" reads as ">=" and 100, not as ">"
        // followed by "=100".
        std::size_t n = (b.size() > 1 && (b[1] == '=' || (b[0] == '<' && b[1] == '>'))) ? 2 : 1;
        Condition c{std::string(b.substr(0, n)), 0};
        std::string_view num = b.substr(n);
        while (!num.empty() && num.front() == ' ') num.remove_prefix(1);
        auto [p, ec] = std::from_chars(num.data(), num.data() + num.size(), c.value);
        // The number must fill the rest of the bracket, and a section may carry one condition
        // only.
        if (num.empty() || ec != std::errc() || p != num.data() + num.size() || sec.condition) return false;
        sec.condition = c;
        return true;
    }
    if (b.front() == '$') {
        // [$symbol-locale]: the symbol shows, the locale is not ours to follow.
        std::string_view sym = b.substr(1, b.find('-') == std::string_view::npos ? b.npos : b.find('-') - 1);
        // "[$€-407]" adds "€", while "[$-409]" has an empty symbol and adds nothing.
        if (!sym.empty()) sec.tokens.push_back({Kind::Literal, std::string(sym)});
        return true;
    }
    if (isColour(b)) return true;
    char unit = asciiLower(b.front());
    // The bracket must repeat a single letter: "[hh]" is elapsed hours padded to two digits,
    // "[hm]" is refused.
    if ((unit == 'h' || unit == 'm' || unit == 's') &&
        std::all_of(b.begin(), b.end(), [&](char ch) { return asciiLower(ch) == unit; })) {
        sec.tokens.push_back({Kind::Elapsed, "", static_cast<int>(b.size()), unit});
        sec.date = true;
        return true;
    }
    return false;
}

// The tokens of one section, from code[i] up to its ';' or the end; i is
// left after the ';', and more says whether there was one. False when the
// section cannot be read.
bool readSection(std::string_view code, std::size_t& i, Section& sec, bool& more) {
    more = false;
    // Neighbouring literal text is merged into one token. layoutOf counts on this when it reads a
    // fixed denominator such as the "16" of "# ?/16" from the single token after the bar.
    auto lit = [&](std::string text) {
        if (!sec.tokens.empty() && sec.tokens.back().kind == Kind::Literal) sec.tokens.back().text += text;
        else sec.tokens.push_back({Kind::Literal, std::move(text)});
    };
    auto run = [&](char letter) {
        std::size_t n = 0;
        while (i + n < code.size() && asciiLower(code[i + n]) == letter) ++n;
        return n;
    };
    while (i < code.size()) {
        char ch = code[i];
        char lower = asciiLower(ch);
        if (ch == ';') {
            ++i;
            // Set even when the ';' ends the code, so "0;" has a second, empty section, and a
            // negative number then shows as empty text.
            more = true;
            return true;
        }
        if (ch == '"') {
            std::size_t end = code.find('"', i + 1);
            if (end == std::string_view::npos) return false;
            lit(std::string(code.substr(i + 1, end - i - 1)));
            i = end + 1;
        } else if (ch == '\\' || ch == '_' || ch == '*') {
            // An escape with no character after it makes the code unreadable.
            if (i + 1 >= code.size()) return false;
            std::size_t n = charLength(code, i + 1);
            if (ch == '\\') lit(std::string(code.substr(i + 1, n)));
            else if (ch == '_') lit(" ");  // room as wide as the character: one blank in text
            // '*' repeats its character to fill the cell's width, which text does not have.
            i += 1 + n;
        } else if (ch == '[') {
            std::size_t end = code.find(']', i + 1);
            if (end == std::string_view::npos || !bracket(code.substr(i + 1, end - i - 1), sec)) return false;
            i = end + 1;
        } else if (ch == '0' || ch == '#' || ch == '?') {
            // Zeros after a second's point are its fraction, not digits.
            bool sub = !sec.tokens.empty() && sec.tokens.back().kind == Kind::Point && sec.tokens.size() >= 2 &&
                       (sec.tokens[sec.tokens.size() - 2].kind == Kind::Second ||
                        (sec.tokens[sec.tokens.size() - 2].kind == Kind::Elapsed &&
                         sec.tokens[sec.tokens.size() - 2].unit == 's'));
            if (sub && ch == '0') {
                // The point is taken back because a SubSecond token writes its own. All the zeros
                // are consumed but at most three count, so "ss.00000" shows milliseconds.
                std::size_t n = run('0');
                sec.tokens.pop_back();
                sec.tokens.push_back({Kind::SubSecond, "", static_cast<int>(std::min<std::size_t>(n, 3))});
                i += n;
            } else {
                sec.tokens.push_back({Kind::Digit, std::string(1, ch)});
                ++i;
            }
        } else if (ch == '.' || ch == ',' || ch == '%' || ch == '/' || ch == '@') {
            Kind k = ch == '.' ? Kind::Point
                     : ch == ',' ? Kind::Comma
                     : ch == '%' ? Kind::Percent
                     : ch == '/' ? Kind::Slash
                                 : Kind::Text;
            sec.tokens.push_back({k, std::string(1, ch)});
            if (k == Kind::Text) sec.text = true;
            ++i;
        } else if (lower == 'e' && i + 1 < code.size() && (code[i + 1] == '+' || code[i + 1] == '-')) {
            // Only an e followed by a sign is an exponent; a bare e falls through to the refusal
            // of unquoted letters below.
            sec.tokens.push_back({Kind::Exponent, std::string(code.substr(i, 2))});
            i += 2;
        } else if (startsWithNoCase(code.substr(i), "general")) {
            sec.tokens.push_back({Kind::General, ""});
            i += 7;
        } else if (startsWithNoCase(code.substr(i), "am/pm")) {
            // The width, 5 here and 3 for a/p, tells formatDate which form to write, and the text
            // keeps the case of the letters.
            sec.tokens.push_back({Kind::AmPm, std::string(code.substr(i, 5)), 5});
            sec.date = true;
            i += 5;
        } else if (startsWithNoCase(code.substr(i), "a/p")) {
            sec.tokens.push_back({Kind::AmPm, std::string(code.substr(i, 3)), 3});
            sec.date = true;
            i += 3;
        } else if (lower == 'y' || lower == 'm' || lower == 'd' || lower == 'h' || lower == 's') {
            std::size_t n = run(lower);
            Kind k = lower == 'y' ? Kind::Year
                     : lower == 'm' ? Kind::Month
                     : lower == 'd' ? Kind::Day
                     : lower == 'h' ? Kind::Hour
                                    : Kind::Second;
            sec.tokens.push_back({k, "", static_cast<int>(n)});
            sec.date = true;
            i += n;
        } else if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z')) {
            return false;  // a letter that is no code must be quoted
        } else {
            // Everything else shows as itself, such as blanks, brackets, "$", "-" and the digits 1
            // to 9. Whole UTF-8 characters are taken so none is split.
            std::size_t n = charLength(code, i);
            lit(std::string(code.substr(i, n)));
            i += n;
        }
    }
    return true;
}

// m and mm are minutes right after hours or right before seconds.
void resolveMinutes(Section& sec) {
    // Finds the nearest date part in one direction and skips literals and separators, so the mm of
    // "h:mm" sees the hour across the colon.
    auto neighbour = [&](std::size_t at, int step) -> const Token* {
        for (long j = static_cast<long>(at) + step; j >= 0 && j < static_cast<long>(sec.tokens.size()); j += step)
            if (isDatePart(sec.tokens[static_cast<std::size_t>(j)].kind)) return &sec.tokens[static_cast<std::size_t>(j)];
        return nullptr;
    };
    for (std::size_t k = 0; k < sec.tokens.size(); ++k) {
        Token& t = sec.tokens[k];
        // Three or more letters ask for a month name and cannot mean minutes.
        if (t.kind != Kind::Month || t.width > 2) continue;
        const Token* before = neighbour(k, -1);
        const Token* after = neighbour(k, 1);
        bool afterHour = before && (before->kind == Kind::Hour || (before->kind == Kind::Elapsed && before->unit == 'h'));
        bool beforeSecond =
            after && (after->kind == Kind::Second || (after->kind == Kind::Elapsed && after->unit == 's'));
        // In "m/d/yy h:mm" the first m has a day after it and stays a month, while the mm follows
        // an hour and becomes minutes. In "mm:ss" the seconds after it decide.
        if (afterHour || beforeSecond) t.kind = Kind::Minute;
    }
}

// ---------------------------------------------------------------- decimals

// A non-negative number as decimal digits: value = 0.digits × 10^point.
struct Decimal {
    // 12.5 is held as "125" with point 2, and 0.05 as "5" with point -1.
    std::string digits;  // no leading or trailing zeros; empty for zero
    int point = 0;

    bool zero() const { return digits.empty(); }

    // Digits before the decimal point; "" for a value below 1.
    std::string integerDigits() const {
        if (point <= 0 || zero()) return "";
        std::string out = digits.substr(0, std::min<std::size_t>(digits.size(), static_cast<std::size_t>(point)));
        // Zeros stripped from the digits come back here: 500 is "5" with point 3, so two are
        // added.
        out.append(static_cast<std::size_t>(point) - out.size(), '0');
        return out;
    }
    // The k-th digit after the decimal point (k from 0).
    char fractionDigit(int k) const {
        long pos = static_cast<long>(point) + k;
        // A negative position is a zero between the point and the first digit. For 0.05, k = 0
        // gives position -1 and '0', and k = 1 gives position 0 and '5'.
        if (pos < 0 || pos >= static_cast<long>(digits.size())) return '0';
        return digits[static_cast<std::size_t>(pos)];
    }

    void trim() {
        while (!digits.empty() && digits.back() == '0') digits.pop_back();
        // Zero has one form only, empty digits with point 0.
        if (digits.empty()) point = 0;
    }

    // Keeps `decimals` digits after the point, halves rounded away from zero.
    void round(int decimals) {
        if (zero()) return;
        // The count of leading digits to keep. For 2.675 and two decimals it is 1 + 2 = 3; the
        // fourth digit, 5, then raises 267 to 268.
        long keep = static_cast<long>(point) + decimals;
        if (keep >= static_cast<long>(digits.size())) return;
        // The first digit lies beyond the place that decides the rounding, so the value becomes
        // zero: 0.004 to one decimal has keep = -1.
        if (keep < 0) {
            digits.clear();
            point = 0;
            return;
        }
        bool up = digits[static_cast<std::size_t>(keep)] >= '5';
        digits.resize(static_cast<std::size_t>(keep));
        if (up) {
            std::size_t j = digits.size();
            while (j > 0 && digits[j - 1] == '9') digits[--j] = '0';
            // Every kept digit was a 9, or none was kept, so the carry makes a new leading digit.
            // 9.99 to one decimal turns "99" into "100" with point 2, which is 10; 0.06 keeps no
            // digits and becomes 0.1.
            if (j == 0) {
                digits.insert(digits.begin(), '1');
                ++point;
            } else {
                ++digits[j - 1];
            }
        }
        trim();
    }
};

// x must be finite and not negative, because the digits are picked from fixed places in the
// printed text and a minus sign would shift them. NumberFormat::format ensures both.
Decimal toDecimal(double x) {
    Decimal d;
    if (x == 0) return d;
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.14e", x);  // d.dddddddddddddde±XX
    d.digits.push_back(buf[0]);
    d.digits.append(buf + 2, 14);
    // One more than the printed exponent, since the digits here stand after the point: 1.25e+01 is
    // 0.125 × 10^2.
    d.point = std::atoi(buf + 17) + 1;
    d.trim();
    return d;
}

// ---------------------------------------------------------------- numbers

std::string generalText(double x) {
    char buf[40];
    // Seventeen significant digits identify a double exactly; displayNumber then shortens the text
    // to what a sheet shows.
    std::snprintf(buf, sizeof buf, "%.17g", x);
    return displayNumber(buf);
}

struct Placeholder {
    std::size_t token;  // index in the section
    char kind;          // '0', '#' or '?'
};

// How the integer digits fill their placeholders: extra digits go with the
// first, missing ones show as the placeholder says. Returns, per token index,
// the text to put there.
std::vector<std::string> fillInteger(const std::vector<Placeholder>& ph, const std::string& digits, bool grouping,
                                     std::size_t tokenCount) {
    std::vector<std::string> out(tokenCount);
    const long n = static_cast<long>(ph.size());
    const long len = static_cast<long>(digits.size());
    auto emit = [&](std::string& s, char digit, long pos) {
        s.push_back(digit);
        // pos counts from the units, so a comma follows the digits at places 3, 6 and so on. In
        // 1234567 these are the 4 and the 1, giving 1,234,567.
        if (grouping && pos > 0 && pos % 3 == 0) s.push_back(',');
    };
    for (long i = 0; i < n; ++i) {
        std::string& s = out[ph[static_cast<std::size_t>(i)].token];
        long pos = n - 1 - i;  // this placeholder's place, counted from the point
        // "#,##0" has four placeholders, so for 1234567 the first one takes 1, 2 and 3 before its
        // own digit 4.
        if (i == 0)
            for (long p = len - 1; p >= n; --p) emit(s, digits[static_cast<std::size_t>(len - 1 - p)], p);
        if (pos < len) {
            emit(s, digits[static_cast<std::size_t>(len - 1 - pos)], pos);
        } else {
            char kind = ph[static_cast<std::size_t>(i)].kind;
            // Padding zeros are grouped like real digits, so 12 under "0,000" shows 0,012. A #
            // without a digit adds nothing.
            if (kind == '0') emit(s, '0', pos);
            else if (kind == '?') s.push_back(' ');
        }
    }
    return out;
}

// Fraction digits into their placeholders: trailing zeros vanish under #
// and turn blank under ?.
void fillFraction(const std::vector<Placeholder>& ph, const Decimal& d, std::vector<std::string>& out) {
    // Works from the last place back and stays true until a digit is shown; after that, zeros
    // further left are significant and kept.
    bool trailing = true;
    for (long k = static_cast<long>(ph.size()) - 1; k >= 0; --k) {
        const Placeholder& p = ph[static_cast<std::size_t>(k)];
        char digit = d.fractionDigit(static_cast<int>(k));
        // 0.5 shows as "0.5" under "0.##" and as "0.5" with one blank after it under "0.0?". The
        // point is a separate token and shows even when no digit follows it.
        if (trailing && digit == '0' && p.kind != '0') {
            if (p.kind == '?') out[p.token].assign(1, ' ');
            continue;
        }
        trailing = false;
        out[p.token] = std::string(1, digit);
    }
}

std::string applyTokens(const Section& sec, const std::vector<std::string>& filled) {
    std::string out;
    for (std::size_t k = 0; k < sec.tokens.size(); ++k) {
        const Token& t = sec.tokens[k];
        // A Digit token's own text is its placeholder character, so it is left out and only its
        // entry in filled shows. filled must hold one entry per token.
        if (t.kind == Kind::Literal || t.kind == Kind::Percent || t.kind == Kind::Point) out += t.text;
        out += filled[k];
    }
    return out;
}

// The numeric layout of a section: where its placeholders stand.
struct Layout {
    std::vector<Placeholder> integer, fraction, exponent, numerator, denominator;
    // Token indexes; npos means absent and, being the largest value, drops out of the minimum that
    // finds the end of the integer part.
    std::size_t point = std::string::npos, exponentAt = std::string::npos, slash = std::string::npos;
    bool grouping = false;
    int scale = 0;  // powers of ten: +2 per %, −3 per scaling comma
    // 0 when placeholders, not written digits, give the denominator.
    long fixedDenominator = 0;
};

// Sorts the section's tokens into a Layout and edits the tokens on the way, so the two are valid
// only together. An empty result makes the whole code unreadable.
std::optional<Layout> layoutOf(Section& sec) {
    Layout l;
    auto& tk = sec.tokens;
    for (std::size_t k = 0; k < tk.size(); ++k) {
        // Only the first point ahead of any exponent or bar is the decimal point; later ones stay
        // as plain text.
        if (tk[k].kind == Kind::Point && l.point == std::string::npos && l.exponentAt == std::string::npos &&
            l.slash == std::string::npos)
            l.point = k;
        else if (tk[k].kind == Kind::Point) tk[k].kind = Kind::Literal;
        if (tk[k].kind == Kind::Exponent) {
            if (l.exponentAt != std::string::npos) return std::nullopt;
            l.exponentAt = k;
        }
        if (tk[k].kind == Kind::Slash) {
            if (l.slash != std::string::npos) tk[k].kind = Kind::Literal;
            else l.slash = k;
        }
        if (tk[k].kind == Kind::Percent) l.scale += 2;
    }
    // A fraction cannot be combined with decimals or an exponent.
    if (l.slash != std::string::npos && (l.exponentAt != std::string::npos || l.point != std::string::npos))
        return std::nullopt;

    // Commas: between integer placeholders they group thousands; right after
    // a placeholder (or the point) each one scales by a thousand; elsewhere
    // they are text.
    const std::size_t intEnd = std::min({l.point, l.exponentAt, l.slash, tk.size()});
    bool digitBefore = false;
    for (std::size_t k = 0; k < tk.size(); ++k) {
        if (tk[k].kind == Kind::Digit) digitBefore = true;
        if (tk[k].kind != Kind::Comma) continue;
        std::size_t first = k, next = k;
        while (next < tk.size() && tk[next].kind == Kind::Comma) ++next;
        const bool digitAfter = next < intEnd && tk[next].kind == Kind::Digit;
        const bool afterPlaceholder =
            first > 0 && (tk[first - 1].kind == Kind::Digit || tk[first - 1].kind == Kind::Point);
        for (; k < next; ++k) {
            // "#,##0" has digits on both sides of its comma and groups. In "0,," no digit follows,
            // so the two commas scale by -6 and 12000000 shows as 12. Both cases clear the text so
            // the comma itself does not show; any other comma keeps it.
            if (k < intEnd && digitBefore && digitAfter) {
                l.grouping = true;
                tk[k].text.clear();
            } else if (digitBefore && afterPlaceholder && !digitAfter) {
                l.scale -= 3;
                tk[k].text.clear();
            }
            tk[k].kind = Kind::Literal;
        }
        // k already stands on the token after the run, and the loop's own increment would skip it.
        --k;
    }

    for (std::size_t k = 0; k < tk.size(); ++k) {
        if (tk[k].kind != Kind::Digit) continue;
        Placeholder p{k, tk[k].text[0]};
        if (l.exponentAt != std::string::npos && k > l.exponentAt) l.exponent.push_back(p);
        else if (l.point != std::string::npos && k > l.point) l.fraction.push_back(p);
        else l.integer.push_back(p);
    }

    if (l.slash != std::string::npos) {
        // The numerator is the run of placeholders right before the bar; any
        // before it (past other text) hold the whole part.
        std::size_t k = l.slash;
        while (k > 0 && tk[k - 1].kind == Kind::Digit) --k;
        if (k == l.slash) return std::nullopt;
        std::erase_if(l.integer, [&](const Placeholder& p) {
            if (p.token >= k && p.token < l.slash) {
                l.numerator.push_back(p);
                return true;
            }
            if (p.token > l.slash) {
                l.denominator.push_back(p);
                return true;
            }
            return false;
        });
        if (l.denominator.empty()) {
            // A fixed denominator: digits written after the bar.
            if (l.slash + 1 >= tk.size() || tk[l.slash + 1].kind != Kind::Literal) return std::nullopt;
            std::string& text = tk[l.slash + 1].text;
            std::size_t n = 0;
            while (n < text.size() && n < 6 && text[n] >= '0' && text[n] <= '9') ++n;
            if (n == 0) return std::nullopt;
            l.fixedDenominator = std::strtol(text.substr(0, n).c_str(), nullptr, 10);
            if (l.fixedDenominator <= 0) return std::nullopt;
            // The digits leave the literal because formatFraction writes them together with the
            // bar; left here, they would show twice.
            text.erase(0, n);
        } else if (l.denominator.size() > 6) {
            return std::nullopt;
        }
    }
    return l;
}

std::string formatScientific(const Section& sec, const Layout& l, Decimal d) {
    const int m = std::max<int>(1, static_cast<int>(l.integer.size()));
    // Several integer places with a # or ? among them ask for exponents in steps of that count.
    // "##0.0E+0" steps by three: 12345 gets exponent 3 and shows 12.3E+3.
    const bool engineering =
        m > 1 && std::any_of(l.integer.begin(), l.integer.end(), [](const Placeholder& p) { return p.kind != '0'; });
    const int decimals = static_cast<int>(l.fraction.size());
    long exp = 0;
    if (!d.zero()) {
        long first = d.point - 1;  // exponent of the leading digit
        // Rounds down to a multiple of m for negative exponents too. For 0.00012, first is -4, and
        // -((4 + 2) / 3) * 3 gives -6, which shows as 120 × 10^-6; plain division would give -3
        // and a mantissa below 1.
        exp = engineering ? (first >= 0 ? first / m : -((-first + m - 1) / m)) * m : first - (m - 1);
        d.point -= static_cast<int>(exp);
        d.round(decimals);
        // Rounding may add an integer digit: 9.996 under "0.00E+00" becomes 10.00, so the exponent
        // goes up by one and 1.00E+01 shows.
        if (d.point > m) {
            long step = engineering ? m : 1;
            exp += step;
            d.point -= static_cast<int>(step);
            d.round(decimals);
        }
    }
    std::vector<std::string> filled = fillInteger(l.integer, d.integerDigits(), l.grouping, sec.tokens.size());
    fillFraction(l.fraction, d, filled);
    const Token& e = sec.tokens[l.exponentAt];
    // "E+" writes a sign always, "E-" only for a negative exponent.
    std::string sign = exp < 0 ? "-" : (e.text[1] == '+' ? "+" : "");
    filled[l.exponentAt] = std::string(1, e.text[0]) + sign;
    std::string digits = std::to_string(exp < 0 ? -exp : exp);
    std::vector<std::string> expFilled = fillInteger(l.exponent, digits, false, sec.tokens.size());
    // Only the exponent's places are copied, so the mantissa already in filled stays.
    for (const Placeholder& p : l.exponent) filled[p.token] = expFilled[p.token];
    return applyTokens(sec, filled);
}

// Best fraction with a denominator up to maxDen (continued fractions).
std::pair<long, long> nearestFraction(double x, long maxDen) {
    // p1/q1 is the newest convergent and p0/q0 the one before it. The first round always gives
    // denominator 1, so q1 is not zero by the time a denominator grows too large.
    long p0 = 0, q0 = 1, p1 = 1, q1 = 0;
    double r = x;
    for (int step = 0; step < 64; ++step) {
        double a = std::floor(r);
        if (a > 1e12) break;
        long ai = static_cast<long>(a);
        long q2 = q0 + ai * q1;
        if (q2 > maxDen) {
            // The best semiconvergent that still fits.
            long k = (maxDen - q0) / q1;
            long pk = p0 + k * p1, qk = q0 + k * q1;
            if (std::fabs(x - static_cast<double>(pk) / qk) < std::fabs(x - static_cast<double>(p1) / q1)) return {pk, qk};
            return {p1, q1};
        }
        long p2 = p0 + ai * p1;
        p0 = p1, q0 = q1, p1 = p2, q1 = q2;
        double f = r - a;
        // The fraction is met closely enough; going on would divide by a remainder near or equal
        // to zero.
        if (f < 1e-12) break;
        r = 1 / f;
    }
    return {p1, q1};
}

std::string formatFraction(const Section& sec, const Layout& l, double x) {
    const bool whole = !l.integer.empty();
    // Without whole-part places the numerator carries the whole value, so 2.5 under "?/?" shows
    // 5/2.
    double intPart = whole ? std::floor(x) : 0;
    double frac = x - intPart;
    long num = 0, den = 1;
    if (l.fixedDenominator > 0) {
        den = l.fixedDenominator;
        // Written denominators are not reduced: 2.5 under "# ?/8" shows 2 4/8.
        num = std::lround(frac * static_cast<double>(den));
    } else {
        long maxDen = 1;
        for (std::size_t i = 0; i < l.denominator.size(); ++i) maxDen *= 10;
        // One place allows denominators up to 9, two up to 99.
        std::tie(num, den) = nearestFraction(frac, std::max(1L, maxDen - 1));
    }
    // The fraction rounded up to one. 2.99 under "# ?/?" comes out as 1/1, so the whole part
    // becomes 3 and the fraction is left blank.
    if (whole && num == den) {
        intPart += 1;
        num = 0;
    }
    std::vector<std::string> filled(sec.tokens.size());
    if (whole) {
        auto part = fillInteger(l.integer, toDecimal(intPart).integerDigits(), l.grouping, sec.tokens.size());
        for (const Placeholder& p : l.integer) filled[p.token] = part[p.token];
    }
    auto blank = [](const Placeholder& p) { return p.kind == '?' ? std::string(" ") : std::string(); };
    if (whole && num == 0) {
        // A whole number: the fraction's places stay blank.
        for (const auto* list : {&l.numerator, &l.denominator})
            for (const Placeholder& p : *list) filled[p.token] = blank(p);
        // The bar is blanked like a numerator place, so whole numbers keep the width of fractions:
        // 3 under "# ?/?" shows as 3 and four blanks.
        filled[l.slash] = blank(l.numerator.front());
        return applyTokens(sec, filled);
    }
    auto numPart = fillInteger(l.numerator, std::to_string(num), false, sec.tokens.size());
    for (const Placeholder& p : l.numerator) filled[p.token] = numPart[p.token];
    filled[l.slash] = "/";
    if (l.fixedDenominator > 0) {
        filled[l.slash] += std::to_string(den);
    } else {
        // Denominators line up on the left; the places they leave are blank.
        const std::string d = std::to_string(den);
        const std::size_t c = l.denominator.size();
        const std::size_t extra = d.size() > c ? d.size() - c : 0;
        for (std::size_t i = 0; i < c; ++i) {
            const Placeholder& p = l.denominator[i];
            if (i == 0 && extra > 0) filled[p.token] = d.substr(0, extra + 1);
            else if (i + extra < d.size()) filled[p.token] = std::string(1, d[i + extra]);
            else filled[p.token] = blank(p);
        }
    }
    return applyTokens(sec, filled);
}

std::string formatDecimal(const Section& sec, const Layout& l, double x) {
    Decimal d = toDecimal(x);
    // Scaling moves only the point, so it costs no precision: 0.25 under "0%" goes from point 0 to
    // 2 and shows 25%. Zero is left alone because its point must stay 0.
    if (!d.zero()) d.point += l.scale;
    if (l.exponentAt != std::string::npos) return formatScientific(sec, l, d);
    // Rounding comes after scaling, so 0.1256 under "0.0%" is rounded as 12.56 and shows 12.6%.
    d.round(static_cast<int>(l.fraction.size()));
    std::vector<std::string> filled = fillInteger(l.integer, d.integerDigits(), l.grouping, sec.tokens.size());
    fillFraction(l.fraction, d, filled);
    for (std::size_t k = 0; k < sec.tokens.size(); ++k)
        if (sec.tokens[k].kind == Kind::General) filled[k] = generalText(x);
    return applyTokens(sec, filled);
}

// ---------------------------------------------------------------- dates

struct Civil {
    long year;
    int month, day, weekday;  // weekday 0 = Sunday
};

// Proleptic Gregorian date of a day count from 1970-01-01.
Civil civilFromDays(long z) {
    // Counts from 1 March of year 0, which puts a leap day at the very end of its counted year.
    // Day 0 becomes 719468 and ends as counted year 1969, day 306 and month 10, which is
    // 1970-01-01.
    z += 719468;
    // Rounds down for dates before the epoch too, so that doe stays between 0 and 146096, one
    // 400-year cycle.
    long era = (z >= 0 ? z : z - 146096) / 146097;
    long doe = z - era * 146097;
    long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long y = yoe + era * 400;
    long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March as 0, so January is 10 and February 11.
    long mp = (5 * doy + 2) / 153;
    int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // January and February close the counted year but belong to the next calendar year. The
    // weekday is left for dayOf to fill in.
    return {m <= 2 ? y + 1 : y, m, d, 0};
}

// The calendar day of a serial day number. The 1900 system counts from
// 1900-01-01 as day 1 and keeps the 29th of February 1900 that the first
// spreadsheets had, so its weekdays before March 1900 are theirs too.
Civil dayOf(long serial, bool date1904) {
    if (date1904) {
        Civil c = civilFromDays(serial - 24107);  // 1904-01-01 is day 0
        c.weekday = static_cast<int>((serial + 5) % 7);
        return c;
    }
    Civil c;
    // Serial 0 shows as day 0 of January 1900. The offset grows by one after serial 60 to step
    // over the extra day, so 59 is 28 February and 61 is 1 March.
    if (serial == 0) c = {1900, 1, 0, 0};
    else if (serial == 60) c = {1900, 2, 29, 0};
    else c = civilFromDays(serial - (serial < 60 ? 25568 : 25569));
    c.weekday = static_cast<int>((serial + 6) % 7);
    return c;
}

std::string padded(long v, int width) {
    std::string s = std::to_string(v);
    // Pads but does not cut, so a long number keeps all its digits.
    if (static_cast<int>(s.size()) < width) s.insert(0, static_cast<std::size_t>(width) - s.size(), '0');
    return s;
}

std::optional<std::string> formatDate(const Section& sec, double v, bool date1904) {
    // With no text from here, NumberFormat::display falls back to the plain number.
    if (v < 0 || v >= kMaxSerial) return std::nullopt;
    int subDigits = 0;
    bool twelveHour = false;
    // A pass over the whole section comes first, because an AM/PM at its end changes the hour
    // before it, and the finest sub-second sets the rounding.
    for (const Token& t : sec.tokens) {
        if (t.kind == Kind::SubSecond) subDigits = std::max(subDigits, t.width);
        if (t.kind == Kind::AmPm) twelveHour = true;
    }
    long scale = 1;
    for (int i = 0; i < subDigits; ++i) scale *= 10;
    // Time rounds to what the format shows: 23:59:59.6 under h:mm:ss is the next day.
    const double units = std::round(v * 86400.0 * static_cast<double>(scale));
    // Every part is split from this one rounded integer, so a carry reaches minutes, hours and the
    // day together and seconds cannot show as 60.
    const long long total = static_cast<long long>(units);
    const long long perDay = 86400LL * scale;
    const long days = static_cast<long>(total / perDay);
    const long long inDay = total % perDay;
    const long secondOfDay = static_cast<long>(inDay / scale);
    const long sub = static_cast<long>(inDay % scale);
    const int hour = static_cast<int>(secondOfDay / 3600), minute = static_cast<int>(secondOfDay / 60 % 60),
              second = static_cast<int>(secondOfDay % 60);
    const Civil c = dayOf(days, date1904);

    std::string out;
    for (const Token& t : sec.tokens) {
        switch (t.kind) {
            case Kind::Year: out += t.width <= 2 ? padded(c.year % 100, 2) : padded(c.year, 4); break;
            // March shows as 3, 03, Mar, March and M for one to five letters.
            case Kind::Month:
                if (t.width <= 2) out += padded(c.month, t.width);
                else if (t.width == 3) out += std::string(kMonths[static_cast<std::size_t>(c.month - 1)]).substr(0, 3);
                else if (t.width == 5) out += kMonths[static_cast<std::size_t>(c.month - 1)][0];
                else out += kMonths[static_cast<std::size_t>(c.month - 1)];
                break;
            case Kind::Day:
                if (t.width <= 2) out += padded(c.day, t.width);
                else if (t.width == 3) out += std::string(kDays[static_cast<std::size_t>(c.weekday)]).substr(0, 3);
                else out += kDays[static_cast<std::size_t>(c.weekday)];
                break;
            case Kind::Hour: {
                // Hours 0 and 12 both show as 12 on a twelve-hour clock.
                int h = twelveHour ? (hour % 12 == 0 ? 12 : hour % 12) : hour;
                out += padded(h, std::min(t.width, 2));
                break;
            }
            case Kind::Minute: out += padded(minute, std::min(t.width, 2)); break;
            case Kind::Second: out += padded(second, std::min(t.width, 2)); break;
            case Kind::SubSecond: {
                // sub is counted in the section's finest unit, so it is padded to that width first
                // and a shorter part takes its leading digits.
                std::string s = padded(sub, subDigits);
                out += "." + s.substr(0, static_cast<std::size_t>(t.width));
                break;
            }
            case Kind::Elapsed: {
                // Elapsed time includes the whole days: 1.5 under "[h]:mm" is 129600 seconds and
                // shows 36:00.
                long long whole = total / scale;
                long long n = t.unit == 'h' ? whole / 3600 : t.unit == 'm' ? whole / 60 : whole;
                out += padded(static_cast<long>(n), t.width);
                break;
            }
            case Kind::AmPm: {
                bool pm = hour >= 12;
                if (t.width == 5) {
                    bool lowerCase = t.text[0] == 'a' || t.text[0] == 'p';
                    out += lowerCase ? (pm ? "pm" : "am") : (pm ? "PM" : "AM");
                } else {
                    // The letter is cut from the code's own text, so "a/p" gives a or p and "A/P"
                    // gives A or P.
                    out += pm ? t.text.substr(2, 1) : t.text.substr(0, 1);
                }
                break;
            }
            case Kind::Literal: out += t.text; break;
            case Kind::Slash: out += "/"; break;
            case Kind::Point: out += "."; break;
            case Kind::Comma: out += ","; break;
            case Kind::Percent: out += "%"; break;
            // Not reached for a compiled section, as the constructor refuses date sections holding
            // other kinds.
            default: return std::nullopt;
        }
    }
    return out;
}

}  // namespace

// ---------------------------------------------------------------- format

struct NumberFormat::Impl {
    std::vector<Section> numeric;  // up to three: the text section is left out
    // Runs in step with numeric; the entry of a date section is empty.
    std::vector<std::optional<Layout>> layouts;
    bool general = false;          // no numeric section: shown as General
};

// Reads the code section by section, drops the text section, then settles minutes or the numeric
// layout of each one left. impl_ is set only at the very end, so every early return leaves the
// format unreadable.
NumberFormat::NumberFormat(std::string_view code) {
    if (code.size() > kMaxCodeBytes) return;
    auto impl = std::make_shared<Impl>();
    std::vector<Section> sections;
    std::size_t i = 0;
    for (bool more = true; more;) {
        Section sec;
        if (!readSection(code, i, sec, more)) return;
        sections.push_back(std::move(sec));
        if (sections.size() > 4) return;
    }
    // The fourth section, or a last one holding @, is for text cells.
    if (sections.size() == 4) sections.pop_back();
    else if (!sections.empty() && sections.back().text) sections.pop_back();
    for (Section& sec : sections) {
        if (sec.text) return;  // @ belongs to the text section only
        std::optional<Layout> layout;
        if (sec.date) {
            // Needs the complete section, since what follows an m can decide its meaning.
            resolveMinutes(sec);
            for (const Token& t : sec.tokens)
                if (!isDatePart(t.kind) && t.kind != Kind::Literal && t.kind != Kind::Slash && t.kind != Kind::Point &&
                    t.kind != Kind::Comma)
                    return;
        } else {
            layout = layoutOf(sec);
            if (!layout) return;
        }
        impl->layouts.push_back(std::move(layout));
        impl->numeric.push_back(std::move(sec));
    }
    // True for a code such as "@", whose only section has been dropped.
    impl->general = impl->numeric.empty();
    impl_ = std::move(impl);
}

std::optional<std::string> NumberFormat::format(double v, bool date1904) const {
    if (!impl_ || !std::isfinite(v)) return std::nullopt;
    if (impl_->general) return generalText(v);
    const auto& secs = impl_->numeric;
    const std::size_t n = secs.size();
    // Without conditions: one section for all; two for not negative and
    // negative; three for positive, negative and zero. A condition replaces
    // its section's own test.
    std::size_t pick;
    // Under "[>=100]0;0.0" the value 5 fails the condition and takes the second section, showing
    // 5.0. Under "[>5]0" alone the value 3 fits no section and gets no text.
    if (secs[0].condition ? secs[0].condition->holds(v) : (n == 1 || v > 0 || (n == 2 && v == 0))) pick = 0;
    else if (n >= 2 && (secs[1].condition ? secs[1].condition->holds(v) : (n == 2 || v < 0))) pick = 1;
    else if (n >= 3) pick = 2;
    else return std::nullopt;
    const Section& sec = secs[pick];
    // Only the first section shows a minus sign of its own; the others show
    // what their text says.
    const bool minus = v < 0 && pick != 1;
    // The numeric formatters need a value that is not negative; the sign is put back at the end.
    const double x = std::fabs(v);
    std::optional<std::string> text;
    if (sec.date) {
        // The first section sees the signed value, so a negative date gets no text there, while a
        // section for negatives formats the magnitude.
        text = formatDate(sec, pick == 0 ? v : x, date1904);
    } else {
        const Layout& l = *impl_->layouts[pick];
        text = l.slash != std::string::npos ? formatFraction(sec, l, x) : formatDecimal(sec, l, x);
    }
    if (!text) return std::nullopt;
    // An empty section shows nothing at all, not a lone minus.
    if (minus && !sec.tokens.empty()) text->insert(0, "-");
    return text;
}

std::string NumberFormat::display(std::string_view stored, bool date1904) const {
    std::string_view s = stored;
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    double v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The text must be a number from end to end. Otherwise, or when the format has no answer,
    // displayNumber gets the stored text with its blanks still in place.
    if (!s.empty() && ec == std::errc() && p == s.data() + s.size())
        if (auto text = format(v, date1904)) return *text;
    return displayNumber(stored);
}

std::optional<std::string_view> builtinNumberFormat(int id) {
    switch (id) {
        case 0: return "General";
        case 1: return "0";
        case 2: return "0.00";
        case 3: return "#,##0";
        case 4: return "#,##0.00";
        // Negatives take the second section and get no minus of their own: -1234 shows as
        // ($1,234).
        case 5: return "\"$\"#,##0_);(\"$\"#,##0)";
        case 6: return "\"$\"#,##0_);[Red](\"$\"#,##0)";
        case 7: return "\"$\"#,##0.00_);(\"$\"#,##0.00)";
        case 8: return "\"$\"#,##0.00_);[Red](\"$\"#,##0.00)";
        case 9: return "0%";
        case 10: return "0.00%";
        case 11: return "0.00E+00";
        case 12: return "# ?/?";
        case 13: return "# ?\?/??";
        case 14: return "mm-dd-yy";
        case 15: return "d-mmm-yy";
        case 16: return "d-mmm";
        case 17: return "mmm-yy";
        case 18: return "h:mm AM/PM";
        case 19: return "h:mm:ss AM/PM";
        case 20: return "h:mm";
        case 21: return "h:mm:ss";
        case 22: return "m/d/yy h:mm";
        case 37: return "#,##0 ;(#,##0)";
        case 38: return "#,##0 ;[Red](#,##0)";
        case 39: return "#,##0.00;(#,##0.00)";
        case 40: return "#,##0.00;[Red](#,##0.00)";
        // The blanks come from the _ pairs, and the * pairs add nothing: 1234 shows as " 1,234 "
        // and zero as " - ".
        case 41: return "_(* #,##0_);_(* \\(#,##0\\);_(* \"-\"_);_(@_)";
        case 42: return "_(\"$\"* #,##0_);_(\"$\"* \\(#,##0\\);_(\"$\"* \"-\"_);_(@_)";
        case 43: return "_(* #,##0.00_);_(* \\(#,##0.00\\);_(* \"-\"??_);_(@_)";
        case 44: return "_(\"$\"* #,##0.00_);_(\"$\"* \\(#,##0.00\\);_(\"$\"* \"-\"??_);_(@_)";
        case 45: return "mm:ss";
        case 46: return "[h]:mm:ss";
        // The mm stands right before seconds and so means minutes; the .0 shows tenths of a
        // second.
        case 47: return "mmss.0";
        case 48: return "##0.0E+0";
        case 49: return "@";
        default: return std::nullopt;
    }
}

}  // namespace xlsx
