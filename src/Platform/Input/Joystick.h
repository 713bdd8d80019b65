// The legacy two-joystick query: joysticks 0 and 1 as a position and a
// button word, the way the classic joystick interface of the original
// platform reports them (axes 0 to 65535 with the centre at 32767, button
// n held in bit n - 1).
//
// This is the interface the joystick layer implements. The SDL back end
// (GetSdlJoystickSource) is installed with the window (Run/Backends);
// until then, and when the command line turns direct input off, the null
// back end answers "not present". Main thread only.
#pragma once

#include <cstdint>

struct JoystickState {
    uint32_t x;
    uint32_t y;
    uint32_t buttons;
};

class IJoystickSource {
public:
    virtual ~IJoystickSource() = default;
    // Whether joystick index (0 or 1) is present now.
    virtual bool Probe(int32_t index) = 0;
    // The joystick's full state; false when it is not present.
    virtual bool Read(int32_t index, JoystickState* out) = 0;
};

// The installed back end; the null back end while none is installed.
IJoystickSource& GetJoystickSource();
// Installs a back end (not owned; it must outlive its use); null goes back
// to the null back end.
void SetJoystickSource(IJoystickSource* source);

// Joysticks through SDL: the first two joysticks SDL enumerates, opened on
// the first probe that finds them (the joystick subsystem starts then).
IJoystickSource& GetSdlJoystickSource();
