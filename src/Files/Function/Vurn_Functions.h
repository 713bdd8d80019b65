// The display and application built-ins of the engine's own file: the GUI
// size and maximise settings, the window-to-GUI mouse mapping, the
// application surface switches and the display rectangle. They keep no
// state of their own: the settings belong to the room draw (RoomDrawState),
// the mouse positions to the input area, the surface to the surfaces.
#pragma once

#include "Files/Code/Code_Function.h"

// device_mouse_x_to_gui .. application_get_position, in registration order.
extern const BuiltinRows kVurnBuiltins;
