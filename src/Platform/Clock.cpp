#include "Platform/Clock.h"

#include <sys/prctl.h>

#include <atomic>
#include <cerrno>
#include <ctime>

namespace {

constinit const TimeSource kSystemSource{&Timing_SystemCounter, &Timing_PlainSleep};
std::atomic<const TimeSource*> g_source{&kSystemSource};
std::atomic<int64_t> g_clockStart{0};
std::atomic<bool> g_clockStarted{false};

} // namespace

int64_t Timing_SystemCounter() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

void Timing_PlainSleep(int64_t micros, bool /*precise*/) {
    Timing_SleepFor(micros < 3000000 ? micros : 3000000);
}

const TimeSource* Timing_SetSource(const TimeSource* source) {
    if (source == nullptr) source = &kSystemSource;
    const TimeSource* before = g_source.exchange(source, std::memory_order_acq_rel);
    // A new sleep alone leaves the clock running; a new counter starts it
    // again, since times of the old counter mean nothing on the new one.
    if (before->counter != source->counter) Timing_Init();
    return before;
}

bool Timing_UsesSystemClock() {
    return g_source.load(std::memory_order_acquire)->counter == &Timing_SystemCounter;
}

void Timing_Init() {
    g_clockStart.store(g_source.load(std::memory_order_acquire)->counter(), std::memory_order_release);
    g_clockStarted.store(true, std::memory_order_release);
}

int64_t Timing_Time() {
    if (!g_clockStarted.load(std::memory_order_acquire)) Timing_Init();
    return g_source.load(std::memory_order_acquire)->counter() - g_clockStart.load(std::memory_order_acquire);
}

int64_t Timing_StartCounter() {
    if (!g_clockStarted.load(std::memory_order_acquire)) Timing_Init();
    return g_clockStart.load(std::memory_order_acquire);
}

void Timing_SleepFor(int64_t micros) {
    if (micros <= 0) return;
    timespec request{static_cast<time_t>(micros / 1000000), static_cast<long>((micros % 1000000) * 1000)};
    timespec remaining{};
    // On a signal nanosleep stores the unslept time in remaining, so each retry sleeps only the
    // rest.
    while (nanosleep(&request, &remaining) != 0 && errno == EINTR)
        request = remaining;
}

void Timing_SleepUntil(int64_t deadline) {
    if (!Timing_UsesSystemClock()) {
        Timing_SleepFor(deadline - Timing_Time());
        return;
    }
    // The thread's timer slack is how late the kernel may wake it; the
    // default (50 us) is a visible share of a frame's pacing, so a thread
    // that paces by deadlines asks for 1 us once.
    thread_local bool slackSet = false;
    if (!slackSet) {
        prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL);
        slackSet = true;
    }
    const int64_t at = deadline + Timing_StartCounter();
    if (at <= Timing_SystemCounter()) return;
    const timespec request{static_cast<time_t>(at / 1000000), static_cast<long>((at % 1000000) * 1000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &request, nullptr) == EINTR) {
    }
}

void Timing_SleepThunk(int64_t micros, bool precise) {
    g_source.load(std::memory_order_acquire)->sleep(micros, precise);
}
