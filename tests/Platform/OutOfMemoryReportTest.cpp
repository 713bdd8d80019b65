// The out-of-memory report: it allocates nothing itself, hands the reserve
// back, and ends the run with exit code 1 when raising the error would need
// memory that is not there.
#include "Platform/MemoryManager.h"

#include "../Platform/MemoryListenersSupport.h"
#include "Platform/MainThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr const char* kFile = "OutOfMemoryReportTest.cpp";

// Refuses every guarded block and counts the requests.
std::atomic<int> g_refused{0};
bool RefuseAll(uint64_t, bool) {
    g_refused.fetch_add(1);
    return true;
}

// What the handler saw: its message and how many guarded blocks had been
// asked for by then.
std::string g_handledMessage;
int g_refusedWhenHandled = -1;
void RecordingHandler(const char* message) {
    g_refusedWhenHandled = g_refused.load();
    g_handledMessage = message;
}

// A handler that needs memory of its own, as raising a script error does.
void AllocatingHandler(const char*) {
    void* block = MemoryManager::Allocate(4000, kFile, __LINE__, false);
    MemoryManager::Free(block);
}

class OutOfMemoryReportTest : public testing::Test {
protected:
    void SetUp() override {
        MemoryManager_InitLock();
        ASSERT_TRUE(IsMainThread());
        g_refused = 0;
        g_handledMessage.clear();
        g_refusedWhenHandled = -1;
    }
    void TearDown() override {
        MemoryManager_SetAllocationRefusal(nullptr);
        MemoryManager_SetOutOfMemoryHandler(m_savedHandler);
        // The next guarded block takes the reserve again.
        MemoryManager::Free(MemoryManager::Allocate(2000, kFile, __LINE__, false));
    }
    IOutOfMemoryHandler* m_savedHandler = MemoryManager_SetOutOfMemoryHandler(nullptr);
};

TEST_F(OutOfMemoryReportTest, ReportAllocatesNothingAndHandsTheReserveBack) {
    ASSERT_TRUE(MemoryManager_HasOutOfMemoryReserve());
    MemoryManager_SetOutOfMemoryHandler(HandlerOf<RecordingHandler>());
    MemoryManager_SetAllocationRefusal(RefusalOf<RefuseAll>());
    struct Case {
        uint64_t size;
        const char* message;
    };
    const Case cases[] = {
        {1000, "Memory allocation failed: Attempting to allocate 1000 bytes\n"},
        {uint64_t{1} << 40, "Memory allocation failed: Attempting to allocate 1099511627776 bytes\n"},
    };
    for (const Case& c : cases) {
        g_refused = 0;
        testing::internal::CaptureStdout();
        void* block = MemoryManager::Allocate(c.size, kFile, __LINE__, false);
        std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(block, nullptr);
        EXPECT_EQ(g_handledMessage, c.message);
        // Only the failed request itself reached the heap: the usage
        // figures and the message needed no block.
        EXPECT_EQ(g_refusedWhenHandled, 1) << c.size;
        EXPECT_EQ(g_refused.load(), 1) << c.size;
        EXPECT_NE(printed.find("Total memory used = "), std::string::npos) << printed;
        EXPECT_FALSE(MemoryManager_HasOutOfMemoryReserve()) << "the reserve went back to the heap";
    }

    MemoryManager_SetAllocationRefusal(nullptr);
    void* block = MemoryManager::Allocate(2000, kFile, __LINE__, false);
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(MemoryManager_HasOutOfMemoryReserve()) << "taken again once memory is there";
    MemoryManager::Free(block);
}

// Growth through Reallocate reports through the same path when its caller
// asks (the containers do): same message, same handler.
TEST_F(OutOfMemoryReportTest, ReportForAFailedReallocation) {
    MemoryManager_SetOutOfMemoryHandler(HandlerOf<RecordingHandler>());
    testing::internal::CaptureStdout();
    MemoryManager_ReportOutOfMemory(123456);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_handledMessage, "Memory allocation failed: Attempting to allocate 123456 bytes\n");
}

// When the handler cannot get memory either, nothing is raised: the first
// message is printed and the process ends with exit code 1, not a signal
// and not a second report inside the first.
TEST_F(OutOfMemoryReportTest, FailureInsideTheReportEndsWithExitCodeOne) {
    EXPECT_EXIT(
        {
            MemoryManager_SetOutOfMemoryHandler(HandlerOf<AllocatingHandler>());
            MemoryManager_SetAllocationRefusal(RefusalOf<RefuseAll>());
            MemoryManager::Allocate(1000, kFile, __LINE__, false);
            std::fprintf(stderr, "the allocation returned\n");
            std::_Exit(3);
        },
        testing::ExitedWithCode(1), "Memory allocation failed: Attempting to allocate 1000 bytes\n");
}

} // namespace

namespace {

// Refuses requests of a megabyte and more.
bool RefuseLarge(uint64_t size, bool) {
    return size >= (uint64_t{1} << 20);
}

} // namespace

// A standard container grown to a size a script or a file chose: growth the
// library cannot have, or the test hook refuses, is reported through the
// handler and leaves the container as it was.
TEST_F(OutOfMemoryReportTest, ContainerGrowthThatCannotBeHadIsReported) {
    MemoryManager_SetOutOfMemoryHandler(HandlerOf<RecordingHandler>());
    std::vector<uint64_t> values(3, 7);
    struct Case {
        const char* label;
        uint64_t count;
        bool grows;
    };
    const Case cases[] = {
        {"small", 1000, true},
        {"refused by the hook", uint64_t{1} << 20, false},
        {"past the library's most", values.max_size() / 2 + 1, false},
    };
    MemoryManager_SetAllocationRefusal(RefusalOf<RefuseLarge>());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        g_handledMessage.clear();
        const size_t before = values.size();
        const bool grown =
            MemoryManager_GrowOrReport(c.count * sizeof(uint64_t), [&] { values.resize(c.count); });
        EXPECT_EQ(grown, c.grows);
        EXPECT_EQ(g_handledMessage.empty(), c.grows);
        EXPECT_EQ(values.size(), c.grows ? c.count : before);
    }
    MemoryManager_SetAllocationRefusal(nullptr);
    // Past the library's most without the hook too (std::length_error).
    g_handledMessage.clear();
    EXPECT_FALSE(MemoryManager_GrowOrReport(0, [&] { values.resize(values.max_size() + 1); }));
    EXPECT_FALSE(g_handledMessage.empty());
}
