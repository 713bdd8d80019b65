/*
 * Implements the date built-ins on dates held as doubles: days with a fraction, where 25569 is 1
 * January 1970. Most of them turn the date into whole seconds, break those down into calendar
 * fields in the selected zone, then read a field or change one and compose the result back into a
 * date. The spans and the full date-time comparison work on the doubles directly and so need
 * neither a zone nor a breakdown. One flag selects local time or UTC for breaking down and
 * composing alike, and the table at the end binds the script names to the handlers.
 */
#include "Library/DateBuiltins.h"

#include "Core/Conversion.h"
#include "Core/Error.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <memory>

// Nonzero selects local time, zero UTC. Scripts see the opposite numbers: date_set_timezone takes
// 0 for local time. A change alters how existing dates are read, not their values.
uint8_t g_DateUseLocalTime = 1;

namespace {

constexpr double kUnixEpochDate = 25569.0; // 1 January 1970 as a date
constexpr double kSecondsPerDay = 86400.0;
constexpr int64_t kSecondsPerDayInt = 86400;
constexpr int kYearBase = 1900;
// ShiftDate passes this value through SecondsToDate like any other count of seconds, so a script
// gets a date just before 25569 rather than -1.
constexpr int kFailedComposition = -1;
constexpr const char* kCreateFailedMessage =
    "invalid date conversion - dates earlier than 1 Jan 1970 will be incorrect";
constexpr const char* kInvalidTimeText = "invalid time";
// The tries run 1,024, 4,096, 16,384 and 65,536 bytes; the limit itself is still tried.
constexpr size_t kTextBufferSize = 1024;
constexpr size_t kTextBufferLimit = 65536;

constexpr int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

bool IsLeapYear(int64_t year) {
    // 2024 and 2000 are leap years, 1900 is not.
    return year % 4 == 0 && (year % 400 == 0 || year % 100 != 0);
}

// The length of month 0-11 of the year.
int DaysInMonth(int64_t year, int month) {
    return month == 1 && IsLeapYear(year) ? 29 : kMonthDays[month];
}

void SetNumber(RValue& result, double value) {
    // Must come before the writes: once val and kind are overwritten, a counted value held there
    // could no longer be released.
    result.ReleaseIfCounted();
    result.val = value;
    result.kind = VALUE_REAL;
}

double SecondsToDate(int64_t seconds) {
    // The half second puts the date in the middle of its second. Without it, rounding in the
    // double could land just below the second, and DateToSeconds would truncate to the one before.
    // Second 1 is stored as 1.5 seconds and reads back as 1.
    return (static_cast<double>(seconds) + 0.5) / kSecondsPerDay + kUnixEpochDate;
}

// NaN and dates beyond the int64 range of seconds give the most negative
// seconds value, which no breakdown accepts.
int64_t DateToSeconds(double date) {
    // Truncation goes toward zero: 1.5 seconds gives 1 and -0.5 gives 0. Any fraction of a second
    // in a date is lost here.
    return DoubleToInt64Truncate((date - kUnixEpochDate) * kSecondsPerDay);
}

// Breaks the seconds down in the selected zone. Negative seconds (before
// 1970) fail, as do times whose year the C library cannot represent.
bool BreakDownSeconds(int64_t seconds, struct tm* out) {
    if (seconds < 0) return false;
    const time_t t = static_cast<time_t>(seconds);
    // The _r forms write into the caller's struct instead of one shared by the C library, so a
    // caller can hold two breakdowns at once, as date_is_today does.
    const struct tm* done = g_DateUseLocalTime != 0 ? localtime_r(&t, out) : gmtime_r(&t, out);
    return done != nullptr;
}

bool BreakDownDate(double date, struct tm* out) {
    return BreakDownSeconds(DateToSeconds(date), out);
}

// The fields composed into seconds in the selected zone, the daylight-saving
// choice left to the C library; out-of-range fields are normalised. A time
// before 1970 fails: -1.
int64_t ComposeSeconds(struct tm* fields) {
    // The fields often come from a breakdown and carry the daylight-saving flag of the old date.
    // Kept, it would move the clock time by the daylight-saving shift when a January date is taken
    // to July.
    fields->tm_isdst = -1;
    const time_t t = g_DateUseLocalTime != 0 ? mktime(fields) : timegm(fields);
    // The C library reports its own failure as -1, so this one test covers both that and a time
    // before 1970.
    if (t < 0) return kFailedComposition;
    return static_cast<int64_t>(t);
}

// field + amount when the sum fits a calendar field, else false (a shift
// that large cannot be composed).
bool AddToField(int& field, int64_t amount) {
    // Added in 64 bits so that the sum itself cannot overflow before it is checked. On failure the
    // field keeps its old value.
    const int64_t sum = static_cast<int64_t>(field) + amount;
    if (sum < INT_MIN || sum > INT_MAX) return false;
    field = static_cast<int>(sum);
    return true;
}

// The shifters: the date broken down, amount added to one field, recomposed.
// -1 when the date cannot be broken down, the date of -1 seconds when the
// result cannot be composed.
void ShiftDate(RValue& result, RValue* args, int tm::*field, int64_t factor) {
    // Both arguments are read before the result is written. The fields keep their clock time, so
    // in local time a day added across a daylight-saving change may span 23 or 25 hours.
    const double date = GetArgReal(args, 0);
    const int64_t n = GetArgInt32(args, 1);
    struct tm fields;
    if (!BreakDownDate(date, &fields)) {
        SetNumber(result, -1.0);
        return;
    }
    // n is 64 bits wide, so the factor 7 for weeks cannot overflow it. A sum that does not fit the
    // field skips composing altogether.
    const int64_t seconds =
        AddToField(fields.*field, n * factor) ? ComposeSeconds(&fields) : kFailedComposition;
    SetNumber(result, SecondsToDate(seconds));
}

// The getters: a value from the breakdown, `failure` when there is none.
template <typename Read>
void GetFromDate(RValue& result, RValue* args, double failure, Read read) {
    struct tm fields;
    if (!BreakDownDate(GetArgReal(args, 0), &fields)) {
        SetNumber(result, failure);
        return;
    }
    // The readers return int or int64_t, so what a script gets is a whole number.
    SetNumber(result, static_cast<double>(read(fields)));
}

int64_t YearStartSeconds(const struct tm& f, int dayOffset) {
    // Turns the C library's fields into calendar numbers: tm_year 124 is 2024 and tm_mon 0 is
    // month 1. The day offset lets the day of the year count from 1 while hours, minutes and
    // seconds count from 0.
    return SecondsSinceYearStart(f.tm_year + kYearBase, f.tm_mon + 1, f.tm_mday + dayOffset, f.tm_hour,
                                 f.tm_min, f.tm_sec);
}

void SetSpan(RValue& result, RValue* args, double factor) {
    const double a = GetArgReal(args, 0);
    const double b = GetArgReal(args, 1);
    // The order of the two dates does not matter and the fraction is kept. No breakdown is made,
    // so dates before 1970 work here too.
    SetNumber(result, std::fabs(a - b) * factor);
}

int CompareKeys(int64_t a, int64_t b) {
    if (a == b) return 0;
    return a > b ? 1 : -1;
}

// Compares the keys of the two breakdowns; a date that cannot be broken down
// has the key -1, below every date that can, so the routine never fails.
template <typename Key>
void CompareBreakdowns(RValue& result, RValue* args, Key key) {
    const double a = GetArgReal(args, 0);
    const double b = GetArgReal(args, 1);
    // One struct serves both dates, because the first is reduced to its key before the second
    // breakdown overwrites it. Two dates that both fail compare as equal.
    struct tm fields;
    const int64_t keyA = BreakDownDate(a, &fields) ? key(fields) : -1;
    const int64_t keyB = BreakDownDate(b, &fields) ? key(fields) : -1;
    SetNumber(result, CompareKeys(keyA, keyB));
}

// The date printed with strftime in the time locale; "invalid time" when it
// cannot be broken down. The text is formatted into 1,024 bytes, and into
// larger buffers (up to 64 KiB) should a locale's text not fit, so it is never
// cut or left undefined; an empty text when nothing fits.
void SetDateText(RValue& result, RValue* args, const char* format) {
    struct tm fields;
    if (!BreakDownDate(GetArgReal(args, 0), &fields)) {
        SetStringValue(&result, kInvalidTimeText);
        return;
    }
    char buffer[kTextBufferSize];
    // strftime returns 0 when the text does not fit, and the buffer's content is then unspecified,
    // so it is used only after a nonzero return. A text that is really empty also returns 0 and
    // reaches the empty string at the end.
    if (strftime(buffer, sizeof buffer, format, &fields) != 0) {
        SetStringValue(&result, buffer);
        return;
    }
    for (size_t size = kTextBufferSize * 4; size <= kTextBufferLimit; size *= 4) {
        std::unique_ptr<char[]> larger(new char[size]);
        if (strftime(larger.get(), size, format, &fields) != 0) {
            SetStringValue(&result, larger.get());
            return;
        }
    }
    SetStringValue(&result, "");
}

bool IsValidDateTime(int year, int month, int day, int hour, int minute, int second) {
    // The month is checked before DaysInMonth uses it as an index into kMonthDays.
    if (year < 1970 || month < 1 || month > 12) return false;
    // 29 February passes for 2024 and fails for 2023. Nothing is normalised here, unlike in
    // date_create_datetime, which carries such a day over into March.
    if (day < 1 || day > DaysInMonth(year, month - 1)) return false;
    return hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59;
}

// The storage behind the pointer that CurrentTimeBreakdown returns; each call overwrites it.
struct tm g_currentBreakdown;

} // namespace

// Brings back local time as well, so a zone chosen by a script does not outlast the reset.
void Date_ResetState() {
    g_DateUseLocalTime = 1;
    g_currentBreakdown = tm{};
}

const RunStateRow kDateRunState{"date", nullptr, &Date_ResetState};

// Callers share one struct: the fields change under a kept pointer at the next call or reset, so
// copy them to keep them. If the breakdown fails, every field is zero.
const struct tm* CurrentTimeBreakdown() {
    const int64_t now = static_cast<int64_t>(time(nullptr));
    if (!BreakDownSeconds(now, &g_currentBreakdown)) g_currentBreakdown = tm{};
    return &g_currentBreakdown;
}

// Adds up whole months, then days and clock time, with no zone involved. For 1 March 2024 at
// midnight, 31 + 29 = 60 days give 5,184,000 seconds. Each day counts as 86,400 seconds, whatever
// daylight saving does.
int64_t SecondsSinceYearStart(int year, int month, int day, int hour, int minute, int second) {
    if (year < 0) return 0;
    // Keeps the loop inside the twelve months: a month below 1 counts none before it, and one
    // above 12 counts the whole year.
    const int monthsBefore = month < 1 ? 0 : (month > 12 ? 12 : month - 1);
    int64_t days = 0;
    for (int m = 0; m < monthsBefore; ++m)
        days += DaysInMonth(year, m);
    // The day is not checked against the month, so day 0 takes one day off the sum. The wider type
    // keeps this and the products below from overflowing an int.
    days += static_cast<int64_t>(day) - 1;
    return days * kSecondsPerDayInt + static_cast<int64_t>(hour) * 3600 + static_cast<int64_t>(minute) * 60 +
           static_cast<int64_t>(second);
}

void F_DateCurrentDateTime(RValue& result, CInstance*, CInstance*, int, RValue*) {
    // The clock's seconds do not depend on the selected zone; only reading fields from the date
    // does.
    SetNumber(result, SecondsToDate(static_cast<int64_t>(time(nullptr))));
}

void F_DateCreateDateTime(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const int64_t year = GetArgInt32(args, 0);
    const int64_t month = GetArgInt32(args, 1);
    // Zeroed first, so that the fields not set below hold no leftover values when the struct is
    // composed.
    struct tm fields = {};
    // Years below 1900 become 1900, which keeps the field from going negative. Months and days may
    // lie outside their range and are carried over: month 13 is January of the next year, and day
    // 0 the last day of the month before.
    fields.tm_year = static_cast<int>(year < kYearBase ? 0 : year - kYearBase);
    // month - 1 for every month but INT32_MIN, which has no predecessor in an int
    fields.tm_mon = month == INT32_MIN ? INT_MIN : static_cast<int>(month - 1);
    fields.tm_mday = GetArgInt32(args, 2);
    fields.tm_hour = GetArgInt32(args, 3);
    fields.tm_min = GetArgInt32(args, 4);
    fields.tm_sec = GetArgInt32(args, 5);
    // Stands as the result when the composition fails and the error is raised.
    SetNumber(result, 0.0);
    const int64_t seconds = ComposeSeconds(&fields);
    // The limit is 1970 in UTC, not in the selected zone. One hour ahead of UTC, midnight on 1
    // January 1970 is -3600 seconds and fails.
    if (seconds < 0) {
        RaiseRuntimeErrorText(kCreateFailedMessage);
        return;
    }
    SetNumber(result, SecondsToDate(seconds));
}

void F_DateValidDateTime(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    int fields[6];
    for (int n = 0; n < 6; ++n)
        fields[n] = GetArgInt32(args, n); // in order, so errors name the first bad one
    const bool valid = IsValidDateTime(fields[0], fields[1], fields[2], fields[3], fields[4], fields[5]);
    SetNumber(result, valid ? 1.0 : 0.0);
}

void F_DateIncYear(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    // 29 February 2024 plus one year names a day that 2025 lacks, so it becomes 1 March 2025.
    ShiftDate(result, args, &tm::tm_year, 1);
}
void F_DateIncMonth(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    // The day is kept, not cut to the month's length: 31 January 2023 plus one month is 31
    // February, which is normalised to 3 March.
    ShiftDate(result, args, &tm::tm_mon, 1);
}
void F_DateIncWeek(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    ShiftDate(result, args, &tm::tm_mday, 7);
}
void F_DateIncDay(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    ShiftDate(result, args, &tm::tm_mday, 1);
}
void F_DateIncHour(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    // Carries into the next day: 23:00 plus 2 makes hour 25, composed as 01:00 a day later.
    ShiftDate(result, args, &tm::tm_hour, 1);
}
void F_DateIncMinute(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    ShiftDate(result, args, &tm::tm_min, 1);
}
void F_DateIncSecond(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    ShiftDate(result, args, &tm::tm_sec, 1);
}

void F_DateGetYear(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    GetFromDate(result, args, -1.0, [](const tm& f) { return static_cast<int64_t>(f.tm_year) + kYearBase; });
}
void F_DateGetMonth(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    GetFromDate(result, args, -1.0, [](const tm& f) { return f.tm_mon + 1; });
}
void F_DateGetWeek(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    // Whole sevens of the day number, not calendar weeks: 1 to 6 January give 0, 7 January gives 1
    // and 31 December gives 52.
    GetFromDate(result, args, -1.0, [](const tm& f) { return (f.tm_yday + 1) / 7; });
}
void F_DateGetDay(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    GetFromDate(result, args, -1.0, [](const tm& f) { return f.tm_mday; });
}
void F_DateGetHour(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    GetFromDate(result, args, -1.0, [](const tm& f) { return f.tm_hour; });
}
void F_DateGetMinute(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    GetFromDate(result, args, -1.0, [](const tm& f) { return f.tm_min; });
}
void F_DateGetSecond(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    GetFromDate(result, args, -1.0, [](const tm& f) { return f.tm_sec; });
}
void F_DateGetWeekday(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    // Counts from Sunday as 0 to Saturday as 6.
    GetFromDate(result, args, -1.0, [](const tm& f) { return f.tm_wday; });
}
void F_DateGetDayOfYear(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    // The day offset of 1 makes 1 January day 1: at 10:00 the sum is 86,400 + 36,000 seconds, and
    // the division gives 1. The failure value 0 is therefore no valid day.
    GetFromDate(result, args, 0.0, [](const tm& f) { return YearStartSeconds(f, 1) / kSecondsPerDayInt; });
}
void F_DateGetHourOfYear(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    // Whole hours only: 2 January at 03:30 gives 27. Here 0 stands both for a failed breakdown and
    // for the first hour of the year.
    GetFromDate(result, args, 0.0, [](const tm& f) { return YearStartSeconds(f, 0) / 3600; });
}
void F_DateGetMinuteOfYear(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    GetFromDate(result, args, 0.0, [](const tm& f) { return YearStartSeconds(f, 0) / 60; });
}
void F_DateGetSecondOfYear(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    GetFromDate(result, args, 0.0, [](const tm& f) { return YearStartSeconds(f, 0); });
}

void F_DateYearSpan(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    // The factor turns days into years of one fixed length, so calendar years do not come out
    // whole: 365 days give about 0.9993.
    SetSpan(result, args, 0.0027378507871321013);
}
void F_DateMonthSpan(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    // One fixed month length as well: 30 days give about 0.9856, whichever months they cover.
    SetSpan(result, args, 0.03285420944558522);
}
void F_DateWeekSpan(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetSpan(result, args, 0.14285714285714285);
}
void F_DateDaySpan(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetSpan(result, args, 1.0);
}
void F_DateHourSpan(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetSpan(result, args, 24.0);
}
void F_DateMinuteSpan(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetSpan(result, args, 1440.0);
}
void F_DateSecondSpan(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetSpan(result, args, 86400.0);
}

void F_DateCompareDateTime(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const double a = GetArgReal(args, 0);
    const double b = GetArgReal(args, 1);
    // Compares the doubles exactly, so dates within the same second can still differ. A NaN on
    // either side gives -1.
    SetNumber(result, a == b ? 0.0 : (a > b ? 1.0 : -1.0));
}
void F_DateCompareDate(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    CompareBreakdowns(result, args, [](const tm& f) {
        return static_cast<int64_t>(f.tm_year) * 366 + static_cast<int64_t>(f.tm_mon) * 31 + f.tm_mday;
    });
}
void F_DateCompareTime(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    CompareBreakdowns(result, args, [](const tm& f) {
        // The key is the second of the day, 66,600 for 18:30:00. The calendar day plays no part,
        // so equal clock times on different days compare as 0.
        return (static_cast<int64_t>(f.tm_hour) * 60 + f.tm_min) * 60 + static_cast<int64_t>(f.tm_sec);
    });
}

void F_DateDateOf(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    struct tm fields;
    if (!BreakDownDate(GetArgReal(args, 0), &fields)) {
        SetNumber(result, -1.0);
        return;
    }
    // Midnight is that of the selected zone, and composing decides daylight saving anew for it, so
    // it comes out right on a day when the clocks change.
    fields.tm_hour = 0;
    fields.tm_min = 0;
    fields.tm_sec = 0;
    SetNumber(result, SecondsToDate(ComposeSeconds(&fields)));
}
void F_DateTimeOf(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    struct tm fields;
    if (!BreakDownDate(GetArgReal(args, 0), &fields)) {
        SetNumber(result, -1.0);
        return;
    }
    // tm_year counts from 1900, so 70 is 1970. Times taken from different days land on this one
    // day and can be compared.
    fields.tm_year = 70;
    fields.tm_mon = 0;
    fields.tm_mday = 1;
    SetNumber(result, SecondsToDate(ComposeSeconds(&fields)));
}

void F_DateDateTimeString(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    // In strftime, %c is the locale's date and time together; the two handlers below use %x for
    // the date and %X for the time alone.
    SetDateText(result, args, "%c");
}
void F_DateDateString(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetDateText(result, args, "%x");
}
void F_DateTimeString(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetDateText(result, args, "%X");
}

void F_DateDaysInMonth(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    GetFromDate(result, args, 0.0, [](const tm& f) {
        // tm_mon already counts from 0, as DaysInMonth expects, so only the year is converted.
        return DaysInMonth(static_cast<int64_t>(f.tm_year) + kYearBase, f.tm_mon);
    });
}
void F_DateDaysInYear(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    // A date that cannot be broken down is answered as a common year, in line with the 0 that
    // date_leap_year returns for it.
    GetFromDate(result, args, 365.0, [](const tm& f) {
        return IsLeapYear(static_cast<int64_t>(f.tm_year) + kYearBase) ? 366 : 365;
    });
}
void F_DateLeapYear(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    GetFromDate(result, args, 0.0,
                [](const tm& f) { return IsLeapYear(static_cast<int64_t>(f.tm_year) + kYearBase) ? 1 : 0; });
}

void F_DateIsToday(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    struct tm date;
    struct tm now;
    // The order matters: the fields are compared only after both breakdowns have filled them. Both
    // use the selected zone, so the answer near midnight can change with date_set_timezone. A
    // local struct is used for the current time, which leaves the shared breakdown alone.
    const bool same = BreakDownDate(GetArgReal(args, 0), &date) &&
                      BreakDownSeconds(static_cast<int64_t>(time(nullptr)), &now) &&
                      date.tm_year == now.tm_year && date.tm_mon == now.tm_mon && date.tm_yday == now.tm_yday;
    SetNumber(result, same ? 1.0 : 0.0);
}

void F_DateSetTimezone(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    // Any nonzero argument selects UTC, and date_get_timezone then reports it as 1.
    g_DateUseLocalTime = GetArgInt32(args, 0) == 0 ? 1 : 0;
    SetNumber(result, 0.0);
}
void F_DateGetTimezone(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetNumber(result, g_DateUseLocalTime != 0 ? 0.0 : 1.0);
}

// ---------------------------------------------------------------------------
// Registration rows.

namespace {

// The number in each row matches how many arguments its handler reads. The handlers ignore the
// count they are passed and index args directly, so a handler that reads one more argument needs
// its row changed too.
constexpr BuiltinRow kDateRows[] = {
    {"date_current_datetime", F_DateCurrentDateTime, 0},
    {"date_create_datetime", F_DateCreateDateTime, 6},
    {"date_valid_datetime", F_DateValidDateTime, 6},
    {"date_inc_year", F_DateIncYear, 2},
    {"date_inc_month", F_DateIncMonth, 2},
    {"date_inc_week", F_DateIncWeek, 2},
    {"date_inc_day", F_DateIncDay, 2},
    {"date_inc_hour", F_DateIncHour, 2},
    {"date_inc_minute", F_DateIncMinute, 2},
    {"date_inc_second", F_DateIncSecond, 2},
    {"date_get_year", F_DateGetYear, 1},
    {"date_get_month", F_DateGetMonth, 1},
    {"date_get_week", F_DateGetWeek, 1},
    {"date_get_day", F_DateGetDay, 1},
    {"date_get_hour", F_DateGetHour, 1},
    {"date_get_minute", F_DateGetMinute, 1},
    {"date_get_second", F_DateGetSecond, 1},
    {"date_get_weekday", F_DateGetWeekday, 1},
    {"date_get_day_of_year", F_DateGetDayOfYear, 1},
    {"date_get_hour_of_year", F_DateGetHourOfYear, 1},
    {"date_get_minute_of_year", F_DateGetMinuteOfYear, 1},
    {"date_get_second_of_year", F_DateGetSecondOfYear, 1},
    {"date_year_span", F_DateYearSpan, 2},
    {"date_month_span", F_DateMonthSpan, 2},
    {"date_week_span", F_DateWeekSpan, 2},
    {"date_day_span", F_DateDaySpan, 2},
    {"date_hour_span", F_DateHourSpan, 2},
    {"date_minute_span", F_DateMinuteSpan, 2},
    {"date_second_span", F_DateSecondSpan, 2},
    {"date_compare_datetime", F_DateCompareDateTime, 2},
    {"date_compare_date", F_DateCompareDate, 2},
    {"date_compare_time", F_DateCompareTime, 2},
    {"date_date_of", F_DateDateOf, 1},
    {"date_time_of", F_DateTimeOf, 1},
    {"date_datetime_string", F_DateDateTimeString, 1},
    {"date_date_string", F_DateDateString, 1},
    {"date_time_string", F_DateTimeString, 1},
    {"date_days_in_month", F_DateDaysInMonth, 1},
    {"date_days_in_year", F_DateDaysInYear, 1},
    {"date_leap_year", F_DateLeapYear, 1},
    {"date_is_today", F_DateIsToday, 1},
    {"date_set_timezone", F_DateSetTimezone, 1},
    {"date_get_timezone", F_DateGetTimezone, 0},
};

} // namespace

constexpr BuiltinRows kDateBuiltins{kDateRows};
