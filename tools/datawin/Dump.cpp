// Lists the chunks of a game data file and decodes the chunks the builder
// writes. Every read is checked against the file: a malformed file gives an
// "error" member where the reading stopped.
#include "DataWin.h"

#include <json-c/json.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace datawin {

namespace {

// Holds a JSON value until it is handed over, so a read that throws midway
// frees what was built.
struct JsonRelease {
    void operator()(json_object* object) const { json_object_put(object); }
};
using Owned = std::unique_ptr<json_object, JsonRelease>;

class Reader {
public:
    explicit Reader(const std::vector<uint8_t>& bytes) : m_bytes(bytes) {}
    bool Has(uint64_t at, uint64_t length) const {
        return at <= m_bytes.size() && length <= m_bytes.size() - at;
    }
    uint32_t U32(uint64_t at) {
        if (!Has(at, 4)) throw std::out_of_range("read past the end of the file");
        uint32_t value;
        std::memcpy(&value, m_bytes.data() + at, 4);
        return value;
    }
    int32_t S32(uint64_t at) { return static_cast<int32_t>(U32(at)); }
    uint16_t U16(uint64_t at) {
        if (!Has(at, 2)) throw std::out_of_range("read past the end of the file");
        return static_cast<uint16_t>(m_bytes[at] | (m_bytes[at + 1] << 8));
    }
    uint8_t U8(uint64_t at) {
        if (!Has(at, 1)) throw std::out_of_range("read past the end of the file");
        return m_bytes[at];
    }
    uint64_t U64(uint64_t at) { return U32(at) | (static_cast<uint64_t>(U32(at + 4)) << 32); }
    float F32(uint64_t at) {
        const uint32_t bits = U32(at);
        float value;
        std::memcpy(&value, &bits, 4);
        return value;
    }
    // The text at a string reference; JSON null for 0.
    json_object* Text(uint32_t at) {
        if (at == 0) return nullptr;
        if (!Has(at, 1)) throw std::out_of_range("string reference outside the file");
        const void* end = std::memchr(m_bytes.data() + at, 0, m_bytes.size() - at);
        if (end == nullptr) throw std::out_of_range("string without its end");
        const size_t length = static_cast<size_t>(static_cast<const uint8_t*>(end) - (m_bytes.data() + at));
        return json_object_new_string_len(reinterpret_cast<const char*>(m_bytes.data() + at),
                                          static_cast<int>(length));
    }

private:
    const std::vector<uint8_t>& m_bytes;
};

std::string Hex(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

void Add(json_object* object, const char* key, json_object* value) {
    json_object_object_add(object, key, value);
}
json_object* Int(int64_t value) {
    return json_object_new_int64(value);
}

uint32_t RoomOrderOffset(int32_t v) {
    if (v < 8) return 44;
    if (v <= 9) return 100;
    if (v == 10) return 104;
    if (v == 11) return 112;
    if (v == 12) return 120;
    if (v == 13) return 124;
    return 128;
}

json_object* Header(Reader& r, uint64_t b) {
    Owned owned(json_object_new_object());
    json_object* out = owned.get();
    const int32_t v = r.U8(b + 1);
    Add(out, "quiet", Int(r.U8(b)));
    Add(out, "version", Int(v));
    Add(out, "debug_name", r.Text(r.U32(b + 4)));
    Add(out, "config", r.Text(r.U32(b + 8)));
    Add(out, "last_instance_id", Int(r.S32(b + 12)));
    Add(out, "last_tile_id", Int(r.S32(b + 16)));
    Add(out, "game_id", Int(r.S32(b + 20)));
    Add(out, "project", r.Text(r.U32(b + 40)));
    if (v >= 8) {
        Add(out, "window_width", Int(r.S32(b + 60)));
        Add(out, "window_height", Int(r.S32(b + 64)));
        Add(out, "info_flags", Int(r.U32(b + 68)));
    }
    if (v >= 10) Add(out, "display_name", r.Text(r.U32(b + 100)));
    if (v >= 12) Add(out, "feature_bits", json_object_new_string(Hex(r.U64(b + 112)).c_str()));
    const uint64_t order = b + RoomOrderOffset(v);
    const uint32_t rooms = r.U32(order);
    if (!r.Has(order + 4, uint64_t{rooms} * 4))
        throw std::out_of_range("room order past the end of the file");
    json_object* list = json_object_new_array();
    Add(out, "room_order", list);
    for (uint32_t i = 0; i < rooms; ++i)
        json_object_array_add(list, Int(r.S32(order + 4 + uint64_t{i} * 4)));
    if (v >= 14) Add(out, "game_speed", json_object_new_double(r.F32(order + 4 + uint64_t{rooms} * 4 + 40)));
    return owned.release();
}

json_object* Options(Reader& r, uint64_t b) {
    Owned owned(json_object_new_object());
    json_object* out = owned.get();
    Add(out, "layout_version", Int(r.S32(b + 4)));
    Add(out, "flags", json_object_new_string(Hex(r.U64(b + 8)).c_str()));
    Add(out, "window_colour", Int(r.U32(b + 20)));
    const int32_t count = r.S32(b + 60);
    json_object* constants = json_object_new_object();
    Add(out, "constants", constants);
    for (int32_t i = 0; i < count; ++i) {
        Owned name(r.Text(r.U32(b + 64 + uint64_t(i) * 8)));
        json_object* value = r.Text(r.U32(b + 68 + uint64_t(i) * 8));
        Add(constants, name != nullptr ? json_object_get_string(name.get()) : "", value);
    }
    return owned.release();
}

json_object* Languages(Reader& r, uint64_t b) {
    Owned owned(json_object_new_object());
    json_object* out = owned.get();
    const uint32_t languages = r.U32(b + 4);
    const uint32_t entries = r.U32(b + 8);
    if (!r.Has(b + 12, (uint64_t{entries} + 2) * 4 * (uint64_t{languages} + 1)))
        throw std::out_of_range("language table past the end of the file");
    json_object* names = json_object_new_array();
    Add(out, "entries", names);
    for (uint32_t e = 0; e < entries; ++e)
        json_object_array_add(names, r.Text(r.U32(b + 12 + uint64_t{e} * 4)));
    json_object* list = json_object_new_array();
    Add(out, "languages", list);
    for (uint32_t l = 0; l < languages; ++l) {
        const uint64_t record = b + 12 + uint64_t{entries} * 4 + uint64_t{l} * 4 * (uint64_t{entries} + 2);
        json_object* language = json_object_new_object();
        json_object_array_add(list, language);
        Add(language, "name", r.Text(r.U32(record)));
        Add(language, "region", r.Text(r.U32(record + 4)));
        json_object* strings = json_object_new_array();
        Add(language, "strings", strings);
        for (uint32_t e = 0; e < entries; ++e)
            json_object_array_add(strings, r.Text(r.U32(record + 8 + uint64_t{e} * 4)));
    }
    return owned.release();
}

// A count and that many words.
uint32_t CountedTable(Reader& r, uint64_t b, uint32_t length) {
    const uint32_t count = r.U32(b);
    if (uint64_t{count} * 4 + 4 > length) throw std::out_of_range("count past the chunk");
    return count;
}

json_object* Strings(Reader& r, uint64_t b, uint32_t length) {
    Owned owned(json_object_new_object());
    json_object* out = owned.get();
    json_object* list = json_object_new_array();
    Add(out, "strings", list);
    const uint32_t count = CountedTable(r, b, length);
    for (uint32_t i = 0; i < count; ++i)
        json_object_array_add(list, r.Text(r.U32(b + 4 + uint64_t{i} * 4) + 4));
    return owned.release();
}

json_object* Code(Reader& r, uint64_t b, uint32_t length, bool current) {
    Owned owned(json_object_new_object());
    json_object* out = owned.get();
    json_object* list = json_object_new_array();
    Add(out, "entries", list);
    const uint32_t count = CountedTable(r, b, length);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t entry = r.U32(b + 4 + uint64_t{i} * 4);
        json_object* item = json_object_new_object();
        json_object_array_add(list, item);
        Add(item, "name", r.Text(r.U32(entry)));
        const uint32_t size = r.U32(uint64_t{entry} + 4);
        Add(item, "length", Int(size));
        if (current) {
            const uint16_t word = r.U16(uint64_t{entry} + 10);
            Add(item, "locals", Int(r.U16(uint64_t{entry} + 8)));
            Add(item, "args", Int(word & 0x1FFF));
            Add(item, "flags", Int(word >> 13));
            Add(item, "bytecode", Int(static_cast<int64_t>(entry) + 12 + r.S32(uint64_t{entry} + 12)));
        } else {
            Add(item, "bytecode", Int(static_cast<int64_t>(entry) + 8));
        }
    }
    return owned.release();
}

json_object* Variables(Reader& r, uint64_t b, uint32_t length, bool current) {
    Owned owned(json_object_new_object());
    json_object* out = owned.get();
    json_object* list = json_object_new_array();
    uint64_t at = b;
    if (current) {
        Add(out, "globals", Int(r.S32(b)));
        Add(out, "instances", Int(r.S32(b + 4)));
        Add(out, "flags", Int(r.U32(b + 8)));
        at += 12;
    }
    Add(out, "variables", list);
    const uint64_t record = current ? 20 : 12;
    for (; at + record <= b + length; at += record) {
        json_object* item = json_object_new_object();
        json_object_array_add(list, item);
        Add(item, "name", r.Text(r.U32(at)));
        if (current) {
            Add(item, "instance_type", Int(r.S32(at + 4)));
            Add(item, "id", Int(r.S32(at + 8)));
        }
        Add(item, "occurrences", Int(r.S32(at + record - 8)));
        Add(item, "first", Int(r.U32(at + record - 4)));
    }
    return owned.release();
}

json_object* Functions(Reader& r, uint64_t b, uint32_t length, bool current) {
    Owned owned(json_object_new_object());
    json_object* out = owned.get();
    json_object* list = json_object_new_array();
    Add(out, "functions", list);
    const uint64_t first = current ? 4 : 0;
    const uint64_t count = current ? CountedTable(r, b, length) : length / 12;
    for (uint64_t i = 0; i < count && first + (i + 1) * 12 <= length; ++i) {
        const uint64_t at = b + first + i * 12;
        json_object* item = json_object_new_object();
        json_object_array_add(list, item);
        Add(item, "name", r.Text(r.U32(at)));
        Add(item, "occurrences", Int(r.S32(at + 4)));
        Add(item, "first", Int(r.U32(at + 8)));
    }
    return owned.release();
}

json_object* Scripts(Reader& r, uint64_t b, uint32_t length) {
    Owned owned(json_object_new_object());
    json_object* out = owned.get();
    json_object* list = json_object_new_array();
    Add(out, "scripts", list);
    const uint32_t count = CountedTable(r, b, length);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t record = r.U32(b + 4 + uint64_t{i} * 4);
        if (record == 0) {
            json_object_array_add(list, nullptr);
            continue;
        }
        json_object* item = json_object_new_object();
        json_object_array_add(list, item);
        Add(item, "name", r.Text(r.U32(record)));
        Add(item, "code", Int(r.S32(uint64_t{record} + 4)));
    }
    return owned.release();
}

json_object* Words(Reader& r, uint64_t b, uint32_t length, const char* key, bool texts) {
    Owned owned(json_object_new_object());
    json_object* out = owned.get();
    json_object* list = json_object_new_array();
    Add(out, key, list);
    const uint32_t count = CountedTable(r, b, length);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t word = r.U32(b + 4 + uint64_t{i} * 4);
        json_object_array_add(list, texts ? r.Text(word) : Int(static_cast<int32_t>(word)));
    }
    return owned.release();
}

} // namespace

std::string Dump(const std::vector<uint8_t>& file) {
    Reader r(file);
    json_object* root = json_object_new_object();
    Add(root, "size", Int(static_cast<int64_t>(file.size())));
    json_object* chunks = json_object_new_array();
    try {
        const uint32_t formLength = r.U32(4);
        Add(root, "form_length", Int(formLength));
        Add(root, "chunks", chunks);
        // The format version selects the layouts of the code chunks.
        int32_t version = 0;
        for (uint64_t at = 8; at + 8 <= file.size();) {
            const uint32_t tag = r.U32(at);
            if (std::memcmp(&tag, "GEN8", 4) == 0 || std::memcmp(&tag, "GEN7", 4) == 0 ||
                std::memcmp(&tag, "GENL", 4) == 0) {
                version = r.U8(at + 9);
                break;
            }
            at += 8 + uint64_t{r.U32(at + 4)};
        }
        for (uint64_t at = 8; at < file.size();) {
            if (!r.Has(at, 8)) throw std::out_of_range("chunk header past the end of the file");
            char tag[5] = {};
            std::memcpy(tag, file.data() + at, 4);
            for (char& c : tag)
                if (c != 0 && (c < 0x20 || c >= 0x7F)) c = '?';
            const uint32_t length = r.U32(at + 4);
            json_object* chunk = json_object_new_object();
            json_object_array_add(chunks, chunk);
            Add(chunk, "tag", json_object_new_string(tag));
            Add(chunk, "offset", Int(static_cast<int64_t>(at)));
            Add(chunk, "length", Int(length));
            const uint64_t body = at + 8;
            if (!r.Has(body, length))
                throw std::out_of_range(std::string("chunk ") + tag + " past the end of the file");
            at = body + length;
            if (length == 0) continue;
            const std::string name = tag;
            const bool current = version >= 15;
            json_object* content = nullptr;
            if (name == "GEN8" || name == "GEN7" || name == "GENL")
                content = Header(r, body);
            else if (name == "OPTN")
                content = Options(r, body);
            else if (name == "LANG")
                content = Languages(r, body);
            else if (name == "STRG")
                content = Strings(r, body, length);
            else if (name == "CODE")
                content = Code(r, body, length, current);
            else if (name == "VARI")
                content = Variables(r, body, length, current);
            else if (name == "FUNC")
                content = Functions(r, body, length, current);
            else if (name == "SCPT")
                content = Scripts(r, body, length);
            else if (name == "GLOB" || name == "QXEN")
                content = Words(r, body, length, "code", false);
            else if (name == "FEAT")
                content = Words(r, body, length, "features", true);
            if (content != nullptr) Add(chunk, "content", content);
        }
    } catch (const std::out_of_range& error) {
        if (json_object_object_get_ex(root, "chunks", nullptr) == 0) Add(root, "chunks", chunks);
        Add(root, "error", json_object_new_string(error.what()));
    }
    std::string text =
        json_object_to_json_string_ext(root, JSON_C_TO_STRING_PRETTY | JSON_C_TO_STRING_NOSLASHESCAPE);
    json_object_put(root);
    return text + "\n";
}

} // namespace datawin
