// The language conversions of the prototype layer: ToText, ToNumber,
// TypeOfText, F_JS_ToPrimitive and the callable tests.
#include "Core/Exception.h"
#include "Core/Function.h"
#include "Core/GC.h"
#include "Core/Prototype.h"
#include "Core/ScriptMain.h"
#include "Core/VVObjectKinds.h"
#include "Objects/Instance.h"

#include "RuntimeTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <string>
#include <utility>

namespace {

using runtime_test::RaisedBy;

// Masks the kind first, so flag bits stored beside it don't matter. The two bracketed results turn
// a wrong kind or a null text into a readable mismatch; building a std::string from a null pointer
// would be undefined behaviour.
std::string Text(const RValue& value) {
    if ((value.kind & KIND_MASK) != VALUE_STRING) return "<not a string>";
    const char* text = RValueGetCString(&value);
    return text != nullptr ? text : "<no text>";
}

// Its text differs from that of ReturnSeven, so a test can tell which of the two methods a
// conversion called.
void ReturnText(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetStringValue(&result, "from toString");
}

// Gives the string "7" and not a number, so a numeric conversion that goes through it has to parse
// the text as a second step.
void ReturnSeven(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetStringValue(&result, "7");
}

// Hands back the struct it was called on. That is an object and no primitive, so a conversion
// can't use the answer. The old content of result is released first because the fields are then
// overwritten directly.
void ReturnStruct(RValue& result, CInstance* self, CInstance*, int, RValue*) {
    result.ReleaseIfCounted();
    result.pObject = AsObject(self);
    result.flags = 0;
    result.kind = VALUE_OBJECT;
}

// Sets only the global flag and leaves result alone; no C++ exception is thrown. The conversions
// have to notice the flag after the call and answer 2.
void SetPending(RValue&, CInstance*, CInstance*, int, RValue*) {
    g_ExceptionPending = 1;
}

// For tests that only ask what kind of thing a function is; its body has no effect to check.
void Nothing(RValue&, CInstance*, CInstance*, int, RValue*) {}

class PrototypeConversionTest : public ::testing::Test, protected runtime_test::TestValues {
protected:
    void SetUp() override { runtime_test::BeginRuntimeTest(); }
    void TearDown() override {
        // The values go before the runtime is ended, because they can refer to strings and objects
        // that belong to it.
        m_values.clear();
        runtime_test::EndRuntimeTest();
    }

    // A plain struct (prototype "Object") with the given methods.
    RValue* StructWith(std::initializer_list<std::pair<const char*, BuiltinRoutine>> methods) {
        // The value starts as undefined and CreateObjectValue turns it into a struct in place, so
        // the returned pointer is the same one that Make handed out.
        RValue* value = Make(VALUE_UNDEFINED, 0);
        CreateObjectValue(value);
        // Each routine is wrapped in a function object and stored as an ordinary property, so the
        // conversions find it by name.
        for (const auto& [name, routine] : methods)
            value->pObject->AddObject(name, CreateFunctionObject(routine, 0, false), PROPERTY_DEFAULT);
        return value;
    }
    // A struct without prototype or methods.
    RValue* BareStruct() {
        RValue* value = Make(VALUE_UNDEFINED, 0);
        CreateObjectValue(value);
        // Without a prototype, a lookup can only find what the test itself adds. A test that needs
        // "toString" to be absent has to start from here and not from StructWith.
        value->pObject->m_prototype = nullptr;
        return value;
    }
    RValue* Null() { return Make(VALUE_NULL, 0); }
};

TEST_F(PrototypeConversionTest, NumberText) {
    struct Row {
        double value;
        const char* text;
    };
    // The large rows fit one rule: plain digits as long as no more than 20 zeros must be appended.
    // 1.5e21 is 15 and 20 zeros and 1.25e22 is 125 and 20 zeros, so both are written out, while
    // 1e21 would need 21 and becomes "1e+21". On the small side, 1.5e-6 is still plain and 1e-7 is
    // not. 0.1 + 0.2 needs all 17 digits to read back as the same double, and the sign of -0.0 is
    // dropped.
    const Row rows[] = {
        {0.1, "0.1"},
        {-0.0, "0"},
        {0.0, "0"},
        {1.5, "1.5"},
        {-2.5, "-2.5"},
        {100.0, "100"},
        {123.456, "123.456"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1e21, "1e+21"},
        {-1e21, "-1e+21"},
        {1e20, "100000000000000000000"},
        {1.5e21, "1500000000000000000000"},
        {1.25e22, "12500000000000000000000"},
        {1e22, "1e+22"},
        {1.25e23, "1.25e+23"},
        {12345678901234567890.0, "12345678901234567000"},
        {1e-6, "0.000001"},
        {1.5e-6, "0.0000015"},
        {1e-7, "1e-7"},
        {1.2345e-7, "1.2345e-7"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {HUGE_VAL, "Infinity"},
        {-HUGE_VAL, "-Infinity"},
    };
    for (const Row& row : rows) {
        RValueHolder out;
        EXPECT_EQ(ToText(&out, Real(row.value)), 0);
        EXPECT_EQ(Text(out), row.text) << row.text;
    }
}

TEST_F(PrototypeConversionTest, TextOfOtherKinds) {
    struct Row {
        RValue* value;
        const char* text;
    };
    // A reference prints its second part, 42, and not the 3. Kinds without a text form still
    // return 0 with "[[unknown]]", so the return code alone doesn't show that nothing useful was
    // converted.
    const Row rows[] = {
        {Int32(5), "5"},          {Int32(-12), "-12"},        {Int64(int64_t{1} << 53), "9007199254740992"},
        {Ref(3, 42), "42"},       {Undefined(), "undefined"}, {Null(), "null"},
        {Bool(1), "true"},        {Bool(0), "false"},         {Array(), "[[unknown]]"},
        {Unset(), "[[unknown]]"}, {Ptr(0x10), "[[unknown]]"},
    };
    for (const Row& row : rows) {
        RValueHolder out;
        EXPECT_EQ(ToText(&out, row.value), 0);
        EXPECT_EQ(Text(out), row.text) << row.text;
    }
    // A string is shared, not copied.
    RValue* text = Str("shared");
    RValueHolder out;
    EXPECT_EQ(ToText(&out, text), 0);
    // Compares the pointers, so a copy with equal text would fail here.
    EXPECT_EQ(out.pString, text->pString);
}

// Covers the three return codes of ToText: 0 for a text, 1 when no method yields a primitive, 2
// when a script exception is pending after a call.
TEST_F(PrototypeConversionTest, TextOfStructsGoesThroughToString) {
    RValueHolder out;
    EXPECT_EQ(ToText(&out, StructWith({{"toString", ReturnText}, {"valueOf", ReturnSeven}})), 0);
    EXPECT_EQ(Text(out), "from toString");
    // Without toString, valueOf gives the primitive.
    RValueHolder seven;
    RValue* onlyValueOf = BareStruct();
    onlyValueOf->pObject->AddObject("valueOf", CreateFunctionObject(ReturnSeven, 0, false), PROPERTY_DEFAULT);
    EXPECT_EQ(ToText(&seven, onlyValueOf), 0);
    EXPECT_EQ(Text(seven), "7");
    // No primitive at all: failed, out untouched.
    RValueHolder none;
    EXPECT_EQ(ToText(&none, BareStruct()), 1);
    EXPECT_EQ(none.kind, uint32_t(VALUE_UNSET));
    RValueHolder self;
    // Both methods exist and are callable, yet each returns the struct itself, so the result is
    // the same 1 as for a struct with no methods.
    EXPECT_EQ(ToText(&self, StructWith({{"toString", ReturnStruct}, {"valueOf", ReturnStruct}})), 1);
    // A script exception unwinding out of the method.
    RValueHolder pending;
    EXPECT_EQ(ToText(&pending, StructWith({{"toString", SetPending}})), 2);
}

TEST_F(PrototypeConversionTest, TextToNumber) {
    struct Row {
        const char* text;
        bool forceInt64;
        uint32_t kind;
        double value; // NaN rows expect NaN
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Hex gives a real unless forceInt64 is set or the number is too large: 0x7FFFFFFF stays real,
    // 0x100000000 turns into an int64. Blank text is 0, but "0x" without digits, a sign before hex
    // and trailing letters are NaN. Only the full word "Infinity" is accepted, so "-inf" fails
    // although strtod would take it. Some literals are split in two because a \x escape swallows
    // every hex digit after it: "\xA0" joined to "42" would be read as one escape.
    const Row rows[] = {
        {" 0x1F ", false, VALUE_REAL, 31},
        {"0X1f", false, VALUE_REAL, 31},
        {"0x1F", true, VALUE_INT64, 31},
        {"0x100000000", false, VALUE_INT64, 4294967296.0},
        {"0x7FFFFFFF", false, VALUE_REAL, 2147483647.0},
        {"0x", false, VALUE_REAL, nan},
        {"0x1G", false, VALUE_REAL, nan},
        {"12abc", false, VALUE_REAL, nan},
        {"", false, VALUE_REAL, 0},
        {" \t\n", false, VALUE_REAL, 0},
        {"\xC2\xA0"
         "42\xE2\x80\xA8",
         false, VALUE_REAL, 42},
        {"1e3", false, VALUE_REAL, 1000},
        {" .5 ", false, VALUE_REAL, 0.5},
        {"5.", false, VALUE_REAL, 5},
        {"-12.25", false, VALUE_REAL, -12.25},
        {"+7", false, VALUE_REAL, 7},
        {"1e400", false, VALUE_REAL, HUGE_VAL},
        {"1.5e", false, VALUE_REAL, nan},
        {"Infinity", false, VALUE_REAL, HUGE_VAL},
        {"+Infinity", false, VALUE_REAL, HUGE_VAL},
        {" -Infinity ", false, VALUE_REAL, -HUGE_VAL},
        {"-inf", false, VALUE_REAL, nan},
        {"+0x1F", false, VALUE_REAL, nan},
        // Bytes that start no UTF-8 sequence are no white space.
        {"\xF9"
         "5",
         false, VALUE_REAL, nan},
        {"5\xFD", false, VALUE_REAL, nan},
        {".", false, VALUE_REAL, nan},
        {"abc", false, VALUE_REAL, nan},
        {"1 2", false, VALUE_REAL, nan},
    };
    for (const Row& row : rows) {
        RValueHolder out;
        EXPECT_EQ(ToNumber(&out, Str(row.text), row.forceInt64), 0);
        // Asserted and not just expected, because the kind decides whether v64 or val is read
        // below.
        ASSERT_EQ(out.kind, row.kind) << row.text;
        // NaN never compares equal, not even to itself, so those rows need isnan in place of
        // EXPECT_EQ.
        if (row.kind == VALUE_INT64)
            EXPECT_EQ(static_cast<double>(out.v64), row.value) << row.text;
        else if (std::isnan(row.value))
            EXPECT_TRUE(std::isnan(out.val)) << row.text;
        else
            EXPECT_EQ(out.val, row.value) << row.text;
    }
}

TEST_F(PrototypeConversionTest, NumberOfOtherKinds) {
    CInstance* instance = new CInstance(100007, nullptr);
    struct Row {
        RValue* value;
        double number;
    };
    // Undefined and null both count as 0. A reference gives its second part, 9, and an instance
    // gives the id it was constructed with, 100007. The last row takes two steps: valueOf returns
    // the string "7", which is then parsed to 7.
    const Row rows[] = {
        {Undefined(), 0},
        {Null(), 0},
        {Bool(1), 1},
        {Int32(-3), -3},
        {Int64(1), 1},
        {Ref(0x1000005, 9), 9},
        {Real(2.5), 2.5},
        {Struct(instance), 100007},
        {StructWith({{"valueOf", ReturnSeven}}), 7},
    };
    for (const Row& row : rows) {
        RValueHolder out;
        EXPECT_EQ(ToNumber(&out, row.value, false), 0);
        ASSERT_EQ(out.kind, uint32_t(VALUE_REAL));
        EXPECT_EQ(out.val, row.number);
    }
    RValueHolder nan;
    // Unlike ToText, which returns 1 for the same struct, the missing primitive is reported as
    // success with NaN.
    EXPECT_EQ(ToNumber(&nan, BareStruct(), false), 0);
    EXPECT_TRUE(std::isnan(nan.val));
    RValueHolder pending;
    EXPECT_EQ(ToNumber(&pending, StructWith({{"valueOf", SetPending}}), false), 2);
    // An array has no number: out keeps what it held.
    RValueHolder unchanged;
    // Filled with 12 beforehand so that an untouched result can be told from a written one. The
    // call still returns 0, so a caller must not take 0 as proof that out was set.
    unchanged.kind = VALUE_REAL;
    unchanged.val = 12;
    EXPECT_EQ(ToNumber(&unchanged, Array(), false), 0);
    EXPECT_EQ(unchanged.val, 12);
    delete instance;
}

TEST_F(PrototypeConversionTest, TypeOf) {
    // A function is stored with the ordinary object kind, so "function" can only be told from
    // "object" by looking at the object behind the value.
    RValue* method = Make(VALUE_UNDEFINED, 0);
    method->kind = VALUE_OBJECT;
    method->pObject = CreateFunctionObject(Nothing, 0, false);
    struct Row {
        RValue* value;
        const char* text;
    };
    // Unset reads as "undefined" just like undefined itself, and null reads as "object". The
    // object value made with 0 instead of a real object must be answered as well.
    const Row rows[] = {
        {Real(1), "number"},      {Int32(1), "number"},
        {Int64(1), "number"},     {Ref(1, 1), "number"},
        {Str("x"), "string"},     {Undefined(), "undefined"},
        {Unset(), "undefined"},   {method, "function"},
        {BareStruct(), "object"}, {Make(VALUE_OBJECT, 0), "object"},
        {Null(), "object"},       {Bool(0), "boolean"},
        {Array(), "[[unknown]]"}, {Ptr(8), "[[unknown]]"},
    };
    for (const Row& row : rows) {
        RValueHolder out;
        TypeOfText(&out, row.value);
        EXPECT_EQ(Text(out), row.text) << row.text;
    }
}

TEST_F(PrototypeConversionTest, ToPrimitiveHints) {
    // With both methods present, the result shows which one the hint prefers: 1 picks toString, 0
    // picks valueOf.
    RValue* both = StructWith({{"toString", ReturnText}, {"valueOf", ReturnSeven}});
    RValueHolder text;
    EXPECT_EQ(F_JS_ToPrimitive(&text, both, 1), 0);
    EXPECT_EQ(Text(text), "from toString");
    RValueHolder number;
    EXPECT_EQ(F_JS_ToPrimitive(&number, both, 0), 0);
    EXPECT_EQ(Text(number), "7");
    // Dates prefer the string form for every hint but 0, 7 and 10.
    both->pObject->m_class = "Date";
    for (int hint : {3, 7}) {
        RValueHolder out;
        EXPECT_EQ(F_JS_ToPrimitive(&out, both, hint), 0);
        EXPECT_EQ(Text(out), hint == 3 ? "from toString" : "7");
    }
    // Number hints without valueOf give NaN, not a failure.
    RValueHolder nan;
    EXPECT_EQ(F_JS_ToPrimitive(&nan, StructWith({{"toString", ReturnText}}), 0), 0);
    ASSERT_EQ(nan.kind, uint32_t(VALUE_REAL));
    EXPECT_TRUE(std::isnan(nan.val));
    // Primitives are copied; other kinds raise.
    RValueHolder copy;
    // The string hint doesn't turn a primitive into text; the int64 keeps its kind.
    EXPECT_EQ(F_JS_ToPrimitive(&copy, Int64(5), 1), 0);
    EXPECT_EQ(copy.kind, uint32_t(VALUE_INT64));
    RValueHolder array;
    EXPECT_EQ(RaisedBy([&] { F_JS_ToPrimitive(&array, Array(), 0); }),
              "unhandled type for F_JS_ToPrimitive (2)");
    // A "toString" that is not callable is not a method.
    RValue* plain = BareStruct();
    plain->pObject->AddReal("toString", 3, PROPERTY_DEFAULT);
    RValueHolder failed;
    // The property is found but holds the number 3, so it is passed over. With this hint the lack
    // of a usable method is a failure, 1, where hint 0 above gave NaN.
    EXPECT_EQ(F_JS_ToPrimitive(&failed, plain, 1), 1);
}

TEST_F(PrototypeConversionTest, CallableTests) {
    RValue* method = Make(VALUE_UNDEFINED, 0);
    method->kind = VALUE_OBJECT;
    method->pObject = CreateFunctionObject(Nothing, 0, false);
    EXPECT_TRUE(JS_IsCallable(method));
    EXPECT_FALSE(JS_IsCallable(BareStruct()));
    EXPECT_FALSE(JS_IsCallable(Unset()));
    // An array raises an error here, whereas an unset value or a plain struct is simply not
    // callable.
    EXPECT_EQ(RaisedBy([&] { JS_IsCallable(Array()); }), "unhandled type for JS_IsCallable 2");
    EXPECT_TRUE(IsMethodObject(method->pObject));
    EXPECT_FALSE(IsMethodObject(BareStruct()->pObject));

    int32_t builtin = -1;
    // The built-in is registered only if the name is still unknown, so running the test again in
    // the same process reuses the id.
    if (!FindFunctionId("prototype_test_builtin", &builtin))
        builtin = RegisterBuiltinFunction("prototype_test_builtin", Nothing, 0);
    // Empties the script table first, so that the script added next is the only one and scriptId +
    // 1 names nothing.
    Script_Free();
    CScript* script = new CScript("qxl_Script_callable", 0);
    // Scripts and built-ins share one range of function ids; a script's id is its index from
    // Script_Add plus the script base.
    const int32_t scriptId = kFunctionIdScriptBase + Script_Add(script);
    struct Row {
        RValue* value;
        bool callable;
    };
    // Here numbers count as function ids. The built-in count is one past the last valid id, so it
    // is refused, as is -1. A reference is accepted only with the right type part: the same
    // scriptId passes with 0x1000005 and fails with 0x1000001. A string is not parsed as an id.
    const Row rows[] = {
        {method, true},
        {BareStruct(), false},
        {Real(builtin), true},
        {Int32(builtin), true},
        {Int64(builtin), true},
        {Real(GetBuiltinFunctionCount()), false},
        {Real(-1), false},
        {Real(scriptId), true},
        {Real(scriptId + 1), false},
        {Real(99999), false},
        {Ref(0x1000005, scriptId), true},
        {Ref(0x1000005, builtin), true},
        {Ref(0x1000001, scriptId), false},
        {Str("0"), false},
        {Undefined(), false},
    };
    for (size_t i = 0; i < std::size(rows); ++i)
        EXPECT_EQ(IsCallableValue(rows[i].value), rows[i].callable) << "row " << i;
    // Removes the test's script again so that later tests in this process don't find it.
    Script_Free();
}

} // namespace
