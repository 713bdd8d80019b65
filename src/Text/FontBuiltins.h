// The font table built-ins: adding fonts from font files and sprites,
// replacing and deleting them, the anti-aliasing of later run-time fonts and
// the distance-field effects of a font.
//
// Fonts are given and returned as font references (plain indices are read
// too). A missing sprite or font is a script error with its own message.
// Main thread only, inside script code.
#pragma once

#include "Core/Function.h"

// font_add .. font_enable_effects, in registration order.
extern const BuiltinRows kFontTableBuiltins;
