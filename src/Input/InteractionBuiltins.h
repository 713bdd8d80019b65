// The keyboard, mouse and interaction built-ins: the key and button queries
// and writers over the input state, simulated key presses, the modal and
// asynchronous dialogs and file pickers, show_error.
#pragma once

#include "Core/Function.h"

// keyboard_check .. load_info (41 rows).
extern const BuiltinRows kInteractionBuiltins;
