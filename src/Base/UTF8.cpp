/*
 * Encodes, decodes, counts, compares and searches UTF-8, and builds new texts from templates and
 * replacements. The walking routines rest on the length read from a lead byte and stop at the NUL,
 * so malformed text gives odd code points but does not carry a single step past the end. The two
 * routines that build texts copy unchanged stretches in bulk through a TextBuilder, whose Release
 * gives null if any append failed.
 */
#include "Base/UTF8.h"

#include "Base/TextBuilder.h"
#include "Platform/MemoryManager.h"

#include <cstring>
#include <cwctype>

namespace {

// Continuation bytes (10xxxxxx) in an 8-byte word: bit 7 set and bit 6
// clear, gathered into bit 7 of each byte, then summed by one multiply.
inline uint32_t CountContinuationBytes(uint64_t word) {
    // The shift brings bit 6 of each byte under its bit 7; the bit that crosses into the next byte
    // lands in bit 0 and is masked off. 0xA9 leaves a mark, 0xC3 does not.
    const uint64_t marks = (word & ~(word << 1)) & 0x8080808080808080ull;
    // The multiply adds all eight marks into the top byte; the sum is at most 8, so nothing
    // carries.
    return static_cast<uint32_t>(((marks >> 7) * 0x0101010101010101ull) >> 56);
}

// Placeholder "{i}" at text (text[0] is '{'): the index as written, without
// leading zeros, or -1 when the text does not continue with a placeholder.
int64_t ReadPlaceholderIndex(const char* text) {
    const char* p = text + 1;
    // A zero must stand alone: "{0}" gives 0, "{01}" is no placeholder.
    if (*p == '0') return p[1] == '}' ? 0 : -1;
    int64_t index = 0;
    int digits = 0;
    while (*p >= '0' && *p <= '9') {
        // Eleven digits are past every int32 value count.
        if (++digits > 10) return -1;
        // Ten digits fit easily in an int64, so the caller can compare the index with its count
        // without overflow.
        index = index * 10 + (*p - '0');
        ++p;
    }
    return digits > 0 && *p == '}' ? index : -1;
}

} // namespace

// The range of c picks the length, then six bits go into each continuation byte: 0x20AC becomes E2
// 82 AC.
void UTF8PutChar(char** cursor, uint32_t c) {
    unsigned char* p = reinterpret_cast<unsigned char*>(*cursor);
    if (c < 0x80) {
        *p++ = static_cast<unsigned char>(c);
    } else if (c < 0x800) {
        *p++ = static_cast<unsigned char>(0xC0 | (c >> 6));
        *p++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *p++ = static_cast<unsigned char>(0xE0 | ((c >> 12) & 0x0F));
        *p++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
        *p++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
    } else {
        *p++ = static_cast<unsigned char>(0xF0 | ((c >> 18) & 0x07));
        *p++ = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
        *p++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
        *p++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
    }
    *cursor = reinterpret_cast<char*>(p);
}

uint32_t UTF8GetChar(const char** cursor) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(*cursor);
    const uint32_t b0 = *p++;
    if (b0 < 0x80) {
        // The terminator too: the cursor moves one past it.
        *cursor = reinterpret_cast<const char*>(p);
        return b0;
    }
    const int32_t length = UTF8SequenceLength(static_cast<uint8_t>(b0));
    // The mask keeps the payload bits of the lead byte: C3 A9 starts with 3, and (3 << 6) | 0x29
    // gives 0xE9. A stray continuation byte is taken as a two-byte lead.
    uint32_t c = length == 4 ? (b0 & 0x07) : length == 3 ? (b0 & 0x0F) : (b0 & 0x1F);
    for (int32_t i = 1; i < length; ++i) {
        // A sequence cut by the terminator keeps the bits it has and leaves
        // the cursor on the NUL, so the next read gives 0.
        if (*p == 0) break;
        c = (c << 6) | (*p++ & 0x3Fu);
    }
    *cursor = reinterpret_cast<const char*>(p);
    return c;
}

uint32_t UTF8PeekChar(const char* text) {
    return UTF8GetChar(&text);
}

const char* UTF8Next(const char* text) {
    if (*text == 0) return text;
    const int32_t length = UTF8SequenceLength(static_cast<uint8_t>(*text));
    ++text;
    for (int32_t i = 1; i < length && *text != 0; ++i)
        ++text;
    return text;
}

int32_t UTF8LengthN(const char* text, size_t bytes) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    const unsigned char* end = p + bytes;
    uint64_t continuation = 0;
    // Single bytes up to an 8-byte boundary, so that the word loop reads aligned addresses.
    while (p < end && (reinterpret_cast<uintptr_t>(p) & 7) != 0)
        continuation += UTF8IsContinuation(*p++) ? 1 : 0;
    while (end - p >= 8) {
        uint64_t word;
        std::memcpy(&word, p, sizeof(word));
        continuation += CountContinuationBytes(word);
        p += 8;
    }
    while (p < end)
        continuation += UTF8IsContinuation(*p++) ? 1 : 0;
    // Each code point has one byte that is not a continuation: C3 A9 21 is three bytes less one,
    // so 2.
    return static_cast<int32_t>(bytes - continuation);
}

int32_t UTF8Length(const char* text) {
    if (text == nullptr) return 0;
    // The byte length comes first so that the word reads stay inside the
    // text: no read ever looks past the terminating NUL.
    return UTF8LengthN(text, std::strlen(text));
}

int32_t UTF8CompareN(const char* a, const char* b, int32_t n) {
    const int32_t pairs = n < 2 ? 1 : n;
    for (int32_t i = 1;; ++i) {
        const int32_t ca = static_cast<int32_t>(UTF8GetChar(&a));
        const int32_t cb = static_cast<int32_t>(UTF8GetChar(&b));
        if (ca != cb || i >= pairs) return ca - cb;
        // Both texts ended together. Going on would read past the NUL, because UTF8GetChar has
        // already moved both cursors beyond it.
        if (ca == 0) return 0;
    }
}

namespace {

// The platform's lower-case mapping covers 16-bit code points; others stay.
inline uint32_t FoldCase(uint32_t c) {
    // The limit also keeps the value within a 16-bit wint_t. The mapping follows the current C
    // locale.
    return c <= 0xFFFF ? static_cast<uint32_t>(std::towlower(static_cast<wint_t>(c))) : c;
}

} // namespace

int32_t UTF8CompareNoCase(const char* a, const char* b) {
    for (;;) {
        const uint32_t ca = UTF8GetChar(&a);
        const uint32_t cb = UTF8GetChar(&b);
        // Equal code points skip the folding, which is needed only when the stored values differ.
        if (ca != cb && FoldCase(ca) != FoldCase(cb))
            return static_cast<int32_t>(ca) - static_cast<int32_t>(cb);
        if (ca == 0 || cb == 0) return 0;
    }
}

const char* UTF8FindLastOf(const char* text, uint32_t c1, uint32_t c2) {
    const char* p = text + std::strlen(text);
    // A search for 0 matches the terminator itself, which the backward scan below would never
    // visit.
    if (c1 == 0 || c2 == 0) return p;
    while (p > text) {
        --p;
        // Back up to the lead byte, so that the decode starts on a whole character.
        while (p > text && UTF8IsContinuation(static_cast<uint8_t>(*p)))
            --p;
        const uint32_t c = UTF8PeekChar(p);
        if (c == c1 || c == c2) return p;
    }
    return nullptr;
}

bool IsUnicodeCodePointWhiteSpace(uint32_t c) {
    if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
    if (c < 0x85) return false;
    switch (c) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x180E:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x2060:
    case 0x3000:
    case 0xFEFF:
        return true;
    default:
        // The remaining set is one run, U+2000 to U+200D.
        return c >= 0x2000 && c <= 0x200D;
    }
}

bool IsUnicodeWhiteSpace(const char* position) {
    return IsUnicodeCodePointWhiteSpace(UTF8PeekChar(position));
}

char* FormatPlaceholders(const char* format, const char* const* values, int32_t valueCount,
                         uint32_t* outLength) {
    if (format == nullptr) format = "";
    const size_t formatLength = std::strlen(format);
    TextBuilder out(valueCount > 0 ? 127 : formatLength);
    if (valueCount <= 0) {
        out.Append(format, formatLength);
        return out.Release(outLength);
    }
    // The text from mark to q is scanned but not yet copied. "a{0}b" with "xy" copies "a", then
    // "xy", and the last append adds "b".
    const char* mark = format;
    const char* q = format;
    while (*q != 0) {
        if (*q == '{') {
            const int64_t index = ReadPlaceholderIndex(q);
            if (index >= 0 && index < valueCount) {
                out.Append(mark, static_cast<uint64_t>(q - mark));
                const char* value = values[index];
                if (value != nullptr) out.Append(value, std::strlen(value));
                // "{" and the digits are ASCII: the placeholder ends at '}'.
                q = std::strchr(q, '}') + 1;
                mark = q;
                continue;
            }
        }
        // A brace that is no valid placeholder is stepped over while mark stays, so it is copied
        // with the text around it.
        q = UTF8Next(q);
    }
    out.Append(mark, static_cast<uint64_t>(q - mark));
    return out.Release(outLength);
}

char* ReplaceSubstring(const char* text, const char* search, const char* replacement, bool all,
                       uint32_t* outLength) {
    if (text == nullptr) text = "";
    if (replacement == nullptr) replacement = "";
    const size_t textLength = std::strlen(text);
    const size_t searchLength = search != nullptr ? std::strlen(search) : 0;
    // Short texts start with a 256-byte block, which leaves some room for replacements to lengthen
    // them.
    TextBuilder out(textLength + 1 > 256 ? textLength : 255);
    if (searchLength == 0) {
        out.Append(text, textLength);
        return out.Release(outLength);
    }
    const size_t replacementLength = std::strlen(replacement);
    const char* end = text + textLength;
    const char* mark = text;
    const char* q = text;
    const char first = search[0];
    // Only positions where the whole search text still fits can match.
    while (static_cast<size_t>(end - q) >= searchLength) {
        if (std::memcmp(q, search, searchLength) == 0) {
            out.Append(mark, static_cast<uint64_t>(q - mark));
            out.Append(replacement, replacementLength);
            // Scanning resumes after the match, so matches do not overlap and the replacement is
            // not searched: "aaa" with "aa" replaced by "b" gives "ba".
            q += searchLength;
            mark = q;
            if (!all) break;
            continue;
        }
        // Moving by whole sequences keeps a match from starting inside a character. The loop then
        // skips to the next possible first byte, stopping at the NUL so that end - q never goes
        // negative.
        q = UTF8Next(q);
        while (*q != 0 && *q != first)
            q = UTF8Next(q);
    }
    // Adds the rest after the last match, or the whole text when nothing matched.
    out.Append(mark, static_cast<uint64_t>(end - mark));
    return out.Release(outLength);
}
