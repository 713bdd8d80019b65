// The instance commands: the cores behind the built-ins that create,
// destroy and change instances and move them relative to other instances.
// The built-ins unpack their arguments and call these; the member commands
// (CInstance::Destroy, ChangeObject and the Move* commands) are declared
// with the record, Instance.h. The room requests are the room area's
// (Room/RoomBuiltins.h), the game requests the program top's
// (Run/GameBuiltins.h).
//
// The object area's interface for the instance built-ins, sequences and the
// debugger. Main thread only.
#pragma once

#include <cstdint>

class CInstance;
class CSequenceInstance;
class VVObjectBase;

// A new instance of the object at (x, y) in the running room, then its
// Pre-Create event, the initial variables (a struct, or null for none) and
// its Create event; null without a room or for an object index that names
// no object ("Creating instance for non-existing object: <index>").
// A sequence instance makes the new instance the sequence's own.
CInstance* CreateInstanceAtDepth(int32_t objectIndex, float x, float y, int32_t depth,
                                 CSequenceInstance* sequenceInstance, VVObjectBase* initialVariables);
// The same on the room's layer of that id; for none "Specified layer does
// not exist" on the console and null.
CInstance* CreateInstanceOnLayerById(int32_t objectIndex, float x, float y, int32_t layerId,
                                     CSequenceInstance* sequenceInstance, VVObjectBase* initialVariables);
// The same on the layer of that name (case ignored); for none the runtime
// error "instance_create_layer :: specified layer "<name>" does not exist"
// and null.
CInstance* CreateInstanceOnLayerByName(int32_t objectIndex, float x, float y, const char* layerName,
                                       CSequenceInstance* sequenceInstance, VVObjectBase* initialVariables);
// Each variable of the struct set on the instance as a script assignment
// would; a method bound to the struct is bound to the instance instead (the
// instance gets a copy, the struct's own is rebound).
void CopyInitialVariablesToInstance(CInstance* instance, VVObjectBase* variables);

// CInstance::Destroy for every instance of the running room whose shape
// meets the point.
void DestroyInstancesAtPosition(float x, float y);
// CInstance::ChangeObject for every instance of the running room whose
// shape meets the point; an index that names no object raises "Asking to
// change into non-existing object: <index>" and changes nothing.
void PositionChange(float x, float y, int32_t objectIndex, bool runEvents);
