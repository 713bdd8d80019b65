// The colour built-ins (make_colour_rgb, make_colour_hsv, colour_get_*,
// merge_colour, each also under the "color" spelling) over the colour helpers
// of Graphics/GraphicsColour.h. Every result is a number.
#pragma once

#include "Core/Function.h"

// make_color_rgb .. merge_colour (18 rows).
extern const BuiltinRows kColourBuiltins;
