// The exam time text read from staff pages.
#include <gtest/gtest.h>

#include "config/timezone.h"
#include "util/exam_time.h"

TEST(ParseWaktu, AcceptsTheExamTimeTextOnly) {
    struct Case {
        const char* text;
        const char* stored;  // database text of the wall clock, nullptr = refused
    } cases[] = {
        {"2025-03-01T07:30:00", "2025-03-01 07:30:00.000000"},
        {"2025-03-01T07:30:00.5", "2025-03-01 07:30:00.500000"},
        {"2025-03-01T07:30:00.123456789", "2025-03-01 07:30:00.123456"},
        {"2024-02-29T23:59:59", "2024-02-29 23:59:59.000000"},
        {"0001-01-01T00:00:00", "0001-01-01 00:00:00.000000"},
        {"2025-03-01T07:30", nullptr},
        {"2025-03-01 07:30:00", nullptr},
        {"2025-03-01T07:30:00Z", nullptr},
        {"2025-03-01T07:30:00+07:00", nullptr},
        {"2025-03-01T07:30:00.", nullptr},
        {"2025-03-01T07:30:00.5Z", nullptr},
        {"2025-03-01T07:30:00.1234567890", nullptr},
        {"2025-03-01T07:30:00 ", nullptr},
        {" 2025-03-01T07:30:00", nullptr},
        {"2025-13-01T07:30:00", nullptr},
        {"2025-00-10T07:30:00", nullptr},
        {"2025-02-29T07:30:00", nullptr},
        {"2025-04-31T07:30:00", nullptr},
        {"2025-03-01T24:00:00", nullptr},
        {"2025-03-01T07:60:00", nullptr},
        {"2025-03-01T07:30:60", nullptr},
        {"2025-3-01T07:30:00", nullptr},
        {"2025-03-01T7:30:00", nullptr},
        {"25-03-01T07:30:00", nullptr},
        {"2025/03/01T07:30:00", nullptr},
        {"2025-03-01t07:30:00", nullptr},
        {"", nullptr},
        {"not a time", nullptr},
    };
    for (const auto& tc : cases) {
        auto t = util::parseWaktu(tc.text);
        // A refused text has no value to format, so the loop moves on before the dereference
        // below.
        if (!tc.stored) {
            EXPECT_FALSE(t.has_value()) << tc.text;
            continue;
        }
        ASSERT_TRUE(t.has_value()) << tc.text;
        EXPECT_EQ(config::formatDbTimestamp(*t), tc.stored) << tc.text;
    }
}

TEST(ParseWaktu, ReadsBackAsTheSameText) {
    auto t = util::parseWaktu("2025-03-01T07:30:00");
    ASSERT_TRUE(t);
    // formatDbTimestamp writes a space and ".000000"; examTimeText puts the T back and drops the
    // fraction, which closes the round trip.
    EXPECT_EQ(util::examTimeText(config::formatDbTimestamp(*t)), "2025-03-01T07:30:00");
}
