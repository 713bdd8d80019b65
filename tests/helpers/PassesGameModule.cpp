// A game module for the end-to-end tests of the step's event passes: its
// events print what they receive, and a driver object feeds the window
// synthetic keyboard and mouse events between frames (through SDL's event
// queue, as a user's input arrives). A test game data file names code
// entries (without bytecode) in this table's order:
//   0 qxl_GlobalScript_passes_init   global code: a 32 x 32 sprite at index 0
//   1 qxl_Object_obj_driver_Step_1   Begin Step: prints "frame <n>"; view 0
//     of the room gives up the camera its view entry made
//   2 qxl_Object_obj_driver_Step_2   End Step: the input of the next frame;
//     closes the window after the tenth frame
//   3 qxl_Object_obj_passes_event    any event: "event <type> <subtype> <object>"
//   4 qxl_Object_obj_alarm_Create_0  alarms 0, 1 and 2 set to 1, 0 and 3
//   5 qxl_Object_obj_alarm_Alarm_0   prints, and makes one obj_alarm_made
//   6 qxl_Object_obj_made_Create_0   alarm 0 set to 1
//   7 qxl_Object_obj_mover_Step_0    moves the instance in and out of the
//     room by frame
#include "Core/CompiledGame.h"
#include "Core/Main.h"
#include "Core/RunState.h"
#include "Objects/Events.h"
#include "Objects/Instance.h"
#include "Objects/ObjectMain.h"
#include "Objects/RoomServices.h"
#include "Platform/Window/PlatformWindow.h"
#include "Room/RoomMain.h"
#include "SpriteTestSupport.h"

#include <SDL2/SDL.h>

#include <cstdio>

namespace {

NameRef* g_variableNames[] = {nullptr};
NameRef* g_builtinNames[] = {nullptr};

int32_t g_frame = 0;

void PrintLine(const char* format, int32_t a, int32_t b, const char* name) {
    std::printf(format, a, b, name);
    std::fflush(stdout);
}

const char* ObjectNameOf(CInstance* self) {
    const char* name = GetObjectName(self->GetObjectIndex());
    return name != nullptr ? name : "-";
}

RValue& qxl_GlobalScript_passes_init(CInstance*, CInstance*, RValue& result, int, RValue**) {
    CSprite& sprite = sprite_test::Enter(0, sprite_test::New());
    sprite.bbox_right = 31.0f;
    sprite.bbox_bottom = 31.0f;
    return result;
}

void qxl_Object_obj_driver_Step_1(CInstance*, CInstance*) {
    if (Run_Room != nullptr) Run_Room->views[0].cameraId = -1;
    std::printf("frame %d\n", ++g_frame);
    std::fflush(stdout);
}

uint32_t WindowId() {
    return SDL_GetWindowID(PlatformWindow_Handle());
}

void PushKey(uint32_t type, SDL_Scancode scancode, SDL_Keycode key) {
    SDL_Event event{};
    event.type = type;
    event.key.windowID = WindowId();
    event.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    event.key.keysym.scancode = scancode;
    event.key.keysym.sym = key;
    SDL_PushEvent(&event);
}

void PushMotion(int32_t x, int32_t y) {
    SDL_Event event{};
    event.type = SDL_MOUSEMOTION;
    event.motion.windowID = WindowId();
    event.motion.x = x;
    event.motion.y = y;
    SDL_PushEvent(&event);
}

void PushButton(uint32_t type, uint8_t button, int32_t x, int32_t y) {
    SDL_Event event{};
    event.type = type;
    event.button.windowID = WindowId();
    event.button.button = button;
    event.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
    event.button.clicks = 1;
    event.button.x = x;
    event.button.y = y;
    SDL_PushEvent(&event);
}

// The mouse instance sits at (100, 100) with the 32 x 32 sprite.
constexpr int32_t kOverX = 116;
constexpr int32_t kOverY = 116;

void qxl_Object_obj_driver_Step_2(CInstance*, CInstance*) {
    switch (g_frame) {
    case 1:
        PushKey(SDL_KEYDOWN, SDL_SCANCODE_A, SDLK_a);
        break;
    case 3:
        PushKey(SDL_KEYUP, SDL_SCANCODE_A, SDLK_a);
        break;
    case 4:
        PushMotion(kOverX, kOverY);
        break;
    case 5:
        PushButton(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, kOverX, kOverY);
        break;
    case 6:
        PushButton(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT, kOverX, kOverY);
        break;
    case 8:
        PushButton(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, kOverX, kOverY);
        PushButton(SDL_MOUSEBUTTONUP, SDL_BUTTON_RIGHT, kOverX, kOverY);
        PushMotion(300, 300);
        break;
    case 10: {
        SDL_Event event{};
        event.type = SDL_WINDOWEVENT;
        event.window.event = SDL_WINDOWEVENT_CLOSE;
        event.window.windowID = WindowId();
        SDL_PushEvent(&event);
        break;
    }
    default:
        break;
    }
}

void qxl_Object_obj_passes_event(CInstance* self, CInstance*) {
    PrintLine("event %d %d %s\n", CurrentEventType, CurrentEventSubtype, ObjectNameOf(self));
}

void qxl_Object_obj_alarm_Create_0(CInstance* self, CInstance*) {
    self->SetAlarm(0, 1);
    self->SetAlarm(1, 0);
    self->SetAlarm(2, 3);
}

void qxl_Object_obj_alarm_Alarm_0(CInstance* self, CInstance* other) {
    qxl_Object_obj_passes_event(self, other);
    CInstance* made = Run_Room->CreateInstance(0.0f, 0.0f, FindObjectIndexByName("obj_alarm_made"));
    PerformEventOn(made, made, kEventTypeCreate, 0);
}

void qxl_Object_obj_made_Create_0(CInstance* self, CInstance*) {
    self->SetAlarm(0, 1);
}

// Inside the 640 x 480 room in frames 1 and 4, outside it in 2, 3 and from 5.
void qxl_Object_obj_mover_Step_0(CInstance* self, CInstance*) {
    const float xs[] = {320.0f, 700.0f, 800.0f, 320.0f};
    self->SetPosition(g_frame >= 1 && g_frame <= 4 ? xs[g_frame - 1] : -10.0f, self->y);
}

CompiledFunction g_functions[] = {
    {"qxl_GlobalScript_passes_init", qxl_GlobalScript_passes_init, nullptr},
    {"qxl_Object_obj_driver_Step_1", qxl_Object_obj_driver_Step_1, nullptr},
    {"qxl_Object_obj_driver_Step_2", qxl_Object_obj_driver_Step_2, nullptr},
    {"qxl_Object_obj_passes_event", qxl_Object_obj_passes_event, nullptr},
    {"qxl_Object_obj_alarm_Create_0", qxl_Object_obj_alarm_Create_0, nullptr},
    {"qxl_Object_obj_alarm_Alarm_0", qxl_Object_obj_alarm_Alarm_0, nullptr},
    {"qxl_Object_obj_made_Create_0", qxl_Object_obj_made_Create_0, nullptr},
    {"qxl_Object_obj_mover_Step_0", qxl_Object_obj_mover_Step_0, nullptr},
};

} // namespace

uint8_t GetCompiledGameInfo(CompiledGameInfo* info) {
    info->gameData = nullptr;
    info->gameDataSize = 0;
    info->globalVariableCount = 0;
    info->instanceVariableCount = 0;
    info->functionCount = static_cast<int32_t>(sizeof g_functions / sizeof g_functions[0]);
    info->variableNames = g_variableNames;
    info->builtinNames = g_builtinNames;
    info->functions = g_functions;
    info->traceHead = &g_ScriptTraceHead;
    return 0;
}
