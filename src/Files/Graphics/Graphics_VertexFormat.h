// Vertex formats: the layout of one vertex as an ordered list of elements
// (a data type at a byte offset, feeding one shader input usage), the table
// of formats by id and the format under construction.
//
// This is the graphics area's interface for custom vertex formats. A format
// id has bit 24 set, which tells it from the three built-in batch layouts
// (named by their strides 16, 24 and 36). Elements are packed: each offset is
// the sum of the sizes before it and the stride is the end of the last one.
// Main thread only.
#pragma once

#include <cstdint>

#include "Platform/Graphics/GpuDevice.h"
#include "Platform/MemoryManager.h"

inline constexpr int32_t kCustomVertexFormatBit = 0x1000000;

// Element type codes.
inline constexpr uint32_t kVertexTypeFloat1 = 1;
inline constexpr uint32_t kVertexTypeFloat2 = 2;
inline constexpr uint32_t kVertexTypeFloat3 = 3;
inline constexpr uint32_t kVertexTypeFloat4 = 4;
inline constexpr uint32_t kVertexTypeColour = 5;
inline constexpr uint32_t kVertexTypeUByte4 = 6;

// Usage codes (the input semantic an element feeds).
inline constexpr uint32_t kVertexUsagePosition = 1;
inline constexpr uint32_t kVertexUsageColour = 2;
inline constexpr uint32_t kVertexUsageNormal = 3;
inline constexpr uint32_t kVertexUsageTexCoord = 4;

struct VertexFormatElement {
    uint32_t offset;
    uint32_t type;
    uint32_t usage;
    uint32_t bit;
};

struct VertexFormat : MemoryManaged {
    int32_t id;
    int32_t elementCount;
    VertexFormatElement* elements;  // owned, in the order added
    GpuInputElement* inputElements; // owned, made when the format is ended
    uint32_t elementMask;
    uint32_t stride;
    uint32_t usageMask; // OR of 1 << usage
};

// Bytes of an element type (0 outside 1..6).
uint32_t ElementTypeSize(uint32_t type);

// The format of an id, or null (a one-entry cache answers repeated asks).
VertexFormat* FindVertexFormat(int32_t id);
// A new empty format (not yet in the table).
VertexFormat* CreateVertexFormat();
// Appends an element after the existing ones.
void AddVertexFormatElement(VertexFormat* format, uint32_t type, uint32_t usage, uint32_t bit);
// Gives the format its id, enters it in the table and makes its input
// elements; answers the id.
int32_t EndVertexFormat(VertexFormat* format);
// Flushes the batch, frees every format and empties the table (shutdown).
void FreeAllVertexFormats();
