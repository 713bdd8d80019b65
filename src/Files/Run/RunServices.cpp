#include "Files/Run/RunServices.h"

#include "Files/Object/Instance.h"

#include "Platform/Console.h"

#include <atomic>
#include <cerrno>
#include <clocale>
#include <ctime>

thread_local uint32_t t_MainThreadMarker = 0;

bool g_CompiledCode = false;
bool g_MethodOtherIsCaller = true;
bool g_TraceSwitch = false;
bool g_OldExec = false;
bool g_Headless = false;
bool g_ProfilerOn = false;

void MarkMainThread() {
    t_MainThreadMarker = kMainThreadMarker;
}

bool CheckMainThread(const char* text) {
    if (IsMainThread()) return true;
    DebugConsole->Output("THREAD SAFETY ERROR, this code can only be executed on the main thread:\n%s\n",
                         text);
    return false;
}

namespace {

int64_t SystemMicroseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

std::atomic<TimingClock> g_clock{&SystemMicroseconds};
std::atomic<int64_t> g_clockStart{0};
std::atomic<bool> g_clockStarted{false};

bool g_gameStarted = false;

} // namespace

void Timing_SetClock(TimingClock clock) {
    g_clock.store(clock != nullptr ? clock : &SystemMicroseconds, std::memory_order_release);
    Timing_Init();
}

void Timing_Init() {
    g_clockStart.store(g_clock.load(std::memory_order_acquire)(), std::memory_order_release);
    g_clockStarted.store(true, std::memory_order_release);
}

int64_t Timing_Time() {
    if (!g_clockStarted.load(std::memory_order_acquire)) Timing_Init();
    return g_clock.load(std::memory_order_acquire)() - g_clockStart.load(std::memory_order_acquire);
}

void SetRunnerLocales() {
    if (setlocale(LC_CTYPE, "C.UTF-8") == nullptr) setlocale(LC_CTYPE, "C.utf8");
    setlocale(LC_NUMERIC, "C");
    setlocale(LC_TIME, "");
    tzset(); // the zone rules of TZ, read once for the calendar functions
}

int64_t Timing_StartCounter() {
    if (!g_clockStarted.load(std::memory_order_acquire)) Timing_Init();
    return g_clockStart.load(std::memory_order_acquire);
}

void Timing_SleepThunk(int64_t micros, bool precise) {
    (void)precise;
    if (micros <= 0) return;
    timespec request{static_cast<time_t>(micros / 1000000), static_cast<long>((micros % 1000000) * 1000)};
    timespec remaining{};
    while (nanosleep(&request, &remaining) != 0 && errno == EINTR)
        request = remaining;
}

bool Run_IsGameStarted() {
    return g_gameStarted;
}
void Run_SetGameStarted(bool started) {
    g_gameStarted = started;
}

CGameClock g_GameClock;

double CGameClock::GetFPS() const {
    const double fps = m_fps.load(std::memory_order_relaxed);
    if (fps > 0.0) return fps;
    const int64_t period = m_period.load(std::memory_order_relaxed);
    if (period > 0) return 1000000.0 / static_cast<double>(period);
    return 30.0;
}

void CGameClock::SetFPS(double fps) {
    m_fps.store(fps, std::memory_order_relaxed);
}

CRoom* Run_Room = nullptr;
VVObjectBase* g_pLayerScriptInstance = nullptr;
VVObjectBase* g_pCameraScriptInstance = nullptr;
VVObjectBase* g_pDebugWatchInstance = nullptr;

void Instance_DestroyPhysicsBody(VVObjectBase* instance) {
    if (instance != nullptr && instance->m_kind == OBJECT_KIND_INSTANCE)
        AsInstance(instance)->DestroyPhysicsBody();
}
