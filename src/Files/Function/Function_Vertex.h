// The shader family's second group: vertex formats, vertex buffers, the
// vertex builder and submission.
#pragma once

#include "Files/Code/Code_Function.h"

extern const BuiltinRows kVertexBuiltins;
