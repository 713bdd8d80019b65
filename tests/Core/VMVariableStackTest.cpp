// The stack handlers (dup, the swap forms, popz) called directly on a stack
// block of their own, where the test can look at every byte they write.
#include "Core/Exception.h"
#include "Core/Internal/VMExec.h"
#include "Core/Internal/VMVariable.h"
#include "Platform/MemoryManager.h"
#include "RuntimeTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using runtime_test::RaisedBy;

// Instruction words.
constexpr uint32_t Dup(uint32_t typeByte, uint32_t field) {
    // The type byte sits in bits 16 to 23 and the field in the low 16 bits. For a plain dup the
    // field is the number of entries to copy less one: Dup(5, 1) is 0x86050001 and copies two.
    return 0x86000000u | (typeByte << 16) | field;
}
constexpr uint32_t DupSwap(uint32_t typeByte, uint32_t n, uint32_t m) {
    // Bit 15 selects the swap form, with n in the low bits and m from bit 11, so n has to stay
    // below 2048 and m below 16. DupSwap(2, 1, 2) gives 0x86029001.
    return Dup(typeByte, 0x8000u | n | (m << 11));
}
// pop with first type .e: second type, d (low byte, in words) and the stack
// pointer move (second byte, in words).
constexpr uint32_t PopSwap(uint32_t secondType, int8_t d, int8_t move) {
    // Both signed bytes pass through uint8_t first, as a negative value would otherwise
    // sign-extend over the neighbouring fields. PopSwap(2, 1, 1) gives 0x452F0101.
    return 0x450F0000u | (secondType << 20) | (static_cast<uint32_t>(static_cast<uint8_t>(move)) << 8) |
           static_cast<uint8_t>(d);
}

// Stands in for the interpreter loop: the stack grows down from m_top, and a handler's returned
// pointer has to be stored in m_sp before the helpers can see its effect.
class VMVariableStackTest : public testing::Test {
protected:
    static constexpr int32_t kSize = 4096;

    void SetUp() override {
        runtime_test::BeginRuntimeTest();
        m_exec.stackSize = kSize;
        m_exec.pStack = static_cast<uint8_t*>(MEMORY_ALLOC_ZERO(kSize));
        m_top = m_exec.pStack + kSize;
        m_sp = m_top;
    }
    void TearDown() override {
        // Whatever values the test left on the stack.
        for (RValue* value : m_owned)
            value->ReleaseIfCounted();
        // Released after the values, because m_owned points into this block. The pointer is read
        // from m_exec since a growing dup may have replaced the block.
        VMStackBlockRelease(m_exec.pStack);
        runtime_test::EndRuntimeTest();
    }

    // Copies the bytes without touching a reference count, so the new slot takes over the
    // reference that the argument held.
    void PushValue(const RValue& value) {
        m_sp -= sizeof(RValue);
        std::memcpy(m_sp, static_cast<const void*>(&value), sizeof(RValue));
    }
    void PushString(const char* text) {
        RValue value;
        CreateStringValue(&value, text);
        PushValue(value);
    }
    void PushInt(int32_t n) {
        m_sp -= 4;
        std::memcpy(m_sp, &n, 4);
    }
    RValue* ValueAt(int32_t entry) { return reinterpret_cast<RValue*>(m_sp + entry * sizeof(RValue)); }
    std::string TextAt(int32_t entry) { return RValueGetCString(ValueAt(entry)); }
    // Counts in 4-byte entries, whereas ValueAt counts in 16-byte ones.
    int32_t IntAt(int32_t entry) {
        int32_t n;
        std::memcpy(&n, m_sp + entry * 4, 4);
        return n;
    }
    // The values from the top down to the stack top are the test's to release.
    void OwnAllValues() {
        // Everything between m_sp and m_top must be an RValue here. The stored pointers refer to
        // slots in the block, so call this after the last handler that moves values or the stack.
        for (uint8_t* at = m_sp; at < m_top; at += sizeof(RValue))
            m_owned.push_back(reinterpret_cast<RValue*>(at));
    }

    VMExec m_exec{};
    uint8_t* m_top = nullptr;
    uint8_t* m_sp = nullptr;
    std::vector<RValue*> m_owned;
};

TEST_F(VMVariableStackTest, DupOfValuesSharesCountedPayloads) {
    PushString("Q");
    PushString("P");
    ValueString* p = ValueAt(0)->pString;
    uint8_t* before = m_sp;
    m_sp = DoDup(Dup(5, 1), m_sp, nullptr, &m_exec);
    EXPECT_EQ(before - m_sp, 32) << "two entries pushed";
    OwnAllValues();
    const std::vector<std::string> texts = {TextAt(0), TextAt(1), TextAt(2), TextAt(3)};
    EXPECT_EQ(texts, (std::vector<std::string>{"P", "Q", "P", "Q"}));
    EXPECT_EQ(ValueAt(0)->pString, p) << "a value copy shares the string";
    // One reference belongs to the original slot and one to the copy; teardown releases both.
    EXPECT_EQ(p->refCount.load(), 2);
}

TEST_F(VMVariableStackTest, DupOfStringsMakesIndependentRecords) {
    RValue text;
    CreateStringValue(&text, "text");
    // Type 6 entries are bare 8-byte string pointers, not 16-byte values.
    m_sp -= 8;
    std::memcpy(m_sp, &text.pString, 8);
    m_sp = DoDup(Dup(6, 0), m_sp, nullptr, &m_exec);
    ValueString* copy;
    ValueString* original;
    std::memcpy(&copy, m_sp, 8);
    std::memcpy(&original, m_sp + 8, 8);
    EXPECT_NE(copy, original);
    EXPECT_STREQ(copy->text, "text");
    EXPECT_NE(copy->text, original->text);
    EXPECT_EQ(copy->refCount.load(), 1);
    EXPECT_EQ(original->refCount.load(), 1);
    // Bare pointers cannot go into m_owned, so each is wrapped in a temporary value to drop its
    // one reference.
    for (ValueString* record : {copy, original}) {
        RValue value;
        value.pString = record;
        value.kind = VALUE_STRING;
        value.ReleaseIfCounted();
    }
}

TEST_F(VMVariableStackTest, DupOfMoreThanTheRoomGrowsTheStack) {
    // 200 values (3,200 bytes) above the top of a block with 4,096 bytes in all.
    for (int i = 0; i < 200; ++i) {
        RValue number;
        number.val = i;
        number.kind = VALUE_REAL;
        PushValue(number);
    }
    // Only 4096 - 3200 = 896 bytes are left, too few for another 3200.
    m_sp = DoDup(Dup(5, 199), m_sp, nullptr, &m_exec);
    ASSERT_GE(m_exec.stackSize, kSize + 3200);
    // Measured from the new block's end, because growth keeps the contents at the same distance
    // from the top: 400 values take 6400 bytes.
    EXPECT_EQ(m_exec.pStack + m_exec.stackSize - m_sp, 400 * 16);
    EXPECT_EQ(reinterpret_cast<RValue*>(m_sp)[0].val, 199.0);
    EXPECT_EQ(reinterpret_cast<RValue*>(m_sp)[199].val, 0.0);
    EXPECT_EQ(reinterpret_cast<RValue*>(m_sp)[200].val, 199.0);
    // The old top pointed into the replaced block.
    m_top = m_exec.pStack + m_exec.stackSize;
}

TEST_F(VMVariableStackTest, SwapForms) {
    struct Case {
        const char* name;
        uint32_t word;
        std::vector<int32_t> before; // 32-bit entries from the top
        std::vector<int32_t> after;
        int32_t moved; // bytes the stack pointer moves
    };
    // In dup swap the top n entries go beneath the next m. In pop swap the top entry goes beneath
    // the d words under it, then the pointer moves: {1, 2, 3} becomes {2, 1, 3}, and a move of one
    // word drops the 2.
    const Case cases[] = {
        {"dup swap n=1 m=2", DupSwap(2, 1, 2), {1, 2, 3, 4}, {2, 3, 1, 4}, 0},
        {"dup swap n=2 m=1", DupSwap(2, 2, 1), {1, 2, 3, 4}, {3, 1, 2, 4}, 0},
        {"dup swap m=0", DupSwap(2, 2, 0), {1, 2, 3}, {1, 2, 3}, 0},
        {"pop swap d=s", PopSwap(2, 1, 0), {1, 2, 3}, {2, 1, 3}, 0},
        {"pop swap d=2s", PopSwap(2, 2, 0), {1, 2, 3, 4}, {2, 3, 1, 4}, 0},
        {"pop swap, then move", PopSwap(2, 1, 1), {1, 2, 3}, {1, 3}, 4},
        {"pop swap d=0", PopSwap(2, 0, 0), {1, 2}, {1, 2}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_sp = m_top;
        // Pushed in reverse so that the first number listed ends up on top.
        for (auto it = c.before.rbegin(); it != c.before.rend(); ++it)
            PushInt(*it);
        uint8_t* before = m_sp;
        const VMHandler handler = (c.word >> 24) == 0x86u ? DoDup : Pop;
        m_sp = handler(c.word, m_sp, nullptr, &m_exec);
        EXPECT_EQ(m_sp - before, c.moved);
        std::vector<int32_t> after;
        // Reads all the way to m_top, so entries below the swapped ones are checked as well.
        for (int32_t i = 0; m_sp + i * 4 < m_top; ++i)
            after.push_back(IntAt(i));
        EXPECT_EQ(after, c.after);
    }

    // dupswap of values moves them without reference counting.
    m_sp = m_top;
    PushString("R");
    PushString("Q");
    PushString("P");
    ValueString* p = ValueAt(0)->pString;
    m_sp = DoDup(DupSwap(5, 1, 2), m_sp, nullptr, &m_exec);
    OwnAllValues();
    EXPECT_EQ(TextAt(0) + TextAt(1) + TextAt(2), "QRP");
    EXPECT_EQ(p->refCount.load(), 1);
}

TEST_F(VMVariableStackTest, MalformedSwapsAndDupsStop) {
    PushInt(1);
    EXPECT_EQ(RaisedBy([&] { Pop(PopSwap(2, 4, 0), m_sp, nullptr, &m_exec); }),
              "Pop :: Execution Error - Instruction malformed")
        << "the entries lie beyond the stack top";
    // One plus three 4-byte entries need 16 bytes, but only the single pushed integer exists.
    EXPECT_EQ(RaisedBy([&] { DoDup(DupSwap(2, 1, 3), m_sp, nullptr, &m_exec); }),
              "DoDup :: Execution Error - 16 bytes below the top do not exist");
    EXPECT_EQ(RaisedBy([&] { DoDup(DupSwap(4, 1, 0), m_sp, nullptr, &m_exec); }),
              "Argument type 4 currently unhandled by DoDup swap mode");
    // A type byte above 6 does nothing.
    EXPECT_EQ(DoDup(DupSwap(0x25, 1, 0), m_sp, nullptr, &m_exec), m_sp);
    // The low digit 5 alone would mean a value, so this shows that the whole type byte counts.
    EXPECT_EQ(DoDup(Dup(0x15, 0), m_sp, nullptr, &m_exec), m_sp);
}

TEST_F(VMVariableStackTest, PopzDiscardsByType) {
    struct Case {
        uint32_t type;
        int32_t bytes;
    };
    const Case cases[] = {{0, 8}, {1, 4}, {2, 4}, {3, 8}, {4, 4}, {15, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // The result is not stored, so each case starts from the same m_sp.
        EXPECT_EQ(DoPopDiscard(0x9E000000u | (c.type << 16), m_sp, nullptr, &m_exec) - m_sp, c.bytes);
    }
    PushString("released");
    ValueString* record = ValueAt(0)->pString;
    // The extra reference keeps the record alive through the discard, so its count can still be
    // read.
    record->refCount.fetch_add(1);
    EXPECT_EQ(DoPopDiscard(0x9E050000u, m_sp, nullptr, &m_exec) - m_sp, 16);
    EXPECT_EQ(record->refCount.load(), 1) << "the value's reference was released";
    // m_sp was not advanced, so entry 0 is still the discarded slot, through which teardown drops
    // the extra reference.
    m_owned.push_back(ValueAt(0));
}

} // namespace
