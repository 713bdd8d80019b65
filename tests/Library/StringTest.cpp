// The string built-ins' direct entry points and what programs cannot reach:
// the trim-by-strings helpers, the result records, and the fallbacks and
// limits of the failing paths.
#include "../Core/RuntimeTestSupport.h"
#include "Library/StringBuiltins.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

using namespace runtime_test;

class StringTest : public ::testing::Test, protected TestValues {
protected:
    void SetUp() override { BeginRuntimeTest(); }
    void TearDown() override {
        // The values are dropped while the runtime is still running, so this comes before
        // EndRuntimeTest.
        m_values.clear();
        EndRuntimeTest();
    }

    RValue* ArrayOf(std::initializer_list<RValue*> elements) {
        RValue* array = Array();
        int index = 0;
        for (RValue* element : elements)
            SetArrayElement(array, element, nullptr, index++);
        return array;
    }
    // Calls the routine with copies of the values (as the registry passes
    // them); the result is released when the test ends.
    RValue& Call(BuiltinRoutine routine, const std::vector<RValue*>& values) {
        std::vector<RValue> args;
        // Reserved first: RValue copies share, and a regrown vector would
        // copy its elements without releasing the old ones.
        args.reserve(values.size());
        for (RValue* value : values)
            args.push_back(*value);
        // A destructor does the releasing so that the copies are also let go when the routine
        // leaves by a thrown error. It refers to args and is declared after it, so it runs while
        // the vector still exists.
        struct Release {
            std::vector<RValue>& values;
            ~Release() {
                for (RValue& value : values)
                    value.ReleaseIfCounted();
            }
        } release{args};
        // The result belongs to the fixture's values, so the returned reference holds until
        // TearDown clears them.
        RValue& result = *Undefined();
        routine(result, nullptr, nullptr, static_cast<int>(args.size()), args.data());
        return result;
    }
    static std::string Text(const RValue& value) {
        EXPECT_EQ(value.kind & KIND_MASK, VALUE_STRING);
        // EXPECT_EQ does not stop the function, so the kind and the pointer are tested again
        // before the text is read.
        if ((value.kind & KIND_MASK) != VALUE_STRING || value.pString == nullptr) return "<no string>";
        return value.pString->text;
    }
};

TEST_F(StringTest, TrimByStringsGivesOffsetsAndLengths) {
    struct Case {
        const char* text;
        std::vector<const char*> strings;
        int32_t start; // TrimStartByStrings
        int32_t end;   // TrimEndByStrings
    };
    // Offsets count bytes: "éé-é" has 7, the two leading letters take 4, and dropping the last
    // leaves 5. In "aabab-ab" the start trim takes "a", "ab", "ab" and stops at 5; taking "a" at
    // byte 1 would leave "bab-ab" and stop at 2.
    const std::vector<Case> cases = {
        {"xxyxa", {"x", "y"}, 4, 5},
        {"axyxx", {"x", "y"}, 0, 1},
        {"aabab-ab", {"ab", "a"}, 5, 6},
        {"abc", {}, 0, 3},
        // Empty strings match without consuming: skipped, and trimming ends.
        {"abc", {"", ""}, 0, 3},
        {"éé-é", {"é"}, 4, 5},
        {"", {"x"}, 0, 0},
    };
    for (const Case& c : cases) {
        RValue* array = Array();
        int index = 0;
        for (const char* s : c.strings)
            SetArrayElement(array, Str(s), nullptr, index++);
        // Each helper gets the full text, so the end value is a length from the start of the text
        // and not from the trimmed start.
        EXPECT_EQ(TrimStartByStrings(c.text, array), c.start) << c.text;
        EXPECT_EQ(TrimEndByStrings(c.text, array), c.end) << c.text;
    }
}

TEST_F(StringTest, TrimByStringsRefusesElementsThatAreNoStrings) {
    // Checked before any trimming, wherever the element stands.
    RValue* mixed = ArrayOf({Str("x"), Real(1)});
    // "ax" does not begin with "x", so trimming would stop at once with 0; the -1 shows that the
    // number after it in the array was still checked.
    EXPECT_EQ(TrimStartByStrings("ax", mixed), -1);
    EXPECT_EQ(TrimEndByStrings("xa", mixed), -1);
    EXPECT_EQ(TrimStartByStrings("a", Real(3)), -1);
    EXPECT_EQ(TrimEndByStrings("a", Undefined()), -1);
}

TEST_F(StringTest, ResultsAreOwnedRecordsWithTheirByteLength) {
    const char* saved = std::setlocale(LC_CTYPE, nullptr);
    // The name is copied because the next setlocale call may overwrite the string that the pointer
    // refers to.
    const std::string savedLocale = saved != nullptr ? saved : "C";
    ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    struct Case {
        BuiltinRoutine routine;
        std::vector<RValue*> args;
        const char* expected;
    };
    // A null expected text means that only the record is checked: 200 times "ab" is 400 bytes, too
    // long to spell out.
    const std::vector<Case> cases = {
        {F_StringLower, {Str("\xC8\xBA")}, "\xE2\xB1\xA5"}, // two bytes become three
        {F_StringUpper, {Str("\xC4\xB1x")}, "IX"},          // and two become one
        {F_StringReplaceAll, {Str("aXbXc"), Str("X"), Str("--")}, "a--b--c"},
        {F_StringRepeat, {Str("ab"), Real(200)}, nullptr},
        {F_StringHashToNewline, {Str("####")}, "\r\n\r\n\r\n\r\n"},
        {F_StringJoin, {Str(", "), Real(1), Str("b"), Bool(1)}, "1, b, 1"},
        {F_String, {}, ""},
    };
    for (const Case& c : cases) {
        RValue& result = Call(c.routine, c.args);
        ASSERT_EQ(result.kind & KIND_MASK, VALUE_STRING);
        const std::string text = Text(result);
        if (c.expected != nullptr) {
            EXPECT_EQ(text, c.expected);
        }
        EXPECT_EQ(result.pString->Length(), text.size()) << text;
        EXPECT_TRUE(result.pString->OwnsText());
        // A count of 1 means that the result is the sole owner of its string.
        EXPECT_EQ(result.pString->refCount.load(), 1);
    }
    // The locale belongs to the whole process, so later tests would otherwise run under the
    // changed one.
    std::setlocale(LC_CTYPE, savedLocale.c_str());
}

TEST_F(StringTest, OversizedResultsRaiseBeforeAnythingIsAllocated) {
    // Widths and counts whose text would pass the 31-bit string length.
    EXPECT_EQ(RaisedBy([&] {
                  // The size in the message includes the terminator: a width of 2147483647 asks
                  // for 2147483648 bytes, and below 3 times 1000000000 asks for 3000000001.
                  Call(F_StringFormat, {Real(1), Real(2147483647), Real(0)});
              }),
              "Memory allocation failed: Attempting to allocate 2147483648 bytes\n");
    EXPECT_EQ(RaisedBy([&] {
                  // Only the start of the message is compared here, so the exact size for a huge
                  // number of decimals is left open.
                  Call(F_StringFormat, {Real(1), Real(0), Real(2147483600)});
              }).rfind("Memory", 0),
              0u);
    EXPECT_EQ(RaisedBy([&] {
                  Call(F_StringRepeat, {Str("abc"), Real(1000000000)});
              }),
              "Memory allocation failed: Attempting to allocate 3000000001 bytes\n");
}

TEST_F(StringTest, FailingCallsLeaveTheResultUndefinedWhenErrorsReturn) {
    // While this object lives, a raised error returns to the routine, which then has to stop by
    // itself and leave its result untouched.
    ErrorsReturn returning;
    struct Case {
        BuiltinRoutine routine;
        std::vector<RValue*> args;
    };
    // The rows cover missing arguments, wrong kinds, a position past the end (4 in "abc"), a list
    // element that is no string, and a size over the limit.
    const std::vector<Case> cases = {
        {F_StringConcat, {}},
        {F_StringConcatExt, {Str("x")}},
        {F_StringSetByteAt, {Str("abc"), Real(4), Real(65)}},
        {F_StringExt, {Real(1), Array()}},
        {F_StringExt, {Str("{0}"), Real(1)}},
        {F_StringSplitExt, {Str("a"), Str(",")}},
        {F_StringJoinExt, {Str(","), Str("a")}},
        {F_StringTrim, {Str(" a "), ArrayOf({Real(1)})}},
        {F_StringTrimStart, {Str(" a "), Real(1)}},
        {F_StringTrimEnd, {}},
        {F_StringRepeat, {Str("abc"), Real(1000000000)}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        RValue& result = Call(c.routine, c.args);
        EXPECT_EQ(result.kind & KIND_MASK, VALUE_UNDEFINED) << "case " << i;
        EXPECT_EQ(g_PendingRuntimeError, 1) << "case " << i;
        // The flag is cleared by hand; left at 1, it would make the next row's check pass without
        // an error.
        g_PendingRuntimeError = 0;
    }
}

} // namespace
