// The audio library's platform hooks with their defaults (standard library
// only), the last-error text and the mixing clock.
//
// The hook tables are written by the setters before VVAL_Init and only read
// afterwards, from every library thread, so they take no lock.
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "Libraries/Audio/VVALInternal.h"

namespace {

// Routes memory, files, logging, locks and threads through replaceable function tables. Each kind
// has a constant default table and a live copy; a setter replaces the live copy as a whole or
// leaves it alone. Memory and log calls go through small wrappers here, while the other tables are
// handed out by reference. Failures are formatted into one shared text buffer and return their
// code, so a caller can report and return in one statement. The clock is a single atomic function
// pointer.
void* DefaultAllocate(size_t size) {
    // The memory is zeroed. Size 0 asks for one byte, so a null result means failure and not an
    // empty block.
    return std::calloc(1, size == 0 ? 1 : size);
}
void* DefaultAllocateAligned(size_t, size_t size) {
    return DefaultAllocate(size);
}
void DefaultFree(void* block) {
    std::free(block);
}

int DefaultOpen(const char* path, void* user, int (*onOpened)(void*, void*), int (*onFailed)(void*)) {
    FILE* file = std::fopen(path, "rb");
    // The result is whatever the chosen callback returns; the open file reaches the caller only
    // through onOpened.
    return file != nullptr ? onOpened(file, user) : onFailed(user);
}
int DefaultClose(void* file) {
    return std::fclose(static_cast<FILE*>(file));
}
size_t DefaultRead(void* destination, size_t elementSize, size_t count, void* file) {
    // Returns the number of whole elements read, not bytes.
    return std::fread(destination, elementSize, count, static_cast<FILE*>(file));
}
int DefaultSeek(void* file, int64_t offset, int origin) {
    return fseeko(static_cast<FILE*>(file), static_cast<off_t>(offset), origin);
}
int64_t DefaultTell(void* file) {
    return static_cast<int64_t>(ftello(static_cast<FILE*>(file)));
}

void DefaultLog(int, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    // Flushed after each message, so the text is out even if the process dies right afterwards.
    std::fflush(stdout);
}

void* DefaultMutexCreate() {
    // Recursive, so a thread that holds the lock may take it again; each lock then needs its own
    // unlock.
    return new std::recursive_mutex();
}
void DefaultMutexDestroy(void* lock) {
    delete static_cast<std::recursive_mutex*>(lock);
}
void DefaultMutexLock(void* lock) {
    static_cast<std::recursive_mutex*>(lock)->lock();
}
void DefaultMutexUnlock(void* lock) {
    static_cast<std::recursive_mutex*>(lock)->unlock();
}

struct DefaultThread {
    std::thread thread;
    std::atomic<bool> stop{false};
};
void DefaultThreadCreate(void** handle, void (*routine)(void*), void* user) {
    auto* t = new DefaultThread();
    *handle = t;
    // Started only after the handle has been stored, so the routine can already find it when it
    // asks whether to stop. The routine receives user, not the handle.
    t->thread = std::thread(routine, user);
}
// Asks, waits, then frees, in that order: the running routine still reads the flag. The join ends
// only when the routine returns, so it has to poll shouldStop. Do not call this from the thread
// itself; the handle is invalid afterwards.
void DefaultThreadStop(void* handle) {
    auto* t = static_cast<DefaultThread*>(handle);
    t->stop.store(true, std::memory_order_release);
    if (t->thread.joinable()) {
        t->thread.join();
    }
    delete t;
}
void DefaultThreadSleep(int milliseconds) {
    if (milliseconds > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
}
bool DefaultThreadShouldStop(void* handle) {
    return static_cast<DefaultThread*>(handle)->stop.load(std::memory_order_acquire);
}

const VVALAllocatorHooks kDefaultAllocator = {DefaultAllocate, DefaultAllocateAligned, DefaultFree};
const VVALFilesystemHooks kDefaultFiles = {DefaultOpen, DefaultClose, DefaultRead, DefaultSeek, DefaultTell};
const VVALLoggingHook kDefaultLog = {DefaultLog};
const VVALMutexHooks kDefaultMutex = {DefaultMutexCreate, DefaultMutexDestroy, DefaultMutexLock,
                                      DefaultMutexUnlock};
const VVALThreadHooks kDefaultThread = {DefaultThreadCreate, DefaultThreadStop, DefaultThreadSleep,
                                        DefaultThreadShouldStop};

// The live tables start as copies of the defaults, so the library works without a setter call.
VVALAllocatorHooks g_allocator = kDefaultAllocator;
VVALFilesystemHooks g_files = kDefaultFiles;
VVALLoggingHook g_log = kDefaultLog;
VVALMutexHooks g_mutex = kDefaultMutex;
VVALThreadHooks g_thread = kDefaultThread;

constexpr size_t kLastErrorSize = 1024;
char g_lastError[kLastErrorSize] = {};

int64_t SteadyClockNowNs() {
    // A steady clock never runs backwards, but its zero point is arbitrary: only differences
    // between readings mean something.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
std::atomic<VVALClock> g_clock{SteadyClockNowNs};

// Installs a table whose entries must all be set; null means the defaults.
template <typename Table, typename... Entries>
int32_t SetHooks(Table& target, const Table* given, const Table& defaults, const char* message,
                 Entries... entries) {
    if (given == nullptr) {
        target = defaults;
        return VVAL_OK;
    }
    // Checks just the members listed by the setter, so a new table entry must be added to that
    // list as well. On failure the table in use stays as it was.
    if (((given->*entries == nullptr) || ...)) {
        return VVAL_Fail(VVAL_NULL_ARGUMENT, "%s", message);
    }
    // Copied by value, so the caller's table need not outlive the call.
    target = *given;
    return VVAL_OK;
}

} // namespace

int32_t VVAL_SetAllocatorHooks(const VVALAllocatorHooks* hooks) {
    return SetHooks(g_allocator, hooks, kDefaultAllocator, "Required allocator function was not supplied\n",
                    &VVALAllocatorHooks::allocate, &VVALAllocatorHooks::allocateAligned,
                    &VVALAllocatorHooks::free);
}

int32_t VVAL_SetFilesystemHooks(const VVALFilesystemHooks* hooks) {
    return SetHooks(g_files, hooks, kDefaultFiles, "Required filesystem function was not supplied\n",
                    &VVALFilesystemHooks::open, &VVALFilesystemHooks::close, &VVALFilesystemHooks::read,
                    &VVALFilesystemHooks::seek, &VVALFilesystemHooks::tell);
}

int32_t VVAL_SetLoggingHook(const VVALLoggingHook* hook) {
    return SetHooks(g_log, hook, kDefaultLog, "Required logging function was not supplied\n",
                    &VVALLoggingHook::log);
}

int32_t VVAL_SetMutexHooks(const VVALMutexHooks* hooks) {
    return SetHooks(g_mutex, hooks, kDefaultMutex, "Required mutex function was not supplied\n",
                    &VVALMutexHooks::create, &VVALMutexHooks::destroy, &VVALMutexHooks::lock,
                    &VVALMutexHooks::unlock);
}

int32_t VVAL_SetThreadHooks(const VVALThreadHooks* hooks) {
    return SetHooks(g_thread, hooks, kDefaultThread, "Required thread function was not supplied\n",
                    &VVALThreadHooks::create, &VVALThreadHooks::stop, &VVALThreadHooks::sleep,
                    &VVALThreadHooks::shouldStop);
}

void* VVAL_Alloc(size_t size) {
    return g_allocator.allocate(size);
}

void VVAL_Free(void* block) {
    // An allocator hook is never handed a null block.
    if (block != nullptr) {
        g_allocator.free(block);
    }
}

void VVAL_Log(int level, const char* format, ...) {
    char text[kLastErrorSize * 2];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // The text is formatted first, cut to 2047 characters, and passed as an argument. A percent
    // sign in it is therefore not read as a format again, and a hook has one string to deal with.
    g_log.log(level, "%s", text);
}

int32_t VVAL_FailNull() {
    return VVAL_Fail(VVAL_NULL_ARGUMENT, "A given parameter was nullptr\n");
}

int32_t VVAL_Fail(int32_t code, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // Longer text is cut to 1023 characters plus the terminator. A new failure overwrites the
    // previous text; success does not clear it.
    std::vsnprintf(g_lastError, kLastErrorSize, format, args);
    va_end(args);
    return code;
}

// Points into the shared buffer, so copy the text if it must survive the next failure. It is empty
// until something has failed.
const char* VVAL_GetLastError() {
    return g_lastError;
}

const VVALMutexHooks& VVAL_Mutex() {
    return g_mutex;
}

const VVALThreadHooks& VVAL_Thread() {
    return g_thread;
}

const VVALFilesystemHooks& VVAL_Files() {
    return g_files;
}

void VVAL_SetClock(VVALClock clock) {
    // Null brings back the steady clock. The release pairs with the acquire in VVAL_NowNs, so data
    // prepared for a clock before this call is visible to a thread that then uses it.
    g_clock.store(clock != nullptr ? clock : SteadyClockNowNs, std::memory_order_release);
}

int64_t VVAL_NowNs() {
    return g_clock.load(std::memory_order_acquire)();
}
