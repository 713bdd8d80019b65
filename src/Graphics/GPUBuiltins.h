// The 3D family: the gpu_* pipeline-state built-ins, the whole-state save
// and restore and the two flushes.
#pragma once

#include "Core/Function.h"

extern const BuiltinRows kGpuBuiltins;
