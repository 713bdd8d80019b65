// Writes a game data file from a manifest. The chunks are written in a fixed
// order (header, options, languages, extra chunks, scripts, global and
// game-end code lists, features, code, variables, functions, strings); every
// string reference is patched once the string chunk has placed the texts.
#include "DataWin.h"

#include "QxAsm.h"

#include <json-c/json.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <unordered_map>

namespace datawin {

namespace {

// ---------------------------------------------------------------------------
// JSON access.

struct JsonDeleter {
    void operator()(json_object* object) const { json_object_put(object); }
};
using JsonPtr = std::unique_ptr<json_object, JsonDeleter>;

json_object* Member(json_object* object, const char* key) {
    json_object* value = nullptr;
    if (object == nullptr || !json_object_is_type(object, json_type_object)) return nullptr;
    return json_object_object_get_ex(object, key, &value) ? value : nullptr;
}

[[noreturn]] void Fail(const std::string& message) {
    throw BuildError(message);
}

int64_t Integer(json_object* value, const char* what) {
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

int64_t IntegerOr(json_object* object, const char* key, int64_t fallback) {
    json_object* value = Member(object, key);
    return value != nullptr ? Integer(value, key) : fallback;
}

std::string Text(json_object* value, const char* what) {
    if (!json_object_is_type(value, json_type_string)) Fail(std::string("\"") + what + "\" must be a text");
    return json_object_get_string(value);
}

size_t ArrayLength(json_object* value, const char* what) {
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
    uint32_t BeginChunk(const char* tag) {
        for (int i = 0; i < 4; ++i)
            U8(static_cast<uint8_t>(tag[i]));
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

// Names resolve when the file is loaded; the assembler only needs ids that
// fit, and the occurrence chains replace them.
class PlaceholderResolver : public qxasm::Resolver {
public:
    int32_t Variable(const std::string&, int32_t) override { return 0; }
    int32_t Function(const std::string&) override { return 0; }
};

// One code entry: assembled, or a name only (compiled code).
struct CodeEntry {
    std::string name;
    const qxasm::Body* body = nullptr;
    uint32_t codeOffset = 0; // file offset of the bytecode
};

// Occurrences of one name, as file offsets in the order met.
struct Occurrences {
    std::string name;
    int32_t instanceType = 0;
    std::vector<uint32_t> at;
};

// Old-layout opcode (low five bits of the top byte) for each current one,
// -1 when the old layout has none; the comparison 21 is written per kind.
constexpr uint8_t kOldOpcodeMap[32] = {0,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
                                       20, 21, 21, 21, 21, 21, 21, 22, 23, 24, 25, 26, 27, 28, 29, 31};

int OperandSize(uint32_t type) {
    if (type == 0 || type == 3) return 8;
    if (type >= 1 && type <= 6) return 4;
    return 0;
}

// Rewrites current bytecode in the old opcode numbering, which the loader
// converts back.
std::vector<uint8_t> ToOldBytecode(const qxasm::Body& body, int32_t version) {
    int32_t inverse[32];
    std::fill(std::begin(inverse), std::end(inverse), -1);
    for (int32_t old = 31; old >= 0; --old)
        inverse[kOldOpcodeMap[old]] = old;
    std::vector<uint8_t> code = body.code;
    auto read = [&](size_t at) {
        uint32_t w = 0;
        for (int i = 0; i < 4; ++i)
            w |= static_cast<uint32_t>(code[at + static_cast<size_t>(i)]) << (8 * i);
        return w;
    };
    for (size_t at = 0; at + 4 <= code.size();) {
        const uint32_t word = read(at);
        const uint32_t opcode = (word >> 24) & 0x1F;
        int32_t old = inverse[opcode];
        if (opcode == 21) {
            const uint32_t kind = (word >> 8) & 0xFF;
            if (kind < 1 || kind > 6 || (word >> 29) != 0)
                Fail(body.name + ": comparison at byte " + std::to_string(at) + " has no old form");
            old = static_cast<int32_t>(16 + kind);
        }
        if (old < 0)
            Fail(body.name + ": the instruction at byte " + std::to_string(at) + " (opcode 0x" +
                 [&] {
                     char hex[8];
                     std::snprintf(hex, sizeof hex, "%02X", word >> 24);
                     return std::string(hex);
                 }() +
                 ") has no form in format version " + std::to_string(version));
        const uint32_t converted = (word & ~0x1F000000u) | (static_cast<uint32_t>(old) << 24);
        for (int i = 0; i < 4; ++i)
            code[at + static_cast<size_t>(i)] = static_cast<uint8_t>(converted >> (8 * i));
        at += 4;
        if ((word & 0x40000000u) != 0) at += static_cast<size_t>(OperandSize((word >> 16) & 0xF));
    }
    return code;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) Fail("cannot read " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string Resolve(const std::string& baseDir, const std::string& name) {
    if (name.empty() || name[0] == '/' || baseDir.empty()) return name;
    return baseDir + "/" + name;
}

// ---------------------------------------------------------------------------
// The builder.

class Builder {
public:
    Builder(json_object* manifest, std::string baseDir)
        : m_manifest(manifest), m_baseDir(std::move(baseDir)) {
        if (!json_object_is_type(manifest, json_type_object)) Fail("the manifest must be a JSON object");
        m_version = static_cast<int32_t>(IntegerOr(manifest, "version", 15));
        if (m_version < 1 || m_version > 255) Fail("\"version\" must be 1 to 255");
    }

    std::vector<uint8_t> Run() {
        AssembleCode();
        m_out.U32(0x4D524F46); // "FORM"
        m_out.U32(0);
        WriteHeader();
        WriteOptions();
        WriteLanguages();
        WriteExtraChunks();
        WriteScripts();
        WriteCodeList("globals", "GLOB");
        WriteCodeList("game_end", "QXEN");
        WriteFeatures();
        WriteCode();
        WriteVariables();
        WriteFunctions();
        WriteStrings();
        m_out.Patch32(4, m_out.Size() - 8);
        return std::move(m_out.Data());
    }

private:
    int32_t Str(json_object* object, const char* key) {
        json_object* value = Member(object, key);
        return value != nullptr && !json_object_is_type(value, json_type_null)
                   ? m_strings.Add(Text(value, key))
                   : -1;
    }

    // Every code item: "qxa" (a file), "asm" (inline text) or "name" (an
    // entry without bytecode). All bytecode text is assembled as one program,
    // so the string constants share one table and calls reach every file.
    void AssembleCode() {
        json_object* code = Member(m_manifest, "code");
        const size_t count = ArrayLength(code, "code");
        std::string all;
        struct Item {
            std::string name;
            size_t bodies = 0;
        };
        std::vector<Item> items;
        for (size_t i = 0; i < count; ++i) {
            json_object* item = json_object_array_get_idx(code, i);
            std::string text;
            std::string where;
            if (json_object* file = Member(item, "qxa")) {
                where = Text(file, "qxa");
                text = ReadFile(Resolve(m_baseDir, where));
            } else if (json_object* inlineText = Member(item, "asm")) {
                where = "code item " + std::to_string(i);
                text = Text(inlineText, "asm");
            } else if (json_object* name = Member(item, "name")) {
                items.push_back({Text(name, "name"), 0});
                continue;
            } else {
                Fail("code item " + std::to_string(i) + " needs \"qxa\", \"asm\" or \"name\"");
            }
            PlaceholderResolver resolver;
            try {
                items.push_back({"", qxasm::Assemble(text, resolver).bodies.size()});
            } catch (const qxasm::AssemblyError& error) {
                Fail(where + ": " + error.what());
            }
            all += text;
            all += "\n";
        }
        PlaceholderResolver resolver;
        try {
            if (!all.empty()) m_program = qxasm::Assemble(all, resolver);
        } catch (const qxasm::AssemblyError& error) {
            Fail(std::string("code: ") + error.what());
        }
        for (const std::string& text : m_program.strings)
            m_strings.Append(text);
        size_t next = 0;
        for (const Item& item : items) {
            if (item.bodies == 0 && !item.name.empty()) {
                m_code.push_back({item.name, nullptr, 0});
                continue;
            }
            for (size_t b = 0; b < item.bodies; ++b, ++next) {
                const qxasm::Body& body = m_program.bodies[next];
                m_code.push_back({body.name, &body, 0});
            }
        }
    }

    int32_t CodeIndex(json_object* value, const char* what) {
        if (json_object_is_type(value, json_type_string)) {
            const std::string name = json_object_get_string(value);
            for (size_t i = 0; i < m_code.size(); ++i)
                if (m_code[i].name == name) return static_cast<int32_t>(i);
            Fail(std::string(what) + ": no code entry named \"" + name + "\"");
        }
        return static_cast<int32_t>(Integer(value, what));
    }

    void WriteHeader() {
        json_object* header = Member(m_manifest, "header");
        const int32_t v = m_version;
        const uint32_t lengthAt = m_out.BeginChunk("GEN8");
        const uint32_t start = m_out.Size();
        auto at = [&](uint32_t offset) {
            // Fields are written in offset order; the gaps are zeros.
            m_out.Zeros(start + offset - m_out.Size());
        };
        m_out.U8(static_cast<uint8_t>(IntegerOr(header, "quiet", 0)));
        m_out.U8(static_cast<uint8_t>(v));
        m_out.U16(0);
        m_out.Ref(Str(header, "debug_name"));
        m_out.Ref(Str(header, "config"));
        m_out.U32(static_cast<uint32_t>(IntegerOr(header, "last_instance_id", 100000)));
        m_out.U32(static_cast<uint32_t>(IntegerOr(header, "last_tile_id", 10000000)));
        m_out.U32(static_cast<uint32_t>(IntegerOr(header, "game_id", 0)));
        at(40);
        m_out.Ref(Str(header, "project"));
        if (v >= 8) {
            at(60);
            m_out.U32(static_cast<uint32_t>(IntegerOr(header, "window_width", 640)));
            m_out.U32(static_cast<uint32_t>(IntegerOr(header, "window_height", 480)));
            m_out.U32(static_cast<uint32_t>(IntegerOr(header, "info_flags", 0)));
        }
        if (v >= 10) {
            at(100);
            m_out.Ref(Str(header, "display_name"));
        }
        if (v >= 11) {
            at(104);
            m_out.U64(0);
        }
        if (v >= 12) {
            at(112);
            m_out.U64(static_cast<uint64_t>(IntegerOr(header, "feature_bits", 0)));
        }
        if (v >= 13) {
            at(120);
            m_out.U32(0);
        }
        if (v >= 14) {
            at(124);
            m_out.U32(0);
        }
        const uint32_t order = v < 8     ? 44
                               : v <= 9  ? 100
                               : v == 10 ? 104
                               : v == 11 ? 112
                               : v == 12 ? 120
                               : v == 13 ? 124
                                         : 128;
        at(order);
        json_object* rooms = Member(header, "room_order");
        const size_t count = ArrayLength(rooms, "room_order");
        m_out.U32(static_cast<uint32_t>(count));
        for (size_t i = 0; i < count; ++i)
            m_out.U32(static_cast<uint32_t>(Integer(json_object_array_get_idx(rooms, i), "room_order")));
        if (v >= 14) {
            m_out.Zeros(40);
            json_object* speed = Member(header, "game_speed");
            const float fps = speed != nullptr ? static_cast<float>(json_object_get_double(speed)) : 60.0f;
            uint32_t bits;
            std::memcpy(&bits, &fps, sizeof bits);
            m_out.U32(bits);
        }
        m_out.EndChunk(lengthAt);
    }

    void WriteOptions() {
        json_object* options = Member(m_manifest, "options");
        if (options == nullptr) return;
        const uint32_t lengthAt = m_out.BeginChunk("OPTN");
        m_out.U32(0xFFFFFFFFu); // current layout
        m_out.U32(static_cast<uint32_t>(IntegerOr(options, "layout_version", 2)));
        m_out.U64(static_cast<uint64_t>(IntegerOr(options, "flags", 0)));
        m_out.U32(0);
        m_out.U32(static_cast<uint32_t>(IntegerOr(options, "window_colour", 0)));
        m_out.Zeros(36);
        json_object* constants = Member(options, "constants");
        if (constants != nullptr && !json_object_is_type(constants, json_type_object))
            Fail("\"constants\" must be an object of name: value texts");
        m_out.U32(constants != nullptr ? static_cast<uint32_t>(json_object_object_length(constants)) : 0);
        if (constants != nullptr) {
            json_object_object_foreach(constants, key, value) {
                m_out.Ref(m_strings.Add(key));
                m_out.Ref(m_strings.Add(json_object_is_type(value, json_type_string)
                                            ? json_object_get_string(value)
                                            : json_object_to_json_string(value)));
            }
        }
        m_out.EndChunk(lengthAt);
    }

    void WriteLanguages() {
        json_object* languages = Member(m_manifest, "languages");
        if (languages == nullptr) return;
        json_object* entries = Member(languages, "entries");
        json_object* list = Member(languages, "languages");
        const size_t entryCount = ArrayLength(entries, "entries");
        const size_t languageCount = ArrayLength(list, "languages");
        const uint32_t lengthAt = m_out.BeginChunk("LANG");
        m_out.U32(0);
        m_out.U32(static_cast<uint32_t>(languageCount));
        m_out.U32(static_cast<uint32_t>(entryCount));
        for (size_t e = 0; e < entryCount; ++e)
            m_out.Ref(m_strings.Add(Text(json_object_array_get_idx(entries, e), "entries")));
        for (size_t l = 0; l < languageCount; ++l) {
            json_object* language = json_object_array_get_idx(list, l);
            m_out.Ref(Str(language, "name"));
            m_out.Ref(Str(language, "region"));
            json_object* strings = Member(language, "strings");
            if (ArrayLength(strings, "strings") != entryCount)
                Fail("language " + std::to_string(l) + " needs one string per entry");
            for (size_t e = 0; e < entryCount; ++e) {
                json_object* text = json_object_array_get_idx(strings, e);
                m_out.Ref(text == nullptr ? -1 : m_strings.Add(Text(text, "strings")));
            }
        }
        m_out.EndChunk(lengthAt);
    }

    // Chunks given as raw bytes (tests of unknown and empty chunks).
    void WriteExtraChunks() {
        json_object* extra = Member(m_manifest, "extra_chunks");
        const size_t count = ArrayLength(extra, "extra_chunks");
        for (size_t i = 0; i < count; ++i) {
            json_object* chunk = json_object_array_get_idx(extra, i);
            const std::string tag = Text(Member(chunk, "tag"), "tag");
            if (tag.size() != 4) Fail("a chunk tag has four characters: \"" + tag + "\"");
            json_object* hex = Member(chunk, "hex");
            const std::string digits = hex != nullptr ? Text(hex, "hex") : "";
            if (digits.size() % 2 != 0) Fail("\"hex\" needs two digits a byte");
            const uint32_t lengthAt = m_out.BeginChunk(tag.c_str());
            for (size_t d = 0; d < digits.size(); d += 2)
                m_out.U8(static_cast<uint8_t>(std::stoul(digits.substr(d, 2), nullptr, 16)));
            // Raw bodies keep their exact length.
            m_out.Patch32(lengthAt, m_out.Size() - lengthAt - 4);
            m_out.Align4();
        }
    }

    void WriteScripts() {
        json_object* scripts = Member(m_manifest, "scripts");
        if (scripts == nullptr) return;
        const size_t count = ArrayLength(scripts, "scripts");
        const uint32_t lengthAt = m_out.BeginChunk("SCPT");
        m_out.U32(static_cast<uint32_t>(count));
        const uint32_t table = m_out.Size();
        m_out.Zeros(static_cast<uint32_t>(count * 4));
        for (size_t i = 0; i < count; ++i) {
            json_object* script = json_object_array_get_idx(scripts, i);
            if (script == nullptr) continue; // an empty entry
            m_out.Patch32(table + static_cast<uint32_t>(i * 4), m_out.Size());
            m_out.Ref(Str(script, "name"));
            json_object* code = Member(script, "code");
            m_out.U32(static_cast<uint32_t>(code != nullptr ? CodeIndex(code, "scripts") : -1));
        }
        m_out.EndChunk(lengthAt);
    }

    void WriteCodeList(const char* key, const char* tag) {
        json_object* list = Member(m_manifest, key);
        if (list == nullptr) return;
        const size_t count = ArrayLength(list, key);
        const uint32_t lengthAt = m_out.BeginChunk(tag);
        m_out.U32(static_cast<uint32_t>(count));
        for (size_t i = 0; i < count; ++i)
            m_out.U32(static_cast<uint32_t>(CodeIndex(json_object_array_get_idx(list, i), key)));
        m_out.EndChunk(lengthAt);
    }

    void WriteFeatures() {
        json_object* features = Member(m_manifest, "features");
        if (features == nullptr) return;
        const size_t count = ArrayLength(features, "features");
        const uint32_t lengthAt = m_out.BeginChunk("FEAT");
        m_out.U32(static_cast<uint32_t>(count));
        for (size_t i = 0; i < count; ++i)
            m_out.Ref(m_strings.Add(Text(json_object_array_get_idx(features, i), "features")));
        m_out.EndChunk(lengthAt);
    }

    void WriteCode() {
        if (m_code.empty()) return;
        const bool current = m_version >= 15;
        const uint32_t lengthAt = m_out.BeginChunk("CODE");
        m_out.U32(static_cast<uint32_t>(m_code.size()));
        const uint32_t table = m_out.Size();
        m_out.Zeros(static_cast<uint32_t>(m_code.size() * 4));
        std::vector<uint32_t> streamFields(m_code.size());
        for (size_t i = 0; i < m_code.size(); ++i) {
            CodeEntry& entry = m_code[i];
            m_out.Patch32(table + static_cast<uint32_t>(i * 4), m_out.Size());
            m_out.Ref(m_strings.Add(entry.name));
            const uint32_t length =
                entry.body != nullptr ? static_cast<uint32_t>(entry.body->code.size()) : 0;
            m_out.U32(length);
            if (current) {
                const int32_t args = entry.body != nullptr ? entry.body->args : 0;
                const int32_t flags = entry.body != nullptr ? entry.body->flags : 0;
                m_out.U16(static_cast<uint16_t>(entry.body != nullptr ? entry.body->locals : 0));
                m_out.U16(static_cast<uint16_t>((args & 0x1FFF) | (flags << 13)));
                streamFields[i] = m_out.Size();
                m_out.U32(0);
                m_out.U32(0);
            } else if (entry.body != nullptr) {
                entry.codeOffset = m_out.Size();
                m_out.Bytes(ToOldBytecode(*entry.body, m_version));
                m_out.Align4();
            }
        }
        if (current) {
            for (size_t i = 0; i < m_code.size(); ++i) {
                CodeEntry& entry = m_code[i];
                if (entry.body == nullptr) continue;
                entry.codeOffset = m_out.Size();
                m_out.Patch32(streamFields[i], entry.codeOffset - streamFields[i]);
                m_out.Bytes(entry.body->code);
                m_out.Align4();
            }
        }
        m_out.EndChunk(lengthAt);
    }

    // Collects the occurrences of each name, in code order; the groups stay
    // in the order their names were first met. `groups` maps a name and
    // scope to its group, so each occurrence costs one look-up.
    using GroupIndex = std::unordered_map<std::string, std::unordered_map<int32_t, size_t>>;
    static void Collect(std::vector<Occurrences>* out, GroupIndex* groups, const std::string& name,
                        int32_t type, uint32_t at) {
        const auto [group, added] = (*groups)[name].try_emplace(type, out->size());
        if (added)
            out->push_back({name, type, {at}});
        else
            (*out)[group->second].at.push_back(at);
    }

    // Each occurrence's word takes the distance to the next one; the loader
    // follows the chain and writes the resolved id instead.
    void WriteVariables() {
        if (m_code.empty()) return;
        const bool current = m_version >= 15;
        std::vector<Occurrences> variables;
        GroupIndex groups;
        for (const CodeEntry& entry : m_code) {
            if (entry.body == nullptr) continue;
            for (const qxasm::Fixup& fixup : entry.body->variables) {
                const int32_t type = fixup.scope == qxasm::kScopeStack ? qxasm::kScopeSelf : fixup.scope;
                Collect(&variables, &groups, fixup.name, type,
                        entry.codeOffset + static_cast<uint32_t>(fixup.offset) - 4);
            }
        }
        for (const Occurrences& o : variables) {
            for (size_t i = 0; i < o.at.size(); ++i) {
                const uint32_t word = o.at[i] + 4;
                const uint32_t old = m_out.Read32(word);
                if (!current && (old & 0x10000000u) != 0)
                    Fail("variable " + o.name +
                         ": nested writes (+write, +grow) have no form in format version " +
                         std::to_string(m_version));
                const uint32_t distance = i + 1 < o.at.size() ? o.at[i + 1] - o.at[i] : 0;
                if (distance > 0x07FFFFFFu) Fail("variable " + o.name + ": occurrences too far apart");
                m_out.Patch32(word, (old & 0xF8000000u) | distance);
            }
        }
        const uint32_t lengthAt = m_out.BeginChunk("VARI");
        if (current) {
            int32_t globals = 0;
            int32_t instances = 0;
            for (const Occurrences& o : variables)
                (o.instanceType == qxasm::kScopeGlobal ? globals : instances) += 1;
            m_out.U32(static_cast<uint32_t>(globals));
            m_out.U32(static_cast<uint32_t>(instances));
            m_out.U32(0);
            for (size_t i = 0; i < variables.size(); ++i) {
                const Occurrences& o = variables[i];
                m_out.Ref(m_strings.Add(o.name));
                m_out.U32(static_cast<uint32_t>(o.instanceType));
                m_out.U32(static_cast<uint32_t>(
                    o.instanceType == qxasm::kScopeBuiltin ? -6 : static_cast<int32_t>(i)));
                m_out.U32(static_cast<uint32_t>(o.at.size()));
                m_out.U32(o.at.front());
            }
        } else {
            for (const Occurrences& o : variables) {
                m_out.Ref(m_strings.Add(o.name));
                m_out.U32(static_cast<uint32_t>(o.at.size()));
                m_out.U32(o.at.front());
            }
            // A body under 32 bytes is not read: fill it with records of no
            // occurrences.
            const std::string filler = variables.empty() ? std::string("") : variables.back().name;
            while (!variables.empty() && m_out.Size() - lengthAt - 4 < 32) {
                m_out.Ref(m_strings.Add(filler));
                m_out.U32(0);
                m_out.U32(0);
            }
        }
        m_out.EndChunk(lengthAt);
    }

    void WriteFunctions() {
        if (m_code.empty()) return;
        const bool current = m_version >= 15;
        std::vector<Occurrences> functions;
        GroupIndex groups;
        for (const CodeEntry& entry : m_code) {
            if (entry.body == nullptr) continue;
            // Current layout: the occurrence is the operand word; old layout:
            // the instruction, with the operand word after it.
            for (const qxasm::Fixup& fixup : entry.body->functions)
                Collect(&functions, &groups, fixup.name, 0,
                        entry.codeOffset + static_cast<uint32_t>(fixup.offset) - (current ? 0 : 4));
        }
        for (const Occurrences& o : functions) {
            for (size_t i = 0; i < o.at.size(); ++i) {
                const uint32_t word = current ? o.at[i] : o.at[i] + 4;
                m_out.Patch32(word, i + 1 < o.at.size() ? o.at[i + 1] - o.at[i] : 0);
            }
        }
        const uint32_t lengthAt = m_out.BeginChunk("FUNC");
        if (current) m_out.U32(static_cast<uint32_t>(functions.size()));
        for (const Occurrences& o : functions) {
            m_out.Ref(m_strings.Add(o.name));
            m_out.U32(static_cast<uint32_t>(o.at.size()));
            m_out.U32(o.at.front());
        }
        m_out.EndChunk(lengthAt);
    }

    void WriteStrings() {
        json_object* extra = Member(m_manifest, "strings");
        const size_t count = ArrayLength(extra, "strings");
        for (size_t i = 0; i < count; ++i)
            m_strings.Add(Text(json_object_array_get_idx(extra, i), "strings"));
        const std::vector<std::string>& texts = m_strings.Texts();
        const uint32_t lengthAt = m_out.BeginChunk("STRG");
        m_out.U32(static_cast<uint32_t>(texts.size()));
        const uint32_t table = m_out.Size();
        m_out.Zeros(static_cast<uint32_t>(texts.size() * 4));
        std::vector<uint32_t> textOffsets(texts.size());
        for (size_t i = 0; i < texts.size(); ++i) {
            m_out.Patch32(table + static_cast<uint32_t>(i * 4), m_out.Size());
            m_out.U32(static_cast<uint32_t>(texts[i].size()));
            textOffsets[i] = m_out.Size();
            m_out.Bytes(std::vector<uint8_t>(texts[i].begin(), texts[i].end()));
            m_out.U8(0);
            m_out.Align4();
        }
        m_out.EndChunk(lengthAt);
        m_out.PatchRefs(textOffsets);
    }

    json_object* m_manifest;
    std::string m_baseDir;
    int32_t m_version = 15;
    Writer m_out;
    StringPool m_strings;
    qxasm::Program m_program;
    std::vector<CodeEntry> m_code;
};

} // namespace

std::vector<uint8_t> Build(const std::string& manifest, const std::string& baseDir) {
    json_tokener* tokener = json_tokener_new();
    JsonPtr root(json_tokener_parse_ex(tokener, manifest.c_str(), static_cast<int>(manifest.size())));
    const json_tokener_error error = json_tokener_get_error(tokener);
    json_tokener_free(tokener);
    if (root == nullptr || error != json_tokener_success)
        Fail(std::string("the manifest is not valid JSON: ") + json_tokener_error_desc(error));
    Builder builder(root.get(), baseDir);
    return builder.Run();
}

} // namespace datawin
