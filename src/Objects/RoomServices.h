// The running room as instances and the script runtime see it: whether a
// room runs, and its list of active instances. The script core asks through
// its own view (IRoomInstanceView, Core/Instance.h), which this
// area implements over these queries.
//
// This is the object area's interface to the room above it. The room
// module implements IRoomServices; until it is installed (at start-up,
// Run/Backends), the null back end of RoomServicesNull.h serves: a placeholder room that set-up
// code (and tests) switch on, and one active list. Main thread only.
#pragma once

#include "Core/Instance.h"
#include "Graphics/RoomViews.h"

#include <cstdint>

// The room as the window and drawing code see it (running, size, views,
// cameras) is the graphics area's part, IRoomViews.
class IRoomServices : public IRoomViews {
public:
    virtual ~IRoomServices() = default;

    // Starts or ends the running room (a room started here is not
    // persistent).
    virtual void SetCurrent(bool current) = 0;
    // The running room keeps its state when the game leaves it; false
    // without a room.
    virtual bool IsPersistent() = 0;
    virtual void SetPersistent(bool persistent) = 0;
    // The first instance of the active list, whether or not a room runs.
    virtual CInstance* ActiveListHead() = 0;
    // The first instance of the deactivated list.
    virtual CInstance* DeactivatedListHead() = 0;
    // Appends the instance to the active list (moving it there when it is
    // in it already).
    virtual void AddActive(CInstance* instance) = 0;
    // Takes the instance out of the active or deactivated list that holds it
    // (nothing when in neither).
    virtual void RemoveActive(CInstance* instance) = 0;
    // The running room draws through its views.
    virtual bool ViewsEnabled() = 0;
    // The id of the camera that view n (0 to 7) shows; -1 for none or
    // without such a view.
    virtual int32_t GetViewCamera(int32_t n) = 0;
    // The running room's name; "" without a room or a name.
    virtual const char* GetName() = 0;

    // The step's upkeep of the running room; nothing without one.
    // Layer scrolling and the animation of background and tile layers.
    virtual void UpdateLayerScrolling() = 0;
    // The removal pass: destroyed instances leave the room (those whose
    // destroy waits for the next frame too when asked).
    virtual void RemoveDestroyedInstances(bool includeNextFrame) = 0;
    // Moves the instances of the activation-change list between the room's
    // lists; false when no room could take them (the list then waits).
    virtual bool ApplyActivationChanges() = 0;
    // Moves an instance whose depth or layer changed onto its layer.
    virtual void ApplyInstanceLayerChange(CInstance* instance) = 0;
};

// The installed back end; the null back end while none is installed.
IRoomServices& GetRoomServices();
// Installs a back end (not owned; it must outlive its use), as the room
// views too; null goes back to the null back ends.
void SetRoomServices(IRoomServices* services);

// Sets or clears the running room.
inline void Room_SetCurrent(bool current) {
    GetRoomServices().SetCurrent(current);
}
// The running room is persistent.
inline bool Room_IsPersistent() {
    return GetRoomServices().IsPersistent();
}
inline void Room_SetPersistent(bool persistent) {
    GetRoomServices().SetPersistent(persistent);
}
// Appends the instance to the running room's active list.
inline void Room_AddActive(CInstance* instance) {
    GetRoomServices().AddActive(instance);
}
// A room is running.
bool Room_IsCurrent();
// The first instance of the running room's active list; null without a room.
CInstance* Room_GetFirstActive();
// The first instance of the running room's deactivated list; null without
// a room.
CInstance* Room_GetFirstDeactivated();
// The running room's instance count (the length of its active list); 0
// without a room.
int32_t Room_GetInstanceCount();
