// The runner's own small textures, carried in the program rather than in the
// game data: the particle shapes, the debug font and one PNG picture.
//
// The table is one block: a 32-bit count, then count pairs (s32 blob size,
// s32 blob offset from the table's start), then the blobs. Each blob is an
// image the texture layer decodes (an uncompressed "RAW " image or a PNG).
// Main thread only.
#pragma once

#include <cstdint>

struct DeviceTexture;

// The number of entries in the runner's table and the kinds of some of them.
inline constexpr int32_t kEmbeddedTextureCount = 17;
inline constexpr int32_t kEmbeddedFirstParticleShape = 1; // shape k is entry k + 1
inline constexpr int32_t kEmbeddedParticleShapeCount = 14;
inline constexpr int32_t kEmbeddedDebugFontEntry = 15; // 256 x 128
inline constexpr int32_t kEmbeddedPictureEntry = 16;   // PNG 64 x 64

// Where each character of the debug font (entry 15) lies in its texture,
// in texels. Characters 32..136; the space's box lies outside the texture
// (only its width counts).
struct DebugFontGlyph {
    uint8_t x, y, width, height;
};
inline constexpr int32_t kDebugFontFirstChar = 32;
inline constexpr int32_t kDebugFontLastChar = 136;
// Null for a character outside 32..136.
const DebugFontGlyph* GetDebugFontGlyph(int32_t c);

// The runner's table (built once, on first use; never freed) and its size
// in bytes.
const uint8_t* GetRunnerEmbeddedTextureTable(uint32_t* size);

// Remembers the table the embedded textures are made from and how far it
// reaches: to the end of its furthest blob (null forgets it).
void SetEmbeddedTextureTable(const uint8_t* table);
// A new device texture of entry n of the table; for n outside the table an
// empty texture.
DeviceTexture* CreateEmbeddedTexture(int32_t n);
// Whether a pointer lies in the table, header and blobs: table <= pointer <
// the end of its furthest blob. Memory there is never freed on its own.
bool IsEmbeddedTexturePointer(const void* pointer);
