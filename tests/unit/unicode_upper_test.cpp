// Upper case as the inverse of the lower-case table.
#include <gtest/gtest.h>

#include "util/unicode_text.h"
#include "util/unicode_upper.h"

namespace {

TEST(UnicodeUpper, Cases) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""},
        {"abc xyz 09-_", "ABC XYZ 09-_"},
        {"ABC", "ABC"},
        {"k", "K"},                                       // not the Kelvin sign
        {"\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89"},       // été
        {"\xC3\xA5", "\xC3\x85"},                         // å: the letter, not the Angstrom sign
        {"\xCF\x89", "\xCE\xA9"},                         // ω: the letter, not the Ohm sign
        {"\xD0\xB4\xD0\xB0", "\xD0\x94\xD0\x90"},         // да
        {"\xE4\xB8\xAD", "\xE4\xB8\xAD"},                 // no case
    };
    for (const auto& tc : cases) EXPECT_EQ(util::upperUnicode(tc.in), tc.out) << tc.in;
}

TEST(UnicodeUpper, LowerOfUpperIsLowerForEveryCodePoint) {
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        char32_t up = util::upperCodePoint(cp);
        if (up != cp) {
            ASSERT_EQ(util::lowerCodePoint(up), cp) << std::hex << static_cast<unsigned>(cp);
        }
    }
}

}  // namespace
