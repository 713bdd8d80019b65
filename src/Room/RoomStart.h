// Entering and leaving rooms: the start of a room (made from its resource,
// or the kept state of a persistent room) with its creation events, the end
// of a room with Room End, Game End and the carrying of persistent instances
// into the next room, and the switch from one room to another. The frame
// loop and the room change requests that call these are the program's top
// (Run). This is the room area's interface for them. Main thread only.
#pragma once

#include "Base/Common.h"
#include "Events/EventNumbers.h"
#include "Platform/RunStateRow.h"

#include <cstdint>
#include <functional>

class CInstance;

// The persistent instances leaving the room that ended, in order, and for
// each the name of the layer it was on (a copy; null for an automatically
// made layer or none): two parallel arrays with one count. Both are reset
// to room for 10 entries at every room end and grow by 5 beyond the needed
// size.
struct PersistentCarryList {
    static constexpr uint64_t kInitialCapacity = 10;
    static constexpr uint64_t kGrowth = 5;

    cArray<CInstance*> instances;
    cOwningArrayFree<char*> layerNames;
    int32_t count = 0;

    // Room for 10 entries, none used; the names held are freed.
    void Reset();
    // Appends the instance and a copy of the name (null for none).
    void Append(CInstance* instance, const char* layerName);
    // Frees both arrays; the count becomes 0.
    void Free();
};
extern PersistentCarryList g_PersistentCarryList;

// Makes the room of the index current and starts it: a kept persistent room
// takes its instances back; any other room is made from its resource with
// the instances of its creation list. Carried persistent instances join it;
// a room made new sends Pre-Create, the pre-create code, Create and the
// creation code to each instance it made, in creation order; with first,
// Game Start to every instance; a room made new runs its creation code;
// then Room Start to every instance. A removal pass follows each stage.
void BeginRoom(int32_t index, bool first);
// Ends the current room (nothing without one): Room End to every instance;
// with gameEnd, Game End and the Clean Up of persistent instances; the
// persistent instances are carried (with their layer names) towards the next
// room; a persistent room is kept in its slot, any other torn down.
void EndRoom(bool gameEnd);
// Prints "Room switch from %s to %s" unless the game is quiet, ends the
// current room and begins the room of the index.
void SwitchRoom(int32_t index);

// The persistent instances carried out of the room that ended, in order.
int32_t Room_CarriedCount();
CInstance* Room_CarriedInstance(int32_t n);
// The name of the layer the carried instance was on; null for an
// automatically made layer or none.
const char* Room_CarriedLayerName(int32_t n);
// An instance with the id is among the carried ones.
bool Room_IsCarriedId(int32_t id);
// Calls the routine for every carried instance still in the list.
void Room_ForEachCarried(const std::function<void(CInstance*)>& routine);
// The live slot of the running room; -1 while none runs.
int32_t Room_CurrentIndex();
// A loaded game names the live slot of its running room (-1: none).
void Room_SetCurrentIndex(int32_t index);
// At shutdown: every carried instance still in the list is deleted, unless
// the collector still tracks it (it then leaves the root container and the
// collector frees it); both arrays are freed.
void FreePersistentCarryList();
// At a restart: every carried instance still in the list leaves the
// collector's root container (so that it is freed) and its slot is cleared;
// the layer names are freed and the count becomes 0. Logs "Doing
// Persistent Instances" and "Done Persistent Instances" when there were
// any. Returns the number released.
int32_t ReleasePersistentCarryList();
// The carry list freed, the removal counters back to zero, no room index:
// the start of a run.
void Room_ResetTransitionState();
extern const RunStateRow kRoomTransitionsRunState;
