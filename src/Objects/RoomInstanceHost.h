// The running room as the instance code changes it: its instance lists and
// size, making instances in it, and the layer an instance sits on. Callers
// ask only while a room runs (Run_Room set).
//
// The room area implements this and installs it when its code is loaded
// (from the file that defines the room itself), so every program that can
// make a room has it from its first line on, start-up or not. Until then a
// null host answers: no instances, no layers, a 1 x 1 room. Main thread only.
#pragma once

#include <cstdint>

class CInstance;
class CLayer;

class IRoomInstanceHost {
public:
    constexpr IRoomInstanceHost() = default;
    virtual ~IRoomInstanceHost() = default;

    // The first instance of the running room's active and deactivated lists.
    virtual CInstance* FirstActive() = 0;
    virtual CInstance* FirstDeactivated() = 0;
    // The running room's size in pixels.
    virtual void GetSize(int32_t& width, int32_t& height) = 0;
    // Makes an instance of the object at the depth (on the layer for it).
    virtual CInstance* CreateAtDepth(float x, float y, int32_t depth, int32_t objectIndex) = 0;
    // Makes an instance of the object on the layer.
    virtual CInstance* CreateOnLayer(float x, float y, CLayer* layer, int32_t objectIndex) = 0;
    // Takes in an instance copied from another (on no layer yet).
    virtual void AddCopiedInstance(CInstance* instance) = 0;
    // The layer with the id or name (any case); null for none.
    virtual CLayer* FindLayer(int32_t layerId) = 0;
    virtual CLayer* FindLayerByName(const char* name) = 0;
    // The id a script sees for the layer with the id: -1 for none or one
    // the room made for a depth on its own.
    virtual int32_t ScriptLayerId(int32_t layerId) = 0;
    // Puts the instance on the layer, or takes it off the one it is on.
    virtual void AddToLayer(CLayer* layer, CInstance* instance) = 0;
    virtual void RemoveFromLayer(CInstance* instance) = 0;
};

// The installed host; the null host while none is installed.
IRoomInstanceHost& GetRoomInstanceHost();
// Installs a host (not owned; it must outlive its use); null goes back to
// the null host.
void SetRoomInstanceHost(IRoomInstanceHost* host);
