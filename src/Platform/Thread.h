// Thread class with a sleep/wake primitive.
//
// A CThread runs one procedure on its own system thread. The owner asks it to
// finish through the stop flag, which the procedure polls. WaitForWake/Wake
// give a simple sleep that another thread can cut short; a wake sent while
// the thread is not sleeping is not remembered.
#pragma once

#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"

#include <atomic>
#include <cstdint>
#include <pthread.h>

class CThread : public MemoryManaged {
public:
    using Procedure = int64_t (*)(void* argument);

    enum Priority : int { kBelowNormal = 0, kNormal = 1, kTimeCritical = 2 };

    CThread();
    ~CThread();
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

    // Starts the procedure on a new thread; it receives this object when
    // pass-self is set (the default), else the user data. The name only
    // labels the call site. Returns false (with the error in LastError) when
    // the thread cannot be created.
    bool Start(Procedure procedure, void* userData, const char* name, int priority);

    void Lock();
    void Unlock();
    // Sleeps until woken or until the timeout (microseconds; negative waits
    // without limit). Returns 0 when woken, 1 on timeout, -1 on failure.
    int32_t WaitForWake(int64_t timeoutMicroseconds);
    void Wake();
    void Join();
    void Close();

    void RequestStop() { m_stopRequest.store(true, std::memory_order_release); }
    bool IsStopRequested() const { return m_stopRequest.load(std::memory_order_acquire); }
    bool IsRunning() const { return m_running.load(std::memory_order_acquire); }
    bool IsSleeping();
    uint32_t LastError() const { return m_lastError; }
    void SetPassSelf(bool passSelf) { m_passSelf = passSelf; }
    void* UserData() const { return m_userData; }
    CNamedMutex& TermMutex() { return m_termMutex; }
    // The scheduling priority the thread ended up with (the Priority values),
    // or -1 when the system default was left alone.
    int AppliedPriority() const { return m_appliedPriority.load(); }

private:
    struct WakeObject;
    static void* Trampoline(void* self);

    pthread_t m_handle{};
    bool m_hasHandle = false;
    uint32_t m_lastError = 0;
    std::atomic<bool> m_stopRequest{false};
    std::atomic<bool> m_running{false};
    bool m_passSelf = true;
    void* m_userData = nullptr;
    Procedure m_procedure = nullptr;
    CNamedMutex m_termMutex{"TermMutex"};
    bool m_sleeping = false;
    std::atomic<int> m_appliedPriority{-1};
    WakeObject* m_wake = nullptr;
};

int32_t GetHardwareConcurrency();
void SleepMilliseconds(uint32_t milliseconds);
