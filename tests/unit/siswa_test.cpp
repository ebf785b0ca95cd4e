// The exam session slot texts that the student forms accept.
#include <gtest/gtest.h>

#include <string>

#include "models/siswa.h"

TEST(IsValidSesi, AcceptsExactlyTheTenSlotTexts) {
    // The number has no leading zero and follows a single space; 10 is the only slot with two
    // digits.
    for (int n = 1; n <= 10; ++n) EXPECT_TRUE(models::isValidSesi("Sesi " + std::to_string(n))) << n;
}

TEST(IsValidSesi, RefusesEveryOtherText) {
    // Near misses cover the range ends, zero padding, letter case, spacing, signs and trailing
    // characters.
    for (const char* text : {"", "Sesi", "Sesi ", "Sesi 0", "Sesi 11", "Sesi 01", "Sesi 010", "sesi 1", "SESI 1",
                             "Sesi  1", " Sesi 1", "Sesi 1 ", "Sesi1", "Sesi -1", "Sesi +1", "Sesi 1a", "Sesi 10 ",
                             "Sesi 100", "Sesi\t1", "Session 1"})
        EXPECT_FALSE(models::isValidSesi(text)) << '"' << text << '"';
}
