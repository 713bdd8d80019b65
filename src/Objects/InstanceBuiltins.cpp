// The instance built-ins. The work is done by the instance commands, lists
// and queries; what lives here is the reading of arguments, the defaults,
// the result encoding, the copy of instance_copy and the walks that only
// these built-ins make.
#include "Objects/InstanceBuiltins.h"

#include "Core/Conversion.h"
#include "Core/Error.h"
#include "Core/Instance.h"
#include "Core/Main.h"
#include "Core/RunState.h"
#include "Core/Variable.h"
#include "Objects/Events.h"
#include "Objects/Instance.h"
#include "Objects/InstanceCommands.h"
#include "Objects/InstanceLists.h"
#include "Objects/InstanceQueries.h"
#include "Objects/ObjectClass.h"
#include "Objects/RoomInstanceHost.h"

namespace {

void SetInstanceResult(RValue& result, int32_t id) {
    SetReference(result, kRefTypeInstance, id);
}

// A reference to the instance, or the number -4 for none.
void SetFoundInstance(RValue& result, const CInstance* instance) {
    if (instance != nullptr)
        SetInstanceResult(result, instance->m_id);
    else
        SetReal(result, kTargetNoone);
}

// An instance record none of whose destroyed, deactivated and deferred
// flags is set; self and other may be structs, which are never alive.
bool IsAliveInstance(const CInstance* instance) {
    return IsInstanceObject(instance) && instance->IsAlive();
}

bool IsGoneInstance(const CInstance* instance) {
    return (instance->m_flags & INSTANCE_GONE_MASK) != 0;
}

// Calls visit for each alive instance the target gives (deactivated ones
// excluded) until it answers false.
template <typename Visit>
void ForEachAliveOfTarget(int32_t target, CInstance* self, CInstance* other, Visit visit) {
    CInstanceIterator iterator;
    for (iterator.Begin(target, self, other, false); CInstance* instance = iterator.Current();
         iterator.Next()) {
        if (IsAliveInstance(instance) && !visit(instance)) return;
    }
}

// The initial-variables struct of the creation built-ins: the fifth
// argument when given; anything but a struct value raises "argument 5
// needs to be a struct" and creation goes on without one.
VVObjectBase* InitialVariablesArgument(int argc, const RValue* args) {
    if (argc < 5) return nullptr;
    if ((args[4].kind & KIND_MASK) != VALUE_OBJECT) {
        RaiseRuntimeError("argument 5 needs to be a struct");
        return nullptr;
    }
    return args[4].pObject;
}

// A copy of source under a new id in the running room, entered as creation
// enters an instance; with runEvents its Pre-Create and Create events run.
CInstance* CopyInstance(const CInstance* source, bool runEvents) {
    const int32_t id = NextInstanceId++;
    CInstance* copy = new CInstance(source->x, source->y, id, source->object_index, false);
    copy->CopyFrom(source, true);
    copy->m_id = id;
    // The copy sits on no layer until the room places it, and no tree holds
    // its box yet.
    copy->m_flags &= ~(INSTANCE_FLAG_ON_LAYER | INSTANCE_FLAG_IN_COLLISION_TREE);
    GetRoomInstanceHost().AddCopiedInstance(copy);
    RaiseActivationChanged();
    if (runEvents) {
        PerformEventOn(copy, copy, kEventTypePreCreate, 0);
        copy->m_flags |= INSTANCE_FLAG_CREATED;
        PerformEventOn(copy, copy, kEventTypeCreate, 0);
    }
    return copy;
}

} // namespace

void F_InstanceActivateAll(RValue&, CInstance* self, CInstance* other, int, RValue*) {
    // Each deactivated instance that is neither destroyed nor deferred is
    // activated; the activation-change list holds each instance once.
    CallInstanceActivateObject(self, other, kTargetAll);
}

void F_InstanceActivateObject(RValue&, CInstance* self, CInstance* other, int, RValue* args) {
    CallInstanceActivateObject(self, other, GetArgInt32(args, 0));
}

void F_InstanceActivateRegion(RValue&, CInstance*, CInstance*, int, RValue* args) {
    ActivateRegion(GetArgFloat(args, 0), GetArgFloat(args, 1), GetArgFloat(args, 2), GetArgFloat(args, 3),
                   GetArgBool(args, 4));
}

void F_InstanceChange(RValue&, CInstance* self, CInstance*, int, RValue* args) {
    if (ReportNotSelf(self)) return;
    if (self->m_pObject != nullptr && self->m_pObject->IsManaged() && g_RollbackReadOnlyCount > 0) {
        RaiseRuntimeError("Unable to change managed object: %s",
                          g_RollbackReasonText != nullptr ? g_RollbackReasonText : "");
        return;
    }
    const int32_t objectIndex = GetArgInt32(args, 0);
    self->ChangeObject(objectIndex, GetArgBool(args, 1));
}

void F_InstanceCopy(RValue& result, CInstance* self, CInstance*, int, RValue* args) {
    if (Run_Room == nullptr) {
        SetReal(result, -1);
        return;
    }
    if (!IsInstanceObject(self)) {
        RaiseRuntimeError("instance_copy : source is not an instance");
        return;
    }
    SetInstanceResult(result, CopyInstance(self, GetArgBool(args, 0))->m_id);
}

void F_InstanceCreateDepth(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const float x = GetArgFloat(args, 0);
    const float y = GetArgFloat(args, 1);
    const int32_t depth = GetArgInt32(args, 2);
    const int32_t objectIndex = GetArgInt32(args, 3);
    VVObjectBase* variables = InitialVariablesArgument(argc, args);
    const CInstance* instance = CreateInstanceAtDepth(objectIndex, x, y, depth, nullptr, variables);
    SetInstanceResult(result, instance != nullptr ? instance->m_id : -1);
}

void F_InstanceCreateLayer(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const float x = GetArgFloat(args, 0);
    const float y = GetArgFloat(args, 1);
    const int32_t objectIndex = GetArgInt32(args, 3);
    VVObjectBase* variables = InitialVariablesArgument(argc, args);
    const CInstance* instance =
        (args[2].kind & KIND_MASK) == VALUE_STRING
            ? CreateInstanceOnLayerByName(objectIndex, x, y, GetArgString(args, 2), nullptr, variables)
            : CreateInstanceOnLayerById(objectIndex, x, y, GetArgInt32(args, 2), nullptr, variables);
    SetInstanceResult(result, instance != nullptr ? instance->m_id : kTargetNoone);
}

void F_InstanceDeactivateAll(RValue&, CInstance* self, CInstance*, int, RValue* args) {
    const bool notMe = GetArgBool(args, 0);
    // Deactivation raises the marks but leaves the list as it was taken.
    const CInstanceArray& list = GetActiveInstanceList(nullptr);
    for (int32_t i = 0; i < list.m_count; ++i) {
        CInstance* instance = list.m_pItems[i];
        if (instance->IsAlive()) instance->Deactivate();
    }
    if (notMe && IsInstanceObject(self) && !IsGoneInstance(self)) self->Activate();
}

void F_InstanceDeactivateObject(RValue&, CInstance* self, CInstance* other, int, RValue* args) {
    ForEachAliveOfTarget(GetArgInt32(args, 0), self, other, [](CInstance* instance) {
        instance->Deactivate();
        return true;
    });
}

void F_InstanceDeactivateRegion(RValue&, CInstance* self, CInstance*, int, RValue* args) {
    DeactivateRegion(self, GetArgFloat(args, 0), GetArgFloat(args, 1), GetArgFloat(args, 2),
                     GetArgFloat(args, 3), GetArgBool(args, 4), GetArgBool(args, 5));
}

void F_InstanceDestroy(RValue&, CInstance* self, CInstance* other, int argc, RValue* args) {
    const int32_t target = argc > 0 ? GetArgInt32(args, 0) : kTargetSelf;
    const bool runDestroyEvent = argc > 1 ? GetArgBool(args, 1) : true;
    DestroyTargetInstances(self, other, target, runDestroyEvent, false);
}

void F_InstanceExists(RValue& result, CInstance* self, CInstance* other, int, RValue* args) {
    SetReal(result, 0);
    const RValue& value = args[0];
    switch (value.kind & KIND_MASK) {
    case VALUE_REF: {
        const int32_t type = static_cast<int32_t>(static_cast<uint64_t>(value.v64) >> 32);
        if (type != kRefTypeInstance && type != kRefTypeObject) return;
        break;
    }
    case VALUE_UNDEFINED:
    case VALUE_ARRAY:
        return;
    default:
        break;
    }
    ForEachAliveOfTarget(GetArgInt32(args, 0), self, other, [&result](CInstance*) {
        SetReal(result, 1);
        return false;
    });
}

void F_InstanceFind(RValue& result, CInstance* self, CInstance* other, int, RValue* args) {
    const int32_t target = GetArgInt32(args, 0);
    int32_t remaining = GetArgInt32(args, 1);
    CInstance* found = nullptr;
    if (remaining >= 0) {
        ForEachAliveOfTarget(target, self, other, [&](CInstance* instance) {
            if (remaining-- > 0) return true;
            found = instance;
            return false;
        });
    }
    SetFoundInstance(result, found);
}

void F_InstanceFurthest(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetFoundInstance(result,
                     FindFurthestInstance(GetArgFloat(args, 0), GetArgFloat(args, 1), GetArgInt32(args, 2)));
}

void F_InstanceNearest(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetFoundInstance(result,
                     FindNearestInstance(GetArgFloat(args, 0), GetArgFloat(args, 1), GetArgInt32(args, 2)));
}

void F_InstanceNumber(RValue& result, CInstance* self, CInstance* other, int, RValue* args) {
    const int32_t target = GetArgInt32(args, 0);
    if (target == kTargetSelf || target == kTargetOther) {
        SetReal(result, IsAliveInstance(target == kTargetSelf ? self : other) ? 1 : 0);
        return;
    }
    SetReal(result, CountInstances(target));
}
