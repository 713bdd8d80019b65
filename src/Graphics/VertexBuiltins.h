// The shader family's second group: vertex formats, vertex buffers, the
// vertex builder and submission.
#pragma once

#include "Core/Function.h"

extern const BuiltinRows kVertexBuiltins;

// Points the vertex writers, vertex_submit, vertex_submit_ext and
// vertex_freeze at their checked (true) or unchecked (false) routines. The
// registration installs the checked ones.
void SelectVertexBuilderChecks(bool checked);
