#include "Run/UnsupportedPlatformBuiltins.h"

#include "Core/Main.h"
#include "Platform/Console.h"

namespace {

// The parameters other than the result are unnamed because nothing here reads them, so the answer
// is the same whatever a script passes. A yes/no query such as win8_device_touchscreen_available
// therefore reads as false.
void F_Win8NotSupported(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetReal(result, 0);
    OutputConsole->Output("Windows8 functionality not supported\n");
}

// Differs from the handler above only in its text, which lets the console show which of the two
// families a script called.
void F_UwpNotSupported(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetReal(result, 0);
    OutputConsole->Output("Windows UWP functionality not supported\n");
}

// The number ending each row is the argument count of that one function. Equal endings need not
// agree between the families: win8_appbar_add_element has 6 and uwp_appbar_add_element has 7, so
// check the count when copying a row from one prefix to the other.
constexpr BuiltinRow kRows[] = {
    {"win8_livetile_tile_notification", F_Win8NotSupported, 4},
    {"win8_livetile_tile_clear", F_Win8NotSupported, 0},
    {"win8_livetile_badge_notification", F_Win8NotSupported, 1},
    {"win8_livetile_badge_clear", F_Win8NotSupported, 0},
    {"win8_livetile_queue_enable", F_Win8NotSupported, 1},
    {"win8_appbar_enable", F_Win8NotSupported, 1},
    {"win8_appbar_add_element", F_Win8NotSupported, 6},
    {"win8_appbar_remove_element", F_Win8NotSupported, 1},
    {"win8_share_image", F_Win8NotSupported, 3},
    {"win8_share_screenshot", F_Win8NotSupported, 2},
    {"win8_share_file", F_Win8NotSupported, 3},
    {"win8_share_url", F_Win8NotSupported, 3},
    {"win8_share_text", F_Win8NotSupported, 3},
    {"win8_settingscharm_add_entry", F_Win8NotSupported, 2},
    {"win8_settingscharm_add_html_entry", F_Win8NotSupported, 3},
    {"win8_settingscharm_add_xaml_entry", F_Win8NotSupported, 4},
    {"win8_settingscharm_set_xaml_property", F_Win8NotSupported, 4},
    {"win8_settingscharm_get_xaml_property", F_Win8NotSupported, 3},
    {"win8_settingscharm_remove_entry", F_Win8NotSupported, 1},
    {"win8_search_enable", F_Win8NotSupported, 1},
    {"win8_search_disable", F_Win8NotSupported, 0},
    {"win8_search_add_suggestions", F_Win8NotSupported, 1},
    {"win8_device_touchscreen_available", F_Win8NotSupported, 0},
    {"win8_secondarytile_pin", F_Win8NotSupported, 8},
    {"win8_secondarytile_delete", F_Win8NotSupported, 1},
    {"win8_secondarytile_badge_notification", F_Win8NotSupported, 2},
    {"win8_livetile_notification_begin", F_Win8NotSupported, 1},
    {"win8_livetile_notification_secondary_begin", F_Win8NotSupported, 2},
    {"win8_livetile_notification_expiry", F_Win8NotSupported, 1},
    {"win8_livetile_notification_tag", F_Win8NotSupported, 1},
    {"win8_livetile_notification_text_add", F_Win8NotSupported, 1},
    {"win8_livetile_notification_image_add", F_Win8NotSupported, 1},
    {"win8_livetile_notification_end", F_Win8NotSupported, 0},
    {"uwp_livetile_tile_clear", F_UwpNotSupported, 0},
    {"uwp_livetile_badge_notification", F_UwpNotSupported, 1},
    {"uwp_livetile_badge_clear", F_UwpNotSupported, 0},
    {"uwp_livetile_queue_enable", F_UwpNotSupported, 1},
    {"uwp_secondarytile_pin", F_UwpNotSupported, 8},
    {"uwp_secondarytile_delete", F_UwpNotSupported, 1},
    {"uwp_secondarytile_badge_notification", F_UwpNotSupported, 2},
    {"uwp_secondarytile_tile_clear", F_UwpNotSupported, 1},
    {"uwp_secondarytile_badge_clear", F_UwpNotSupported, 1},
    {"uwp_livetile_notification_begin", F_UwpNotSupported, 1},
    {"uwp_livetile_notification_secondary_begin", F_UwpNotSupported, 2},
    {"uwp_livetile_notification_expiry", F_UwpNotSupported, 1},
    {"uwp_livetile_notification_tag", F_UwpNotSupported, 1},
    {"uwp_livetile_notification_text_add", F_UwpNotSupported, 1},
    {"uwp_livetile_notification_image_add", F_UwpNotSupported, 1},
    {"uwp_livetile_notification_end", F_UwpNotSupported, 0},
    {"uwp_livetile_notification_template_add", F_UwpNotSupported, 1},
    {"uwp_appbar_enable", F_UwpNotSupported, 1},
    {"uwp_appbar_add_element", F_UwpNotSupported, 7},
    {"uwp_appbar_remove_element", F_UwpNotSupported, 1},
    {"uwp_device_touchscreen_available", F_UwpNotSupported, 0},
};

} // namespace

// The table and handlers have internal linkage, so this object is the way to reach them from
// outside. A const object at namespace scope would be internal too; the extern declaration in the
// included header is what exports it, so that include has to stay.
const BuiltinRows kUnsupportedPlatformBuiltins{kRows};
