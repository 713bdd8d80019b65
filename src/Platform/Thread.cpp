#include "Platform/Thread.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <time.h>
#include <unistd.h>

struct CThread::WakeObject {
    std::recursive_mutex section;
    std::condition_variable_any condition;
    std::atomic<int32_t> holdCount{0};
};

namespace {

// Thread priorities map onto the per-thread nice value: below normal is a
// little nicer than the process, time critical asks for the highest priority
// (which the system may refuse without privileges; the thread then keeps the
// default).
bool ApplyPriority(int priority) {
    int nice;
    switch (priority) {
    case CThread::kBelowNormal:
        nice = 1;
        break;
    case CThread::kNormal:
        nice = 0;
        break;
    case CThread::kTimeCritical:
        nice = -20;
        break;
    default:
        return false;
    }
    return setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), nice) == 0;
}

struct StartInfo {
    CThread* thread;
    int priority;
};

} // namespace

CThread::CThread() = default;

CThread::~CThread() {
    Close();
}

void* CThread::Trampoline(void* argument) {
    auto* info = static_cast<StartInfo*>(argument);
    CThread* self = info->thread;
    int priority = info->priority;
    delete info;
    if (priority >= kBelowNormal && priority <= kTimeCritical)
        self->m_appliedPriority.store(ApplyPriority(priority) ? priority : -1);
    int64_t result = self->m_procedure(self->m_passSelf ? static_cast<void*>(self) : self->m_userData);
    self->m_running.store(false, std::memory_order_release);
    return reinterpret_cast<void*>(static_cast<intptr_t>(result));
}

bool CThread::Start(Procedure procedure, void* userData, const char* /*name*/, int priority) {
    m_userData = userData;
    m_procedure = procedure;
    m_running.store(true, std::memory_order_release);
    // The wake object exists before the procedure runs, so the thread can
    // sleep straight away.
    m_wake = new WakeObject;

    auto* info = new StartInfo{this, priority};
    int error = pthread_create(&m_handle, nullptr, &CThread::Trampoline, info);
    if (error != 0) {
        delete info;
        delete m_wake;
        m_wake = nullptr;
        m_lastError = static_cast<uint32_t>(error);
        m_running.store(false, std::memory_order_release);
        return false;
    }
    m_hasHandle = true;
    return true;
}

void CThread::Lock() {
    m_wake->section.lock();
    m_wake->holdCount.fetch_add(1);
}

void CThread::Unlock() {
    m_wake->holdCount.fetch_sub(1);
    m_wake->section.unlock();
}

bool CThread::IsSleeping() {
    if (m_wake == nullptr) return false;
    std::lock_guard<std::recursive_mutex> hold(m_wake->section);
    return m_sleeping;
}

int32_t CThread::WaitForWake(int64_t timeoutMicroseconds) {
    if (m_wake == nullptr) return -1;
    Lock();
    // The caller may already hold the section; release the extra holds so
    // the wait gives it up entirely.
    while (m_wake->holdCount.load() > 1) {
        m_wake->holdCount.fetch_sub(1);
        m_wake->section.unlock();
    }
    m_sleeping = true;
    int32_t result = 0;
    std::unique_lock<std::recursive_mutex> lock(m_wake->section, std::adopt_lock);
    if (timeoutMicroseconds < 0) {
        m_wake->condition.wait(lock, [this] { return !m_sleeping; });
    } else {
        auto timeout = std::chrono::milliseconds(timeoutMicroseconds / 1000);
        if (!m_wake->condition.wait_for(lock, timeout, [this] { return !m_sleeping; })) result = 1;
    }
    m_sleeping = false;
    lock.release();
    Unlock();
    return result;
}

void CThread::Wake() {
    if (m_wake == nullptr) return;
    Lock();
    if (m_sleeping) {
        m_sleeping = false;
        m_wake->condition.notify_one();
    }
    Unlock();
}

void CThread::Join() {
    if (!m_hasHandle) return;
    pthread_join(m_handle, nullptr);
    m_hasHandle = false;
}

void CThread::Close() {
    if (m_hasHandle) {
        // Closing a handle does not stop the thread; let it run on its own.
        pthread_detach(m_handle);
        m_hasHandle = false;
    }
    delete m_wake;
    m_wake = nullptr;
}

int32_t GetHardwareConcurrency() {
    unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : static_cast<int32_t>(n);
}

void SleepMilliseconds(uint32_t milliseconds) {
    struct timespec request {
        static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L
    };
    while (nanosleep(&request, &request) != 0) {
    }
}
