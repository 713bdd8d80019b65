// The frame's pacing, the game clock and the deferred deletions, driven by
// a clock the tests move: sleeping and the frame body advance it.
#include "Run/Frame.h"
#include "../Core/MessagePumpSupport.h"
#include "../Platform/TimeSourceSupport.h"
#include "Core/Internal/DeferredDelete.h"
#include "Core/RunState.h"
#include "Graphics/GraphicsDevice.h"
#include "Graphics/GraphicsWindow.h"
#include "Platform/Clock.h"
#include "Platform/Graphics/GpuDeviceNull.h"
#include "Platform/Graphics/GpuDeviceRecording.h"
#include "Run/Launch.h"
#include "Run/Start.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Checks exact microsecond counts by replacing time with plain globals, so no result depends on
// the machine's speed, save in the one precise-sleep test. The fake clock reads g_now, and the
// fake sleeps, the frame body, the job manager and the doomed objects' destructors push it forward
// by known amounts. Fixture tests call Start to set speed, timing method and display, run
// ProcessFrame, then compare the recorded sleeps and counters. The plain TESTs have no fixture, so
// they install their own time source, set g_now themselves and hand back a null source at the end.
int64_t g_now = 0;
// Holds the waits as requested, not as elapsed; LateSleep makes the two differ.
std::vector<int64_t> g_sleeps;
int64_t g_bodyMicros = 0;
int32_t g_bodies = 0;

int64_t FakeClock() {
    return g_now;
}
// Moving g_now by exactly the request makes a sleep end on its deadline. The flag is ignored.
void FakeSleep(int64_t micros, bool) {
    g_sleeps.push_back(micros);
    g_now += micros;
}
// The frame body: it takes its time and counts itself.
void TimedBody(void*) {
    g_now += g_bodyMicros;
    ++g_bodies;
}

// The frame, window and graphics state are globals, so they are reset both before and after a test
// to keep one test's settings out of the next.
class FrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_now = 0;
        g_sleeps.clear();
        g_bodyMicros = 0;
        g_bodies = 0;
        Timing_SetSource(TimeSourceOf<&FakeClock, &FakeSleep>());
        Frame_ResetState();
        Window_ResetState();
        GraphicsDevice_ResetState();
        SetFrameCallback(&TimedBody);
        // ProcessFrame runs the body only while this is set; AStoppedRunPacesButRunsNoBody covers
        // the other case.
        g_Running = true;
    }
    void TearDown() override {
        g_Running = false;
        Frame_ResetState();
        Window_ResetState();
        GraphicsDevice_ResetState();
        Run_ResetState();
        // Detaches the fake clock, so later tests outside the fixture do not read a frozen g_now.
        Timing_SetSource(nullptr);
    }
    // Speed, timing method and a display rate, from time 0.
    static void Start(double speed, int32_t method, float refresh, bool vsync) {
        g_GameClock.SetFPS(speed);
        Window_SetTimingMethod(method);
        Display().refreshRate = refresh;
        Display().vsync = vsync;
        FrameTiming& t = GetFrameTiming();
        // All three stamps start at the present fake time, so the first frame has its whole period
        // still to wait.
        t.frameStart = t.secondMark = t.lastFrameStamp = g_now;
    }
};

TEST_F(FrameTest, SpeedSixtyPacesOneHundredTwentyFramesBySleeping) {
    Start(60.0, 0, 60.0f, true);
    g_bodyMicros = 5000;
    for (int i = 0; i < 120; ++i)
        ProcessFrame();
    const FrameTiming& t = GetFrameTiming();
    EXPECT_EQ(t.frameCounter, 120);
    EXPECT_EQ(g_bodies, 120);
    // The first frame waits a whole period; the others what the body left.
    ASSERT_EQ(g_sleeps.size(), 120u);
    EXPECT_EQ(g_sleeps[0], 16666);
    // The body runs after the wait, so its 5000 us count against the next frame: 16666 - 5000 =
    // 11666.
    for (size_t i = 1; i < g_sleeps.size(); ++i)
        EXPECT_EQ(g_sleeps[i], 11666) << "frame " << i;
    EXPECT_NEAR(t.fps, 60, 1);
    // 120 paced frames and the last frame's body.
    EXPECT_EQ(g_now, 120 * 16666 + 5000);
    // The clock went one nominal frame per frame.
    EXPECT_EQ(g_GameClock.GetAccumulated(), 120 * 16666);
    EXPECT_EQ(static_cast<int>(g_GameClock.GetFPS()), 60);
}

// The scheduler wakes the game 100 us after each deadline.
void LateSleep(int64_t micros, bool) {
    g_sleeps.push_back(micros);
    // The vector gets the requested time while the clock moves 100 us further, as the pacing code
    // would see a late wake-up.
    g_now += micros + 100;
}

TEST_F(FrameTest, ALateWakeUpIsTakenOutOfTheNextWait) {
    Start(60.0, 0, 60.0f, true);
    Timing_SetSource(TimeSourceOf<&FakeClock, &LateSleep>());
    g_bodyMicros = 5000;
    for (int i = 0; i < 120; ++i)
        ProcessFrame();
    ASSERT_EQ(g_sleeps.size(), 120u);
    EXPECT_EQ(g_sleeps[0], 16666);
    // Deadlines advance from the previous deadline, not from the wake-up. The first sleep ends at
    // 16766 and the body at 21766; the next deadline is 33332, which leaves 11566. Measuring from
    // the wake-up would give 11666 and let the 100 us pile up frame by frame.
    for (size_t i = 1; i < g_sleeps.size(); ++i)
        EXPECT_EQ(g_sleeps[i], 11566) << "frame " << i;
    // Frames start a period apart: only the last wake-up's lateness shows.
    EXPECT_EQ(g_now, 120 * 16666 + 100 + 5000);
    EXPECT_NEAR(GetFrameTiming().fps, 60, 1);
}

TEST(PreciseSleepTest, SleepsToItsDeadlineWithoutPumpingMessages) {
    Timing_SetSource(nullptr);
    CountingMessagePump pump;
    for (const int64_t micros : {1, 500, 3000}) {
        const int64_t start = Timing_Time();
        Timing_Sleep(micros, true);
        // Only a lower bound is checked, since the scheduler may wake the thread arbitrarily late.
        EXPECT_GE(Timing_Time() - start, micros);
    }
    EXPECT_EQ(pump.pumps, 0);
}

TEST_F(FrameTest, TheWaitFollowsTheTimingMethodAndTheDisplayRate) {
    struct Case {
        const char* name;
        double speed;
        int32_t method;
        float refresh;
        bool vsync;
        int64_t body;         // microseconds the frame before took
        int64_t wantWait;     // the second frame's wait
        int32_t wantInterval; // the sync interval asked of the present
    };
    // The display paces when its rate is a whole multiple of the speed: 120 / 60 = 2 gives
    // interval 2 and no sleep, while 75 / 60 = 1.25 falls back to sleeping 16666. With sleep
    // timing the wait is the period less the body, 33333 - 1000 = 32333 at 30 fps, and never below
    // 0.
    const Case cases[] = {
        {"60 on 60 Hz, vblank timing: the present paces", 60, 1, 60.0f, true, 0, 0, 1},
        {"60 on 120 Hz: two blanks a frame", 60, 1, 120.0f, true, 0, 0, 2},
        {"60 on 75 Hz (1.25): the sleep stays", 60, 1, 75.0f, true, 0, 16666, 1},
        {"vsync off, 60 on 60 Hz: interval 1 from the multiple", 60, 1, 60.0f, false, 0, 0, 1},
        {"vsync off, 60 on 75 Hz: interval 0 and the sleep", 60, 1, 75.0f, false, 0, 16666, 0},
        {"sleep timing: a frame of 20,000 us waits nothing", 60, 0, 60.0f, true, 20000, 0, 0},
        {"sleep timing, 30 fps", 30, 0, 60.0f, true, 1000, 32333, 0},
        {"no fixed speed: no wait", 0, 0, 60.0f, true, 1000, 0, 0},
        {"speed below 1: rate 1, a second's wait", 0.5, 0, 60.0f, true, 0, 1000000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one test, so the fixture is cycled by hand to give each row a fresh clock
        // and counters.
        TearDown();
        SetUp();
        Start(c.speed, c.method, c.refresh, c.vsync);
        g_bodyMicros = c.body;
        ProcessFrame();
        // The first frame has no body before it; dropping its sleep leaves the second frame's wait
        // at index 0.
        g_sleeps.clear();
        ProcessFrame();
        // A frame that makes no sleep call counts as a wait of 0.
        const int64_t slept = g_sleeps.empty() ? 0 : g_sleeps[0];
        EXPECT_EQ(slept, c.wantWait);
        EXPECT_EQ(GetFrameTiming().lastWait, c.wantWait);
        EXPECT_EQ(GetFrameTiming().syncInterval, c.wantInterval);
        EXPECT_EQ(g_bodies, 2);
    }
}

int32_t g_changeAfterStep = kRoomChangeNone;
void BodyAskingForARoomChange(void*) {
    // The request is made inside the body, so the frame has to look at it after the step to decide
    // on presenting.
    RoomChangeRequest = g_changeAfterStep;
}

TEST_F(FrameTest, AFrameIsPresentedUnlessASwitchToARoomIsPending) {
    struct Case {
        const char* name;
        int32_t change;
        bool drawEnabled;
        size_t presents;
    };
    const Case cases[] = {
        {"nothing pending", kRoomChangeNone, true, 1},
        {"a switch to room 3", 3, true, 0},
        {"a restart", kRoomChangeRestart, true, 1},
        {"drawing off", kRoomChangeNone, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GpuDeviceNull inner;
        GpuDeviceRecording recording(&inner);
        SetGpuDevice(&recording);
        GraphicsDevice_ResetState();
        Window_SetBlockClientSize(16, 16);
        ASSERT_TRUE(GR_D3D_Init(nullptr, 16, 16, 0));
        // Speed 0 means no pacing, so only the present is under test.
        Start(0.0, 0, 60.0f, true);
        SetFrameCallback(&BodyAskingForARoomChange);
        g_changeAfterStep = c.change;
        g_DrawEnabled = c.drawEnabled;
        // Drops what the setup recorded, so the count covers this one frame.
        recording.ClearLines();
        ProcessFrame();
        EXPECT_EQ(recording.Count("Present"), c.presents) << recording.Text();
        g_DrawEnabled = true;
        RoomChangeRequest = kRoomChangeNone;
        ShutdownGraphicsResources();
        // Both devices are locals of this loop pass, so the global pointer must be cleared before
        // they go out of scope.
        SetGpuDevice(nullptr);
    }
}

class CountingJobs final : public IJobManager {
public:
    int64_t RunMainThreadJobs(int64_t budget) override {
        budgets.push_back(budget);
        // The jobs' time shows on the clock as well as in the returned budget, so the two agree:
        // 16666 - 6000 leaves 10666 to sleep.
        g_now += used;
        return budget - used;
    }
    std::vector<int64_t> budgets;
    int64_t used = 0;
};

TEST_F(FrameTest, SpareTimeGoesToJobsThenDeletionsThenSleep) {
    CountingJobs jobs;
    jobs.used = 6000;
    SetJobManager(&jobs);
    Start(60.0, 0, 60.0f, true);
    ProcessFrame();
    ASSERT_EQ(jobs.budgets.size(), 1u);
    EXPECT_EQ(jobs.budgets[0], 16666);
    ASSERT_EQ(g_sleeps.size(), 1u);
    EXPECT_EQ(g_sleeps[0], 16666 - 6000);

    // Timing method 2: neither jobs nor sleep in the frame function.
    jobs.budgets.clear();
    g_sleeps.clear();
    Window_SetTimingMethod(2);
    ProcessFrame();
    EXPECT_TRUE(jobs.budgets.empty());
    EXPECT_TRUE(g_sleeps.empty());
    // The job manager lives on this test's stack and must be detached before returning.
    SetJobManager(nullptr);
}

TEST_F(FrameTest, AStoppedRunPacesButRunsNoBody) {
    Start(60.0, 0, 60.0f, true);
    g_Running = false;
    // Pacing goes on without the body: one sleep is made, but the frame counter stays at 0.
    EXPECT_EQ(ProcessFrame(), 60);
    EXPECT_EQ(g_bodies, 0);
    EXPECT_EQ(GetFrameTiming().frameCounter, 0);
    EXPECT_EQ(g_sleeps.size(), 1u);
}

TEST(GameClockTest, TicksAndRates) {
    g_now = 0;
    Timing_SetSource(TimeSourceOf<&FakeClock>());
    g_now = 1000;
    CGameClock clock;
    // A fixed speed: a nominal frame per tick whatever the real time.
    EXPECT_EQ(clock.SetFPS(60.0), 0);
    EXPECT_EQ(clock.GetLastStamp(), 1000);
    g_now = 500000;
    // Real time has jumped by 499000 us, yet each tick adds only 16666.
    clock.Tick();
    clock.Tick();
    EXPECT_EQ(clock.GetPeriod(), 16666);
    EXPECT_EQ(clock.GetAccumulated(), 2 * 16666);
    clock.SetPaused(true);
    clock.Tick();
    EXPECT_EQ(clock.GetAccumulated(), 2 * 16666);
    // The stamp moved on three ticks, the paused one included, while the accumulated time counted
    // two: 1000 + 3 * 16666 = 50998.
    EXPECT_EQ(clock.Reset(), 1000 + 3 * 16666);
    EXPECT_EQ(clock.GetAccumulated(), 0);
    EXPECT_FALSE(clock.IsPaused());

    // No fixed speed: the clock follows real time and reports the rate it
    // measured, 30 before the first period.
    clock.SetFPS(0.0);
    // The stamp is back at 0, so the tick at 16667 measures a period of 16667 and a rate of
    // 1000000 / 16667, about 59.999.
    EXPECT_EQ(clock.GetLastStamp(), 0);
    EXPECT_DOUBLE_EQ(clock.GetFPS(), 30.0);
    g_now = 16667;
    clock.Tick();
    EXPECT_EQ(clock.GetPeriod(), 16667);
    EXPECT_NEAR(clock.GetFPS(), 60.0, 0.01);
    Timing_SetSource(nullptr);
}

int32_t g_destroyed = 0;
class Doomed final : public DeferredDeletable {
public:
    ~Doomed() override {
        ++g_destroyed;
        // Each destruction costs 100 us of fake time, which is how a deletion pass uses up its
        // budget.
        g_now += 100;
    }
};

TEST(DeferredDeleteTest, DeletionStopsWhenTheBudgetIsSpentCheckingEveryEighth) {
    Timing_SetSource(TimeSourceOf<&FakeClock>());
    g_now = 0;
    g_destroyed = 0;
    for (int i = 0; i < 20; ++i)
        DeferDelete(3, new Doomed);
    DeferDelete(7, new Doomed);
    EXPECT_EQ(DeferredDeleteCount(3), 20);
    // 100 us each: the check after the 8th sees 800 > 500 and stops.
    EXPECT_EQ(ProcessDeferredDeletes(500), 0);
    EXPECT_EQ(g_destroyed, 8);
    EXPECT_EQ(DeferredDeleteCount(3), 12);
    // Stopping ends the whole pass, so the object under key 7 is not reached either.
    EXPECT_EQ(DeferredDeleteCount(7), 1);
    // A large budget deletes the rest and gives back what it did not use.
    EXPECT_EQ(ProcessDeferredDeletes(10000), 10000 - 1300);
    EXPECT_EQ(g_destroyed, 21);
    EXPECT_EQ(DeferredDeleteCount(3), 0);
    DeferDelete(0, new Doomed);
    DeferredDelete_ResetState();
    // A reset destroys what is still queued rather than dropping it, hence 21 + 1.
    EXPECT_EQ(g_destroyed, 22);
    Timing_SetSource(nullptr);
}

} // namespace
