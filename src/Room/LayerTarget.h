// What every layer built-in shares: the room it works on and the layer an
// argument names.
//
// The target room (GetLayerTargetRoom, LayerRoom.h) is the running room
// unless layer_set_target_room chose another: then a persistent room's
// running or kept state, or else the room resource, so that a non-persistent
// room is edited in the resource its next start copies. The layer argument
// is a layer name (a string, matched without regard to case, first in depth
// order) or anything else read as a layer reference or number. Main thread
// only, inside script code.
#pragma once

#include "Room/LayerRoom.h"

#include <cstdint>

class CLayer;
struct RValue;

// The layer the argument names in the room; null without a room or when
// the room has no such layer.
CLayer* GetLayerArgument(CRoom* room, const RValue* args, int n);
// The same in the target room.
inline CLayer* GetTargetLayerArgument(const RValue* args, int n) {
    return GetLayerArgument(GetLayerTargetRoom(), args, n);
}
// True when the call passed exactly `expected` arguments; otherwise raises
// "<name>() - wrong number of arguments" and gives false (the built-in then
// does nothing else).
bool CheckLayerArgumentCount(int argc, int expected, const char* name);
