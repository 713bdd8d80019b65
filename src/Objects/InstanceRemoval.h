// What the room's removal pass counts, beside the rooms themselves: the
// destroys postponed to a later game frame (each instance carries its frame
// stamp), the instances destroyed since the last pass, and the two game
// frames its cut-off comes from (the frame loop advances the current frame;
// a rollback session also sets the confirmed one, which otherwise follows
// the current frame). Instances flag themselves here; the room's removal
// pass (Room/RoomInstances.h) takes them out. Main thread only.
#pragma once

#include <cstdint>

class CInstance;

struct RoomRemovalState {
    // Instances flagged for a postponed destroy not yet carried out.
    int32_t pendingDeferred = 0;
    // Instances flagged destroyed that the next pass takes out.
    int32_t destroyedCount = 0;
    int64_t currentGameFrame = 0;
    int64_t confirmedGameFrame = 0;
};
RoomRemovalState& Room_RemovalState();

// Flags the instance destroyed (nothing when it is already) and counts it
// for the next removal pass.
void Room_MarkDestroyed(CInstance* instance);
// Postpones the instance's destroy to the first pass whose cut-off is past
// the current game frame; runEvent: the Destroy event runs then.
void Room_DeferDestroy(CInstance* instance, bool runEvent);
// The counters and frames back to zero.
void Room_ResetRemovalState();
