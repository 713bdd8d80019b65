// The gesture built-ins (gesture_*): the thresholds of the gesture
// recognisers (Objects/GestureModule.h). Times are set and read in
// seconds and kept in microseconds. Main thread only.
#pragma once

#include "Core/Function.h"

extern const BuiltinRows kGestureBuiltins;
