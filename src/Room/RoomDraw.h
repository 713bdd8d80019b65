// Layer drawing: the layers of the running room drawn from the greatest
// depth to the smallest, element by element, for one view or for the GUI
// pass, and the routines of each element kind (backgrounds, instances,
// legacy tiles, sprites, tilemaps, particle systems, tiles, sequences and
// text). Around each layer: the draw depth, port space, the effect's
// "layer_begin" / "layer_end" calls, the layer's shader and its begin and end
// scripts, strictly nested.
//
// This is the room area's interface for layer drawing: the room draw loop
// calls DrawLayers and the layer routines; draw_tile and draw_tilemap reach
// DrawTile and DrawTilemapElement through IRoomDrawing (RoomDrawing.h),
// whose back end is GetRoomDrawModule. Main thread only, inside the draw.
#pragma once

#include "Graphics/GraphicsMatrix.h"
#include "Room/RoomDrawState.h"

#include <cstdint>

class CBackground;
class CInstance;
class CLayer;
class IRoomDrawing;
struct CLayerBackgroundElement;
struct CLayerTextElement;
struct CLayerTilemapElement;
struct RValue;

// The visible layers of the running room whose pass intersects the mask;
// the batch is flushed at the end. Nothing without a running room.
void DrawLayers(const CullRectangle& cull, int32_t passMask);

// A background element: a sprite tiled or stretched across the room, or a
// plain colour over the whole target when its sprite names none.
void DrawBackgroundElement(const CullRectangle& cull, const CLayer& layer,
                           const CLayerBackgroundElement& element);

// A tilemap's cells. With a layer the position is the layer offset plus the
// element's and the depth the current draw depth; without one (draw_tilemap)
// x, y and depth are used. Cells are culled against the rectangle while
// sprite culling is on.
void DrawTilemapElement(const CullRectangle& cull, const CLayer* layer, const CLayerTilemapElement& element,
                        float x, float y, float depth);

// One cell of the tile set (index, mirror, flip and rotate bits) at (x, y)
// and the depth in the draw colour and alpha; the frame of an animated tile
// wraps into the set's frames. Nothing is culled.
void DrawTile(const CBackground& set, uint32_t cell, int32_t frame, float x, float y, float depth);

// A text element: the text about its origin, scaled and rotated, at its
// position (the layer offset does not move it).
void DrawLayerTextElement(const CullRectangle& cull, const CLayer& layer, const CLayerTextElement& element);

// An instance drawn as an instance element draws it: its Draw event, or
// its sprite without one. The caller has checked that it is to be drawn.
void DrawInstanceAsElement(CInstance* instance);

// Draws the text with its font, colour and alpha from the local origin,
// laid out in its frame by the text drawing and clipped to the frame when
// it overflows; the draw font, colour and alpha are put back afterwards.
void DrawTextBlock(const char* text, int32_t font, uint32_t colour, float alpha, int32_t frameWidth,
                   float frameHeight, uint32_t alignment, bool wrap, float charSpacing, float lineSpacing,
                   float paragraphSpacing);

// The layer routines the draw passes share. RunLayerScript runs a begin or
// end script value (a method, or a script index; -1 none) with the event
// values set to (layer id, type, subtype). CallLayerEffect calls the named
// method of the layer's effect while the effect is set and enabled.
// SetLayerShader selects the shader (-1: nothing); ResetLayerShader goes
// back to the built-in programs.
void RunLayerScript(int32_t layerId, const RValue& script, int32_t type, int32_t subtype);
void CallLayerEffect(const CLayer& layer, const char* name, int32_t type, int32_t subtype);
void SetLayerShader(int32_t shader);
void ResetLayerShader();

// --- The room draw loop (RoomDrawLoop.cpp) -----------------------------------

// The frame's draw: application surface upkeep, Pre-Draw, every visible view
// into the application surface (or its own surface), Post-Draw, the surface
// stack check, the application surface onto the window, the GUI pass and the
// cursor sprite.
void DrawRoom();
// One view of the running room into the current target: the clear, Draw
// Begin, the room and port-space layers, Draw End.
void DrawTheRoom(const CullRectangle& rect);
// A draw-type event on every instance that has it, layer by layer from the
// greatest depth, on the layers whose pass intersects the mask.
void PerformDrawEvent(const CullRectangle& rect, int32_t type, int32_t subtype, int32_t passMask);
// The Pre-Draw event on every visible layer; with clear the target is
// cleared with the window colour once, just before the first handler runs.
// True when it cleared.
bool PerformPreDrawEvent(const CullRectangle& rect, int32_t type, int32_t subtype, bool clear);
// The cameras of the visible views updated, the view mappings recorded and
// the port scale computed.
void UpdateViewCameras();
// Room start: the back buffer resized to the extent of the visible ports (or
// the room), capped at the window's client size.
void ResizeApplicationSurfaceForRoom();
// The default camera looks at the rectangle and becomes active; the camera
// that was active before (null for none).
class CCamera;
CCamera* SetupDefaultView(float x, float y, float w, float h, float angle);
// The surface stretched over (x, y, w, h), letterboxed to its aspect ratio
// with keepAspect; with resetStates drawn with plain states and no shader.
void DrawApplicationSurface(int32_t surface, float x, float y, float w, float h, bool keepAspect,
                            bool resetStates);
// The GUI view matrix (GUI coordinates to window-centred pixels), its
// inverse (window client pixels to GUI coordinates), scales and offsets.
struct GuiMatrix {
    Matrix view;
    Matrix inverse;
    float scaleX, scaleY, offsetX, offsetY;
};
void BuildGuiMatrix(GuiMatrix* out);
// While the GUI pass runs: the GUI view and cull rectangle again (after the
// GUI size changed), and the window projection with them (after the last
// surface target was popped).
void UpdateGuiBounds();
void ResetWindowProjection();
// The visible on-screen virtual keys over the finished frame (after the room
// draw, before the present).
void DrawVirtualKeys();

// The back end of IRoomDrawing over these routines (installed at start-up,
// Run/Backends).
IRoomDrawing& GetRoomDrawModule();
