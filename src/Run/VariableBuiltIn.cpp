// The built-in variable registration, and the accessors of the variables
// that are not per instance. Every accessor is a direct read or write of the
// state it names (the current room, the game clock, the engine globals
// below); only the string getters allocate (one string each).
#include "Run/VariableBuiltIn.h"
#include "Wallpaper/LiveWallpaper.h"

#include "Core/Error.h"
#include "Core/ErrorReport.h"
#include "Core/Internal/VMVariable.h"
#include "Core/Main.h"
#include "Core/RunState.h"
#include "Core/Variable.h"
#include "Graphics/GraphicsDevice.h"
#include "Graphics/Surfaces.h"
#include "Input/InputVariables.h"
#include "Library/DateBuiltins.h"
#include "Objects/Events.h"
#include "Objects/Instance.h"
#include "Objects/InstanceVariables.h"
#include "Platform/Clock.h"
#include "Platform/Console.h"
#include "Room/RoomBuiltins.h"
#include "Room/RoomDrawState.h"
#include "Room/RoomDrawing.h"
#include "Room/RoomMain.h"
#include "Room/RoomStart.h"
#include "Room/RoomTable.h"
#include "Run/Frame.h"
#include "Run/GameFile.h"
#include "Run/Start.h"
#include "Run/SystemBuiltins.h"
#include "Sound/AudioServices.h"
#include "Storage/SaveArea.h"
#include "Storage/TempFolders.h"

#include "Multiplayer/RollbackRuntime.h"
#include <cmath>
#include <ctime>
#include <limits>
#include <string>

namespace {

// Publishes engine state to game code as named variables. Tables pair each name with a getter and,
// where writing is allowed, a setter, and InitBuiltinVariables hands the tables to the registry in
// a set order. A getter writes its result into the caller's RValue; a setter receives the assigned
// value and converts it before storing it. The index argument matters only to the array variables
// (the view fields and instance_id), and the other accessors ignore it. State with no other owner,
// such as score, lives, health and the captions, sits in g_globals, which
// BuiltinVariables_ResetState returns to its defaults; the rest is read from the room, the clock,
// the draw state or the game header.
BuiltinVariableGlobals g_globals;

// Flags reach game code as the numbers 1 and 0, not as a separate boolean kind.
void SetBoolNumber(RValue* out, bool on) {
    SetVariableNumber(out, on ? 1.0 : 0.0);
}
// The kind is masked before the comparison, so bits outside KIND_MASK cannot hide a string.
bool IsStringValue(const RValue* value) {
    return (value->kind & KIND_MASK) == VALUE_STRING;
}
// A folder text with one trailing separator.
void SetFolderValue(RValue* out, const std::string& folder) {
    // Works on a copy, because the caller's folder text must not gain the separator.
    std::string text = folder;
    // The empty test comes first because back() on an empty string is undefined. Either slash
    // style counts as a separator, so "/data/" stays as it is while "/data" becomes "/data/"; an
    // empty text becomes "/".
    if (text.empty() || (text.back() != '/' && text.back() != '\\')) text.push_back('/');
    SetStringValue(out, text.c_str());
}

// ---- Display variables (registered with the per-instance group) ------------

bool GetDisplayAA(CInstance*, int32_t, RValue* out) {
    SetVariableNumber(out, static_cast<double>(GraphicsDevice().antialiasSupport));
    return true;
}
// The value is in microseconds, so a steady 60 frames per second reads about 16667. It is
// converted from an integer to a double without scaling.
bool GetDeltaTime(CInstance*, int32_t, RValue* out) {
    SetVariableNumber(out, static_cast<double>(GetFrameTiming().frameDelta));
    return true;
}
bool GetWebGLEnabled(CInstance*, int32_t, RValue* out) {
    SetVariableNumber(out, 1.0);
    return true;
}

// Each row is the name, the getter and the setter; a null setter marks a variable that game code
// can only read. These rows are kept apart from the other globals because they are registered
// before MarkInstanceBuiltinVariables runs.
constexpr BuiltinVariableRow kDisplayRows[] = {
    {"display_aa", GetDisplayAA, nullptr},
    {"delta_time", GetDeltaTime, nullptr},
    {"webgl_enabled", GetWebGLEnabled, nullptr},
};

// ---- Constants ---------------------------------------------------------------

bool GetDebugMode(CInstance*, int32_t, RValue* out) {
    // Only the lowest bit of quiet counts, and it is inverted: quiet 0 reads 1, quiet 1 or 3 reads
    // 0, quiet 2 reads 1.
    SetBoolNumber(out, (GetGameHeader().quiet & 1) == 0);
    return true;
}
// The payload is a template argument, so one body serves both pointer constants: -1 for
// pointer_invalid and 0 for pointer_null.
template <int64_t Payload>
bool GetPointerConstant(CInstance*, int32_t, RValue* out) {
    // The old content must be released before the payload and kind are overwritten, since
    // afterwards the counted value it held could no longer be found.
    out->ReleaseIfCounted();
    out->v64 = Payload;
    out->flags = 0;
    out->kind = VALUE_PTR;
    return true;
}
bool GetUndefinedConstant(CInstance*, int32_t, RValue* out) {
    SetUndefined(*out);
    return true;
}
bool GetNaN(CInstance*, int32_t, RValue* out) {
    SetVariableNumber(out, std::numeric_limits<double>::quiet_NaN());
    return true;
}
bool GetInfinity(CInstance*, int32_t, RValue* out) {
    SetVariableNumber(out, std::numeric_limits<double>::infinity());
    return true;
}

constexpr BuiltinVariableRow kConstantRows[] = {
    {"debug_mode", GetDebugMode, nullptr},
    {"pointer_invalid", GetPointerConstant<-1>, nullptr},
    {"pointer_null", GetPointerConstant<0>, nullptr},
    {"undefined", GetUndefinedConstant, nullptr},
    {"NaN", GetNaN, nullptr},
    {"infinity", GetInfinity, nullptr},
};

// ---- Room, game and folders --------------------------------------------------

bool GetRoom(CInstance*, int32_t, RValue* out) {
    SetVariableReference(out, kRefTypeRoom, Room_CurrentIndex());
    return true;
}
// The assignment goes through RoomGoto and does not touch the current index. Rooms change only
// between phases, so code that runs later in the same event still reads the old room from GetRoom.
bool SetRoom(CInstance*, int32_t, const RValue* value) {
    RoomGoto(GetArgInt32(value, 0));
    return true;
}
// Comes from the room order and not from the running room. The index can be negative when the
// order is empty, a case StartGame also tests for.
bool GetRoomFirst(CInstance*, int32_t, RValue* out) {
    SetVariableReference(out, kRefTypeRoom, GetFirstRoomIndex());
    return true;
}
bool GetRoomLast(CInstance*, int32_t, RValue* out) {
    SetVariableReference(out, kRefTypeRoom, GetLastRoomIndex());
    return true;
}
bool GetTransitionKind(CInstance*, int32_t, RValue* out) {
    SetVariableNumber(out, g_globals.transitionKind);
    return true;
}
// The assigned value is ignored: whatever is written, the console gets one line and the kind
// becomes 0.
bool SetTransitionKind(CInstance*, int32_t, const RValue*) {
    OutputConsole->Output(
        "BUG: Room transitions don't function well - setting to 0 - look at Variable_BuiltIn "
        "SV_TransitionKind() .\n");
    g_globals.transitionKind = 0;
    return true;
}
bool GetZero(CInstance*, int32_t, RValue* out) {
    SetVariableNumber(out, 0.0);
    return true;
}
// Accepts an assignment and drops it. Returning true lets games that write transition_steps carry
// on, while GetZero keeps answering 0 for it.
bool SetNothing(CInstance*, int32_t, const RValue*) {
    return true;
}
bool GetScore(CInstance*, int32_t, RValue* out) {
    SetVariableNumber(out, g_globals.score);
    return true;
}
bool SetScore(CInstance*, int32_t, const RValue* value) {
    g_globals.score = VariableRounded(value);
    return true;
}
bool GetLives(CInstance*, int32_t, RValue* out) {
    SetVariableNumber(out, g_globals.lives);
    return true;
}
// No More Lives fires only when the count crosses from above zero to zero or below. Going from 3
// to -2 fires it once; going from 0 to -1 does not fire it, and neither does assigning 0 again.
// Raising lives above zero arms it for the next fall.
bool SetLives(CInstance*, int32_t, const RValue* value) {
    const int32_t old = g_globals.lives;
    // Stored before the event is performed, so its handlers read the new count and may assign
    // lives themselves without this setter overwriting their value afterwards.
    g_globals.lives = VariableRounded(value);
    if (old > 0 && g_globals.lives <= 0) PerformEventAll(kEventTypeOther, kEventNoMoreLives);
    return true;
}
bool GetHealth(CInstance*, int32_t, RValue* out) {
    SetVariableNumber(out, g_globals.health);
    return true;
}
bool SetHealth(CInstance*, int32_t, const RValue* value) {
    const double old = g_globals.health;
    g_globals.health = VariableNumber(value);
    if (old > 0.0 && g_globals.health <= 0.0) PerformEventAll(kEventTypeOther, kEventNoMoreHealth);
    return true;
}
bool GetGameId(CInstance*, int32_t, RValue* out) {
    SetVariableNumber(out, GetGameHeader().gameId);
    return true;
}
bool GetGameDisplayName(CInstance*, int32_t, RValue* out) {
    SetStringValue(out, GetGameHeader().displayName.c_str());
    return true;
}
bool GetGameProjectName(CInstance*, int32_t, RValue* out) {
    SetStringValue(out, GetGameHeader().projectName.c_str());
    return true;
}
// The save directory is passed on as stored; unlike the folder variables below, it gets no
// trailing separator here.
bool GetGameSaveId(CInstance*, int32_t, RValue* out) {
    SetStringValue(out, GetSaveDirectory().c_str());
    return true;
}
bool GetWorkingDirectory(CInstance*, int32_t, RValue* out) {
    SetFolderValue(out, GetGameFileDirectory());
    return true;
}
// A folder that may not exist: undefined while it does not.
bool SetOptionalFolderValue(RValue* out, const std::string& folder) {
    // The empty case must be caught before SetFolderValue, which would turn it into "/", a path
    // that names the root folder.
    if (folder.empty())
        SetUndefined(*out);
    else
        SetFolderValue(out, folder);
    return true;
}
bool GetTempDirectoryVariable(CInstance*, int32_t, RValue* out) {
    return SetOptionalFolderValue(out, GetTempDirectory());
}
bool GetCacheDirectoryVariable(CInstance*, int32_t, RValue* out) {
    return SetOptionalFolderValue(out, GetCacheDirectory());
}
bool GetProgramDirectory(CInstance*, int32_t, RValue* out) {
    const std::string& path = GetExecutablePath();
    // Cuts the file name off at the last slash, and SetFolderValue puts the separator back:
    // "/opt/game/run" is cut at position 9 to "/opt/game" and reads "/opt/game/". For "/run" the
    // cut leaves an empty text, which reads "/".
    const size_t slash = path.find_last_of('/');
    SetFolderValue(out, slash == std::string::npos ? std::string() : path.substr(0, slash));
    return true;
}
// Reads -1 when no room is running, so game code can tell that apart from a room with no active
// instances, which reads 0.
bool GetInstanceCount(CInstance*, int32_t, RValue* out) {
    SetVariableNumber(out, Run_Room != nullptr ? Run_Room->activeCount : -1);
    return true;
}
// The index goes to GetActiveInstanceId as it arrives; it is not mapped through VariableElement as
// the view indices are.
bool GetInstanceId(CInstance*, int32_t index, RValue* out) {
    SetVariableNumber(out, GetActiveInstanceId(index));
    return true;
}
bool GetRoomWidth(CInstance*, int32_t, RValue* out) {
    SetVariableNumber(out, Run_Room != nullptr ? Run_Room->width : -1);
    return true;
}
// Changes the running room's own width, with no range check here. Without a room the assignment is
// dropped and still reports success.
bool SetRoomWidth(CInstance*, int32_t, const RValue* value) {
    if (Run_Room != nullptr) Run_Room->width = VariableRounded(value);
    return true;
}
bool GetRoomHeight(CInstance*, int32_t, RValue* out) {
    SetVariableNumber(out, Run_Room != nullptr ? Run_Room->height : -1);
    return true;
}
bool SetRoomHeight(CInstance*, int32_t, const RValue* value) {
    if (Run_Room != nullptr) Run_Room->height = VariableRounded(value);
    return true;
}
// Reads an empty string both without a room and for a room without a caption, so the result is a
// string in every case.
bool GetRoomCaption(CInstance*, int32_t, RValue* out) {
    const bool has = Run_Room != nullptr && Run_Room->hasCaption;
    SetStringValue(out, has ? Run_Room->caption.c_str() : "");
    return true;
}
// Assigning a string sets the caption; assigning any other kind removes it. hasCaption and the
// text change together, so the text is empty whenever this setter clears the flag.
bool SetRoomCaption(CInstance*, int32_t, const RValue* value) {
    CRoom* room = Run_Room;
    if (room == nullptr) return true;
    room->hasCaption = IsStringValue(value);
    room->caption = room->hasCaption ? RValueGetCString(value) : "";
    return true;
}
bool GetRoomSpeed(CInstance*, int32_t, RValue* out) {
    SetVariableNumber(out, g_GameClock.GetFPS());
    return true;
}
// The only accessor in these tables' shown code that can return false; the others report success
// even when they ignore a value.
bool SetRoomSpeed(CInstance*, int32_t, const RValue* value) {
    const double number = VariableNumber(value);
    // The test uses the rounded number but the clock receives the unrounded one. A speed of 0.3
    // rounds to 0 and is refused, while 59.94 passes and is set as 59.94. The check runs before
    // SetFPS, so a refused value leaves the clock unchanged.
    if (RoundToInt32(number) <= 0) {
        RaiseRuntimeError("Trying to set the room speed to a value <= 0.");
        return false;
    }
    g_GameClock.SetFPS(number);
    return true;
}
// Three answers are possible: 1 or 0 for the running room's flag, and -1 when there is no room.
bool GetRoomPersistent(CInstance*, int32_t, RValue* out) {
    SetVariableNumber(out, Run_Room != nullptr ? (Run_Room->persistent ? 1.0 : 0.0) : -1.0);
    return true;
}
bool SetRoomPersistent(CInstance*, int32_t, const RValue* value) {
    if (Run_Room != nullptr) Run_Room->persistent = VariableAtLeastOne(value);
    return true;
}

// Rows that share a getter or setter do so on purpose: transition_steps uses the GetZero and
// SetNothing pair, so it can be read and assigned but holds no state.
constexpr BuiltinVariableRow kRoomGameRows[] = {
    {"room", GetRoom, SetRoom},
    {"room_first", GetRoomFirst, nullptr},
    {"room_last", GetRoomLast, nullptr},
    {"transition_kind", GetTransitionKind, SetTransitionKind},
    {"transition_steps", GetZero, SetNothing},
    {"score", GetScore, SetScore},
    {"lives", GetLives, SetLives},
    {"health", GetHealth, SetHealth},
    {"game_id", GetGameId, nullptr},
    {"game_display_name", GetGameDisplayName, nullptr},
    {"game_project_name", GetGameProjectName, nullptr},
    {"game_save_id", GetGameSaveId, nullptr},
    {"working_directory", GetWorkingDirectory, nullptr},
    {"temp_directory", GetTempDirectoryVariable, nullptr},
    {"cache_directory", GetCacheDirectoryVariable, nullptr},
    {"program_directory", GetProgramDirectory, nullptr},
    {"instance_count", GetInstanceCount, nullptr},
    {"instance_id", GetInstanceId, nullptr},
    {"room_width", GetRoomWidth, SetRoomWidth},
    {"room_height", GetRoomHeight, SetRoomHeight},
    {"room_caption", GetRoomCaption, SetRoomCaption},
    {"room_speed", GetRoomSpeed, SetRoomSpeed},
    {"room_persistent", GetRoomPersistent, SetRoomPersistent},
};

// ---- Views of the current room -------------------------------------------------
// Indexed 0..7 (any other index addresses view 0); without a room the
// getters read -1 and the setters do nothing.

CRoomView* ViewOf(int32_t index) {
    // The one place that turns an index into a view, so the accessors share its bounds rule: index
    // 3 gives view 3, and index 9 gives view 0. The result is null without a room, and callers
    // must test it before use. It points into the running room, so it must not be kept across a
    // room change.
    return Run_Room != nullptr ? &Run_Room->views[VariableElement(index, kRoomViewCount)] : nullptr;
}
// The field is chosen at compile time, so one body serves bool, integer and float members. A bool
// converts to 1 or 0.
template <typename T, T CRoomView::*Field>
bool GetViewField(CInstance*, int32_t index, RValue* out) {
    const CRoomView* view = ViewOf(index);
    SetVariableNumber(out, view != nullptr ? static_cast<double>(view->*Field) : -1.0);
    return true;
}
// The fields are single precision, so a value may not read back exactly: 0.1 is stored as the
// nearest float and reads as about 0.10000000149.
template <float CRoomView::*Field>
bool SetViewSingle(CInstance*, int32_t index, const RValue* value) {
    CRoomView* view = ViewOf(index);
    if (view != nullptr) view->*Field = VariableSingle(value);
    return true;
}
// Also serves view_object and view_camera, where the number is an identifier. It is stored without
// a check that such an object or camera exists.
template <int32_t CRoomView::*Field>
bool SetViewRounded(CInstance*, int32_t index, const RValue* value) {
    CRoomView* view = ViewOf(index);
    if (view != nullptr) view->*Field = VariableRounded(value);
    return true;
}
bool GetViewEnabled(CInstance*, int32_t, RValue* out) {
    SetVariableNumber(out, Run_Room != nullptr ? (Run_Room->viewsEnabled ? 1.0 : 0.0) : -1.0);
    return true;
}
bool SetViewEnabled(CInstance*, int32_t, const RValue* value) {
    if (Run_Room != nullptr) Run_Room->viewsEnabled = VariableAtLeastOne(value);
    return true;
}
// Asks the room drawing code for the view and not Run_Room, so the -1 answer for a missing room
// does not apply here.
bool GetViewCurrent(CInstance*, int32_t, RValue* out) {
    SetVariableNumber(out, GetRoomDrawing().CurrentView());
    return true;
}
// Needs its own setter because visible is a bool, which neither the float nor the rounding
// template can address.
bool SetViewVisible(CInstance*, int32_t index, const RValue* value) {
    CRoomView* view = ViewOf(index);
    if (view != nullptr) view->visible = VariableAtLeastOne(value);
    return true;
}
bool GetViewSurface(CInstance*, int32_t index, RValue* out) {
    const CRoomView* view = ViewOf(index);
    // The stored id is a plain number; the surface type is added on each read. Without a room the
    // result is still a surface reference, with index -1.
    SetVariableReference(out, kRefTypeSurface, view != nullptr ? view->surfaceId : -1);
    return true;
}
bool SetViewSurface(CInstance*, int32_t index, const RValue* value) {
    CRoomView* view = ViewOf(index);
    if (view != nullptr)
        view->surfaceId = LowWord(GetArgRefChecked(value, 0, kRefTypeSurface, nullptr, false, false));
    return true;
}
// Without a room this reads 0, where the other view fields read -1.
bool GetViewCamera(CInstance*, int32_t index, RValue* out) {
    const CRoomView* view = ViewOf(index);
    SetVariableNumber(out, view != nullptr ? view->cameraId : 0);
    return true;
}

constexpr BuiltinVariableRow kViewRows[] = {
    {"view_enabled", GetViewEnabled, SetViewEnabled},
    {"view_current", GetViewCurrent, nullptr},
    {"view_visible", GetViewField<bool, &CRoomView::visible>, SetViewVisible},
    {"view_xview", GetViewField<float, &CRoomView::viewX>, SetViewSingle<&CRoomView::viewX>},
    {"view_yview", GetViewField<float, &CRoomView::viewY>, SetViewSingle<&CRoomView::viewY>},
    {"view_wview", GetViewField<float, &CRoomView::viewWidth>, SetViewSingle<&CRoomView::viewWidth>},
    {"view_hview", GetViewField<float, &CRoomView::viewHeight>, SetViewSingle<&CRoomView::viewHeight>},
    {"view_xport", GetViewField<int32_t, &CRoomView::portX>, SetViewRounded<&CRoomView::portX>},
    {"view_yport", GetViewField<int32_t, &CRoomView::portY>, SetViewRounded<&CRoomView::portY>},
    {"view_wport", GetViewField<int32_t, &CRoomView::portWidth>, SetViewRounded<&CRoomView::portWidth>},
    {"view_hport", GetViewField<int32_t, &CRoomView::portHeight>, SetViewRounded<&CRoomView::portHeight>},
    {"view_angle", GetViewField<float, &CRoomView::angle>, SetViewSingle<&CRoomView::angle>},
    {"view_hborder", GetViewField<int32_t, &CRoomView::borderH>, SetViewRounded<&CRoomView::borderH>},
    {"view_vborder", GetViewField<int32_t, &CRoomView::borderV>, SetViewRounded<&CRoomView::borderV>},
    {"view_hspeed", GetViewField<int32_t, &CRoomView::speedH>, SetViewRounded<&CRoomView::speedH>},
    {"view_vspeed", GetViewField<int32_t, &CRoomView::speedV>, SetViewRounded<&CRoomView::speedV>},
    {"view_object", GetViewField<int32_t, &CRoomView::followObject>,
     SetViewRounded<&CRoomView::followObject>},
    {"view_surface_id", GetViewSurface, SetViewSurface},
    {"view_camera", GetViewCamera, SetViewRounded<&CRoomView::cameraId>},
};

// ---- Score display, clocks, events and other globals ---------------------------

bool GetCursorSprite(CInstance*, int32_t, RValue* out) {
    SetVariableNumber(out, GetRoomDrawState().cursorSprite);
    return true;
}
bool SetCursorSprite(CInstance*, int32_t, const RValue* value) {
    GetRoomDrawState().cursorSprite = VariableRounded(value);
    return true;
}
// The flag is selected by a member pointer, so a new show variable needs only a field and a table
// row.
template <bool BuiltinVariableGlobals::*Flag>
bool GetShowFlag(CInstance*, int32_t, RValue* out) {
    SetBoolNumber(out, g_globals.*Flag);
    return true;
}
template <bool BuiltinVariableGlobals::*Flag>
bool SetShowFlag(CInstance*, int32_t, const RValue* value) {
    g_globals.*Flag = VariableAtLeastOne(value);
    return true;
}
// Besides the flag itself, this records that the game has assigned show_score at all. showScoreSet
// becomes true even when the assigned value turns the display off, which keeps "switched off"
// distinct from "never touched".
bool SetShowScore(CInstance* self, int32_t index, const RValue* value) {
    g_globals.showScoreSet = true;
    return SetShowFlag<&BuiltinVariableGlobals::showScore>(self, index, value);
}
// A caption keeps the text of the string value assigned to it (shared);
// other kinds leave it as it is.
template <RValue BuiltinVariableGlobals::*Caption>
bool SetCaption(CInstance*, int32_t, const RValue* value) {
    if (IsStringValue(value)) g_globals.*Caption = *value;
    return true;
}
// Falls back to the default text until a string has been assigned, and again after a reset has
// unset the caption. The defaults are named arrays because a string literal cannot be a template
// argument.
template <RValue BuiltinVariableGlobals::*Caption, const char* Default>
bool GetCaption(CInstance*, int32_t, RValue* out) {
    const RValue& caption = g_globals.*Caption;
    SetStringValue(out, IsStringValue(&caption) ? RValueGetCString(&caption) : Default);
    return true;
}
constexpr char kScoreCaption[] = "Score: '";
constexpr char kLivesCaption[] = "Lives: ";
constexpr char kHealthCaption[] = "Health: ";

bool GetFPS(CInstance*, int32_t, RValue* out) {
    SetVariableNumber(out, GetFrameTiming().fps);
    return true;
}
bool GetFPSReal(CInstance*, int32_t, RValue* out) {
    // The frame work time is measured at present; before the first present
    // there is none.
    const int64_t work = GetFrameTiming().frameWork;
    // Converts microseconds of work into frames per second: 4000 gives 250. The test for a
    // positive value also keeps the division away from zero.
    SetVariableNumber(out, work > 0 ? 1000000.0 / static_cast<double>(work) : 0.0);
    return true;
}
bool GetCurrentTime(CInstance*, int32_t, RValue* out) {
    // The integer division happens before the conversion to double, so the remainder is dropped:
    // 1234567 reads 1234.
    SetVariableNumber(out, static_cast<double>(Timing_Time() / 1000));
    return true;
}
// The offset corrects the fields that std::tm does not count as people do: tm_year counts from
// 1900, so 124 reads 2024, and tm_mon starts at 0, so January reads 1. Weekdays keep the library's
// numbering, with Sunday as 0.
template <int std::tm::*Field, int Offset>
bool GetTimePart(CInstance*, int32_t, RValue* out) {
    SetVariableNumber(out, CurrentTimeBreakdown()->*Field + Offset);
    return true;
}
bool GetEventType(CInstance*, int32_t, RValue* out) {
    SetVariableNumber(out, CurrentEventType);
    return true;
}
bool GetEventNumber(CInstance*, int32_t, RValue* out) {
    SetVariableNumber(out, CurrentEventSubtype);
    return true;
}
bool GetEventObject(CInstance*, int32_t, RValue* out) {
    SetVariableReference(out, kRefTypeObject, CurrentEventObject);
    return true;
}
bool GetErrorOccurred(CInstance*, int32_t, RValue* out) {
    SetBoolNumber(out, g_ErrorOccurred != 0);
    return true;
}
bool SetErrorOccurred(CInstance*, int32_t, const RValue* value) {
    // Any number above 0.5 sets the flag: 0.6 gives 1, while 0.5 and negative numbers give 0.
    g_ErrorOccurred = VariableNumber(value) > 0.5 ? 1 : 0;
    return true;
}
bool GetErrorLast(CInstance*, int32_t, RValue* out) {
    SetStringValue(out, GetLastErrorText());
    return true;
}
bool SetErrorLast(CInstance*, int32_t, const RValue* value) {
    // Values that are not strings are ignored, so the previous error text stays in place.
    if (IsStringValue(value)) SetLastErrorText(RValueGetCString(value));
    return true;
}
bool GetApplicationSurface(CInstance*, int32_t, RValue* out) {
    SetVariableReference(out, kRefTypeSurface, ApplicationSurface().id);
    return true;
}
// Writes a 64-bit integer directly instead of going through SetVariableNumber, so game code sees
// the integer kind and not a real number.
bool GetFontTexturePageSize(CInstance*, int32_t, RValue* out) {
    out->ReleaseIfCounted();
    out->v64 = g_globals.fontTexturePageSize;
    out->flags = 0;
    out->kind = VALUE_INT64;
    return true;
}
bool SetFontTexturePageSize(CInstance*, int32_t, const RValue* value) {
    // The size is stored as given, with no range check at this point.
    g_globals.fontTexturePageSize = GetArgInt32(value, 0);
    return true;
}
// Reads undefined while the audio services have no main bus. Otherwise the result points at the
// services' own bus object; nothing is copied and no reference is added here.
bool GetAudioBusMain(CInstance*, int32_t, RValue* out) {
    VVObjectBase* bus = GetAudioServices().MainAudioBus();
    if (bus == nullptr) {
        SetUndefined(*out);
        return true;
    }
    out->ReleaseIfCounted();
    out->pObject = bus;
    out->flags = 0;
    out->kind = VALUE_OBJECT;
    return true;
}

constexpr BuiltinVariableRow kOtherGlobalRows[] = {
    {"cursor_sprite", GetCursorSprite, SetCursorSprite},
    {"show_score", GetShowFlag<&BuiltinVariableGlobals::showScore>, SetShowScore},
    {"show_lives", GetShowFlag<&BuiltinVariableGlobals::showLives>,
     SetShowFlag<&BuiltinVariableGlobals::showLives>},
    {"show_health", GetShowFlag<&BuiltinVariableGlobals::showHealth>,
     SetShowFlag<&BuiltinVariableGlobals::showHealth>},
    {"caption_score", GetCaption<&BuiltinVariableGlobals::captionScore, kScoreCaption>,
     SetCaption<&BuiltinVariableGlobals::captionScore>},
    {"caption_lives", GetCaption<&BuiltinVariableGlobals::captionLives, kLivesCaption>,
     SetCaption<&BuiltinVariableGlobals::captionLives>},
    {"caption_health", GetCaption<&BuiltinVariableGlobals::captionHealth, kHealthCaption>,
     SetCaption<&BuiltinVariableGlobals::captionHealth>},
    {"fps", GetFPS, nullptr},
    {"fps_real", GetFPSReal, nullptr},
    {"current_time", GetCurrentTime, nullptr},
    {"current_year", GetTimePart<&std::tm::tm_year, 1900>, nullptr},
    {"current_month", GetTimePart<&std::tm::tm_mon, 1>, nullptr},
    {"current_day", GetTimePart<&std::tm::tm_mday, 0>, nullptr},
    {"current_weekday", GetTimePart<&std::tm::tm_wday, 0>, nullptr},
    {"current_hour", GetTimePart<&std::tm::tm_hour, 0>, nullptr},
    {"current_minute", GetTimePart<&std::tm::tm_min, 0>, nullptr},
    {"current_second", GetTimePart<&std::tm::tm_sec, 0>, nullptr},
    {"event_type", GetEventType, nullptr},
    {"event_number", GetEventNumber, nullptr},
    {"event_object", GetEventObject, nullptr},
    {"event_action", GetZero, nullptr},
    {"error_occurred", GetErrorOccurred, SetErrorOccurred},
    {"error_last", GetErrorLast, SetErrorLast},
    {"application_surface", GetApplicationSurface, nullptr},
    {"font_texture_page_size", GetFontTexturePageSize, SetFontTexturePageSize},
    {"audio_bus_main", GetAudioBusMain, nullptr},
};

} // namespace

// The order of the calls matters. Instance, display and layer rows go in before
// MarkInstanceBuiltinVariables, which puts the display rows with the per-instance group; the
// remaining global rows follow it. Constants are marked by name, so their rows must be registered
// first.
void InitBuiltinVariables() {
    // Finding "x", which belongs to the instance rows registered first, means the tables are
    // already in place, so a second call does nothing and no name is registered twice.
    if (FindBuiltinVariable("x") >= 0) return;
    RegisterBuiltinVariableRows(InstanceBuiltinVariableRows());
    RegisterBuiltinVariableRows(kDisplayRows);
    RegisterBuiltinVariableRows(InstanceLayerVariableRows());
    MarkInstanceBuiltinVariables();
    RegisterArgumentBuiltinVariables();
    RegisterBuiltinVariableRows(kConstantRows);
    // Their values never change (debug_mode is the launch's).
    for (const char* name : {"pointer_invalid", "pointer_null", "undefined", "NaN", "infinity"})
        MarkConstantBuiltinVariable(name);
    RegisterBuiltinVariableRows(kRoomGameRows);
    RegisterBuiltinVariableRows(kViewRows);
    RegisterInputBuiltinVariables();
    RegisterBuiltinVariableRows(kOtherGlobalRows);
    RegisterBuiltinVariableRows(kOsBuiltinVariableRows);
    RegisterBuiltinVariableRows(kRollbackVariableRows);
    LiveWallpaper_RegisterVariables();
}

// Hands out the live object, so a write through the reference skips the setters: lowering lives
// this way performs no No More Lives event. The reference stays valid across a reset, because the
// reset assigns into the same object.
BuiltinVariableGlobals& GetBuiltinVariableGlobals() {
    return g_globals;
}

// Returns score, lives, health, the show flags and the other fields to their declared defaults. No
// events are performed, even when lives or health drop to zero.
void BuiltinVariables_ResetState() {
    for (RValue* caption : {&g_globals.captionScore, &g_globals.captionLives, &g_globals.captionHealth}) {
        // Each caption may hold a shared string, so its reference is given up first. Unsetting the
        // kind and clearing the payload then leaves no stale pointer for the assignment below to
        // release a second time.
        caption->ReleaseIfCounted();
        caption->kind = VALUE_UNSET;
        caption->v64 = 0;
    }
    g_globals = BuiltinVariableGlobals{};
}

// Holds the reset by address, so run-state code can call it without knowing the type of the
// globals.
const RunStateRow kBuiltinVariablesRunState{"built-in variable globals", nullptr,
                                            &BuiltinVariables_ResetState};
