#include "Platform/Mutex.h"

#include <mutex>
#include <new>
#include <sched.h>

namespace {

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

} // namespace

void CSRWLock::AcquireSlow() {
    // Spin briefly on a plain load (no cache-line ping-pong), then yield the
    // processor so a preempted holder can finish.
    for (uint32_t spins = 0;; ++spins) {
        if (m_state.load(std::memory_order_relaxed) == 0 &&
            m_state.exchange(1, std::memory_order_acquire) == 0)
            return;
        if (spins < 64)
            CpuRelax();
        else
            sched_yield();
    }
}

struct CNamedMutex::Section {
    std::recursive_mutex mutex;
};

CNamedMutex::CNamedMutex(const char* name) {
    Init(name);
}

CNamedMutex::~CNamedMutex() {
    delete m_section;
}

void CNamedMutex::Init(const char* /*name*/) {
    if (m_section == nullptr) m_section = new Section;
}

bool CNamedMutex::Lock() {
    m_section->mutex.lock();
    return true;
}

void CNamedMutex::Unlock() {
    m_section->mutex.unlock();
}
