// The room draw loop: one frame's visible output.
//
// Order of a frame: application surface upkeep; Pre-Draw on the window; the
// application surface set as target; the cameras of the visible views
// updated; each visible view 0 to 7 drawn into its own surface or into its
// port of the application surface (Draw Begin, the room and port-space
// layers, Draw End); the target popped; Post-Draw; the surface stack check;
// the application surface copied onto the window (letterboxed when the
// aspect ratio is kept); the GUI pass in window space; the cursor sprite.
//
// What must hold: every draw-type pass walks the layers from the greatest
// depth to the smallest and consults the per-event object lists first, so a
// pass that no object has costs nothing; instance list changes made by
// handlers are deferred and applied (UpdateActiveLists) between the passes;
// a frame that leaves a surface target set shows neither the application
// surface nor the GUI.
#include "Core/Conversion.h"
#include "Core/Error.h"
#include "Core/Instance.h"
#include "Core/Profiler.h"
#include "Core/RunState.h"
#include "Graphics/GraphicsBatch.h"
#include "Graphics/GraphicsDevice.h"
#include "Graphics/GraphicsDrawDepth.h"
#include "Graphics/GraphicsMatrix.h"
#include "Graphics/GraphicsPrimitives.h"
#include "Graphics/GraphicsRenderState.h"
#include "Graphics/GraphicsShader.h"
#include "Graphics/GraphicsStateCache.h"
#include "Graphics/GraphicsTargetClear.h"
#include "Graphics/GraphicsWindow.h"
#include "Graphics/Surfaces.h"
#include "Input/InputState.h"
#include "Objects/Events.h"
#include "Objects/Instance.h"
#include "Objects/ObjectClass.h"
#include "Objects/ObjectLists.h"
#include "Objects/ObjectMain.h"
#include "Platform/Clock.h"
#include "Room/CameraManager.h"
#include "Room/LayerMain.h"
#include "Room/RoomDraw.h"
#include "Room/RoomFlush.h"
#include "Room/RoomMain.h"
#include "Sprites/SpriteClass.h"
#include "Sprites/SpriteMain.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

// Passes test `layer->pass & passMask`, so a layer of either kind passes this mask. Post-Draw and
// the Draw GUI events use it too: they visit the instances of the ordinary room layers, not those
// of the GUI layers.
constexpr int32_t kRoomPasses = kLayerPassRoom | kLayerPassPort;
constexpr int32_t kSurfaceFormatRgba8 = 6;
// The GUI projection's depth range; the GUI view sits in its middle.
constexpr float kGuiNear = 1.0f;
constexpr float kGuiFar = 32000.0f;
// Added to z by the GUI views, so a world z of 0 lands at 16000, and z from -15999 to 16000 stays
// between the two planes.
constexpr float kGuiDepth = 16000.0f;
// Visible, not destroyed, not deactivated, no destruction pending.
constexpr uint32_t kDrawableMask = INSTANCE_FLAG_DESTROYED | INSTANCE_FLAG_DEACTIVATED |
                                   INSTANCE_FLAG_VISIBLE | INSTANCE_FLAG_DESTROY_PENDING;

int32_t WindowWidth() {
    return GraphicsDevice().windowWidth;
}
int32_t WindowHeight() {
    return GraphicsDevice().windowHeight;
}
CullRectangle WindowRect() {
    return CullRectangle{0.0f, 0.0f, static_cast<float>(WindowWidth()), static_cast<float>(WindowHeight())};
}

// Stores the rectangle and marks the view changed in one step. Code that writes cullRect directly
// has to reach this function before anything is drawn, as BeginViewCamera does through
// DrawTheRoom.
void SetCull(const CullRectangle& rect) {
    GetRoomDrawState().cullRect = rect;
    MarkViewChanged();
}

// One masked compare covers four flags: the result equals VISIBLE when that bit is set and the
// other three are clear. The passes ask this right before an event, so an instance hidden or
// destroyed by an earlier handler is skipped.
bool Drawable(const CInstance* instance) {
    return (instance->m_flags & kDrawableMask) == INSTANCE_FLAG_VISIBLE;
}

bool HasEventCode(const CInstance* instance, int32_t type, int32_t subtype) {
    return instance->m_pObject != nullptr && instance->m_pObject->HasEvent(type, subtype);
}

// The one instance that has the event when exactly one object has it and
// that object has exactly one live instance. found tells whether any live
// instance was seen; full is set when the whole layer walk is needed.
struct Shortcut {
    // Set whenever found is true and full is false; the callers dereference it on that condition
    // without a null test.
    CInstance* candidate = nullptr;
    bool found = false;
    bool full = false;
};

// An event number outside the list table yields found = false, which the callers treat as an event
// nobody has.
Shortcut FindSingleInstance(int32_t type, int32_t subtype) {
    Shortcut result;
    if (type < 0 || type >= kObjectEventListTypes || subtype < 0 || subtype >= kObjectEventListNumbers)
        return result;
    const ObjectEventList& list = g_ObjectEventLists[type][subtype];
    for (int32_t i = 0; i < list.count; ++i) {
        const CObjectResource* object = FindObjectByIndex(list.items[i]);
        if (object == nullptr) continue;
        const CInstanceListNode* head = object->m_directInstances.m_pHead;
        if (head == nullptr) continue;
        CInstance* instance = head->m_pInstance;
        if (instance == nullptr || (instance->m_flags & INSTANCE_GONE_MASK) != 0) continue;
        result.found = true;
        // One listed object with one instance gives the shortcut. Two instances of that object, or
        // a second object in the list even if it has no instances, lead to the full walk, because
        // the order among layers then has to be respected.
        if (list.count == 1 && object->m_directInstances.m_count == 1) {
            result.candidate = instance;
        } else {
            // One live instance is enough to settle that the walk is needed, so the remaining
            // objects are not looked at.
            result.full = true;
            result.candidate = nullptr;
            return result;
        }
    }
    return result;
}

// The layer brackets every pass puts around a layer's instances.
void BeginLayer(CLayer& layer, int32_t type, int32_t subtype, bool portSpace) {
    // Port space is entered first and the shader set last; EndLayer undoes the three in the
    // opposite order, so the effect's begin and end calls both run in the layer's port space and
    // outside its shader.
    if (portSpace) layer.BeginPortSpace();
    CallLayerEffect(layer, "layer_begin", type, subtype);
    SetLayerShader(layer.shader);
}
void EndLayer(CLayer& layer, int32_t type, int32_t subtype, bool portSpace) {
    if (layer.shader != -1) ResetLayerShader();
    CallLayerEffect(layer, "layer_end", type, subtype);
    if (portSpace) layer.EndPortSpace();
}

// The instance elements at the head of the layer's list, up to the first
// element of another kind or the first deactivated instance.
template <typename Run>
void ForLayerInstances(CLayer& layer, Run&& run) {
    // `element->next` is read after run() has returned, so the element must still be linked when a
    // handler comes back. This is why list changes wait for UpdateActiveLists between passes.
    for (CLayerElement* element = layer.firstElement;
         element != nullptr && element->kind == kLayerElementInstance; element = element->next) {
        CInstance* instance = static_cast<CLayerInstanceElement*>(element)->instance;
        if (instance == nullptr) continue;
        if ((instance->m_flags & INSTANCE_FLAG_DEACTIVATED) != 0) return;
        run(instance);
    }
}

// A float truncated to an integer. A scale of 0 makes values infinite (or
// NaN): they saturate like any value outside the int32 range.
int32_t Whole(float value) {
    return DoubleToInt32Truncate(value);
}

// A viewport value of a scaled port. A port of width or height 0 makes the
// scale infinite and the products infinite or NaN: such a view gets an
// empty viewport at 0. Values stay within +-2^30 so that a start plus a
// size still fits an int32 (the scissor rectangle is made that way).
int32_t PortPixel(float value) {
    constexpr float kLimit = 1073741824.0f;
    // Tested before the clamp because std::clamp hands a NaN through and casting a NaN to an
    // integer is undefined. Finite products lose their fraction: a port width of 333 at scale 1.5
    // is 499.5 and becomes 499.
    if (!std::isfinite(value)) return 0;
    return static_cast<int32_t>(std::clamp(value, -kLimit, kLimit));
}

// A port's far edge (start plus size) saturated to the int32 range: the
// port rectangle holds script values.
int32_t PortEnd(int32_t start, int32_t size) {
    // The sum is made in 64 bits so it cannot overflow before the clamp: start 2147483000 plus
    // size 1000 gives 2147484000, which becomes 2147483647.
    return static_cast<int32_t>(std::clamp<int64_t>(int64_t{start} + size, INT32_MIN, INT32_MAX));
}

// The GUI cull rectangle for the window size, scales and offsets.
CullRectangle GuiRect(const GuiMatrix& gui) {
    const float w = static_cast<float>(WindowWidth());
    const float h = static_cast<float>(WindowHeight());
    // Solves `gui * scale + offset = window edge` for the four edges, which lie at plus and minus
    // half the window. With width 1280, offset -640 and scale 2, left is 0 and right is 640. Floor
    // on the near edges and ceil on the far ones keep partly visible units inside the rectangle.
    const auto whole = [](float v) { return static_cast<float>(Whole(v)); };
    return CullRectangle{whole(std::floor((-w / 2.0f - gui.offsetX) / gui.scaleX)),
                         whole(std::floor((-h / 2.0f - gui.offsetY) / gui.scaleY)),
                         whole(std::ceil((w / 2.0f - gui.offsetX) / gui.scaleX)),
                         whole(std::ceil((h / 2.0f - gui.offsetY) / gui.scaleY))};
}

// The projection is centred on the origin, so views used with it shift by half the window to put
// pixel 0,0 in the corner. The negated height turns the y axis so that y grows downwards.
void SetGuiProjection() {
    SetViewport(0, 0, WindowWidth(), WindowHeight());
    Matrix projection;
    MatrixBuildOrtho(projection, static_cast<float>(WindowWidth()), -static_cast<float>(WindowHeight()),
                     kGuiNear, kGuiFar);
    SetMatrix(kMatrixProjection, projection);
}

void ApplicationSurfaceUpkeep() {
    RoomDrawState& state = GetRoomDrawState();
    ApplicationSurfaceState& surface = ApplicationSurface();
    if (state.surfaceEnabled) {
        // surfaceActive still holds the previous frame's setting here, since it is updated at the
        // end of this function. The branch therefore runs when the surface has just been switched
        // on again, and brings back the size it had before.
        if (!state.surfaceActive) {
            surface.width = state.rememberedWidth;
            surface.height = state.rememberedHeight;
        }
        // A size that was not set yet, or is unusable, falls back to the window's.
        if (surface.width < 1 || surface.height < 1) {
            surface.width = WindowWidth();
            surface.height = WindowHeight();
        }
        // Covers the first frame as well as a surface that has been freed meanwhile: a new one is
        // made at the size kept in the state.
        if (surface.id < 0 || !SurfaceExists(surface.id)) {
            surface.id = CreateSurface(surface.width, surface.height, -1, kSurfaceFormatRgba8);
            // Other code compares the id with this constant for equality, so a negative failure
            // code must not be left in its place.
            if (surface.id < 0) surface.id = kNoApplicationSurface;
            Window_SetBaseSize(surface.width, surface.height);
        }
        // Handled after creation, so a surface made a moment ago is resized as well. The pending
        // size is stored even when there is no surface, and a later creation then uses it.
        if (surface.pendingResize) {
            surface.pendingResize = false;
            if (surface.id != kNoApplicationSurface)
                ResizeSurface(surface.id, surface.pendingWidth, surface.pendingHeight);
            surface.width = surface.pendingWidth;
            surface.height = surface.pendingHeight;
        }
    } else {
        // application_surface_enable remembered the size to come back to.
        surface.width = Window_GetClientWidth();
        surface.height = Window_GetClientHeight();
        if (surface.id != kNoApplicationSurface && SurfaceExists(surface.id)) FreeSurface(surface.id, true);
        surface.id = kNoApplicationSurface;
    }
    // Updated last: the test for a fresh switch-on above needs the old value.
    state.surfaceActive = state.surfaceEnabled;
    Window_SetApplicationSurface(surface.width, surface.height, state.surfaceActive);
}

// The camera named by the default camera id, else the fallback camera.
CCamera* DefaultViewCamera() {
    // Callers use the result without a null test, so the manager must be able to supply its
    // fallback camera whenever the default id names none.
    CCameraManager& manager = GetCameraManager();
    CCamera* camera = manager.FindCamera(g_DefaultCameraId);
    return camera != nullptr ? camera : manager.GetDefaultCamera();
}

// The active camera's begin script, then its matrices; the cull rectangle
// becomes its view bounds. Nothing without an active camera.
void BeginViewCamera() {
    // The active camera must be chosen before this call. Its begin script runs before the bounds
    // are read, so changes the script makes to the camera count for this view.
    if (BeginActiveCamera() == nullptr) return;
    const ViewBounds& bounds = GetViewState().bounds;
    // Written directly, without marking the view changed; DrawViews passes this same rectangle to
    // DrawTheRoom, which sends it through SetCull.
    GetRoomDrawState().cullRect = CullRectangle{bounds.left, bounds.top, bounds.right, bounds.bottom};
}

// Draws every visible view of the running room (or the whole room through
// the default camera when its views are off).
void DrawViews(CRoom& room) {
    RoomDrawState& state = GetRoomDrawState();
    state.viewDrawing = true;
    // The destructor clears the flag on every way out: the early return for a room without views,
    // the normal end, and an exception from a handler.
    struct EndViews {
        ~EndViews() { GetRoomDrawState().viewDrawing = false; }
    } endViews;
    if (!room.viewsEnabled) {
        state.currentView = 0;
        FlushBatch();
        SetViewport(0, 0, ApplicationSurface().width, ApplicationSurface().height);
        SetupDefaultView(0.0f, 0.0f, static_cast<float>(room.width), static_cast<float>(room.height), 0.0f);
        BeginViewCamera();
        DrawTheRoom(state.cullRect);
        // The default camera is looked up again instead of being kept from the setup, because
        // events that ran in between may have changed the default id or removed the camera.
        DefaultViewCamera()->RunEndScript();
        SetActiveCamera(-1);
        return;
    }
    // Done once before the loop; a clear inside it would wipe the views already drawn.
    if (room.clearViewBackground) DrawClear(Window_GetColourWord());
    for (int32_t index = 0; index < kRoomViewCount; ++index) {
        state.currentView = index;
        const CRoomView& view = room.views[index];
        if (!view.visible) continue;
        // Saved per view and put back at the end of the loop body, so that whatever happens while
        // one view is drawn cannot shift or stretch the ports of the next.
        const float scaleX = state.portScaleX;
        const float scaleY = state.portScaleY;
        bool ownSurface = false;
        // A view whose surface no longer exists, or cannot be set as target, leaves ownSurface
        // false and is drawn into its port instead of being dropped.
        if (view.surfaceId != -1 && SurfaceExists(view.surfaceId)) {
            FlushBatch();
            SetActiveCamera(view.cameraId);
            ownSurface = SurfaceSetTarget(0, view.surfaceId, -1);
        }
        if (ownSurface) {
            // On its own surface a view fills the whole area; port position, port size and port
            // scale play no part.
            SetViewport(0, 0, GetSurfaceWidth(view.surfaceId), GetSurfaceHeight(view.surfaceId));
        } else {
            // Ports are given in script units and scaled to the application surface. If the ports
            // together span 640 and the surface is 1280 wide, the scale is 2 and a port at x 320
            // starts at pixel 640.
            SetViewport(PortPixel(static_cast<float>(view.portX) * scaleX),
                        PortPixel(static_cast<float>(view.portY) * scaleY),
                        PortPixel(static_cast<float>(view.portWidth) * scaleX),
                        PortPixel(static_cast<float>(view.portHeight) * scaleY));
        }
        SetActiveCamera(view.cameraId);
        BeginViewCamera();
        DrawTheRoom(state.cullRect);
        // view is a reference, so this reads the camera id as it is after drawing. If a handler
        // gave the view another camera, that one runs its end script; the null test below covers
        // an id that names no camera.
        SetActiveCamera(view.cameraId);
        if (CCamera* camera = GetCameraManager().GetActiveCamera()) camera->RunEndScript();
        SetActiveCamera(-1);
        // Popped just when the set succeeded. An unmatched pop would upset the stack depth that
        // DrawRoom checks after the views.
        if (ownSurface) SurfaceResetTarget();
        state.portScaleX = scaleX;
        state.portScaleY = scaleY;
    }
    FlushBatch();
}

// The GUI pass: window-space projection, the GUI view, the GUI events and
// the GUI-pass layers.
void DrawGuiPass() {
    RoomDrawState& state = GetRoomDrawState();
    state.guiPassActive = true;
    struct EndGui {
        ~EndGui() { GetRoomDrawState().guiPassActive = false; }
    } endGui;
    SetGuiProjection();
    UpdateGuiBounds();
    // Taken after UpdateGuiBounds, which stores the GUI rectangle in the state. Being a copy, it
    // gives each pass below the same bounds even if a handler changes the culling state in
    // between.
    const CullRectangle cull = state.cullRect;
    // Two groups of layers are interleaved here. Instances on GUI layers get their ordinary Draw
    // Begin, Draw and Draw End under the GUI projection, while instances on room layers get the
    // Draw GUI events. The order of the five passes decides which output lies on top.
    PerformDrawEvent(cull, kEventTypeDraw, kEventSubtypeDrawBegin, kLayerPassGui);
    UpdateActiveLists();
    PerformDrawEvent(cull, kEventTypeDraw, kEventSubtypeDrawGuiBegin, kRoomPasses);
    UpdateActiveLists();
    DrawLayers(cull, kLayerPassGui);
    UpdateActiveLists();
    PerformDrawEvent(cull, kEventTypeDraw, kEventSubtypeDrawGui, kRoomPasses);
    UpdateActiveLists();
    PerformDrawEvent(cull, kEventTypeDraw, kEventSubtypeDrawEnd, kLayerPassGui);
    UpdateActiveLists();
    PerformDrawEvent(cull, kEventTypeDraw, kEventSubtypeDrawGuiEnd, kRoomPasses);
    UpdateActiveLists();
}

// The cursor sprite at the mouse, in window pixels under the GUI
// projection, never culled.
void DrawCursor() {
    CSprite* sprite = LookupSprite(GetRoomDrawState().cursorSprite);
    if (sprite == nullptr) return;
    Matrix view;
    MatrixIdentity(view);
    // No GUI scale or offset enters this view, so one unit is one window pixel. The projection is
    // not set here: it is the one DrawGuiPass left, so the cursor has to be drawn after that pass.
    view.m[12] = -static_cast<float>(WindowWidth()) / 2.0f;
    view.m[13] = -static_cast<float>(WindowHeight()) / 2.0f;
    view.m[14] = kGuiDepth;
    SetMatrix(kMatrixView, view);
    // A reference into the view state, so writing it switches culling off for the sprite's draw;
    // the earlier value has to be put back by hand afterwards.
    bool& culling = GetViewState().spriteCulling;
    const bool keptCulling = culling;
    culling = false;
    sprite->Draw(static_cast<float>(GetRoomDrawState().frameNumber), static_cast<float>(GetMouseWindowX()),
                 static_cast<float>(GetMouseWindowY()), 1.0f, 1.0f, 0.0f, 0xFFFFFFu, 1.0f);
    culling = keptCulling;
}

} // namespace

// Makes the default camera cover the rectangle and activates it. The camera that was active before
// is returned for callers that want to restore it.
CCamera* SetupDefaultView(float x, float y, float w, float h, float angle) {
    CCamera* before = GetCameraManager().GetActiveCamera();
    CCamera* camera = DefaultViewCamera();
    SetupCameraForRect(x, y, w, h, angle, camera);
    SetActiveCamera(camera->id);
    return before;
}

// Works without a current room too: clears, views and events are then skipped, while the surface
// upkeep and the copy onto the window still take place.
void DrawRoom() {
    CRoom* room = Run_Room;
    RoomDrawState& state = GetRoomDrawState();
    ApplicationSurfaceUpkeep();
    // Decided once, right after the upkeep. Setting the target, deferring the clear and copying
    // the surface must agree with each other, even if a handler switches the surface on or off
    // during the frame.
    const bool active = state.surfaceActive && ApplicationSurface().id != kNoApplicationSurface;
    const int32_t surfaceId = ApplicationSurface().id;

    SetViewport(0, 0, WindowWidth(), WindowHeight());
    SetupDefaultView(0.0f, 0.0f, static_cast<float>(WindowWidth()), static_cast<float>(WindowHeight()), 0.0f);
    // Pre-Draw works in window pixels. These values also remain in force for a room without views,
    // since UpdateViewCameras then returns before it computes any scale.
    state.portScaleX = 1.0f;
    state.portScaleY = 1.0f;

    const bool clearDisplay = room != nullptr && room->clearDisplayBuffer;
    // Three cases for the window clear. If a Pre-Draw handler ran, PerformPreDrawEvent has already
    // cleared and a second clear would erase its output. If none ran and the surface is active,
    // the clear waits until the window is the target again. Otherwise it is done now, before the
    // views draw straight onto the window.
    bool deferredClear = false;
    if (!PerformPreDrawEvent(WindowRect(), kEventTypeDraw, kEventSubtypePreDraw, clearDisplay) &&
        clearDisplay) {
        if (active)
            deferredClear = true;
        else
            DrawClear(Window_GetColourWord());
    }

    // False as well when setting the target fails, so the pop further down runs for a successful
    // set alone.
    const bool targetSet = active && SurfaceSetTarget(0, surfaceId, -1);
    // Has to come before DrawViews, which relies on the port scales computed here.
    UpdateViewCameras();
    if (room != nullptr) DrawViews(*room);

    if (targetSet) {
        const int64_t start = Timing_Time();
        SurfaceResetTarget();
        state.surfaceClearTime += Timing_Time() - start;
    }
    SetViewport(0, 0, WindowWidth(), WindowHeight());
    SetViewArea(0.0f, 0.0f, static_cast<float>(WindowWidth()), static_cast<float>(WindowHeight()), 0.0f);
    const float savedScaleX = state.portScaleX;
    const float savedScaleY = state.portScaleY;
    state.portScaleX = 1.0f;
    state.portScaleY = 1.0f;
    // Placed after the pop, because a clear made earlier would hit the application surface and
    // erase the views, and before Post-Draw, whose output must survive.
    if (deferredClear) DrawClear(Window_GetColourWord());

    PerformDrawEvent(WindowRect(), kEventTypeDraw, kEventSubtypePostDraw, kRoomPasses);
    UpdateActiveLists();

    // The view loop leaves currentView at its last index, 7. This puts it back to 0 on both ways
    // out: the early return below and the end of the frame after GUI and cursor.
    struct ViewBack {
        ~ViewBack() { GetRoomDrawState().currentView = 0; }
    } viewBack;
    // The target set by this function has been popped by now, so a remaining depth means that some
    // handler set a target and did not reset it.
    if (const int32_t depth = GetSurfaceStackCount(); depth != 0) {
        // No script can catch it: the frame's error report ends the game
        // (or, once the report ran, the frame just goes without its picture).
        RaiseRuntimeError(
            "Unbalanced surface stack. You MUST use surface_reset_target() for each set. {%d}\n", depth);
        return;
    }
    state.portScaleX = savedScaleX;
    state.portScaleY = savedScaleY;
    SetCurrentDrawDepth(0.0f);
    if (state.surfaceDrawEnabled && active)
        DrawApplicationSurface(surfaceId, 0.0f, 0.0f, static_cast<float>(WindowWidth()),
                               static_cast<float>(WindowHeight()), GraphicsDevice().keepAspectRatio, true);
    DrawGuiPass();
    DrawCursor();
}

void DrawTheRoom(const CullRectangle& rect) {
    const ProfilerZone zone(kZoneDrawTheRoom);
    SetCull(rect);
    CRoom* room = Run_Room;
    if (room == nullptr) return;
    // Depth and stencil are cleared when either setting is on, the colour just with showColour.
    // Clearing the display buffer alone thus keeps the colours already in the target.
    if (room->clearDisplayBuffer || room->showColour) {
        const int64_t start = Timing_Time();
        // Geometry still in the batch was issued before the clear and must reach the target before
        // it; flushed later, it would appear on top of the cleared area.
        FlushBatch();
        ClearRenderTargets(room->colour | 0xFF000000u, 1.0f, 0,
                           (room->showColour ? kClearColour : 0) | kClearDepth | kClearStencil);
        GetRoomDrawState().surfaceClearTime += Timing_Time() - start;
    }
    // DrawViews passes the state's own cullRect by reference, so rect follows any change to the
    // state. The copy gives all three passes below the same rectangle.
    const CullRectangle cull = GetRoomDrawState().cullRect;
    PerformDrawEvent(cull, kEventTypeDraw, kEventSubtypeDrawBegin, kRoomPasses);
    UpdateActiveLists();
    DrawLayers(cull, kRoomPasses);
    UpdateActiveLists();
    PerformDrawEvent(cull, kEventTypeDraw, kEventSubtypeDrawEnd, kRoomPasses);
    UpdateActiveLists();
}

void PerformDrawEvent(const CullRectangle& rect, int32_t type, int32_t subtype, int32_t passMask) {
    SetCull(rect);
    CRoom* room = Run_Room;
    if (room == nullptr) return;
    // With a layer script instance present, begin and end scripts have to run on layers whose
    // instances lack the event too. The object lists cannot tell that, so the shortcut is skipped
    // and all matching layers are walked.
    const bool scripts = g_pLayerScriptInstance != nullptr;
    if (!scripts) {
        const Shortcut shortcut = FindSingleInstance(type, subtype);
        if (!shortcut.found) return;
        if (!shortcut.full) {
            CInstance* instance = shortcut.candidate;
            // The shortcut applies the same layer tests as the walk below. The layer's brackets
            // run even if the instance turns out not to be drawable, just as they would in the
            // walk.
            CLayer* layer = room->FindLayer(instance->m_layerId);
            if (layer == nullptr || !layer->visible || (layer->pass & passMask) == 0) return;
            BeginLayer(*layer, type, subtype, true);
            if (Drawable(instance) && HasEventCode(instance, type, subtype)) {
                SetCurrentDrawDepth(LayerDrawDepth(layer->depth));
                PerformEventOn(instance, instance, type, subtype);
            }
            EndLayer(*layer, type, subtype, true);
            return;
        }
    }
    // The list ends with the layer of greatest depth, so going backwards draws far layers first
    // and near ones over them.
    for (CLayer* layer = room->lastLayer; layer != nullptr; layer = layer->prev) {
        if (!layer->visible || (layer->pass & passMask) == 0) continue;
        BeginLayer(*layer, type, subtype, true);
        if (scripts) RunLayerScript(layer->id, layer->beginScript, type, subtype);
        SetCurrentDrawDepth(LayerDrawDepth(layer->depth));
        ForLayerInstances(*layer, [&](CInstance* instance) {
            if (Drawable(instance) && HasEventCode(instance, type, subtype))
                PerformEventOn(instance, instance, type, subtype);
        });
        if (scripts) RunLayerScript(layer->id, layer->endScript, type, subtype);
        EndLayer(*layer, type, subtype, true);
    }
}

// Returns whether the window was cleared here, which tells DrawRoom if it still has to clear. That
// is false when no handler ran, or when clear was not asked for.
bool PerformPreDrawEvent(const CullRectangle& rect, int32_t type, int32_t subtype, bool clear) {
    SetCull(rect);
    CRoom* room = Run_Room;
    if (room == nullptr) return false;
    bool cleared = false;
    const auto run = [&](CInstance* instance) {
        if (!Drawable(instance) || !HasEventCode(instance, type, subtype)) return;
        // The clear waits for the first handler that really runs and happens once. Clearing before
        // a later handler would erase what the earlier ones drew.
        if (clear && !cleared) {
            DrawClear(Window_GetColourWord());
            cleared = true;
        }
        PerformEventOn(instance, instance, type, subtype);
    };
    // The layer's scripts run around its instances on both paths.
    const auto layerPass = [&](CLayer& layer, CInstance* only) {
        // No port space and no pass mask: Pre-Draw draws on the window itself, and visible layers
        // of any pass take part, GUI layers included.
        BeginLayer(layer, type, subtype, false);
        RunLayerScript(layer.id, layer.beginScript, type, subtype);
        if (only != nullptr)
            run(only);
        else
            ForLayerInstances(layer, run);
        RunLayerScript(layer.id, layer.endScript, type, subtype);
        EndLayer(layer, type, subtype, false);
    };
    if (g_pLayerScriptInstance == nullptr) {
        const Shortcut shortcut = FindSingleInstance(type, subtype);
        if (!shortcut.found) return false;
        if (!shortcut.full) {
            CLayer* layer = room->FindLayer(shortcut.candidate->m_layerId);
            if (layer != nullptr && layer->visible) layerPass(*layer, shortcut.candidate);
            return cleared;
        }
    }
    for (CLayer* layer = room->lastLayer; layer != nullptr; layer = layer->prev)
        if (layer->visible) layerPass(*layer, nullptr);
    return cleared;
}

void UpdateViewCameras() {
    CRoom* room = Run_Room;
    if (room == nullptr) return;
    if (!room->viewsEnabled) {
        // Removes the mappings recorded while views were on, so that none of them outlives the
        // switch.
        for (int32_t index = 0; index < kRoomViewCount; ++index)
            ClearViewMapping(index);
        return;
    }
    RoomDrawState& state = GetRoomDrawState();
    CCameraManager& manager = GetCameraManager();
    for (int32_t index = 0; index < kRoomViewCount; ++index) {
        const CRoomView& view = room->views[index];
        if (!view.visible) continue;
        // Set around the update so that code run by the camera sees the view it is being updated
        // for.
        state.currentView = index;
        if (view.cameraId != -1)
            if (CCamera* camera = manager.FindCamera(view.cameraId)) camera->Update();
        state.currentView = 0;
    }
    // Collects the box around all visible ports. A second loop is used because camera updates
    // above may change the views; measuring earlier could record outdated values.
    int32_t minX = 999999, maxX = -999999, minY = 999999, maxY = -999999;
    for (int32_t index = 0; index < kRoomViewCount; ++index) {
        // Cleared before the visibility test, so a view hidden since the last frame keeps no
        // mapping.
        ClearViewMapping(index);
        const CRoomView& view = room->views[index];
        if (!view.visible) continue;
        RecordViewMapping(index, static_cast<float>(view.portX), static_cast<float>(view.portY),
                          static_cast<float>(view.portWidth), static_cast<float>(view.portHeight),
                          Whole(view.viewX), Whole(view.viewY), Whole(view.viewWidth), Whole(view.viewHeight),
                          Whole(view.angle), view.surfaceId, view.cameraId);
        minX = std::min(minX, view.portX);
        maxX = std::max(maxX, PortEnd(view.portX, view.portWidth));
        minY = std::min(minY, view.portY);
        maxY = std::max(maxY, PortEnd(view.portY, view.portHeight));
    }
    // Stretches the port box over the application surface. Ports covering x 0 to 320 and 320 to
    // 640 span 640, so a surface 1280 wide gives scale 2. The subtraction is 64-bit because the
    // distance between two int32 values may not fit an int32.
    state.portScaleX = static_cast<float>(ApplicationSurface().width) /
                       static_cast<float>(static_cast<int64_t>(maxX) - minX);
    state.portScaleY = static_cast<float>(ApplicationSurface().height) /
                       static_cast<float>(static_cast<int64_t>(maxY) - minY);
    Window_SetPortScale(state.portScaleX, state.portScaleY);
}

void ResizeApplicationSurfaceForRoom() {
    CRoom* room = Run_Room;
    if (room == nullptr) return;
    // Smallest size when views are on, which also serves if no view is visible. Without views the
    // room's size replaces it.
    int32_t width = 8;
    int32_t height = 8;
    if (room->viewsEnabled) {
        for (const CRoomView& view : room->views) {
            if (!view.visible) continue;
            // Measured from 0 to the farthest port edge: ports at x 0 and 640, both 640 wide, ask
            // for 1280. A client area 1024 wide then caps that to 1024.
            width = std::max(width, PortEnd(view.portX, view.portWidth));
            height = std::max(height, PortEnd(view.portY, view.portHeight));
        }
    } else {
        width = room->width;
        height = room->height;
    }
    width = std::min(width, Window_GetClientWidth());
    height = std::min(height, Window_GetClientHeight());
    if (width != Window_GetBaseWidth() || height != Window_GetBaseHeight()) ResizeBackbuffer(width, height);
}

void DrawApplicationSurface(int32_t surface, float x, float y, float w, float h, bool keepAspect,
                            bool resetStates) {
    // Primitives already in the batch must be drawn with the states and shader they were issued
    // under, so they go out before those change.
    FlushBatch();
    if (GetTextureHandle(GetSurfaceTexture(surface)) == nullptr) return;
    const auto sw = static_cast<float>(GetSurfaceWidth(surface));
    const auto sh = static_cast<float>(GetSurfaceHeight(surface));
    ShaderRecord* shader = nullptr;
    if (resetStates) {
        // The surface is copied as plain pixels: with blending off, its alpha does not let the
        // window's old content show through.
        for (const int32_t state : {RS_CULLMODE, RS_ZTESTENABLE, RS_LIGHTING, RS_FOGENABLE, RS_BLENDENABLE,
                                    RS_ALPHATESTENABLE, RS_STENCILENABLE})
            SetDeviceRenderState(state, 0);
        shader = GetCurrentShader();
        SetPendingShader(nullptr);
        ApplyPendingShader();
    }
    float left = 0.0f;
    float top = 0.0f;
    float width = w;
    float height = h;
    // The positive-size test guards the divisions. A 640x480 surface in a 1920x1080 window needs
    // height 1440 for the full width; 1080 is less, so width becomes 1440 and left 240. In an
    // 800x800 window the full height is 600, so height is 600 and top 100.
    if (keepAspect && sw > 0.0f && sh > 0.0f) {
        const float aspect = sw / sh;
        const float fullHeight = w / aspect;
        if (h > fullHeight) {
            height = sh / sw * w;
            top = (h - height) * 0.5f;
        } else if (h < fullHeight) {
            width = aspect * h;
            left = (w - width) * 0.5f;
        }
    }
    DrawSurfaceStretchedExt(surface, x + left, y + top, width, height, 0xFFFFFFu, 1.0f);
    // The quad has to be submitted before the states and the shader are put back, or it would be
    // drawn with them.
    FlushBatch();
    if (resetStates) {
        g_RenderStateManager.ApplyAll();
        SetPendingShader(shader);
        ApplyPendingShader();
    }
}

void BuildGuiMatrix(GuiMatrix* out) {
    const RoomDrawState& state = GetRoomDrawState();
    const ApplicationSurfaceState& surface = ApplicationSurface();
    const bool hasSurface = surface.id != kNoApplicationSurface;
    const auto w = static_cast<float>(WindowWidth());
    const auto h = static_cast<float>(WindowHeight());
    // A negative GUI size means unset. The application surface's size is used then, or the
    // window's if there is no surface.
    const float guiWidth = state.guiWidth >= 0 ? static_cast<float>(state.guiWidth)
                           : hasSurface        ? static_cast<float>(GetSurfaceWidth(surface.id))
                                               : w;
    const float guiHeight = state.guiHeight >= 0 ? static_cast<float>(state.guiHeight)
                            : hasSurface         ? static_cast<float>(GetSurfaceHeight(surface.id))
                                                 : h;
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    GetDisplayRect(&left, &top, &right, &bottom);
    if (!state.guiMaximise) {
        // Fits the GUI to the display rectangle, centred: a GUI 960 wide on a rectangle 1920 wide
        // gets scale 2 and offset -960.
        out->scaleX = static_cast<float>(right - left) / guiWidth;
        out->scaleY = static_cast<float>(bottom - top) / guiHeight;
        out->offsetX = -static_cast<float>(right - left) * 0.5f;
        out->offsetY = -static_cast<float>(bottom - top) * 0.5f;
    } else {
        // Rounded down so that an odd window size still gives a whole-pixel offset: width 1281
        // gives -640, not -640.5.
        out->offsetX = -std::floor(w * 0.5f);
        if (state.guiMaximiseOffsetX != kGuiOffsetUnset) out->offsetX += state.guiMaximiseOffsetX;
        out->offsetY = -std::floor(h * 0.5f);
        if (state.guiMaximiseOffsetY != kGuiOffsetUnset) out->offsetY += state.guiMaximiseOffsetY;
        out->scaleX = state.guiMaximiseScaleX;
        out->scaleY = state.guiMaximiseScaleY;
    }
    MatrixIdentity(out->view);
    out->view.m[0] = out->scaleX;
    out->view.m[5] = out->scaleY;
    out->view.m[12] = out->offsetX;
    out->view.m[13] = out->offsetY;
    out->view.m[14] = kGuiDepth;
    MatrixIdentity(out->inverse);
    // Maps window pixels, counted from the corner, to GUI coordinates; hence the extra half window
    // in the translation. With window 1920, display width 1440 and GUI width 720, scale is 2 and
    // offset -720, so m[12] is -120. Pixel 240, the display's left edge, gives 120 - 120 = 0.
    out->inverse.m[0] = 1.0f / out->scaleX;
    out->inverse.m[5] = 1.0f / out->scaleY;
    out->inverse.m[12] = -(w * 0.5f + out->offsetX) / out->scaleX;
    out->inverse.m[13] = -(h * 0.5f + out->offsetY) / out->scaleY;
    out->inverse.m[14] = -1.0f;
}

// Derives the view, the pixel-to-GUI matrix and the cull rectangle from one GuiMatrix, so the
// three agree. Call it again after a change to the window or GUI size, or they keep the old
// values.
void UpdateGuiBounds() {
    GuiMatrix gui;
    BuildGuiMatrix(&gui);
    SetMatrix(kMatrixView, gui.view);
    std::copy(std::begin(gui.inverse.m), std::end(gui.inverse.m), GetRoomDrawState().inverseGui);
    SetCull(GuiRect(gui));
}

void ResetWindowProjection() {
    SetGuiProjection();
    UpdateGuiBounds();
}

// The visible virtual keys as white rectangles over the finished frame, in
// window pixels: GUI coordinates over the GUI size (the window's when none
// is set) across the display rectangle.
void DrawVirtualKeys() {
    const InputState& st = g_InputState;
    const int32_t count = st.virtualKeyCount < kVirtualKeyCount ? st.virtualKeyCount : kVirtualKeyCount;
    // A first look at the flags, so that a frame without visible keys leaves batch and matrices
    // untouched.
    bool anyVisible = false;
    for (int32_t i = 0; i < count && !anyVisible; ++i)
        anyVisible = (st.virtualKeys[i].flags & kVirtualKeyVisible) != 0;
    if (!anyVisible) return;
    // All three slots are replaced below, so all three are kept for the caller.
    Matrix saved[3];
    for (int32_t slot = 0; slot < 3; ++slot)
        GetMatrix(slot, saved[slot]);
    const auto w = static_cast<float>(WindowWidth());
    const auto h = static_cast<float>(WindowHeight());
    SetGuiProjection();
    Matrix view;
    MatrixIdentity(view);
    view.m[12] = -w * 0.5f;
    view.m[13] = -h * 0.5f;
    view.m[14] = kGuiDepth;
    SetMatrix(kMatrixView, view);
    Matrix world;
    MatrixIdentity(world);
    // A world transform left over from earlier drawing would otherwise move the keys.
    SetMatrix(kMatrixWorld, world);
    const RoomDrawState& state = GetRoomDrawState();
    // Used as a divisor below, so a size of 0 counts as unset here, like a negative one.
    const float guiWidth = state.guiWidth > 0 ? static_cast<float>(state.guiWidth) : w;
    const float guiHeight = state.guiHeight > 0 ? static_cast<float>(state.guiHeight) : h;
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    GetDisplayRect(&left, &top, &right, &bottom);
    // Takes the margin on the far side to equal the near one. With window 1920 and left 240 the
    // span is 1440; at GUI width 720 a key edge at 360 lands on 360 / 720 * 1440 + 240 = 960, the
    // middle of the window.
    const float spanX = w - 2.0f * static_cast<float>(left);
    const float spanY = h - 2.0f * static_cast<float>(top);
    const auto toX = [&](int32_t x) {
        return static_cast<float>(x) / guiWidth * spanX + static_cast<float>(left);
    };
    const auto toY = [&](int32_t y) {
        return static_cast<float>(y) / guiHeight * spanY + static_cast<float>(top);
    };
    constexpr uint32_t kWhite = 0xFFFFFFFFu;
    for (int32_t i = 0; i < count; ++i) {
        const VirtualKey& key = st.virtualKeys[i];
        if ((key.flags & kVirtualKeyVisible) == 0) continue;
        DrawRectangleColours(toX(key.left), toY(key.top), toX(key.right), toY(key.bottom), kWhite, kWhite,
                             kWhite, kWhite, false);
    }
    // The rectangles must be drawn before the caller's matrices return, or they would be
    // transformed by those.
    FlushBatch();
    for (int32_t slot = 0; slot < 3; ++slot)
        SetMatrix(slot, saved[slot]);
}
