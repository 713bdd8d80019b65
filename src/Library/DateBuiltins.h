// Date and time built-ins (date_*) and the current-time breakdown.
//
// A date is a real counting days since 30 December 1899, 00:00 UTC (so
// 1 January 1970 is 25569); the fraction is the time of day in UTC. Seconds s
// since 1970 become the date (s + 0.5) / 86400 + 25569; a date d becomes the
// seconds trunc((d - 25569) * 86400).
//
// Dates are taken apart and put together in local time or in UTC, chosen by
// one process-wide flag (local at start; only date_set_timezone changes it).
// Dates before 1 January 1970 UTC (negative seconds) can be neither broken
// down nor composed: every routine answers its failure value for them.
//
// Main thread only.
#pragma once

#include "Core/Function.h"
#include "Core/RValue.h"
#include "Core/VVObject.h"
#include "Platform/RunStateRow.h"

#include <cstdint>
#include <ctime>

// 1 while dates use local time (the initial state), 0 for UTC.
extern uint8_t g_DateUseLocalTime;
// The dates' part of the run state (Run/RunState.h): local time again.
void Date_ResetState();
extern const RunStateRow kDateRunState;

// The current system time broken down in the selected zone, in a record kept
// by this module (overwritten by the next call). The current-time built-in
// variables read their fields from it.
const struct tm* CurrentTimeBreakdown();
// (days of the months before month + day - 1) * 86400 + hour * 3600 +
// minute * 60 + second, with the leap-aware month lengths of that year;
// month is 1-12 (values outside count as the nearest end). 0 for a negative
// year.
int64_t SecondsSinceYearStart(int year, int month, int day, int hour, int minute, int second);

void F_DateCurrentDateTime(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DateCreateDateTime(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DateValidDateTime(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DateIncYear(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DateIncMonth(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DateIncWeek(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DateIncDay(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DateIncHour(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DateIncMinute(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DateIncSecond(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DateGetYear(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DateGetMonth(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DateGetWeek(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DateGetDay(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DateGetHour(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DateGetMinute(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DateGetSecond(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DateGetWeekday(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DateGetDayOfYear(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DateGetHourOfYear(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DateGetMinuteOfYear(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DateGetSecondOfYear(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DateYearSpan(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DateMonthSpan(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DateWeekSpan(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DateDaySpan(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DateHourSpan(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DateMinuteSpan(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DateSecondSpan(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DateCompareDateTime(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DateCompareDate(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DateCompareTime(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DateDateOf(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DateTimeOf(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DateDateTimeString(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DateDateString(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DateTimeString(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DateDaysInMonth(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DateDaysInYear(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DateLeapYear(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DateIsToday(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DateSetTimezone(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DateGetTimezone(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

// ---------------------------------------------------------------------------
// Registration rows, each span in its registration order; InitQXLFunctions
// places the spans among the other areas' rows.

// date_current_datetime .. date_get_timezone (43 rows).
extern const BuiltinRows kDateBuiltins;
