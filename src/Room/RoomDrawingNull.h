// The null back end of the room drawing (RoomDrawing.h): nothing is drawn
// and no view is being drawn. Main thread only.
#pragma once

#include "Room/RoomDrawing.h"

class NullRoomDrawing : public IRoomDrawing {
public:
    void DrawRoom() override {}
    int32_t CurrentView() override { return 0; }
    void DrawSingleTile(const CBackground&, uint32_t /*tileData*/, int32_t /*frame*/, float /*x*/,
                        float /*y*/, float /*depth*/) override {}
    void DrawTilemap(const CLayer* /*layer*/, const CLayerTilemapElement&, float /*x*/, float /*y*/,
                     float /*depth*/) override {}
};

// The null back end (what GetRoomDrawing gives while none is installed).
IRoomDrawing& GetNullRoomDrawing();
