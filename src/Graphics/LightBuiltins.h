// The light built-ins: draw_light_define_direction .. draw_light_get over
// the lights' two copies (Graphics/GraphicsLights.h).
#pragma once

#include "Core/Function.h"

extern const BuiltinRows kLightBuiltins;
