/*
 * Exercises the memory manager from outside, comparing what its allocation calls return with the
 * counters it publishes for pools and large blocks. Most tests take a snapshot of those counters,
 * allocate, resize or free, and compare differences, because the counters cover the whole process
 * and earlier tests leave pages behind. Two fixtures put MemoryManager_InitLock before the test
 * body, and one of them skips its tests when kMemoryPassthrough turns pools off. Static state such
 * as g_blockBeforeInit and the private pools can be used from its starting condition just once, so
 * the tests that rely on that skip themselves on a repeated run. The later tests add failing
 * requests, a worker thread, eight competing threads and the C heap itself.
 */
#include "Platform/MemoryManager.h"

#include "Core/Error.h"
#include "Platform/Bucket.h"
#include "Platform/MainThread.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Made during static initialisation, before anything marks the manager
// ready: it must be a guarded large block although it is small.
void* const g_blockBeforeInit = MEMORY_ALLOC(24);

// Pools private to these tests, so their counts start from nothing whatever
// other tests in the process have allocated. The registered one is found by
// MemoryManager::Free through the page-range table like a size class.
constinit CBucket<128, 0x8000, 1> g_freshPool;
// The last template argument separates this pool from the one above: with 0 the pool is not
// registered, so a cell must go back through its own FreeCell, which answers false for an address
// it does not own.
constinit CBucket<64, 0x1000, 0> g_unregisteredPool;

constexpr const char* kFile = "MemoryManagerTest.cpp";

// A snapshot of the large-block totals. Pool pages are counted here too, so a pool allocation can
// raise these figures when it has to make a page.
struct LargeStats {
    uint64_t bytes;
    uint32_t blocks;
};

LargeStats GetLargeStats() {
    LargeStats stats;
    MemoryManager_GetLargeBlockStats(&stats.bytes, &stats.blocks);
    return stats;
}

// The copy through memcpy lets the tests look at the bytes in front of a block without an aliasing
// or alignment assumption about what is stored there.
uint32_t ReadWord(const void* address) {
    uint32_t word;
    std::memcpy(&word, address, sizeof(word));
    return word;
}

class MemoryManagerTest : public testing::Test {
protected:
    // This runs before each test of the fixture, so MemoryManager_InitLock has to tolerate being
    // called many times in one process, with blocks already live.
    void SetUp() override { MemoryManager_InitLock(); }
};

class MemoryPoolTest : public MemoryManagerTest {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp at once and keeps the test body from running, so tests of
        // this fixture may use a pool pointer without asking about the passthrough build.
        if (kMemoryPassthrough) GTEST_SKIP() << "pools are off in the passthrough build";
        MemoryManagerTest::SetUp();
    }
};

TEST_F(MemoryManagerTest, SizeSelectsPoolClassOrLargeBlock) {
    // The sizes sit on both sides of each class limit. 512 is the last size of the ordinary
    // classes and 513 is already a large block; 16384 has a class of its own that serves exactly
    // that size, so its neighbours 16383 and 16385 are large blocks again.
    struct Case {
        uint64_t size;
        uint32_t cell; // 0: guarded large block
    } cases[] = {
        {1, 8},   {8, 8},     {9, 16},        {16, 16},   {17, 32},   {32, 32},    {33, 64},
        {64, 64}, {65, 128},  {128, 128},     {129, 256}, {256, 256}, {257, 512},  {512, 512},
        {513, 0}, {16383, 0}, {16384, 16384}, {16385, 0}, {1000, 0},  {100000, 0},
    };
    // A request for zero bytes gives null, whether or not zero filling is asked for, and raises no
    // error.
    EXPECT_EQ(MemoryManager::Allocate(0, kFile, __LINE__, false), nullptr);
    EXPECT_EQ(MemoryManager::Allocate(0, kFile, __LINE__, true), nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        uint32_t cell = kMemoryPassthrough ? 0 : c.cell;
        CBucketBase* pool = MemoryManager_GetBucketForSize(c.size);
        // This has to stop the case rather than just record a failure, because the pool pointer is
        // dereferenced below whenever cell is not 0.
        ASSERT_EQ(pool == nullptr, cell == 0);
        uint32_t usedBefore = pool != nullptr ? pool->GetUsedCount() : 0;
        LargeStats largeBefore = GetLargeStats();

        char* p = static_cast<char*>(MemoryManager::Allocate(c.size, kFile, __LINE__, false));
        ASSERT_NE(p, nullptr);
        std::memset(p, 0xA5, c.size);
        // Managed here means a large block with its own bookkeeping: a pool cell answers false
        // although the manager handed it out. In the passthrough build cell is 0 for each case, so
        // each block must answer true.
        EXPECT_EQ(MemoryManager::IsManagedBlock(p), cell == 0);
        if (cell != 0) {
            EXPECT_EQ(pool->GetCellSize(), cell);
            EXPECT_EQ(pool->GetUsedCount(), usedBefore + 1);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % cell, 0u) << "cells are aligned to their size";
            // The whole cell is the block's size: resizing to it keeps the block.
            EXPECT_EQ(MemoryManager::Reallocate(p, cell, kFile, __LINE__), p);
        } else {
            // The byte total grows by the size asked for, without the manager's own overhead: a
            // request of 513 adds one block and exactly 513 bytes.
            LargeStats largeAfter = GetLargeStats();
            EXPECT_EQ(largeAfter.blocks, largeBefore.blocks + 1);
            EXPECT_EQ(largeAfter.bytes, largeBefore.bytes + c.size);
            EXPECT_EQ(MemoryManager::Reallocate(p, c.size, kFile, __LINE__), p);
        }
        MemoryManager::Free(p);
        if (cell != 0) {
            EXPECT_EQ(pool->GetUsedCount(), usedBefore);
        } else {
            EXPECT_EQ(GetLargeStats().blocks, largeBefore.blocks);
        }
    }
}

TEST_F(MemoryPoolTest, ReallocateKeepsOrMovesAPoolCell) {
    // Five bytes come from the 8-byte class, which is why writing eight bytes on the next line
    // stays inside the block.
    char* p = static_cast<char*>(MemoryManager::Allocate(5, kFile, __LINE__, false));
    std::memcpy(p, "ABCDEFGH", 8);
    // Within the 8-byte cell: the same block.
    EXPECT_EQ(MemoryManager::Reallocate(p, 8, kFile, __LINE__), p);
    EXPECT_EQ(MemoryManager::Reallocate(p, 8, kFile, __LINE__), p);

    // Any other size moves the block; the whole old cell counts as contents.
    char* moved = static_cast<char*>(MemoryManager::Reallocate(p, 6, kFile, __LINE__));
    ASSERT_NE(moved, nullptr);
    // Six bytes would fit the same 8-byte class, yet the block moves, since a pool block stays in
    // place only when the new size equals the cell size. Callers must therefore take the returned
    // pointer even when shrinking.
    EXPECT_NE(moved, p);
    EXPECT_EQ(std::memcmp(moved, "ABCDEF", 6), 0);
    EXPECT_EQ(std::string(moved + 6, 2), std::string(2, '\0')) << "the rest of the new cell is zero";

    // The 8-byte cell moves into the 128-byte class. Bytes 6 and 7 are copied as zeros and the
    // remainder is cleared up to the end of the new cell, so the loop checks 128 bytes and not
    // just the 100 requested.
    char* grown = static_cast<char*>(MemoryManager::Reallocate(moved, 100, kFile, __LINE__));
    EXPECT_EQ(std::memcmp(grown, "ABCDEF", 6), 0);
    for (int i = 6; i < 128; ++i)
        ASSERT_EQ(grown[i], 0) << i;

    CBucketBase* pool = MemoryManager_GetBucketForSize(100);
    uint32_t used = pool->GetUsedCount();
    // Resizing to zero is a free: the result is null and the cell goes back to its pool, so grown
    // must not be used afterwards.
    EXPECT_EQ(MemoryManager::Reallocate(grown, 0, kFile, __LINE__), nullptr);
    EXPECT_EQ(pool->GetUsedCount(), used - 1);
}

TEST_F(MemoryManagerTest, ReallocateLargeBlocksAndNull) {
    // Null: a zero-filled allocation.
    char* p = static_cast<char*>(MemoryManager::Reallocate(nullptr, 1000, kFile, __LINE__));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(p[i], 0) << i;
    // Null with size zero follows the rule for a zero-byte allocation and gives null.
    EXPECT_EQ(MemoryManager::Reallocate(nullptr, 0, kFile, __LINE__), nullptr);

    for (int i = 0; i < 1000; ++i)
        p[i] = static_cast<char>(i);
    // A large block that grows is moved, keeps its first 1000 bytes and gets zeros in the 2000 new
    // ones.
    char* grown = static_cast<char*>(MemoryManager::Reallocate(p, 3000, kFile, __LINE__));
    ASSERT_NE(grown, nullptr);
    EXPECT_NE(grown, p);
    for (int i = 0; i < 3000; ++i)
        ASSERT_EQ(grown[i], i < 1000 ? static_cast<char>(i) : 0) << i;

    // Shrinking to 100 copies just the bytes that fit. With pools on, the contents leave the large
    // block for a 128-byte cell, which sets up the opposite move below.
    char* shrunk = static_cast<char*>(MemoryManager::Reallocate(grown, 100, kFile, __LINE__));
    ASSERT_NE(shrunk, nullptr);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(shrunk[i], static_cast<char>(i)) << i;

    // From the 128-byte cell (a large block in the passthrough build) to a
    // large block.
    LargeStats before = GetLargeStats();
    // With pools on, the old cell was not part of the large totals, so the move adds one block and
    // 700 bytes. In the passthrough build the old 100-byte block was counted and goes away,
    // leaving the block count unchanged and 600 more bytes.
    uint32_t oldBlocks = kMemoryPassthrough ? 1 : 0;
    uint64_t oldBytes = kMemoryPassthrough ? 100 : 0;
    char* large = static_cast<char*>(MemoryManager::Reallocate(shrunk, 700, kFile, __LINE__));
    EXPECT_EQ(GetLargeStats().blocks, before.blocks + 1 - oldBlocks);
    EXPECT_EQ(GetLargeStats().bytes, before.bytes + 700 - oldBytes);
    EXPECT_EQ(MemoryManager::Reallocate(large, 0, kFile, __LINE__), nullptr);
    EXPECT_EQ(GetLargeStats().blocks, before.blocks - oldBlocks);
    EXPECT_EQ(GetLargeStats().bytes, before.bytes - oldBytes);

    // The engine's growable arrays resize through a pointer variable.
    int* array = nullptr;
    // The call writes the new address back into the variable. Starting from null it acts as an
    // allocation; with 4-byte ints, 160 bytes come from the 256-byte class with pools on, and the
    // following 16000 bytes are a large block.
    MemoryManager::ReallocateInPlace(array, 40 * sizeof(int), kFile, __LINE__);
    ASSERT_NE(array, nullptr);
    array[39] = 7;
    MemoryManager::ReallocateInPlace(array, 4000 * sizeof(int), kFile, __LINE__);
    // Element 39 is the last one of the first size, so it shows that the copy reached the end of
    // the old contents, while element 3999 shows that the new tail is zero.
    EXPECT_EQ(array[39], 7);
    EXPECT_EQ(array[3999], 0);
    MemoryManager::ReallocateInPlace(array, 0, kFile, __LINE__);
    EXPECT_EQ(array, nullptr);
}

TEST_F(MemoryPoolTest, FreedCellIsTheNextHandedOut) {
    // The three sizes use the 16-byte, the 256-byte and the 16384-byte class, so the order is
    // checked for small cells and for the one class that stands apart.
    for (uint64_t size : {16u, 200u, 16384u}) {
        SCOPED_TRACE(size);
        void* a = MemoryManager::Allocate(size, kFile, __LINE__, false);
        void* b = MemoryManager::Allocate(size, kFile, __LINE__, false);
        ASSERT_NE(a, b);
        MemoryManager::Free(a);
        MemoryManager::Free(b);
        // Free cells are reused last in, first out: b was freed after a, so b comes first. Asking
        // for zero filling on the second call must not change which cell is chosen.
        EXPECT_EQ(MemoryManager::Allocate(size, kFile, __LINE__, false), b);
        EXPECT_EQ(MemoryManager::Allocate(size, kFile, __LINE__, true), a);
        MemoryManager::Free(a);
        MemoryManager::Free(b);
    }
}

TEST_F(MemoryManagerTest, PoolPagesAreCarvedAndCountedAsLargeBlocks) {
    using Pool = decltype(g_freshPool);
    // The pool is static and keeps its pages, so on a repeated run in the same process it would
    // begin with 510 free cells and the exact counts below would not hold.
    if (g_freshPool.GetUsedCount() + g_freshPool.GetFreeCount() != 0) GTEST_SKIP() << "runs once per process";
    LargeStats before = GetLargeStats();

    std::vector<void*> cells;
    cells.push_back(g_freshPool.AllocCell(false));
    EXPECT_EQ(g_freshPool.GetUsedCount(), 1u);
    // A page of 32768 bytes divided by 128 gives 256, and one cell's worth is not handed out,
    // which leaves 255 cells. One is in use now, so 254 are free.
    EXPECT_EQ(g_freshPool.GetFreeCount(), Pool::kPageSize / Pool::kCellSize - 2);
    EXPECT_EQ(GetLargeStats().blocks, before.blocks + 1);
    // A page is taken as one large block whose size is more than the page itself: 16 + 32768 + 128
    // = 32912 bytes. The thread test further down relies on the same sum for each size class.
    EXPECT_EQ(GetLargeStats().bytes, before.bytes + 16 + Pool::kPageSize + Pool::kCellSize);

    // A fresh cell: its first 8 bytes held the free-list link, the rest is the
    // page's fill byte. The head is the highest-addressed cell.
    const unsigned char* fresh = static_cast<const unsigned char*>(cells[0]);
    for (uint32_t i = 8; i < Pool::kCellSize; ++i)
        ASSERT_EQ(fresh[i], 0x78) << i;
    // With zero filling the whole cell is cleared, including the first eight bytes that held the
    // link, so this loop starts at 0 where the previous one started at 8.
    char* zeroed = static_cast<char*>(g_freshPool.AllocCell(true));
    cells.push_back(zeroed);
    EXPECT_EQ(zeroed + Pool::kCellSize, cells[0]);
    for (uint32_t i = 0; i < Pool::kCellSize; ++i)
        ASSERT_EQ(zeroed[i], 0) << i;

    // Exhausting the first page makes a second.
    while (cells.size() < Pool::kCellsPerPage + 1)
        cells.push_back(g_freshPool.AllocCell(false));
    // The loop ends with 256 cells in use, one more than the 255 of a page. The last request
    // therefore made a second page and took its first cell, leaving 254 free.
    EXPECT_EQ(g_freshPool.GetFreeCount(), Pool::kCellsPerPage - 1);
    EXPECT_EQ(GetLargeStats().blocks, before.blocks + 2);

    // MemoryManager::Free finds the pool from the address alone.
    for (void* cell : cells) {
        ASSERT_EQ(reinterpret_cast<uintptr_t>(cell) % Pool::kCellSize, 0u);
        // These cells answer false as any pool cell does, so Free cannot treat them as large
        // blocks and has to look up the owning pool.
        EXPECT_FALSE(MemoryManager::IsManagedBlock(cell));
        MemoryManager::Free(cell);
    }
    EXPECT_EQ(g_freshPool.GetUsedCount(), 0u);
    // The emptied pages stay with the pool: two pages of 255 make 510 free cells, or 65280 bytes.
    EXPECT_EQ(g_freshPool.GetFreeCount(), 2 * Pool::kCellsPerPage);
    EXPECT_EQ(g_freshPool.GetFreeBytes(), 2ull * Pool::kCellsPerPage * Pool::kCellSize);

    // The counter is shared by all pools, so the test compares the increase. Walking the list must
    // meet each of the 510 free cells once; a lost or doubled link would change that number.
    uint64_t checked = CBucketBase::s_checkedCells.load();
    g_freshPool.CheckFreeList();
    EXPECT_EQ(CBucketBase::s_checkedCells.load(), checked + 2 * Pool::kCellsPerPage);
    EXPECT_FALSE(CBucketBase::s_corrupted.load());
}

// Cells of a fresh page come highest address first, one after another,
// whether they are popped one at a time or taken in a batch for a thread's
// cache, across the points where the page's next cells are linked; each
// arrives filled with 0x78 past its link, and all are counted free at once.
TEST_F(MemoryPoolTest, AFreshPageHandsOutItsCellsInAddressOrder) {
    // Two separate pools of the same shape let the two ways of taking cells start from an
    // untouched page each. Both are static, so their state outlives the test, which is why the
    // check below skips a repeated run.
    static constinit CBucket<64, 0x10000, 0> popped;
    static constinit CBucket<64, 0x10000, 0> taken;
    using Pool = CBucket<64, 0x10000, 0>;
    if (popped.GetUsedCount() + popped.GetFreeCount() != 0) GTEST_SKIP() << "runs once per process";

    std::vector<char*> cells;
    for (uint32_t i = 0; i < Pool::kCellsPerPage; ++i) {
        cells.push_back(static_cast<char*>(popped.AllocCell(false)));
        if (i == 0) {
            // A page of 65536 bytes yields 1023 cells of 64. The count must read 1022 straight
            // after the first one, even though the links of the later cells may not have been
            // written yet.
            EXPECT_EQ(popped.GetFreeCount(), Pool::kCellsPerPage - 1);
        }
    }
    std::atomic<uint32_t> cached{0};
    // The whole page is requested in one batch. The cells come back as a chain through their first
    // bytes, ending in null, and the counter passed in rises by the number taken, here from 0 to
    // 1023.
    void* list = taken.TakeCells(Pool::kCellsPerPage, &cached);
    EXPECT_EQ(cached.load(), Pool::kCellsPerPage);
    std::vector<char*> batch;
    for (void* cell = list; cell != nullptr; cell = CBucketBase::ReadLink(cell))
        batch.push_back(static_cast<char*>(cell));

    const struct {
        const char* how;
        const std::vector<char*>& cells;
    } cases[] = {{"popped", cells}, {"taken", batch}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        ASSERT_EQ(c.cells.size(), Pool::kCellsPerPage);
        // Each cell must lie exactly 64 bytes below the one before it. A gap or a jump would show
        // that linking the next stretch of the page skipped or repeated a cell.
        for (size_t i = 1; i < c.cells.size(); ++i)
            ASSERT_EQ(c.cells[i] + Pool::kCellSize, c.cells[i - 1]) << i;
    }
    for (size_t i = 0; i < cells.size(); ++i)
        for (uint32_t b = 8; b < Pool::kCellSize; ++b)
            ASSERT_EQ(static_cast<unsigned char>(cells[i][b]), 0x78) << i << " " << b;
    EXPECT_EQ(popped.GetFreeCount(), 0u);
    EXPECT_EQ(taken.GetFreeCount(), 0u);

    for (char* cell : cells)
        EXPECT_TRUE(popped.FreeCell(cell));
    for (char* cell : batch)
        EXPECT_TRUE(taken.FreeCell(cell));
    EXPECT_EQ(popped.GetFreeCount(), Pool::kCellsPerPage);
}

TEST_F(MemoryPoolTest, ZeroFillClearsTheWholeReusedCell) {
    CBucketBase* pool = MemoryManager_GetBucketForSize(40);
    char* dirty = static_cast<char*>(MemoryManager::Allocate(40, kFile, __LINE__, false));
    std::memset(dirty, 0xAB, pool->GetCellSize());
    MemoryManager::Free(dirty);
    // Sizes 33 and 40 share the 64-byte class, so the dirtied cell comes straight back. All 64
    // bytes must be zero and not just the 33 requested, since Reallocate treats the whole cell as
    // contents.
    char* cell = static_cast<char*>(MemoryManager::Allocate(33, kFile, __LINE__, true));
    ASSERT_EQ(cell, dirty);
    for (uint32_t i = 0; i < pool->GetCellSize(); ++i)
        ASSERT_EQ(cell[i], 0) << i;
    MemoryManager::Free(cell);

    // Objects of runtime classes start zero-filled, even in a reused cell.
    struct Object : MemoryManaged {
        uint64_t words[6];
    };
    char* reused = static_cast<char*>(MemoryManager::Allocate(sizeof(Object), kFile, __LINE__, false));
    std::memset(reused, 0xCD, sizeof(Object));
    MemoryManager::Free(reused);
    // Plain new leaves the words array uninitialised as far as the language is concerned, so the
    // zeros must come from the allocation that MemoryManaged supplies. Reusing the cell filled
    // with 0xCD makes leftovers visible.
    Object* object = new Object;
    EXPECT_EQ(static_cast<void*>(object), reused);
    for (uint64_t word : object->words)
        EXPECT_EQ(word, 0u);
    delete object;
}

#ifdef RUNNER_POOL_POISONING
void TouchFreedCell() {
    char* cell = static_cast<char*>(MemoryManager::Allocate(48, kFile, __LINE__, false));
    MemoryManager::Free(cell);
    // Byte 20 lies beyond the link kept in the first eight bytes of a free cell. The volatile
    // access keeps the compiler from dropping a store to memory that is not read again.
    static_cast<volatile char*>(cell)[20] = 1;
}

TEST_F(MemoryPoolTest, SanitizerReportsUseOfAFreedCell) {
    EXPECT_DEATH(TouchFreedCell(), "use-after-poison");
}
#endif

TEST_F(MemoryManagerTest, UnregisteredPoolRefusesForeignCells) {
    void* own = g_unregisteredPool.AllocCell(false);
    ASSERT_NE(own, nullptr);
    uint32_t used = g_unregisteredPool.GetUsedCount();
    // The array has the alignment and size of a real cell, so a refusal has to come from the
    // address not belonging to a page of the pool, not from a misaligned pointer.
    alignas(64) static char notACell[64];
    EXPECT_FALSE(g_unregisteredPool.FreeCell(notACell));
    // With pools on, this is a cell of the same size from the registered 64-byte class, which
    // shows that the refusal depends on the owner and not on the cell size.
    void* other = MemoryManager::Allocate(64, kFile, __LINE__, false);
    EXPECT_FALSE(g_unregisteredPool.FreeCell(other));
    MemoryManager::Free(other);
    EXPECT_EQ(g_unregisteredPool.GetUsedCount(), used);
    EXPECT_TRUE(g_unregisteredPool.FreeCell(own));
    EXPECT_EQ(g_unregisteredPool.GetUsedCount(), used - 1);
    // The cell just returned is the head of the free list again, so the refused calls before it
    // left the list as it was.
    EXPECT_EQ(g_unregisteredPool.AllocCell(false), own);
    EXPECT_TRUE(g_unregisteredPool.FreeCell(own));
}

// A registered pool takes any cell back; the check then finds the stray one.
void CheckPoolWithStrayCell() {
    alignas(64) static char stray[64];
    static constinit CBucket<64, 0x1000, 1> pool;
    pool.FreeCell(stray);
    pool.CheckFreeList();
}

TEST_F(MemoryManagerTest, CheckFreeListStopsOnACellOutsideThePool) {
    // The death test runs its statement in a child process, so the stray cell and any corruption
    // flag set there do not reach the pools and counters of the process running the other tests.
    EXPECT_DEATH(CheckPoolWithStrayCell(), "");
}

TEST_F(MemoryManagerTest, AlignedBlocksWithAndWithoutMarker) {
    LargeStats before = GetLargeStats();

    // Large blocks are 16-byte aligned already: no marker.
    char* plain = static_cast<char*>(MemoryManager::AllocateAligned(1000, 16, kFile, __LINE__));
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(plain) % 16, 0u);
    // A moved block carries the word 0x1234ABCD eight bytes before its address, followed by the
    // distance it was moved. Its absence here shows that the address is the one the allocation
    // itself gave.
    EXPECT_NE(ReadWord(plain - 8), 0x1234ABCDu);
    EXPECT_TRUE(MemoryManager::IsManagedBlock(plain));
    std::memset(plain, 1, 1000);

    // A page alignment moves the result forward and marks the distance.
    char* moved = nullptr;
    std::vector<char*> unmoved;
    // A block may happen to lie on a page boundary already and then gets no marker, so several
    // tries are allowed. The unmoved blocks are held until the end, which keeps the allocator from
    // offering the same address on each try.
    for (int attempt = 0; attempt < 8 && moved == nullptr; ++attempt) {
        char* p = static_cast<char*>(MemoryManager::AllocateAligned(3000, 4096, kFile, __LINE__));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 4096, 0u);
        if (ReadWord(p - 8) == 0x1234ABCDu)
            moved = p;
        else
            unmoved.push_back(p);
    }
    ASSERT_NE(moved, nullptr);
    // The top bit is a flag and the other 31 bits are the distance. As blocks are 16-byte aligned,
    // a moved one has shifted by 16 to 4080 bytes: a start 16 bytes past a page boundary moves by
    // 4080 and is stored as 0x80000FF0.
    uint32_t distance = ReadWord(moved - 4);
    EXPECT_NE(distance & 0x80000000u, 0u);
    EXPECT_GE(distance & 0x7FFFFFFFu, 16u);
    EXPECT_LT(distance & 0x7FFFFFFFu, 4096u);
    std::memset(moved, 2, 3000);
    EXPECT_TRUE(MemoryManager::IsManagedBlock(moved));

    // Its size is not recoverable, so it cannot be resized.
    testing::internal::CaptureStdout();
    // The refusal returns null and leaves the block alone, so the caller still owns it; it is
    // freed a few lines below.
    EXPECT_EQ(MemoryManager::Reallocate(moved, 5000, kFile, __LINE__), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Why are we reallocing a block that we didn't alloc?!\n");

    // Free receives the moved address and has to get back to the real start through the stored
    // distance. The totals at the end return to their first values only if that works for marked
    // and unmarked blocks alike.
    MemoryManager::Free(moved);
    MemoryManager::Free(plain);
    for (char* p : unmoved)
        MemoryManager::Free(p);
    EXPECT_EQ(GetLargeStats().blocks, before.blocks);
    EXPECT_EQ(GetLargeStats().bytes, before.bytes);

    // A pool cell is aligned to its size, so a small aligned request never
    // needs the marker.
    if (!kMemoryPassthrough) {
        char* cell = static_cast<char*>(MemoryManager::AllocateAligned(24, 64, kFile, __LINE__));
        EXPECT_EQ(reinterpret_cast<uintptr_t>(cell) % 128, 0u)
            << "24 + 63 bytes come from the 128-byte class";
        EXPECT_FALSE(MemoryManager::IsManagedBlock(cell));
        MemoryManager::Free(cell);
    }

    EXPECT_EQ(MemoryManager::AllocateAligned(0, 64, kFile, __LINE__), nullptr);
    EXPECT_EQ(MemoryManager::AllocateAligned(100, 48, kFile, __LINE__), nullptr) << "not a power of two";
    // Adding the 63 bytes of slack to this size would wrap round to 52 and look like a small
    // request. The overflow has to be noticed first, and the answer is null with no exception.
    EXPECT_EQ(MemoryManager::AllocateAligned(UINT64_MAX - 10, 64, kFile, __LINE__), nullptr);
}

TEST_F(MemoryManagerTest, IsManagedBlockAndForeignMemory) {
    void* cell = MemoryManager::Allocate(100, kFile, __LINE__, false);
    void* large = MemoryManager::Allocate(1000, kFile, __LINE__, false);
    void* foreign = std::malloc(1000);
    EXPECT_FALSE(MemoryManager::IsManagedBlock(nullptr));
    // A size in a pool class is managed just in the passthrough build, where it is a large block
    // as well.
    EXPECT_EQ(MemoryManager::IsManagedBlock(cell), kMemoryPassthrough);
    EXPECT_TRUE(MemoryManager::IsManagedBlock(large));
    EXPECT_FALSE(MemoryManager::IsManagedBlock(foreign));
    // A block of its own mapping starts close to the mapping's first byte.
    void* foreignMapped = std::malloc(4 << 20);
    EXPECT_FALSE(MemoryManager::IsManagedBlock(foreignMapped));
    // Free accepts a block that came straight from malloc and passes it on, so a caller need not
    // know which allocator produced a pointer.
    MemoryManager::Free(foreignMapped);

    std::memset(foreign, 0x5A, 1000);
    testing::internal::CaptureStdout();
    EXPECT_EQ(MemoryManager::Reallocate(foreign, 2000, kFile, __LINE__), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Why are we reallocing a block that we didn't alloc?!\n");
    // The refused resize must neither free nor alter the foreign block; its pattern is checked
    // before it is released.
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(static_cast<unsigned char*>(foreign)[i], 0x5A) << i;

    // Foreign memory goes to the general heap's free (a leak checker would
    // report it otherwise); null is ignored.
    LargeStats before = GetLargeStats();
    MemoryManager::Free(foreign);
    MemoryManager::Free(nullptr);
    EXPECT_EQ(GetLargeStats().blocks, before.blocks);
    MemoryManager::Free(large);
    MemoryManager::Free(cell);
    // Only blocks the manager counted may lower the total: the large block in both builds, and the
    // 100-byte one too when pools are off. The malloc block had no effect on the count.
    EXPECT_EQ(GetLargeStats().blocks, before.blocks - (kMemoryPassthrough ? 2 : 1));
}

TEST(MemoryManagerInit, BlocksFromBeforeInitStayLargeAndFreeable) {
    // The early block exists once per process and is freed below, so a repeated run would free it
    // twice.
    static bool done = false;
    if (done) GTEST_SKIP() << "runs once per process";
    done = true;
    ASSERT_NE(g_blockBeforeInit, nullptr);
    EXPECT_TRUE(MemoryManager::IsManagedBlock(g_blockBeforeInit));
    MemoryManager_InitLock();
    EXPECT_TRUE(MemoryManager::IsManagedBlock(g_blockBeforeInit));

    LargeStats before = GetLargeStats();
    // Its size alone would point to the 32-byte class, but it was made as a large block. Free must
    // go by the block itself, and the total drops by the 24 bytes requested.
    MemoryManager::Free(g_blockBeforeInit);
    EXPECT_EQ(GetLargeStats().blocks, before.blocks - 1);
    EXPECT_EQ(GetLargeStats().bytes, before.bytes - 24);

    // The same size requested after initialisation comes from a pool when pools are on, which
    // shows that the choice is made at the moment of the call.
    void* after = MemoryManager::Allocate(24, kFile, __LINE__, false);
    EXPECT_EQ(MemoryManager::IsManagedBlock(after), kMemoryPassthrough);
    MemoryManager::Free(after);
}

// The key is copied into a string, so the record does not depend on how long the reporter's text
// stays valid.
struct StatsCall {
    std::string key;
    int64_t value;
};

int RecordStat(void* context, const char* key, int64_t value) {
    auto* calls = static_cast<std::vector<StatsCall>*>(context);
    // No manager lock may be held here: the callback may use the manager.
    void* probe = MemoryManager::Allocate(24, kFile, __LINE__, false);
    MemoryManager::Free(probe);
    MemoryManager::Free(MemoryManager::Allocate(5000, kFile, __LINE__, false));
    (void)MemoryManager::GetBucketFreeBytes();
    calls->push_back({key, value});
    // The value changes with each call, 10, 20, 30, so the test can tell that ReportStats hands
    // back the result of the last callback and not of an earlier one.
    return static_cast<int>(calls->size()) * 10;
}

// Stands in for the listener that reports free value slots; the fixed 1600 can be recognised as an
// exact difference in the totals.
class FakeValueSlotFreeBytes final : public IPoolFreeBytes {
public:
    uint64_t FreeBytes() override { return 1600; }
};
FakeValueSlotFreeBytes g_fakeValueSlotFreeBytes;

TEST_F(MemoryManagerTest, ReportStatsCallsBackAndPrintsTheFigures) {
    // Make sure the pools hold free cells, so every figure is non-zero.
    MemoryManager::Free(MemoryManager::Allocate(24, kFile, __LINE__, false));

    std::vector<StatsCall> calls;
    testing::internal::CaptureStdout();
    int result = MemoryManager::ReportStats(RecordStat, &calls, true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "quiet prints nothing";
    // Without pools there is no free figure, so the passthrough build reports two keys and leaves
    // out the middle one.
    ASSERT_EQ(calls.size(), kMemoryPassthrough ? 2u : 3u);
    EXPECT_EQ(result, static_cast<int>(calls.size()) * 10) << "the last callback's result";
    std::vector<std::string> keys;
    for (const StatsCall& call : calls) {
        keys.push_back(call.key);
        EXPECT_GT(call.value, 0) << call.key;
    }
    std::vector<std::string> expected = {"totalUsed", "free", "peakUsage"};
    if (kMemoryPassthrough) expected.erase(expected.begin() + 1);
    EXPECT_EQ(keys, expected);
    EXPECT_GE(calls.back().value, calls.front().value) << "peak covers the used figure";

    testing::internal::CaptureStdout();
    EXPECT_EQ(MemoryManager::ReportStats(nullptr, nullptr, false), 0);
    std::string printed = testing::internal::GetCapturedStdout();
    // Each line is rebuilt from the number it carries and must match exactly.
    std::vector<std::string> labels = {"Total memory used", "Free memory", "Peak memory used"};
    if (kMemoryPassthrough) labels.erase(labels.begin() + 1);
    std::string rebuilt;
    size_t at = 0;
    for (const std::string& label : labels) {
        long long value = -1;
        size_t start = printed.find(" = ", at);
        ASSERT_NE(start, std::string::npos) << printed;
        ASSERT_EQ(std::sscanf(printed.c_str() + start, " = %lld", &value), 1) << printed;
        char line[200];
        // The number is printed in decimal, in hexadecimal with at least eight digits, and in
        // units of 1048576 bytes: 3145728 gives 0x00300000 and 3.00MB. Comparing the joined lines
        // with the full output also catches an extra or missing line.
        std::snprintf(line, sizeof(line), "%s = %lld (0x%08llx) bytes %.2fMB\n", label.c_str(), value,
                      static_cast<unsigned long long>(value), static_cast<double>(value) / 1024 / 1024);
        rebuilt += line;
        at = printed.find('\n', start) + 1;
    }
    EXPECT_EQ(printed, rebuilt);

    // The object model's value-slot pool adds its free bytes. Its own
    // listener may be set already (other tests made objects); set it aside.
    IPoolFreeBytes* installed = MemoryManager_SetValueSlotFreeBytes(nullptr);
    int64_t used, free, peak;
    GetMemoryUsage(&used, &free, &peak);
    MemoryManager_SetValueSlotFreeBytes(&g_fakeValueSlotFreeBytes);
    int64_t usedWithHook, freeWithHook;
    GetMemoryUsage(&usedWithHook, &freeWithHook, nullptr);
    // The earlier listener goes back before the checks, so a failed expectation cannot leave the
    // fake one installed for later tests.
    MemoryManager_SetValueSlotFreeBytes(installed);
    EXPECT_EQ(freeWithHook, free + 1600);
    EXPECT_EQ(static_cast<uint64_t>(free), MemoryManager::GetBucketFreeBytes());
}

TEST_F(MemoryManagerTest, OutOfMemoryRaisesAndNonThrowingFormsGiveNull) {
    const uint64_t huge = UINT64_MAX - 15; // the header does not fit
    testing::internal::CaptureStdout();
    try {
        // This size is 18446744073709551600, so adding 16 wraps to 0. On the main thread the usage
        // figures are printed first and then the error is raised, which is why both are looked
        // for.
        MemoryManager::Allocate(huge, kFile, __LINE__, false);
        ADD_FAILURE() << "no error raised";
    } catch (const VVQXLException& error) {
        EXPECT_STREQ(error.what(),
                     "Memory allocation failed: Attempting to allocate 18446744073709551600 bytes\n");
    }
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("Total memory used = "), std::string::npos) << printed;
    EXPECT_NE(printed.find("Peak memory used = "), std::string::npos) << printed;

    EXPECT_EQ(MemoryAllocNoThrow(huge), nullptr);
    EXPECT_EQ(MemoryMalloc(huge), nullptr);
    EXPECT_EQ(MemoryCalloc(SIZE_MAX / 2, 4), nullptr) << "count x size overflows";

    char* block = static_cast<char*>(MemoryManager::Allocate(600, kFile, __LINE__, false));
    std::memset(block, 0x33, 600);
    // A failed resize differs from a failed allocation on the main thread: it returns null without
    // raising, and the old block still belongs to the caller.
    EXPECT_EQ(MemoryManager::Reallocate(block, huge, kFile, __LINE__), nullptr);
    for (int i = 0; i < 600; ++i)
        ASSERT_EQ(block[i], 0x33) << "the old block stays valid";
    MemoryManager::Free(block);
}

// Script errors belong to the main thread: a worker whose allocation fails
// gets the usage figures, the message and a null, never an exception.
TEST_F(MemoryManagerTest, OutOfMemoryOffTheMainThreadReportsAndGivesNull) {
    const uint64_t huge = UINT64_MAX - 15; // the header does not fit
    // The pointers start non-null and workerIsMain starts true, the opposite of what is expected,
    // so a worker that stopped before filling them in cannot pass the checks.
    struct Outcome {
        bool threw = false;
        void* block = reinterpret_cast<void*>(1);
        void* reallocated = reinterpret_cast<void*>(1);
        bool workerIsMain = true;
    } outcome;
    testing::internal::CaptureStdout();
    std::thread worker([&] {
        outcome.workerIsMain = IsMainThread();
        // An exception that left the thread function would end the process, so it is caught and
        // recorded, and the expectations are made on the main thread after the join.
        try {
            outcome.block = MemoryManager::Allocate(huge, kFile, __LINE__, true);
            char* small = static_cast<char*>(MemoryManager::Allocate(40, kFile, __LINE__, false));
            outcome.reallocated = MemoryManager::Reallocate(small, huge, kFile, __LINE__);
            // The refused resize did not release this block, so the worker still has to.
            MemoryManager::Free(small);
        } catch (...) {
            outcome.threw = true;
        }
    });
    worker.join();
    std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_FALSE(outcome.workerIsMain);
    EXPECT_FALSE(outcome.threw);
    EXPECT_EQ(outcome.block, nullptr);
    EXPECT_EQ(outcome.reallocated, nullptr);
    EXPECT_NE(printed.find("Total memory used = "), std::string::npos) << printed;
    EXPECT_NE(printed.find("Memory allocation failed: Attempting to allocate 18446744073709551600 bytes\n"),
              std::string::npos)
        << printed;

    // The main thread of the same process still raises.
    ASSERT_TRUE(IsMainThread());
    testing::internal::CaptureStdout();
    EXPECT_THROW(MemoryManager::Allocate(huge, kFile, __LINE__, false), VVQXLException);
    testing::internal::GetCapturedStdout();
}

TEST_F(MemoryManagerTest, CEntryPoints) {
    unsigned char* zeroed = static_cast<unsigned char*>(MemoryCalloc(30, 20));
    ASSERT_NE(zeroed, nullptr);
    for (int i = 0; i < 600; ++i)
        ASSERT_EQ(zeroed[i], 0) << i;
    EXPECT_EQ(MemoryCalloc(0, 20), nullptr);

    char* text = static_cast<char*>(MemoryMalloc(6));
    std::memcpy(text, "hello", 6);
    // The six bytes, terminator included, move from a small cell to a large block when pools are
    // on; the string comparison would run past the text if the terminator were lost.
    text = static_cast<char*>(MemoryRealloc(text, 4000));
    EXPECT_STREQ(text, "hello");
    char* copy = MemoryStrdup(text);
    EXPECT_STREQ(copy, "hello");
    EXPECT_NE(copy, text);
    EXPECT_EQ(MemoryStrdup(nullptr), nullptr);

    MemoryFree(copy);
    MemoryFree(text);
    MemoryFreeBlock(zeroed);
    MemoryFree(nullptr);
    void* block = MemoryAllocNoThrow(48);
    ASSERT_NE(block, nullptr);
    // MemoryAllocNoThrow hands out zero-filled memory; the last requested byte is enough to notice
    // clearing that stops short.
    EXPECT_EQ(static_cast<char*>(block)[47], 0);
    MemoryFreeBlock(block);
}

TEST_F(MemoryManagerTest, EnvironmentVariableCopy) {
    ASSERT_EQ(setenv("RUNNER_MM_TEST_VARIABLE", "Wert \xC3\xBC", 1), 0);
    // The result is a copy owned by the caller and released with MemoryFreeBlock, and its two-byte
    // UTF-8 character must arrive unchanged. A variable that is not set and a null name both give
    // null.
    char* value = GetEnvironmentVariableUTF8("RUNNER_MM_TEST_VARIABLE");
    ASSERT_NE(value, nullptr);
    EXPECT_STREQ(value, "Wert \xC3\xBC");
    MemoryFreeBlock(value);
    unsetenv("RUNNER_MM_TEST_VARIABLE");
    EXPECT_EQ(GetEnvironmentVariableUTF8("RUNNER_MM_TEST_VARIABLE"), nullptr);
    EXPECT_EQ(GetEnvironmentVariableUTF8(nullptr), nullptr);
}

TEST(ByteBufferTest, GrowsByHalfAgainAndKeepsContents) {
    // The new capacity is the larger of 1.5 times the old capacity and 1.5 times the bytes needed,
    // rounded down. With 100, 50 and 10 the 60 bytes would already fit, yet the buffer grows to
    // 150; with 100, 90 and 60 the need of 150 gives 225. For a single byte 1.5 becomes 1, which
    // still holds it.
    struct Case {
        uint32_t capacity, used, extra, expected;
    } cases[] = {
        {0, 0, 10, 15},     // empty: 1.5 x extra
        {100, 50, 10, 150}, // 1.5 x capacity
        {100, 90, 60, 225}, // 1.5 x (used + extra) is larger
        {0, 0, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.capacity);
        CByteBuffer buffer;
        if (c.capacity != 0) {
            buffer.m_data = static_cast<uint8_t*>(std::malloc(c.capacity));
            buffer.m_capacity = c.capacity;
            for (uint32_t i = 0; i < c.used; ++i)
                buffer.m_data[i] = static_cast<uint8_t>(i * 7);
            buffer.m_used = c.used;
        }
        ASSERT_TRUE(buffer.Grow(c.extra));
        EXPECT_EQ(buffer.m_capacity, c.expected);
        EXPECT_EQ(buffer.m_used, c.used);
        for (uint32_t i = 0; i < c.used; ++i)
            ASSERT_EQ(buffer.m_data[i], static_cast<uint8_t>(i * 7)) << i;
        // Writing the full capacity lets a memory checker notice storage smaller than the capacity
        // claims.
        std::memset(buffer.m_data, 0, buffer.m_capacity);
    }
}

// Page sizes of the size classes, to turn cell counts into pages.
struct ClassInfo {
    uint32_t cell;
    uint32_t page;
};
// These page sizes must match those of the real classes, because the thread test divides by them.
// A page holds one cell fewer than the plain quotient: 16383 cells in the 8-byte class and 15 in
// the 16384-byte class.
constexpr ClassInfo kClasses[] = {{8, 0x20000},   {16, 0x40000},   {32, 0x40000},   {64, 0x80000},
                                  {128, 0x80000}, {256, 0x100000}, {512, 0x200000}, {0x4000, 0x40000}};

TEST_F(MemoryManagerTest, ThreadsAllocateAndFreeAcrossEachOtherAndCountsBalance) {
    constexpr int kThreads = 8;
    constexpr int kIterations = 20000;
    struct Totals {
        uint32_t used, cells;
    } before[8];
    for (int i = 0; i < 8; ++i) {
        CBucketBase* pool = MemoryManager_GetBucketForSize(kClasses[i].cell);
        // The total of used and free cells is kept as well as the used count, since its growth
        // tells later how many pages the threads caused. With pools off there is no pool and the
        // entry is zero.
        before[i] = pool != nullptr
                        ? Totals{pool->GetUsedCount(), pool->GetUsedCount() + pool->GetFreeCount()}
                        : Totals{0, 0};
    }
    LargeStats largeBefore = GetLargeStats();

    struct Block {
        unsigned char* data;
        uint32_t size;
        unsigned char tag;
    };
    // Blocks put in the mailbox can be picked up by any worker, so many are freed on a thread
    // other than the one that allocated them.
    std::mutex mailboxLock;
    std::vector<Block> mailbox;
    std::atomic<int> errors{0};
    std::atomic<bool> finished{false};

    // Marking up to 32 bytes at both ends is cheap and still catches overlapping blocks and writes
    // past a neighbour's edge. For blocks shorter than 32 bytes the two ranges are the same.
    auto fill = [](const Block& b) {
        uint32_t n = b.size < 32 ? b.size : 32;
        std::memset(b.data, b.tag, n);
        std::memset(b.data + b.size - n, b.tag, n);
    };
    auto intact = [](const Block& b) {
        uint32_t n = b.size < 32 ? b.size : 32;
        for (uint32_t i = 0; i < n; ++i)
            if (b.data[i] != b.tag || b.data[b.size - 1 - i] != b.tag) return false;
        return true;
    };

    auto worker = [&](int id) {
        // The generator shifts and combines its own state, so a state of zero would stay zero for
        // ever; id + 1 avoids that for the first thread. The fixed seeds give each thread the same
        // number sequence on each run, though not the same interleaving.
        uint64_t state = 0x9E3779B97F4A7C15ull * (id + 1);
        auto next = [&state] {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            return state;
        };
        std::vector<Block> mine;
        for (int i = 0; i < kIterations; ++i) {
            uint64_t r = next();
            uint32_t size;
            // About four in five requests are 1 to 512 bytes and use the small classes. The others
            // take the 16384-byte class, the sizes 16383 to 16385 around it, or large blocks of
            // 513 to 4512 bytes, so the pool and large-block paths run at the same time.
            switch (r % 20) {
            case 0:
                size = 16384;
                break;
            case 1:
                size = 16383 + static_cast<uint32_t>((r >> 8) % 3);
                break;
            case 2:
            case 3:
                size = 513 + static_cast<uint32_t>((r >> 8) % 4000);
                break;
            default:
                size = 1 + static_cast<uint32_t>((r >> 8) % 512);
                break;
            }
            Block b{
                static_cast<unsigned char*>(MemoryManager::Allocate(size, kFile, __LINE__, (r & 64) != 0)),
                size, static_cast<unsigned char>(id * 32 + i)};
            fill(b);
            if ((r >> 20) % 8 == 0) {
                // Resize and check that the contents came along.
                uint32_t newSize = 1 + static_cast<uint32_t>((r >> 24) % 2000);
                // Only the first 32 bytes carry a known tag, and a smaller block keeps fewer.
                // Going from 300 to 20 bytes checks 20, going from 10 to 500 checks 10.
                uint32_t keep = b.size < newSize ? b.size : newSize;
                if (keep > 32) keep = 32;
                unsigned char* moved =
                    static_cast<unsigned char*>(MemoryManager::Reallocate(b.data, newSize, kFile, __LINE__));
                // After a failed resize the old block is still owned here, so it is freed to keep
                // the final counts exact.
                if (moved == nullptr) {
                    errors.fetch_add(1);
                    MemoryManager::Free(b.data);
                    continue;
                }
                for (uint32_t j = 0; j < keep; ++j)
                    if (moved[j] != b.tag) errors.fetch_add(1);
                b.data = moved;
                b.size = newSize;
                // The end of the block has moved with the new size, so both ends are marked again
                // before intact looks at them.
                fill(b);
            }
            if ((r >> 32) & 1) {
                std::lock_guard<std::mutex> hold(mailboxLock);
                mailbox.push_back(b);
            } else {
                mine.push_back(b);
            }
            // Free someone else's block, and trim our own.
            Block other{nullptr, 0, 0};
            {
                std::lock_guard<std::mutex> hold(mailboxLock);
                // The block is only taken out under the lock; checking and freeing happen after it
                // is released, so that frees from several threads really meet in the manager. The
                // last entry fills the gap, as the order does not matter.
                if (!mailbox.empty() && ((r >> 33) & 3) != 0) {
                    size_t index = (r >> 40) % mailbox.size();
                    other = mailbox[index];
                    mailbox[index] = mailbox.back();
                    mailbox.pop_back();
                }
            }
            if (other.data != nullptr) {
                if (!intact(other)) errors.fetch_add(1);
                MemoryManager::Free(other.data);
            }
            // Each round adds at most one block to the thread's own list, so this removes at most
            // one and keeps 48 live, picked at random so that cells do not return in the order
            // they were handed out.
            while (mine.size() > 48) {
                size_t index = (r >> 48) % mine.size();
                if (!intact(mine[index])) errors.fetch_add(1);
                MemoryManager::Free(mine[index].data);
                mine[index] = mine.back();
                mine.pop_back();
            }
        }
        for (const Block& b : mine) {
            if (!intact(b)) errors.fetch_add(1);
            MemoryManager::Free(b.data);
        }
    };

    // Statistics readers run alongside (pools making pages hold their lock
    // while they take the manager lock; the readers must not deadlock).
    std::thread reporter([&] {
        while (!finished.load()) {
            MemoryManager::ReportStats(nullptr, nullptr, true);
            int64_t used, free, peak;
            GetMemoryUsage(&used, &free, &peak);
            // The three figures of one call must agree with each other even while other threads
            // allocate; a peak below the used figure would mean they were read at different
            // moments.
            if (peak < used) errors.fetch_add(1);
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> threads;
    for (int id = 0; id < kThreads; ++id)
        threads.emplace_back(worker, id);
    for (std::thread& thread : threads)
        thread.join();
    // The flag is set after the workers have ended, so the reader runs against them for their
    // whole life. From here on the mailbox has no other user and can be read without its lock.
    finished.store(true);
    reporter.join();
    for (const Block& b : mailbox) {
        if (!intact(b)) errors.fetch_add(1);
        MemoryManager::Free(b.data);
    }
    EXPECT_EQ(errors.load(), 0);

    uint32_t pagesMade = 0;
    uint64_t pageBytes = 0;
    for (int i = 0; i < 8; ++i) {
        CBucketBase* pool = MemoryManager_GetBucketForSize(kClasses[i].cell);
        if (pool == nullptr) continue;
        SCOPED_TRACE(kClasses[i].cell);
        // Each block has been freed by now, many on threads that have ended, so a cell still held
        // by such a thread must not be counted as used.
        EXPECT_EQ(pool->GetUsedCount(), before[i].used);
        uint32_t cellsPerPage = kClasses[i].page / kClasses[i].cell - 1;
        uint32_t newCells = pool->GetUsedCount() + pool->GetFreeCount() - before[i].cells;
        // Pools grow by whole pages, so a remainder means that cells were lost or counted twice.
        EXPECT_EQ(newCells % cellsPerPage, 0u);
        pagesMade += newCells / cellsPerPage;
        // Each new page counts as 16 bytes plus the page plus one cell, for example 16 + 524288 +
        // 64 = 524368 in the 64-byte class.
        pageBytes +=
            static_cast<uint64_t>(newCells / cellsPerPage) * (16 + kClasses[i].page + kClasses[i].cell);
        pool->CheckFreeList();
    }
    LargeStats largeAfter = GetLargeStats();
    // The test's own large blocks are gone again, so the new pages are the whole difference in
    // blocks and bytes.
    EXPECT_EQ(largeAfter.blocks, largeBefore.blocks + pagesMade);
    EXPECT_EQ(largeAfter.bytes, largeBefore.bytes + pageBytes);
}

// The C heap keeps freed memory instead of handing it back at once (the
// software rasteriser frees megabytes a frame), and still serves blocks of
// a few megabytes from the heap rather than mapping each one afresh, whose
// pages would fault in on every use. The C allocator's own figures say so;
// a sanitizer's allocator has none.
TEST_F(MemoryManagerTest, TheCHeapKeepsLargeBlocksAndFreedMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || !defined(__GLIBC__)
    GTEST_SKIP() << "it reads the figures of glibc's allocator, which a sanitizer's allocator replaces";
#else
    // In these figures hblks is the number of blocks that have a mapping of their own, and arena
    // is the number of bytes obtained for the heap outside such mappings.
    const struct mallinfo2 before = mallinfo2();
    void* large = std::malloc(4u << 20);
    ASSERT_NE(large, nullptr);
    std::memset(large, 1, 4u << 20);
    // With its default settings glibc would start by giving a request of this size its own
    // mapping, so an unchanged count shows that the limit has been raised.
    EXPECT_EQ(mallinfo2().hblks, before.hblks) << "a 4 MiB block was mapped on its own";
    std::free(large);

    std::vector<void*> blocks;
    // The 64 blocks of 100 KiB come to 6.25 MiB, and each is written to so that its pages are
    // really in use.
    for (int i = 0; i < 64; ++i) {
        blocks.push_back(std::malloc(100u << 10));
        std::memset(blocks.back(), 1, 100u << 10);
    }
    const size_t heap = mallinfo2().arena;
    // Freeing in reverse order releases the newest blocks first, which tend to lie at the top of
    // the heap. That gives the allocator its best chance to return memory, so an unchanged arena
    // size is a real result.
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it)
        std::free(*it);
    EXPECT_EQ(mallinfo2().arena, heap) << "the heap was trimmed";
#endif
}

} // namespace
