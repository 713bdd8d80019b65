/*
 * Implements the display and window built-ins as small handlers with one shared signature, listed
 * in two constant tables that pair a name with its handler and argument count. A call's arguments
 * are read from args through the GetArg helpers and passed on to the window, platform or input
 * functions, and an answer travels back through result. Handlers that only act leave result as
 * they found it. No window state is kept here; the one variable written directly is g_SleepMargin.
 */
#include "Graphics/GraphicsBuiltins.h"

#include "Core/Conversion.h"
#include "Core/RValue.h"
#include "Core/RuntimeOptions.h"
#include "Core/ValueArray.h"
#include "Graphics/GraphicsWindow.h"
#include "Input/InputState.h"
#include "Platform/Window/PlatformWindow.h"

namespace {

// Stores a real in result. The release has to come first: it needs the old value and kind to see
// whether a counted reference is held, and overwriting them earlier would lose that reference.
void SetNumber(RValue& result, double value) {
    result.ReleaseIfCounted();
    result.val = value;
    result.kind = VALUE_REAL;
}

void F_DisplayGetWidth(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetNumber(result, PlatformWindow_DisplayWidth());
}

void F_DisplayGetHeight(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetNumber(result, PlatformWindow_DisplayHeight());
}

void F_DisplayGetFrequency(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetNumber(result, PlatformWindow_DisplayFrequency());
}

// Registered with one argument but reading a second (vertical sync): a call
// with one argument keeps the current vertical sync.
void F_DisplayReset(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    // The narrowing to uint8_t keeps the low eight bits, so the level passed on lies within
    // 0..255: 256 becomes 0 and -1 becomes 255.
    const auto level = static_cast<int32_t>(static_cast<uint8_t>(GetArgInt32(args, 0)));
    // argc is checked before the second argument is touched, because the table row promises only
    // one.
    const bool vsync = argc >= 2 ? GetArgBool(args, 1) : Window_GetVsync();
    // Passes both settings on as one request, so the vertical sync has to be settled by now even
    // when the call did not mention it.
    Window_RequestDisplayReset(level, vsync);
}

void F_DisplayMouseGetX(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetNumber(result, GetCursorScreenX());
}

void F_DisplayMouseGetY(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetNumber(result, GetCursorScreenY());
}

// Moves the cursor through the screen position call, the counterpart of the two getters above;
// F_WindowMouseSet goes through the window position call instead.
void F_DisplayMouseSet(RValue&, CInstance*, CInstance*, int, RValue* args) {
    SetCursorScreenPos(GetArgInt32(args, 0), GetArgInt32(args, 1));
}

void F_DisplaySetTimingMethod(RValue&, CInstance*, CInstance*, int, RValue* args) {
    Window_SetTimingMethod(GetArgInt32(args, 0));
}

void F_DisplayGetTimingMethod(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetNumber(result, Window_GetTimingMethod());
}

void F_DisplaySetSleepMargin(RValue&, CInstance*, CInstance*, int, RValue* args) {
    // The number is stored as given, with no range check, and F_DisplayGetSleepMargin reads the
    // same variable back.
    g_SleepMargin = GetArgInt32(args, 0);
}

void F_DisplayGetSleepMargin(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetNumber(result, g_SleepMargin);
}

// Shared by the names whose answer is fixed at 0. It looks at no arguments, so it can serve rows
// with different counts; display_set_ui_visibility takes one argument and, unlike the other
// setters, gives back a number.
void F_Zero(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetNumber(result, 0.0);
}

// Answers window_get_visible. The matching setter is bound to F_NoEffect, so the answer stays 1
// whatever a script has set.
void F_One(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetNumber(result, 1.0);
}

// Keeps a name callable without doing anything: the arguments are not read and result is not
// written, so the caller sees whatever result held before the call.
void F_NoEffect(RValue&, CInstance*, CInstance*, int, RValue*) {}

void F_WindowSetFullscreen(RValue&, CInstance*, CInstance*, int, RValue* args) {
    Window_SetFullscreen(GetArgBool(args, 0));
}

void F_WindowGetFullscreen(RValue& result, CInstance*, CInstance*, int, RValue*) {
    // The truth value is given back as the real 1 or 0, not as VALUE_BOOL; the borderless and
    // border getters do the same. A change of kind here would be visible to whoever inspects the
    // result.
    SetNumber(result, Window_IsFullscreen() ? 1.0 : 0.0);
}

void F_WindowEnableBorderlessFullscreen(RValue&, CInstance*, CInstance*, int, RValue* args) {
    Window_SetBorderlessFullscreen(GetArgBool(args, 0));
}

void F_WindowGetBorderlessFullscreen(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetNumber(result, Window_GetBorderlessFullscreen() ? 1.0 : 0.0);
}

void F_WindowSetShowBorder(RValue&, CInstance*, CInstance*, int, RValue* args) {
    Window_SetShowBorder(GetArgBool(args, 0));
}

void F_WindowGetShowBorder(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetNumber(result, Window_GetShowBorder() ? 1.0 : 0.0);
}

void F_WindowSetCaption(RValue&, CInstance*, CInstance*, int, RValue* args) {
    Window_SetCaption(GetArgString(args, 0));
}

void F_WindowGetCaption(RValue& result, CInstance*, CInstance*, int, RValue*) {
    // Text needs SetStringValue, as SetNumber can only produce a real.
    SetStringValue(&result, Window_GetCaption());
}

void F_WindowSetCursor(RValue&, CInstance*, CInstance*, int, RValue* args) {
    Window_SetCursor(GetArgInt32(args, 0));
}

void F_WindowGetCursor(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetNumber(result, Window_GetCursor());
}

void F_WindowSetColour(RValue&, CInstance*, CInstance*, int, RValue* args) {
    // The argument is read as a signed integer and then reinterpreted as 32 unsigned bits, so -1
    // arrives as 0xFFFFFFFF.
    Window_SetColour(static_cast<uint32_t>(GetArgInt32(args, 0)));
}

void F_WindowGetColour(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetNumber(result, Window_GetColour());
}

void F_WindowSetPosition(RValue&, CInstance*, CInstance*, int, RValue* args) {
    Window_SetPosition(GetArgInt32(args, 0), GetArgInt32(args, 1));
}

void F_WindowSetSize(RValue&, CInstance*, CInstance*, int, RValue* args) {
    Window_SetSize(GetArgInt32(args, 0), GetArgInt32(args, 1));
}

// Reads four arguments without looking at argc, so the count in the table row and the highest
// index read here have to change together. The same holds for the other handlers that take
// arguments, apart from F_DisplayReset with its optional second one.
void F_WindowSetRectangle(RValue&, CInstance*, CInstance*, int, RValue* args) {
    Window_SetRectangle(GetArgInt32(args, 0), GetArgInt32(args, 1), GetArgInt32(args, 2),
                        GetArgInt32(args, 3));
}

void F_WindowSetMinWidth(RValue&, CInstance*, CInstance*, int, RValue* args) {
    Window_SetMinWidth(GetArgInt32(args, 0));
}

void F_WindowSetMaxWidth(RValue&, CInstance*, CInstance*, int, RValue* args) {
    Window_SetMaxWidth(GetArgInt32(args, 0));
}

void F_WindowSetMinHeight(RValue&, CInstance*, CInstance*, int, RValue* args) {
    Window_SetMinHeight(GetArgInt32(args, 0));
}

void F_WindowSetMaxHeight(RValue&, CInstance*, CInstance*, int, RValue* args) {
    Window_SetMaxHeight(GetArgInt32(args, 0));
}

void F_WindowCenter(RValue&, CInstance*, CInstance*, int, RValue*) {
    Window_Center();
}

// Position and size are both asked of the client calls, here and in the three getters that follow,
// so the four answers belong to the same rectangle.
void F_WindowGetX(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetNumber(result, Window_GetClientX());
}

void F_WindowGetY(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetNumber(result, Window_GetClientY());
}

void F_WindowGetWidth(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetNumber(result, Window_GetClientWidth());
}

void F_WindowGetHeight(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetNumber(result, Window_GetClientHeight());
}

void F_WindowMinimise(RValue&, CInstance*, CInstance*, int, RValue*) {
    Window_Minimise();
}

void F_WindowRestore(RValue&, CInstance*, CInstance*, int, RValue*) {
    Window_Restore();
}

void F_WindowMouseSet(RValue&, CInstance*, CInstance*, int, RValue* args) {
    SetMouseWindowPosition(GetArgInt32(args, 0), GetArgInt32(args, 1));
}

// Gives back an array of numbers. EnumerateDisplays takes the four arguments as reals and fills a
// local list, which is then copied into an array made in result. The arguments are read before
// result is turned into an array.
void F_WindowGetVisibleRects(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    std::vector<double> rects;
    EnumerateDisplays(GetArgReal(args, 0), GetArgReal(args, 1), GetArgReal(args, 2), GetArgReal(args, 3),
                      &rects);
    ValueArray* array = MakeArrayResult(result);
    // The array gets its full length before the loop, so each index written below has a slot. An
    // empty list asks for length 0 and the loop does not run. The loop writes only val; the kind
    // of an item stays as the array code set it.
    ResizeArray(array, static_cast<int>(rects.size()));
    for (size_t i = 0; i < rects.size(); ++i)
        array->items[i].val = rects[i];
}

void F_WindowMouseGetX(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetNumber(result, GetMouseWindowX());
}

void F_WindowMouseGetY(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetNumber(result, GetMouseWindowY());
}

void F_WindowMouseSetLocked(RValue&, CInstance*, CInstance*, int, RValue* args) {
    SetMouseLocked(GetArgBool(args, 0));
}

// Writes the result by hand because SetNumber would mark it as a real, and this getter answers
// with VALUE_BOOL. The order is the same as there: release the old value, then overwrite it.
void F_WindowMouseGetLocked(RValue& result, CInstance*, CInstance*, int, RValue*) {
    result.ReleaseIfCounted();
    result.val = IsMouseLocked() ? 1.0 : 0.0;
    result.kind = VALUE_BOOL;
}

void F_WindowMouseGetDeltaX(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetNumber(result, GetMouseDeltaX());
}

void F_WindowMouseGetDeltaY(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetNumber(result, GetMouseDeltaY());
}

// The argument is the view index, passed on unchecked; F_WindowViewMouseGetY works the same way
// for the other axis.
void F_WindowViewMouseGetX(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetNumber(result, ViewMouseX(GetArgInt32(args, 0)));
}

void F_WindowViewMouseGetY(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetNumber(result, ViewMouseY(GetArgInt32(args, 0)));
}

// Takes no view index, unlike F_WindowViewMouseGetX: it asks the input state with a fixed 0.
void F_WindowViewsMouseGetX(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetNumber(result, IO_MouseX(0));
}

void F_WindowViewsMouseGetY(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetNumber(result, IO_MouseY(0));
}

// Each row holds the script name, the handler and the argument count. The count for display_reset
// is 1 although its handler can use a second argument, which is why that handler consults argc.
constexpr BuiltinRow kDisplayRows[] = {
    {"display_get_width", F_DisplayGetWidth, 0},
    {"display_get_height", F_DisplayGetHeight, 0},
    {"display_get_frequency", F_DisplayGetFrequency, 0},
    {"display_get_orientation", F_Zero, 0},
    {"display_reset", F_DisplayReset, 1},
    {"display_mouse_get_x", F_DisplayMouseGetX, 0},
    {"display_mouse_get_y", F_DisplayMouseGetY, 0},
    {"display_mouse_set", F_DisplayMouseSet, 2},
    {"display_set_ui_visibility", F_Zero, 1},
    {"display_set_timing_method", F_DisplaySetTimingMethod, 1},
    {"display_get_timing_method", F_DisplayGetTimingMethod, 0},
    {"display_set_sleep_margin", F_DisplaySetSleepMargin, 1},
    {"display_get_sleep_margin", F_DisplayGetSleepMargin, 0},
};

// Both spellings of colour and minimise have rows of their own that point to one handler, so a
// change in the handler reaches both names. The rows near the end bind names to the fixed answers
// and to F_NoEffect; giving one of them real behaviour means replacing its handler, not editing
// the shared one.
constexpr BuiltinRow kWindowStateRows[] = {
    {"window_set_fullscreen", F_WindowSetFullscreen, 1},
    {"window_get_fullscreen", F_WindowGetFullscreen, 0},
    {"window_enable_borderless_fullscreen", F_WindowEnableBorderlessFullscreen, 1},
    {"window_get_borderless_fullscreen", F_WindowGetBorderlessFullscreen, 0},
    {"window_set_showborder", F_WindowSetShowBorder, 1},
    {"window_get_showborder", F_WindowGetShowBorder, 0},
    {"window_set_caption", F_WindowSetCaption, 1},
    {"window_get_caption", F_WindowGetCaption, 0},
    {"window_set_cursor", F_WindowSetCursor, 1},
    {"window_get_cursor", F_WindowGetCursor, 0},
    {"window_set_color", F_WindowSetColour, 1},
    {"window_set_colour", F_WindowSetColour, 1},
    {"window_get_color", F_WindowGetColour, 0},
    {"window_get_colour", F_WindowGetColour, 0},
    {"window_set_position", F_WindowSetPosition, 2},
    {"window_set_size", F_WindowSetSize, 2},
    {"window_set_rectangle", F_WindowSetRectangle, 4},
    {"window_set_min_width", F_WindowSetMinWidth, 1},
    {"window_set_max_width", F_WindowSetMaxWidth, 1},
    {"window_set_min_height", F_WindowSetMinHeight, 1},
    {"window_set_max_height", F_WindowSetMaxHeight, 1},
    {"window_center", F_WindowCenter, 0},
    {"window_get_x", F_WindowGetX, 0},
    {"window_get_y", F_WindowGetY, 0},
    {"window_get_width", F_WindowGetWidth, 0},
    {"window_get_height", F_WindowGetHeight, 0},
    {"window_get_visible_rects", F_WindowGetVisibleRects, 4},
    {"window_minimise", F_WindowMinimise, 0},
    {"window_minimize", F_WindowMinimise, 0},
    {"window_restore", F_WindowRestore, 0},
    {"window_mouse_get_x", F_WindowMouseGetX, 0},
    {"window_mouse_get_y", F_WindowMouseGetY, 0},
    {"window_mouse_set", F_WindowMouseSet, 2},
    {"window_mouse_set_locked", F_WindowMouseSetLocked, 1},
    {"window_mouse_get_locked", F_WindowMouseGetLocked, 0},
    {"window_mouse_get_delta_x", F_WindowMouseGetDeltaX, 0},
    {"window_mouse_get_delta_y", F_WindowMouseGetDeltaY, 0},
    {"window_view_mouse_get_x", F_WindowViewMouseGetX, 1},
    {"window_view_mouse_get_y", F_WindowViewMouseGetY, 1},
    {"window_views_mouse_get_x", F_WindowViewsMouseGetX, 0},
    {"window_views_mouse_get_y", F_WindowViewsMouseGetY, 0},
    {"window_get_visible", F_One, 0},
    {"window_get_showicons", F_Zero, 0},
    {"window_get_sizeable", F_Zero, 0},
    {"window_get_stayontop", F_Zero, 0},
    {"window_set_visible", F_NoEffect, 1},
    {"window_set_showicons", F_NoEffect, 1},
    {"window_set_sizeable", F_NoEffect, 1},
    {"window_set_stayontop", F_NoEffect, 1},
    {"window_default", F_NoEffect, 0},
    {"window_view_mouse_set", F_NoEffect, 3},
    {"window_views_mouse_set", F_NoEffect, 2},
};

} // namespace

// A constexpr object at namespace scope would normally be private to its source file. The extern
// declarations in the header, included above, are what make these two visible to other code, while
// the tables and handlers stay private in the unnamed namespace.
constexpr BuiltinRows kDisplayBuiltins{kDisplayRows};
constexpr BuiltinRows kWindowStateBuiltins{kWindowStateRows};
