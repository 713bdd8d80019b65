/*
 * The header's extern declaration gives this empty constexpr span external linkage.
 */
#include "Files/Function/Function_Draw.h"

constexpr BuiltinRows kDrawBuiltins{};
