// The path resource built-ins: path_exists .. path_shift (32 rows), in
// registration order. Path arguments are references of the path kind: the
// existence test lenient, the name unranged, every other checked against
// the table's slot count. Main thread only.
#pragma once

#include "Core/Function.h"

extern const BuiltinRows kPathResourceBuiltins;
