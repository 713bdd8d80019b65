/*
 * Reads tagged RValue records as plain C++ booleans, integers, reals, text, pointers and
 * references, for expressions and for the arguments of built-ins. The routines ending in Slow take
 * the kinds that their inline counterparts in the header pass on. Structs, and in the argument
 * getters also texts with an accepted first character, go through StructToNumber, whose number or
 * int64 is then narrowed by the caller's own rule. TextToNumber is the language's rule for text,
 * while the expression conversions use the Parse functions. RaiseRuntimeError may return, so each
 * raise is followed by code that still yields a usable result.
 */
#include "Core/Conversion.h"

#include "Core/Codec.h"
#include "Core/Error.h"
#include "Core/Function.h"
#include "Core/Instance.h"
#include "Core/Internal/Nursery.h"
#include "Core/Prototype.h"
#include "Core/Text.h"
#include "Core/VVObject.h"
#include "Core/VVObjectKinds.h"
#include "Core/ValueArray.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

namespace {

// The kind field can carry bits outside KIND_MASK, so switches and comparisons use this masked
// value.
uint32_t KindOf(const RValue* value) {
    return value->kind & KIND_MASK;
}

// The text of a string value; null for a string without a record or text.
const char* StringText(const RValue* value) {
    return value->pString != nullptr ? value->pString->text : nullptr;
}

// For messages: null text prints as the empty text.
const char* Printable(const char* text) {
    return text != nullptr ? text : "";
}

// Compares characters directly, so the answer does not depend on the locale and a negative char is
// simply not a digit.
bool IsDecimalDigit(char c) {
    return c >= '0' && c <= '9';
}

// ---- Numbers from structs and texts -----------------------------------------
//
// A struct, or a text handed to it, becomes a number or an int64: an instance
// gives its id, another struct the result of its "valueOf" method converted
// again (NaN without one), a text the number it spells (TextToNumber).

void SetNumber(RValue* out, double value) {
    // Overwrites the payload without releasing it, so out must hold nothing counted at this point;
    // AssignNumber is the form for a value already in use.
    out->val = value;
    out->flags = 0;
    out->kind = VALUE_REAL;
}

// Releases out, then stores a number.
void AssignNumber(RValue* out, double value) {
    // The release has to come first: it needs the old kind and pointer, which SetNumber
    // overwrites.
    out->ReleaseIfCounted();
    SetNumber(out, value);
}

// ---- Text to number ---------------------------------------------------------------

// One UTF-8 code point at text (never past the NUL); its byte count in *size.
// A byte that starts no sequence, or a sequence cut short, is one code point
// of that byte's value.
uint32_t DecodeCodePoint(const unsigned char* text, int* size) {
    const unsigned char c = text[0];
    int count = 1;
    uint32_t code = c;
    // The lead byte fixes the length and supplies the top bits. For E2 80 83, count is 3 and code
    // starts at 2, then becomes 0x80 and finally 0x2003.
    if (c >= 0xF0 && c < 0xF8) {
        count = 4;
        code = c & 0x07;
    } else if (c >= 0xE0 && c < 0xF0) {
        count = 3;
        code = c & 0x0F;
    } else if (c >= 0xC0 && c < 0xE0) {
        count = 2;
        code = c & 0x1F;
    }
    for (int i = 1; i < count; ++i) {
        // This test also stops at the NUL, which is no continuation byte, so a sequence cut short
        // by the end of the text never reads beyond it.
        if ((text[i] & 0xC0) != 0x80) {
            *size = 1;
            return c;
        }
        code = (code << 6) | (text[i] & 0x3F);
    }
    *size = count;
    return code;
}

const char* SkipNumberWhitespace(const char* text) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (*p != 0) {
        int size = 1;
        const uint32_t code = DecodeCodePoint(p, &size);
        if (!IsNumberWhitespace(code)) break;
        // The size is at least 1, even for a malformed byte, so the loop always advances.
        p += size;
    }
    return reinterpret_cast<const char*>(p);
}

// Gives -1 for any other character, the NUL included, which is what ends the digit loop in
// TextToNumber.
int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The end of a decimal floating-point number at p: [+-] digits [. digits]
// or [+-] . digits, then an optional exponent with digits. p itself when
// there is none.
const char* ScanDecimal(const char* p) {
    const char* q = p;
    if (*q == '+' || *q == '-') ++q;
    const char* mantissa = q;
    while (IsDecimalDigit(*q))
        ++q;
    // A sign alone does not count as a number, so digits are tracked apart from how far q has
    // moved.
    bool digits = q != mantissa;
    if (*q == '.') {
        const char* fraction = ++q;
        while (IsDecimalDigit(*q))
            ++q;
        // One side of the point is enough: "5." and ".5" are numbers, "." is not.
        digits = digits || q != fraction;
    }
    if (!digits) return p;
    if (*q == 'e' || *q == 'E') {
        const char* r = q + 1;
        if (*r == '+' || *r == '-') ++r;
        // An exponent is taken only with at least one digit. In "1e+" the scan ends after the 1,
        // and TextToNumber then finds the "e" left over and gives NaN.
        if (IsDecimalDigit(*r)) {
            while (IsDecimalDigit(*r))
                ++r;
            q = r;
        }
    }
    return q;
}

// The number of a struct or text as the caller's kind.
// The prototype layer's number conversion; a kind it leaves alone (and a null
// struct) gives 0.
void StructToNumber(RValue* out, const RValue* value, bool forceInt64) {
    // The callers pass a fresh local, so nothing is released here. Zero is stored before the
    // conversion so that each path out of this function leaves a readable number.
    out->v64 = 0;
    out->flags = 0;
    out->kind = VALUE_REAL;
    if (KindOf(value) == VALUE_OBJECT && value->pObject == nullptr) return;
    ToNumber(out, value, forceInt64);
}

// ---- Argument messages --------------------------------------------------------

void RaiseArgType(const RValue* args, int n, const char* expected) {
    // n counts from 0, while the message counts arguments from 1.
    RaiseRuntimeError("%s argument %d incorrect type (%s) expecting a %s", CurrentBuiltinName(), n + 1,
                      GetKindName(&args[n]), expected);
}

// The getter rule of GetArgInt32 for a converted number or int64.
int32_t NumberToArgInt32(const RValue* number) {
    // Keeps the low 32 bits instead of saturating: 4294967297.0 becomes the int64 4294967297 and
    // then 1.
    if (KindOf(number) == VALUE_INT64) return LowWord(number->v64);
    return LowWord(DoubleToInt64Truncate(number->val));
}

// Negative values pass through int32, so -1.0 gives 4294967295 and anything below the int32 range
// gives 2147483648. Other values pass through int64 and wrap, so 4294967296.0 gives 0. NaN fails
// the comparison, takes the second path and also ends as 0, the low half of the most negative
// int64.
uint32_t DoubleToArgUInt32(double value) {
    if (value < 0.0) return static_cast<uint32_t>(DoubleToInt32Truncate(value));
    return static_cast<uint32_t>(static_cast<uint64_t>(DoubleToInt64Truncate(value)));
}

double NumberToReal(const RValue* number) {
    return KindOf(number) == VALUE_INT64 ? static_cast<double>(number->v64) : number->val;
}

} // namespace

// ---- The text-to-number rule ---------------------------------------------------------

void TextToNumber(RValue* out, const char* text, bool forceInt64) {
    const double nan = std::nan("");
    const char* p = SkipNumberWhitespace(text != nullptr ? text : "");
    if (*p == 0) {
        AssignNumber(out, 0.0);
        return;
    }
    // The prefix is recognised only without a sign. "-0x10" goes on to the decimal scan, which
    // stops after "-0", and the remaining "x10" makes the result NaN.
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        p += 2;
        uint64_t value = 0;
        int digits = 0;
        // The accumulator is unsigned, so beyond 16 significant digits the highest bits are
        // shifted out without undefined behaviour.
        for (int d; (d = HexDigitValue(*p)) >= 0; ++p, ++digits)
            value = (value << 4) | static_cast<uint64_t>(d);
        // "0x7FFFFFFF" still fits the int32 range and becomes a number, while "0x80000000" becomes
        // the int64 2147483648. Sixteen F digits give the int64 -1, since the bits are
        // reinterpreted as signed.
        if (digits == 0 || *SkipNumberWhitespace(p) != 0)
            AssignNumber(out, nan);
        else if (forceInt64 || value > static_cast<uint64_t>(INT32_MAX))
            out->AssignInt64(static_cast<int64_t>(value));
        else
            AssignNumber(out, static_cast<double>(value));
        return;
    }
    double value = nan;
    const char* end = p;
    // These are prefix matches and the spelling is case-sensitive. Whatever follows the word is
    // judged by the check at the end, so "Infinityx" gives NaN.
    if (std::strncmp(p, "+Infinity", 9) == 0) {
        value = HUGE_VAL;
        end = p + 9;
    } else if (std::strncmp(p, "-Infinity", 9) == 0) {
        value = -HUGE_VAL;
        end = p + 9;
    } else if (std::strncmp(p, "Infinity", 8) == 0) {
        value = HUGE_VAL;
        end = p + 8;
    } else {
        end = ScanDecimal(p);
        if (end == p) {
            AssignNumber(out, nan);
            return;
        }
        // strtod reads only the decimal span: on the whole text it would also
        // take hexadecimal, infinity and NaN forms after a sign.
        const std::string span(p, static_cast<size_t>(end - p));
        // The copy supplies the terminating NUL that strtod needs, because the span may end in the
        // middle of the text.
        value = std::strtod(span.c_str(), nullptr);
    }
    // The argument is evaluated before AssignNumber releases out. This order matters when the text
    // belongs to the string that out holds.
    AssignNumber(out, *SkipNumberWhitespace(end) != 0 ? nan : value);
}

// ---- The running built-in -------------------------------------------------------

const char* CurrentBuiltinName() {
    return GetFunctionEntryName(CurrentBuiltinEntry);
}

// ---- Text conversions -------------------------------------------------------------

bool StringToBool(const char* text, bool* value) {
    *value = false;
    if (text == nullptr) return false;
    double number = 0.0;
    // The number is tried first, with the same threshold as for reals: "0.5" is false and "0.6" is
    // true.
    if (ParseRealString(text, &number)) {
        *value = number > 0.5;
        return true;
    }
    if (strcasecmp(text, "true") == 0) {
        *value = true;
        return true;
    }
    // The return value reports success, not the boolean; *value has been false since the start.
    if (strcasecmp(text, "false") == 0) return true;
    return false;
}

// The result alone cannot tell a text that means false from one that failed, so callers that care
// must look at *failed.
bool StringToBoolChecked(const char* text, bool report, bool* failed) {
    *failed = false;
    bool value = false;
    if (StringToBool(text, &value)) return value;
    *failed = true;
    if (report) RaiseRuntimeError("unable to convert string \"%s\" to bool", Printable(text));
    return false;
}

double StringToDoubleChecked(const char* text, bool report, bool* failed) {
    *failed = false;
    double value = 0.0;
    // Null never reaches the parser and counts as a failure, unlike in the RValue conversions,
    // where a string without text quietly gives 0.
    if (text != nullptr && ParseRealString(text, &value)) return value;
    *failed = true;
    if (report) RaiseRuntimeError("unable to convert string \"%s\" to float", Printable(text));
    return 0.0;
}

int64_t StringToInt64Checked(const char* text, bool report, bool* failed) {
    *failed = false;
    int64_t value = 0;
    if (text != nullptr && ParseInt64String(text, &value)) return value;
    *failed = true;
    if (report) RaiseRuntimeError("unable to convert string \"%s\" to int64", Printable(text));
    return 0;
}

// ---- Conversions ----------------------------------------------------------------------

bool RValueToBoolSlow(const RValue* value) {
    const uint32_t kind = KindOf(value);
    switch (kind) {
    case VALUE_REAL:
    case VALUE_BOOL:
        return value->val > 0.5;
    case VALUE_STRING: {
        const char* text = StringText(value);
        // A string without text is false with no error; only a text that is present but unreadable
        // raises.
        if (text == nullptr) return false;
        bool result = false;
        if (StringToBool(text, &result)) return result;
        RaiseRuntimeError("unable to convert string \"%s\" to bool", text);
        return false;
    }
    case VALUE_ARRAY:
        RaiseRuntimeError("bool argument is array");
        return false;
    case VALUE_PTR:
    case VALUE_OBJECT:
        // Only the pointer is tested, so any non-null struct is true whatever it contains, and its
        // number conversion is not consulted.
        return value->ptr != nullptr;
    case VALUE_UNDEFINED:
        return false;
    case VALUE_INT32:
        // Positive, not merely nonzero: -1 is false. The int64 and reference cases follow the same
        // rule.
        return value->v32 > 0;
    case VALUE_INT64:
        return value->v64 > 0;
    case VALUE_REF:
        // Only the index is looked at, so a reference with index 0 is false whatever its type.
        return RefIndex(value) > 0;
    case VALUE_UNSET:
        RaiseRuntimeError("bool argument is unset");
        return false;
    default:
        RaiseRuntimeError("bool argument incorrect type %d", static_cast<int>(kind));
        return false;
    }
}

// Runs the inline rule, so reals, bools and int32 are decided here and the remaining kinds go on
// to RValueToBoolSlow.
bool RValueToBoolThunk(const RValue* value) {
    return RValueToBool(value);
}

int32_t RValueToInt32Slow(const RValue* value) {
    const uint32_t kind = KindOf(value);
    switch (kind) {
    case VALUE_REAL:
    case VALUE_BOOL:
        // Saturates, unlike GetArgInt32: 4294967297.0 gives -2147483648 here and 1 there.
        return DoubleToInt32Truncate(value->val);
    case VALUE_STRING: {
        const char* text = StringText(value);
        if (text == nullptr) return 0;
        int32_t result = 0;
        if (ParseInt32String(text, &result)) return result;
        RaiseRuntimeError("unable to convert string \"%s\" to integer", text);
        return 0;
    }
    case VALUE_ARRAY:
        RaiseRuntimeError("I32 argument is array");
        return 0;
    case VALUE_PTR:
    case VALUE_INT64:
    case VALUE_REF:
    case VALUE_INT32:
        // Integers and pointers wrap to their low half: the int64 5000000000 gives 705032704. For
        // a reference this drops the type in the high half and leaves the index.
        return LowWord(value->v64);
    case VALUE_UNDEFINED:
        RaiseRuntimeError("I32 argument is undefined");
        return 0;
    case VALUE_OBJECT: {
        RValue number;
        StructToNumber(&number, value, false);
        // The struct has become a number or int64 by now, so this second conversion applies the
        // ordinary rules, saturation for reals and wrapping for int64.
        return RValueToInt32(&number);
    }
    case VALUE_UNSET:
        RaiseRuntimeError("I32 argument is unset");
        return 0;
    default:
        RaiseRuntimeError("I32 argument incorrect type %d", static_cast<int>(kind));
        return 0;
    }
}

int64_t RValueToInt64Slow(const RValue* value) {
    const uint32_t kind = KindOf(value);
    switch (kind) {
    case VALUE_REAL:
    case VALUE_BOOL:
        // NaN gives 0 here, whereas GetArgInt64 uses DoubleToInt64Truncate and gets the most
        // negative int64.
        return DoubleToInt64Value(value->val);
    case VALUE_STRING: {
        const char* text = StringText(value);
        if (text == nullptr) return 0;
        int64_t result = 0;
        if (ParseInt64String(text, &result)) return result;
        RaiseRuntimeError("unable to convert string \"%s\" to int64", text);
        return 0;
    }
    case VALUE_ARRAY:
        RaiseRuntimeError("INT64 argument is array");
        return 0;
    case VALUE_PTR:
    case VALUE_INT64:
        return value->v64;
    case VALUE_INT32:
        return value->v32;
    case VALUE_REF:
        // The index is sign-extended, so a reference with index -1 gives -1 and not 4294967295.
        return RefIndex(value);
    case VALUE_UNDEFINED:
        RaiseRuntimeError("I64 argument is undefined");
        return 0;
    case VALUE_OBJECT: {
        RValue number;
        StructToNumber(&number, value, false);
        return RValueToInt64(&number);
    }
    case VALUE_UNSET:
        RaiseRuntimeError("I64 argument is unset");
        return 0;
    default:
        RaiseRuntimeError("I64 argument incorrect type %d", static_cast<int>(kind));
        return 0;
    }
}

double RValueToRealSlow(const RValue* value) {
    const uint32_t kind = KindOf(value);
    switch (kind) {
    case VALUE_REAL:
    case VALUE_BOOL:
        return value->val;
    case VALUE_STRING: {
        const char* text = StringText(value);
        if (text == nullptr) return 0.0;
        double result = 0.0;
        if (ParseRealString(text, &result)) return result;
        RaiseRuntimeError("unable to convert string \"%s\" to number", text);
        return 0.0;
    }
    case VALUE_INT32:
        return static_cast<double>(value->v32);
    case VALUE_INT64:
        return static_cast<double>(value->v64);
    case VALUE_REF:
        return static_cast<double>(RefIndex(value));
    case VALUE_OBJECT: {
        RValue number;
        StructToNumber(&number, value, false);
        return NumberToReal(&number);
    }
    case VALUE_UNSET:
        RaiseRuntimeError("REAL argument is unset");
        return 0.0;
    // Arrays, pointers and undefined end up here, so undefined is an error in arithmetic although
    // RValueToBoolSlow reads it as false.
    default:
        RaiseRuntimeError("REAL argument incorrect type %s", GetKindName(value));
        return 0.0;
    }
}

double RValueToRealFast(const RValue* value) {
    // Tests for the real kind alone; a bool takes the longer way and returns the same payload.
    if (KindOf(value) == VALUE_REAL) return value->val;
    return RValueToRealSlow(value);
}

void* RValueToPtr(const RValue* value) {
    const uint32_t kind = KindOf(value);
    int64_t result = 0;
    switch (kind) {
    case VALUE_REAL:
    case VALUE_BOOL:
        result = DoubleToInt64Truncate(value->val);
        break;
    case VALUE_STRING: {
        const char* text = StringText(value);
        if (text == nullptr) return nullptr;
        // The text is read as hexadecimal, with or without "0x", up to the first character that
        // does not fit. A text with no such digits gives 0, and so a null pointer, without an
        // error.
        result = static_cast<int64_t>(std::strtoll(text, nullptr, 16));
        break;
    }
    case VALUE_ARRAY:
    case VALUE_PTR:
    case VALUE_OBJECT:
        return value->ptr;
    case VALUE_INT32:
    case VALUE_REF:
        // The 32-bit value is sign-extended to pointer width, so a negative int32 sets all the
        // upper bits.
        result = LowWord(value->v64);
        break;
    case VALUE_INT64:
        result = value->v64;
        break;
    case VALUE_UNDEFINED:
        RaiseRuntimeError("PTR argument is undefined");
        return nullptr;
    case VALUE_UNSET:
        RaiseRuntimeError("PTR argument is unset");
        return nullptr;
    default:
        RaiseRuntimeError("PTR argument incorrect type %d", static_cast<int>(kind));
        return nullptr;
    }
    return reinterpret_cast<void*>(static_cast<intptr_t>(result));
}

// ---- Hash keys ----------------------------------------------------------------------------

int64_t GetRValueHashKey(const RValue* value) {
    // Equal numbers of different kinds get different keys: the int32 5 keys as 5, the real 5.0 as
    // its bits, 0x4014000000000000.
    switch (KindOf(value)) {
    case VALUE_STRING:
        if (value->pString == nullptr) return 0;
        return static_cast<int64_t>(CRC32String(value->pString->text));
    case VALUE_UNDEFINED:
        return 1;
    case VALUE_INT32:
        return value->v32;
    case VALUE_UNSET:
        RaiseRuntimeError("HASH argument is unset");
        // Reached only when the raise returns; the raw payload then serves as the key.
        return value->v64;
    default:
        return value->v64;
    }
}

uint32_t HashValueForExtension(const RValue* value) {
    switch (KindOf(value)) {
    case VALUE_REAL:
        // Fractions are dropped, so 5.2 and 5.7 share the key 5. GetRValueHashKey keeps them apart
        // because it uses the bits.
        return static_cast<uint32_t>(DoubleToInt32Truncate(value->val));
    case VALUE_STRING:
        if (value->pString == nullptr) return 0;
        return CRC32String(value->pString->text);
    case VALUE_ARRAY:
        if (value->pArray == nullptr) return 0;
        // The key is the low half of the address of the item storage, so it depends on where the
        // items lie and not on their contents.
        return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(value->pArray->items));
    case VALUE_UNDEFINED:
        return 1;
    case VALUE_UNSET:
        RaiseRuntimeError("HASH argument is unset");
        return static_cast<uint32_t>(value->v64);
    default:
        return static_cast<uint32_t>(value->v64);
    }
}

// ---- Argument getters -------------------------------------------------------------------

double GetArgRealSlow(const RValue* args, int n) {
    const RValue* value = &args[n];
    switch (KindOf(value)) {
    case VALUE_REAL:
    case VALUE_BOOL:
        return value->val;
    case VALUE_INT32:
    case VALUE_REF:
        return static_cast<double>(LowWord(value->v64));
    case VALUE_INT64:
        return static_cast<double>(value->v64);
    case VALUE_STRING: {
        const char* text = StringText(value);
        // Only a text that begins with a digit is tried; "-12", ".5" and " 12" leave the switch
        // and reach the error below. Past this test the whole text must be a number: "12abc" is
        // let through and converts to NaN, with no message.
        if (text == nullptr || !IsDecimalDigit(text[0])) break;
        RValue number;
        StructToNumber(&number, value, false);
        return NumberToReal(&number);
    }
    case VALUE_OBJECT: {
        RValue number;
        StructToNumber(&number, value, false);
        return NumberToReal(&number);
    }
    default:
        break;
    }
    RaiseArgType(args, n, "Number (VVGR)");
    return 0.0;
}

float GetArgFloat(const RValue* args, int n) {
    const RValue* value = &args[n];
    switch (KindOf(value)) {
    case VALUE_REAL:
    case VALUE_BOOL:
        return static_cast<float>(value->val);
    case VALUE_INT32:
    case VALUE_REF:
        return static_cast<float>(LowWord(value->v64));
    case VALUE_INT64:
        return static_cast<float>(value->v64);
    case VALUE_STRING: {
        const char* text = StringText(value);
        if (text == nullptr) break;
        const bool digit = IsDecimalDigit(text[0]);
        // This getter also takes a minus sign directly followed by a digit, so "-3" works here but
        // is refused by GetArgReal and the integer getters.
        const bool negative = text[0] == '-' && IsDecimalDigit(text[1]);
        if (!digit && !negative) break;
        RValue number;
        StructToNumber(&number, value, false);
        return static_cast<float>(NumberToReal(&number));
    }
    case VALUE_OBJECT: {
        RValue number;
        StructToNumber(&number, value, false);
        return static_cast<float>(NumberToReal(&number));
    }
    default:
        break;
    }
    RaiseArgType(args, n, "Number (VVGF)");
    return 0.0f;
}

int32_t GetArgInt32Slow(const RValue* args, int n) {
    const RValue* value = &args[n];
    switch (KindOf(value)) {
    case VALUE_REAL:
    case VALUE_BOOL:
        // Goes through int64 so that large values wrap to their low 32 bits, the same rule as the
        // inline GetArgInt32.
        return LowWord(DoubleToInt64Truncate(value->val));
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_REF:
        return LowWord(value->v64);
    case VALUE_STRING: {
        const char* text = StringText(value);
        if (text == nullptr || !IsDecimalDigit(text[0])) break;
        RValue number;
        StructToNumber(&number, value, false);
        // Applies that wrapping to the converted value too, so a struct and a plain number of
        // equal value give the same argument.
        return NumberToArgInt32(&number);
    }
    case VALUE_OBJECT: {
        RValue number;
        StructToNumber(&number, value, false);
        return NumberToArgInt32(&number);
    }
    default:
        break;
    }
    RaiseArgType(args, n, "Number (VVGI32)");
    return 0;
}

uint32_t GetArgUInt32(const RValue* args, int n) {
    const RValue* value = &args[n];
    switch (KindOf(value)) {
    case VALUE_REAL:
    case VALUE_BOOL:
        return DoubleToArgUInt32(value->val);
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_REF:
        // Takes the value modulo 2^32: -1 gives 4294967295, and a reference gives its index.
        return static_cast<uint32_t>(value->v64);
    case VALUE_STRING: {
        const char* text = StringText(value);
        if (text == nullptr || !IsDecimalDigit(text[0])) break;
        RValue number;
        StructToNumber(&number, value, false);
        if (KindOf(&number) == VALUE_INT64) return static_cast<uint32_t>(number.v64);
        return DoubleToArgUInt32(number.val);
    }
    case VALUE_OBJECT: {
        RValue number;
        StructToNumber(&number, value, false);
        if (KindOf(&number) == VALUE_INT64) return static_cast<uint32_t>(number.v64);
        return DoubleToArgUInt32(number.val);
    }
    default:
        break;
    }
    RaiseArgType(args, n, "Number (VVGU32)");
    return 0;
}

int64_t GetArgInt64(const RValue* args, int n) {
    const RValue* value = &args[n];
    switch (KindOf(value)) {
    case VALUE_REAL:
    case VALUE_BOOL:
        return DoubleToInt64Truncate(value->val);
    case VALUE_INT32:
    case VALUE_REF:
        return LowWord(value->v64);
    case VALUE_INT64:
        return value->v64;
    case VALUE_STRING: {
        const char* text = StringText(value);
        // A text starting with a digit falls through to the struct case, which converts either
        // kind; the break leaves the switch for the error.
        if (text == nullptr || !IsDecimalDigit(text[0])) break;
        [[fallthrough]];
    }
    case VALUE_OBJECT: {
        RValue number;
        // With forceInt64 set, hexadecimal text arrives as an int64 even when it is small. Decimal
        // text still arrives as a real and is truncated below, so it is exact only as far as a
        // double is.
        StructToNumber(&number, value, true);
        if (KindOf(&number) == VALUE_INT64) return number.v64;
        return DoubleToInt64Truncate(number.val);
    }
    default:
        break;
    }
    RaiseArgType(args, n, "Number");
    return 0;
}

bool GetArgBool(const RValue* args, int n) {
    const RValue* value = &args[n];
    switch (KindOf(value)) {
    case VALUE_REAL:
        return value->val > 0.5;
    case VALUE_BOOL:
        // A bool is true for any nonzero payload, while a real has to exceed 0.5.
        return value->val != 0.0;
    case VALUE_PTR:
    case VALUE_OBJECT:
        return value->ptr != nullptr;
    case VALUE_INT32:
    case VALUE_REF:
        return LowWord(value->v64) > 0;
    case VALUE_INT64:
        return value->v64 > 0;
    case VALUE_UNDEFINED:
        return false;
    // Strings land here as well, so even "true" is refused as an argument, although RValueToBool
    // accepts it.
    default:
        break;
    }
    RaiseArgType(args, n, "Boolean (VVGB)");
    return false;
}

const char* GetArgString(const RValue* args, int n) {
    const RValue* value = &args[n];
    switch (KindOf(value)) {
    case VALUE_STRING: {
        const char* text = StringText(value);
        // This is the string's own text, not a copy, so it must not be used after that string is
        // released. A string without text gives the shared empty record instead of null.
        return text != nullptr ? text : GetStaticZeroRecord();
    }
    case VALUE_REAL:
    case VALUE_ARRAY:
    case VALUE_PTR:
    case VALUE_UNDEFINED:
    case VALUE_OBJECT:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL:
    case VALUE_REF: {
        // The buffer is local and its text ends with this block, so the result is copied to the
        // nursery, with one extra byte for the NUL.
        CFormatBuffer text(16);
        text.Append(value);
        const size_t length = static_cast<size_t>(text.Length());
        char* copy = static_cast<char*>(NurseryAlloc(length + 1));
        if (length != 0) std::memcpy(copy, text.Text(), length);
        copy[length] = 0;
        return copy;
    }
    default:
        break;
    }
    RaiseArgType(args, n, "String (VVGS)");
    return GetStaticZeroRecord();
}

void* GetArgPointer(const RValue* args, int n) {
    const RValue* value = &args[n];
    // No other kind is converted. A null pointer value is returned without a message, so a null
    // result does not by itself mean an error.
    if (KindOf(value) == VALUE_PTR) return value->ptr;
    RaiseArgType(args, n, "Pointer");
    return nullptr;
}

int64_t GetArgPointerOrNumber(const RValue* args, int n) {
    const RValue* value = &args[n];
    // Bools and strings are not accepted here, unlike in the numeric getters. The fallback is -1,
    // which a valid argument can equal too.
    switch (KindOf(value)) {
    case VALUE_REAL:
        return DoubleToInt64Truncate(value->val);
    case VALUE_PTR:
    case VALUE_INT64:
        return value->v64;
    case VALUE_INT32:
    case VALUE_REF:
        return LowWord(value->v64);
    default:
        break;
    }
    RaiseArgType(args, n, "Number or Pointer");
    return -1;
}

VVObjectBase* GetArgStruct(const RValue* args, int n) {
    const RValue* value = &args[n];
    // A null struct is refused together with instances, so a non-null result is always a struct of
    // another object kind.
    if (value->kind == VALUE_OBJECT && value->pObject != nullptr &&
        value->pObject->m_kind != OBJECT_KIND_INSTANCE)
        return value->pObject;
    RaiseRuntimeError("%s argument %d incorrect type (%s) needs to be a struct", CurrentBuiltinName(), n + 1,
                      GetKindName(value));
    return nullptr;
}

// Returns the argument's own record without touching any reference count. Callers have to test for
// null, which also comes back without an error when the array value has no record.
ValueArray* GetArgArray(const RValue* args, int n, bool isMutable) {
    const RValue* value = &args[n];
    if (KindOf(value) != VALUE_ARRAY) {
        RaiseRuntimeError("%s :: argument %d is not an array", CurrentBuiltinName(), n);
        return nullptr;
    }
    ValueArray* array = value->pArray;
    // An array value without a record reads as no array for readers and
    // writers alike.
    if (isMutable && array != nullptr && array->IsImmutable()) {
        RaiseRuntimeError("%s :: argument %d cannot be an immutable array", CurrentBuiltinName(), n);
        return nullptr;
    }
    return array;
}

namespace {

// A number, int32, int64, bool or script reference whose int32 value names a
// registered built-in.
bool IsFunctionIdValue(const RValue* value, int32_t* id) {
    const uint32_t kind = KindOf(value);
    switch (kind) {
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL:
        *id = RValueToInt32(value);
        break;
    case VALUE_REF:
        // The high half of a reference holds its type, and only this type is taken as a function;
        // the low half is then the id.
        if (static_cast<uint32_t>(static_cast<uint64_t>(value->v64) >> 32) != 0x1000005u) return false;
        *id = RefIndex(value);
        break;
    default:
        return false;
    }
    // Two ranges pass: built-ins from 0 up to the count, and ids from kFunctionIdScriptBase
    // upwards, for which no upper bound is checked. Ids between the two are refused. *id may have
    // been written even when the answer is false.
    return *id >= 0 && (*id < GetBuiltinFunctionCount() || *id >= kFunctionIdScriptBase);
}

} // namespace

const RValue* GetArgCallable(const RValue* args, int n, VVObjectBase* self, VVObjectBase* other) {
    const RValue* value = &args[n];
    if (KindOf(value) == VALUE_OBJECT && value->pObject != nullptr &&
        value->pObject->m_kind == OBJECT_KIND_SCRIPTREF)
        return value;
    int32_t functionId = -1;
    int32_t methodId = -1;
    // The built-in "method" is looked up by name, and only once the argument has proved to be a
    // function id.
    if (IsFunctionIdValue(value, &functionId) && FindFunctionId("method", &methodId)) {
        // The result lives in the nursery because its address is returned; a local would be gone
        // by then.
        RValue* result = NurseryAllocValue();
        RValue callArgs[2];
        // The arguments passed to "method" are undefined and then the function id as a real.
        callArgs[0].kind = VALUE_UNDEFINED;
        callArgs[1].val = static_cast<double>(functionId);
        callArgs[1].kind = VALUE_REAL;
        RValue* pointers[2] = {&callArgs[0], &callArgs[1]};
        // Set before the call, so that the checks and the release below find a valid value even if
        // the call stores nothing.
        result->kind = VALUE_UNDEFINED;
        CallBuiltinByIndex(AsInstance(self), AsInstance(other), *result, 2, methodId, pointers);
        if (KindOf(result) == VALUE_OBJECT && result->pObject != nullptr &&
            result->pObject->m_kind == OBJECT_KIND_SCRIPTREF)
            return result;
        // Whatever else the call produced is released before the error, since its address is not
        // handed out.
        result->ReleaseIfCounted();
    }
    RaiseRuntimeError("%s :: argument %d is neither a method or a function", CurrentBuiltinName(), n);
    return nullptr;
}

// ---- Typed references ---------------------------------------------------------------------

int64_t GetArgRefValue(const RValue* args, int n, int32_t typeId, bool optional) {
    const RValue* value = &args[n];
    switch (KindOf(value)) {
    case VALUE_REF: {
        // The payload is the type in the high 32 bits and the index in the low 32. Type 5 with
        // index 3 is 0x0000000500000003, and a match returns that whole payload, type included.
        const int32_t valueType = static_cast<int32_t>(static_cast<uint64_t>(value->v64) >> 32);
        if (valueType == typeId) return value->v64;
        if (!optional)
            RaiseRuntimeError("%s argument %d incorrect type (%s) expecting a %s", CurrentBuiltinName(),
                              n + 1, GetRefTypeName(valueType), GetRefTypeName(typeId));
        return -1;
    }
    case VALUE_UNDEFINED:
    case VALUE_OBJECT:
        if (!optional)
            RaiseRuntimeError("%s argument %d incorrect type (%s) expecting a %s", CurrentBuiltinName(),
                              n + 1, GetKindName(value), GetRefTypeName(typeId));
        return -1;
    default:
        // A plain number is taken as a bare index with no type to compare. The optional flag has
        // no effect here, so a kind that GetArgInt32 refuses still raises.
        return GetArgInt32(args, n);
    }
}

int32_t GetArgRefIndex(const RValue* args, int n, int32_t typeId, int32_t max, void* const* table,
                       bool unchecked, bool optional) {
    // LowWord strips the type from a real reference and leaves a bare index or -1 as it is.
    const int32_t index = LowWord(GetArgRefValue(args, n, typeId, optional));
    // The bounds are tested before the table is read, so the table needs max entries. The -1 for
    // an absent optional reference fails this test as well; a caller that wants it accepted
    // silently sets unchecked too.
    if (!unchecked && (index < 0 || index >= max || (table != nullptr && table[index] == nullptr)))
        RaiseRuntimeError("%s argument %d invalid reference to (%s) - requested %d max is %d",
                          CurrentBuiltinName(), n + 1, GetRefTypeName(typeId), index, max);
    return index;
}

int64_t GetArgRefChecked(const RValue* args, int n, int32_t typeId, RefValidator validator, bool unchecked,
                         bool optional) {
    const int64_t value = GetArgRefValue(args, n, typeId, optional);
    // The validator gets the value as GetArgRefValue returned it: a payload with its type, a bare
    // index, or -1. It has to cope with all three.
    if (!unchecked && validator != nullptr && !validator(value))
        RaiseRuntimeError("%s argument %d invalid reference to (%s) - requested %d", CurrentBuiltinName(),
                          n + 1, GetRefTypeName(typeId), LowWord(value));
    return value;
}

// Null fails the same test as an object of another kind. There is no result to check; the only
// sign of failure is the raised error.
void CheckInstanceContext(const VVObjectBase* object) {
    if (object != nullptr && object->m_kind == OBJECT_KIND_INSTANCE) return;
    RaiseRuntimeError("%s() must be called in an instance context", CurrentBuiltinName());
}
