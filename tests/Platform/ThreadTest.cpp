/*
 * Runs short thread bodies through start, sleep, wake, stop and join, and checks that a named
 * mutex is reentrant for its holder and closed to others. A wake is not remembered when nobody
 * sleeps, so tests that wake a thread first poll until it is asleep. Each started thread is joined
 * before it is closed, and results are read back after the join, through atomics or under the
 * mutex.
 */
#include "Platform/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Needs the thread object itself as its argument, which Start passes when SetPassSelf(false) was
// not called. The wait has no limit, so a stop request takes effect only once a wake lets the loop
// test it again.
int64_t SleepUntilStopped(void* argument) {
    auto* thread = static_cast<CThread*>(argument);
    int64_t wakes = 0;
    while (!thread->IsStopRequested()) {
        if (thread->WaitForWake(-1) == 0) ++wakes;
    }
    return wakes;
}

// Has no time limit: a thread that ends without ever sleeping would hang the caller here.
void WaitUntilSleeping(CThread& thread) {
    while (!thread.IsSleeping())
        SleepMilliseconds(1);
}

TEST(ThreadTest, WaitWithoutLimitReturnsOnWake) {
    CThread thread;
    // WaitForWake answers 0 for a wake and 1 for a timeout, so -2 shows that the wait has not
    // returned yet.
    std::atomic<int> result{-2};
    thread.SetPassSelf(false);
    struct Args {
        CThread* thread;
        std::atomic<int>* result;
    } args{&thread, &result};
    ASSERT_TRUE(thread.Start(
        [](void* p) -> int64_t {
            auto* a = static_cast<Args*>(p);
            a->result->store(a->thread->WaitForWake(-1));
            return 7;
        },
        &args, "Test Thread", CThread::kNormal));
    EXPECT_TRUE(thread.IsRunning() || result.load() != -2);
    // Without this the wake could come before the wait and be lost, and Join would never return.
    WaitUntilSleeping(thread);
    EXPECT_EQ(result.load(), -2); // still asleep
    thread.Wake();
    thread.Join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_FALSE(thread.IsSleeping());
    thread.Close();
}

TEST(ThreadTest, WaitTimeoutsInMicroseconds) {
    CThread thread;
    ASSERT_TRUE(thread.Start([](void*) -> int64_t { return 0; }, nullptr, "Test Thread", CThread::kNormal));
    thread.Join();
    // The wake object belongs to the thread object; any thread may sleep on it.
    struct Case {
        int64_t micros;
        int32_t expected;
    } cases[] = {{1500, 1}, {999, 1}, {0, 1}};
    for (const Case& c : cases)
        EXPECT_EQ(thread.WaitForWake(c.micros), c.expected) << c.micros;
    thread.Close();
}

TEST(ThreadTest, WakeBeforeWaitIsLost) {
    CThread thread;
    ASSERT_TRUE(thread.Start([](void*) -> int64_t { return 0; }, nullptr, "Test Thread", CThread::kNormal));
    thread.Join();
    thread.Wake(); // nobody sleeps: not remembered
    EXPECT_EQ(thread.WaitForWake(20000), 1);
    thread.Close();
}

// The sleeper must not hold the section while it waits, or the Lock below would block for good.
TEST(ThreadTest, WaitReleasesEveryHoldOfTheCaller) {
    CThread thread;
    ASSERT_TRUE(thread.Start(&SleepUntilStopped, nullptr, "Test Thread", CThread::kNormal));
    WaitUntilSleeping(thread);
    // The owner may take the section around its own bookkeeping; a wake
    // made while holding it reaches the sleeper.
    thread.Lock();
    thread.Wake();
    thread.Unlock();
    WaitUntilSleeping(thread);
    // The request comes before the wake. In the other order the body could wake, find no request,
    // sleep again and leave Join waiting.
    thread.RequestStop();
    thread.Wake();
    thread.Join();
    thread.Close();
}

TEST(ThreadTest, PassSelfOrUserData) {
    // Static because a lambda without captures can still reach it.
    static std::atomic<void*> seen{nullptr};
    int data = 0;
    for (bool passSelf : {true, false}) {
        CThread thread;
        thread.SetPassSelf(passSelf);
        ASSERT_TRUE(thread.Start(
            [](void* p) -> int64_t {
                seen.store(p);
                return 0;
            },
            &data, "Test Thread", CThread::kNormal));
        thread.Join();
        EXPECT_EQ(seen.load(), passSelf ? static_cast<void*>(&thread) : static_cast<void*>(&data));
        EXPECT_EQ(thread.UserData(), &data);
        thread.Close();
    }
}

TEST(ThreadTest, PriorityMapsToNiceValueAndUnknownKeepsDefault) {
    // Nice values run from -20 to 19, so 1000 can only mean that the thread never stored one.
    static std::atomic<int> nice{1000};
    int processNice = getpriority(PRIO_PROCESS, 0);
    struct Case {
        int priority;
        int expectedApplied;
        int expectedNice;
    } cases[] = {
        {CThread::kBelowNormal, CThread::kBelowNormal, 1},
        {CThread::kNormal, CThread::kNormal, 0},
        {5, -1, processNice},
        {-3, -1, processNice},
    };
    for (const Case& c : cases) {
        CThread thread;
        ASSERT_TRUE(thread.Start(
            [](void*) -> int64_t {
                // Linux keeps a nice value per thread, so the kernel's thread id is needed to read
                // this thread's own.
                nice.store(getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid))));
                return 0;
            },
            nullptr, "Test Thread", c.priority));
        thread.Join();
        EXPECT_EQ(thread.AppliedPriority(), c.expectedApplied) << c.priority;
        EXPECT_EQ(nice.load(), c.expectedNice) << c.priority;
        thread.Close();
    }
}

TEST(ThreadTest, HardwareConcurrencyIsPositive) {
    EXPECT_GE(GetHardwareConcurrency(), 1);
}

TEST(NamedMutexTest, IsReentrantAndExcludesOtherThreads) {
    struct Shared {
        CNamedMutex mutex{"DsMutex"};
        int counter = 0;
    } shared;
    ASSERT_TRUE(shared.mutex.IsInitialised());
    EXPECT_TRUE(shared.mutex.Lock());
    EXPECT_TRUE(shared.mutex.Lock()); // same thread again
    CThread thread;
    thread.SetPassSelf(false);
    ASSERT_TRUE(thread.Start(
        [](void* p) -> int64_t {
            auto* s = static_cast<Shared*>(p);
            for (int i = 0; i < 1000; ++i) {
                s->mutex.Lock();
                ++s->counter;
                s->mutex.Unlock();
            }
            return 0;
        },
        &shared, "Test Thread", CThread::kNormal));
    // Time for the thread to reach its first Lock, so that the count of 0 below comes from waiting
    // there.
    SleepMilliseconds(20);
    // Gives up one of the two holds; the other still keeps the thread out until the second Unlock.
    shared.mutex.Unlock();
    EXPECT_EQ(shared.counter, 0); // still held once by this thread
    shared.mutex.Unlock();
    thread.Join();
    EXPECT_EQ(shared.counter, 1000);
    thread.Close();
}

} // namespace
