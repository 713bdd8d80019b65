// The instance built-ins: create, copy, change, destroy, count, find and
// (de)activate instances from scripts. Each reads its arguments, calls the
// instance commands, lists or queries (InstanceCommands.h,
// InstanceLists.h, InstanceQueries.h) and turns the outcome into a script
// value: an instance is a reference to instance, no instance the number -4
// (the creation built-ins give a reference instead, see below), counts and
// truth values numbers.
//
// The object area's rows (ObjectBuiltins.cpp) list these routines in the
// game family's order. Main thread only, inside script code.
#pragma once

#include "Core/Function.h"

#include <cstdint>

// Every deactivated instance activated.
void F_InstanceActivateAll(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// The deactivated instances of the target activated.
void F_InstanceActivateObject(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// The deactivated instances on the chosen side of the region activated.
void F_InstanceActivateRegion(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// Self into another object, with or without the old Destroy/Clean Up and
// the new Pre-Create/Create events. A managed self while the rollback
// session forbids changes raises "Unable to change managed object: <why>".
void F_InstanceChange(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// A copy of self with a new id (its Pre-Create and Create events run when
// the argument is true); -1 without a room.
void F_InstanceCopy(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// A new instance at a depth (a reference to instance -1 when none was made)
// or on a layer by id or name (a reference to instance -4 when none was
// made); a fifth argument is the initial-variables struct.
void F_InstanceCreateDepth(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_InstanceCreateLayer(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// Every alive instance deactivated; self activated again when the argument
// is true.
void F_InstanceDeactivateAll(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// The alive instances of the target deactivated.
void F_InstanceDeactivateObject(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// The alive instances whose box lies on the chosen side of the region
// deactivated; self activated again when the sixth argument is true.
void F_InstanceDeactivateRegion(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// Destroys the target (self without arguments), running the Destroy event
// unless the second argument is false (Clean Up runs either way).
void F_InstanceDestroy(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// 1 when the target has an alive instance, else 0; a reference that is
// neither an instance nor an object, undefined and arrays give 0.
void F_InstanceExists(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// The n-th alive instance of the target (from 0), or -4.
void F_InstanceFind(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// The alive instance of the target furthest from (nearest to) the point, or
// -4.
void F_InstanceFurthest(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_InstanceNearest(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// The alive instances of the target; self and other count 1 when alive.
void F_InstanceNumber(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
