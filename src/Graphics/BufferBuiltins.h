// The buffer built-ins (buffer_create .. buffer_decompress), in their
// registration order, with the copies between buffers, surfaces and vertex
// buffers.
#pragma once

#include "Core/Function.h"

#include <cstdint>

extern const BuiltinRows kBufferBuiltins;

class IBuffer;

// The buffer's copy into a surface (buffer_set_surface): the bytes from the
// offset become the surface's pixels when the buffer holds enough of them
// for the whole surface; false when it does not or the surface has no
// texture.
bool BufferCopyToSurface(const IBuffer& buffer, int32_t surface, int32_t offset);

// Makes the buffer locks and registers the buffer built-ins.
void RegisterBufferFunctions();
