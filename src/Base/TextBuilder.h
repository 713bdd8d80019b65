// A text built piece by piece in one block from the memory manager: the
// block is reserved up front where the size is known and grows by doubling
// (or to the size needed when that is larger) otherwise. Texts are limited to
// kMaxTextBytes bytes (string records keep the byte length in 31 bits, and
// the NUL needs one byte more); past it the builder fails once, calling the
// too-long handler (when given) with the bytes asked for, and from then on
// writes nothing. The block is freed unless released. Main thread only.
#pragma once

#include <cstdint>

inline constexpr uint64_t kMaxTextBytes = 0x7FFFFFFEu;

class TextBuilder {
public:
    using TooLongHandler = void (*)(uint64_t bytes);

    explicit TextBuilder(uint64_t reserve, TooLongHandler tooLong = nullptr);
    ~TextBuilder();
    TextBuilder(const TextBuilder&) = delete;
    TextBuilder& operator=(const TextBuilder&) = delete;

    // Room for bytes of text in total, plus the NUL; false after a failure.
    bool Reserve(uint64_t bytes);
    void Append(const char* text, uint64_t count);
    void Put(char c);
    void PutChar(uint32_t codePoint);
    // Drops the last byte (there is one).
    void Unput() { --m_length; }
    uint64_t Length() const { return m_length; }
    char* Data() { return m_data; }
    void SetLength(uint64_t length) { m_length = length; }
    bool Failed() const { return m_failed; }

    // The text, NUL-terminated and shrunk to its length plus the NUL; the
    // caller owns it (MemoryManager::Free). Null (length 0) after a failure.
    char* Release(uint32_t* outLength);

protected:
    // Ends the text with its NUL and gives unused room back: all of it with
    // trimAll, else only a mostly unused half. The block stays the
    // builder's. False (nothing done) after a failure.
    bool Terminate(bool trimAll);

    char* m_data = nullptr;
    uint64_t m_capacity = 0;
    uint64_t m_length = 0;

private:
    TooLongHandler m_tooLong;
    bool m_failed = false;
};
