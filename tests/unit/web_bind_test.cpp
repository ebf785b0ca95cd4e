/*
 * Checks how request text becomes C++ values: whole numbers from strings, JSON from outside text,
 * and int fields or lists read from a parsed document. The tests are independent and call the
 * functions directly, without an App or a Context. Refusal looks different in each: parseInteger
 * and parseJson return no value, toIntOrZero returns 0, and getInt and getIntList throw BindError.
 */
#include <gtest/gtest.h>

#include "web/bind.h"

namespace {

// A sign needs a digit after it, and nothing may surround the number, not even a space. The last
// two rows straddle the long long maximum: one more than it gives nullopt instead of wrapping.
TEST(WebBind, ParseIntegerTable) {
    struct Case {
        const char* in;
        std::optional<long long> want;
    };
    const Case cases[] = {
        {"12", 12},          {"-3", -3},    {"+7", 7},           {"0", 0},
        {"", std::nullopt},  {"-", std::nullopt},  {"+", std::nullopt}, {" 1", std::nullopt},
        {"1 ", std::nullopt}, {"1.5", std::nullopt}, {"12abc", std::nullopt}, {"0x10", std::nullopt},
        {"+-1", std::nullopt}, {"9223372036854775807", 9223372036854775807LL},
        {"9223372036854775808", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(web::parseInteger(c.in), c.want) << "input: '" << c.in << "'";
}

TEST(WebBind, ToIntOrZeroTable) {
    EXPECT_EQ(web::toIntOrZero("42"), 42);
    EXPECT_EQ(web::toIntOrZero("-42"), -42);
    EXPECT_EQ(web::toIntOrZero("abc"), 0);
    EXPECT_EQ(web::toIntOrZero(""), 0);
    EXPECT_EQ(web::toIntOrZero("2147483647"), 2147483647);
    EXPECT_EQ(web::toIntOrZero("2147483648"), 0);  // does not fit an int
    // The smallest int is written as a subtraction because 2147483648 by itself does not fit an
    // int.
    EXPECT_EQ(web::toIntOrZero("-2147483648"), -2147483647 - 1);
}

// Outside JSON nested past the limit is refused, however deep it goes.
TEST(WebBind, ParseJsonRefusesTextNestedPastTheLimit) {
    // Depth 2 with brackets gives [[]]. The object form needs inner, since a key must have a
    // value: {"k":{"k":1}}.
    auto nested = [](int depth, const char* open, const char* close, const char* inner = "") {
        std::string s;
        for (int i = 0; i < depth; ++i) s += open;
        s += inner;
        for (int i = 0; i < depth; ++i) s += close;
        return s;
    };
    struct Case {
        std::string text;
        bool ok;
    };
    const Case cases[] = {
        {R"({"a":[1,{"b":null}]})", true},
        {nested(web::kMaxJsonDepth, "[", "]"), true},
        {nested(web::kMaxJsonDepth + 1, "[", "]"), false},
        {nested(web::kMaxJsonDepth, "{\"k\":", "}", "1"), true},
        {nested(web::kMaxJsonDepth + 1, "{\"k\":", "}", "1"), false},
        {nested(300000, "[", "]"), false},
        {"{\"a\":", false},
        {"", false},
    };
    // Only the start is printed on failure, as the deepest text is 600000 bytes long.
    for (const auto& c : cases)
        EXPECT_EQ(web::parseJson(c.text).has_value(), c.ok) << c.text.substr(0, 40) << " (" << c.text.size() << " bytes)";
}

// Ids outside the int range must be refused, never wrapped onto another row.
TEST(WebBind, IntegerFieldsRefuseValuesOutsideInt) {
    // 4294967297 is 2^32 + 1, so cutting it to 32 bits would quietly give id 1. A fraction is
    // accepted only when it is zero, as in 2.0.
    struct Case {
        const char* body;
        bool ok;
        std::vector<int> want;
    };
    const Case cases[] = {
        {R"({"ids":[1,2.0,-3]})", true, {1, 2, -3}},
        {R"({"ids":[2147483647,-2147483648]})", true, {2147483647, -2147483647 - 1}},
        {R"({"ids":[4294967297]})", false, {}},
        {R"({"ids":[2147483648]})", false, {}},
        {R"({"ids":[-2147483649]})", false, {}},
        {R"({"ids":[18446744073709551615]})", false, {}},
        {R"({"ids":[1e300]})", false, {}},
        {R"({"ids":[1.5]})", false, {}},
        {R"({"ids":["1"]})", false, {}},
    };
    for (const auto& c : cases) {
        // Each body is valid JSON, so a refusal comes from getIntList and not from the parser.
        auto j = web::Json::parse(c.body);
        if (c.ok) {
            EXPECT_EQ(web::getIntList(j, "ids"), c.want) << c.body;
        } else {
            EXPECT_THROW(web::getIntList(j, "ids"), web::BindError) << c.body;
        }
    }
    EXPECT_EQ(web::getInt(web::Json::parse(R"({"n":2147483647})"), "n"), 2147483647);
    EXPECT_THROW(web::getInt(web::Json::parse(R"({"n":4294967297})"), "n"), web::BindError);
    EXPECT_THROW(web::getInt(web::Json::parse(R"({"n":-2147483649})"), "n"), web::BindError);
    // The largest unsigned 64-bit value, which would turn into -1 if it were wrapped.
    EXPECT_THROW(web::getInt(web::Json::parse(R"({"n":18446744073709551615})"), "n"), web::BindError);
}

}  // namespace
