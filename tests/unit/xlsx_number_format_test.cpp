// Number format codes: what a number cell shows under each kind of code, and
// the codes that are not applied.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "xlsx/xlsx.h"

namespace {

// Checks xlsx::NumberFormat, which turns a number into the text a cell shows under a format code.
// A table of Shown cases feeds one parameterised test, and a second table looks codes up by
// built-in id before applying them. The remaining tests cover the fallbacks: format() returns an
// empty optional when a value cannot be shown, while display() takes the cell's text and gives its
// General form or the text itself.
struct Shown {
    std::string code;
    double value;
    std::string want;
    bool date1904 = false;
};

class NumberFormats : public testing::TestWithParam<Shown> {};

// The code must be readable before its output means anything. format() returns an optional, and an
// empty one never equals a string, so a value that could not be shown fails the comparison too.
TEST_P(NumberFormats, ShowTheSheetText) {
    const Shown& tc = GetParam();
    xlsx::NumberFormat f(tc.code);
    ASSERT_TRUE(f.readable()) << tc.code;
    EXPECT_EQ(f.format(tc.value, tc.date1904), tc.want) << tc.code << " on " << tc.value;
}

// Some rows traced: 2.675 is stored slightly below that value, so "2.68" requires rounding on the
// decimal digits. "0," divides by 1000, so 12345 gives 12. "##0.0E+0" keeps the exponent a
// multiple of three, hence 12.3E+3. 99.99 rounds up to 100 and becomes 1.0E2. 0.99999 of a day is
// 86399.1 seconds, still 23:59, but 0.999999 rounds up to 86400 and shows 0:00:00. The 1904
// calendar puts serial 45000 1462 days later, on 2027-03-16. The backslash in "?\?/" keeps the
// compiler from seeing a trigraph.
INSTANTIATE_TEST_SUITE_P(
    Xlsx, NumberFormats,
    testing::Values(
        // Zero padding: exam numbers and typed passwords.
        Shown{"000000000000", 4612133, "000004612133"}, Shown{"00000000", 1234, "00001234"},
        Shown{"00000000", 123456789, "123456789"}, Shown{"0", 4612133.4, "4612133"},
        Shown{"000-000-000", 12345678, "012-345-678"}, Shown{"(###) ###-####", 5551234567, "(555) 123-4567"},
        // Literal text, quoted and escaped.
        Shown{"\"NIS-\"0000000", 7, "NIS-0000007"}, Shown{"\\N\\I\\S0000", 12, "NIS0012"},
        Shown{"0\" siswa\"", 30, "30 siswa"}, Shown{"\"NIS-\"0000000", -7, "-NIS-0000007"},
        Shown{"0_)", 5, "5 "}, Shown{"[$\xe2\x82\xac-407]#,##0", 1234, "\xe2\x82\xac" "1,234"},
        Shown{"[Red][$-409]0.0", 1.25, "1.3"}, Shown{"\"Kode \"General", 12.5, "Kode 12.5"},
        // Decimals round half away from zero on the shown digits.
        Shown{"0.00", 2.675, "2.68"}, Shown{"0.00", 1234.5, "1234.50"}, Shown{"0.00", 0.005, "0.01"},
        Shown{"0", 2.5, "3"}, Shown{"0", -2.5, "-3"}, Shown{"0.##", 5, "5."}, Shown{"#.##", 0.5, ".5"},
        Shown{"0.0#", 1.5, "1.5"}, Shown{"#", 0, ""}, Shown{"0.???", 1.5, "1.5  "},
        // Thousands, scaling and percent.
        Shown{"#,##0", 1234567, "1,234,567"}, Shown{"#,##0", 0, "0"}, Shown{"#,##0.00", 1234.567, "1,234.57"},
        Shown{"000,000", 1234, "001,234"}, Shown{"0,", 12345, "12"}, Shown{"#,##0.0,,\"M\"", 12345678, "12.3M"},
        Shown{"0%", 0.256, "26%"}, Shown{"0.00%", 0.07, "7.00%"},
        // Scientific.
        Shown{"0.00E+00", 12345, "1.23E+04"}, Shown{"0.00E+00", 0.000123, "1.23E-04"},
        Shown{"0.00E+00", 0, "0.00E+00"}, Shown{"##0.0E+0", 12345, "12.3E+3"}, Shown{"0.0E-0", 99.99, "1.0E2"},
        // Fractions.
        Shown{"# ?/?", 1.5, "1 1/2"}, Shown{"# ?/8", 2.375, "2 3/8"}, Shown{"?/?", 0.75, "3/4"},
        Shown{"# ?\?/??", 0.3333, "  1/3 "},
        // Sections and conditions.
        Shown{"0;(0)", -5, "(5)"}, Shown{"0;(0)", 0, "0"}, Shown{"0;-0;\"nol\"", 0, "nol"},
        Shown{"0.0;;", -1, ""}, Shown{"0;-0;0;@", 5, "5"}, Shown{"[>=100]\"besar\";[<0]\"negatif\";0", 150, "besar"},
        Shown{"[>=100]\"besar\";[<0]\"negatif\";0", -3, "negatif"}, Shown{"[>=100]\"besar\";[<0]\"negatif\";0", 5, "5"},
        Shown{"General", 4612133, "4612133"}, Shown{"General", 0.1 + 0.2, "0.3"}, Shown{"@", 4612133, "4612133"},
        // Dates and times in the 1900 system, with its 29 February 1900.
        Shown{"yyyy-mm-dd", 45000, "2023-03-15"}, Shown{"dd/mm/yyyy", 45000, "15/03/2023"},
        Shown{"d mmmm yyyy", 45000, "15 March 2023"}, Shown{"dddd, d mmm yy", 45000, "Wednesday, 15 Mar 23"},
        Shown{"mmmmm", 45000, "M"}, Shown{"yyyy-mm-dd", 60, "1900-02-29"}, Shown{"yyyy-mm-dd", 61, "1900-03-01"},
        Shown{"dddd yyyy-mm-dd", 1, "Sunday 1900-01-01"}, Shown{"yyyy-mm-dd", 0, "1900-01-00"},
        Shown{"yyyy-mm-dd", 0, "1904-01-01", true}, Shown{"yyyy-mm-dd", 45000, "2027-03-16", true},
        Shown{"h:mm AM/PM", 0.75, "6:00 PM"}, Shown{"h:mm am/pm", 0.0, "12:00 am"}, Shown{"hh:mm A/P", 0.5, "12:00 P"},
        Shown{"h:mm", 0.99999, "23:59"}, Shown{"h:mm:ss", 0.999999, "0:00:00"}, Shown{"[h]:mm:ss", 1.5, "36:00:00"},
        Shown{"[mm]:ss", 0.1, "144:00"}, Shown{"mm:ss.00", 1.5 / 86400, "00:01.50"},
        Shown{"yyyy-mm-dd hh:mm", 45000.75, "2023-03-15 18:00"}, Shown{"m/d/yy h:mm", 45000.5, "3/15/23 12:00"}),
    [](const testing::TestParamInfo<Shown>& info) { return "Case" + std::to_string(info.index); });

TEST(NumberFormat, BuiltInCodesInTheirEnUsForm) {
    struct Case {
        int id;
        double value;
        std::string want;
    };
    // Id 45 shows minutes and seconds only, so 0.75 of a day (18:00:00) reads 00:00, while id 46
    // counts hours past a day and turns 1.25 into 30:00:00.
    const std::vector<Case> cases = {
        {0, 4612133, "4612133"}, {1, 12.5, "13"},          {2, 1234.5, "1234.50"},  {3, 1234567, "1,234,567"},
        {4, 1234.5, "1,234.50"}, {9, 0.5, "50%"},           {10, 0.125, "12.50%"},   {11, 12345, "1.23E+04"},
        {12, 1.25, "1 1/4"},     {14, 45000, "03-15-23"},   {15, 45000, "15-Mar-23"}, {16, 45000, "15-Mar"},
        {17, 45000, "Mar-23"},   {18, 0.75, "6:00 PM"},     {19, 0.75, "6:00:00 PM"}, {20, 0.75, "18:00"},
        {21, 0.75, "18:00:00"},  {22, 45000.75, "3/15/23 18:00"}, {37, -1234, "(1,234)"}, {45, 0.75, "00:00"},
        {46, 1.25, "30:00:00"},  {48, 12345, "12.3E+3"},    {49, 12, "12"},
    };
    for (const Case& c : cases) {
        auto code = xlsx::builtinNumberFormat(c.id);
        // The lookup returns an optional, so it must be checked before the dereference below.
        ASSERT_TRUE(code) << c.id;
        EXPECT_EQ(xlsx::NumberFormat(*code).format(c.value), c.want) << c.id << " " << *code;
    }
    // Ids without a built-in code give an empty optional, a negative one included.
    for (int id : {27, 36, 50, 81, 163, -1}) EXPECT_FALSE(xlsx::builtinNumberFormat(id)) << id;
}

TEST(NumberFormat, CodesItCannotApplyShowTheGeneralText) {
    // Each code fails in its own way, such as an unclosed quote, bare letters, date parts mixed
    // with digits, a fifth section or 300 digits. None may be applied in part.
    for (const std::string& code : std::vector<std::string>{"[DBNum1]0", "\"open quote", "0 kg", "yyyy 0", "0.0E+0/2", "0/", "[Blink]0", "0;0;0;0;0", "B1yyyy",
          std::string(300, '0')}) {
        xlsx::NumberFormat f(code);
        EXPECT_FALSE(f.readable()) << code;
        EXPECT_EQ(f.display("4612133"), "4612133") << code;
        // Falling back still tidies the number as General does; the stored text is not copied
        // through.
        EXPECT_EQ(f.display("0.30000000000000004"), "0.3") << code;
    }
}

TEST(NumberFormat, ValuesItCannotShowFallBack) {
    xlsx::NumberFormat date("yyyy-mm-dd");
    EXPECT_EQ(date.format(-1), std::nullopt) << "no day before the calendar";
    // The last day of 9999 is serial 2958465, so 3,000,000 lies beyond it.
    EXPECT_EQ(date.format(3e6), std::nullopt) << "nor after 9999";
    EXPECT_EQ(date.display("-1"), "-1");
    // With a single conditional section, a value that fails the condition has no section to go to.
    xlsx::NumberFormat positiveOnly("[>0]0");
    EXPECT_EQ(positiveOnly.format(-2), std::nullopt) << "no section takes it";
    EXPECT_EQ(xlsx::NumberFormat("000").display("abc"), "abc") << "not a number";
    // Blanks around the number are ignored when it is parsed, then the code pads it to three
    // digits.
    EXPECT_EQ(xlsx::NumberFormat("000").display(" 7 "), "007");
    EXPECT_EQ(xlsx::NumberFormat().display("12.0"), "12") << "no code is General";
}

}  // namespace
