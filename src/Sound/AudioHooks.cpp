// The runner's implementations of the audio library's platform hooks:
// memory from the memory manager, files through the files area's reader,
// log lines on the console, the runner's re-entrant locks and its threads.
// They run on whichever thread the library calls them from.
#include "Sound/AudioHooks.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/types.h>
#include <unistd.h>

#include "Libraries/Audio/VVAL.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"
#include "Platform/Thread.h"
#include "Sound/AudioInterface.h"
#include "Storage/ReadableFile.h"

namespace {

// Blocks come back zero-filled, as the library expects of every allocation.
void* Allocate(size_t size) {
    return MemoryManager::Allocate(size == 0 ? 1 : size, __FILE__, __LINE__, true);
}
void* AllocateAligned(size_t alignment, size_t size) {
    void* block = MemoryManager::AllocateAligned(size == 0 ? 1 : size, alignment, __FILE__, __LINE__);
    if (block != nullptr) std::memset(block, 0, size);
    return block;
}
void Free(void* block) {
    MemoryManager::Free(block);
}

// Only regular files are opened, without waiting on a FIFO or a device.
int Open(const char* path, void* user, int (*onOpened)(void*, void*), int (*onFailed)(void*)) {
    uint64_t size = 0;
    std::string error;
    const int descriptor = OpenRegularFileForReading(path, &size, &error);
    if (descriptor < 0) return onFailed(user);
    FILE* file = fdopen(descriptor, "rb");
    if (file == nullptr) {
        close(descriptor);
        return onFailed(user);
    }
    return onOpened(file, user);
}
int Close(void* file) {
    return std::fclose(static_cast<FILE*>(file));
}
size_t Read(void* destination, size_t elementSize, size_t count, void* file) {
    return std::fread(destination, elementSize, count, static_cast<FILE*>(file));
}
int Seek(void* file, int64_t offset, int origin) {
    return fseeko(static_cast<FILE*>(file), static_cast<off_t>(offset), origin);
}
int64_t Tell(void* file) {
    return static_cast<int64_t>(ftello(static_cast<FILE*>(file)));
}

// Cut at 1,023 characters.
void LogToConsole(int, const char* format, ...) {
    char line[1024] = {};
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    DebugConsole->Output("%s", line);
}

void* CreateLock() {
    return new CNamedMutex("");
}
void DestroyLock(void* lock) {
    delete static_cast<CNamedMutex*>(lock);
}
void EnterLock(void* lock) {
    static_cast<CNamedMutex*>(lock)->Lock();
}
void LeaveLock(void* lock) {
    static_cast<CNamedMutex*>(lock)->Unlock();
}

// What a library thread runs, handed to the new thread and freed there.
struct ThreadStart {
    void (*routine)(void*);
    void* user;
};

int64_t RunThread(void* argument) {
    const ThreadStart start = *static_cast<ThreadStart*>(argument);
    MemoryManager::Free(argument);
    start.routine(start.user);
    return 0;
}

void CreateThread(void** handle, void (*routine)(void*), void* user) {
    auto* thread = new CThread;
    thread->SetPassSelf(false);
    // The routine may ask for its handle at once: it is set before the start.
    *handle = thread;
    auto* start =
        static_cast<ThreadStart*>(MemoryManager::Allocate(sizeof(ThreadStart), __FILE__, __LINE__, true));
    start->routine = routine;
    start->user = user;
    if (!thread->Start(&RunThread, start, "", CThread::kNormal)) MemoryManager::Free(start);
}
// The stop flag is set and read under the thread's own lock.
void StopThread(void* handle) {
    auto* thread = static_cast<CThread*>(handle);
    thread->Wake();
    thread->TermMutex().Lock();
    thread->RequestStop();
    thread->TermMutex().Unlock();
    thread->Join();
    thread->Close();
    delete thread;
}
void Sleep(int milliseconds) {
    if (milliseconds > 0) SleepMilliseconds(static_cast<uint32_t>(milliseconds));
}
bool ShouldStop(void* handle) {
    auto* thread = static_cast<CThread*>(handle);
    thread->TermMutex().Lock();
    const bool stop = thread->IsStopRequested();
    thread->TermMutex().Unlock();
    return stop;
}

const VVALAllocatorHooks kAllocator{&Allocate, &AllocateAligned, &Free};
const VVALFilesystemHooks kFiles{&Open, &Close, &Read, &Seek, &Tell};
const VVALLoggingHook kLogging{&LogToConsole};
const VVALMutexHooks kMutex{&CreateLock, &DestroyLock, &EnterLock, &LeaveLock};
const VVALThreadHooks kThreads{&CreateThread, &StopThread, &Sleep, &ShouldStop};

} // namespace

void Audio_SetPlatformHooks() {
    ReportAudioStatus(VVAL_SetAllocatorHooks(&kAllocator));
    ReportAudioStatus(VVAL_SetFilesystemHooks(&kFiles));
    ReportAudioStatus(VVAL_SetLoggingHook(&kLogging));
    ReportAudioStatus(VVAL_SetMutexHooks(&kMutex));
    ReportAudioStatus(VVAL_SetThreadHooks(&kThreads));
}
