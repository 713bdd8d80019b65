/*
 * Keeps a ranked score table in memory and moves it to and from a small binary file in the save
 * area. Loading overwrites entries in place and leaves the rest alone, so the defaults have to be
 * set before it. AddHighscore sets the changed flag that SaveHighscores tests, and loading or
 * saving clears it. The script built-ins at the end of the unnamed namespace are thin wrappers
 * over the public functions.
 */
#include "Storage/HighScores.h"

#include "Core/Conversion.h"
#include "Core/Main.h"
#include "Platform/MemoryManager.h"
#include "Storage/GameFiles.h"
#include "Storage/SaveArea.h"

#include <cstring>
#include <vector>

namespace {

struct HighscoreEntry {
    std::string name; // "" for no name
    int32_t score = 0;
};

constexpr const char* kDefaultName = "<nobody>";
// A stored name longer than this ends the load.
constexpr uint32_t kMaxStoredNameLength = 256;

HighscoreEntry g_table[kHighscoreCount];
// Set by AddHighscore alone. Clearing the table does not touch it, so a clear by itself is not
// written.
bool g_changed = false;

uint32_t ReadU32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

void AppendU32(std::vector<uint8_t>* out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        out->push_back(static_cast<uint8_t>(value >> shift));
}

// Takes the entries of a table file of end bytes (the stored length, within
// the data) into g_table, stopping at the first that does not fit.
void ReadEntries(const uint8_t* data, uint32_t end) {
    // The entries start after the 4-byte mark and the 4-byte length. The caller guarantees end is
    // at least 8, and the checks below keep at from passing end, so the unsigned differences
    // cannot wrap.
    uint32_t at = 8;
    for (HighscoreEntry& entry : g_table) {
        if (end - at < 4) return;
        const uint32_t length = ReadU32(data + at);
        // Testing the length before rounding it also keeps length + 3 from overflowing.
        if (length > kMaxStoredNameLength) return;
        // Rounds up to a multiple of 4: 5 gives 8, while 8 stays 8.
        const uint32_t padded = (length + 3) & ~3u;
        // The padded name and the 4-byte score must both fit before the entry is changed, so no
        // entry is left half read.
        if (end - at - 4 < padded + 4) return;
        entry.name.assign(reinterpret_cast<const char*>(data + at + 4), length);
        entry.score = static_cast<int32_t>(ReadU32(data + at + 4 + padded));
        at += 4 + padded + 4;
    }
}

void F_HighscoreAdd(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    AddHighscore(GetArgString(args, 0), GetArgInt32(args, 1));
    SetUndefined(result);
}

void F_HighscoreClear(RValue& result, CInstance*, CInstance*, int, RValue*) {
    ClearHighscores();
    SetUndefined(result);
}

void F_HighscoreName(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetStringValue(&result, GetHighscoreName(GetArgInt32(args, 0)).c_str());
}

void F_HighscoreValue(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetReal(result, GetHighscoreValue(GetArgInt32(args, 0)));
}

constexpr BuiltinRow kHighscoreRows[] = {
    {"highscore_clear", F_HighscoreClear, 0},
    {"highscore_add", F_HighscoreAdd, 2},
    {"highscore_value", F_HighscoreValue, 1},
    {"highscore_name", F_HighscoreName, 1},
};

} // namespace

constexpr BuiltinRows kHighscoreBuiltins{kHighscoreRows};

void InitHighscores() {
    for (HighscoreEntry& entry : g_table) {
        entry.name = kDefaultName;
        entry.score = 0;
    }
}

void ClearHighscores() {
    InitHighscores();
}

void LoadHighscores() {
    g_changed = false;
    int32_t size = 0;
    uint8_t* data = LoadSaveAreaFile(kHighscoreFileName, &size);
    if (data == nullptr) return;
    LoadHighscoresFromBytes(data, static_cast<uint32_t>(size));
    MEMORY_FREE(data);
}

void LoadHighscoresFromBytes(const uint8_t* data, uint32_t size) {
    g_changed = false;
    if (data == nullptr || size < 8 || memcmp(data, "HISC", 4) != 0) return;
    const uint32_t stored = ReadU32(data + 4);
    // Bytes beyond the stored length are ignored; a stored length beyond the data rejects the
    // whole table.
    if (stored >= 8 && stored <= size) ReadEntries(data, stored);
}

void SaveHighscores() {
    if (!g_changed) return;
    g_changed = false;
    // The four zero bytes hold the place of the total length, which is known only after the
    // entries are appended.
    std::vector<uint8_t> out = {'H', 'I', 'S', 'C', 0, 0, 0, 0};
    for (const HighscoreEntry& entry : g_table) {
        const uint32_t length = static_cast<uint32_t>(entry.name.size());
        AppendU32(&out, length);
        out.insert(out.end(), entry.name.begin(), entry.name.end());
        // A 5-byte name gets 3 padding bytes, and an 8-byte name such as the default gets none.
        // Ten default entries take 16 bytes each, 168 with the header.
        out.resize(out.size() + (((length + 3) & ~3u) - length), 0xF0);
        AppendU32(&out, static_cast<uint32_t>(entry.score));
    }
    const uint32_t total = static_cast<uint32_t>(out.size());
    for (int i = 0; i < 4; ++i)
        out[4 + i] = static_cast<uint8_t>(total >> (8 * i));
    // A table that cannot be written is skipped quietly.
    WriteSaveAreaFile(kHighscoreFileName, out.data(), static_cast<int64_t>(out.size()));
}

// Relies on the table being in descending order. Adding 70 to 90, 70, 50 passes both 90 and 70 and
// lands third, pushing 50 down. In a freshly cleared table a score of 0 or less finds no place.
void AddHighscore(const char* name, int32_t score) {
    int32_t place = 0;
    while (place < kHighscoreCount && g_table[place].score >= score)
        ++place;
    if (place == kHighscoreCount) return;
    // Runs from the bottom up so that each entry is moved on before its slot is overwritten.
    for (int32_t i = kHighscoreCount - 1; i > place; --i)
        g_table[i] = std::move(g_table[i - 1]);
    g_table[place].name = name != nullptr ? name : "";
    g_table[place].score = score;
    g_changed = true;
}

std::string GetHighscoreName(int32_t place) {
    // Places count from 1 and the array from 0.
    return place >= 1 && place <= kHighscoreCount ? g_table[place - 1].name : std::string();
}

int32_t GetHighscoreValue(int32_t place) {
    return place >= 1 && place <= kHighscoreCount ? g_table[place - 1].score : 0;
}

bool HighscoresChanged() {
    return g_changed;
}
