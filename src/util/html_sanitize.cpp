#include "util/html_sanitize.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <vector>

#include "util/unicode_text.h"

namespace util {

namespace {

bool isAlpha(char ch) { return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'); }
// The tokenizer's white space between tag parts.
bool isTagSpace(char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\f' || ch == '\r'; }

std::string lowerASCII(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char ch) { return std::tolower(ch); });
    return out;
}

// Elements dropped with everything up to their end tag.
constexpr std::array<std::string_view, 3> kDroppedWithContent = {"script", "style", "iframe"};
// Elements whose tags are dropped; their fallback content is kept (and filtered).
constexpr std::array<std::string_view, 2> kDroppedTags = {"object", "embed"};

template <std::size_t N>
bool among(const std::array<std::string_view, N>& list, std::string_view name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

struct Attribute {
    std::string_view name;
    std::optional<std::string_view> value;  // raw, without quotes
    char quote = 0;                         // '"', '\'' or 0 (unquoted)
};

struct Tag {
    bool end = false;
    bool selfClosing = false;
    std::string_view name;
    std::vector<Attribute> attributes;
    std::size_t length = 0;  // bytes of the whole tag in the input
};

// Reads a tag at text[0] == '<' the way the HTML tokenizer does; nullopt when
// the text ends inside it (a browser drops such a tag).
std::optional<Tag> readTag(std::string_view text) {
    Tag t;
    std::size_t i = 1;
    if (text[i] == '/') {
        t.end = true;
        ++i;
    }
    std::size_t nameStart = i;
    while (i < text.size() && !isTagSpace(text[i]) && text[i] != '/' && text[i] != '>') ++i;
    t.name = text.substr(nameStart, i - nameStart);

    for (;;) {
        while (i < text.size() && (isTagSpace(text[i]) || text[i] == '/')) {
            // A slash right before '>' closes the tag; elsewhere it is ignored.
            if (text[i] == '/' && i + 1 < text.size() && text[i + 1] == '>') t.selfClosing = true;
            ++i;
        }
        if (i >= text.size()) return std::nullopt;
        if (text[i] == '>') {
            t.length = i + 1;
            return t;
        }
        Attribute a;
        std::size_t an = i++;  // the first character may be '='
        while (i < text.size() && !isTagSpace(text[i]) && text[i] != '/' && text[i] != '>' && text[i] != '=') ++i;
        a.name = text.substr(an, i - an);
        std::size_t j = i;
        while (j < text.size() && isTagSpace(text[j])) ++j;
        if (j < text.size() && text[j] == '=') {
            i = j + 1;
            while (i < text.size() && isTagSpace(text[i])) ++i;
            if (i >= text.size()) return std::nullopt;
            if (text[i] == '"' || text[i] == '\'') {
                a.quote = text[i];
                std::size_t close = text.find(a.quote, i + 1);
                if (close == std::string_view::npos) return std::nullopt;
                a.value = text.substr(i + 1, close - i - 1);
                i = close + 1;
            } else if (text[i] != '>') {
                std::size_t vs = i;
                while (i < text.size() && !isTagSpace(text[i]) && text[i] != '>') ++i;
                a.value = text.substr(vs, i - vs);
            } else {
                a.value = std::string_view();
            }
        }
        t.attributes.push_back(a);
    }
}

// The value as a URL parser sees it: character references decoded, ASCII
// white space and control characters removed, lower case.
std::string urlForm(std::string_view v) {
    std::string decoded;
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (v[i] != '&') {
            decoded += v[i];
            continue;
        }
        std::size_t j = i + 1;
        if (j < v.size() && v[j] == '#') {
            ++j;
            bool hex = j < v.size() && (v[j] == 'x' || v[j] == 'X');
            if (hex) ++j;
            std::size_t ds = j;
            unsigned long cp = 0;
            for (; j < v.size(); ++j) {
                char ch = v[j];
                int d = ch >= '0' && ch <= '9'             ? ch - '0'
                        : hex && ch >= 'a' && ch <= 'f' ? ch - 'a' + 10
                        : hex && ch >= 'A' && ch <= 'F' ? ch - 'A' + 10
                                                        : -1;
                if (d < 0) break;
                if (cp < 0x110000) cp = cp * (hex ? 16 : 10) + static_cast<unsigned long>(d);
            }
            if (j == ds) {
                decoded += v[i];
                continue;
            }
            if (j < v.size() && v[j] == ';') ++j;
            if (cp < 0x110000) appendUtf8(decoded, static_cast<char32_t>(cp));
            i = j - 1;
            continue;
        }
        // The named references that spell a colon or white space.
        static constexpr std::pair<std::string_view, char> kNamed[] = {
            {"colon;", ':'}, {"Tab;", '\t'}, {"NewLine;", '\n'}};
        bool matched = false;
        for (auto [n, ch] : kNamed) {
            if (v.substr(j, n.size()) == n) {
                decoded += ch;
                i = j + n.size() - 1;
                matched = true;
                break;
            }
        }
        if (!matched) decoded += v[i];
    }
    std::string out;
    for (char ch : decoded)
        if (static_cast<unsigned char>(ch) > 0x20 && ch != 0x7f)
            out += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return out;
}

bool runsScript(const Attribute& a) {
    if (lowerASCII(a.name).starts_with("on")) return true;
    if (!a.value) return false;
    std::string url = urlForm(*a.value);
    return url.find("javascript:") != std::string::npos || url.find("vbscript:") != std::string::npos;
}

// A kept tag: its own bytes when nothing changes, else rebuilt without the
// dropped attributes. '<' and '>' inside values are written as references
// (the same value to a browser), so no value can end an element early when
// the page parses it again.
std::string keptTag(std::string_view original, const Tag& t) {
    if (t.end) return "</" + std::string(t.name) + ">";
    bool rewrite = false;
    for (const auto& a : t.attributes)
        if (runsScript(a) || (a.value && a.value->find_first_of("<>") != std::string_view::npos)) rewrite = true;
    if (!rewrite) return std::string(original);

    std::string out = std::string("<").append(t.name);
    for (const auto& a : t.attributes) {
        if (runsScript(a)) continue;
        out += ' ';
        out += a.name;
        if (!a.value) continue;
        out += '=';
        if (a.quote) out += a.quote;
        for (char ch : *a.value) {
            if (ch == '<')
                out += "&lt;";
            else if (ch == '>')
                out += "&gt;";
            else
                out += ch;
        }
        if (a.quote) out += a.quote;
    }
    if (t.selfClosing) out += " /";
    out += '>';
    return out;
}

// Where the content of a dropped element ends: just after its end tag, or
// the end of the text when it has none. low is the whole text in lower case.
std::size_t afterEndTag(std::string_view low, std::size_t from, std::string_view name) {
    std::string needle = "</" + std::string(name);
    for (std::size_t p = low.find(needle, from); p != std::string_view::npos; p = low.find(needle, p + 1)) {
        std::size_t k = p + needle.size();
        if (k < low.size() && !isTagSpace(low[k]) && low[k] != '/' && low[k] != '>') continue;
        std::size_t close = low.find('>', k);
        return close == std::string_view::npos ? low.size() : close + 1;
    }
    return low.size();
}

}  // namespace

std::string removeScriptingHTML(std::string_view html) {
    std::string out;
    out.reserve(html.size());
    const std::string low = lowerASCII(html);
    // After a dropped stretch, a text '<' just before it must not join what
    // follows into a new tag.
    auto dropped = [&out] {
        if (!out.empty() && out.back() == '<') {
            out.pop_back();
            out += "&lt;";
        }
    };

    std::size_t i = 0;
    while (i < html.size()) {
        std::size_t lt = html.find('<', i);
        if (lt == std::string_view::npos) {
            out.append(html.substr(i));
            break;
        }
        out.append(html.substr(i, lt - i));
        i = lt;
        std::string_view rest = html.substr(i);
        char next = rest.size() > 1 ? rest[1] : '\0';

        if (next == '!' || next == '?' || (next == '/' && !(rest.size() > 2 && isAlpha(rest[2])))) {
            if (next == '/' && rest.size() == 2) {  // "</" at the very end is text
                out.append(rest);
                break;
            }
            // Comments, declarations and bogus comments carry nothing to show.
            std::size_t end;
            if (rest.starts_with("<!--")) {
                std::size_t close = rest.find("-->", 4);
                std::size_t bang = rest.find("--!>", 4);
                if (rest.substr(4).starts_with(">"))
                    end = 5;
                else if (rest.substr(4).starts_with("->"))
                    end = 6;
                else if (close == std::string_view::npos && bang == std::string_view::npos)
                    end = rest.size();
                else if (bang == std::string_view::npos || (close != std::string_view::npos && close < bang))
                    end = close + 3;
                else
                    end = bang + 4;
            } else {
                std::size_t close = rest.find('>', 2);
                end = close == std::string_view::npos ? rest.size() : close + 1;
            }
            dropped();
            i += end;
            continue;
        }
        if (!isAlpha(next) && next != '/') {  // a plain '<' of the text
            out += '<';
            ++i;
            continue;
        }

        auto tag = readTag(rest);
        if (!tag) {
            dropped();
            break;
        }
        std::string name = lowerASCII(tag->name);
        if (among(kDroppedWithContent, name)) {
            i = tag->end ? i + tag->length : afterEndTag(low, i + tag->length, name);
            dropped();
            continue;
        }
        if (among(kDroppedTags, name)) {
            i += tag->length;
            dropped();
            continue;
        }
        out += keptTag(rest.substr(0, tag->length), *tag);
        i += tag->length;
    }
    return out;
}

}  // namespace util
