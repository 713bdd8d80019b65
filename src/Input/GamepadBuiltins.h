// The gamepad built-ins (gamepad_*): the pad table (Input/Gamepad.h)
// and the mapping database (Input/GamepadMapping.h) for scripts.
//
// Every function but the database ones takes a pad index first; an index
// outside the table gives the function's default result and does nothing
// else. Button and axis arguments are gamepad constants or raw indices.
// Main thread only.
#pragma once

#include "Core/Function.h"

extern const BuiltinRows kGamepadBuiltins;

// Registers the 30 gamepad built-ins, then loads the mapping database: the
// mappings the gamepad device layer carries, "gamecontrollerdb.txt", the
// SDL_GAMECONTROLLERCONFIG environment variable.
void RegisterGamepadFunctions();
