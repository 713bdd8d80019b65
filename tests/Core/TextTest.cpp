// Values as text (every kind, nested arrays, structs, recursion), the number
// readers (strict and lax, prefixes, separators, invalid texts), the
// character helpers and the temporary nursery.
#include "Core/Text.h"

#include "Core/Error.h"
#include "Core/GC.h"
#include "Core/Internal/Nursery.h"
#include "Core/Prototype.h"
#include "Core/VVObject.h"
#include "Core/VVObjectKinds.h"
#include "Core/ValueArray.h"
#include "Platform/Console.h"
#include "Platform/MainThread.h"
#include "Platform/MemoryManager.h"

#include "RuntimeTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace {

// Runs during static initialisation, before the first test. The comma expression turns the call
// into a value that can initialise the constant.
[[maybe_unused]] const bool kMainThreadMarked = (MarkMainThread(), true);

RValue Number(double d) {
    RValue v;
    v.val = d;
    v.kind = VALUE_REAL;
    return v;
}
// Sets all 64 payload bits without interpreting them. With 0 it makes values of pointer kinds that
// have no record behind them.
RValue Payload(uint32_t kind, int64_t bits) {
    RValue v;
    v.v64 = bits;
    v.kind = kind;
    return v;
}
// The whole payload is cleared first because v32 covers only half of it, and the other half would
// otherwise be undefined.
RValue Int32(int32_t n) {
    RValue v;
    v.v64 = 0;
    v.v32 = n;
    v.kind = VALUE_INT32;
    return v;
}
// The index passes through uint32_t so that a negative one does not spread its sign into the type
// half: type 0x2000002 with index -1 becomes 0x2000002FFFFFFFFF.
RValue Ref(int32_t typeId, int32_t index) {
    return Payload(VALUE_REF,
                   static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(typeId)) << 32) |
                                        static_cast<uint32_t>(index)));
}
// The payload of a bool is a double, so a test can also store NaN in it.
RValue Bool(double payload) {
    RValue v;
    v.val = payload;
    v.kind = VALUE_BOOL;
    return v;
}

// Starts with a small buffer of 16 bytes, so longer texts also exercise its growth.
std::string Format(const RValue& value) {
    CFormatBuffer text(16);
    text.Append(&value);
    return std::string(text.Text(), static_cast<size_t>(text.Length()));
}

using runtime_test::RaisedBy;

// Collects debug console lines.
class CaptureConsole : public tagIConsole {
public:
    bool IsAvailable() override { return true; }
    int32_t Output(const char* format, ...) override {
        // Longer lines are cut to 511 characters in the collected text, while the return value is
        // still the full length from vsnprintf.
        char line[512];
        va_list args;
        va_start(args, format);
        const int n = std::vsnprintf(line, sizeof(line), format, args);
        va_end(args);
        text += line;
        return n;
    }
    std::string text;
};

class TextTest : public testing::Test {
protected:
    void SetUp() override {
        MemoryManager_InitLock();
        MarkMainThread();
        // These globals change how numbers are read and arrays are written. They are saved here
        // and put back in TearDown, so a test may set them freely.
        m_savedStrict = StrictNumberParsing;
        m_savedOwner = CurrentArrayOwner;
        CurrentArrayOwner = nullptr;
    }
    void TearDown() override {
        StrictNumberParsing = m_savedStrict;
        CurrentArrayOwner = m_savedOwner;
        // Every formatting call leaves the state it found.
        EXPECT_EQ(GetFormatDepth(), 0);
        EXPECT_EQ(GetVisitedObjectCount(), 0);
    }

    // Makes out (unset) an array holding copies of the given values (the
    // list refers to them, so no count is taken for the list itself).
    struct Item {
        // Keeps the address of the value and no copy. That is enough because temporaries in a
        // braced list live until the FillArray call has ended. The implicit conversion lets one
        // list mix plain values and holders.
        Item(const RValue& value) : value(&value) {} // NOLINT: implicit by design
        const RValue* value;
    };
    // The target is overwritten without being released, so it must not own anything yet.
    static void FillArray(RValue* out, std::initializer_list<Item> items) {
        out->v64 = 0;
        out->kind = VALUE_ARRAY;
        out->pArray = CreateArray();
        int i = 0;
        for (const Item& item : items) {
            // Elements are written from index 0 upwards, so the array grows by one with each.
            EXPECT_TRUE(SetValueAtIndex(out, item.value, nullptr, i++));
        }
    }
    // A string value; the caller releases it.
    static RValue String(const char* text) {
        RValue v;
        CreateStringValue(&v, text);
        return v;
    }
    // A struct whose toString is the given routine (none for null).
    static RValue Struct(BuiltinRoutine toString) {
        VVObjectBase* object = VVObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
        object->m_getOwnProperty = GetOwnPropertyByName;
        if (toString != nullptr)
            object->AddObject("toString", CreateNativeFunctionObject(toString, 0, "toString"),
                              PROPERTY_DEFAULT);
        RValue v = Payload(VALUE_OBJECT, 0);
        v.pObject = object;
        return v;
    }

private:
    uint8_t m_savedStrict = 1;
    VVObjectBase* m_savedOwner = nullptr;
};

// ---------------------------------------------------------------------------
// Scalars.

struct FormatCase {
    const char* name;
    RValue value;
    const char* expected;
};

TEST_F(TextTest, ScalarKindsFormatByTheirRules) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Whole numbers that fit in int64 print without decimals, others with two. 2^63 is one past
    // the largest int64 and so gets ".00", while -2^63 is the smallest one and prints as an
    // integer. 0.125 is stored exactly, so it is a true tie and goes to the even digit, 0.12. In
    // the last case the high bit of the kind word is ignored and the value prints as a plain
    // int32.
    FormatCase cases[] = {
        {"integral number", Number(2), "2"},
        {"two decimals", Number(2.5), "2.50"},
        {"rounded", Number(-1.006), "-1.01"},
        {"exact tie rounds to even", Number(0.125), "0.12"},
        {"beyond int64 prints in full", Number(1e20), "100000000000000000000.00"},
        {"2^63 is not integral as int64", Number(9223372036854775808.0), "9223372036854775808.00"},
        {"-2^63 is integral", Number(-9223372036854775808.0), "-9223372036854775808"},
        {"negative zero", Number(-0.0), "0"},
        {"NaN", Number(nan), "NaN"},
        {"infinity", Number(inf), "inf"},
        {"negative infinity", Number(-inf), "-inf"},
        {"int32", Int32(2), "2"},
        {"negative int32", Int32(-7), "-7"},
        {"int64", Payload(VALUE_INT64, INT64_MIN), "-9223372036854775808"},
        {"bool true", Bool(1.0), "1"},
        {"bool false", Bool(0.0), "0"},
        {"bool NaN counts as not 0", Bool(nan), "1"},
        {"undefined", Payload(VALUE_UNDEFINED, 0), "undefined"},
        {"null pointer", Payload(VALUE_PTR, 0), "null"},
        {"pointer as 16 hex digits", Payload(VALUE_PTR, 0xABCDEF), "0000000000ABCDEF"},
        {"ref", Ref(0x1000001, 3), "ref sprite 3"},
        {"ref of unknown type", Ref(0x1234, 5), "ref unknown 5"},
        {"ref negative index", Ref(0x2000002, -1), "ref ds_map -1"},
        {"string alone is not quoted", String("hi"), "hi"},
        {"string without record", Payload(VALUE_STRING, 0), ""},
        {"struct without object", Payload(VALUE_OBJECT, 0), "null"},
        {"vec3", Payload(VALUE_VEC3, 1), ""},
        {"accessor", Payload(VALUE_ACCESSOR, 0), ""},
        {"null kind", Payload(VALUE_NULL, 0), ""},
        {"iterator", Payload(VALUE_ITERATOR, 0), ""},
        {"unknown kind", Payload(99, 0), ""},
        {"kind word with marks", Payload(0x80000000u | VALUE_INT32, 9), "9"},
    };
    for (const FormatCase& c : cases)
        EXPECT_EQ(Format(c.value), c.expected) << c.name;
    // The string case owns a counted text that a plain RValue does not give back by itself, so the
    // loop releases the values through a non-const reference.
    for (FormatCase& c : cases)
        c.value.ReleaseIfCounted();
}

TEST_F(TextTest, FractionsMatchTwoDecimalPrintf) {
    const double values[] = {0.005,      0.015, 1.005,        2.675, -3.14159,
                             123456.789, 1e-9,  4.5e15 + 0.5, 1e300, -7.999};
    for (double d : values) {
        char expected[512];
        // Whole numbers follow other rules, so 1e300 is passed over. 4.5e15 + 0.5 stays in,
        // because doubles below 2^52 can still hold a half.
        if (d == std::trunc(d)) continue;
        std::snprintf(expected, sizeof(expected), "%.2f", d);
        EXPECT_EQ(Format(Number(d)), expected) << d;
    }
}

TEST_F(TextTest, UnsetRaisesAndAppendsNothing) {
    CFormatBuffer text(16);
    text.Append("a");
    // A value made by the default constructor has the unset kind.
    RValue unset;
    EXPECT_EQ(RaisedBy([&] { text.Append(&unset); }), "STRING argument is unset");
    EXPECT_STREQ(text.Text(), "a");

    // Inside an array the depth and the visited set are restored on the way out.
    RValueHolder array;
    // The unset value comes second, so the error is raised when the array has been entered and one
    // element is already written. TearDown then checks the depth and the visited set.
    FillArray(&array, {Number(1), unset});
    EXPECT_EQ(RaisedBy([&] { Format(array); }), "STRING argument is unset");
}

// ---------------------------------------------------------------------------
// Arrays.

TEST_F(TextTest, ArraysListElementsAndQuoteNestedStrings) {
    RValueHolder hi;
    CreateStringValue(&hi, "hi");
    RValueHolder empty, mixed;
    FillArray(&empty, {});
    // The text is "[ ", the elements joined by bare commas, and " ]". An empty array therefore has
    // two blanks between its brackets.
    FillArray(&mixed, {Number(1), hi, empty});
    EXPECT_EQ(Format(mixed), "[ 1,\"hi\",[  ] ]");
    EXPECT_EQ(Format(empty), "[  ]");

    RValueHolder inner1, inner2, nested;
    FillArray(&inner1, {Number(1), Number(2.5)});
    FillArray(&inner2, {Int32(3), Payload(VALUE_UNDEFINED, 0)});
    // A string without a record prints nothing, not even quotes, so the text ends in a comma
    // followed by the closing " ]".
    FillArray(&nested, {inner1, inner2, Payload(VALUE_STRING, 0)});
    EXPECT_EQ(Format(nested), "[ [ 1,2.50 ],[ 3,undefined ], ]");

    // The same array twice is not recursion.
    RValueHolder twice;
    // An array counts as visited only while it is being printed, so its second appearance side by
    // side prints in full.
    FillArray(&twice, {inner1, inner1});
    EXPECT_EQ(Format(twice), "[ [ 1,2.50 ],[ 1,2.50 ] ]");
}

TEST_F(TextTest, RecursiveArraysPrintTheWarning) {
    RValueHolder self;
    FillArray(&self, {Number(0)});
    // The array has to exist before it can be its own element, so a 0 holds the place until it is
    // replaced here.
    ASSERT_TRUE(SetValueAtIndex(&self, &self, nullptr, 0));
    EXPECT_EQ(Format(self), "[ \"Warning: recursive array found\" ]");

    // Recursion further down: outer -> inner -> outer.
    RValueHolder outer, inner;
    FillArray(&outer, {Number(0)});
    FillArray(&inner, {Number(7), outer});
    // Closes the circle after inner has taken outer in. Printing goes outer, inner, 7, and then
    // meets outer again, which is still being printed.
    ASSERT_TRUE(SetValueAtIndex(&outer, &inner, nullptr, 0));
    EXPECT_EQ(Format(outer), "[ [ 7,\"Warning: recursive array found\" ] ]");

    // An array value without a record prints the same warning.
    EXPECT_EQ(Format(Payload(VALUE_ARRAY, 0)), "\"Warning: recursive array found\"");
}

// ---------------------------------------------------------------------------
// Structs and methods.

void ReturnText(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetStringValue(&result, "S");
}
void ReturnNumber(RValue& result, CInstance*, CInstance*, int, RValue*) {
    // Whatever the result held is released before the fields are overwritten.
    result.ReleaseIfCounted();
    result.val = 4;
    result.kind = VALUE_REAL;
}
// Formats its own self: the inner text shows the recursion warning, and the
// depth is 0 while toString runs.
int g_depthInsideToString = -1;
void ReturnOwnText(RValue& result, CInstance* self, CInstance*, int, RValue*) {
    g_depthInsideToString = GetFormatDepth();
    RValue me = Payload(VALUE_OBJECT, 0);
    me.pObject = AsObject(self);
    // A separate buffer, used while the outer formatting of the same struct is still going on. The
    // visited set is shared between the two, so this inner pass recognises the struct and prints
    // the warning.
    CFormatBuffer text(16);
    text.Append("<");
    text.Append(&me);
    text.Append(">");
    SetStringValue(&result, text.Text());
}
void Throws(RValue&, CInstance*, CInstance*, int, RValue*) {
    RaiseRuntimeError("boom");
}

TEST_F(TextTest, StructsPrintTheirToStringText) {
    RValue text = Struct(ReturnText);
    RValue number = Struct(ReturnNumber);
    RValue none = Struct(nullptr);
    EXPECT_EQ(Format(text), "S");
    EXPECT_EQ(Format(number), "") << "a toString that returns a number appends nothing";
    EXPECT_EQ(Format(none), "");
    // Inside an array the text stays unquoted.
    RValueHolder q, array;
    CreateStringValue(&q, "q");
    // A struct that yields no text still takes its place, which leaves two commas in a row. The
    // real string next to it is quoted, unlike the text that came from toString.
    FillArray(&array, {text, number, q});
    EXPECT_EQ(Format(array), "[ S,,\"q\" ]");
}

TEST_F(TextTest, RecursiveStructsPrintTheWarning) {
    RValue own = Struct(ReturnOwnText);
    EXPECT_EQ(Format(own), "<\"Warning: recursive struct found\">");
    EXPECT_EQ(g_depthInsideToString, 0);
    RValueHolder array;
    FillArray(&array, {own});
    // The array has raised the depth when the struct is reached, yet toString must see 0, so that
    // formatting started by script code behaves like a call of its own.
    EXPECT_EQ(Format(array), "[ <\"Warning: recursive struct found\"> ]");
    EXPECT_EQ(g_depthInsideToString, 0);
}

TEST_F(TextTest, ErrorInToStringLeavesTheFormatterClean) {
    RValue bad = Struct(Throws);
    RValueHolder array;
    FillArray(&array, {Number(1), bad});
    // The struct comes second, so the error has to pass through an array that is half printed, and
    // its message must arrive unchanged.
    EXPECT_EQ(RaisedBy([&] { Format(array); }), "boom");
    // TearDown checks depth and visited set; formatting works again.
    EXPECT_EQ(Format(Struct(ReturnText)), "S");
}

TEST_F(TextTest, MethodsPrintFunctionAndName) {
    RValue method = Payload(VALUE_OBJECT, 0);
    // A function object is stored under the same kind as a struct; the object itself makes the
    // formatter print "function" and the name.
    method.pObject = CreateNativeFunctionObject(ReturnText, 0, "move");
    EXPECT_EQ(Format(method), "function move");
    // Without a name there is no trailing blank.
    RValue unnamed = Payload(VALUE_OBJECT, 0);
    unnamed.pObject = CreateNativeFunctionObject(ReturnText, 0, nullptr);
    EXPECT_EQ(Format(unnamed), "function");
}

// ---------------------------------------------------------------------------
// Buffers.

TEST_F(TextTest, BufferGrowsToTwiceOrToTheNeededSize) {
    // Comes from MEMORY_ALLOC because AppendFormatText may replace it with a larger block. The
    // final block, whichever it is, goes back through MEMORY_FREE.
    char* buffer = static_cast<char*>(MEMORY_ALLOC(16));
    char* cursor = buffer;
    int32_t capacity = 16;
    // 10 characters and the NUL need 11 bytes, so the 16 are enough and the capacity stays.
    AppendFormatText(&cursor, &buffer, &capacity, "0123456789");
    EXPECT_EQ(capacity, 16);
    AppendFormatText(&cursor, &buffer, &capacity, "abcdefghij"); // 20 bytes + NUL: twice 16
    EXPECT_EQ(capacity, 32);
    const std::string big(100, 'x');
    AppendFormatText(&cursor, &buffer, &capacity, big.c_str()); // 120 + 1 beats 64
    EXPECT_EQ(capacity, 121);
    // The cursor points at the closing NUL: 10 + 10 + 100 characters put it at 120. It is passed
    // by address because it has to follow the text when the buffer moves.
    EXPECT_EQ(cursor - buffer, 120);
    EXPECT_EQ(std::string(buffer), "0123456789abcdefghij" + big);
    // A null text appends nothing and leaves the cursor where it was.
    AppendFormatText(&cursor, &buffer, &capacity, nullptr);
    EXPECT_EQ(cursor - buffer, 120);
    MEMORY_FREE(buffer);

    // A null buffer is allocated on first use.
    buffer = nullptr;
    cursor = nullptr;
    capacity = 0;
    RValue n = Number(1.5);
    FormatRValue(&cursor, &buffer, &capacity, &n);
    EXPECT_STREQ(buffer, "1.50");
    EXPECT_EQ(cursor - buffer, 4);
    MEMORY_FREE(buffer);
}

TEST_F(TextTest, TextBuilderAppendsFormattedValues) {
    CTextBuilder builder;
    builder.Append("x=");
    RValue n = Number(2.5);
    // Values follow the existing text with nothing in between. The string is quoted because it
    // stands inside an array.
    TextBuilderAppendValue(&builder, &n);
    RValueHolder s, array;
    CreateStringValue(&s, "s");
    FillArray(&array, {Number(1), s});
    TextBuilderAppendValue(&builder, &array);
    EXPECT_STREQ(builder.data, "x=2.50[ 1,\"s\" ]");
}

// ---------------------------------------------------------------------------
// Visited set.

TEST_F(TextTest, VisitedSetStaysSortedAndReportsMissingRemovals) {
    // One block of bytes gives addresses that rise with the index, so index order is the address
    // order the set is sorted by.
    std::vector<char> storage(64);
    // Inserted out of order, beyond the first capacity of 10.
    const int order[] = {7, 3, 40, 0, 12, 25, 1, 63, 30, 5, 18, 9, 50};
    for (int i : order)
        AddVisitedObject(&storage[i]);
    EXPECT_EQ(GetVisitedObjectCount(), 13);
    for (int i = 0; i < 64; ++i) {
        bool expected = false;
        // Looks the index up in the plain list, as a slow but independent answer to compare with
        // the set's own search.
        for (int j : order)
            expected = expected || j == i;
        EXPECT_EQ(IsVisitedObject(&storage[i]), expected) << i;
    }
    // 0 and 1 are the entries with lower addresses, so the new one lands at position 2.
    EXPECT_EQ(AddVisitedObject(&storage[2]), 2) << "position in address order";
    RemoveVisitedObject(&storage[2]);

    CaptureConsole capture;
    tagIConsole* saved = DebugConsole;
    // The capture is a local object, so the former console is put back straight after the one call
    // that should write to it.
    DebugConsole = &capture;
    RemoveVisitedObject(&storage[2]);
    DebugConsole = saved;
    EXPECT_EQ(capture.text, "This should not happen\n");

    // Removes in the order of insertion, which is not the sorted order, so entries leave from the
    // middle as well as from the ends.
    for (int i : order)
        RemoveVisitedObject(&storage[i]);
    EXPECT_EQ(GetVisitedObjectCount(), 0);
}

// ---------------------------------------------------------------------------
// Number readers.

struct RealCase {
    const char* text;
    bool strict;
    bool ok;
    // What the reader must store, also when it reports failure.
    double value;
};

TEST_F(TextTest, ParseRealStringTable) {
    const double inf = std::numeric_limits<double>::infinity();
    // Underscores are skipped after 0b and 0x, so 0x1F_FF is 0x1FFF = 8191, but a decimal number
    // stops at them and "1_000" gives 1. Text left over after the number fails in strict mode and
    // is accepted in lax mode, with the same value in both. Too many hex digits keep the low 64
    // bits, hence -1 for seventeen of them. A capital 0X is read as a floating-point hex number, 1
    // * 2^4 = 16, while 0B is no prefix at all. Without any number the result is 0 and a failure
    // in both modes.
    const RealCase cases[] = {
        {"2.5", true, true, 2.5},
        {"  -3e2", true, true, -300},
        {"+.5", true, true, 0.5},
        {"0b1010", true, true, 10},
        {"0x1F_FF", true, true, 8191},
        {"0x1__F", true, true, 31},
        {"0x1_", true, true, 1},
        {"0b_", true, true, 0},
        {"0b_1", true, true, 1},
        {"0x_", true, true, 0},
        {"0x -10", true, true, -16},
        {"0xFFFFFFFFFFFFFFFF", true, true, -1},
        {"0x1FFFFFFFFFFFFFFFF", true, true, -1},
        {"0b102", true, false, 2},
        {"0b102", false, true, 2},
        {"0x1.8", true, false, 1},
        {"0X1p4", true, true, 16},
        {" 0x10", true, true, 16},
        {"1_000", true, false, 1},
        {"1_000", false, true, 1},
        {"12abc", true, false, 12},
        {"12abc", false, true, 12},
        {"inf", true, true, inf},
        {"-Infinity", true, true, -inf},
        {"1e400", true, true, inf},
        {"ref 3", true, true, 3},
        {"ref 3 x", true, false, 3},
        {"ref sprite 3", true, false, 0},
        {"ref sprite 3", false, false, 0},
        {"", true, false, 0},
        {"", false, false, 0},
        {"0b", true, false, 0},
        {"0x", false, false, 0},
        {"0B1", true, false, 0},
        {"abc", false, false, 0},
        {"-", true, false, 0},
        {"_1", true, false, 0},
    };
    for (const RealCase& c : cases) {
        StrictNumberParsing = c.strict ? 1 : 0;
        // 99 is no expected result, so a reader that leaves the value unwritten is caught, in the
        // failing cases too.
        double value = 99;
        EXPECT_EQ(ParseRealString(c.text, &value), c.ok) << '"' << c.text << "\" strict " << c.strict;
        EXPECT_EQ(value, c.value) << '"' << c.text << "\" strict " << c.strict;
    }
    double value = 99;
    EXPECT_TRUE(ParseRealString("NaN", &value));
    // NaN does not compare equal to itself, so it cannot be a row of the table above.
    EXPECT_TRUE(std::isnan(value));
    EXPECT_FALSE(ParseRealString(nullptr, &value));
    EXPECT_EQ(value, 0);
}

// The type parameter lets the 64-bit and the 32-bit reader share one form of table.
template <typename T>
struct IntCase {
    const char* text;
    bool strict;
    bool ok;
    T value;
};

TEST_F(TextTest, ParseInt64StringTable) {
    // Here decimal numbers may contain underscores, unlike in the real reader. Values are read as
    // unsigned 64 bits and then taken as signed: 9223372036854775808 turns into INT64_MIN and
    // 18446744073709551615 into -1. Anything larger stays at the unsigned maximum, so
    // 18446744073709551616 also gives -1 and not 0, and a minus sign does not change that.
    const IntCase<int64_t> cases[] = {
        {"1_000", true, true, 1000},
        {"1_000_000", true, true, 1000000},
        {"-1_500", true, true, -1500},
        {" +42", true, true, 42},
        {"-5", true, true, -5},
        {"9223372036854775807", true, true, INT64_MAX},
        {"9223372036854775808", true, true, INT64_MIN},
        {"18446744073709551615", true, true, -1},
        {"18446744073709551616", true, true, -1},
        {"-99999999999999999999", true, true, -1},
        {"1_8446744073709551616", true, true, -1},
        {"0xFFFFFFFFFFFFFFFF", true, true, -1},
        {"0x7fff_ffff", true, true, 0x7FFFFFFF},
        {"0b1_0000_0000", true, true, 256},
        {"12abc", true, false, 12},
        {"12abc", false, true, 12},
        {"1.5", true, false, 1},
        {"1.5", false, true, 1},
        {"1__", true, true, 1},
        {"1_x", true, false, 1},
        {"", true, false, 0},
        {"-", false, false, 0},
        {"x1", false, false, 0},
        {"0x", true, false, 0},
    };
    for (const IntCase<int64_t>& c : cases) {
        StrictNumberParsing = c.strict ? 1 : 0;
        int64_t value = 99;
        EXPECT_EQ(ParseInt64String(c.text, &value), c.ok) << '"' << c.text << "\" strict " << c.strict;
        EXPECT_EQ(value, c.value) << '"' << c.text << "\" strict " << c.strict;
    }
}

TEST_F(TextTest, ParseInt32StringTable) {
    // Decimal numbers are held at the int32 limits, so 2147483648 gives INT32_MAX. Prefixed
    // numbers keep their low 32 bits instead: 0x1_0000_0001 gives 1 and 0xFFFFFFFF gives -1.
    // Trailing text fails in lax mode as well, down to a single blank, but the value read so far
    // is still stored.
    const IntCase<int32_t> cases[] = {
        {"12", true, true, 12},
        {"-2_147_483_648", true, true, INT32_MIN},
        {"2147483648", true, true, INT32_MAX},
        {"-2147483649", true, true, INT32_MIN},
        {"99999999999999999999999", true, true, INT32_MAX},
        {"0xFFFFFFFF", true, true, -1},
        {"0x1_0000_0001", true, true, 1},
        {"0b1_0", true, true, 2},
        {"-0", true, true, 0},
        {"12abc", true, false, 12},
        {"12abc", false, false, 12},
        {"1 ", false, false, 1},
        {"", false, false, 0},
        {"0b", false, false, 0},
    };
    for (const IntCase<int32_t>& c : cases) {
        StrictNumberParsing = c.strict ? 1 : 0;
        int32_t value = 99;
        EXPECT_EQ(ParseInt32String(c.text, &value), c.ok) << '"' << c.text << "\" strict " << c.strict;
        EXPECT_EQ(value, c.value) << '"' << c.text << "\" strict " << c.strict;
    }
}

TEST_F(TextTest, ReferenceTextReadsBackOnlyAsAnIndex) {
    RValue ref = Ref(0x1000001, 3);
    double value = 0;
    // The formatter writes the type name between "ref" and the index, and the reader expects the
    // number directly after "ref".
    EXPECT_FALSE(ParseRealString(Format(ref).c_str(), &value));
    EXPECT_TRUE(ParseRealString("ref 3", &value));
    EXPECT_EQ(value, 3);
}

// ---------------------------------------------------------------------------
// Character helpers.

TEST_F(TextTest, DigitsInBase) {
    struct Case {
        int c;
        int base;
        bool expected;
    };
    // The characters next to the digit and letter ranges, such as '/', ':', '@' and '[', catch a
    // range that is off by one. A base above 36 admits all digits and letters but nothing else.
    // 0x141 has the low byte of 'A' and must still fail, so the code is not cut to a byte.
    const Case cases[] = {
        {'7', 8, true},   {'8', 8, false},  {'0', 2, true},     {'1', 2, true},  {'2', 2, false},
        {'9', 10, true},  {'a', 10, false}, {'f', 16, true},    {'F', 16, true}, {'g', 16, false},
        {'z', 36, true},  {'Z', 36, true},  {'_', 36, false},   {'0', 0, false}, {'/', 10, false},
        {':', 10, false}, {'@', 36, false}, {'[', 36, false},   {0, 10, false},  {'-', 100, false},
        {'z', 100, true}, {-1, 36, false},  {0x141, 36, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsDigitInBase(c.c, c.base), c.expected) << static_cast<char>(c.c) << " base " << c.base;
}

TEST_F(TextTest, NumberWhitespace) {
    struct Case {
        uint32_t codePoint;
        bool expected;
    };
    // 0x0D and 0x0E mark the upper end of the accepted control characters. Beyond the Unicode
    // separators, the format, private-use, surrogate and spacing-mark categories count too, so
    // 0x903 passes while the non-spacing mark 0x300 does not. 0x10FFFD is the last private-use
    // character, and 0x110000 lies outside Unicode.
    const Case cases[] = {
        {0x20, true},    {0x09, true},     {0x0D, true},      {0x0E, false},     {0x1F, false},
        {0x41, false},   {0x85, false},    {0xA0, true},      {0xA1, false},     {0xAD, true}, // Cf
        {0x300, false},  {0x903, true},    {0x1680, true},    {0x200B, true},    {0x2028, true},
        {0x2029, true},  {0x202F, true},   {0x3000, true},    {0x4E00, false},   {0xD800, true}, // Cs
        {0xE000, true},  {0xFEFF, true},   {0xFFFD, false},   {0x1D173, true},   {0xE0001, true},
        {0xF0000, true}, {0x10FFFD, true}, {0x10FFFF, false}, {0x110000, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsNumberWhitespace(c.codePoint), c.expected) << std::hex << c.codePoint;
}

TEST_F(TextTest, InfiniteBitsBoundedLengthAndIntegerText) {
    const double inf = std::numeric_limits<double>::infinity();
    // Infinity and NaN share an exponent with all bits set, so NaN is expected to pass as well.
    // The largest finite double has an exponent one lower and does not.
    const struct {
        double value;
        bool expected;
    } bits[] = {{inf, true},
                {-inf, true},
                {std::nan(""), true},
                {std::numeric_limits<double>::max(), false},
                {1.0, false}};
    for (const auto& c : bits) {
        const RValue value = Number(c.value);
        EXPECT_EQ(IsInfiniteBits(&value), c.expected) << c.value;
    }

    // The bound wins over a longer text: 3 for "hello". A shorter text ends at its NUL.
    EXPECT_EQ(BoundedStrLen("hello", 3), 3u);
    EXPECT_EQ(BoundedStrLen("hi", 10), 2u);
    EXPECT_EQ(BoundedStrLen("", 5), 0u);

    struct Case {
        int32_t value;
        int radix;
        const char* expected;
    };
    // Radix 10 writes a sign; the others show the 32 bits as an unsigned number, so -1 is
    // "ffffffff" in 16. A radix outside 2 to 36 gives an empty text.
    const Case cases[] = {
        {255, 16, "ff"},
        {-1, 16, "ffffffff"},
        {-42, 10, "-42"},
        {5, 2, "101"},
        {INT32_MIN, 10, "-2147483648"},
        {0, 10, "0"},
        {35, 36, "z"},
        {-1, 2, "11111111111111111111111111111111"},
        {7, 1, ""},
        {7, 37, ""},
    };
    for (const Case& c : cases) {
        // The longest text is 32 binary digits plus the NUL, 33 bytes in all.
        char buffer[40];
        EXPECT_STREQ(IntToAscii(c.value, buffer, c.radix), c.expected) << c.value << " radix " << c.radix;
    }
}

// ---------------------------------------------------------------------------
// Nursery.

TEST_F(TextTest, NurseryGivesBackOnlyTheLastAllocation) {
    // Starts from a fresh state, whatever an earlier test left in the nursery.
    NurseryReset();
    char* first = static_cast<char*>(NurseryAlloc(100));
    char* second = static_cast<char*>(NurseryAlloc(100));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    std::memset(first, 1, 100);
    std::memset(second, 2, 100);
    NurseryFree(second);
    // Giving back the last allocation moves the position back to its start, so a request of the
    // same size gets the same address.
    EXPECT_EQ(NurseryAlloc(100), second);
    // Any address other than the last allocation is ignored.
    NurseryFree(first);
    char* third = static_cast<char*>(NurseryAlloc(100));
    EXPECT_NE(third, first);
    // Byte 99 is the last of the first block, so this also notices a later block that begins too
    // early.
    EXPECT_EQ(first[99], 1) << "the first block was not handed out again";
    NurseryFree(nullptr);
    NurseryReset();
}

TEST_F(TextTest, NurseryResetReusesOneGrownBlock) {
    NurseryReset();
    // Several overflow blocks in one frame.
    std::vector<char*> taken;
    // 50,000 bytes in total. Each piece is filled with its own number, so a piece that was
    // overwritten or handed out twice shows up below.
    for (int i = 0; i < 50; ++i) {
        char* p = static_cast<char*>(NurseryAlloc(1000));
        std::memset(p, i, 1000);
        taken.push_back(p);
    }
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(taken[static_cast<size_t>(i)][999], static_cast<char>(i))
            << "memory stays valid until the reset";
    NurseryReset();
    // After the reset the current block holds the grown capacity, so the
    // next frame's allocations come from one block, one after the other.
    char* a = static_cast<char*>(NurseryAlloc(1000));
    char* b = static_cast<char*>(NurseryAlloc(1000));
    // The distance is exactly 1000 because both pieces come from one block and 1000 needs no
    // padding.
    EXPECT_EQ(b, a + 1000);
    NurseryReset();
    EXPECT_EQ(NurseryAlloc(1000), a) << "a reset starts again at the block's start";
    NurseryReset();
}

// Bytes handed out by 8-byte allocations before one lands outside the block
// the run started in; the allocation that left it is returned in *next.
size_t ContiguousRun(char* start, char** next) {
    // The caller has already taken the first 8 bytes at start, so they are counted from the
    // beginning. Nothing else may allocate during the run, or the addresses would no longer follow
    // each other.
    size_t bytes = 8;
    char* expected = start + 8;
    for (;;) {
        char* p = static_cast<char*>(NurseryAlloc(8));
        if (p != expected) {
            *next = p;
            return bytes;
        }
        bytes += 8;
        expected += 8;
    }
}

TEST_F(TextTest, NurseryOverflowGrowsByHalfAndResetKeepsTheCapacity) {
    // Warm up so that the current block is at least 1,500 bytes.
    NurseryAlloc(1000);
    NurseryReset();
    char* next = nullptr;
    // Uses the block up completely, so that next is the first piece of the overflow block and the
    // second run can measure that one.
    const size_t block = ContiguousRun(static_cast<char*>(NurseryAlloc(8)), &next);
    ASSERT_GE(block, 1000u);
    // The overflow block holds 1.5 times the previous capacity, which is the
    // block's run plus less than one 8-byte step.
    char* after = nullptr;
    const size_t overflow = ContiguousRun(next, &after);
    // A run counts whole steps of 8, so the real capacity is between block and block + 7. For a
    // run of 1504 the overflow block must hold at least 1504 + 752 = 2256 bytes and at most 1511 +
    // 755 = 2266.
    EXPECT_GE(overflow, (block + block / 2) / 8 * 8);
    EXPECT_LE(overflow, block + 7 + (block + 7) / 2);
    // After a reset the current block has the grown capacity.
    NurseryReset();
    const size_t grown = ContiguousRun(static_cast<char*>(NurseryAlloc(8)), &after);
    // The block after the reset may be larger than the overflow block, but not smaller.
    EXPECT_GE(grown, overflow);
    NurseryReset();
}

TEST_F(TextTest, NurseryValuesAreAlignedAndUnset) {
    NurseryReset();
    // 3 bytes are no multiple of the alignment of RValue, so the next value cannot be aligned by
    // luck of the position alone.
    NurseryAlloc(3);
    RValue* value = NurseryAllocValue();
    EXPECT_EQ(reinterpret_cast<uintptr_t>(value) % alignof(RValue), 0u);
    EXPECT_EQ(value->kind, VALUE_UNSET);
    NurseryReset();
}

TEST_F(TextTest, NurseryServesSeveralThreads) {
    // Blocks taken by four threads at once stay distinct and keep what each
    // thread wrote into them until the reset.
    NurseryReset();
    struct Block {
        char* at;
        size_t size;
        char fill;
    };
    constexpr int kThreads = 4;
    // Each thread appends to its own list, so the lists need no lock and the nursery is the one
    // thing the threads share.
    std::vector<Block> blocks[kThreads];
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it while the threads run.
        threads.emplace_back([t, &blocks] {
            for (int i = 0; i < 500; ++i) {
                // Sizes run from 16 to 79 bytes, so the blocks do not fall into a regular pattern.
                const size_t size = static_cast<size_t>(16 + i % 64);
                char* p = static_cast<char*>(NurseryAlloc(size));
                // Each thread has eight letters of its own, thread 0 from 'A' and thread 1 from
                // 'I', and neighbouring blocks of one thread differ, so a foreign write changes
                // the contents visibly.
                const char fill = static_cast<char>('A' + t * 8 + i % 8);
                std::memset(p, fill, size);
                blocks[t].push_back({p, size, fill});
            }
        });
    }
    // All threads must have finished before their lists are read, and before the reset takes the
    // memory back.
    for (std::thread& thread : threads)
        thread.join();
    std::vector<Block> all;
    for (const std::vector<Block>& own : blocks)
        all.insert(all.end(), own.begin(), own.end());
    ASSERT_EQ(all.size(), 2000u);
    for (const Block& block : all)
        ASSERT_EQ(std::string(block.at, block.size), std::string(block.size, block.fill));
    // Once sorted by address, an overlap anywhere shows up between two neighbours, so one pass
    // over the pairs is enough.
    std::sort(all.begin(), all.end(), [](const Block& a, const Block& b) { return a.at < b.at; });
    for (size_t i = 1; i < all.size(); ++i)
        ASSERT_GE(all[i].at, all[i - 1].at + all[i - 1].size)
            << "blocks " << i - 1 << " and " << i << " overlap";
    NurseryReset();
}

} // namespace
