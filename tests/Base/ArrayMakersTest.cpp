// The arrays native code builds and extends for scripts: mixed arrays of
// reals and strings, appending (strings shared, the array's own items
// safe), and the length of any value.
#include "Base/ArrayMakers.h"

#include "../Core/RuntimeTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

class ArrayMakersTest : public ::testing::Test, protected runtime_test::TestValues {
protected:
    void SetUp() override { runtime_test::BeginRuntimeTest(); }
    void TearDown() override {
        m_values.clear();
        runtime_test::EndRuntimeTest();
    }
};

TEST_F(ArrayMakersTest, MixedArraysHoldStringsWhereATextIsGiven) {
    const MixedArrayItem items[] = {{1.5, nullptr}, {9.0, "bone"}, {0.0, ""}};
    RValueHolder out;
    CreateMixedArray(out, 3, items);
    ASSERT_EQ(GetArrayLength(out), 3);
    const RValue* at = out.pArray->items;
    EXPECT_EQ(at[0].kind, VALUE_REAL);
    EXPECT_EQ(at[0].val, 1.5);
    ASSERT_EQ(at[1].kind, VALUE_STRING);
    EXPECT_STREQ(at[1].pString->text, "bone");
    ASSERT_EQ(at[2].kind, VALUE_STRING);
    EXPECT_STREQ(at[2].pString->text, "");
}

TEST_F(ArrayMakersTest, AppendingAddsASharedCopyAsTheLastItem) {
    RValue* array = Array();
    RValue* text = Str("tail");
    ArrayAppendValue(*array, *Real(4.0));
    ArrayAppendValue(*array, *text);
    ASSERT_EQ(GetArrayLength(*array), 2);
    EXPECT_EQ(array->pArray->items[0].val, 4.0);
    EXPECT_EQ(array->pArray->items[1].pString, text->pString);
    EXPECT_EQ(text->pString->refCount.load(), 2);
    // An item of the same array is appended even when growing moves the
    // items.
    for (int i = 0; i < 40; ++i)
        ValueArrayAppend(array->pArray, array->pArray->items[1]);
    ASSERT_EQ(GetArrayLength(*array), 42);
    EXPECT_EQ(array->pArray->items[41].pString, text->pString);
    EXPECT_EQ(text->pString->refCount.load(), 42);
    ValueArrayAppend(nullptr, *text);
}

TEST_F(ArrayMakersTest, OnlyArraysAreAppendedToOrHaveALength) {
    struct Case {
        RValue* value;
        int32_t length;
    };
    const Case cases[] = {
        {Real(3.0), -1}, {Undefined(), -1}, {Str("abc"), -1}, {Struct(RootedStruct()), -1}, {Array(), 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(GetArrayLength(*c.value), c.length) << c.value->kind;
        const uint32_t kind = c.value->kind;
        ArrayAppendValue(*c.value, *Real(1.0));
        EXPECT_EQ(c.value->kind, kind);
        EXPECT_EQ(GetArrayLength(*c.value), c.length < 0 ? -1 : c.length + 1);
    }
    // An array value without a record.
    RValue* empty = Make(VALUE_ARRAY, 0);
    ArrayAppendValue(*empty, *Real(1.0));
    EXPECT_EQ(GetArrayLength(*empty), -1);
}

} // namespace
