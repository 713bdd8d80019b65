#include "Room/RoomDrawing.h"

#include "Platform/PluginSlot.h"
#include "Room/RoomDrawingNull.h"

IRoomDrawing& GetNullRoomDrawing() {
    // Never destroyed: callers may still reach it while the process ends.
    static NullRoomDrawing* const backend = new NullRoomDrawing();
    return *backend;
}

namespace {

PluginSlot<IRoomDrawing, &GetNullRoomDrawing> g_roomDrawing;

} // namespace

IRoomDrawing& GetRoomDrawing() {
    return g_roomDrawing.Get();
}

void SetRoomDrawing(IRoomDrawing* drawing) {
    g_roomDrawing.Set(drawing);
}
