/*
 * Implements the script-callable string functions on NUL-terminated UTF-8 text. A function turns
 * its arguments into C strings and numbers, finds a byte span by walking code points, builds the
 * new text in a StringOut, and hands the finished block to a counted string record in result.
 * Positions seen by scripts count code points from 1, while the helpers work with byte offsets or
 * 0-based ranges. Raising an error may return instead of throwing, so each raise is followed by a
 * path that leaves the routine or writes nothing more. Row tables at the end list the functions
 * for registration.
 */
#include "Library/StringBuiltins.h"

#include "Core/Main.h"

#include "Base/TextBuilder.h"
#include "Base/UTF8.h"
#include "Core/Conversion.h"
#include "Core/Error.h"
#include "Core/Function.h"
#include "Core/Prototype.h"
#include "Core/Text.h"
#include "Core/ValueArray.h"
#include "Platform/MemoryManager.h"

#include <cstdio>
#include <cstring>
#include <cwctype>
#include <new>

namespace {

constexpr uint64_t kMaxStringBytes = kMaxTextBytes;

// The byte count reported includes the terminating NUL where callers can compute it, which is why
// they pass a length plus 1.
void RaiseTooLong(uint64_t bytes) {
    RaiseRuntimeError("Memory allocation failed: Attempting to allocate %llu bytes\n",
                      static_cast<unsigned long long>(bytes));
}

// ---- Results ------------------------------------------------------------------------------

void SetBoolResult(RValue& result, bool value) {
    // The old value has to go before the fields are overwritten, or a counted string or array held
    // by result would keep a reference nobody can drop.
    result.ReleaseIfCounted();
    result.flags = 0;
    result.InitBool(value ? 1 : 0);
}

// Stores a string record over an owned text block (length bytes and a NUL)
// into result; the record is allocated first so that a failing allocation
// leaves the block with its builder.
void AdoptStringResult(RValue& result, char*& text, uint32_t length) {
    void* memory = MEMORY_ALLOC(sizeof(ValueString));
    ValueString* record = new (memory) ValueString;
    record->text = text;
    // Relaxed order is enough because no other thread can know the record yet.
    record->refCount.store(1, std::memory_order_relaxed);
    record->length = length;
    // The flag is worked out once, here, so that CharacterPosition can later index the text by
    // byte without scanning it.
    record->ascii = IsPlainASCII(record->text, length);
    // Clearing the caller's pointer moves ownership to the record. StringOut passes its own m_data
    // and SetHelperResult its guarded block, so neither frees the text after this point. The old
    // value of result is released only now, when the new text is complete, so the source text may
    // have belonged to it.
    text = nullptr;
    result.ReleaseIfCounted();
    result.flags = 0;
    result.pString = record;
    result.kind = VALUE_STRING;
}

// The output text of a routine: one block from the memory manager, reserved
// up front where the size is known and grown (doubling) otherwise. A size
// past the string limit raises; if the error returns, the builder stops
// writing and Finish leaves the result untouched.
class StringOut : public TextBuilder {
public:
    explicit StringOut(uint64_t reserve) : TextBuilder(reserve, &RaiseTooLong) {}

    void Finish(RValue& result) {
        // A false return means the text could not be completed, and the builder keeps its block.
        if (!Terminate(false)) return;
        AdoptStringResult(result, m_data, static_cast<uint32_t>(m_length));
    }
};

// Copies exactly length bytes, so text may point into the middle of a longer string and needs no
// NUL at the end of the span. The slicing functions depend on this.
void SetStringResult(RValue& result, const char* text, uint64_t length) {
    StringOut out(length);
    out.Append(text, length);
    out.Finish(result);
}

// A block from FormatPlaceholders or ReplaceSubstring becomes the result; a
// null block means the text would have passed the string limit.
void SetHelperResult(RValue& result, char* block, uint32_t length) {
    if (block == nullptr) {
        // The helper gives no size for a text that was too long, so the message uses the smallest
        // one that fails: the limit plus one byte, plus the NUL.
        RaiseTooLong(kMaxStringBytes + 2);
        return;
    }
    // Covers a throw while the string record is being allocated. On success AdoptStringResult sets
    // block to null, which the guard sees through its reference, so the block is freed only when
    // nothing adopted it.
    struct Guard {
        char*& text;
        ~Guard() {
            if (text != nullptr) MemoryManager::Free(text);
        }
    } guard{block};
    AdoptStringResult(result, block, length);
}

// ---- Small temporary storage --------------------------------------------------------------

// Room for count items: inline up to N, else one uninitialised block.
template <typename T, int N>
class TempArray {
public:
    explicit TempArray(size_t count) {
        // The block holds raw memory and no constructor runs in it, so items must be written, or
        // constructed in place, before they are read.
        if (count > N) m_heap = static_cast<T*>(MEMORY_ALLOC(count * sizeof(T)));
    }
    ~TempArray() {
        if (m_heap != nullptr) MemoryManager::Free(m_heap);
    }
    // A copy would hold the same heap pointer, and both destructors would free it.
    TempArray(const TempArray&) = delete;
    TempArray& operator=(const TempArray&) = delete;
    T* Data() { return m_heap != nullptr ? m_heap : m_inline; }

private:
    T m_inline[N];
    T* m_heap = nullptr;
};

// A growing list of trivially copyable items, inline up to N.
template <typename T, int N>
class TempList {
public:
    TempList() = default;
    ~TempList() {
        // m_items points at the inline array until the first growth, and that array must not go to
        // the memory manager.
        if (m_items != m_inline) MemoryManager::Free(m_items);
    }
    // A copied list would share the heap block, or point into the inline array of the other
    // object.
    TempList(const TempList&) = delete;
    TempList& operator=(const TempList&) = delete;
    void Push(const T& item) {
        // When full, the list moves to a block of twice the size: with 32 inline places the 33rd
        // push allocates 64, the 65th 128. The items are moved with memcpy, hence the demand for
        // trivially copyable types, and the old block is freed only after the copy.
        if (m_count == m_capacity) {
            const size_t capacity = m_capacity * 2;
            T* items = static_cast<T*>(MEMORY_ALLOC(capacity * sizeof(T)));
            std::memcpy(static_cast<void*>(items), m_items, m_count * sizeof(T));
            if (m_items != m_inline) MemoryManager::Free(m_items);
            m_items = items;
            m_capacity = capacity;
        }
        m_items[m_count++] = item;
    }
    size_t Count() const { return m_count; }
    const T& operator[](size_t i) const { return m_items[i]; }

private:
    T m_inline[N];
    T* m_items = m_inline;
    size_t m_count = 0;
    size_t m_capacity = N;
};

// Shared copies of array elements, so that a struct's toString running while
// the elements are turned into text cannot free or move what is being read.
class ElementCopies {
public:
    // start and count must already be clamped to the array, as ChooseRange does, because no index
    // is checked here. With start 5 and count 3 a backward copy takes items 5, 4 and 3, so readers
    // can walk the copies upwards in either case.
    ElementCopies(const ValueArray* array, int32_t start, int32_t count, bool backward)
        : m_count(count > 0 ? count : 0), m_storage(static_cast<size_t>(m_count)) {
        RValue* values = m_storage.Data();
        for (int32_t i = 0; i < m_count; ++i) {
            const int32_t index = backward ? start - i : start + i;
            // Built in place, since the storage may be raw heap memory where an assignment would
            // first look at an old value that was never there.
            new (&values[i]) RValue(array->items[index]);
        }
    }
    ~ElementCopies() {
        RValue* values = m_storage.Data();
        // TempArray only frees its block, so the references taken by the copies are dropped here.
        for (int32_t i = 0; i < m_count; ++i)
            values[i].ReleaseIfCounted();
    }
    ElementCopies(const ElementCopies&) = delete;
    ElementCopies& operator=(const ElementCopies&) = delete;
    RValue* Values() { return m_storage.Data(); }
    int32_t Count() const { return m_count; }

private:
    // Must stay declared before m_storage: members are initialised in declaration order, and the
    // storage is sized from this count.
    int32_t m_count;
    TempArray<RValue, 16> m_storage;
};

// ---- Positions and ranges -----------------------------------------------------------------

// Moves over up to count code points, stopping at the NUL; *skipped gets the
// number passed.
const char* SkipCodePoints(const char* p, int64_t count, int64_t* skipped) {
    int64_t n = 0;
    while (n < count && *p != 0) {
        p = UTF8Next(p);
        ++n;
    }
    if (skipped != nullptr) *skipped = n;
    return p;
}

// Rule S: the cursor after max(index - 1, 0) code points.
const char* AtPosition(const char* text, int32_t index, bool* beyond) {
    // Index 1 and everything below it mean the start of the text. For "abc", index 4 wants 3
    // characters, lands on the NUL and is not beyond; index 5 wants 4, passes only 3, and is
    // beyond. Widening before the subtraction keeps the count in 64 bits.
    const int64_t wanted = index > 1 ? static_cast<int64_t>(index) - 1 : 0;
    int64_t skipped = 0;
    const char* p = SkipCodePoints(text, wanted, &skipped);
    if (beyond != nullptr) *beyond = skipped < wanted;
    return p;
}

// Rule S for the text of a string argument: in constant time when the
// record knows its text is ASCII; otherwise from the record's cached place
// when that lies at or before the character wanted (so reading characters
// in order costs one character each), else from the start. The place found
// becomes the cached one. Other arguments (texts made from numbers) take
// the plain rule.
const char* CharacterPosition(const RValue* argument, const char* text, int32_t index, bool* beyond) {
    ValueString* record = (argument->kind & KIND_MASK) == VALUE_STRING ? argument->pString : nullptr;
    // The cache describes the record's own text. If the argument was turned into some other
    // buffer, offsets from the record would not apply to it.
    if (record == nullptr || record->text != text) return AtPosition(text, index, beyond);
    const int64_t wanted = index > 1 ? static_cast<int64_t>(index) - 1 : 0;
    const int64_t length = record->Length();
    // One byte per character: in "hello" index 3 is text + 2. Index 6 gives the terminator and is
    // not beyond, index 7 gives the terminator and is.
    if (record->ascii) {
        if (beyond != nullptr) *beyond = wanted > length;
        return text + (wanted < length ? wanted : length);
    }
    int64_t passed = 0;
    const char* from = text;
    // The cached place is of use only when it lies at or before the wanted character, because the
    // walk goes forward. The byte check keeps the starting point inside the text. With 10
    // characters cached, index 13 wants 12 and walks just 2.
    if (record->cachedCharacters <= wanted && record->cachedBytes <= length) {
        passed = record->cachedCharacters;
        from = text + record->cachedBytes;
    }
    int64_t skipped = 0;
    const char* at = SkipCodePoints(from, wanted - passed, &skipped);
    passed += skipped;
    if (beyond != nullptr) *beyond = passed < wanted;
    // Stores the number of characters really passed, not the number wanted. A walk cut short by
    // the NUL then still leaves a character count and a byte offset that belong to the same place.
    record->cachedCharacters = static_cast<uint32_t>(passed);
    record->cachedBytes = static_cast<uint32_t>(at - text);
    return at;
}

// Rule R: a range given by a 0-based offset and a signed length over total
// items. count 0 chooses nothing; backward ranges run from start down.
struct Range {
    int32_t start = 0;
    int32_t count = 0;
    bool backward = false;
};

// Both inputs are clamped as doubles before the casts, because converting a double outside the int
// range is undefined. Fractions are cut off by the cast. Over 5 items, offset -2 starts at 3 and
// length 10 is cut to 2; offset 4 with length -3 gives count 3 backward, which visits 4, 3 and 2.
Range ChooseRange(double offset, double length, int32_t total) {
    Range range;
    // With no items there is no valid start, and last would be -1.
    if (total <= 0) return range;
    const double last = static_cast<double>(total - 1);
    double start;
    if (offset >= 0)
        start = offset < last ? offset : last;
    else
        start = offset + total > 0 ? offset + total : 0; // NaN lands here and gives 0
    range.start = static_cast<int32_t>(start);
    if (length != length) return range; // NaN chooses nothing
    if (length >= 0) {
        const double room = static_cast<double>(total - range.start);
        range.count = static_cast<int32_t>(length < room ? length : room);
    } else {
        // A backward range includes its start, so start + 1 items are available down to index 0.
        const double room = static_cast<double>(range.start + 1);
        range.count = static_cast<int32_t>(-length < room ? -length : room);
        range.backward = true;
    }
    return range;
}

// Rule P forward: the 1-based position of the first code point at or after
// from (whose position is fromPosition) where the text continues with the
// substring, 0 when none. Only code points of the text are candidates.
int32_t FindForward(const char* from, const char* end, int32_t fromPosition, const char* sub,
                    size_t subLength) {
    const char* p = from;
    int32_t position = fromPosition;
    // The byte check keeps memcmp inside the text and ends the search as soon as the substring no
    // longer fits. An empty substring matches at the first candidate, but an empty text has none
    // and gives 0.
    while (*p != 0 && static_cast<size_t>(end - p) >= subLength) {
        if (std::memcmp(p, sub, subLength) == 0) return position;
        // Stepping by whole code points keeps position in characters: in "añb" the "b" is at
        // position 3, although four bytes are used up to its end.
        p = UTF8Next(p);
        ++position;
    }
    return 0;
}

// Rule P backward: the position of the last code point that starts at most
// limit bytes in and where the text continues with the substring.
int32_t FindBackward(const char* text, size_t textLength, size_t limit, const char* sub, size_t subLength) {
    if (subLength > textLength || textLength == 0) return 0;
    // The last offset where the substring still fits; a smaller limit takes its place. Moving left
    // from there can only leave more room, so the comparisons below stay inside the text.
    size_t offset = textLength - subLength;
    if (limit < offset) offset = limit;
    // The terminator is no candidate (an empty substring at the end).
    if (offset == textLength) --offset;
    const char* p = text + offset;
    for (;;) {
        // The offset may fall inside a multi-byte character, so the cursor backs up to the lead
        // byte before comparing.
        while (p > text && UTF8IsContinuation(static_cast<uint8_t>(*p)))
            --p;
        // Only a hit pays for counting characters. For "ab" in "abcab" with limit 5 the first
        // offset is 3, which matches at once; three characters come before it, so the answer is 4.
        if (std::memcmp(p, sub, subLength) == 0) return UTF8LengthN(text, static_cast<size_t>(p - text)) + 1;
        if (p == text) return 0;
        --p;
    }
}

bool IsStringValue(const RValue* value) {
    return (value->kind & KIND_MASK) == VALUE_STRING;
}

bool IsArrayValue(const RValue* value) {
    return (value->kind & KIND_MASK) == VALUE_ARRAY;
}

int32_t ArrayLength(const ValueArray* array) {
    // An array value without a record or without an element block counts as empty, so callers can
    // loop on this length with no checks of their own.
    return array != nullptr && array->items != nullptr ? array->length : 0;
}

// The text of a string element (the empty text for a record without text).
const char* ElementText(const RValue* value) {
    const char* text = value->pString != nullptr ? value->pString->text : nullptr;
    return text != nullptr ? text : "";
}

// ---- Shared routine bodies ----------------------------------------------------------------

// FormatPlaceholders of format with the texts of count values.
void FormatValuesInto(RValue& result, const char* format, RValue* values, int32_t count) {
    TempArray<const char*, 16> texts(static_cast<size_t>(count > 0 ? count : 0));
    for (int32_t i = 0; i < count; ++i)
        texts.Data()[i] = GetArgString(values, i);
    uint32_t length = 0;
    // The block comes back with its length and belongs to this function until SetHelperResult
    // adopts it, or raises when it is null.
    char* block = FormatPlaceholders(format, texts.Data(), count, &length);
    SetHelperResult(result, block, length);
}

// The texts of count values joined with delimiter between them (or nothing).
void JoinValuesInto(RValue& result, const char* delimiter, RValue* values, int32_t count) {
    // Works in two passes: the first turns each value into text and measures it, the second
    // copies. The reserved size is therefore exact, and every value is converted just once.
    TempArray<const char*, 16> texts(static_cast<size_t>(count > 0 ? count : 0));
    TempArray<uint32_t, 16> lengths(static_cast<size_t>(count > 0 ? count : 0));
    const size_t delimiterLength = delimiter != nullptr ? std::strlen(delimiter) : 0;
    uint64_t total = 0;
    for (int32_t i = 0; i < count; ++i) {
        const char* text = GetArgString(values, i);
        const size_t length = std::strlen(text);
        texts.Data()[i] = text;
        lengths.Data()[i] = static_cast<uint32_t>(length);
        // The delimiter is counted before each item but the first: "a", "bb" and "c" with ", "
        // need 1 + 2 + 1 + 4 = 8 bytes. The 64-bit sum lets StringOut compare the full size with
        // the limit.
        total += length + (i > 0 ? delimiterLength : 0);
    }
    StringOut out(total);
    for (int32_t i = 0; i < count; ++i) {
        if (i > 0) out.Append(delimiter, delimiterLength);
        out.Append(texts.Data()[i], lengths.Data()[i]);
    }
    out.Finish(result);
}

// The array elements chosen by rule R (offset at argument first + 1, length
// at first + 2, when given) as shared copies in visiting order.
struct ChosenElements {
    ValueArray* array;
    Range range;
};

// first is the place of the array among the arguments: 1 for string_join_ext, where the delimiter
// comes before it, and 0 for string_concat_ext. The caller must have checked that this argument is
// an array, since pArray is read straight away.
ChosenElements ChooseElements(int argc, RValue* args, int first) {
    ChosenElements chosen{args[first].pArray, Range{}};
    const int32_t total = ArrayLength(chosen.array);
    const double offset = argc > first + 1 ? GetArgReal(args, first + 1) : 0.0;
    // Without a length argument the whole array is asked for, and ChooseRange cuts that to what
    // remains after the offset.
    const double length = argc > first + 2 ? GetArgReal(args, first + 2) : static_cast<double>(total);
    chosen.range = ChooseRange(offset, length, total);
    return chosen;
}

// Keeps the code points whose lead byte passes the test.
template <typename Test>
void FilterLeadBytes(RValue& result, const char* text, Test test) {
    const size_t length = std::strlen(text);
    // Filtering only drops bytes, so the length of the input is enough room.
    StringOut out(length);
    const char* p = text;
    while (*p != 0) {
        const char* next = UTF8Next(p);
        // Looking at the lead byte alone works for the ASCII tests passed in: a lead byte of a
        // multi-byte character is 0x80 or above, fails them, and the whole character is dropped.
        // "añ1b" filtered for letters gives "ab".
        if (test(static_cast<unsigned char>(*p))) out.Append(p, static_cast<uint64_t>(next - p));
        p = next;
    }
    out.Finish(result);
}

bool IsAsciiLetter(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsAsciiDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}

// Maps every code point that passes test through map; unchanged code points
// keep their bytes as stored.
template <typename Test, typename Map>
void MapCase(RValue& result, const char* text, Test test, Map map) {
    const size_t length = std::strlen(text);
    // Only a first guess at the size: a mapped letter can need more bytes than the original, and
    // then the builder grows.
    StringOut out(length);
    const char* p = text;
    while (*p != 0) {
        const char* start = p;
        // Decodes the character and moves p past it; start keeps the place of its bytes.
        const uint32_t c = UTF8GetChar(&p);
        // The platform mapping covers 16-bit code points; others stay.
        uint32_t mapped = c;
        if (c <= 0xFFFF && test(static_cast<wint_t>(c)))
            mapped = static_cast<uint32_t>(map(static_cast<wint_t>(c)));
        // Copying the stored bytes avoids decoding and encoding again, which could change a
        // sequence that was not in its usual form.
        if (mapped == c)
            out.Append(start, static_cast<uint64_t>(p - start));
        else
            out.PutChar(mapped);
    }
    out.Finish(result);
}

// Byte span of text left by white-space trimming.
void TrimWhiteSpace(const char* text, bool start, bool end, size_t* outStart, size_t* outEnd) {
    const char* p = text;
    if (start) {
        // The NUL test comes first so that the walk cannot leave a text made only of white space.
        while (*p != 0 && IsUnicodeWhiteSpace(p))
            p = UTF8Next(p);
    }
    *outStart = static_cast<size_t>(p - text);
    if (!end) {
        *outEnd = *outStart + std::strlen(p);
        return;
    }
    // keep marks the place just after the last character that is not white space, so a single
    // forward pass finds the end and no backward stepping through UTF-8 is needed. For " a b "
    // trimmed on both sides p starts at 1 and keep ends at 4, leaving "a b". If only white space
    // remains, keep never moves and the span is empty.
    const char* keep = p;
    while (*p != 0) {
        const bool white = IsUnicodeWhiteSpace(p);
        p = UTF8Next(p);
        if (!white) keep = p;
    }
    *outEnd = static_cast<size_t>(keep - text);
}

// string_trim, string_trim_start and string_trim_end.
void TrimRoutine(RValue& result, int argc, RValue* args, bool start, bool end, const char* argumentsMessage,
                 const char* stringsMessage) {
    if (argc != 1 && argc != 2) {
        RaiseRuntimeErrorText(argumentsMessage);
        return;
    }
    const char* text = GetArgString(args, 0);
    size_t from = 0;
    size_t to = 0;
    if (argc == 1) {
        TrimWhiteSpace(text, start, end, &from, &to);
    } else {
        // Gives up only when the conversion yields null and the argument is not an array value. An
        // array value with a null record goes on, and ArrayLength then treats it as a list with
        // nothing to trim.
        if (GetArgArray(args, 1, false) == nullptr && !IsArrayValue(&args[1])) return;
        from = 0;
        if (start) {
            const int32_t offset = TrimStartByStrings(text, &args[1]);
            // A negative answer means that some element of the array is not a string.
            if (offset < 0) {
                RaiseRuntimeErrorText(stringsMessage);
                return;
            }
            from = static_cast<size_t>(offset);
        }
        if (end) {
            // Trims what the start pass left, so no byte is removed twice: for "aba" with "ab" and
            // "ba", the start takes "ab", and the remaining "a" is too short for "ba". The
            // returned length is relative to from, hence the sum below. For "xxaxx" with "x", from
            // is 2, the length is 1 and to is 3.
            const int32_t length = TrimEndByStrings(text + from, &args[1]);
            if (length < 0) {
                RaiseRuntimeErrorText(stringsMessage);
                return;
            }
            to = from + static_cast<size_t>(length);
        } else {
            to = from + std::strlen(text + from);
        }
    }
    // result is written only here, so each error path above leaves it as it was.
    SetStringResult(result, text + from, to - from);
}

// A split piece: byte offset and length in the text.
struct Piece {
    // Narrowed to 32 bits; SplitInto checks the text against the string limit before it makes any
    // piece.
    uint32_t offset;
    uint32_t length;
};

// The array result of the split forms: pieces stored from the last down, so
// the element block is made once.
void StorePieces(RValue& result, const char* text, const TempList<Piece, 32>& pieces) {
    // result is made an array first, so a split without pieces ends as an empty array.
    ValueArray* array = MakeArrayResult(result);
    const size_t count = pieces.Count();
    if (count == 0) return;
    // Zeroed memory, with the length set before filling, means that elements not yet filled hold
    // no stray pointer if making a later string fails.
    array->items = static_cast<RValue*>(MEMORY_ALLOC_ZERO(count * sizeof(RValue)));
    array->length = static_cast<int32_t>(count);
    for (size_t i = count; i-- > 0;) {
        RValue piece;
        SetStringResult(piece, text + pieces[i].offset, pieces[i].length);
        array->items[i].flags = 0;
        // The reference held by piece moves into the element, so piece must not be released here;
        // that would free a string the array still uses.
        array->items[i].pString = piece.pString;
        array->items[i].kind = VALUE_STRING;
    }
}

// The split result when nothing is cut: argument 0 as given.
void StoreWholeArgument(RValue& result, const RValue* argument) {
    ValueArray* array = MakeArrayResult(result);
    array->items = static_cast<RValue*>(MEMORY_ALLOC_ZERO(sizeof(RValue)));
    array->length = 1;
    // The value is copied without being turned into text, so a number stays a number in the
    // one-element array.
    array->items[0] = *argument;
}

struct Delimiter {
    const char* text;
    size_t length;
};

// The walk of both split forms over text with the given delimiters.
void SplitInto(RValue& result, const char* text, const Delimiter* delimiters, int32_t delimiterCount,
               bool removeEmpty, double maxSplits) {
    const size_t textLength = std::strlen(text);
    // Must come before the walk, which stores offsets in 32 bits.
    if (textLength > kMaxStringBytes) {
        RaiseTooLong(textLength + 1);
        return;
    }
    const char* end = text + textLength;
    TempList<Piece, 32> pieces;
    const char* cut = text;
    const char* p = text;
    double splits = 0;
    while (*p != 0) {
        const size_t room = static_cast<size_t>(end - p);
        bool anyFits = false;
        const Delimiter* match = nullptr;
        // The first delimiter in list order that matches wins, not the longest: with "a" listed
        // before "ab", the text "ab" is cut after the "a".
        for (int32_t i = 0; i < delimiterCount; ++i) {
            const Delimiter& d = delimiters[i];
            // An empty delimiter would match without moving p, and the loop would never end. One
            // longer than the rest of the text would make memcmp read past it.
            if (d.length == 0 || d.length > room) continue;
            anyFits = true;
            if (std::memcmp(p, d.text, d.length) == 0) {
                match = &d;
                break;
            }
        }
        // What is left only gets shorter, so once no delimiter fits, none can match later. This
        // also ends the walk at once for an empty delimiter list.
        if (!anyFits) break;
        if (match == nullptr) {
            p = UTF8Next(p);
            continue;
        }
        if (p != cut || !removeEmpty)
            pieces.Push(Piece{static_cast<uint32_t>(cut - text), static_cast<uint32_t>(p - cut)});
        p += match->length;
        cut = p;
        // Counts the delimiter even when the piece before it was empty and dropped, so removed
        // pieces still use up the split limit.
        splits += 1;
        if (splits >= maxSplits) break;
    }
    // The rest of the text is the last piece. A text that ends with a delimiter, or an empty text,
    // gives an empty piece here unless removeEmpty is set.
    if (end != cut || !removeEmpty)
        pieces.Push(Piece{static_cast<uint32_t>(cut - text), static_cast<uint32_t>(end - cut)});
    StorePieces(result, text, pieces);
}

} // namespace

// ---- Conversion and formatting ------------------------------------------------------------

void F_String(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1) {
        SetStringResult(result, "", 0);
        return;
    }
    // Only a string followed by more arguments is treated as a format. In other cases just the
    // first argument is converted, so extra arguments after a number are ignored.
    if (argc == 1 || !IsStringValue(&args[0])) {
        CFormatBuffer text(256);
        text.Append(&args[0]);
        SetStringResult(result, text.Text() != nullptr ? text.Text() : "",
                        static_cast<uint64_t>(text.Length()));
        return;
    }
    FormatValuesInto(result, ElementText(&args[0]), args + 1, argc - 1);
}

void F_StringExt(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    if (!IsStringValue(&args[0])) {
        RaiseRuntimeError("string_ext :: argument 0 is not a string");
        return;
    }
    if (!IsArrayValue(&args[1])) {
        RaiseRuntimeError("string_ext :: argument 1 is not an array");
        return;
    }
    const ValueArray* array = args[1].pArray;
    // The copies hold their own references to the elements while FormatValuesInto collects their
    // texts.
    ElementCopies values(array, 0, ArrayLength(array), false);
    FormatValuesInto(result, ElementText(&args[0]), values.Values(), values.Count());
}

void F_StringFormat(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    // A string argument is passed through without its width and decimals being read.
    if (IsStringValue(&args[0])) {
        const char* text = ElementText(&args[0]);
        SetStringResult(result, text, std::strlen(text));
        return;
    }
    const double number = GetArgReal(args, 0);
    // Held in 64 bits so that the sum for the width cannot overflow when both arguments are near
    // the 32-bit maximum.
    int64_t total = GetArgInt32(args, 1);
    int64_t decimals = GetArgInt32(args, 2);
    if (total < 0) total = 0;
    if (decimals < 0) decimals = 0;
    // total counts the places before the point, while printf wants the full field width. For
    // 3.14159 with total 3 and 2 decimals the width is 3 + 2 + 1 = 6, and the text is "3.14" with
    // two spaces in front. Without decimals no point is printed, so no place is added.
    const int64_t width = decimals > 0 ? total + decimals + 1 : total;
    // The printed text is at most the width, or the sign, the 309 integer
    // digits of the largest double, the point and the decimals; the block is
    // sized to that bound, so no width can write past it.
    const int64_t natural = 1 + 309 + 1 + decimals;
    const int64_t bound = width > natural ? width : natural;
    // Checked before the reservation and before width and decimals are narrowed to int.
    if (bound > static_cast<int64_t>(kMaxStringBytes)) {
        RaiseTooLong(static_cast<uint64_t>(bound) + 1);
        return;
    }
    StringOut out(static_cast<uint64_t>(bound));
    const int printed = std::snprintf(out.Data(), static_cast<size_t>(bound) + 1, "%*.*f",
                                      static_cast<int>(width), static_cast<int>(decimals), number);
    // snprintf writes into the block directly, so the builder has to be told the length. A
    // negative return, which signals an error, becomes an empty text, and the upper cap keeps the
    // length within the reserved bytes.
    out.SetLength(
        printed > 0 ? (printed > bound ? static_cast<uint64_t>(bound) : static_cast<uint64_t>(printed)) : 0);
    out.Finish(result);
}

// ---- Measuring and searching --------------------------------------------------------------

void F_StringLength(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    // A text known to be all ASCII has as many characters as bytes.
    if ((args[0].kind & KIND_MASK) == VALUE_STRING && args[0].pString != nullptr) {
        const int32_t known = args[0].pString->KnownCharacters();
        // A negative answer means the count is not known, and the text is then counted below.
        if (known >= 0) {
            SetReal(result, known);
            return;
        }
    }
    SetReal(result, UTF8Length(GetArgString(args, 0)));
}

void F_StringByteLength(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    // Bytes, not characters: "ñ" has length 1 in string_length and 2 here.
    SetReal(result, static_cast<double>(std::strlen(GetArgString(args, 0))));
}

void F_StringPos(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    // The search functions and string_count take the substring first and the text second, the
    // reverse of string_starts_with and string_copy.
    const char* sub = GetArgString(args, 0);
    const char* text = GetArgString(args, 1);
    const size_t textLength = std::strlen(text);
    SetReal(result, FindForward(text, text + textLength, 1, sub, std::strlen(sub)));
}

void F_StringPosExt(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const char* sub = GetArgString(args, 0);
    const char* text = GetArgString(args, 1);
    int32_t start = GetArgInt32(args, 2);
    if (start < 0) {
        SetReal(result, 0);
        return;
    }
    // 0 is accepted as the first character, while a negative start finds nothing.
    if (start == 0) start = 1;
    bool beyond = false;
    const char* from = AtPosition(text, start, &beyond);
    const char* end = from + std::strlen(from);
    // Passing start as the position of from makes the answer count from the beginning of the text:
    // "a" in "banana" from 3 starts at "nana" and gives 4. A start past the end gives 0.
    SetReal(result, beyond ? 0 : FindForward(from, end, start, sub, std::strlen(sub)));
}

void F_StringLastPos(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const char* sub = GetArgString(args, 0);
    const char* text = GetArgString(args, 1);
    const size_t textLength = std::strlen(text);
    SetReal(result, FindBackward(text, textLength, textLength, sub, std::strlen(sub)));
}

void F_StringLastPosExt(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const char* sub = GetArgString(args, 0);
    const char* text = GetArgString(args, 1);
    const int32_t start = GetArgInt32(args, 2);
    if (start <= 0) {
        SetReal(result, 0);
        return;
    }
    // Turns the character position into the byte offset at which a match may start at the latest.
    // For "a" in "banana" with start 5 the limit is 4; the "n" there fails, offset 3 matches, and
    // the answer is 4. A start past the end lands on the NUL, so the whole text is searched.
    const size_t limit = static_cast<size_t>(AtPosition(text, start, nullptr) - text);
    SetReal(result, FindBackward(text, std::strlen(text), limit, sub, std::strlen(sub)));
}

void F_StringCount(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const char* sub = GetArgString(args, 0);
    const char* text = GetArgString(args, 1);
    const size_t subLength = std::strlen(sub);
    const char* end = text + std::strlen(text);
    double count = 0;
    // Moves on by one character even after a hit, so overlapping matches count: "aa" is found 3
    // times in "aaaa". An empty substring matches at each character, which gives the character
    // count.
    for (const char* p = text; *p != 0 && static_cast<size_t>(end - p) >= subLength; p = UTF8Next(p)) {
        if (std::memcmp(p, sub, subLength) == 0) count += 1;
    }
    SetReal(result, count);
}

void F_StringStartsWith(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const char* text = GetArgString(args, 0);
    const char* prefix = GetArgString(args, 1);
    const size_t textLength = std::strlen(text);
    const size_t prefixLength = std::strlen(prefix);
    // The length test runs first and keeps memcmp within the text. An empty prefix gives true.
    SetBoolResult(result, textLength >= prefixLength && std::memcmp(text, prefix, prefixLength) == 0);
}

void F_StringEndsWith(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const char* text = GetArgString(args, 0);
    const char* suffix = GetArgString(args, 1);
    const size_t textLength = std::strlen(text);
    const size_t suffixLength = std::strlen(suffix);
    // Without the length test the subtraction would point before the start of a text shorter than
    // the suffix.
    SetBoolResult(result, textLength >= suffixLength &&
                              std::memcmp(text + textLength - suffixLength, suffix, suffixLength) == 0);
}

// ---- Characters and bytes -----------------------------------------------------------------

void F_StringCopy(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const char* text = GetArgString(args, 0);
    const int32_t index = GetArgInt32(args, 1);
    const int32_t count = GetArgInt32(args, 2);
    // Goes through the record's cached place, so a script that reads a long text in steps does not
    // walk from the start each time.
    const char* from = CharacterPosition(&args[0], text, index, nullptr);
    // The walk stops at the NUL, so a count that is too large copies to the end, and a count of 0
    // or less gives an empty text. "hello" with index 2 and count 3 gives "ell".
    const char* to = SkipCodePoints(from, count > 0 ? count : 0, nullptr);
    SetStringResult(result, from, static_cast<uint64_t>(to - from));
}

void F_StringCharAt(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const char* text = GetArgString(args, 0);
    const char* at = CharacterPosition(&args[0], text, GetArgInt32(args, 1), nullptr);
    SetStringResult(result, at, static_cast<uint64_t>(UTF8Next(at) - at));
}

void F_StringOrdAt(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const char* text = GetArgString(args, 0);
    bool beyond = false;
    const char* at = CharacterPosition(&args[0], text, GetArgInt32(args, 1), &beyond);
    // -1 marks an index more than one past the last character. The index just after the last is
    // not beyond, so the terminator itself is decoded there.
    SetReal(result, beyond ? -1.0 : static_cast<double>(UTF8PeekChar(at)));
}

void F_StringByteAt(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const unsigned char* text = reinterpret_cast<const unsigned char*>(GetArgString(args, 0));
    int64_t index = GetArgInt32(args, 1);
    const int64_t length = static_cast<int64_t>(std::strlen(reinterpret_cast<const char*>(text)));
    // An empty text answers its terminator, 0.
    if (index < 1) index = 1;
    // Out-of-range indexes are clamped rather than refused: 0 and below read the first byte, and
    // anything past the end reads the last.
    if (index > length) index = length > 0 ? length : 1;
    SetReal(result, length > 0 ? text[index - 1] : 0.0);
}

void F_StringSetByteAt(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const char* text = GetArgString(args, 0);
    const int32_t index = GetArgInt32(args, 1);
    const int32_t byte = GetArgInt32(args, 2);
    const size_t length = std::strlen(text);
    if (index < 1 || static_cast<size_t>(index) > length) {
        RaiseRuntimeError("string_set_byte_at : index beyond end of string");
        return;
    }
    // Just the low 8 bits count, so 321 stores 65.
    const char value = static_cast<char>(static_cast<uint8_t>(byte & 0xFF));
    // A 0 byte ends the text there.
    const size_t kept = value == 0 ? static_cast<size_t>(index - 1) : length;
    StringOut out(kept);
    out.Append(text, kept);
    // The byte is changed in the new copy; the argument's text, which other values may share,
    // stays as it is.
    if (value != 0) out.Data()[index - 1] = value;
    out.Finish(result);
}

// ---- Cutting and building -----------------------------------------------------------------

void F_StringDelete(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const char* text = GetArgString(args, 0);
    double index = GetArgReal(args, 1);
    const double count = GetArgReal(args, 2);
    // Turns a 1-based position into a 0-based offset. 0 stays 0, and a negative index keeps its
    // meaning of counting from the end.
    if (index > 0) index -= 1;
    const Range range = ChooseRange(index, count, UTF8Length(text));
    // A backward range names its last character as start, so the first one removed is count - 1
    // places earlier. For "hello" with index 4 and count -2, start is 3, first is 2, "ll" goes and
    // "heo" remains.
    const int32_t first = range.backward ? range.start - range.count + 1 : range.start;
    const char* from = SkipCodePoints(text, first, nullptr);
    const char* to = SkipCodePoints(from, range.count, nullptr);
    const size_t before = static_cast<size_t>(from - text);
    const size_t after = std::strlen(to);
    StringOut out(before + after);
    out.Append(text, before);
    out.Append(to, after);
    out.Finish(result);
}

void F_StringInsert(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const char* sub = GetArgString(args, 0);
    const char* text = GetArgString(args, 1);
    // An index of 1 or less inserts at the front, and one past the end appends: "X" into "abc" at
    // 2 gives "aXbc".
    const char* at = AtPosition(text, GetArgInt32(args, 2), nullptr);
    const size_t before = static_cast<size_t>(at - text);
    const size_t subLength = std::strlen(sub);
    const size_t after = std::strlen(at);
    StringOut out(static_cast<uint64_t>(before) + subLength + after);
    out.Append(text, before);
    out.Append(sub, subLength);
    out.Append(at, after);
    out.Finish(result);
}

void F_StringRepeat(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const char* text = GetArgString(args, 0);
    const int32_t count = GetArgInt32(args, 1);
    const uint64_t length = std::strlen(text);
    // Zero when the text is empty too, so a large count does not run the loop for nothing.
    const uint64_t times = count > 0 && length > 0 ? static_cast<uint64_t>(count) : 0;
    // Both factors are below 2^31, so the product cannot wrap.
    const uint64_t total = length * times;
    // Refused before the builder is created, so no block is requested for an oversized result.
    if (total > kMaxStringBytes) {
        RaiseTooLong(total + 1);
        return;
    }
    StringOut out(total);
    for (uint64_t i = 0; i < times; ++i)
        out.Append(text, length);
    out.Finish(result);
}

void F_StringLower(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    // Only characters the C library calls upper case are mapped; which ones those are outside
    // ASCII depends on the current C locale.
    MapCase(
        result, GetArgString(args, 0), [](wint_t c) { return std::iswupper(c) != 0; },
        [](wint_t c) { return std::towlower(c); });
}

void F_StringUpper(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    MapCase(
        result, GetArgString(args, 0), [](wint_t c) { return std::iswlower(c) != 0; },
        [](wint_t c) { return std::towupper(c); });
}

void F_StringLetters(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    FilterLeadBytes(result, GetArgString(args, 0), IsAsciiLetter);
}

void F_StringDigits(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    FilterLeadBytes(result, GetArgString(args, 0), IsAsciiDigit);
}

void F_StringLettersdigits(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    FilterLeadBytes(result, GetArgString(args, 0),
                    [](unsigned char c) { return IsAsciiLetter(c) || IsAsciiDigit(c); });
}

void F_StringReplace(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const char* text = GetArgString(args, 0);
    const char* search = GetArgString(args, 1);
    const char* replacement = GetArgString(args, 2);
    uint32_t length = 0;
    // The false flag is the sole difference from string_replace_all. The returned block is owned
    // here until SetHelperResult takes it over.
    char* block = ReplaceSubstring(text, search, replacement, false, &length);
    SetHelperResult(result, block, length);
}

void F_StringReplaceAll(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const char* text = GetArgString(args, 0);
    const char* search = GetArgString(args, 1);
    const char* replacement = GetArgString(args, 2);
    uint32_t length = 0;
    char* block = ReplaceSubstring(text, search, replacement, true, &length);
    SetHelperResult(result, block, length);
}

void F_StringHashToNewline(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const char* text = GetArgString(args, 0);
    // Each plain '#' becomes two bytes, so the output can be longer than the input; the 16 spare
    // bytes cover a few of them before the builder must grow.
    StringOut out(std::strlen(text) + 16);
    bool afterBackslash = false;
    const char* p = text;
    while (*p != 0) {
        const char* next = UTF8Next(p);
        if (*p == '\\') {
            // The backslash is written at once and taken back only if '#' follows, so one before
            // any other character stays in the text. "a\#b#c" becomes "a#b", a carriage return and
            // line feed, then "c".
            out.Put('\\');
            afterBackslash = true;
        } else if (*p == '#') {
            if (afterBackslash) {
                out.Unput();
                out.Put('#');
            } else {
                out.Put('\r');
                out.Put('\n');
            }
            afterBackslash = false;
        } else {
            out.Append(p, static_cast<uint64_t>(next - p));
            afterBackslash = false;
        }
        p = next;
    }
    out.Finish(result);
}

// ---- Trimming -----------------------------------------------------------------------------

int32_t TrimStartByStrings(const char* text, const RValue* array) {
    if (!IsArrayValue(array)) return -1;
    const ValueArray* record = array->pArray;
    const int32_t count = ArrayLength(record);
    // The elements are all checked before any trimming, so a wrong element is reported even when
    // an earlier string would have matched.
    for (int32_t i = 0; i < count; ++i) {
        if (!IsStringValue(&record->items[i])) return -1;
    }
    const size_t length = std::strlen(text);
    size_t offset = 0;
    bool moved = true;
    // After each match the list is tried again from its first string, until a full pass finds
    // nothing. "abaX" with "a" and "b" moves the offset to 1, 2 and 3. offset never passes length,
    // so the unsigned subtraction below cannot wrap.
    while (moved) {
        moved = false;
        for (int32_t i = 0; i < count; ++i) {
            const char* s = ElementText(&record->items[i]);
            const size_t n = std::strlen(s);
            // An empty string matches without consuming: skipped.
            if (n == 0 || n > length - offset) continue;
            if (std::memcmp(text + offset, s, n) == 0) {
                offset += n;
                moved = true;
                break;
            }
        }
    }
    return static_cast<int32_t>(offset);
}

int32_t TrimEndByStrings(const char* text, const RValue* array) {
    if (!IsArrayValue(array)) return -1;
    const ValueArray* record = array->pArray;
    const int32_t count = ArrayLength(record);
    for (int32_t i = 0; i < count; ++i) {
        if (!IsStringValue(&record->items[i])) return -1;
    }
    size_t end = std::strlen(text);
    bool moved = true;
    // Mirrors the start version but shrinks end: "Xab" with "b" and "a" goes from 3 to 2 to 1. The
    // return value is the length that is kept, not the number of bytes removed.
    while (moved) {
        moved = false;
        for (int32_t i = 0; i < count; ++i) {
            const char* s = ElementText(&record->items[i]);
            const size_t n = std::strlen(s);
            if (n == 0 || n > end) continue;
            if (std::memcmp(text + end - n, s, n) == 0) {
                end -= n;
                moved = true;
                break;
            }
        }
    }
    return static_cast<int32_t>(end);
}

void F_StringTrimStart(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    TrimRoutine(result, argc, args, true, false,
                "string_trim_start:: function expects either 1 or 2 arguments",
                "string_trim_start :: argument1 should be an array of strings");
}

void F_StringTrimEnd(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    TrimRoutine(result, argc, args, false, true,
                "string_trim_end :: function expects either 1 or 2 arguments",
                "string_trim_end :: argument1 should be an array of strings");
}

void F_StringTrim(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    TrimRoutine(result, argc, args, true, true, "string_trim :: function expects either 1 or 2 arguments",
                "string_trim :: argument1 should be an array of strings");
}

// ---- Splitting and joining ----------------------------------------------------------------

void F_StringSplit(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1) {
        TempList<Piece, 32> none;
        StorePieces(result, "", none);
        return;
    }
    const char* delimiter = argc > 1 ? GetArgString(args, 1) : "";
    const bool removeEmpty = argc > 2 ? GetArgBool(args, 2) : false;
    const double maxSplits = argc > 3 ? GetArgReal(args, 3) : 2147483647.0;
    const size_t delimiterLength = std::strlen(delimiter);
    // With nothing to cut, this returns before argument 0 is turned into text, so its type is
    // kept. An empty text with a real delimiter still goes through SplitInto.
    if (maxSplits <= 0 || delimiterLength == 0) {
        StoreWholeArgument(result, &args[0]);
        return;
    }
    const char* text = GetArgString(args, 0);
    const Delimiter d{delimiter, delimiterLength};
    SplitInto(result, text, &d, 1, removeEmpty, maxSplits);
}

void F_StringSplitExt(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 2 || !IsArrayValue(&args[1])) {
        RaiseRuntimeError("string_split_ext :: argument 1 is not an array");
        return;
    }
    const bool removeEmpty = argc > 2 ? GetArgBool(args, 2) : false;
    const double maxSplits = argc > 3 ? GetArgReal(args, 3) : 2147483647.0;
    if (maxSplits <= 0) {
        StoreWholeArgument(result, &args[0]);
        return;
    }
    const ValueArray* array = args[1].pArray;
    // Keeps the delimiter values referenced while the table below points at their texts; values
    // must therefore outlive the call to SplitInto.
    ElementCopies values(array, 0, ArrayLength(array), false);
    TempArray<Delimiter, 16> delimiters(static_cast<size_t>(values.Count()));
    for (int32_t i = 0; i < values.Count(); ++i) {
        const char* d = GetArgString(values.Values(), i);
        delimiters.Data()[i] = Delimiter{d, std::strlen(d)};
    }
    const char* text = GetArgString(args, 0);
    // An empty delimiter array also comes here, and gives the whole of argument 0 as one text
    // piece, or no piece if it is empty and removeEmpty is set.
    SplitInto(result, text, delimiters.Data(), values.Count(), removeEmpty, maxSplits);
}

void F_StringJoin(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // With only a delimiter, or nothing at all, there is nothing to join.
    if (argc < 2) {
        SetStringResult(result, "", 0);
        return;
    }
    const char* delimiter = GetArgString(args, 0);
    JoinValuesInto(result, delimiter, args + 1, argc - 1);
}

void F_StringJoinExt(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 2) {
        SetStringResult(result, "", 0);
        return;
    }
    if (!IsArrayValue(&args[1])) {
        RaiseRuntimeError("string_join_ext :: argument 1 is not an array");
        return;
    }
    const char* delimiter = GetArgString(args, 0);
    const ChosenElements chosen = ChooseElements(argc, args, 1);
    // The copies are already in visiting order, so JoinValuesInto needs no direction. For a, b, c,
    // d with "," as delimiter, offset -1 and length -2, start is 3 and count 2 backward, which
    // gives "d,c".
    ElementCopies values(chosen.array, chosen.range.start, chosen.range.count, chosen.range.backward);
    JoinValuesInto(result, delimiter, values.Values(), values.Count());
}

void F_StringConcat(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1) {
        RaiseRuntimeError("string_concat :: needs at least 1 argument to operate on");
        return;
    }
    // The arguments themselves are the values, and the empty delimiter adds no bytes.
    JoinValuesInto(result, "", args, argc);
}

void F_StringConcatExt(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1 || !IsArrayValue(&args[0])) {
        RaiseRuntimeError("string_concat_ext :: argument 0 is not an array");
        return;
    }
    // The array is argument 0 here, so the offset and length are arguments 1 and 2.
    const ChosenElements chosen = ChooseElements(argc, args, 0);
    ElementCopies values(chosen.array, chosen.range.start, chosen.range.count, chosen.range.backward);
    JoinValuesInto(result, "", values.Values(), values.Count());
}

// ---- Walking ------------------------------------------------------------------------------

void F_StringForeach(RValue&, CInstance* self, CInstance* other, int argc, RValue* args) {
    if (argc < 2) return;
    const char* text = GetArgString(args, 0);
    const RValue* callable = GetArgCallable(args, 1, AsObject(self), AsObject(other));
    if (callable == nullptr) return;
    const int32_t total = UTF8Length(text);
    double position = argc > 2 ? GetArgReal(args, 2) : 1.0;
    const double length = argc > 3 ? GetArgReal(args, 3) : static_cast<double>(total);
    // Same index rule as string_delete: positive positions start at 1, negative ones count from
    // the end.
    if (position > 0) position -= 1;
    const Range range = ChooseRange(position, length, total);
    if (range.count == 0) return;

    // One call: the code point as a one-character string and its 1-based
    // position. True while no script exception unwinds.
    auto visit = [&](const char* at, size_t bytes, int32_t index) {
        RValue callArgs[2];
        RValue returned;
        // Drops the three values on each way out, including an exception thrown by the script
        // call.
        struct Release {
            RValue* values;
            RValue* returned;
            ~Release() {
                values[0].ReleaseIfCounted();
                values[1].ReleaseIfCounted();
                returned->ReleaseIfCounted();
            }
        } release{callArgs, &returned};
        // Given a kind before anything below can throw, so that the guard does not judge these
        // values by unset fields.
        callArgs[1].kind = VALUE_UNDEFINED;
        returned.kind = VALUE_UNDEFINED;
        SetStringResult(callArgs[0], at, bytes);
        SetReal(callArgs[1], static_cast<double>(index) + 1.0);
        // An answer of 2 makes visit return false, and both loops then stop.
        return InvokeMethodFrom(self, other, returned, callable, 2, callArgs) != 2;
    };

    if (!range.backward) {
        const char* p = SkipCodePoints(text, range.start, nullptr);
        for (int32_t i = 0; i < range.count && *p != 0; ++i) {
            const char* next = UTF8Next(p);
            if (!visit(p, static_cast<size_t>(next - p), range.start + i)) break;
            p = next;
        }
    } else {
        // Walk forward to the chosen block, remembering each character's byte
        // length, then visit it from its end back.
        const int32_t first = range.start - range.count + 1;
        const char* p = SkipCodePoints(text, first, nullptr);
        // Going backward through UTF-8 would mean searching for lead bytes; the stored widths give
        // each step back directly. Up to 256 characters need no heap block.
        TempArray<uint8_t, 256> widths(static_cast<size_t>(range.count));
        const char* q = p;
        int32_t walked = 0;
        for (; walked < range.count && *q != 0; ++walked) {
            const char* next = UTF8Next(q);
            widths.Data()[walked] = static_cast<uint8_t>(next - q);
            q = next;
        }
        // q starts at the end of the block. For "héy" walked whole, the widths are 1, 2 and 1, so
        // q goes from 4 to 3, 1 and 0, and the callback gets positions 3, 2 and 1.
        for (int32_t i = walked - 1; i >= 0; --i) {
            q -= widths.Data()[i];
            if (!visit(q, widths.Data()[i], first + i)) break;
        }
    }
}

// ---------------------------------------------------------------------------
// Registration rows.

namespace {

// Kept in tables of their own, so that registration can place these rows apart from the larger
// group.
constexpr BuiltinRow kStringConverterRows[] = {
    {"string", F_String, -1},
};

constexpr BuiltinRow kStringFormatRows[] = {
    {"string_format", F_StringFormat, 3},
};

// The rows with -1 belong to functions that check argc themselves. The three trim rows carry 1,
// though TrimRoutine accepts one or two arguments.
constexpr BuiltinRow kStringRows[] = {
    {"string_length", F_StringLength, 1},
    {"string_pos", F_StringPos, 2},
    {"string_pos_ext", F_StringPosExt, 3},
    {"string_last_pos", F_StringLastPos, 2},
    {"string_last_pos_ext", F_StringLastPosExt, 3},
    {"string_copy", F_StringCopy, 3},
    {"string_char_at", F_StringCharAt, 2},
    {"string_ord_at", F_StringOrdAt, 2},
    {"string_byte_length", F_StringByteLength, 1},
    {"string_byte_at", F_StringByteAt, 2},
    {"string_set_byte_at", F_StringSetByteAt, 3},
    {"string_delete", F_StringDelete, 3},
    {"string_insert", F_StringInsert, 3},
    {"string_lower", F_StringLower, 1},
    {"string_upper", F_StringUpper, 1},
    {"string_repeat", F_StringRepeat, 2},
    {"string_letters", F_StringLetters, 1},
    {"string_digits", F_StringDigits, 1},
    {"string_lettersdigits", F_StringLettersdigits, 1},
    {"string_replace", F_StringReplace, 3},
    {"string_replace_all", F_StringReplaceAll, 3},
    {"string_count", F_StringCount, 2},
    {"string_hash_to_newline", F_StringHashToNewline, 1},
    {"string_ext", F_StringExt, 2},
    {"string_trim_start", F_StringTrimStart, 1},
    {"string_trim_end", F_StringTrimEnd, 1},
    {"string_trim", F_StringTrim, 1},
    {"string_starts_with", F_StringStartsWith, 2},
    {"string_ends_with", F_StringEndsWith, 2},
    {"string_split", F_StringSplit, -1},
    {"string_split_ext", F_StringSplitExt, -1},
    {"string_join", F_StringJoin, -1},
    {"string_join_ext", F_StringJoinExt, -1},
    {"string_concat", F_StringConcat, -1},
    {"string_concat_ext", F_StringConcatExt, -1},
    {"string_foreach", F_StringForeach, -1},
};

} // namespace

constexpr BuiltinRows kStringConverterBuiltins{kStringConverterRows};
constexpr BuiltinRows kStringFormatBuiltins{kStringFormatRows};
constexpr BuiltinRows kStringBuiltins{kStringRows};
