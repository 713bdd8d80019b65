// The arithmetic, comparison and conversion handlers called directly on
// stack entries built by hand: where results land, what an RValue result
// slot keeps, and what happens to the operands when an error throws or
// returns. The behaviour by type pair is covered by tests/qxa/arith.
#include "Core/Internal/VMArith.h"
#include "Core/Conversion.h"
#include "Core/Error.h"
#include "Core/Exception.h"
#include "Core/Internal/VMExec.h"
#include "Core/RValue.h"
#include "Platform/MainThread.h"
#include "RuntimeTestSupport.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

// The comma expression runs MarkMainThread while the globals are initialized and throws its result
// away, so the constant is simply true. SetUp names it in a void cast to count as a use.
const bool g_markedMain = (MarkMainThread(), true);

using runtime_test::RaisedBy;

// Packs an instruction word: opcode in bits 24 to 31, second type in bits 20 to 23, first type in
// bits 16 to 19, field in the low 16. For binary handlers second is the left operand and first the
// right one on top; for DoConv second is the target and first the source. Word(kAdd, 2, 0), an
// int32 plus a double, gives 0x0C200000. Nothing is masked, so a type above 15 would spill into
// its neighbour.
constexpr uint32_t Word(uint32_t opcode, uint32_t second, uint32_t first, uint32_t field = 0) {
    return (opcode << 24) | (second << 20) | (first << 16) | field;
}
constexpr uint32_t kAdd = 0x0C, kSub = 0x0D, kMul = 0x08, kDiv = 0x09, kNeg = 0x11, kConv = 0x07, kSet = 0x15;

// A value stack built top-down. The base is 8-byte aligned plus 4, so 8- and
// 16-byte entries land on addresses that are only 4-byte aligned.
class Stack {
public:
    Stack() { m_top = m_bytes + sizeof m_bytes - 4; }
    uint8_t* Top() const { return m_top; }
    // The position before the first push. Handlers return the new top, so End() minus that pointer
    // is the number of bytes still occupied, which is how the tests measure a result slot.
    uint8_t* End() { return m_bytes + sizeof m_bytes - 4; }

    Stack& D(double value) { return Raw(&value, 8); }
    Stack& I(int32_t value) { return Raw(&value, 4); }
    Stack& L(int64_t value) { return Raw(&value, 8); }
    // Pushes just the 8-byte record pointer, without kind or flags. The local RValue goes out of
    // scope without giving its reference back, so that reference now belongs to the entry on the
    // stack.
    Stack& S(const char* text) {
        RValue value;
        CreateStringValue(&value, text);
        return Raw(&value.pString, 8);
    }
    // A whole value; the stack holds its own reference.
    Stack& V(const RValue& value, uint32_t flags = 0) {
        RValue copy;
        // CopyRValue counts a new reference for a string, which a plain byte copy would not. The
        // flags are set afterwards, so those of the source do not reach the stack.
        CopyRValue(&copy, &value);
        copy.flags = flags;
        return Raw(&copy, 16);
    }

    // Reads 16 bytes without adding a reference, so the returned value merely borrows a string
    // that the stack entry owns. memcpy makes no demand on the alignment of the address.
    static RValue ValueAt(const uint8_t* at) {
        RValue value;
        std::memcpy(static_cast<void*>(&value), at, sizeof value);
        return value;
    }
    // The same for a raw entry. T has to match the width of the entry, because nothing on the
    // stack records it.
    template <typename T>
    static T At(const uint8_t* at) {
        T value;
        std::memcpy(&value, at, sizeof value);
        return value;
    }

private:
    Stack& Raw(const void* data, size_t size) {
        m_top -= size;
        std::memcpy(m_top, data, size);
        return *this;
    }

    alignas(16) uint8_t m_bytes[260];
    uint8_t* m_top;
};

RValue Number(double d) {
    RValue value;
    value.val = d;
    value.kind = VALUE_REAL;
    return value;
}
RValue Int(int32_t i) {
    RValue value;
    // Clears the whole payload first, as v32 covers just four of its eight bytes and the rest
    // would otherwise be left over from before.
    value.v64 = 0;
    value.v32 = i;
    value.kind = VALUE_INT32;
    return value;
}
// Stores the payload bits unchecked against the kind, which lets the tests build pointers,
// references and unset values that no helper above can make.
RValue Of(uint32_t kind, int64_t payload) {
    RValue value;
    value.v64 = payload;
    value.kind = kind;
    return value;
}
RValue Undefined() {
    RValue value;
    value.kind = VALUE_UNDEFINED;
    return value;
}

// Gives each test a string record with a known reference count. GoogleTest builds a new fixture
// per test, so m_text starts at one reference, and a test that consumes its operands properly ends
// at one again.
class VMArithTest : public testing::Test {
protected:
    void SetUp() override {
        (void)g_markedMain;
        CreateStringValue(&m_text, "ab");
    }
    // The test's own reference to m_text plus the ones stacks still hold.
    int32_t TextReferences() const { return m_text.pString->refCount.load(); }

    // The text "ab" is deliberately no number: it can be concatenated, but converting it to a
    // float or an int64 raises an error.
    RValueHolder m_text;
};

using Handler = uint8_t* (*)(uint32_t, uint8_t*, uint8_t*, VMExec*);

// The result at `at` as a number: an RValue's payload by its kind, or a raw
// entry of the given kind.
double ResultNumber(const uint8_t* at, int32_t slot, uint32_t kind) {
    if (slot == 16) {
        const RValue value = Stack::ValueAt(at);
        EXPECT_EQ(value.kind, kind);
        if (kind == VALUE_INT32) return value.v32;
        if (kind == VALUE_INT64) return static_cast<double>(value.v64);
        return value.val;
    }
    if (kind == VALUE_INT32) return Stack::At<int32_t>(at);
    if (kind == VALUE_INT64) return static_cast<double>(Stack::At<int64_t>(at));
    return Stack::At<double>(at);
}

TEST_F(VMArithTest, ResultSlotsTakeTheirSizeFromTheDeclaredPair) {
    struct Case {
        const char* name;
        Handler handler;
        uint32_t word;
        void (*push)(Stack&); // left operand first
        int32_t slot;         // bytes the result takes at the place of the operands
        uint32_t kind;
        double value;
    };
    // With a value among the operands of an arithmetic case the slot is 16 bytes, otherwise it has
    // the width of the wider raw type: int32 plus int64 consumes 12 bytes and leaves 8. An int32
    // inside a value stays an int32 when the other side is one too (7 - 2 gives int32 5), while
    // conv.i.v turns 7 into a real. Converting -7.9 to int64 cuts towards zero and gives -7.
    const Case cases[] = {
        {"add.d.d", DoAdd, Word(kAdd, 0, 0), [](Stack& s) { s.D(2.5).D(0.25); }, 8, VALUE_REAL, 2.75},
        {"add.i.i", DoAdd, Word(kAdd, 2, 2), [](Stack& s) { s.I(2).I(3); }, 4, VALUE_INT32, 5},
        {"add i + d", DoAdd, Word(kAdd, 2, 0), [](Stack& s) { s.I(2).D(0.5); }, 8, VALUE_REAL, 2.5},
        {"add i + l", DoAdd, Word(kAdd, 2, 3), [](Stack& s) { s.I(-2).L(1LL << 40); }, 8, VALUE_INT64,
         static_cast<double>((1LL << 40) - 2)},
        {"add d + v int32", DoAdd, Word(kAdd, 0, 5), [](Stack& s) { s.D(2).V(Int(3)); }, 16, VALUE_REAL, 5},
        {"sub v int32 - i", DoSub, Word(kSub, 5, 2), [](Stack& s) { s.V(Int(7)).I(2); }, 16, VALUE_INT32, 5},
        {"div.i.i", DoDiv, Word(kDiv, 2, 2), [](Stack& s) { s.I(7).I(2); }, 4, VALUE_INT32, 3},
        {"set.d.d", DoSet, Word(kSet, 0, 0, 3u << 8), [](Stack& s) { s.D(1).D(1.000001); }, 4, VALUE_INT32,
         1},
        {"conv.i.v", DoConv, Word(kConv, 5, 2), [](Stack& s) { s.I(7); }, 16, VALUE_REAL, 7},
        {"conv.v.l", DoConv, Word(kConv, 3, 5), [](Stack& s) { s.V(Number(-7.9)); }, 8, VALUE_INT64, -7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stack stack;
        c.push(stack);
        uint8_t* result = c.handler(c.word, stack.Top(), nullptr, nullptr);
        // Fatal on purpose: with a wrong slot size the read on the next line would interpret the
        // wrong bytes.
        ASSERT_EQ(stack.End() - result, c.slot);
        EXPECT_EQ(ResultNumber(result, c.slot, c.kind), c.value);
    }
}

// Values a program cannot make with the instructions alone: int32 values
// keep their width, and the other kinds resolve as their payload says.
TEST_F(VMArithTest, ValueOperandsResolveByKind) {
    struct Case {
        const char* name;
        Handler handler;
        uint32_t word;
        RValue left, right; // kind VALUE_UNSET with payload 1: no operand
        uint32_t kind;
        double value;
    };
    const RValue none = Of(VALUE_UNSET, 1);
    // 2147483647 + 1 stays int32 and wraps to -2147483648, while adding an int64 widens the
    // result. -7 / 2 is -3, cut towards zero. The reference payload has 9 in its upper half and 3
    // in its lower half, and the expected 3 shows that the lower 32 bits alone count.
    const Case cases[] = {
        {"int32 + int32 wraps", DoAdd, Word(kAdd, 5, 5), Int(2147483647), Int(1), VALUE_INT32, -2147483648.0},
        {"int32 * int32", DoMul, Word(kMul, 5, 5), Int(6), Int(7), VALUE_INT32, 42},
        {"int32 / int32", DoDiv, Word(kDiv, 5, 5), Int(-7), Int(2), VALUE_INT32, -3},
        {"int32 + int64", DoAdd, Word(kAdd, 5, 5), Int(-1), Of(VALUE_INT64, 1LL << 40), VALUE_INT64,
         static_cast<double>((1LL << 40) - 1)},
        {"int32 - double", DoSub, Word(kSub, 5, 5), Int(3), Number(0.5), VALUE_REAL, 2.5},
        {"neg int32", DoNeg, Word(kNeg, 0, 5), none, Int(5), VALUE_INT32, -5},
        {"not int32", DoNot, Word(0x12, 0, 5), none, Int(0), VALUE_INT32, -1},
        {"conv int32 value to .v", DoConv, Word(kConv, 5, 5), none, Int(4), VALUE_REAL, 4},
        {"conv reference to .v", DoConv, Word(kConv, 5, 5), none, Of(VALUE_REF, (9LL << 32) | 3), VALUE_REAL,
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stack stack;
        // The kind alone marks a missing left operand, so a case in this table cannot use an unset
        // value as a real left operand.
        if (c.left.kind != VALUE_UNSET) stack.V(c.left);
        stack.V(c.right);
        uint8_t* result = c.handler(c.word, stack.Top(), nullptr, nullptr);
        ASSERT_EQ(stack.End() - result, 16);
        EXPECT_EQ(ResultNumber(result, 16, c.kind), c.value);
    }
}

TEST_F(VMArithTest, OperandMessagesNameTheHandlerAndTheSide) {
    struct Case {
        Handler handler;
        uint32_t word;
        RValue left, right;
        const char* message;
    };
    const RValue pointer = Of(VALUE_PTR, 0x1000);
    const RValue unset = Of(VALUE_UNSET, 0);
    // In these texts ":1:" means the right operand, which is on top of the stack, and ":2:" the
    // left one. The wording differs between handlers: DoMul gives no handler name, and DoShl gives
    // no side for an unset right operand but does for a pointer on the left. The strings are
    // compared whole, so a change of spacing or capitals in a handler fails here.
    const Case cases[] = {
        {DoAdd, Word(kAdd, 5, 5), Number(1), pointer, "DoAdd :1: illegal pointer use"},
        {DoSub, Word(kSub, 5, 5), Undefined(), Number(1), "DoSub :2: undefined value"},
        {DoXor, Word(0x10, 5, 5), Number(1), unset, "DoXor :1: Malformed variable"},
        {DoShl, Word(0x13, 5, 5), Number(1), unset, "DoShl :: Malformed variable"},
        {DoShl, Word(0x13, 5, 5), pointer, Number(1), "DoShl :2: illegal pointer use"},
        {DoShr, Word(0x14, 5, 5), Number(1), Undefined(), "DoShr :1: undefined value"},
        {DoMul, Word(kMul, 5, 5), Number(1), pointer, "illegal pointer use"},
        {DoMul, Word(kMul, 5, 5), unset, Number(1), "Variable is malformed"},
        {DoSet, Word(kSet, 5, 5, 3u << 8), unset, Number(1), "DoSet :2: Malformed variable"},
        {DoNeg, Word(kNeg, 0, 5), unset, Of(VALUE_REF, 1), "DoNeg :1: illegal reference use"},
        {DoNeg, Word(kNeg, 0, 5), unset, pointer, "DoNeg :1: illegal pointer use"},
        {DoNot, Word(0x12, 0, 5), unset, Undefined(), "DoNot :: Malformed variable"},
        {DoConv, Word(kConv, 0, 5), unset, unset, "DoConv :1: Could not find variable"},
        {DoConv, Word(kConv, 2, 5), unset, pointer, ""}, // a pointer converts as its address
        {DoConv, Word(kConv, 8, 5), unset, Number(1), "DoConv :: Execution Error"}, // no ".~" target
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Stack stack;
        // The unary handlers are recognized by their address and get one operand; their left
        // column is a filler. The kind cannot decide this here, because DoMul and DoSet have cases
        // where an unset left value is the operand under test.
        if (c.handler != DoNeg && c.handler != DoNot && c.handler != DoConv) stack.V(c.left);
        stack.V(c.right);
        EXPECT_EQ(RaisedBy([&] { c.handler(c.word, stack.Top(), nullptr, nullptr); }), c.message);
    }
}

TEST_F(VMArithTest, AnRValueResultKeepsTheFlagsOfTheValueOperand) {
    {
        Stack stack;
        // The flags 0x5 and 0x2 tell the possible outcomes apart: the left ones give 5, the right
        // ones 2 and a merge 7. The result takes the 16 bytes where the left value was.
        stack.V(Number(1), 0x5).V(Number(2), 0x2);
        const RValue value = Stack::ValueAt(DoAdd(Word(kAdd, 5, 5), stack.Top(), nullptr, nullptr));
        EXPECT_EQ(value.flags, 0x5u) << "the left value's flags stay in place";
        EXPECT_EQ(value.val, 3.0);
    }
    {
        Stack stack;
        // The operands take 24 bytes and the result 16, so the result slot starts 8 bytes above
        // the right value it overlaps. The flags therefore have to be carried to a new address;
        // leaving memory alone would not keep them.
        stack.D(1).V(Number(2), 0x6);
        const RValue value = Stack::ValueAt(DoAdd(Word(kAdd, 0, 5), stack.Top(), nullptr, nullptr));
        EXPECT_EQ(value.flags, 0x6u) << "only the right operand is a value";
        EXPECT_EQ(value.val, 3.0);
    }
}

TEST_F(VMArithTest, StringResultsAndConsumedStringsAreCounted) {
    // "ab" + "ab" as values: a new record; both operands' references go.
    Stack stack;
    stack.V(m_text).V(m_text);
    // One reference is the fixture's and two are the stack's, all to the same record. This makes
    // sure that the drop to one after the addition is a real release of both operands.
    ASSERT_EQ(TextReferences(), 3);
    uint8_t* result = DoAdd(Word(kAdd, 5, 5), stack.Top(), nullptr, nullptr);
    // The result's reference moves into the holder.
    RValueHolder sum;
    // A byte copy adds no reference, so the count of one checked below is the one DoAdd gave the
    // result.
    std::memcpy(static_cast<void*>(static_cast<RValue*>(&sum)), result, sizeof(RValue));
    EXPECT_EQ(TextReferences(), 1);
    ASSERT_EQ(sum.kind, uint32_t(VALUE_STRING));
    EXPECT_STREQ(sum.pString->text, "abab");
    EXPECT_EQ(sum.pString->refCount.load(), 1);
}

TEST_F(VMArithTest, AThrowingErrorReleasesTheOperands) {
    struct Case {
        const char* name;
        uint32_t word;
        void (*push)(Stack&, const RValue&);
        uint8_t* (*handler)(uint32_t, uint8_t*, uint8_t*, VMExec*);
        const char* message;
    };
    // The text sits on the left, on the right or on both sides, and the errors arise at different
    // stages: reading an operand, converting the text, or finding no operation for the pair.
    // "string times string" holds two references to the same record, so releasing one side alone
    // would leave the count at two.
    const Case cases[] = {
        {"undefined right", Word(kAdd, 5, 5), [](Stack& s, const RValue& t) { s.V(t).V(Undefined()); }, DoAdd,
         "DoAdd :1: undefined value"},
        {"no slot", Word(kAdd, 5, 1), [](Stack& s, const RValue& t) { s.V(t).I(0); }, DoAdd,
         "DoAdd :: Execution Error"},
        {"text that is no number", Word(kSub, 0, 5), [](Stack& s, const RValue& t) { s.D(1).V(t); }, DoSub,
         "unable to convert string \"ab\" to float"},
        {"string times string", Word(kMul, 5, 5), [](Stack& s, const RValue& t) { s.V(t).V(t); }, DoMul,
         "DoMul :: Execution Error"},
        {"conversion to int64", Word(kConv, 3, 5), [](Stack& s, const RValue& t) { s.V(t); }, DoConv,
         "unable to convert string \"ab\" to int64"},
        {"ordering with a text", Word(kSet, 0, 5, 1u << 8), [](Stack& s, const RValue& t) { s.D(1).V(t); },
         DoSet, "unable to convert string \"ab\" to float"},
        {"negation", Word(kNeg, 0, 5), [](Stack& s, const RValue& t) { s.V(t); }, DoNeg,
         "unable to convert string \"ab\" to float"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stack stack;
        c.push(stack, m_text);
        EXPECT_EQ(RaisedBy([&] { c.handler(c.word, stack.Top(), nullptr, nullptr); }), c.message);
        // Stack has no destructor that releases its entries, so a count of one means the
        // references were dropped while the error was being raised.
        EXPECT_EQ(TextReferences(), 1);
    }
}

TEST_F(VMArithTest, ErrorsThatReturnDropTheOperandsOrGoOnWithZero) {
    // Stays in scope for the whole test, so the blocks below run with errors that return to the
    // handler instead of throwing.
    runtime_test::ErrorsReturn errorsReturn;
    {
        // An operand error and then the execution error: nothing is pushed.
        Stack stack;
        stack.V(m_text).V(Undefined());
        // The returned top equals End(): both 16-byte operands are gone and no result takes their
        // place.
        EXPECT_EQ(DoAdd(Word(kAdd, 5, 5), stack.Top(), nullptr, nullptr), stack.End());
        EXPECT_EQ(TextReferences(), 1);
        // Still 1 after the two errors described above, so this is a mark and not a count.
        EXPECT_EQ(g_PendingRuntimeError, 1);
    }
    {
        // Division by zero writes nothing.
        Stack stack;
        stack.I(7).I(0);
        EXPECT_EQ(DoDiv(Word(kDiv, 2, 2), stack.Top(), nullptr, nullptr), stack.End());
    }
    {
        // A text that is no number counts as 0 once both errors returned.
        Stack stack;
        stack.D(5).V(m_text);
        // The subtraction goes on as 5 - 0, so the left operand comes back unchanged as a real,
        // and the text's reference is still released.
        const RValue value = Stack::ValueAt(DoSub(Word(kSub, 0, 5), stack.Top(), nullptr, nullptr));
        EXPECT_EQ(value.kind, uint32_t(VALUE_REAL));
        EXPECT_EQ(value.val, 5.0);
        EXPECT_EQ(TextReferences(), 1);
    }
    {
        // A conversion of an undefined value goes through the argument getter.
        Stack stack;
        stack.V(Undefined());
        // The handler does not give up here: the 16-byte value is replaced by an 8-byte double
        // holding 0.
        uint8_t* result = DoConv(Word(kConv, 0, 5), stack.Top(), nullptr, nullptr);
        EXPECT_EQ(stack.End() - result, 8);
        EXPECT_EQ(Stack::At<double>(result), 0.0);
    }
}

TEST_F(VMArithTest, NegatingAStringEntryGrowsTheStackByEight) {
    Stack stack;
    stack.S("-2.5");
    uint8_t* result = DoNeg(Word(kNeg, 0, 6), stack.Top(), nullptr, nullptr);
    // The string entry is 8 bytes and the result is a 16-byte value, so the result has to start 8
    // bytes below the old top. The stack needs free room under its top for this. Top() itself does
    // not move, since the handler gets the pointer by value.
    EXPECT_EQ(result, stack.Top() - 8);
    const RValue value = Stack::ValueAt(result);
    EXPECT_EQ(value.kind, uint32_t(VALUE_REAL));
    // A raw string entry has no flags to pass on, so the new value must have them cleared and not
    // keep whatever lay in that memory.
    EXPECT_EQ(value.flags, 0u);
    EXPECT_EQ(value.val, 2.5);
}

// Remainders and integer quotients of whole numbers take integer paths; they
// must give what the general forms give, bit for bit (the sign of a zero
// included), for every operand kind.
constexpr uint32_t kRem = 0x0A, kMod = 0x0B;

// Values at the edges where an integer shortcut could go wrong: both zeros, fractions, the two
// ends of int32 and the number just past it, 2^32 and its neighbour, 2^53, where doubles stop
// holding each whole number, and the infinities and NaN. 4294967297 has the low 32 bits of 1, so a
// path that cut it to 32 bits would give a visibly different remainder.
std::vector<double> DivisionOperands() {
    const double two53 = 9007199254740992.0;
    return {0.0,
            -0.0,
            1,
            -1,
            2,
            -2,
            3,
            -4,
            7,
            -7,
            5.5,
            -5.5,
            0.25,
            1e-10,
            2e-10,
            99,
            -100,
            1e9,
            2147483647.0,
            -2147483648.0,
            2147483648.0,
            4294967297.0,
            -4294967296.0,
            two53 - 1,
            two53,
            -two53,
            two53 + 2,
            1152921504606846976.0,
            1e300,
            std::numeric_limits<double>::infinity(),
            -std::numeric_limits<double>::infinity(),
            std::numeric_limits<double>::quiet_NaN()};
}

// Compares bits because == treats 0.0 and -0.0 as equal, and fmod(-4, 2) is -0.0. Two NaNs count
// as the same whatever their bits.
bool SameNumber(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

// A whole number an integer kind holds as it is (an integer has no -0).
bool HoldsAsInteger(double value, double limit) {
    // NaN fails the first comparison, and so does infinity against a finite limit. The limit
    // itself is accepted, so int32 callers have to exclude 2147483648 themselves while -2147483648
    // stays allowed. Negative zero is refused because turning it into an integer would lose the
    // sign that the remainder must keep.
    return std::fabs(value) <= limit && std::trunc(value) == value && !(value == 0 && std::signbit(value));
}

// Calls RealRemainder without a stack. Zero divisors are included, for which fmod gives NaN and
// RealRemainder must as well.
TEST(RealRemainder, MatchesFmodBitForBit) {
    const std::vector<double> operands = DivisionOperands();
    for (double a : operands)
        for (double b : operands) {
            SCOPED_TRACE(testing::Message() << a << " mod " << b);
            EXPECT_TRUE(SameNumber(RealRemainder(a, b), std::fmod(a, b)));
        }
    // A dense sweep of small whole numbers with both signs, including exact multiples such as -6
    // and 3, where the remainder is -0.0.
    for (int a = -300; a <= 300; ++a)
        for (int b = -9; b <= 9; ++b) {
            SCOPED_TRACE(testing::Message() << a << " mod " << b);
            EXPECT_TRUE(SameNumber(RealRemainder(a, b), std::fmod(a, b)));
        }
}

TEST_F(VMArithTest, ModOfEveryKindMatchesFmod) {
    // Each operand as a double value, a raw double and, where it holds one,
    // an int32 and an int64 value.
    struct Form {
        const char* name;
        uint32_t type; // declared type
        bool integer;
        bool (*holds)(double);
        void (*push)(Stack&, double);
    };
    // Type 5 appears three times because the declared type says only that the operand is a value;
    // its kind is found at run time. push must not run before holds has accepted the number, since
    // casting a double outside the integer's range is undefined. The int64 limit of 4e18 stays
    // well below 2^63.
    const Form forms[] = {
        {"v real", 5, false, [](double) { return true; }, [](Stack& s, double x) { s.V(Number(x)); }},
        {"d", 0, false, [](double) { return true; }, [](Stack& s, double x) { s.D(x); }},
        {"v int32", 5, true, [](double x) { return HoldsAsInteger(x, 2147483648.0) && x != 2147483648.0; },
         [](Stack& s, double x) { s.V(Int(static_cast<int32_t>(x))); }},
        {"i", 2, true, [](double x) { return HoldsAsInteger(x, 2147483648.0) && x != 2147483648.0; },
         [](Stack& s, double x) { s.I(static_cast<int32_t>(x)); }},
        {"v int64", 5, true, [](double x) { return HoldsAsInteger(x, 4e18); },
         [](Stack& s, double x) { s.V(Of(VALUE_INT64, static_cast<int64_t>(x))); }},
    };
    const std::vector<double> operands = DivisionOperands();
    for (const Form& left : forms)
        for (const Form& right : forms) {
            // Two integers take the integer remainder, which has no fmod to match.
            if (left.integer && right.integer) continue;
            for (double a : operands)
                for (double b : operands) {
                    // Divisors smaller than 1e-10 in magnitude, which in this list are the two
                    // zeros, are left out. 1e-10 itself stays in, and so does NaN, because
                    // comparing it gives false.
                    if (!left.holds(a) || !right.holds(b) || std::fabs(b) < 1e-10) continue;
                    SCOPED_TRACE(testing::Message()
                                 << left.name << " " << a << " mod " << right.name << " " << b);
                    Stack stack;
                    left.push(stack, a);
                    right.push(stack, b);
                    uint8_t* result = DoMod(Word(kMod, left.type, right.type), stack.Top(), nullptr, nullptr);
                    const int32_t slot = left.type == 5 || right.type == 5 ? 16 : 8;
                    ASSERT_EQ(stack.End() - result, slot);
                    const double got = slot == 16 ? Stack::ValueAt(result).val : Stack::At<double>(result);
                    // The slot is tested first so that a raw 8-byte result is not read as a
                    // 16-byte value, which would run past End().
                    EXPECT_TRUE(slot == 8 || Stack::ValueAt(result).kind == VALUE_REAL);
                    EXPECT_TRUE(SameNumber(got, std::fmod(a, b))) << got;
                }
        }
}

// The integer quotient truncates both operands to int64 and divides; -1
// negates with wrapping. Operands that fit 32 bits divide narrower.
TEST_F(VMArithTest, IntegerQuotientsMatchTheInt64Division) {
    // The -1 case is separate because INT64_MIN / -1 overflows, which is undefined in C++.
    // Subtracting as unsigned wraps instead and gives INT64_MIN back. A divisor of 0 is not
    // handled, so the list below must not contain one.
    auto quotient = [](int64_t a, int64_t b) {
        return b == -1 ? static_cast<int64_t>(0u - static_cast<uint64_t>(a)) : a / b;
    };
    // The values sit on both sides of the int32 range, where the choice between narrow and wide
    // division changes: 2147483647 fits and 2147483648 does not. The loop below adds small numbers
    // from -40 to 38, some of them repeats.
    std::vector<int64_t> dividends = {
        0,          1,           -1,         7,         -7,           2147483647, -2147483648,
        2147483648, -2147483649, 4294967296, 1LL << 53, -(1LL << 53), INT64_MAX,  INT64_MIN};
    for (int64_t a = -40; a <= 40; a += 3)
        dividends.push_back(a);
    // With INT64_MIN as divisor the quotient is 0 for each dividend except INT64_MIN itself, which
    // gives 1.
    const int64_t divisors[] = {1,          -1,          2,          -2,        3,        -7,
                                2147483647, -2147483648, 2147483648, 1LL << 40, INT64_MIN};
    for (int64_t a : dividends)
        for (int64_t b : divisors) {
            SCOPED_TRACE(testing::Message() << a << " div " << b);
            const int64_t expected = quotient(a, b);
            {
                Stack stack; // int64 values
                stack.V(Of(VALUE_INT64, a)).V(Of(VALUE_INT64, b));
                const RValue value = Stack::ValueAt(DoRem(Word(kRem, 5, 5), stack.Top(), nullptr, nullptr));
                EXPECT_EQ(value.kind, VALUE_INT64);
                EXPECT_EQ(value.v64, expected);
            }
            const auto da = static_cast<double>(a);
            const auto db = static_cast<double>(b);
            // INT64_MAX rounds up to 2^63 as a double, and casting that back to int64 would be
            // undefined. The bound of 9.2e18 lies just below 2^63 and drops such pairs.
            if (std::fabs(da) < 9.2e18 && std::fabs(db) < 9.2e18) {
                Stack stack; // doubles holding the numbers
                stack.V(Number(da)).V(Number(db));
                const RValue value = Stack::ValueAt(DoRem(Word(kRem, 5, 5), stack.Top(), nullptr, nullptr));
                // Two reals give a real even though the division is done on integers: -7.0 and 2.0
                // give -3.0.
                EXPECT_EQ(value.kind, VALUE_REAL);
                EXPECT_EQ(value.val,
                          static_cast<double>(quotient(static_cast<int64_t>(da), static_cast<int64_t>(db))));
            }
        }
    // The int32 pair wraps as int32; a double beside it below 1 in magnitude
    // is a divide by zero, as before.
    Stack stack;
    // The true quotient 2147483648 does not fit an int32. The result keeps its kind and wraps to
    // INT32_MIN instead of widening to int64.
    stack.V(Int(INT32_MIN)).V(Int(-1));
    const RValue value = Stack::ValueAt(DoRem(Word(kRem, 5, 5), stack.Top(), nullptr, nullptr));
    EXPECT_EQ(value.kind, VALUE_INT32);
    EXPECT_EQ(value.v32, INT32_MIN);
}

} // namespace
