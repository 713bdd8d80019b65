// The clock's sleep thunk: what it forwards to, and its own sleep without one.
#include "Platform/Clock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

struct Slept {
    int64_t micros;
    bool precise;
};
std::vector<Slept> g_slept;

void RecordSleep(int64_t micros, bool precise) {
    g_slept.push_back({micros, precise});
}

int64_t g_now = 0;
int64_t FakeClock() {
    return g_now;
}

TEST(ClockTest, TheSleepThunkForwardsToTheInstalledSleep) {
    g_slept.clear();
    Timing_SetSleep(&RecordSleep);
    Timing_SleepThunk(5000000, false); // the installed sleep applies its own cap
    Timing_SleepThunk(250, true);
    Timing_SleepThunk(-1, false);
    Timing_SetSleep(nullptr);
    ASSERT_EQ(g_slept.size(), 3u);
    EXPECT_EQ(g_slept[0].micros, 5000000);
    EXPECT_FALSE(g_slept[0].precise);
    EXPECT_EQ(g_slept[1].micros, 250);
    EXPECT_TRUE(g_slept[1].precise);
    EXPECT_EQ(g_slept[2].micros, -1);

    // Without one it sleeps by itself: nothing for no time.
    Timing_SleepThunk(0, true);
    Timing_SleepThunk(-5, false);
    EXPECT_EQ(g_slept.size(), 3u);
}

TEST(ClockTest, TimeCountsFromTheStartOfTheClock) {
    g_now = 1000;
    Timing_SetClock(&FakeClock);
    EXPECT_EQ(Timing_Time(), 0);
    EXPECT_EQ(Timing_StartCounter(), 1000);
    g_now = 1750;
    EXPECT_EQ(Timing_Time(), 750);
    Timing_SetClock(nullptr);
}

} // namespace
