/*
 * Keeps the pointer to the loaded game data block and to three tables about it, and turns indices
 * into code records, debug words and strings. The setters store the pointers as given, without
 * copying, so the block and the tables must outlive their use here. Offsets in the record and
 * string tables count from the start of the block, so lookups through them yield nothing until
 * GameData_SetBlock has been given one. The state is file-wide and has no lock.
 */
#include "Core/GameData.h"

#include "Core/Internal/LoadedGameData.h"
#include "Core/Variable.h"
#include "Platform/Console.h"

#include <cstring>

namespace {

uint8_t* s_block = nullptr;
size_t s_size = 0;

const uint32_t* s_recordOffsets = nullptr;
int32_t s_recordCount = 0;

const CodeDebugInfo* s_debugInfo = nullptr;
int32_t s_debugCount = 0;

const uint32_t* s_stringOffsets = nullptr;
int32_t s_stringCount = 0;

// True when [offset, offset + length) lies inside the block.
bool InBlock(uint64_t offset, uint64_t length) {
    // Testing the offset first keeps the subtraction from wrapping. With a size of 100, offset 96
    // and length 4 pass, while length 5 fails.
    return s_block != nullptr && offset <= s_size && length <= s_size - offset;
}

// Copies bytes because the offset need not be aligned. It makes no bounds test; the caller must
// have passed the range through InBlock.
uint32_t ReadU32(size_t offset) {
    uint32_t value;
    std::memcpy(&value, s_block + offset, sizeof value);
    return value;
}

uint16_t ReadU16(size_t offset) {
    uint16_t value;
    std::memcpy(&value, s_block + offset, sizeof value);
    return value;
}

// The zero-terminated text at the offset, null when it does not end inside
// the block.
const char* TextAt(size_t offset) {
    if (!InBlock(offset, 1)) return nullptr;
    const void* end = std::memchr(s_block + offset, 0, s_size - offset);
    return end != nullptr ? reinterpret_cast<const char*>(s_block + offset) : nullptr;
}

// Returns false so that a failed check can report and leave in one statement.
bool Malformed(int32_t index, const char* what) {
    DebugConsole->Output("Game data: code entry %d is malformed (%s)\n", index, what);
    return false;
}

} // namespace

void GameData_SetBlock(uint8_t* block, size_t size) {
    s_block = block;
    s_size = block != nullptr ? size : 0;
}

uint8_t* GameData_Block() {
    return s_block;
}

size_t GameData_Size() {
    return s_size;
}

// Half-open range: the address just past the last byte does not count as inside.
bool IsGameDataPointer(const void* pointer) {
    if (s_block == nullptr || pointer == nullptr) return false;
    const uintptr_t address = reinterpret_cast<uintptr_t>(pointer);
    const uintptr_t base = reinterpret_cast<uintptr_t>(s_block);
    return address >= base && address - base < s_size;
}

// A null table or a count of zero or less leaves both null and 0, so the readers need only test
// the index.
void GameData_SetCodeEntries(const uint32_t* recordOffsets, int32_t count) {
    s_recordOffsets = count > 0 ? recordOffsets : nullptr;
    s_recordCount = s_recordOffsets != nullptr ? count : 0;
}

int32_t GameData_CodeEntryCount() {
    return s_recordCount;
}

// An index out of range fails silently, a malformed record prints a message. Use the result only
// when this returns true, since a late failure leaves earlier fields filled in.
bool GameData_ReadCodeRecord(int32_t index, CodeRecord* out) {
    *out = CodeRecord{};
    if (index < 0 || index >= s_recordCount) return false;
    const size_t record = s_recordOffsets[index];
    // New layout: name, length, locals, flags, stream offset, extra value.
    // Old layout: name, length, then the stream itself.
    const size_t header = g_VariableNewLayout ? 20 : 8;
    if (!InBlock(record, header)) return Malformed(index, "record outside the game data");

    const uint32_t nameOffset = ReadU32(record);
    // Offset 0 means the record has no name, which is not an error.
    if (nameOffset != 0) {
        out->name = TextAt(nameOffset);
        if (out->name == nullptr) return Malformed(index, "name outside the game data");
    }
    const uint32_t length = ReadU32(record + 4);
    // The size is handed out as int32_t, so a larger length could not be represented.
    if (length > 0x7FFFFFFFu) return Malformed(index, "instruction stream too long");

    uint64_t stream;
    if (g_VariableNewLayout) {
        out->localsCount = ReadU16(record + 8);
        out->flags = ReadU16(record + 10);
        int32_t relative;
        std::memcpy(&relative, s_block + record + 12, sizeof relative);
        // The signed distance counts from its own field at record + 12: record 100 with -52 gives
        // 60. A negative sum must be refused before the cast to unsigned.
        const int64_t start = static_cast<int64_t>(record) + 12 + relative;
        if (start < 0) return Malformed(index, "instruction stream outside the game data");
        stream = static_cast<uint64_t>(start);
        int32_t extra;
        std::memcpy(&extra, s_block + record + 16, sizeof extra);
        out->extra = extra;
    } else {
        stream = record + 8;
    }
    if (!InBlock(stream, length)) return Malformed(index, "instruction stream outside the game data");
    out->code = s_block + stream;
    out->size = static_cast<int32_t>(length);
    return true;
}

void GameData_SetDebugInfo(const CodeDebugInfo* entries, int32_t count) {
    s_debugInfo = count > 0 ? entries : nullptr;
    s_debugCount = s_debugInfo != nullptr ? count : 0;
}

uint32_t* GetCodeRecord(int32_t codeIndex) {
    if (codeIndex < 0 || codeIndex >= s_debugCount) return nullptr;
    const CodeDebugInfo& info = s_debugInfo[codeIndex];
    // The empty test comes first because words[0] is read next and wordsLength - 1 must not go
    // below zero.
    if (info.words == nullptr || info.wordsLength == 0) return nullptr;
    // The first word counts those after it: with wordsLength 5, a count of 4 passes and 5 is
    // refused.
    if (info.words[0] > info.wordsLength - 1) {
        DebugConsole->Output(
            "Game data: debug words of code entry %d are malformed (count %u, room for %u)\n", codeIndex,
            info.words[0], info.wordsLength - 1);
        return nullptr;
    }
    return info.words;
}

const char* GameData_GetSourceText(int32_t codeIndex) {
    if (codeIndex < 0 || codeIndex >= s_debugCount) return nullptr;
    return s_debugInfo[codeIndex].source;
}

void GameData_SetStringTable(const uint32_t* offsets, int32_t count) {
    s_stringOffsets = count > 0 ? offsets : nullptr;
    s_stringCount = s_stringOffsets != nullptr ? count : 0;
}

int32_t GameData_StringCount() {
    return s_stringCount;
}

const char* GameData_GetString(int32_t index) {
    if (index < 0 || index >= s_stringCount) return nullptr;
    const uint32_t offset = s_stringOffsets[index];
    if (offset == 0) return nullptr;
    if (!InBlock(offset, 4)) return nullptr;
    // The text starts four bytes past the table's offset, so entry 200 gives the text at 204.
    return TextAt(static_cast<size_t>(offset) + 4);
}

// Forgets the block and tables without freeing them; releasing the memory is left to its owner.
void GameData_Reset() {
    s_block = nullptr;
    s_size = 0;
    s_recordOffsets = nullptr;
    s_recordCount = 0;
    s_debugInfo = nullptr;
    s_debugCount = 0;
    s_stringOffsets = nullptr;
    s_stringCount = 0;
}
