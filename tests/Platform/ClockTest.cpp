// The clock's time source: the sleep thunk, what it forwards to and its own
// sleep without one, and when installing a source starts the clock again.
#include "Platform/Clock.h"
#include "TimeSourceSupport.h"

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
    Timing_SetSource(TimeSourceOf<&Timing_SystemCounter, &RecordSleep>());
    Timing_SleepThunk(5000000, false); // the installed sleep applies its own cap
    Timing_SleepThunk(250, true);
    Timing_SleepThunk(-1, false);
    Timing_SetSource(nullptr);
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
    Timing_SetSource(TimeSourceOf<&FakeClock>());
    EXPECT_EQ(Timing_Time(), 0);
    EXPECT_EQ(Timing_StartCounter(), 1000);
    g_now = 1750;
    EXPECT_EQ(Timing_Time(), 750);
    Timing_SetSource(nullptr);
}

TEST(ClockTest, ANewSleepKeepsTheClockAndANewCounterStartsItAgain) {
    g_now = 1000;
    const TimeSource* before = Timing_SetSource(TimeSourceOf<&FakeClock>());
    EXPECT_TRUE(before->counter == &Timing_SystemCounter);
    EXPECT_FALSE(Timing_UsesSystemClock());
    g_now = 1500;
    // The same counter with another sleep: the clock runs on.
    EXPECT_EQ(Timing_SetSource(TimeSourceOf<&FakeClock, &RecordSleep>()), TimeSourceOf<&FakeClock>());
    EXPECT_EQ(Timing_Time(), 500);
    // Back to the system's counter: it counts from its own present value.
    Timing_SetSource(nullptr);
    EXPECT_TRUE(Timing_UsesSystemClock());
    EXPECT_NE(Timing_StartCounter(), 1000);
    EXPECT_LE(Timing_StartCounter(), Timing_SystemCounter());
    // The system counter with a sleep of its own is still the system clock.
    Timing_SetSource(TimeSourceOf<&Timing_SystemCounter, &RecordSleep>());
    EXPECT_TRUE(Timing_UsesSystemClock());
    Timing_SetSource(nullptr);
}

} // namespace
