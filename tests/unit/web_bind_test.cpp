#include <gtest/gtest.h>

#include "web/bind.h"

namespace {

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
    EXPECT_EQ(web::toIntOrZero("-2147483648"), -2147483647 - 1);
}

}  // namespace
