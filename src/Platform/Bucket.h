// Pools of fixed-size cells.
//
// A CBucket hands out cells of one size from pages it allocates as guarded
// large blocks of the memory manager. A page is 16 + page size + cell size
// bytes: a 16-byte header (next page, owning pool), then the data. Cells are
// aligned to their own size; each page carries (page size / cell size) - 1 of
// them. Free cells form a LIFO list through their first 8 bytes, so the cell
// freed last is handed out next.
//
// A new page's cells are counted free at once but linked into the list (and
// filled with 0x78) a batch of about 4 KiB at a time, the highest addresses
// first, as the list runs dry: a page is touched only as far as it is used,
// so a short program does not pay for the memory of every size class's page.
// The cells come in the same order as if the whole page had been linked.
//
// Pools with the register flag set enter every page in the memory manager's
// page map, which lets MemoryManager::Free find the pool from an address
// alone. Pools without it (the value-slot pool and the interpreter's stack
// pages) are used directly by their owners; their FreeCell refuses a cell that
// lies in none of their pages.
//
// The memory manager's size classes also lend cells to per-thread caches in
// batches (TakeCells, ReturnCells). The pool counts a lent cell as used; the
// manager adds the caches' cells back into the free figure when it reports
// (see MemoryManager.cpp), so used + free is always every cell carved.
//
// Pages are never returned. Every counter and the shared free list change only
// under the pool's lock. In AddressSanitizer builds free cells and fresh page
// memory are poisoned, so a use after free of a cell is reported.
#pragma once

#include "Platform/Mutex.h"

#include <atomic>
#include <cstdint>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#define RUNNER_POOL_POISONING 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RUNNER_POOL_POISONING 1
#endif
#endif

#ifdef RUNNER_POOL_POISONING
#include <sanitizer/asan_interface.h>
#define RUNNER_POOL_POISON(address, size) ASAN_POISON_MEMORY_REGION((address), (size))
#define RUNNER_POOL_UNPOISON(address, size) ASAN_UNPOISON_MEMORY_REGION((address), (size))
#else
#define RUNNER_POOL_POISON(address, size) ((void)(address), (void)(size))
#define RUNNER_POOL_UNPOISON(address, size) ((void)(address), (void)(size))
#endif

class CBucketBase {
public:
    // The first 16 bytes of every page.
    struct PageHeader {
        PageHeader* next;
        CBucketBase* pool;
    };

    // Consistency check (diagnostic only): walks the free list, counting the
    // cells it visits in s_checkedCells, with the newest page's cells not
    // linked yet (in that page by construction). A free cell outside every
    // page of the pool sets s_corrupted and stops the process with a
    // memory-access fault.
    virtual void CheckFreeList() = 0;
    virtual uint32_t GetCellSize() const = 0;
    // Puts the cell back on the free list. Always succeeds for registered
    // pools; unregistered pools refuse (false) a cell outside their pages.
    virtual bool FreeCell(void* cell) = 0;

    // Cells handed out and free cells; for a size class these include the
    // cells that threads hold in their caches (as free).
    uint32_t GetUsedCount();
    uint32_t GetFreeCount();
    // Free cells x cell size.
    uint64_t GetFreeBytes();

    // Batch transfer to and from a thread's cache. TakeCells moves up to
    // `want` cells (making a page when none is free) into a null-terminated
    // list and returns its head, adding their number to *cached under the
    // lock; null when no page could be made. ReturnCells puts back the list
    // first..last of `count` cells and subtracts the number from *cached.
    void* TakeCells(uint32_t want, std::atomic<uint32_t>* cached);
    void ReturnCells(void* first, void* last, uint32_t count, std::atomic<uint32_t>* cached);

    // The memory manager's size-class index served by a thread cache, or -1.
    int CacheClass() const { return m_cacheClass; }
    uint64_t PageBlockSize() const { return 16ull + m_pageSize + m_cellSize; }

    // The link word of a free cell (poisoned in sanitizer builds).
    static void* ReadLink(void* cell) {
        RUNNER_POOL_UNPOISON(cell, sizeof(void*));
        void* next = *static_cast<void**>(cell);
        RUNNER_POOL_POISON(cell, sizeof(void*));
        return next;
    }
    static void WriteLink(void* cell, void* next) {
        RUNNER_POOL_UNPOISON(cell, sizeof(void*));
        *static_cast<void**>(cell) = next;
        RUNNER_POOL_POISON(cell, sizeof(void*));
    }

    static std::atomic<uint64_t> s_checkedCells;
    static std::atomic<bool> s_corrupted;

protected:
    constexpr CBucketBase(uint32_t cellSize, uint32_t pageSize, bool registerPages, int cacheClass)
        : m_cellSize(cellSize), m_pageSize(pageSize), m_registerPages(registerPages),
          m_cacheClass(cacheClass) {}
    // Pools are static objects that live to the very end of the process, so
    // the destructor stays trivial and never runs any code.
    ~CBucketBase() = default;

    // With the lock held and the free list empty: links the next cells of
    // the newest page, or else makes a page and links its first cells;
    // returns the new free-list head, or null when no page could be had.
    void* Refill();
    // With the lock held: links the next batch of the newest page's unlinked
    // cells in front of `below` and returns its head; null when none is left.
    void* LinkUnlinkedCells(void* below);
    // With the lock held: allocates a new page, counting its cells free, and
    // links its first batch; null when the memory could not be had.
    void* MakePage();
    // With the lock held: whether the address lies in the data of a page.
    bool OwnsCell(const void* cell) const;
    void WalkFreeList();

    // With the lock held.
    void PushCell(void* cell) {
        RUNNER_POOL_UNPOISON(cell, sizeof(void*));
        *static_cast<void**>(cell) = m_freeList;
        RUNNER_POOL_POISON(cell, m_cellSize);
        m_freeList = cell;
        ++m_free;
        --m_used;
    }

    PageHeader* m_pages = nullptr;
    void* m_freeList = nullptr;
    // The newest page's cells not linked yet: [m_unlinkedLow, m_unlinkedTop).
    uintptr_t m_unlinkedLow = 0;
    uintptr_t m_unlinkedTop = 0;
    uint32_t m_used = 0;
    uint32_t m_free = 0;
    CSRWLock m_lock;
    const uint32_t m_cellSize;
    const uint32_t m_pageSize;
    const bool m_registerPages;
    const int m_cacheClass;
};

template <uint32_t CellSize, uint32_t PageSize, int Flag>
class CBucket final : public CBucketBase {
    static_assert(CellSize >= 8 && (CellSize & (CellSize - 1)) == 0,
                  "cells are powers of two of 8 bytes or more");
    static_assert(PageSize % CellSize == 0 && PageSize / CellSize >= 2, "a page holds at least two cells");
    // The page map notes pages by 4 KiB granule and relies on no two
    // registered pages starting in the same granule.
    static_assert(Flag == 0 || PageSize >= 0x1000, "registered pages are at least 4 KiB");

public:
    static constexpr uint32_t kCellSize = CellSize;
    static constexpr uint32_t kPageSize = PageSize;
    static constexpr uint32_t kCellsPerPage = PageSize / CellSize - 1;
    static constexpr uint64_t kPageBlockSize = 16ull + PageSize + CellSize;

    // cacheClass: the memory manager's size-class index when threads may
    // cache this pool's cells, else -1.
    explicit constexpr CBucket(int cacheClass = -1)
        : CBucketBase(CellSize, PageSize, Flag != 0, cacheClass) {}

    // Pops a cell (making a page when none is free); with zero set the whole
    // cell is cleared. Null only when a new page could not be allocated.
    void* AllocCell(bool zero) {
        m_lock.AcquireExclusive();
        void* cell = m_freeList;
        if (cell == nullptr) [[unlikely]] {
            cell = Refill();
            if (cell == nullptr) {
                m_lock.ReleaseExclusive();
                return nullptr;
            }
        }
        RUNNER_POOL_UNPOISON(cell, CellSize);
        m_freeList = *static_cast<void**>(cell);
        ++m_used;
        --m_free;
        m_lock.ReleaseExclusive();
        if (zero) std::memset(cell, 0, CellSize);
        return cell;
    }

    void CheckFreeList() override { WalkFreeList(); }
    uint32_t GetCellSize() const override { return CellSize; }

    bool FreeCell(void* cell) override {
        m_lock.AcquireExclusive();
        if constexpr (Flag == 0) {
            if (!OwnsCell(cell)) {
                m_lock.ReleaseExclusive();
                return false;
            }
        }
        PushCell(cell);
        m_lock.ReleaseExclusive();
        return true;
    }
};

// The two unregistered pools owned by other parts of the runtime: the 16-byte
// value slots of the object model and the interpreter's 32 KiB stack pages.
using CValueSlotBucket = CBucket<16, 0x100000, 0>;
using CVMStackPageBucket = CBucket<0x8000, 0x100000, 0>;

// The interpreter's stack-page pool (its free bytes count in the manager's
// bucket statistics).
extern CVMStackPageBucket g_VMStackPageBucket;
