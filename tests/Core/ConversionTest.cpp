/*
 * Checks how values of the different kinds turn into numbers, pointers, booleans and hash keys,
 * and how the argument getters of built-ins accept or refuse them. Most tests are tables run
 * through ExpectCase, which compares the result or the exact error text and, where errors can
 * return, also the fallback value. The getter tests open a BuiltinEntryScope on m_entry so that
 * messages carry the name test_builtin. Helper routines for valueOf and `method` pass their inputs
 * and findings through file-level globals, which a test must set before it converts.
 */
#include "Core/Conversion.h"

#include "Core/Codec.h"
#include "Core/Error.h"
#include "Core/Exception.h"
#include "Core/Function.h"
#include "Core/Prototype.h"
#include "Core/Text.h"
#include "Core/VVObject.h"
#include "Core/VVObjectKinds.h"
#include "Core/ValueArray.h"
#include "Objects/Instance.h"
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

// The comma expression runs MarkMainThread during static initialisation, before the first test
// starts, and the constant exists just to carry that call.
[[maybe_unused]] const bool kMainThreadMarked = (MarkMainThread(), true);

// NaN is unequal to itself, so results are compared with SameNumber rather than with ==.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// Type words for Ref. The getters compare them with the type they expect and turn them into names
// for their messages, such as "sprite", "ds_list", "ds_map" and "buffer".
constexpr int32_t kSpriteType = 0x1000001;
constexpr int32_t kRoomType = 0x1000003;
constexpr int32_t kListType = 0x2000001;
constexpr int32_t kMapType = 0x2000002;
constexpr int32_t kBufferType = 0x8000001;

using runtime_test::ErrorsReturn;
using runtime_test::kErrorsCanReturn;
using runtime_test::RaisedBy;

// Treats two NaNs as equal. Infinities compare normally, and 0.0 equals -0.0.
bool SameNumber(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || a == b;
}

// What ValueOfRoutine returns. The text wins whenever it is not null, so a test that wants the
// number has to leave g_valueOfText null.
double g_valueOfResult = 0.0;
const char* g_valueOfText = nullptr;

void ValueOfRoutine(RValue& result, CInstance*, CInstance*, int, RValue*) {
    if (g_valueOfText != nullptr) {
        SetStringValue(&result, g_valueOfText);
    } else {
        result.val = g_valueOfResult;
        result.kind = VALUE_REAL;
    }
}

// Does nothing and leaves the result as it was. It serves where a function object or a registered
// id is needed but never called.
void NoopRoutine(RValue&, CInstance*, CInstance*, int, RValue*) {}

// The `method` built-in as far as GetArgCallable uses it: a method object for
// the function id in argument 1.
int g_methodCalls = 0;
// -1 means that `method` was called without a second argument, or not at all.
double g_methodFunctionId = -1;
uint32_t g_methodFirstArgKind = 0;
// Records what GetArgCallable passes and hands back a new function object, so the caller gets a
// real method value to check.
void MethodRoutine(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    ++g_methodCalls;
    g_methodFirstArgKind = argc > 0 ? args[0].kind : 0;
    g_methodFunctionId = argc > 1 ? args[1].val : -1;
    CScriptRef* function = CreateNativeFunctionObject(NoopRoutine, 0, "made");
    result.pObject = function;
    result.kind = VALUE_OBJECT;
}

// Supplies values through TestValues and puts the conversion globals into a known state before
// each test.
class ConversionTest : public testing::Test, protected runtime_test::TestValues {
protected:
    void SetUp() override {
        MemoryManager_InitLock();
        MarkMainThread();
        // Strict parsing refuses text with trailing characters. It is set here because it is
        // global and one test switches it off.
        StrictNumberParsing = 1;
        g_valueOfResult = 0.0;
        g_valueOfText = nullptr;
    }

    // A struct whose valueOf returns g_valueOfResult (or g_valueOfText).
    RValue* StructWithValueOf() {
        VVObjectBase* object = NewStruct();
        // The conversion looks valueOf up through this callback, so it is pointed at the search by
        // name that finds the property added next.
        object->m_getOwnProperty = GetOwnPropertyByName;
        object->AddObject("valueOf", CreateNativeFunctionObject(ValueOfRoutine, 0, "valueOf"),
                          PROPERTY_DEFAULT);
        return Struct(object);
    }

    // The entry that error messages take their function name from. Its routine is null, as the
    // tests call the getters directly and never run the entry.
    BuiltinFunctionEntry m_entry{"test_builtin", nullptr, 1};
};

// Runs one conversion case: with error nullptr the result must equal
// expected; otherwise the call raises exactly error and, when errors return,
// gives expected (the fallback) and sets the pending-error flag.
template <class T>
void ExpectCase(const std::function<T()>& convert, T expected, const char* error, const std::string& label) {
    // Integers are compared with their own ==. Sending them through SameNumber would turn an int64
    // into a double, which has 53 bits, so INT64_MAX and its neighbour would look equal.
    auto same = [](T a, T b) {
        if constexpr (std::is_floating_point_v<T>)
            return SameNumber(a, b);
        else
            return a == b;
    };
    // A null error means that the conversion must succeed. An empty string from RaisedBy says that
    // nothing was raised, and just then is the result worth comparing.
    if (error == nullptr) {
        T result{};
        EXPECT_EQ(RaisedBy([&] { result = convert(); }), "") << label;
        EXPECT_TRUE(same(result, expected)) << label << ": got " << result << ", expected " << expected;
        return;
    }
    EXPECT_EQ(RaisedBy([&] { (void)convert(); }), error) << label;
    // The fallback can be seen only where a raised error is able to return to its caller;
    // otherwise the exact message is the whole check.
    if (!kErrorsCanReturn) return;
    // While this object lives, raising an error returns instead of throwing. The conversion
    // therefore runs a second time, now to get at its fallback.
    ErrorsReturn errorsReturn;
    const T fallback = convert();
    EXPECT_TRUE(same(fallback, expected)) << label << ": fallback " << fallback;
    // A returned error must still leave its mark, or the caller would take the fallback for a real
    // result.
    EXPECT_EQ(g_PendingRuntimeError, 1) << label;
}

// One value with its four expected conversions. Each result has its own error text beside it: null
// means success, and otherwise the result is the fallback returned after that error.
struct ConversionCase {
    const char* label;
    RValue* value;
    double real;
    const char* realError;
    int32_t i32;
    const char* i32Error;
    int64_t i64;
    const char* i64Error;
    bool flag;
    const char* boolError;
};

// Numbers are cut towards zero, so 2.75 gives 2 and -3.9 gives -3. What does not fit an int32
// gives INT32_MIN, as 3e9 does, while 2147483647.5 still fits after cutting. A number is true
// above 0.5, so 0.5 itself and negative numbers are false.
TEST_F(ConversionTest, EveryKindToRealInt32Int64AndBool) {
    // Without valueOf this struct converts to NaN, which then becomes INT32_MIN as int32 and 0 as
    // int64. Its boolean is true because that asks just whether there is an object.
    VVObjectBase* plain = NewStruct();
    // As int32 this keeps the low 32 bits, which are all ones, and so gives -1. As a double it
    // rounds up to 2^63.
    const int64_t bigHex = INT64_MAX;
    // The string readers differ. "1_000" is 1000 for the integer readers but an error for the real
    // and boolean ones, "2.5" is refused by the integer readers, and TRUE or fAlSe in any case is
    // understood by the boolean reader alone. A pointer has no real value but gives its low 32
    // bits as int32: 0x123456789 becomes 0x23456789. Undefined is quietly false, while the number
    // conversions raise an error for it.
    const ConversionCase cases[] = {
        {"number 2.75", Real(2.75), 2.75, nullptr, 2, nullptr, 2, nullptr, true, nullptr},
        {"number -3.9", Real(-3.9), -3.9, nullptr, -3, nullptr, -3, nullptr, false, nullptr},
        {"number 0.5", Real(0.5), 0.5, nullptr, 0, nullptr, 0, nullptr, false, nullptr},
        {"number 3e9", Real(3e9), 3e9, nullptr, INT32_MIN, nullptr, 3000000000LL, nullptr, true, nullptr},
        {"number -3e9", Real(-3e9), -3e9, nullptr, INT32_MIN, nullptr, -3000000000LL, nullptr, false,
         nullptr},
        {"number 2147483647.5", Real(2147483647.5), 2147483647.5, nullptr, INT32_MAX, nullptr, 2147483647,
         nullptr, true, nullptr},
        {"number -2147483648.9", Real(-2147483648.9), -2147483648.9, nullptr, INT32_MIN, nullptr,
         -2147483648LL, nullptr, false, nullptr},
        {"number NaN", Real(kNaN), kNaN, nullptr, INT32_MIN, nullptr, 0, nullptr, false, nullptr},
        {"number +inf", Real(kInf), kInf, nullptr, INT32_MIN, nullptr, INT64_MAX, nullptr, true, nullptr},
        {"number -inf", Real(-kInf), -kInf, nullptr, INT32_MIN, nullptr, INT64_MIN, nullptr, false, nullptr},
        {"number 1e19", Real(1e19), 1e19, nullptr, INT32_MIN, nullptr, INT64_MIN, nullptr, true, nullptr},
        {"number -1e19", Real(-1e19), -1e19, nullptr, INT32_MIN, nullptr, INT64_MIN, nullptr, false, nullptr},
        {"bool true", Bool(1.0), 1.0, nullptr, 1, nullptr, 1, nullptr, true, nullptr},
        {"bool false", Bool(0.0), 0.0, nullptr, 0, nullptr, 0, nullptr, false, nullptr},
        {"string 2.5", Str("2.5"), 2.5, nullptr, 0, "unable to convert string \"2.5\" to integer", 0,
         "unable to convert string \"2.5\" to int64", true, nullptr},
        {"string 42", Str("42"), 42.0, nullptr, 42, nullptr, 42, nullptr, true, nullptr},
        {"string 0x1F", Str("0x1F"), 31.0, nullptr, 31, nullptr, 31, nullptr, true, nullptr},
        {"string 1_000", Str("1_000"), 0.0, "unable to convert string \"1_000\" to number", 1000, nullptr,
         1000, nullptr, false, "unable to convert string \"1_000\" to bool"},
        {"string TRUE", Str("TRUE"), 0.0, "unable to convert string \"TRUE\" to number", 0,
         "unable to convert string \"TRUE\" to integer", 0, "unable to convert string \"TRUE\" to int64",
         true, nullptr},
        {"string fAlSe", Str("fAlSe"), 0.0, "unable to convert string \"fAlSe\" to number", 0,
         "unable to convert string \"fAlSe\" to integer", 0, "unable to convert string \"fAlSe\" to int64",
         false, nullptr},
        {"string 0.6", Str("0.6"), 0.6, nullptr, 0, "unable to convert string \"0.6\" to integer", 0,
         "unable to convert string \"0.6\" to int64", true, nullptr},
        {"string yes", Str("yes"), 0.0, "unable to convert string \"yes\" to number", 0,
         "unable to convert string \"yes\" to integer", 0, "unable to convert string \"yes\" to int64", false,
         "unable to convert string \"yes\" to bool"},
        {"string ref 3", Str("ref 3"), 3.0, nullptr, 0, "unable to convert string \"ref 3\" to integer", 0,
         "unable to convert string \"ref 3\" to int64", true, nullptr},
        {"string without text", Str(nullptr), 0.0, nullptr, 0, nullptr, 0, nullptr, false, nullptr},
        {"string without record", NoRecordString(), 0.0, nullptr, 0, nullptr, 0, nullptr, false, nullptr},
        {"array", Array(), 0.0, "REAL argument incorrect type array", 0, "I32 argument is array", 0,
         "INT64 argument is array", false, "bool argument is array"},
        {"ptr", Ptr(0x123456789), 0.0, "REAL argument incorrect type ptr", 0x23456789, nullptr, 0x123456789,
         nullptr, true, nullptr},
        {"null ptr", Ptr(0), 0.0, "REAL argument incorrect type ptr", 0, nullptr, 0, nullptr, false, nullptr},
        {"undefined", Undefined(), 0.0, "REAL argument incorrect type undefined", 0,
         "I32 argument is undefined", 0, "I64 argument is undefined", false, nullptr},
        {"struct without valueOf", Struct(plain), kNaN, nullptr, INT32_MIN, nullptr, 0, nullptr, true,
         nullptr},
        {"struct without object", Struct(nullptr), 0.0, nullptr, 0, nullptr, 0, nullptr, false, nullptr},
        {"int32 -7", Int32(-7), -7.0, nullptr, -7, nullptr, -7, nullptr, false, nullptr},
        {"int32 1", Int32(1), 1.0, nullptr, 1, nullptr, 1, nullptr, true, nullptr},
        {"int64 2^32+5", Int64(0x100000005LL), 4294967301.0, nullptr, 5, nullptr, 0x100000005LL, nullptr,
         true, nullptr},
        {"int64 -1", Int64(-1), -1.0, nullptr, -1, nullptr, -1, nullptr, false, nullptr},
        {"int64 max", Int64(bigHex), 9223372036854775807.0, nullptr, -1, nullptr, INT64_MAX, nullptr, true,
         nullptr},
        {"ref sprite 9", Ref(kSpriteType, 9), 9.0, nullptr, 9, nullptr, 9, nullptr, true, nullptr},
        {"ref sprite -1", Ref(kSpriteType, -1), -1.0, nullptr, -1, nullptr, -1, nullptr, false, nullptr},
        {"ref room 0", Ref(kRoomType, 0), 0.0, nullptr, 0, nullptr, 0, nullptr, false, nullptr},
        {"unset", Unset(), 0.0, "REAL argument is unset", 0, "I32 argument is unset", 0,
         "I64 argument is unset", false, "bool argument is unset"},
        {"vec3", Make(VALUE_VEC3, 0), 0.0, "REAL argument incorrect type vec3", 0,
         "I32 argument incorrect type 4", 0, "I64 argument incorrect type 4", false,
         "bool argument incorrect type 4"},
        {"vec4", Make(VALUE_VEC4, 0), 0.0, "REAL argument incorrect type vec4", 0,
         "I32 argument incorrect type 8", 0, "I64 argument incorrect type 8", false,
         "bool argument incorrect type 8"},
        {"vec44", Make(VALUE_VEC44, 0), 0.0, "REAL argument incorrect type vec44", 0,
         "I32 argument incorrect type 9", 0, "I64 argument incorrect type 9", false,
         "bool argument incorrect type 9"},
        {"accessor", Make(VALUE_ACCESSOR, 0), 0.0, "REAL argument incorrect type accessor", 0,
         "I32 argument incorrect type 11", 0, "I64 argument incorrect type 11", false,
         "bool argument incorrect type 11"},
        {"null", Make(VALUE_NULL, 0), 0.0, "REAL argument incorrect type null", 0,
         "I32 argument incorrect type 12", 0, "I64 argument incorrect type 12", false,
         "bool argument incorrect type 12"},
        {"iterator", Make(VALUE_ITERATOR, 0), 0.0, "REAL argument incorrect type iterator", 0,
         "I32 argument incorrect type 14", 0, "I64 argument incorrect type 14", false,
         "bool argument incorrect type 14"},
    };
    for (const ConversionCase& c : cases) {
        // Kind and payload are saved to show that no conversion rewrites its argument, for
        // instance by caching a parsed string in it. Comparing the payload as an integer also
        // works for NaN.
        const uint32_t kindBefore = c.value->kind;
        const int64_t payloadBefore = c.value->v64;
        ExpectCase<double>([&] { return RValueToReal(c.value); }, c.real, c.realError,
                           std::string(c.label) + " real");
        ExpectCase<int32_t>([&] { return RValueToInt32(c.value); }, c.i32, c.i32Error,
                            std::string(c.label) + " i32");
        ExpectCase<int64_t>([&] { return RValueToInt64(c.value); }, c.i64, c.i64Error,
                            std::string(c.label) + " i64");
        ExpectCase<bool>([&] { return RValueToBool(c.value); }, c.flag, c.boolError,
                         std::string(c.label) + " bool");
        // The thunk must behave exactly like RValueToBool, so it is held to the same expectation.
        ExpectCase<bool>([&] { return RValueToBoolThunk(c.value); }, c.flag, c.boolError,
                         std::string(c.label) + " thunk");
        // The out-of-line halves agree with the inline ones on every kind.
        ExpectCase<double>([&] { return RValueToRealSlow(c.value); }, c.real, c.realError,
                           std::string(c.label) + " real slow");
        ExpectCase<int32_t>([&] { return RValueToInt32Slow(c.value); }, c.i32, c.i32Error,
                            std::string(c.label) + " i32 slow");
        ExpectCase<int64_t>([&] { return RValueToInt64Slow(c.value); }, c.i64, c.i64Error,
                            std::string(c.label) + " i64 slow");
        ExpectCase<bool>([&] { return RValueToBoolSlow(c.value); }, c.flag, c.boolError,
                         std::string(c.label) + " bool slow");
        EXPECT_EQ(c.value->kind, kindBefore) << c.label;
        EXPECT_EQ(c.value->v64, payloadBefore) << c.label;
    }
}

TEST_F(ConversionTest, StrictParsingOffReadsLeadingNumbers) {
    // With strict parsing off, the real and int64 readers take the leading digits and ignore the
    // rest, so "12abc" gives 12.
    StrictNumberParsing = 0;
    EXPECT_EQ(RValueToReal(Str("12abc")), 12.0);
    EXPECT_EQ(RValueToInt64(Str("12abc")), 12);
    // The int32 reader always needs the whole text.
    EXPECT_EQ(RaisedBy([&] { RValueToInt32(Str("12abc")); }),
              "unable to convert string \"12abc\" to integer");
    // Restores the global for code that runs after this test.
    StrictNumberParsing = 1;
}

// Covers structs whose valueOf supplies a number or a text, and instances, which need no valueOf.
// The globals behind ValueOfRoutine are changed between checks, so their order matters: once a
// text is set it hides the number.
TEST_F(ConversionTest, StructsConvertThroughValueOf) {
    RValue* value = StructWithValueOf();
    g_valueOfResult = 7.9;
    EXPECT_EQ(RValueToReal(value), 7.9);
    // The number from valueOf is cut like any other, so 7.9 gives 7.
    EXPECT_EQ(RValueToInt32(value), 7);
    EXPECT_EQ(RValueToInt64(value), 7);
    EXPECT_EQ(GetArgReal(value, 0), 7.9);
    EXPECT_EQ(GetArgInt32(value, 0), 7);
    EXPECT_TRUE(RValueToBool(value)); // a struct is true by its object
    // A hexadecimal text beyond 53 bits stays an exact int64.
    g_valueOfText = "0x7FFFFFFFFFFFFFFF";
    // INT64_MAX needs 63 bits and a double holds 53, so this passes only if the text reaches int64
    // without a detour through a double.
    EXPECT_EQ(RValueToInt64(value), INT64_MAX);
    EXPECT_EQ(GetArgInt64(value, 0), INT64_MAX);
    g_valueOfText = "0x10";
    EXPECT_EQ(GetArgInt64(value, 0), 16);
    EXPECT_EQ(RValueToReal(value), 16.0);
    // After a sign only decimal text is read (no hexadecimal or infinity
    // forms), and a byte that starts no UTF-8 sequence is no white space.
    for (const char* text : {"not a number", "-0x10", "-inf", "5\xFD"}) {
        g_valueOfText = text;
        // Text that cannot be read gives NaN here and raises no error, unlike a string value
        // converted directly.
        EXPECT_TRUE(std::isnan(RValueToReal(value))) << text;
    }

    CInstance* instance = new CInstance(100005, nullptr);
    RValue* instanceValue = Struct(instance);
    // An instance converts to its id, here the 100005 given to the constructor.
    EXPECT_EQ(RValueToReal(instanceValue), 100005.0);
    EXPECT_EQ(RValueToInt32(instanceValue), 100005);
    delete instance;
}

TEST_F(ConversionTest, ToPtr) {
    // Its address serves as a real pointer value that must come back unchanged.
    int local = 0;
    VVObjectBase* object = NewStruct();
    RValue* array = Array();
    struct Case {
        const char* label;
        RValue* value;
        intptr_t expected;
        const char* error;
    };
    // Text is read as hexadecimal with or without a prefix and stops at the first foreign
    // character: "ff zz" gives 255 and "  -0x1f" gives -31. Arrays and structs give the address of
    // their record. NaN becomes INT64_MIN here, while RValueToInt64 turns it into 0. A negative
    // int32 is extended with its sign, so -1 stays -1.
    const Case cases[] = {
        {"number", Real(4096.7), 4096, nullptr},
        {"negative number", Real(-2.5), -2, nullptr},
        {"number NaN", Real(kNaN), INT64_MIN, nullptr},
        {"bool", Bool(1.0), 1, nullptr},
        {"hex text", Str("ff zz"), 255, nullptr},
        {"signed hex text", Str("  -0x1f"), -31, nullptr},
        {"text without record", NoRecordString(), 0, nullptr},
        {"text without text", Str(nullptr), 0, nullptr},
        {"array", array, reinterpret_cast<intptr_t>(array->pArray), nullptr},
        {"ptr", Ptr(reinterpret_cast<uintptr_t>(&local)), reinterpret_cast<intptr_t>(&local), nullptr},
        {"struct", Struct(object), reinterpret_cast<intptr_t>(object), nullptr},
        {"int32", Int32(-1), -1, nullptr},
        {"int64", Int64(0x123456789AB), 0x123456789AB, nullptr},
        {"ref", Ref(kSpriteType, -4), -4, nullptr},
        {"undefined", Undefined(), 0, "PTR argument is undefined"},
        {"unset", Unset(), 0, "PTR argument is unset"},
        {"vec3", Make(VALUE_VEC3, 0), 0, "PTR argument incorrect type 4"},
        {"null", Make(VALUE_NULL, 0), 0, "PTR argument incorrect type 12"},
    };
    // Pointers are compared as integers so that negative results and addresses fit one table.
    for (const Case& c : cases)
        ExpectCase<intptr_t>([&] { return reinterpret_cast<intptr_t>(RValueToPtr(c.value)); }, c.expected,
                             c.error, c.label);
}

TEST_F(ConversionTest, RealFastReturnsNumbersAndConvertsTheRest) {
    EXPECT_EQ(RValueToRealFast(Real(-0.25)), -0.25);
    // 2^53 is a power of two and so has an exact double, which allows a plain comparison.
    EXPECT_EQ(RValueToRealFast(Int64(1LL << 53)), 9007199254740992.0);
    EXPECT_EQ(RValueToRealFast(Str("8")), 8.0);
    EXPECT_EQ(RaisedBy([&] { RValueToRealFast(Undefined()); }), "REAL argument incorrect type undefined");
}

// Tests the text readers below the value conversions. StringToBool reports success through its
// return value, and the checked forms through a flag, with an error message on request.
TEST_F(ConversionTest, StringToBoolAndCheckedReaders) {
    struct Case {
        const char* text;
        bool ok;
        bool value;
    };
    // Words are accepted in any case but must match as a whole, so "truex" fails. Numbers follow
    // the 0.5 limit: "0.6" is true, "0.5" and "-1" are false. Empty text is a failure, not false.
    const Case cases[] = {
        {"TRUE", true, true},  {"True", true, true}, {"false", true, false},  {"FALSE", true, false},
        {"0.6", true, true},   {"0.5", true, false}, {"1", true, true},       {"-1", true, false},
        {"yes", false, false}, {"", false, false},   {"truex", false, false},
    };
    for (const Case& c : cases) {
        // Starts as the opposite of the expected value, so the check also proves that the reader
        // writes its output, including false on failure.
        bool value = !c.value;
        EXPECT_EQ(StringToBool(c.text, &value), c.ok) << c.text;
        EXPECT_EQ(value, c.value) << c.text;

        bool failed = !c.ok;
        EXPECT_EQ(StringToBoolChecked(c.text, false, &failed), c.value) << c.text;
        EXPECT_EQ(failed, !c.ok) << c.text;
    }

    bool failed = false;
    EXPECT_EQ(StringToDoubleChecked("2.5", true, &failed), 2.5);
    EXPECT_FALSE(failed);
    // The value lies outside the int32 range, so it shows that the reader works with 64 bits
    // throughout.
    EXPECT_EQ(StringToInt64Checked("-9000000000", true, &failed), -9000000000LL);
    EXPECT_FALSE(failed);

    // Without report a failure is silent and flagged.
    EXPECT_EQ(StringToDoubleChecked("abc", false, &failed), 0.0);
    EXPECT_TRUE(failed);
    EXPECT_EQ(StringToInt64Checked("1.5", false, &failed), 0);
    EXPECT_TRUE(failed);

    // With report it raises the reader's message.
    EXPECT_EQ(RaisedBy([&] { StringToBoolChecked("maybe", true, &failed); }),
              "unable to convert string \"maybe\" to bool");
    // This reader says "float" where RValueToReal says "number" for the same text, so the two
    // messages cannot be exchanged.
    EXPECT_EQ(RaisedBy([&] { StringToDoubleChecked("abc", true, &failed); }),
              "unable to convert string \"abc\" to float");
    EXPECT_EQ(RaisedBy([&] { StringToInt64Checked("1.5", true, &failed); }),
              "unable to convert string \"1.5\" to int64");
    if (kErrorsCanReturn) {
        ErrorsReturn errorsReturn;
        // Cleared so that the flag seen below can come from this call alone.
        failed = false;
        EXPECT_EQ(StringToDoubleChecked("abc", true, &failed), 0.0);
        EXPECT_TRUE(failed);
        EXPECT_EQ(g_PendingRuntimeError, 1);
    }
}

TEST_F(ConversionTest, HashKeys) {
    // Two strings with equal text must share a key, as the key is the checksum of the text and not
    // the address of the record.
    RValue* a = Str("key");
    RValue* b = Str("key");
    EXPECT_EQ(GetRValueHashKey(a), GetRValueHashKey(b));
    EXPECT_EQ(GetRValueHashKey(a), static_cast<int64_t>(CRC32String("key")));
    EXPECT_NE(GetRValueHashKey(a), GetRValueHashKey(Str("other")));
    EXPECT_EQ(GetRValueHashKey(NoRecordString()), 0);
    EXPECT_EQ(GetRValueHashKey(Undefined()), 1);
    // A negative int32 keeps its sign when widened, so it matches the int64 of the same value.
    EXPECT_EQ(GetRValueHashKey(Int32(-1)), -1);
    EXPECT_EQ(GetRValueHashKey(Int64(1)), 1);
    // Numbers are keyed by the bits of the double, and 1.0 has the bits 0x3FF0000000000000. A bool
    // is stored as a double too and therefore shares the key.
    EXPECT_EQ(GetRValueHashKey(Real(1.0)), 0x3FF0000000000000LL);
    EXPECT_EQ(GetRValueHashKey(Bool(1.0)), 0x3FF0000000000000LL);
    // The int32 1, the int64 1 and undefined share a key; the number 1 does not.
    EXPECT_EQ(GetRValueHashKey(Int32(1)), GetRValueHashKey(Undefined()));
    RValue* array = Array();
    // An array is keyed by the address of its record, so two arrays with equal content have
    // different keys.
    EXPECT_EQ(GetRValueHashKey(array), reinterpret_cast<intptr_t>(array->pArray));
    // The payload 77 is there for the fallback: when the error returns, the key is the raw
    // payload.
    RValue* unset = Make(VALUE_UNSET, 77);
    EXPECT_EQ(RaisedBy([&] { GetRValueHashKey(unset); }), "HASH argument is unset");
    if (kErrorsCanReturn) {
        ErrorsReturn errorsReturn;
        EXPECT_EQ(GetRValueHashKey(unset), 77);
    }

    // The 32-bit hash cuts numbers to int32 rather than using their bits: 3.7 gives 3, -1.5 gives
    // -1 and so 0xFFFFFFFF, and 3e9 does not fit and gives 0x80000000.
    EXPECT_EQ(HashValueForExtension(Real(3.7)), 3u);
    EXPECT_EQ(HashValueForExtension(Real(-1.5)), 0xFFFFFFFFu);
    EXPECT_EQ(HashValueForExtension(Real(3e9)), 0x80000000u);
    EXPECT_EQ(HashValueForExtension(a), CRC32String("key"));
    EXPECT_EQ(HashValueForExtension(NoRecordString()), 0u);
    EXPECT_EQ(HashValueForExtension(array), 0u); // no element block yet
    EXPECT_EQ(HashValueForExtension(Make(VALUE_ARRAY, 0)), 0u);
    EXPECT_EQ(HashValueForExtension(Undefined()), 1u);
    EXPECT_EQ(HashValueForExtension(Bool(1.0)), 0u); // the low word of 1.0's bits
    // Only the low 32 bits of an int64 count, so 0x100000007 gives 7.
    EXPECT_EQ(HashValueForExtension(Int64(0x100000007LL)), 7u);
    EXPECT_EQ(RaisedBy([&] { HashValueForExtension(Unset()); }), "HASH argument is unset");
}

// ---- Argument getters ---------------------------------------------------------------

TEST_F(ConversionTest, NumberGettersByKind) {
    // Makes m_entry the running built-in until the end of the test, so the messages begin with its
    // name.
    BuiltinEntryScope scope(&m_entry);
    RValue* array = Array();
    VVObjectBase* object = NewStruct();
    struct Case {
        const char* label;
        RValue* value;
        double real; // GetArgReal and (rounded) GetArgFloat
        // The integer columns are wide enough for both signed and unsigned expectations and are
        // narrowed at the comparison.
        int64_t i32; // GetArgInt32
        int64_t u32; // GetArgUInt32
        int64_t i64; // GetArgInt64
        // Three flags, because the getters disagree about text: "-3" is accepted by the float
        // getter and refused by the others.
        bool realOk, floatOk, intOk;
    };
    // The int32 getter keeps the low 32 bits of the cut number: 5e9 minus 2^32 is 705032704, and
    // 3e9 turns into -1294967296. 1e19 and NaN become INT64_MIN first, whose low half is 0. The
    // uint32 getter differs for -3e9, where it gives 0x80000000. Text with a leading blank is
    // refused.
    const Case cases[] = {
        {"number 1.5", Real(1.5), 1.5, 1, 1, 1, true, true, true},
        {"number -3.7", Real(-3.7), -3.7, -3, 4294967293, -3, true, true, true},
        {"number 3e9", Real(3e9), 3e9, -1294967296, 3000000000, 3000000000, true, true, true},
        {"number -1", Real(-1.0), -1.0, -1, 4294967295, -1, true, true, true},
        {"number 5e9", Real(5e9), 5e9, 705032704, 705032704, 5000000000, true, true, true},
        {"number -3e9", Real(-3e9), -3e9, 1294967296, 0x80000000, -3000000000, true, true, true},
        {"number 1e19", Real(1e19), 1e19, 0, 0, INT64_MIN, true, true, true},
        {"number NaN", Real(kNaN), kNaN, 0, 0, INT64_MIN, true, true, true},
        {"bool", Bool(1.0), 1.0, 1, 1, 1, true, true, true},
        {"int32", Int32(-2), -2.0, -2, 4294967294, -2, true, true, true},
        {"int64", Int64(0x100000005LL), 4294967301.0, 5, 5, 0x100000005LL, true, true, true},
        {"ref", Ref(kSpriteType, 4), 4.0, 4, 4, 4, true, true, true},
        {"text 12", Str("12"), 12.0, 12, 12, 12, true, true, true},
        {"text 0x10", Str("0x10"), 16.0, 16, 16, 16, true, true, true},
        {"text -3", Str("-3"), -3.0, 0, 0, 0, false, true, false},
        {"text blank 12", Str(" 12"), 0.0, 0, 0, 0, false, false, false},
        {"text -", Str("-"), 0.0, 0, 0, 0, false, false, false},
        {"text -x", Str("-x"), 0.0, 0, 0, 0, false, false, false},
        {"text abc", Str("abc"), 0.0, 0, 0, 0, false, false, false},
        {"text without text", Str(nullptr), 0.0, 0, 0, 0, false, false, false},
        {"struct", Struct(object), kNaN, 0, 0, INT64_MIN, true, true, true},
        {"array", array, 0.0, 0, 0, 0, false, false, false},
        {"ptr", Ptr(0x10), 0.0, 0, 0, 0, false, false, false},
        {"undefined", Undefined(), 0.0, 0, 0, 0, false, false, false},
        {"unset", Unset(), 0.0, 0, 0, 0, false, false, false},
        {"null", Make(VALUE_NULL, 0), 0.0, 0, 0, 0, false, false, false},
    };
    for (const Case& c : cases) {
        const std::string kind = GetKindName(c.value);
        // Builds the expected message from the value's kind name. Index 0 is printed as argument
        // 1.
        auto message = [&](const char* expecting) {
            return "test_builtin argument 1 incorrect type (" + kind + ") expecting a " + expecting;
        };
        const std::string realError = message("Number (VVGR)");
        const std::string floatError = message("Number (VVGF)");
        const std::string i32Error = message("Number (VVGI32)");
        const std::string u32Error = message("Number (VVGU32)");
        const std::string i64Error = message("Number");
        // A refused argument must fall back to 0.0, whatever the real column holds; "-3" has -3.0
        // there for the float getter.
        ExpectCase<double>([&] { return GetArgReal(c.value, 0); }, c.realOk ? c.real : 0.0,
                           c.realOk ? nullptr : realError.c_str(), std::string(c.label) + " real");
        ExpectCase<double>([&] { return GetArgRealSlow(c.value, 0); }, c.realOk ? c.real : 0.0,
                           c.realOk ? nullptr : realError.c_str(), std::string(c.label) + " real slow");
        ExpectCase<float>([&] { return GetArgFloat(c.value, 0); },
                          c.floatOk ? static_cast<float>(c.real) : 0.0f,
                          c.floatOk ? nullptr : floatError.c_str(), std::string(c.label) + " float");
        ExpectCase<int32_t>([&] { return GetArgInt32(c.value, 0); },
                            c.intOk ? static_cast<int32_t>(c.i32) : 0, c.intOk ? nullptr : i32Error.c_str(),
                            std::string(c.label) + " i32");
        ExpectCase<int32_t>([&] { return GetArgInt32Slow(c.value, 0); },
                            c.intOk ? static_cast<int32_t>(c.i32) : 0, c.intOk ? nullptr : i32Error.c_str(),
                            std::string(c.label) + " i32 slow");
        ExpectCase<uint32_t>([&] { return GetArgUInt32(c.value, 0); },
                             c.intOk ? static_cast<uint32_t>(c.u32) : 0u,
                             c.intOk ? nullptr : u32Error.c_str(), std::string(c.label) + " u32");
        ExpectCase<int64_t>([&] { return GetArgInt64(c.value, 0); }, c.intOk ? c.i64 : 0,
                            c.intOk ? nullptr : i64Error.c_str(), std::string(c.label) + " i64");
    }
}

// Uses an argument list with different kinds at different places, so a getter that looked at the
// wrong index would be noticed.
TEST_F(ConversionTest, GetterMessagesNameTheBuiltinAndThePosition) {
    RValue args[3];
    args[0].val = 1.0;
    args[0].kind = VALUE_REAL;
    args[1].kind = VALUE_UNDEFINED;
    // This array belongs to the local list and not to the fixture, so the test releases it itself
    // at the end.
    args[2].pArray = CreateArray();
    args[2].kind = VALUE_ARRAY;
    // No built-in running.
    EXPECT_EQ(RaisedBy([&] { GetArgReal(args, 2); }),
              "Unknown Function argument 3 incorrect type (array) expecting a Number (VVGR)");
    // Opened after the first check on purpose: before it no built-in is running, and the message
    // says "Unknown Function".
    BuiltinEntryScope scope(&m_entry);
    EXPECT_EQ(RaisedBy([&] { GetArgReal(args, 2); }),
              "test_builtin argument 3 incorrect type (array) expecting a Number (VVGR)");
    EXPECT_EQ(RaisedBy([&] { GetArgBool(args, 2); }),
              "test_builtin argument 3 incorrect type (array) expecting a Boolean (VVGB)");
    // The array and callable messages print the 0-based position.
    EXPECT_EQ(RaisedBy([&] { GetArgArray(args, 0, false); }), "test_builtin :: argument 0 is not an array");
    EXPECT_EQ(RaisedBy([&] { GetArgCallable(args, 1, nullptr, nullptr); }),
              "test_builtin :: argument 1 is neither a method or a function");
    // The getters never change the argument.
    EXPECT_EQ(args[0].kind, VALUE_REAL);
    // The getter calls above failed on purpose, and even then the arguments must keep their kinds.
    EXPECT_EQ(args[1].kind, VALUE_UNDEFINED);
    EXPECT_EQ(args[2].kind, VALUE_ARRAY);
    args[2].ReleaseIfCounted();
}

// Unlike RValueToBool, this getter refuses strings, even "true". A bool is tested for any non-zero
// payload, whereas a number must exceed 0.5. Integers are true when positive, so -1 is false.
TEST_F(ConversionTest, GetArgBoolByKind) {
    BuiltinEntryScope scope(&m_entry);
    struct Case {
        const char* label;
        RValue* value;
        bool expected;
        bool ok;
    };
    // The int64 2^32 has a low half of 0 and must still be true, so the whole 64 bits have to be
    // tested.
    const Case cases[] = {
        {"number 0.6", Real(0.6), true, true},
        {"number 0.5", Real(0.5), false, true},
        {"bool 2", Bool(2.0), true, true},
        {"bool 0.25", Bool(0.25), true, true}, // any non-zero payload
        {"bool 0", Bool(0.0), false, true},
        {"ptr", Ptr(8), true, true},
        {"null ptr", Ptr(0), false, true},
        {"struct", Struct(NewStruct()), true, true},
        {"int32 1", Int32(1), true, true},
        {"int32 -1", Int32(-1), false, true},
        {"int64 -1", Int64(-1), false, true},
        {"int64 2^32", Int64(1LL << 32), true, true},
        {"ref 2", Ref(kSpriteType, 2), true, true},
        {"undefined", Undefined(), false, true},
        {"string true", Str("true"), false, false},
        {"array", Array(), false, false},
        {"unset", Unset(), false, false},
    };
    for (const Case& c : cases) {
        const std::string error = std::string("test_builtin argument 1 incorrect type (") +
                                  GetKindName(c.value) + ") expecting a Boolean (VVGB)";
        ExpectCase<bool>([&] { return GetArgBool(c.value, 0); }, c.expected, c.ok ? nullptr : error.c_str(),
                         c.label);
    }
}

// A string argument gives its own text, and one without text gives "" rather than null. Other
// accepted kinds are formatted into temporary text.
TEST_F(ConversionTest, GetArgStringFormatsIntoTheNursery) {
    BuiltinEntryScope scope(&m_entry);
    EXPECT_STREQ(GetArgString(Str("hello"), 0), "hello");
    EXPECT_STREQ(GetArgString(Str(nullptr), 0), "");
    EXPECT_STREQ(GetArgString(NoRecordString(), 0), "");
    struct Case {
        RValue* value;
        const char* text;
    };
    // A fraction is printed with two decimals and a whole number without any: 1.5 gives "1.50" and
    // 3.0 gives "3".
    const Case cases[] = {
        {Real(1.5), "1.50"},
        {Real(3.0), "3"},
        {Int64(5), "5"},
        {Int32(-3), "-3"},
        {Bool(1.0), "1"},
        {Undefined(), "undefined"},
        {Ref(kSpriteType, 3), "ref sprite 3"},
        {Array(), "[  ]"},
    };
    // Remembers the text before, so that a getter reusing one buffer would be caught. A built-in
    // may hold the text of several arguments at once.
    const char* previous = nullptr;
    for (const Case& c : cases) {
        const char* text = GetArgString(c.value, 0);
        EXPECT_STREQ(text, c.text);
        EXPECT_NE(text, previous); // each conversion has its own nursery text
        previous = text;
    }
    // These kinds have no text form for this getter and raise the usual type error.
    for (RValue* rejected : {Unset(), Make(VALUE_VEC3, 0), Make(VALUE_NULL, 0), Make(VALUE_ACCESSOR, 0)}) {
        const std::string error = std::string("test_builtin argument 1 incorrect type (") +
                                  GetKindName(rejected) + ") expecting a String (VVGS)";
        EXPECT_EQ(RaisedBy([&] { GetArgString(rejected, 0); }), error);
        if (!kErrorsCanReturn) continue;
        ErrorsReturn errorsReturn;
        // The fallback is an empty string and not null, so a caller can go on reading it.
        EXPECT_STREQ(GetArgString(rejected, 0), "");
    }
    // Spelled out in full because the loop takes the kind name from GetKindName; this fixes the
    // name for an unset value as "unknown".
    EXPECT_EQ(RaisedBy([&] { GetArgString(Unset(), 0); }),
              "test_builtin argument 1 incorrect type (unknown) expecting a String (VVGS)");
}

TEST_F(ConversionTest, PointerAndStructGetters) {
    BuiltinEntryScope scope(&m_entry);
    int local = 0;
    RValue* pointer = Ptr(reinterpret_cast<uintptr_t>(&local));
    EXPECT_EQ(GetArgPointer(pointer, 0), &local);
    // The plain pointer getter takes no numbers; its fallback is null, compared here as the
    // integer 0.
    ExpectCase<intptr_t>([&] { return reinterpret_cast<intptr_t>(GetArgPointer(Real(1.0), 0)); }, 0,
                         "test_builtin argument 1 incorrect type (number) expecting a Pointer",
                         "pointer of number");

    struct Case {
        const char* label;
        RValue* value;
        int64_t expected;
        bool ok;
    };
    // This getter takes pointers, numbers, integers and references, but not a bool, although a
    // bool also holds a double. The fallback is -1, the same as the valid result for Int32(-1), so
    // the return value alone does not reveal a failure.
    const Case cases[] = {
        {"number", Real(12.9), 12, true},
        {"ptr", pointer, reinterpret_cast<intptr_t>(&local), true},
        {"int64", Int64(1LL << 40), 1LL << 40, true},
        {"int32", Int32(-1), -1, true},
        {"ref", Ref(kSpriteType, 6), 6, true},
        {"bool", Bool(1.0), -1, false},
        {"string", Str("1"), -1, false},
        {"undefined", Undefined(), -1, false},
    };
    for (const Case& c : cases) {
        const std::string error = std::string("test_builtin argument 1 incorrect type (") +
                                  GetKindName(c.value) + ") expecting a Number or Pointer";
        ExpectCase<int64_t>([&] { return GetArgPointerOrNumber(c.value, 0); }, c.expected,
                            c.ok ? nullptr : error.c_str(), c.label);
    }

    VVObjectBase* object = NewStruct();
    EXPECT_EQ(GetArgStruct(Struct(object), 0), object);
    // A function object counts as a struct here, and the getter returns the same object.
    CScriptRef* method = CreateNativeFunctionObject(NoopRoutine, 0, "m");
    EXPECT_EQ(GetArgStruct(Struct(method), 0), method);
    CInstance* instance = new CInstance(100001, nullptr);
    // An instance is refused although its value has the object kind, so the getter must look at
    // the object itself and not just at the kind word.
    EXPECT_EQ(RaisedBy([&] { GetArgStruct(Struct(instance), 0); }),
              "test_builtin argument 1 incorrect type (struct) needs to be a struct");
    EXPECT_EQ(RaisedBy([&] { GetArgStruct(Real(1.0), 0); }),
              "test_builtin argument 1 incorrect type (number) needs to be a struct");
    EXPECT_EQ(RaisedBy([&] { GetArgStruct(Struct(nullptr), 0); }),
              "test_builtin argument 1 incorrect type (struct) needs to be a struct");
    // The kind word must be exactly 6: marked values are not structs.
    RValue* marked = Struct(object);
    // Sets the top bit of the kind word. The message still says "struct", which shows that the
    // kind name ignores this bit while the getter does not.
    marked->kind |= 0x80000000u;
    EXPECT_EQ(RaisedBy([&] { GetArgStruct(marked, 0); }),
              "test_builtin argument 1 incorrect type (struct) needs to be a struct");
    if (kErrorsCanReturn) {
        ErrorsReturn errorsReturn;
        EXPECT_EQ(GetArgStruct(Real(1.0), 0), nullptr);
    }

    // This check is the reverse of the struct getter: it lets an instance through and raises for a
    // plain struct and for null.
    EXPECT_EQ(RaisedBy([&] { CheckInstanceContext(instance); }), "");
    EXPECT_EQ(RaisedBy([&] { CheckInstanceContext(object); }),
              "test_builtin() must be called in an instance context");
    EXPECT_EQ(RaisedBy([&] { CheckInstanceContext(nullptr); }),
              "test_builtin() must be called in an instance context");
    delete instance;
}

// The last parameter says whether the array must be changeable. An immutable one is returned for
// reading and refused, with null as the fallback, when it is true.
TEST_F(ConversionTest, GetArgArray) {
    BuiltinEntryScope scope(&m_entry);
    RValue* array = Array();
    EXPECT_EQ(GetArgArray(array, 0, false), array->pArray);
    EXPECT_EQ(GetArgArray(array, 0, true), array->pArray);
    array->pArray->flags |= ValueArray::kImmutable;
    EXPECT_EQ(GetArgArray(array, 0, false), array->pArray);
    EXPECT_EQ(RaisedBy([&] { GetArgArray(array, 0, true); }),
              "test_builtin :: argument 0 cannot be an immutable array");
    if (kErrorsCanReturn) {
        ErrorsReturn errorsReturn;
        EXPECT_EQ(GetArgArray(array, 0, true), nullptr);
    }
    // Takes the mark off again, so the array ends the test as an ordinary one.
    array->pArray->flags &= ~ValueArray::kImmutable;
    // A value of kind array without a record gives no array, silently.
    RValue* empty = Make(VALUE_ARRAY, 0);
    // The inner check looks at the returned null and the outer one at the absence of an error; a
    // caller cannot rely on an error whenever it gets null.
    EXPECT_EQ(RaisedBy([&] { EXPECT_EQ(GetArgArray(empty, 0, true), nullptr); }), "");
    EXPECT_EQ(RaisedBy([&] { GetArgArray(Str("[]"), 0, false); }),
              "test_builtin :: argument 0 is not an array");
}

TEST_F(ConversionTest, GetArgCallable) {
    BuiltinEntryScope scope(&m_entry);
    CScriptRef* function = CreateNativeFunctionObject(NoopRoutine, 0, "f");
    RValue* method = Struct(function);
    // A method value is already callable, so the argument itself comes back and `method` is not
    // involved.
    EXPECT_EQ(GetArgCallable(method, 0, nullptr, nullptr), method);

    // Function ids become method values through the `method` built-in.
    // A `method` built-in registered elsewhere is put back afterwards.
    // Without the whole registration the stand-in `method` is registered
    // here, and the table goes again at the end: a later test in the same
    // process that registers every built-in would otherwise find the
    // stand-in first under that name.
    int32_t methodId = -1;
    const bool standIn = !FindFunctionId("method", &methodId);
    if (standIn) RegisterBuiltinFunction("method", MethodRoutine, 2);
    ASSERT_TRUE(FindFunctionId("method", &methodId));
    BuiltinRoutine savedMethod = nullptr;
    // Reads the routine now bound to the name, so that it can be put back after the test has
    // swapped in its own.
    GetBuiltinFunctionEntry(methodId, nullptr, &savedMethod, nullptr);
    ReplaceBuiltinFunction("method", MethodRoutine);
    // Registers a target so that there is a valid built-in id to convert.
    const int32_t builtinId = RegisterBuiltinFunction("conversion_test_target", NoopRoutine, 0);
    g_methodCalls = 0;
    // An id may come as a number, an int32 or an int64, and each form must reach `method` as the
    // same id.
    for (RValue* id : {Real(builtinId), Int32(builtinId), Int64(builtinId)}) {
        const RValue* made = GetArgCallable(id, 0, nullptr, nullptr);
        ASSERT_NE(made, nullptr);
        EXPECT_NE(made, id);
        EXPECT_EQ(made->kind, VALUE_OBJECT);
        EXPECT_EQ(made->pObject->m_kind, OBJECT_KIND_SCRIPTREF);
        EXPECT_EQ(g_methodFunctionId, builtinId);
        // The first argument of `method` is the self to bind. It must be undefined here, so that
        // the function is not tied to an object.
        EXPECT_EQ(g_methodFirstArgKind, VALUE_UNDEFINED);
    }
    // One call for each id, and none for the method value that was passed first.
    EXPECT_EQ(g_methodCalls, 3);

    // Not callable: ids between the built-ins and the scripts, negative ids,
    // references of other types and other kinds.
    for (RValue* rejected :
         {Real(99999), Real(-1), Ref(kSpriteType, builtinId), Str("f"), Undefined(), Array()}) {
        EXPECT_EQ(RaisedBy([&] { GetArgCallable(rejected, 0, nullptr, nullptr); }),
                  "test_builtin :: argument 0 is neither a method or a function");
        if (!kErrorsCanReturn) continue;
        ErrorsReturn errorsReturn;
        EXPECT_EQ(GetArgCallable(rejected, 0, nullptr, nullptr), nullptr);
    }
    // Put back before the table may be freed below, while the entry still exists.
    ReplaceBuiltinFunction("method", savedMethod);
    if (standIn) FreeBuiltinFunctions();
}

// Covers three getters: one checks just the type, one also checks the index against a table, and
// one asks a validator function.
TEST_F(ConversionTest, TypedReferenceGetters) {
    BuiltinEntryScope scope(&m_entry);
    RValue* sprite = Ref(kSpriteType, 3);
    // A typed reference comes back as its whole 64-bit payload, while a plain number comes back as
    // the bare index.
    EXPECT_EQ(GetArgRefValue(sprite, 0, kSpriteType, false), sprite->v64);
    EXPECT_EQ(GetArgRefValue(Real(5.0), 0, kSpriteType, false), 5);
    EXPECT_EQ(GetArgRefValue(Int32(-7), 0, kSpriteType, false), -7);

    struct Case {
        const char* label;
        RValue* value;
        const char* error;
    };
    // A reference of another type is reported by the name of its own type, so the message reads
    // "(ds_map) expecting a sprite".
    const Case rejected[] = {
        {"undefined", Undefined(), "test_builtin argument 1 incorrect type (undefined) expecting a sprite"},
        {"struct", Struct(NewStruct()), "test_builtin argument 1 incorrect type (struct) expecting a sprite"},
        {"other type", Ref(kMapType, 3),
         "test_builtin argument 1 incorrect type (ds_map) expecting a sprite"},
    };
    for (const Case& c : rejected) {
        ExpectCase<int64_t>([&] { return GetArgRefValue(c.value, 0, kSpriteType, false); }, -1, c.error,
                            c.label);
        // With the last argument true the same refusal stays silent, and -1 is the one sign of it.
        EXPECT_EQ(RaisedBy([&] { EXPECT_EQ(GetArgRefValue(c.value, 0, kSpriteType, true), -1); }), "")
            << c.label;
    }
    // A type id without a name is printed as "unknown", and the check still refuses the value.
    EXPECT_EQ(RaisedBy([&] { GetArgRefValue(Undefined(), 0, 0x7777, false); }),
              "test_builtin argument 1 incorrect type (undefined) expecting a unknown");

    int a = 0;
    int c = 0;
    // Slot 1 is empty, so index 1 is in range but refers to nothing.
    void* table[3] = {&a, nullptr, &c};
    struct IndexCase {
        const char* label;
        RValue* value;
        bool unchecked;
        int32_t expected;
        const char* error;
    };
    // With three slots the valid indices are 0 to 2; the message prints the number of slots as its
    // maximum. After an error the requested index is still returned, 5 or -1 for instance, so a
    // caller must not use it as it stands once an error is pending. The unchecked row skips the
    // range and the slot test.
    const IndexCase indexCases[] = {
        {"valid", Ref(kListType, 2), false, 2, nullptr},
        {"number handle", Real(0.0), false, 0, nullptr},
        {"empty slot", Ref(kListType, 1), false, 1,
         "test_builtin argument 1 invalid reference to (ds_list) - requested 1 max is 3"},
        {"past the end", Ref(kListType, 5), false, 5,
         "test_builtin argument 1 invalid reference to (ds_list) - requested 5 max is 3"},
        {"negative", Real(-1.0), false, -1,
         "test_builtin argument 1 invalid reference to (ds_list) - requested -1 max is 3"},
        {"unchecked", Ref(kListType, 5), true, 5, nullptr},
    };
    for (const IndexCase& ic : indexCases)
        ExpectCase<int32_t>(
            [&] { return GetArgRefIndex(ic.value, 0, kListType, 3, table, ic.unchecked, false); },
            ic.expected, ic.error, ic.label);
    // Without a table only the range is checked.
    EXPECT_EQ(GetArgRefIndex(Ref(kListType, 1), 0, kListType, 3, nullptr, false, false), 1);

    // An arbitrary rule that accepts even values, so that one table-free validator can both pass
    // and refuse.
    const RefValidator evenOnly = [](int64_t value) { return (value & 1) == 0; };
    EXPECT_EQ(GetArgRefChecked(Ref(kBufferType, 4), 0, kBufferType, evenOnly, false, false),
              Ref(kBufferType, 4)->v64);
    // As with the index getter, the refused value 3 is also the fallback.
    ExpectCase<int64_t>([&] { return GetArgRefChecked(Real(3.0), 0, kBufferType, evenOnly, false, false); },
                        3, "test_builtin argument 1 invalid reference to (buffer) - requested 3",
                        "rejected by validator");
    // The unchecked flag bypasses the validator, and a null validator accepts any value; both let
    // through the 3 that was refused above.
    EXPECT_EQ(GetArgRefChecked(Real(3.0), 0, kBufferType, evenOnly, true, false), 3);
    EXPECT_EQ(GetArgRefChecked(Real(3.0), 0, kBufferType, nullptr, false, false), 3);
}

} // namespace
