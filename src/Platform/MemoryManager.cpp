#include "Platform/MemoryManager.h"

#include "Files/Code/Code_Error.h"
#include "Platform/Bucket.h"
#include "Platform/Console.h"
#include "Platform/Mutex.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <malloc.h>

#if defined(__SANITIZE_THREAD__)
#define RUNNER_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define RUNNER_THREAD_SANITIZER 1
#endif
#endif
#if defined(RUNNER_POOL_POISONING) || defined(RUNNER_THREAD_SANITIZER)
#define RUNNER_SANITIZER_HEAP 1
#endif
#ifdef RUNNER_SANITIZER_HEAP
// The sanitizer runtimes' allocator interface (not every compiler ships its
// header).
extern "C" {
size_t __sanitizer_get_current_allocated_bytes();
int __sanitizer_get_ownership(const volatile void* pointer);
size_t __sanitizer_get_allocated_size(const volatile void* pointer);
}
#endif

namespace {

// Guarded large block header, 32 bytes before the caller's pointer. The first
// 8 bytes carry the full 64-bit size; the 32-bit word keeps its low half for
// readers that look only there. The guard words sit at pointer - 20 and
// pointer - 16.
struct LargeHeader {
    uint64_t size;
    uint32_t size32;
    uint32_t guard1;
    uint32_t guard2;
    uint32_t spare[3];
};
static_assert(sizeof(LargeHeader) == 32, "the large-block header is 32 bytes");

constexpr uint32_t kGuard1 = 0xDEADC0DE;
constexpr uint32_t kGuard2 = 0xBAADB00B;
constexpr uint32_t kAlignedMarker = 0x1234ABCD;
constexpr uint32_t kAlignedDistanceBit = 0x80000000u;
constexpr uint64_t kLargestPoolCell = 512;
constexpr uint64_t kExactCellSize = 16384;

alignas(64) constinit CBucket<8, 0x20000, 1> g_bucket8;
alignas(64) constinit CBucket<16, 0x40000, 1> g_bucket16;
alignas(64) constinit CBucket<32, 0x40000, 1> g_bucket32;
alignas(64) constinit CBucket<64, 0x80000, 1> g_bucket64;
alignas(64) constinit CBucket<128, 0x80000, 1> g_bucket128;
alignas(64) constinit CBucket<256, 0x100000, 1> g_bucket256;
alignas(64) constinit CBucket<512, 0x200000, 1> g_bucket512;
alignas(64) constinit CBucket<0x4000, 0x40000, 1> g_bucket16K;

constinit std::atomic<bool> g_ready{false};

// Guards large-block creation and release and the statistics.
alignas(64) constinit CSRWLock g_managerLock;
uint64_t g_largeBytes = 0;
uint64_t g_peakBytes = 0;
uint32_t g_largeBlocks = 0;

// Page-range table: 2 x count sorted boundaries, each page as the half-open
// range [start, start + block size). An address is inside a page exactly when
// an odd number of boundaries lie at or below it.
alignas(64) constinit CSRWLock g_pageTableLock;
uintptr_t* g_pageBounds = nullptr;
uint32_t g_pageCount = 0;
uint32_t g_pageCapacity = 0;

// Stripe locks serialise frees (and reallocations) by address. They are
// plain static locks, each on its own cache line.
struct alignas(64) StripeLock {
    CSRWLock lock;
};
constinit StripeLock g_stripes[32];

std::atomic<uint64_t (*)()> g_valueSlotFreeBytes{nullptr};

CSRWLock& StripeFor(const void* pointer) {
    uint32_t low = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
    return g_stripes[(((low >> 8) ^ low) * 7) & 31].lock;
}

// Probing the words before a pointer that may be foreign. The general heap
// (the C library's malloc) keeps a 16-byte chunk header before every block:
// the marker words at pointer - 8 (the chunk size, which never looks like a
// marker) and the second guard at pointer - 16 are always readable. That
// second word holds either a chunk size or offset (a multiple of 16, never the
// guard value) or the tail of the neighbouring block in use, so the first
// guard at pointer - 20 is read only where memory is mapped. The sanitizer
// allocators keep no such header: there a block start they own is foreign by
// definition (ours start 32 bytes into the allocator's block), and under
// AddressSanitizer the red zone before a block counts as "not ours".
bool IsForeignHeapBlock(const void* pointer) {
#if defined(RUNNER_THREAD_SANITIZER)
    // Non-zero only for the start of a block (ownership covers interiors).
    return __sanitizer_get_allocated_size(pointer) != 0;
#elif defined(RUNNER_SANITIZER_HEAP)
    // Under AddressSanitizer ownership means exactly "starts a block".
    return __sanitizer_get_ownership(pointer) != 0;
#else
    (void)pointer;
    return false;
#endif
}

bool CanRead(const char* address, size_t size) {
#ifdef RUNNER_POOL_POISONING
    return __asan_region_is_poisoned(const_cast<char*>(address), size) == nullptr;
#else
    (void)address;
    (void)size;
    return true;
#endif
}

uint32_t ReadWord(const char* address) {
    uint32_t word;
    std::memcpy(&word, address, sizeof(word));
    return word;
}

void WriteWord(char* address, uint32_t word) {
    std::memcpy(address, &word, sizeof(word));
}

// Finds the header of a guarded block, directly or through the aligned
// marker. Null when the pointer is neither (foreign memory).
LargeHeader* FindLargeHeader(const void* pointer, bool* throughMarker) {
    const char* at = static_cast<const char*>(pointer);
    *throughMarker = false;
    if (IsForeignHeapBlock(pointer) || !CanRead(at - 8, 8)) return nullptr;
    uint32_t distance = ReadWord(at - 4);
    if ((distance & kAlignedDistanceBit) != 0 && ReadWord(at - 8) == kAlignedMarker) {
        at -= distance & ~kAlignedDistanceBit;
        *throughMarker = true;
    }
    const char* header = at - sizeof(LargeHeader);
    if (!CanRead(header + 12, 8)) return nullptr;
    if (ReadWord(header + 16) != kGuard2 || ReadWord(header + 12) != kGuard1) return nullptr;
    return reinterpret_cast<LargeHeader*>(const_cast<char*>(header));
}

// A guarded block from the general heap; null when the size cannot be had.
void* AllocateLargeBlock(uint64_t size, bool zero) {
    if (size > UINT64_MAX - sizeof(LargeHeader)) return nullptr;
    uint64_t total = size + sizeof(LargeHeader);
    void* raw = zero ? std::calloc(1, total) : std::malloc(total);
    if (raw == nullptr) return nullptr;
    LargeHeader* header = static_cast<LargeHeader*>(raw);
    header->size = size;
    header->size32 = static_cast<uint32_t>(size);
    header->guard1 = kGuard1;
    header->guard2 = kGuard2;
    header->spare[0] = header->spare[1] = header->spare[2] = 0;

    g_managerLock.AcquireExclusive();
    g_largeBytes += size;
    if (g_largeBytes > g_peakBytes) g_peakBytes = g_largeBytes;
    ++g_largeBlocks;
    g_managerLock.ReleaseExclusive();
    return header + 1;
}

// Frees a guarded block or, when the pointer is not one, hands it to the
// general heap unchanged.
void FreeLargeOrForeign(void* pointer) {
    void* release = pointer;
    g_managerLock.AcquireExclusive();
    bool throughMarker;
    if (LargeHeader* header = FindLargeHeader(pointer, &throughMarker)) {
        g_largeBytes -= header->size;
        --g_largeBlocks;
        // A second free of the same pointer then reaches the heap as a
        // pointer it never handed out, instead of counting twice.
        header->guard1 = 0;
        header->guard2 = 0;
        release = header;
    }
    g_managerLock.ReleaseExclusive();
    std::free(release);
}

bool RegisterPage(uintptr_t start, uint64_t blockSize) {
    CSRWLockGuard hold(g_pageTableLock);
    if (g_pageCount + 1 >= g_pageCapacity) {
        uint32_t capacity = g_pageCapacity == 0 ? 16 : g_pageCapacity + g_pageCapacity / 2;
        void* grown = std::realloc(g_pageBounds, sizeof(uintptr_t) * 2 * capacity);
        if (grown == nullptr) return false;
        g_pageBounds = static_cast<uintptr_t*>(grown);
        g_pageCapacity = capacity;
    }
    // Insert before the first page that starts above this one.
    uint32_t index = 0;
    while (index < g_pageCount && g_pageBounds[2 * index] <= start)
        ++index;
    std::memmove(g_pageBounds + 2 * index + 2, g_pageBounds + 2 * index,
                 sizeof(uintptr_t) * 2 * (g_pageCount - index));
    g_pageBounds[2 * index] = start;
    g_pageBounds[2 * index + 1] = start + blockSize;
    ++g_pageCount;
    return true;
}

// The registered pool whose page holds the address, or null.
CBucketBase* FindPagePool(const void* pointer) {
    uintptr_t address = reinterpret_cast<uintptr_t>(pointer);
    g_pageTableLock.AcquireExclusive();
    const uintptr_t* bounds = g_pageBounds;
    uint32_t low = 0;
    uint32_t high = 2 * g_pageCount;
    while (low < high) {
        uint32_t middle = (low + high) / 2;
        if (bounds[middle] <= address)
            low = middle + 1;
        else
            high = middle;
    }
    uintptr_t start = (low & 1) != 0 ? bounds[low - 1] : 0;
    g_pageTableLock.ReleaseExclusive();
    // Page headers never change once the page is registered.
    return start != 0 ? reinterpret_cast<const CBucketBase::PageHeader*>(start)->pool : nullptr;
}

inline void* PoolAllocate(uint64_t size, bool zero) {
    if constexpr (kMemoryPassthrough) {
        return nullptr;
    } else {
        if (!g_ready.load(std::memory_order_relaxed)) return nullptr;
        if (size <= kLargestPoolCell) {
            uint32_t sizeClass = size <= 8 ? 0 : 61 - __builtin_clzll(size - 1);
            switch (sizeClass) {
            case 0:
                return g_bucket8.AllocCell(zero);
            case 1:
                return g_bucket16.AllocCell(zero);
            case 2:
                return g_bucket32.AllocCell(zero);
            case 3:
                return g_bucket64.AllocCell(zero);
            case 4:
                return g_bucket128.AllocCell(zero);
            case 5:
                return g_bucket256.AllocCell(zero);
            default:
                return g_bucket512.AllocCell(zero);
            }
        }
        if (size == kExactCellSize) return g_bucket16K.AllocCell(zero);
        return nullptr;
    }
}

// Pool cell, else guarded block; null when neither can be had.
inline void* AllocateBlock(uint64_t size, bool zero) {
    if (void* cell = PoolAllocate(size, zero)) return cell;
    return AllocateLargeBlock(size, zero);
}

void PrintUsage(int64_t used, int64_t free, int64_t peak) {
    const char* const formats[] = {"Total memory used = %lld (0x%08llx) bytes %.2fMB\n",
                                   "Free memory = %lld (0x%08llx) bytes %.2fMB\n",
                                   "Peak memory used = %lld (0x%08llx) bytes %.2fMB\n"};
    const int64_t values[] = {used, free, peak};
    for (int i = 0; i < 3; ++i) {
        if (values[i] == 0) continue;
        OutputConsole->Output(formats[i], static_cast<long long>(values[i]),
                              static_cast<unsigned long long>(values[i]),
                              static_cast<double>(values[i]) / 1024 / 1024);
    }
}

// Raises the out-of-memory error. Once runtime errors no longer throw (after
// the unhandled-exception handler has run) this returns and the allocation
// yields null.
void ReportOutOfMemory(uint64_t size) {
    int64_t used, free, peak;
    GetMemoryUsage(&used, &free, &peak);
    PrintUsage(used, free, peak);
    RaiseRuntimeError("Memory allocation failed: Attempting to allocate %llu bytes\n",
                      static_cast<unsigned long long>(size));
}

uint64_t HeapBytesInUse() {
#ifdef RUNNER_SANITIZER_HEAP
    return __sanitizer_get_current_allocated_bytes();
#else
    struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

} // namespace

alignas(64) constinit CVMStackPageBucket g_VMStackPageBucket;

std::atomic<uint64_t> CBucketBase::s_checkedCells{0};
std::atomic<bool> CBucketBase::s_corrupted{false};

uint32_t CBucketBase::GetUsedCount() {
    CSRWLockGuard hold(m_lock);
    return m_used;
}

uint32_t CBucketBase::GetFreeCount() {
    CSRWLockGuard hold(m_lock);
    return m_free;
}

uint64_t CBucketBase::GetFreeBytes() {
    uint32_t cellSize = GetCellSize();
    CSRWLockGuard hold(m_lock);
    return static_cast<uint64_t>(m_free) * cellSize;
}

void* CBucketBase::MakePage(uint32_t cellSize, uint32_t pageSize, bool registerPage) {
    uint64_t blockSize = 16ull + pageSize + cellSize;
    char* page = static_cast<char*>(AllocateLargeBlock(blockSize, false));
    if (page == nullptr) return nullptr;
    PageHeader* header = reinterpret_cast<PageHeader*>(page);
    header->next = m_pages;
    header->pool = this;
    std::memset(page + 16, 0x78, blockSize - 16);
    if (registerPage && !RegisterPage(reinterpret_cast<uintptr_t>(page), blockSize)) {
        FreeLargeOrForeign(page);
        return nullptr;
    }
    m_pages = header;

    // The first cell is the first cell-aligned address at or after the
    // header; the highest-addressed cell ends up at the head of the list.
    uintptr_t first =
        (reinterpret_cast<uintptr_t>(page) + 16 + cellSize) & ~static_cast<uintptr_t>(cellSize - 1);
    uint32_t count = pageSize / cellSize - 1;
    void* head = m_freeList;
    for (uint32_t i = 0; i < count; ++i) {
        void* cell = reinterpret_cast<void*>(first + static_cast<uintptr_t>(i) * cellSize);
        *static_cast<void**>(cell) = head;
        head = cell;
    }
    m_freeList = head;
    m_free += count;
    RUNNER_POOL_POISON(page + 16, blockSize - 16);
    return head;
}

bool CBucketBase::OwnsCell(const void* cell, uint32_t pageSize) const {
    const char* address = static_cast<const char*>(cell);
    for (const PageHeader* page = m_pages; page != nullptr; page = page->next) {
        const char* data = reinterpret_cast<const char*>(page) + 16;
        if (address >= data && address < data + pageSize) return true;
    }
    return false;
}

void CBucketBase::WalkFreeList(uint32_t pageSize) {
    CSRWLockGuard hold(m_lock);
    for (void* cell = m_freeList; cell != nullptr;) {
        s_checkedCells.fetch_add(1, std::memory_order_relaxed);
        if (!OwnsCell(cell, pageSize)) {
            s_corrupted.store(true);
            std::raise(SIGSEGV);
            std::abort();
        }
        RUNNER_POOL_UNPOISON(cell, sizeof(void*));
        void* next = *static_cast<void**>(cell);
        RUNNER_POOL_POISON(cell, sizeof(void*));
        cell = next;
    }
}

void* MemoryManager::Allocate(uint64_t size, const char* /*file*/, int /*line*/, bool zero) {
    if (size == 0) return nullptr;
    if (void* cell = PoolAllocate(size, zero)) return cell;
    void* block = AllocateLargeBlock(size, zero);
    if (block == nullptr) [[unlikely]]
        ReportOutOfMemory(size);
    return block;
}

void* MemoryManager::AllocateAligned(uint64_t size, uint64_t alignment, const char* /*file*/, int /*line*/) {
    if (size == 0) return nullptr;
    if (alignment == 0) alignment = 1;
    // The marker holds the forward distance in 31 bits.
    if ((alignment & (alignment - 1)) != 0 || alignment > kAlignedDistanceBit) return nullptr;
    if (size > UINT64_MAX - (alignment - 1)) return nullptr;
    char* base = static_cast<char*>(AllocateBlock(size + alignment - 1, false));
    if (base == nullptr) return nullptr;
    uintptr_t start = reinterpret_cast<uintptr_t>(base);
    uintptr_t aligned = (start + alignment - 1) & ~static_cast<uintptr_t>(alignment - 1);
    if (aligned == start) return base;
    // Only guarded blocks move (pool cells are aligned to their size, which
    // is at least the request); their base is 16-byte aligned, so the
    // distance is at least 16 and the marker lies inside the block.
    char* result = reinterpret_cast<char*>(aligned);
    WriteWord(result - 8, kAlignedMarker);
    WriteWord(result - 4, static_cast<uint32_t>(aligned - start) | kAlignedDistanceBit);
    return result;
}

void MemoryManager::Free(void* pointer, bool fromReallocate) {
    if (pointer == nullptr) return;
    CSRWLock* stripe = fromReallocate ? nullptr : &StripeFor(pointer);
    if (stripe != nullptr) stripe->AcquireExclusive();
    CBucketBase* pool = FindPagePool(pointer);
    if (pool == nullptr || !pool->FreeCell(pointer)) FreeLargeOrForeign(pointer);
    if (stripe != nullptr) stripe->ReleaseExclusive();
}

void* MemoryManager::Reallocate(void* pointer, uint64_t size, const char* /*file*/, int /*line*/) {
    if (pointer == nullptr) return size == 0 ? nullptr : AllocateBlock(size, true);

    CSRWLock& stripe = StripeFor(pointer);
    stripe.AcquireExclusive();
    uint64_t oldSize = 0;
    bool known = false;
    if (CBucketBase* pool = FindPagePool(pointer)) {
        oldSize = pool->GetCellSize();
        known = true;
    } else {
        CSRWLockGuard hold(g_managerLock);
        bool throughMarker;
        LargeHeader* header = FindLargeHeader(pointer, &throughMarker);
        // The size of an aligned block is not recoverable from its marker.
        if (header != nullptr && !throughMarker) {
            oldSize = header->size;
            known = true;
        }
    }
    if (!known) {
        stripe.ReleaseExclusive();
        DebugConsole->Output("Why are we reallocing a block that we didn't alloc?!\n");
        return nullptr;
    }

    void* result = pointer;
    if (size == 0) {
        Free(pointer, true);
        result = nullptr;
    } else if (size != oldSize) {
        result = AllocateBlock(size, true);
        if (result != nullptr) {
            std::memcpy(result, pointer, oldSize < size ? oldSize : size);
            Free(pointer, true);
        }
    }
    stripe.ReleaseExclusive();
    return result;
}

bool MemoryManager::IsManagedBlock(const void* pointer) {
    if (pointer == nullptr || FindPagePool(pointer) != nullptr) return false;
    CSRWLockGuard hold(g_managerLock);
    bool throughMarker;
    return FindLargeHeader(pointer, &throughMarker) != nullptr;
}

uint64_t MemoryManager::GetBucketFreeBytes() {
    CBucketBase* const pools[] = {&g_bucket8,   &g_bucket16,  &g_bucket32,  &g_bucket64,         &g_bucket128,
                                  &g_bucket256, &g_bucket512, &g_bucket16K, &g_VMStackPageBucket};
    uint64_t total = 0;
    for (CBucketBase* pool : pools)
        total += pool->GetFreeBytes();
    return total;
}

int MemoryManager::ReportStats(StatsCallback callback, void* context, bool quiet) {
    int64_t used, free, peak;
    GetMemoryUsage(&used, &free, &peak);
    int result = 0;
    if (callback != nullptr) {
        const char* const keys[] = {"totalUsed", "free", "peakUsage"};
        const int64_t values[] = {used, free, peak};
        for (int i = 0; i < 3; ++i)
            if (values[i] != 0) result = callback(context, keys[i], values[i]);
    }
    if (!quiet) PrintUsage(used, free, peak);
    return result;
}

void MemoryManager_InitLock() {
    if constexpr (!kMemoryPassthrough) g_ready.store(true);
}

CBucketBase* MemoryManager_GetBucketForSize(uint64_t size) {
    if (kMemoryPassthrough || size == 0) return nullptr;
    CBucketBase* const pools[] = {&g_bucket8,   &g_bucket16,  &g_bucket32, &g_bucket64,
                                  &g_bucket128, &g_bucket256, &g_bucket512};
    if (size <= kLargestPoolCell) return pools[size <= 8 ? 0 : 61 - __builtin_clzll(size - 1)];
    return size == kExactCellSize ? &g_bucket16K : nullptr;
}

void MemoryManager_GetLargeBlockStats(uint64_t* bytes, uint32_t* blocks) {
    CSRWLockGuard hold(g_managerLock);
    if (bytes != nullptr) *bytes = g_largeBytes;
    if (blocks != nullptr) *blocks = g_largeBlocks;
}

ValueSlotFreeBytesHook SetValueSlotPoolFreeBytesHook(ValueSlotFreeBytesHook hook) {
    return g_valueSlotFreeBytes.exchange(hook);
}

void GetMemoryUsage(int64_t* used, int64_t* free, int64_t* peak) {
    // The pool locks are taken before, never under, the manager lock: a pool
    // making a page holds its lock while it takes the manager lock.
    uint64_t freeBytes = MemoryManager::GetBucketFreeBytes();
    if (uint64_t(*hook)() = g_valueSlotFreeBytes.load()) freeBytes += hook();
    uint64_t inUse = HeapBytesInUse();
    int64_t usedBytes = inUse > freeBytes ? static_cast<int64_t>(inUse - freeBytes) : 0;

    g_managerLock.AcquireExclusive();
    if (static_cast<uint64_t>(usedBytes) > g_peakBytes) g_peakBytes = static_cast<uint64_t>(usedBytes);
    int64_t peakBytes = static_cast<int64_t>(g_peakBytes);
    g_managerLock.ReleaseExclusive();

    if (used != nullptr) *used = usedBytes;
    if (free != nullptr) *free = static_cast<int64_t>(freeBytes);
    if (peak != nullptr) *peak = peakBytes;
}

void* MemoryAllocNoThrow(uint64_t size) {
    if (size == 0) return nullptr;
    return AllocateBlock(size, true);
}

void MemoryFreeBlock(void* pointer) {
    MemoryManager::Free(pointer, false);
}

// The C entry points never raise: their callers are C code, which no
// exception may cross. Failure is reported as a null result.
extern "C" {

void* MemoryCalloc(size_t count, size_t size) {
    if (count != 0 && size > SIZE_MAX / count) return nullptr;
    return MemoryAllocNoThrow(static_cast<uint64_t>(count) * size);
}

void* MemoryMalloc(size_t size) {
    if (size == 0) return nullptr;
    return AllocateBlock(size, false);
}

void* MemoryRealloc(void* pointer, size_t size) {
    return MemoryManager::Reallocate(pointer, size, __FILE__, __LINE__);
}

void MemoryFree(void* pointer) {
    MemoryManager::Free(pointer, false);
}

char* MemoryStrdup(const char* text) {
    if (text == nullptr) return nullptr;
    size_t length = std::strlen(text);
    char* copy = static_cast<char*>(MemoryAllocNoThrow(length + 1));
    if (copy != nullptr) std::memcpy(copy, text, length + 1);
    return copy;
}

} // extern "C"

char* GetEnvironmentVariableUTF8(const char* name) {
    if (name == nullptr) return nullptr;
    // The process environment is already UTF-8 text here.
    const char* value = std::getenv(name);
    if (value == nullptr) return nullptr;
    size_t length = std::strlen(value);
    char* copy = static_cast<char*>(MemoryManager::Allocate(length + 1, __FILE__, __LINE__, false));
    std::memcpy(copy, value, length + 1);
    return copy;
}

CByteBuffer::~CByteBuffer() {
    std::free(m_data);
}

bool CByteBuffer::Grow(uint32_t extra) {
    uint64_t capacity = m_capacity == 0 ? extra : m_capacity;
    capacity = capacity * 3 / 2;
    uint64_t needed = static_cast<uint64_t>(m_used) + extra;
    if (needed * 3 / 2 > capacity) capacity = needed * 3 / 2;
    if (capacity > UINT32_MAX) {
        if (needed > UINT32_MAX) return false;
        capacity = UINT32_MAX;
    }
    uint8_t* data = static_cast<uint8_t*>(std::malloc(capacity));
    if (data == nullptr) return false;
    if (m_used != 0) std::memcpy(data, m_data, m_used);
    std::free(m_data);
    m_data = data;
    m_capacity = static_cast<uint32_t>(capacity);
    return true;
}
