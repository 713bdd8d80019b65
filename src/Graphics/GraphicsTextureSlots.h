// Texture slots: the one texture table every image the runner draws lives
// in, addressed by texture id, and the texture pages of the game data.
//
// A slot owns a device texture (GraphicsTexture.h), or, while its own image
// is still loading, borrows the fallback's (borrowed set; never freed
// through the borrower), or has none yet (an external page not loaded).
// Slots are never removed from the table; a run-time slot (TXTR index -1)
// is freed for reuse when its texture is released, lowest id first, while a
// slot read from the game data keeps its id for the whole run.
//
// The page-entry chunk's records are used in place: every chunk that names
// a page entry points into the game data, so rewriting the entries' last
// field from page number to texture id (done once both the page entries and
// the texture pages are read, in either order) is seen by every user.
//
// A texture value handed around by scripts is a texture id or a page-entry
// handle (kPageEntryHandleBase + the entry's number in the page-entry
// chunk): a value that is no valid id and not below the table's count is
// taken as a handle.
//
// This is the graphics area's interface for texture slots. Main thread only.
#pragma once

#include <cstdint>

#include "Graphics/GraphicsTexture.h"
#include "Graphics/TextureServices.h"
#include "Platform/GameDataCursor.h"
#include "Platform/RunStateRow.h"

class CBitmap32;

struct TextureRecord {
    DeviceTexture* deviceTexture;
    int16_t imageWidth;
    int16_t imageHeight;
    float reciprocalWidth; // 1 / allocated width
    float reciprocalHeight;
    int16_t allocatedWidth;
    int16_t allocatedHeight;
    int32_t mipCount;
    int32_t txtrIndex; // -1 for a slot made at run time
    int32_t groupPageIndex;
    int32_t group; // -1 for none
    int32_t loadFailed;
    uint8_t inUse;
    uint8_t borrowed;
    uint8_t internal; // its group's name begins with "__VV__": loads even without implicit loading
};

// A named image of the game data (its page entry lies in the game data).
struct EmbeddedImage {
    const char* name;
    const TexturePageEntry* pageEntry;
};

inline constexpr int64_t kPageEntryHandleBase = int64_t{1} << 24;

// ---------------------------------------------------------------------------
// The table and the chunk readers. Each reader takes its chunk's body and
// the whole game data; false, with the malformed-chunk message, ends the
// load.

// The lowest free slot or a new one, zeroed, group and TXTR index -1 (in use
// left 0 for the caller).
int32_t AllocateTextureSlot();
int32_t GetTextureSlotCount();
// Keeps the page-entry chunk (count, then the offsets of 22-byte entries).
bool ReadTPAGChunk(GameDataCursor& body, GameDataCursor& block);
// One slot per texture page, the TXTR index map, the page entries' texture
// ids, the groups' texture lists and the slots' groups.
bool ReadTXTRChunk(GameDataCursor& body, GameDataCursor& block);
// The embedded images; false for a version other than 1.
bool ReadEMBIChunk(GameDataCursor& body, GameDataCursor& block);
// Rewrites the groups' texture lists to texture ids and marks each slot
// with its group, once both the groups and the pages are read.
void AssignTexturePageGroups();
// After the chunk walk: the first embedded image whose name contains
// "fallbacktexture" becomes the fallback texture (none without one).
void FindFallbackTexture();
const EmbeddedImage* GetFallbackTexture();
// With `substring`: the first image whose name contains `name`; else the
// first whose name equals it. Null for a null name or no match.
const EmbeddedImage* FindEmbeddedImage(const char* name, bool substring);
// The texture id of a page-texture number (-1 outside the map).
int32_t GetTextureIdOfPage(int32_t txtrIndex);
// The page entries of the game data by number; handles.
int32_t GetPageEntryCount();
TexturePageEntry* GetPageEntry(int32_t index);
int64_t GetPageEntryHandle(const TexturePageEntry* entry); // -1 for an entry not in the chunk
TexturePageEntry* FindPageEntryByHandle(int64_t handle);

// Frees every record and the table without touching device textures.
void ClearTextureTable();
// Shutdown: releases every slot's own device texture, frees the records,
// then empties the renderer's surface table.
void FreeAllTextures();

// ---------------------------------------------------------------------------
// Creating slots: each returns the new texture id, or -1 when nothing could
// be made.

// With a blob: a device texture that keeps it (only its header is read
// now). Without: no device texture, 1 x 1 (the image is loaded later).
int32_t CreateTextureFromBlob(const uint8_t* blob, uint32_t size, int32_t unused, bool keepPixels);
// Raw pixels when size = width x height x the format's bytes per pixel,
// else an image blob.
int32_t CreateTexture(int32_t width, int32_t height, const void* data, uint32_t size, int32_t format,
                      bool keepPixels);
int32_t CreateTextureFromBitmap(const CBitmap32* bitmap);
int32_t CreateTextureFromImage(const uint8_t* blob, uint32_t size);
// White pixels with the bytes as alpha.
int32_t CreateTextureFromAlpha8(int32_t width, int32_t height, const uint8_t* alpha);
int32_t CreateEmptyTexture(int32_t width, int32_t height, bool target, bool second, int32_t format);
// Bytes per pixel of a surface format in CreateTexture's size test.
int32_t TextureBytesPerPixel(int32_t format);

// ---------------------------------------------------------------------------
// Using slots.

// Makes sure the slot's image is loaded or loading. True when `acceptPending`
// or when the slot holds its own device texture (a loaded dynamic group
// answers true).
bool EnsureTextureLoaded(int32_t texture, bool acceptPending, bool force, bool synchronous, bool useGroup);
// The record to draw with: loaded, or lent the fallback while loading; null
// for an invalid id or when there is nothing to draw.
TextureRecord* GetTextureForDraw(int32_t texture, bool acceptPending, bool force, bool synchronous,
                                 bool useGroup);
TextureRecord* GetTextureRecord(int32_t texture);
// The slot's own device texture as drawing fetches it; null when there is
// none or it is borrowed.
DeviceTexture* GetTextureSlotHandle(int32_t texture);
void ReleaseTextureHandle(int32_t texture);
// The group status of the texture's group (after the device side made or
// freed a device texture).
void RefreshGroupStatusOfTexture(int32_t texture);
// The links the device side calls when it makes or releases a record's
// device objects: each refreshes the group status of the record's slot.
DeviceTextureLinks TextureSlotDeviceLinks();
void PreloadTexture(int32_t texture);
void SetTexturePriority(int32_t texture, int32_t priority);
// image size x reciprocal allocated size of a texture id or page-entry
// handle; 1.0 for -1, an invalid id or no record.
float GetTextureUVWidth(int64_t texture);
float GetTextureUVHeight(int64_t texture);
// 1 / allocated width (height) of a texture id or page-entry handle that is
// ready for drawing; 1.0 for -1, an unknown texture or one not ready.
float GetTextureTexelWidth(int64_t texture);
float GetTextureTexelHeight(int64_t texture);
// The device texture of a texture id or page-entry handle for binding to a
// stage: kStageTextureNone for -1, an unknown texture or a texture id that
// is not ready, kStageTextureNotReady for a page entry whose texture is not
// ready, else kStageTextureReady with *out set.
enum StageTextureResult : int32_t { kStageTextureNone, kStageTextureNotReady, kStageTextureReady };
StageTextureResult GetTextureForStage(int64_t texture, DeviceTexture** out);
bool IsSurfaceFormatSupported(int32_t format);
// Six vertices of the textured format (triangles 0-1-2 and 2-3-0) at the
// current draw depth; corners top-left, top-right, bottom-right, bottom-left.
bool AddTexturedQuad(DeviceTexture* texture, const float x[4], const float y[4], float left, float top,
                     float right, float bottom, const uint32_t colours[4]);

// The texture services (TextureServices.h) over these slots.
ITextureServices& GetTextureSlotServices();

// Run-state reset: every slot freed as at shutdown and the game data's
// texture tables forgotten.
void TextureSlots_ResetState();
extern const RunStateRow kTextureSlotsRunState;
