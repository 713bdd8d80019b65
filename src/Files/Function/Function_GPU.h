// The 3D family: the gpu_* pipeline-state built-ins, the whole-state save
// and restore and the two flushes.
#pragma once

#include "Files/Code/Code_Function.h"

extern const BuiltinRows kGpuBuiltins;
