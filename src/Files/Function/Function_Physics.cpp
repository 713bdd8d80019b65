/*
 * Implements the physics built-ins that scripts call, on the running room's world or on the
 * calling instance's body. Each routine first finds its world or body, then reads its arguments,
 * and only then passes them to the physics module. A failed step raises a runtime error and the
 * routine returns with the physics untouched. Points given by scripts are multiplied by the
 * world's scale on the way in. The row table at the end ties each script name to its routine, and
 * RegisterPhysicsFunctions hands that table to the registry.
 */
#include "Files/Function/Function_Physics.h"

#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_RunState.h"
#include "Files/Code/RValue.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Physics.h"
#include "Files/Physics/Physics_World.h"
#include "Files/Room/Room_Main.h"

#include <cmath>

namespace {

constexpr char kNoRoom[] = "No room is available to create a physics world for";
constexpr char kNoWorld[] = "The current room does not have a physics world representation";
constexpr char kNoBody[] = "The instance does not have an associated physics representation";

// Raises no error itself, so callers can choose their own message; a missing room and a missing
// world both give null.
CPhysicsWorld* RoomWorld() {
    return Run_Room != nullptr ? Run_Room->physicsWorld : nullptr;
}

// The running room's world; null (with the error raised) without a room or
// a world.
CPhysicsWorld* WorldOrError() {
    if (Run_Room == nullptr) {
        RaiseRuntimeError(kNoRoom);
        return nullptr;
    }
    // After the error is raised, the return below hands back the same null pointer, which callers
    // test.
    if (Run_Room->physicsWorld == nullptr) RaiseRuntimeError(kNoWorld);
    return Run_Room->physicsWorld;
}

// The arguments from first on as floats; false (with the error raised)
// when one is not finite, which would corrupt the body.
bool FiniteArgs(const char* name, RValue* args, int first, int count, float* out) {
    // Stops at the first bad value, so out may be partly filled when this returns false. The
    // number in the message counts from 0: with first 0, the second argument is reported as
    // argument 1.
    for (int i = 0; i < count; ++i) {
        out[i] = GetArgFloat(args, first + i);
        if (!std::isfinite(out[i])) {
            RaiseRuntimeError("%s() :: argument %d is not a finite number", name, first + i);
            return false;
        }
    }
    return true;
}

void F_PhysicsWorldCreate(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    (void)result;
    if (Run_Room == nullptr) {
        RaiseRuntimeError(kNoRoom);
        return;
    }
    float scale = 0.0f;
    if (!FiniteArgs("physics_world_create", args, 0, 1, &scale)) return;
    // This test relies on the finite check above: a NaN compares false with 0 and would pass here.
    if (scale <= 0.0f) {
        RaiseRuntimeError("physics_world_create() :: the scale must be above 0");
        return;
    }
    PhysicsWorldCreateOrReset(Run_Room, scale, static_cast<int32_t>(g_GameClock.GetFPS()));
}

void F_PhysicsWorldGravity(RValue&, CInstance*, CInstance*, int, RValue* args) {
    CPhysicsWorld* world = WorldOrError();
    float g[2];
    // The world is tested first, so without one the arguments are not read and only one error is
    // raised.
    if (world == nullptr || !FiniteArgs("physics_world_gravity", args, 0, 2, g)) return;
    PhysicsWorldSetGravity(world, g[0], g[1]);
}

void F_PhysicsWorldUpdateSpeed(RValue&, CInstance*, CInstance*, int, RValue* args) {
    if (CPhysicsWorld* world = WorldOrError()) PhysicsWorldSetUpdateSpeed(world, GetArgInt32(args, 0));
}

void F_PhysicsWorldUpdateIterations(RValue&, CInstance*, CInstance*, int, RValue* args) {
    if (CPhysicsWorld* world = WorldOrError()) PhysicsWorldSetIterations(world, GetArgInt32(args, 0));
}

void F_PhysicsPauseEnable(RValue&, CInstance*, CInstance*, int, RValue* args) {
    // Uses RoomWorld and not WorldOrError so that the message can carry the built-in's name;
    // having no room gives the same text as having no world.
    CPhysicsWorld* world = RoomWorld();
    if (world == nullptr) {
        RaiseRuntimeError("physics_pause_enable() %s", kNoWorld);
        return;
    }
    PhysicsWorldSetPaused(world, GetArgBool(args, 0));
}

// The calling instance's body and the world's scale; null (with the error
// raised) without a body, a room or a world.
CPhysicsObject* BodyInWorld(CInstance* self, float* scale) {
    // The body is looked for before the world, so an instance without a body gets that message
    // even when the room has no world. The scale is written only on success.
    CPhysicsObject* body = self != nullptr ? self->m_pPhysicsObject : nullptr;
    if (body == nullptr) {
        RaiseRuntimeError(kNoBody);
        return nullptr;
    }
    CPhysicsWorld* world = RoomWorld();
    if (world == nullptr) {
        RaiseRuntimeError(kNoWorld);
        return nullptr;
    }
    *scale = world->GetPixelToMetreScale();
    return body;
}

// One routine serves four built-ins: Local and Impulse pick the name used in errors and are passed
// on to the body call, which tells the cases apart.
template <bool Local, bool Impulse>
void F_PhysicsApply(RValue&, CInstance* self, CInstance*, int, RValue* args) {
    static constexpr const char* kName =
        Local ? (Impulse ? "physics_apply_local_impulse" : "physics_apply_local_force")
              : (Impulse ? "physics_apply_impulse" : "physics_apply_force");
    float scale = 1.0f;
    CPhysicsObject* body = BodyInWorld(self, &scale);
    float v[4];
    if (body == nullptr || !FiniteArgs(kName, args, 0, 4, v)) return;
    // Only the point is scaled; the force or impulse vector goes through as given. With a scale of
    // 0.1, the point (320, 160) becomes (32, 16), while a vector of (5, 0) stays (5, 0).
    PhysicsBodyApplyForce(*body, v[0] * scale, v[1] * scale, v[2], v[3], Local, Impulse);
}

void F_PhysicsApplyAngularImpulse(RValue&, CInstance* self, CInstance*, int, RValue* args) {
    float scale = 1.0f;
    // The scale is not applied to the impulse; the call serves to require both a body and a world.
    CPhysicsObject* body = BodyInWorld(self, &scale);
    float impulse = 0.0f;
    if (body == nullptr || !FiniteArgs("physics_apply_angular_impulse", args, 0, 1, &impulse)) return;
    PhysicsBodyApplyAngularImpulse(*body, impulse);
}

void F_PhysicsApplyTorque(RValue&, CInstance* self, CInstance*, int, RValue* args) {
    // Needs only the body, so unlike the angular impulse this does not ask for a room or a world.
    CPhysicsObject* body = self != nullptr ? self->m_pPhysicsObject : nullptr;
    if (body == nullptr) {
        RaiseRuntimeError(kNoBody);
        return;
    }
    float torque = 0.0f;
    if (!FiniteArgs("physics_apply_torque", args, 0, 1, &torque)) return;
    PhysicsBodyApplyTorque(*body, torque);
}

void F_PhysicsMassProperties(RValue&, CInstance* self, CInstance*, int, RValue* args) {
    float scale = 1.0f;
    CPhysicsObject* body = BodyInWorld(self, &scale);
    float v[4];
    if (body == nullptr || !FiniteArgs("physics_mass_properties", args, 0, 4, v)) return;
    // The two middle values, the centre of mass, are scaled like a point, while the first and last
    // pass unchanged: at a scale of 0.1, a centre of (20, 10) becomes (2, 1). A false result means
    // the values were refused, and is reported as an inertia error.
    if (!PhysicsBodySetMassData(*body, v[0], v[1] * scale, v[2] * scale, v[3]))
        RaiseRuntimeError(
            "physics_mass_properties() :: the inertia about the centre of mass must be above 0");
}

// The routines ignore argc and index args directly, so the count in each row must cover the
// highest index its routine reads: 4 for those that read args[0] to args[3]. The template flags
// are in the order Local, Impulse, so <true, false> is the local force.
constexpr BuiltinRow kPhysicsRows[] = {
    BuiltinRow{"physics_world_create", F_PhysicsWorldCreate, 1},
    BuiltinRow{"physics_world_gravity", F_PhysicsWorldGravity, 2},
    BuiltinRow{"physics_world_update_speed", F_PhysicsWorldUpdateSpeed, 1},
    BuiltinRow{"physics_world_update_iterations", F_PhysicsWorldUpdateIterations, 1},
    BuiltinRow{"physics_pause_enable", F_PhysicsPauseEnable, 1},
    BuiltinRow{"physics_apply_force", F_PhysicsApply<false, false>, 4},
    BuiltinRow{"physics_apply_impulse", F_PhysicsApply<false, true>, 4},
    BuiltinRow{"physics_apply_angular_impulse", F_PhysicsApplyAngularImpulse, 1},
    BuiltinRow{"physics_apply_local_force", F_PhysicsApply<true, false>, 4},
    BuiltinRow{"physics_apply_local_impulse", F_PhysicsApply<true, true>, 4},
    BuiltinRow{"physics_apply_torque", F_PhysicsApplyTorque, 1},
    BuiltinRow{"physics_mass_properties", F_PhysicsMassProperties, 4},
};

} // namespace

const BuiltinRows kPhysicsBuiltins{kPhysicsRows};

void RegisterPhysicsFunctions() {
    RegisterBuiltinRows(kPhysicsBuiltins);
}
