// The narrowing text copy and the engine's arrays, the owning one freeing its
// texts whenever it destroys an entry.
#include "Base/Common.h"
#include "Platform/MemoryManager.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// WideToNarrowCopy.

TEST(WideToNarrowCopyTest, KeepsTheLowByteOfEachUnit) {
    struct Case {
        const char* name;
        std::vector<char16_t> wide;  // zero-terminated
        std::vector<uint8_t> narrow; // the whole block, terminator included
    };
    const std::vector<Case> cases = {
        {"empty", {0}, {0}},
        {"ASCII", {u'a', u'B', u'7', 0}, {'a', 'B', '7', 0}},
        {"Latin-1 unit", {0xC4, 0}, {0xC4, 0}},
        {"unit above 0xFF loses its high byte", {0x20AC, 0}, {0xAC, 0}},
        {"surrogate pair gives two bytes", {0xD801, 0xDC37, 0}, {0x01, 0x37, 0}},
        {"surrogate with a zero low byte", {0xD83D, 0xDE00, u'x', 0}, {0x3D, 0x00, 'x', 0}},
        {"stops at the first zero unit", {u'A', 0, u'B', 0}, {'A', 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char* narrow = WideToNarrowCopy(c.wide.data());
        ASSERT_NE(narrow, nullptr);
        EXPECT_EQ(std::vector<uint8_t>(narrow, narrow + c.narrow.size()), c.narrow);
        MemoryManager::Free(narrow);
    }
    EXPECT_EQ(WideToNarrowCopy(nullptr), nullptr);
}

// ---------------------------------------------------------------------------
// cArray and cOwningArrayFree.

// Large blocks are counted by the memory manager, so the texts here are
// large enough to be guarded blocks rather than pool cells.
constexpr uint64_t kTextBytes = 600;

uint32_t LargeBlocks() {
    uint32_t blocks = 0;
    MemoryManager_GetLargeBlockStats(nullptr, &blocks);
    return blocks;
}

// 1 when a block of this size is a guarded large block, else 0.
uint32_t LargeIfBig(uint64_t size) {
    return MemoryManager_GetBucketForSize(size) == nullptr ? 1u : 0u;
}

char* MakeText(char fill) {
    char* text = static_cast<char*>(MEMORY_ALLOC_ZERO(kTextBytes));
    std::memset(text, fill, kTextBytes - 1);
    return text;
}

// Fills the array with {text, null, text, ...}: even entries texts.
template <typename Array>
void Fill(Array& array, uint64_t length) {
    array.SetLength(length);
    for (uint64_t i = 0; i < length; i += 2)
        array[i] = MakeText(static_cast<char>('a' + i));
}

class OwningArrayTest : public testing::Test {
protected:
    void SetUp() override { MemoryManager_InitLock(); }
};

TEST_F(OwningArrayTest, DeletingAnOwningArrayFreesItsTextsAndBlocks) {
    struct Case {
        uint64_t length;
        uint32_t texts;
    };
    for (const Case c : {Case{3, 2}, Case{0, 0}}) {
        SCOPED_TRACE(testing::Message() << "length " << c.length);
        // Through a base pointer: the deleting destructor is virtual.
        cArray<char*>* array = new cOwningArrayFree<char*>();
        Fill(*array, c.length);
        const uint32_t blocks = LargeBlocks();
        const uint32_t itemBlock = c.length != 0 ? LargeIfBig(c.length * sizeof(char*)) : 0;
        delete array;
        EXPECT_EQ(blocks - LargeBlocks(), c.texts + itemBlock + LargeIfBig(sizeof(cOwningArrayFree<char*>)));
    }
}

TEST_F(OwningArrayTest, DestroyingInPlaceFreesTextsButNotTheRecord) {
    alignas(cOwningArrayFree<char*>) unsigned char storage[sizeof(cOwningArrayFree<char*>)];
    auto* array = ::new (storage) cOwningArrayFree<char*>();
    Fill(*array, 3);
    const uint32_t blocks = LargeBlocks();
    const uint32_t itemBlock = LargeIfBig(3 * sizeof(char*));
    array->~cOwningArrayFree<char*>();
    EXPECT_EQ(blocks - LargeBlocks(), 2 + itemBlock);
}

TEST_F(OwningArrayTest, DestroyItem) {
    struct Case {
        const char* name;
        uint64_t length;
        uint64_t index;
        bool result;
        uint32_t freed; // by the owning array
    };
    const Case cases[] = {
        {"text entry", 3, 0, true, 1},           {"null entry", 3, 1, true, 0}, {"last entry", 3, 2, true, 1},
        {"index at the length", 3, 3, false, 0}, {"no items", 0, 0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cOwningArrayFree<char*> owning;
        Fill(owning, c.length);
        uint32_t blocks = LargeBlocks();
        EXPECT_EQ(owning.DestroyItem(c.index), c.result);
        EXPECT_EQ(blocks - LargeBlocks(), c.freed);
        if (c.index < c.length) {
            EXPECT_EQ(owning[c.index], nullptr);
        }

        // The plain array only empties the entry.
        cArray<char*> plain;
        Fill(plain, c.length);
        char* const held = c.index < c.length ? plain[c.index] : nullptr;
        blocks = LargeBlocks();
        EXPECT_EQ(plain.DestroyItem(c.index), c.result);
        EXPECT_EQ(LargeBlocks(), blocks);
        if (c.index < c.length) {
            EXPECT_EQ(plain[c.index], nullptr);
        }
        if (held != nullptr) MemoryManager::Free(held);
        for (uint64_t i = 0; i < plain.GetLength(); ++i)
            if (plain[i] != nullptr) MemoryManager::Free(plain[i]);
    }
}

// Item blocks of 65 entries and more are large blocks too, so resizing them
// changes no pool page and the counts below are exact.
TEST_F(OwningArrayTest, SetLengthAndClearDestroyThroughTheOwningArray) {
    cOwningArrayFree<char*> array;
    Fill(array, 80); // texts at the even indices
    uint32_t blocks = LargeBlocks();
    array.SetLength(70); // frees the texts at 70 to 78
    EXPECT_EQ(blocks - LargeBlocks(), 5u);
    EXPECT_EQ(array.GetLength(), 70u);
    EXPECT_EQ(array[0][0], 'a');
    EXPECT_EQ(array[69], nullptr);

    blocks = LargeBlocks();
    array.SetLength(90); // new entries empty, nothing freed
    EXPECT_EQ(LargeBlocks(), blocks);
    for (uint64_t i = 70; i < 90; ++i)
        EXPECT_EQ(array[i], nullptr) << i;
    EXPECT_EQ(array[68][0], static_cast<char>('a' + 68));

    blocks = LargeBlocks();
    array.SetLength(0); // the 35 texts left and the item block
    EXPECT_EQ(blocks - LargeBlocks(), 36u);
    EXPECT_EQ(array.GetLength(), 0u);
    EXPECT_EQ(array.m_pItems, nullptr);

    Fill(array, 80);
    blocks = LargeBlocks();
    array.Clear();
    EXPECT_EQ(blocks - LargeBlocks(), 41u);
    EXPECT_EQ(array.GetLength(), 0u);
    EXPECT_EQ(array.m_pItems, nullptr);
    array.Clear(); // nothing to do
    EXPECT_EQ(array.GetLength(), 0u);
}

} // namespace
