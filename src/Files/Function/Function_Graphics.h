// The display and window built-ins: thin routines over the window area
// (Files/Graphics/Graphics_Window.h), in their registration order.
#pragma once

#include "Files/Code/Code_Function.h"

extern const BuiltinRows kDisplayBuiltins;     // display_get_width .. display_set_ui_visibility
extern const BuiltinRows kWindowStateBuiltins; // window_set_fullscreen .. window_views_mouse_set
