// The camera and view built-ins: making, destroying, applying and copying
// cameras, their rectangles, follow settings, matrices and scripts, the
// active and default cameras, and the view_get_* / view_set_* wrappers over
// the view built-in variables.
//
// Camera functions answer -1 and change nothing for an id that names no
// camera; wrong argument counts are script errors ("<name>() - wrong number
// of arguments"). Main thread only, inside script code.
#pragma once

#include "Core/Function.h"

// camera_create .. view_set_surface_id, in registration order.
extern const BuiltinRows kCameraBuiltins;
