/*
 * Checks the runtime's value operators with Google Test: arithmetic in place, string joining and
 * repetition, stepping, the copying forms and comparison. The larger tests walk a table of cases,
 * build operands through the TestValues base, run one operator and compare its outcome with the
 * expected one, with values compared as Describe() text. A row with an error message is run first
 * through RaisedBy, which yields the message, and then, where kErrorsCanReturn allows it, again
 * with an ErrorsReturn object alive so that the operator comes back and its leftover result can be
 * checked. Rows keep their left operands intact by running changing operators on a fresh Copy().
 * MathEpsilon is global state shared by the tests, so the fixture resets it around each one.
 */
#include "Core/Operators.h"

#include "Core/Error.h"
#include "Core/Exception.h"
#include "Core/Text.h"
#include "Core/VVObject.h"
#include "Core/ValueArray.h"
#include "Platform/MainThread.h"
#include "Platform/MemoryManager.h"

#include "RuntimeTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <string>

namespace {

// The comma expression calls MarkMainThread() for its effect while this unit's globals are
// initialized, then yields true. Nothing reads the constant, hence maybe_unused.
[[maybe_unused]] const bool kMainThreadMarked = (MarkMainThread(), true);

// NaN compares unequal even to itself, so results that hold it can only be checked through
// Describe(), which gives it a fixed text.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// The sprite type must stay numerically below the room type: the row "ref vs ref by type" expects
// sprite 9 to order before room 1, which shows the type deciding before the index.
constexpr int32_t kSpriteType = 0x1000001;
constexpr int32_t kRoomType = 0x1000003;

using runtime_test::ErrorsReturn;
using runtime_test::kErrorsCanReturn;
using runtime_test::RaisedBy;

// A value's kind and payload as text, for comparing results.
std::string Describe(const RValue* value) {
    // Large enough for any double: %.17g needs at most 24 characters (sign, 17 digits, point, and
    // an exponent such as e-308), plus the short prefix.
    char text[128];
    // Bits of kind outside KIND_MASK do not choose the branch and do not appear in the text.
    switch (value->kind & KIND_MASK) {
    case VALUE_REAL:
        // The C library may print a NaN with or without a sign, so a fixed text keeps rows such as
        // 0 / 0 independent of the platform.
        if (std::isnan(value->val)) return "number nan";
        // Seventeen significant digits tell any two different doubles apart, so a result that is
        // off in its last bit fails the comparison. Values that are exact in binary still print
        // short, as in "number 3.5".
        std::snprintf(text, sizeof(text), "number %.17g", value->val);
        return text;
    case VALUE_BOOL:
        std::snprintf(text, sizeof(text), "bool %.17g", value->val);
        return text;
    case VALUE_INT32:
        // The kind is part of the text, so an operator that yields the right amount in the wrong
        // kind fails: "int32 5", "int64 5" and "number 5" are three different results.
        return "int32 " + std::to_string(value->v32);
    case VALUE_INT64:
        return "int64 " + std::to_string(value->v64);
    case VALUE_STRING:
        // A missing record, a record without text and an empty text give three different strings.
        // Repeating zero times must therefore produce a real empty text, "string ", and not a
        // value without a record.
        if (value->pString == nullptr) return "string <no record>";
        return std::string("string ") +
               (value->pString->text != nullptr ? value->pString->text : "<no text>");
    default:
        // For the remaining kinds the payload word stands for the value. For an array this shows
        // that the value still refers to the same record, not that the elements are unchanged.
        return "kind " + std::to_string(value->kind & KIND_MASK) + " payload " + std::to_string(value->v64);
    }
}

// Fixture for all the operator tests. Inheriting from TestValues lets the test bodies call the
// makers, such as Real(), Str() and Array(), by their bare names, and it supplies the m_values
// container in which Copy() keeps its results.
class OperatorsTest : public testing::Test, protected runtime_test::TestValues {
protected:
    void SetUp() override {
        MemoryManager_InitLock();
        // Marks the thread that runs this test, whichever thread initialized the globals.
        MarkMainThread();
        // The tables below count on unparsable text such as "x" raising a conversion error, so
        // this setting is fixed before each test.
        StrictNumberParsing = 1;
        MathEpsilon = kDefaultMathEpsilon;
    }
    // EqualityAndOrderingWrappers ends with a tolerance of 0.5; putting the default back keeps
    // that from reaching code that runs afterwards.
    void TearDown() override { MathEpsilon = kDefaultMathEpsilon; }

    // A working copy of a value (shared payload), released at the end.
    RValue* Copy(const RValue* value) {
        // The caller gets the address of an element, so m_values has to keep existing elements in
        // place as it grows. Tests hold several such pointers at once.
        RValue* copy = &m_values.emplace_back();
        copy->AssignFrom(*value);
        return copy;
    }
};

// ---- Compound operators ---------------------------------------------------------

enum Op { ADD, SUB, MUL, DIV, MOD };

// Turns the table's Op into a call of the matching in-place operator. The result is whatever lhs
// holds afterwards, so lhs must be a value the caller is willing to lose.
void Apply(Op op, RValue* lhs, const RValue* rhs) {
    switch (op) {
    case ADD:
        RValue_AddValue(lhs, rhs);
        break;
    case SUB:
        RValue_SubValue(lhs, rhs);
        break;
    case MUL:
        RValue_MulValue(lhs, rhs);
        break;
    case DIV:
        RValue_DivValue(lhs, rhs);
        break;
    case MOD:
        RValue_ModValue(lhs, rhs);
        break;
    }
}

// One row of the compound operator table. The left value is only a template that gets copied for
// each run, while the right value is handed to the operator itself. Both belong to the fixture, so
// rows may share a value, as several do with the same array.
struct OperatorCase {
    const char* label;
    Op op;
    RValue* lhs;
    RValue* rhs;
    std::string result; // Describe() of the left value afterwards
    const char*
        error; // null: none; else the message, and result is what the left value holds when it returns
};

// The left kind mostly decides the result kind. A bool turns into a number even beside another
// bool, so true + true is "number 2". An int32 stays int32 beside an int32, widens beside an int64
// and becomes a number beside a number. Addition and multiplication differ in places: int32 5 +
// true is "int32 6", but int32 5 * true is "number 5", and int32 + "5" converts the text while
// number * "ab" repeats it.
TEST_F(OperatorsTest, CompoundOperatorsByKindPair) {
    // Rows with the array on the left take their expected text from Describe(array), because its
    // payload is not known until run time.
    RValue* array = Array();
    // Integer overflow has to wrap: 65536 * 65536 is 2^32, whose low 32 bits are 0. The smallest
    // integer divided by -1 stays itself, and its remainder is 0; plain C++ signed arithmetic
    // leaves these cases undefined. Zero divisors depend on the kinds: an integer pair raises
    // "divide by zero" and keeps the left value, while a number on either side gives an infinity
    // or NaN without an error. Modulo by zero raises in both cases, leaving NaN when a number is
    // involved and the old left value otherwise.
    const OperatorCase cases[] = {
        // number
        {"number + number", ADD, Real(1.5), Real(2.0), "number 3.5", nullptr},
        {"number + int32", ADD, Real(1.5), Int32(2), "number 3.5", nullptr},
        {"number + int64", ADD, Real(1.5), Int64(2), "number 3.5", nullptr},
        {"number + bool", ADD, Real(1.5), Bool(1.0), "number 2.5", nullptr},
        {"number + string 5", ADD, Real(1.0), Str("5"), "number 6", nullptr},
        {"number + bad string", ADD, Real(1.0), Str("x"), "number 1",
         "unable to convert string \"x\" to number"},
        {"number + array", ADD, Real(1.0), array, "number 1", "REAL argument incorrect type array"},
        {"number - ref", SUB, Real(10.0), Ref(kSpriteType, 3), "number 7", nullptr},
        {"number * int64", MUL, Real(1.5), Int64(4), "number 6", nullptr},
        {"number / 0", DIV, Real(7.0), Real(0.0), "number inf", nullptr},
        {"number / -0", DIV, Real(7.0), Real(-0.0), "number -inf", nullptr},
        {"number 0 / 0", DIV, Real(0.0), Real(0.0), "number nan", nullptr},
        {"number / int32 0", DIV, Real(7.0), Int32(0), "number inf", nullptr},
        {"number / ptr", DIV, Real(7.0), Ptr(0x10), "number 7",
         "invalid type for /= lhs=7 (type=0), rhs=0000000000000010 (type=3)"},
        {"number % number", MOD, Real(7.5), Real(2.0), "number 1.5", nullptr},
        {"number % negative", MOD, Real(-7.5), Real(2.0), "number -1.5", nullptr},
        {"number % 0", MOD, Real(7.0), Real(0.0), "number nan", "unable to mod by 0"},
        {"number % int32 0", MOD, Real(7.0), Int32(0), "number nan", "unable to mod by 0"},
        {"number % ptr", MOD, Real(7.0), Ptr(0x10), "number 7",
         "invalid type for %= lhs=7 (type=0), rhs=0000000000000010 (type=3)"},
        // bool becomes a number
        {"bool + number", ADD, Bool(1.0), Real(2.0), "number 3", nullptr},
        {"bool + bool", ADD, Bool(1.0), Bool(1.0), "number 2", nullptr},
        {"bool - int32", SUB, Bool(1.0), Int32(3), "number -2", nullptr},
        {"bool * number", MUL, Bool(1.0), Real(4.0), "number 4", nullptr},
        {"bool / number", DIV, Bool(1.0), Real(2.0), "number 0.5", nullptr},
        {"bool % number", MOD, Bool(1.0), Real(2.0), "number 1", nullptr},
        {"bool / ptr", DIV, Bool(1.0), Ptr(0), "bool 1",
         "invalid type for /= lhs=1 (type=13), rhs=null (type=3)"},
        // int32
        {"int32 + number", ADD, Int32(5), Real(0.5), "number 5.5", nullptr},
        {"int32 + bool", ADD, Int32(5), Bool(1.0), "int32 6", nullptr},
        {"int32 + int32 wraps", ADD, Int32(INT32_MAX), Int32(1), "int32 -2147483648", nullptr},
        {"int32 + int64", ADD, Int32(5), Int64(1LL << 40), "int64 1099511627781", nullptr},
        {"int32 + string", ADD, Int32(5), Str("5"), "int32 10", nullptr},
        {"int32 + array", ADD, Int32(5), array, "int32 5", "I32 argument is array"},
        {"int32 - number", SUB, Int32(5), Real(0.5), "number 4.5", nullptr},
        {"int32 - int32 wraps", SUB, Int32(INT32_MIN), Int32(1), "int32 2147483647", nullptr},
        {"int32 - int64", SUB, Int32(5), Int64(7), "int64 -2", nullptr},
        {"int32 * int32 wraps", MUL, Int32(65536), Int32(65536), "int32 0", nullptr},
        {"int32 * int64", MUL, Int32(-3), Int64(1LL << 40), "int64 -3298534883328", nullptr},
        {"int32 * bool", MUL, Int32(5), Bool(1.0), "number 5", nullptr},
        {"int32 * number", MUL, Int32(5), Real(0.5), "number 2.5", nullptr},
        {"int32 / int32", DIV, Int32(7), Int32(2), "int32 3", nullptr},
        {"int32 / int32 truncates", DIV, Int32(-7), Int32(2), "int32 -3", nullptr},
        {"int32 / int64", DIV, Int32(-4), Int64(2), "int64 -2", nullptr},
        {"int32 / number", DIV, Int32(7), Real(2.0), "number 3.5", nullptr},
        {"int32 / number 0", DIV, Int32(7), Real(0.0), "number inf", nullptr},
        {"int32 / int32 0", DIV, Int32(7), Int32(0), "int32 7", "divide by zero"},
        {"int32 / int64 0", DIV, Int32(7), Int64(0), "int32 7", "divide by zero"},
        {"int32 min / -1", DIV, Int32(INT32_MIN), Int32(-1), "int32 -2147483648", nullptr},
        {"int32 / ptr", DIV, Int32(7), Ptr(0), "int32 7",
         "invalid type for /= lhs=7 (type=7), rhs=null (type=3)"},
        {"int32 % int32", MOD, Int32(7), Int32(-3), "int32 1", nullptr},
        {"int32 % int32 dividend sign", MOD, Int32(-7), Int32(3), "int32 -1", nullptr},
        {"int32 % int64", MOD, Int32(-7), Int64(4), "int64 -3", nullptr},
        {"int32 % number", MOD, Int32(7), Real(2.5), "number 2", nullptr},
        {"int32 % int32 0", MOD, Int32(7), Int32(0), "int32 7", "unable to mod by 0"},
        {"int32 % int64 0", MOD, Int32(7), Int64(0), "int32 7", "unable to mod by 0"},
        {"int32 % number 0", MOD, Int32(7), Real(0.0), "number nan", "unable to mod by 0"},
        {"int32 min % -1", MOD, Int32(INT32_MIN), Int32(-1), "int32 0", nullptr},
        // int64
        {"int64 + number", ADD, Int64(5), Real(0.5), "number 5.5", nullptr},
        {"int64 + int32", ADD, Int64(5), Int32(-6), "int64 -1", nullptr},
        {"int64 + int64 wraps", ADD, Int64(INT64_MAX), Int64(1), "int64 -9223372036854775808", nullptr},
        {"int64 + bool", ADD, Int64(5), Bool(1.0), "int64 6", nullptr},
        {"int64 - string", SUB, Int64(5), Str("7"), "int64 -2", nullptr},
        {"int64 * int32", MUL, Int64(1LL << 40), Int32(-2), "int64 -2199023255552", nullptr},
        {"int64 * int64 wraps", MUL, Int64(1LL << 62), Int64(4), "int64 0", nullptr},
        {"int64 * number", MUL, Int64(3), Real(0.5), "number 1.5", nullptr},
        {"int64 / int32", DIV, Int64(-9), Int32(2), "int64 -4", nullptr},
        {"int64 / int64", DIV, Int64(1LL << 40), Int64(1LL << 20), "int64 1048576", nullptr},
        {"int64 / number", DIV, Int64(9), Real(2.0), "number 4.5", nullptr},
        {"int64 / int32 0", DIV, Int64(9), Int32(0), "int64 9", "divide by zero"},
        {"int64 / int64 0", DIV, Int64(9), Int64(0), "int64 9", "divide by zero"},
        {"int64 min / -1", DIV, Int64(INT64_MIN), Int64(-1), "int64 -9223372036854775808", nullptr},
        {"int64 min / int32 -1", DIV, Int64(INT64_MIN), Int32(-1), "int64 -9223372036854775808", nullptr},
        {"int64 % int32", MOD, Int64(-9), Int32(4), "int64 -1", nullptr},
        {"int64 % int64 0", MOD, Int64(9), Int64(0), "int64 9", "unable to mod by 0"},
        {"int64 % number 0", MOD, Int64(9), Real(0.0), "number nan", "unable to mod by 0"},
        {"int64 min % -1", MOD, Int64(INT64_MIN), Int64(-1), "int64 0", nullptr},
        {"int64 % ptr", MOD, Int64(9), Ptr(0), "int64 9",
         "invalid type for %= lhs=9 (type=10), rhs=null (type=3)"},
        // strings
        {"string + string", ADD, Str("ab"), Str("cd"), "string abcd", nullptr},
        {"string + empty", ADD, Str("ab"), Str(""), "string ab", nullptr},
        {"no record + string", ADD, NoRecordString(), Str("cd"), "string cd", nullptr},
        {"string + no record", ADD, Str("ab"), NoRecordString(), "string ab", nullptr},
        {"string + number", ADD, Str("5"), Real(1.0), "string 5", "unable to add a number to string"},
        {"string - number", SUB, Str("10"), Real(3.0), "number 7", nullptr},
        {"bad string - number", SUB, Str("x"), Real(3.0), "number -3",
         "unable to convert string \"x\" to number"},
        {"string * number", MUL, Str("ab"), Real(3.0), "string ab",
         "invalid type for *= lhs=ab (type=1), rhs=3 (type=0)"},
        {"string / number", DIV, Str("9"), Real(2.0), "number 4.5", nullptr},
        {"string / ptr", DIV, Str("9"), Ptr(0), "string 9",
         "invalid type for /= lhs=9 (type=1), rhs=null (type=3)"},
        {"string % number", MOD, Str("7"), Real(4.0), "number 3", nullptr},
        {"string % 0", MOD, Str("7"), Real(0.0), "number nan", "unable to mod by 0"},
        // repetition: numeric count times a string
        {"number * string", MUL, Real(3.0), Str("ab"), "string ababab", nullptr},
        {"int32 * string", MUL, Int32(2), Str("ab"), "string abab", nullptr},
        {"int64 * string", MUL, Int64(1), Str("ab"), "string ab", nullptr},
        {"bool * string", MUL, Bool(1.0), Str("xy"), "string xy", nullptr},
        {"0 * string", MUL, Real(0.0), Str("ab"), "string ", nullptr},
        {"negative * string", MUL, Int32(-2), Str("ab"), "string ", nullptr},
        {"count * no record", MUL, Real(3.0), NoRecordString(), "string ", nullptr},
        // other kinds
        {"array + number", ADD, array, Real(1.0), Describe(array),
         "invalid type for += lhs=[  ] (type=2), rhs=1 (type=0)"},
        {"undefined + number", ADD, Undefined(), Real(1.0), Describe(Undefined()),
         "invalid type for += lhs=undefined (type=5), rhs=1 (type=0)"},
        {"undefined - number", SUB, Undefined(), Real(1.5), Describe(Undefined()),
         "invalid type for -= lhs=undefined (type=5), rhs=1.50 (type=0)"},
        {"ptr * number", MUL, Ptr(0), Real(2.0), Describe(Ptr(0)),
         "invalid type for *= lhs=null (type=3), rhs=2 (type=0)"},
        {"ref / number", DIV, Ref(kSpriteType, 1), Real(2.0), Describe(Ref(kSpriteType, 1)),
         "invalid type for /= lhs=ref sprite 1 (type=15), rhs=2 (type=0)"},
        {"undefined % number", MOD, Undefined(), Real(2.0), Describe(Undefined()),
         "invalid type for %= lhs=undefined (type=5), rhs=2 (type=0)"},
    };
    for (const OperatorCase& c : cases) {
        if (c.error == nullptr) {
            // The row's own left value stays as built; only this copy is changed.
            RValue* lhs = Copy(c.lhs);
            // The right value is passed without a copy, so its text has to be taken before the
            // call.
            const std::string rhsBefore = Describe(c.rhs);
            EXPECT_EQ(RaisedBy([&] { Apply(c.op, lhs, c.rhs); }), "") << c.label;
            EXPECT_EQ(Describe(lhs), c.result) << c.label;
            EXPECT_EQ(Describe(c.rhs), rhsBefore) << c.label << ": the right operand never changes";
            continue;
        }
        // First run of an error row, in which the error is caught by RaisedBy.
        RValue* thrown = Copy(c.lhs);
        const std::string before = Describe(thrown);
        EXPECT_EQ(RaisedBy([&] { Apply(c.op, thrown, c.rhs); }), c.error) << c.label;
        // Only these two messages, the first matched by its 12-character prefix, promise an
        // untouched left value even in the run seen by RaisedBy. Conversion errors are left out on
        // purpose: "x" - 3 raises, yet its left value ends as "number -3" when the error returns.
        const bool leavesLeft = std::strncmp(c.error, "invalid type", 12) == 0 ||
                                std::strcmp(c.error, "unable to add a number to string") == 0;
        if (leavesLeft) {
            EXPECT_EQ(Describe(thrown), before) << c.label << ": raised before any change";
        }
        // The rest of the row needs an operator that comes back after raising, which not every
        // configuration offers.
        if (!kErrorsCanReturn) continue;
        // A second copy is needed because the first run may already have changed the other one.
        RValue* returned = Copy(c.lhs);
        // Must be alive before the operator runs. It lasts to the end of this iteration, so the
        // checks on the value and on the pending flag happen inside its scope.
        ErrorsReturn errorsReturn;
        Apply(c.op, returned, c.rhs);
        // Shows what a failed conversion counts as: unparsable text acts as 0, so 1 + "x" leaves
        // "number 1".
        EXPECT_EQ(Describe(returned), c.result) << c.label << " (error returned)";
        // The operators return no status here, so this flag is what tells a caller that the value
        // came from a failed operation.
        EXPECT_EQ(g_PendingRuntimeError, 1) << c.label;
    }
}

// Looks below the text at the string records: joining has to build a fresh record, drop the left
// value's hold on the old one and leave the value's flags alone.
TEST_F(OperatorsTest, ConcatenationMakesANewRecordAndKeepsFlags) {
    RValue* left = Str("ab");
    // Any nonzero pattern would do; it makes a reset to zero visible.
    left->flags = 5;
    ValueString* oldRecord = left->pString;
    // This lifts the count from 1 to 2. The check for 1 after the addition then proves that the
    // operator released exactly one reference.
    oldRecord->refCount.fetch_add(1); // keep the old record alive to look at it
    RValue_AddValue(left, Str("cde"));
    // The comparison of addresses means something only because the old record is still held; a
    // freed one could have been reused for the new text.
    EXPECT_NE(left->pString, oldRecord);
    EXPECT_STREQ(left->pString->text, "abcde");
    EXPECT_EQ(left->pString->Length(), 5u);
    EXPECT_TRUE(left->pString->OwnsText());
    // The new record is held by the left value alone, so no reference is left over from building
    // it.
    EXPECT_EQ(left->pString->refCount.load(), 1);
    EXPECT_EQ(left->flags, 5u);
    EXPECT_EQ(oldRecord->refCount.load(), 1); // the value's reference was released
    // Gives the extra reference taken above to a temporary value and lets that value drop it. The
    // fields are filled by hand so that no further reference is added, and both must be set before
    // the release, which works from them. Without this step the old record would leak.
    RValue old;
    old.pString = oldRecord;
    old.kind = VALUE_STRING;
    old.ReleaseIfCounted();

    // A value added to itself.
    RValue* self = Str("xy");
    // Left and right are the same value here, so the right text has to be read before the left
    // record is let go or replaced; otherwise half of "xyxy" would be lost.
    RValue_AddValue(self, self);
    EXPECT_STREQ(self->pString->text, "xyxy");

    // Constant text (length word bit 31) concatenates by its length.
    RValue* constant = Make(VALUE_STRING, 0);
    // Make() supplies a string value with a zero payload, which is then filled with constant text.
    InitConstantString(constant, "const");
    RValue_AddValue(constant, Str("!"));
    EXPECT_STREQ(constant->pString->text, "const!");
    // The sum is 5 + 1. Adding the raw length word of the constant would carry its bit 31 into the
    // new length.
    EXPECT_EQ(constant->pString->Length(), 6u);
}

// The value that holds the count is also the destination, so it changes from int32 to string.
TEST_F(OperatorsTest, RepeatStringSetsFlagsZero) {
    RValue* count = Int32(3);
    // Nonzero beforehand so that the reset shows. Joining behaves the other way and keeps the
    // flags.
    count->flags = 7;
    // Called directly here, whereas the table reaches repetition through RValue_MulValue. The
    // direct call accepts a string as the count and tries to convert it.
    RValue_RepeatString(count, Str("xy"));
    EXPECT_EQ(Describe(count), "string xyxyxy");
    EXPECT_EQ(count->flags, 0u);
    // Three copies of two bytes.
    EXPECT_EQ(count->pString->Length(), 6u);
    // The count is RValueToInt32 of the left value, with its errors.
    EXPECT_EQ(RaisedBy([&] { RValue_RepeatString(Copy(Str("zz")), Str("a")); }),
              "unable to convert string \"zz\" to integer");
}

// Covers the operators whose right side is a plain C++ number or is implied. They are stricter
// than += in one way and looser in another: adding 1 to the text "1" is refused, but ++ on the
// text "41" converts it and gives "number 42".
TEST_F(OperatorsTest, AddIntAddRealAndSteps) {
    struct Case {
        const char* label;
        // The operators have different signatures, so each row stores a callable that already
        // contains its operand and takes only the value to change.
        std::function<void(RValue*)> op;
        RValue* value;
        std::string result;
        const char* error;
    };
    // Builds a row's operation from its operand. The inner lambda captures n by copy, since it
    // outlives this call.
    auto addInt = [](int32_t n) { return [n](RValue* v) { RValue_AddInt(v, n); }; };
    auto addReal = [](double d) { return [d](RValue* v) { RValue_AddReal(v, d); }; };
    auto increment = [](RValue* v) { RValue_Increment(v); };
    auto decrement = [](RValue* v) { RValue_Decrement(v); };
    RValue* array = Array();
    // Wrapping follows the value's own width: int32 at its maximum steps to its minimum, and int64
    // at its minimum steps down to its maximum. In the error texts a plain integer operand is
    // shown as a number, "rhs=3 (type=0)", while the step operators name the value itself on both
    // sides. Unparsable text steps from 0, so "x" becomes "number 1".
    const Case cases[] = {
        {"number AddInt", addInt(2), Real(1.5), "number 3.5", nullptr},
        {"bool AddInt", addInt(2), Bool(1.0), "number 3", nullptr},
        {"int32 AddInt wraps", addInt(1), Int32(INT32_MAX), "int32 -2147483648", nullptr},
        {"int64 AddInt", addInt(-1), Int64(1LL << 40), "int64 1099511627775", nullptr},
        {"string AddInt", addInt(1), Str("1"), "string 1", "unable to add a number to string"},
        {"undefined AddInt", addInt(3), Undefined(), Describe(Undefined()),
         "invalid type for += lhs=undefined (type=5), rhs=3 (type=0)"},
        {"number AddReal", addReal(0.25), Real(1.0), "number 1.25", nullptr},
        {"bool AddReal", addReal(0.25), Bool(1.0), "number 1.25", nullptr},
        {"int32 AddReal", addReal(0.5), Int32(5), "number 5.5", nullptr},
        {"int64 AddReal", addReal(0.5), Int64(5), "number 5.5", nullptr},
        {"string AddReal", addReal(0.5), Str("1"), "string 1", "unable to add a number to string"},
        {"array AddReal", addReal(0.5), array, Describe(array),
         "invalid type for += lhs=[  ] (type=2), rhs=0.50 (type=0)"},
        {"number ++", increment, Real(1.5), "number 2.5", nullptr},
        {"bool ++", increment, Bool(1.0), "number 2", nullptr},
        {"int32 ++ wraps", increment, Int32(INT32_MAX), "int32 -2147483648", nullptr},
        {"int64 ++", increment, Int64(41), "int64 42", nullptr},
        {"string ++", increment, Str("41"), "number 42", nullptr},
        {"bad string ++", increment, Str("x"), "number 1", "unable to convert string \"x\" to number"},
        {"undefined ++", increment, Undefined(), Describe(Undefined()),
         "invalid type for ++ lhs=undefined (type=5), rhs=undefined (type=5)"},
        {"number --", decrement, Real(1.5), "number 0.5", nullptr},
        {"int32 --", decrement, Int32(0), "int32 -1", nullptr},
        {"int64 -- wraps", decrement, Int64(INT64_MIN), "int64 9223372036854775807", nullptr},
        {"string --", decrement, Str("43"), "number 42", nullptr},
        {"ptr --", decrement, Ptr(0), Describe(Ptr(0)),
         "invalid type for -- lhs=null (type=3), rhs=null (type=3)"},
    };
    for (const Case& c : cases) {
        if (c.error == nullptr) {
            RValue* value = Copy(c.value);
            EXPECT_EQ(RaisedBy([&] { c.op(value); }), "") << c.label;
            EXPECT_EQ(Describe(value), c.result) << c.label;
            continue;
        }
        // Only the message is checked in this run; the value left behind is checked on the
        // separate copy below.
        RValue* thrown = Copy(c.value);
        EXPECT_EQ(RaisedBy([&] { c.op(thrown); }), c.error) << c.label;
        if (!kErrorsCanReturn) continue;
        RValue* returned = Copy(c.value);
        ErrorsReturn errorsReturn;
        c.op(returned);
        EXPECT_EQ(Describe(returned), c.result) << c.label << " (error returned)";
    }
}

// These forms write the result to a destination and leave the source as it was, unless the two are
// the same value.
TEST_F(OperatorsTest, CopyingForms) {
    RValue* dst = Unset();
    RValue* src = Int32(2);
    RValue_CopyPlusValue(dst, src, Int32(3));
    EXPECT_EQ(Describe(dst), "int32 5");
    EXPECT_EQ(Describe(src), "int32 2");

    // The destination still holds 5 from the step above. The result 6 is 10 - 4, so the old
    // content takes no part in it.
    RValue_CopyMinusValue(dst, Real(10.0), Int64(4));
    EXPECT_EQ(Describe(dst), "number 6");

    // The destination may be the right operand or the source.
    RValue* left = Str("x");
    RValue* right = Str("y");
    // Destination and right operand are one value. Copying the left text into it before reading
    // the right one would lose "y" and give "xx".
    RValue_CopyPlusValue(right, left, right);
    EXPECT_EQ(Describe(right), "string xy");
    EXPECT_EQ(Describe(left), "string x");
    // Here the destination is the source itself, which makes the call an ordinary in-place
    // addition.
    RValue_CopyPlusValue(left, left, Str("z"));
    EXPECT_EQ(Describe(left), "string xz");

    RValue_CopyPlusInt(dst, Int32(4), 3);
    EXPECT_EQ(Describe(dst), "int32 7");
    // Unlike the addition above, which stays int32, subtracting or multiplying by a plain integer
    // gives a number even when the source is an int32 or int64.
    RValue_CopyMinusInt(dst, Int32(4), 3);
    EXPECT_EQ(Describe(dst), "number 1");
    RValue_CopyTimesInt(dst, Int32(4), 3);
    EXPECT_EQ(Describe(dst), "number 12");
    RValue_CopyTimesInt(dst, Int64(4), 3);
    EXPECT_EQ(Describe(dst), "number 12");
    // The text is refused as a left factor. Repetition needs the count on the left and the string
    // on the right.
    EXPECT_EQ(RaisedBy([&] { RValue_CopyTimesInt(dst, Str("ab"), 3); }),
              "invalid type for *= lhs=ab (type=1), rhs=3 (type=0)");

    RValue* out = Unset();
    // The plain integer is the left operand, so this is 10 - 3. The result is a number although
    // both inputs are integers.
    MakeIntMinusValue(out, 10, Int32(3));
    EXPECT_EQ(Describe(out), "number 7");
    RValue* v = Real(4.0);
    // The output is also the value being subtracted, so it must be read before it is overwritten:
    // 10 - 4 gives 6.
    MakeIntMinusValue(v, 10, v);
    EXPECT_EQ(Describe(v), "number 6");
    MakeIntMinusValue(out, 1, Str("0.5"));
    EXPECT_EQ(Describe(out), "number 0.5");
}

// ---- Comparison --------------------------------------------------------------------------

struct CompareCase {
    const char* label;
    RValue* lhs;
    RValue* rhs;
    // Passed on as the last argument. It decides whether unparsable text and array misuse raise an
    // error or quietly give 1; the error about unset variables is raised even when this is false.
    bool report;
    // 0 means equal and -1 less. 1 means greater, but also stands for many pairs that have no
    // order, such as anything with NaN or two different arrays. -2 marks undefined against a kind
    // it cannot be compared with.
    int expected;
    const char* error; // raised (and expected returned) when errors return
};

// Checks CompareValues over pairs of kinds, and CompareValuesSlow beside it on the rows without an
// error. Infinities need care: inf - inf is NaN, so a test on the difference alone could not find
// two equal infinities equal.
TEST_F(OperatorsTest, CompareValuesTable) {
    // The default tolerance is 0.00001, so 1.000009 counts as equal to 1 and 1.00002 does not.
    const double eps = kDefaultMathEpsilon;
    int a = 0;
    int b = 0;
    // The order of two locals in memory is not fixed, so it is found at run time. The addresses
    // are compared as integers because C++ leaves the order of unrelated pointers unspecified.
    const uintptr_t low = reinterpret_cast<uintptr_t>(&a) < reinterpret_cast<uintptr_t>(&b)
                              ? reinterpret_cast<uintptr_t>(&a)
                              : reinterpret_cast<uintptr_t>(&b);
    const uintptr_t high = low == reinterpret_cast<uintptr_t>(&a) ? reinterpret_cast<uintptr_t>(&b)
                                                                  : reinterpret_cast<uintptr_t>(&a);
    VVObjectBase* first = NewStruct();
    VVObjectBase* second = NewStruct();
    // The allocator decides which struct lies lower, so the expected result of that row is worked
    // out from the addresses. As with plain pointers, a lower address on the left gives 1, the
    // reverse of numeric order.
    const bool firstLower = reinterpret_cast<uintptr_t>(first) < reinterpret_cast<uintptr_t>(second);
    RValue* array = Array();
    // Shares its record with the first array and so compares equal to it. The other array is just
    // as empty but has its own record and gives 1: identity counts, not content.
    RValue* sameArray = Copy(array);
    RValue* otherArray = Array();
    // Several rows turn on precision. A number against an int32 is compared in single precision,
    // where 16777217 (2^24 + 1) rounds to 16777216 and so equals it. An int64 against a number
    // uses double precision, where 2^53 + 1 rounds to 2^53. Text against an int32 is parsed as a
    // 64-bit integer and cut to its low word, so "4294967297" (2^32 + 1) equals 1. Strings order
    // by unsigned bytes, which puts "\xff" after "a".
    const CompareCase cases[] = {
        // numbers and bools, within epsilon
        {"0.1+0.2 vs 0.3", Real(0.1 + 0.2), Real(0.3), false, 0, nullptr},
        {"1 vs 1.00002", Real(1.0), Real(1.00002), false, -1, nullptr},
        {"1.00002 vs 1", Real(1.00002), Real(1.0), false, 1, nullptr},
        {"1 vs 1.000009", Real(1.0), Real(1.000009), false, 0, nullptr},
        {"NaN vs NaN", Real(kNaN), Real(kNaN), false, 1, nullptr},
        {"NaN vs 1", Real(kNaN), Real(1.0), false, 1, nullptr},
        {"1 vs NaN", Real(1.0), Real(kNaN), false, 1, nullptr},
        {"inf vs inf", Real(kInf), Real(kInf), false, 0, nullptr},
        {"-inf vs -inf", Real(-kInf), Real(-kInf), false, 0, nullptr},
        {"inf vs -inf", Real(kInf), Real(-kInf), false, 1, nullptr},
        {"-inf vs inf", Real(-kInf), Real(kInf), false, -1, nullptr},
        {"bool vs number", Bool(1.0), Real(1.0), false, 0, nullptr},
        {"number vs bool", Real(0.0), Bool(1.0), false, -1, nullptr},
        // number against int32 or a reference: single precision
        {"number vs int32", Real(1.0), Int32(1), false, 0, nullptr},
        {"number vs int32 single", Real(16777217.0), Int32(16777216), false, 0, nullptr},
        {"number 0.5 vs int32", Real(0.5), Int32(1), false, -1, nullptr},
        {"int32 vs number", Int32(2), Real(1.0), false, 1, nullptr},
        {"ref vs number", Ref(kSpriteType, 3), Real(3.0), false, 0, nullptr},
        // number against int64: double precision
        {"int64 vs number", Int64((1LL << 53) + 1), Real(9007199254740992.0), false, 0, nullptr},
        {"number vs int64", Real(1.0), Int64(2), false, -1, nullptr},
        // bools against integers: truncated, integer order
        {"bool vs int32", Bool(1.0), Int32(1), false, 0, nullptr},
        {"bool false vs int32 -1", Bool(0.0), Int32(-1), false, 1, nullptr},
        {"int32 vs bool", Int32(0), Bool(1.0), false, -1, nullptr},
        {"bool vs ref", Bool(1.0), Ref(kSpriteType, 2), false, -1, nullptr},
        {"bool vs int64", Bool(1.0), Int64(5), false, -1, nullptr},
        {"int64 vs bool", Int64(1), Bool(1.0), false, 0, nullptr},
        // integers
        {"int32 max vs -1", Int32(INT32_MAX), Int32(-1), false, 1, nullptr},
        {"int32 vs int32", Int32(-5), Int32(-5), false, 0, nullptr},
        {"int32 vs ref", Int32(3), Ref(kSpriteType, 4), false, -1, nullptr},
        {"ref vs int32", Ref(kSpriteType, 4), Int32(3), false, 1, nullptr},
        {"int32 vs int64", Int32(-1), Int64(1LL << 32), false, -1, nullptr},
        {"int64 vs int32", Int64(1LL << 32), Int32(1), false, 1, nullptr},
        {"ref vs int64", Ref(kSpriteType, 7), Int64(7), false, 0, nullptr},
        {"int64 vs int64", Int64(INT64_MIN), Int64(INT64_MAX), false, -1, nullptr},
        {"ref vs ref same", Ref(kSpriteType, 7), Ref(kSpriteType, 7), false, 0, nullptr},
        {"ref vs ref by type", Ref(kSpriteType, 9), Ref(kRoomType, 1), false, -1, nullptr},
        {"ref vs ref by index", Ref(kRoomType, 2), Ref(kRoomType, 1), false, 1, nullptr},
        // strings
        {"abc vs abd", Str("abc"), Str("abd"), false, -1, nullptr},
        {"abd vs abc", Str("abd"), Str("abc"), false, 1, nullptr},
        {"prefix is less", Str("ab"), Str("abc"), false, -1, nullptr},
        {"b vs abc", Str("b"), Str("abc"), false, 1, nullptr},
        {"unsigned bytes", Str("\xff"), Str("a"), false, 1, nullptr},
        {"equal texts", Str("same"), Str("same"), false, 0, nullptr},
        {"empty texts", Str(""), Str(""), false, 0, nullptr},
        {"no record vs empty", NoRecordString(), Str(""), false, 0, nullptr},
        {"no records", NoRecordString(), NoRecordString(), false, 0, nullptr},
        {"no record vs text", NoRecordString(), Str("a"), false, 1, nullptr},
        {"text vs no record", Str("a"), NoRecordString(), false, 1, nullptr},
        // strings against numbers
        {"text 5 vs 5", Str("5"), Real(5.0), true, 0, nullptr},
        {"text vs number epsilon", Str("1.000001"), Real(1.0), true, 0, nullptr},
        {"number vs text", Real(2.0), Str("5"), true, -1, nullptr},
        {"text inf vs inf", Str("inf"), Real(kInf), true, 0, nullptr},
        {"abc vs 1 silent", Str("abc"), Real(1.0), false, 1, nullptr},
        {"1 vs abc silent", Real(1.0), Str("abc"), false, 1, nullptr},
        {"abc vs 1 reported", Str("abc"), Real(1.0), true, 1, "unable to convert string \"abc\" to float"},
        {"text vs int32 low word", Str("4294967297"), Int32(1), false, 0, nullptr},
        {"text vs int32", Str("3"), Int32(5), false, -1, nullptr},
        {"int32 vs text", Int32(5), Str("3"), false, 1, nullptr},
        {"ref vs text", Ref(kSpriteType, 3), Str("3"), false, 0, nullptr},
        {"bad text vs int32", Str("3.5"), Int32(5), false, 1, nullptr},
        {"bad text vs int32 reported", Str("3.5"), Int32(5), true, 1,
         "unable to convert string \"3.5\" to int64"},
        {"text vs int64", Str("10"), Int64(9), false, 1, nullptr},
        {"int64 vs text", Int64(9), Str("10"), false, -1, nullptr},
        {"text true vs bool", Str("true"), Bool(1.0), false, 0, nullptr},
        {"text 0.2 vs bool", Str("0.2"), Bool(1.0), false, -1, nullptr},
        {"bool vs text", Bool(1.0), Str("false"), false, 1, nullptr},
        {"bad text vs bool", Str("maybe"), Bool(0.0), false, 1, nullptr},
        {"bad text vs bool reported", Str("maybe"), Bool(0.0), true, 1,
         "unable to convert string \"maybe\" to bool"},
        // identities
        {"ptr same", Ptr(low), Ptr(low), false, 0, nullptr},
        {"ptr lower left", Ptr(low), Ptr(high), false, 1, nullptr},
        {"ptr higher left", Ptr(high), Ptr(low), false, -1, nullptr},
        {"struct same", Struct(first), Struct(first), false, 0, nullptr},
        {"struct different", Struct(first), Struct(second), false, firstLower ? 1 : -1, nullptr},
        {"array same record", array, sameArray, true, 0, nullptr},
        {"array different records", array, otherArray, true, 1, nullptr},
        {"array both without records", Make(VALUE_ARRAY, 0), Make(VALUE_ARRAY, 0), true, 1, nullptr},
        {"array vs undefined", array, Undefined(), true, 1, nullptr},
        {"no array vs undefined", Make(VALUE_ARRAY, 0), Undefined(), true, 0, nullptr},
        {"undefined vs array", Undefined(), array, true, 1, nullptr},
        {"array vs number silent", array, Real(1.0), false, 1, nullptr},
        {"array vs number reported", array, Real(1.0), true, 1, "Illegal array use"},
        {"int32 vs array reported", Int32(1), array, true, 1, "Illegal array use"},
        {"array vs struct reported", array, Struct(first), true, 1, "Illegal array use"},
        // undefined
        {"undefined vs undefined", Undefined(), Undefined(), true, 0, nullptr},
        {"undefined vs 0", Undefined(), Real(0.0), true, -2, nullptr},
        {"0 vs undefined", Real(0.0), Undefined(), true, -2, nullptr},
        {"undefined vs struct", Undefined(), Struct(first), true, -2, nullptr},
        {"undefined vs int64", Undefined(), Int64(1), true, -2, nullptr},
        {"ref vs undefined", Ref(kSpriteType, 0), Undefined(), true, -2, nullptr},
        // unset
        {"unset vs number", Unset(), Real(1.0), false, 0, "Cannot compare unset variables"},
        {"number vs unset", Real(1.0), Unset(), false, 0, "Cannot compare unset variables"},
        {"unset vs unset", Unset(), Unset(), false, 0, "Cannot compare unset variables"},
        {"array vs unset", array, Unset(), false, 0, "Cannot compare unset variables"},
        {"unset vs struct", Unset(), Struct(first), false, 0, "Cannot compare unset variables"},
        // every other pair
        {"null vs null", Make(VALUE_NULL, 0), Make(VALUE_NULL, 0), true, 1, nullptr},
        {"string vs undefined", Str("a"), Undefined(), true, 1, nullptr},
        {"ptr vs number", Ptr(0), Real(0.0), true, 1, nullptr},
        {"number vs ptr", Real(0.0), Ptr(0), true, -1, nullptr},
        {"unset vs string", Unset(), Str("a"), true, 1, nullptr},
        {"number vs vec3", Real(0.0), Make(VALUE_VEC3, 0), true, -1, nullptr},
        {"struct vs ptr", Struct(first), Ptr(0), true, 1, nullptr},
    };
    for (const CompareCase& c : cases) {
        if (c.error == nullptr) {
            // A value no row expects, so a call that ends before assigning the result cannot pass
            // by chance.
            int result = 99;
            EXPECT_EQ(RaisedBy([&] { result = CompareValues(c.lhs, c.rhs, eps, c.report); }), "") << c.label;
            EXPECT_EQ(result, c.expected) << c.label;
            // Both entry points have to agree, so a rule changed in one must be changed in the
            // other.
            EXPECT_EQ(CompareValuesSlow(c.lhs, c.rhs, eps, c.report), c.expected) << c.label << " (slow)";
            continue;
        }
        // The comparison's result is dropped here; this run is only about the message.
        EXPECT_EQ(RaisedBy([&] { CompareValues(c.lhs, c.rhs, eps, c.report); }), c.error) << c.label;
        if (!kErrorsCanReturn) continue;
        ErrorsReturn errorsReturn;
        // Failed conversions and array misuse come back as 1, but unset operands come back as 0,
        // which on its own reads as equal. A caller has to look at the pending flag to tell the
        // difference.
        EXPECT_EQ(CompareValues(c.lhs, c.rhs, eps, c.report), c.expected) << c.label << " (error returned)";
        EXPECT_EQ(g_PendingRuntimeError, 1) << c.label;
    }
}

TEST_F(OperatorsTest, EpsilonIsAParameter) {
    // Pins the default, since the rows near 1 in the table above depend on its size.
    EXPECT_EQ(MathEpsilon, 0.00001);
    // The difference of 0.4 lies within the 0.5 passed in, although the global tolerance is far
    // smaller, so the argument is the one that counts.
    EXPECT_EQ(CompareValues(Real(1.0), Real(1.4), 0.5, false), 0);
    EXPECT_EQ(CompareValues(Real(1.0), Real(1.00002), 0.0, false), -1);
    // Equal numbers must give 0 even with no tolerance at all, which a bare "difference less than
    // epsilon" test would miss.
    EXPECT_EQ(CompareValues(Real(2.0), Real(2.0), 0.0, false), 0);
    // Single-precision pairs use the same tolerance.
    EXPECT_EQ(CompareValues(Real(1.25), Int32(1), 0.5, false), 0);
    // Text is converted first and then gets the same tolerance: 1.3 against 1 differs by 0.3.
    EXPECT_EQ(CompareValues(Str("1.3"), Real(1.0), 0.5, false), 0);
}

// These wrappers take no tolerance argument and follow the global MathEpsilon instead, as the last
// checks show by changing it.
TEST_F(OperatorsTest, EqualityAndOrderingWrappers) {
    EXPECT_TRUE(RValueEquals(Real(0.1 + 0.2), Real(0.3)));
    EXPECT_FALSE(RValueEquals(Real(1.0), Real(1.00002)));
    EXPECT_TRUE(RValueEquals(Str("abc"), Str("abc")));
    // Equality never reports: an unparsable text is just unequal.
    EXPECT_FALSE(RValueEquals(Str("abc"), Real(1.0)));
    EXPECT_TRUE(RValueEqualsInt(Int32(5), 5));
    // 4.999999 is 0.000001 away from 5 and so within the default tolerance, while 4.9 is not.
    EXPECT_TRUE(RValueEqualsInt(Real(4.999999), 5));
    EXPECT_FALSE(RValueEqualsInt(Real(4.9), 5));

    // Undefined against a number is incomparable: neither equal, less nor greater.
    RValue* undefined = Undefined();
    RValue* zero = Real(0.0);
    EXPECT_FALSE(RValueEquals(undefined, zero));
    EXPECT_FALSE(RValueEqualsInt(undefined, 0));
    // CompareValues gives -2 for undefined against a number. Treating every negative result as
    // "less" would make this check fail; only -1 may count.
    EXPECT_FALSE(RValueLessThanInt(undefined, 0));
    EXPECT_FALSE(RValueGreaterThanInt(undefined, 0));

    EXPECT_TRUE(RValueLessThanInt(Real(4.9), 5));
    // A value within the tolerance is equal, and therefore not less, even though it is the smaller
    // number.
    EXPECT_FALSE(RValueLessThanInt(Real(4.999999), 5));
    EXPECT_TRUE(RValueGreaterThanInt(Int64(6), 5));
    EXPECT_FALSE(RValueGreaterThanInt(Int32(5), 5));
    EXPECT_TRUE(RValueLessThanInt(Str("4"), 5));
    // Ordering reports unparsable texts and arrays.
    EXPECT_EQ(RaisedBy([&] { RValueGreaterThanInt(Str("abc"), 1); }),
              "unable to convert string \"abc\" to float");
    // Unlike equality, ordering raises for an array instead of just answering false.
    EXPECT_EQ(RaisedBy([&] { RValueLessThanInt(Array(), 1); }), "Illegal array use");
    // Unset is the exception to equality staying silent: it raises here too.
    EXPECT_EQ(RaisedBy([&] { RValueEqualsInt(Unset(), 1); }), "Cannot compare unset variables");

    // Widens the tolerance for the checks below, in which 1.4 becomes equal to 1 and so is no
    // longer greater than it. TearDown() restores the default.
    MathEpsilon = 0.5;
    EXPECT_TRUE(RValueEquals(Real(1.0), Real(1.4)));
    EXPECT_TRUE(RValueEqualsInt(Real(1.4), 1));
    EXPECT_FALSE(RValueGreaterThanInt(Real(1.4), 1));
}

} // namespace
