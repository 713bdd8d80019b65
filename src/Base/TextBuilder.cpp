/*
 * Each append asks Reserve for room first, and Reserve either ensures that the text and its NUL
 * fit or marks the builder failed for good. Callers can therefore chain appends unchecked and
 * learn of a failure once, at Terminate or Release.
 */
#include "Base/TextBuilder.h"

#include "Base/UTF8.h"
#include "Platform/MemoryManager.h"

#include <cstring>

TextBuilder::TextBuilder(uint64_t reserve, TooLongHandler tooLong) : m_tooLong(tooLong) {
    Reserve(reserve);
}

TextBuilder::~TextBuilder() {
    if (m_data != nullptr) MemoryManager::Free(m_data);
}

bool TextBuilder::Reserve(uint64_t bytes) {
    if (m_failed) return false;
    // The strict comparison keeps a byte for the NUL: a capacity of 128 takes 127 bytes of text,
    // and asking for 128 grows the block. A first Reserve(0) still allocates, so Terminate has a
    // byte to write.
    if (bytes < m_capacity && m_data != nullptr) return true;
    if (bytes > kMaxTextBytes) {
        m_failed = true;
        if (m_tooLong != nullptr) m_tooLong(bytes + 1);
        return false;
    }
    uint64_t capacity = m_capacity * 2;
    if (capacity < bytes + 1) capacity = bytes + 1;
    // The cap still leaves room for the NUL, since bytes is at most kMaxTextBytes here.
    if (capacity > kMaxTextBytes + 1) capacity = kMaxTextBytes + 1;
    // Allocate raises when memory runs out, so the old text stays owned.
    char* block = static_cast<char*>(MEMORY_ALLOC(capacity));
    if (m_data != nullptr) {
        std::memcpy(block, m_data, m_length);
        MemoryManager::Free(m_data);
    }
    m_data = block;
    m_capacity = capacity;
    return true;
}

void TextBuilder::Append(const char* text, uint64_t count) {
    if (count == 0 || !Reserve(m_length + count)) return;
    std::memcpy(m_data + m_length, text, count);
    m_length += count;
}

void TextBuilder::Put(char c) {
    if (!Reserve(m_length + 1)) return;
    m_data[m_length++] = c;
}

void TextBuilder::PutChar(uint32_t codePoint) {
    if (!Reserve(m_length + 4)) return;
    char* cursor = m_data + m_length;
    UTF8PutChar(&cursor, codePoint);
    m_length = static_cast<uint64_t>(cursor - m_data);
}

bool TextBuilder::Terminate(bool trimAll) {
    if (m_failed) return false;
    m_data[m_length] = 0;
    // Without trimAll, a capacity of 256 with 100 bytes of text shrinks to 101; with 130 bytes it
    // stays.
    const bool trim = trimAll ? m_capacity > m_length + 1
                              // A block grown by doubling gives its unused half back.
                              : m_capacity - m_length > 64 && m_capacity / 2 > m_length;
    if (trim) {
        // Reallocate keeps the old block when it cannot shrink.
        void* shrunk = MemoryManager::Reallocate(m_data, m_length + 1, __FILE__, __LINE__);
        if (shrunk != nullptr) m_data = static_cast<char*>(shrunk);
    }
    return true;
}

char* TextBuilder::Release(uint32_t* outLength) {
    if (!Terminate(true)) {
        if (outLength != nullptr) *outLength = 0;
        return nullptr;
    }
    char* text = m_data;
    // With the pointer cleared, the destructor does not free the text the caller now owns.
    m_data = nullptr;
    m_capacity = 0;
    if (outLength != nullptr) *outLength = static_cast<uint32_t>(m_length);
    return text;
}
