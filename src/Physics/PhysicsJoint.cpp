// The joint registry: every joint a script made, by id, with the kind the
// script knows it by and the spring settings the library keeps only as
// stiffness and damping.
//
// What must hold: every library joint of a world the module made is in the
// registry, and a gear joint's record names the two joints it drives, so
// that deleting one of those (by script, with a body or with the world)
// deletes the gear joint first; the library would keep stepping a gear on a
// freed joint. The library has no rope joint: a rope is a distance joint
// that only stops the bodies moving further apart than its length.
#include "Physics/PhysicsJoint.h"

#include "Core/Error.h"
#include "Physics/PhysicsLibrary.h"

#include <box2d/box2d.h>

#include <cmath>
#include <unordered_map>

namespace {

constexpr float kPi = 3.1415927f;

// One record per joint, keyed by its id in the registry. The library's world owns the joint, and
// the record just points at it, so a record must be erased when its joint is destroyed.
struct JointRecord {
    CPhysicsWorld* world = nullptr;
    b2Joint* joint = nullptr;
    // One of the kPhysicsJoint numbers. It decides which library class the joint pointer may be
    // cast to, and it is what tells a rope from a distance joint, since both are a
    // b2DistanceJoint.
    int32_t kind = 0;
    // Distance, wheel and weld springs, as the script gave them.
    float frequency = 0.0f;
    // Both spring values are kept because stiffness and damping are worked out from the pair
    // together with the body masses. Changing one of them later needs the other again.
    float dampingRatio = 0.0f;
    // A gear joint's two joints.
    int32_t gear1 = 0;
    // Both stay 0 for the other kinds. Ids start at 1, so a 0 here never matches a joint that is
    // being deleted.
    int32_t gear2 = 0;
};

struct JointRegistry {
    // Raised before use, so the first joint gets 1. It is not lowered when joints go, so an old id
    // held by a script does not come to mean a newer joint.
    int32_t lastId = 0;
    std::unordered_map<int32_t, JointRecord> joints;
};
// Built on first use and not destroyed at exit, so code that runs during shutdown can still reach
// it.
JointRegistry& Registry() {
    static JointRegistry* const registry = new JointRegistry();
    return *registry;
}

// Null for an id that was never given out or whose joint is gone. The pointer holds until that
// record is erased; adding other joints does not move it.
JointRecord* Find(int32_t id) {
    auto& joints = Registry().joints;
    const auto it = joints.find(id);
    return it != joints.end() ? &it->second : nullptr;
}

// Reads back the id that Register stored in the joint's user data. The const_cast is there because
// the library's GetUserData is not a const method; nothing is written through it.
int32_t IdOf(const b2Joint* joint) {
    return static_cast<int32_t>(const_cast<b2Joint*>(joint)->GetUserData().pointer);
}

// The joint as its library kind (the record's kind says which).
template <typename T>
T* As(b2Joint* joint) {
    // The cast is unchecked, so the caller must have compared the record's kind first. A rope is
    // read as a b2DistanceJoint.
    return static_cast<T*>(joint);
}

// A distance joint of the length (metres): a rigid rod without a spring
// frequency, else a spring of that rest length.
void ShapeDistance(b2DistanceJoint* joint, const JointRecord& record, float length) {
    // The library clamps the minimum to the current maximum, and the maximum to the current
    // minimum. Opening the maximum first lets the range move either way: going from 2 m to 5 m, a
    // minimum of 5 set against the old maximum of 2 would be cut to 2.
    joint->SetMaxLength(b2_maxFloat);
    if (record.frequency > 0.0f) {
        // With a spring, the range stays wide open so that the spring alone pulls the bodies
        // towards the rest length. A closed range would hold them rigid whatever the stiffness.
        joint->SetMinLength(0.0f);
    } else {
        joint->SetMinLength(length);
        joint->SetMaxLength(length);
    }
    joint->SetLength(length);
    float stiffness = 0.0f;
    float damping = 0.0f;
    // The result scales with the reduced mass of the two bodies. For two bodies of mass 2 that is
    // 1, so 1 Hz with a damping ratio of 0.5 gives a stiffness of about 39.5 and a damping of
    // about 6.28. At frequency 0 both come out 0, and the closed range above does the holding.
    b2LinearStiffness(stiffness, damping, record.frequency, record.dampingRatio, joint->GetBodyA(),
                      joint->GetBodyB());
    joint->SetStiffness(stiffness);
    joint->SetDamping(damping);
}

// The library's spring of a wheel or weld joint from the record's frequency
// and damping ratio.
void ApplySpring(b2Joint* joint, const JointRecord& record) {
    float stiffness = 0.0f;
    float damping = 0.0f;
    if (record.kind == kPhysicsJointWheel) {
        b2LinearStiffness(stiffness, damping, record.frequency, record.dampingRatio, joint->GetBodyA(),
                          joint->GetBodyB());
        static_cast<b2WheelJoint*>(joint)->SetStiffness(stiffness);
        static_cast<b2WheelJoint*>(joint)->SetDamping(damping);
    } else if (record.kind == kPhysicsJointWeld) {
        // A weld's spring works on the angle, so it is derived from the bodies' rotational inertia
        // instead of their mass.
        b2AngularStiffness(stiffness, damping, record.frequency, record.dampingRatio, joint->GetBodyA(),
                           joint->GetBodyB());
        static_cast<b2WeldJoint*>(joint)->SetStiffness(stiffness);
        static_cast<b2WeldJoint*>(joint)->SetDamping(damping);
    } else if (record.kind == kPhysicsJointDistance) {
        auto* distance = static_cast<b2DistanceJoint*>(joint);
        // Passes the joint's own rest length back in, so a new frequency or damping ratio turns
        // the rod into a spring, or the spring into a rod, without changing its length.
        ShapeDistance(distance, record, As<b2DistanceJoint>(joint)->GetLength());
    }
}

// The library does not simulate sleeping bodies, so without this a changed motor would show no
// effect until something else woke them.
void WakeBodies(b2Joint* joint) {
    joint->GetBodyA()->SetAwake(true);
    joint->GetBodyB()->SetAwake(true);
}

// The shared last step for each kind: takes an id, creates the library joint, applies the spring
// and stores the record. The definition must be complete by now, as the library copies it on
// creation.
int32_t Register(CPhysicsWorld* world, b2JointDef& def, JointRecord record) {
    JointRegistry& registry = Registry();
    const int32_t id = ++registry.lastId;
    // Must be set before CreateJoint, which copies the user data into the joint. IdOf relies on it
    // to get from a library joint back to its record.
    def.userData.pointer = static_cast<uintptr_t>(id);
    record.world = world;
    record.joint = PhysicsLibraryWorld(world).CreateJoint(&def);
    // Needs the live joint, since the spring is computed from its bodies. For a new distance joint
    // the frequency is still 0, so it starts as a rigid rod.
    ApplySpring(record.joint, record);
    registry.joints.emplace(id, record);
    return id;
}

// A point in room pixels as library metres: with a scale of 0.1, the point (50, 20) becomes (5,
// 2).
b2Vec2 Pixels(const float* p, float scale) {
    return b2Vec2(p[0] * scale, p[1] * scale);
}

} // namespace

int32_t PhysicsJointCreate(CPhysicsWorld* world, CPhysicsObject& a, CPhysicsObject& b,
                           const PhysicsJointSettings& settings, const char* caller) {
    b2Body* bodyA = PhysicsLibraryBody(a);
    b2Body* bodyB = PhysicsLibraryBody(b);
    b2World& library = PhysicsLibraryWorld(world);
    // The library stops the program on a joint of one body with itself, on
    // bodies of another world and on a joint made during the step.
    if (bodyA == bodyB) {
        RaiseRuntimeError("%s() :: the two instances must have different bodies", caller);
        return -1;
    }
    if (PhysicsWorldOf(a) != world || PhysicsWorldOf(b) != world || library.IsLocked()) {
        RaiseRuntimeError("%s() :: both bodies must be in the current room's physics world", caller);
        return -1;
    }
    const float scale = world->GetPixelToMetreScale();
    // Creating a joint does not wake its bodies in the library, so two resting bodies would
    // otherwise ignore the new joint.
    bodyA->SetAwake(true);
    bodyB->SetAwake(true);
    JointRecord record;
    record.kind = settings.kind;
    switch (settings.kind) {
    case kPhysicsJointDistance: {
        b2DistanceJointDef def;
        // Initialize takes the present distance between the two anchors as the length, so the
        // joint starts at rest.
        def.Initialize(bodyA, bodyB, Pixels(settings.anchorA, scale), Pixels(settings.anchorB, scale));
        def.collideConnected = settings.collide;
        return Register(world, def, record);
    }
    case kPhysicsJointRope: {
        b2DistanceJointDef def;
        def.bodyA = bodyA;
        def.bodyB = bodyB;
        // The rope fills in its definition by hand because Initialize would fix the length to the
        // present distance. The anchors therefore have to be turned into each body's own frame
        // here.
        def.localAnchorA = bodyA->GetLocalPoint(Pixels(settings.anchorA, scale));
        def.localAnchorB = bodyB->GetLocalPoint(Pixels(settings.anchorB, scale));
        def.length = settings.maxLength * scale;
        // The open range from 0 to the maximum is what makes it a rope: the bodies may come closer
        // freely and are stopped at the far end. Its kind is not one that ApplySpring handles, so
        // this range is left alone.
        def.minLength = 0.0f;
        def.maxLength = settings.maxLength * scale;
        def.collideConnected = settings.collide;
        return Register(world, def, record);
    }
    case kPhysicsJointRevolute: {
        // Leaves the switch for the shared limit error at the end of the function. The order is
        // checked even when the limit is switched off, as it can be switched on later; equal
        // limits pass.
        if (settings.lower > settings.upper) break;
        b2RevoluteJointDef def;
        def.Initialize(bodyA, bodyB, Pixels(settings.anchorA, scale));
        // Limits arrive in degrees and the library wants radians, so 90 becomes about 1.571. The
        // motor speed is passed on unconverted.
        def.lowerAngle = settings.lower * kPi / 180.0f;
        def.upperAngle = settings.upper * kPi / 180.0f;
        def.enableLimit = settings.limit;
        def.maxMotorTorque = settings.maxMotor;
        def.motorSpeed = settings.motorSpeed;
        def.enableMotor = settings.motor;
        def.collideConnected = settings.collide;
        return Register(world, def, record);
    }
    case kPhysicsJointPrismatic: {
        if (settings.lower > settings.upper) break;
        b2PrismaticJointDef def;
        def.Initialize(bodyA, bodyB, Pixels(settings.anchorA, scale),
                       b2Vec2(settings.axis[0], settings.axis[1]));
        // Here the same two fields are distances along the axis in pixels, so they are scaled to
        // metres instead of being converted as angles.
        def.lowerTranslation = settings.lower * scale;
        def.upperTranslation = settings.upper * scale;
        def.enableLimit = settings.limit;
        def.maxMotorForce = settings.maxMotor;
        def.motorSpeed = settings.motorSpeed;
        def.enableMotor = settings.motor;
        def.collideConnected = settings.collide;
        return Register(world, def, record);
    }
    case kPhysicsJointPulley: {
        // Written as a negated comparison so that a NaN ratio is refused along with zero and
        // negative ones. The library asserts on a ratio this small.
        if (!(settings.ratio > b2_epsilon)) {
            RaiseRuntimeError("%s() :: the ratio must be above 0", caller);
            return -1;
        }
        b2PulleyJointDef def;
        // The pulley's anchors A and B are the fixed ground points in pixels. The points on the
        // bodies come in metres in each body's frame and are turned into world points because that
        // is what Initialize expects.
        def.Initialize(bodyA, bodyB, Pixels(settings.anchorA, scale), Pixels(settings.anchorB, scale),
                       bodyA->GetWorldPoint(b2Vec2(settings.localA[0], settings.localA[1])),
                       bodyB->GetWorldPoint(b2Vec2(settings.localB[0], settings.localB[1])), settings.ratio);
        def.collideConnected = settings.collide;
        return Register(world, def, record);
    }
    case kPhysicsJointWheel: {
        b2WheelJointDef def;
        def.Initialize(bodyA, bodyB, Pixels(settings.anchorA, scale),
                       b2Vec2(settings.axis[0], settings.axis[1]));
        def.enableMotor = settings.motor;
        def.maxMotorTorque = settings.maxMotor;
        def.motorSpeed = settings.motorSpeed;
        def.collideConnected = settings.collide;
        record.frequency = settings.frequency;
        record.dampingRatio = settings.dampingRatio;
        return Register(world, def, record);
    }
    case kPhysicsJointWeld: {
        b2WeldJointDef def;
        def.Initialize(bodyA, bodyB, Pixels(settings.anchorA, scale));
        // Replaces the angle that Initialize took from the bodies' present rotation, so the weld
        // holds the given angle and not the one they happen to have. The sign is flipped: 30
        // degrees is stored as about -0.524 radians.
        def.referenceAngle = -settings.referenceAngle * kPi / 180.0f;
        def.collideConnected = settings.collide;
        record.frequency = settings.frequency;
        record.dampingRatio = settings.dampingRatio;
        return Register(world, def, record);
    }
    case kPhysicsJointFriction: {
        if (settings.maxForce < 0.0f || settings.maxTorque < 0.0f) {
            RaiseRuntimeError("%s() :: the maximum force and torque must not be negative", caller);
            return -1;
        }
        b2FrictionJointDef def;
        def.Initialize(bodyA, bodyB, Pixels(settings.anchorA, scale));
        def.maxForce = settings.maxForce;
        def.maxTorque = settings.maxTorque;
        def.collideConnected = settings.collide;
        return Register(world, def, record);
    }
    case kPhysicsJointGear: {
        const JointRecord* first = Find(settings.joint1);
        const JointRecord* second = Find(settings.joint2);
        // Both joints must exist, belong to this world and be revolute or prismatic, the kinds the
        // library can gear together. The kind test also means a gear cannot drive another gear.
        auto geared = [world](const JointRecord* r) {
            return r != nullptr && r->world == world &&
                   (r->kind == kPhysicsJointRevolute || r->kind == kPhysicsJointPrismatic);
        };
        if (!geared(first) || !geared(second) || settings.joint1 == settings.joint2) return -1;
        b2GearJointDef def;
        def.bodyA = bodyA;
        def.bodyB = bodyB;
        def.joint1 = first->joint;
        def.joint2 = second->joint;
        def.ratio = settings.ratio;
        // PhysicsJointDelete finds dependent gears through these two ids, so they must be recorded
        // for each gear joint.
        record.gear1 = settings.joint1;
        record.gear2 = settings.joint2;
        return Register(world, def, record);
    }
    default:
        return -1;
    }
    // Reached by the break in the revolute and prismatic cases; the other cases return on their
    // own.
    RaiseRuntimeError("%s() :: the lower limit must not be above the upper limit", caller);
    return -1;
}

bool PhysicsJointExists(int32_t id) {
    return Find(id) != nullptr;
}

void PhysicsJointEnableMotor(int32_t id, bool on) {
    JointRecord* record = Find(id);
    if (record == nullptr) return;
    b2Joint* joint = record->joint;
    switch (record->kind) {
    case kPhysicsJointRevolute:
        WakeBodies(joint);
        static_cast<b2RevoluteJoint*>(joint)->EnableMotor(on);
        break;
    case kPhysicsJointPrismatic:
        WakeBodies(joint);
        static_cast<b2PrismaticJoint*>(joint)->EnableMotor(on);
        break;
    case kPhysicsJointWheel:
        WakeBodies(joint);
        static_cast<b2WheelJoint*>(joint)->EnableMotor(on);
        break;
    default:
        break;
    }
}

float PhysicsJointGetValue(int32_t id, int32_t property) {
    const JointRecord* record = Find(id);
    // An unknown id reads as 0, the same as a real zero. PhysicsJointExists tells the two apart.
    if (record == nullptr) return 0.0f;
    b2Joint* joint = record->joint;
    const int32_t kind = record->kind;
    const float toPixels = 1.0f / record->world->GetPixelToMetreScale();
    // The library's forces are impulses times the inverse time step.
    const float perSecond = static_cast<float>(PhysicsWorldUpdateSpeed(record->world));
    const bool springs =
        kind == kPhysicsJointDistance || kind == kPhysicsJointWheel || kind == kPhysicsJointWeld;
    switch (property) {
    case 0:
        return joint->GetAnchorA().x * toPixels;
    case 1:
        return joint->GetAnchorA().y * toPixels;
    case 2:
        return joint->GetAnchorB().x * toPixels;
    case 3:
        return joint->GetAnchorB().y * toPixels;
    case 4:
        return joint->GetReactionForce(perSecond).x;
    case 5:
        return joint->GetReactionForce(perSecond).y;
    case 6:
        return joint->GetReactionTorque(perSecond);
    case 7:
        return kind == kPhysicsJointRevolute    ? As<b2RevoluteJoint>(joint)->GetMotorSpeed()
               : kind == kPhysicsJointPrismatic ? As<b2PrismaticJoint>(joint)->GetMotorSpeed()
               : kind == kPhysicsJointWheel     ? As<b2WheelJoint>(joint)->GetMotorSpeed()
                                                : 0.0f;
    case 8:
        // Both angles are returned in radians as the library holds them, unlike the limits in 19
        // and 20, which are converted to degrees. A weld made with a reference angle of 30 reads
        // about -0.524.
        return kind == kPhysicsJointRevolute ? As<b2RevoluteJoint>(joint)->GetJointAngle()
               : kind == kPhysicsJointWeld   ? static_cast<b2WeldJoint*>(joint)->GetReferenceAngle()
                                             : 0.0f;
    case 9:
        return kind == kPhysicsJointRevolute ? As<b2RevoluteJoint>(joint)->GetMotorTorque(perSecond)
               : kind == kPhysicsJointWheel  ? As<b2WheelJoint>(joint)->GetMotorTorque(perSecond)
                                             : 0.0f;
    case 10:
        return kind == kPhysicsJointRevolute ? As<b2RevoluteJoint>(joint)->GetMaxMotorTorque()
               : kind == kPhysicsJointWheel  ? As<b2WheelJoint>(joint)->GetMaxMotorTorque()
                                             : 0.0f;
    case 11:
        return kind == kPhysicsJointPrismatic ? As<b2PrismaticJoint>(joint)->GetJointTranslation() * toPixels
               : kind == kPhysicsJointWheel   ? As<b2WheelJoint>(joint)->GetJointTranslation() * toPixels
                                              : 0.0f;
    case 12:
        // The prismatic speed is left in metres a second, though the translation in 11 is in
        // pixels. A wheel reports its spin instead: how fast body B turns relative to body A.
        return kind == kPhysicsJointPrismatic ? As<b2PrismaticJoint>(joint)->GetJointSpeed()
               : kind == kPhysicsJointWheel
                   ? joint->GetBodyB()->GetAngularVelocity() - joint->GetBodyA()->GetAngularVelocity()
                   : 0.0f;
    case 13:
        return kind == kPhysicsJointPrismatic ? As<b2PrismaticJoint>(joint)->GetMotorForce(perSecond) : 0.0f;
    case 14:
        return kind == kPhysicsJointPrismatic ? As<b2PrismaticJoint>(joint)->GetMaxMotorForce() : 0.0f;
    case 15:
        // The distance joint gives its rest length, not the present gap between the anchors. The
        // pulley likewise gives the segment length stored when it was made. Reads are in pixels,
        // while a write to this property takes metres.
        return kind == kPhysicsJointDistance ? As<b2DistanceJoint>(joint)->GetLength() * toPixels
               : kind == kPhysicsJointPulley ? As<b2PulleyJoint>(joint)->GetLengthA() * toPixels
                                             : 0.0f;
    case 16:
        return kind == kPhysicsJointPulley ? As<b2PulleyJoint>(joint)->GetLengthB() * toPixels : 0.0f;
    case 17:
        // Comes from the record, since the library holds the derived stiffness and damping and not
        // the script's two numbers.
        return springs ? record->dampingRatio : 0.0f;
    case 18:
        return springs ? record->frequency : 0.0f;
    case 19:
        return kind == kPhysicsJointRevolute ? As<b2RevoluteJoint>(joint)->GetLowerLimit() * 180.0f / kPi
                                             : 0.0f;
    case 20:
        return kind == kPhysicsJointRevolute ? As<b2RevoluteJoint>(joint)->GetUpperLimit() * 180.0f / kPi
                                             : 0.0f;
    case 21:
        return kind == kPhysicsJointRevolute && As<b2RevoluteJoint>(joint)->IsLimitEnabled() ? 1.0f : 0.0f;
    case 22:
        // Limited to the rope kind, although a distance joint has a maximum length in the library
        // too. The result is in pixels, while a write takes metres.
        return kind == kPhysicsJointRope ? As<b2DistanceJoint>(joint)->GetMaxLength() * toPixels : 0.0f;
    case 23:
        return kind == kPhysicsJointFriction ? As<b2FrictionJoint>(joint)->GetMaxTorque() : 0.0f;
    case 24:
        return kind == kPhysicsJointFriction ? As<b2FrictionJoint>(joint)->GetMaxForce() : 0.0f;
    default:
        return 0.0f;
    }
}

// Writable are 7, 10, 14, 15 and 17 to 24; the other numbers fall to the default and do nothing.
// Each case checks the kind before it casts or wakes anything, so a write to the wrong kind leaves
// sleeping bodies asleep.
void PhysicsJointSetValue(int32_t id, int32_t property, float value) {
    JointRecord* record = Find(id);
    if (record == nullptr) return;
    b2Joint* joint = record->joint;
    const int32_t kind = record->kind;
    switch (property) {
    case 7:
        if (kind != kPhysicsJointRevolute && kind != kPhysicsJointPrismatic && kind != kPhysicsJointWheel)
            return;
        WakeBodies(joint);
        if (kind == kPhysicsJointRevolute) As<b2RevoluteJoint>(joint)->SetMotorSpeed(value);
        if (kind == kPhysicsJointPrismatic) static_cast<b2PrismaticJoint*>(joint)->SetMotorSpeed(value);
        if (kind == kPhysicsJointWheel) static_cast<b2WheelJoint*>(joint)->SetMotorSpeed(value);
        return;
    case 10:
        if (kind != kPhysicsJointRevolute && kind != kPhysicsJointWheel) return;
        WakeBodies(joint);
        if (kind == kPhysicsJointRevolute) As<b2RevoluteJoint>(joint)->SetMaxMotorTorque(value);
        if (kind == kPhysicsJointWheel) static_cast<b2WheelJoint*>(joint)->SetMaxMotorTorque(value);
        return;
    case 14:
        if (kind != kPhysicsJointPrismatic) return;
        WakeBodies(joint);
        static_cast<b2PrismaticJoint*>(joint)->SetMaxMotorForce(value);
        return;
    case 15:
        // The length is taken in metres.
        if (kind == kPhysicsJointDistance)
            ShapeDistance(static_cast<b2DistanceJoint*>(joint), *record, value);
        return;
    case 17:
    case 18:
        if (kind != kPhysicsJointDistance && kind != kPhysicsJointWheel && kind != kPhysicsJointWeld) return;
        (property == 17 ? record->dampingRatio : record->frequency) = value;
        // The record is updated first because ApplySpring works from it, combining the new value
        // with the stored other one.
        ApplySpring(joint, *record);
        return;
    case 19:
    case 20: {
        if (kind != kPhysicsJointRevolute) return;
        const float angle = value * kPi / 180.0f;
        // The library sets both limits in one call, so the one not being written is read back from
        // the joint.
        const float lower = property == 19 ? angle : As<b2RevoluteJoint>(joint)->GetLowerLimit();
        const float upper = property == 20 ? angle : As<b2RevoluteJoint>(joint)->GetUpperLimit();
        // Each write is checked against the other limit as it stands now, and a refused one
        // changes nothing. To move a range of 0 to 45 up to 60 to 90, the upper limit must be
        // written first; writing 60 as the lower limit would be above 45.
        if (lower > upper) {
            RaiseRuntimeError(
                "physics_joint_set_value() :: the lower limit must not be above the upper limit");
            return;
        }
        As<b2RevoluteJoint>(joint)->SetLimits(lower, upper);
        return;
    }
    case 21:
        // The flag arrives as a number: 1 switches the limit on, while 0 and 0.5 switch it off.
        if (kind == kPhysicsJointRevolute) As<b2RevoluteJoint>(joint)->EnableLimit(value > 0.5f);
        return;
    case 22:
        // The length is taken in metres.
        if (kind == kPhysicsJointRope) static_cast<b2DistanceJoint*>(joint)->SetMaxLength(value);
        return;
    case 23:
    case 24:
        if (kind != kPhysicsJointFriction) return;
        // Checked here because the library asserts on a negative maximum.
        if (value < 0.0f) {
            RaiseRuntimeError(
                "physics_joint_set_value() :: the maximum force and torque must not be negative");
            return;
        }
        if (property == 23)
            As<b2FrictionJoint>(joint)->SetMaxTorque(value);
        else
            As<b2FrictionJoint>(joint)->SetMaxForce(value);
        return;
    default:
        return;
    }
}

bool PhysicsJointDelete(int32_t id) {
    JointRecord* record = Find(id);
    if (record == nullptr) return false;
    // Gear joints on this one go first: the library would keep them on a
    // freed joint.
    for (bool again = true; again;) {
        again = false;
        for (const auto& [gearId, gear] : Registry().joints) {
            if (gear.gear1 != id && gear.gear2 != id) continue;
            PhysicsJointDelete(gearId);
            again = true;
            break;
        }
    }
    record = Find(id);
    // The library joint is destroyed before the record is erased, because the record holds the
    // pointer and the world needed to do it.
    PhysicsLibraryWorld(record->world).DestroyJoint(record->joint);
    Registry().joints.erase(id);
    return true;
}

int32_t PhysicsJointKindOf(const b2Joint* joint) {
    const JointRecord* record = Find(IdOf(joint));
    // The pointer comparison guards against a joint whose user data merely happens to match an id.
    // A joint that is not in the registry gives 0, which is none of the kinds.
    return record != nullptr && record->joint == joint ? record->kind : 0;
}

void PhysicsJointsDestroyOnBody(b2Body* body) {
    // Takes the head of the list afresh each time instead of stepping along it, because deleting
    // one joint may also remove a gear elsewhere in the same list.
    while (b2JointEdge* edge = body->GetJointList()) {
        b2Joint* joint = edge->joint;
        const JointRecord* record = Find(IdOf(joint));
        if (record != nullptr && record->joint == joint)
            PhysicsJointDelete(IdOf(joint));
        else
            body->GetWorld()->DestroyJoint(joint);
    }
}

// Drops the records without calling DestroyJoint, for a world whose joints go along with it.
// Afterwards the old ids are simply not found. Gears need no special order here, as a gear and its
// two joints share one world.
void PhysicsJointsForgetWorld(CPhysicsWorld* world) {
    std::erase_if(Registry().joints, [world](const auto& entry) { return entry.second.world == world; });
}
