/*
 * Exercises the settings and time helpers: .env text is parsed into a map, then loaded into the
 * process environment, and database timestamps are turned into instants, RFC 3339 text and exam
 * time text. The app timezone is process-wide state, so a test whose result depends on the zone
 * calls setAppTimezone before it converts anything. The .env loading test likewise prepares its
 * own variables first, because values already present decide the outcome.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "config/env.h"
#include "config/timezone.h"
#include "util/exam_time.h"

using config::parseDotEnv;

TEST(DotEnv, ParsesTheUsualForms) {
    auto m = parseDotEnv(
        "# comment\n"
        "A=1\n"
        "export B = two \n"
        "C=\"quoted # not a comment\"\n"
        "D='single $x'\n"
        "E=plain # trailing comment\n"
        "F=\"line\\nbreak\"\n"
        "G=\n"
        "not a line\n"
        "H=a=b\r\n"
        "I=\"multi\nline\"\n"
        "J=\"unterminated\n");
    EXPECT_EQ(m["A"], "1");
    EXPECT_EQ(m["B"], "two");
    EXPECT_EQ(m["C"], "quoted # not a comment");
    EXPECT_EQ(m["D"], "single $x");
    EXPECT_EQ(m["E"], "plain");
    EXPECT_EQ(m["F"], "line\nbreak");
    EXPECT_EQ(m["G"], "");
    EXPECT_EQ(m["H"], "a=b");
    EXPECT_EQ(m["I"], "multi\nline");
    // A quote that never closes drops the whole entry instead of keeping a partial value. Absence
    // is tested with count, since m["J"] would insert the key.
    EXPECT_EQ(m.count("J"), 0u);
    EXPECT_EQ(m.count("not a line"), 0u);
}

TEST(DotEnv, NeverOverridesTheEnvironment) {
    char path[] = "/tmp/kt-envXXXXXX";
    // mkstemp writes the generated name over the X characters, so path must be a writable array;
    // the load and the unlink below use the changed name.
    int fd = mkstemp(path);
    std::string text = "KT_ENV_SET=from-file\nKT_ENV_NEW=new\n";
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
    setenv("KT_ENV_SET", "from-env", 1);
    unsetenv("KT_ENV_NEW");
    EXPECT_TRUE(config::loadDotEnv(path));
    EXPECT_EQ(config::env("KT_ENV_SET"), "from-env");
    EXPECT_EQ(config::env("KT_ENV_NEW"), "new");
    unlink(path);
    EXPECT_FALSE(config::loadDotEnv("/nonexistent/.env"));
}

TEST(TimeZone, InterpretAsAppTimezoneRelabelsWithoutConverting) {
    config::setAppTimezone("Asia/Jakarta", false);
    auto local = config::parseDbTimestamp("2025-03-01 08:00:00");
    ASSERT_TRUE(local);
    // The wall clock is held in t as if it were UTC. Labelling it Jakarta time takes off the +7
    // offset, so t minus the result is plus seven hours.
    auto utc = config::InterpretAsAppTimezone(*local);
    // 08:00 in Jakarta is 01:00 UTC: an instant seven hours earlier.
    EXPECT_EQ((local->t - utc), std::chrono::hours(7));
}

TEST(TimeZone, UnknownZoneFallsBackToJakarta) {
    config::setAppTimezone("Mars/Olympus", false);
    EXPECT_EQ(config::appTimezoneName(), "Asia/Jakarta");
    config::setAppTimezone("", false);
    EXPECT_EQ(config::appTimezoneName(), "Asia/Jakarta");
}

TEST(TimeZone, DatabaseTextToRfc3339) {
    config::setAppTimezone("Asia/Jakarta", false);
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"2025-03-01 07:30:00", "2025-03-01T07:30:00+07:00"},
        {"2025-03-01 07:30:00.123456", "2025-03-01T07:30:00.123456+07:00"},
        {"2025-03-01 07:30:00.5", "2025-03-01T07:30:00.5+07:00"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(config::rfc3339FromDb(c.in), c.out) << c.in;
    // Here the text brings its own offset, which is kept: +07 is widened to +07:00, and a zero
    // offset is written as Z without moving 00:30 into the app zone.
    EXPECT_EQ(config::rfc3339FromDbTz("2025-03-01 07:30:00.25+07"), "2025-03-01T07:30:00.25+07:00");
    EXPECT_EQ(config::rfc3339FromDbTz("2025-03-01 00:30:00+00"), "2025-03-01T00:30:00Z");
}

TEST(ExamTime, TextHasNoZoneAndNoFraction) {
    EXPECT_EQ(util::examTimeText("2025-03-01 07:30:00"), "2025-03-01T07:30:00");
    // The fraction is cut, not rounded: .999 leaves the seconds at 00. Empty text gives the first
    // moment of year 1.
    EXPECT_EQ(util::examTimeText("2025-03-01 07:30:00.999"), "2025-03-01T07:30:00");
    EXPECT_EQ(util::examTimeText(""), "0001-01-01T00:00:00");
}

TEST(TimeZone, RejectsMalformedTimestamps) {
    for (const char* bad : {"2025-13-01 00:00:00", "2025-02-30 00:00:00", "2025-03-01", "x025-03-01 00:00:00",
                            "2025-03-01 24:00:00"})
        EXPECT_FALSE(config::parseDbTimestamp(bad)) << bad;
}
