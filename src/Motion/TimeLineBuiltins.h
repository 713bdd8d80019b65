// The time-line resource built-ins: timeline_exists .. timeline_max_moment
// (9 rows), in registration order. Time-line arguments are references of
// the time-line kind: the existence test lenient, the name unranged, every
// other checked against the table's slot count. Main thread only.
#pragma once

#include "Core/Function.h"

extern const BuiltinRows kTimeLineResourceBuiltins;
