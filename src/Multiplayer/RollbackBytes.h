// The byte level of the rollback state (private to the rollback area): a
// growable little-endian writer that a state is built in before it is
// copied into its buffer in one block, and a bounds-checked reader.
//
// The writer doubles its block, so a state costs amortised constant time a
// byte; the block is kept between states (one a frame), so a steady game
// allocates nothing while it saves. Each write checks the room left with
// one comparison; growth is out of line. A run of fixed-size fields can
// reserve its room once and be written raw (Reserve, PutRaw, Commit). The reader never reads past its end: a
// read that does not fit gives 0 and clears ok, and the cursor stays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the state is written in host order");

class RollbackByteWriter {
public:
    RollbackByteWriter() = default;
    ~RollbackByteWriter() { std::free(m_data); }
    RollbackByteWriter(const RollbackByteWriter&) = delete;
    RollbackByteWriter& operator=(const RollbackByteWriter&) = delete;

    size_t Size() const { return m_size; }
    const uint8_t* Data() const { return m_data; }
    // Empties the block; its room is kept.
    void Clear() { m_size = 0; }

    template <typename T>
    void Put(T value) {
        if (m_capacity - m_size < sizeof value) Grow(sizeof value);
        std::memcpy(m_data + m_size, &value, sizeof value);
        m_size += sizeof value;
    }
    void PutU8(uint8_t value) { Put(value); }
    void PutI16(int16_t value) { Put(value); }
    void PutI32(int32_t value) { Put(value); }
    void PutU32(uint32_t value) { Put(value); }
    void PutF32(float value) { Put(value); }
    void PutF64(double value) { Put(value); }
    void PutU64(uint64_t value) { Put(value); }
    // The bytes of the text and a 0 byte; a missing text is the one-character
    // text 0x04.
    void PutText(const char* text) {
        if (text == nullptr) text = "\x04";
        PutBytes(text, std::strlen(text) + 1);
    }
    void PutBytes(const void* bytes, size_t count) {
        if (m_capacity - m_size < count) Grow(count);
        if (count != 0) std::memcpy(m_data + m_size, bytes, count);
        m_size += count;
    }
    // Room for count more bytes: the address to write them at, valid until
    // the next call that may grow the block. A run of raw writes (PutRaw)
    // from that address ends with Commit.
    uint8_t* Reserve(size_t count) {
        if (m_capacity - m_size < count) Grow(count);
        return m_data + m_size;
    }
    // The bytes up to end (an address from Reserve, moved on by the raw
    // writes) are written.
    void Commit(const uint8_t* end) { m_size = static_cast<size_t>(end - m_data); }
    // Overwrites the int32 at a position written before (a count that
    // precedes its items).
    void PatchI32(size_t at, int32_t value) { std::memcpy(m_data + at, &value, sizeof value); }

private:
    // Room for count more bytes: the block doubles (at least 4 KiB).
    [[gnu::noinline]] void Grow(size_t count) {
        size_t capacity = m_capacity < 4096 ? 4096 : m_capacity;
        while (capacity - m_size < count)
            capacity *= 2;
        auto* data = static_cast<uint8_t*>(std::realloc(m_data, capacity));
        if (data == nullptr) std::abort();
        m_data = data;
        m_capacity = capacity;
    }

    uint8_t* m_data = nullptr;
    size_t m_size = 0;
    size_t m_capacity = 0;
};

// A raw write into reserved room: the value's bytes at the address; the
// address past them. The writer's own fields are not touched, so a run of
// these keeps its address in a register.
template <typename T>
inline uint8_t* PutRaw(uint8_t* at, T value) {
    std::memcpy(at, &value, sizeof value);
    return at + sizeof value;
}

class RollbackByteReader {
public:
    RollbackByteReader(const uint8_t* data, size_t size, size_t at = 0)
        : m_data(data), m_size(size), m_at(at) {}

    bool ok = true;

    size_t Position() const { return m_at; }
    // The address of the byte at the cursor (Remaining() bytes follow).
    const uint8_t* Current() const { return m_data + m_at; }
    size_t Remaining() const { return m_at < m_size ? m_size - m_at : 0; }

    template <typename T>
    T Get() {
        T value{};
        if (Remaining() < sizeof value) {
            ok = false;
            return value;
        }
        std::memcpy(&value, m_data + m_at, sizeof value);
        m_at += sizeof value;
        return value;
    }
    uint8_t U8() { return Get<uint8_t>(); }
    int16_t I16() { return Get<int16_t>(); }
    int32_t I32() { return Get<int32_t>(); }
    uint32_t U32() { return Get<uint32_t>(); }
    float F32() { return Get<float>(); }
    double F64() { return Get<double>(); }
    uint64_t U64() { return Get<uint64_t>(); }
    // The text at the cursor (up to its 0 byte, which is passed); null, with
    // ok cleared, when no 0 byte ends it inside the bytes.
    const char* Text() {
        const size_t remaining = Remaining();
        if (remaining >= 16) {
            // Most texts of a state (names, short strings) end within 16
            // bytes: their 0 byte is found in two words.
            const size_t length = ShortTextLength(m_data + m_at);
            if (length < 16) {
                const char* text = reinterpret_cast<const char*>(m_data + m_at);
                m_at += length + 1;
                return text;
            }
        }
        const void* end = remaining != 0 ? std::memchr(m_data + m_at, 0, remaining) : nullptr;
        if (end == nullptr) {
            ok = false;
            return nullptr;
        }
        const char* text = reinterpret_cast<const char*>(m_data + m_at);
        m_at = static_cast<size_t>(static_cast<const uint8_t*>(end) - m_data) + 1;
        return text;
    }
    // Passes count bytes; false (ok cleared) when fewer remain.
    bool Skip(size_t count) {
        if (Remaining() < count) {
            ok = false;
            return false;
        }
        m_at += count;
        return true;
    }

private:
    // The index of the first 0 byte among the 16 at the address; 16 when
    // there is none. In a word, (w - 0x01..01) & ~w & 0x80..80 flags each 0
    // byte (and may flag bytes after the first one, never before it), so
    // its lowest flag is the first 0 byte.
    static size_t ShortTextLength(const uint8_t* at) {
        constexpr uint64_t kOnes = 0x0101010101010101ull;
        constexpr uint64_t kHighs = 0x8080808080808080ull;
        uint64_t words[2];
        std::memcpy(words, at, sizeof words);
        for (size_t w = 0; w < 2; ++w) {
            const uint64_t zeros = (words[w] - kOnes) & ~words[w] & kHighs;
            if (zeros != 0) return w * 8 + static_cast<size_t>(__builtin_ctzll(zeros)) / 8;
        }
        return 16;
    }

    const uint8_t* m_data;
    size_t m_size;
    size_t m_at;
};
