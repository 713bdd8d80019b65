// The keyboard, mouse and touch input state: the input area's interface.
//
// Two records: InputIntake, written by the window's input messages whenever
// they are pumped (IntakeSink), and InputState, which IO_StartStep makes from
// the intake once at the start of every step and which everything else reads
// for the whole step. Pressed and released therefore describe what happened
// since the previous step; a press and a release between two steps are both
// seen. Keys are the codes 0 to 255 (left and right Shift, Ctrl and Alt count
// both as the shared code and as the side code); mouse devices 0 to 9 are the
// mouse and the touches (a touch in pointer slot n is device n; the mouse is
// device 0 unless its left button took another slot); buttons 1 to 5.
// Main thread only.
#pragma once

#include "Platform/Input/SdlInput.h"
#include "Platform/RunStateRow.h"

#include <cstdint>

inline constexpr int32_t kInputKeys = 256;
inline constexpr int32_t kMouseDevices = 10;
inline constexpr int32_t kMouseButtons = 5;
inline constexpr int32_t kPointerSlots = 128;
inline constexpr int32_t kKeyboardStringUnits = 1025;
inline constexpr int32_t kPointerJustDown = static_cast<int32_t>(0x80000003u);
inline constexpr int32_t kPointerHeld = static_cast<int32_t>(0x80000002u);

struct PointerSlot {
    int32_t state; // in use while negative: kPointerJustDown, kPointerHeld; 0 free
    int32_t x, y;
    int32_t pointerId; // 0 the mouse's slot, -1 once released
    bool InUse() const { return state < 0; }
};

inline constexpr int32_t kVirtualKeyCount = 128;
inline constexpr int16_t kVirtualKeyInUse = 1;
inline constexpr int16_t kVirtualKeyVisible = 2;

// An on-screen key: a GUI rectangle [left, right) x [top, bottom) that a
// touch or the mouse presses. It presses keyCode (1 to 255) or, with key
// code 0, mouseButton (1 to 5) of device 0.
struct VirtualKey {
    int16_t flags; // kVirtualKeyInUse, kVirtualKeyVisible
    int16_t index; // its position in the table
    int32_t left, top, right, bottom, width, height;
    int32_t reserved[2];
    int32_t keyCode;
    int32_t mouseButton;
};

struct InputIntake {
    PointerSlot pointers[kPointerSlots];
    bool wheelUp, wheelDown;
    int32_t touchDown[kMouseDevices];
    int32_t previousTouchDown[kMouseDevices];
    int32_t lastChar;
    int32_t keyboardString[kKeyboardStringUnits];
    int32_t previousKey, lastKey, currentKey;
    bool keyHeld[kInputKeys], keyReleased[kInputKeys], keyPressed[kInputKeys];
    int32_t lastButton, button;
    bool buttonHeld[kMouseButtons], buttonReleased[kMouseButtons], buttonPressed[kMouseButtons];
    float wheelDeltaX, wheelDeltaY;
    int32_t mouseX, mouseY;
    bool seed;
};

struct InputState {
    int32_t mouseX, mouseY;
    int32_t cursorScreenX, cursorScreenY;
    int32_t lastKey, currentKey;
    int32_t lastChar;
    int32_t keyboardStringLength; // shared with the intake
    int32_t keyboardString[kKeyboardStringUnits];
    int32_t deviceX[kMouseDevices], deviceY[kMouseDevices];
    int32_t lastButton[kMouseDevices], button[kMouseDevices];
    bool keyHeld[kInputKeys], keyReleased[kInputKeys], keyPressed[kInputKeys];
    bool buttonHeld[kMouseDevices][kMouseButtons];
    bool buttonReleased[kMouseDevices][kMouseButtons];
    bool buttonPressed[kMouseDevices][kMouseButtons];
    bool wheelUp[kMouseDevices], wheelDown[kMouseDevices];
    float wheelDeltaX[kMouseDevices], wheelDeltaY[kMouseDevices];
    bool anyKeyPressed, anyKeyReleased, anyKeyHeld;
    bool mouseLocked;
    int32_t mouseDeltaX, mouseDeltaY;
    int32_t lockSettleSteps;
    int32_t previousMouseX, previousMouseY;
    int32_t keyMap[kInputKeys];
    PointerSlot pointers[kPointerSlots];
    // Every virtual-key loop runs over the first virtualKeyCount records
    // (kVirtualKeyCount from IO_Init; a loaded save game may give fewer).
    int32_t virtualKeyCount;
    VirtualKey virtualKeys[kVirtualKeyCount];
    // Which keys a pointer hit in the previous step: all 128 respond.
    uint32_t previousHitBits[kVirtualKeyCount / 32];
};

extern InputIntake g_InputIntake;
extern InputState g_InputState;

// Both records back to program start (zero, key map identity, seed set) and
// no key held down by the game; test fixtures and a new run. The routines the
// areas above set stay.
void ResetInputArea();
extern const RunStateRow kInputRunState;

// Intake (the window's input messages). The modifier mask is not used.
void IO_KeyDownEvent(int32_t key, int32_t modifiers, bool repeat);
void IO_KeyUpEvent(int32_t key, int32_t modifiers);
void IO_CharEvent(int32_t character);
void IO_MouseDownEvent(int32_t button, int32_t x, int32_t y);
void IO_MouseUpEvent(int32_t button, int32_t x, int32_t y);
void IO_WheelUpEvent();
void IO_WheelDownEvent();

// The window's input messages handed to the intake (the SDL layer's sink).
InputEventSink& IntakeSink();
// Called with the context given with it when Return goes down (not a
// repeat) while Alt is held; the key is taken as input as well. The window
// sets it; null removes it. A reset of the input area keeps it.
using AltEnterRoutine = void (*)(void* context);
void IO_SetAltEnterRoutine(AltEnterRoutine routine, void* context);
// Maps a window point (x, y) to other coordinates (*mx, *my), called with the
// context given with it.
using WindowPointMapping = void (*)(void* context, int32_t x, int32_t y, int32_t* mx, int32_t* my);
// Maps a window point of a mouse device to the room. The window area sets it;
// null leaves points in the window. A reset of the input area keeps it.
void IO_SetMouseToRoomMapping(WindowPointMapping mapping, void* context);
// The room position of mouse device 0 to 9 (0 for other devices); the window
// position while no room runs.
int32_t IO_MouseX(int32_t device);
int32_t IO_MouseY(int32_t device);

// Hands the window's input messages queued so far to the intake (what the
// built-ins that pump messages do before they clear input).
void IO_PumpMessages();
// Key map := identity.
void ResetKeyMapping();

// Life cycle and step.
void IO_Init();
void IO_StartStep();
void IO_UpdateDevices();
void IO_End();

// Reads; out-of-range arguments give false or 0.
bool IO_KeyDown(int32_t key);
bool IO_KeyPressed(int32_t key);
bool IO_KeyReleased(int32_t key);
bool IsMouseButtonDown(int32_t button, int32_t device);
bool IsMouseButtonPressed(int32_t button, int32_t device);
bool IsMouseButtonReleased(int32_t button, int32_t device);
// The button rule of the mouse-button built-ins: button 0 answers 1 when
// none of the buttons 1 to 5 is in the state on the device, 1 to 5 that
// button's state, -1 whether any is; any other button answers 0.
enum class MouseButtonQuery { kDown, kPressed, kReleased };
int32_t CheckMouseButton(MouseButtonQuery query, int32_t button, int32_t device);
bool IO_WheelUp(int32_t device);
bool IO_WheelDown(int32_t device);
float IO_WheelDeltaX(int32_t device);
float IO_WheelDeltaY(int32_t device);
int32_t GetMouseButton(int32_t device);
int32_t GetMouseLastButton(int32_t device);
int32_t GetCurrentKey();
int32_t GetLastKey();
int32_t GetLastChar();
// UTF-8 text in a buffer owned here, valid until the next call.
const char* GetKeyboardString();
int32_t MapKey(int32_t key);
int32_t GetMouseWindowX();
int32_t GetMouseWindowY();
int32_t GetMouseDeltaX();
int32_t GetMouseDeltaY();
bool IsMouseLocked();
int32_t WideStrLen32(const int32_t* text);

// Writes (built-in variable setters and built-ins).
void SetCurrentKey(int32_t key);
void SetLastKey(int32_t key);
void SetLastChar(const char* text);
void SetKeyboardString(const char* text);
void SetMouseButton(int32_t button, int32_t device);
void SetMouseLastButton(int32_t button, int32_t device);
void SetKeyMapping(int32_t key, int32_t target);
void ClearKey(int32_t key);
void ClearKeyboardState();
void ClearMouseButton(int32_t button, int32_t device);
void ClearMouseDevice(int32_t device);
void ClearInputState();

// keyboard_key_press and keyboard_key_release: a key-down or key-up of key
// 1 to 254 handed to the runner's own intake (as the window's messages are,
// never to the desktop), the key marked simulated while it is down. IO_End
// releases every key still marked (ReleaseSimulatedKeys).
void IO_PressSimulatedKey(int32_t key);
void IO_ReleaseSimulatedKey(int32_t key);
void ReleaseSimulatedKeys();

// Virtual keys. The first record of the first count that is free, or null.
VirtualKey* VirtualKey_FindFree();
// Frees record index (0 to count - 1); others are ignored.
void VirtualKey_Delete(int32_t index);
// Frees every record (room end).
void VirtualKey_DeleteAll();
// Presses, holds and releases the keys under the pointers of this step
// (IO_StartStep runs it).
void UpdateVirtualKeys();
// Maps a window point to GUI coordinates (truncated). The program's top sets
// it; null leaves points as they are. A reset of the input area keeps it.
void IO_SetWindowToGuiMapping(WindowPointMapping mapping, void* context);

// Input recording to a file and playback from one, one frame record per step
// (the command line's -record and -playback; playback wins when both are
// given). IO_Init opens the file and IO_End closes it.
void IO_SetRecordFile(bool record, bool playback, const char* fileName);
// Whether the steps play input back from the file (they then read no device:
// no keyboard, mouse or pads).
bool IO_PlayingBackFromFile();
// The frame record's size and the record of the current state (for tests).
inline constexpr int32_t kInputFrameRecordSize = 5146;
void IO_WriteFrameRecord(unsigned char* record);
// Reads a record over the state; false (state unchanged) when the keyboard
// string has no terminator within its 1,025 units.
bool IO_ReadFrameRecord(const unsigned char* record);

// The buffer recorder that IO_StartStep drives after the live input is read:
// record is called while recording, else play while playing. Installed by the
// area that keeps the recordings; null hooks do nothing.
struct InputRecorderHooks {
    bool (*recording)();
    bool (*playing)();
    void (*record)();
    void (*play)();
};
void IO_SetRecorderHooks(const InputRecorderHooks* hooks);
