// The sound built-ins that make the audio library's script structs:
// audio_bus_create (a bus struct over a new library bus) and
// audio_effect_create (kind, [parameter struct]) (an effect struct). Both
// give undefined while the library is not running or refuses. Main thread
// only.
#pragma once

#include "Files/Code/Code_Function.h"

extern const BuiltinRows kSoundStructBuiltins;
