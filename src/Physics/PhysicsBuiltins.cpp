/*
 * Holds the script built-ins that drive physics: worlds, fixture definitions, bodies, joints and
 * ray casts. Each handler reads its arguments, finds what it acts on through a small lookup helper
 * that raises the script error itself, and hands over to the physics functions. The shared state
 * is the running room with its world, whose scale turns script pixels into metres. A script
 * creates the world first, then shapes a fixture and binds it to instances, since forces and
 * joints need the body an instance carries. The tables at the end tie script names to handlers.
 */
#include "Physics/PhysicsBuiltins.h"

#include "Physics/PhysicsParticlesBuiltins.h"

#include "Core/Conversion.h"
#include "Core/Error.h"
#include "Core/Instance.h"
#include "Core/Main.h"
#include "Core/Method.h"
#include "Core/RValue.h"
#include "Core/RunState.h"
#include "Core/VVObject.h"
#include "Core/ValueArray.h"
#include "Objects/Instance.h"
#include "Objects/Physics.h"
#include "Physics/PhysicsJoint.h"
#include "Physics/PhysicsWorld.h"
#include "Room/RoomMain.h"

#include <cmath>
#include <limits>

namespace {

constexpr char kNoRoom[] = "No room is available to create a physics world for";
constexpr char kNoWorld[] = "The current room does not have a physics world representation";
constexpr char kNoBody[] = "The instance does not have an associated physics representation";

// Raises no error, unlike WorldOrError, so a caller can word its own message or check something
// else first. A missing room and a room without a world look the same to the caller.
CPhysicsWorld* RoomWorld() {
    return Run_Room != nullptr ? Run_Room->physicsWorld : nullptr;
}

// The running room's world; null (with the error raised) without a room or
// a world.
CPhysicsWorld* WorldOrError() {
    // The two cases get different messages: no room at all, or a room in which no world was
    // created. In the second case the return below hands back the null pointer, so callers need
    // just one null test.
    if (Run_Room == nullptr) {
        RaiseRuntimeError(kNoRoom);
        return nullptr;
    }
    if (Run_Room->physicsWorld == nullptr) RaiseRuntimeError(kNoWorld);
    return Run_Room->physicsWorld;
}

// The arguments from first on as floats; false (with the error raised)
// when one is not finite, which would corrupt the body.
bool FiniteArgs(const char* name, RValue* args, int first, int count, float* out) {
    // Stops at the first bad value, so one call raises at most one error. The entries of out after
    // that point stay unwritten, and out must not be used once this returns false. The number in
    // the message is the zero-based position in args: with first 2 and a bad second value it
    // reports argument 3.
    for (int i = 0; i < count; ++i) {
        out[i] = GetArgFloat(args, first + i);
        if (!std::isfinite(out[i])) {
            RaiseRuntimeError("%s() :: argument %d is not a finite number", name, first + i);
            return false;
        }
    }
    return true;
}

// Needs a room but no world, since this is the call that gives the room one. As the name
// PhysicsWorldCreateOrReset says, the room may already have a world when a script calls this.
void F_PhysicsWorldCreate(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    (void)result;
    if (Run_Room == nullptr) {
        RaiseRuntimeError(kNoRoom);
        return;
    }
    float scale = 0.0f;
    if (!FiniteArgs("physics_world_create", args, 0, 1, &scale)) return;
    // Pixel sizes are multiplied by this scale and debug drawing divides by it, so 0 would flatten
    // every shape to a point and make the drawing factor infinite. FiniteArgs has already turned
    // away NaN, which this comparison would let through.
    if (scale <= 0.0f) {
        RaiseRuntimeError("physics_world_create() :: the scale must be above 0");
        return;
    }
    PhysicsWorldCreateOrReset(Run_Room, scale, static_cast<int32_t>(g_GameClock.GetFPS()));
}

void F_PhysicsWorldGravity(RValue&, CInstance*, CInstance*, int, RValue* args) {
    CPhysicsWorld* world = WorldOrError();
    float g[2];
    // The world is tested first, so FiniteArgs does not run without one and just one error is
    // raised. The gravity values go on as given, with no pixel scale applied.
    if (world == nullptr || !FiniteArgs("physics_world_gravity", args, 0, 2, g)) return;
    PhysicsWorldSetGravity(world, g[0], g[1]);
}

void F_PhysicsWorldUpdateSpeed(RValue&, CInstance*, CInstance*, int, RValue* args) {
    if (CPhysicsWorld* world = WorldOrError()) PhysicsWorldSetUpdateSpeed(world, GetArgInt32(args, 0));
}

void F_PhysicsWorldUpdateIterations(RValue&, CInstance*, CInstance*, int, RValue* args) {
    if (CPhysicsWorld* world = WorldOrError()) PhysicsWorldSetIterations(world, GetArgInt32(args, 0));
}

void F_PhysicsWorldDrawDebug(RValue&, CInstance*, CInstance*, int, RValue* args) {
    CPhysicsWorld* world = RoomWorld();
    if (world == nullptr) {
        RaiseRuntimeError(kNoWorld);
        return;
    }
    PhysicsWorldDrawDebug(world, GetArgUInt32(args, 0));
}

void F_PhysicsPauseEnable(RValue&, CInstance*, CInstance*, int, RValue* args) {
    CPhysicsWorld* world = RoomWorld();
    if (world == nullptr) {
        RaiseRuntimeError("physics_pause_enable() %s", kNoWorld);
        return;
    }
    PhysicsWorldSetPaused(world, GetArgBool(args, 0));
}

// The body of the calling instance; null when self is no instance or has
// none.
CPhysicsObject* BodyOf(CInstance* self) {
    // The kind test must come before the field is read: self can be a plain struct, which is no
    // instance and so has no m_pPhysicsObject to look at.
    return self != nullptr && IsInstanceObject(self) ? self->m_pPhysicsObject : nullptr;
}

// The calling instance's body and the world's scale; null (with the error
// raised) without a body, a room or a world.
CPhysicsObject* BodyInWorld(CInstance* self, float* scale) {
    // The body is checked before the world, so an instance without a body in a room without a
    // world gets the body message. On failure scale keeps the value the caller gave it, so callers
    // must test the returned pointer before they use it.
    CPhysicsObject* body = BodyOf(self);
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

// One body serves four built-ins. The two flags pick both the name used in error messages and the
// behaviour asked of PhysicsBodyApplyForce, so the name and the action can't drift apart.
template <bool Local, bool Impulse>
void F_PhysicsApply(RValue&, CInstance* self, CInstance*, int, RValue* args) {
    static constexpr const char* kName =
        Local ? (Impulse ? "physics_apply_local_impulse" : "physics_apply_local_force")
              : (Impulse ? "physics_apply_impulse" : "physics_apply_force");
    float scale = 1.0f;
    CPhysicsObject* body = BodyInWorld(self, &scale);
    float v[4];
    if (body == nullptr || !FiniteArgs(kName, args, 0, 4, v)) return;
    // Just the point of application is a pixel position and gets scaled; the force or impulse
    // vector is passed on as given. With a scale of 0.1, a call with (50, 20, 0, 300) pushes at
    // (5, 2) metres with the vector (0, 300).
    PhysicsBodyApplyForce(*body, v[0] * scale, v[1] * scale, v[2], v[3], Local, Impulse);
}

void F_PhysicsApplyAngularImpulse(RValue&, CInstance* self, CInstance*, int, RValue* args) {
    float scale = 1.0f;
    // The scale is not used afterwards, as an angular impulse has no position. BodyInWorld is
    // called for its checks: unlike the torque built-in below, this one also insists on a world.
    CPhysicsObject* body = BodyInWorld(self, &scale);
    float impulse = 0.0f;
    if (body == nullptr || !FiniteArgs("physics_apply_angular_impulse", args, 0, 1, &impulse)) return;
    PhysicsBodyApplyAngularImpulse(*body, impulse);
}

void F_PhysicsApplyTorque(RValue&, CInstance* self, CInstance*, int, RValue* args) {
    CPhysicsObject* body = BodyOf(self);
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
    // Arguments 1 and 2 place the centre of mass and are scaled from pixels to metres, while the
    // mass and the inertia are passed on unscaled. The setter returns false when it refuses the
    // values, and that is turned into a script error here.
    if (!PhysicsBodySetMassData(*body, v[0], v[1] * scale, v[2] * scale, v[3]))
        RaiseRuntimeError(
            "physics_mass_properties() :: the inertia about the centre of mass must be above 0");
}

// ---- Fixture definitions ---------------------------------------------------

constexpr char kNoFixture[] = "The physics fixture does not exist";

// The definition named by argument 0; null (with the error raised) when
// there is none.
CPhysicsFixture* FixtureArg(RValue* args) {
    CPhysicsFixture* fixture = PhysicsFixtureFind(GetArgInt32(args, 0));
    if (fixture == nullptr) RaiseRuntimeError(kNoFixture);
    return fixture;
}

// The definition of argument 0 and the running room's world, for the
// shape built-ins (their sizes are pixels); null (with the error raised)
// without either.
CPhysicsFixture* FixtureInWorld(RValue* args, CPhysicsWorld** world) {
    // The fixture is looked up first, so a bad id is reported even when the world is missing too.
    // The world pointer is written only once the fixture is found; callers start it at null and
    // read it only after a non-null return.
    CPhysicsFixture* fixture = FixtureArg(args);
    if (fixture == nullptr) return nullptr;
    *world = RoomWorld();
    if (*world != nullptr) return fixture;
    RaiseRuntimeError(kNoWorld);
    return nullptr;
}

void F_PhysicsFixtureCreate(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetReal(result, PhysicsFixtureCreate());
}

// A setter of one field of the definition from argument 1.
template <auto Set>
void F_PhysicsFixtureSet(RValue&, CInstance*, CInstance*, int, RValue* args) {
    // Set is a captureless lambda passed as a template argument, so each setter below becomes its
    // own plain function with the signature the table needs. The lambda runs only with a
    // definition that exists and never has to check for null.
    if (CPhysicsFixture* fixture = FixtureArg(args)) Set(*fixture, args);
}
// Takes no value from the script and can only switch the flag on, which is why its table row has
// one argument where the other flag setters have two.
constexpr auto kSetKinematic = [](CPhysicsFixture& f, RValue*) { f.m_kinematic = true; };
constexpr auto kSetAwake = [](CPhysicsFixture& f, RValue* a) { f.m_awake = GetArgBool(a, 1); };
constexpr auto kSetDensity = [](CPhysicsFixture& f, RValue* a) { f.m_density = GetArgFloat(a, 1); };
constexpr auto kSetRestitution = [](CPhysicsFixture& f, RValue* a) { f.m_restitution = GetArgFloat(a, 1); };
constexpr auto kSetFriction = [](CPhysicsFixture& f, RValue* a) {
    const float friction = GetArgFloat(a, 1);
    // Negative friction becomes 0. The comparison is written so that NaN, for which it is false,
    // also ends up as 0.
    f.m_friction = friction > 0.0f ? friction : 0.0f;
};
constexpr auto kSetGroup = [](CPhysicsFixture& f, RValue* a) {
    // Keeps the low 16 bits and reads them as a signed number, so negative groups survive the
    // trip: -1 is masked to 65535 and comes back as -1. Values outside the 16-bit range wrap, for
    // example 65537 becomes 1.
    f.m_group = static_cast<int16_t>(static_cast<uint16_t>(GetArgInt32(a, 1) & 0xFFFF));
};
constexpr auto kSetSensor = [](CPhysicsFixture& f, RValue* a) { f.m_sensor = GetArgBool(a, 1); };
constexpr auto kSetLinearDamping = [](CPhysicsFixture& f, RValue* a) {
    f.m_linearDamping = GetArgFloat(a, 1);
};
constexpr auto kSetAngularDamping = [](CPhysicsFixture& f, RValue* a) {
    f.m_angularDamping = GetArgFloat(a, 1);
};
// Only begins the polygon. The corners follow one by one through physics_fixture_add_point, so a
// script calls this before it adds points.
constexpr auto kSetPolygon = [](CPhysicsFixture& f, RValue*) { f.StartPolygon(); };

void F_PhysicsFixtureSetCircleShape(RValue&, CInstance*, CInstance*, int, RValue* args) {
    CPhysicsWorld* world = nullptr;
    CPhysicsFixture* fixture = FixtureInWorld(args, &world);
    float radius = 0.0f;
    if (fixture == nullptr || !FiniteArgs("physics_fixture_set_circle_shape", args, 1, 1, &radius)) return;
    // The radius arrives in pixels and is stored in metres: with a scale of 0.1, a radius of 32
    // becomes 3.2. That is why a world must exist before a shape can be sized.
    fixture->SetCircleShape(radius * world->GetPixelToMetreScale());
}

void F_PhysicsFixtureSetBoxShape(RValue&, CInstance*, CInstance*, int, RValue* args) {
    CPhysicsWorld* world = nullptr;
    CPhysicsFixture* fixture = FixtureInWorld(args, &world);
    float half[2];
    if (fixture == nullptr || !FiniteArgs("physics_fixture_set_box_shape", args, 1, 2, half)) return;
    const float scale = world->GetPixelToMetreScale();
    // The two values are half the width and half the height, so a box of 64 by 32 pixels is asked
    // for with 32 and 16.
    PhysicsFixtureSetBoxShape(fixture, half[0] * scale, half[1] * scale);
}

void F_PhysicsFixtureSetEdgeShape(RValue&, CInstance*, CInstance*, int, RValue* args) {
    CPhysicsWorld* world = nullptr;
    CPhysicsFixture* fixture = FixtureInWorld(args, &world);
    float p[4];
    if (fixture == nullptr || !FiniteArgs("physics_fixture_set_edge_shape", args, 1, 4, p)) return;
    const float scale = world->GetPixelToMetreScale();
    PhysicsFixtureSetEdgeShape(fixture, p[0] * scale, p[1] * scale, p[2] * scale, p[3] * scale);
}

void F_PhysicsFixtureSetChainShape(RValue&, CInstance*, CInstance*, int, RValue* args) {
    // No length is given here, so FixtureArg is enough and no world is needed. The points added
    // afterwards do carry pixel positions, and physics_fixture_add_point asks for the world then.
    if (CPhysicsFixture* fixture = FixtureArg(args))
        PhysicsFixtureSetChainShape(fixture, GetArgBool(args, 1));
}

void F_PhysicsFixtureAddPoint(RValue&, CInstance*, CInstance*, int, RValue* args) {
    CPhysicsWorld* world = nullptr;
    CPhysicsFixture* fixture = FixtureInWorld(args, &world);
    if (fixture == nullptr) return;
    float p[2];
    if (!FiniteArgs("physics_fixture_add_point", args, 1, 2, p)) return;
    const float scale = world->GetPixelToMetreScale();
    // The point is refused when it breaks one of the rules in the message, and the script learns
    // it on the call that added the point. The id is passed beside the pointer, both naming the
    // same definition.
    if (!PhysicsFixtureAddPoint(fixture, GetArgInt32(args, 0), p[0] * scale, p[1] * scale))
        RaiseRuntimeError(
            "The fixture must be a polygon shape, convex, ordered clockwise and have no more than 8 points");
}

// Calls work(instance) for each live instance of the target (self, other,
// all, an object, an instance id) that is no struct; work returns false to
// end the walk.
template <typename Work>
void ForEachTarget(int32_t target, CInstance* self, CInstance* other, Work&& work) {
    CInstanceIterator iterator;
    for (iterator.Begin(target, self, other, false); CInstance* instance = iterator.Current();
         iterator.Next()) {
        // Structs are dropped first because the activity test is meant for instances. Skipped
        // entries don't end the walk; only a false from work or the end of the iterator does.
        if (!IsInstanceObject(instance) || !instance->IsWithActive()) continue;
        if (!work(instance)) return;
    }
}

// Binds the definition of argument 0 to every live instance of the target
// of argument 1 with the offset; the result is the fixture id of the last.
void BindFixture(RValue& result, CInstance* self, CInstance* other, RValue* args, float offsetX,
                 float offsetY) {
    // Set before anything can fail, so a missing fixture or world, or a target with no live
    // instance, all leave -1 as the result.
    SetReal(result, -1.0);
    CPhysicsFixture* fixture = FixtureArg(args);
    if (fixture == nullptr) return;
    CPhysicsWorld* world = RoomWorld();
    if (world == nullptr) {
        RaiseRuntimeError("Cannot bind a fixture if no physics world exists for the current room");
        return;
    }
    ForEachTarget(GetArgInt32(args, 1), self, other, [&](CInstance* instance) {
        // Each bind overwrites the result of the one before. If a target matches three instances,
        // all three get the fixture but the script receives just the third id. The offset is
        // passed on without scaling, together with the world.
        SetReal(result, PhysicsBindFixture(world, fixture, instance, offsetX, offsetY));
        return true;
    });
}

void F_PhysicsFixtureBind(RValue& result, CInstance* self, CInstance* other, int, RValue* args) {
    BindFixture(result, self, other, args, 0.0f, 0.0f);
}

void F_PhysicsFixtureBindExt(RValue& result, CInstance* self, CInstance* other, int, RValue* args) {
    float offset[2];
    // The offset is read from arguments 2 and 3, after the fixture and the target, and is checked
    // before any instance is touched, so a bad offset binds nothing.
    if (!FiniteArgs("physics_fixture_bind_ext", args, 2, 2, offset)) return;
    BindFixture(result, self, other, args, offset[0], offset[1]);
}

void F_PhysicsFixtureDelete(RValue&, CInstance*, CInstance*, int, RValue* args) {
    PhysicsFixtureDelete(GetArgInt32(args, 0));
}

// ---- The calling instance's fixtures, overlaps, debug drawing ----------------

constexpr float kPi = 3.1415927f;

void F_PhysicsDrawDebug(RValue&, CInstance* self, CInstance*, int, RValue*) {
    CPhysicsWorld* world = RoomWorld();
    if (world == nullptr) {
        RaiseRuntimeError(kNoWorld);
        return;
    }
    // Drawing goes from metres back to pixels, so the factor is the inverse of the scale: 0.1
    // metres per pixel gives 10. An instance without a body draws nothing and raises no error,
    // though a missing world does.
    if (CPhysicsObject* body = BodyOf(self))
        PhysicsBodyDrawDebug(*body, 1.0f / world->GetPixelToMetreScale());
}

void F_PhysicsTestOverlap(RValue& result, CInstance* self, CInstance* other, int, RValue* args) {
    SetReal(result, 0.0);
    float scale = 1.0f;
    CPhysicsObject* body = BodyInWorld(self, &scale);
    float v[3];
    if (body == nullptr || !FiniteArgs("physics_test_overlap", args, 0, 3, v)) return;
    // Tests the caller's body, as if placed at the given position and angle, against each target's
    // body. The position is scaled to metres and the angle goes from degrees to radians, so 90
    // becomes about 1.5708. Targets without a body are passed over, and the first overlap ends the
    // walk, as one is enough for the answer 1.
    ForEachTarget(GetArgInt32(args, 3), self, other, [&](CInstance* instance) {
        if (instance->m_pPhysicsObject == nullptr ||
            !PhysicsBodyTestOverlap(*body, *instance->m_pPhysicsObject, v[0] * scale, v[1] * scale,
                                    v[2] * kPi / 180.0f))
            return true;
        SetReal(result, 1.0);
        return false;
    });
}

void F_PhysicsRemoveFixture(RValue& result, CInstance* self, CInstance* other, int, RValue* args) {
    SetReal(result, -1.0);
    if (RoomWorld() == nullptr) {
        RaiseRuntimeError("physics_remove_fixture() %s", kNoWorld);
        return;
    }
    const int32_t id = GetArgInt32(args, 1);
    // The same fixture id is tried on each instance of the target. The result speaks for the last
    // one that has a body: 1 when the fixture was removed from it, 0 when not. It stays -1 when no
    // target has a body.
    ForEachTarget(GetArgInt32(args, 0), self, other, [&](CInstance* instance) {
        if (instance->m_pPhysicsObject != nullptr)
            SetReal(result, PhysicsBodyRemoveFixture(*instance->m_pPhysicsObject, id) ? 1.0 : 0.0);
        return true;
    });
}

template <PhysicsFixtureValue Which>
void F_PhysicsGetFixtureValue(RValue& result, CInstance* self, CInstance*, int, RValue* args) {
    // Stands as the result when the instance has no body. The value itself is read from a fixture
    // on the body, named by argument 0, and not from a fixture definition.
    SetReal(result, -1.0);
    CPhysicsObject* body = BodyOf(self);
    if (body == nullptr) {
        RaiseRuntimeError(kNoBody);
        return;
    }
    SetReal(result, PhysicsBodyGetFixtureValue(*body, GetArgInt32(args, 0), Which));
}

template <PhysicsFixtureValue Which>
void F_PhysicsSetFixtureValue(RValue& result, CInstance* self, CInstance*, int, RValue* args) {
    // Restitution is the fallback of this choice, so a new PhysicsFixtureValue used with this
    // template would report itself as physics_set_restitution until a case is added.
    static constexpr const char* kName = Which == PhysicsFixtureValue::kDensity ? "physics_set_density"
                                         : Which == PhysicsFixtureValue::kFriction
                                             ? "physics_set_friction"
                                             : "physics_set_restitution";
    SetReal(result, 0.0);
    CPhysicsObject* body = BodyOf(self);
    if (body == nullptr) {
        RaiseRuntimeError(kNoBody);
        return;
    }
    float value = 0.0f;
    if (!FiniteArgs(kName, args, 1, 1, &value)) return;
    // Negative friction is raised to 0, as in the fixture definition's setter, while a density out
    // of range is an error. Restitution is only required to be finite.
    if (Which == PhysicsFixtureValue::kFriction && value < 0.0f) value = 0.0f;
    // The library stops the program on a density outside its range.
    if (Which == PhysicsFixtureValue::kDensity && !PhysicsDensityInRange(value)) {
        RaiseRuntimeError("physics_set_density() :: the density must be 0 or from %g to %g",
                          static_cast<double>(kMinPhysicsDensity), static_cast<double>(kMaxPhysicsDensity));
        return;
    }
    PhysicsBodySetFixtureValue(*body, GetArgInt32(args, 0), Which, value);
}

// ---- Joints ----------------------------------------------------------------

constexpr char kNoJoint[] = "A joint does not exist";

// The instance a joint built-in names: -1 self, -2 other, an object's first
// instance (with its descendants') or an instance id; null when none.
CInstance* JointInstance(int32_t id, CInstance* self, CInstance* other) {
    // Of the negative ids, only self and other name a single instance. The rest are turned away
    // here because the walk below also accepts group targets such as all, and would return
    // whichever instance came first.
    if (id < 0 && id != -1 && id != -2) return nullptr;
    CInstance* found = nullptr;
    // Returning false on the first match makes the walk a lookup. For an object this gives its
    // first live instance, and structs are already filtered out, so the caller can read the body
    // field directly.
    ForEachTarget(id, self, other, [&](CInstance* instance) {
        found = instance;
        return false;
    });
    return found;
}

// Reads the joint arguments: floats must be finite.
class JointArgs {
public:
    JointArgs(const char* name, RValue* args) : m_name(name), m_args(args) {}
    float Float(int i) {
        float value = 0.0f;
        // The flag is sticky: after one bad float, later reads are skipped and give 0, so a call
        // with several bad arguments raises a single error. The settings filled meanwhile are
        // unusable, and the caller must test Ok() before passing them on.
        if (m_ok) m_ok = FiniteArgs(m_name, m_args, i, 1, &value);
        return value;
    }
    void Pair(int i, float* out) {
        out[0] = Float(i);
        out[1] = Float(i + 1);
    }
    bool Bool(int i) const { return GetArgBool(m_args, i); }
    int32_t Int(int i) const { return GetArgInt32(m_args, i); }
    bool Ok() const { return m_ok; }

private:
    const char* m_name;
    RValue* m_args;
    bool m_ok = true;
};

// Describes what differs between the joint built-ins, so that F_PhysicsJointCreate can hold the
// shared steps once. The read function starts at argument 2, because arguments 0 and 1 are always
// the two instances.
struct JointKindRow {
    int32_t kind;
    const char* name;
    // Raised when either instance has no body (in a room with a world).
    const char* noBody;
    void (*read)(JointArgs& args, PhysicsJointSettings& settings);
};

// The position in this table is the template argument of F_PhysicsJointCreate in kPhysicsRows, so
// a row inserted in the middle shifts every joint after it. The highest index a reader uses must
// be one below the argument count there: the revolute reader ends at 10 and its row says 11.
// Values are stored as given, with no pixel scale applied.
constexpr JointKindRow kJointKinds[] = {
    {kPhysicsJointDistance, "physics_joint_distance_create",
     "physics_joint_distance_create: An instance does not have an associated physics representation",
     [](JointArgs& a, PhysicsJointSettings& s) {
         a.Pair(2, s.anchorA);
         a.Pair(4, s.anchorB);
         s.collide = a.Bool(6);
     }},
    {kPhysicsJointRope, "physics_joint_rope_create",
     "physics_rope_distance_create: An instance does not have an associated physics representation",
     [](JointArgs& a, PhysicsJointSettings& s) {
         a.Pair(2, s.anchorA);
         a.Pair(4, s.anchorB);
         s.maxLength = a.Float(6);
         s.collide = a.Bool(7);
     }},
    {kPhysicsJointRevolute, "physics_joint_revolute_create",
     "physics_joint_revolute_create: An instance does not have an associated physics representation",
     [](JointArgs& a, PhysicsJointSettings& s) {
         a.Pair(2, s.anchorA);
         s.lower = a.Float(4);
         s.upper = a.Float(5);
         s.limit = a.Bool(6);
         s.maxMotor = a.Float(7);
         s.motorSpeed = a.Float(8);
         s.motor = a.Bool(9);
         s.collide = a.Bool(10);
     }},
    {kPhysicsJointPrismatic, "physics_joint_prismatic_create",
     "physics_joint_prismatic_create: An instance does not have an associated physics representation",
     [](JointArgs& a, PhysicsJointSettings& s) {
         a.Pair(2, s.anchorA);
         a.Pair(4, s.axis);
         s.lower = a.Float(6);
         s.upper = a.Float(7);
         s.limit = a.Bool(8);
         s.maxMotor = a.Float(9);
         s.motorSpeed = a.Float(10);
         s.motor = a.Bool(11);
         s.collide = a.Bool(12);
     }},
    {kPhysicsJointPulley, "physics_joint_pulley_create",
     "physics_joint_pulley_create: An instance does not have an associated physics representation",
     [](JointArgs& a, PhysicsJointSettings& s) {
         a.Pair(2, s.anchorA);
         a.Pair(4, s.anchorB);
         a.Pair(6, s.localA);
         a.Pair(8, s.localB);
         s.ratio = a.Float(10);
         s.collide = a.Bool(11);
     }},
    {kPhysicsJointWheel, "physics_joint_wheel_create",
     "physics_joint_wheel_create: An instance does not have an associated physics representation",
     [](JointArgs& a, PhysicsJointSettings& s) {
         a.Pair(2, s.anchorA);
         a.Pair(4, s.axis);
         s.motor = a.Bool(6);
         s.maxMotor = a.Float(7);
         s.motorSpeed = a.Float(8);
         s.frequency = a.Float(9);
         s.dampingRatio = a.Float(10);
         s.collide = a.Bool(11);
     }},
    {kPhysicsJointGear, "physics_joint_gear_create",
     "physics_joint_gear_create: An instance does not have an associated physics representation",
     [](JointArgs& a, PhysicsJointSettings& s) {
         // A gear links two existing joints, so these are joint ids and not positions. No collide
         // flag is read, and that setting keeps its default.
         s.joint1 = a.Int(2);
         s.joint2 = a.Int(3);
         s.ratio = a.Float(4);
     }},
    {kPhysicsJointWeld, "physics_joint_weld_create",
     "physics_joint_weld_create: An instance does not have an associated physics representation",
     [](JointArgs& a, PhysicsJointSettings& s) {
         a.Pair(2, s.anchorA);
         s.referenceAngle = a.Float(4);
         s.frequency = a.Float(5);
         s.dampingRatio = a.Float(6);
         s.collide = a.Bool(7);
     }},
    {kPhysicsJointFriction, "physics_joint_friction_create",
     "physics_joint_friction_create: An instance does not have an associated physics representation",
     [](JointArgs& a, PhysicsJointSettings& s) {
         a.Pair(2, s.anchorA);
         s.maxForce = a.Float(4);
         s.maxTorque = a.Float(5);
         s.collide = a.Bool(6);
     }},
};

template <int Row>
void F_PhysicsJointCreate(RValue& result, CInstance* self, CInstance* other, int, RValue* args) {
    const JointKindRow& row = kJointKinds[Row];
    SetReal(result, -1.0);
    CInstance* instances[2] = {};
    for (int i = 0; i < 2; ++i) {
        // The instances are resolved in order, so if both are missing only the first is reported.
        instances[i] = JointInstance(GetArgInt32(args, i), self, other);
        if (instances[i] == nullptr) {
            RaiseRuntimeError("Unable to find instance: %d", GetArgInt32(args, i));
            return;
        }
    }
    CPhysicsWorld* world = RoomWorld();
    CPhysicsObject* a = instances[0]->m_pPhysicsObject;
    CPhysicsObject* b = instances[1]->m_pPhysicsObject;
    if (a == nullptr || b == nullptr) {
        // Without a world the missing body is only a consequence, so the world is named as the
        // cause. The joint's own message is used when the room has a world and an instance simply
        // lacks a body.
        RaiseRuntimeError("%s", world != nullptr ? row.noBody : kNoWorld);
        return;
    }
    JointArgs reader(row.name, args);
    PhysicsJointSettings settings;
    settings.kind = row.kind;
    row.read(reader, settings);
    if (!reader.Ok()) return;
    // Both ids must name joints that exist before the settings are handed on. This has to follow
    // the read, which fills in joint1 and joint2, and it applies to gears alone.
    if (row.kind == kPhysicsJointGear &&
        (!PhysicsJointExists(settings.joint1) || !PhysicsJointExists(settings.joint2))) {
        RaiseRuntimeError(kNoJoint);
        return;
    }
    // Bodies on both instances don't prove that the running room has a world, so this is checked
    // before the pointer is passed on.
    if (world == nullptr) {
        RaiseRuntimeError(kNoWorld);
        return;
    }
    SetReal(result, PhysicsJointCreate(world, *a, *b, settings, row.name));
}

// The joint of argument 0; false (with the error raised) when there is none.
bool JointArg(RValue* args) {
    // Gives back only a yes or no. Callers read the id from argument 0 again and pass that on, so
    // no joint pointer is held here.
    if (PhysicsJointExists(GetArgInt32(args, 0))) return true;
    RaiseRuntimeError(kNoJoint);
    return false;
}

void F_PhysicsJointEnableMotor(RValue&, CInstance*, CInstance*, int, RValue* args) {
    if (JointArg(args)) PhysicsJointEnableMotor(GetArgInt32(args, 0), GetArgBool(args, 1));
}

void F_PhysicsJointGetValue(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetReal(result, 0.0);
    if (JointArg(args)) SetReal(result, PhysicsJointGetValue(GetArgInt32(args, 0), GetArgInt32(args, 1)));
}

void F_PhysicsJointSetValue(RValue&, CInstance*, CInstance*, int, RValue* args) {
    // The joint is checked before the value, so an unknown joint with a bad number raises just the
    // joint error, and nothing is set unless both pass.
    float value = 0.0f;
    if (JointArg(args) && FiniteArgs("physics_joint_set_value", args, 2, 1, &value))
        PhysicsJointSetValue(GetArgInt32(args, 0), GetArgInt32(args, 1), value);
}

void F_PhysicsJointDelete(RValue&, CInstance*, CInstance*, int, RValue* args) {
    if (RoomWorld() == nullptr) {
        RaiseRuntimeError(kNoWorld);
        return;
    }
    PhysicsJointDelete(GetArgInt32(args, 0));
}

// ---- Ray casts ------------------------------------------------------------

// Writes a hit struct at the end of the result (which becomes an array).
void ReportRayHit(RValue& result, const double* ray, float nx, float ny, double fraction,
                  CInstance* instance) {
    RValueHolder item;
    CreateStructValue(&item);
    SetPlainStructPrototype(&item);
    VVObjectBase* hit = item.pObject;
    hit->AddReal("normalX", nx, 0);
    hit->AddReal("normalY", ny, 0);
    // The ray is kept in pixels here, so the hit point comes out in pixels with no scaling back.
    // From (0, 0) to (100, 50) with a fraction of 0.25 the hit is at (25, 12.5).
    hit->AddReal("hitpointX", ray[0] + (ray[2] - ray[0]) * fraction, 0);
    hit->AddReal("hitpointY", ray[1] + (ray[3] - ray[1]) * fraction, 0);
    hit->AddReal("fraction", fraction, 0);
    hit->AddReal("instance", instance->m_id, 0);
    // The first hit finds no array in the result and goes to index 0; each later one goes to the
    // current length, which appends it.
    const int32_t at =
        (result.kind & KIND_MASK) == VALUE_ARRAY && result.pArray != nullptr ? result.pArray->length : 0;
    SetValueAtIndex(&result, &item, nullptr, at);
}

void F_PhysicsRaycast(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    CPhysicsWorld* world = RoomWorld();
    if (world == nullptr) {
        RaiseRuntimeError("physics_raycast() %s", kNoWorld);
        return;
    }
    // This built-in is registered with -1 for its argument count because the last two are
    // optional, so it has to check the minimum itself before it reads any argument.
    if (argc < 5) {
        RaiseRuntimeError("physics_raycast() :: must have at least 5 parameters");
        return;
    }
    // Passing undefined counts the same as leaving the argument out: only the nearest hit is
    // reported, and the ray is followed up to fraction 1, its end point. This lets a script set
    // the maximum fraction without choosing the flag.
    const bool allHits = argc > 5 && (args[5].kind & KIND_MASK) != VALUE_UNDEFINED && GetArgBool(args, 5);
    const double maxFraction =
        argc > 6 && (args[6].kind & KIND_MASK) != VALUE_UNDEFINED ? GetArgReal(args, 6) : 1.0;
    const double ray[4] = {GetArgReal(args, 0), GetArgReal(args, 1), GetArgReal(args, 2),
                           GetArgReal(args, 3)};
    const double scale = world->GetPixelToMetreScale();
    // Argument 4 is either one target or an array of them. A single target is treated as a list of
    // one, and an empty array makes no pass through the loop and leaves the result as it was.
    const bool listed = (args[4].kind & KIND_MASK) == VALUE_ARRAY;
    const ValueArray* targets = listed ? args[4].pArray : nullptr;
    if (listed && targets == nullptr) return;
    const int32_t count = listed ? targets->length : 1;
    double best = std::numeric_limits<double>::max();
    float bestX = 0.0f;
    float bestY = 0.0f;
    CInstance* bestInstance = nullptr;
    for (int32_t t = 0; t < count; ++t) {
        const int32_t target = listed ? GetArgInt32(targets->items, t) : GetArgInt32(args, 4);
        CInstance* instance = nullptr;
        CInstanceIterator iterator;
        for (iterator.Begin(target, self, other, false); (instance = iterator.Current()) != nullptr;
             iterator.Next()) {
            // BodyOf also drops structs, so the body can be dereferenced below without another
            // test.
            if (BodyOf(instance) == nullptr || !instance->IsWithActive()) continue;
            float nx = 0.0f;
            float ny = 0.0f;
            double fraction = 0.0;
            // The ray is scaled to metres for the bodies, but the fraction is a share of its
            // length and holds in either unit. The strict comparison keeps the first of two equal
            // hits: fractions 0.6, 0.3 and 0.3 leave the second one standing. Written with a
            // negation, it also drops a NaN fraction.
            if (!PhysicsBodyRayCast(*instance->m_pPhysicsObject, ray[0] * scale, ray[1] * scale,
                                    ray[2] * scale, ray[3] * scale, maxFraction, &nx, &ny, &fraction) ||
                !(fraction < best))
                continue;
            // In this mode best is never lowered, so every hit passes the test above. Hits are
            // reported in the order the targets are walked, not by distance, and an instance
            // reached through two listed targets appears twice.
            if (allHits) {
                ReportRayHit(result, ray, nx, ny, fraction, instance);
                continue;
            }
            best = fraction;
            bestX = nx;
            bestY = ny;
            bestInstance = instance;
        }
    }
    // Runs only for the nearest-hit mode, since bestInstance stays null when all hits are wanted.
    // With no hit at all the result is left untouched, so the script gets no empty array from
    // here.
    if (bestInstance != nullptr) ReportRayHit(result, ray, bestX, bestY, best, bestInstance);
}

// Each row gives the script name, the handler and the number of arguments. Most handlers ignore
// their argc and index args directly, so the number must cover the highest index the handler
// reads. A count of -1 stands for a variable number, and then the handler checks argc.
constexpr BuiltinRow kPhysicsRows[] = {
    BuiltinRow{"physics_world_create", F_PhysicsWorldCreate, 1},
    BuiltinRow{"physics_world_gravity", F_PhysicsWorldGravity, 2},
    BuiltinRow{"physics_world_update_speed", F_PhysicsWorldUpdateSpeed, 1},
    BuiltinRow{"physics_world_update_iterations", F_PhysicsWorldUpdateIterations, 1},
    BuiltinRow{"physics_world_draw_debug", F_PhysicsWorldDrawDebug, 1},
    BuiltinRow{"physics_pause_enable", F_PhysicsPauseEnable, 1},
    BuiltinRow{"physics_fixture_create", F_PhysicsFixtureCreate, 0},
    BuiltinRow{"physics_fixture_set_kinematic", F_PhysicsFixtureSet<kSetKinematic>, 1},
    BuiltinRow{"physics_fixture_set_awake", F_PhysicsFixtureSet<kSetAwake>, 2},
    BuiltinRow{"physics_fixture_set_density", F_PhysicsFixtureSet<kSetDensity>, 2},
    BuiltinRow{"physics_fixture_set_restitution", F_PhysicsFixtureSet<kSetRestitution>, 2},
    BuiltinRow{"physics_fixture_set_friction", F_PhysicsFixtureSet<kSetFriction>, 2},
    BuiltinRow{"physics_fixture_set_collision_group", F_PhysicsFixtureSet<kSetGroup>, 2},
    BuiltinRow{"physics_fixture_set_sensor", F_PhysicsFixtureSet<kSetSensor>, 2},
    BuiltinRow{"physics_fixture_set_linear_damping", F_PhysicsFixtureSet<kSetLinearDamping>, 2},
    BuiltinRow{"physics_fixture_set_angular_damping", F_PhysicsFixtureSet<kSetAngularDamping>, 2},
    BuiltinRow{"physics_fixture_set_circle_shape", F_PhysicsFixtureSetCircleShape, 2},
    BuiltinRow{"physics_fixture_set_box_shape", F_PhysicsFixtureSetBoxShape, 3},
    BuiltinRow{"physics_fixture_set_edge_shape", F_PhysicsFixtureSetEdgeShape, 5},
    BuiltinRow{"physics_fixture_set_polygon_shape", F_PhysicsFixtureSet<kSetPolygon>, 1},
    BuiltinRow{"physics_fixture_set_chain_shape", F_PhysicsFixtureSetChainShape, 2},
    BuiltinRow{"physics_fixture_add_point", F_PhysicsFixtureAddPoint, 3},
    BuiltinRow{"physics_fixture_bind", F_PhysicsFixtureBind, 2},
    BuiltinRow{"physics_fixture_bind_ext", F_PhysicsFixtureBindExt, 4},
    BuiltinRow{"physics_fixture_delete", F_PhysicsFixtureDelete, 1},
    BuiltinRow{"physics_apply_force", F_PhysicsApply<false, false>, 4},
    BuiltinRow{"physics_apply_impulse", F_PhysicsApply<false, true>, 4},
    BuiltinRow{"physics_apply_angular_impulse", F_PhysicsApplyAngularImpulse, 1},
    BuiltinRow{"physics_apply_local_force", F_PhysicsApply<true, false>, 4},
    BuiltinRow{"physics_apply_local_impulse", F_PhysicsApply<true, true>, 4},
    BuiltinRow{"physics_apply_torque", F_PhysicsApplyTorque, 1},
    BuiltinRow{"physics_mass_properties", F_PhysicsMassProperties, 4},
    BuiltinRow{"physics_draw_debug", F_PhysicsDrawDebug, 0},
    BuiltinRow{"physics_test_overlap", F_PhysicsTestOverlap, 4},
    BuiltinRow{"physics_remove_fixture", F_PhysicsRemoveFixture, 2},
    BuiltinRow{"physics_get_friction", F_PhysicsGetFixtureValue<PhysicsFixtureValue::kFriction>, 1},
    BuiltinRow{"physics_get_density", F_PhysicsGetFixtureValue<PhysicsFixtureValue::kDensity>, 1},
    BuiltinRow{"physics_get_restitution", F_PhysicsGetFixtureValue<PhysicsFixtureValue::kRestitution>, 1},
    BuiltinRow{"physics_set_friction", F_PhysicsSetFixtureValue<PhysicsFixtureValue::kFriction>, 2},
    BuiltinRow{"physics_set_density", F_PhysicsSetFixtureValue<PhysicsFixtureValue::kDensity>, 2},
    BuiltinRow{"physics_set_restitution", F_PhysicsSetFixtureValue<PhysicsFixtureValue::kRestitution>, 2},
    BuiltinRow{"physics_joint_distance_create", F_PhysicsJointCreate<0>, 7},
    BuiltinRow{"physics_joint_rope_create", F_PhysicsJointCreate<1>, 8},
    BuiltinRow{"physics_joint_revolute_create", F_PhysicsJointCreate<2>, 11},
    BuiltinRow{"physics_joint_prismatic_create", F_PhysicsJointCreate<3>, 13},
    BuiltinRow{"physics_joint_pulley_create", F_PhysicsJointCreate<4>, 12},
    BuiltinRow{"physics_joint_wheel_create", F_PhysicsJointCreate<5>, 12},
    BuiltinRow{"physics_joint_gear_create", F_PhysicsJointCreate<6>, 5},
    BuiltinRow{"physics_joint_weld_create", F_PhysicsJointCreate<7>, 8},
    BuiltinRow{"physics_joint_friction_create", F_PhysicsJointCreate<8>, 7},
    BuiltinRow{"physics_joint_enable_motor", F_PhysicsJointEnableMotor, 2},
    BuiltinRow{"physics_joint_get_value", F_PhysicsJointGetValue, 2},
    BuiltinRow{"physics_joint_set_value", F_PhysicsJointSetValue, 3},
    BuiltinRow{"physics_joint_delete", F_PhysicsJointDelete, 1},
    BuiltinRow{"physics_raycast", F_PhysicsRaycast, -1},
};

} // namespace

const BuiltinRows kPhysicsBuiltins{kPhysicsRows};

// Adds the table above and then the rows for physics particles, which are defined elsewhere, so
// one call brings in both groups.
void RegisterPhysicsFunctions() {
    RegisterBuiltinRows(kPhysicsBuiltins);
    RegisterBuiltinRows(kPhysicsParticleBuiltins);
}
