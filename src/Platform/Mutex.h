// Locks shared by the whole runner.
//
// CSRWLock is a slim exclusive lock for short critical sections (the memory
// manager's pools, its page table and its stripes). CNamedMutex is a
// re-entrant mutex; the name given at construction only labels the call site
// and is not stored.
#pragma once

#include <atomic>
#include <cstdint>

class CSRWLock {
public:
    CSRWLock() = default;
    CSRWLock(const CSRWLock&) = delete;
    CSRWLock& operator=(const CSRWLock&) = delete;

    void Init() { m_state.store(0, std::memory_order_relaxed); }
    void AcquireExclusive() {
        if (m_state.exchange(1, std::memory_order_acquire) == 0) return;
        AcquireSlow();
    }
    void ReleaseExclusive() { m_state.store(0, std::memory_order_release); }

private:
    void AcquireSlow();
    std::atomic<uint32_t> m_state{0};
};

// Scope guard for CSRWLock.
class CSRWLockGuard {
public:
    explicit CSRWLockGuard(CSRWLock& lock) : m_lock(lock) { m_lock.AcquireExclusive(); }
    ~CSRWLockGuard() { m_lock.ReleaseExclusive(); }
    CSRWLockGuard(const CSRWLockGuard&) = delete;
    CSRWLockGuard& operator=(const CSRWLockGuard&) = delete;

private:
    CSRWLock& m_lock;
};

class CNamedMutex {
public:
    CNamedMutex() = default;
    explicit CNamedMutex(const char* name);
    ~CNamedMutex();
    CNamedMutex(const CNamedMutex&) = delete;
    CNamedMutex& operator=(const CNamedMutex&) = delete;

    // For a holder made lazily: allocates the lock when it does not exist yet.
    void Init(const char* name);
    bool Lock();
    void Unlock();
    bool IsInitialised() const { return m_section != nullptr; }

private:
    struct Section;
    Section* m_section = nullptr;
};
