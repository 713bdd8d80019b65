// What the room's layer operations (CRoom members, Layer_Room.cpp) need from
// outside the layer area.
#pragma once

#include <cstdint>

// Destroys the instance with that id as instance_destroy does (its Destroy
// event runs). Destroying a layer destroys the instances on it through this
// routine; the instance area installs it. Without one (null), those
// instances only leave the layer.
using LayerInstanceDestroyer = void (*)(int32_t instanceId);
void SetLayerInstanceDestroyer(LayerInstanceDestroyer destroyer);

// The instance element id that stands for no instance to destroy.
inline constexpr int32_t kLayerNoDestroyInstanceId = -14;
