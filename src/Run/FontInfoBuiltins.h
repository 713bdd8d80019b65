// The font query and text measuring built-ins: glyph positions, textures
// and coordinates of fonts, their distance-field settings, a full
// description of a font (font_get_info) and the string sizes in the draw
// font.
//
// Fonts are given as font references (plain indices are read too). Main
// thread only, inside script code.
#pragma once

#include "Core/Function.h"

// font_exists .. string_height_ext, in registration order.
extern const BuiltinRows kFontInfoBuiltins;
