// What the chunk writers of the builder share: the manifest and its JSON
// access, the file being written, the pool of texts and the assembled code.
// The builder (Builder.cpp) fills it and hands it to each writer row in
// turn (ChunkRows.h).
#pragma once

#include "DataWin.h"

#include "QxAsm.h"

#include <json-c/json.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace datawin {

// ---------------------------------------------------------------------------
// JSON access.

// The keys of the manifest the writers read, so that a build can refuse the
// keys no writer knows (a misspelt key would otherwise be left out
// silently). Every read through Member is logged while a build runs.
class KeyLog {
public:
    void Read(json_object* object, const char* key) { m_read[object].insert(key); }
    // A key the writers know but do not read in this build (a field of
    // another format version): it and what it holds are let through.
    void Known(json_object* object, const char* key) { m_known[object].insert(key); }
    // Every key of the object is a name of the manifest's choosing.
    void AnyKeys(json_object* object) { m_anyKeys.insert(object); }
    // Throws for the first key of the tree that no writer read, naming its
    // JSON path.
    void Check(json_object* value, const std::string& path) const;

private:
    std::unordered_map<json_object*, std::set<std::string>> m_read;
    std::unordered_map<json_object*, std::set<std::string>> m_known;
    std::set<json_object*> m_anyKeys;
};

// The log of the build that runs (null outside a build).
inline thread_local KeyLog* g_keyLog = nullptr;

inline json_object* Member(json_object* object, const char* key) {
    json_object* value = nullptr;
    if (object == nullptr || !json_object_is_type(object, json_type_object)) return nullptr;
    if (g_keyLog != nullptr) g_keyLog->Read(object, key);
    return json_object_object_get_ex(object, key, &value) ? value : nullptr;
}

// Keys of the object the writers know but skip in this build.
inline void KnownKeys(json_object* object, std::initializer_list<const char*> keys) {
    if (g_keyLog == nullptr || object == nullptr || !json_object_is_type(object, json_type_object)) return;
    for (const char* key : keys)
        g_keyLog->Known(object, key);
}

[[noreturn]] inline void Fail(const std::string& message) {
    throw BuildError(message);
}

inline int64_t Integer(json_object* value, const char* what) {
    if (json_object_is_type(value, json_type_int)) return json_object_get_int64(value);
    if (json_object_is_type(value, json_type_double))
        return static_cast<int64_t>(json_object_get_double(value));
    if (json_object_is_type(value, json_type_string)) {
        // Texts allow any base: 0x hexadecimal, 0 octal, decimal.
        const char* text = json_object_get_string(value);
        char* end = nullptr;
        const unsigned long long parsed = std::strtoull(text, &end, 0);
        if (end != text && *end == 0) return static_cast<int64_t>(parsed);
    }
    Fail(std::string("\"") + what + "\" must be an integer");
}

// Whether the value is a text that starts as a number does ("5", "-1", "0x10").
inline bool NumberText(json_object* value) {
    if (!json_object_is_type(value, json_type_string)) return false;
    const char first = json_object_get_string(value)[0];
    return (first >= '0' && first <= '9') || first == '-';
}

inline int64_t IntegerOr(json_object* object, const char* key, int64_t fallback) {
    json_object* value = Member(object, key);
    return value != nullptr ? Integer(value, key) : fallback;
}

inline double NumberOr(json_object* object, const char* key, double fallback) {
    json_object* value = Member(object, key);
    if (value == nullptr) return fallback;
    if (!json_object_is_type(value, json_type_int) && !json_object_is_type(value, json_type_double))
        Fail(std::string("\"") + key + "\" must be a number");
    return json_object_get_double(value);
}

// A flag: a JSON boolean or an integer (non-zero = true).
inline bool FlagOr(json_object* object, const char* key, bool fallback) {
    json_object* value = Member(object, key);
    if (value == nullptr) return fallback;
    if (json_object_is_type(value, json_type_boolean)) return json_object_get_boolean(value) != 0;
    return Integer(value, key) != 0;
}

// The bits of the number as a 32-bit float.
inline uint32_t FloatBits(double value) {
    const float single = static_cast<float>(value);
    uint32_t bits;
    std::memcpy(&bits, &single, sizeof bits);
    return bits;
}

inline std::string Text(json_object* value, const char* what) {
    if (!json_object_is_type(value, json_type_string)) Fail(std::string("\"") + what + "\" must be a text");
    return json_object_get_string(value);
}

inline size_t ArrayLength(json_object* value, const char* what) {
    if (value == nullptr) return 0;
    if (!json_object_is_type(value, json_type_array)) Fail(std::string("\"") + what + "\" must be a list");
    return json_object_array_length(value);
}

// ---------------------------------------------------------------------------
// The file being written.

class Writer {
public:
    uint32_t Size() const { return static_cast<uint32_t>(m_bytes.size()); }
    void U8(uint8_t value) { m_bytes.push_back(value); }
    void U16(uint16_t value) {
        U8(static_cast<uint8_t>(value));
        U8(static_cast<uint8_t>(value >> 8));
    }
    void U32(uint32_t value) {
        for (int i = 0; i < 4; ++i)
            U8(static_cast<uint8_t>(value >> (8 * i)));
    }
    void U64(uint64_t value) {
        U32(static_cast<uint32_t>(value));
        U32(static_cast<uint32_t>(value >> 32));
    }
    void Zeros(uint32_t count) { m_bytes.insert(m_bytes.end(), count, 0); }
    void Bytes(const std::vector<uint8_t>& bytes) {
        m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
    }
    void Align4() {
        while (m_bytes.size() % 4 != 0)
            U8(0);
    }
    void Patch32(uint32_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i)
            m_bytes[at + static_cast<uint32_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
    }
    uint32_t Read32(uint32_t at) const {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i)
            value |= static_cast<uint32_t>(m_bytes[at + static_cast<uint32_t>(i)]) << (8 * i);
        return value;
    }
    std::vector<uint8_t>& Data() { return m_bytes; }

    // A string reference to be patched with the text's offset.
    void Ref(int32_t string) {
        if (string < 0) {
            U32(0);
            return;
        }
        m_refs.push_back({Size(), string});
        U32(0);
    }
    // A chunk: tag, length patched by EndChunk.
    uint32_t BeginChunk(uint32_t tag) {
        U32(tag);
        const uint32_t at = Size();
        U32(0);
        return at;
    }
    void EndChunk(uint32_t lengthAt) {
        Align4();
        Patch32(lengthAt, Size() - lengthAt - 4);
    }
    void PatchRefs(const std::vector<uint32_t>& textOffsets) {
        for (const auto& [at, string] : m_refs)
            Patch32(at, textOffsets[static_cast<size_t>(string)]);
    }

private:
    std::vector<uint8_t> m_bytes;
    std::vector<std::pair<uint32_t, int32_t>> m_refs;
};

// Every text of the file, once each; the code's string constants first, in
// the order of their indices.
class StringPool {
public:
    int32_t Add(const std::string& text) {
        auto found = m_index.find(text);
        if (found != m_index.end()) return found->second;
        return Append(text);
    }
    int32_t Append(const std::string& text) {
        const int32_t id = static_cast<int32_t>(m_texts.size());
        m_texts.push_back(text);
        m_index.emplace(text, id);
        return id;
    }
    const std::vector<std::string>& Texts() const { return m_texts; }

private:
    std::vector<std::string> m_texts;
    std::map<std::string, int32_t> m_index;
};

// A decoded texture page: width x height pixels, bytes R, G, B, A, rows top
// first (empty for a page kept outside the file or not decodable).
struct PageImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba;
};

// One code entry: assembled, or a name only (compiled code).
struct CodeEntry {
    std::string name;
    const qxasm::Body* body = nullptr;
    uint32_t codeOffset = 0; // file offset of the bytecode (set by the code chunk's writer)
};

// ---------------------------------------------------------------------------
// The build.

// The debug-information file of the manifest's "debug_info" (DebugFile.cpp);
// empty without one.
std::vector<uint8_t> WriteDebugFile(json_object* manifest);

struct BuildContext {
    json_object* manifest = nullptr;
    std::string baseDir;
    int32_t version = 15; // the format version (header byte 1)
    Writer out;
    StringPool strings;
    qxasm::Program program;
    std::vector<CodeEntry> code; // in index order
    // File offsets of the texture page entries (TPAG), in index order.
    std::vector<uint32_t> pageEntryOffsets;
    // The texture pages' pixels (TXTR), in index order, for the writers that
    // read frames back (the sprites' boxes and masks).
    std::vector<PageImage> pageImages;
    // Files written beside the game file (the audio group files): name and
    // bytes.
    std::vector<std::pair<std::string, std::vector<uint8_t>>> sideFiles;

    // Format version 15 and above: the current layouts of CODE, VARI, FUNC.
    bool Current() const { return version >= 15; }
    // The pool index of a text member; -1 (written as offset 0) when it is
    // absent or null.
    int32_t Str(json_object* object, const char* key);
    // A code entry given by name or index.
    int32_t CodeIndex(json_object* value, const char* what) const;
    // The file offset of a page entry named by its index (0 for an absent
    // or null value).
    uint32_t PageEntryOffset(json_object* index, const char* what) const {
        if (index == nullptr || json_object_is_type(index, json_type_null)) return 0;
        const int64_t i = Integer(index, what);
        if (i < 0 || static_cast<uint64_t>(i) >= pageEntryOffsets.size())
            Fail(std::string(what) + ": no page entry " + std::to_string(i));
        return pageEntryOffsets[static_cast<size_t>(i)];
    }
    // The bytes of a file named in the manifest (relative to its folder).
    std::string ReadManifestFile(const std::string& name) const;
};

// Fails when an index of the manifest names an entry that is not there.
void CheckReferences(const BuildContext& b);

// Occurrences of one name, as file offsets in the order met.
struct Occurrences {
    std::string name;
    int32_t instanceType = 0;
    std::vector<uint32_t> at;
};

// Collects the occurrences of each name, in code order; the groups stay in
// the order their names were first met. The index maps a name and scope to
// its group, so each occurrence costs one look-up.
class OccurrenceGroups {
public:
    void Add(const std::string& name, int32_t type, uint32_t at) {
        const auto [group, added] = m_index[name].try_emplace(type, m_groups.size());
        if (added)
            m_groups.push_back({name, type, {at}});
        else
            m_groups[group->second].at.push_back(at);
    }
    const std::vector<Occurrences>& Groups() const { return m_groups; }

private:
    std::vector<Occurrences> m_groups;
    std::unordered_map<std::string, std::unordered_map<int32_t, size_t>> m_index;
};

// The vector sprite blocks from their JSON form (VectorBlock.cpp).
void WriteVectorBlock(Writer& out, json_object* block);
void WriteSvgBlock(Writer& out, json_object* block);

} // namespace datawin
