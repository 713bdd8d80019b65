// The registration order of InitMathFunctions, the direct entry points that
// compiled game code calls, and the math and converter routines where a
// program cannot reach: raw bytes of chr and ansi_char, string values
// without a record, the fallbacks when errors return, and reads past the
// registered argument count.
#include "../Core/RuntimeTestSupport.h"
#include "../Run/BuiltinOrderSupport.h"
#include "Core/Conversion.h"
#include "Core/Function.h"
#include "Core/Operators.h"
#include "Library/MathBuiltins.h"
#include "Objects/TypeBuiltins.h"
#include "Run/InitFunctions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace runtime_test;

// Most tests call the built-ins by name through the registry filled by InitMathFunctions; the rest
// call the C++ entry points directly. MathEpsilon is a global that some tests change, so the
// fixture saves it and puts it back.
class MathTest : public testing::Test, protected TestValues {
protected:
    // InitMathFunctions registers into whichever registry is installed, so Install comes first.
    // The tolerance is saved last and is thus the value in force after initialisation.
    void SetUp() override {
        BeginRuntimeTest();
        m_registry.Install();
        InitMathFunctions();
        m_savedEpsilon = MathEpsilon;
    }
    // Results and values may hold strings and arrays, so they are released before the runtime
    // ends, and the registry goes last.
    void TearDown() override {
        MathEpsilon = m_savedEpsilon;
        m_results.clear();
        m_values.clear();
        EndRuntimeTest();
        m_registry.Remove();
    }

    static int32_t IdOf(const char* name) { return BuiltinIndexOf(name); }

    // Calls a registered built-in through the registry, as compiled code does.
    RValue& Call(const char* name, std::vector<RValue*> args) {
        return CallBuiltin(m_results.emplace_back(), name, args);
    }

    // The kind is checked as well as the text, so a result that is not a string fails even where
    // "" is expected. A string without text gives "", because std::string must not be built from
    // null.
    static std::string Text(const RValue& value) {
        EXPECT_EQ(value.kind, static_cast<uint32_t>(VALUE_STRING));
        const char* text = RValueGetCString(&value);
        return text != nullptr ? text : "";
    }
    // Comparing the bytes tells -0.0 from 0.0, which == cannot do. The kind is compared unmasked,
    // so a result carrying extra flag bits fails too.
    static bool IsNumber(const RValue& value, double expected) {
        return value.kind == VALUE_REAL && std::memcmp(&value.val, &expected, sizeof expected) == 0;
    }

    std::deque<RValueHolder> m_results;

private:
    EmptyBuiltinRegistry m_registry;
    double m_savedEpsilon = 0.0;
};

TEST_F(MathTest, RegistersEveryBuiltinInOrder) {
    const std::vector<builtin_order::GoldenBuiltin> rows = builtin_order::GoldenFamily("InitMathFunctions");
    // The fixed count catches a golden list that came back empty or short, which the comparison
    // after it might accept.
    EXPECT_EQ(rows.size(), 178u);
    builtin_order::ExpectRegistryHolds(rows);
}

// Each pair is registered side by side with the same routine, so the second name's index is one
// above the first.
TEST_F(MathTest, SharedRoutinesResolveToTheFirstName) {
    const char* const pairs[][2] = {
        {"array_length", "array_length_1d"},
        {"randomize", "randomise"},
        {"dot_product_normalised", "dot_product_normalized"},
        {"dot_product_3d_normalised", "dot_product_3d_normalized"},
    };
    for (const auto& pair : pairs) {
        const int32_t first = IdOf(pair[0]);
        const int32_t second = IdOf(pair[1]);
        EXPECT_EQ(second, first + 1) << pair[1];
        EXPECT_EQ(g_BuiltinFunctions[first].routine, g_BuiltinFunctions[second].routine) << pair[1];
    }
}

TEST_F(MathTest, DirectEntryPoints) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(MathAbs(-2.5), 2.5);
    // The sign bit is tested because -0.0 equals 0.0 and a plain comparison would pass either way.
    EXPECT_FALSE(std::signbit(MathAbs(-0.0)));
    EXPECT_EQ(MathAbs(-inf), inf);

    struct ClampRow {
        double value, low, high, expected;
    };
    // With the bounds reversed, as in 5 between 10 and 0, the result is the third argument: the
    // value acts as if raised to 10 first and then cut to 0.
    const ClampRow clamps[] = {
        {5, 0, 10, 5}, {-5, 0, 10, 0}, {15, 0, 10, 10}, {5, 10, 0, 0}, {-5, 10, 0, 0}, {5, 5, 5, 5},
    };
    for (const ClampRow& row : clamps)
        EXPECT_EQ(MathClamp(row.value, row.low, row.high), row.expected) << row.value << " " << row.low;
    EXPECT_TRUE(std::isnan(MathClamp(nan, 0, 10)));

    EXPECT_EQ(MathSign(3), 1.0);
    EXPECT_EQ(MathSign(-inf), -1.0);
    // NaN is neither above nor equal to zero, and it counts as negative here.
    EXPECT_EQ(MathSign(nan), -1.0);
    EXPECT_EQ(MathSign(-0.0), 0.0);
    EXPECT_EQ(MathSign(0.0), 0.0);

    EXPECT_EQ(DegToRad(180), 3.141592653589793);
    EXPECT_EQ(DegToRad(90), 1.5707963267948966);
    EXPECT_EQ(DegToRad(1), 0.017453292519943295);
}

// Values are compared as numbers, but the winner is handed over unconverted: "10" beats 5 and
// stays a string. On a tie the first argument wins, which shows in the kind when Int64 1 meets
// Real 1.
TEST_F(MathTest, MaxAndMinOfValuesGiveTheWinnerAsGiven) {
    RValue* ten = Str("10");
    RValue* five = Real(5);
    RValue* one = Int64(1);
    RValue* oneReal = Real(1);
    RValue* nan = Real(std::numeric_limits<double>::quiet_NaN());

    RValueHolder result;
    // The result held a string before: it is released and replaced.
    SetStringValue(&result, "old");
    RValue* tenFive[] = {ten, five};
    MaxOfValues(result, 2, tenFive);
    EXPECT_EQ(Text(result), "10");
    // The result shares the argument's string record instead of holding a copy of the text.
    EXPECT_EQ(result.pString, ten->pString);
    MinOfValues(result, 2, tenFive);
    EXPECT_TRUE(IsNumber(result, 5));

    RValue* equal[] = {one, oneReal};
    MaxOfValues(result, 2, equal);
    EXPECT_EQ(result.kind, static_cast<uint32_t>(VALUE_INT64));
    MinOfValues(result, 2, equal);
    EXPECT_EQ(result.kind, static_cast<uint32_t>(VALUE_INT64));

    // No comparison with NaN is true, so a NaN in first place is never replaced, while a later one
    // never wins: 5, NaN, 1 gives the minimum 1.
    RValue* nanFirst[] = {nan, five};
    MaxOfValues(result, 2, nanFirst);
    EXPECT_TRUE(result.kind == VALUE_REAL && std::isnan(result.val));
    RValue* nanLater[] = {five, nan, oneReal};
    MinOfValues(result, 3, nanLater);
    EXPECT_TRUE(IsNumber(result, 1));

    // Through the registry a message names the argument that failed.
    EXPECT_EQ(RaisedBy([&] {
                  Call("max", {five, ten, Array()});
              }),
              "max argument 3 incorrect type (array) expecting a Number (VVGR)");

    // A count of 0 gives 0 and the argument list, null here, is not read.
    MaxOfValues(result, 0, nullptr);
    EXPECT_TRUE(IsNumber(result, 0));
    MinOfValues(result, 0, nullptr);
    EXPECT_TRUE(IsNumber(result, 0));
}

TEST_F(MathTest, ChrAndAnsiCharBytes) {
    struct Row {
        int32_t code;
        const char* bytes;
    };
    // The length is chosen from the whole code before it is cut to 21 bits. For 0x200000 the low
    // 21 bits are all zero, yet the result is the four-byte form F0 80 80 80 and not an empty
    // string.
    const Row chr[] = {
        {0x41, "A"},
        {0x7FF, "\xDF\xBF"},
        {0x20AC, "\xE2\x82\xAC"},
        {0xD800, "\xED\xA0\x80"}, // a surrogate is encoded as it is
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
        {0x110000, "\xF4\x90\x80\x80"}, // above the range: low 21 bits
        {-1, "\xF7\xBF\xBF\xBF"},       // negative: as unsigned, low 21 bits
        {0x200000, "\xF0\x80\x80\x80"},
        {0, ""},
    };
    for (const Row& row : chr)
        EXPECT_EQ(Text(Call("chr", {Int32(row.code)})), row.bytes) << row.code;

    // Only the low 8 bits count, and they are stored as one raw byte without UTF-8 encoding: 0x1FF
    // gives FF, -56 gives C8, and 0x100 leaves a zero byte, which reads as empty text.
    const Row ansi[] = {{65, "A"}, {0xC8, "\xC8"}, {0x1FF, "\xFF"}, {0x100, ""}, {-56, "\xC8"}};
    for (const Row& row : ansi)
        EXPECT_EQ(Text(Call("ansi_char", {Int32(row.code)})), row.bytes) << row.code;
}

TEST_F(MathTest, OrdDecodesTheFirstCharacter) {
    struct Row {
        const char* text;
        double code;
    };
    // For C3 A9 the payload bits are 3 and 0x29, so the code is 3 * 64 + 0x29 = 0xE9. An empty
    // text gives 0, as does a string value without a record.
    const Row rows[] = {
        {"A", 65},
        {"\xC3\xA9", 0xE9},
        {"\xF0\x9F\x98\x80", 0x1F600},
        {"", 0},
    };
    for (const Row& row : rows)
        EXPECT_TRUE(IsNumber(Call("ord", {Str(row.text)}), row.code)) << row.text;
    EXPECT_TRUE(IsNumber(Call("ord", {NoRecordString()}), 0));
    // A sequence cut short by the end of the text is decoded without reading
    // past the terminator.
    EXPECT_EQ(Call("ord", {Str("\xE2")}).kind, static_cast<uint32_t>(VALUE_REAL));
}

TEST_F(MathTest, ConvertersGiveTheirKinds) {
    RValue& real = Call("real", {Int64(9)});
    EXPECT_TRUE(IsNumber(real, 9));
    RValue* flagged = Real(2.5);
    // A flag in the top bit of the kind must not hide the number from the conversion, and IsNumber
    // also requires that it is gone from the result.
    flagged->kind |= 0x80000000u;
    EXPECT_TRUE(IsNumber(Call("real", {flagged}), 2.5));

    RValue& truth = Call("bool", {Int32(2)});
    EXPECT_EQ(truth.kind, static_cast<uint32_t>(VALUE_BOOL));
    // Any true value is stored as 1, so the 2 does not survive the conversion.
    EXPECT_EQ(truth.val, 1.0);

    RValue& wide = Call("int64", {Real(-1e30)});
    EXPECT_EQ(wide.kind, static_cast<uint32_t>(VALUE_INT64));
    // A number below the int64 range ends at the smallest int64, where a plain C++ cast would be
    // undefined.
    EXPECT_EQ(wide.v64, std::numeric_limits<int64_t>::min());

    RValue& pointer = Call("ptr", {Ptr(0x1234)});
    EXPECT_EQ(pointer.kind, static_cast<uint32_t>(VALUE_PTR));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(pointer.ptr), 0x1234u);
}

// The degree versions share the messages of the radian ones, so darcsin reports arcsin(). The
// second half of the loop needs a build in which a raised error can return to its caller.
TEST_F(MathTest, ErrorsNameTheMessageAndLeaveZeroWhenTheyReturn) {
    struct Row {
        const char* name;
        double argument;
        const char* message;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Row rows[] = {
        {"sqrt", -1, "Cannot apply sqrt to negative number."},
        {"sqrt", nan, "Cannot apply sqrt to NaN"},
        {"arcsin", 1.1, "Error in function arcsin()."},
        {"arccos", -1.1, "Error in function arccos()."},
        {"darcsin", nan, "Error in function arcsin()."},
        {"darccos", 2, "Error in function arccos()."},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(RaisedBy([&] { Call(row.name, {Real(row.argument)}); }), row.message) << row.name;
        if (!kErrorsCanReturn) continue;
        // While this object lives the failing call comes back, so its fallback result of 0 and the
        // pending error flag can be checked.
        ErrorsReturn quiet;
        EXPECT_TRUE(IsNumber(Call(row.name, {Real(row.argument)}), 0)) << row.name;
        EXPECT_EQ(g_PendingRuntimeError, 1) << row.name;
    }
}

// With a tolerance of 0.5, inputs that overshoot by less are pulled to the edge of the domain:
// -0.4 counts as 0, 1.4 as 1 and -1.4 as -1. The -0.6 is too far out and still raises the error.
TEST_F(MathTest, ToleranceWidensTheDomains) {
    MathEpsilon = 0.5;
    EXPECT_TRUE(IsNumber(Call("sqrt", {Real(-0.4)}), 0));
    EXPECT_TRUE(IsNumber(Call("arcsin", {Real(1.4)}), std::asin(1.0)));
    EXPECT_TRUE(IsNumber(Call("darccos", {Real(-1.4)}), 180));
    EXPECT_EQ(RaisedBy([&] { Call("sqrt", {Real(-0.6)}); }), "Cannot apply sqrt to negative number.");

    // math_set_epsilon keeps the last value in [0, 1).
    const double ignored[] = {1, -0.1, std::numeric_limits<double>::quiet_NaN(), 7};
    for (double e : ignored)
        Call("math_set_epsilon", {Real(e)});
    EXPECT_EQ(MathEpsilon, 0.5);
    Call("math_set_epsilon", {Real(0)});
    // Zero is accepted but stored as 1e-11, so the tolerance does not vanish entirely.
    EXPECT_EQ(MathEpsilon, 1e-11);
    Call("math_set_epsilon", {Real(0.999)});
    EXPECT_TRUE(IsNumber(Call("math_get_epsilon", {}), 0.999));
}

TEST_F(MathTest, AngleDifferenceReadsOnlyTheArgumentsGiven) {
    // Called directly with exactly the given arguments (no padding), so a
    // read past them would be caught by the address checker.
    BuiltinEntryScope running(GetBuiltinEntryById(IdOf("angle_difference")));
    RValueHolder result;
    RValue* one = Real(10);
    EXPECT_EQ(RaisedBy([&] { F_AngleDifference(result, nullptr, nullptr, 1, one); }),
              "angle_difference argument 2 incorrect type (undefined) expecting a Number (VVGF)");
    // The routine takes its arguments as one contiguous block, not as a list of pointers, hence an
    // array of exactly two values.
    RValue two[2];
    two[0].kind = VALUE_REAL;
    two[0].val = 10;
    two[1].kind = VALUE_REAL;
    two[1].val = 350;
    F_AngleDifference(result, nullptr, nullptr, 2, two);
    // 10 - 350 is -340, and one full turn added brings it to 20.
    EXPECT_TRUE(IsNumber(result, 20));
}

TEST_F(MathTest, MedianOfManyValues) {
    // More values than fit on the stack; the middle of 0 .. 199 shuffled by a
    // fixed stride is 100 (the upper middle value).
    std::vector<RValue*> args;
    // 37 and 200 share no factor, so the stride visits each of 0 to 199 exactly once. Sorted, the
    // value at index 100 is 100.
    for (int i = 0; i < 200; ++i)
        args.push_back(Real((i * 37) % 200));
    EXPECT_TRUE(IsNumber(Call("median", args), 100));
    // NaN makes the order inconsistent; the sort stays inside its values.
    std::vector<RValue*> withNaN;
    // Every third value is NaN, 34 of the 101. Which value ends up in the middle is left open, so
    // only the kind of the result is checked.
    for (int i = 0; i < 101; ++i)
        withNaN.push_back(Real(i % 3 == 0 ? std::nan("") : i));
    RValue& median = Call("median", withNaN);
    EXPECT_EQ(median.kind, static_cast<uint32_t>(VALUE_REAL));
    // The sort is stable: of equal values the earlier stays first.
    EXPECT_TRUE(IsNumber(Call("median", {Real(0.0), Real(-0.0), Real(2)}), -0.0));
    // Swapping the two zeros swaps the one that ends up in the middle, which only the byte
    // comparison in IsNumber can see.
    EXPECT_TRUE(IsNumber(Call("median", {Real(-0.0), Real(0.0), Real(2)}), 0.0));
    // Mixed kinds are added as numbers, with true as 1: (1 + 2 + 1) / 3.
    EXPECT_TRUE(IsNumber(Call("mean", {Real(1), Int32(2), Bool(1)}), 4.0 / 3.0));
}

} // namespace
