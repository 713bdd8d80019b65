// The memory manager's per-thread caches: cells a thread holds come back to
// the pools when it ends, the figures count every cell once while threads
// hold cells, and a thread that allocates after its cache was released still
// works.
#include "Platform/Bucket.h"
#include "Platform/MemoryManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

constexpr const char* kFile = "MemoryManagerThreadCacheTest.cpp";

class ThreadCacheTest : public testing::Test {
protected:
    void SetUp() override {
        if (kMemoryPassthrough) GTEST_SKIP() << "pools are off in the passthrough build";
        MemoryManager_InitLock();
    }
};

// A one-shot gate a thread waits at until the test opens it.
class Gate {
public:
    void Open() {
        std::lock_guard<std::mutex> hold(m_lock);
        m_open = true;
        m_changed.notify_all();
    }
    void Wait() {
        std::unique_lock<std::mutex> hold(m_lock);
        m_changed.wait(hold, [this] { return m_open; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_open = false;
};

struct Counts {
    uint32_t used;
    uint32_t cells; // used + free: every cell carved so far
};

Counts CountsOf(CBucketBase* pool) {
    uint32_t used = pool->GetUsedCount();
    return {used, used + pool->GetFreeCount()};
}

// The page size of a size class.
uint32_t PageSizeOf(uint32_t cellSize) {
    switch (cellSize) {
    case 8:
        return 0x20000;
    case 16:
    case 32:
    case 0x4000:
        return 0x40000;
    case 64:
    case 128:
        return 0x80000;
    case 256:
        return 0x100000;
    default:
        return 0x200000;
    }
}

std::vector<void*> AllocateCells(uint64_t size, int count) {
    std::vector<void*> cells;
    for (int i = 0; i < count; ++i)
        cells.push_back(MemoryManager::Allocate(size, kFile, __LINE__, false));
    return cells;
}

// The cells a new thread is handed, which it frees before it ends.
std::vector<void*> AllocateAndFreeOnNewThread(uint64_t size, int count) {
    std::vector<void*> cells;
    std::thread thread([&] {
        cells = AllocateCells(size, count);
        for (void* cell : cells)
            MemoryManager::Free(cell);
    });
    thread.join();
    return cells;
}

TEST_F(ThreadCacheTest, CellsAThreadHoldsComeBackToThePoolWhenItEnds) {
    constexpr uint64_t kSize = 400; // the 512-byte class
    constexpr int kCells = 20;
    CBucketBase* pool = MemoryManager_GetBucketForSize(kSize);
    const Counts before = CountsOf(pool);

    // The first thread frees its cells into its cache and stays alive.
    std::vector<void*> firstCells;
    Gate freed, finish;
    std::thread first([&] {
        firstCells = AllocateCells(kSize, kCells);
        for (void* cell : firstCells)
            MemoryManager::Free(cell);
        freed.Open();
        finish.Wait();
    });
    freed.Wait();
    Counts whileHeld = CountsOf(pool);
    EXPECT_EQ(whileHeld.used, before.used) << "cells in a cache count as free";

    // Meanwhile another thread gets none of them: they are the first
    // thread's alone.
    std::vector<void*> otherCells = AllocateAndFreeOnNewThread(kSize, kCells);
    const Counts afterOther = CountsOf(pool);
    std::set<void*> held(firstCells.begin(), firstCells.end());
    ASSERT_EQ(held.size(), static_cast<size_t>(kCells));
    for (void* cell : otherCells)
        EXPECT_EQ(held.count(cell), 0u) << "a cell held by a live thread was handed out again";

    finish.Open();
    first.join();
    Counts afterExit = CountsOf(pool);
    EXPECT_EQ(afterExit.used, before.used);
    EXPECT_EQ(afterExit.cells, afterOther.cells) << "no cell got lost or counted twice";

    // The ended thread's cells are on the pool's list again: a new thread
    // is handed exactly those first.
    std::vector<void*> laterCells = AllocateAndFreeOnNewThread(kSize, kCells);
    EXPECT_EQ(std::set<void*>(laterCells.begin(), laterCells.end()), held);
    EXPECT_EQ(CountsOf(pool).used, before.used);
}

TEST_F(ThreadCacheTest, FiguresCountEveryCellOnceWhileThreadsHoldCells) {
    constexpr int kThreads = 8;
    constexpr int kSteps = 20000;
    constexpr int kKept = 40; // blocks each thread still holds at the end
    const uint64_t sizes[] = {8, 16, 24, 64, 100, 256, 300, 512, 16384, 2000};
    constexpr int kSizes = sizeof(sizes) / sizeof(sizes[0]);

    std::vector<CBucketBase*> pools;
    std::vector<Counts> before;
    for (uint64_t size : sizes) {
        CBucketBase* pool = MemoryManager_GetBucketForSize(size);
        if (pool == nullptr || std::find(pools.begin(), pools.end(), pool) != pools.end()) continue;
        pools.push_back(pool);
        before.push_back(CountsOf(pool));
    }
    uint64_t largeBytesBefore;
    uint32_t largeBlocksBefore;
    MemoryManager_GetLargeBlockStats(&largeBytesBefore, &largeBlocksBefore);

    // Threads pass blocks to each other through a mailbox, so most frees are
    // of another thread's block.
    struct Block {
        void* data;
        uint64_t size;
    };
    std::mutex mailboxLock;
    std::vector<Block> mailbox;
    std::vector<std::vector<Block>> kept(kThreads);
    std::atomic<int> ready{0};
    Gate release;

    auto worker = [&](int id) {
        uint64_t state = 0x9E3779B97F4A7C15ull * (id + 1);
        auto next = [&state] {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            return state;
        };
        std::vector<Block> mine;
        for (int step = 0; step < kSteps; ++step) {
            uint64_t r = next();
            uint64_t size = sizes[r % kSizes];
            Block block{MemoryManager::Allocate(size, kFile, __LINE__, (r & 256) != 0), size};
            std::memset(block.data, id, size);
            if ((r >> 16) & 1) {
                std::lock_guard<std::mutex> hold(mailboxLock);
                mailbox.push_back(block);
            } else {
                mine.push_back(block);
            }
            Block other{nullptr, 0};
            {
                std::lock_guard<std::mutex> hold(mailboxLock);
                if (!mailbox.empty() && ((r >> 20) & 1) != 0) {
                    other = mailbox.back();
                    mailbox.pop_back();
                }
            }
            MemoryManager::Free(other.data);
            while (mine.size() > 64) {
                size_t index = (r >> 32) % mine.size();
                MemoryManager::Free(mine[index].data);
                mine[index] = mine.back();
                mine.pop_back();
            }
        }
        while (mine.size() > kKept) {
            MemoryManager::Free(mine.back().data);
            mine.pop_back();
        }
        kept[id] = mine;
        ready.fetch_add(1);
        release.Wait();
    };
    std::vector<std::thread> threads;
    for (int id = 0; id < kThreads; ++id)
        threads.emplace_back(worker, id);
    while (ready.load() < kThreads)
        std::this_thread::yield();

    // What is still allocated: the kept blocks and the mailbox.
    std::vector<Block> live = mailbox;
    for (const std::vector<Block>& blocks : kept)
        live.insert(live.end(), blocks.begin(), blocks.end());
    auto expectFigures = [&](const char* when) {
        SCOPED_TRACE(when);
        uint64_t largeBytes = 0;
        uint32_t largeBlocks = 0;
        std::vector<uint32_t> liveCells(pools.size(), 0);
        for (const Block& block : live) {
            CBucketBase* pool = MemoryManager_GetBucketForSize(block.size);
            if (pool == nullptr) {
                largeBytes += block.size;
                ++largeBlocks;
                continue;
            }
            ++liveCells[std::find(pools.begin(), pools.end(), pool) - pools.begin()];
        }
        uint32_t pagesMade = 0;
        uint64_t pageBytes = 0;
        for (size_t i = 0; i < pools.size(); ++i) {
            SCOPED_TRACE(pools[i]->GetCellSize());
            Counts now = CountsOf(pools[i]);
            EXPECT_EQ(now.used, before[i].used + liveCells[i]);
            uint32_t cellSize = pools[i]->GetCellSize();
            uint32_t pageSize = PageSizeOf(cellSize);
            uint32_t cellsPerPage = pageSize / cellSize - 1;
            EXPECT_EQ((now.cells - before[i].cells) % cellsPerPage, 0u) << "cells come in whole pages";
            uint32_t pages = (now.cells - before[i].cells) / cellsPerPage;
            pagesMade += pages;
            pageBytes += static_cast<uint64_t>(pages) * (16 + pageSize + cellSize);
        }
        uint64_t bytes;
        uint32_t blocks;
        MemoryManager_GetLargeBlockStats(&bytes, &blocks);
        EXPECT_EQ(blocks, largeBlocksBefore + largeBlocks + pagesMade);
        EXPECT_EQ(bytes, largeBytesBefore + largeBytes + pageBytes);
    };

    expectFigures("threads alive, holding cells in their caches");
    release.Open();
    for (std::thread& thread : threads)
        thread.join();
    expectFigures("threads ended");

    for (const Block& block : live) {
        const unsigned char* bytes = static_cast<const unsigned char*>(block.data);
        EXPECT_TRUE(std::all_of(bytes, bytes + block.size, [&](unsigned char b) { return b == bytes[0]; }))
            << "a block was overwritten while it was allocated";
        MemoryManager::Free(block.data);
    }
    live.clear();
    expectFigures("everything freed");
}

// Allocates and frees in its destructor, which runs after the memory
// manager's own cache of the thread was given back (it is made first, so it
// goes last).
struct LateUser {
    ~LateUser() {
        if (!armed) return;
        void* cell = MemoryManager::Allocate(24, kFile, __LINE__, true);
        worked->store(cell != nullptr && static_cast<char*>(cell)[23] == 0);
        MemoryManager::Free(cell);
        MemoryManager::Free(MemoryManager::Allocate(24, kFile, __LINE__, false));
    }
    bool armed = false;
    std::atomic<bool>* worked = nullptr;
};
thread_local LateUser t_lateUser;

TEST_F(ThreadCacheTest, AThreadAllocatesAfterItsCacheWasGivenBack) {
    CBucketBase* pool = MemoryManager_GetBucketForSize(24);
    const Counts before = CountsOf(pool);
    std::atomic<bool> worked{false};
    std::thread thread([&] {
        t_lateUser.worked = &worked;
        t_lateUser.armed = true;
        MemoryManager::Free(MemoryManager::Allocate(24, kFile, __LINE__, false));
    });
    thread.join();
    EXPECT_TRUE(worked.load());
    EXPECT_EQ(CountsOf(pool).used, before.used);
}

TEST_F(ThreadCacheTest, EveryCellOfFreshPagesIsFoundFromItsAddress) {
    // More cells than two pages of the 8-byte class hold, so the first and
    // last cells of whole pages (which share 4 KiB granules with whatever
    // the heap put next to the page) are among them.
    constexpr int kCells = 2 * 16383 + 100;
    CBucketBase* pool = MemoryManager_GetBucketForSize(8);
    const uint32_t usedBefore = pool->GetUsedCount();
    std::vector<void*> cells = AllocateCells(8, kCells);
    // Large blocks made in between lie next to the pages.
    std::vector<void*> large;
    for (int i = 0; i < 8; ++i)
        large.push_back(MemoryManager::Allocate(600 + i * 1000, kFile, __LINE__, false));
    EXPECT_EQ(pool->GetUsedCount(), usedBefore + kCells);
    for (void* cell : cells) {
        ASSERT_FALSE(MemoryManager::IsManagedBlock(cell)) << cell;
        ASSERT_EQ(MemoryManager::Reallocate(cell, 8, kFile, __LINE__), cell) << "its size is its cell's";
    }
    for (void* block : large)
        EXPECT_TRUE(MemoryManager::IsManagedBlock(block));
    for (void* cell : cells)
        MemoryManager::Free(cell);
    for (void* block : large)
        MemoryManager::Free(block);
    EXPECT_EQ(pool->GetUsedCount(), usedBefore);
}

} // namespace
