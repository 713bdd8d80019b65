// The memory manager: size-class pools with per-thread caches, guarded large
// blocks over the general heap, and the usage figures.
//
// Small requests take a cell from the calling thread's cache of its size
// class without any lock; an empty cache takes a batch of cells from the
// class's shared pool under the pool's lock, and a full one gives a batch
// back. A freed cell goes to the freeing thread's cache whichever thread
// allocated it, so the collector freeing the main thread's objects costs one
// pool lock per batch. The page map (a two-level table by 4 KiB granule,
// written under its lock, read without one) tells Free from an address alone
// whether it lies in a pool page and which size class that page serves.
//
// What must always hold: a cell is in exactly one place (handed out, in one
// thread's cache, or on its pool's shared list); a pool counts the cells lent
// to caches as used, and every cache's cell count changes under that pool's
// lock whenever cells move between the two, so a reader holding the cache
// registry's lock and the pool's lock sees each cell once. A thread's cache
// goes back to the pools when the thread ends; after that the thread's
// requests go to the pools directly.
#include "Platform/MemoryManager.h"

#include "Platform/Bucket.h"
#include "Platform/Console.h"
#include "Platform/MainThread.h"
#include "Platform/Mutex.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <mutex>
#include <sys/mman.h>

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

// The size classes: cell sizes, page sizes, and how many cells a thread may
// keep of each (the batch that moves at once is half of that). The limits
// keep a thread's cache to at most 32 KiB per class while a burst of 64
// temporaries of any class up to 512 bytes stays within it.
constexpr int kClassCount = 8;
constexpr uint32_t kClassCellSize[kClassCount] = {8, 16, 32, 64, 128, 256, 512, 0x4000};
constexpr uint32_t kClassPageSize[kClassCount] = {0x20000, 0x40000,  0x40000,  0x80000,
                                                  0x80000, 0x100000, 0x200000, 0x40000};
constexpr uint32_t kCacheLimit[kClassCount] = {256, 256, 256, 256, 256, 128, 64, 2};
constexpr int kExactClass = 7;

alignas(64) constinit CBucket<8, 0x20000, 1> g_bucket8{0};
alignas(64) constinit CBucket<16, 0x40000, 1> g_bucket16{1};
alignas(64) constinit CBucket<32, 0x40000, 1> g_bucket32{2};
alignas(64) constinit CBucket<64, 0x80000, 1> g_bucket64{3};
alignas(64) constinit CBucket<128, 0x80000, 1> g_bucket128{4};
alignas(64) constinit CBucket<256, 0x100000, 1> g_bucket256{5};
alignas(64) constinit CBucket<512, 0x200000, 1> g_bucket512{6};
alignas(64) constinit CBucket<0x4000, 0x40000, 1> g_bucket16K{7};

CBucketBase* const g_classPools[kClassCount] = {&g_bucket8,   &g_bucket16,  &g_bucket32,  &g_bucket64,
                                                &g_bucket128, &g_bucket256, &g_bucket512, &g_bucket16K};

// The size class of a request, or -1 when it becomes a guarded large block.
inline int ClassForSize(uint64_t size) {
    if (size <= kLargestPoolCell) return size <= 8 ? 0 : 61 - __builtin_clzll(size - 1);
    return size == kExactCellSize ? kExactClass : -1;
}

constinit std::atomic<bool> g_ready{false};

// Guards large-block creation and release and the statistics.
alignas(64) constinit CSRWLock g_managerLock;
uint64_t g_largeBytes = 0;
uint64_t g_peakBytes = 0;
uint32_t g_largeBlocks = 0;

// Stripe locks serialise frees (and reallocations) of large blocks and
// foreign memory by address. They are plain static locks, each on its own
// cache line.
struct alignas(64) StripeLock {
    CSRWLock lock;
};
constinit StripeLock g_stripes[32];

std::atomic<IPoolFreeBytes*> g_valueSlotFreeBytes{nullptr};

CSRWLock& StripeFor(const void* pointer) {
    uint32_t low = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
    return g_stripes[(((low >> 8) ^ low) * 7) & 31].lock;
}

// ---------------------------------------------------------------------------
// The page map.
//
// Every registered page is noted in each 4 KiB granule it touches: the entry
// is the page start (16-byte aligned) with a tag in its low 4 bits, 1 + the
// size class for the manager's classes and kOtherPoolTag for any other
// registered pool. A granule's entry names the page with the highest start
// that touches it. Pages are at least 4 KiB, so at most one page starts in a
// granule; an address below the start its granule names can only lie in the
// page that the previous granule names. Entries are only ever set (pages are
// never returned), under g_pageTableLock, and read without a lock.
constexpr unsigned kGranuleBits = 12;
constexpr unsigned kLeafBits = 18;    // one leaf covers 1 GiB
constexpr unsigned kAddressBits = 48; // user-space addresses
constexpr uintptr_t kTagMask = 15;
constexpr uintptr_t kOtherPoolTag = 15;
constexpr size_t kLeafEntries = size_t{1} << kLeafBits;
constexpr size_t kRootEntries = size_t{1} << (kAddressBits - kGranuleBits - kLeafBits);

struct PageMapLeaf {
    std::atomic<uintptr_t> entries[kLeafEntries];
};

alignas(64) constinit CSRWLock g_pageTableLock;
constinit std::atomic<PageMapLeaf*> g_pageRoot[kRootEntries] = {};

inline uintptr_t PageMapEntry(uintptr_t granule) {
    uintptr_t root = granule >> kLeafBits;
    if (root >= kRootEntries) return 0;
    PageMapLeaf* leaf = g_pageRoot[root].load(std::memory_order_acquire);
    if (leaf == nullptr) return 0;
    return leaf->entries[granule & (kLeafEntries - 1)].load(std::memory_order_acquire);
}

// Page block sizes by tag, for the size classes; 0 for no page and for other
// pools, whose pages the fast path leaves to the full lookup.
constexpr auto kTagBlockSize = [] {
    struct Table {
        uint64_t size[kTagMask + 1] = {};
    } table;
    for (int cls = 0; cls < kClassCount; ++cls)
        table.size[cls + 1] = 16ull + kClassPageSize[cls] + kClassCellSize[cls];
    return table;
}();

// The size class of a pool cell whose page starts in the address's own
// granule or before it and is a size class's page; -1 for anything else,
// which the full lookup (FindPage) then sorts out.
inline int FastCellClass(const void* pointer) {
    uintptr_t address = reinterpret_cast<uintptr_t>(pointer);
    uintptr_t granule = address >> kGranuleBits;
    if ((granule >> kLeafBits) >= kRootEntries) return -1;
    PageMapLeaf* leaf = g_pageRoot[granule >> kLeafBits].load(std::memory_order_acquire);
    if (leaf == nullptr) return -1;
    uintptr_t entry = leaf->entries[granule & (kLeafEntries - 1)].load(std::memory_order_acquire);
    uintptr_t tag = entry & kTagMask;
    if (address - (entry - tag) >= kTagBlockSize.size[tag]) return -1;
    return static_cast<int>(tag) - 1;
}

inline uint64_t EntryBlockSize(uintptr_t entry) {
    uintptr_t tag = entry & kTagMask;
    if (tag != kOtherPoolTag) return kTagBlockSize.size[tag];
    // Page headers never change once the page is registered.
    return reinterpret_cast<const CBucketBase::PageHeader*>(entry & ~kTagMask)->pool->PageBlockSize();
}

// The entry of the registered page whose block holds the address, or 0.
inline uintptr_t FindPage(const void* pointer) {
    uintptr_t address = reinterpret_cast<uintptr_t>(pointer);
    uintptr_t granule = address >> kGranuleBits;
    uintptr_t entry = PageMapEntry(granule);
    if (address < (entry & ~kTagMask)) entry = PageMapEntry(granule - 1);
    if (entry == 0 || address - (entry & ~kTagMask) >= EntryBlockSize(entry)) return 0;
    return entry;
}

inline CBucketBase* EntryPool(uintptr_t entry) {
    uintptr_t tag = entry & kTagMask;
    if (tag != kOtherPoolTag) return g_classPools[tag - 1];
    return reinterpret_cast<const CBucketBase::PageHeader*>(entry & ~kTagMask)->pool;
}

bool RegisterPage(uintptr_t start, uint64_t blockSize, uintptr_t tag) {
    if ((start & kTagMask) != 0 || blockSize == 0 || start + blockSize > (uint64_t{1} << kAddressBits) ||
        start + blockSize < start)
        return false;
    uintptr_t first = start >> kGranuleBits;
    uintptr_t last = (start + blockSize - 1) >> kGranuleBits;
    CSRWLockGuard hold(g_pageTableLock);
    for (uintptr_t root = first >> kLeafBits; root <= last >> kLeafBits; ++root) {
        if (g_pageRoot[root].load(std::memory_order_relaxed) != nullptr) continue;
        // Leaves are mapped rather than taken from the general heap, so the
        // heap figures count only what the program asked for; untouched
        // parts of a leaf cost no memory.
        void* leaf = mmap(nullptr, sizeof(PageMapLeaf), PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (leaf == MAP_FAILED) return false;
        g_pageRoot[root].store(static_cast<PageMapLeaf*>(leaf), std::memory_order_release);
    }
    uintptr_t entry = start | tag;
    for (uintptr_t granule = first; granule <= last; ++granule) {
        PageMapLeaf* leaf = g_pageRoot[granule >> kLeafBits].load(std::memory_order_relaxed);
        std::atomic<uintptr_t>& slot = leaf->entries[granule & (kLeafEntries - 1)];
        uintptr_t current = slot.load(std::memory_order_relaxed);
        if (current == 0 || (current & ~kTagMask) < start) slot.store(entry, std::memory_order_release);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Thread caches.

struct ThreadCacheList {
    void* head = nullptr; // free cells linked through their first 8 bytes
    // Cells in the list. Written only by the owning thread; read by the
    // usage figures (under the registry lock).
    std::atomic<uint32_t> count{0};
    // 0 until the cache is registered, and again once the thread released
    // it: every free then takes the slow path.
    uint32_t limit = 0;
};

enum : uint8_t { kCacheNew, kCacheLive, kCacheReleased };

struct ThreadCache {
    ThreadCacheList lists[kClassCount];
    ThreadCache* prev = nullptr;
    ThreadCache* next = nullptr;
    uint8_t state = kCacheNew;
};

// Plain thread-local data with constant initialisation, so the fast paths
// reach it without a guard check or a call.
constinit thread_local ThreadCache t_cache __attribute__((tls_model("initial-exec")));

// The live caches, for the usage figures and for releasing caches. Taken
// before any pool lock, never under one.
alignas(64) constinit CSRWLock g_cacheRegistryLock;
ThreadCache* g_caches = nullptr;

void ReleaseThreadCache();

// Its destructor gives the thread's cache back when the thread ends. It is a
// separate thread-local object because one with a destructor is reached
// through a guard on every access; only the slow paths touch it.
struct ThreadCacheReaper {
    ~ThreadCacheReaper() { ReleaseThreadCache(); }
    bool touched = false;
};
thread_local ThreadCacheReaper t_reaper;

void RegisterThreadCache(ThreadCache& cache) {
    // The first access constructs the reaper, which makes the thread run its
    // destructor when it ends.
    t_reaper.touched = true;
    CSRWLockGuard hold(g_cacheRegistryLock);
    cache.next = g_caches;
    if (g_caches != nullptr) g_caches->prev = &cache;
    g_caches = &cache;
    for (int cls = 0; cls < kClassCount; ++cls)
        cache.lists[cls].limit = kCacheLimit[cls];
    cache.state = kCacheLive;
}

void ReleaseThreadCache() {
    ThreadCache& cache = t_cache;
    if (cache.state != kCacheLive) return;
    CSRWLockGuard hold(g_cacheRegistryLock);
    for (int cls = 0; cls < kClassCount; ++cls) {
        ThreadCacheList& list = cache.lists[cls];
        uint32_t count = list.count.load(std::memory_order_relaxed);
        if (count != 0) {
            void* last = list.head;
            for (uint32_t i = 1; i < count; ++i)
                last = CBucketBase::ReadLink(last);
            g_classPools[cls]->ReturnCells(list.head, last, count, &list.count);
        }
        list.head = nullptr;
        list.limit = 0;
    }
    if (cache.prev != nullptr)
        cache.prev->next = cache.next;
    else
        g_caches = cache.next;
    if (cache.next != nullptr) cache.next->prev = cache.prev;
    cache.prev = cache.next = nullptr;
    cache.state = kCacheReleased;
}

// With the registry lock and the pool's lock held: the cells of a class that
// the live caches hold.
uint32_t CachedCells(int cls) {
    uint32_t total = 0;
    for (const ThreadCache* cache = g_caches; cache != nullptr; cache = cache->next)
        total += cache->lists[cls].count.load(std::memory_order_relaxed);
    return total;
}

// The cache of the class is empty: fills it with a batch from the pool (one
// cell once the thread has released its cache). Returns the new head, null
// when no page could be made.
[[gnu::noinline]] void* RefillCache(int cls) {
    ThreadCache& cache = t_cache;
    if (cache.state == kCacheNew) RegisterThreadCache(cache);
    ThreadCacheList& list = cache.lists[cls];
    uint32_t want = cache.state == kCacheLive ? kCacheLimit[cls] / 2 : 1;
    list.head = g_classPools[cls]->TakeCells(want, &list.count);
    return list.head;
}

// The cache of the class is full (or not live): gives half of it back to the
// pool and keeps the cell.
[[gnu::noinline]] void FreeToFullCache(int cls, void* cell) {
    ThreadCache& cache = t_cache;
    if (cache.state == kCacheNew) RegisterThreadCache(cache);
    ThreadCacheList& list = cache.lists[cls];
    CBucketBase* pool = g_classPools[cls];
    RUNNER_POOL_POISON(cell, kClassCellSize[cls]);
    if (cache.state != kCacheLive) {
        pool->ReturnCells(cell, cell, 1, nullptr);
        return;
    }
    if (list.count.load(std::memory_order_relaxed) >= list.limit) {
        uint32_t batch = kCacheLimit[cls] / 2;
        void* first = list.head;
        void* last = first;
        for (uint32_t i = 1; i < batch; ++i)
            last = CBucketBase::ReadLink(last);
        list.head = CBucketBase::ReadLink(last);
        pool->ReturnCells(first, last, batch, &list.count);
    }
    CBucketBase::WriteLink(cell, list.head);
    list.head = cell;
    list.count.store(list.count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

// Takes the head cell off a cache list whose head is that cell.
inline void* PopCell(ThreadCacheList& list, void* cell, int cls) {
    RUNNER_POOL_UNPOISON(cell, kClassCellSize[cls]);
    list.head = *static_cast<void**>(cell);
    list.count.store(list.count.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
    return cell;
}

inline void CacheFree(int cls, void* cell) {
    ThreadCacheList& list = t_cache.lists[cls];
    uint32_t count = list.count.load(std::memory_order_relaxed);
    if (count < list.limit) [[likely]] {
        *static_cast<void**>(cell) = list.head;
        RUNNER_POOL_POISON(cell, kClassCellSize[cls]);
        list.head = cell;
        list.count.store(count + 1, std::memory_order_relaxed);
        return;
    }
    FreeToFullCache(cls, cell);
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

// The out-of-memory reserve: a block held back from the general heap while
// memory is plentiful and handed back to it the moment an allocation fails,
// so that the report and the script error it raises can still be built. The
// next guarded block that succeeds takes it again. 8 MiB: the largest block
// raising the error may need is a fresh 2 MiB chunk of the object slab on a
// 2 MiB boundary (4 MiB asked of the heap); the error with its stack trace
// and the uncaught-error report need far less. Untouched, it costs address
// space only.
constexpr size_t kOutOfMemoryReserveBytes = size_t{8} << 20;
std::atomic<void*> g_outOfMemoryReserve{nullptr};
std::atomic<bool> g_outOfMemoryReserveMissing{true};

// Set on a thread while it reports a failed allocation: a failure inside the
// report ends the run instead of reporting again.
thread_local bool t_reportingOutOfMemory = false;

// The test refusal of guarded blocks; null when none.
std::atomic<IAllocationRefusal*> g_allocationRefusal{nullptr};

void TakeOutOfMemoryReserve() {
    void* block = std::malloc(kOutOfMemoryReserveBytes);
    if (block == nullptr) return;
    void* expected = nullptr;
    if (g_outOfMemoryReserve.compare_exchange_strong(expected, block, std::memory_order_acq_rel))
        g_outOfMemoryReserveMissing.store(false, std::memory_order_relaxed);
    else
        std::free(block);
}

void ReleaseOutOfMemoryReserve() {
    g_outOfMemoryReserveMissing.store(true, std::memory_order_relaxed);
    std::free(g_outOfMemoryReserve.exchange(nullptr, std::memory_order_acq_rel));
}

[[maybe_unused]] const bool g_outOfMemoryReserveTaken = (TakeOutOfMemoryReserve(), true);

// A guarded block from the general heap; null when the size cannot be had.
void* AllocateLargeBlock(uint64_t size, bool zero) {
    if (size > UINT64_MAX - sizeof(LargeHeader)) return nullptr;
    if (IAllocationRefusal* refusal = g_allocationRefusal.load(std::memory_order_relaxed)) [[unlikely]]
        if (refusal->Refuses(size, t_reportingOutOfMemory)) return nullptr;
    uint64_t total = size + sizeof(LargeHeader);
    void* raw = zero ? std::calloc(1, total) : std::malloc(total);
    if (raw == nullptr) return nullptr;
    if (g_outOfMemoryReserveMissing.load(std::memory_order_relaxed) && !t_reportingOutOfMemory) [[unlikely]]
        TakeOutOfMemoryReserve();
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

// A cell of the request's size class from the thread's cache; null when the
// request is no pool size, the manager is not ready, or no page could be had.
inline void* PoolAllocate(uint64_t size, bool zero) {
    if constexpr (kMemoryPassthrough) {
        return nullptr;
    } else {
        int cls = ClassForSize(size);
        if (cls < 0 || !g_ready.load(std::memory_order_relaxed)) return nullptr;
        ThreadCacheList& list = t_cache.lists[cls];
        void* cell = list.head;
        if (cell == nullptr) [[unlikely]] {
            cell = RefillCache(cls);
            if (cell == nullptr) return nullptr;
        }
        PopCell(list, cell, cls);
        if (zero) std::memset(cell, 0, kClassCellSize[cls]);
        return cell;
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

// The out-of-memory handler the layer above installed, null for none.
std::atomic<IOutOfMemoryHandler*> g_outOfMemoryHandler{nullptr};

// Reports an allocation that cannot be had, allocating nothing itself: the
// reserve goes back to the heap, the usage figures are printed and the
// message, formatted into the thread's own buffer, goes on the main thread
// to the installed handler (which raises the script error) and elsewhere, or
// with no handler, to the debug console; the allocation then yields null.
// When the handler's own allocations fail too, no error can be raised: the
// message is printed and the run ends with exit code 1.
thread_local char t_outOfMemoryMessage[128];

void FormatOutOfMemoryMessage(uint64_t size) {
    std::snprintf(t_outOfMemoryMessage, sizeof(t_outOfMemoryMessage),
                  "Memory allocation failed: Attempting to allocate %llu bytes\n",
                  static_cast<unsigned long long>(size));
}

// The message as it stands goes out and the run ends.
[[noreturn]] void ExitWithOutOfMemoryMessage() {
    DebugConsole->Output("%s", t_outOfMemoryMessage);
    std::fputs(t_outOfMemoryMessage, stderr);
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(1);
}

void ReportOutOfMemory(uint64_t size) {
    const char* const message = t_outOfMemoryMessage;
    // Reporting the failure needed memory as well: no error can be raised.
    if (t_reportingOutOfMemory) ExitWithOutOfMemoryMessage();
    FormatOutOfMemoryMessage(size);
    ReleaseOutOfMemoryReserve();
    struct ReportingScope {
        ReportingScope() { t_reportingOutOfMemory = true; }
        ~ReportingScope() { t_reportingOutOfMemory = false; }
    } reporting;
    int64_t used, free, peak;
    GetMemoryUsage(&used, &free, &peak);
    PrintUsage(used, free, peak);
    IOutOfMemoryHandler* const handler = g_outOfMemoryHandler.load(std::memory_order_acquire);
    if (handler != nullptr && IsMainThread())
        handler->OutOfMemory(message);
    else
        DebugConsole->Output("%s", message);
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
    if (m_cacheClass < 0) {
        CSRWLockGuard hold(m_lock);
        return m_used;
    }
    CSRWLockGuard registry(g_cacheRegistryLock);
    CSRWLockGuard hold(m_lock);
    return m_used - CachedCells(m_cacheClass);
}

uint32_t CBucketBase::GetFreeCount() {
    if (m_cacheClass < 0) {
        CSRWLockGuard hold(m_lock);
        return m_free;
    }
    CSRWLockGuard registry(g_cacheRegistryLock);
    CSRWLockGuard hold(m_lock);
    return m_free + CachedCells(m_cacheClass);
}

uint64_t CBucketBase::GetFreeBytes() {
    return static_cast<uint64_t>(GetFreeCount()) * m_cellSize;
}

void* CBucketBase::TakeCells(uint32_t want, std::atomic<uint32_t>* cached) {
    CSRWLockGuard hold(m_lock);
    void* first = m_freeList;
    if (first == nullptr) {
        first = Refill();
        if (first == nullptr) return nullptr;
    }
    void* last = first;
    uint32_t taken = 1;
    for (; taken < want; ++taken) {
        void* next = ReadLink(last);
        if (next == nullptr) {
            next = LinkUnlinkedCells(nullptr);
            if (next == nullptr) break;
            WriteLink(last, next);
        }
        last = next;
    }
    m_freeList = ReadLink(last);
    WriteLink(last, nullptr);
    m_free -= taken;
    m_used += taken;
    cached->store(cached->load(std::memory_order_relaxed) + taken, std::memory_order_relaxed);
    return first;
}

void CBucketBase::ReturnCells(void* first, void* last, uint32_t count, std::atomic<uint32_t>* cached) {
    CSRWLockGuard hold(m_lock);
    WriteLink(last, m_freeList);
    m_freeList = first;
    m_free += count;
    m_used -= count;
    if (cached != nullptr)
        cached->store(cached->load(std::memory_order_relaxed) - count, std::memory_order_relaxed);
}

// The bytes of cells linked at a time (one cell when a cell is larger).
constexpr uintptr_t kLinkBatchBytes = 4096;

void* CBucketBase::Refill() {
    if (void* head = LinkUnlinkedCells(nullptr)) {
        m_freeList = head;
        return head;
    }
    return MakePage();
}

void* CBucketBase::LinkUnlinkedCells(void* below) {
    if (m_unlinkedTop == m_unlinkedLow) return nullptr;
    const uintptr_t batch = std::max<uintptr_t>(kLinkBatchBytes, m_cellSize);
    const uintptr_t top = m_unlinkedTop;
    const uintptr_t low = top - m_unlinkedLow > batch ? top - batch : m_unlinkedLow;
    char* const bytes = reinterpret_cast<char*>(low);
    RUNNER_POOL_UNPOISON(bytes, top - low);
    std::memset(bytes, 0x78, top - low);
    // The highest-addressed cell ends up at the head of the list.
    void* head = below;
    for (uintptr_t cell = low; cell < top; cell += m_cellSize) {
        *reinterpret_cast<void**>(cell) = head;
        head = reinterpret_cast<void*>(cell);
    }
    RUNNER_POOL_POISON(bytes, top - low);
    m_unlinkedTop = low;
    return head;
}

void* CBucketBase::MakePage() {
    const uint32_t cellSize = m_cellSize;
    const uint64_t blockSize = PageBlockSize();
    char* page = static_cast<char*>(AllocateLargeBlock(blockSize, false));
    if (page == nullptr) return nullptr;
    PageHeader* header = reinterpret_cast<PageHeader*>(page);
    header->next = m_pages;
    header->pool = this;
    uintptr_t tag = m_cacheClass >= 0 ? static_cast<uintptr_t>(m_cacheClass) + 1 : kOtherPoolTag;
    if (m_registerPages && !RegisterPage(reinterpret_cast<uintptr_t>(page), blockSize, tag)) {
        FreeLargeOrForeign(page);
        return nullptr;
    }
    m_pages = header;

    // The first cell is the first cell-aligned address at or after the
    // header.
    uintptr_t first =
        (reinterpret_cast<uintptr_t>(page) + 16 + cellSize) & ~static_cast<uintptr_t>(cellSize - 1);
    uint32_t count = m_pageSize / cellSize - 1;
    m_unlinkedLow = first;
    m_unlinkedTop = first + static_cast<uintptr_t>(count) * cellSize;
    m_free += count;
    RUNNER_POOL_POISON(page + 16, blockSize - 16);
    m_freeList = LinkUnlinkedCells(m_freeList);
    return m_freeList;
}

bool CBucketBase::OwnsCell(const void* cell) const {
    const char* address = static_cast<const char*>(cell);
    for (const PageHeader* page = m_pages; page != nullptr; page = page->next) {
        const char* data = reinterpret_cast<const char*>(page) + 16;
        if (address >= data && address < data + m_pageSize) return true;
    }
    return false;
}

void CBucketBase::WalkFreeList() {
    CSRWLockGuard hold(m_lock);
    for (void* cell = m_freeList; cell != nullptr;) {
        s_checkedCells.fetch_add(1, std::memory_order_relaxed);
        if (!OwnsCell(cell)) {
            s_corrupted.store(true);
            std::raise(SIGSEGV);
            std::abort();
        }
        RUNNER_POOL_UNPOISON(cell, sizeof(void*));
        void* next = *static_cast<void**>(cell);
        RUNNER_POOL_POISON(cell, sizeof(void*));
        cell = next;
    }
    s_checkedCells.fetch_add((m_unlinkedTop - m_unlinkedLow) / m_cellSize, std::memory_order_relaxed);
}

namespace {

// Everything but a pop from a non-empty cache of the classes up to 512 bytes.
[[gnu::noinline]] void* AllocateSlow(uint64_t size, bool zero) {
    if (size == 0) return nullptr;
    if (void* cell = PoolAllocate(size, zero)) return cell;
    void* block = AllocateLargeBlock(size, zero);
    if (block == nullptr) [[unlikely]]
        ReportOutOfMemory(size);
    return block;
}

// Everything but a push of a size-class cell onto a cache with room.
[[gnu::noinline]] void FreeSlow(void* pointer, bool fromReallocate) {
    if (pointer == nullptr) return;
    if (uintptr_t entry = FindPage(pointer)) {
        uintptr_t tag = entry & kTagMask;
        if (tag != kOtherPoolTag) {
            CacheFree(static_cast<int>(tag - 1), pointer);
            return;
        }
        if (EntryPool(entry)->FreeCell(pointer)) return;
    }
    CSRWLock* stripe = fromReallocate ? nullptr : &StripeFor(pointer);
    if (stripe != nullptr) stripe->AcquireExclusive();
    FreeLargeOrForeign(pointer);
    if (stripe != nullptr) stripe->ReleaseExclusive();
}

} // namespace

void* MemoryManager::Allocate(uint64_t size, const char* /*file*/, int /*line*/, bool zero) {
    // A cache only ever holds cells once the manager is ready, so a cell in
    // it needs no readiness check.
    if (!kMemoryPassthrough && size - 1 < kLargestPoolCell) [[likely]] {
        int cls = 61 - __builtin_clzll((size - 1) | 7);
        ThreadCacheList& list = t_cache.lists[cls];
        if (void* cell = list.head) [[likely]] {
            PopCell(list, cell, cls);
            if (zero) return std::memset(cell, 0, kClassCellSize[cls]);
            return cell;
        }
    }
    return AllocateSlow(size, zero);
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
    int cls = FastCellClass(pointer);
    if (cls >= 0) [[likely]] {
        CacheFree(cls, pointer);
        return;
    }
    FreeSlow(pointer, fromReallocate);
}

void* MemoryManager::Reallocate(void* pointer, uint64_t size, const char* /*file*/, int /*line*/) {
    // The test refusal refuses growth into pool cells too, so that every
    // growth path can be failed.
    if (IAllocationRefusal* refusal = g_allocationRefusal.load(std::memory_order_relaxed)) [[unlikely]]
        if (size != 0 && refusal->Refuses(size, t_reportingOutOfMemory)) return nullptr;
    if (pointer == nullptr) return size == 0 ? nullptr : AllocateBlock(size, true);

    if (uintptr_t entry = FindPage(pointer)) {
        // A pool cell: the whole cell is the old contents.
        uint64_t oldSize = EntryPool(entry)->GetCellSize();
        if (size == oldSize) return pointer;
        void* result = nullptr;
        if (size != 0) {
            result = AllocateBlock(size, true);
            if (result == nullptr) return nullptr;
            std::memcpy(result, pointer, oldSize < size ? oldSize : size);
        }
        Free(pointer, true);
        return result;
    }

    CSRWLock& stripe = StripeFor(pointer);
    stripe.AcquireExclusive();
    uint64_t oldSize = 0;
    bool known = false;
    {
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
    if (pointer == nullptr || FindPage(pointer) != 0) return false;
    CSRWLockGuard hold(g_managerLock);
    bool throughMarker;
    return FindLargeHeader(pointer, &throughMarker) != nullptr;
}

uint64_t MemoryManager::GetBucketFreeBytes() {
    uint64_t total = g_VMStackPageBucket.GetFreeBytes();
    for (CBucketBase* pool : g_classPools)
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

// Freed memory the C heap keeps at its top before giving it back to the
// system. The default (128 KiB, raised only by large frees) hands back the
// megabytes of binning memory the software rasteriser frees after every
// frame, and the next frame faults each of those pages in again.
//
// Setting the trim threshold with mallopt would switch off glibc's adaptive
// mmap threshold for the whole process: every block above 128 KiB (a large
// array and each step of its growth) would stay a mapping of its own, made
// and unmapped again, its pages faulting in on every use. The adaptive rule
// is used instead: freeing a mapped block raises the mmap threshold to its
// size and the trim threshold to twice that. One block just below the
// largest size the rule accepts (32 MiB) is mapped and freed at start, which
// gives the trim threshold of 64 MiB and keeps the rule on.
namespace {

constexpr size_t kAdaptiveThresholdBlock = (32u << 20) - (64u << 10);

void RaiseHeapThresholds() {
#ifdef __GLIBC__
    // Never touched: mapping and unmapping it faults no page in. The
    // volatile store keeps the pair from being optimised away.
    void* volatile block = std::malloc(kAdaptiveThresholdBlock);
    std::free(block);
#endif
}

} // namespace

void MemoryManager_InitLock() {
    if constexpr (!kMemoryPassthrough) g_ready.store(true);
    static std::once_flag raised;
    std::call_once(raised, RaiseHeapThresholds);
}

CBucketBase* MemoryManager_GetBucketForSize(uint64_t size) {
    if (kMemoryPassthrough || size == 0) return nullptr;
    int cls = ClassForSize(size);
    return cls >= 0 ? g_classPools[cls] : nullptr;
}

void MemoryManager_GetLargeBlockStats(uint64_t* bytes, uint32_t* blocks) {
    CSRWLockGuard hold(g_managerLock);
    if (bytes != nullptr) *bytes = g_largeBytes;
    if (blocks != nullptr) *blocks = g_largeBlocks;
}

IPoolFreeBytes* MemoryManager_SetValueSlotFreeBytes(IPoolFreeBytes* pool) {
    return g_valueSlotFreeBytes.exchange(pool);
}

void GetMemoryUsage(int64_t* used, int64_t* free, int64_t* peak) {
    // The pool locks are taken before, never under, the manager lock: a pool
    // making a page holds its lock while it takes the manager lock.
    uint64_t freeBytes = MemoryManager::GetBucketFreeBytes();
    if (IPoolFreeBytes* pool = g_valueSlotFreeBytes.load()) freeBytes += pool->FreeBytes();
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

IOutOfMemoryHandler* MemoryManager_SetOutOfMemoryHandler(IOutOfMemoryHandler* handler) {
    return g_outOfMemoryHandler.exchange(handler, std::memory_order_acq_rel);
}

void MemoryManager_ReportOutOfMemory(uint64_t size) {
    ReportOutOfMemory(size);
}

void MemoryManager_ExitOutOfMemory(uint64_t size) {
    FormatOutOfMemoryMessage(size);
    ReleaseOutOfMemoryReserve();
    t_reportingOutOfMemory = true;
    int64_t used, free, peak;
    GetMemoryUsage(&used, &free, &peak);
    PrintUsage(used, free, peak);
    ExitWithOutOfMemoryMessage();
}

bool MemoryManager_HasOutOfMemoryReserve() {
    return g_outOfMemoryReserve.load(std::memory_order_acquire) != nullptr;
}

bool MemoryManager_Refuses(uint64_t size) {
    IAllocationRefusal* refusal = g_allocationRefusal.load(std::memory_order_relaxed);
    return refusal != nullptr && refusal->Refuses(size, t_reportingOutOfMemory);
}

IAllocationRefusal* MemoryManager_SetAllocationRefusal(IAllocationRefusal* refusal) {
    return g_allocationRefusal.exchange(refusal, std::memory_order_acq_rel);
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
