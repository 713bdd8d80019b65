/*
 * The header's extern declaration lets other files link this empty span.
 */
#include "Files/Function/Function_GPU.h"

constexpr BuiltinRows kGpuBuiltins{};
