/*
 * Carries out arithmetic, stepping, string repetition and ordering on tagged values, choosing each
 * branch from the kinds of the operands. The compound operators rewrite the left value in place
 * and raise an error for kinds they cannot combine. Most copying forms go through CopyThen or
 * first assign the source to the destination, and then apply a compound operator. Integer results
 * pass through helpers that wrap, and new texts through StoreNewString, which releases the old
 * payload only once the new record is complete. Comparison returns an order, with -2 kept for
 * undefined against a scalar or struct, and the integer tests at the end interpret it.
 */
#include "Core/Operators.h"

#include "Core/Conversion.h"
#include "Core/Error.h"
#include "Core/Text.h"
#include "Core/ValueArray.h"
#include "Platform/MemoryManager.h"

#include <cstring>
#include <new>

// Tolerance that the integer tests at the end pass to CompareValues. It is a writable global, so a
// new value changes the outcome of later tests.
double MathEpsilon = kDefaultMathEpsilon;

namespace {

// The kind word can hold bits outside KIND_MASK, so kinds are compared only after masking.
uint32_t KindOf(const RValue* value) {
    return value->kind & KIND_MASK;
}

// ---- Integer arithmetic that wraps in its width and never traps --------------

int32_t Add32(int32_t a, int32_t b) {
    // Signed overflow is undefined in C++, while unsigned arithmetic wraps: 2147483647 + 1 becomes
    // -2147483648.
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
int32_t Sub32(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
int32_t Mul32(int32_t a, int32_t b) {
    // Keeps the low 32 bits of the product, so 65536 * 65536 gives 0.
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
int64_t Add64(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
int64_t Sub64(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}
int64_t Mul64(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}
// The divisor is not 0. The most negative value divided by -1 wraps to itself
// and leaves the remainder 0 (the processor's division would trap).
int32_t Div32(int32_t a, int32_t b) {
    // Negating in unsigned arithmetic gives -7 for 7 and leaves -2147483648 as it is. Other
    // quotients are cut toward zero.
    return b == -1 ? static_cast<int32_t>(0u - static_cast<uint32_t>(a)) : a / b;
}
int32_t Rem32(int32_t a, int32_t b) {
    // The remainder takes the sign of the dividend: -7 and 3 give -1.
    return b == -1 ? 0 : a % b;
}
int64_t Div64(int64_t a, int64_t b) {
    return b == -1 ? static_cast<int64_t>(0u - static_cast<uint64_t>(a)) : a / b;
}
int64_t Rem64(int64_t a, int64_t b) {
    return b == -1 ? 0 : a % b;
}

// ---- Operands --------------------------------------------------------------------

// The number of rhs: its payload when it is a number, else RValueToReal.
double NumberOf(const RValue* rhs) {
    return KindOf(rhs) == VALUE_REAL ? rhs->val : RValueToReal(rhs);
}

// Overwrites the payload without releasing it, so a value that owns a counted record must be
// released before this call, as StringBecomesNumber does.
void SetReal(RValue* value, double number) {
    value->val = number;
    value->kind = VALUE_REAL;
}
void SetInt32(RValue* value, int32_t number) {
    // Writing through the 64-bit member sign-extends the number over the whole payload, so no
    // upper half of an earlier value is left behind.
    value->v64 = number;
    value->kind = VALUE_INT32;
}
void SetInt64(RValue* value, int64_t number) {
    value->v64 = number;
    value->kind = VALUE_INT64;
}

// A string becomes its number (RValueToReal, with its errors).
void StringBecomesNumber(RValue* value) {
    // The number is taken first, because the release may free the text it is read from.
    const double number = RValueToReal(value);
    value->ReleaseIfCounted();
    SetReal(value, number);
}

// Byte count of a string record's text: the recorded length, never past the
// text's terminating zero.
size_t RecordTextLength(const ValueString* record) {
    // A record or text that is null counts as length 0, so callers must not touch the text pointer
    // when they get 0.
    if (record == nullptr || record->text == nullptr) return 0;
    return strnlen(record->text, record->Length());
}

// A record without text reads as the empty text, which is all ASCII.
bool IsASCIIRecord(const ValueString* record) {
    return record == nullptr || record->text == nullptr || record->ascii;
}

// A string's text is limited by the 31 bits of its length word.
constexpr size_t kMaxStringLength = 0x7FFFFFFFu;

// Releases the left payload and stores a new owned string record (count 1)
// over text of length bytes (already NUL-terminated); ascii: the text is
// known to be all ASCII.
void StoreNewString(RValue* value, char* text, size_t length, bool ascii) {
    // Both callers pass a buffer from MEMORY_ALLOC that the record holds from here on. They have
    // also checked the length against kMaxStringLength, so the narrowing below loses nothing.
    void* memory = MEMORY_ALLOC(sizeof(ValueString));
    ValueString* record = new (memory) ValueString;
    record->text = text;
    record->refCount.store(1, std::memory_order_relaxed);
    record->length = static_cast<uint32_t>(length);
    record->ascii = ascii;
    // The release comes after the record is filled in, and the payload and kind are replaced right
    // after it, so the value does not keep pointing at the released record.
    value->ReleaseIfCounted();
    value->pString = record;
    value->kind = VALUE_STRING;
}

// Both operands must already be of the string kind, since pString is read without a test. A null
// record acts as empty text, so joining it with "ab" gives "ab".
void Concatenate(RValue* lhs, const RValue* rhs) {
    const ValueString* left = lhs->pString;
    const ValueString* right = rhs->pString;
    const size_t leftLength = RecordTextLength(left);
    const size_t rightLength = RecordTextLength(right);
    const size_t length = leftLength + rightLength;
    // Checked before anything is allocated or released, so lhs keeps its old text when the error
    // returns. Two texts of 1500000000 bytes each would need 3000000000 and are refused.
    if (length > kMaxStringLength) {
        RaiseRuntimeError("unable to make a string of %zu bytes", length);
        return;
    }
    char* text = static_cast<char*>(MEMORY_ALLOC(length + 1));
    // The length test also guards the pointer: a null record has length 0 and is not dereferenced.
    if (leftLength != 0) std::memcpy(text, left->text, leftLength);
    if (rightLength != 0) std::memcpy(text + leftLength, right->text, rightLength);
    text[length] = 0;
    // Both texts are read before the old record is released: rhs may be lhs.
    StoreNewString(lhs, text, length, IsASCIIRecord(left) && IsASCIIRecord(right));
}

void TypeError(const char* op, const RValue* lhs, const RValue* rhs) {
    ReportBinaryOpTypeError(op, lhs, rhs);
}

void TypeErrorWithNumber(const char* op, const RValue* lhs, double number) {
    // The error report takes two values, so the plain number is wrapped as a real to be shown as
    // the right operand.
    RValue shown;
    SetReal(&shown, number);
    ReportBinaryOpTypeError(op, lhs, &shown);
}

// "/=" and "%=" after the left value has become a number.
void DivideNumber(RValue* lhs, const RValue* rhs) {
    // A zero divisor raises no error for reals: 1 / 0 gives infinity and 0 / 0 gives NaN. The
    // integer branches of the division raise one instead.
    lhs->val = lhs->val / NumberOf(rhs);
}
void ModNumber(RValue* lhs, const RValue* rhs) {
    const double divisor = NumberOf(rhs);
    if (divisor == 0.0) RaiseRuntimeError("unable to mod by 0");
    lhs->val = RealRemainder(lhs->val, divisor);
}

int IntegerOrder(int64_t a, int64_t b) {
    // Compares instead of subtracting, because the difference of two distant 64-bit values could
    // overflow. Int32 arguments widen without loss.
    return a < b ? -1 : (a > b ? 1 : 0);
}

bool IsIntOrRef(uint32_t kind) {
    return kind == VALUE_INT32 || kind == VALUE_REF;
}
bool IsNumberOrBool(uint32_t kind) {
    // Both kinds keep their payload in val, so callers can subtract the two doubles directly.
    return kind == VALUE_REAL || kind == VALUE_BOOL;
}
// number, struct, int32, int64, bool, ref: the kinds that are incomparable
// with undefined and compare unequal to arrays.
bool IsScalarOrStruct(uint32_t kind) {
    // The range test must come first, since shifting by 32 or more would be undefined.
    return kind < 16 && ((1u << kind) & ((1u << VALUE_REAL) | (1u << VALUE_OBJECT) | (1u << VALUE_INT32) |
                                         (1u << VALUE_INT64) | (1u << VALUE_BOOL) | (1u << VALUE_REF))) != 0;
}

// The integer of an int32 or the index of a reference.
int32_t SmallInteger(const RValue* value) {
    // For a reference only the low 32 bits are used, so whatever the upper half holds plays no
    // part in comparisons with other kinds.
    return LowWord(value->v64);
}

// A bool's payload truncated to an integer.
int64_t BoolInteger(const RValue* value) {
    // A payload of 0.75 becomes 0 here, although the comparison with a real uses the full 0.75.
    return DoubleToInt64Truncate(value->val);
}

const char* TextOrEmpty(const RValue* value) {
    // The returned text is borrowed from the record and must not be used after the record is
    // released.
    if (value->pString == nullptr || value->pString->text == nullptr) return "";
    return value->pString->text;
}

// lhs is the string when stringOnLeft, else rhs is; other is the other operand.
int CompareStringWith(const RValue* string, const RValue* other, bool stringOnLeft, double epsilon,
                      bool report) {
    // The other operand must be a real, int32, reference, int64 or bool; whatever is not matched
    // by the first three branches is read as a bool.
    const char* text = TextOrEmpty(string);
    const uint32_t otherKind = KindOf(other);
    bool failed = false;
    if (otherKind == VALUE_REAL) {
        const double number = StringToDoubleChecked(text, report, &failed);
        // A failed conversion yields 1 whichever side the string is on, so such a pair does not
        // compare equal.
        if (failed) return 1;
        const double left = stringOnLeft ? number : other->val;
        const double right = stringOnLeft ? other->val : number;
        double d = left - right;
        // Subtracting two infinities of the same sign gives NaN although they are equal, so the
        // difference is set to 0. Opposite infinities give an infinite difference and need no
        // correction.
        if (std::isnan(d) && std::isinf(left) && std::isinf(right)) d = 0.0;
        return CompareWithEpsilon(d, epsilon);
    }
    if (IsIntOrRef(otherKind)) {
        const int32_t number = LowWord(StringToInt64Checked(text, report, &failed));
        if (failed) return 1;
        const int32_t value = SmallInteger(other);
        // The operands are put back in their original order: "5" against 7 gives -1, and 7 against
        // "5" gives 1.
        return stringOnLeft ? IntegerOrder(number, value) : IntegerOrder(value, number);
    }
    if (otherKind == VALUE_INT64) {
        const int64_t number = StringToInt64Checked(text, report, &failed);
        if (failed) return 1;
        return stringOnLeft ? IntegerOrder(number, other->v64) : IntegerOrder(other->v64, number);
    }
    // bool
    const int64_t flag = StringToBoolChecked(text, report, &failed) ? 1 : 0;
    if (failed) return 1;
    const int64_t value = BoolInteger(other);
    return stringOnLeft ? IntegerOrder(flag, value) : IntegerOrder(value, flag);
}

int CompareStrings(const RValue* lhs, const RValue* rhs) {
    const char* left = TextOrEmpty(lhs);
    const char* right = TextOrEmpty(rhs);
    // A missing record equals an empty text. Against a text with content the result is 1 on either
    // side, so it says unequal rather than giving an order.
    if (lhs->pString == nullptr || rhs->pString == nullptr) return (left[0] == 0 && right[0] == 0) ? 0 : 1;
    // The order is by byte value, so "Z" (90) sorts before "a" (97). Only the sign of strcmp is
    // defined, hence the reduction to -1, 0 or 1.
    const int order = std::strcmp(left, right);
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

} // namespace

// ---- Type error ------------------------------------------------------------------------

void ReportBinaryOpTypeError(const char* op, const RValue* lhs, const RValue* rhs) {
    // Both operands are rendered before the error is raised, so the message shows their values as
    // well as their kind numbers.
    CFormatBuffer left(256);
    left.Append(lhs);
    CFormatBuffer right(256);
    right.Append(rhs);
    RaiseRuntimeError("invalid type for %s lhs=%s (type=%d), rhs=%s (type=%d)", op,
                      left.Text() != nullptr ? left.Text() : "", static_cast<int>(KindOf(lhs)),
                      right.Text() != nullptr ? right.Text() : "", static_cast<int>(KindOf(rhs)));
}

// ---- Compound operators ------------------------------------------------------------------

void RValue_AddValueSlow(RValue* lhs, const RValue* rhs) {
    // The left kind selects the branch and the right kind the result. With an int32 of 2147483647
    // on the left, adding an int32 1 wraps to -2147483648, while adding an int64 1 gives the int64
    // 2147483648.
    const uint32_t rk = KindOf(rhs);
    switch (KindOf(lhs)) {
    case VALUE_REAL:
        lhs->val += NumberOf(rhs);
        return;
    case VALUE_BOOL:
        // The result is a real even when both sides are bools, so true + true gives the real 2.
        SetReal(lhs, lhs->val + NumberOf(rhs));
        return;
    case VALUE_INT32:
        // Only a real makes the result real and only an int64 widens it. Other right kinds, bools
        // included, are converted to int32 first.
        if (rk == VALUE_REAL)
            SetReal(lhs, static_cast<double>(lhs->v32) + rhs->val);
        else if (rk == VALUE_INT64)
            SetInt64(lhs, Add64(lhs->v32, rhs->v64));
        else
            SetInt32(lhs, Add32(lhs->v32, RValueToInt32(rhs)));
        return;
    case VALUE_INT64:
        if (rk == VALUE_REAL)
            SetReal(lhs, static_cast<double>(lhs->v64) + rhs->val);
        else
            SetInt64(lhs, Add64(lhs->v64, RValueToInt64(rhs)));
        return;
    case VALUE_STRING:
        // Addition does not convert between text and numbers; a string takes only another string.
        if (rk == VALUE_STRING)
            Concatenate(lhs, rhs);
        else
            RaiseRuntimeError("unable to add a number to string");
        return;
    default:
        TypeError("+=", lhs, rhs);
        return;
    }
}

void RValue_SubValueSlow(RValue* lhs, const RValue* rhs) {
    const uint32_t rk = KindOf(rhs);
    switch (KindOf(lhs)) {
    case VALUE_REAL:
        lhs->val -= NumberOf(rhs);
        return;
    case VALUE_BOOL:
        SetReal(lhs, lhs->val - NumberOf(rhs));
        return;
    case VALUE_INT32:
        if (rk == VALUE_REAL)
            SetReal(lhs, static_cast<double>(lhs->v32) - rhs->val);
        else if (rk == VALUE_INT64)
            SetInt64(lhs, Sub64(lhs->v32, rhs->v64));
        else
            SetInt32(lhs, Sub32(lhs->v32, RValueToInt32(rhs)));
        return;
    case VALUE_INT64:
        if (rk == VALUE_REAL)
            SetReal(lhs, static_cast<double>(lhs->v64) - rhs->val);
        else
            SetInt64(lhs, Sub64(lhs->v64, RValueToInt64(rhs)));
        return;
    case VALUE_STRING:
        // Unlike addition, subtraction turns a left string into a number: "7" minus 2 leaves the
        // real 5. If rhs is the same value it has become a real too, and NumberOf then reads its
        // payload directly.
        StringBecomesNumber(lhs);
        lhs->val -= NumberOf(rhs);
        return;
    default:
        TypeError("-=", lhs, rhs);
        return;
    }
}

void RValue_MulValueSlow(RValue* lhs, const RValue* rhs) {
    const uint32_t rk = KindOf(rhs);
    // Must be tested before the switch, whose numeric branches would otherwise convert the string
    // to a number instead of repeating it.
    if (rk == VALUE_STRING && KindInMask(lhs->kind, MASK_NUMERIC)) {
        RValue_RepeatString(lhs, rhs);
        return;
    }
    switch (KindOf(lhs)) {
    case VALUE_REAL:
        lhs->val *= NumberOf(rhs);
        return;
    case VALUE_BOOL:
        SetReal(lhs, lhs->val * NumberOf(rhs));
        return;
    case VALUE_INT32:
        // Two integers stay integers and wrap. A bool on the right gives a real here, whereas in
        // addition it is converted to the left integer kind: int32 3 * true is the real 3, int32 3
        // + true the int32 4.
        if (rk == VALUE_INT32)
            SetInt32(lhs, Mul32(lhs->v32, rhs->v32));
        else if (rk == VALUE_INT64)
            SetInt64(lhs, Mul64(lhs->v32, rhs->v64));
        else
            SetReal(lhs, static_cast<double>(lhs->v32) * NumberOf(rhs));
        return;
    case VALUE_INT64:
        if (rk == VALUE_INT32)
            SetInt64(lhs, Mul64(lhs->v64, rhs->v32));
        else if (rk == VALUE_INT64)
            SetInt64(lhs, Mul64(lhs->v64, rhs->v64));
        else
            SetReal(lhs, static_cast<double>(lhs->v64) * NumberOf(rhs));
        return;
    default:
        // A string on the left ends up here, so 3 * "ab" repeats the text but "ab" * 3 is a type
        // error.
        TypeError("*=", lhs, rhs);
        return;
    }
}

void RValue_DivValueSlow(RValue* lhs, const RValue* rhs) {
    const uint32_t lk = KindOf(lhs);
    const uint32_t rk = KindOf(rhs);
    const bool numericOrString =
        lk == VALUE_REAL || lk == VALUE_BOOL || lk == VALUE_INT32 || lk == VALUE_INT64 || lk == VALUE_STRING;
    // Refusing a pointer here, before the switch, keeps it away from the number conversions and
    // leaves lhs untouched.
    if (!numericOrString || rk == VALUE_PTR) {
        TypeError("/=", lhs, rhs);
        return;
    }
    switch (lk) {
    case VALUE_REAL:
        DivideNumber(lhs, rhs);
        return;
    case VALUE_BOOL:
        SetReal(lhs, lhs->val / NumberOf(rhs));
        return;
    case VALUE_INT32:
        if (rk == VALUE_INT32) {
            // Integer division by zero is undefined, so it is caught before Div32, and lhs keeps
            // its value. Two integers give an integer: 7 / 2 is 3, while 7 / 2.0 is 3.5.
            if (rhs->v32 == 0) {
                RaiseRuntimeError("divide by zero");
                return;
            }
            SetInt32(lhs, Div32(lhs->v32, rhs->v32));
        } else if (rk == VALUE_INT64) {
            if (rhs->v64 == 0) {
                RaiseRuntimeError("divide by zero");
                return;
            }
            // The left side is widened first, so -2147483648 divided by an int64 -1 gives
            // 2147483648 instead of wrapping.
            SetInt64(lhs, Div64(lhs->v32, rhs->v64));
        } else {
            SetReal(lhs, static_cast<double>(lhs->v32) / NumberOf(rhs));
        }
        return;
    case VALUE_INT64:
        if (rk == VALUE_INT32 || rk == VALUE_INT64) {
            // Widening an int32 divisor lets one zero test and one division serve both integer
            // kinds.
            const int64_t divisor = rk == VALUE_INT32 ? rhs->v32 : rhs->v64;
            if (divisor == 0) {
                RaiseRuntimeError("divide by zero");
                return;
            }
            SetInt64(lhs, Div64(lhs->v64, divisor));
        } else {
            SetReal(lhs, static_cast<double>(lhs->v64) / NumberOf(rhs));
        }
        return;
    default: // string
        // Text is divided as a real, so "7" / 2 gives 3.5 where an int32 7 would give 3.
        StringBecomesNumber(lhs);
        DivideNumber(lhs, rhs);
        return;
    }
}

void RValue_ModValueSlow(RValue* lhs, const RValue* rhs) {
    const uint32_t lk = KindOf(lhs);
    const uint32_t rk = KindOf(rhs);
    const bool numericOrString =
        lk == VALUE_REAL || lk == VALUE_BOOL || lk == VALUE_INT32 || lk == VALUE_INT64 || lk == VALUE_STRING;
    // Same gate as in division: a bad left kind or a pointer on the right is reported before lhs
    // is changed.
    if (!numericOrString || rk == VALUE_PTR) {
        TypeError("%=", lhs, rhs);
        return;
    }
    switch (lk) {
    case VALUE_REAL:
        ModNumber(lhs, rhs);
        return;
    case VALUE_BOOL:
        // The payload of a bool is already a double, so changing the kind is enough for ModNumber
        // to work on it.
        lhs->kind = VALUE_REAL;
        ModNumber(lhs, rhs);
        return;
    case VALUE_INT32:
        if (rk == VALUE_INT32) {
            if (rhs->v32 == 0) {
                RaiseRuntimeError("unable to mod by 0");
                return;
            }
            SetInt32(lhs, Rem32(lhs->v32, rhs->v32));
        } else if (rk == VALUE_INT64) {
            if (rhs->v64 == 0) {
                RaiseRuntimeError("unable to mod by 0");
                return;
            }
            // The result takes the wider kind, although the remainder of an int32 left side would
            // also fit 32 bits.
            SetInt64(lhs, Rem64(lhs->v32, rhs->v64));
        } else {
            const double divisor = NumberOf(rhs);
            if (divisor == 0.0) RaiseRuntimeError("unable to mod by 0");
            SetReal(lhs, RealRemainder(static_cast<double>(lhs->v32), divisor));
        }
        return;
    case VALUE_INT64:
        if (rk == VALUE_INT32 || rk == VALUE_INT64) {
            const int64_t divisor = rk == VALUE_INT32 ? rhs->v32 : rhs->v64;
            if (divisor == 0) {
                RaiseRuntimeError("unable to mod by 0");
                return;
            }
            SetInt64(lhs, Rem64(lhs->v64, divisor));
        } else {
            const double divisor = NumberOf(rhs);
            if (divisor == 0.0) RaiseRuntimeError("unable to mod by 0");
            SetReal(lhs, RealRemainder(static_cast<double>(lhs->v64), divisor));
        }
        return;
    default: // string
        StringBecomesNumber(lhs);
        ModNumber(lhs, rhs);
        return;
    }
}

// Integers keep their kind and wrap at their own width, so an int32 of 2147483647 plus 1 becomes
// -2147483648. A bool turns into a real.
void RValue_AddIntSlow(RValue* lhs, int32_t n) {
    switch (KindOf(lhs)) {
    case VALUE_REAL:
    case VALUE_BOOL:
        SetReal(lhs, lhs->val + static_cast<double>(n));
        return;
    case VALUE_INT32:
        SetInt32(lhs, Add32(lhs->v32, n));
        return;
    case VALUE_INT64:
        SetInt64(lhs, Add64(lhs->v64, n));
        return;
    case VALUE_STRING:
        RaiseRuntimeError("unable to add a number to string");
        return;
    default:
        // The operand was never a value, so the message shows it as a real.
        TypeErrorWithNumber("+=", lhs, static_cast<double>(n));
        return;
    }
}

void RValue_AddRealSlow(RValue* lhs, double d) {
    switch (KindOf(lhs)) {
    case VALUE_REAL:
    case VALUE_BOOL:
        SetReal(lhs, lhs->val + d);
        return;
    case VALUE_INT32:
        SetReal(lhs, static_cast<double>(lhs->v32) + d);
        return;
    case VALUE_INT64:
        // Large integers are rounded to a double before the addition: 9007199254740993 becomes
        // 9007199254740992.
        SetReal(lhs, static_cast<double>(lhs->v64) + d);
        return;
    case VALUE_STRING:
        RaiseRuntimeError("unable to add a number to string");
        return;
    default:
        TypeErrorWithNumber("+=", lhs, d);
        return;
    }
}

namespace {

void Step(RValue* value, int32_t delta, const char* op) {
    switch (KindOf(value)) {
    case VALUE_REAL:
    case VALUE_BOOL:
        SetReal(value, value->val + static_cast<double>(delta));
        return;
    case VALUE_INT32:
        SetInt32(value, Add32(value->v32, delta));
        return;
    case VALUE_INT64:
        SetInt64(value, Add64(value->v64, delta));
        return;
    case VALUE_STRING:
        // Stepping converts text, unlike RValue_AddIntSlow, which refuses it: "5" becomes the real
        // 6.
        StringBecomesNumber(value);
        value->val += static_cast<double>(delta);
        return;
    default:
        // There is only one operand, so the message shows it on both sides.
        TypeError(op, value, value);
        return;
    }
}

} // namespace

void RValue_IncrementSlow(RValue* value) {
    Step(value, 1, "++");
}

void RValue_DecrementSlow(RValue* value) {
    Step(value, -1, "--");
}

void RValue_RepeatString(RValue* lhs, const RValue* rhs) {
    // The count is read now because lhs is overwritten by the result at the end.
    const int32_t count = RValueToInt32(lhs);
    const ValueString* record = (rhs->kind & KIND_MASK) == VALUE_STRING ? rhs->pString : nullptr;
    // A zero or negative count, or a right side that is not a string, leaves a length of 0, and
    // the result is a new empty string.
    const size_t unitLength = count > 0 ? RecordTextLength(record) : 0;
    const size_t repeats = count > 0 ? static_cast<size_t>(count) : 0;
    // Dividing the limit avoids an overflowing product, and the first test keeps the divisor from
    // being 0. For a unit of 3 bytes the limit allows 715827882 repeats; one more raises the
    // error.
    if (unitLength != 0 && repeats > kMaxStringLength / unitLength) {
        RaiseRuntimeError("unable to make a string of %zu x %zu bytes", repeats, unitLength);
        return;
    }
    const size_t length = unitLength * repeats;
    char* text = static_cast<char*>(MEMORY_ALLOC(length + 1));
    // For "ab" three times, length is 6 and the copies go to offsets 0, 2 and 4. A unit length of
    // 0 implies a length of 0, so the loop cannot run without advancing.
    for (size_t i = 0; i < length; i += unitLength)
        std::memcpy(text + i, record->text, unitLength);
    text[length] = 0;
    StoreNewString(lhs, text, length, length == 0 || IsASCIIRecord(record));
    // StoreNewString sets only the payload and kind, so the flags of the former number are cleared
    // here.
    lhs->flags = 0;
}

// ---- Copying forms ----------------------------------------------------------------------------

namespace {

using BinaryOperator = void (*)(RValue* lhs, const RValue* rhs);

// dst = src, then op with rhs; rhs is copied first when dst is rhs.
void CopyThen(RValue* dst, const RValue* src, const RValue* rhs, BinaryOperator op) {
    // Assigning src would destroy the right operand when dst is rhs. For a = 10 - a with a = 3,
    // the copy keeps 3, dst becomes 10 and the result is 7. When dst is also src, the assignment
    // changes nothing and no copy is needed.
    if (dst == rhs && dst != src) {
        RValueHolder operand(*rhs);
        dst->AssignFrom(*src);
        op(dst, &operand);
        return;
    }
    dst->AssignFrom(*src);
    op(dst, rhs);
}

} // namespace

void RValue_CopyPlusValue(RValue* dst, const RValue* src, const RValue* rhs) {
    CopyThen(dst, src, rhs, RValue_AddValue);
}

void RValue_CopyMinusValue(RValue* dst, const RValue* src, const RValue* rhs) {
    CopyThen(dst, src, rhs, RValue_SubValue);
}

void RValue_CopyPlusInt(RValue* dst, const RValue* src, int32_t n) {
    dst->AssignFrom(*src);
    RValue_AddInt(dst, n);
}

void RValue_CopyMinusInt(RValue* dst, const RValue* src, int32_t n) {
    RValue number;
    // The integer becomes a real operand, so by the rules of RValue_SubValueSlow an int32 5 minus
    // 2 gives the real 3, whereas RValue_AddIntSlow keeps an int32.
    SetReal(&number, static_cast<double>(n));
    dst->AssignFrom(*src);
    RValue_SubValue(dst, &number);
}

void RValue_CopyTimesInt(RValue* dst, const RValue* src, int32_t n) {
    RValue number;
    // With a real factor the product is a real and does not wrap: by the rules of
    // RValue_MulValueSlow an int32 65536 times 65536 gives 4294967296.
    SetReal(&number, static_cast<double>(n));
    dst->AssignFrom(*src);
    RValue_MulValue(dst, &number);
}

void MakeIntMinusValue(RValue* out, int32_t n, const RValue* rhs) {
    RValue number;
    SetReal(&number, static_cast<double>(n));
    number.flags = 0;
    // The number is the left operand, so out is first set to n and rhs then subtracted. Since out
    // may be rhs, this has to go through CopyThen.
    CopyThen(out, &number, rhs, RValue_SubValue);
}

// ---- Comparison -------------------------------------------------------------------------------------

int CompareValuesSlow(const RValue* lhs, const RValue* rhs, double epsilon, bool report) {
    // The first matching pair of kinds decides, so the order of the tests matters. The tolerance
    // applies to comparisons made in floating point; integer pairs and pairs of strings compare
    // exactly.
    const uint32_t lk = KindOf(lhs);
    const uint32_t rk = KindOf(rhs);

    if (IsNumberOrBool(lk) && IsNumberOrBool(rk)) {
        double d = lhs->val - rhs->val;
        // Equal infinities count as a difference of 0. Other NaN results are replaced by twice the
        // tolerance, which puts them outside it for a positive epsilon.
        if (std::isnan(d)) d = (std::isinf(lhs->val) && std::isinf(rhs->val)) ? 0.0 : 2.0 * epsilon;
        return CompareWithEpsilon(d, epsilon);
    }
    // A number against an int32 or a reference's index compares in single
    // precision.
    if ((lk == VALUE_REAL && IsIntOrRef(rk)) || (IsIntOrRef(lk) && rk == VALUE_REAL)) {
        // Floats hold integers exactly only up to 16777216, so an int32 16777217 and the real
        // 16777216 both become 16777216 and compare equal.
        const float left =
            lk == VALUE_REAL ? static_cast<float>(lhs->val) : static_cast<float>(SmallInteger(lhs));
        const float right =
            rk == VALUE_REAL ? static_cast<float>(rhs->val) : static_cast<float>(SmallInteger(rhs));
        const float d = left - right;
        return CompareWithEpsilon(static_cast<double>(d), epsilon);
    }
    if ((lk == VALUE_REAL && rk == VALUE_INT64) || (lk == VALUE_INT64 && rk == VALUE_REAL)) {
        const double left = lk == VALUE_REAL ? lhs->val : static_cast<double>(lhs->v64);
        const double right = rk == VALUE_REAL ? rhs->val : static_cast<double>(rhs->v64);
        return CompareWithEpsilon(left - right, epsilon);
    }
    if (lk == VALUE_BOOL && IsIntOrRef(rk)) return IntegerOrder(BoolInteger(lhs), SmallInteger(rhs));
    if (IsIntOrRef(lk) && rk == VALUE_BOOL) return IntegerOrder(SmallInteger(lhs), BoolInteger(rhs));
    if (lk == VALUE_BOOL && rk == VALUE_INT64) return IntegerOrder(BoolInteger(lhs), rhs->v64);
    if (lk == VALUE_INT64 && rk == VALUE_BOOL) return IntegerOrder(lhs->v64, BoolInteger(rhs));
    // Two references compare by their full 64 bits. This must stand before the next test, which
    // also accepts them but would look only at the low halves.
    if (lk == VALUE_REF && rk == VALUE_REF)
        return IntegerOrder(static_cast<int64_t>(lhs->v64), static_cast<int64_t>(rhs->v64));
    if (IsIntOrRef(lk) && IsIntOrRef(rk)) return IntegerOrder(SmallInteger(lhs), SmallInteger(rhs));
    if (IsIntOrRef(lk) && rk == VALUE_INT64) return IntegerOrder(SmallInteger(lhs), rhs->v64);
    if (lk == VALUE_INT64 && IsIntOrRef(rk)) return IntegerOrder(lhs->v64, SmallInteger(rhs));
    if (lk == VALUE_INT64 && rk == VALUE_INT64) return IntegerOrder(lhs->v64, rhs->v64);

    if (lk == VALUE_STRING && rk == VALUE_STRING) return CompareStrings(lhs, rhs);
    const bool comparableWithString =
        rk == VALUE_REAL || rk == VALUE_INT32 || rk == VALUE_REF || rk == VALUE_INT64 || rk == VALUE_BOOL;
    if (lk == VALUE_STRING && comparableWithString) return CompareStringWith(lhs, rhs, true, epsilon, report);
    const bool leftComparableWithString =
        lk == VALUE_REAL || lk == VALUE_INT32 || lk == VALUE_REF || lk == VALUE_INT64 || lk == VALUE_BOOL;
    if (rk == VALUE_STRING && leftComparableWithString)
        return CompareStringWith(rhs, lhs, false, epsilon, report);

    // Structs and pointers are equal only when they have the same address; contents are not looked
    // at. For different addresses, the lower one on the left gives 1.
    if ((lk == VALUE_PTR && rk == VALUE_PTR) || (lk == VALUE_OBJECT && rk == VALUE_OBJECT)) {
        const uintptr_t left = reinterpret_cast<uintptr_t>(lhs->ptr);
        const uintptr_t right = reinterpret_cast<uintptr_t>(rhs->ptr);
        if (left == right) return 0;
        return left < right ? 1 : -1;
    }
    // Arrays are compared by identity, not by elements, and two null arrays count as different.
    if (lk == VALUE_ARRAY && rk == VALUE_ARRAY)
        return (lhs->pArray == rhs->pArray && lhs->pArray != nullptr) ? 0 : 1;
    // An array value without an array behind it equals undefined.
    if (lk == VALUE_ARRAY && rk == VALUE_UNDEFINED) return lhs->pArray != nullptr ? 1 : 0;
    if (lk == VALUE_UNDEFINED && rk == VALUE_ARRAY) return rhs->pArray != nullptr ? 1 : 0;
    if ((lk == VALUE_ARRAY && IsScalarOrStruct(rk)) || (IsScalarOrStruct(lk) && rk == VALUE_ARRAY)) {
        // Here report decides whether the mismatch is an error or just the unequal result 1.
        if (report) RaiseRuntimeError("Illegal array use");
        return 1;
    }
    if (lk == VALUE_UNDEFINED && rk == VALUE_UNDEFINED) return 0;
    // A separate code lets callers tell an undefined operand from a real "less than", as
    // RValueLessThanInt does.
    if ((lk == VALUE_UNDEFINED && IsScalarOrStruct(rk)) || (IsScalarOrStruct(lk) && rk == VALUE_UNDEFINED))
        return -2;
    const bool leftUnset = lk == VALUE_UNSET;
    const bool rightUnset = rk == VALUE_UNSET;
    if ((leftUnset && rightUnset) || (leftUnset && (IsScalarOrStruct(rk) || rk == VALUE_ARRAY)) ||
        (rightUnset && (IsScalarOrStruct(lk) || lk == VALUE_ARRAY))) {
        // Raised whatever report says, so even a quiet equality test on an unset value is an
        // error.
        RaiseRuntimeError("Cannot compare unset variables");
        return 0;
    }
    // Pairs not handled above are unequal: a real against a pointer gives -1, a pointer against a
    // real gives 1.
    return lk == VALUE_REAL ? -1 : 1;
}

namespace {

RValue NumberValue(int32_t n) {
    // The integer is made a real, so in the slow comparison an int32 meets it in the
    // single-precision branch and an int64 in the double one.
    RValue number;
    number.val = static_cast<double>(n);
    number.flags = 0;
    number.kind = VALUE_REAL;
    return number;
}

} // namespace

bool RValueEqualsInt(const RValue* a, int32_t n) {
    const RValue number = NumberValue(n);
    // With report off, comparing an array with a number simply answers false, while the two
    // ordering tests below ask for the error.
    return CompareValues(a, &number, MathEpsilon, false) == 0;
}

bool RValueLessThanInt(const RValue* a, int32_t n) {
    const RValue number = NumberValue(n);
    const int order = CompareValues(a, &number, MathEpsilon, true);
    // Excluding -2 makes undefined < 5 false, although the code itself is negative.
    return order < 0 && order != -2;
}

bool RValueGreaterThanInt(const RValue* a, int32_t n) {
    const RValue number = NumberValue(n);
    // Undefined needs no extra test here, since -2 is not above 0.
    return CompareValues(a, &number, MathEpsilon, true) > 0;
}
