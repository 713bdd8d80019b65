// The code, variable and function chunks: the old bytecode conversion and the
// fix-ups that resolve every variable and function name and write its id
// into each of its occurrences in the bytecode.
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Run/GameFile.h"
#include "Files/Run/GameFileCursor.h"
#include "Platform/Console.h"

#include <cstdint>
#include <cstdlib>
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
// One step of a chain at occurrence offset `at`: the word at `at + wordOffset`
// is read, rewritten and its old value gives the distance to the next
// occurrence. A step is valid when `at >= minAt` and the word lies inside the
// block; it also reads the low half of the word before it when `fff5` is set.
struct ChainRule {
    uint64_t minAt;
    uint64_t wordOffset;
    uint64_t readsBefore; // bytes before the word that a step reads
    int stepBits;         // the distance: the old word's low bits, signed
    bool variable;        // keep the top five bits and put the id below them
    bool fff5;            // a call whose low half is 0xFFF5 takes id | 0x5000000

    uint32_t NewWord(GameDataCursor& block, uint64_t word, uint32_t old, uint32_t id) const {
        if (variable) return (old & 0xF8000000u) | (id & 0x07FFFFFFu);
        return fff5 && block.U16(word - 4) == 0xFFF5u ? id | 0x5000000u : id;
    }
};

// Variables, both layouts: the word after the occurrence.
constexpr ChainRule VariableRule(int stepBits) {
    return ChainRule{0, 4, 0, stepBits, true, false};
}
// Functions: the occurrence itself in the current layout, after the call
// instruction in the old one.
constexpr ChainRule FunctionRule(bool current) {
    return current ? ChainRule{4, 0, 4, 32, false, true} : ChainRule{0, 4, 0, 32, false, false};
}

// One name's chain as its record gives it.
struct Chain {
    uint32_t first;
    int32_t count;
    uint32_t id;
};

// Walks one chain in order, rewriting each occurrence. False at the first
// step that is not valid (the steps before it stay written).
bool WalkChain(GameDataCursor& block, const ChainRule& rule, const Chain& chain) {
    int64_t at = chain.first;
    for (int32_t i = 0; i < chain.count; ++i) {
        if (at < static_cast<int64_t>(rule.minAt)) return false;
        const uint64_t word = static_cast<uint64_t>(at) + rule.wordOffset;
        const uint32_t old = block.U32(word);
        const uint32_t value = rule.NewWord(block, word, old, chain.id);
        if (!block.Ok()) return false;
        block.Put32(word, value);
        at += SignedLowBits(old, rule.stepBits);
    }
    return true;
}

// Walks the chains of a whole chunk at once, in address order.
//
// Walking one chain after another hops through all of the bytecode for each
// name, and nearly every step waits for memory. The sweep instead keeps
// every chain's next step in the window of the block it falls in (16 KiB
// windows), and takes the windows in order: each part of the bytecode is
// fetched once, ahead of its turn, and the steps inside a window do not wait
// on each other.
//
// Taking the steps out of record order writes the same words as the walk in
// record order only when no two steps touch the same bytes (no step reads a
// word another step wrote) and every step is valid. The sweep checks both; on
// the first step that breaks either it puts every word it wrote back and
// returns false, and the caller walks the chains in record order, which gives
// that walk's exact result. True when every chain was walked.
class ChainSweep {
public:
    ChainSweep(GameDataCursor& block, const ChainRule& rule) : m_block(block), m_rule(rule) {}
    ~ChainSweep() { std::free(m_touched); }
    ChainSweep(const ChainSweep&) = delete;
    ChainSweep& operator=(const ChainSweep&) = delete;

    bool Run(const std::vector<Chain>& chains) {
        // Steps are kept as 32-bit offsets.
        if (m_block.Size() > 0xFFFFFFFFu || m_block.Data() == nullptr) return false;
        m_windows.resize(static_cast<size_t>(m_block.Size() >> kWindowShift) + 1);
        m_touched = static_cast<uint64_t*>(std::calloc(static_cast<size_t>(m_block.Size() / 256) + 1, 8));
        if (m_touched == nullptr) return false;
        uint64_t steps = 0;
        for (const Chain& chain : chains) {
            if (chain.count <= 0) continue;
            steps += static_cast<uint32_t>(chain.count);
            if (!Queue(chain.first, Step{0, static_cast<uint32_t>(chain.count), chain.id}, 0)) return false;
        }
        m_undo.reserve(static_cast<size_t>(steps < (uint64_t{1} << 22) ? steps : uint64_t{1} << 22));
        for (size_t w = 0; w < m_windows.size(); ++w) {
            if (m_windows[w].empty()) continue;
            Prefetch(w + 2);
            // Steps that stay in this window (or go back) join its list.
            for (size_t i = 0; i < m_windows[w].size(); ++i)
                if (!Take(m_windows[w][i], w)) return Undo();
            std::vector<Step>().swap(m_windows[w]);
        }
        return true;
    }

private:
    static constexpr int kWindowShift = 14;

    // A chain's next step: its offset, the steps left (this one included)
    // and the id it writes.
    struct Step {
        uint32_t at;
        uint32_t left;
        uint32_t id;
    };

    // Puts the step at `at` into its window (or the current one when the
    // window is behind it). False when the step is not valid.
    bool Queue(int64_t at, Step step, size_t current) {
        if (at < static_cast<int64_t>(m_rule.minAt)) return false;
        const uint64_t word = static_cast<uint64_t>(at) + m_rule.wordOffset;
        if (!m_block.Has(word, 4)) return false;
        size_t window = static_cast<size_t>(word >> kWindowShift);
        if (window < current) window = current;
        step.at = static_cast<uint32_t>(at);
        m_windows[window].push_back(step);
        return true;
    }

    // Marks the 4-byte granules of [from, to) as touched; false when one was.
    bool Touch(uint64_t from, uint64_t to) {
        for (uint64_t g = from >> 2; g <= (to - 1) >> 2; ++g) {
            const uint64_t bit = uint64_t{1} << (g & 63);
            if ((m_touched[g >> 6] & bit) != 0) return false;
            m_touched[g >> 6] |= bit;
        }
        return true;
    }

    bool Take(Step step, size_t window) {
        const uint64_t word = uint64_t{step.at} + m_rule.wordOffset;
        if (!Touch(word - m_rule.readsBefore, word + 4)) return false;
        const uint32_t old = m_block.U32(word);
        const uint32_t value = m_rule.NewWord(m_block, word, old, step.id);
        if (!m_block.Ok()) return false;
        m_undo.push_back(word << 32 | old);
        m_block.Put32(word, value);
        if (--step.left == 0) return true;
        return Queue(int64_t{step.at} + SignedLowBits(old, m_rule.stepBits), step, window);
    }

    bool Undo() {
        for (auto it = m_undo.rbegin(); it != m_undo.rend(); ++it)
            m_block.Put32(*it >> 32, static_cast<uint32_t>(*it));
        return false;
    }

    void Prefetch(size_t window) {
        const uint64_t start = uint64_t{window} << kWindowShift;
        if (start >= m_block.Size()) return;
        const uint64_t end = start + (uint64_t{1} << kWindowShift) < m_block.Size()
                                 ? start + (uint64_t{1} << kWindowShift)
                                 : m_block.Size();
        for (uint64_t at = start; at < end; at += 64)
            __builtin_prefetch(m_block.Data() + at, 1, 1);
    }

    GameDataCursor& m_block;
    const ChainRule m_rule;
    std::vector<std::vector<Step>> m_windows;
    std::vector<uint64_t> m_undo;
    uint64_t* m_touched = nullptr;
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

} // namespace

int GetOperandSize(int type) {
    switch (type) {
    case 0:
    case 3:
        return 8;
    case 1:
    case 2:
    case 4:
    case 5:
    case 6:
        return 4;
    default:
        return 0;
    }
}

bool gamefile::ConvertOldCode(uint8_t* body, uint32_t length) {
    GameDataCursor chunk(body, length);
    GameDataCursor block = BlockCursor();
    const uint32_t count = chunk.U32(0);
    if (!chunk.Ok() || !chunk.Has(4, uint64_t{count} * 4))
        return Malformed("CODE", "entry table past the chunk");
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t entry = chunk.U32(4 + uint64_t{i} * 4);
        if (entry == 0) continue;
        const uint32_t size = block.U32(uint64_t{entry} + 4);
        if (!block.Ok()) return Malformed("CODE", "code entry outside the file");
        if (size == 0) continue;
        const uint64_t code = uint64_t{entry} + 8;
        if (!block.Has(code, size)) return Malformed("CODE", "bytecode outside the file");
        for (uint64_t at = 0; at + 4 <= size;) {
            const uint32_t word = block.U32(code + at);
            const uint32_t top = word >> 24;
            const uint32_t opcode = kOldOpcodeMap[top & 0x1Fu];
            uint32_t converted = (word & ~0x1F000000u) | (opcode << 24);
            if (opcode == kCompareOpcode) converted = (converted & ~0xFF00u) | (((top - 16u) & 0xFFu) << 8);
            block.Put32(code + at, converted);
            at += 4;
            if ((word & 0x40000000u) != 0) at += static_cast<uint64_t>(GetOperandSize((word >> 16) & 0xF));
        }
    }
    return true;
}

namespace {

// The current-layout variable records in record order: each name resolved,
// then its chain walked.
bool LoadVariablesInOrder(uint8_t* body, uint32_t length, int32_t globals, uint32_t capacity) {
    GameDataCursor chunk(body, length);
    GameDataCursor block = gamefile::BlockCursor();
    InitVariableTables(globals, static_cast<int32_t>(capacity));
    OccurrenceBudget budget(block.Size());
    const ChainRule rule = VariableRule(28);
    for (uint64_t record = 12; record + 20 <= length; record += 20) {
        Chain chain{};
        const char* name = nullptr;
        bool end = false;
        const RecordFault fault = ReadVariableRecord(chunk, block, record, budget, &chain, &name, &end);
        if (fault != RecordFault::None) return Report(kVariableMessages, fault, name);
        if (end) break;
        if (!WalkChain(block, rule, chain)) return Report(kVariableMessages, RecordFault::Chain, name);
    }
    return true;
}

// The same records resolved first and their chains swept together; false
// (with the tables and the block as they were before) when the records must
// be taken in order.
bool SweepVariables(uint8_t* body, uint32_t length, int32_t globals, uint32_t capacity) {
    GameDataCursor chunk(body, length);
    GameDataCursor block = gamefile::BlockCursor();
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
    ChainSweep sweep(block, VariableRule(28));
    return sweep.Run(chains);
}

} // namespace

bool VARI_Load(uint8_t* body, uint32_t length, uint8_t* base) {
    (void)base;
    if (length < 32) {
        InitVariableTables(0, 0);
        return false;
    }
    GameDataCursor chunk(body, length);
    GameDataCursor block = gamefile::BlockCursor();

    if (!GameFile_CurrentLayout()) {
        OccurrenceBudget budget(block.Size());
        const ChainRule rule = VariableRule(29);
        for (uint64_t record = 0; record + 12 <= length; record += 12) {
            const char* name = block.Text(chunk.U32(record));
            const int32_t count = chunk.S32(record + 4);
            const uint32_t first = chunk.U32(record + 8);
            if (!block.Ok() || name == nullptr) return Report(kVariableMessages, RecordFault::Name, name);
            const int32_t id = FindOrAddLegacyVariable(name);
            if (id < 0) return Report(kVariableMessages, RecordFault::Unresolved, name);
            if (!budget.Take(count) ||
                !WalkChain(block, rule, Chain{first, count, static_cast<uint32_t>(id)}))
                return Report(kVariableMessages, RecordFault::Chain, name);
        }
        return true;
    }

    const int32_t globals = chunk.S32(0);
    const int32_t instances = chunk.S32(4);
    const uint32_t capacity = (length - 12 + 19) / 20;
    if (globals < 0 || static_cast<uint32_t>(globals) > capacity || instances < 0)
        return gamefile::Malformed("VARI", "variable counts out of range");
    // The sweep resolves the names as the walk in order does; when it cannot
    // take the chains, the walk in order starts again from empty tables.
    if (SweepVariables(body, length, globals, capacity)) return true;
    return LoadVariablesInOrder(body, length, globals, capacity);
}

namespace {

// Where the function records stand: a count and that many records (current
// layout) or records filling the body (old layout).
struct FunctionTable {
    uint64_t first;
    uint64_t count;
};

// Function names resolve without side effects: every record is resolved,
// then the chains are swept together. False (with the block as it was) when
// the records must be taken in order.
bool SweepFunctions(uint8_t* body, uint32_t length, const FunctionTable& table, const ChainRule& rule) {
    GameDataCursor chunk(body, length);
    GameDataCursor block = gamefile::BlockCursor();
    OccurrenceBudget budget(block.Size());
    std::vector<Chain> chains(static_cast<size_t>(table.count));
    for (uint64_t i = 0; i < table.count; ++i) {
        const char* name = nullptr;
        if (ReadFunctionRecord(chunk, block, table.first + i * 12, budget, &chains[static_cast<size_t>(i)],
                               &name) != RecordFault::None)
            return false;
    }
    ChainSweep sweep(block, rule);
    return sweep.Run(chains);
}

// The records in record order: each name resolved, then its chain walked.
bool LoadFunctionsInOrder(uint8_t* body, uint32_t length, const FunctionTable& table, const ChainRule& rule) {
    GameDataCursor chunk(body, length);
    GameDataCursor block = gamefile::BlockCursor();
    OccurrenceBudget budget(block.Size());
    for (uint64_t i = 0; i < table.count; ++i) {
        Chain chain{};
        const char* name = nullptr;
        const RecordFault fault =
            ReadFunctionRecord(chunk, block, table.first + i * 12, budget, &chain, &name);
        if (fault != RecordFault::None) return Report(kFunctionMessages, fault, name);
        if (!WalkChain(block, rule, chain)) return Report(kFunctionMessages, RecordFault::Chain, name);
    }
    return true;
}

} // namespace

bool FUNC_Load(uint8_t* body, uint32_t length, uint8_t* base) {
    (void)base;
    const bool current = GameFile_CurrentLayout();
    FunctionTable table{0, length / 12};
    if (current) {
        GameDataCursor chunk(body, length);
        const uint32_t count = chunk.U32(0);
        if (!chunk.Ok() || !chunk.Has(4, uint64_t{count} * 12))
            return gamefile::Malformed("FUNC", "function table past the chunk");
        table = FunctionTable{4, count};
    }
    const ChainRule rule = FunctionRule(current);
    if (SweepFunctions(body, length, table, rule)) return true;
    return LoadFunctionsInOrder(body, length, table, rule);
}
