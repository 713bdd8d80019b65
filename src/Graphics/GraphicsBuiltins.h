// The display and window built-ins: thin routines over the window area
// (Graphics/GraphicsWindow.h), in their registration order.
#pragma once

#include <cstdint>

#include "Core/Function.h"

extern const BuiltinRows kDisplayBuiltins;     // display_get_width .. display_get_sleep_margin
extern const BuiltinRows kWindowStateBuiltins; // window_set_fullscreen .. window_views_mouse_set
