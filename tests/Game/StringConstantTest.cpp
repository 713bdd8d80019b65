// The game's string constants: records that point at their literal, shared
// by copies and given back whole when the copies go.
#include "Game/StringConstant.h"
#include "Core/RValue.h"

#include <gtest/gtest.h>

namespace {

TEST(StringConstantTest, CopiesShareTheRecordAndOverwritingGivesItBack) {
    static const char kLiteral[] = "Obj_SolidX";
    game::StringConstant constant(kLiteral);
    const ValueString* record = constant->pString;
    ASSERT_EQ(constant->kind, VALUE_STRING);
    EXPECT_EQ(record->text, kLiteral); // the literal itself, not a copy
    EXPECT_FALSE(record->OwnsText());
    EXPECT_EQ(record->Length(), 10u);
    EXPECT_EQ(record->refCount.load(), 1);
    {
        RValueHolder variable;
        variable.AssignFrom(constant.Value());
        EXPECT_EQ(variable.pString, record);
        EXPECT_EQ(record->refCount.load(), 2);
        variable = MakeRealValue(3); // overwritten
        EXPECT_EQ(record->refCount.load(), 1);
    }
    EXPECT_EQ(record->refCount.load(), 1);
    EXPECT_STREQ(record->text, "Obj_SolidX");
}

TEST(StringConstantTest, TheEmptyTextIsAConstantOfLengthZeroAndEachUseHasItsOwn) {
    game::StringConstant first("");
    game::StringConstant second("");
    ASSERT_EQ(first->kind, VALUE_STRING);
    EXPECT_EQ(first->pString->Length(), 0u);
    EXPECT_STREQ(first->pString->text, "");
    EXPECT_NE(first->pString, second->pString);
}

} // namespace
