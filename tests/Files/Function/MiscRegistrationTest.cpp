// InitMiscFunctions: the 114 rows in registration order with their argument
// counts, and the date rows pointing at the date module's routines.
#include "../Code/RuntimeTestSupport.h"
#include "Files/Code/VM_Call.h"
#include "Files/Function/Function_Date.h"
#include "Files/Function/Function_Misc.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using namespace runtime_test;

// Compares the table that InitMiscFunctions registers with a list of names and argument counts,
// then checks selected rows for the exact routine they point at. The first test registers the
// table in an empty registry and reads it back by id, so the order of kExpectedRows is the order
// of the ids. The second reads the table through GetMiscFunctionTable and needs no registration. A
// row added, moved or dropped in the misc table has to be changed in the list as well, and the
// fixed positions in the second test may shift with it.
struct Row {
    const char* name;
    int32_t argumentCount;
};

// The registration order of the misc table.
constexpr Row kExpectedRows[] = {
    {"event_inherited", 0},
    {"event_perform", 2},
    {"event_perform_async", 2},
    {"event_user", 1},
    {"event_perform_object", 3},
    {"external_define", -1},
    {"external_call", -1},
    {"external_free", 1},
    {"window_handle", 0},
    {"window_device", 0},
    {"show_debug_message", -1},
    {"show_debug_message_ext", 2},
    {"show_debug_overlay", -1},
    {"is_debug_overlay_open", 0},
    {"show_debug_log", 1},
    {"debug_event", -1},
    {"debug_get_callstack", 0},
    {"gif_add_surface", 3},
    {"gif_save", 2},
    {"gif_save_buffer", 1},
    {"gif_open", -1},
    {"alarm_set", 2},
    {"alarm_get", 1},
    {"variable_global_exists", 1},
    {"variable_global_get", 1},
    {"variable_global_set", 2},
    {"variable_instance_exists", 2},
    {"variable_instance_get", 2},
    {"variable_instance_set", 3},
    {"variable_instance_get_names", 1},
    {"variable_instance_names_count", 1},
    {"variable_struct_exists", 2},
    {"variable_struct_get", 2},
    {"variable_struct_set", 3},
    {"variable_struct_set_pre", 3},
    {"variable_struct_set_post", 3},
    {"variable_struct_get_names", 1},
    {"variable_struct_names_count", 1},
    {"variable_struct_remove", 2},
    {"variable_clone", -1},
    {"variable_get_hash", 1},
    {"struct_exists", 2},
    {"struct_exists_from_hash", 2},
    {"struct_get", 2},
    {"struct_get_from_hash", 2},
    {"struct_set", 3},
    {"struct_set_from_hash", 3},
    {"struct_get_names", 1},
    {"struct_names_count", 1},
    {"struct_remove", 2},
    {"struct_remove_from_hash", 2},
    {"struct_foreach", 2},
    {"static_get", 1},
    {"static_set", 2},
    {"gc_collect", 0},
    {"gc_enable", 1},
    {"gc_is_enabled", 0},
    {"gc_get_stats", 0},
    {"gc_target_frame_time", 1},
    {"gc_get_target_frame_time", 1},
    {"clipboard_has_text", 0},
    {"clipboard_set_text", 1},
    {"clipboard_get_text", 0},
    {"date_current_datetime", 0},
    {"date_create_datetime", 6},
    {"date_valid_datetime", 6},
    {"date_inc_year", 2},
    {"date_inc_month", 2},
    {"date_inc_week", 2},
    {"date_inc_day", 2},
    {"date_inc_hour", 2},
    {"date_inc_minute", 2},
    {"date_inc_second", 2},
    {"date_get_year", 1},
    {"date_get_month", 1},
    {"date_get_week", 1},
    {"date_get_day", 1},
    {"date_get_hour", 1},
    {"date_get_minute", 1},
    {"date_get_second", 1},
    {"date_get_weekday", 1},
    {"date_get_day_of_year", 1},
    {"date_get_hour_of_year", 1},
    {"date_get_minute_of_year", 1},
    {"date_get_second_of_year", 1},
    {"date_year_span", 2},
    {"date_month_span", 2},
    {"date_week_span", 2},
    {"date_day_span", 2},
    {"date_hour_span", 2},
    {"date_minute_span", 2},
    {"date_second_span", 2},
    {"date_compare_datetime", 2},
    {"date_compare_date", 2},
    {"date_compare_time", 2},
    {"date_date_of", 1},
    {"date_time_of", 1},
    {"date_datetime_string", 1},
    {"date_date_string", 1},
    {"date_time_string", 1},
    {"date_days_in_month", 1},
    {"date_days_in_year", 1},
    {"date_leap_year", 1},
    {"date_is_today", 1},
    {"date_set_timezone", 1},
    {"date_get_timezone", 0},
    {"game_set_speed", 2},
    {"game_get_speed", 2},
    {"extension_exists", 1},
    {"extension_get_version", 1},
    {"extension_get_options", 1},
    {"extension_get_option_count", 1},
    {"extension_get_option_names", 1},
    {"extension_get_option_value", 2},
};
// Ties the list to its length at compile time, so a row lost or doubled while editing is noticed
// before any test runs.
static_assert(sizeof(kExpectedRows) / sizeof(kExpectedRows[0]) == 114);

class MiscRegistrationTest : public testing::Test {
protected:
    // The fixture only swaps the registry. InitMiscFunctions is left to the test that needs the
    // rows registered.
    void SetUp() override { m_registry.Install(); }
    // Takes the test's registry away again, so its rows do not reach later tests.
    void TearDown() override { m_registry.Remove(); }
    EmptyBuiltinRegistry m_registry;
};

TEST_F(MiscRegistrationTest, RegistersTheRowsInOrderWithTheirCounts) {
    InitMiscFunctions();
    // Fatal, because the loop reads one expected row for each id. kMiscFunctionCount bounds that
    // loop and has to stay equal to the length of kExpectedRows.
    ASSERT_EQ(GetBuiltinFunctionCount(), kMiscFunctionCount);
    for (int32_t id = 0; id < kMiscFunctionCount; ++id) {
        const char* name = nullptr;
        BuiltinRoutine routine = nullptr;
        // Expected counts run from -1 to 6, so -2 matches none of them and a count that was never
        // filled in fails.
        int32_t count = -2;
        GetBuiltinFunctionEntry(id, &name, &routine, &count);
        const Row& expected = kExpectedRows[id];
        // Stops at a missing entry. Rows are numbered from 1 in the messages, ids from 0.
        ASSERT_NE(name, nullptr) << "row " << id + 1;
        EXPECT_STREQ(name, expected.name) << "row " << id + 1;
        EXPECT_EQ(count, expected.argumentCount) << expected.name;
        // Only shows that some routine is set; the next test compares a few with the exact
        // function.
        EXPECT_NE(routine, nullptr) << expected.name;
    }
}

// Rows 64-106 are the date module's routines; the two debug rows are the
// full show_debug_message and the interpreter's call-stack built-in.
TEST_F(MiscRegistrationTest, DelegatedRowsPointAtTheirModules) {
    const BuiltinFunctionEntry* table = GetMiscFunctionTable();
    // Table indexes start at 0, so row 64 is index 63. The first and last date rows and one
    // between them are checked: inserting or dropping a row before or among them moves at least
    // one away from its index.
    EXPECT_EQ(table[63].routine, &F_DateCurrentDateTime);
    EXPECT_EQ(table[84].routine, &F_DateGetSecondOfYear);
    EXPECT_EQ(table[105].routine, &F_DateGetTimezone);
    // The routines for these two rows come from other modules, so comparing addresses shows that
    // the table holds those functions themselves.
    EXPECT_EQ(table[10].routine, &F_ShowDebugMessage);
    EXPECT_EQ(table[16].routine, &F_DebugGetCallstack);
}

} // namespace
