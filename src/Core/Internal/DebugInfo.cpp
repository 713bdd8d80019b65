// Source lines from the debug-information file (see DebugInfo.h).
//
// The line index of a text holds one entry per line plus an end marker:
// {position of the line's leading newline (0 for the first line), line
// number, file name}. A line whose second byte starts "#line NAME N" takes
// the number N and the name NAME, and the lines after it count on from there
// (its first byte is not looked at, so a directive at the very start of a
// line is no directive). A position belongs to the entry at or below it whose
// successor lies above it, so a position exactly at a newline is on the line
// after it and one at or past the end of the text is on none.
#include "Core/Internal/DebugInfo.h"

#include "Platform/Console.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace {

struct LineEntry {
    int32_t position;
    int32_t line;
    int32_t file; // index into LineIndex::files, -1 for none
};

struct LineIndex {
    std::vector<LineEntry> entries; // the last one is the end marker
    std::vector<std::string> files;
    int32_t length = 0; // in code points
};

struct DebugInfoState {
    std::unordered_map<const char*, LineIndex> indices;
    const uint8_t* file = nullptr;
    size_t fileSize = 0;
};
DebugInfoState s_state;

// The byte length of the UTF-8 sequence led by the byte (a stray byte is one
// code point of its own).
size_t SequenceLength(unsigned char lead) {
    if (lead < 0xC0) return 1;
    if (lead < 0xE0) return 2;
    if (lead < 0xF0) return 3;
    return 4;
}

// The next code point's start after at, never past end.
const char* NextCodePoint(const char* at, const char* end) {
    const size_t length = SequenceLength(static_cast<unsigned char>(*at));
    return static_cast<size_t>(end - at) < length ? end : at + length;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

constexpr char kDirective[] = "#line ";
constexpr size_t kDirectiveLength = sizeof kDirective - 1;

// Reads a directive on the line that starts at lineStart: true with the file
// name and number when its second byte starts "#line ".
bool ReadDirective(const char* lineStart, const char* end, std::string* name, int32_t* number) {
    if (end - lineStart < static_cast<ptrdiff_t>(1 + kDirectiveLength)) return false;
    if (std::memcmp(lineStart + 1, kDirective, kDirectiveLength) != 0) return false;
    const char* at = lineStart + 1 + kDirectiveLength;
    const char* nameStart = at;
    while (at < end && !IsBlank(*at))
        ++at;
    name->assign(nameStart, static_cast<size_t>(at - nameStart));
    while (at < end && (*at == ' ' || *at == '\t'))
        ++at;
    int64_t value = 0;
    bool negative = false;
    if (at < end && (*at == '-' || *at == '+')) negative = *at++ == '-';
    while (at < end && *at >= '0' && *at <= '9' && value < 1000000000)
        value = value * 10 + (*at++ - '0');
    *number = static_cast<int32_t>(negative ? -value : value);
    return true;
}

LineIndex BuildIndex(const char* text) {
    LineIndex index;
    const char* const end = text + std::strlen(text);
    index.entries.push_back(LineEntry{0, 1, -1});
    int32_t line = 1;
    int32_t file = -1;
    int32_t position = 0;
    for (const char* at = text; at < end; at = NextCodePoint(at, end), ++position) {
        if (*at != '\n') continue;
        std::string name;
        int32_t number = 0;
        if (ReadDirective(at + 1, end, &name, &number)) {
            index.files.push_back(std::move(name));
            file = static_cast<int32_t>(index.files.size()) - 1;
            line = number - 1;
        }
        index.entries.push_back(LineEntry{position, line + 1, file});
        line += 1;
    }
    index.length = position;
    index.entries.push_back(LineEntry{position, line, -1});
    return index;
}

const LineIndex& IndexOf(const char* text) {
    auto found = s_state.indices.find(text);
    if (found == s_state.indices.end()) found = s_state.indices.emplace(text, BuildIndex(text)).first;
    return found->second;
}

} // namespace

const DebugLinePair* DebugInfo_FindLineEntry(const uint8_t* table, int32_t byteSize, int32_t codeOffset) {
    if (table == nullptr || byteSize < static_cast<int32_t>(sizeof(DebugLinePair))) return nullptr;
    const auto* pairs = reinterpret_cast<const DebugLinePair*>(table);
    const size_t count = static_cast<size_t>(byteSize) / sizeof(DebugLinePair);
    const DebugLinePair* found = nullptr;
    for (size_t i = 0; i < count; ++i) {
        if (static_cast<int64_t>(pairs[i].codeOffset) > codeOffset) break;
        found = &pairs[i];
    }
    return found;
}

int32_t DebugInfo_GetSourceLocation(const DebugLinePair* pair, const char* source, std::string* fileName) {
    if (pair == nullptr || source == nullptr) return -1;
    const LineIndex& index = IndexOf(source);
    const int64_t position = pair->sourcePosition;
    // The last entry at or below the position among the lines (the end
    // marker is only a successor).
    size_t low = 0;
    size_t high = index.entries.size() - 1; // the lines are [0, high)
    if (high == 0 || index.entries[0].position > position) return -1;
    while (high - low > 1) {
        const size_t middle = low + (high - low) / 2;
        if (index.entries[middle].position <= position)
            low = middle;
        else
            high = middle;
    }
    const LineEntry& entry = index.entries[low];
    if (index.entries[low + 1].position <= position) return -1;
    if (fileName != nullptr && entry.file >= 0) *fileName = index.files[static_cast<size_t>(entry.file)];
    return entry.line;
}

const char* DebugInfo_GetSourceLineText(const DebugLinePair* pair, const char* source) {
    static char buffer[256];
    if (pair == nullptr || source == nullptr) return "<unknown source line>";
    const char* const end = source + std::strlen(source);
    const LineIndex& index = IndexOf(source);
    const int64_t stop = std::min<int64_t>(pair->sourcePosition, index.length - 1);
    const char* lineStart = source;
    const char* at = source;
    for (int64_t position = 0; position < stop && at < end; ++position) {
        if (*at == '\n') lineStart = at + 1;
        at = NextCodePoint(at, end);
    }
    // Whole code points up to the newline or the end, while they fit.
    size_t used = 0;
    for (const char* c = lineStart; c < end && *c != '\n';) {
        const char* next = NextCodePoint(c, end);
        const auto length = static_cast<size_t>(next - c);
        if (used + length > sizeof buffer - 1) break;
        std::memcpy(buffer + used, c, length);
        used += length;
        c = next;
    }
    buffer[used] = '\0';
    return buffer;
}

void DebugInfo_SetFile(const uint8_t* data, size_t size) {
    s_state.file = data;
    s_state.fileSize = data != nullptr ? size : 0;
}

void Debug_SendVVDebug(std::vector<uint8_t>& out) {
    const size_t total = 8 + s_state.fileSize + (s_state.file == nullptr ? 4 : 0);
    auto put = [&out](uint32_t value) {
        for (int shift = 0; shift < 32; shift += 8)
            out.push_back(static_cast<uint8_t>(value >> shift));
    };
    put(0xBE11C0DEu);
    put(static_cast<uint32_t>(total));
    if (s_state.file == nullptr)
        put(0);
    else
        out.insert(out.end(), s_state.file, s_state.file + s_state.fileSize);
    DebugConsole->Output("Debug_SendVVDebug: packet size %d\n", static_cast<int32_t>(total));
}

void DebugInfo_ResetState() {
    s_state = DebugInfoState{};
}
