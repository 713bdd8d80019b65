// What the room's layer operations (CRoom members, LayerRoom.cpp) need from
// outside the layer area.
#pragma once

#include <cstdint>

class CInstance;
class CLayer;
struct CRoom;

// Destroys the instance with that id as instance_destroy does (its Destroy
// event runs). Destroying a layer destroys the instances on it through this
// routine; the instance area installs it. Without one (null), those
// instances only leave the layer.
using LayerInstanceDestroyer = void (*)(int32_t instanceId);
void SetLayerInstanceDestroyer(LayerInstanceDestroyer destroyer);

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
