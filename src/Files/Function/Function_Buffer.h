// The buffer built-ins (buffer_create .. buffer_decompress), in their
// registration order, with the copies between buffers, surfaces and vertex
// buffers.
#pragma once

#include "Files/Code/Code_Function.h"

extern const BuiltinRows kBufferBuiltins;

// Makes the buffer locks and registers the buffer built-ins.
void RegisterBufferFunctions();
