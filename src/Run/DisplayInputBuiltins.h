// The input, display and application built-ins of the engine's own file:
// the mouse positions per device (in the room, in the window and in the
// GUI), the GUI size and maximise settings, the application surface
// switches, the display rectangle, the timer, and the answers for the
// sensors this platform does not have. They keep no state of their own: the
// settings belong to the room draw (RoomDrawState), the mouse positions to
// the input area, the surface to the surfaces.
#pragma once

#include "Core/Function.h"

// device_mouse_x .. Vurn_IsKeypadOpen, in registration order.
extern const BuiltinRows kVurnBuiltins;
