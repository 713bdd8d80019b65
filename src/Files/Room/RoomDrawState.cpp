/*
 * Keeps one shared room draw state; a reset overwrites it in place, so references stay valid.
 */
#include "Files/Room/RoomDrawState.h"

namespace {

RoomDrawState g_roomDrawState;

} // namespace

RoomDrawState& GetRoomDrawState() {
    return g_roomDrawState;
}

void RoomDrawState_Reset() {
    g_roomDrawState = RoomDrawState{};
}
