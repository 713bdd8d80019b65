/*
 * Holds the single draw state record that GetRoomDrawState hands out by reference, with one reset
 * for the whole record and one for its port and GUI settings.
 */
#include "Room/RoomDrawState.h"

namespace {

RoomDrawState g_roomDrawState;

} // namespace

RoomDrawState& GetRoomDrawState() {
    return g_roomDrawState;
}

void RoomDrawState_Reset() {
    // Assigns in place, so references callers already hold stay valid and see the defaults.
    g_roomDrawState = RoomDrawState{};
}

const RunStateRow kRoomDrawStateRunState{"room draw state", nullptr, &RoomDrawState_Reset};

void RoomDrawState_ResetDisplaySettings() {
    RoomDrawState& state = g_roomDrawState;
    // Taking values from a fresh record keeps the header's initialisers the only source; fields
    // not copied below, such as inverseGui and cursorSprite, keep their current values.
    const RoomDrawState defaults;
    state.portScaleX = defaults.portScaleX;
    state.portScaleY = defaults.portScaleY;
    state.guiPassActive = defaults.guiPassActive;
    state.guiWidth = defaults.guiWidth;
    state.guiHeight = defaults.guiHeight;
    state.guiMaximise = defaults.guiMaximise;
    state.guiMaximiseScaleX = defaults.guiMaximiseScaleX;
    state.guiMaximiseScaleY = defaults.guiMaximiseScaleY;
    state.guiMaximiseOffsetX = defaults.guiMaximiseOffsetX;
    state.guiMaximiseOffsetY = defaults.guiMaximiseOffsetY;
}
