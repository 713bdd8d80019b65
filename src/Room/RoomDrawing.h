// The room drawing as the frame sees it: once a frame the running room and
// its views are drawn (the layers from the greatest depth to the smallest,
// with the Draw events of the instances on them).
//
// This is the room drawing's interface. The room drawing implements
// IRoomDrawing; until it is installed (at start-up, Run/Backends) the
// null back end serves: nothing is drawn. Main thread only.
#pragma once

#include <cstdint>

class CBackground;
class CLayer;
struct CLayerTilemapElement;

class IRoomDrawing {
public:
    virtual ~IRoomDrawing() = default;
    // Draws the running room for the frame.
    virtual void DrawRoom() = 0;
    // The index of the view being drawn; 0 outside view drawing.
    virtual int32_t CurrentView() = 0;
    // Draws one tile of the tile set (the cell's index, mirror, flip and
    // rotate bits; the frame of an animated tile) at (x, y) and the depth.
    virtual void DrawSingleTile(const CBackground&, uint32_t tileData, int32_t frame, float x, float y,
                                float depth) = 0;
    // Draws the tilemap's cells at (x, y) and the depth; the layer (null
    // for none) gives its offsets and state.
    virtual void DrawTilemap(const CLayer* layer, const CLayerTilemapElement&, float x, float y,
                             float depth) = 0;
};

// The installed back end; the null back end while none is installed.
IRoomDrawing& GetRoomDrawing();
// Installs a back end (not owned; it must outlive its use); null goes back
// to the null back end.
void SetRoomDrawing(IRoomDrawing* drawing);
