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

#include "Files/Room/RoomDrawState.h"

#include <cstdint>

class CBackground;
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

// The back end of IRoomDrawing over these routines (installed at start-up,
// Files/Run/Backends). Its DrawRoom draws the room's layers once through a
// view of the whole room until the room draw loop takes it over.
IRoomDrawing& GetRoomDrawModule();
