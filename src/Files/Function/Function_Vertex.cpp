/*
 * Supplies the vertex row table as an empty set, adding no built-ins.
 */
#include "Files/Function/Function_Vertex.h"

constexpr BuiltinRows kVertexBuiltins{};
