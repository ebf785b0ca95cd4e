/*
 * Turns numbers and lists into the text PostgreSQL reads as parameters, and reads integer arrays
 * back; empty lists become "{}".
 */
#include "db/param.h"

#include <charconv>

namespace db {

Param toParam(double d) {
    char buf[64];
    // Without a format or precision, to_chars writes the shortest text that reads back as the same
    // double.
    auto r = std::to_chars(buf, buf + sizeof buf, d);
    return std::string(buf, r.ptr);
}

Param intArray(const std::vector<int>& v) {
    std::string s = "{";
    for (size_t i = 0; i < v.size(); ++i) {
        if (i) s += ',';
        s += std::to_string(v[i]);
    }
    s += '}';
    return s;
}

Param doubleArray(const std::vector<double>& v) {
    std::string s = "{";
    for (size_t i = 0; i < v.size(); ++i) {
        if (i) s += ',';
        s += *toParam(v[i]);
    }
    s += '}';
    return s;
}

// Every element is quoted, so NULL, blanks, commas and braces stay text.
Param textArray(const std::vector<std::string>& v) {
    std::string s = "{";
    for (size_t i = 0; i < v.size(); ++i) {
        if (i) s += ',';
        s += '"';
        for (char ch : v[i]) {
            // Quotes and backslashes get a backslash, so a"b becomes "a\"b" in the array.
            if (ch == '"' || ch == '\\') s += '\\';
            s += ch;
        }
        s += '"';
    }
    s += '}';
    return s;
}

std::vector<int> parseIntArray(std::string_view s) {
    std::vector<int> out;
    int cur = 0;
    bool in = false, neg = false;
    for (char ch : s) {
        if (ch >= '0' && ch <= '9') {
            cur = cur * 10 + (ch - '0');
            in = true;
        } else if (ch == '-') {
            neg = true;
        } else {
            // Any other character ends a number: in "{1,-2}" the comma stores 1 and the brace
            // stores -2. Without digits nothing is stored, so "{}" gives an empty list.
            if (in) out.push_back(neg ? -cur : cur);
            cur = 0;
            in = neg = false;
        }
    }
    // Stores a number that runs to the end of the text.
    if (in) out.push_back(neg ? -cur : cur);
    return out;
}

}  // namespace db
