// The code, variable and function chunks: the old bytecode conversion and the
// fix-ups that resolve every variable and function name and write its id
// into each of its occurrences in the bytecode.
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Run/GameFile.h"
#include "Files/Run/GameFileCursor.h"
#include "Platform/Console.h"

#include <cstdint>

namespace {

// New opcode (bits 24..28) for each old opcode (the low five bits of the old
// top byte). The six old comparisons 17..22 become the one comparison 21.
constexpr uint8_t kOldOpcodeMap[32] = {0,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
                                       20, 21, 21, 21, 21, 21, 21, 22, 23, 24, 25, 26, 27, 28, 29, 31};
constexpr uint32_t kCompareOpcode = 21;

// The low bits of a word taken as a signed number of that many bits.
int64_t SignedLowBits(uint32_t word, int bits) {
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

// The variable id for a name of the variable chunk; built-in scope names
// (variable id -6) resolve to the built-in first.
int32_t VariableIdFor(const char* name, int32_t recordVariableId) {
    if (recordVariableId == -6) {
        const int32_t builtin = FindBuiltinVariable(name);
        if (builtin >= 0) return builtin;
    }
    return ResolveVariableId(name);
}

bool UnresolvedVariable(const char* name) {
    OutputConsole->Output("Error on load\nUnable to find variable %s\n", name);
    return false;
}

// Walks a variable's chain: at each occurrence the word at +4 keeps its top
// five bits and takes the id; the old low bits are the distance to the next.
bool PatchVariableChain(GameDataCursor& block, uint32_t first, int32_t count, int32_t id, int stepBits) {
    int64_t at = first;
    for (int32_t i = 0; i < count; ++i) {
        if (at < 0) return false;
        const uint64_t word = static_cast<uint64_t>(at) + 4;
        const uint32_t old = block.U32(word);
        if (!block.Ok()) return false;
        block.Put32(word, (old & 0xF8000000u) | (static_cast<uint32_t>(id) & 0x07FFFFFFu));
        at += SignedLowBits(old, stepBits);
    }
    return true;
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

bool VARI_Load(uint8_t* body, uint32_t length, uint8_t* base) {
    (void)base;
    if (length < 32) {
        InitVariableTables(0, 0);
        return false;
    }
    GameDataCursor chunk(body, length);
    GameDataCursor block = gamefile::BlockCursor();
    OccurrenceBudget budget(block.Size());

    if (!GameFile_CurrentLayout()) {
        for (uint64_t record = 0; record + 12 <= length; record += 12) {
            const char* name = block.Text(chunk.U32(record));
            const int32_t count = chunk.S32(record + 4);
            const uint32_t first = chunk.U32(record + 8);
            if (!block.Ok() || name == nullptr)
                return gamefile::Malformed("VARI", "variable name outside the file");
            const int32_t id = FindOrAddLegacyVariable(name);
            if (id < 0) return UnresolvedVariable(name);
            if (!budget.Take(count) || !PatchVariableChain(block, first, count, id, 29))
                return gamefile::Malformed("VARI", "occurrence chain outside the file");
        }
        return true;
    }

    const int32_t globals = chunk.S32(0);
    const int32_t instances = chunk.S32(4);
    const uint32_t capacity = (length - 12 + 19) / 20;
    if (globals < 0 || static_cast<uint32_t>(globals) > capacity || instances < 0)
        return gamefile::Malformed("VARI", "variable counts out of range");
    InitVariableTables(globals, static_cast<int32_t>(capacity));
    for (uint64_t record = 12; record + 20 <= length; record += 20) {
        const uint32_t nameOffset = chunk.U32(record);
        if (nameOffset == 0) break;
        const char* name = block.Text(nameOffset);
        const int32_t variableId = chunk.S32(record + 8);
        const int32_t count = chunk.S32(record + 12);
        const uint32_t first = chunk.U32(record + 16);
        if (!block.Ok() || name == nullptr)
            return gamefile::Malformed("VARI", "variable name outside the file");
        const int32_t id = VariableIdFor(name, variableId);
        if (id < 0) return UnresolvedVariable(name);
        if (!budget.Take(count) || !PatchVariableChain(block, first, count, id, 28))
            return gamefile::Malformed("VARI", "occurrence chain outside the file");
    }
    return true;
}

namespace {

bool UnresolvedFunction(const char* name) {
    OutputConsole->Output("Error on load\nUnable to find function %s\n", name);
    return false;
}

// One function record: resolves the name and patches its chain.
bool LoadFunctionRecord(GameDataCursor& chunk, GameDataCursor& block, uint64_t record,
                        OccurrenceBudget& budget) {
    const char* name = block.Text(chunk.U32(record));
    const int32_t count = chunk.S32(record + 4);
    const uint32_t first = chunk.U32(record + 8);
    if (!chunk.Ok() || !block.Ok() || name == nullptr)
        return gamefile::Malformed("FUNC", "function name outside the file");
    int32_t id = -1;
    if (!FindFunctionId(name, &id)) return UnresolvedFunction(name);
    if (!budget.Take(count)) return gamefile::Malformed("FUNC", "occurrence chain outside the file");
    const bool current = GameFile_CurrentLayout();
    int64_t at = first;
    for (int32_t i = 0; i < count; ++i) {
        // Current layout: the chain word is the occurrence itself and a call
        // whose instruction's low half is 0xFFF5 takes the id with 0x5000000.
        // Old layout: the word after the instruction.
        if (at < (current ? 4 : 0)) return gamefile::Malformed("FUNC", "occurrence chain outside the file");
        const uint64_t word = current ? static_cast<uint64_t>(at) : static_cast<uint64_t>(at) + 4;
        const uint32_t old = block.U32(word);
        uint32_t value = static_cast<uint32_t>(id);
        if (current && block.U16(word - 4) == 0xFFF5u) value |= 0x5000000u;
        if (!block.Ok()) return gamefile::Malformed("FUNC", "occurrence chain outside the file");
        block.Put32(word, value);
        at += static_cast<int32_t>(old);
    }
    return true;
}

} // namespace

bool FUNC_Load(uint8_t* body, uint32_t length, uint8_t* base) {
    (void)base;
    GameDataCursor chunk(body, length);
    GameDataCursor block = gamefile::BlockCursor();
    OccurrenceBudget budget(block.Size());
    if (GameFile_CurrentLayout()) {
        const uint32_t count = chunk.U32(0);
        if (!chunk.Ok() || !chunk.Has(4, uint64_t{count} * 12))
            return gamefile::Malformed("FUNC", "function table past the chunk");
        for (uint32_t i = 0; i < count; ++i)
            if (!LoadFunctionRecord(chunk, block, 4 + uint64_t{i} * 12, budget)) return false;
        return true;
    }
    for (uint64_t record = 0; record + 12 <= length; record += 12)
        if (!LoadFunctionRecord(chunk, block, record, budget)) return false;
    return true;
}
