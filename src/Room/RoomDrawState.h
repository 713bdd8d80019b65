// The room draw state: what the room draw loop sets while it draws a frame
// and the layer drawing reads. The rectangle that layer and tile drawing cull
// against, the scale from view ports into the application surface, whether
// the GUI pass runs, the view being drawn, and the draw depth forced by
// layer_force_draw_depth.
//
// This is the room area's interface for the draw state. One record, reset
// when a game starts (RoomDrawState_Reset, a run-state row). Main thread only.
#pragma once

#include "Platform/RunStateRow.h"

#include <cstdint>

// A GUI maximise offset that is not set (2^31).
inline constexpr float kGuiOffsetUnset = 2147483648.0f;

// A room-space (or GUI-space) rectangle.
struct CullRectangle {
    float left, top, right, bottom;
};

struct RoomDrawState {
    // Every event pass and each view's room draw overwrite it.
    CullRectangle cullRect{0.0f, 0.0f, 0.0f, 0.0f};
    // Application surface size over the box around the visible ports; 1.0
    // outside the view loop.
    float portScaleX = 1.0f;
    float portScaleY = 1.0f;
    bool guiPassActive = false;
    // view_current: the index of the view being drawn.
    int32_t currentView = 0;
    // True while a view (or, without views, the whole room) is drawn; only
    // then do port-space layers draw in the pixels of the view's port.
    bool viewDrawing = false;
    // layer_force_draw_depth: layers, tiles and tilemaps draw at this depth
    // (clamped) instead of their own while forced.
    bool drawDepthForced = false;
    float forcedDrawDepth = 0.0f;
    // The application surface as the game wants it: enabled, copied to the
    // window, the copy of enabled taken at each draw, and the size kept
    // while it is disabled.
    bool surfaceEnabled = true;
    bool surfaceDrawEnabled = true;
    bool surfaceActive = true;
    int32_t rememberedWidth = -1, rememberedHeight = -1;
    // The GUI size (negative: the application surface's, else the window's)
    // and the maximise scales and offsets (offset 2147483648.0: unset).
    int32_t guiWidth = -1, guiHeight = -1;
    bool guiMaximise = false;
    float guiMaximiseScaleX = 1.0f, guiMaximiseScaleY = 1.0f;
    float guiMaximiseOffsetX = kGuiOffsetUnset, guiMaximiseOffsetY = kGuiOffsetUnset;
    // Window client pixels to GUI coordinates, written with every GUI build.
    float inverseGui[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // Microseconds spent clearing targets and popping the application surface.
    int64_t surfaceClearTime = 0;
    // cursor_sprite: the sprite drawn at the mouse after the GUI pass (-1
    // none), and the frame number that animates it (set by the frame).
    int32_t cursorSprite = -1;
    int64_t frameNumber = 0;
};

RoomDrawState& GetRoomDrawState();
// Back to the values above.
void RoomDrawState_Reset();
extern const RunStateRow kRoomDrawStateRunState;
// The display settings a new game's data starts from: port scale 1, no GUI
// pass running, no GUI size, maximise off with scales 1 and offsets unset.
void RoomDrawState_ResetDisplaySettings();

// A window client point mapped into GUI coordinates through the inverse GUI
// matrix (row vectors): x = px*m00 + py*m10 + m30, y = px*m01 + py*m11 + m31,
// in single precision.
inline float WindowToGuiX(float px, float py) {
    const float* m = GetRoomDrawState().inverseGui;
    return px * m[0] + py * m[4] + m[12];
}
inline float WindowToGuiY(float px, float py) {
    const float* m = GetRoomDrawState().inverseGui;
    return px * m[1] + py * m[5] + m[13];
}

// The depth a layer draws at: the forced depth while forcing is on, else the
// layer's depth.
inline float LayerDrawDepth(int32_t layerDepth) {
    const RoomDrawState& state = GetRoomDrawState();
    return state.drawDepthForced ? state.forcedDrawDepth : static_cast<float>(layerDepth);
}
