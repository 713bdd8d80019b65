// The date helpers other subsystems call (SecondsSinceYearStart,
// CurrentTimeBreakdown) and the result of a failed date_create_datetime when
// the error returns.
#include "../Core/RuntimeTestSupport.h"
#include "Library/DateBuiltins.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

using namespace runtime_test;

class DateTest : public testing::Test, protected TestValues {
protected:
    void SetUp() override {
        BeginRuntimeTest();
        m_savedZone = g_DateUseLocalTime;
    }
    void TearDown() override {
        m_values.clear();
        g_DateUseLocalTime = m_savedZone;
        EndRuntimeTest();
    }
    uint8_t m_savedZone = 1;
};

TEST_F(DateTest, SecondsSinceYearStart) {
    struct Row {
        int year, month, day, hour, minute, second;
        int64_t expected;
    };
    constexpr int64_t kDay = 86400;
    const Row rows[] = {
        {2024, 1, 1, 0, 0, 0, 0},
        {2024, 1, 1, 5, 30, 15, 5 * 3600 + 30 * 60 + 15},
        {2024, 3, 1, 0, 0, 0, 60 * kDay}, // leap year: February has 29 days
        {2023, 3, 1, 0, 0, 0, 59 * kDay},
        {2000, 3, 1, 0, 0, 0, 60 * kDay}, // divisible by 400
        {2100, 3, 1, 0, 0, 0, 59 * kDay}, // divisible by 100 only
        {2024, 12, 31, 23, 59, 59, 366 * kDay - 1},
        {0, 3, 1, 0, 0, 0, 60 * kDay}, // year 0 is a leap year
        {-1, 6, 1, 0, 0, 0, 0},        // negative years give 0
        // months outside 1-12 count as the nearest end, never past the table
        {2023, 13, 1, 0, 0, 0, 365 * kDay},
        {2023, 0, 2, 0, 0, 0, kDay},
        {2023, -50, 1, 0, 0, 0, 0},
    };
    for (const Row& r : rows)
        EXPECT_EQ(SecondsSinceYearStart(r.year, r.month, r.day, r.hour, r.minute, r.second), r.expected)
            << r.year << "-" << r.month << "-" << r.day;
}

// The breakdown follows the zone setting; local time follows TZ.
TEST_F(DateTest, CurrentTimeBreakdownFollowsTheZone) {
    const char* savedTz = std::getenv("TZ");
    const std::string saved = savedTz != nullptr ? savedTz : "";
    setenv("TZ", "JST-9", 1);
    tzset();
    struct Sample {
        uint8_t local;
        int offsetHours;
    };
    for (const Sample sample : {Sample{0, 0}, Sample{1, 9}}) {
        g_DateUseLocalTime = sample.local;
        // The breakdown matches the UTC time read before or after it, shifted.
        const time_t before = time(nullptr);
        const struct tm got = *CurrentTimeBreakdown();
        const time_t after = time(nullptr);
        bool matched = false;
        for (time_t t : {before, after}) {
            const time_t shifted = t + sample.offsetHours * 3600;
            struct tm expected;
            gmtime_r(&shifted, &expected);
            matched = matched || (got.tm_year == expected.tm_year && got.tm_yday == expected.tm_yday &&
                                  got.tm_hour == expected.tm_hour && got.tm_min == expected.tm_min &&
                                  got.tm_sec == expected.tm_sec && got.tm_wday == expected.tm_wday);
        }
        EXPECT_TRUE(matched) << "local " << int(sample.local);
    }
    if (savedTz != nullptr)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST_F(DateTest, FailedCreationLeavesZeroWhenTheErrorReturns) {
    if (!kErrorsCanReturn) GTEST_SKIP();
    g_DateUseLocalTime = 0;
    std::vector<RValue> args = {*Real(1850), *Real(1), *Real(1), *Real(0), *Real(0), *Real(0)};
    RValueHolder result;
    result.kind = VALUE_UNDEFINED;
    {
        ErrorsReturn errorsReturn;
        F_DateCreateDateTime(result, nullptr, nullptr, 6, args.data());
        EXPECT_NE(g_PendingRuntimeError, 0);
    }
    EXPECT_EQ(result.kind, static_cast<uint32_t>(VALUE_REAL));
    EXPECT_EQ(result.val, 0.0);
}

} // namespace
