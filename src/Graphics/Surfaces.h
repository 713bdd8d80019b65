// Surfaces: off-screen pictures scripts draw into and then draw, save or
// read back, addressed by integer ids; the application surface id; and the
// surface target stack that remembers what each slot-0 target replaced
// (targets, viewport, view area, camera, sprite culling), above the device
// render-target levels of GraphicsRenderTarget.h.
//
// Invariants: every id a caller passes is looked up in the table (a freed
// or unknown id answers the failure value, never touches freed memory); a
// slot-0 target set pushes one stack entry and, when the targets change,
// one device level, so a reset pops exactly what its set pushed.
//
// This is the graphics area's interface for surfaces. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "Graphics/DeviceTexture.h"
#include "Platform/RunStateRow.h"

// Surface formats: the codes scripts pass, the same numbers the device
// textures store.
inline constexpr int32_t kSurfaceFormatRGBA8Unorm = 6;
inline constexpr int32_t kSurfaceFormatDepth = 8;
inline constexpr int32_t kSurfaceFormatR16Float = 9;
inline constexpr int32_t kSurfaceFormatR32Float = 10;
inline constexpr int32_t kSurfaceFormatRGBA4Unorm = 11;
inline constexpr int32_t kSurfaceFormatR8Unorm = 12;
inline constexpr int32_t kSurfaceFormatRG8Unorm = 13;
inline constexpr int32_t kSurfaceFormatRGBA16Float = 14;
inline constexpr int32_t kSurfaceFormatRGBA32Float = 15;

// The device texture format number of 8-bit RGBA.
inline constexpr int32_t kTextureFormatRGBA8 = kSurfaceFormatRGBA8Unorm;

// The application surface's id before it is made.
inline constexpr int32_t kNoApplicationSurface = static_cast<int32_t>(0xFEEEDEADu);

// The surface target stack's size.
inline constexpr int32_t kSurfaceStackSize = 17;

struct SurfaceRecord {
    int32_t id;
    int32_t texture;      // colour texture slot
    int32_t depthTexture; // -1 when the surface has none
    int32_t width;
    int32_t height;
};

// The id the next new surface receives (ids still in the table are skipped).
extern int32_t NextSurfaceId;

// --- The table -------------------------------------------------------------

// Id -1 makes a new surface; an existing id gets its textures made again.
// The new or given id, -1 when the textures cannot be made (the surface is
// then removed) or the id names no surface.
int32_t CreateSurface(int32_t width, int32_t height, int32_t id, int32_t format);
// The application surface only when `force`.
void FreeSurface(int32_t id, bool force);
void FreeAllSurfaces();
// Re-created as rgba8unorm at the new size; false (with the runtime error
// when it is on the target stack) when it cannot be.
bool ResizeSurface(int32_t id, int32_t width, int32_t height);
// Releases the surface's textures, keeping the record (null for none).
SurfaceRecord* ReleaseSurfaceTextures(int32_t id);

bool SurfaceExists(int32_t id);
SurfaceRecord* GetSurfaceRecord(int32_t id);
// The colour texture's format, 0 when there is none.
int32_t GetSurfaceFormat(int32_t id);
// The record's size (the tracked size for the application surface), -1
// when there is no surface.
int32_t GetSurfaceWidth(int32_t id);
int32_t GetSurfaceHeight(int32_t id);
// Texture ids, -1 when none.
int32_t GetSurfaceTexture(int32_t id);
int32_t GetSurfaceDepthTexture(int32_t id);
bool SurfaceHasDepth(int32_t id);
// The live surfaces (the debug resource counts).
int32_t Surface_CountLive();
// The ids of the live surfaces in the table's own order.
std::vector<int32_t> Surface_AllIds();

bool IsValidSurfaceFormat(int32_t format);
// "surface_rgba8unorm", "surface_r16float" ..., "surface_unknown" for any
// other number.
const char* SurfaceFormatName(int32_t format);

// The device texture of a texture id (the slot's own), null when not ready.
DeviceTexture* GetTextureHandle(int32_t texture);
// A new w x h block (memory manager; MEMORY_FREE) of the texture's pixels at
// (x, y), pixels outside the texture 0; null when nothing can be read.
uint32_t* ReadSurfaceRegion(const DeviceTexture* texture, int32_t x, int32_t y, int32_t width,
                            int32_t height);

// The application surface id (kNoApplicationSurface while unset) and its
// tracked size.
struct ApplicationSurfaceState {
    int32_t id = kNoApplicationSurface;
    int32_t width = -1, height = -1;
    int32_t pendingWidth = -1, pendingHeight = -1;
    bool pendingResize = false;
};
ApplicationSurfaceState& ApplicationSurface();
// New surfaces get a depth texture (true at start).
void SetSurfaceDepthBuffers(bool on);
bool SurfaceDepthBuffers();

// --- Drawing a surface ------------------------------------------------------
// Each draws the whole colour texture and does nothing for a missing surface;
// angles in degrees.

void DrawSurface(int32_t id, float x, float y);
void DrawSurfaceExt(int32_t id, float x, float y, float xscale, float yscale, float angle, uint32_t colour,
                    float alpha);
void DrawSurfaceStretchedExt(int32_t id, float x, float y, float width, float height, uint32_t colour,
                             float alpha);
// False with "Trying to use non-existing surface." raised for a missing one.
bool DrawSurfacePart(int32_t id, float left, float top, float width, float height, float x, float y,
                     float xscale, float yscale, uint32_t colour, float alpha);
void DrawSurfaceGeneral(int32_t id, float left, float top, float width, float height, float x, float y,
                        float xscale, float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3,
                        uint32_t c4, float alpha);
void DrawSurfaceTiled(int32_t id, float x, float y, float xscale, float yscale, bool tileX, bool tileY,
                      float areaLeft, float areaTop, float areaWidth, float areaHeight, uint32_t colour,
                      float alpha);

// --- The target stack -------------------------------------------------------

// Slot 0 saves what it replaces and binds the surface (its own depth buffer
// when depthId is -1); slots 1 to 3 bind a further colour target. False
// (with the error raised or printed) when the target cannot be set.
bool SurfaceSetTarget(int32_t slot, int32_t id, int32_t depthId);
// Restores what the last slot-0 set replaced; false on an empty stack.
bool SurfaceResetTarget();
int32_t GetSurfaceTarget();
int32_t GetSurfaceTargetDepth();
// Colour slot 0 to 3, -1 for any other slot.
int32_t GetSurfaceTargetSlot(int32_t slot);
int32_t GetSurfaceStackCount();
// A current target or one saved in a stack entry.
bool IsSurfaceOnTargetStack(int32_t id);
// Saved entries that name the camera no longer restore it.
void ForgetCameraInSurfaceStack(int32_t camera);

// A new 32-bit bitmap (the caller owns it) of the rectangle (x, y, w, h) of
// an rgba8 surface, pixels off the surface 0; null without a device, for a
// missing surface or another format (with a console line).
class TBitmap;
TBitmap* GR_Surface_Screenshot_Part(int32_t id, int32_t x, int32_t y, int32_t width, int32_t height);

// Run-state reset: every surface freed, the stack empty, the ids from 0.
void Surfaces_ResetState();
extern const RunStateRow kSurfacesRunState;
