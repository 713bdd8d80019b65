// The input area's built-in variables (mouse_x, mouse_y, keyboard_key,
// keyboard_lastkey, keyboard_lastchar, keyboard_string, mouse_button,
// mouse_lastbutton): their reads and writes go through the input state's
// accessors (InputState.h); mouse_x and mouse_y are read-only room positions.
#pragma once

// Registers the variables once (a second call registers nothing).
void RegisterInputBuiltinVariables();
