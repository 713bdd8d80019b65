// Bounds-checked reads and writes of the game data block and of one chunk
// body. Every read names an offset and a width; a read that does not fit
// clears the cursor's ok flag and gives 0, so a reader can make its reads and
// test the flag once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

class GameDataCursor {
public:
    GameDataCursor(uint8_t* data, uint64_t size) : m_data(data), m_size(data != nullptr ? size : 0) {}

    bool Ok() const { return m_ok; }
    void Fail() { m_ok = false; }
    uint8_t* Data() const { return m_data; }
    uint64_t Size() const { return m_size; }

    // True when [offset, offset + length) lies inside.
    bool Has(uint64_t offset, uint64_t length) const { return offset <= m_size && length <= m_size - offset; }

    uint8_t U8(uint64_t offset) { return Check(offset, 1) ? m_data[offset] : 0; }
    uint16_t U16(uint64_t offset) { return Read<uint16_t>(offset); }
    uint32_t U32(uint64_t offset) { return Read<uint32_t>(offset); }
    int32_t S32(uint64_t offset) { return static_cast<int32_t>(Read<uint32_t>(offset)); }
    uint64_t U64(uint64_t offset) { return Read<uint64_t>(offset); }
    float F32(uint64_t offset) {
        const uint32_t bits = Read<uint32_t>(offset);
        float value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    void Put32(uint64_t offset, uint32_t value) {
        if (Check(offset, 4)) std::memcpy(m_data + offset, &value, 4);
    }

    // The zero-terminated text whose first character is at the offset; null
    // for offset 0. A text that does not end inside fails the cursor.
    const char* Text(uint64_t offset) {
        if (offset == 0) return nullptr;
        if (!Check(offset, 1)) return nullptr;
        if (std::memchr(m_data + offset, 0, m_size - offset) == nullptr) {
            m_ok = false;
            return nullptr;
        }
        return reinterpret_cast<const char*>(m_data + offset);
    }

private:
    bool Check(uint64_t offset, uint64_t length) {
        if (Has(offset, length)) return true;
        m_ok = false;
        return false;
    }
    template <typename T>
    T Read(uint64_t offset) {
        if (!Check(offset, sizeof(T))) return 0;
        T value;
        std::memcpy(&value, m_data + offset, sizeof value);
        return value;
    }

    uint8_t* m_data;
    uint64_t m_size;
    bool m_ok = true;
};
