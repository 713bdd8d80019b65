// A game module for end-to-end tests: a few compiled functions handed to
// the runner through GetCompiledGameInfo, as the game module hands the
// game's. A test game data file names code entries (without bytecode) in
// this table's order, so code entry i runs entry i here:
//   0 qxl_GlobalScript_test_init   global initialisation code
//   1 qxl_Script_twice             a script: argument0 x 2
//   2 qxl_Object_obj_probe_Create_0  an event: probe_value = 7
//   3 qxl_Object_obj_probe_Step_0    an event: probe_value += 1
//   4 qxl_GlobalScript_world_check   global code: reads the object table
//     (obj_base <- obj_child <- obj_grandchild) and the script table back,
//     makes an obj_grandchild and performs its Create and Step events
//   5 qxl_Object_obj_base_Create_0   an event: prints who runs it
//   6 qxl_Object_obj_child_Step_0    an event: prints who runs it
//   7 qxl_GlobalScript_deep_check    global code: makes an obj_deep and
//     performs its User Event 0
//   8 qxl_Object_obj_deep_Other_10   an event: prints the nesting depth and
//     performs itself again (with no end: the nesting limit stops it)
//   9 qxl_GlobalScript_frames      global code: a frame callback that closes
//     the window at the fifth frame
//  10 qxl_GlobalScript_recorder_init  global code: a one-frame sprite at
//     sprite index 0
//  11 qxl_Object_obj_recorder_Create_0  an event: the one-frame sprite,
//     alarm 0 in two steps, and "recorder created"
//  12 qxl_Object_obj_recorder_event   any event: prints "event <type> <subtype>"
//  13 qxl_Object_obj_recorder_goto    the same, and in the second frame asks
//     for a change to room 0 (once per run)
//  14 qxl_Object_obj_recorder_Other_7 Animation End, once a frame (the
//     sprite has one frame): prints "frame <n>" and the event, and closes
//     the window at the fourth frame
//  15 qxl_GlobalScript_time_sources  global code: a clock of 100 ms a frame,
//     a source in frames and ones in seconds, delayed calls; each callback
//     prints the frame it runs in, and the window closes at the last one
//  16 qxl_GlobalScript_collision_init  global code: sprite 0, a 16 x 16
//     box, and sprite 1, an 8 x 8 precise mask whose only set pixels are
//     its diagonal (x == y), held by the sprite record
//  17 qxl_GlobalScript_collision_compat  the same, in the collision
//     compatibility convention
//  18 qxl_Object_obj_collider_event  a Collision event: prints
//     "collision <self's object> with <other's object> at <x>,<y>"
//  19 qxl_Object_obj_collider_bounce  the same, then reverses hspeed
//  20 qxl_Object_obj_right_Create_0  an event: hspeed 2
//  21 qxl_Object_obj_down_Create_0   an event: vspeed 1
//  22 qxl_Object_obj_clock_EndStep   an event: prints "end step <n>" and
//     "<object> at <x>,<y>" for every other instance of the room, and closes
//     the window at the third step
//  23 qxl_Object_obj_mover_Create_0  an event: move_wrap, then
//     move_and_collide from (50, 50) towards object 0 and a tiny move, each
//     printed with what it met and where it ended; then game_end (the game's
//     global code is entry 16, which installs the box sprite at index 0)
//  24 qxl_GlobalScript_sprite_builtins  global code: a three-frame 32 x 32
//     sprite "spr_probe" at index 0, then a run of sprite built-in calls,
//     each printed as "<call> = <answer>"; closes the window
// The functions reach variables and built-ins only through the ids the
// runner wrote into their name records, and print what they see through
// show_debug_message.
#include "../Platform/TimeSourceSupport.h"
#include "Core/CompiledGame.h"
#include "Core/Conversion.h"
#include "Core/Exception.h"
#include "Core/Function.h"
#include "Core/GC.h"
#include "Core/Main.h"
#include "Core/Method.h"
#include "Core/RValue.h"
#include "Core/RunState.h"
#include "Core/ScriptMain.h"
#include "Core/ValueArray.h"
#include "Core/Variable.h"
#include "Objects/CollisionShapes.h"
#include "Objects/Events.h"
#include "Objects/Instance.h"
#include "Objects/ObjectMain.h"
#include "Objects/RoomServices.h"
#include "Platform/Clock.h"
#include "Platform/Window/PlatformWindow.h"
#include "Run/Frame.h"
#include "SpriteTestSupport.h"

#include <SDL2/SDL.h>

#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

// The variable records: first the globals (global count 1), then the rest.
NameRef g_greetingCount{"greeting_count", -1};
NameRef g_probeValue{"probe_value", -1};
NameRef g_builtinVariable{"argument_count", -1};
NameRef* g_variableNames[] = {&g_greetingCount, &g_probeValue, &g_builtinVariable, nullptr};

NameRef g_showDebugMessage{"show_debug_message", 0};
NameRef g_missingBuiltin{"test_module_no_such_builtin", 0};
NameRef g_timeSourceCreate{"time_source_create", 0};
NameRef g_timeSourceStart{"time_source_start", 0};
NameRef g_timeSourceDestroy{"time_source_destroy", 0};
NameRef g_timeSourceExists{"time_source_exists", 0};
NameRef g_callLater{"call_later", 0};
NameRef g_callCancel{"call_cancel", 0};
NameRef g_moveWrap{"move_wrap", 0};
NameRef g_moveAndCollide{"move_and_collide", 0};
NameRef g_gameEnd{"game_end", 0};
NameRef g_sprite_exists{"sprite_exists", 0};
NameRef g_sprite_get_name{"sprite_get_name", 0};
NameRef g_sprite_get_number{"sprite_get_number", 0};
NameRef g_sprite_get_width{"sprite_get_width", 0};
NameRef g_sprite_get_height{"sprite_get_height", 0};
NameRef g_sprite_get_xoffset{"sprite_get_xoffset", 0};
NameRef g_sprite_get_yoffset{"sprite_get_yoffset", 0};
NameRef g_sprite_set_offset{"sprite_set_offset", 0};
NameRef g_sprite_set_speed{"sprite_set_speed", 0};
NameRef g_sprite_get_speed{"sprite_get_speed", 0};
NameRef g_sprite_get_speed_type{"sprite_get_speed_type", 0};
NameRef g_sprite_delete{"sprite_delete", 0};
NameRef* g_builtinNames[] = {
    &g_showDebugMessage,   &g_missingBuiltin,        &g_timeSourceCreate,  &g_timeSourceStart,
    &g_timeSourceDestroy,  &g_timeSourceExists,      &g_callLater,         &g_callCancel,
    &g_moveWrap,           &g_moveAndCollide,        &g_gameEnd,           &g_sprite_exists,
    &g_sprite_get_name,    &g_sprite_get_number,     &g_sprite_get_width,  &g_sprite_get_height,
    &g_sprite_get_xoffset, &g_sprite_get_yoffset,    &g_sprite_set_offset, &g_sprite_set_speed,
    &g_sprite_get_speed,   &g_sprite_get_speed_type, &g_sprite_delete,     nullptr};

NameRef g_twiceRef{"qxl_Script_twice", 100001};

void Print(CInstance* self, CInstance* other, const char* text) {
    RValueHolder message;
    CreateStringValue(&message, text);
    RValue* args[] = {&message};
    RValueHolder ignored;
    CallBuiltinByIndex(self, other, ignored, 1, g_showDebugMessage.id, args);
}

double ReadNumber(CInstance* self, const NameRef& ref) {
    RValueHolder value;
    if (!GetObjectVariable(AsObject(self), ref.id, static_cast<int32_t>(0x80000000u), &value, false, false))
        return -1.0;
    return value.kind == VALUE_REAL ? value.val : -1.0;
}

void WriteNumber(CInstance* self, const NameRef& ref, double number) {
    const RValue value = MakeRealValue(number);
    SetObjectVariable(AsObject(self), ref.id, static_cast<int32_t>(0x80000000u), &value);
}

RValue& qxl_Script_twice(CInstance* self, CInstance* other, RValue& result, int argc, RValue** args) {
    ScriptEntryScope scope(self, "qxl_Script_twice", 1);
    (void)other;
    SetUndefined(result);
    const double input = argc > 0 && args[0]->kind == VALUE_REAL ? args[0]->val : 0.0;
    result = MakeRealValue(input * 2.0);
    return result;
}

RValue& qxl_GlobalScript_test_init(CInstance* self, CInstance* other, RValue& result, int, RValue**) {
    ScriptEntryScope scope(self, "qxl_GlobalScript_test_init", 1);
    SetUndefined(result);
    char line[256];
    std::snprintf(line, sizeof line,
                  "ids: greeting_count=%d probe_value=%d argument_count=%d show_debug_message=%s missing=%d",
                  g_greetingCount.id, g_probeValue.id, g_builtinVariable.id,
                  g_showDebugMessage.id >= 0 ? "found" : "missing", g_missingBuiltin.id);
    Print(self, other, line);
    scope.Line(2);
    WriteNumber(self, g_greetingCount, 3);
    std::snprintf(line, sizeof line, "greeting_count=%g", ReadNumber(self, g_greetingCount));
    Print(self, other, line);
    scope.Line(3);
    RValue argument = MakeRealValue(21);
    RValue* args[] = {&argument};
    RValueHolder doubled;
    qxl_Script_twice(self, other, doubled, 1, args);
    std::snprintf(line, sizeof line, "twice(21)=%g twice ref=%d", doubled.val, g_twiceRef.id);
    Print(self, other, line);
    return result;
}

void qxl_Object_obj_probe_Create_0(CInstance* self, CInstance* other) {
    ScriptEntryScope scope(self, "qxl_Object_obj_probe_Create_0", 1);
    WriteNumber(self, g_probeValue, 7);
    char line[64];
    std::snprintf(line, sizeof line, "probe create: probe_value=%g", ReadNumber(self, g_probeValue));
    Print(self, other, line);
}

void qxl_Object_obj_probe_Step_0(CInstance* self, CInstance* other) {
    ScriptEntryScope scope(self, "qxl_Object_obj_probe_Step_0", 1);
    WriteNumber(self, g_probeValue, ReadNumber(self, g_probeValue) + 1);
    char line[64];
    std::snprintf(line, sizeof line, "probe step: probe_value=%g", ReadNumber(self, g_probeValue));
    Print(self, other, line);
}

// The name of an object index, "-" for none.
const char* NameOf(int32_t index) {
    const char* name = index >= 0 ? GetObjectName(index) : nullptr;
    return name != nullptr ? name : "-";
}

// Prints one event's view of the dispatch: the instance's object, the
// object that owns the running event and the nesting depth.
void PrintEventView(CInstance* self, CInstance* other, const char* label) {
    char line[160];
    std::snprintf(line, sizeof line, "%s: object=%s event_object=%s type=%d subtype=%d depth=%d", label,
                  NameOf(self->GetObjectIndex()), NameOf(CurrentEventObject), CurrentEventType,
                  CurrentEventSubtype, EventNestingDepth);
    Print(self, other, line);
}

// Events run only in a running room; the global code runs before the first
// room, so these checks run in the placeholder room and leave it after.
class PlaceholderRoomScope {
public:
    PlaceholderRoomScope() { Room_SetCurrent(true); }
    ~PlaceholderRoomScope() { Room_SetCurrent(false); }
    PlaceholderRoomScope(const PlaceholderRoomScope&) = delete;
    PlaceholderRoomScope& operator=(const PlaceholderRoomScope&) = delete;
};

RValue& qxl_GlobalScript_world_check(CInstance* self, CInstance* other, RValue& result, int, RValue**) {
    ScriptEntryScope scope(self, "qxl_GlobalScript_world_check", 1);
    SetUndefined(result);
    char line[256];
    for (const char* name : {"obj_base", "obj_child", "obj_grandchild"}) {
        const int32_t index = FindObjectIndexByName(name);
        const CObjectResource* object = FindObjectByIndex(index);
        std::snprintf(line, sizeof line, "object %s: index=%d parent=%s", name, index,
                      object != nullptr ? NameOf(object->m_parentIndex) : "?");
        Print(self, other, line);
    }
    const int32_t grandchild = FindObjectIndexByName("obj_grandchild");
    const CObjectResource* record = FindObjectByIndex(grandchild);
    if (record != nullptr) {
        const CEvent* create = record->FindEvent(kEventTypeCreate, 0);
        const CEvent* step = record->FindEvent(kEventTypeStep, kEventSubtypeStep);
        std::snprintf(line, sizeof line, "obj_grandchild events: create owner=%s step owner=%s",
                      NameOf(create != nullptr ? create->m_owner : -1),
                      NameOf(step != nullptr ? step->m_owner : -1));
        Print(self, other, line);
    }
    std::snprintf(line, sizeof line, "script twice: id=%d", Script_FindId("twice"));
    Print(self, other, line);

    scope.Line(2);
    PlaceholderRoomScope room;
    CInstance* instance = CreateInstance(grandchild);
    PerformEventOn(instance, instance, kEventTypeCreate, 0);
    PerformEventOn(instance, instance, kEventTypeStep, kEventSubtypeStep);
    std::snprintf(line, sizeof line, "after the events: depth=%d event_object=%d", EventNestingDepth,
                  CurrentEventObject);
    Print(self, other, line);
    return result;
}

void qxl_Object_obj_base_Create_0(CInstance* self, CInstance* other) {
    ScriptEntryScope scope(self, "qxl_Object_obj_base_Create_0", 1);
    PrintEventView(self, other, "base create");
}

void qxl_Object_obj_child_Step_0(CInstance* self, CInstance* other) {
    ScriptEntryScope scope(self, "qxl_Object_obj_child_Step_0", 1);
    PrintEventView(self, other, "child step");
}

RValue& qxl_GlobalScript_deep_check(CInstance* self, CInstance*, RValue& result, int, RValue**) {
    ScriptEntryScope scope(self, "qxl_GlobalScript_deep_check", 1);
    SetUndefined(result);
    PlaceholderRoomScope room;
    CInstance* instance = CreateInstance(FindObjectIndexByName("obj_deep"));
    PerformEventOn(instance, instance, kEventTypeOther, kEventSubtypeUserBase);
    return result;
}

void qxl_Object_obj_deep_Other_10(CInstance* self, CInstance* other) {
    ScriptEntryScope scope(self, "qxl_Object_obj_deep_Other_10", 1);
    char line[48];
    std::snprintf(line, sizeof line, "deep: depth=%d", EventNestingDepth);
    Print(self, other, line);
    PerformEvent(self, other, self->GetObjectIndex(), kEventTypeOther, kEventSubtypeUserBase);
}

// A close event for the window (the way a user closes it), which ends the
// main loop.
void PostWindowClose() {
    SDL_Event event{};
    event.type = SDL_WINDOWEVENT;
    event.window.event = SDL_WINDOWEVENT_CLOSE;
    event.window.windowID = SDL_GetWindowID(PlatformWindow_Handle());
    SDL_PushEvent(&event);
}

// The frame body of the window test: the input step of each frame, a line
// per frame, and at the fifth the window closes.
constexpr int32_t kFramesBeforeClose = 5;
void CloseAfterFrames(void* arg) {
    int32_t& frames = *static_cast<int32_t*>(arg);
    FramePhase_IO();
    ++frames;
    std::printf("frame %d\n", frames);
    std::fflush(stdout);
    if (frames == kFramesBeforeClose) PostWindowClose();
}

RValue& qxl_GlobalScript_frames(CInstance*, CInstance*, RValue& result, int, RValue**) {
    *static_cast<int32_t*>(GetFrameCallbackArg()) = 0;
    SetFrameCallback(&CloseAfterFrames);
    return result;
}

// The step's recorder.
int32_t g_recordedFrames = 0;
bool g_changeAsked = false;
constexpr int32_t kRecordedFrames = 4;

void PrintEvent() {
    std::printf("event %d %d\n", CurrentEventType, CurrentEventSubtype);
    std::fflush(stdout);
}

RValue& qxl_GlobalScript_recorder_init(CInstance*, CInstance*, RValue& result, int, RValue**) {
    sprite_test::Enter(0, sprite_test::New());
    return result;
}

void qxl_Object_obj_recorder_Create_0(CInstance* self, CInstance*) {
    self->SetSpriteIndex(0);
    self->SetAlarm(0, 2);
    std::printf("recorder created\n");
    std::fflush(stdout);
}

void qxl_Object_obj_recorder_event(CInstance*, CInstance*) {
    PrintEvent();
}

void qxl_Object_obj_recorder_goto(CInstance*, CInstance*) {
    PrintEvent();
    if (g_recordedFrames != 2 || g_changeAsked) return;
    g_changeAsked = true;
    RoomChangeRequest = 0;
    std::printf("room change asked\n");
    std::fflush(stdout);
}

void qxl_Object_obj_recorder_Other_7(CInstance*, CInstance*) {
    ++g_recordedFrames;
    std::printf("frame %d\n", g_recordedFrames);
    PrintEvent();
    if (g_recordedFrames == kRecordedFrames) PostWindowClose();
}

// The time-source game: every frame is 100 ms of the clock (frame k reads
// (k + 1) x 100 ms), so the sources fire in fixed frames.
constexpr int64_t kFrameMicros = 100000;
int64_t FrameClock() {
    return Timing_StartCounter() + (GetFrameTiming().frameCounter + 1) * kFrameMicros;
}
// The pacing sleeps real time: a precise sleep would wait for this clock.
void RealTimeSleep(int64_t micros, bool) {
    Timing_SleepFor(micros);
}

RValue CallTimeBuiltin(const NameRef& ref, std::initializer_list<RValue> values) {
    std::vector<RValue> args(values);
    std::vector<RValue*> pointers;
    for (RValue& arg : args)
        pointers.push_back(&arg);
    RValue result = MakeRealValue(0);
    CInstance* global = AsInstance(g_pGlobalObject);
    CallBuiltinByIndex(global, global, result, static_cast<int>(pointers.size()), ref.id, pointers.data());
    return result;
}

// An array value of the numbers (the caller releases it).
RValue NumberArray(std::initializer_list<double> numbers) {
    RValue array = MakeRealValue(0);
    array.kind = VALUE_ARRAY;
    array.pArray = CreateArray();
    int index = 0;
    for (double number : numbers) {
        const RValue value = MakeRealValue(number);
        SetArrayElement(&array, &value, nullptr, index++);
    }
    return array;
}

RValue Method(ScriptFunction routine) {
    RValue value = MakeRealValue(0);
    MakeMethodValue(&value, routine, nullptr);
    return value;
}

void PrintFrame(const char* what) {
    const std::string line =
        std::string(what).append(" at frame ").append(std::to_string(GetFrameTiming().frameCounter + 1));
    CInstance* global = AsInstance(g_pGlobalObject);
    Print(global, global, line.c_str());
}

RValue g_loopCall;
int32_t g_loopCalls = 0;
int32_t g_framesCalls = 0;

RValue& TimeFramesCallback(CInstance*, CInstance*, RValue& result, int, RValue**) {
    PrintFrame("frames source");
    if (++g_framesCalls < 2) return result;
    SDL_Event event{};
    event.type = SDL_WINDOWEVENT;
    event.window.event = SDL_WINDOWEVENT_CLOSE;
    event.window.windowID = SDL_GetWindowID(PlatformWindow_Handle());
    SDL_PushEvent(&event);
    return result;
}
RValue& TimeSecondsCallback(CInstance*, CInstance*, RValue& result, int argc, RValue** args) {
    char what[48];
    std::snprintf(what, sizeof what, "seconds source (%g)", argc > 0 ? args[0]->val : -1.0);
    PrintFrame(what);
    return result;
}
RValue& TimeOnceCallback(CInstance*, CInstance*, RValue& result, int, RValue**) {
    PrintFrame("call_later once");
    return result;
}
RValue& TimeLoopCallback(CInstance*, CInstance*, RValue& result, int, RValue**) {
    PrintFrame("call_later loop");
    if (++g_loopCalls == 3) CallTimeBuiltin(g_callCancel, {g_loopCall});
    return result;
}

RValue& qxl_GlobalScript_time_sources(CInstance* self, CInstance* other, RValue& result, int, RValue**) {
    ScriptEntryScope scope(self, "qxl_GlobalScript_time_sources", 1);
    SetUndefined(result);
    Timing_SetSource(TimeSourceOf<&FrameClock, &RealTimeSleep>());
    constexpr double kGame = 1;
    constexpr double kGlobal = 0;
    constexpr double kSeconds = 0;
    constexpr double kFrames = 1;
    // Period 3 frames, twice, under the game source; period 0.25 s, twice,
    // with the argument 7, under the global source.
    RValueHolder none(NumberArray({}));
    RValueHolder seven(NumberArray({7}));
    RValue frames =
        CallTimeBuiltin(g_timeSourceCreate, {MakeRealValue(kGame), MakeRealValue(3), MakeRealValue(kFrames),
                                             Method(&TimeFramesCallback), none, MakeRealValue(2)});
    RValue seconds = CallTimeBuiltin(g_timeSourceCreate,
                                     {MakeRealValue(kGlobal), MakeRealValue(0.25), MakeRealValue(kSeconds),
                                      Method(&TimeSecondsCallback), seven, MakeRealValue(2)});
    // Period 0.25 s, once, with the argument 8, under the game source: it
    // counts the step's frame delta.
    RValueHolder eight(NumberArray({8}));
    RValue gameSeconds =
        CallTimeBuiltin(g_timeSourceCreate, {MakeRealValue(kGame), MakeRealValue(0.25),
                                             MakeRealValue(kSeconds), Method(&TimeSecondsCallback), eight});
    CallTimeBuiltin(g_timeSourceStart, {frames});
    CallTimeBuiltin(g_timeSourceStart, {seconds});
    CallTimeBuiltin(g_timeSourceStart, {gameSeconds});
    CallTimeBuiltin(g_callLater, {MakeRealValue(1), MakeRealValue(kFrames), Method(&TimeOnceCallback)});
    g_loopCall = CallTimeBuiltin(
        g_callLater, {MakeRealValue(1), MakeRealValue(kFrames), Method(&TimeLoopCallback), MakeRealValue(1)});
    // Misuse: the console lines of the manager.
    CallTimeBuiltin(g_timeSourceDestroy, {MakeRealValue(kGlobal)});
    CallTimeBuiltin(g_timeSourceStart, {MakeRealValue(99)});
    char line[96];
    std::snprintf(line, sizeof line, "exists: 0=%g 1=%g 2=%g",
                  CallTimeBuiltin(g_timeSourceExists, {MakeRealValue(0)}).val,
                  CallTimeBuiltin(g_timeSourceExists, {MakeRealValue(1)}).val,
                  CallTimeBuiltin(g_timeSourceExists, {MakeRealValue(2)}).val);
    Print(self, other, line);
    try {
        CallTimeBuiltin(g_timeSourceCreate, {MakeRealValue(kGame), MakeRealValue(1), MakeRealValue(2),
                                             Method(&TimeOnceCallback)});
    } catch (const VVQXLException& error) {
        std::snprintf(line, sizeof line, "refused: %s", error.what());
        Print(self, other, line);
    }
    return result;
}

// The collision games: a box sprite and a precise one whose mask is a
// diagonal line.
constexpr int32_t kPreciseSize = 8;

void InstallCollisionSprites() {
    CSprite& box = sprite_test::Enter(0, sprite_test::New());
    box.width = box.height = 16;
    box.bbox_right = box.bbox_bottom = 15.0f;
    CSprite& precise = sprite_test::Enter(1, sprite_test::New({.collisionKind = kSpriteCollisionPrecise}));
    precise.width = precise.height = kPreciseSize;
    precise.bbox_right = precise.bbox_bottom = kPreciseSize - 1.0f;
    // One byte a row, the leftmost pixel in the top bit.
    uint8_t diagonal[kPreciseSize];
    for (int32_t row = 0; row < kPreciseSize; ++row)
        diagonal[row] = static_cast<uint8_t>(0x80u >> row);
    sprite_test::GiveMask(precise, diagonal, kPreciseSize);
}

RValue& qxl_GlobalScript_collision_init(CInstance*, CInstance*, RValue& result, int, RValue**) {
    InstallCollisionSprites();
    return result;
}

RValue& qxl_GlobalScript_collision_compat(CInstance*, CInstance*, RValue& result, int, RValue**) {
    InstallCollisionSprites();
    CollisionCompatibilityMode = true;
    return result;
}

void PrintCollision(CInstance* self, CInstance* other) {
    std::printf("collision %s with %s at %g,%g\n", NameOf(self->GetObjectIndex()),
                NameOf(other->GetObjectIndex()), self->x, self->y);
    std::fflush(stdout);
}

void qxl_Object_obj_collider_event(CInstance* self, CInstance* other) {
    PrintCollision(self, other);
}

void qxl_Object_obj_collider_bounce(CInstance* self, CInstance* other) {
    PrintCollision(self, other);
    self->SetHSpeed(-self->hspeed);
}

void qxl_Object_obj_right_Create_0(CInstance* self, CInstance*) {
    self->SetHSpeed(2.0f);
}

void qxl_Object_obj_down_Create_0(CInstance* self, CInstance*) {
    self->SetVSpeed(1.0f);
}

constexpr int32_t kCollisionSteps = 3;
int32_t g_collisionSteps = 0;

void qxl_Object_obj_clock_EndStep(CInstance* self, CInstance*) {
    std::printf("end step %d\n", ++g_collisionSteps);
    for (CInstance* instance = Room_GetFirstActive(); instance != nullptr; instance = instance->m_pNextActive)
        if (instance != self)
            std::printf("%s at %g,%g\n", NameOf(instance->GetObjectIndex()), instance->x, instance->y);
    std::fflush(stdout);
    if (g_collisionSteps == kCollisionSteps) PostWindowClose();
}

// The motion game (its box sprite is the collision games' sprite 0).

// Calls the built-in on self with the numbers; the result goes to result.
void CallOnSelf(CInstance* self, const NameRef& ref, std::initializer_list<double> numbers, RValue& result) {
    std::vector<RValue> args;
    for (const double number : numbers)
        args.push_back(MakeRealValue(number));
    std::vector<RValue*> pointers;
    for (RValue& arg : args)
        pointers.push_back(&arg);
    CallBuiltinByIndex(self, self, result, static_cast<int>(pointers.size()), ref.id, pointers.data());
}

// "<label> met <n> at <x>,<y>": the length of the result array.
void PrintMoveResult(CInstance* self, const char* label, RValue& met) {
    char line[128];
    const int32_t count = met.kind == VALUE_ARRAY && met.pArray != nullptr ? met.pArray->length : -1;
    std::snprintf(line, sizeof line, "%s met %d at %g,%g", label, count, self->x, self->y);
    Print(self, self, line);
}

void qxl_Object_obj_mover_Create_0(CInstance* self, CInstance*) {
    RValueHolder ignored;
    char line[64];
    CallOnSelf(self, g_moveWrap, {1, 0, 0}, ignored);
    std::snprintf(line, sizeof line, "wrapped to %g", self->x);
    Print(self, self, line);
    self->SetPosition(50, 50);
    RValueHolder met;
    CallOnSelf(self, g_moveAndCollide, {100, 100, 0, 10}, met);
    PrintMoveResult(self, "slide", met);
    CallOnSelf(self, g_moveAndCollide, {0.000001, 0.000001, 0}, met);
    PrintMoveResult(self, "tiny", met);
    CallOnSelf(self, g_gameEnd, {}, ignored);
}

// The sprite built-ins game.

void qxl_GlobalScript_sprite_builtins_body() {
    CSprite& probe = sprite_test::Enter(0, sprite_test::New({.frames = 3}));
    probe.width = probe.height = 32;
    Sprite_SetEntry(0, &probe, "spr_probe");
    const struct {
        const NameRef& builtin;
        std::initializer_list<double> args;
    } calls[] = {
        {g_sprite_exists, {0}},
        {g_sprite_exists, {4}},
        {g_sprite_get_name, {0}},
        {g_sprite_get_number, {0}},
        {g_sprite_get_width, {0}},
        {g_sprite_get_height, {0}},
        {g_sprite_set_offset, {0, 16, 8}},
        {g_sprite_get_xoffset, {0}},
        {g_sprite_get_yoffset, {0}},
        {g_sprite_set_speed, {0, 12, 1}},
        {g_sprite_get_speed, {0}},
        {g_sprite_get_speed_type, {0}},
        {g_sprite_delete, {0}},
        {g_sprite_get_width, {0}},
        {g_sprite_get_name, {0}},
    };
    CInstance* global = AsInstance(g_pGlobalObject);
    for (const auto& call : calls) {
        RValueHolder answer;
        CallOnSelf(global, call.builtin, call.args, answer);
        std::string shown;
        for (const double arg : call.args)
            shown.append(shown.empty() ? "" : ",").append(std::to_string(static_cast<int>(arg)));
        if ((answer.kind & KIND_MASK) == VALUE_STRING)
            std::printf("%s(%s) = %s\n", call.builtin.name, shown.c_str(), RValueGetCString(&answer));
        else if ((answer.kind & KIND_MASK) == VALUE_UNDEFINED)
            std::printf("%s(%s) = undefined\n", call.builtin.name, shown.c_str());
        else
            std::printf("%s(%s) = %g\n", call.builtin.name, shown.c_str(), RValueToReal(&answer));
    }
    std::fflush(stdout);
    PostWindowClose();
}

RValue& qxl_GlobalScript_sprite_builtins(CInstance*, CInstance*, RValue& result, int, RValue**) {
    qxl_GlobalScript_sprite_builtins_body();
    return result;
}

CompiledFunction g_functions[] = {
    {"qxl_GlobalScript_test_init", qxl_GlobalScript_test_init, nullptr},
    {"qxl_Script_twice", qxl_Script_twice, &g_twiceRef},
    {"qxl_Object_obj_probe_Create_0", qxl_Object_obj_probe_Create_0, nullptr},
    {"qxl_Object_obj_probe_Step_0", qxl_Object_obj_probe_Step_0, nullptr},
    {"qxl_GlobalScript_world_check", qxl_GlobalScript_world_check, nullptr},
    {"qxl_Object_obj_base_Create_0", qxl_Object_obj_base_Create_0, nullptr},
    {"qxl_Object_obj_child_Step_0", qxl_Object_obj_child_Step_0, nullptr},
    {"qxl_GlobalScript_deep_check", qxl_GlobalScript_deep_check, nullptr},
    {"qxl_Object_obj_deep_Other_10", qxl_Object_obj_deep_Other_10, nullptr},
    {"qxl_GlobalScript_frames", qxl_GlobalScript_frames, nullptr},
    {"qxl_GlobalScript_recorder_init", qxl_GlobalScript_recorder_init, nullptr},
    {"qxl_Object_obj_recorder_Create_0", qxl_Object_obj_recorder_Create_0, nullptr},
    {"qxl_Object_obj_recorder_event", qxl_Object_obj_recorder_event, nullptr},
    {"qxl_Object_obj_recorder_goto", qxl_Object_obj_recorder_goto, nullptr},
    {"qxl_Object_obj_recorder_Other_7", qxl_Object_obj_recorder_Other_7, nullptr},
    {"qxl_GlobalScript_time_sources", qxl_GlobalScript_time_sources, nullptr},
    {"qxl_GlobalScript_collision_init", qxl_GlobalScript_collision_init, nullptr},
    {"qxl_GlobalScript_collision_compat", qxl_GlobalScript_collision_compat, nullptr},
    {"qxl_Object_obj_collider_event", qxl_Object_obj_collider_event, nullptr},
    {"qxl_Object_obj_collider_bounce", qxl_Object_obj_collider_bounce, nullptr},
    {"qxl_Object_obj_right_Create_0", qxl_Object_obj_right_Create_0, nullptr},
    {"qxl_Object_obj_down_Create_0", qxl_Object_obj_down_Create_0, nullptr},
    {"qxl_Object_obj_clock_EndStep", qxl_Object_obj_clock_EndStep, nullptr},
    {"qxl_Object_obj_mover_Create_0", qxl_Object_obj_mover_Create_0, nullptr},
    {"qxl_GlobalScript_sprite_builtins", qxl_GlobalScript_sprite_builtins, nullptr},
};

} // namespace

uint8_t GetCompiledGameInfo(CompiledGameInfo* info) {
    info->gameData = nullptr;
    info->gameDataSize = 0;
    info->globalVariableCount = 1;
    info->instanceVariableCount = 3;
    info->functionCount = static_cast<int32_t>(sizeof g_functions / sizeof g_functions[0]);
    info->variableNames = g_variableNames;
    info->builtinNames = g_builtinNames;
    info->functions = g_functions;
    info->traceHead = &g_ScriptTraceHead;
    return 0;
}
