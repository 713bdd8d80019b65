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
#include "Platform/RunStateRow.h"

inline constexpr int32_t kCustomVertexFormatBit = 0x1000000;

// The number of formats made so far (the id counter; never goes back while a
// game runs).
extern int32_t VertexFormatCount;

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
inline constexpr uint32_t kVertexUsageBlendWeight = 5;
inline constexpr uint32_t kVertexUsageBlendIndices = 6;
inline constexpr uint32_t kVertexUsageLast = 14; // usages 1..14 are valid for elements

// Most elements one format holds: one element bit each in a 32-bit mask.
inline constexpr int32_t kMaxVertexFormatElements = 32;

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
// 4-byte components of an element type (0 outside 1..6).
uint32_t ElementComponentCount(uint32_t type);
// Bytes of one component: 4 for every valid type, 0 outside 1..6.
uint32_t ElementComponentSize(uint32_t type);
// The input semantic name of a usage code ("INVALID" for 0 and codes
// outside the table of 15).
const char* VertexUsageSemanticName(uint32_t usage);

// The format of an id, or null (a one-entry cache answers repeated asks).
VertexFormat* FindVertexFormat(int32_t id);
// A new empty format (not yet in the table).
VertexFormat* CreateVertexFormat();
// Appends an element after the existing ones.
void AddVertexFormatElement(VertexFormat* format, uint32_t type, uint32_t usage, uint32_t bit);
// Gives the format its id, enters it in the table and makes its input
// elements; answers the id.
int32_t EndVertexFormat(VertexFormat* format);
// Flushes the batch; when the table holds the id, removes and frees the
// format (its id is never given out again). An unknown id does nothing.
void DeleteVertexFormat(int32_t id);
// Flushes the batch, frees every format and empties the table (shutdown).
void FreeAllVertexFormats();
// Same element count and every element the same offset, type, usage and bit
// (ids are not compared).
bool VertexFormatsEqual(const VertexFormat* a, const VertexFormat* b);
// Reverses the byte order of every 4-byte component of every element of
// `count` vertices from byte `offset` on (step = stride). With dataSize >= 0
// the count is cut to the vertices that fit; with `wrap` (which needs a
// size) byte positions are taken modulo the size.
void ByteSwapVertexData(const VertexFormat* format, uint8_t* data, int32_t count, int32_t offset,
                        int32_t dataSize, bool wrap);

// --- The format under construction ---------------------------------------
// One at a time, from BeginBuildingVertexFormat to EndBuildingVertexFormat.

// Starts a new empty format; false (nothing changes) while one is in
// progress.
bool BeginBuildingVertexFormat();
// Why AddBuildingVertexElement refused.
enum class VertexElementAdd { Added, NotStarted, TooMany };
// Appends an element with the next element bit to the format being built.
VertexElementAdd AddBuildingVertexElement(uint32_t type, uint32_t usage);
// Ends the format being built (EndVertexFormat) and answers its id; -1 when
// none is in progress.
int32_t EndBuildingVertexFormat();
// Run-state reset: every format freed, none in progress, the counter at 0.
void VertexFormats_ResetState();
extern const RunStateRow kVertexFormatsRunState;
