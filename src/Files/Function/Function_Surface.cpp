/*
 * Supplies the three surface row tables as empty sets, adding no built-ins.
 */
#include "Files/Function/Function_Surface.h"

constexpr BuiltinRows kDrawSurfaceBuiltins{};
constexpr BuiltinRows kSurfaceBuiltins{};
constexpr BuiltinRows kScreenSaveBuiltins{};
