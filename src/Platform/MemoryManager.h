// The runner's single allocator.
//
// Requests up to 512 bytes and requests of exactly 16,384 bytes come from
// size-class pools of fixed cells; everything else is a guarded large block
// from the general heap with a 32-byte header. Free and Reallocate tell the
// two apart by the address, so callers never pass a size back. Every call
// names its source file and line (accepted, not recorded).
//
// Runtime classes get this allocator through MemoryManaged's class-level
// operator new/delete; the global operators stay the C++ library's so other
// libraries in the process are untouched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <stdexcept>

class CBucketBase;

// Set by the RUNNER_MALLOC_PASSTHROUGH build option: the pools are never used
// and every block is a guarded large block straight over malloc.
#if defined(RUNNER_MALLOC_PASSTHROUGH) && RUNNER_MALLOC_PASSTHROUGH
inline constexpr bool kMemoryPassthrough = true;
#else
inline constexpr bool kMemoryPassthrough = false;
#endif

class MemoryManager {
public:
    // Size 0 gives null. When memory runs out the usage figures are printed,
    // then the message "Memory allocation failed: ..." goes to the
    // out-of-memory handler on the main thread (the script runtime's raises
    // its error) and is printed elsewhere; the result is null.
    static void* Allocate(uint64_t size, const char* file, int line, bool zero);
    // Alignment is a power of two (up to 2^31). Not zero-filled; null on
    // failure, without a report. Such blocks are freed, never resized.
    static void* AllocateAligned(uint64_t size, uint64_t alignment, const char* file, int line);
    // Frees a pool cell, a guarded block (also through the aligned marker) or
    // hands foreign memory to the general heap's free.
    static void Free(void* pointer, bool fromReallocate = false);
    // Null pointer: a zero-filled Allocate. Same size: the same pointer. Size
    // 0: frees and gives null. Otherwise a new zero-filled block with the old
    // contents (a pool cell counts as its whole cell). Never raises: when the
    // new block cannot be had, or the pointer is not one of the manager's
    // (foreign or aligned), null is returned and the old block stays valid.
    static void* Reallocate(void* pointer, uint64_t size, const char* file, int line);
    template <typename T>
    static void ReallocateInPlace(T*& variable, uint64_t size, const char* file, int line) {
        variable = static_cast<T*>(Reallocate(variable, size, file, line));
    }
    static bool IsManagedBlock(const void* pointer);
    static uint64_t GetBucketFreeBytes();

    using StatsCallback = int (*)(void* context, const char* key, int64_t value);
    static int ReportStats(StatsCallback callback, void* context, bool quiet);
};

// Marks the manager ready: from here on the size-class pools are used
// (except in the passthrough build). Blocks allocated before stay guarded
// large blocks and are freed as such. Also lets the C heap keep up to 64 MiB
// of freed memory instead of returning it at once (the graphics driver's
// per-frame memory is then reused, not faulted in again every frame).
void MemoryManager_InitLock();

// The size-class pool that serves a request of this many bytes, or null when
// such a request becomes a guarded large block.
CBucketBase* MemoryManager_GetBucketForSize(uint64_t size);

// Bytes in and number of live guarded large blocks (pool pages included).
void MemoryManager_GetLargeBlockStats(uint64_t* bytes, uint32_t* blocks);

// The memory manager's listeners below are each set by the one that it
// serves (not owned; each must outlive its use; null removes it); each setter
// returns the listener set before. Any thread may read them.

// The free bytes of a pool that a layer above keeps in blocks of its own
// (the object model's value-slot pool): GetMemoryUsage counts them as free.
class IPoolFreeBytes {
public:
    virtual uint64_t FreeBytes() = 0;

protected:
    ~IPoolFreeBytes() = default;
};
IPoolFreeBytes* MemoryManager_SetValueSlotFreeBytes(IPoolFreeBytes* pool);

// Receives the out-of-memory message of a failed Allocate on the main thread
// only; it may throw (the script runtime raises its error from it) or
// return, and the allocation then gives null. Off the main thread, or with
// no handler, the message is printed on the debug console instead.
class IOutOfMemoryHandler {
public:
    virtual void OutOfMemory(const char* message) = 0;

protected:
    ~IOutOfMemoryHandler() = default;
};
IOutOfMemoryHandler* MemoryManager_SetOutOfMemoryHandler(IOutOfMemoryHandler* handler);

// Reports a request of this many bytes that cannot be had, as a failed
// Allocate does (it may throw through the handler): for growth through
// Reallocate, which never reports. The report allocates nothing; should the
// handler's own allocations fail as well, the message is printed and the
// process ends with exit code 1.
void MemoryManager_ReportOutOfMemory(uint64_t size);

// True while the memory held back for the out-of-memory report is held: a
// failed allocation hands it back, the next guarded block that succeeds
// takes it again.
bool MemoryManager_HasOutOfMemoryReserve();

// The same report for a failure that leaves nothing a script error could be
// raised from (the collector's own work lists, a table changed under a
// lock): the usage figures and the message are printed and the process ends
// with exit code 1.
[[noreturn]] void MemoryManager_ExitOutOfMemory(uint64_t size);

// Grows (or shrinks) a block through Reallocate. When the memory is not
// there, the block and its contents stay as they were, the request is
// reported as MemoryManager_ReportOutOfMemory does (which may raise) and the
// result is false.
template <typename T>
[[nodiscard]] bool MemoryManager_ReallocateOrReport(T*& variable, uint64_t size, const char* file, int line) {
    void* grown = MemoryManager::Reallocate(variable, size, file, line);
    if (grown == nullptr && size != 0) [[unlikely]] {
        MemoryManager_ReportOutOfMemory(size);
        return false;
    }
    variable = static_cast<T*>(grown);
    return true;
}

// As above for the failures MemoryManager_ExitOutOfMemory is for: returns
// only with the block grown.
template <typename T>
void MemoryManager_ReallocateOrExit(T*& variable, uint64_t size, const char* file, int line) {
    void* grown = MemoryManager::Reallocate(variable, size, file, line);
    if (grown == nullptr && size != 0) [[unlikely]]
        MemoryManager_ExitOutOfMemory(size);
    variable = static_cast<T*>(grown);
}

// True when the refusal below refuses a request of this many bytes.
bool MemoryManager_Refuses(uint64_t size);

// Grows a standard container whose size a script or an outside file chose
// (grow is its resize, reserve or insert of about bytes bytes). When the
// library cannot have the memory (std::bad_alloc, std::length_error) or the
// refusal below refuses the size, the request is reported as
// MemoryManager_ReportOutOfMemory does (which may raise) and the result is
// false; the container is as the library leaves a failed growth (as it was).
template <typename Grow>
[[nodiscard]] bool MemoryManager_GrowOrReport(uint64_t bytes, Grow&& grow) {
    if (!MemoryManager_Refuses(bytes)) {
        try {
            grow();
            return true;
        } catch (const std::bad_alloc&) {
        } catch (const std::length_error&) {
        }
    }
    MemoryManager_ReportOutOfMemory(bytes);
    return false;
}

// For tests: while set, a guarded block (pool pages included) and any growth
// through Reallocate (pool cells included) is refused as if the heap were
// exhausted when the refusal answers true for its size; the flag says
// whether the request comes from inside an out-of-memory report (the error
// being raised). A listener as above.
class IAllocationRefusal {
public:
    virtual bool Refuses(uint64_t size, bool reporting) = 0;

protected:
    ~IAllocationRefusal() = default;
};
IAllocationRefusal* MemoryManager_SetAllocationRefusal(IAllocationRefusal* refusal);

void* MemoryAllocNoThrow(uint64_t size);
void MemoryFreeBlock(void* pointer);

// C-style entry points for C libraries that accept allocator hooks.
extern "C" {
void* MemoryCalloc(size_t count, size_t size);
void* MemoryMalloc(size_t size);
void* MemoryRealloc(void* pointer, size_t size);
void MemoryFree(void* pointer);
char* MemoryStrdup(const char* text);
}

// Returns the value of an environment variable in a block from the manager
// (the caller frees it), or null when the variable is not set.
char* GetEnvironmentVariableUTF8(const char* name);

// Usage figures: bytes in use on the general heap less free pool bytes, free
// pool bytes, and the recorded peak (raised to the used figure).
void GetMemoryUsage(int64_t* used, int64_t* free, int64_t* peak);

// A small growable byte buffer on the general heap.
struct CByteBuffer {
    CByteBuffer() = default;
    ~CByteBuffer();
    CByteBuffer(const CByteBuffer&) = delete;
    CByteBuffer& operator=(const CByteBuffer&) = delete;

    // Grows the capacity to 1.5 x the old capacity (1.5 x extra when empty),
    // or to 1.5 x (used + extra) when that is larger, keeping the contents.
    // Returns false, leaving the buffer as it was, when memory runs out.
    bool Grow(uint32_t extra);

    uint8_t* m_data = nullptr;
    uint32_t m_capacity = 0;
    uint32_t m_used = 0;
};

#define MEMORY_ALLOC(size) MemoryManager::Allocate((size), __FILE__, __LINE__, false)
#define MEMORY_ALLOC_ZERO(size) MemoryManager::Allocate((size), __FILE__, __LINE__, true)
#define MEMORY_REALLOC(pointer, size) MemoryManager::Reallocate((pointer), (size), __FILE__, __LINE__)
#define MEMORY_FREE(pointer) MemoryManager::Free((pointer), false)
#define MEMORY_GROW(variable, size) MemoryManager_ReallocateOrReport((variable), (size), __FILE__, __LINE__)
#define MEMORY_GROW_OR_EXIT(variable, size)                                                                  \
    MemoryManager_ReallocateOrExit((variable), (size), __FILE__, __LINE__)

// Base of runtime classes: objects made with new come from the memory manager
// and start zero-filled.
struct MemoryManaged {
    static void* operator new(std::size_t size) {
        return MemoryManager::Allocate(size, __FILE__, __LINE__, true);
    }
    static void* operator new[](std::size_t size) {
        return MemoryManager::Allocate(size, __FILE__, __LINE__, true);
    }
    static void operator delete(void* pointer) { MemoryManager::Free(pointer, false); }
    static void operator delete[](void* pointer) { MemoryManager::Free(pointer, false); }
};
