// The surface table and the surface target stack.
//
// The table maps a surface id to its record (a chained hash of 128 buckets,
// bucket = id & 127); ids are handed out in increasing order from 0 and never
// twice while a surface holds them. The target stack holds 17 entries; a
// slot-0 set always pushes an entry, and pushes a device level only when it
// changes the targets, so a reset pops a device level exactly when its saved
// targets differ from the current ones and the two stacks stay in step.
#include "Graphics/Surfaces.h"

#include "Core/Error.h"
#include "Graphics/Bitmap.h"
#include "Graphics/CameraServices.h"
#include "Graphics/GraphicsBatch.h"
#include "Graphics/GraphicsDevice.h"
#include "Graphics/GraphicsMatrix.h"
#include "Graphics/GraphicsPixelTransfer.h"
#include "Graphics/GraphicsRenderTarget.h"
#include "Graphics/GraphicsTexture.h"
#include "Graphics/GraphicsTexturePrimitives.h"
#include "Graphics/GraphicsTextureSlots.h"
#include "Platform/Console.h"
#include "Platform/Hash.h"
#include "Platform/MemoryManager.h"

#include <cstdio>
#include <cstring>
#include <vector>

// Creates, draws, binds and frees off-screen surfaces, which callers name by integer id. One state
// object, built on first use, holds the table, the current target ids, the saved targets and the
// application surface's id and size. Drawing looks the id up at the time of the call and passes
// the record's texture slot on to the texture primitives. Setting slot 0 saves the view state
// before replacing it, and resets undo the sets in reverse order. Freeing and resizing share one
// release step, which first takes a surface off the current targets. The id counter lies outside
// the state object, and Surfaces_ResetState rewinds it too.
int32_t NextSurfaceId = 0;

namespace {

// Must stay a power of two, since the bucket is picked by masking the id with the count less one.
constexpr int32_t kSurfaceBuckets = 128;
// Colour slots 0 to 3, then the depth target.
constexpr int32_t kTargetIds = kRenderTargetSlots + 1;
// The depth entry sits right after the colour slots, so loops up to kTargetIds cover colour and
// depth together.
constexpr int32_t kDepthTarget = kRenderTargetSlots;

// What one slot-0 set replaced, in enough detail for SurfaceResetTarget to bring it back.
struct SurfaceTargetEntry {
    int32_t viewport[4];
    ViewArea view;
    // The two matrices count only when camera names a camera; otherwise the reset works from the
    // view rectangle and never reads them.
    Matrix viewMatrix;
    Matrix projection;
    // -1 when no camera was active at the set, -2 once ForgetCameraInSurfaceStack has struck the
    // camera out.
    int32_t camera;
    uint8_t spriteCulling;
    // Surface ids, not texture slots: the depth entry names the surface whose depth texture is
    // used, even if that surface has none.
    int32_t targets[kTargetIds];
};

struct SurfaceState {
    CChainedHash table;
    bool depthBuffers = true;
    // One -1 for each of the five entries. With more colour slots this list must grow too: entries
    // left out would start at 0, which is a real surface id.
    int32_t targets[kTargetIds] = {-1, -1, -1, -1, -1};
    SurfaceTargetEntry stack[kSurfaceStackSize] = {};
    // Entries below this index are in use, and the next set writes at it.
    int32_t stackCount = 0;
    ApplicationSurfaceState application;

    SurfaceState() { table.InitExact(kSurfaceBuckets); }
};

// Built on the first call, so code that runs during static initialisation finds the table ready.
SurfaceState& State() {
    // Never destroyed: the graphics shutdown may still free surfaces while
    // the process ends.
    static SurfaceState* const state = new SurfaceState();
    return *state;
}

// Null for an unknown id. The pointer is good only until Remove deletes the record, so callers
// keep ids and look them up again.
SurfaceRecord* Find(int32_t id) {
    return static_cast<SurfaceRecord*>(State().table.Find(id));
}

// Drops the table entry and the record but releases no texture; callers must have done that
// already, as the record holds the only copy of the slots here.
void Remove(int32_t id) {
    SurfaceRecord* record = Find(id);
    if (record == nullptr) return;
    State().table.Delete(id);
    delete record;
}

// The ids in the table, bucket by bucket.
std::vector<int32_t> AllIds() {
    const CChainedHash& table = State().table;
    std::vector<int32_t> ids;
    ids.reserve(static_cast<size_t>(table.GetCount()));
    const CChainedHash::Bucket* buckets = table.GetBuckets();
    // The mask is also the last bucket's index, hence the inclusive bound. The order is not
    // ascending: of the ids 0, 1 and 128, both 0 and 128 share bucket 0 and come before 1.
    for (int32_t b = 0; b <= table.GetMask(); ++b)
        for (const CChainedHash::Node* node = buckets[b].first; node != nullptr; node = node->next)
            ids.push_back(node->key);
    return ids;
}

// Whether the id is one of the targets (colour slots and depth).
bool HoldsId(const int32_t targets[kTargetIds], int32_t id) {
    // An id of -1 would match an empty slot, so callers pass only ids that are in the table or not
    // negative.
    for (int32_t i = 0; i < kTargetIds; ++i)
        if (targets[i] == id) return true;
    return false;
}

// Compares all five entries, so a further colour target bound since the set counts as a difference
// even when slot 0 is the same. Going from no target to surface 4 gives saved -1, -1, -1, -1, -1
// against current 4, -1, -1, -1, 4.
bool TargetsDiffer(const int32_t saved[kTargetIds]) {
    const SurfaceState& s = State();
    for (int32_t i = kTargetIds - 1; i >= 0; --i)
        if (saved[i] != s.targets[i]) return true;
    return false;
}

bool GraphicsReady() {
    return GraphicsDevice().deviceReady;
}

// A new render texture slot; -1 when the size is beyond the device's limit
// (with the device's message) or nothing could be made.
int32_t MakeSurfaceTexture(int32_t width, int32_t height, bool target, int32_t format) {
    // Tested before anything is allocated, so a refused size leaves no texture slot behind.
    if (!CheckDeviceTextureSize(width, height)) return -1;
    return CreateEmptyTexture(width, height, target, false, format);
}

} // namespace

// ---------------------------------------------------------------------------
// The table.

int32_t CreateSurface(int32_t width, int32_t height, int32_t id, int32_t format) {
    SurfaceState& s = State();
    SurfaceRecord* record;
    // A new id is searched upwards from the counter: with the counter at 5 and ids 5 and 6 in use,
    // the surface gets 7 and the counter moves to 8. The counter moves on even if the textures
    // then fail, so that id is not offered next.
    if (id == -1) {
        id = NextSurfaceId;
        while (Find(id) != nullptr)
            ++id;
        // The record enters the table before it has textures, with both slots at -1, so a failure
        // below can take it out in the same way as an existing one.
        record = new SurfaceRecord{id, -1, -1, 0, 0};
        s.table.Insert(id, record);
        NextSurfaceId = id + 1;
    } else {
        record = Find(id);
        // An id that was asked for is never created here; only -1 makes a new record.
        if (record == nullptr) return -1;
    }
    // The unset application id is a negative number and new ids count up from 0, so an ordinary
    // new surface does not match it by accident.
    const bool application = id == s.application.id;
    // Deletes the record, so the local pointer is dead afterwards and each use of this returns at
    // once. For an existing id this means that a failed re-creation removes the surface.
    const auto fail = [&] {
        if (application) s.application.width = s.application.height = 1;
        Remove(id);
        return -1;
    };
    const int32_t colour = MakeSurfaceTexture(width, height, true, format);
    if (colour < 0) return fail();
    int32_t depth = -1;
    if (s.depthBuffers) {
        depth = MakeSurfaceTexture(width, height, false, kSurfaceFormatDepth);
        if (depth < 0) {
            // The colour texture is not in the record yet, so Remove would lose it; it has to be
            // released here.
            ReleaseTextureHandle(colour);
            return fail();
        }
    }
    // Written only once all textures exist. Old slot numbers are overwritten without being
    // released, so an existing surface must have given up its textures first, as ResizeSurface
    // sees to.
    record->texture = colour;
    record->depthTexture = depth;
    record->width = width;
    record->height = height;
    if (application) {
        s.application.width = width;
        s.application.height = height;
    }
    return id;
}

void FreeSurface(int32_t id, bool force) {
    if (id == State().application.id && !force) return;
    // Leaves before the flush, so freeing an unknown id does not break up the current batch.
    if (Find(id) == nullptr) return;
    // Drawing still queued may refer to this surface's texture, so it goes out before the texture
    // is released.
    FlushBatch();
    ReleaseSurfaceTextures(id);
    Remove(id);
}

void FreeAllSurfaces() {
    SurfaceState& s = State();
    // Collect first: a release may reset a target, never change the table.
    const std::vector<int32_t> ids = AllIds();
    // Two passes: all records stay in the table while textures are released, because a release may
    // reset the target and look at other surfaces' state.
    for (const int32_t id : ids)
        ReleaseSurfaceTextures(id);
    for (const int32_t id : ids)
        Remove(id);
    s.application.id = kNoApplicationSurface;
}

bool ResizeSurface(int32_t id, int32_t width, int32_t height) {
    // Covers saved entries as well as current targets, since a later reset would go back to a
    // surface whose textures had been replaced.
    if (IsSurfaceOnTargetStack(id)) {
        RaiseRuntimeError("Surface in use via surface_set_target(). It can not be resized until it has been "
                          "removed from the surface stack.");
        return false;
    }
    FlushBatch();
    SurfaceRecord* record = ReleaseSurfaceTextures(id);
    // Also stops an id of -1 here, which CreateSurface would take as a request for a new surface.
    if (record == nullptr) return false;
    // The old slots are released, so the record must not name them while the new textures are
    // being made.
    record->texture = -1;
    record->depthTexture = -1;
    record->width = record->height = 0;
    ApplicationSurfaceState& application = State().application;
    if (id == application.id) application.width = application.height = 1;
    // The format is always rgba8unorm, whatever the surface had before, and the depth texture
    // follows the current depth setting. On failure CreateSurface has already removed the surface.
    return CreateSurface(width, height, id, kSurfaceFormatRGBA8Unorm) >= 0;
}

SurfaceRecord* ReleaseSurfaceTextures(int32_t id) {
    SurfaceRecord* record = Find(id);
    if (record == nullptr) return nullptr;
    // A texture about to be released must not stay bound, so the target is reset first, which also
    // brings back the view that the set replaced.
    if (HoldsId(State().targets, id)) SurfaceResetTarget();
    // The reset cannot free surfaces, but look again all the same.
    record = Find(id);
    if (record == nullptr) return nullptr;
    ReleaseTextureHandle(record->texture);
    // Surfaces made while depth buffers were off hold -1 here and have nothing to release.
    if (record->depthTexture >= 0) ReleaseTextureHandle(record->depthTexture);
    return record;
}

bool SurfaceExists(int32_t id) {
    return Find(id) != nullptr;
}

SurfaceRecord* GetSurfaceRecord(int32_t id) {
    return Find(id);
}

int32_t GetSurfaceFormat(int32_t id) {
    const SurfaceRecord* record = Find(id);
    if (record == nullptr) return 0;
    const TextureRecord* texture = GetTextureRecord(record->texture);
    // A slot can exist without a device texture, and that case answers 0 just like a missing
    // surface.
    return texture != nullptr && texture->deviceTexture != nullptr ? texture->deviceTexture->format : 0;
}

int32_t GetSurfaceWidth(int32_t id) {
    const SurfaceRecord* record = Find(id);
    if (record == nullptr) return -1;
    // The application surface answers with its tracked size, which other code can change through
    // ApplicationSurface() without touching the record.
    return id == State().application.id ? State().application.width : record->width;
}

int32_t GetSurfaceHeight(int32_t id) {
    const SurfaceRecord* record = Find(id);
    if (record == nullptr) return -1;
    return id == State().application.id ? State().application.height : record->height;
}

int32_t GetSurfaceTexture(int32_t id) {
    const SurfaceRecord* record = Find(id);
    return record != nullptr ? record->texture : -1;
}

int32_t GetSurfaceDepthTexture(int32_t id) {
    const SurfaceRecord* record = Find(id);
    return record != nullptr ? record->depthTexture : -1;
}

bool SurfaceHasDepth(int32_t id) {
    const SurfaceRecord* record = Find(id);
    return record != nullptr && record->depthTexture != -1;
}

int32_t Surface_CountLive() {
    return State().table.GetCount();
}

std::vector<int32_t> Surface_AllIds() {
    return AllIds();
}

bool IsValidSurfaceFormat(int32_t format) {
    // The depth format, 8, lies outside the accepted range of 9 to 15, so it is refused even
    // though surfaces use it internally for their depth textures.
    return format == kSurfaceFormatRGBA8Unorm ||
           (format >= kSurfaceFormatR16Float && format <= kSurfaceFormatRGBA32Float);
}

const char* SurfaceFormatName(int32_t format) {
    switch (format) {
    case kSurfaceFormatRGBA8Unorm:
        return "surface_rgba8unorm";
    case kSurfaceFormatR16Float:
        return "surface_r16float";
    case kSurfaceFormatR32Float:
        return "surface_r32float";
    case kSurfaceFormatRGBA4Unorm:
        return "surface_rgba4unorm";
    case kSurfaceFormatR8Unorm:
        return "surface_r8unorm";
    case kSurfaceFormatRG8Unorm:
        return "surface_rg8unorm";
    case kSurfaceFormatRGBA16Float:
        return "surface_rgba16float";
    case kSurfaceFormatRGBA32Float:
        return "surface_rgba32float";
    default:
        return "surface_unknown";
    }
}

DeviceTexture* GetTextureHandle(int32_t texture) {
    return GetTextureSlotHandle(texture);
}

uint32_t* ReadSurfaceRegion(const DeviceTexture* texture, int32_t x, int32_t y, int32_t width,
                            int32_t height) {
    if (texture == nullptr) return nullptr;
    // The cast is needed only because ReadTextureRegion takes a non-const texture.
    return static_cast<uint32_t*>(
        ReadTextureRegion(const_cast<DeviceTexture*>(texture), x, y, width, height));
}

// Hands out the live state, not a copy: a new id set here at once decides which surface
// FreeSurface protects and which one reports the tracked size.
ApplicationSurfaceState& ApplicationSurface() {
    return State().application;
}

void SetSurfaceDepthBuffers(bool on) {
    // Takes effect at the next creation or resize; existing surfaces keep the depth texture they
    // have, or go on without one.
    State().depthBuffers = on;
}

bool SurfaceDepthBuffers() {
    return State().depthBuffers;
}

// ---------------------------------------------------------------------------
// Drawing a surface.

void DrawSurface(int32_t id, float x, float y) {
    if (const SurfaceRecord* record = Find(id)) DrawTextureSimple(record->texture, x, y);
}

void DrawSurfaceExt(int32_t id, float x, float y, float xscale, float yscale, float angle, uint32_t colour,
                    float alpha) {
    if (const SurfaceRecord* record = Find(id))
        DrawTextureExt(record->texture, 0.0f, 0.0f, x, y, xscale, yscale, angle * kDegreesToRadians, colour,
                       alpha);
}

void DrawSurfaceStretchedExt(int32_t id, float x, float y, float width, float height, uint32_t colour,
                             float alpha) {
    const SurfaceRecord* record = Find(id);
    // Zero and negative sizes draw nothing, so this call cannot mirror a surface.
    if (record == nullptr || width <= 0.0f || height <= 0.0f) return;
    const int32_t w = GetSurfaceWidth(id);
    const int32_t h = GetSurfaceHeight(id);
    // Guards the divisions below. The scale is the wanted size over the surface's size: a 320 wide
    // surface drawn 640 wide gets an x scale of 2.
    if (w <= 0 || h <= 0) return;
    DrawTextureExt(record->texture, 0.0f, 0.0f, x, y, width / static_cast<float>(w),
                   height / static_cast<float>(h), 0.0f, colour, alpha);
}

bool DrawSurfacePart(int32_t id, float left, float top, float width, float height, float x, float y,
                     float xscale, float yscale, uint32_t colour, float alpha) {
    const SurfaceRecord* record = Find(id);
    if (record == nullptr) {
        // Unlike the other draw calls, which skip a missing surface silently, this one raises an
        // error and reports it to the caller.
        RaiseRuntimeError("Trying to use non-existing surface.");
        return false;
    }
    DrawTexturePart(record->texture, left, top, width, height, x, y, xscale, yscale, 0.0f, colour, alpha);
    return true;
}

void DrawSurfaceGeneral(int32_t id, float left, float top, float width, float height, float x, float y,
                        float xscale, float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3,
                        uint32_t c4, float alpha) {
    if (const SurfaceRecord* record = Find(id))
        DrawTextureGeneral(record->texture, left, top, width, height, x, y, xscale, yscale,
                           angle * kDegreesToRadians, c1, c2, c3, c4, alpha);
}

void DrawSurfaceTiled(int32_t id, float x, float y, float xscale, float yscale, bool tileX, bool tileY,
                      float areaLeft, float areaTop, float areaWidth, float areaHeight, uint32_t colour,
                      float alpha) {
    if (const SurfaceRecord* record = Find(id))
        DrawTextureTiled(record->texture, 0.0f, 0.0f, x, y, xscale, yscale, tileX, tileY, areaLeft, areaTop,
                         areaWidth, areaHeight, colour, alpha);
}

// ---------------------------------------------------------------------------
// The target stack.

bool SurfaceSetTarget(int32_t slot, int32_t id, int32_t depthId) {
    SurfaceState& s = State();
    if (slot < 0 || slot >= kRenderTargetSlots) {
        OutputConsole->Output("surface_set_target failing as stage not valid %d %d\n", slot, s.stackCount);
        return false;
    }
    // From here on the depth target is the surface itself, so setting surface 5 twice in a row
    // compares 5 with 5 for both colour and depth and finds no change.
    if (slot == 0 && depthId == -1) depthId = id;
    const bool change = id != s.targets[slot] || (slot == 0 && depthId != s.targets[kDepthTarget]);
    if (change) {
        if (!GraphicsReady()) {
            OutputConsole->Output("surface_set_target failing as graphics are not valid %d\n", s.stackCount);
            return false;
        }
        // Queued drawing belongs to the old target, so it is sent before the switch; with
        // unchanged targets the batch can go on.
        FlushBatch();
    }
    const SurfaceRecord* record = Find(id);
    if (record == nullptr) {
        RaiseRuntimeError("Trying to set a surface target that does not exist.");
        return false;
    }
    DeviceTexture* depth = nullptr;
    if (slot == 0 && depthId != -1) {
        const SurfaceRecord* depthRecord = Find(depthId);
        if (depthRecord == nullptr) {
            RaiseRuntimeError("Trying to use a depth buffer of a surface target that does not exist.");
            return false;
        }
        // A surface without a depth texture is still accepted; the target is then bound with no
        // depth buffer.
        if (depthRecord->depthTexture >= 0) depth = GetTextureHandle(depthRecord->depthTexture);
    }
    DeviceTexture* colour = GetTextureHandle(record->texture);
    if (colour == nullptr) {
        OutputConsole->Output("surface_set_target failing as texture is NULL\n");
        return false;
    }
    // Tested before the entry is taken, so the write below stays within the array.
    if (s.stackCount >= kSurfaceStackSize) {
        RaiseRuntimeError(
            "Surface stack is full - ensure surface_reset_target() is called for each surface_set_target().");
        return false;
    }
    // Further colour slots push no entry of their own. The next slot-0 reset puts all five ids
    // back, and these slots with them.
    if (slot != 0) {
        if (!change) return true;
        s.targets[slot] = id;
        return SetRenderTarget(slot, colour, nullptr);
    }

    // Everything is saved before SetRenderTarget, SetViewport and the default view below overwrite
    // it.
    SurfaceTargetEntry& entry = s.stack[s.stackCount++];
    const GraphicsDeviceState& device = GraphicsDevice();
    entry.viewport[0] = device.viewportX;
    entry.viewport[1] = device.viewportY;
    entry.viewport[2] = device.viewportW;
    entry.viewport[3] = device.viewportH;
    ICameraServices& cameras = GetCameraServices();
    if (cameras.GetActiveCamera(&entry.view, &entry.viewMatrix, &entry.projection)) {
        entry.camera = cameras.ActiveCameraId();
    } else {
        entry.view = GetViewState().area;
        entry.camera = -1;
    }
    entry.spriteCulling = GetViewState().spriteCulling ? 1 : 0;
    for (int32_t i = 0; i < kTargetIds; ++i)
        entry.targets[i] = s.targets[i];
    // The entry stays pushed even without a change, so the matching reset has something to pop;
    // its saved targets equal the current ones and no device level is touched.
    if (!change) return true;

    if (!PushRenderTarget()) {
        RaiseRuntimeError(
            "surface stack is full - ensure surface_reset_target() is called for each surface_set_target().");
        return false;
    }
    if (!SetRenderTarget(0, colour, depth)) {
        OutputConsole->Output("surface_set_target failing as SetRenderTarget failed %d\n", s.stackCount);
        return false;
    }
    // Viewport and view get the same size, so a 320 x 180 surface is drawn into with one view unit
    // to the pixel and its origin at 0, 0.
    SetViewport(0, 0, record->width, record->height);
    cameras.SetupDefaultView(0.0f, 0.0f, static_cast<float>(record->width),
                             static_cast<float>(record->height), 0.0f);
    s.targets[0] = id;
    s.targets[kDepthTarget] = depthId;
    MarkViewChanged();
    return true;
}

bool SurfaceResetTarget() {
    SurfaceState& s = State();
    if (s.stackCount == 0) {
        RaiseRuntimeError("Unbalanced surface stack. you are trying to pop a surface that has not been set.");
        return false;
    }
    // A copy, because the slot is free for reuse once the count drops while the rest of the
    // function still reads the entry.
    const SurfaceTargetEntry entry = s.stack[s.stackCount - 1];
    // Worked out before the current ids are overwritten below; afterwards the two sets would
    // always be equal.
    const bool differ = TargetsDiffer(entry.targets);
    if (differ) {
        if (!GraphicsReady()) {
            OutputConsole->Output("surface_reset_target failing as graphics not valid %d\n", s.stackCount);
            // Leaves the entry on the stack; Surfaces_ResetState relies on this false to end its
            // loop when there is no device.
            return false;
        }
        RestoreRenderTarget();
    }
    --s.stackCount;
    for (int32_t i = 0; i < kTargetIds; ++i)
        s.targets[i] = entry.targets[i];
    GetViewState().spriteCulling = entry.spriteCulling != 0;
    ICameraServices& cameras = GetCameraServices();
    // Back at the bottom of the stack during the GUI pass, the window projection takes the place
    // of the saved viewport and camera.
    if (cameras.GuiPassActive() && s.stackCount == 0) {
        cameras.ResetWindowProjection();
        if (differ) MarkViewChanged();
        return true;
    }
    // A set that changed no target left the viewport and camera alone, so there is nothing more to
    // put back.
    if (!differ) return true;
    SetViewport(entry.viewport[0], entry.viewport[1], entry.viewport[2], entry.viewport[3]);
    const bool saved = entry.camera != -1 && entry.camera != -2;
    // The camera may have been destroyed since the set; its saved view rectangle then stands in
    // for it.
    const bool live = saved && cameras.CameraExists(entry.camera);
    if (live) cameras.ActivateCamera(entry.camera, entry.viewMatrix, entry.projection);
    // Three cases: a live camera of the game is activated with its saved matrices and that is all;
    // a missing one is rebuilt from the rectangle; the default camera goes through both, and its
    // saved matrices are applied last so that they win over those of the rectangle.
    if (!live || cameras.IsDefaultCamera(entry.camera)) {
        cameras.SetupCameraForRect(entry.view.x, entry.view.y, entry.view.w, entry.view.h, entry.view.angle);
        if (live) cameras.ApplyActiveCamera(entry.viewMatrix, entry.projection);
    }
    MarkViewChanged();
    return true;
}

int32_t GetSurfaceTarget() {
    return State().targets[0];
}

int32_t GetSurfaceTargetDepth() {
    return State().targets[kDepthTarget];
}

int32_t GetSurfaceTargetSlot(int32_t slot) {
    if (slot < 0 || slot >= kRenderTargetSlots) return -1;
    return State().targets[slot];
}

int32_t GetSurfaceStackCount() {
    return State().stackCount;
}

bool IsSurfaceOnTargetStack(int32_t id) {
    const SurfaceState& s = State();
    // A negative id would match the empty slots, which hold -1, and count as in use.
    if (id < 0) return false;
    if (HoldsId(s.targets, id)) return true;
    // With surface 0 set and then surface 1 on top, the current targets name only 1, and the
    // second entry is where 0 is found.
    for (int32_t e = 0; e < s.stackCount; ++e)
        if (HoldsId(s.stack[e].targets, id)) return true;
    return false;
}

void ForgetCameraInSurfaceStack(int32_t camera) {
    SurfaceState& s = State();
    // Every entry is checked, as nested sets can save the same camera more than once. The mark
    // keeps a later camera with the same number from being activated with the old matrices.
    for (int32_t e = s.stackCount - 1; e >= 0; --e)
        if (s.stack[e].camera == camera) s.stack[e].camera = -2;
}

void Surfaces_ResetState() {
    SurfaceState& s = State();
    // Targets still set are taken off first, so that no texture about to be
    // freed is bound; without a device the stacks are simply emptied.
    while (s.stackCount > 0 && SurfaceResetTarget()) {
    }
    // Reached with entries left when a reset failed, or with device levels that no entry accounts
    // for.
    if (s.stackCount > 0 || CurrentRenderTargetIndex() > 0) ResetRenderTargets();
    s.stackCount = 0;
    // Must come before the freeing: a surface still listed as a target would make
    // ReleaseSurfaceTextures reset the target, which raises a runtime error on the empty stack.
    for (int32_t i = 0; i < kTargetIds; ++i)
        s.targets[i] = -1;
    FreeAllSurfaces();
    s.depthBuffers = true;
    s.application = ApplicationSurfaceState{};
    NextSurfaceId = 0;
}

const RunStateRow kSurfacesRunState{"surfaces", nullptr, &Surfaces_ResetState};

// ---------------------------------------------------------------------------
// Screenshots of a surface.

TBitmap* GR_Surface_Screenshot_Part(int32_t id, int32_t x, int32_t y, int32_t width, int32_t height) {
    if (!GraphicsReady() || width <= 0 || height <= 0) return nullptr;
    // Sends out queued drawing first, so that the picture includes it.
    FlushBatch();
    const SurfaceRecord* record = GetSurfaceRecord(id);
    DeviceTexture* texture = record != nullptr ? GetTextureHandle(record->texture) : nullptr;
    if (texture == nullptr) return nullptr;
    if (texture->format != kSurfaceFormatRGBA8Unorm) {
        OutputConsole->Output("GR_Surface_Screenshot_Part - can't add surface with format %s, must be %s\n",
                              SurfaceFormatName(texture->format), "surface_rgba8unorm");
        return nullptr;
    }
    // The read-back leaves the part of the rectangle off the texture at 0.
    if (x < 0 || y < 0 || int64_t{x} + width > texture->width || int64_t{y} + height > texture->height)
        OutputConsole->Output(
            "Trying to grab data from outside surface bounds: x = %d, y = %d, w = %d, h = %d\n", x, y, width,
            height);
    // Null when no part lies on the texture: the bitmap then stays zero.
    auto* pixels = static_cast<uint8_t*>(ReadTextureRegion(texture, x, y, width, height));
    TBitmap* bitmap = CreateTBitmap();
    bitmap->SetFormat(7);
    bitmap->SetWidth(width);
    bitmap->SetHeight(height);
    // The pixels read back are packed at four bytes each, while the bitmap's rows lie pitch bytes
    // apart, so rows are copied one at a time. At width 3, row 2 starts at byte 24 of the source.
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    uint8_t* row = nullptr;
    int32_t pitch = 0;
    uint8_t* locked = bitmap->LockRows(0, &row, &pitch);
    // Both the pixel block and the new bitmap belong to this function until it returns, so each is
    // given up on this path.
    if (locked == nullptr) {
        if (pixels != nullptr) MEMORY_FREE(pixels);
        delete bitmap;
        return nullptr;
    }
    if (pixels != nullptr) {
        for (int32_t r = 0; r < height; ++r)
            std::memcpy(row + static_cast<size_t>(r) * static_cast<size_t>(pitch), pixels + rowBytes * r,
                        rowBytes);
        MEMORY_FREE(pixels);
    }
    bitmap->Unlock(locked);
    return bitmap;
}
