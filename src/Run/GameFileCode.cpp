// The code, variable and function chunks (CODE, VARI, FUNC): the code entry
// table, the old bytecode conversion and the fix-ups that resolve every
// variable and function name and write its id into each of its occurrences
// in the bytecode.
#include "Core/Function.h"
#include "Core/Internal/LoadedGameData.h"
#include "Core/Internal/VMListing.h"
#include "Core/Variable.h"
#include "Platform/Console.h"
#include "Run/GameFile.h"
#include "Run/GameFileChunkRows.h"
#include "Run/GameFileState.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

// New opcode (bits 24..28) for each old opcode (the low five bits of the old
// top byte). The six old comparisons 17..22 become the one comparison 21.
constexpr uint8_t kOldOpcodeMap[32] = {0,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
                                       20, 21, 21, 21, 21, 21, 21, 22, 23, 24, 25, 26, 27, 28, 29, 31};
constexpr uint32_t kCompareOpcode = 21;

// The low bits of a word taken as a signed number of that many bits (1 to
// 32).
int64_t SignedLowBits(uint32_t word, int bits) {
    if (bits == 32) return static_cast<int32_t>(word);
    const uint32_t mask = (1u << bits) - 1u;
    const uint32_t value = word & mask;
    const uint32_t sign = 1u << (bits - 1);
    return (value & sign) != 0 ? static_cast<int64_t>(value) - (int64_t{1} << bits)
                               : static_cast<int64_t>(value);
}

// Occurrences of all names together cannot outnumber the words of the block:
// a chain longer than that runs in circles.
class OccurrenceBudget {
public:
    explicit OccurrenceBudget(uint64_t blockSize) : m_left(blockSize / 4) {}
    bool Take(int64_t count) {
        if (count < 0 || static_cast<uint64_t>(count) > m_left) return false;
        m_left -= static_cast<uint64_t>(count);
        return true;
    }

private:
    uint64_t m_left;
};

// ---------------------------------------------------------------------------
// Occurrence chains.
//
// One step of a chain at occurrence offset `at`: the word at `at +
// kWordOffset` is read, rewritten, and its old value gives the distance to the
// next occurrence. A step is valid when `at >= kMinAt` and the word lies
// inside the block; a step also reads the kReadsBefore bytes before the word.

// Variables: the word after the occurrence keeps its top five bits and takes
// the id below them; the distance is its low kStepBits bits (28 in the
// current layout, 29 in the old one).
template <int kStepBits>
struct VariableSteps {
    static constexpr int64_t kMinAt = 0;
    static constexpr uint64_t kWordOffset = 4;
    static constexpr uint64_t kReadsBefore = 0;
    static uint32_t NewWord(GameDataCursor&, uint64_t, uint32_t old, uint32_t id) {
        return (old & 0xF8000000u) | (id & 0x07FFFFFFu);
    }
    static int64_t Distance(uint32_t old) { return SignedLowBits(old, kStepBits); }
};

// Functions: the word is the occurrence itself in the current layout, where a
// call whose instruction's low half is 0xFFF5 takes the id with 0x5000000;
// the word after the call instruction in the old layout. The old word is the
// distance.
template <bool kCurrent>
struct FunctionSteps {
    static constexpr int64_t kMinAt = kCurrent ? 4 : 0;
    static constexpr uint64_t kWordOffset = kCurrent ? 0 : 4;
    static constexpr uint64_t kReadsBefore = kCurrent ? 4 : 0;
    static uint32_t NewWord(GameDataCursor& block, uint64_t word, uint32_t old, uint32_t id) {
        (void)old;
        return kCurrent && block.U16(word - 4) == 0xFFF5u ? id | 0x5000000u : id;
    }
    static int64_t Distance(uint32_t old) { return static_cast<int32_t>(old); }
};

// One name's chain as its record gives it.
struct Chain {
    uint32_t first;
    int32_t count;
    uint32_t id;
};

// Walks one chain in order, rewriting each occurrence. False at the first
// step that is not valid (the steps before it stay written).
template <typename Steps>
bool WalkChain(GameDataCursor& block, const Chain& chain) {
    int64_t at = chain.first;
    for (int32_t i = 0; i < chain.count; ++i) {
        if (at < Steps::kMinAt) return false;
        const uint64_t word = static_cast<uint64_t>(at) + Steps::kWordOffset;
        const uint32_t old = block.U32(word);
        const uint32_t value = Steps::NewWord(block, word, old, chain.id);
        if (!block.Ok()) return false;
        block.Put32(word, value);
        at += Steps::Distance(old);
    }
    return true;
}

// Walks the chains of a whole chunk at once, in address order.
//
// Walking one chain after another hops through all of the bytecode for each
// name, and nearly every step waits for memory. The sweep instead keeps
// every chain's next step in the window of the block it falls in (16 KiB
// windows) and takes the windows in order, fetching the bytes two windows
// ahead as it goes (up to four lines for each step taken, so that a window
// of few steps still has its next windows in before its turn): each part of
// the bytecode is brought in once, before its turn, and the steps inside a
// window do not wait on each other. A chain whose next step stays in the
// window (or goes back) goes on at once. A chain has one next step at a
// time, so a window's waiting steps are a list threaded through the chains'
// own records: putting a step in a window and taking the window's steps
// touch nothing else.
//
// Taking the steps out of record order writes the same words as the walk in
// record order only when no two steps touch the same bytes (no step reads a
// word another step wrote) and every step is valid. The sweep checks both; on
// the first step that breaks either it puts every word it wrote back and
// returns false, and the caller walks the chains in record order, which gives
// that walk's exact result. True when every chain was walked.
template <typename Steps>
class ChainSweep {
public:
    explicit ChainSweep(GameDataCursor& block) : m_block(block), m_data(block.Data()) {}
    ~ChainSweep() { std::free(m_touched); }
    ChainSweep(const ChainSweep&) = delete;
    ChainSweep& operator=(const ChainSweep&) = delete;

    bool Run(const std::vector<Chain>& chains) {
        // Steps are kept as 32-bit offsets, chains as 32-bit indices.
        if (m_block.Size() > 0xFFFFFFFFu || m_data == nullptr || chains.size() >= kNone) return false;
        const size_t windows = static_cast<size_t>(m_block.Size() >> kWindowShift) + 1;
        m_head.assign(windows, kNone);
        m_touched = static_cast<uint64_t*>(std::calloc(static_cast<size_t>(m_block.Size() / 256) + 1, 8));
        if (m_touched == nullptr) return false;
        m_chains.resize(chains.size());
        uint64_t steps = 0;
        size_t first = windows;
        for (size_t c = 0; c < chains.size(); ++c) {
            const Chain& chain = chains[c];
            if (chain.count <= 0) continue;
            uint64_t word = 0;
            if (!WordOf(chain.first, &word)) return false;
            steps += static_cast<uint32_t>(chain.count);
            m_chains[c] =
                Live{static_cast<uint32_t>(word), static_cast<uint32_t>(chain.count), chain.id, kNone};
            const size_t window = static_cast<size_t>(word >> kWindowShift);
            Push(static_cast<uint32_t>(c), window);
            if (window < first) first = window;
        }
        // Every step writes one word: the budget of the records bounds them.
        m_undo.reset(new (std::nothrow) uint64_t[steps != 0 ? steps : 1]);
        if (m_undo == nullptr) return false;
        for (size_t w = first; w < windows; ++w) {
            uint32_t c = m_head[w];
            if (c == kNone) continue;
            m_head[w] = kNone;
            const uint64_t from = uint64_t{w + 2} << kWindowShift;
            if (m_fetchAt < from) m_fetchAt = from;
            const uint64_t limit = from + (uint64_t{1} << kWindowShift);
            m_fetchEnd = limit < m_block.Size() ? limit : m_block.Size();
            // Steps go only into later windows' lists while this one is
            // swept.
            while (c != kNone) {
                Live& live = m_chains[c];
                const uint32_t next = live.next;
                for (int k = 0; k < kLinesPerStep && m_fetchAt < m_fetchEnd; ++k) {
                    __builtin_prefetch(m_data + m_fetchAt, 1, 1);
                    m_fetchAt += 64;
                }
                if (!Take(c, live, w)) return Undo();
                c = next;
            }
            for (; m_fetchAt < m_fetchEnd; m_fetchAt += 64)
                __builtin_prefetch(m_data + m_fetchAt, 1, 1);
        }
        return true;
    }

private:
    static constexpr int kWindowShift = 14;
    static constexpr int kLinesPerStep = 4;
    static constexpr uint32_t kNone = 0xFFFFFFFFu;

    // A chain's next step: the offset of its word, the steps left (this one
    // included), the id it writes, and the next chain waiting in the same
    // window.
    struct Live {
        uint32_t word;
        uint32_t left;
        uint32_t id;
        uint32_t next;
    };

    void Push(uint32_t chain, size_t window) {
        m_chains[chain].next = m_head[window];
        m_head[window] = chain;
    }

    // The word of a step at `at`; false when the step is not valid.
    bool WordOf(int64_t at, uint64_t* word) const {
        if (at < Steps::kMinAt) return false;
        *word = static_cast<uint64_t>(at) + Steps::kWordOffset;
        return m_block.Has(*word, 4);
    }

    // Marks the 4-byte granules of [from, to) as touched; false when one was.
    bool Touch(uint64_t from, uint64_t to) {
        const uint64_t firstGranule = from >> 2;
        const uint64_t lastGranule = (to - 1) >> 2;
        if ((firstGranule >> 6) == (lastGranule >> 6)) {
            const uint64_t bits = ((uint64_t{2} << (lastGranule - firstGranule)) - 1) << (firstGranule & 63);
            uint64_t& word = m_touched[firstGranule >> 6];
            if ((word & bits) != 0) return false;
            word |= bits;
            return true;
        }
        for (uint64_t g = firstGranule; g <= lastGranule; ++g) {
            const uint64_t bit = uint64_t{1} << (g & 63);
            if ((m_touched[g >> 6] & bit) != 0) return false;
            m_touched[g >> 6] |= bit;
        }
        return true;
    }

    // Takes the chain's step, and its next ones while they stay in this
    // window or go back; a step further on goes into its window's list.
    bool Take(uint32_t chain, Live& live, size_t window) {
        uint64_t word = live.word;
        for (;;) {
            if (!Touch(word - Steps::kReadsBefore, word + 4)) return false;
            uint32_t old;
            std::memcpy(&old, m_data + word, 4);
            const uint32_t value = Steps::NewWord(m_block, word, old, live.id);
            m_undo[m_written++] = word << 32 | old;
            std::memcpy(m_data + word, &value, 4);
            if (--live.left == 0) return true;
            const int64_t next = static_cast<int64_t>(word - Steps::kWordOffset) + Steps::Distance(old);
            if (!WordOf(next, &word)) return false;
            const size_t to = static_cast<size_t>(word >> kWindowShift);
            if (to > window) {
                live.word = static_cast<uint32_t>(word);
                Push(chain, to);
                return true;
            }
        }
    }

    bool Undo() {
        while (m_written > 0) {
            const uint64_t entry = m_undo[--m_written];
            const uint32_t old = static_cast<uint32_t>(entry);
            std::memcpy(m_data + (entry >> 32), &old, 4);
        }
        return false;
    }

    GameDataCursor& m_block;
    uint8_t* const m_data;
    std::vector<uint32_t> m_head; // per window, the first chain waiting there
    std::vector<Live> m_chains;
    // The words written so far: offset in the high half, old value low.
    std::unique_ptr<uint64_t[]> m_undo;
    uint64_t m_written = 0;
    uint64_t* m_touched = nullptr;
    uint64_t m_fetchAt = 0;
    uint64_t m_fetchEnd = 0;
};

// What is wrong with a record before its chain is walked.
enum class RecordFault { None, Name, Unresolved, Chain };

// The variable id for a name of the variable chunk; built-in scope names
// (variable id -6) resolve to the built-in first.
int32_t VariableIdFor(const char* name, int32_t recordVariableId) {
    if (recordVariableId == -6) {
        const int32_t builtin = FindBuiltinVariable(name);
        if (builtin >= 0) return builtin;
    }
    return ResolveVariableId(name);
}

// The messages of a chunk's faults.
struct ChunkMessages {
    const char* tag;
    const char* badName;    // a name outside the file (the malformed chunk's text)
    const char* unresolved; // a name that does not resolve (one %s)
};
constexpr ChunkMessages kVariableMessages{"VARI", "variable name outside the file",
                                          "Error on load\nUnable to find variable %s\n"};
constexpr ChunkMessages kFunctionMessages{"FUNC", "function name outside the file",
                                          "Error on load\nUnable to find function %s\n"};

// Prints what is wrong with a record (Chain: with its occurrence chain) and
// returns false.
bool Report(const ChunkMessages& messages, RecordFault fault, const char* name) {
    switch (fault) {
    case RecordFault::Name:
        return gamefile::Malformed(messages.tag, messages.badName);
    case RecordFault::Unresolved:
        OutputConsole->Output(messages.unresolved, name);
        return false;
    case RecordFault::Chain:
    case RecordFault::None:
        break;
    }
    return gamefile::Malformed(messages.tag, "occurrence chain outside the file");
}

// Reads a current-layout variable record at `record` (20 bytes inside the
// chunk) and resolves its name. `*end` is set for a name offset of 0, which
// ends the list.
RecordFault ReadVariableRecord(GameDataCursor& chunk, GameDataCursor& block, uint64_t record,
                               OccurrenceBudget& budget, Chain* out, const char** name, bool* end) {
    const uint32_t nameOffset = chunk.U32(record);
    *end = nameOffset == 0;
    if (*end) return RecordFault::None;
    *name = block.Text(nameOffset);
    const int32_t variableId = chunk.S32(record + 8);
    const int32_t count = chunk.S32(record + 12);
    const uint32_t first = chunk.U32(record + 16);
    if (!block.Ok() || *name == nullptr) return RecordFault::Name;
    const int32_t id = VariableIdFor(*name, variableId);
    if (id < 0) return RecordFault::Unresolved;
    if (!budget.Take(count)) return RecordFault::Chain;
    *out = Chain{first, count, static_cast<uint32_t>(id)};
    return RecordFault::None;
}

// Reads a function record at `record` (12 bytes inside the chunk) and
// resolves its name.
RecordFault ReadFunctionRecord(GameDataCursor& chunk, GameDataCursor& block, uint64_t record,
                               OccurrenceBudget& budget, Chain* out, const char** name) {
    *name = block.Text(chunk.U32(record));
    const int32_t count = chunk.S32(record + 4);
    const uint32_t first = chunk.U32(record + 8);
    if (!chunk.Ok() || !block.Ok() || *name == nullptr) return RecordFault::Name;
    int32_t id = -1;
    if (!FindFunctionId(*name, &id)) return RecordFault::Unresolved;
    if (!budget.Take(count)) return RecordFault::Chain;
    *out = Chain{first, count, static_cast<uint32_t>(id)};
    return RecordFault::None;
}

// The old-layout bytecode conversion of the code chunk.
bool ConvertOldCode(const GameFileLoad& load, GameDataCursor& chunk) {
    GameDataCursor block = load.Block();
    const uint32_t count = chunk.U32(0);
    if (!chunk.Ok() || !chunk.Has(4, uint64_t{count} * 4))
        return gamefile::Malformed("CODE", "entry table past the chunk");
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t entry = chunk.U32(4 + uint64_t{i} * 4);
        if (entry == 0) continue;
        const uint32_t size = block.U32(uint64_t{entry} + 4);
        if (!block.Ok()) return gamefile::Malformed("CODE", "code entry outside the file");
        if (size == 0) continue;
        const uint64_t code = uint64_t{entry} + 8;
        if (!block.Has(code, size)) return gamefile::Malformed("CODE", "bytecode outside the file");
        for (uint64_t at = 0; at + 4 <= size;) {
            const uint32_t word = block.U32(code + at);
            const uint32_t top = word >> 24;
            const uint32_t opcode = kOldOpcodeMap[top & 0x1Fu];
            uint32_t converted = (word & ~0x1F000000u) | (opcode << 24);
            if (opcode == kCompareOpcode) converted = (converted & ~0xFF00u) | (((top - 16u) & 0xFFu) << 8);
            block.Put32(code + at, converted);
            at += 4;
            if ((word & 0x40000000u) != 0)
                at += static_cast<uint64_t>(GetOperandTypeSize(static_cast<int32_t>((word >> 16) & 0xF)));
        }
    }
    return true;
}

// The code entry table (pre-pass): where each entry's record stands.
bool ReadCodeEntries(const GameFileLoad& load, GameDataCursor& body) {
    DebugConsole->Output("Code_Load()\n");
    load.state.hasCode = true;
    std::vector<uint32_t>& offsets = load.state.codeOffsets;
    if (!gamefile::ReadCountedWords(body, "CODE", &offsets)) return false;
    GameData_SetCodeEntries(offsets.data(), static_cast<int32_t>(offsets.size()));
    return true;
}

// The main pass converts old-layout bytecode in place.
bool ReadCode(const GameFileLoad& load, GameDataCursor& body) {
    return load.state.currentLayout || ConvertOldCode(load, body);
}

// The current-layout variable records in record order: each name resolved,
// then its chain walked.
bool LoadVariablesInOrder(const GameFileLoad& load, uint8_t* body, uint32_t length, int32_t globals,
                          uint32_t capacity) {
    GameDataCursor chunk(body, length);
    GameDataCursor block = load.Block();
    InitVariableTables(globals, static_cast<int32_t>(capacity));
    OccurrenceBudget budget(block.Size());
    for (uint64_t record = 12; record + 20 <= length; record += 20) {
        Chain chain{};
        const char* name = nullptr;
        bool end = false;
        const RecordFault fault = ReadVariableRecord(chunk, block, record, budget, &chain, &name, &end);
        if (fault != RecordFault::None) return Report(kVariableMessages, fault, name);
        if (end) break;
        if (!WalkChain<VariableSteps<28>>(block, chain))
            return Report(kVariableMessages, RecordFault::Chain, name);
    }
    return true;
}

// The same records resolved first and their chains swept together; false
// (with the tables and the block as they were before) when the records must
// be taken in order.
bool SweepVariables(const GameFileLoad& load, uint8_t* body, uint32_t length, int32_t globals,
                    uint32_t capacity) {
    GameDataCursor chunk(body, length);
    GameDataCursor block = load.Block();
    InitVariableTables(globals, static_cast<int32_t>(capacity));
    OccurrenceBudget budget(block.Size());
    std::vector<Chain> chains;
    chains.reserve(capacity);
    for (uint64_t record = 12; record + 20 <= length; record += 20) {
        Chain chain{};
        const char* name = nullptr;
        bool end = false;
        if (ReadVariableRecord(chunk, block, record, budget, &chain, &name, &end) != RecordFault::None)
            return false;
        if (end) break;
        chains.push_back(chain);
    }
    ChainSweep<VariableSteps<28>> sweep(block);
    return sweep.Run(chains);
}

// Variable references: resolve every name and patch its occurrence chain in
// the bytecode (in place). False on a body under 32 bytes (empty tables), a
// malformed body or an unresolved name (its message printed).
bool LoadVariables(const GameFileLoad& load, uint8_t* body, uint32_t length) {
    if (length < 32) {
        InitVariableTables(0, 0);
        return false;
    }
    GameDataCursor chunk(body, length);
    GameDataCursor block = load.Block();

    if (!load.state.currentLayout) {
        OccurrenceBudget budget(block.Size());
        for (uint64_t record = 0; record + 12 <= length; record += 12) {
            const char* name = block.Text(chunk.U32(record));
            const int32_t count = chunk.S32(record + 4);
            const uint32_t first = chunk.U32(record + 8);
            if (!block.Ok() || name == nullptr) return Report(kVariableMessages, RecordFault::Name, name);
            const int32_t id = FindOrAddLegacyVariable(name);
            if (id < 0) return Report(kVariableMessages, RecordFault::Unresolved, name);
            if (!budget.Take(count) ||
                !WalkChain<VariableSteps<29>>(block, Chain{first, count, static_cast<uint32_t>(id)}))
                return Report(kVariableMessages, RecordFault::Chain, name);
        }
        return true;
    }

    const int32_t globals = chunk.S32(0);
    const int32_t instances = chunk.S32(4);
    const uint32_t capacity = (length - 12 + 19) / 20;
    if (globals < 0 || static_cast<uint32_t>(globals) > capacity || instances < 0)
        return gamefile::Malformed("VARI", "variable counts out of range");
    load.state.globalVariableCount = globals;
    load.state.instanceVariableCount = instances == 0 ? 2 : instances;
    // The sweep resolves the names as the walk in order does; when it cannot
    // take the chains, the walk in order starts again from empty tables.
    if (SweepVariables(load, body, length, globals, capacity)) return true;
    return LoadVariablesInOrder(load, body, length, globals, capacity);
}

// The pre-pass: a body too short for the tables is no error (the tables stay
// empty).
bool ReadVariables(const GameFileLoad& load, GameDataCursor& body) {
    DebugConsole->Output("VARI_Load()\n");
    const uint32_t length = static_cast<uint32_t>(body.Size());
    load.state.variablesBody = body.Data();
    load.state.variablesWords = length / 4;
    return LoadVariables(load, body.Data(), length) || length < 32;
}

// Where the function records stand: a count and that many records (current
// layout) or records filling the body (old layout).
struct FunctionTable {
    uint64_t first;
    uint64_t count;
};

// Function names resolve without side effects: every record is resolved,
// then the chains are swept together. False (with the block as it was) when
// the records must be taken in order.
template <typename Steps>
bool SweepFunctions(const GameFileLoad& load, uint8_t* body, uint32_t length, const FunctionTable& table) {
    GameDataCursor chunk(body, length);
    GameDataCursor block = load.Block();
    OccurrenceBudget budget(block.Size());
    std::vector<Chain> chains(static_cast<size_t>(table.count));
    for (uint64_t i = 0; i < table.count; ++i) {
        const char* name = nullptr;
        if (ReadFunctionRecord(chunk, block, table.first + i * 12, budget, &chains[static_cast<size_t>(i)],
                               &name) != RecordFault::None)
            return false;
    }
    ChainSweep<Steps> sweep(block);
    return sweep.Run(chains);
}

// The records in record order: each name resolved, then its chain walked.
template <typename Steps>
bool LoadFunctionsInOrder(const GameFileLoad& load, uint8_t* body, uint32_t length,
                          const FunctionTable& table) {
    GameDataCursor chunk(body, length);
    GameDataCursor block = load.Block();
    OccurrenceBudget budget(block.Size());
    for (uint64_t i = 0; i < table.count; ++i) {
        Chain chain{};
        const char* name = nullptr;
        const RecordFault fault =
            ReadFunctionRecord(chunk, block, table.first + i * 12, budget, &chain, &name);
        if (fault != RecordFault::None) return Report(kFunctionMessages, fault, name);
        if (!WalkChain<Steps>(block, chain)) return Report(kFunctionMessages, RecordFault::Chain, name);
    }
    return true;
}

// Function references (main pass): resolve every name and patch its
// occurrence chain in the bytecode (in place). False on a malformed body or
// an unresolved name (its message printed).
bool ReadFunctions(const GameFileLoad& load, GameDataCursor& chunkBody) {
    uint8_t* const body = chunkBody.Data();
    const uint32_t length = static_cast<uint32_t>(chunkBody.Size());
    const bool current = load.state.currentLayout;
    FunctionTable table{0, length / 12};
    if (current) {
        GameDataCursor chunk(body, length);
        const uint32_t count = chunk.U32(0);
        if (!chunk.Ok() || !chunk.Has(4, uint64_t{count} * 12))
            return gamefile::Malformed("FUNC", "function table past the chunk");
        table = FunctionTable{4, count};
    }
    if (current) {
        return SweepFunctions<FunctionSteps<true>>(load, body, length, table) ||
               LoadFunctionsInOrder<FunctionSteps<true>>(load, body, length, table);
    }
    return SweepFunctions<FunctionSteps<false>>(load, body, length, table) ||
           LoadFunctionsInOrder<FunctionSteps<false>>(load, body, length, table);
}

} // namespace

const ChunkRow kCodeChunk{chunktag::kCODE, &ReadCodeEntries, &ReadCode};
const ChunkRow kVariablesChunk{chunktag::kVARI, &ReadVariables, nullptr};
const ChunkRow kFunctionsChunk{chunktag::kFUNC, nullptr, &ReadFunctions};
