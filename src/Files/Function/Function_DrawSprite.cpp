/*
 * Both spans are empty; the included header gives them external linkage.
 */
#include "Files/Function/Function_Draw.h"

constexpr BuiltinRows kDrawTextSpriteBuiltins{};
constexpr BuiltinRows kDrawPixelBuiltins{};
