// What the chunk dumpers of the lister share: the checked reader over the
// file and the JSON helpers. The lister (Dump.cpp) hands each chunk whose
// row has a dumper (ChunkRows.h) to it; a read outside the file throws
// std::out_of_range, which the lister turns into the "error" member.
#pragma once

#include <json-c/json.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace datawin {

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

// One chunk handed to its dumper.
struct DumpChunk {
    Reader& r;
    uint64_t body;   // file offset of the body
    uint32_t length; // body length (non-zero)
    int32_t version; // the header's format version (0 without a header)

    // Format version 15 and above: the current layouts of CODE, VARI, FUNC.
    bool Current() const { return version >= 15; }
};

inline std::string Hex(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

inline void Add(json_object* object, const char* key, json_object* value) {
    json_object_object_add(object, key, value);
}

inline json_object* Int(int64_t value) {
    return json_object_new_int64(value);
}

// A count and that many words: the count.
inline uint32_t CountedTable(Reader& r, uint64_t b, uint32_t length) {
    const uint32_t count = r.U32(b);
    if (uint64_t{count} * 4 + 4 > length) throw std::out_of_range("count past the chunk");
    return count;
}

// A counted table of words as a JSON list under the key: each (word) makes
// the item of each word.
template <typename Each>
json_object* DumpTable(DumpChunk& c, const char* key, Each each) {
    Owned owned(json_object_new_object());
    json_object* list = json_object_new_array();
    Add(owned.get(), key, list);
    const uint32_t count = CountedTable(c.r, c.body, c.length);
    for (uint32_t i = 0; i < count; ++i)
        json_object_array_add(list, each(c.r.U32(c.body + 4 + uint64_t{i} * 4)));
    return owned.release();
}

// A counted table of words as a JSON list under the key: texts (string
// references) or numbers.
inline json_object* DumpWords(DumpChunk& c, const char* key, bool texts) {
    return DumpTable(c, key,
                     [&](uint32_t word) { return texts ? c.r.Text(word) : Int(static_cast<int32_t>(word)); });
}

// A counted table of record offsets as a JSON list under the key: null for
// an empty slot (offset 0), else an object that fill (item, record offset)
// fills from the record.
template <typename Fill>
json_object* DumpRecords(DumpChunk& c, const char* key, Fill fill) {
    return DumpTable(c, key, [&](uint32_t record) -> json_object* {
        if (record == 0) return nullptr;
        Owned item(json_object_new_object());
        fill(item.get(), uint64_t{record});
        return item.release();
    });
}

} // namespace datawin
