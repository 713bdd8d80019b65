// What the room's layer operations (CRoom members, LayerRoom.cpp) need from
// outside the layer area.
#pragma once

#include <cstdint>

class CInstance;
class CLayer;
struct CRoom;

// Destroys the instance with that id as instance_destroy does (its Destroy
// event runs). Destroying a layer destroys the instances on it through this
// routine, called with the context given with it; the program's top installs
// the room's (Room_DestroyInstanceById). Without one (null), those instances
// only leave the layer.
using LayerInstanceDestroyer = void (*)(void* context, int32_t instanceId);
void SetLayerInstanceDestroyer(LayerInstanceDestroyer destroyer, void* context);

// The instance element id that stands for no instance to destroy.
inline constexpr int32_t kLayerNoDestroyInstanceId = -14;

// The room the layer built-ins work on. The target index (-1: the running
// room) names a room: its kept state when that is persistent, otherwise the
// room resource, and the running room when neither exists.
void SetLayerTargetRoom(int32_t roomIndex);
int32_t GetLayerTargetRoomIndex();
CRoom* GetLayerTargetRoom();

// Marks the instance as on the layer: the on-layer flag, the layer id and
// the collision space of the layer's drawing pass. Its depth is not changed.
void MarkInstanceOnLayer(CInstance* instance, const CLayer* layer);
