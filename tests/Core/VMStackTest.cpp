// The interpreter's stack-page pool and stack growth.
#include "Core/Exception.h"
#include "Core/Internal/VMExec.h"
#include "Core/RuntimeOptions.h"
#include "Platform/Bucket.h"
#include "Platform/MemoryManager.h"

#include "RuntimeTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr uintptr_t kPageSize = 0x8000;

bool PageAligned(const uint8_t* page) {
    return (reinterpret_cast<uintptr_t>(page) & (kPageSize - 1)) == 0;
}

TEST(VMStackPagePool, AChunkHoldsThirtyOneAlignedPagesAndTheNextRequestMakesAnother) {
    // Take every free page, so the next request needs a fresh chunk.
    std::vector<uint8_t*> taken;
    while (g_VMStackPageBucket.GetFreeCount() > 0)
        taken.push_back(VMStackPageAlloc(false));

    std::vector<uint8_t*> chunk;
    for (uint32_t i = 0; i < 31; ++i) {
        chunk.push_back(VMStackPageAlloc(false));
        EXPECT_EQ(g_VMStackPageBucket.GetFreeCount(), 30u - i);
    }
    for (uint8_t* page : chunk)
        EXPECT_TRUE(PageAligned(page)) << static_cast<void*>(page);
    std::vector<uint8_t*> sorted = chunk;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "pages are distinct";
    // The 31 pages lie in one chunk of 1 MB + 32 KB + 16 bytes.
    EXPECT_LE(static_cast<uintptr_t>(sorted.back() - sorted.front()) + kPageSize,
              0x100000u + kPageSize + 16u);

    uint8_t* second = VMStackPageAlloc(false);
    EXPECT_EQ(g_VMStackPageBucket.GetFreeCount(), 30u) << "the 32nd page comes from a new chunk of 31";
    EXPECT_TRUE(PageAligned(second));
    EXPECT_TRUE(second < sorted.front() || second >= sorted.back() + kPageSize);

    // A page given back is handed out again; with zero set it is cleared.
    std::memset(second, 0xAB, kPageSize);
    VMStackBlockRelease(second);
    uint8_t* zeroed = VMStackPageAlloc(true);
    EXPECT_EQ(zeroed, second);
    EXPECT_TRUE(std::all_of(zeroed, zeroed + kPageSize, [](uint8_t b) { return b == 0; }));

    const uint32_t freeBefore = g_VMStackPageBucket.GetFreeCount();
    VMStackBlockRelease(zeroed);
    for (uint8_t* page : chunk)
        VMStackBlockRelease(page);
    for (uint8_t* page : taken)
        VMStackBlockRelease(page);
    EXPECT_EQ(g_VMStackPageBucket.GetFreeCount(), freeBefore + 1 + chunk.size() + taken.size());

    // A block that is no page goes back to the memory manager, not the pool.
    VMStackBlockRelease(static_cast<uint8_t*>(MEMORY_ALLOC(0xC000)));
    EXPECT_EQ(g_VMStackPageBucket.GetFreeCount(), freeBefore + 1 + chunk.size() + taken.size());
}

// A context over a fresh page with a bottom frame under one argument, the
// bytes between the stack pointer and the top filled with a pattern, and a
// try record on the frame.
class GrowVMStackTest : public testing::Test {
protected:
    void SetUp() override {
        m_savedArgs = g_pCurrentArgs;
        Init();
    }
    void TearDown() override {
        Release();
        g_pCurrentArgs = m_savedArgs;
    }

    void Init() {
        m_exec = {};
        m_exec.pStack = VMStackPageAlloc(false);
        m_exec.stackSize = kVMStackBlockSize;
        uint8_t* top = VMStackTop(&m_exec);
        m_exec.pArgs = reinterpret_cast<RValue*>(top - 16 - 16);
        m_exec.argCount = 1;
        auto* frame = reinterpret_cast<VMFrame*>(reinterpret_cast<uint8_t*>(m_exec.pArgs) - sizeof(VMFrame));
        std::memset(static_cast<void*>(frame), 0, sizeof(VMFrame));
        frame->marker = kVMFrameMarker;
        frame->frameDistance = -1;
        frame->pTry = &m_record;
        m_exec.pFrame = reinterpret_cast<uint8_t*>(frame);
        g_pCurrentArgs = m_exec.pArgs;
        m_record = {};
        m_record.previous = nullptr;
        m_record.stackOffset = 0x7000;
        m_record.argumentFrameOffset =
            static_cast<int32_t>(reinterpret_cast<uint8_t*>(m_exec.pArgs) - m_exec.pStack);
    }
    void Release() {
        // The record is the test's own.
        reinterpret_cast<VMFrame*>(m_exec.pFrame)->pTry = nullptr;
        VMStackBlockRelease(m_exec.pStack);
        m_exec.pStack = nullptr;
    }

    // The stack pointer with room bytes left below it; everything from there
    // to the frame holds a pattern.
    uint8_t* StackWithRoom(int32_t room) {
        uint8_t* stack = m_exec.pStack + room;
        for (uint8_t* p = stack; p < m_exec.pFrame; ++p)
            *p = static_cast<uint8_t>(reinterpret_cast<uintptr_t>(p) * 7 >> 3);
        m_contents.assign(stack, VMStackTop(&m_exec));
        return stack;
    }

    VMExec m_exec{};
    ScriptTryRecord m_record{};
    std::vector<uint8_t> m_contents;
    RValue* m_savedArgs = nullptr;
};

TEST_F(GrowVMStackTest, EnoughRoomLeavesEverythingInPlace) {
    for (int32_t room : {100 * 16, 1024}) {
        SCOPED_TRACE(room);
        uint8_t* stack = StackWithRoom(room);
        uint8_t* base = m_exec.pStack;
        uint8_t* frame = m_exec.pFrame;
        EXPECT_EQ(GrowVMStack(&m_exec, stack), stack);
        EXPECT_EQ(m_exec.pStack, base);
        EXPECT_EQ(m_exec.stackSize, kVMStackBlockSize);
        EXPECT_EQ(m_exec.pFrame, frame);
        EXPECT_EQ(m_record.stackOffset, 0x7000);
    }
}

TEST_F(GrowVMStackTest, LittleRoomMovesTheStackSixteenKilobytesDeeper) {
    bool first = true;
    for (int32_t room : {1023, 10 * 16}) {
        SCOPED_TRACE(room);
        if (!first) {
            Release();
            Init();
        }
        first = false;
        uint8_t* oldBase = m_exec.pStack;
        uint8_t* stack = StackWithRoom(room);
        const ptrdiff_t frameFromTop = VMStackTop(&m_exec) - m_exec.pFrame;
        const ptrdiff_t argsFromTop = VMStackTop(&m_exec) - reinterpret_cast<uint8_t*>(m_exec.pArgs);
        const uint32_t freePages = g_VMStackPageBucket.GetFreeCount();

        uint8_t* moved = GrowVMStack(&m_exec, stack);

        EXPECT_NE(m_exec.pStack, oldBase);
        EXPECT_EQ(m_exec.stackSize, kVMStackBlockSize + kVMStackGrowth);
        EXPECT_EQ(moved - m_exec.pStack, room + kVMStackGrowth);
        EXPECT_TRUE(std::equal(m_contents.begin(), m_contents.end(), moved))
            << "values above the top unchanged";
        EXPECT_EQ(VMStackTop(&m_exec) - m_exec.pFrame, frameFromTop);
        EXPECT_EQ(VMStackTop(&m_exec) - reinterpret_cast<uint8_t*>(m_exec.pArgs), argsFromTop);
        EXPECT_EQ(g_pCurrentArgs, m_exec.pArgs);
        EXPECT_EQ(VMInnermostFrame(&m_exec)->marker, kVMFrameMarker);
        // The record's offsets from the base follow the contents.
        EXPECT_EQ(m_record.stackOffset, 0x7000 + kVMStackGrowth);
        EXPECT_EQ(m_exec.pStack + m_record.argumentFrameOffset, reinterpret_cast<uint8_t*>(m_exec.pArgs));
        EXPECT_EQ(g_VMStackPageBucket.GetFreeCount(), freePages + 1) << "the old page went back to the pool";

        // A grown block is no page: growing again frees it to the memory manager.
        uint8_t* again = GrowVMStack(&m_exec, m_exec.pStack + 16);
        EXPECT_EQ(m_exec.stackSize, kVMStackBlockSize + 2 * kVMStackGrowth);
        EXPECT_EQ(again - m_exec.pStack, 16 + kVMStackGrowth);
        EXPECT_EQ(g_VMStackPageBucket.GetFreeCount(), freePages + 1);
    }
}

TEST_F(GrowVMStackTest, EachGrowthAddsAtLeastHalfTheStack) {
    // From 64 KB with nearly no room left: 32 KB more, not one 16 KB step.
    GrowVMStack(&m_exec, StackWithRoom(16));
    GrowVMStack(&m_exec, m_exec.pStack + 16);
    ASSERT_EQ(m_exec.stackSize, kVMStackBlockSize + 2 * kVMStackGrowth);
    uint8_t* again = GrowVMStack(&m_exec, m_exec.pStack + 16);
    EXPECT_EQ(m_exec.stackSize, 0x18000);
    EXPECT_EQ(again - m_exec.pStack, 16 + 0x8000);
    EXPECT_TRUE(std::equal(m_contents.begin(), m_contents.end(), VMStackTop(&m_exec) - m_contents.size()))
        << "values above the top unchanged";
}

// A stack that would pass its limit is a stack overflow of the running code
// (under -headless the runtime error; otherwise the process ends), and the
// stack is left as it was.
TEST_F(GrowVMStackTest, GrowingPastTheLimitIsAStackOverflow) {
    const bool savedHeadless = g_Headless;
    g_Headless = true;
    m_exec.pName = "gml_Script_runaway";
    uint8_t* const base = m_exec.pStack;
    uint8_t* const stack = StackWithRoom(16);
    struct Case {
        int32_t size;
        int64_t extra;
    } const cases[] = {
        {kVMStackLimit, 0}, {kVMStackLimit - kVMStackGrowth + 1, 0}, {kVMStackBlockSize, kVMStackLimit}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        // Only the size is looked at before the report; the block stays the page.
        m_exec.stackSize = c.size;
        testing::internal::CaptureStdout();
        const std::string message = runtime_test::RaisedBy([&] { GrowVMStackBy(&m_exec, stack, c.extra); });
        const std::string output = testing::internal::GetCapturedStdout();
        EXPECT_EQ(message, "Stack overflow detected - gml_Script_runaway");
        EXPECT_NE(output.find("Stack Overflow detected!!! exiting...\n"), std::string::npos);
        EXPECT_EQ(m_exec.pStack, base);
        EXPECT_EQ(m_exec.stackSize, c.size);
    }
    m_exec.stackSize = kVMStackBlockSize;
    g_Headless = savedHeadless;
}

} // namespace
