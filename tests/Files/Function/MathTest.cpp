// The registration table of InitMathFunctions, the direct entry points that
// compiled game code calls, and the math and converter routines where a
// program cannot reach: raw bytes of chr and ansi_char, string values
// without a record, the fallbacks when errors return, and reads past the
// registered argument count.
#include "../Code/RuntimeTestSupport.h"
#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Operators.h"
#include "Files/Function/Function_Array.h"
#include "Files/Function/Function_Math.h"
#include "Files/Function/Function_Random.h"
#include "Files/Function/Function_String.h"
#include "Files/Function/Function_Type.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace runtime_test;

// Checks what InitMathFunctions registers against a table written out by hand, then runs the
// routines and compares kinds, exact bits and error texts. The MathTest fixture installs an empty
// registry before the registration, so a row's position in the table is also its function id. Most
// tests use Call, which looks the id up by name and hands argument pointers to CallBuiltinByIndex;
// a few call a C++ function directly to control exactly what it receives. Arguments live in
// m_values and results in m_results until TearDown. MathEpsilon is shared by the whole process, so
// the fixture saves it and puts it back.
struct ExpectedRow {
    const char* name;
    BuiltinRoutine routine;
    int32_t argumentCount;
};

// Every registration in order: name, routine, argument count (-1 any).
const ExpectedRow kExpectedRows[] = {
    {"is_bool", F_IsBool, 1},
    {"is_real", F_IsReal, 1},
    {"is_numeric", F_IsNumeric, 1},
    {"is_string", F_IsString, 1},
    {"is_array", F_IsArray, 1},
    {"is_undefined", F_IsUndefined, 1},
    {"is_int32", F_IsInt32, 1},
    {"is_int64", F_IsInt64, 1},
    {"is_ptr", F_IsPtr, 1},
    {"is_struct", F_IsStruct, 1},
    {"is_callable", F_IsCallable, 1},
    {"is_handle", F_IsHandle, 1},
    {"method", F_Method, 2},
    {"method_get_index", F_MethodGetIndex, 1},
    {"method_get_self", F_MethodGetSelf, 1},
    {"method_call", F_MethodCall, -1},
    {"is_method", F_IsMethod, 1},
    {"is_nan", F_IsNaN, 1},
    {"is_infinity", F_IsInfinity, 1},
    {"typeof", F_Typeof, 1},
    {"instanceof", F_Instanceof, 1},
    {"is_instanceof", F_IsInstanceof, 2},
    {"array_length", F_ArrayLength, 1},
    {"array_length_1d", F_ArrayLength, 1},
    {"array_length_2d", F_ArrayLength2D, 2},
    {"array_height_2d", F_ArrayHeight2D, 1},
    {"array_get", F_ArrayGet, 2},
    {"array_set", F_ArraySet, 3},
    {"array_set_pre", F_ArraySetPre, 3},
    {"array_set_post", F_ArraySetPost, 3},
    {"array_get_2D", F_ArrayGet2D, 2},
    {"array_set_2D", F_ArraySet2D, 3},
    {"array_set_2D_pre", F_ArraySet2DPre, 3},
    {"array_set_2D_post", F_ArraySet2DPost, 3},
    {"array_equals", F_ArrayEquals, 2},
    {"array_create", F_ArrayCreate, -1},
    {"array_copy", F_ArrayCopy, 5},
    {"array_resize", F_ArrayResize, 2},
    {"array_push", F_ArrayPush, -1},
    {"array_pop", F_ArrayPop, 1},
    {"array_shift", F_ArrayShift, 1},
    {"array_insert", F_ArrayInsert, -1},
    {"array_delete", F_ArrayDelete, 3},
    {"array_sort", F_ArraySort, 2},
    {"array_shuffle", F_ArrayShuffle, -1},
    {"array_shuffle_ext", F_ArrayShuffleExt, -1},
    {"array_first", F_ArrayFirst, 1},
    {"array_last", F_ArrayLast, 1},
    {"array_create_ext", F_ArrayCreateExt, 2},
    {"array_find_index", F_ArrayFindIndex, -1},
    {"array_get_index", F_ArrayGetIndex, -1},
    {"array_contains", F_ArrayContains, -1},
    {"array_contains_ext", F_ArrayContainsExt, -1},
    {"array_any", F_ArrayAny, -1},
    {"array_all", F_ArrayAll, -1},
    {"array_foreach", F_ArrayForeach, -1},
    {"array_reduce", F_ArrayReduce, -1},
    {"array_filter", F_ArrayFilter, -1},
    {"array_filter_ext", F_ArrayFilterExt, -1},
    {"array_map", F_ArrayMap, -1},
    {"array_map_ext", F_ArrayMapExt, -1},
    {"array_copy_while", F_ArrayCopyWhile, -1},
    {"array_unique", F_ArrayUnique, -1},
    {"array_unique_ext", F_ArrayUniqueExt, -1},
    {"array_reverse", F_ArrayReverse, -1},
    {"array_reverse_ext", F_ArrayReverseExt, -1},
    {"array_concat", F_ArrayConcat, -1},
    {"array_union", F_ArrayUnion, -1},
    {"array_intersection", F_ArrayIntersection, -1},
    {"@@array_set_owner@@", F_ArraySetOwner, 1},
    {"random", F_Random, 1},
    {"random_range", F_RandomRange, 2},
    {"irandom", F_Irandom, 1},
    {"irandom_range", F_IrandomRange, 2},
    {"random_set_seed", F_RandomSetSeed, 1},
    {"random_get_seed", F_RandomGetSeed, 0},
    {"randomize", F_Randomize, 0},
    {"randomise", F_Randomize, 0},
    {"abs", F_Abs, 1},
    {"round", F_Round, 1},
    {"floor", F_Floor, 1},
    {"ceil", F_Ceil, 1},
    {"sign", F_Sign, 1},
    {"frac", F_Frac, 1},
    {"sqrt", F_Sqrt, 1},
    {"sqr", F_Sqr, 1},
    {"exp", F_Exp, 1},
    {"ln", F_Ln, 1},
    {"log2", F_Log2, 1},
    {"log10", F_Log10, 1},
    {"sin", F_Sin, 1},
    {"cos", F_Cos, 1},
    {"tan", F_Tan, 1},
    {"arcsin", F_Arcsin, 1},
    {"arccos", F_Arccos, 1},
    {"arctan", F_Arctan, 1},
    {"arctan2", F_Arctan2, 2},
    {"dsin", F_Dsin, 1},
    {"dcos", F_Dcos, 1},
    {"dtan", F_Dtan, 1},
    {"darcsin", F_Darcsin, 1},
    {"darccos", F_Darccos, 1},
    {"darctan", F_Darctan, 1},
    {"darctan2", F_Darctan2, 2},
    {"degtorad", F_Degtorad, 1},
    {"radtodeg", F_Radtodeg, 1},
    {"power", F_Power, 2},
    {"logn", F_Logn, 2},
    {"min", F_Min, -1},
    {"max", F_Max, -1},
    {"mean", F_Mean, -1},
    {"median", F_Median, -1},
    {"choose", F_Choose, -1},
    {"clamp", F_Clamp, 3},
    {"lerp", F_Lerp, 3},
    {"real", F_Real, 1},
    {"bool", F_Bool, 1},
    {"string", F_String, -1},
    {"int64", F_Int64, 1},
    {"ptr", F_Ptr, 1},
    {"handle_parse", F_HandleParse, 1},
    {"string_format", F_StringFormat, 3},
    {"chr", F_Chr, 1},
    {"ansi_char", F_AnsiChar, 1},
    {"ord", F_Ord, 1},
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
    {"point_distance", F_PointDistance, 4},
    {"point_direction", F_PointDirection, 4},
    {"lengthdir_x", F_LengthdirX, 2},
    {"lengthdir_y", F_LengthdirY, 2},
    {"point_distance_3d", F_PointDistance3D, 6},
    {"dot_product", F_DotProduct, 4},
    {"dot_product_normalised", F_DotProductNormalised, 4},
    {"dot_product_normalized", F_DotProductNormalised, 4},
    {"dot_product_3d", F_DotProduct3D, 6},
    {"dot_product_3d_normalised", F_DotProduct3DNormalised, 6},
    {"dot_product_3d_normalized", F_DotProduct3DNormalised, 6},
    {"math_set_epsilon", F_MathSetEpsilon, 1},
    {"math_get_epsilon", F_MathGetEpsilon, 0},
    {"angle_difference", F_AngleDifference, 1},
    {"weak_ref_create", F_WeakRefCreate, 1},
    {"weak_ref_alive", F_WeakRefAlive, 1},
    {"weak_ref_any_alive", F_WeakRefAnyAlive, -1},
};

class MathTest : public testing::Test, protected TestValues {
protected:
    // The registry has to be installed before InitMathFunctions, which adds its rows to whatever
    // registry is current. The tolerance is read last, so TearDown puts back the value that the
    // test body started with.
    void SetUp() override {
        BeginRuntimeTest();
        m_registry.Install();
        InitMathFunctions();
        m_savedEpsilon = MathEpsilon;
    }
    // Results and arguments are released while the runtime is still up. Left to the destructors of
    // the fixture, which run after TearDown, they would be released only after EndRuntimeTest. The
    // registry goes last because it was installed for the whole test.
    void TearDown() override {
        MathEpsilon = m_savedEpsilon;
        m_results.clear();
        m_values.clear();
        EndRuntimeTest();
        m_registry.Remove();
    }

    // Scans the registry from id 0 and stops at the first match, because the loop condition also
    // requires that no id was found yet. An unknown name marks the test as failed and gives -1.
    static int32_t IdOf(const char* name) {
        int32_t id = -1;
        for (int32_t i = 0; i < g_BuiltinFunctionCount && id < 0; ++i)
            if (std::strcmp(g_BuiltinFunctions[i].name, name) == 0) id = i;
        // EXPECT rather than ASSERT: the fatal form returns from the function without a value,
        // which does not compile in a function that returns an id.
        EXPECT_GE(id, 0) << "not registered: " << name;
        return id;
    }

    // Calls a registered built-in through the registry, as compiled code does.
    RValue& Call(const char* name, std::vector<RValue*> args) {
        // Adding to the end of a deque leaves references to its elements valid, so a test can keep
        // one result while it makes further calls. With a vector, a later call could move the
        // earlier results.
        RValue& result = m_results.emplace_back();
        // The call runs without a self or other instance. For an empty vector data() may give any
        // pointer, so a call without arguments passes an explicit null.
        CallBuiltinByIndex(nullptr, nullptr, result, static_cast<int>(args.size()), IdOf(name),
                           args.empty() ? nullptr : args.data());
        return result;
    }

    // A value of another kind is reported as a failure but does not stop the test. A null text
    // becomes "", since a std::string cannot be made from a null pointer; an empty string and a
    // string without a record therefore look the same here.
    static std::string Text(const RValue& value) {
        EXPECT_EQ(value.kind, static_cast<uint32_t>(VALUE_STRING));
        const char* text = RValueGetCString(&value);
        return text != nullptr ? text : "";
    }
    // Compares the bits of the double, not its value, so 0.0 and -0.0 count as different, which
    // the median test depends on. The kind must be exactly VALUE_REAL: an int64 9 does not pass
    // for 9.0, nor does a real with extra bits set in its kind.
    static bool IsNumber(const RValue& value, double expected) {
        return value.kind == VALUE_REAL && std::memcmp(&value.val, &expected, sizeof expected) == 0;
    }

    // A deque for the same reason as m_values: references returned by Call must survive later
    // calls.
    std::deque<RValueHolder> m_results;

private:
    EmptyBuiltinRegistry m_registry;
    double m_savedEpsilon = 0.0;
};

TEST_F(MathTest, RegistersEveryBuiltinInOrder) {
    constexpr int32_t kRows = static_cast<int32_t>(std::size(kExpectedRows));
    // Adding or removing a row has to be matched here, so a change to the expected table cannot
    // slip in unnoticed.
    static_assert(kRows == 178);
    // Fatal on purpose: with different counts the loop below would ask for ids past the end of the
    // registry, or leave registered rows unchecked.
    ASSERT_EQ(g_BuiltinFunctionCount, kRows);
    for (int32_t i = 0; i < kRows; ++i) {
        // Reset for each row, so a lookup that fills in nothing fails on the null name instead of
        // passing with the values of the row before.
        const char* name = nullptr;
        BuiltinRoutine routine = nullptr;
        int32_t count = 0;
        GetBuiltinFunctionEntry(i, &name, &routine, &count);
        // STREQ compares the characters; EXPECT_EQ on two char pointers would compare addresses.
        EXPECT_STREQ(name, kExpectedRows[i].name) << "row " << i;
        EXPECT_EQ(routine, kExpectedRows[i].routine) << kExpectedRows[i].name;
        EXPECT_EQ(count, kExpectedRows[i].argumentCount) << kExpectedRows[i].name;
    }
}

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
        // The alias has to come directly after the name it shares a routine with: array_length is
        // id 22 and array_length_1d is id 23. Moving either row changes ids, even though the
        // routine stays the same.
        EXPECT_EQ(second, first + 1) << pair[1];
        EXPECT_EQ(g_BuiltinFunctions[first].routine, g_BuiltinFunctions[second].routine) << pair[1];
    }
}

TEST_F(MathTest, DirectEntryPoints) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(MathAbs(-2.5), 2.5);
    // -0.0 == 0.0 is true, so an equality check could not tell whether the sign was dropped;
    // signbit can.
    EXPECT_FALSE(std::signbit(MathAbs(-0.0)));
    EXPECT_EQ(MathAbs(-inf), inf);

    struct ClampRow {
        double value, low, high, expected;
    };
    // The rows with swapped limits fix the order of the two steps. For 5 with low 10 and high 0,
    // raising to the low limit gives 10 and lowering to the high limit then gives 0. The other
    // order would end at 10, and sorting the limits first would leave 5.
    const ClampRow clamps[] = {
        {5, 0, 10, 5}, {-5, 0, 10, 0}, {15, 0, 10, 10}, {5, 10, 0, 0}, {-5, 10, 0, 0}, {5, 5, 5, 5},
    };
    for (const ClampRow& row : clamps)
        EXPECT_EQ(MathClamp(row.value, row.low, row.high), row.expected) << row.value << " " << row.low;
    // NaN is not equal to itself, so EXPECT_EQ could not check this. A NaN value must come through
    // instead of turning into one of the limits.
    EXPECT_TRUE(std::isnan(MathClamp(nan, 0, 10)));

    EXPECT_EQ(MathSign(3), 1.0);
    EXPECT_EQ(MathSign(-inf), -1.0);
    // NaN is neither zero nor greater than zero, and it counts as negative here: the sign is -1,
    // not 0 and not NaN.
    EXPECT_EQ(MathSign(nan), -1.0);
    EXPECT_EQ(MathSign(-0.0), 0.0);
    EXPECT_EQ(MathSign(0.0), 0.0);

    // Compared without a tolerance. Rewriting the conversion, for instance dividing before
    // multiplying, can change the last bit and fail these lines.
    EXPECT_EQ(DegToRad(180), 3.141592653589793);
    EXPECT_EQ(DegToRad(90), 1.5707963267948966);
    EXPECT_EQ(DegToRad(1), 0.017453292519943295);
}

TEST_F(MathTest, MaxAndMinOfValuesGiveTheWinnerAsGiven) {
    RValue* ten = Str("10");
    RValue* five = Real(5);
    RValue* one = Int64(1);
    RValue* oneReal = Real(1);
    RValue* nan = Real(std::numeric_limits<double>::quiet_NaN());

    RValueHolder result;
    // The result held a string before: it is released and replaced.
    SetStringValue(&result, "old");
    // The string is compared by its number, 10 against 5, but the winner is not converted: the
    // maximum is still the string "10".
    RValue* tenFive[] = {ten, five};
    MaxOfValues(result, 2, tenFive);
    EXPECT_EQ(Text(result), "10");
    // The same record as in the argument, not a new string with equal text.
    EXPECT_EQ(result.pString, ten->pString);
    MinOfValues(result, 2, tenFive);
    EXPECT_TRUE(IsNumber(result, 5));

    // On a tie the earlier argument wins in both directions. Int64 1 and real 1 are equal, so the
    // kind of the result shows which one was taken.
    RValue* equal[] = {one, oneReal};
    MaxOfValues(result, 2, equal);
    EXPECT_EQ(result.kind, static_cast<uint32_t>(VALUE_INT64));
    MinOfValues(result, 2, equal);
    EXPECT_EQ(result.kind, static_cast<uint32_t>(VALUE_INT64));

    // A NaN in first place stays the result, because no comparison with it succeeds and so nothing
    // replaces it.
    RValue* nanFirst[] = {nan, five};
    MaxOfValues(result, 2, nanFirst);
    EXPECT_TRUE(result.kind == VALUE_REAL && std::isnan(result.val));
    // A NaN in a later place is passed over: 5 is kept against NaN, then 1 replaces 5.
    RValue* nanLater[] = {five, nan, oneReal};
    MinOfValues(result, 3, nanLater);
    EXPECT_TRUE(IsNumber(result, 1));

    // Through the registry a message names the argument that failed.
    EXPECT_EQ(RaisedBy([&] {
                  // Arguments are counted from 1 in the message, so the array at index 2 is
                  // argument 3. The string "10" before it is accepted as a number and raises
                  // nothing.
                  Call("max", {five, ten, Array()});
              }),
              "max argument 3 incorrect type (array) expecting a Number (VVGR)");

    // With a count of 0 there is no winner to copy, and the result is set to real 0 whatever it
    // held before.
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
    // Each code is split into groups of six bits from the right. 0x20AC gives 2, 2 and 0x2C,
    // stored as E2 82 AC. The length follows the whole code and not the bits that are kept:
    // 0x200000 has nothing in its low 21 bits, yet it still gives four bytes. The expected bytes
    // are C strings, so code 0 compares as "".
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

    // Only the low byte of the code is kept, and it is stored as it is, without UTF-8 encoding:
    // 0x1FF gives FF, and -56 gives 256 - 56 = 200, which is C8. 0x100 leaves a zero byte, which
    // reads as "".
    const Row ansi[] = {{65, "A"}, {0xC8, "\xC8"}, {0x1FF, "\xFF"}, {0x100, ""}, {-56, "\xC8"}};
    for (const Row& row : ansi)
        EXPECT_EQ(Text(Call("ansi_char", {Int32(row.code)})), row.bytes) << row.code;
}

TEST_F(MathTest, OrdDecodesTheFirstCharacter) {
    struct Row {
        const char* text;
        double code;
    };
    // For C3 A9 the lead byte gives 3 and the next byte 0x29, so the code is 3 * 64 + 41 = 233, or
    // 0xE9. Empty text gives 0.
    const Row rows[] = {
        {"A", 65},
        {"\xC3\xA9", 0xE9},
        {"\xF0\x9F\x98\x80", 0x1F600},
        {"", 0},
    };
    for (const Row& row : rows)
        EXPECT_TRUE(IsNumber(Call("ord", {Str(row.text)}), row.code)) << row.text;
    // A string value without a record counts as empty text instead of raising an error.
    EXPECT_TRUE(IsNumber(Call("ord", {NoRecordString()}), 0));
    // A sequence cut short by the end of the text is decoded without reading
    // past the terminator.
    EXPECT_EQ(Call("ord", {Str("\xE2")}).kind, static_cast<uint32_t>(VALUE_REAL));
}

TEST_F(MathTest, ConvertersGiveTheirKinds) {
    // The reference stays valid during the calls that follow, see Call.
    RValue& real = Call("real", {Int64(9)});
    EXPECT_TRUE(IsNumber(real, 9));
    RValue* flagged = Real(2.5);
    // Sets the top bit of the kind on top of VALUE_REAL. The converter must still see a real, and
    // the result must not carry the bit, because IsNumber compares the whole kind.
    flagged->kind |= 0x80000000u;
    EXPECT_TRUE(IsNumber(Call("real", {flagged}), 2.5));

    RValue& truth = Call("bool", {Int32(2)});
    EXPECT_EQ(truth.kind, static_cast<uint32_t>(VALUE_BOOL));
    // A bool keeps its truth value as a double in val, so 2 becomes exactly 1.0 and not 2.0.
    EXPECT_EQ(truth.val, 1.0);

    RValue& wide = Call("int64", {Real(-1e30)});
    EXPECT_EQ(wide.kind, static_cast<uint32_t>(VALUE_INT64));
    // -1e30 lies far below the int64 range and stops at the smallest value. A plain C++ cast of
    // such a double is undefined, so the routine may not rely on one.
    EXPECT_EQ(wide.v64, std::numeric_limits<int64_t>::min());

    RValue& pointer = Call("ptr", {Ptr(0x1234)});
    EXPECT_EQ(pointer.kind, static_cast<uint32_t>(VALUE_PTR));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(pointer.ptr), 0x1234u);
}

TEST_F(MathTest, ErrorsNameTheMessageAndLeaveZeroWhenTheyReturn) {
    struct Row {
        const char* name;
        double argument;
        const char* message;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The degree versions report the names of the radian versions: darcsin fails with the text of
    // arcsin(). NaN counts as outside the domain, and for sqrt it has a message of its own.
    const Row rows[] = {
        {"sqrt", -1, "Cannot apply sqrt to negative number."},
        {"sqrt", nan, "Cannot apply sqrt to NaN"},
        {"arcsin", 1.1, "Error in function arcsin()."},
        {"arccos", -1.1, "Error in function arccos()."},
        {"darcsin", nan, "Error in function arcsin()."},
        {"darccos", 2, "Error in function arccos()."},
    };
    for (const Row& row : rows) {
        // The throwing form is checked first, while errors still throw; once ErrorsReturn is in
        // force the same call comes back normally and RaisedBy would give "".
        EXPECT_EQ(RaisedBy([&] { Call(row.name, {Real(row.argument)}); }), row.message) << row.name;
        if (!kErrorsCanReturn) continue;
        // Lives for one pass of the loop. It clears g_PendingRuntimeError, so the 1 found below
        // comes from this row's call, and its destructor makes errors throw again for the next
        // row.
        ErrorsReturn quiet;
        EXPECT_TRUE(IsNumber(Call(row.name, {Real(row.argument)}), 0)) << row.name;
        EXPECT_EQ(g_PendingRuntimeError, 1) << row.name;
    }
}

TEST_F(MathTest, ToleranceWidensTheDomains) {
    // Set directly to a large tolerance so that the inputs below lie clearly inside or outside it;
    // TearDown restores the old value.
    MathEpsilon = 0.5;
    // Inputs within the tolerance are moved to the edge of the domain: -0.4 counts as 0, 1.4 as 1
    // and -1.4 as -1, whose arccosine is 180 degrees. -0.6 is more than 0.5 below zero and still
    // fails.
    EXPECT_TRUE(IsNumber(Call("sqrt", {Real(-0.4)}), 0));
    EXPECT_TRUE(IsNumber(Call("arcsin", {Real(1.4)}), std::asin(1.0)));
    EXPECT_TRUE(IsNumber(Call("darccos", {Real(-1.4)}), 180));
    EXPECT_EQ(RaisedBy([&] { Call("sqrt", {Real(-0.6)}); }), "Cannot apply sqrt to negative number.");

    // math_set_epsilon keeps the last value in [0, 1).
    const double ignored[] = {1, -0.1, std::numeric_limits<double>::quiet_NaN(), 7};
    // None of these lies in the accepted range. NaN belongs here because every ordered comparison
    // with it is false.
    for (double e : ignored)
        Call("math_set_epsilon", {Real(e)});
    EXPECT_EQ(MathEpsilon, 0.5);
    Call("math_set_epsilon", {Real(0)});
    // Zero is accepted but not stored as such: it becomes 1e-11, so the tolerance never reaches
    // zero this way.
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
    // The routine needs two numbers although it is registered with a count of 1. With one given,
    // the second must be reported as undefined and not read from memory behind the first.
    EXPECT_EQ(RaisedBy([&] { F_AngleDifference(result, nullptr, nullptr, 1, one); }),
              "angle_difference argument 2 incorrect type (undefined) expecting a Number (VVGF)");
    // Routines take their arguments as one contiguous block of values, unlike Call, which takes
    // pointers. Two elements are exactly what the routine may read.
    RValue two[2];
    two[0].kind = VALUE_REAL;
    two[0].val = 10;
    two[1].kind = VALUE_REAL;
    two[1].val = 350;
    F_AngleDifference(result, nullptr, nullptr, 2, two);
    // 10 - 350 = -340, and adding a full turn gives 20, the short way round.
    EXPECT_TRUE(IsNumber(result, 20));
}

TEST_F(MathTest, MedianOfManyValues) {
    // More values than fit on the stack; the middle of 0 .. 199 shuffled by a
    // fixed stride is 100 (the upper middle value).
    std::vector<RValue*> args;
    // 37 and 200 have no common factor, so i * 37 % 200 takes each value from 0 to 199 exactly
    // once. Sorted, position 200 / 2 holds 100.
    for (int i = 0; i < 200; ++i)
        args.push_back(Real((i * 37) % 200));
    EXPECT_TRUE(IsNumber(Call("median", args), 100));
    // NaN makes the order inconsistent; the sort stays inside its values.
    std::vector<RValue*> withNaN;
    // Every third value is NaN, starting with the first. The median itself depends on how the sort
    // meets them, so only the kind of the result is checked.
    for (int i = 0; i < 101; ++i)
        withNaN.push_back(Real(i % 3 == 0 ? std::nan("") : i));
    RValue& median = Call("median", withNaN);
    EXPECT_EQ(median.kind, static_cast<uint32_t>(VALUE_REAL));
    // The sort is stable: of equal values the earlier stays first.
    EXPECT_TRUE(IsNumber(Call("median", {Real(0.0), Real(-0.0), Real(2)}), -0.0));
    // The same zeros in the other order. The middle one is always the zero given second, here 0.0,
    // and IsNumber tells it from -0.0 by its bits.
    EXPECT_TRUE(IsNumber(Call("median", {Real(-0.0), Real(0.0), Real(2)}), 0.0));
    // Real, int32 and bool are added as numbers: (1 + 2 + 1) / 3.
    EXPECT_TRUE(IsNumber(Call("mean", {Real(1), Int32(2), Bool(1)}), 4.0 / 3.0));
}

} // namespace
