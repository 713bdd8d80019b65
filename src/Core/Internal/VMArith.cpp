// Interpreter arithmetic, bitwise, comparison and conversion handlers.
//
// Every binary handler follows the same scheme: the declared type pair of the
// word picks the result slot from one table, a ".v" operand is resolved to a
// plain type by its kind, and the resolved pair picks the operation through
// one switch (a jump table). Stack entries are only 4-byte aligned, so every
// value moves through memcpy.
//
// Operands stay on the stack untouched until the result is written, so an
// error can always release them: a string or array held by an operand would
// otherwise leak when a script `try` catches the error and the stack is cut
// back.
#include "Core/Internal/VMArith.h"

#include "Core/Conversion.h"
#include "Core/Error.h"
#include "Core/Exception.h"
#include "Core/Internal/VMExec.h"
#include "Core/Operators.h"
#include "Core/RValue.h"
#include "Core/Text.h"
#include "Platform/MemoryManager.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <new>
#include <utility>

namespace {

// ---------------------------------------------------------------------------
// Stack entries.

constexpr uint32_t kD = kVMTypeDouble;
// The switches below spell type pairs as hex literals, left operand in the high digit and right
// operand in the low one: 0 double, 2 int32, 3 int64, 4 bool, 5 value, 6 string. 0x23 is thus an
// int32 on the left and an int64 on the right. The literals and these constants must stay in step.
constexpr uint32_t kF = kVMTypeFloat;
constexpr uint32_t kI = kVMTypeInt;
constexpr uint32_t kL = kVMTypeLong;
constexpr uint32_t kB = kVMTypeBool;
constexpr uint32_t kV = kVMTypeValue;
constexpr uint32_t kS = kVMTypeString;
// Indexed by the type nibble. The stack grows downwards, so these sizes also give the distance
// from one entry to the one below it in stack order. Nibbles without a type have size 0, which
// makes such an operand take no room.
constexpr uint8_t kEntrySize[16] = {8, 4, 4, 8, 4, 16, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0};
// Types whose entries may hold a counted payload.
constexpr uint32_t kHoldingTypes = (1u << kV) | (1u << kS);

// The payload of an entry: 8 bytes for 8- and 16-byte entries, the low 4
// bytes (zero-extended) for 4-byte entries.
inline uint64_t LoadPayload(const uint8_t* at, uint32_t size) {
    // For a 16-byte value this reads the payload in its first 8 bytes; the flags word at offset 8
    // and the kind word at offset 12 are not part of it.
    if (size >= 8) return VMLoad<uint64_t>(at);
    if (size == 4) return VMLoad<uint32_t>(at);
    return 0;
}

// Valid only for a 16-byte ".v" entry; in a shorter entry offset 12 belongs to something else.
inline uint32_t KindAt(const uint8_t* at) {
    return VMLoad<uint32_t>(at + 12) & KIND_MASK;
}

// Wraps the bare record in a string value, because the release routine works on an RValue. A null
// record holds nothing and is skipped.
void ReleaseStringRecord(ValueString* record) {
    if (record == nullptr) return;
    RValue value;
    value.pString = record;
    value.kind = VALUE_STRING;
    RValue_ReleaseString(&value);
}

// Releases what an entry holds: the record of a ".s" entry, the counted
// payload of a ".v" entry. The entry is left as it was.
inline void ReleaseEntry(const uint8_t* at, uint32_t type) {
    // Goes by the declared type, not the resolved one, since the entry still has its declared
    // layout. As the entry keeps its old bytes, the caller must overwrite or drop it afterwards; a
    // second call would take the count down twice.
    if (type == kS) {
        ReleaseStringRecord(VMLoad<ValueString*>(at));
    } else if (type == kV && KindInMask(VMLoad<uint32_t>(at + 12), MASK_COUNTED)) {
        RValue value;
        std::memcpy(static_cast<void*>(&value), at, sizeof value);
        value.ReleaseIfCounted();
    }
}

// Gives an empty text for a null record or a record without text, so callers can parse and compare
// without a test of their own.
inline const char* TextOf(const ValueString* record) {
    return record != nullptr && record->text != nullptr ? record->text : "";
}
inline uint32_t LengthOf(const ValueString* record) {
    return record != nullptr && record->text != nullptr ? record->Length() : 0;
}
// A record without text reads as the empty text, which is all ASCII.
inline bool IsASCIIRecord(const ValueString* record) {
    return record == nullptr || record->text == nullptr || record->ascii;
}

// A new owned record (count 1) with room for length bytes of text and the
// terminating zero; the caller fills the text.
ValueString* NewStringRecord(uint32_t length) {
    // The size is widened to 64 bits before the 1 is added, so the largest length cannot wrap to
    // 0. The ascii flag is not set here: each caller sets it once the text is known.
    auto* text = static_cast<char*>(MEMORY_ALLOC(static_cast<uint64_t>(length) + 1));
    text[length] = 0;
    ValueString* record = new (MEMORY_ALLOC(sizeof(ValueString))) ValueString;
    record->text = text;
    record->refCount.store(1, std::memory_order_relaxed);
    // The kNotOwned bit is kept clear in the stored length, as the text was allocated for this
    // record.
    record->length = length & ~ValueString::kNotOwned;
    return record;
}

// Copies a zero-terminated text; the terminating zero is already in place from NewStringRecord, so
// only the characters are copied.
ValueString* NewStringCopy(const char* text) {
    const auto length = static_cast<uint32_t>(std::strlen(text));
    ValueString* record = NewStringRecord(length);
    std::memcpy(record->text, text, length);
    record->ascii = IsPlainASCII(text, length);
    return record;
}

// The longest text a record can describe.
constexpr uint64_t kMaxStringLength = 0x7FFFFFFEu;

// ---------------------------------------------------------------------------
// Errors. Operands still on the stack are released when the error throws;
// when it returns (errors no longer throw) the caller goes on.

// The entries an instruction consumes: the top entry and the one below it,
// by their declared types (the type byte of the word: right in the low
// nibble, left in the high one; a left type of ".e" for one operand).
// Passed by value, so the handlers keep it in registers.
struct Operands {
    // Points at the right operand, which was pushed last and so lies at the lowest address; the
    // left operand follows directly above it.
    uint8_t* stack;
    uint32_t types;

    uint32_t RightType() const { return types & 0xF; }
    uint32_t LeftType() const { return types >> 4; }
    // The left entry starts where the right one ends: with an int32 on the right it is at stack +
    // 4, with a ".v" at stack + 16.
    uint8_t* LeftAt() const { return stack + kEntrySize[RightType()]; }
};
constexpr uint32_t OneOperand(uint32_t type) {
    // The high nibble 0xF stands for an absent left operand. Its entry size is 0 and ReleaseEntry
    // does nothing for it, so ReleaseOperands also works for one-operand instructions.
    return 0xF0 | type;
}

// Leaves the bytes on the stack as they were, so the caller must either throw or return a stack
// pointer above both entries.
void ReleaseOperands(Operands operands) {
    ReleaseEntry(operands.stack, operands.RightType());
    ReleaseEntry(operands.LeftAt(), operands.LeftType());
}

// Releases the operands only on the throwing path. After a normal return they are still held, and
// the caller has to release them itself or go on using them.
[[gnu::cold, gnu::noinline]] void ReportFatal(Operands operands, const char* text) {
    try {
        VMFatalError("%s", text);
    } catch (...) {
        ReleaseOperands(operands);
        throw;
    }
}

// Works like ReportFatal. The text may point into an operand's record: the record is released in
// the catch block, when RaiseRuntimeError no longer needs it.
[[gnu::cold, gnu::noinline]] void ReportRuntime(Operands operands, const char* format, const char* text) {
    try {
        RaiseRuntimeError(format, text);
    } catch (...) {
        ReleaseOperands(operands);
        throw;
    }
}

constexpr const char* kToFloatFormat = "unable to convert string \"%s\" to float";
constexpr const char* kToInt64Format = "unable to convert string \"%s\" to int64";
constexpr const char* kToBoolFormat = "unable to convert string \"%s\" to bool";

// Text to number; a failure is raised as a runtime error and the value read
// (0 when nothing) is used when the error returns.
double ParseReal(Operands operands, const ValueString* record) {
    // The operands are not released here after a successful parse; the record still belongs to its
    // stack entry.
    const char* text = TextOf(record);
    double value = 0.0;
    if (!ParseRealString(text, &value)) [[unlikely]]
        ReportRuntime(operands, kToFloatFormat, text);
    return value;
}
// Reads the text as a whole number rather than through a double, so large int64 values are not
// rounded on the way.
int64_t ParseInt64(Operands operands, const ValueString* record) {
    const char* text = TextOf(record);
    bool failed = false;
    const int64_t value = StringToInt64Checked(text, false, &failed);
    if (failed) [[unlikely]]
        ReportRuntime(operands, kToInt64Format, text);
    return value;
}
bool ParseBool(Operands operands, const ValueString* record) {
    const char* text = TextOf(record);
    bool failed = false;
    const bool value = StringToBoolChecked(text, false, &failed);
    if (failed) [[unlikely]]
        ReportRuntime(operands, kToBoolFormat, text);
    return value;
}

// ---------------------------------------------------------------------------
// Operand values by resolved type.

struct Operand {
    uint64_t bits; // d: the double's bits; i, b: the low 32 bits; l: the value; s: the record
    // A stack type once resolved. While resolving it can also be kResolveSlowly, and the
    // comparison handler adds kOther, kIdentity and kUndefined.
    uint32_t type;
};

// Takes the low half and reads it as signed, so bits 0x00000000FFFFFFFF give -1.
inline int32_t Low32(uint64_t bits) {
    return static_cast<int32_t>(static_cast<uint32_t>(bits));
}

// T is the resolved type. Whatever is neither a double nor an int64 is read as a signed 32-bit
// integer, so a ".f" must not come here: its bits would be taken for a whole number. The binary
// slot tables give float pairs no slot, which keeps them out.
template <uint32_t T>
inline double AsReal(uint64_t bits) {
    if constexpr (T == kD)
        return std::bit_cast<double>(bits);
    else if constexpr (T == kL)
        return static_cast<double>(static_cast<int64_t>(bits));
    else
        return static_cast<double>(Low32(bits));
}
// Doubles are cut towards zero; int32 and bool payloads are sign-extended, so an int32 of -1 stays
// -1 although its upper payload bits are 0.
template <uint32_t T>
inline int64_t AsInt64(uint64_t bits) {
    if constexpr (T == kD)
        return DoubleToInt64Truncate(std::bit_cast<double>(bits));
    else if constexpr (T == kL)
        return static_cast<int64_t>(bits);
    else
        return Low32(bits);
}
// An int64 source would lose its upper half here, so the handlers use this for doubles, int32
// values and bools.
template <uint32_t T>
inline int32_t AsInt32(uint64_t bits) {
    if constexpr (T == kD)
        return DoubleToInt32Truncate(std::bit_cast<double>(bits));
    else
        return Low32(bits);
}
inline ValueString* AsString(uint64_t bits) {
    return std::bit_cast<ValueString*>(static_cast<uintptr_t>(bits));
}

// Wrapping integer arithmetic.
inline int32_t Add32(int32_t a, int32_t b) {
    // The sum is formed unsigned because signed overflow is undefined in C++. 2147483647 + 1 gives
    // -2147483648. The five functions after this one follow the same rule.
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t Sub32(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t Mul32(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
inline int64_t Add64(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
inline int64_t Sub64(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}
inline int64_t Mul64(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}
// Division and remainder by -1 never trap (VMQuotient32 and 64); the
// remainder by -1 is 0. The divisor is not 0.
inline int32_t Div32(int32_t a, int32_t b) {
    // The quotient of the smallest int32 and -1 does not fit an int32, which is why the plain
    // operator is not used here.
    return VMQuotient32(a, b);
}
inline int64_t Div64(int64_t a, int64_t b) {
    return VMQuotient64(a, b);
}
inline int32_t Mod32(int32_t a, int32_t b) {
    // The test for -1 comes first, because the smallest int32 % -1 is undefined in C++ even though
    // the mathematical remainder is 0.
    return b == -1 ? 0 : a % b;
}
inline int64_t Mod64(int64_t a, int64_t b) {
    // When both values fit 32 bits the remainder is the same, and the narrower division is usually
    // cheaper. The cast back and compare is the test for fitting.
    if (a == static_cast<int32_t>(a) && b == static_cast<int32_t>(b)) [[likely]]
        return Mod32(static_cast<int32_t>(a), static_cast<int32_t>(b));
    return b == -1 ? 0 : a % b;
}

// ---------------------------------------------------------------------------
// Results.

struct Result {
    // Holds the payload in the layout of the result type; a 4-byte slot receives just the low
    // half.
    uint64_t bits;
    uint32_t kind; // RValue kind; also tells a 4-byte raw result from an 8-byte one
};
inline Result Real(double value) {
    return {std::bit_cast<uint64_t>(value), VALUE_REAL};
}
// Widened through uint32_t, so the upper half is 0: -1 becomes 0x00000000FFFFFFFF. An RValue slot
// stores the full 8 bytes.
inline Result Int32(int32_t value) {
    return {static_cast<uint32_t>(value), VALUE_INT32};
}
inline Result Int64(int64_t value) {
    return {static_cast<uint64_t>(value), VALUE_INT64};
}
// The bits are the integer 1 or 0, as a raw ".b" entry holds them. A bool inside an RValue holds a
// double instead, so a bool result for a ".v" must not be built with this function; Convert shows
// the difference.
inline Result Bool(bool value) {
    return {value ? 1u : 0u, VALUE_BOOL};
}
// Passes on one count of the record: whoever writes the result to the stack makes that entry its
// holder.
inline Result String(ValueString* record) {
    return {static_cast<uint64_t>(std::bit_cast<uintptr_t>(record)), VALUE_STRING};
}

// Slot sizes by declared pair: 16 (an RValue), 8, 4, or 0 (no slot).
using SlotTable = std::array<uint8_t, 256>;
// Builds the table at compile time from three lists of pairs. A pair in none of them keeps 0,
// which makes the instruction an execution error.
constexpr SlotTable MakeSlots(std::initializer_list<uint8_t> values, std::initializer_list<uint8_t> eight,
                              std::initializer_list<uint8_t> four) {
    SlotTable table{};
    for (uint8_t pair : values)
        table[pair] = 16;
    for (uint8_t pair : eight)
        table[pair] = 8;
    for (uint8_t pair : four)
        table[pair] = 4;
    return table;
}

// Writes a result into its slot, whose last byte is just below base. An
// RValue slot keeps the flags word of the ".v" operand: in place when the
// left operand is one, copied from the right operand otherwise.
inline uint8_t* WriteResult(uint8_t* stack, uint8_t* base, uint32_t slot, uint32_t leftType, Result result) {
    // The result ends where the left operand ended. For an int32 left and a ".v" right, base is
    // stack + 20 and a 16-byte slot starts at stack + 4.
    uint8_t* const at = base - slot;
    if (slot == 16) {
        if (leftType != kV) {
            // The flags are read before the payload is stored, because the slot may overlap them:
            // in the int32 and ".v" case the payload covers stack + 4 to stack + 11, and the flags
            // lie at stack + 8. With a ".v" on the left the slot is that operand's own entry and
            // its flags are already in place.
            const uint32_t flags = VMLoad<uint32_t>(stack + 8);
            VMStore<uint32_t>(at + 8, flags);
        }
        VMStore<uint64_t>(at, result.bits);
        VMStore<uint32_t>(at + 12, result.kind);
    } else if (slot == 8) {
        VMStore<uint64_t>(at, result.bits);
    } else {
        VMStore<uint32_t>(at, static_cast<uint32_t>(result.bits));
    }
    return at;
}

// ---------------------------------------------------------------------------
// The binary scheme.

enum class Outcome {
    // The result is filled in; the operands are still held and the caller releases them.
    kDone,
    kNoOperation, // the resolved pair has no operation: execution error
    kStopped,     // an error was reported and returned: nothing is written
};

// The texts of one handler.
struct BinaryTexts {
    // [0] right operand, [1] left operand; by error: array, pointer, undefined, other kinds.
    const char* operand[2][4];
    const char* stringOperand;       // a text that is not a number, after the runtime error
    const char* stringRightVariable; // the same for a string variable on the right
    const char* execution;
    const char* divideByZero;
};

// The order must match the second index of BinaryTexts::operand and the order in which
// OPERAND_TEXTS lists its messages.
enum OperandError { kArrayUse = 0, kPointerUse = 1, kUndefinedUse = 2, kMalformed = 3 };

// The operand messages "<handler> <prefix> <text>" of the right and the left operand.
// clang-format off
#define OPERAND_TEXTS(name, right, left)                                                        \
    {{name " " right " illegal array use", name " " right " illegal pointer use",              \
      name " " right " undefined value", name " " right " Malformed variable"},                \
     {name " " left " illegal array use", name " " left " illegal pointer use",                \
      name " " left " undefined value", name " " left " Malformed variable"}}
// clang-format on

// A string operand of a handler that computes with numbers only: its text
// is read as a number. A text that is not one raises the runtime error and
// then the handler's fatal error; when both return, the value read is used.
void ResolveString(Operands operands, const char* cannotOperate, Operand& operand) {
    // The record is not released here. Since bits stops being the record once the number is
    // stored, the later release has to read the record from the stack entry again, as ReleaseEntry
    // does.
    const ValueString* record = AsString(operand.bits);
    double value = 0.0;
    if (!ParseRealString(TextOf(record), &value)) [[unlikely]] {
        // Two reports follow each other: the conversion error with the text, then the handler's
        // own message. If either throws, the operands have been released by then; if both return,
        // the number read, or 0, is used.
        ReportRuntime(operands, kToFloatFormat, TextOf(record));
        ReportFatal(operands, cannotOperate);
    }
    operand.bits = std::bit_cast<uint64_t>(value);
    operand.type = kD;
}

// Resolves a ".v" operand at `at` by its kind. With keepStrings a string
// stays a string (".s"); otherwise its text is read as a number. After an
// error that returns, the operand stays unresolved (".v").
template <bool keepStrings>
void ResolveValue(Operands operands, const BinaryTexts& texts, int side, const uint8_t* at,
                  Operand& operand) {
    // Real and bool values share the double payload, so just the type is set for them. An operand
    // left as ".v" by a returned error gives a pair with the digit 5, which no Compute has a case
    // for, so an execution error follows.
    switch (KindAt(at)) {
    case VALUE_REAL:
    case VALUE_BOOL:
        operand.type = kD;
        return;
    case VALUE_INT32:
        // The number occupies the low 4 bytes of the payload; the upper half is cleared so that it
        // cannot reach a result.
        operand.bits = static_cast<uint32_t>(operand.bits);
        operand.type = kI;
        return;
    case VALUE_INT64:
        operand.type = kL;
        return;
    case VALUE_STRING:
        if constexpr (keepStrings)
            operand.type = kS;
        else
            ResolveString(operands,
                          side == 0 && texts.stringRightVariable != nullptr ? texts.stringRightVariable
                                                                            : texts.stringOperand,
                          operand);
        return;
    case VALUE_ARRAY:
        ReportFatal(operands, texts.operand[side][kArrayUse]);
        return;
    case VALUE_PTR:
        ReportFatal(operands, texts.operand[side][kPointerUse]);
        return;
    case VALUE_UNDEFINED:
        ReportFatal(operands, texts.operand[side][kUndefinedUse]);
        return;
    default:
        ReportFatal(operands, texts.operand[side][kMalformed]);
        return;
    }
}

// The resolved type of a ".v" operand by kind, for the common kinds; the
// others (strings read as numbers, and the errors) take the slow path.
constexpr uint32_t kResolveSlowly = 0xFF;
// Starts with the slow marker in each place and then enters the kinds that need no parsing and no
// report. A string is entered only for handlers that keep strings.
constexpr std::array<uint8_t, 16> MakeValueTypes(bool keepStrings) {
    std::array<uint8_t, 16> types{};
    for (uint8_t& type : types)
        type = kResolveSlowly;
    types[VALUE_REAL] = kD;
    types[VALUE_BOOL] = kD;
    types[VALUE_INT32] = kI;
    types[VALUE_INT64] = kL;
    if (keepStrings) types[VALUE_STRING] = kS;
    return types;
}
template <bool keepStrings>
constexpr std::array<uint8_t, 16> kValueTypes = MakeValueTypes(keepStrings);

template <bool keepStrings>
inline uint32_t ValueType(const uint8_t* at) {
    // The mask can leave kinds of 16 and more, so the bound is tested before the table is read.
    const uint32_t kind = KindAt(at);
    return kind < 16 ? kValueTypes<keepStrings>[kind] : kResolveSlowly;
}

// The slow half of resolving one operand: a ".v" of another kind, or a raw
// string in a handler that computes with numbers only.
template <bool keepStrings>
[[gnu::noinline]] Operand ResolveSlowly(Operands operands, const BinaryTexts& texts, int side,
                                        const uint8_t* at, Operand operand) {
    // The operand arrives with its declared type, so kS means a raw string entry and otherwise it
    // is a ".v". Handlers that keep strings do not send raw strings here.
    if (operand.type == kS)
        ResolveString(operands, texts.stringOperand, operand);
    else
        ResolveValue<keepStrings>(operands, texts, side, at, operand);
    return operand;
}

// Runs a binary instruction with handler H: H::kSlots (declared pair to slot
// size), H::kTexts, H::kKeepStrings and H::Compute (resolved pair to result).
template <class H>
inline uint8_t* RunBinary(uint32_t word, uint8_t* stack) {
    // Byte 2 of the word holds the declared types, right in the low nibble. For 0x52 the right
    // entry is an int32 at stack, the left a ".v" at stack + 4, and base is stack + 20, just past
    // both.
    const uint32_t declared = (word >> 16) & 0xFF;
    const uint32_t rightType = declared & 0xF;
    const uint32_t leftType = declared >> 4;
    uint8_t* const leftAt = stack + kEntrySize[rightType];
    uint8_t* const base = leftAt + kEntrySize[leftType];
    const Operands operands{stack, declared};

    Operand right{LoadPayload(stack, kEntrySize[rightType]), rightType};
    Operand left{LoadPayload(leftAt, kEntrySize[leftType]), leftType};
    // Plain number pairs hold nothing to resolve or to release, so the one test skips both steps
    // for them.
    const bool holding = (((1u << rightType) | (1u << leftType)) & kHoldingTypes) != 0;
    if (holding) {
        // A raw string stays one where strings are kept.
        constexpr uint32_t kRawString = H::kKeepStrings ? kS : kResolveSlowly;
        if (rightType == kV)
            right.type = ValueType<H::kKeepStrings>(stack);
        else if (rightType == kS)
            right.type = kRawString;
        if (leftType == kV)
            left.type = ValueType<H::kKeepStrings>(leftAt);
        else if (leftType == kS)
            left.type = kRawString;
        // The declared type is put back before the slow path, because the resolved type is merely
        // the marker at this point. The right operand is resolved first, so when both are bad its
        // error is the first to be reported.
        if (right.type == kResolveSlowly) [[unlikely]]
            right = ResolveSlowly<H::kKeepStrings>(operands, H::kTexts, 0, stack, {right.bits, rightType});
        if (left.type == kResolveSlowly) [[unlikely]]
            left = ResolveSlowly<H::kKeepStrings>(operands, H::kTexts, 1, leftAt, {left.bits, leftType});
    }

    // Looked up by the declared pair, while Compute gets the resolved one. A pair without a slot
    // still had its operands resolved, so an operand error is reported before the execution error.
    const uint32_t slot = H::kSlots[declared];
    Result result{0, 0};
    Outcome outcome = Outcome::kNoOperation;
    if (slot != 0) [[likely]]
        outcome = H::Compute(operands, word, (left.type << 4) | right.type, left, right, result);
    if (outcome != Outcome::kDone) [[unlikely]] {
        // kStopped means that Compute has already reported its error, so no second one is raised.
        if (outcome == Outcome::kNoOperation) ReportFatal(operands, H::kTexts.execution);
        // The error returned: the code has ended; the operands are dropped.
        ReleaseOperands(operands);
        // Both entries are dropped and no result is pushed.
        return base;
    }
    // The release must come before WriteResult, whose slot overlaps the entries and would
    // overwrite the pointers to be released. A result that reuses an operand's record needs a
    // count of its own to survive this; Concatenate adds one.
    if (holding) {
        ReleaseEntry(stack, rightType);
        ReleaseEntry(leftAt, leftType);
    }
    return WriteResult(stack, base, slot, leftType, result);
}

// The pairs of doubles, int32 and int64 values that divide.
inline bool IsNumberPair(uint32_t pair) {
    // Bools, strings and unresolved values are left out, so rem and mod answer them with an
    // execution error and not with a division by zero.
    switch (pair) {
    case 0x00:
    case 0x02:
    case 0x03:
    case 0x20:
    case 0x30:
    case 0x22:
    case 0x23:
    case 0x32:
    case 0x33:
        return true;
    default:
        return false;
    }
}

// True when the right operand of pair is an integer 0, or a double whose
// magnitude is below limit.
inline bool RejectsDivisor(uint32_t pair, const Operand& r, double limit) {
    // Call it after IsNumberPair: for types other than double and int64 it looks at the low 32
    // bits alone. With a limit of 1.0 a divisor of 0.5 is rejected and -1.0 is accepted. NaN
    // passes, since a comparison with it is false.
    switch (pair & 0xF) {
    case kD:
        return std::fabs(std::bit_cast<double>(r.bits)) < limit;
    case kL:
        return r.bits == 0;
    default:
        return static_cast<uint32_t>(r.bits) == 0;
    }
}

// An integer divisor of 0 or a double divisor the handler rejects: the
// error is reported before anything is divided.
[[gnu::cold, gnu::noinline]] Outcome DivideByZero(Operands operands, const BinaryTexts& texts) {
    // Reached again only when errors return; kStopped then tells the caller to drop the operands
    // without a further report.
    ReportFatal(operands, texts.divideByZero);
    return Outcome::kStopped;
}

// The cases of pairs that combine as doubles: 00 02 03 20 30.
#define REAL_CASES(OP)                                                                                       \
    case 0x00:                                                                                               \
        out = Real(AsReal<kD>(l.bits) OP AsReal<kD>(r.bits));                                                \
        return Outcome::kDone;                                                                               \
    case 0x02:                                                                                               \
        out = Real(AsReal<kD>(l.bits) OP AsReal<kI>(r.bits));                                                \
        return Outcome::kDone;                                                                               \
    case 0x03:                                                                                               \
        out = Real(AsReal<kD>(l.bits) OP AsReal<kL>(r.bits));                                                \
        return Outcome::kDone;                                                                               \
    case 0x20:                                                                                               \
        out = Real(AsReal<kI>(l.bits) OP AsReal<kD>(r.bits));                                                \
        return Outcome::kDone;                                                                               \
    case 0x30:                                                                                               \
        out = Real(AsReal<kL>(l.bits) OP AsReal<kD>(r.bits));                                                \
        return Outcome::kDone;

// The cases of integer pairs: 22 as int32, 23 32 33 as int64.
#define INTEGER_CASES(OP32, OP64)                                                                            \
    case 0x22:                                                                                               \
        out = Int32(OP32(AsInt32<kI>(l.bits), AsInt32<kI>(r.bits)));                                         \
        return Outcome::kDone;                                                                               \
    case 0x23:                                                                                               \
        out = Int64(OP64(AsInt64<kI>(l.bits), AsInt64<kL>(r.bits)));                                         \
        return Outcome::kDone;                                                                               \
    case 0x32:                                                                                               \
        out = Int64(OP64(AsInt64<kL>(l.bits), AsInt64<kI>(r.bits)));                                         \
        return Outcome::kDone;                                                                               \
    case 0x33:                                                                                               \
        out = Int64(OP64(AsInt64<kL>(l.bits), AsInt64<kL>(r.bits)));                                         \
        return Outcome::kDone;

// Used by sub. A string next to a ".v" has a slot and is computed after parsing, but a string next
// to a raw number has none and ends as an execution error.
constexpr SlotTable kArithSlots = MakeSlots({0x05, 0x25, 0x35, 0x50, 0x52, 0x53, 0x55, 0x56, 0x65},
                                            {0x00, 0x02, 0x03, 0x20, 0x23, 0x30, 0x32, 0x33}, {0x22});
// Unlike the table for sub it has no string pairs, so div, rem and mod accept a string only inside
// a ".v".
constexpr SlotTable kDivideSlots = MakeSlots({0x05, 0x25, 0x35, 0x50, 0x52, 0x53, 0x55},
                                             {0x00, 0x02, 0x03, 0x20, 0x23, 0x30, 0x32, 0x33}, {0x22});
// Bools may stand beside a bool or a ".v". A raw bool beside a raw number has no slot, so
// ComputeBitwise meets the mixed pairs 0x04 and 0x40 only through a ".v" that holds a double.
constexpr SlotTable kBitwiseSlots = MakeSlots({0x05, 0x25, 0x35, 0x45, 0x50, 0x52, 0x53, 0x54, 0x55},
                                              {0x00, 0x02, 0x03, 0x20, 0x23, 0x30, 0x32, 0x33}, {0x22, 0x44});
// Leaves out 0x45 and 0x54, so xor takes a bool only beside another bool.
constexpr SlotTable kXorSlots = MakeSlots({0x05, 0x25, 0x35, 0x50, 0x52, 0x53, 0x55},
                                          {0x00, 0x02, 0x03, 0x20, 0x23, 0x30, 0x32, 0x33}, {0x22, 0x44});
constexpr SlotTable kShiftSlots =
    MakeSlots({0x05, 0x25, 0x50, 0x52, 0x55}, {0x00, 0x02, 0x03, 0x20, 0x23, 0x30, 0x32, 0x33}, {0x22, 0x44});

// ---- add ----

// The joined text. A left operand that only its stack entry holds, with a
// text of its own, is appended to in place and becomes the result: it gains
// the count that releasing the operands takes back.
ValueString* Concatenate(Operands operands, ValueString* left, const ValueString* right) {
    const uint32_t leftLength = LengthOf(left);
    const uint32_t rightLength = LengthOf(right);
    // The sum is formed in 64 bits, as two 32-bit lengths could wrap. The null result becomes
    // kStopped in the handler.
    if (static_cast<uint64_t>(leftLength) + rightLength > kMaxStringLength) [[unlikely]] {
        ReportFatal(operands, "DoAdd :: Execution Error");
        return nullptr;
    }
    // For "ab" + "cd" with "ab" held by its entry alone, the text grows to "abcd" in the same
    // record. Its count goes from 1 to 2 here and back to 1 when the operands are released,
    // leaving one count for the result entry.
    if (left != nullptr &&
        AppendToUniqueString(left, rightLength != 0 ? right->text : "", rightLength, IsASCIIRecord(right))) {
        left->refCount.fetch_add(1, std::memory_order_relaxed);
        return left;
    }
    // The left text is shared or cannot be extended, so both texts are copied to a new record and
    // the operands stay unchanged.
    ValueString* record = NewStringRecord(leftLength + rightLength);
    if (leftLength != 0) std::memcpy(record->text, left->text, leftLength);
    if (rightLength != 0) std::memcpy(record->text + leftLength, right->text, rightLength);
    record->ascii = IsASCIIRecord(left) && IsASCIIRecord(right);
    return record;
}

// Keeps strings so that two of them can be joined. With a number on the left and a string on the
// right, the text is read as that number's type: int32 3 + "5" is 8. A string on the left with a
// number on the right has no case and is an execution error.
struct AddHandler {
    static constexpr bool kKeepStrings = true;
    static constexpr SlotTable kSlots =
        MakeSlots({0x05, 0x25, 0x35, 0x50, 0x52, 0x53, 0x55, 0x56, 0x65},
                  {0x00, 0x02, 0x03, 0x06, 0x20, 0x23, 0x30, 0x32, 0x33, 0x36, 0x66}, {0x22, 0x26});
    // The two string messages are null because strings are kept and so are never forced into
    // numbers; there is no divisor, hence no message for one.
    static constexpr BinaryTexts kTexts{OPERAND_TEXTS("DoAdd", ":1:", ":2:"), nullptr, nullptr,
                                        "DoAdd :: Execution Error", nullptr};

    [[gnu::always_inline]] static Outcome Compute(Operands operands, uint32_t, uint32_t pair,
                                                  const Operand& l, const Operand& r, Result& out) {
        switch (pair) {
            REAL_CASES(+)
            INTEGER_CASES(Add32, Add64)
        case 0x06:
            out = Real(AsReal<kD>(l.bits) + ParseReal(operands, AsString(r.bits)));
            return Outcome::kDone;
        case 0x26:
            // The text is read as an int64 and reduced to its low word before adding, so the
            // result keeps the left operand's int32 type.
            out = Int32(Add32(AsInt32<kI>(l.bits), LowWord(ParseInt64(operands, AsString(r.bits)))));
            return Outcome::kDone;
        case 0x36:
            out = Int64(Add64(AsInt64<kL>(l.bits), ParseInt64(operands, AsString(r.bits))));
            return Outcome::kDone;
        case 0x66: {
            // The null record means that the length error was reported and returned.
            ValueString* record = Concatenate(operands, AsString(l.bits), AsString(r.bits));
            if (record == nullptr) return Outcome::kStopped;
            out = String(record);
            return Outcome::kDone;
        }
        default:
            return Outcome::kNoOperation;
        }
    }
};

// ---- sub ----

struct SubHandler {
    static constexpr bool kKeepStrings = false;
    static constexpr const SlotTable& kSlots = kArithSlots;
    static constexpr BinaryTexts kTexts{OPERAND_TEXTS("DoSub", ":1:", ":2:"),
                                        "DoSub :: Execution Engine - Cannot operate on string type", nullptr,
                                        "DoSub:: Execution Error", nullptr};

    [[gnu::always_inline]] static Outcome Compute(Operands, uint32_t, uint32_t pair, const Operand& l,
                                                  const Operand& r, Result& out) {
        switch (pair) {
            REAL_CASES(-)
            INTEGER_CASES(Sub32, Sub64)
        default:
            return Outcome::kNoOperation;
        }
    }
};

// ---- mul ----

// The text of record repeated count times (none for count <= 0).
ValueString* Repeat(Operands operands, const ValueString* record, int32_t count) {
    const uint32_t length = LengthOf(record);
    // A count of 0 or less gives a total of 0 and so an empty text. Both factors are widened
    // first, so the product cannot wrap before the limit is tested.
    const uint64_t total = count > 0 ? static_cast<uint64_t>(length) * static_cast<uint64_t>(count) : 0;
    if (total > kMaxStringLength) [[unlikely]] {
        ReportFatal(operands, "DoMul :: Execution Error");
        return nullptr;
    }
    ValueString* result = NewStringRecord(static_cast<uint32_t>(total));
    // For "ab" and a count of 3 the total is 6 and the copies go to offsets 0, 2 and 4. An empty
    // text has a total of 0, so the loop is not entered with a step of 0.
    for (uint64_t at = 0; at < total; at += length)
        std::memcpy(result->text + at, record->text, length);
    result->ascii = total == 0 || IsASCIIRecord(record);
    return result;
}

// A string on the right is repeated as often as the number on the left says, so 3 * "ab" is
// "ababab". This works when at least one operand is a ".v", as the raw pairs 0x06 and 0x26 have no
// slot. An int64 count has no case.
struct MulHandler {
    static constexpr bool kKeepStrings = true;
    static constexpr SlotTable kSlots =
        MakeSlots({0x05, 0x25, 0x35, 0x50, 0x52, 0x53, 0x55, 0x56, 0x65},
                  {0x00, 0x02, 0x03, 0x20, 0x23, 0x30, 0x32, 0x33, 0x66}, {0x22});
    static constexpr BinaryTexts kTexts{
        {{"illegal array use", "illegal pointer use", "undefined value", "Variable is malformed"},
         {"Variable is malformed", "illegal pointer use", "undefined value", "Variable is malformed"}},
        nullptr,
        nullptr,
        "DoMul :: Execution Error",
        nullptr};

    [[gnu::always_inline]] static Outcome Compute(Operands operands, uint32_t, uint32_t pair,
                                                  const Operand& l, const Operand& r, Result& out) {
        switch (pair) {
            REAL_CASES(*)
            INTEGER_CASES(Mul32, Mul64)
        case 0x06:
        case 0x26: {
            // A double count is cut towards zero, so 2.9 repeats the text twice.
            const int32_t count = pair == 0x06 ? AsInt32<kD>(l.bits) : AsInt32<kI>(l.bits);
            ValueString* record = Repeat(operands, AsString(r.bits), count);
            if (record == nullptr) return Outcome::kStopped;
            out = String(record);
            return Outcome::kDone;
        }
        default:
            return Outcome::kNoOperation;
        }
    }
};

// ---- div ----

struct DivHandler {
    // Pairs with a double divide as floating point without a test of the divisor, so 1.0 / 0.0 is
    // infinity. Integer pairs give an integer quotient, so they test for 0 first.
    static constexpr bool kKeepStrings = false;
    static constexpr const SlotTable& kSlots = kDivideSlots;
    static constexpr BinaryTexts kTexts{OPERAND_TEXTS("DoDiv", ":1:", ":2:"),
                                        "DoDiv :: Execution Engine - Cannot operate on string type",
                                        "DoDiv :1: Execution Engine - Cannot operate on string type",
                                        "DoDiv :: Execution Error", "DoDiv :: Divide by zero"};

    [[gnu::always_inline]] static Outcome Compute(Operands operands, uint32_t, uint32_t pair,
                                                  const Operand& l, const Operand& r, Result& out) {
        switch (pair) {
            REAL_CASES(/)
        case 0x22: {
            const int32_t divisor = AsInt32<kI>(r.bits);
            if (divisor == 0) return DivideByZero(operands, kTexts);
            out = Int32(Div32(AsInt32<kI>(l.bits), divisor));
            return Outcome::kDone;
        }
        case 0x23:
        case 0x32:
        case 0x33: {
            // The low digit of the pair is the divisor's type and the high digit the dividend's;
            // the int32 side is sign-extended before the 64-bit division.
            const int64_t divisor = (pair & 0xF) == kL ? AsInt64<kL>(r.bits) : AsInt64<kI>(r.bits);
            if (divisor == 0) return DivideByZero(operands, kTexts);
            const int64_t dividend = (pair >> 4) == kL ? AsInt64<kL>(l.bits) : AsInt64<kI>(l.bits);
            out = Int64(Div64(dividend, divisor));
            return Outcome::kDone;
        }
        default:
            return Outcome::kNoOperation;
        }
    }
};

// ---- rem (the integer quotient) ----

struct RemHandler {
    static constexpr bool kKeepStrings = false;
    static constexpr const SlotTable& kSlots = kDivideSlots;
    static constexpr BinaryTexts kTexts{OPERAND_TEXTS("DoRem", ":1:", ":2:"),
                                        "DoRem :: Execution Engine - Cannot operate on string type",
                                        "DoRem :1: Execution Engine - Cannot operate on string type",
                                        "DoRem :: Execution Error", "DoRem :: Divide by zero"};

    [[gnu::always_inline]] static Outcome Compute(Operands operands, uint32_t, uint32_t pair,
                                                  const Operand& l, const Operand& r, Result& out) {
        // The pair is tested before the divisor, because RejectsDivisor would take the low bits of
        // an operand that is no number for an int32.
        if (!IsNumberPair(pair)) return Outcome::kNoOperation;
        // A double divisor below 1 in magnitude truncates to 0.
        if (RejectsDivisor(pair, r, 1.0)) return DivideByZero(operands, kTexts);
        switch (pair) {
        case 0x00:
            // Both doubles are cut to whole numbers before dividing: 7.9 and 2.5 become 7 and 2,
            // and the result is 3.0.
            out = Real(static_cast<double>(Div64(AsInt64<kD>(l.bits), AsInt64<kD>(r.bits))));
            return Outcome::kDone;
        case 0x02:
            out = Real(static_cast<double>(Div64(AsInt64<kD>(l.bits), AsInt64<kI>(r.bits))));
            return Outcome::kDone;
        case 0x30:
            out = Real(static_cast<double>(Div64(AsInt64<kL>(l.bits), AsInt64<kD>(r.bits))));
            return Outcome::kDone;
        case 0x20:
            // Worked in 32 bits, following the int32 on the left; the other pairs with a double
            // use 64 bits.
            out = Real(static_cast<double>(Div32(AsInt32<kI>(l.bits), AsInt32<kD>(r.bits))));
            return Outcome::kDone;
        case 0x03:
            out = Int64(Div64(AsInt64<kD>(l.bits), AsInt64<kL>(r.bits)));
            return Outcome::kDone;
        case 0x22:
            out = Int32(Div32(AsInt32<kI>(l.bits), AsInt32<kI>(r.bits)));
            return Outcome::kDone;
        case 0x23:
            out = Int64(Div64(AsInt64<kI>(l.bits), AsInt64<kL>(r.bits)));
            return Outcome::kDone;
        case 0x32:
            out = Int64(Div64(AsInt64<kL>(l.bits), AsInt64<kI>(r.bits)));
            return Outcome::kDone;
        case 0x33:
            out = Int64(Div64(AsInt64<kL>(l.bits), AsInt64<kL>(r.bits)));
            return Outcome::kDone;
        default:
            return Outcome::kNoOperation;
        }
    }
};

// ---- mod ----

struct ModHandler {
    static constexpr bool kKeepStrings = false;
    static constexpr const SlotTable& kSlots = kDivideSlots;
    static constexpr BinaryTexts kTexts{OPERAND_TEXTS("DoMod", ":1:", ":2:"),
                                        "DoMod :: Execution Engine - Cannot operate on string type", nullptr,
                                        "DoMod :: Execution Error", "DoMod :: Divide by zero"};

    [[gnu::always_inline]] static Outcome Compute(Operands operands, uint32_t, uint32_t pair,
                                                  const Operand& l, const Operand& r, Result& out) {
        if (!IsNumberPair(pair)) return Outcome::kNoOperation;
        // A much smaller limit than in rem, because doubles are not cut to integers here: 5.5 mod
        // 0.5 is a valid operation. For integer pairs this test also provides the nonzero divisor
        // that Mod32 and Mod64 require.
        if (RejectsDivisor(pair, r, 1e-10)) return DivideByZero(operands, kTexts);
        switch (pair) {
        case 0x00:
            out = Real(RealRemainder(AsReal<kD>(l.bits), AsReal<kD>(r.bits)));
            return Outcome::kDone;
        case 0x02:
            out = Real(RealRemainder(AsReal<kD>(l.bits), AsReal<kI>(r.bits)));
            return Outcome::kDone;
        case 0x03:
            out = Real(RealRemainder(AsReal<kD>(l.bits), AsReal<kL>(r.bits)));
            return Outcome::kDone;
        case 0x20:
            out = Real(RealRemainder(AsReal<kI>(l.bits), AsReal<kD>(r.bits)));
            return Outcome::kDone;
        case 0x30:
            out = Real(RealRemainder(AsReal<kL>(l.bits), AsReal<kD>(r.bits)));
            return Outcome::kDone;
            INTEGER_CASES(Mod32, Mod64)
        default:
            return Outcome::kNoOperation;
        }
    }
};

// ---- and, or, xor ----

// Bitwise operations: pairs with a double work on the operands truncated to
// int64 and give a double.
template <typename Op, bool withBool>
[[gnu::always_inline]] inline Outcome ComputeBitwise(uint32_t pair, const Operand& l, const Operand& r,
                                                     Result& out) {
    // Op supplies the 64-bit operation, the meaning of a bool beside a double, and the logical
    // form for two bools. Fractions are lost: 6.9 and 3.2 under "and" give 6 & 3 = 2, returned as
    // 2.0.
    const Op op;
    switch (pair) {
    case 0x00:
        out = Real(static_cast<double>(op(AsInt64<kD>(l.bits), AsInt64<kD>(r.bits))));
        return Outcome::kDone;
    case 0x02:
        out = Real(static_cast<double>(op(AsInt64<kD>(l.bits), AsInt64<kI>(r.bits))));
        return Outcome::kDone;
    case 0x03:
        out = Real(static_cast<double>(op(AsInt64<kD>(l.bits), AsInt64<kL>(r.bits))));
        return Outcome::kDone;
    case 0x20:
        out = Real(static_cast<double>(op(AsInt64<kI>(l.bits), AsInt64<kD>(r.bits))));
        return Outcome::kDone;
    case 0x30:
        out = Real(static_cast<double>(op(AsInt64<kL>(l.bits), AsInt64<kD>(r.bits))));
        return Outcome::kDone;
    case 0x04:
        // Xor sets withBool to false, so a bool beside a double is an execution error there.
        if (!withBool) return Outcome::kNoOperation;
        out = Real(static_cast<double>(op(AsInt64<kD>(l.bits), Op::BoolOperand(Low32(r.bits)))));
        return Outcome::kDone;
    case 0x40:
        if (!withBool) return Outcome::kNoOperation;
        out = Real(static_cast<double>(op(Op::BoolOperand(Low32(l.bits)), AsInt64<kD>(r.bits))));
        return Outcome::kDone;
    case 0x22:
        // The operation runs on sign-extended values and is cut back. That loses nothing, since
        // each bit of a bitwise result depends only on the operand bits in the same place.
        out = Int32(static_cast<int32_t>(op(AsInt32<kI>(l.bits), AsInt32<kI>(r.bits))));
        return Outcome::kDone;
    case 0x23:
        out = Int64(op(AsInt64<kI>(l.bits), AsInt64<kL>(r.bits)));
        return Outcome::kDone;
    case 0x32:
        out = Int64(op(AsInt64<kL>(l.bits), AsInt64<kI>(r.bits)));
        return Outcome::kDone;
    case 0x33:
        out = Int64(op(AsInt64<kL>(l.bits), AsInt64<kL>(r.bits)));
        return Outcome::kDone;
    case 0x44:
        // Each side is first reduced to zero or nonzero, so the result is exactly 1 or 0 even if a
        // ".b" entry holds another number: 2 and 1 under "and" give 1, where the bitwise result
        // would be 0.
        out = Bool(Op::Logical(Low32(l.bits) != 0, Low32(r.bits) != 0));
        return Outcome::kDone;
    default:
        return Outcome::kNoOperation;
    }
}

// The static members and the call operator form the interface ComputeBitwise expects; OrOp and
// XorOp provide the same three.
struct AndOp {
    int64_t operator()(int64_t a, int64_t b) const { return a & b; }
    // A ".b" beside a double counts as its 32-bit value.
    static int64_t BoolOperand(int32_t value) { return value; }
    static bool Logical(bool a, bool b) { return a && b; }
};
struct OrOp {
    int64_t operator()(int64_t a, int64_t b) const { return a | b; }
    // A ".b" beside a double counts 1 when it is 1, else 0.
    static int64_t BoolOperand(int32_t value) { return value == 1 ? 1 : 0; }
    static bool Logical(bool a, bool b) { return a || b; }
};
struct XorOp {
    int64_t operator()(int64_t a, int64_t b) const { return a ^ b; }
    // Must exist although xor takes no bool beside a double: ComputeBitwise tests withBool with an
    // ordinary if, so the call is still compiled.
    static int64_t BoolOperand(int32_t value) { return value; }
    static bool Logical(bool a, bool b) { return a != b; }
};

struct AndHandler {
    static constexpr bool kKeepStrings = false;
    static constexpr const SlotTable& kSlots = kBitwiseSlots;
    static constexpr BinaryTexts kTexts{OPERAND_TEXTS("DoAnd", ":1:", ":2:"),
                                        "DoAnd :: Execution Engine - Cannot operate on string type", nullptr,
                                        "DoAnd :: Execution Error", nullptr};
    [[gnu::always_inline]] static Outcome Compute(Operands, uint32_t, uint32_t pair, const Operand& l,
                                                  const Operand& r, Result& out) {
        return ComputeBitwise<AndOp, true>(pair, l, r, out);
    }
};
struct OrHandler {
    static constexpr bool kKeepStrings = false;
    static constexpr const SlotTable& kSlots = kBitwiseSlots;
    static constexpr BinaryTexts kTexts{OPERAND_TEXTS("DoOr", ":1:", ":2:"),
                                        "DoOr :: Execution Engine - Cannot operate on string type", nullptr,
                                        "DoOr :: Execution Error", nullptr};
    [[gnu::always_inline]] static Outcome Compute(Operands, uint32_t, uint32_t pair, const Operand& l,
                                                  const Operand& r, Result& out) {
        return ComputeBitwise<OrOp, true>(pair, l, r, out);
    }
};
struct XorHandler {
    static constexpr bool kKeepStrings = false;
    static constexpr const SlotTable& kSlots = kXorSlots;
    static constexpr BinaryTexts kTexts{OPERAND_TEXTS("DoXor", ":1:", ":2:"),
                                        "DoXor :: Execution Engine - Cannot operate on string type", nullptr,
                                        "DoXor :: Execution Error", nullptr};
    [[gnu::always_inline]] static Outcome Compute(Operands, uint32_t, uint32_t pair, const Operand& l,
                                                  const Operand& r, Result& out) {
        return ComputeBitwise<XorOp, false>(pair, l, r, out);
    }
};

// ---- shl, shr ----

// 64-bit shifts for 00 02 03 30 (a double result) and 23 32 33 (int64);
// 32-bit shifts for 20 (a double result) and 22 (int32). Counts are taken
// modulo the width.
template <class Shift>
[[gnu::always_inline]] inline Outcome ComputeShift(uint32_t word, uint32_t pair, const Operand& l,
                                                   const Operand& r, Result& out) {
    // Shift provides the wide and narrow shifts and their conversions to double. The left type
    // chooses the width, except that an int32 on the left is widened when the count is an int64.
    // The word is passed on because the right shift reads a flag in it.
    int64_t value64 = 0;
    int32_t value32 = 0;
    switch (pair) {
    case 0x00:
        value64 = Shift::Wide(AsInt64<kD>(l.bits), AsInt64<kD>(r.bits), word);
        out = Real(Shift::WideToReal(value64));
        return Outcome::kDone;
    case 0x02:
        value64 = Shift::Wide(AsInt64<kD>(l.bits), AsInt64<kI>(r.bits), word);
        out = Real(Shift::WideToReal(value64));
        return Outcome::kDone;
    case 0x03:
        value64 = Shift::Wide(AsInt64<kD>(l.bits), AsInt64<kL>(r.bits), word);
        out = Real(Shift::WideToReal(value64));
        return Outcome::kDone;
    case 0x30:
        value64 = Shift::Wide(AsInt64<kL>(l.bits), AsInt64<kD>(r.bits), word);
        out = Real(Shift::WideToReal(value64));
        return Outcome::kDone;
    case 0x23:
        out = Int64(Shift::Wide(AsInt64<kI>(l.bits), AsInt64<kL>(r.bits), word));
        return Outcome::kDone;
    case 0x32:
        out = Int64(Shift::Wide(AsInt64<kL>(l.bits), AsInt64<kI>(r.bits), word));
        return Outcome::kDone;
    case 0x33:
        out = Int64(Shift::Wide(AsInt64<kL>(l.bits), AsInt64<kL>(r.bits), word));
        return Outcome::kDone;
    case 0x20:
        // An int32 shifted by a double stays a 32-bit shift, so bits leaving the low word are lost
        // before the result becomes a double.
        value32 = Shift::Narrow(AsInt32<kI>(l.bits), AsInt32<kD>(r.bits), word);
        out = Real(Shift::NarrowToReal(value32));
        return Outcome::kDone;
    case 0x22:
        out = Int32(Shift::Narrow(AsInt32<kI>(l.bits), AsInt32<kI>(r.bits), word));
        return Outcome::kDone;
    default:
        return Outcome::kNoOperation;
    }
}

struct ShlOp {
    static int64_t Wide(int64_t value, int64_t count, uint32_t) {
        // Masking keeps the count in the range C++ defines: 65 shifts by 1 and -1 shifts by 63.
        // The shift is done unsigned and the bits are then read as signed.
        return static_cast<int64_t>(static_cast<uint64_t>(value) << (count & 63));
    }
    static int32_t Narrow(int32_t value, int32_t count, uint32_t) {
        return static_cast<int32_t>(static_cast<uint32_t>(value) << (count & 31));
    }
    static double WideToReal(int64_t value) { return static_cast<double>(value); }
    static double NarrowToReal(int32_t value) { return static_cast<double>(value); }
};

// Arithmetic shift right; with bit 15 of the word set the top bit of the
// result is cleared. Double results read the bits as unsigned.
struct ShrOp {
    static int64_t Wide(int64_t value, int64_t count, uint32_t word) {
        // The sign is copied in from the left: -8 shifted by 2 is -2. With bit 15 set, only the
        // topmost of these copies is cleared, giving 0x7FFFFFFFFFFFFFFE; the other copied sign
        // bits stay. A count of 0 clears the top bit as well.
        const int64_t shifted = value >> (count & 63);
        return (word & 0x8000u) != 0 ? (shifted & INT64_MAX) : shifted;
    }
    static int32_t Narrow(int32_t value, int32_t count, uint32_t word) {
        const int32_t shifted = value >> (count & 31);
        return (word & 0x8000u) != 0 ? (shifted & INT32_MAX) : shifted;
    }
    // A negative result therefore turns into a large positive double: the bits of -1 read as 2 to
    // the power of 64 here, after rounding, and as 4294967295.0 in the narrow form.
    static double WideToReal(int64_t value) { return static_cast<double>(static_cast<uint64_t>(value)); }
    static double NarrowToReal(int32_t value) { return static_cast<double>(static_cast<uint32_t>(value)); }
};

// Shifts left through ShlOp, which ignores the instruction word. A text operand is read as a
// double first and then cut to an integer for the shift.
struct ShlHandler {
    static constexpr bool kKeepStrings = false;
    static constexpr const SlotTable& kSlots = kShiftSlots;
    static constexpr BinaryTexts kTexts{OPERAND_TEXTS("DoShl", "::", ":2:"),
                                        "DoShl :: Execution Engine - Cannot operate on string type", nullptr,
                                        "DoShl :: Execution Error", nullptr};
    [[gnu::always_inline]] static Outcome Compute(Operands, uint32_t word, uint32_t pair, const Operand& l,
                                                  const Operand& r, Result& out) {
        return ComputeShift<ShlOp>(word, pair, l, r, out);
    }
};
struct ShrHandler {
    static constexpr bool kKeepStrings = false;
    static constexpr const SlotTable& kSlots = kShiftSlots;
    static constexpr BinaryTexts kTexts{OPERAND_TEXTS("DoShr", ":1:", ":2:"),
                                        "DoShr :: Execution Engine - Cannot operate on string type", nullptr,
                                        "DoShr :: Execution Error", nullptr};
    [[gnu::always_inline]] static Outcome Compute(Operands, uint32_t word, uint32_t pair, const Operand& l,
                                                  const Operand& r, Result& out) {
        return ComputeShift<ShrOp>(word, pair, l, r, out);
    }
};

// ---------------------------------------------------------------------------
// Dispatch by declared pair. Every pair with a result slot and no string
// operand has a function of its own in which sizes, slot and operation are
// fixed; a ".v" operand that holds a number (or a bool, which resolves the
// same way) takes that path too. Everything else (strings, other kinds,
// pairs without a slot) runs the general path above.

using PairHandler = uint8_t* (*)(uint32_t word, uint8_t* stack);

// Covers just the kinds whose payload is a double. A ".v" with an int32 or int64 must go the
// general way, because NumberType below treats a ".v" as a double.
inline bool IsNumberKind(uint32_t kind) {
    return kind == VALUE_REAL || kind == VALUE_BOOL;
}
// The resolved type of a declared type when a value holds a number.
constexpr uint32_t NumberType(uint32_t declared) {
    // Lets the fast paths fix the resolved pair at compile time: a declared 0x52 computes as 0x02.
    return declared == kV ? kD : declared;
}

template <class H>
[[gnu::noinline]] uint8_t* GeneralBinary(uint32_t word, uint8_t* stack) {
    // Kept out of line so that the many table entries that need the general path share one copy of
    // it for each handler.
    return RunBinary<H>(word, stack);
}

// An operation that reported an error which returned: the operands are dropped.
template <class H>
[[gnu::cold, gnu::noinline]] uint8_t* FailedBinary(Operands operands, Outcome outcome, uint8_t* base) {
    // As in RunBinary, kStopped has been reported already. Releasing is harmless for number
    // operands, which hold nothing.
    if (outcome == Outcome::kNoOperation) ReportFatal(operands, H::kTexts.execution);
    ReleaseOperands(operands);
    return base;
}

template <class H, uint32_t P>
uint8_t* NumberPair(uint32_t word, uint8_t* stack) {
    // The template parameter P is the declared pair, so sizes, slot and the case in Compute are
    // known at compile time and the switch disappears.
    constexpr uint32_t rightType = P & 0xF;
    constexpr uint32_t leftType = P >> 4;
    constexpr uint32_t slot = H::kSlots[P];
    uint8_t* const leftAt = stack + kEntrySize[rightType];
    uint8_t* const base = leftAt + kEntrySize[leftType];
    if constexpr (rightType == kV) {
        // Nothing has been changed on the stack at this point, so the general path can start over
        // with the same word and stack.
        if (!IsNumberKind(KindAt(stack))) return GeneralBinary<H>(word, stack);
    }
    if constexpr (leftType == kV) {
        if (!IsNumberKind(KindAt(leftAt))) return GeneralBinary<H>(word, stack);
    }
    const Operand right{LoadPayload(stack, kEntrySize[rightType]), NumberType(rightType)};
    const Operand left{LoadPayload(leftAt, kEntrySize[leftType]), NumberType(leftType)};
    Result result{0, 0};
    // No release follows on success: raw strings do not get this far, and a ".v" here holds a real
    // or a bool, neither of which is counted.
    const Outcome outcome = H::Compute(
        Operands{stack, P}, word, (NumberType(leftType) << 4) | NumberType(rightType), left, right, result);
    if (outcome != Outcome::kDone) [[unlikely]]
        return FailedBinary<H>(Operands{stack, P}, outcome, base);
    return WriteResult(stack, base, slot, leftType, result);
}

template <class H, uint32_t P>
constexpr PairHandler BinaryEntry() {
    // A pair without a slot must not be instantiated as NumberPair, which assumes a slot size to
    // write to. String pairs need the releases of the general path.
    if constexpr (H::kSlots[P] != 0 && (P & 0xF) != kS && (P >> 4) != kS)
        return &NumberPair<H, P>;
    else
        return &GeneralBinary<H>;
}
template <class H, size_t... pairs>
constexpr std::array<PairHandler, 256> MakeBinaryTable(std::index_sequence<pairs...>) {
    // The sequence runs from 0 to 255, so the entry at index n handles the declared pair n.
    return {BinaryEntry<H, static_cast<uint32_t>(pairs)>()...};
}
template <class H>
constexpr std::array<PairHandler, 256> kBinaryTable = MakeBinaryTable<H>(std::make_index_sequence<256>{});

template <class H>
inline uint8_t* Dispatch(uint32_t word, uint8_t* stack) {
    // The mask limits the index to the table's 256 entries, so any word leads to a valid function.
    return kBinaryTable<H>[(word >> 16) & 0xFF](word, stack);
}

} // namespace

// Like the other binary handlers, it takes two entries off the stack and returns the new top,
// which holds the result. The last two parameters are there for the common handler signature and
// are not used.
uint8_t* DoAdd(uint32_t instruction, uint8_t* stack, uint8_t*, VMExec*) {
    return Dispatch<AddHandler>(instruction, stack);
}
uint8_t* DoSub(uint32_t instruction, uint8_t* stack, uint8_t*, VMExec*) {
    return Dispatch<SubHandler>(instruction, stack);
}
uint8_t* DoMul(uint32_t instruction, uint8_t* stack, uint8_t*, VMExec*) {
    return Dispatch<MulHandler>(instruction, stack);
}
uint8_t* DoDiv(uint32_t instruction, uint8_t* stack, uint8_t*, VMExec*) {
    return Dispatch<DivHandler>(instruction, stack);
}
// Gives the whole quotient, not a remainder: 7 and 2 give 3. DoMod gives the remainder.
uint8_t* DoRem(uint32_t instruction, uint8_t* stack, uint8_t*, VMExec*) {
    return Dispatch<RemHandler>(instruction, stack);
}
uint8_t* DoMod(uint32_t instruction, uint8_t* stack, uint8_t*, VMExec*) {
    return Dispatch<ModHandler>(instruction, stack);
}
uint8_t* DoAnd(uint32_t instruction, uint8_t* stack, uint8_t*, VMExec*) {
    return Dispatch<AndHandler>(instruction, stack);
}
uint8_t* DoOr(uint32_t instruction, uint8_t* stack, uint8_t*, VMExec*) {
    return Dispatch<OrHandler>(instruction, stack);
}
uint8_t* DoXor(uint32_t instruction, uint8_t* stack, uint8_t*, VMExec*) {
    return Dispatch<XorHandler>(instruction, stack);
}
uint8_t* DoShl(uint32_t instruction, uint8_t* stack, uint8_t*, VMExec*) {
    return Dispatch<ShlHandler>(instruction, stack);
}
uint8_t* DoShr(uint32_t instruction, uint8_t* stack, uint8_t*, VMExec*) {
    return Dispatch<ShrHandler>(instruction, stack);
}

// ---------------------------------------------------------------------------
// neg, not

namespace {

// Flipping this bit negates a double without arithmetic, so 0.0 becomes -0.0 and a NaN keeps its
// payload.
constexpr uint64_t kSignBit64 = 0x8000000000000000u;

// The number a string operand reads as; errors as for the binary handlers.
double StringOperandValue(Operands operands, const ValueString* record, const char* cannotOperate) {
    // Builds a ".s" operand so that ResolveString can report in the same way as for the binary
    // handlers. The record stays held by the stack entry; the two Replace functions below release
    // it.
    Operand operand{static_cast<uint64_t>(reinterpret_cast<uintptr_t>(record)), kS};
    ResolveString(operands, cannotOperate, operand);
    return std::bit_cast<double>(operand.bits);
}

// A ".s" entry replaced by a number RValue: the stack grows by 8 bytes.
uint8_t* ReplaceStringEntry(uint8_t* stack, double value) {
    // The record is read and released before the new entry is written: the 16 bytes start 8 below
    // the old entry and their flags and kind words cover the old pointer. The value was computed
    // from the text before the call, so the text is no longer needed.
    ReleaseStringRecord(VMLoad<ValueString*>(stack));
    uint8_t* const at = stack - 8;
    VMStore<double>(at, value);
    VMStore<uint32_t>(at + 8, 0);
    VMStore<uint32_t>(at + 12, VALUE_REAL);
    return at;
}

// A ".v" string entry replaced by a number in place (the flags stay).
void ReplaceStringValue(uint8_t* at, double value) {
    // The entry already has the size of an RValue, so the stack pointer does not move; payload and
    // kind are replaced, and the string's count is given up first.
    ReleaseStringRecord(VMLoad<ValueString*>(at));
    VMStore<double>(at, value);
    VMStore<uint32_t>(at + 12, VALUE_REAL);
}

// 5.7 is cut to 5 and becomes -6.0, since ~n equals -n - 1.
inline double NotOfReal(double value) {
    return static_cast<double>(~DoubleToInt64Truncate(value));
}

constexpr const char* kNegString = "DoNeg :: Execution Engine - Cannot operate on string type";
constexpr const char* kNotString = "DoNot :: Execution Engine - Cannot operate on string type";

// Works in place, so the entry keeps its size and, unless it held a string, its kind. After an
// error that returns, the value is left as it was.
uint8_t* NegateValue(uint8_t* stack) {
    const Operands operands{stack, OneOperand(kV)};
    switch (KindAt(stack)) {
    case VALUE_REAL:
    case VALUE_BOOL:
        VMStore<uint64_t>(stack, VMLoad<uint64_t>(stack) ^ kSignBit64);
        break;
    case VALUE_INT32:
        // Writes the low 4 bytes only. The smallest int32 has no positive counterpart and wraps to
        // itself.
        VMStore<int32_t>(stack, Sub32(0, VMLoad<int32_t>(stack)));
        break;
    case VALUE_INT64:
        VMStore<int64_t>(stack, Sub64(0, VMLoad<int64_t>(stack)));
        break;
    case VALUE_STRING:
        // The argument is evaluated before ReplaceStringValue runs, so the text is parsed while
        // its record is still held.
        ReplaceStringValue(stack, -StringOperandValue(operands, VMLoad<ValueString*>(stack), kNegString));
        break;
    case VALUE_ARRAY:
        ReportFatal(operands, "DoNeg :1: illegal array use");
        break;
    case VALUE_PTR:
        ReportFatal(operands, "DoNeg :1: illegal pointer use");
        break;
    case VALUE_UNDEFINED:
        ReportFatal(operands, "DoNeg :1: undefined value");
        break;
    case VALUE_REF:
        ReportFatal(operands, "DoNeg :1: illegal reference use");
        break;
    default:
        ReportFatal(operands, "DoNeg :1: Malformed variable");
        break;
    }
    return stack;
}

// Inverts the bits in place. A bool in a ".v" counts as a double here, so 1.0 becomes -2.0 and not
// 0.0; DoNot treats a raw ".b" differently.
uint8_t* NotValue(uint8_t* stack) {
    const Operands operands{stack, OneOperand(kV)};
    switch (KindAt(stack)) {
    case VALUE_REAL:
    case VALUE_BOOL:
        VMStore<double>(stack, NotOfReal(VMLoad<double>(stack)));
        break;
    case VALUE_INT32:
        VMStore<int32_t>(stack, ~VMLoad<int32_t>(stack));
        break;
    case VALUE_INT64:
        VMStore<int64_t>(stack, ~VMLoad<int64_t>(stack));
        break;
    case VALUE_STRING:
        ReplaceStringValue(stack,
                           NotOfReal(StringOperandValue(operands, VMLoad<ValueString*>(stack), kNotString)));
        break;
    case VALUE_ARRAY:
        ReportFatal(operands, "DoNot :: illegal array use");
        break;
    default:
        ReportFatal(operands, "DoNot :: Malformed variable");
        break;
    }
    return stack;
}

} // namespace

uint8_t* DoNeg(uint32_t instruction, uint8_t* stack, uint8_t*, VMExec*) {
    // The operand's type is the low type nibble of the word. The result replaces the operand in
    // place, apart from a ".s" entry, which becomes a ".v" 8 bytes larger. A type without a case
    // leaves the stack untouched.
    switch (VMFirstTypeOf(instruction)) {
    case kD:
        VMStore<uint64_t>(stack, VMLoad<uint64_t>(stack) ^ kSignBit64);
        return stack;
    case kF:
        VMStore<uint32_t>(stack, VMLoad<uint32_t>(stack) ^ 0x80000000u);
        return stack;
    case kI:
    case kB:
        // A raw bool is negated as an integer, so 1 becomes -1.
        VMStore<int32_t>(stack, Sub32(0, VMLoad<int32_t>(stack)));
        return stack;
    case kL:
        VMStore<int64_t>(stack, Sub64(0, VMLoad<int64_t>(stack)));
        return stack;
    case kV:
        return NegateValue(stack);
    case kS: {
        const Operands operands{stack, OneOperand(kS)};
        // The code after this instruction finds a 16-byte ".v" holding a real, not a ".s".
        return ReplaceStringEntry(stack,
                                  -StringOperandValue(operands, VMLoad<ValueString*>(stack), kNegString));
    }
    default:
        return stack;
    }
}

uint8_t* DoNot(uint32_t instruction, uint8_t* stack, uint8_t*, VMExec*) {
    switch (VMFirstTypeOf(instruction)) {
    case kD:
        VMStore<double>(stack, NotOfReal(VMLoad<double>(stack)));
        return stack;
    case kF:
        // Goes through 32 bits, while doubles go through 64: 2.5 is cut to 2 and becomes -3.
        VMStore<float>(stack,
                       static_cast<float>(~DoubleToInt32Truncate(static_cast<double>(VMLoad<float>(stack)))));
        return stack;
    case kI:
        VMStore<int32_t>(stack, ~VMLoad<int32_t>(stack));
        return stack;
    case kL:
        VMStore<int64_t>(stack, ~VMLoad<int64_t>(stack));
        return stack;
    case kB:
        // The one type with a logical meaning: 0 becomes 1 and anything else becomes 0, where
        // inverting the bits of 1 would give -2.
        VMStore<int32_t>(stack, VMLoad<int32_t>(stack) == 0 ? 1 : 0);
        return stack;
    case kV:
        return NotValue(stack);
    case kS: {
        const Operands operands{stack, OneOperand(kS)};
        return ReplaceStringEntry(
            stack, NotOfReal(StringOperandValue(operands, VMLoad<ValueString*>(stack), kNotString)));
    }
    default:
        return stack;
    }
}

// ---------------------------------------------------------------------------
// conv

namespace {

constexpr const char* kConvExecution = "DoConv :: Execution Error";

// The attribute lets the compiler check the arguments against the format.
ValueString* FormattedString(const char* format, ...) __attribute__((format(printf, 1, 2)));
ValueString* FormattedString(const char* format, ...) {
    // Enough for the formats used here: the longest int64 takes 20 characters and "%g" prints six
    // significant digits. vsnprintf would cut a longer text and still terminate it.
    char text[64];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return NewStringCopy(text);
}

// The conversion of a resolved source (type, bits) to target. For a ".v"
// target the result kind is the RValue kind; for raw targets only the bits
// count. consumed tells whether a string source is used up (released).
[[gnu::always_inline]] inline bool Convert(Operands operands, uint32_t type, uint64_t bits, uint32_t target,
                                           Result& out, bool& consumed) {
    // Set first so that the sources that are not strings leave it false. A return of false means
    // that there is no such conversion; out is then unchanged.
    consumed = false;
    switch (type) {
    case kD: {
        const double value = std::bit_cast<double>(bits);
        switch (target) {
        case kD:
            out = Real(value);
            return true;
        case kF:
            // A float travels as its bit pattern in the low half. Kind 0 is harmless, because
            // WriteConverted stores no kind for a raw target.
            out = {std::bit_cast<uint32_t>(static_cast<float>(value)), 0};
            return true;
        case kI:
            out = Int32(DoubleToInt32Truncate(value));
            return true;
        case kL:
            out = Int64(DoubleToInt64Truncate(value));
            return true;
        case kB:
            // True begins above one half: 0.5 is false, 0.6 is true, and negative numbers and NaN
            // are false.
            out = Bool(value > 0.5);
            return true;
        case kV:
            out = Real(value);
            return true;
        case kS:
            // Six significant digits are kept, so 1234567.0 becomes "1.23457e+06". The new
            // record's count belongs to the result entry.
            out = String(FormattedString("%g", value));
            return true;
        default:
            return false;
        }
    }
    case kF: {
        const float value = std::bit_cast<float>(static_cast<uint32_t>(bits));
        switch (target) {
        case kD:
            out = Real(value);
            return true;
        case kF:
            out = {std::bit_cast<uint32_t>(value), 0};
            return true;
        case kI:
            out = Int32(DoubleToInt32Truncate(value));
            return true;
        case kL:
            out = Int64(DoubleToInt64Truncate(value));
            return true;
        case kB:
            out = Bool(value > 0.5f);
            return true;
        case kV:
            out = Real(value);
            return true;
        case kS:
            out = String(FormattedString("%g", static_cast<double>(value)));
            return true;
        default:
            return false;
        }
    }
    case kI: {
        const int32_t value = Low32(bits);
        switch (target) {
        case kD:
            out = Real(value);
            return true;
        case kF:
            out = {std::bit_cast<uint32_t>(static_cast<float>(value)), 0};
            return true;
        case kI:
            out = Int32(value);
            return true;
        case kL:
            out = Int64(value);
            return true;
        case kB:
            // Negative integers are false, in line with the rule for doubles.
            out = Bool(value > 0);
            return true;
        case kV:
            // An int32 becomes a real when it enters a ".v"; a double holds each int32 exactly.
            out = Real(value);
            return true;
        case kS:
            out = String(FormattedString("%d", value));
            return true;
        default:
            return false;
        }
    }
    case kL: {
        const auto value = static_cast<int64_t>(bits);
        switch (target) {
        case kD:
            out = Real(static_cast<double>(value));
            return true;
        case kF:
            out = {std::bit_cast<uint32_t>(static_cast<float>(value)), 0};
            return true;
        case kI:
            // Keeps the low 32 bits, so 4294967297 becomes 1.
            out = Int32(LowWord(value));
            return true;
        case kL:
            out = Int64(value);
            return true;
        case kB:
            out = Bool(value > 0);
            return true;
        case kV:
            // Stays an int64 inside the ".v", unlike an int32, because a double cannot hold each
            // int64 exactly.
            out = Int64(value);
            return true;
        case kS:
            out = String(FormattedString("%lld", static_cast<long long>(value)));
            return true;
        default:
            return false;
        }
    }
    case kB: {
        const bool value = Low32(bits) != 0;
        switch (target) {
        case kD:
        case kV:
            out = Real(value ? 1.0 : 0.0);
            // A bool in an RValue carries a double payload, so the bits come from Real and just
            // the kind is changed. Bool() would store an integer 1, which later reads as a tiny
            // double.
            out.kind = target == kV ? VALUE_BOOL : VALUE_REAL;
            return true;
        case kF:
            out = {std::bit_cast<uint32_t>(value ? 1.0f : 0.0f), 0};
            return true;
        case kI:
            out = Int32(value ? 1 : 0);
            return true;
        case kL:
            out = Int64(value ? 1 : 0);
            return true;
        case kB:
            out = Bool(value);
            return true;
        case kS:
            out = String(NewStringCopy(value ? "true" : "false"));
            return true;
        default:
            return false;
        }
    }
    case kS: {
        const ValueString* record = AsString(bits);
        // Number and bool targets use up the text, and the caller releases the record after this
        // function returns. For ".v" and ".s" the record itself moves on to the result, so
        // releasing it would leave the new entry with a dead pointer.
        consumed = target <= kB;
        switch (target) {
        case kD:
            out = Real(ParseReal(operands, record));
            return true;
        case kF:
            out = {std::bit_cast<uint32_t>(static_cast<float>(ParseReal(operands, record))), 0};
            return true;
        case kI:
            out = Int32(LowWord(ParseInt64(operands, record)));
            return true;
        case kL:
            out = Int64(ParseInt64(operands, record));
            return true;
        case kB:
            out = Bool(ParseBool(operands, record));
            return true;
        case kV:
        case kS:
            // The same record with its count unchanged: the old entry's hold passes to the new
            // entry.
            out = String(AsString(bits));
            return true;
        default:
            return false;
        }
    }
    default:
        return false;
    }
}

// Writes a conversion result of target type at `at`. A ".v" result keeps
// the flags of a ".v" source in place, and gets flags 0 otherwise.
inline void WriteConverted(uint8_t* at, uint32_t target, bool sourceIsValue, const Result& result) {
    // The size alone decides the layout, since the bits already have the form of the target type.
    // The 4-byte case is the default.
    switch (kEntrySize[target]) {
    case 16:
        VMStore<uint64_t>(at, result.bits);
        // For a ".v" source the target entry lies at the same address, so its flags word is still
        // in place and is left alone.
        if (!sourceIsValue) VMStore<uint32_t>(at + 8, 0);
        VMStore<uint32_t>(at + 12, result.kind);
        break;
    case 8:
        VMStore<uint64_t>(at, result.bits);
        break;
    default:
        VMStore<uint32_t>(at, static_cast<uint32_t>(result.bits));
        break;
    }
}

// After a resolution error that returned: the value is converted with the
// argument getters (their messages apply), or formatted for a ".s" target.
[[gnu::cold, gnu::noinline]] uint8_t* ConvertUnresolved(uint8_t* stack, uint32_t target) {
    const Operands operands{stack, OneOperand(kV)};
    // The holder takes over the value's count from the stack entry and releases it when this
    // function ends, also when a getter throws. From here on the entry must not be released too,
    // unless the holder is set to unset first.
    RValueHolder value;
    std::memcpy(static_cast<void*>(static_cast<RValue*>(&value)), stack, sizeof(RValue));
    uint8_t* const base = stack + 16;
    Result result{0, 0};
    switch (target) {
    case kD:
        result = Real(GetArgReal(&value, 0));
        break;
    case kF:
        result = {std::bit_cast<uint32_t>(GetArgFloat(&value, 0)), 0};
        break;
    case kI:
        result = Int32(GetArgInt32(&value, 0));
        break;
    case kL:
        result = Int64(GetArgInt64(&value, 0));
        break;
    case kB:
        result = Bool(GetArgBool(&value, 0));
        break;
    case kV:
        // Unset makes the holder let go without a release, as the value remains on the stack.
        value.kind = VALUE_UNSET;
        return stack; // the value stays as it is
    case kS:
        if ((value.kind & KIND_MASK) == VALUE_STRING) {
            result = String(value.pString);
            // Without this the holder would release the record that the new entry now holds.
            value.kind = VALUE_UNSET; // the record moves to the entry
        } else {
            CFormatBuffer text(16);
            text.Append(&value);
            result = String(NewStringCopy(text.Text() != nullptr ? text.Text() : ""));
        }
        break;
    default:
        // Gives the value back to the stack entry, so that it is released once: by ReportFatal if
        // that throws, or by the call after it.
        value.kind = VALUE_UNSET;
        ReportFatal(operands, kConvExecution);
        ReleaseOperands(operands);
        return base;
    }
    // The holder releases the value.
    uint8_t* const at = base - kEntrySize[target];
    WriteConverted(at, target, false, result);
    return at;
}

[[gnu::noinline]] uint8_t* GeneralConv(uint32_t instruction, uint8_t* stack) {
    // Reads source and target from the type byte of the word, source in the low nibble. The ".v"
    // source is first resolved to a plain type by its kind, and Convert then does the work.
    const uint32_t source = static_cast<uint32_t>(VMFirstTypeOf(instruction));
    const uint32_t target = static_cast<uint32_t>(VMSecondTypeOf(instruction));
    const Operands operands{stack, OneOperand(source)};
    uint8_t* const base = stack + kEntrySize[source];
    uint64_t bits = LoadPayload(stack, kEntrySize[source]);
    uint32_t type = source;

    if (source == kV) {
        switch (KindAt(stack)) {
        case VALUE_REAL:
        case VALUE_BOOL:
            type = kD;
            break;
        case VALUE_STRING:
            type = kS;
            break;
        case VALUE_INT32:
        // A reference is converted by its low 32 bits, as an int32.
        case VALUE_REF:
            type = kI;
            bits = static_cast<uint32_t>(bits);
            break;
        // Pointers and objects are converted as the 64-bit number in their payload, so a ".v"
        // target receives an int64.
        case VALUE_PTR:
        case VALUE_OBJECT:
        case VALUE_INT64:
            type = kL;
            break;
        case VALUE_UNDEFINED:
        case VALUE_NULL:
            // Undefined and null convert to bool as false without an error; each other target
            // reports one.
            if (target == kB) {
                type = kB;
                bits = 0;
                break;
            }
            ReportFatal(operands, "DoConv :1: illegal undefined/null use");
            return ConvertUnresolved(stack, target);
        case VALUE_ARRAY:
            ReportFatal(operands, "DoConv :1: illegal array use");
            return ConvertUnresolved(stack, target);
        case VALUE_UNSET:
            ReportFatal(operands, "DoConv :1: Could not find variable");
            return stack;
        default:
            ReportFatal(operands, "DoConv :1: Malformed variable");
            return ConvertUnresolved(stack, target);
        }
    }

    Result result{0, 0};
    bool consumed = false;
    // Reached for a type nibble that Convert has no case for. The source entry is dropped and
    // nothing is pushed.
    if (!Convert(operands, type, bits, target, result, consumed)) [[unlikely]] {
        ReportFatal(operands, kConvExecution);
        ReleaseOperands(operands);
        return base;
    }
    // Released only now, because Convert parsed the text and its error message may quote it. This
    // serves a ".s" entry and a string inside a ".v" alike, since bits is the record in both
    // cases.
    if (consumed) [[unlikely]]
        ReleaseStringRecord(AsString(bits));
    // The result ends where the source ended. An int32 turned into a ".v" starts at stack - 12, so
    // the stack grows; a ".v" turned into an int32 starts at stack + 12. The overlap does no harm,
    // as the source bits were loaded before.
    uint8_t* const at = base - kEntrySize[target];
    WriteConverted(at, target, source == kV, result);
    return at;
}

// Conversions between numbers and bools (and from a ".v" holding a number
// or a bool) with the types fixed; strings and other kinds run the general
// path.
template <uint32_t P>
uint8_t* NumberConv(uint32_t instruction, uint8_t* stack) {
    // P is the type byte with the source in the low digit and the target in the high one, so 0x52
    // converts an int32 to a ".v".
    constexpr uint32_t source = P & 0xF;
    constexpr uint32_t target = P >> 4;
    uint8_t* const at = stack + kEntrySize[source] - kEntrySize[target];
    if constexpr (source == kV) {
        if (!IsNumberKind(KindAt(stack))) return GeneralConv(instruction, stack);
    }
    Result result{0, 0};
    bool consumed = false;
    // The return value can be ignored: Convert has a case for each source and target up to ".v".
    // The operand is never a string here, so consumed stays false.
    Convert(Operands{stack, OneOperand(source)}, NumberType(source), LoadPayload(stack, kEntrySize[source]),
            target, result, consumed);
    WriteConverted(at, target, source == kV, result);
    return at;
}

template <uint32_t P>
constexpr PairHandler ConvEntry() {
    // Admits the types from double to ".v", floats included; strings and unknown nibbles take the
    // general path.
    if constexpr ((P & 0xF) <= kV && (P >> 4) <= kV)
        return &NumberConv<P>;
    else
        return &GeneralConv;
}
template <size_t... pairs>
constexpr std::array<PairHandler, 256> MakeConvTable(std::index_sequence<pairs...>) {
    return {ConvEntry<static_cast<uint32_t>(pairs)>()...};
}
constexpr std::array<PairHandler, 256> kConvTable = MakeConvTable(std::make_index_sequence<256>{});

} // namespace

uint8_t* DoConv(uint32_t instruction, uint8_t* stack, uint8_t*, VMExec*) {
    // The type byte indexes the table directly, as in Dispatch.
    return kConvTable[(instruction >> 16) & 0xFF](instruction, stack);
}

// ---------------------------------------------------------------------------
// set

namespace {

// Resolved comparison operands beyond the stack types.
constexpr uint32_t kOther = 7;
// Compared by the 64-bit payload. Like its two neighbours it lies above the stack types, so the
// test for a number, type <= kB, does not match it.
constexpr uint32_t kIdentity = 8;
constexpr uint32_t kUndefined = 9;

// The comparison asked for, as it stands in bits 8 to 11 of the instruction word.
enum CompareKind : uint32_t {
    kLess = 1,
    kLessEqual = 2,
    kEqual = 3,
    kNotEqual = 4,
    kGreaterEqual = 5,
    kGreater = 6,
};

inline bool IsEqualityKind(uint32_t kind) {
    return kind == kEqual || kind == kNotEqual;
}

// d is left minus right and e the tolerance for calling them equal; the comparisons in this
// section all end here.
inline bool CompareDifference(uint32_t kind, double d, double e) {
    return VMCompareDifference(kind, d, e);
}
// For operands that yield an order and not a difference: -1, 0 or 1 is compared with 0 at a
// tolerance of 0.
inline bool CompareSign(uint32_t kind, int sign) {
    return CompareDifference(kind, static_cast<double>(sign), 0.0);
}
// Compares instead of subtracting, as a difference of two large values could overflow.
template <typename T>
inline int SignOf(T a, T b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

// The default covers int32 and bool, which both sit in the low half as a signed number. A float is
// widened to a double.
inline double NumberAsReal(const Operand& operand) {
    switch (operand.type) {
    case kD:
        return std::bit_cast<double>(operand.bits);
    case kF:
        return std::bit_cast<float>(static_cast<uint32_t>(operand.bits));
    case kL:
        return static_cast<double>(static_cast<int64_t>(operand.bits));
    default:
        return Low32(operand.bits);
    }
}
inline int64_t NumberAsInt64(const Operand& operand) {
    return operand.type == kL ? static_cast<int64_t>(operand.bits) : Low32(operand.bits);
}

[[gnu::always_inline]] inline bool CompareNumbers(uint32_t kind, const Operand& left, const Operand& right) {
    const double e = MathEpsilon;
    // Relies on double and float being the two lowest type numbers. One floating-point side makes
    // the comparison floating-point; otherwise both sides are widened to int64, so 3 against 5
    // gives the difference -2.
    const bool real = left.type <= kF || right.type <= kF;
    if (!real)
        return CompareDifference(kind, static_cast<double>(Sub64(NumberAsInt64(left), NumberAsInt64(right))),
                                 e);
    const double a = NumberAsReal(left);
    const double b = NumberAsReal(right);
    double d = a - b;
    // A NaN arises from a NaN operand or from subtracting equal infinities. For two doubles, equal
    // infinities count as a difference of 0, while two NaNs are given a difference of twice the
    // tolerance. A single NaN beside a number goes on as NaN. Beside a raw bool it is also
    // replaced by twice the tolerance.
    if (std::isnan(d)) [[unlikely]] {
        const uint32_t pair = (left.type << 4) | right.type;
        if (pair == 0x00) {
            if (std::isinf(a) && std::isinf(b))
                d = 0.0;
            else if (std::isnan(a) && std::isnan(b))
                d = 2.0 * e;
        } else if (pair == 0x04 || pair == 0x40) {
            d = 2.0 * e;
        }
    }
    return CompareDifference(kind, d, e);
}

// A number against a string: the text is read by the number's type. A text
// that does not read is unequal without a report; an ordering reports it and
// compares 0.
bool CompareNumberWithString(Operands operands, uint32_t kind, const Operand& number,
                             const ValueString* record, bool stringOnLeft) {
    const char* text = TextOf(record);
    const double e = MathEpsilon;
    // Equality tests with an unreadable text have a plain answer: 3 == "abc" is false and 3 !=
    // "abc" is true, with no error raised.
    const bool equality = IsEqualityKind(kind);
    bool failed = false;
    double d = 0.0;
    switch (number.type) {
    case kD:
    case kF: {
        double parsed = 0.0;
        if (!ParseRealString(text, &parsed)) {
            if (equality) return kind == kNotEqual;
            ReportRuntime(operands, kToFloatFormat, text);
            parsed = 0.0;
        }
        const double value = NumberAsReal(number);
        // Keeps the difference as left minus right whichever side the string is on: 5 < "7"
        // computes 5 - 7 = -2, and "7" < 5 computes 2.
        d = stringOnLeft ? parsed - value : value - parsed;
        // Infinity minus infinity is NaN, but two equal infinities count as equal.
        if (std::isnan(d) && std::isinf(parsed) && std::isinf(value)) d = 0.0;
        break;
    }
    case kI:
    case kL: {
        // An int32 is compared in 64 bits too, so a text beyond the int32 range keeps its size and
        // does not wrap.
        const int64_t parsed = StringToInt64Checked(text, false, &failed);
        if (failed) {
            if (equality) return kind == kNotEqual;
            ReportRuntime(operands, kToInt64Format, text);
        }
        const int64_t value = NumberAsInt64(number);
        d = static_cast<double>(stringOnLeft ? Sub64(failed ? 0 : parsed, value)
                                             : Sub64(value, failed ? 0 : parsed));
        break;
    }
    default: { // ".b"
        // The text becomes 1 or 0 and is then compared with the number actually stored in the ".b"
        // entry.
        const bool parsed = StringToBoolChecked(text, false, &failed);
        if (failed) {
            if (equality) return kind == kNotEqual;
            ReportRuntime(operands, kToBoolFormat, text);
        }
        const int64_t flag = failed ? 0 : (parsed ? 1 : 0);
        const int64_t value = Low32(number.bits);
        d = static_cast<double>(stringOnLeft ? Sub64(flag, value) : Sub64(value, flag));
        break;
    }
    }
    return CompareDifference(kind, d, e);
}

bool CompareStrings(uint32_t kind, const ValueString* left, const ValueString* right) {
    const char* a = TextOf(left);
    const char* b = TextOf(right);
    if (IsEqualityKind(kind)) {
        // The same text address settles equality at once. Otherwise the lengths are compared
        // before the bytes, so texts of different length are told apart without reading them.
        bool equal = a == b;
        if (!equal) {
            const uint32_t length = LengthOf(left);
            equal = length == LengthOf(right) && std::memcmp(a, b, length) == 0;
        }
        // One expression serves both kinds: for kNotEqual the right side is false, so the result
        // is true exactly when the texts differ.
        return equal == (kind == kEqual);
    }
    // strcmp compares the bytes as unsigned characters.
    const int order = std::strcmp(a, b);
    // strcmp promises only a sign, so the result is reduced to -1, 0 or 1 before the comparison.
    return CompareSign(kind, order < 0 ? -1 : (order > 0 ? 1 : 0));
}

// The resolved type of a ".v" comparison operand by kind; arrays and the
// kinds that are errors take the slow path.
constexpr std::array<uint8_t, 16> MakeCompareTypes() {
    // Differs from MakeValueTypes in that strings stay strings, references count as int32, and
    // pointers, objects and undefined get types of their own; so comparing them is no error.
    std::array<uint8_t, 16> types{};
    for (uint8_t& type : types)
        type = kResolveSlowly;
    types[VALUE_REAL] = kD;
    types[VALUE_BOOL] = kD;
    types[VALUE_STRING] = kS;
    types[VALUE_INT32] = kI;
    types[VALUE_REF] = kI;
    types[VALUE_INT64] = kL;
    types[VALUE_PTR] = kIdentity;
    types[VALUE_OBJECT] = kIdentity;
    types[VALUE_UNDEFINED] = kUndefined;
    return types;
}
constexpr std::array<uint8_t, 16> kCompareTypes = MakeCompareTypes();

inline uint32_t CompareType(const uint8_t* at) {
    const uint32_t kind = KindAt(at);
    return kind < 16 ? kCompareTypes[kind] : kResolveSlowly;
}

// An array compares by identity on the right when the kind is equal or not
// equal; on the left also when the right operand is an array or undefined
// (rightAllows). Otherwise, and for the kinds that are errors, the error is
// reported; when it returns, the array still compares by identity.
[[gnu::noinline]] Operand ResolveComparedSlowly(Operands operands, uint32_t kind, int side, const uint8_t* at,
                                                uint64_t bits, bool rightAllows) {
    if (KindAt(at) == VALUE_ARRAY) {
        // Side 1 is the left operand. For an ordering of two arrays the right one is resolved
        // first with rightAllows false, so the error comes from that side.
        if (!IsEqualityKind(kind) && !(side == 1 && rightAllows)) ReportFatal(operands, "illegal array use");
        return {bits, kIdentity};
    }
    ReportFatal(operands, side == 0 ? "DoSet :1: Malformed variable" : "DoSet :2: Malformed variable");
    // No branch of Compare accepts kOther, so the pair counts as unequal.
    return {bits, kOther};
}

bool Compare(Operands operands, uint32_t kind, const Operand& left, const Operand& right) {
    // Numbers, meaning types up to ".b", are tried first, then number with string, two strings,
    // two identities and two undefined values.
    const bool leftNumber = left.type <= kB;
    const bool rightNumber = right.type <= kB;
    if (leftNumber && rightNumber) return CompareNumbers(kind, left, right);
    if (leftNumber && right.type == kS)
        return CompareNumberWithString(operands, kind, left, AsString(right.bits), false);
    if (rightNumber && left.type == kS)
        return CompareNumberWithString(operands, kind, right, AsString(left.bits), true);
    if (left.type == kS && right.type == kS)
        return CompareStrings(kind, AsString(left.bits), AsString(right.bits));
    // The order is that of the 64-bit payloads read as unsigned numbers; equal payloads mean the
    // same thing is referred to.
    if (left.type == kIdentity && right.type == kIdentity)
        return CompareSign(kind, SignOf(left.bits, right.bits));
    if (left.type == kUndefined && right.type == kUndefined)
        return CompareSign(kind, SignOf(Low32(left.bits), Low32(right.bits)));
    // Mixed types have no order and are not equal: "not equal" is true and the other five
    // comparisons are false.
    return kind == kNotEqual;
}

[[gnu::noinline]] uint8_t* GeneralSet(uint32_t instruction, uint8_t* stack) {
    const uint32_t kind = (instruction >> 8) & 0xF;
    const uint32_t rightType = static_cast<uint32_t>(VMFirstTypeOf(instruction));
    const uint32_t leftType = static_cast<uint32_t>(VMSecondTypeOf(instruction));
    uint8_t* const leftAt = stack + kEntrySize[rightType];
    uint8_t* const base = leftAt + kEntrySize[leftType];
    // The result is a 4-byte bool that ends where the left operand ended. Two ".v" operands take
    // 32 bytes, so it lies at stack + 28.
    uint8_t* const at = base - 4;

    // Type nibbles above ".s" are mapped to kOther, because 8 and 9 would otherwise pass for
    // kIdentity and kUndefined, which may arise only from a ".v".
    Operand right{LoadPayload(stack, kEntrySize[rightType]), rightType > kS ? kOther : rightType};
    Operand left{LoadPayload(leftAt, kEntrySize[leftType]), leftType > kS ? kOther : leftType};

    const Operands operands{stack, (instruction >> 16) & 0xFF};
    const bool holding = (((1u << rightType) | (1u << leftType)) & kHoldingTypes) != 0;
    // The right side must be resolved first, since the treatment of an array on the left depends
    // on what the right side is.
    if (rightType == kV) {
        right.type = CompareType(stack);
        if (right.type == kResolveSlowly) [[unlikely]]
            right = ResolveComparedSlowly(operands, kind, 0, stack, right.bits, false);
    }
    if (leftType == kV) {
        left.type = CompareType(leftAt);
        if (left.type == kResolveSlowly) [[unlikely]]
            left = ResolveComparedSlowly(operands, kind, 1, leftAt, left.bits,
                                         (rightType == kV && KindAt(stack) == VALUE_ARRAY) ||
                                             right.type == kUndefined);
    }

    const bool result = Compare(operands, kind, left, right);
    // Strings and counted values are released after the comparison has read them and before the
    // result is stored, which overwrites the last 4 bytes of the left entry: its kind word if it
    // is a ".v".
    if (holding) {
        ReleaseEntry(stack, rightType);
        ReleaseEntry(leftAt, leftType);
    }
    VMStore<int32_t>(at, result ? 1 : 0);
    return at;
}

// Pairs of numbers (".v" operands holding a number or a bool) compare with
// the types fixed; everything else runs the general path.
template <uint32_t P>
uint8_t* NumberSet(uint32_t instruction, uint8_t* stack) {
    // The operand types come from P and are fixed; the comparison kind is still read from the word
    // when the instruction runs.
    constexpr uint32_t rightType = P & 0xF;
    constexpr uint32_t leftType = P >> 4;
    uint8_t* const leftAt = stack + kEntrySize[rightType];
    uint8_t* const at = leftAt + kEntrySize[leftType] - 4;
    if constexpr (rightType == kV) {
        if (!IsNumberKind(KindAt(stack))) return GeneralSet(instruction, stack);
    }
    if constexpr (leftType == kV) {
        if (!IsNumberKind(KindAt(leftAt))) return GeneralSet(instruction, stack);
    }
    // Type and payload are set as CompareNumbers expects them, with a ".v" counted as a double.
    // Reals and bools hold no counted payload, so nothing is released here.
    const Operand right{LoadPayload(stack, kEntrySize[rightType]), NumberType(rightType)};
    const Operand left{LoadPayload(leftAt, kEntrySize[leftType]), NumberType(leftType)};
    VMStore<int32_t>(at, CompareNumbers((instruction >> 8) & 0xF, left, right) ? 1 : 0);
    return at;
}

template <uint32_t P>
constexpr PairHandler SetEntry() {
    // There is no slot table to ask: a comparison of any two numbers, floats included, gives a
    // 4-byte bool.
    if constexpr ((P & 0xF) <= kV && (P >> 4) <= kV)
        return &NumberSet<P>;
    else
        return &GeneralSet;
}
template <size_t... pairs>
constexpr std::array<PairHandler, 256> MakeSetTable(std::index_sequence<pairs...>) {
    return {SetEntry<static_cast<uint32_t>(pairs)>()...};
}
constexpr std::array<PairHandler, 256> kSetTable = MakeSetTable(std::make_index_sequence<256>{});

} // namespace

uint8_t* DoSet(uint32_t instruction, uint8_t* stack, uint8_t*, VMExec*) {
    // Pops both operands and returns the address of the bool that replaces them; bits 16 to 23 of
    // the word choose the function.
    return kSetTable[(instruction >> 16) & 0xFF](instruction, stack);
}
