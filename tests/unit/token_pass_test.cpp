// Token passes: an accepted token lets one student start one exam for ten
// minutes.
#include <gtest/gtest.h>

#include "exam/token_pass.h"

using namespace std::chrono_literals;

TEST(TokenPass, HoldsForTenMinutesForThatStudentAndExamOnly) {
    TokenPassStore store;
    // Times are passed in, so the test needs no waiting.
    auto t0 = TokenPassStore::Clock::time_point{} + 1h;
    store.remember(7, 3, t0);
    EXPECT_TRUE(store.valid(7, 3, t0));
    EXPECT_TRUE(store.valid(7, 3, t0 + 9min + 59s));
    // The end is exclusive: at exactly ten minutes the pass is gone.
    EXPECT_FALSE(store.valid(7, 3, t0 + 10min));
    EXPECT_FALSE(store.valid(7, 4, t0)) << "another exam";
    EXPECT_FALSE(store.valid(8, 3, t0)) << "another student";
}

TEST(TokenPass, ANewCheckRenewsThePass) {
    TokenPassStore store;
    auto t0 = TokenPassStore::Clock::time_point{} + 1h;
    store.remember(1, 1, t0);
    store.remember(1, 1, t0 + 8min);
    // Seven minutes after the second check, but fifteen after the first, whose pass alone would
    // have ended at ten.
    EXPECT_TRUE(store.valid(1, 1, t0 + 15min));
    // The renewed pass ends at 8 + 10 minutes; the times do not add up to twenty.
    EXPECT_FALSE(store.valid(1, 1, t0 + 18min));
}

TEST(TokenPass, ForgetEndsThePass) {
    TokenPassStore store;
    auto t0 = TokenPassStore::Clock::time_point{} + 1h;
    store.remember(1, 2, t0);
    store.forget(1, 2);
    EXPECT_FALSE(store.valid(1, 2, t0));
}

TEST(TokenPass, ExpiredPassesAreDroppedAsNewOnesArrive) {
    TokenPassStore store;
    auto t0 = TokenPassStore::Clock::time_point{} + 1h;
    for (int s = 0; s < 100; ++s) store.remember(s, 1, t0);
    EXPECT_EQ(store.size(), 100u);
    store.remember(500, 1, t0 + 11min);
    // Storing the new pass removed the hundred that were eleven minutes old.
    EXPECT_EQ(store.size(), 1u);
    EXPECT_TRUE(store.valid(500, 1, t0 + 11min));
}

TEST(TokenPass, TheProcessStoreAnswersThroughTheSmallInterface) {
    EXPECT_FALSE(tokenPassValid(424242, 99));
    rememberTokenPass(424242, 99);
    EXPECT_TRUE(tokenPassValid(424242, 99));
    EXPECT_FALSE(tokenPassValid(424242, 98));
    // This store lives as long as the process, so the pass is taken out again to keep it from
    // other tests.
    tokenPasses().forget(424242, 99);
}
