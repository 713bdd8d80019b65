// The colour built-ins (make_colour_rgb, make_colour_hsv, colour_get_*,
// merge_colour, each also under the "color" spelling) over the colour helpers
// of Files/Graphics/Graphics_Colour.h. Every result is a number.
#pragma once

#include "Files/Code/Code_Function.h"

// make_color_rgb .. merge_colour (18 rows).
extern const BuiltinRows kColourBuiltins;
