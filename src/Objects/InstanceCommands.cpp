// The instance commands: creation with its event order, destruction, change
// of object, and the moves relative to other instances.
//
// Creation always runs Pre-Create before the initial variables are copied
// and Create after, so Create sees them and Pre-Create does not. A destroy
// sets INSTANCE_FLAG_DESTROY_STARTED before its first event, so a second
// destroy from inside Destroy or Clean Up does nothing.
//
// The moves ask whether the instance would be free at a place: the place
// tests of the instance queries (InstanceQueries.cpp).
#include "Objects/InstanceCommands.h"

#include "Core/Error.h"
#include "Core/GC.h"
#include "Core/Method.h"
#include "Core/RunState.h"
#include "Core/VVObjectKinds.h"
#include "Core/ValueArray.h"
#include "Core/Variable.h"
#include "Objects/Events.h"
#include "Objects/Instance.h"
#include "Objects/InstanceBBox.h"
#include "Objects/InstanceQueries.h"
#include "Objects/InstanceRemoval.h"
#include "Objects/ObjectMain.h"
#include "Objects/RoomInstanceHost.h"
#include "Platform/Console.h"

#include <cmath>
#include <numbers>

namespace {

// Steps of the moves when the maximum distance is 0 or less.
constexpr int32_t kDefaultMoveSteps = 1000;
// Angles each side of the advanced bounce's search tries, 10 degrees apart.
constexpr int32_t kBounceSearchAngles = 35;

// The object check every creation starts with: false (after the error) when
// the index names no object.
bool CanCreate(int32_t objectIndex) {
    if (Run_Room == nullptr) return false;
    if (ObjectIndexExists(objectIndex)) return true;
    RaiseRuntimeError("Creating instance for non-existing object: %d", objectIndex);
    return false;
}

// What every creation does once the room made the instance.
CInstance* FinishCreation(CInstance* instance, CSequenceInstance* sequenceInstance,
                          VVObjectBase* initialVariables) {
    if (instance == nullptr) return nullptr;
    RaiseActivationChanged();
    if (sequenceInstance != nullptr) {
        instance->m_flags |= INSTANCE_FLAG_SEQUENCE_OWNED | INSTANCE_FLAG_IN_SEQUENCE;
        instance->m_pSequenceInstance = sequenceInstance;
    }
    PerformEventOn(instance, instance, kEventTypePreCreate, 0);
    CopyInitialVariablesToInstance(instance, initialVariables);
    instance->m_flags |= INSTANCE_FLAG_CREATED;
    PerformEventOn(instance, instance, kEventTypeCreate, 0);
    return instance;
}

// Whether the instance would meet nothing it must avoid at (px, py):
// againstAll every other alive instance, else the solid ones.
bool FreeAt(CInstance* self, float px, float py, bool againstAll) {
    return againstAll ? self->PlaceEmpty(px, py, kTargetAll) : self->PlaceFree(px, py);
}

// Steps of a move: the maximum distance rounded (halves to even), or the
// default for 0 or less.
int32_t MoveSteps(float maxDistance) {
    if (maxDistance <= 0.0f) return kDefaultMoveSteps;
    return static_cast<int32_t>(std::nearbyint(maxDistance));
}

float RoundToGrid(float value, float snap) {
    return static_cast<float>(std::nearbyint(value / snap)) * snap;
}

// The point the advanced bounce tests at the angle (degrees).
bool FreeTowards(CInstance* self, double angle, bool againstAll) {
    const double r = angle * std::numbers::pi / 180.0;
    const double speed = self->speed;
    return FreeAt(self, static_cast<float>(self->x + std::cos(r) * speed),
                  static_cast<float>(self->y - std::sin(r) * speed), againstAll);
}

// ChangeObject's steps after its index check.
void ChangeChecked(CInstance* instance, int32_t objectIndex, bool runEvents) {
    if (objectIndex == instance->object_index) return;
    if (!IsInstanceObject(instance)) {
        RaiseRuntimeError("not an instance");
        return;
    }
    if (!runEvents) {
        instance->ChangeObjectDeferred(objectIndex);
        return;
    }
    if ((instance->m_flags & INSTANCE_FLAG_DESTROY_STARTED) == 0) {
        PerformEventOn(instance, instance, kEventTypeDestroy, 0);
        PerformEventOn(instance, instance, kEventTypeCleanUp, 0);
    }
    instance->ChangeObjectDeferred(objectIndex);
    PerformEventOn(instance, instance, kEventTypePreCreate, 0);
    PerformEventOn(instance, instance, kEventTypeCreate, 0);
}

// Every instance of the running room's active list whose shape meets the
// point (the next instance taken before the current one is handled).
template <typename Action>
void ForEachAtPoint(float x, float y, Action action) {
    if (Run_Room == nullptr) return;
    for (CInstance* instance = GetRoomInstanceHost().FirstActive(); instance != nullptr;) {
        CInstance* next = instance->m_pNextActive;
        if (instance->CollidePoint(x, y, true)) action(instance);
        instance = next;
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Creation.

CInstance* CreateInstanceAtDepth(int32_t objectIndex, float x, float y, int32_t depth,
                                 CSequenceInstance* sequenceInstance, VVObjectBase* initialVariables) {
    if (!CanCreate(objectIndex)) return nullptr;
    return FinishCreation(GetRoomInstanceHost().CreateAtDepth(x, y, depth, objectIndex), sequenceInstance,
                          initialVariables);
}

CInstance* CreateInstanceOnLayerById(int32_t objectIndex, float x, float y, int32_t layerId,
                                     CSequenceInstance* sequenceInstance, VVObjectBase* initialVariables) {
    if (!CanCreate(objectIndex)) return nullptr;
    CLayer* layer = GetRoomInstanceHost().FindLayer(layerId);
    if (layer == nullptr) {
        DebugConsole->Output("Specified layer does not exist\n");
        return nullptr;
    }
    return FinishCreation(GetRoomInstanceHost().CreateOnLayer(x, y, layer, objectIndex), sequenceInstance,
                          initialVariables);
}

CInstance* CreateInstanceOnLayerByName(int32_t objectIndex, float x, float y, const char* layerName,
                                       CSequenceInstance* sequenceInstance, VVObjectBase* initialVariables) {
    if (!CanCreate(objectIndex)) return nullptr;
    CLayer* layer = GetRoomInstanceHost().FindLayerByName(layerName);
    if (layer == nullptr) {
        RaiseRuntimeError("instance_create_layer :: specified layer \"%s\" does not exist", layerName);
        return nullptr;
    }
    return FinishCreation(GetRoomInstanceHost().CreateOnLayer(x, y, layer, objectIndex), sequenceInstance,
                          initialVariables);
}

void CopyInitialVariablesToInstance(CInstance* instance, VVObjectBase* variables) {
    if (variables == nullptr || variables->m_propertyMap == nullptr) return;
    for (const PropertyMap::Entry& entry : *variables->m_propertyMap) {
        const RValue* value = entry.value;
        if (value == nullptr) continue;
        VVObjectBase* object = (value->kind & KIND_MASK) == VALUE_OBJECT ? value->pObject : nullptr;
        if (object == nullptr || object->m_kind != OBJECT_KIND_SCRIPTREF ||
            (static_cast<CScriptRef*>(object)->m_boundSelf.kind & KIND_MASK) != VALUE_OBJECT ||
            static_cast<CScriptRef*>(object)->m_boundSelf.pObject != variables) {
            SetObjectVariable(instance, entry.key, kArrayNoIndex, value);
            continue;
        }
        // A method of the struct becomes a method of the instance: the
        // instance gets a copy bound to it, and the struct's own method is
        // bound to the instance as well.
        CScriptRef* method = static_cast<CScriptRef*>(object);
        method->m_boundSelf.pObject = instance;
        GCWriteBarrier(method, instance);
        CScriptRef* copy = CopyMethodObject(method);
        GCRootScope protect(copy);
        RValue rebound{};
        rebound.pObject = copy;
        rebound.flags = 0;
        rebound.kind = VALUE_OBJECT;
        SetObjectVariable(instance, entry.key, kArrayNoIndex, &rebound);
    }
}

// ---------------------------------------------------------------------------
// Destruction and change.

void CInstance::Destroy() {
    if (!IsInstanceObject(this)) {
        RaiseRuntimeError("not an instance");
        return;
    }
    // An instance already destroyed without its Destroy event (a target
    // destroy that ran only Clean Up) is not destroyed again either.
    if ((m_flags & (INSTANCE_FLAG_DESTROY_STARTED | INSTANCE_FLAG_DESTROYED)) != 0) return;
    m_flags |= INSTANCE_FLAG_DESTROY_STARTED;
    PerformEventOn(this, this, kEventTypeDestroy, 0);
    PerformEventOn(this, this, kEventTypeCleanUp, 0);
    Room_MarkDestroyed(this);
    if ((m_flags & INSTANCE_FLAG_DEACTIVATED) != 0)
        DeactivatedListDirty = true;
    else
        ActiveListDirty = true;
}

void DestroyInstancesAtPosition(float x, float y) {
    ForEachAtPoint(x, y, [](CInstance* instance) { instance->Destroy(); });
}

void CInstance::ChangeObject(int32_t objectIndex, bool runEvents) {
    if (!ObjectIndexExists(objectIndex)) {
        RaiseRuntimeError("Asking to change into non-existing object: %d", objectIndex);
        return;
    }
    ChangeChecked(this, objectIndex, runEvents);
}

void PositionChange(float x, float y, int32_t objectIndex, bool runEvents) {
    if (!ObjectIndexExists(objectIndex)) {
        RaiseRuntimeError("Asking to change into non-existing object: %d", objectIndex);
        return;
    }
    ForEachAtPoint(x, y, [objectIndex, runEvents](CInstance* instance) {
        ChangeChecked(instance, objectIndex, runEvents);
    });
}

// ---------------------------------------------------------------------------
// Moves relative to other instances.

void CInstance::MoveBounce(bool advanced, bool againstAll) {
    if (ReportNotSelf(this)) return;
    bool blocked = false;
    if (!FreeAt(this, x, y, againstAll)) {
        SetPosition(xprevious, yprevious);
        blocked = true;
    }
    if (!advanced) {
        const bool h = FreeAt(this, x + hspeed, y, againstAll);
        const bool v = FreeAt(this, x, y + vspeed, againstAll);
        const bool d = FreeAt(this, x + hspeed, y + vspeed, againstAll);
        if (!h) {
            SetHSpeed(-hspeed);
            if (!v) SetVSpeed(-vspeed);
        } else if (v && !d) {
            SetHSpeed(-hspeed);
            SetVSpeed(-vspeed);
        } else if (!v) {
            SetVSpeed(-vspeed);
        }
        return;
    }
    const double f = 10.0 * std::nearbyint(static_cast<double>(direction) / 10.0);
    double a1 = f;
    for (int32_t i = 1; i <= kBounceSearchAngles; ++i) {
        a1 = f - 10.0 * i;
        if (FreeTowards(this, a1, againstAll)) break;
        blocked = true;
    }
    double a2 = f;
    bool counterClockwiseFree = false;
    for (int32_t i = 1; i <= kBounceSearchAngles; ++i) {
        a2 = f + 10.0 * i;
        if (FreeTowards(this, a2, againstAll)) {
            counterClockwiseFree = true;
            break;
        }
        blocked = true;
    }
    if (counterClockwiseFree && !blocked) return;
    SetDirection(static_cast<float>(a1 + a2 + 180.0 - f));
}

void CInstance::MoveContact(float directionValue, float maxDistance, bool againstAll) {
    if (ReportNotSelf(this)) return;
    if (!FreeAt(this, x, y, againstAll)) return;
    const double r = directionValue * std::numbers::pi / 180.0;
    const float dx = static_cast<float>(std::cos(r));
    const float dy = static_cast<float>(-std::sin(r));
    for (int32_t step = MoveSteps(maxDistance); step > 0; --step) {
        if (!FreeAt(this, x + dx, y + dy, againstAll)) break;
        SetPosition(x + dx, y + dy);
    }
}

void CInstance::MoveOutside(float directionValue, float maxDistance, bool againstAll) {
    if (ReportNotSelf(this)) return;
    if (FreeAt(this, x, y, againstAll)) return;
    const double r = directionValue * std::numbers::pi / 180.0;
    const float dx = static_cast<float>(std::cos(r));
    const float dy = static_cast<float>(-std::sin(r));
    for (int32_t step = MoveSteps(maxDistance); step > 0; --step) {
        SetPosition(x + dx, y + dy);
        if (FreeAt(this, x, y, againstAll)) break;
    }
}

void CInstance::MoveTowardsPoint(float px, float py, float speedValue) {
    if (ReportNotSelf(this)) return;
    SetHSpeed(px - x);
    SetVSpeed(py - y);
    SetSpeed(speedValue);
}

void CInstance::MoveSnap(float hsnap, float vsnap) {
    if (ReportNotSelf(this)) return;
    const float nx = hsnap > 0.0f ? RoundToGrid(x, hsnap) : x;
    const float ny = vsnap > 0.0f ? RoundToGrid(y, vsnap) : y;
    SetPosition(nx, ny);
}
