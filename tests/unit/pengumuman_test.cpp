/*
 * Checks the broadcast message that setPengumuman stores and readActivePengumuman returns for
 * sixty seconds. There is a single shared record behind a mutex, so the fixture empties it before
 * and after each test. Time comes from a replaceable clock: tests move it by assigning now, and
 * the last one installs its own to slip a broadcast into the middle of a read. Expiry has no
 * timer; the read that finds the record too old clears it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

#include "handlers/admin/pengumuman.h"

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

namespace {

// The explicit cast is needed because the tick of system_clock differs between platforms, while
// ids are in nanoseconds.
std::int64_t nanos(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

class PengumumanClockTest : public ::testing::Test {
protected:
    Clock::time_point t0 = Clock::time_point(std::chrono::seconds(1'740'787'200));  // 2025-03-01 00:00:00 UTC
    Clock::time_point now = t0;

    void SetUp() override {
        clear();
        // The lambda holds this, so TearDown must remove it before the fixture is destroyed.
        setPengumumanClock([this] { return now; });
    }
    void TearDown() override {
        setPengumumanClock(nullptr);
        clear();
    }
    static void clear() {
        auto& st = pengumumanState();
        std::unique_lock lk(st.pengumumanMutex);
        st.ActivePengumuman = Pengumuman{};
    }
    // Looks at the record directly, without the expiry check and clearing of a normal read.
    static Pengumuman stored() {
        auto& st = pengumumanState();
        std::shared_lock lk(st.pengumumanMutex);
        return st.ActivePengumuman;
    }
};

TEST_F(PengumumanClockTest, NothingBeforeTheFirstBroadcast) { EXPECT_FALSE(readActivePengumuman()); }

TEST_F(PengumumanClockTest, VisibleForSixtySecondsThenCleared) {
    Pengumuman p = setPengumuman("Waktu tinggal 10 menit");
    EXPECT_EQ(p.ID, nanos(t0));
    EXPECT_EQ(p.Pesan, "Waktu tinggal 10 menit");

    now = t0 + 59s;
    auto seen = readActivePengumuman();
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->ID, p.ID);
    EXPECT_EQ(seen->Pesan, p.Pesan);

    now = t0 + 60s;  // the expiry itself has not passed yet
    EXPECT_TRUE(readActivePengumuman());

    now = t0 + 60s + 1ns;
    EXPECT_FALSE(readActivePengumuman());
    EXPECT_EQ(stored().ID, 0) << "the first read after the expiry clears the record";

    now = t0 + 1s;  // even a clock that steps back finds nothing now
    EXPECT_FALSE(readActivePengumuman());
}

TEST_F(PengumumanClockTest, ASecondBroadcastReplacesTheFirstAndRestartsTheMinute) {
    Pengumuman first = setPengumuman("satu");
    now = t0 + 30s;
    Pengumuman second = setPengumuman("dua");
    EXPECT_GT(second.ID, first.ID);

    now = t0 + 80s;  // past the first's expiry, within the second's
    auto seen = readActivePengumuman();
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->ID, second.ID);
    EXPECT_EQ(seen->Pesan, "dua");

    // The second broadcast came at 30 s, so it expires at 90 s.
    now = t0 + 90s + 1ns;
    EXPECT_FALSE(readActivePengumuman());
}

TEST_F(PengumumanClockTest, IdsGrowEvenWhenTheClockDoesNot) {
    Pengumuman a = setPengumuman("a");
    Pengumuman b = setPengumuman("b");  // same instant
    now = t0 - 5s;
    Pengumuman c = setPengumuman("c");  // clock stepped back
    EXPECT_GT(b.ID, a.ID);
    EXPECT_GT(c.ID, b.ID);
}

// Whether a broadcast exists must not be judged by its text being empty.
TEST_F(PengumumanClockTest, AnEmptyTextIsStored) {
    setPengumuman("");
    auto seen = readActivePengumuman();
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->Pesan, "");
}

// A broadcast that lands between a reader's copy and its clearing survives.
TEST_F(PengumumanClockTest, ClearingAnExpiredCopyKeepsANewerBroadcast) {
    setPengumuman("lama");
    Clock::time_point late = t0 + 61s;
    bool inReader = true;
    Pengumuman newer;
    // The flag has to drop before setPengumuman is called, because that call asks this same clock
    // again and would otherwise recurse without end.
    setPengumumanClock([&]() -> Clock::time_point {
        if (inReader) {
            // The reader asks the time after copying the expired record.
            inReader = false;
            newer = setPengumuman("baru");
        }
        return late;
    });
    // The reader still answers from its expired copy, so this read finds nothing although "baru"
    // is already stored.
    EXPECT_FALSE(readActivePengumuman());
    EXPECT_EQ(stored().ID, newer.ID);
    EXPECT_EQ(stored().Pesan, "baru");
    auto seen = readActivePengumuman();
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->Pesan, "baru");
}

}  // namespace
