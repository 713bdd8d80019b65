// The byte forms of the remote debugger link: a little-endian writer that
// builds a reply in a byte vector (counts written first as placeholders and
// filled in afterwards) and a bounds-checked reader over a request. A read
// past the end gives 0 and clears the reader's ok flag, so a handler makes
// its reads and tests the flag; nothing is ever read outside the request.
//
// Used by the debugger link's files only (Debug).
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

class DebugWriter {
public:
    explicit DebugWriter(std::vector<uint8_t>& out) : m_out(out) {}

    void U8(uint8_t v) { m_out.push_back(v); }
    void U16(uint16_t v) { Raw(&v, sizeof v); }
    void U32(uint32_t v) { Raw(&v, sizeof v); }
    void S32(int32_t v) { Raw(&v, sizeof v); }
    void U64(uint64_t v) { Raw(&v, sizeof v); }
    void F32(float v) { Raw(&v, sizeof v); }
    void F64(double v) { Raw(&v, sizeof v); }
    void Raw(const void* bytes, size_t count) {
        if (count == 0) return;
        const auto* p = static_cast<const uint8_t*>(bytes);
        m_out.insert(m_out.end(), p, p + count);
    }
    // u32 length with the terminating zero, the bytes, the zero; a null text
    // goes as "<null>".
    void String(const char* text) {
        if (text == nullptr) text = "<null>";
        const size_t length = std::strlen(text) + 1;
        U32(static_cast<uint32_t>(length));
        Raw(text, length);
    }
    // A u32 to be filled in later; its offset.
    size_t Placeholder() {
        const size_t at = m_out.size();
        U32(0);
        return at;
    }
    void Patch(size_t at, uint32_t v) {
        if (at + 4 <= m_out.size()) std::memcpy(m_out.data() + at, &v, 4);
    }
    size_t Size() const { return m_out.size(); }
    std::vector<uint8_t>& Bytes() { return m_out; }

private:
    std::vector<uint8_t>& m_out;
};

class DebugReader {
public:
    DebugReader(const uint8_t* data, size_t size) : m_data(data), m_size(data != nullptr ? size : 0) {}

    bool Ok() const { return m_ok; }
    size_t Position() const { return m_at; }
    size_t Left() const { return m_at <= m_size ? m_size - m_at : 0; }
    void Skip(size_t count) {
        if (count > Left()) {
            m_ok = false;
            m_at = m_size;
        } else {
            m_at += count;
        }
    }
    uint32_t U32() { return Read<uint32_t>(); }
    int32_t S32() { return static_cast<int32_t>(Read<uint32_t>()); }
    uint64_t U64() { return Read<uint64_t>(); }
    double F64() { return Read<double>(); }
    // The next count bytes (null, and the reader failed, when fewer are left).
    const uint8_t* Bytes(size_t count) {
        if (count > Left()) {
            m_ok = false;
            m_at = m_size;
            return nullptr;
        }
        const uint8_t* at = m_data + m_at;
        m_at += count;
        return at;
    }
    // A block: u32 size, then that many bytes.
    const uint8_t* Block(uint32_t* size) {
        *size = U32();
        if (!m_ok) return nullptr;
        const uint8_t* bytes = Bytes(*size);
        if (bytes == nullptr) *size = 0;
        return bytes;
    }

private:
    template <typename T>
    T Read() {
        T value{};
        if (sizeof(T) > Left()) {
            m_ok = false;
            m_at = m_size;
            return value;
        }
        std::memcpy(&value, m_data + m_at, sizeof value);
        m_at += sizeof value;
        return value;
    }

    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
    bool m_ok = true;
};
