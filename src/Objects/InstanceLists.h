// The cached lists of the running room's active and deactivated instances,
// the region tests of the activation walks, the destruction of every
// instance a target designates, and the entry points compiled game code
// calls for activation and destruction.
//
// The two lists are rebuilt only when an activation-changed mark
// (ActiveListDirty, DeactivatedListDirty, Instance.h) says something changed
// since the last walk; a walk with a visitor always walks the room and
// leaves the list empty but clean. Both hold pointers that are valid only
// until the next change of activation or existence: callers take them at
// the moment of use.
//
// The object area's interface for the activation and destruction built-ins
// and for compiled game code. Main thread only.
#pragma once

#include "Core/Instance.h"
#include "Core/RValue.h"
#include "Platform/RunStateRow.h"

#include <cstdint>

class CInstance;

// Receives each instance of a list walk.
using InstanceVisitor = void (*)(CInstance* instance);

// The active-instance list: the running room's instances that are neither
// destroyed, deactivated nor deferred (those activated in this phase
// included). With a visitor every such instance goes to the visitor
// instead and the list is left empty.
const CInstanceArray& GetActiveInstanceList(InstanceVisitor visitor);
// The deactivated-instance list: the instances that are only deactivated
// (those deactivated in this phase included). A visitor sees each of them;
// they are appended either way.
const CInstanceArray& GetDeactivatedInstanceList(InstanceVisitor visitor);

// The region the region walks test: right = left + width, bottom = top +
// height. With inside the instances inside are chosen, else those outside.
struct ActivationRegion {
    float left = 0.0f;
    float top = 0.0f;
    float right = 0.0f;
    float bottom = 0.0f;
    bool inside = false;
};
// Sets the region from its corner, size and inside flag.
void SetActivationRegion(float left, float top, float width, float height, bool inside);

// The visitor of the region activation: a deactivated instance on the
// chosen side of the region (by its box when its sprite or mask names a
// sprite, else by its position; touching the edge counts as inside) is
// activated.
void ActivateIfInRegion(CInstance* instance);
// The visitor of the region deactivation: an instance whose box lies on the
// chosen side of the region is deactivated.
void DeactivateIfInRegion(CInstance* instance);
// The region walks: the region set, the deactivated (active) instances
// handed to the visitor above. The deactivation then activates self again
// when notMe is true and self is an instance neither destroyed nor
// deferred.
void ActivateRegion(float left, float top, float width, float height, bool inside);
void DeactivateRegion(CInstance* self, float left, float top, float width, float height, bool inside,
                      bool notMe);

// Destroys every instance the target designates (deactivated ones
// excluded): with runDestroyEvent the Destroy and Clean Up events run, else
// only Clean Up. A managed instance is destroyed only at the end of a later
// frame while the rollback session defers destruction, unless noDefer.
void DestroyTargetInstances(CInstance* self, CInstance* other, int32_t target, bool runDestroyEvent,
                            bool noDefer);

// The rollback session's switch that postpones the destroy of managed
// instances to the end of the frame whose stamp has passed; off at start.
extern bool DeferredDestroySwitch;

// Compiled game code's activation: -1 self, -2 other, -3 every deactivated
// instance, 100000 and above the instance of that id, any other value the
// deactivated instances of that object or its descendants.
void CallInstanceActivateObject(CInstance* self, CInstance* other, int32_t target);
// Compiled game code's destroy: target the first argument (self without
// one), the Destroy event run unless the second argument is false.
void CallInstanceDestroy(CInstance* self, CInstance* other, int argc, const RValue* args);

// The lists freed, the region cleared, the switch off, both marks raised.
void InstanceLists_ResetState();
extern const RunStateRow kInstanceListsRunState;
