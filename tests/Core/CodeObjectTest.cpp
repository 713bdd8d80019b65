#include "Core/Code.h"
#include "Core/CompiledGame.h"
#include "Core/Internal/LoadedGameData.h"
#include "Core/Internal/VMExec.h"
#include "Core/Method.h"
#include "Core/RuntimeOptions.h"
#include "Core/Variable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Instruction words used below.
constexpr uint32_t kPushDouble = 0xC0000000u; // push.d with an 8-byte operand
// The low five bits of the top byte select the row of g_VMHandlers: 0xD9 gives 0x19, and likewise
// 0x07 gives 7, 0x45 gives 5 and 0x9C gives 0x1C.
constexpr uint32_t kCallInt = 0xD9020000u;    // call.i, function index operand
constexpr uint32_t kConvIntToValue = 0x07520000u;
// The scope is the low half word read as signed: 0xFFF9 is -7, while the 0xFFFE used further down
// is -2.
constexpr uint32_t kPopLocalValue = 0x4555FFF9u; // pop.v.v, scope -7, operand word
constexpr uint32_t kRet = 0x9C0F0000u;

RValue& ScriptRoutine(CInstance*, CInstance*, RValue& result, int, RValue**) {
    return result;
}
void EventRoutine(CInstance*, CInstance*) {}

// Builds a game data block: texts, instruction streams and code-entry
// records at known offsets. Offset 0 is kept unused (it means "no name").
class BlockBuilder {
public:
    // Four zero bytes occupy offset 0, so the first item added lands at offset 4.
    BlockBuilder() : m_bytes(4, 0) {}

    uint32_t Text(const char* text) {
        const uint32_t at = Size();
        // The + 1 copies the terminating zero as well, which readers of the text rely on.
        m_bytes.insert(m_bytes.end(), text, text + std::strlen(text) + 1);
        // Padding keeps the next word on a multiple of 4: "walk_step" takes 10 bytes with its zero
        // and is padded to 12.
        Align();
        return at;
    }
    uint32_t Words(const std::vector<uint32_t>& words) {
        const uint32_t at = Size();
        for (uint32_t word : words)
            U32(word);
        return at;
    }
    // A new-layout record: name, length, locals, flags, stream offset
    // (relative to the field), extra value.
    uint32_t Record(uint32_t name, uint32_t length, uint16_t locals, uint16_t flags, uint32_t stream,
                    int32_t extra) {
        const uint32_t at = Size();
        U32(name);
        U32(length);
        U16(locals);
        U16(flags);
        // The stream field sits 12 bytes into the record, after two words and two half words. A
        // stream at 16 with its record at 24 is stored as 16 - 36 = -20, which wraps in the
        // unsigned word and comes out right when the reader adds it back.
        U32(stream - (at + 12));
        U32(static_cast<uint32_t>(extra));
        return at;
    }
    void U32(uint32_t value) {
        // Values are stored in the byte order of the machine running the test, the same order in
        // which the instruction words are read.
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&value);
        m_bytes.insert(m_bytes.end(), bytes, bytes + 4);
    }
    void U16(uint16_t value) {
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&value);
        m_bytes.insert(m_bytes.end(), bytes, bytes + 2);
    }
    uint32_t Size() const { return static_cast<uint32_t>(m_bytes.size()); }
    // Installs the block; it must not change afterwards.
    uint8_t* Install() {
        // The block is used in place, not copied: tests find streams at this base plus an offset.
        // A later append could move the vector's storage, and the builder has to outlive every use
        // of the block.
        GameData_SetBlock(m_bytes.data(), m_bytes.size());
        return m_bytes.data();
    }

private:
    void Align() {
        while (m_bytes.size() % 4 != 0)
            m_bytes.push_back(0);
    }
    std::vector<uint8_t> m_bytes;
};

class CodeObjectTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_savedCompiled = g_CompiledCode;
        m_savedLayout = g_VariableNewLayout;
        // The list may already hold codes from elsewhere, so the tests compare against this
        // starting head and count rather than null and zero.
        m_firstCode = g_pFirstCode;
        m_codeCount = g_TotalCodeBlocks;
    }
    void TearDown() override {
        g_CompiledCode = m_savedCompiled;
        g_VariableNewLayout = m_savedLayout;
        SetCompiledFunctionTable(nullptr, 0);
        GameData_Reset();
        // Fails if a test leaves a CCode linked or unlinks one wrongly. Codes on the stack are
        // gone by now, because the test body ends before TearDown.
        EXPECT_EQ(g_pFirstCode, m_firstCode);
        EXPECT_EQ(g_TotalCodeBlocks, m_codeCount);
    }

    bool m_savedCompiled = false;
    bool m_savedLayout = true;
    CCode* m_firstCode = nullptr;
    int32_t m_codeCount = 0;
};

TEST_F(CodeObjectTest, CompiledEntriesTakeNameFunctionAndScriptFlag) {
    CompiledFunction table[] = {
        {"qxl_Script_move", ScriptRoutine, nullptr},
        {"qxl_GlobalScript_init", ScriptRoutine, nullptr},
        {"qxl_Object_obj_player_Create_0", EventRoutine, nullptr},
        {"qxl_Scrip", EventRoutine, nullptr},
    };
    SetCompiledFunctionTable(table, 4);
    g_CompiledCode = true;
    // Both script prefixes give 1. The shortened name qxl_Scrip gives 0, which shows that a
    // partial prefix is not enough, and also that a name shorter than the prefix is handled.
    const int32_t expected[] = {1, 1, 0, 0};
    for (int32_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(table[i].name);
        CCode code(i, 0);
        // Compares addresses, not text: the code points at the table's own name, so the table has
        // to outlive it.
        EXPECT_EQ(code.m_pName, table[i].name);
        EXPECT_EQ(code.m_pFunction, &table[i]);
        EXPECT_EQ(code.m_scriptFlag, expected[i]);
        EXPECT_STREQ(code.m_pSource, "");
        EXPECT_EQ(code.m_pVM, nullptr);
        EXPECT_EQ(code.m_kind, 1);
        EXPECT_EQ(code.m_value.kind, VALUE_UNSET);
    }
}

TEST_F(CodeObjectTest, IndexBit31IsAKindBitAndOutOfRangeGivesAnEmptyCode) {
    CompiledFunction table[] = {{"qxl_Script_make", ScriptRoutine, nullptr}};
    SetCompiledFunctionTable(table, 1);
    g_CompiledCode = true;
    // Only bit 31 is set, so the remaining index is 0 and selects the first row. The bit survives
    // as the sign of m_kindBits.
    CCode constructor(static_cast<int32_t>(0x80000000u), 2);
    EXPECT_EQ(constructor.m_index, 0);
    EXPECT_EQ(constructor.m_pFunction, &table[0]);
    EXPECT_LT(constructor.m_kindBits, 0);
    EXPECT_EQ(constructor.m_kind, 3);

    CCode outside(7, 0);
    EXPECT_EQ(outside.m_pName, nullptr);
    EXPECT_EQ(outside.m_pFunction, nullptr);
    EXPECT_EQ(outside.m_kindBits, 0);
}

// Index -5 matches no record or routine, which leaves objects that matter only for their place in
// the list. The constructor links at the head and the destructor unlinks.
TEST_F(CodeObjectTest, CodeListPutsNewObjectsFirstAndUnlinksAnyOne) {
    auto* a = new CCode(-5, 0);
    auto* b = new CCode(-5, 0);
    auto* c = new CCode(-5, 0);
    EXPECT_EQ(g_pFirstCode, c);
    EXPECT_EQ(c->m_pNext, b);
    EXPECT_EQ(b->m_pNext, a);
    EXPECT_EQ(g_TotalCodeBlocks, m_codeCount + 3);
    delete b; // from the middle
    EXPECT_EQ(c->m_pNext, a);
    delete c; // the head
    EXPECT_EQ(g_pFirstCode, a);
    EXPECT_EQ(g_TotalCodeBlocks, m_codeCount + 1);
    delete a;
}

TEST_F(CodeObjectTest, BytecodeEntryReadsItsRecordAndDebugInformation) {
    g_CompiledCode = false;
    g_VariableNewLayout = true;
    BlockBuilder block;
    const uint32_t name = block.Text("walk_step");
    const uint32_t stream = block.Words({kConvIntToValue, kRet});
    // The top three bits hold the kind bits and the low bits the argument count, giving 0xA003.
    // The reader must separate them again into 5 and 3.
    const uint16_t flags = static_cast<uint16_t>((5u << 13) | 3u); // kind bits 5, 3 arguments
    const uint32_t record = block.Record(name, 8, 2, flags, stream, 42);
    uint8_t* base = block.Install();
    const uint32_t offsets[] = {record};
    GameData_SetCodeEntries(offsets, 1);
    // The first word counts the words after it. Two are claimed, so the debug stream starts at the
    // second word and is 2 * 4 = 8 bytes long; 0x99 lies within the table but outside the stream.
    uint32_t debugWords[] = {2, 0x11, 0x22, 0x99};
    const CodeDebugInfo debug[] = {{"x = 1;", debugWords, 4}};
    GameData_SetDebugInfo(debug, 1);

    CCode code(0, 1);
    EXPECT_STREQ(code.m_pName, "walk_step");
    ASSERT_NE(code.m_pVM, nullptr);
    EXPECT_EQ(code.m_pVM->m_pCode, base + stream);
    EXPECT_EQ(code.m_pVM->m_size, 8);
    EXPECT_EQ(code.m_pVM->m_localsCount, 2);
    EXPECT_EQ(code.m_pVM->m_flags, flags);
    EXPECT_EQ(code.m_scriptFlag, 42);
    EXPECT_EQ(code.m_localsCount, 2);
    EXPECT_EQ(code.m_argumentCount, 3);
    EXPECT_EQ(code.m_kindBits, 5);
    EXPECT_STREQ(code.m_pSource, "x = 1;");
    EXPECT_EQ(code.m_pSource2, code.m_pSource);
    ASSERT_NE(code.m_pVMDebug, nullptr);
    EXPECT_EQ(code.m_pVMDebug->m_pCode, reinterpret_cast<uint8_t*>(debugWords + 1));
    EXPECT_EQ(code.m_pVMDebug->m_size, 8);
    EXPECT_EQ(code.m_kind, 2);
}

// An old record has only a name and a length before its instructions, so the stream begins 8 bytes
// in. Locals, argument count and script flag have no field there and come out as 0.
TEST_F(CodeObjectTest, OldLayoutRecordHoldsItsStreamInline) {
    g_CompiledCode = false;
    g_VariableNewLayout = false;
    BlockBuilder block;
    const uint32_t name = block.Text("old");
    const uint32_t record = block.Size();
    block.U32(name);
    block.U32(4);
    block.U32(kRet);
    uint8_t* base = block.Install();
    const uint32_t offsets[] = {record};
    GameData_SetCodeEntries(offsets, 1);

    CCode code(0, 0);
    ASSERT_NE(code.m_pVM, nullptr);
    EXPECT_EQ(code.m_pVM->m_pCode, base + record + 8);
    EXPECT_EQ(code.m_pVM->m_size, 4);
    EXPECT_EQ(code.m_localsCount, 0);
    EXPECT_EQ(code.m_argumentCount, 0);
    EXPECT_EQ(code.m_scriptFlag, 0);
    EXPECT_EQ(code.m_pVMDebug, nullptr);
}

TEST_F(CodeObjectTest, MalformedRecordsGiveACodeWithoutBytecode) {
    g_CompiledCode = false;
    g_VariableNewLayout = true;
    BlockBuilder block;
    const uint32_t name = block.Text("ok");
    const uint32_t stream = block.Words({kRet});
    // A braced list is evaluated from left to right, so the records are laid out in the order
    // shown and each offset matches its place in the array.
    const uint32_t records[] = {
        block.Record(name, 400, 0, 0, stream, 0),         // stream runs past the end
        block.Record(name, 4, 0, 0, 0x7FFFFF00u, 0),      // stream starts outside
        block.Record(0x7FFFFFF0u, 4, 0, 0, stream, 0),    // name outside
        block.Record(name, 0x80000000u, 0, 0, stream, 0), // length that is no size
    };
    const uint32_t lastByte = block.Size() - 1;
    block.Install();
    // The last two offsets attack the record header itself: one leaves a single byte in the block,
    // and 0xFFFFFFF0 plus a header size would wrap past zero in 32-bit arithmetic.
    const uint32_t offsets[] = {records[0], records[1], records[2], records[3], lastByte, 0xFFFFFFF0u};
    GameData_SetCodeEntries(offsets, 6);
    for (int32_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        CodeRecord record;
        EXPECT_FALSE(GameData_ReadCodeRecord(i, &record));
        CCode code(i, 0);
        EXPECT_EQ(code.m_pVM, nullptr);
        // The name is dropped even where it was readable, as in the first two records: a record is
        // taken whole or not at all.
        EXPECT_EQ(code.m_pName, nullptr);
    }
}

TEST_F(CodeObjectTest, DebugWordTablesAreCheckedAgainstTheirLength) {
    // The count word itself takes up room. A count of 3 needs 4 words and fits exactly, while a
    // count of 4 needs 5 and is refused.
    uint32_t fits[] = {3, 1, 2, 3};
    uint32_t tooLong[] = {4, 1, 2, 3};
    uint32_t empty[] = {0};
    const CodeDebugInfo debug[] = {
        {nullptr, fits, 4}, {nullptr, tooLong, 4}, {nullptr, empty, 1}, {"s", nullptr, 0}};
    GameData_SetDebugInfo(debug, 4);
    EXPECT_EQ(GetCodeRecord(0), fits);
    EXPECT_EQ(GetCodeRecord(1), nullptr);
    // A count of zero is valid and yields the table's address, unlike a missing or oversized
    // table, which yields null.
    EXPECT_EQ(GetCodeRecord(2), empty);
    EXPECT_EQ(GetCodeRecord(3), nullptr);
    EXPECT_EQ(GetCodeRecord(4), nullptr);
    EXPECT_EQ(GetCodeRecord(-1), nullptr);
    // Source text is independent of the word table, so entry 3 still has its text although it has
    // no words.
    EXPECT_STREQ(GameData_GetSourceText(3), "s");
}

TEST_F(CodeObjectTest, StringTableAndGameDataPointers) {
    BlockBuilder block;
    const uint32_t hello = block.Size();
    block.U32(5);
    block.Text("hello");
    const uint32_t unterminated = block.Size();
    block.U32(3);
    block.U32(0x41414141u); // "AAAA" running into the end of the block
    uint8_t* base = block.Install();
    // Besides the good string and the unterminated one, these are offset 0, which means no string,
    // an offset with only two bytes left for the length word, and one far outside. The loop below
    // adds indexes 5, the table's count, and -1.
    const uint32_t offsets[] = {hello, 0, unterminated, block.Size() - 2, 0xFFFFFFFFu};
    GameData_SetStringTable(offsets, 5);
    EXPECT_STREQ(GameData_GetString(0), "hello");
    for (int32_t index : {1, 2, 3, 4, 5, -1})
        EXPECT_EQ(GameData_GetString(index), nullptr) << index;

    EXPECT_TRUE(IsGameDataPointer(base));
    EXPECT_TRUE(IsGameDataPointer(base + block.Size() - 1));
    // The end of the range is exclusive: the last byte belongs to the block, the address after it
    // does not.
    EXPECT_FALSE(IsGameDataPointer(base + block.Size()));
    EXPECT_FALSE(IsGameDataPointer(base - 1));
    EXPECT_FALSE(IsGameDataPointer(nullptr));
}

// ---------------------------------------------------------------------------
// VMBuffer

// A buffer over words of its own (freed with the buffer).
VMBuffer* OwnBuffer(const std::vector<uint32_t>& words) {
    auto* buffer = new VMBuffer();
    buffer->m_size = static_cast<int32_t>(words.size() * 4);
    // The stream needs an allocation of its own because deleting the buffer frees it; pointing at
    // the vector's storage would free memory the vector owns.
    buffer->m_pCode = static_cast<uint8_t*>(MEMORY_ALLOC(words.size() * 4));
    std::memcpy(buffer->m_pCode, words.data(), words.size() * 4);
    return buffer;
}

std::vector<int32_t> WordIndex(const VMBuffer& buffer) {
    // The table has one item per whole stream word plus one for the end. An item holds the
    // instruction number where an instruction starts, -1 for an operand word and 0 at the end.
    return std::vector<int32_t>(buffer.m_pWordIndex, buffer.m_pWordIndex + buffer.m_size / 4 + 1);
}

TEST(VMBufferTest, OneInstructionWithAnEightByteOperand) {
    VMBuffer* buffer = OwnBuffer({kPushDouble, 0, 0x40000000u});
    buffer->Prepare();
    EXPECT_EQ(CountVMInstructions(buffer->m_pCode, buffer->m_size), 1);
    EXPECT_EQ(buffer->m_pHandlers[0], g_VMHandlers[0]);
    // The handler list is indexed by instruction, not by word, and a null follows the last one.
    EXPECT_EQ(buffer->m_pHandlers[1], nullptr);
    EXPECT_EQ(WordIndex(*buffer), (std::vector<int32_t>{0, -1, -1, 0}));
    VMHandler* handlers = buffer->m_pHandlers;
    // A second call must keep the existing tables; building new ones would lose the first pair and
    // change pointers already handed out.
    buffer->Prepare(); // once only
    EXPECT_EQ(buffer->m_pHandlers, handlers);
    delete buffer;
}

TEST(VMBufferTest, PrepareBindsTheFastPaths) {
    VMBuffer* buffer = OwnBuffer({
        kCallInt | 1,
        5, // built-in index
        kCallInt | 1,
        100003, // script index
        kCallInt,
        499999, // not a script: the table's call
        kCallInt,
        500000, // extension function 0: the table's call
        kCallInt,
        500001,          // extension range
        kConvIntToValue, // conv.i.v
        0x07250000u,     // conv.v.i: no fast path
        kPopLocalValue,
        12, // pop.v.v local
        0x4555FFFEu,
        12, // pop.v.v other scope
        kRet,
    });
    buffer->Prepare();
    // A fast path is bound only when operand or types qualify: calls by the range of their
    // function index, conversions by int to value, pops by the local scope. Everything else falls
    // back to the handler its opcode selects in g_VMHandlers.
    const VMHandler expected[] = {
        CallBuiltinFastPath,
        CallScriptFastPath,
        g_VMHandlers[0x19],
        g_VMHandlers[0x19],
        g_VMHandlers[0x19],
        IntToRealFastPath,
        g_VMHandlers[7],
        PopLocalFastPath,
        g_VMHandlers[5],
        g_VMHandlers[0x1C],
        nullptr,
    };
    for (size_t i = 0; i < std::size(expected); ++i)
        EXPECT_EQ(buffer->m_pHandlers[i], expected[i]) << "instruction " << i;
    // The 17 stream words give 18 items. Calls and pops take two words each, so instruction 5, the
    // first conversion, starts at word 10, directly followed by instruction 6 at word 11.
    EXPECT_EQ(WordIndex(*buffer),
              (std::vector<int32_t>{0, -1, 1, -1, 2, -1, 3, -1, 4, -1, 5, 6, 7, -1, 8, -1, 9, 0}));
    delete buffer;
}

TEST(VMBufferTest, OperandsRunningPastTheStreamAreNotRead) {
    // A call whose operand word is missing, then a trailing half word.
    auto* buffer = new VMBuffer();
    buffer->m_pCode = static_cast<uint8_t*>(MEMORY_ALLOC_ZERO(6));
    const uint32_t call = kCallInt;
    std::memcpy(buffer->m_pCode, &call, 4);
    buffer->m_size = 6;
    buffer->Prepare();
    // With no index to read, the call cannot be sorted into a range and keeps the table's handler.
    EXPECT_EQ(buffer->m_pHandlers[0], g_VMHandlers[0x19]);
    EXPECT_EQ(buffer->m_pHandlers[1], nullptr);
    // 6 / 4 + 1 gives two items: the call and the end. The half word gets none.
    EXPECT_EQ(WordIndex(*buffer), (std::vector<int32_t>{0, 0}));
    delete buffer;

    VMBuffer empty;
    empty.Prepare();
    // Even an empty stream gets tables, holding just the closing null and the closing 0, so they
    // can be read without a special case.
    ASSERT_NE(empty.m_pHandlers, nullptr);
    EXPECT_EQ(empty.m_pHandlers[0], nullptr);
    EXPECT_EQ(empty.m_pWordIndex[0], 0);
}

class SharedStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (uint32_t word : {kConvIntToValue, kPushDouble, 0u, 0u, kRet})
            m_block.U32(word);
        m_base = m_block.Install();
    }
    void TearDown() override { GameData_Reset(); }
    VMBuffer* Buffer() {
        auto* buffer = new VMBuffer();
        // The stream starts after the builder's four unused bytes and has 5 words, or 20 bytes.
        // They form three instructions, because the push takes two operand words.
        buffer->m_pCode = m_base + 4;
        buffer->m_size = 20;
        return buffer;
    }
    BlockBuilder m_block;
    uint8_t* m_base = nullptr;
};

TEST_F(SharedStreamTest, SecondBufferSharesTablesAndFreesNothing) {
    VMBuffer* first = Buffer();
    VMBuffer* second = Buffer();
    first->Prepare();
    second->Prepare();
    // Both buffers have the same stream address, so the second takes over the first's tables
    // instead of building its own.
    EXPECT_EQ(second->m_pHandlers, first->m_pHandlers);
    EXPECT_EQ(second->m_pWordIndex, first->m_pWordIndex);

    second->FreeDebugTables(); // not the buffer that built them
    EXPECT_EQ(second->m_pHandlers, first->m_pHandlers);
    delete second;
    // The first buffer's tables are intact, and so is the game data stream.
    EXPECT_EQ(first->m_pHandlers[0], IntToRealFastPath);
    EXPECT_EQ(first->m_pWordIndex[1], 1);
    // Deleting the second buffer must not free the stream, since it lies inside the installed
    // block.
    EXPECT_EQ(first->m_pCode[0], kConvIntToValue & 0xFF);

    first->FreeDebugTables();
    EXPECT_EQ(first->m_pHandlers, nullptr);
    EXPECT_EQ(first->m_pWordIndex, nullptr);
    // Prepared again, it builds fresh tables.
    first->Prepare();
    ASSERT_NE(first->m_pHandlers, nullptr);
    EXPECT_EQ(first->m_pHandlers[1], g_VMHandlers[0]);
    delete first;
}

TEST_F(SharedStreamTest, TablesOutliveTheBufferThatBuiltThem) {
    VMBuffer* first = Buffer();
    VMBuffer* second = Buffer();
    first->Prepare();
    second->Prepare();
    delete first;
    // Still readable (the sanitizer build checks the memory).
    EXPECT_EQ(second->m_pHandlers[0], IntToRealFastPath);
    // Three instructions occupy slots 0 to 2, so slot 3 is the closing null.
    EXPECT_EQ(second->m_pHandlers[3], nullptr);
    // A third buffer over the stream now builds its own tables.
    VMBuffer* third = Buffer();
    third->Prepare();
    // The second buffer is still alive and holding the old tables, so their memory cannot have
    // been reused and different addresses prove a new build.
    EXPECT_NE(third->m_pHandlers, second->m_pHandlers);
    delete second;
    delete third;
}

TEST_F(SharedStreamTest, BufferWhoseOwnerFreedTheTablesBuildsItsOwn) {
    VMBuffer* first = Buffer();
    first->Prepare();
    // The buffer that built the tables frees them here, and they must no longer be offered to
    // others: the second buffer would otherwise pick up freed memory.
    first->FreeDebugTables();
    VMBuffer* second = Buffer();
    second->Prepare();
    ASSERT_NE(second->m_pHandlers, nullptr);
    EXPECT_EQ(second->m_pHandlers[0], IntToRealFastPath);
    first->Prepare(); // shares the second's tables now
    EXPECT_EQ(first->m_pHandlers, second->m_pHandlers);
    // The roles are now reversed: the first buffer only borrows, so deleting it first must leave
    // the second's tables for the second to release.
    delete first;
    delete second;
}

} // namespace
