// The light built-ins: draw_light_define_direction .. draw_light_get over
// the lights' two copies (Files/Graphics/Graphics_Lights.h).
#pragma once

#include "Files/Code/Code_Function.h"

extern const BuiltinRows kLightBuiltins;
