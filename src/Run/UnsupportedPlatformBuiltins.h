// The built-ins of the tablet-store platforms (live tiles, app bars, sharing,
// the settings charm, search, secondary tiles, touch screens). They exist so
// that games calling them load and run: each answers 0 and prints one
// console line per call, without reading its arguments.
#pragma once

#include "Core/Function.h"

// win8_livetile_tile_notification .. uwp_device_touchscreen_available.
extern const BuiltinRows kUnsupportedPlatformBuiltins;
