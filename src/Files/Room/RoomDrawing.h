// The room drawing as the frame sees it: once a frame the running room and
// its views are drawn (the layers from the greatest depth to the smallest,
// with the Draw events of the instances on them).
//
// This is the room drawing's interface. The room drawing implements
// IRoomDrawing; until it is installed (at start-up, Files/Run/Backends) the
// null back end serves: nothing is drawn. Main thread only.
#pragma once

#include "Platform/ServiceSlot.h"

#include <cstdint>

class IRoomDrawing {
public:
    virtual ~IRoomDrawing() = default;
    // Draws the running room for the frame.
    virtual void DrawRoom() {}
    // The index of the view being drawn; 0 outside view drawing.
    virtual int32_t CurrentView() { return 0; }
};

// The installed back end; the null back end while none is installed.
inline IRoomDrawing& GetRoomDrawing() {
    return ServiceSlot<IRoomDrawing>::Get();
}
// Installs a back end (not owned; it must outlive its use); null goes back
// to the null back end.
inline void SetRoomDrawing(IRoomDrawing* drawing) {
    ServiceSlot<IRoomDrawing>::Set(drawing);
}
