// The animation curve built-ins, in two runs of registration order:
// animcurve_get .. animcurve_channel_evaluate, and animcurve_create ..
// animcurve_point_new. Main thread only.
#pragma once

#include "Core/Function.h"

extern const BuiltinRows kAnimCurveLookupBuiltins;
extern const BuiltinRows kAnimCurveBuiltins;
