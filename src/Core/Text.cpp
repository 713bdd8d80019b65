/*
 * Turns values into text appended to a growing buffer, and text back into numbers. FormatRValue
 * branches on the kind of the value; arrays and structs go to helpers that call back into it,
 * directly for elements or through a struct's toString. Those helpers share two globals, a depth
 * that decides whether strings are quoted and an address-sorted set of the records in progress,
 * and scope objects undo both on return or exception. The readers share no such state: integer
 * text passes through one digit accumulator, which reports sign, overflow and stopping point, and
 * each reader then applies its own range rule. Other real numbers go to strtod.
 */
#include "Core/Text.h"

#include "Core/Error.h"
#include "Core/Method.h"
#include "Core/Nesting.h"
#include "Core/Prototype.h"
#include "Core/VVObjectKinds.h"
#include "Core/ValueArray.h"
#include "Platform/Console.h"
#include "Platform/Hash.h"
#include "Platform/MemoryManager.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

uint8_t StrictNumberParsing = 1;

namespace {

// ---------------------------------------------------------------------------
// Formatter state (main thread).

int32_t g_formatDepth = 0;

// A sorted array of addresses without gaps in items[0] to items[count - 1]. FindVisited depends on
// the order, so entries are added and removed only by shifting the tail.
struct VisitedSet {
    const void** items = nullptr;
    int32_t count = 0;
    int32_t capacity = 0;
};
// Removing entries lowers count but keeps the block, so later formatting calls reuse the capacity
// reached earlier.
VisitedSet g_visited;

int64_t AddressKey(const void* address) {
    return static_cast<int64_t>(reinterpret_cast<intptr_t>(address));
}

// Binary search: the position of address, or where it would be inserted.
int32_t FindVisited(const void* address, bool* found) {
    // The search keeps a half-open range [low, high). With entries 10 and 30 and address 20, the
    // middle is first 30, so high becomes 1, then 10, so low becomes 1: the result is position 1,
    // where an insertion keeps the order.
    int32_t low = 0;
    int32_t high = g_visited.count;
    const int64_t key = AddressKey(address);
    while (low < high) {
        const int32_t middle = low + (high - low) / 2;
        // Insertion and lookup both order by this signed key. Comparing in another way in either
        // place would make entries impossible to find.
        const int order = CompareInt64(AddressKey(g_visited.items[middle]), key);
        if (order == 0) {
            *found = true;
            return middle;
        }
        if (order < 0)
            low = middle + 1;
        else
            high = middle;
    }
    *found = false;
    return low;
}

// Raises the nesting depth for a scope.
class DepthScope {
public:
    DepthScope() { ++g_formatDepth; }
    ~DepthScope() { --g_formatDepth; }
    DepthScope(const DepthScope&) = delete;
    DepthScope& operator=(const DepthScope&) = delete;
};

// Sets the nesting depth to 0 for a scope (a struct's toString runs as if
// formatted at top level).
class DepthResetScope {
public:
    // The visited set is not reset along with the depth, so a struct that is reached again from
    // inside its own toString is still recognised.
    DepthResetScope() : m_saved(g_formatDepth) { g_formatDepth = 0; }
    ~DepthResetScope() { g_formatDepth = m_saved; }
    DepthResetScope(const DepthResetScope&) = delete;
    DepthResetScope& operator=(const DepthResetScope&) = delete;

private:
    int32_t m_saved;
};

// Keeps a record in the visited set for a scope, so that an exception from a
// toString method leaves the set as it was.
class VisitedScope {
public:
    // The address must not be in the set yet, because adding does not look for duplicates. Both
    // callers test IsVisitedObject first.
    explicit VisitedScope(const void* address) : m_address(address) { AddVisitedObject(address); }
    ~VisitedScope() { RemoveVisitedObject(m_address); }
    VisitedScope(const VisitedScope&) = delete;
    VisitedScope& operator=(const VisitedScope&) = delete;

private:
    const void* m_address;
};

// Appends count bytes, growing the block to twice its capacity or to the
// needed size plus 1 when that is larger.
void AppendBytes(char** cursor, char** buffer, int32_t* capacity, const char* text, size_t count) {
    // The length in use comes from the cursor, not from a search for the NUL. A null buffer counts
    // as empty, whatever the cursor holds.
    const int64_t used = *buffer != nullptr ? *cursor - *buffer : 0;
    const int64_t needed = used + static_cast<int64_t>(count);
    // The extra byte is for the NUL. With 10 bytes used of 16, appending 20 needs 31, and doubling
    // gives 32. Appending 40 instead needs 51, more than 32, so the block gets exactly 51.
    if (*buffer == nullptr || needed + 1 > *capacity) {
        int64_t grown = static_cast<int64_t>(*capacity) * 2;
        if (grown < needed + 1) grown = needed + 1;
        // The sizes are computed in 64 bits so that doubling cannot wrap before this test.
        // Capacity is stored as int32_t, hence the limit; nothing is appended when it is exceeded.
        if (grown > INT32_MAX) {
            RaiseRuntimeError("Memory allocation failed: Attempting to allocate %lld bytes\n",
                              static_cast<long long>(needed + 1));
            return;
        }
        // Allocate raises when memory runs out, so the old text is never lost.
        char* block = static_cast<char*>(MEMORY_ALLOC(static_cast<uint64_t>(grown)));
        if (*buffer != nullptr) {
            std::memcpy(block, *buffer, static_cast<size_t>(used));
            // The old block goes before the new text is copied, so text must not point into the
            // buffer being appended to.
            MEMORY_FREE(*buffer);
        }
        *buffer = block;
        *capacity = static_cast<int32_t>(grown);
    }
    // The position is recomputed from the block, since the caller's cursor still points into the
    // old one after growth.
    char* at = *buffer + used;
    if (count > 0) std::memcpy(at, text, count);
    at[count] = 0;
    *cursor = at + count;
}

void AppendLiteral(char** cursor, char** buffer, int32_t* capacity, const char* text) {
    AppendBytes(cursor, buffer, capacity, text, std::strlen(text));
}

// The number forms: NaN, inf, -inf, integral values as integers (so 3.0 gives
// 3 and -0.0 gives 0), anything else with two decimals.
size_t FormatNumber(char* out, size_t size, double value) {
    // NaN and the infinities are handled before the integer conversion and have fixed spellings.
    // No form written here ends with a NUL; the caller uses the returned length.
    if (std::isnan(value)) {
        std::memcpy(out, "NaN", 3);
        return 3;
    }
    if (std::isinf(value)) {
        if (value < 0) {
            std::memcpy(out, "-inf", 4);
            return 4;
        }
        std::memcpy(out, "inf", 3);
        return 3;
    }
    // The truncation to a 64-bit integer; values outside the range give the
    // most negative integer, which converts back to a different value.
    const int64_t truncated = value >= -9223372036854775808.0 && value < 9223372036854775808.0
                                  ? static_cast<int64_t>(value)
                                  : INT64_MIN;
    // The conversion does not depend on the locale, so the decimal separator is a point. For
    // example, 2.5 gives 2.50 and 0.001 gives 0.00, while 3.0 survives the round trip through the
    // integer and gives 3.
    std::to_chars_result result;
    if (static_cast<double>(truncated) == value)
        result = std::to_chars(out, out + size, truncated);
    else
        result = std::to_chars(out, out + size, value, std::chars_format::fixed, 2);
    return static_cast<size_t>(result.ptr - out);
}

// A pointer as 16 upper-case hexadecimal digits.
size_t FormatPointer(char* out, const void* pointer) {
    static const char kDigits[] = "0123456789ABCDEF";
    uint64_t bits = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pointer));
    // Digits are filled from the last place to the first, four bits at a time, so a small address
    // keeps its leading zeros. No NUL is written.
    for (int i = 15; i >= 0; --i) {
        out[i] = kDigits[bits & 15];
        bits >>= 4;
    }
    return 16;
}

bool IsMethodValue(const RValue* value) {
    return (value->kind & KIND_MASK) == VALUE_OBJECT && value->pObject != nullptr &&
           value->pObject->m_kind == OBJECT_KIND_SCRIPTREF;
}

void FormatArray(char** cursor, char** buffer, int32_t* capacity, ValueArray* array) {
    // When the nesting scope reports a stop, the array adds no text at all, not even its brackets,
    // and neither the depth nor the visited set has been touched.
    const ValueNestingScope nesting;
    if (nesting.Stopped()) return;
    // Raised before the elements are formatted, so that strings among them are quoted. An array
    // holding 1 and the string a gives [ 1,"a" ].
    DepthScope depth;
    if (array == nullptr || IsVisitedObject(array)) {
        AppendLiteral(cursor, buffer, capacity, "\"Warning: recursive array found\"");
        return;
    }
    // The array stays listed while its elements are formatted and is removed afterwards. The same
    // array may therefore appear twice side by side; only an array inside itself gives the
    // warning.
    VisitedScope visit(array);
    AppendBytes(cursor, buffer, capacity, "[ ", 2);
    // Elements are read through a view of the record itself: a toString
    // method run for an element may replace the array the value held, and the
    // length is read again for every element.
    RValue view;
    view.pArray = array;
    view.kind = VALUE_ARRAY;
    // Without an element block the loop is skipped, and the result is the same as for length 0:
    // both brackets with two blanks between them.
    if (array->items != nullptr) {
        for (int32_t i = 0; i < array->length; ++i) {
            if (i > 0) AppendBytes(cursor, buffer, capacity, ",", 1);
            RValueHolder element;
            GetValueAtIndex(&element, &view, CurrentArrayOwner, i, false, false);
            FormatRValue(cursor, buffer, capacity, &element);
        }
    }
    AppendBytes(cursor, buffer, capacity, " ]", 2);
}

void FormatObject(char** cursor, char** buffer, int32_t* capacity, VVObjectBase* object) {
    if (object == nullptr) {
        AppendBytes(cursor, buffer, capacity, "null", 4);
        return;
    }
    const ValueNestingScope nesting;
    if (nesting.Stopped()) return;
    DepthScope depth;
    if (IsVisitedObject(object)) {
        AppendLiteral(cursor, buffer, capacity, "\"Warning: recursive struct found\"");
        return;
    }
    VisitedScope visit(object);
    // The lookup hands back the property itself (no reference taken).
    RValue method;
    GetPropertyFromPrototypeChain(object, &method, "toString");
    // A struct whose prototype chain yields no method under this name adds no text.
    if (!IsMethodValue(&method)) return;
    RValueHolder result;
    // Starts as undefined, so if the call stores nothing the kind test below fails and nothing is
    // appended.
    result.v64 = 0;
    result.kind = VALUE_UNDEFINED;
    {
        // The depth is 0 only during the call. Strings the method formats at its own top level are
        // thus unquoted, and the depth of the enclosing array or struct is back before the result
        // is appended.
        DepthResetScope topLevel;
        CallMethodOfObject(object, &method, result);
    }
    // Only a string result is used, and it is appended without quotes even inside an array. A
    // result of another kind is dropped rather than converted.
    if ((result.kind & KIND_MASK) == VALUE_STRING && result.pString != nullptr &&
        result.pString->text != nullptr)
        AppendLiteral(cursor, buffer, capacity, result.pString->text);
}

// ---------------------------------------------------------------------------
// Number readers.

int DigitValue(int c) {
    // Letters count up to 35 whatever base is being read; IsDigitInBase does the comparison with
    // the base. The NUL gives -1, which is what ends the digit loops at the end of the text.
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return -1;
}

bool IsCSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// An integer read from text: the magnitude (saturated at the 64-bit maximum),
// the sign, and where the reading ended.
struct IntegerText {
    uint64_t magnitude = 0;
    bool negative = false;
    // Once this is set the magnitude no longer stands for the number, so users of the record must
    // test it first.
    bool overflow = false;
    bool consumed = false;
    const char* end = nullptr;

    // The 64-bit pattern: negated when the text had a minus sign; all bits
    // set when the number lies beyond the 64-bit range.
    uint64_t Bits() const {
        // The subtraction is unsigned and wraps: magnitude 5 with a minus sign gives the two's
        // complement pattern of -5.
        if (overflow) return UINT64_MAX;
        return negative ? 0 - magnitude : magnitude;
    }
};

const char* AccumulateDigits(const char* p, int base, IntegerText* out) {
    while (IsDigitInBase(static_cast<unsigned char>(*p), base)) {
        const uint64_t digit = static_cast<uint64_t>(DigitValue(static_cast<unsigned char>(*p)));
        // Tests before multiplying, because the product itself would wrap. In base 10 with
        // magnitude 1844674407370955161, the digit 5 still fits and gives the largest 64-bit
        // value, while 6 sets the flag. Digits are consumed either way, so the end pointer passes
        // the whole number.
        if (out->magnitude > (UINT64_MAX - digit) / static_cast<uint64_t>(base))
            out->overflow = true;
        else
            out->magnitude = out->magnitude * static_cast<uint64_t>(base) + digit;
        ++p;
    }
    return p;
}

// Optional white space and sign, digits of the base, then "_" groups: every
// run of underscores is skipped (and counts as read); a digit after it starts
// a group whose digits extend the number. A group appends its digits to the
// magnitude, so the sign applies to the whole number.
IntegerText ReadGroupedInteger(const char* start, int base) {
    IntegerText result;
    const char* p = start;
    while (IsCSpace(*p))
        ++p;
    if (*p == '+' || *p == '-') {
        result.negative = *p == '-';
        ++p;
    }
    // Remembers where digits should begin, so that blanks or a sign without a digit after them can
    // be told from a number.
    const char* digits = p;
    p = AccumulateDigits(p, base, &result);
    // Without digits nothing was read, not even the blanks and the sign.
    const char* end = p != digits ? p : start;
    // The end goes back to the start as well, so a lone "-" leaves the record as if nothing had
    // been there.
    if (p == digits) result.negative = false;
    // "1__2" gives 12, and the trailing underscore of "12_" is consumed, so that text still counts
    // as read to its end. With "_12" the reading begins at the underscore itself and gives 12.
    while (*end == '_') {
        while (*end == '_')
            ++end;
        if (!IsDigitInBase(static_cast<unsigned char>(*end), base)) break;
        end = AccumulateDigits(end, base, &result);
    }
    result.consumed = end != start;
    result.end = end;
    return result;
}

// The base of a "0b" or "0x" prefix (lower case only), 0 when none.
int PrefixBase(const char* text) {
    // The zero must be the very first character: with a sign or blank before it no prefix is seen,
    // and the integer readers take "-0x10" as the decimal 0 and stop at the x. The second
    // character is looked at only after the first proved not to be the NUL.
    if (text[0] != '0') return 0;
    if (text[1] == 'b') return 2;
    if (text[1] == 'x') return 16;
    return 0;
}

// Decimal integers and prefixed texts for the integer readers.
IntegerText ReadIntegerText(const char* text, bool* prefixed) {
    // A prefixed text is read from behind its two characters, so "0x" alone has no digits and
    // comes back as not consumed.
    const int base = PrefixBase(text);
    *prefixed = base != 0;
    return base != 0 ? ReadGroupedInteger(text + 2, base) : ReadGroupedInteger(text, 10);
}

bool AcceptEnd(bool consumed, const char* end, bool lax) {
    // Lax reading forgives text after the number, not a missing number.
    return consumed && (*end == 0 || lax);
}

// ---------------------------------------------------------------------------
// White space categories above U+00A0 (Mc, Zs, Zl, Zp, Cc, Cf, Cs, Co), from
// the Unicode 14 character database.
struct CodePointRange {
    // Both ends belong to the range.
    uint32_t first;
    uint32_t last;
};
// The entries must stay in ascending order without overlap, since IsNumberWhitespace searches them
// by halving.
constexpr CodePointRange kWhitespaceRanges[] = {
    {0xAD, 0xAD},       {0x600, 0x605},       {0x61C, 0x61C},     {0x6DD, 0x6DD},     {0x70F, 0x70F},
    {0x890, 0x891},     {0x8E2, 0x8E2},       {0x903, 0x903},     {0x93B, 0x93B},     {0x93E, 0x940},
    {0x949, 0x94C},     {0x94E, 0x94F},       {0x982, 0x983},     {0x9BE, 0x9C0},     {0x9C7, 0x9C8},
    {0x9CB, 0x9CC},     {0x9D7, 0x9D7},       {0xA03, 0xA03},     {0xA3E, 0xA40},     {0xA83, 0xA83},
    {0xABE, 0xAC0},     {0xAC9, 0xAC9},       {0xACB, 0xACC},     {0xB02, 0xB03},     {0xB3E, 0xB3E},
    {0xB40, 0xB40},     {0xB47, 0xB48},       {0xB4B, 0xB4C},     {0xB57, 0xB57},     {0xBBE, 0xBBF},
    {0xBC1, 0xBC2},     {0xBC6, 0xBC8},       {0xBCA, 0xBCC},     {0xBD7, 0xBD7},     {0xC01, 0xC03},
    {0xC41, 0xC44},     {0xC82, 0xC83},       {0xCBE, 0xCBE},     {0xCC0, 0xCC4},     {0xCC7, 0xCC8},
    {0xCCA, 0xCCB},     {0xCD5, 0xCD6},       {0xD02, 0xD03},     {0xD3E, 0xD40},     {0xD46, 0xD48},
    {0xD4A, 0xD4C},     {0xD57, 0xD57},       {0xD82, 0xD83},     {0xDCF, 0xDD1},     {0xDD8, 0xDDF},
    {0xDF2, 0xDF3},     {0xF3E, 0xF3F},       {0xF7F, 0xF7F},     {0x102B, 0x102C},   {0x1031, 0x1031},
    {0x1038, 0x1038},   {0x103B, 0x103C},     {0x1056, 0x1057},   {0x1062, 0x1064},   {0x1067, 0x106D},
    {0x1083, 0x1084},   {0x1087, 0x108C},     {0x108F, 0x108F},   {0x109A, 0x109C},   {0x1680, 0x1680},
    {0x1715, 0x1715},   {0x1734, 0x1734},     {0x17B6, 0x17B6},   {0x17BE, 0x17C5},   {0x17C7, 0x17C8},
    {0x180E, 0x180E},   {0x1923, 0x1926},     {0x1929, 0x192B},   {0x1930, 0x1931},   {0x1933, 0x1938},
    {0x1A19, 0x1A1A},   {0x1A55, 0x1A55},     {0x1A57, 0x1A57},   {0x1A61, 0x1A61},   {0x1A63, 0x1A64},
    {0x1A6D, 0x1A72},   {0x1B04, 0x1B04},     {0x1B35, 0x1B35},   {0x1B3B, 0x1B3B},   {0x1B3D, 0x1B41},
    {0x1B43, 0x1B44},   {0x1B82, 0x1B82},     {0x1BA1, 0x1BA1},   {0x1BA6, 0x1BA7},   {0x1BAA, 0x1BAA},
    {0x1BE7, 0x1BE7},   {0x1BEA, 0x1BEC},     {0x1BEE, 0x1BEE},   {0x1BF2, 0x1BF3},   {0x1C24, 0x1C2B},
    {0x1C34, 0x1C35},   {0x1CE1, 0x1CE1},     {0x1CF7, 0x1CF7},   {0x2000, 0x200F},   {0x2028, 0x202F},
    {0x205F, 0x2064},   {0x2066, 0x206F},     {0x3000, 0x3000},   {0x302E, 0x302F},   {0xA823, 0xA824},
    {0xA827, 0xA827},   {0xA880, 0xA881},     {0xA8B4, 0xA8C3},   {0xA952, 0xA953},   {0xA983, 0xA983},
    {0xA9B4, 0xA9B5},   {0xA9BA, 0xA9BB},     {0xA9BE, 0xA9C0},   {0xAA2F, 0xAA30},   {0xAA33, 0xAA34},
    {0xAA4D, 0xAA4D},   {0xAA7B, 0xAA7B},     {0xAA7D, 0xAA7D},   {0xAAEB, 0xAAEB},   {0xAAEE, 0xAAEF},
    {0xAAF5, 0xAAF5},   {0xABE3, 0xABE4},     {0xABE6, 0xABE7},   {0xABE9, 0xABEA},   {0xABEC, 0xABEC},
    {0xD800, 0xF8FF},   {0xFEFF, 0xFEFF},     {0xFFF9, 0xFFFB},   {0x11000, 0x11000}, {0x11002, 0x11002},
    {0x11082, 0x11082}, {0x110B0, 0x110B2},   {0x110B7, 0x110B8}, {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
    {0x1112C, 0x1112C}, {0x11145, 0x11146},   {0x11182, 0x11182}, {0x111B3, 0x111B5}, {0x111BF, 0x111C0},
    {0x111CE, 0x111CE}, {0x1122C, 0x1122E},   {0x11232, 0x11233}, {0x11235, 0x11235}, {0x112E0, 0x112E2},
    {0x11302, 0x11303}, {0x1133E, 0x1133F},   {0x11341, 0x11344}, {0x11347, 0x11348}, {0x1134B, 0x1134D},
    {0x11357, 0x11357}, {0x11362, 0x11363},   {0x11435, 0x11437}, {0x11440, 0x11441}, {0x11445, 0x11445},
    {0x114B0, 0x114B2}, {0x114B9, 0x114B9},   {0x114BB, 0x114BE}, {0x114C1, 0x114C1}, {0x115AF, 0x115B1},
    {0x115B8, 0x115BB}, {0x115BE, 0x115BE},   {0x11630, 0x11632}, {0x1163B, 0x1163C}, {0x1163E, 0x1163E},
    {0x116AC, 0x116AC}, {0x116AE, 0x116AF},   {0x116B6, 0x116B6}, {0x11720, 0x11721}, {0x11726, 0x11726},
    {0x1182C, 0x1182E}, {0x11838, 0x11838},   {0x11930, 0x11935}, {0x11937, 0x11938}, {0x1193D, 0x1193D},
    {0x11940, 0x11940}, {0x11942, 0x11942},   {0x119D1, 0x119D3}, {0x119DC, 0x119DF}, {0x119E4, 0x119E4},
    {0x11A39, 0x11A39}, {0x11A57, 0x11A58},   {0x11A97, 0x11A97}, {0x11C2F, 0x11C2F}, {0x11C3E, 0x11C3E},
    {0x11CA9, 0x11CA9}, {0x11CB1, 0x11CB1},   {0x11CB4, 0x11CB4}, {0x11D8A, 0x11D8E}, {0x11D93, 0x11D94},
    {0x11D96, 0x11D96}, {0x11EF5, 0x11EF6},   {0x13430, 0x13438}, {0x16F51, 0x16F87}, {0x16FF0, 0x16FF1},
    {0x1BCA0, 0x1BCA3}, {0x1D165, 0x1D166},   {0x1D16D, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
    {0xF0000, 0xFFFFD}, {0x100000, 0x10FFFD},
};

} // namespace

void CallMethodOfObject(VVObjectBase* object, const RValue* method, RValue& result) {
    RValue padding;
    padding.v64 = 0;
    padding.kind = VALUE_UNDEFINED;
    // The argument count passed below is 0; the array only gives a routine that looks at its first
    // argument something valid to point to.
    RValue* pointers[1] = {&padding};
    CInstance* instance = AsInstance(object);
    CallMethodValue(instance, instance, result, 0, method, pointers);
}

// ---------------------------------------------------------------------------
// Value to text.

void AppendFormatText(char** cursor, char** buffer, int32_t* capacity, const char* text) {
    if (text == nullptr) return;
    AppendBytes(cursor, buffer, capacity, text, std::strlen(text));
}

void FormatRValue(char** cursor, char** buffer, int32_t* capacity, const RValue* value) {
    // Large enough for the longest number: a double near its maximum in fixed form takes 309
    // digits, a sign, a point and two decimals, 313 characters.
    char scratch[400];
    switch (value->kind & KIND_MASK) {
    case VALUE_REAL:
        // The number is written while the arguments are evaluated, so scratch is filled before
        // AppendBytes copies from it.
        AppendBytes(cursor, buffer, capacity, scratch, FormatNumber(scratch, sizeof(scratch), value->val));
        break;
    case VALUE_STRING: {
        const ValueString* record = value->pString;
        if (record == nullptr || record->text == nullptr) break;
        // The depth is above 0 only inside an array or struct, so a string passed directly to the
        // formatter comes out bare.
        if (g_formatDepth > 0) {
            AppendBytes(cursor, buffer, capacity, "\"", 1);
            AppendLiteral(cursor, buffer, capacity, record->text);
            AppendBytes(cursor, buffer, capacity, "\"", 1);
        } else {
            AppendLiteral(cursor, buffer, capacity, record->text);
        }
        break;
    }
    case VALUE_ARRAY:
        FormatArray(cursor, buffer, capacity, value->pArray);
        break;
    case VALUE_PTR:
        if (value->ptr == nullptr)
            AppendBytes(cursor, buffer, capacity, "null", 4);
        else
            AppendBytes(cursor, buffer, capacity, scratch, FormatPointer(scratch, value->ptr));
        break;
    case VALUE_UNDEFINED:
        AppendBytes(cursor, buffer, capacity, "undefined", 9);
        break;
    case VALUE_OBJECT:
        FormatObject(cursor, buffer, capacity, value->pObject);
        break;
    case VALUE_INT32: {
        const std::to_chars_result result = std::to_chars(scratch, scratch + sizeof(scratch), value->v32);
        AppendBytes(cursor, buffer, capacity, scratch, static_cast<size_t>(result.ptr - scratch));
        break;
    }
    case VALUE_INT64: {
        const std::to_chars_result result = std::to_chars(scratch, scratch + sizeof(scratch), value->v64);
        AppendBytes(cursor, buffer, capacity, scratch, static_cast<size_t>(result.ptr - scratch));
        break;
    }
    case VALUE_BOOL:
        // A NaN payload is not 0, so it prints as 1.
        AppendBytes(cursor, buffer, capacity, value->val != 0.0 ? "1" : "0", 1);
        break;
    case VALUE_REF: {
        // The upper 32 bits hold the type and the lower 32 the index: 0x0000000200000005 is type
        // 2, index 5. Lower bits that are all ones print as index -1.
        const int32_t typeId = static_cast<int32_t>(static_cast<uint64_t>(value->v64) >> 32);
        const int32_t index = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value->v64)));
        const int length =
            std::snprintf(scratch, sizeof(scratch), "ref %s %d", GetRefTypeName(typeId), index);
        // snprintf returns the length the full text would have had, so a longer text is cut to the
        // 399 characters that scratch really holds.
        if (length > 0)
            AppendBytes(cursor, buffer, capacity, scratch,
                        static_cast<size_t>(length) < sizeof(scratch) ? static_cast<size_t>(length)
                                                                      : sizeof(scratch) - 1);
        break;
    }
    case VALUE_UNSET:
        RaiseRuntimeError("STRING argument is unset");
        break;
    default:
        // vec3, vec4, vec44, accessor, null, iterator and unknown kinds.
        break;
    }
}

CFormatBuffer::CFormatBuffer(int32_t initialCapacity) {
    // At least one byte is needed for the NUL that makes the empty buffer a valid text.
    m_capacity = initialCapacity > 0 ? initialCapacity : 1;
    m_data = static_cast<char*>(MEMORY_ALLOC(static_cast<uint64_t>(m_capacity)));
    m_data[0] = 0;
    m_cursor = m_data;
}

CFormatBuffer::~CFormatBuffer() {
    if (m_data != nullptr) MEMORY_FREE(m_data);
}

void CFormatBuffer::Clear() {
    m_cursor = m_data;
    m_data[0] = 0;
}

void TextBuilderAppendValue(CTextBuilder* builder, const RValue* value) {
    // The value is formatted completely before the builder is touched, so an error raised on the
    // way leaves no partial text in the builder.
    CFormatBuffer text(256);
    text.Append(value);
    builder->Append(text.Text(), static_cast<uint32_t>(text.Length()));
}

int32_t AddVisitedObject(const void* address) {
    bool found;
    const int32_t position = FindVisited(address, &found);
    // The capacity starts at 10 and then grows by half: 15, 22, 33. The position found above stays
    // valid because the copy keeps the order.
    if (g_visited.count == g_visited.capacity) {
        const int32_t capacity = g_visited.capacity < 10 ? 10 : g_visited.capacity + g_visited.capacity / 2;
        const void** items =
            static_cast<const void**>(MEMORY_ALLOC(sizeof(void*) * static_cast<uint64_t>(capacity)));
        if (g_visited.items != nullptr) {
            std::memcpy(items, g_visited.items, sizeof(void*) * static_cast<size_t>(g_visited.count));
            MEMORY_FREE(g_visited.items);
        }
        g_visited.items = items;
        g_visited.capacity = capacity;
    }
    // Moves the entries from the position onward up by one. The ranges overlap, which memmove
    // allows and memcpy does not.
    std::memmove(g_visited.items + position + 1, g_visited.items + position,
                 sizeof(void*) * static_cast<size_t>(g_visited.count - position));
    g_visited.items[position] = address;
    ++g_visited.count;
    return position;
}

bool IsVisitedObject(const void* address) {
    bool found;
    FindVisited(address, &found);
    return found;
}

void RemoveVisitedObject(const void* address) {
    bool found;
    const int32_t position = FindVisited(address, &found);
    if (!found) {
        DebugConsole->Output("This should not happen\n");
        return;
    }
    // Closes the gap by moving the later entries down by one. If the address was listed twice, one
    // entry would remain.
    std::memmove(g_visited.items + position, g_visited.items + position + 1,
                 sizeof(void*) * static_cast<size_t>(g_visited.count - position - 1));
    --g_visited.count;
}

int32_t GetVisitedObjectCount() {
    return g_visited.count;
}

int32_t GetFormatDepth() {
    return g_formatDepth;
}

// ---------------------------------------------------------------------------
// Text to number.

bool ParseRealString(const char* text, double* value) {
    *value = 0.0;
    if (text == nullptr) return false;
    // Prefixed texts are taken here before strtod sees them, because strtod does not read "_"
    // groups. A hexadecimal text with a fraction therefore stops at its point.
    if (PrefixBase(text) != 0) {
        bool prefixed;
        const IntegerText read = ReadIntegerText(text, &prefixed);
        // The bits are taken as a signed 64-bit integer: sixteen F digits give -1.
        *value = static_cast<double>(static_cast<int64_t>(read.Bits()));
        return AcceptEnd(read.consumed, read.end, StrictNumberParsing == 0);
    }
    char* end = nullptr;
    const char* start = text;
    double result = std::strtod(start, &end);
    // In "ref 12" strtod stops at the r without reading anything, so the number is tried again
    // after the four characters and gives 12. The start moves too, so that the next test can tell
    // whether this second attempt read something.
    if (end == start && std::strncmp(text, "ref ", 4) == 0) {
        // The text form of a reference reads back as its index.
        start = text + 4;
        result = std::strtod(start, &end);
    }
    if (end == start) return false;
    *value = result;
    // For "12abc" the value 12 is stored in both modes; the result is false under strict parsing
    // and true otherwise.
    return AcceptEnd(true, end, StrictNumberParsing == 0);
}

bool ParseInt64String(const char* text, int64_t* value) {
    *value = 0;
    if (text == nullptr) return false;
    bool prefixed;
    const IntegerText read = ReadIntegerText(text, &prefixed);
    *value = static_cast<int64_t>(read.Bits());
    return AcceptEnd(read.consumed, read.end, StrictNumberParsing == 0);
}

bool ParseInt32String(const char* text, int32_t* value) {
    *value = 0;
    if (text == nullptr) return false;
    bool prefixed;
    const IntegerText read = ReadIntegerText(text, &prefixed);
    // The three cases limit the value differently. "-2147483648" just fits and is negated in 64
    // bits before narrowing, "-2147483649" becomes the minimum, and "2147483648" becomes the
    // maximum. The overflow flag is tested before the magnitude in both decimal cases.
    if (prefixed) {
        // Binary and hexadecimal texts are bit patterns: the low 32 bits.
        *value = static_cast<int32_t>(static_cast<uint32_t>(read.Bits()));
    } else if (read.negative) {
        *value = read.overflow || read.magnitude > 2147483648u ? INT32_MIN
                                                               : static_cast<int32_t>(0 - read.magnitude);
    } else {
        *value =
            read.overflow || read.magnitude > 2147483647u ? INT32_MAX : static_cast<int32_t>(read.magnitude);
    }
    return AcceptEnd(read.consumed, read.end, false);
}

bool IsDigitInBase(int c, int base) {
    const int digit = DigitValue(c);
    return digit >= 0 && digit < base;
}

bool IsNumberWhitespace(uint32_t codePoint) {
    if (codePoint == 0x20 || (codePoint >= 0x09 && codePoint <= 0x0D) || codePoint == 0xA0 ||
        codePoint == 0x2028)
        return true;
    // The remaining code points up to U+00A0 are not white space, and the table begins above them.
    if (codePoint <= 0xA0 || codePoint > 0x10FFFF) return false;
    size_t low = 0;
    size_t high = sizeof(kWhitespaceRanges) / sizeof(kWhitespaceRanges[0]);
    // The range [low, high) shrinks until a table entry contains the code point or nothing is
    // left. U+0601 is accepted because it lies between the ends 0x600 and 0x605 of one entry.
    while (low < high) {
        const size_t middle = low + (high - low) / 2;
        if (codePoint < kWhitespaceRanges[middle].first)
            high = middle;
        else if (codePoint > kWhitespaceRanges[middle].last)
            low = middle + 1;
        else
            return true;
    }
    return false;
}

bool IsInfiniteBits(const RValue* value) {
    // The shift brings the 11 exponent bits of the double to the bottom and the mask drops the
    // sign. The value 1.0 has 0x3FF there and gives false. The kind is not looked at, so the
    // caller must know that the payload is a double.
    return ((static_cast<uint64_t>(value->v64) >> 52) & 0x7FF) == 0x7FF;
}

size_t BoundedStrLen(const char* text, size_t n) {
    // No more than n bytes are examined, so a text that fills its n bytes needs no NUL.
    return strnlen(text, n);
}

char* IntToAscii(int32_t value, char* buffer, int radix) {
    static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    char* out = buffer;
    if (radix < 2 || radix > 36) {
        *out = 0;
        return buffer;
    }
    uint32_t magnitude = static_cast<uint32_t>(value);
    // The magnitude is negated as an unsigned number, so the smallest int32_t gives 2147483648
    // without signed overflow. In other radices a negative value keeps its bit pattern: -1 in
    // radix 16 gives ffffffff.
    if (radix == 10 && value < 0) {
        *out++ = '-';
        magnitude = 0 - magnitude;
    }
    char digits[33];
    int count = 0;
    // Digits come out lowest first and are copied back in reverse: 26 in radix 16 yields a, then
    // 1, and becomes 1a. The body runs once even for 0, which gives "0" rather than an empty text.
    do {
        digits[count++] = kDigits[magnitude % static_cast<uint32_t>(radix)];
        magnitude /= static_cast<uint32_t>(radix);
    } while (magnitude != 0);
    while (count > 0)
        *out++ = digits[--count];
    *out = 0;
    return buffer;
}
