// The built-ins of services, devices and platforms this runner does not
// have: every one answers the real 0 whatever it is given (the tablet-store
// platforms' ones also print their one line per call), and the few that
// answer something else (the constant empty text, the rating that leaves
// the result alone).
#include "../Core/RuntimeTestSupport.h"
#include "Run/ServiceBuiltins.h"
#include "Run/UnsupportedPlatformBuiltins.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace runtime_test;

class StandInBuiltinsTest : public testing::Test, protected TestValues {
protected:
    void SetUp() override { BeginRuntimeTest(); }
    void TearDown() override { EndRuntimeTest(); }

    // Arguments of every kind, more than any stand-in is registered with.
    const std::vector<RValue*>& AnyArguments() {
        if (m_any.empty())
            m_any = {Str("text"), Real(2.5), Int32(-7),        Undefined(), Ptr(0x1000),
                     Bool(1),     Str(""),   Int64(1LL << 40), Real(-1)};
        return m_any;
    }
    // Calls the row's routine with shared copies of the first count of the
    // arguments on a result that holds a text, as the registry does; the
    // copies are released after.
    void Run(const BuiltinRow& row, size_t count, RValue& result) {
        const std::vector<RValue*>& all = AnyArguments();
        std::vector<RValue> args;
        args.reserve(all.size());
        for (size_t i = 0; i < count && i < all.size(); ++i)
            args.push_back(*all[i]);
        result.ReleaseIfCounted();
        CreateStringValue(&result, "before");
        row.routine(result, nullptr, nullptr, static_cast<int>(args.size()), args.data());
        for (RValue& arg : args)
            arg.ReleaseIfCounted();
    }
    // Counts to call each row with: none, its registered count and more.
    static std::vector<size_t> Counts(const BuiltinRow& row) {
        return {0, row.argumentCount < 0 ? 3 : static_cast<size_t>(row.argumentCount), 9};
    }

    std::vector<RValue*> m_any;
};

bool IsRealZero(const RValue& value) {
    return value.kind == VALUE_REAL && value.val == 0;
}

TEST_F(StandInBuiltinsTest, OtherPlatformsBuiltinsAnswer0AndPrintTheirLineOnEveryCall) {
    size_t win8 = 0, uwp = 0;
    for (const BuiltinRow& row : kUnsupportedPlatformBuiltins) {
        SCOPED_TRACE(row.name);
        const bool isWin8 = std::strncmp(row.name, "win8_", 5) == 0;
        ASSERT_TRUE(isWin8 || std::strncmp(row.name, "uwp_", 4) == 0);
        (isWin8 ? win8 : uwp) += 1;
        const std::string line =
            isWin8 ? "Windows8 functionality not supported\n" : "Windows UWP functionality not supported\n";
        runtime_test::CaptureConsole console(OutputConsole);
        std::string expected;
        for (const size_t count : Counts(row)) {
            RValueHolder result;
            Run(row, count, result);
            EXPECT_TRUE(IsRealZero(result)) << count << " arguments";
            expected += line;
            EXPECT_EQ(console.text, expected);
        }
    }
    EXPECT_EQ(win8, 33u);
    EXPECT_EQ(uwp, 21u);
}

TEST_F(StandInBuiltinsTest, TheTwoAppBarsTakeSixAndSevenArguments) {
    int32_t counts[2] = {-2, -2};
    for (const BuiltinRow& row : kUnsupportedPlatformBuiltins) {
        if (std::strcmp(row.name, "win8_appbar_add_element") == 0) counts[0] = row.argumentCount;
        if (std::strcmp(row.name, "uwp_appbar_add_element") == 0) counts[1] = row.argumentCount;
    }
    EXPECT_EQ(counts[0], 6);
    EXPECT_EQ(counts[1], 7);
}

TEST_F(StandInBuiltinsTest, AbsentServicesAnswer0ForAnyArgumentsAndPrintNothing) {
    size_t answering = 0;
    runtime_test::CaptureConsole output(OutputConsole);
    CaptureConsole debug;
    for (const BuiltinRow& row : kVurnStandInBuiltins) {
        if (std::strcmp(row.name, "extension_stubfunc_string") == 0 ||
            std::strcmp(row.name, "shop_leave_rating") == 0)
            continue;
        SCOPED_TRACE(row.name);
        ++answering;
        for (const size_t count : Counts(row)) {
            RValueHolder result;
            Run(row, count, result);
            EXPECT_TRUE(IsRealZero(result)) << count << " arguments";
        }
    }
    EXPECT_EQ(answering, 53u);
    EXPECT_EQ(output.text, "");
    EXPECT_EQ(debug.text, "");
}

TEST_F(StandInBuiltinsTest, TheStringStandInIsAConstantEmptyTextAndTheRatingLeavesTheResult) {
    RValue text = CallRowByName(kVurnStandInBuiltins, "extension_stubfunc_string", {});
    EXPECT_EQ(text.kind & KIND_MASK, VALUE_STRING);
    EXPECT_STREQ(RValueGetCString(&text), "");
    text.ReleaseIfCounted();

    for (const BuiltinRow& row : kVurnStandInBuiltins) {
        if (std::strcmp(row.name, "shop_leave_rating") != 0) continue;
        EXPECT_EQ(row.argumentCount, 4);
        RValueHolder result;
        Run(row, 4, result);
        EXPECT_STREQ(RValueGetCString(&result), "before");
    }
}

} // namespace
