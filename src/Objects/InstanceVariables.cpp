// The per-instance built-in variables: each row is a getter and an optional
// setter over the instance record. Numbers of position, motion, image and
// depth are stored as 32-bit floats, so a read gives back the stored single
// widened to a double. Setters go through the instance's own setters where
// a change has side effects (boxes, motion, collision data); the others
// store the converted value.
#include "Objects/InstanceVariables.h"

#include "Core/Error.h"
#include "Core/Main.h"
#include "Core/RunState.h"
#include "Data/DSHandles.h"
#include "Objects/CollisionTrees.h"
#include "Objects/Events.h"
#include "Objects/Instance.h"
#include "Objects/InstanceBBox.h"
#include "Objects/ObjectClass.h"
#include "Objects/Physics.h"
#include "Objects/RoomInstanceHost.h"
#include "Sprites/SpriteClass.h"
#include "Sprites/SpriteMain.h"

#include <cfloat>
#include <cmath>

// Gives scripts access to an instance's built-in variables through two tables of name, getter and
// setter at the end, which callers receive as spans. A getter writes its answer to `out` and a
// setter takes the assigned value; both return false only after raising a runtime error, so
// "undefined" and an ignored assignment still count as success. Plain fields and flags share
// templates that take the field or bit as an argument, and a few variables have their own
// functions. Path variables read an optional state record with fallback values. Physics variables
// pass through one checked getter and one checked setter, which look up the body, the world's
// scale and the game speed and then run a small conversion function.
void SetVariableReference(RValue* out, int32_t typeId, int32_t index) {
    SetDsHandleValue(out, typeId, index);
}

namespace {

using Getter = BuiltinVariableGetter;
using Setter = BuiltinVariableSetter;

// Changes just the bits in `flag` and has no other effect, which is why SetSolid, whose change
// must also reach the collision data, does its own work instead.
void SetFlag(CInstance* self, uint32_t flag, bool on) {
    if (on)
        self->m_flags |= flag;
    else
        self->m_flags &= ~flag;
}

// ---- Plain fields ----------------------------------------------------------

template <float CInstance::*Field>
bool GetSingle(CInstance* self, int32_t, RValue* out) {
    // The field is a template argument, so each row gets an ordinary function pointer with its
    // member already fixed. A field holding 0.1f reads back as about 0.1000000015, not as the
    // double 0.1.
    SetVariableNumber(out, static_cast<double>(self->*Field));
    return true;
}
// A bare store with no follow-up, used for the previous and start positions, friction, gravity and
// its direction, and image_speed. A row whose change must be noticed elsewhere, such as x or
// depth, cannot use it.
template <float CInstance::*Field>
bool SetSingle(CInstance* self, int32_t, const RValue* value) {
    self->*Field = VariableSingle(value);
    return true;
}

// Answers 1 or 0 whatever the bit's place in m_flags: a set flag of 0x10 reads as 1, not 16.
// Several rows pair this getter with no setter, so scripts can see those flags but not change
// them.
template <uint32_t Flag>
bool GetFlag(CInstance* self, int32_t, RValue* out) {
    SetVariableNumber(out, (self->m_flags & Flag) != 0 ? 1.0 : 0.0);
    return true;
}
// The rule for visible and persistent. It is kept apart from SetFlagAtLeastOne because the two
// test the assigned value with different conversions; moving a row from one to the other changes
// which numbers switch the flag on.
template <uint32_t Flag>
bool SetFlagNonZero(CInstance* self, int32_t, const RValue* value) {
    SetFlag(self, Flag, VariableNonZero(value));
    return true;
}
// The rule for timeline_running and timeline_loop, the other conversion of a number to on or off.
template <uint32_t Flag>
bool SetFlagAtLeastOne(CInstance* self, int32_t, const RValue* value) {
    SetFlag(self, Flag, VariableAtLeastOne(value));
    return true;
}

// ---- Position and motion ---------------------------------------------------

bool SetX(CInstance* self, int32_t, const RValue* value) {
    // SetPosition takes both coordinates, so the current y is passed back unchanged. A plain store
    // to x would skip whatever the move has to update.
    self->SetPosition(VariableSingle(value), self->y);
    return true;
}
bool SetY(CInstance* self, int32_t, const RValue* value) {
    self->SetPosition(self->x, VariableSingle(value));
    return true;
}
bool SetHSpeed(CInstance* self, int32_t, const RValue* value) {
    // hspeed, vspeed, speed and direction describe the same motion in two forms, so all four go
    // through the instance's setters; storing one field alone would let the two forms disagree.
    self->SetHSpeed(VariableSingle(value));
    return true;
}
bool SetVSpeed(CInstance* self, int32_t, const RValue* value) {
    self->SetVSpeed(VariableSingle(value));
    return true;
}
bool SetDirection(CInstance* self, int32_t, const RValue* value) {
    self->SetDirection(static_cast<float>(VariableNumber(value)));
    return true;
}
bool SetSpeed(CInstance* self, int32_t, const RValue* value) {
    self->SetSpeed(VariableSingle(value));
    return true;
}

// ---- Identity, flags and depth ---------------------------------------------

bool GetObjectIndex(CInstance* self, int32_t, RValue* out) {
    // The answer is a reference tagged with its resource type, not a bare number; sprite_index,
    // mask_index, path_index and layer are given out the same way.
    SetVariableReference(out, kRefTypeObject, self->object_index);
    return true;
}
bool GetId(CInstance* self, int32_t, RValue* out) {
    // `self` may arrive as a CInstance pointer without being an instance object, so its kind is
    // tested before m_id is read. The answer is then the plain number -1, not an instance
    // reference.
    if (!IsInstanceObject(AsObject(self))) {
        SetVariableNumber(out, -1.0);
        return true;
    }
    SetVariableReference(out, kRefTypeInstance, self->m_id);
    return true;
}
bool GetAlarm(CInstance* self, int32_t index, RValue* out) {
    // `index` is the script's array subscript. It passes through VariableElement with the alarm
    // count before the instance sees it.
    SetVariableNumber(out, self->GetAlarm(VariableElement(index, kInstanceAlarmCount)));
    return true;
}
bool SetAlarm(CInstance* self, int32_t index, const RValue* value) {
    // The subscript is resolved exactly as in GetAlarm, so reading and writing the same subscript
    // reach the same alarm. Alarms are stored as 32-bit integers, hence the conversion of the
    // value.
    self->SetAlarm(VariableElement(index, kInstanceAlarmCount), VariableTruncated(value));
    return true;
}
// The two directions do different work. Switching solid on asks for the box and collision data to
// be brought up to date; switching it off may take the instance out of its collision tree
// altogether.
bool SetSolid(CInstance* self, int32_t, const RValue* value) {
    if (VariableNonZero(value)) {
        // Raising the dirty bit together with the solid bit makes the next read of a box edge
        // recompute the box.
        self->m_flags |= INSTANCE_FLAG_SOLID | INSTANCE_FLAG_BBOX_DIRTY;
        self->MarkCollisionStale();
        return true;
    }
    self->m_flags &= ~INSTANCE_FLAG_SOLID;
    // An instance stays in its tree while every instance collides or its
    // object takes part in collision events or is named by a query.
    constexpr uint32_t kKeepsInTree =
        OBJECT_RESOURCE_FLAG_IN_COLLISION_EVENT | OBJECT_RESOURCE_FLAG_COLLISION_TARGET;
    // The object pointer may be null, and then just the global setting can keep the instance. For
    // example, with m_allInstancesCollide off, an instance whose object has the COLLISION_TARGET
    // flag stays in the tree, while one with neither object flag is removed.
    const bool keep = GetCollisionTreeSettings().m_allInstancesCollide ||
                      (self->m_pObject != nullptr && (self->m_pObject->m_flags & kKeepsInTree) != 0);
    if (!keep) self->RemoveFromCollisionTree();
    return true;
}
bool SetDepth(CInstance* self, int32_t, const RValue* value) {
    const float depth = VariableSingle(value);
    // Assigning the depth an instance already has queues nothing, so a script that sets the same
    // depth in every step causes no repeated work.
    if (depth == self->depth) return true;
    self->depth = depth;
    // The new depth is stored before the instance is queued, so code that later works through
    // DepthChangeArray finds the final value in the instance. Without this entry the field would
    // change but nothing would learn of it from here.
    AppendInstanceUnique(&DepthChangeArray, self);
    return true;
}

// ---- Box, sprite and image -------------------------------------------------

template <float CInstance::*Edge>
bool GetBoxEdge(CInstance* self, int32_t, RValue* out) {
    // The box is worked out on demand: a change can simply raise the dirty bit, and the cost is
    // paid when an edge is read. Without this test a script could read the edges from before a
    // move. CInstance::Serialise brings the box up to date in the same way before saving it.
    if ((self->m_flags & INSTANCE_FLAG_BBOX_DIRTY) != 0) Compute_BoundingBox(self, true);
    SetVariableNumber(out, static_cast<double>(self->*Edge));
    return true;
}
bool GetSpriteIndex(CInstance* self, int32_t, RValue* out) {
    // The stored index is given out as it is, without checking that such a sprite exists;
    // GetSpriteExtent is where a failed lookup is handled.
    SetVariableReference(out, kRefTypeSprite, self->sprite_index);
    return true;
}
bool SetSpriteIndex(CInstance* self, int32_t, const RValue* value) {
    // The assigned value is treated as argument 0 of a script call, so the helper for function
    // arguments can unpack a sprite reference. The change goes through the instance's setter and
    // not a plain store.
    self->SetSpriteIndex(LowWord(GetArgRefValue(value, 0, kRefTypeSprite, false)));
    return true;
}
bool GetImageIndex(CInstance* self, int32_t, RValue* out) {
    // Asks the instance for its frame instead of reading the field, as GetSingle would. Drawing
    // takes its frame from the same call, so scripts and drawing agree.
    SetVariableNumber(out, static_cast<double>(self->GetImageIndex()));
    return true;
}
bool SetImageIndex(CInstance* self, int32_t, const RValue* value) {
    self->image_index = VariableSingle(value);
    // The carry is a skeleton frame advance still waiting to be applied by drawing. It is dropped
    // so that an advance left over from the old frame is not added to the one just chosen.
    self->m_skeletonFrameCarry = 0.0f;
    return true;
}
// image_single folds the frame and the animation speed into one number: -1 while the image
// animates, otherwise the frame it stands on.
bool GetImageSingle(CInstance* self, int32_t index, RValue* out) {
    // A NaN speed counts as moving.
    if (!(self->image_speed == 0.0f)) {
        SetVariableNumber(out, -1.0);
        return true;
    }
    // With a speed of exactly 0 the answer is the same as for image_index.
    return GetImageIndex(self, index, out);
}
// The reverse of GetImageSingle. Assigning 3 stores frame 3 and sets the speed to 0, which freezes
// the image there; assigning -1 starts the animation again.
bool SetImageSingle(CInstance* self, int32_t, const RValue* value) {
    const double number = VariableNumber(value);
    // Any negative number counts, so -0.5 has the same effect as -1. The speed becomes 1 whatever
    // it was earlier, and the current frame is kept, so the animation goes on from where it
    // stands.
    if (number < 0.0) {
        self->image_speed = 1.0f;
        return true;
    }
    // The fraction is kept: 2.5 is stored as 2.5, not rounded to a whole frame.
    self->image_index = static_cast<float>(number);
    self->m_skeletonFrameCarry = 0.0f;
    self->image_speed = 0.0f;
    return true;
}
bool GetImageNumber(CInstance* self, int32_t, RValue* out) {
    SetVariableNumber(out, self->GetImageNumber());
    return true;
}
// The sprite's size or origin along one axis times that axis' scale; 0
// without a sprite.
template <int32_t CSprite::*Extent, float CInstance::*Scale>
bool GetSpriteExtent(CInstance* self, int32_t, RValue* out) {
    // The sign of the scale is kept: a sprite 32 wide with image_xscale -2 gives a sprite_width of
    // -64, so a mirrored instance reports a negative size. The lookup may give null, for instance
    // when sprite_index names no sprite.
    const CSprite* sprite = LookupSprite(self->sprite_index);
    SetVariableNumber(out, sprite != nullptr
                               ? static_cast<double>(sprite->*Extent) * static_cast<double>(self->*Scale)
                               : 0.0);
    return true;
}
bool SetImageXScale(CInstance* self, int32_t, const RValue* value) {
    // The value is read as a double and narrowed here, and the instance's setter takes care of
    // what depends on the scale. The y scale and the angle follow the same pattern.
    self->SetImageXScale(static_cast<float>(VariableNumber(value)));
    return true;
}
bool SetImageYScale(CInstance* self, int32_t, const RValue* value) {
    self->SetImageYScale(static_cast<float>(VariableNumber(value)));
    return true;
}
bool SetImageAngle(CInstance* self, int32_t, const RValue* value) {
    self->SetImageAngle(static_cast<float>(VariableNumber(value)));
    return true;
}
bool SetImageAlpha(CInstance* self, int32_t, const RValue* value) {
    self->image_alpha = VariableSingle(value);
    // The call takes no argument and so can only judge the fields as they stand; it has to come
    // after the store, here and in SetImageBlend.
    self->UpdateDefaultTransformFlag();
    return true;
}
bool GetImageBlend(CInstance* self, int32_t, RValue* out) {
    // The colour is unsigned, and a double holds each 32-bit value exactly: 0xFFFFFFFF reads as
    // 4294967295, not -1.
    SetVariableNumber(out, static_cast<double>(self->image_blend));
    return true;
}
bool SetImageBlend(CInstance* self, int32_t, const RValue* value) {
    self->image_blend = GetArgUInt32(value, 0);
    self->UpdateDefaultTransformFlag();
    return true;
}
bool GetMaskIndex(CInstance* self, int32_t, RValue* out) {
    // A mask is itself a sprite, so it is given out as a sprite reference and unpacked as one in
    // SetMaskIndex.
    SetVariableReference(out, kRefTypeSprite, self->mask_index);
    return true;
}
bool SetMaskIndex(CInstance* self, int32_t, const RValue* value) {
    self->SetMaskIndex(LowWord(GetArgRefValue(value, 0, kRefTypeSprite, false)));
    return true;
}

// ---- Path and timeline -----------------------------------------------------
// Getters read the state's defaults while the instance has none; setters
// make it.

bool GetPathIndex(CInstance* self, int32_t, RValue* out) {
    // Reading never creates the state. An instance whose path variables are merely read keeps a
    // null m_pPathState, and its saved record then carries no path state.
    const CInstancePathState* state = self->m_pPathState;
    SetVariableReference(out, kRefTypePath, state != nullptr ? state->m_pathIndex : -1);
    return true;
}
// Missing is the answer without path state (a whole number: float template
// arguments are not taken by every compiler we build with).
template <float CInstancePathState::*Field, int32_t Missing>
bool GetPathSingle(CInstance* self, int32_t, RValue* out) {
    // The fallback differs by variable, as the table shows: path_scale reads 1, path_speed 0 and
    // timeline_position -1 on an instance without path state.
    const CInstancePathState* state = self->m_pPathState;
    SetVariableNumber(out, state != nullptr ? static_cast<double>(state->*Field) : Missing);
    return true;
}
// The same rule for whole-number fields: without path state, path_endaction reads 0 and
// timeline_index reads -1.
template <int32_t CInstancePathState::*Field, int32_t Missing>
bool GetPathInteger(CInstance* self, int32_t, RValue* out) {
    const CInstancePathState* state = self->m_pPathState;
    SetVariableNumber(out, state != nullptr ? state->*Field : Missing);
    return true;
}
// Takes the instance's setter as a template argument rather than a field, because the state may
// not exist yet and a store through m_pPathState would then go through a null pointer.
template <void (CInstance::*Store)(float)>
bool SetPathSingle(CInstance* self, int32_t, const RValue* value) {
    (self->*Store)(VariableSingle(value));
    return true;
}
// The variant for setters that take a 32-bit integer: path_endaction and timeline_index.
template <void (CInstance::*Store)(int32_t)>
bool SetPathRounded(CInstance* self, int32_t, const RValue* value) {
    (self->*Store)(VariableSingleRounded(value));
    return true;
}
bool SetPathPosition(CInstance* self, int32_t, const RValue* value) {
    // Unlike the SetPathSingle rows, this one reads the full double and narrows it here;
    // path_positionprevious does the same.
    self->SetPathPosition(static_cast<float>(VariableNumber(value)));
    return true;
}
bool SetPathPositionPrevious(CInstance* self, int32_t, const RValue* value) {
    self->SetPathPositionPrevious(static_cast<float>(VariableNumber(value)));
    return true;
}

// ---- Asynchronous data -----------------------------------------------------

bool GetAsyncLoad(CInstance*, int32_t, RValue* out) {
    // The map belongs to the running game and not to an instance, so `self` is ignored and each
    // instance reads the same reference.
    SetVariableReference(out, kDsMapTypeId, AsyncLoadMapIndex);
    return true;
}
bool GetEventData(CInstance*, int32_t, RValue* out) {
    // Gesture events carry event data; sequence and broadcast events will
    // with the sequence module.
    SetVariableReference(out, kDsMapTypeId, g_EventDataMap);
    return true;
}

// ---- Physics ---------------------------------------------------------------
// The body lives in the physics module; an instance has a physics object
// only once that module made its body, so without it every getter reads
// undefined and every setter reports what is missing.

CPhysicsWorld* RoomWorld() {
    // Run_Room is tested first, so the physics services are not asked for a room's world when no
    // room is running. Null therefore means either no room or no world; callers that treat the two
    // differently test Run_Room themselves.
    return Run_Room != nullptr ? GetPhysicsServices().GetRoomWorld() : nullptr;
}
// Returns true because undefined is a valid answer and not an error. It has a getter's signature
// so that other getters can end by returning its result.
bool GetPhysicsUndefined(CInstance*, int32_t, RValue* out) {
    SetUndefined(*out);
    return true;
}
// The setters without a world check: they need the instance's physics
// object.
bool SetPhysicsBodyProperty(CInstance* self, int32_t, const RValue*) {
    // This checks and writes nothing; the value is not looked at. SetPhysics relies on it before
    // it uses m_pPhysicsObject without a null test of its own.
    if (self->m_pPhysicsObject == nullptr) {
        const char* name = self->GetObjectRecordName();
        // The object's name may be null, and passing null for %s is undefined behaviour, hence the
        // substitute text.
        RaiseRuntimeError("Can not set the physics property for object \"%s\", as physics have not been "
                          "enabled for this object.",
                          name != nullptr ? name : "<undefined>");
        return false;
    }
    return true;
}
// The setters marked for the world: nothing without a room, an error
// without a world, then the physics object as above.
bool SetPhysicsWorldProperty(CInstance* self, int32_t index, const RValue* value) {
    // Without a room the assignment is quietly dropped and reported as success, whereas a room
    // without a physics world is an error.
    if (Run_Room == nullptr) return true;
    if (RoomWorld() == nullptr) {
        RaiseRuntimeError("Can not set any physics properties as physics has not been in this room.");
        return false;
    }
    return SetPhysicsBodyProperty(self, index, value);
}

// What a physics getter reads of the body: the body, the world's
// pixel-to-metre scale (1 when the variable needs no world) and the game
// speed.
using PhysicsRead = double (*)(const CPhysicsObject& body, float scale, float speed);
// Undefined without a physics object and, with NeedsWorld, without a room
// or a world.
template <PhysicsRead Read, bool NeedsWorld>
bool GetPhysics(CInstance* self, int32_t index, RValue* out) {
    // NeedsWorld is fixed for each row. Rotation, damping, mass and the on/off variables pass
    // false and can be read without a world; positions and linear velocities pass true because
    // they need its scale.
    const CPhysicsObject* body = self->m_pPhysicsObject;
    const CPhysicsWorld* world = NeedsWorld ? RoomWorld() : nullptr;
    if (body == nullptr || (NeedsWorld && world == nullptr)) return GetPhysicsUndefined(self, index, out);
    // A scale of 1 leaves a value unchanged, so a read that needs no world can be given the same
    // three arguments as the others.
    const float scale = world != nullptr ? world->GetPixelToMetreScale() : 1.0f;
    SetVariableNumber(out, Read(*body, scale, static_cast<float>(g_GameClock.GetFPS())));
    return true;
}
// What a physics setter does with the body, given the number assigned.
using PhysicsWrite = void (*)(CPhysicsObject& body, double number, float scale, float speed);
// The order matters: first the room, world and physics object, then the number, and the body is
// touched last. A refused assignment therefore leaves the body as it was.
template <PhysicsWrite Write, bool NeedsWorld>
bool SetPhysics(CInstance* self, int32_t index, const RValue* value) {
    if (NeedsWorld) {
        // SetPhysicsWorldProperty also answers true without a room, and here that would mean "go
        // on and write". This test ends the assignment before that answer can be mistaken for
        // permission.
        if (Run_Room == nullptr) return true;
        if (!SetPhysicsWorldProperty(self, index, value)) return false;
    } else if (!SetPhysicsBodyProperty(self, index, value)) {
        return false;
    }
    // When NeedsWorld is true the checks above have already found a world, so the fallback scale
    // of 1 serves the variables that need none.
    const CPhysicsWorld* world = NeedsWorld ? RoomWorld() : nullptr;
    const float scale = world != nullptr ? world->GetPixelToMetreScale() : 1.0f;
    // The body keeps single-precision numbers: NaN, an infinity or a number
    // past the float range would spread through the world.
    const double number = VariableNumber(value);
    // Written as a negated <= because each ordered comparison with NaN is false: the plainer test
    // "greater than FLT_MAX" would let NaN through. 1e39 is refused too, since a float ends near
    // 3.4e38.
    if (!(std::fabs(number) <= static_cast<double>(FLT_MAX))) {
        RaiseRuntimeError("Can not set a physics property to %g: it is not a finite number", number);
        return false;
    }
    // Using the pointer unchecked relies on SetPhysicsBodyProperty, which both branches above pass
    // through before reaching this line.
    Write(*self->m_pPhysicsObject, number, scale, static_cast<float>(g_GameClock.GetFPS()));
    return true;
}

// Works in single precision and widens the result at the end; an angle of 3.1415927 radians gives
// 180.
double Degrees(float radians) {
    return static_cast<double>(radians * 180.0f / 3.1415927f);
}
double Flag(bool on) {
    return on ? 1.0 : 0.0;
}

// The readers and writers capture nothing, so each converts to a plain function pointer, and
// constexpr lets that pointer be a template argument of GetPhysics or SetPhysics. Each takes all
// three inputs even if it ignores some, so that one signature fits them all.
constexpr PhysicsRead kReadRotation = [](const CPhysicsObject& b, float, float) {
    return Degrees(b.GetAngle());
};
// The body works in metres and scripts in pixels. The scale is metres per pixel, so reading
// divides by it: at 0.1, a body at 3.2 metres reads as 32 pixels.
constexpr PhysicsRead kReadX = [](const CPhysicsObject& b, float s, float) { return double(b.GetX() / s); };
constexpr PhysicsRead kReadY = [](const CPhysicsObject& b, float s, float) { return double(b.GetY() / s); };
constexpr PhysicsRead kReadSpin = [](const CPhysicsObject& b, float, float) {
    return Degrees(b.GetAngularVelocity());
};
// Linear velocity is in pixels per second; kReadSpeedX gives the same motion per game step.
constexpr PhysicsRead kReadVX = [](const CPhysicsObject& b, float s, float) {
    return double(b.GetVelocityX() / s);
};
constexpr PhysicsRead kReadVY = [](const CPhysicsObject& b, float s, float) {
    return double(b.GetVelocityY() / s);
};
// Dividing by the game speed turns a rate per second into one per step. With a scale of 0.1 and 60
// steps per second, 6 metres per second is 60 pixels per second, or 1 pixel per step.
constexpr PhysicsRead kReadSpeedX = [](const CPhysicsObject& b, float s, float fps) {
    return double(b.GetVelocityX() / s / fps);
};
constexpr PhysicsRead kReadSpeedY = [](const CPhysicsObject& b, float s, float fps) {
    return double(b.GetVelocityY() / s / fps);
};
constexpr PhysicsRead kReadAngularDamping = [](const CPhysicsObject& b, float, float) {
    return double(b.GetAngularDamping());
};
constexpr PhysicsRead kReadLinearDamping = [](const CPhysicsObject& b, float, float) {
    return double(b.GetLinearDamping());
};
constexpr PhysicsRead kReadBullet = [](const CPhysicsObject& b, float, float) { return Flag(b.IsBullet()); };
constexpr PhysicsRead kReadFixed = [](const CPhysicsObject& b, float, float) {
    return Flag(b.IsFixedRotation());
};
constexpr PhysicsRead kReadActive = [](const CPhysicsObject& b, float, float) { return Flag(b.IsActive()); };
constexpr PhysicsRead kReadMass = [](const CPhysicsObject& b, float, float) { return double(b.GetMass()); };
// Adds mass times the squared distance of the local centre, the parallel-axis term that moves an
// inertia from the centre of mass to the body's origin. With inertia 2, mass 3 and centre (1, 2)
// the answer is 2 + 3 * 5 = 17. No pixel scale is applied.
constexpr PhysicsRead kReadInertia = [](const CPhysicsObject& b, float, float) {
    const float cx = b.GetLocalCentreX();
    const float cy = b.GetLocalCentreY();
    return double(b.GetInertia() + b.GetMass() * (cx * cx + cy * cy));
};
// The centre of mass in world space, which differs from phy_position_x when the mass is not
// centred on the body's origin.
constexpr PhysicsRead kReadComX = [](const CPhysicsObject& b, float s, float) {
    return double(b.GetWorldCentreX() / s);
};
constexpr PhysicsRead kReadComY = [](const CPhysicsObject& b, float s, float) {
    return double(b.GetWorldCentreY() / s);
};
// Both components are brought to pixels per step before the length is taken, so the result matches
// phy_speed_x and phy_speed_y: 3 and 4 give 5. It is never negative and has no setter.
constexpr PhysicsRead kReadSpeed = [](const CPhysicsObject& b, float s, float fps) {
    const float vx = b.GetVelocityX() / s / fps;
    const float vy = b.GetVelocityY() / s / fps;
    return double(std::sqrt(vx * vx + vy * vy));
};
// Compares with one body type, as kReadKinematic does, so a body of neither type reads 0 for both.
constexpr PhysicsRead kReadDynamic = [](const CPhysicsObject& b, float, float) {
    return Flag(b.GetBodyType() == kPhysicsBodyDynamic);
};
constexpr PhysicsRead kReadKinematic = [](const CPhysicsObject& b, float, float) {
    return Flag(b.GetBodyType() == kPhysicsBodyKinematic);
};
constexpr PhysicsRead kReadSleeping = [](const CPhysicsObject& b, float, float) {
    return Flag(!b.IsAwake());
};

constexpr PhysicsWrite kWriteRotation = [](CPhysicsObject& b, double n, float, float) {
    b.SetRotation(static_cast<float>(n));
};
// Only the new coordinate is scaled. b.GetY() is already in the body's units, and scaling it as
// well would move the body along y each time x is assigned.
constexpr PhysicsWrite kWriteX = [](CPhysicsObject& b, double n, float s, float) {
    b.SetPosition(static_cast<float>(n) * s, b.GetY());
};
constexpr PhysicsWrite kWriteY = [](CPhysicsObject& b, double n, float s, float) {
    b.SetPosition(b.GetX(), static_cast<float>(n) * s);
};
constexpr PhysicsWrite kWriteSpin = [](CPhysicsObject& b, double n, float, float) {
    b.SetAngularVelocity(static_cast<float>(n));
};
// A velocity is set as a pair, so the other component is read back from the body and passed on
// unscaled, for the same reason as in kWriteX.
constexpr PhysicsWrite kWriteVX = [](CPhysicsObject& b, double n, float s, float) {
    b.SetLinearVelocity(static_cast<float>(n) * s, b.GetVelocityY());
};
constexpr PhysicsWrite kWriteVY = [](CPhysicsObject& b, double n, float s, float) {
    b.SetLinearVelocity(b.GetVelocityX(), static_cast<float>(n) * s);
};
// Undoes kReadSpeedX: at a scale of 0.1 and 60 steps per second, assigning 1 pixel per step sets 1
// * 0.1 * 60 = 6 metres per second.
constexpr PhysicsWrite kWriteSpeedX = [](CPhysicsObject& b, double n, float s, float fps) {
    b.SetLinearVelocity(static_cast<float>(n) * s * fps, b.GetVelocityY());
};
constexpr PhysicsWrite kWriteSpeedY = [](CPhysicsObject& b, double n, float s, float fps) {
    b.SetLinearVelocity(b.GetVelocityX(), static_cast<float>(n) * s * fps);
};
constexpr PhysicsWrite kWriteAngularDamping = [](CPhysicsObject& b, double n, float, float) {
    b.SetAngularDamping(static_cast<float>(n));
};
constexpr PhysicsWrite kWriteLinearDamping = [](CPhysicsObject& b, double n, float, float) {
    b.SetLinearDamping(static_cast<float>(n));
};
// The on/off writers switch on above one half: 1 is on, while 0.5 and negative numbers are off.
constexpr PhysicsWrite kWriteBullet = [](CPhysicsObject& b, double n, float, float) { b.SetBullet(n > 0.5); };
constexpr PhysicsWrite kWriteFixed = [](CPhysicsObject& b, double n, float, float) {
    b.SetFixedRotation(n > 0.5);
};
constexpr PhysicsWrite kWriteActive = [](CPhysicsObject& b, double n, float, float) { b.SetActive(n > 0.5); };

// phy_speed: undefined without a room, then as the world variables.
bool GetPhysicsSpeed(CInstance* self, int32_t index, RValue* out) {
    if (Run_Room == nullptr) return GetPhysicsUndefined(self, index, out);
    return GetPhysics<kReadSpeed, true>(self, index, out);
}

// The previous position in pixels; undefined without a physics object, a
// room or a world.
template <float CPhysicsObject::*Field>
bool GetPhysicsPrevious(CInstance* self, int32_t index, RValue* out) {
    // The world is needed here just for its scale; the previous position itself is a field of the
    // physics object, kept in metres.
    const CPhysicsWorld* world = RoomWorld();
    if (self->m_pPhysicsObject == nullptr || world == nullptr) return GetPhysicsUndefined(self, index, out);
    SetVariableNumber(out,
                      static_cast<double>(self->m_pPhysicsObject->*Field / world->GetPixelToMetreScale()));
    return true;
}
bool GetPhysicsContactCount(CInstance* self, int32_t index, RValue* out) {
    CPhysicsWorld* world = RoomWorld();
    if (world == nullptr) return GetPhysicsUndefined(self, index, out);
    // The world counts contacts by instance, so unlike the body getters this one does not look at
    // the physics object.
    SetVariableNumber(out, world->CountContactPoints(self));
    return true;
}
// The contact getters: undefined without a room, an error for a negative
// index, undefined without a world or without such a contact point.
template <bool Normal, bool AxisY, const char* Message>
bool GetPhysicsContact(CInstance* self, int32_t index, RValue* out) {
    // Undefined is written first so that each later way out, including a contact that is not
    // found, leaves a proper answer in `out`.
    SetUndefined(*out);
    // Tested before the index, so a negative index outside a room reads as undefined and raises
    // nothing.
    if (Run_Room == nullptr) return true;
    if (index < 0) {
        RaiseRuntimeError(Message, index);
        return false;
    }
    CPhysicsWorld* world = RoomWorld();
    if (world == nullptr) return true;
    float px = 0.0f;
    float py = 0.0f;
    // Normal selects which question the world is asked and AxisY which half of the answer is kept.
    // The numbers are passed on as the world gives them, with no scale applied here.
    const bool found = Normal ? world->GetContactNormal(self, index, &px, &py)
                              : world->GetContactPoint(self, index, &px, &py);
    if (found) SetVariableNumber(out, static_cast<double>(AxisY ? py : px));
    return true;
}
// These are named arrays because a string literal cannot be a template argument, while a constant
// with static storage can. Each is the format for the error and must keep exactly one %d, for the
// index.
constexpr char kCollisionXMessage[] = "Invalid index passed to phy_collision_x %d";
constexpr char kCollisionYMessage[] = "Invalid index passed to phy_collision_y %d";
constexpr char kNormalXMessage[] = "Invalid index passed to phy_col_normal_x %d";
constexpr char kNormalYMessage[] = "Invalid index passed to phy_col_normal_y %d";

// ---- Layer and sequence ----------------------------------------------------

bool GetLayer(CInstance* self, int32_t, RValue* out) {
    // The flag decides, not m_layerId: SetLayer can leave an id stored while the instance is on no
    // layer, and the answer is then -1.
    int32_t id = -1;
    if ((self->m_flags & INSTANCE_FLAG_ON_LAYER) != 0 && Run_Room != nullptr) {
        id = GetRoomInstanceHost().ScriptLayerId(self->m_layerId);
    }
    SetVariableReference(out, kRefTypeLayer, id);
    return true;
}
// Outside a room the id is just recorded. In a room, an id that matches no layer leaves the
// instance off its old layer and on no new one, and `layer` then reads -1.
bool SetLayer(CInstance* self, int32_t, const RValue* value) {
    const int32_t id = GetArgRefIndex(value, 0, kRefTypeLayer, 0, nullptr, true, false);
    const bool inRoom = Run_Room != nullptr;
    IRoomInstanceHost& room = GetRoomInstanceHost();
    // Removal runs while m_layerId and the flag still describe the old layer; the next two
    // statements overwrite both.
    if (inRoom) room.RemoveFromLayer(self);
    self->m_flags &= ~INSTANCE_FLAG_ON_LAYER;
    self->m_layerId = id;
    if (!inRoom) return true;
    CLayer* layer = room.FindLayer(id);
    if (layer != nullptr) room.AddToLayer(layer, self);
    return true;
}
bool GetSequenceInstance(CInstance*, int32_t index, RValue* out) {
    // The sequence instance struct comes with the sequence module.
    return GetPhysicsUndefined(nullptr, index, out);
}
bool SetDrawnBySequence(CInstance* self, int32_t, const RValue* value) {
    SetFlag(self, INSTANCE_FLAG_DRAWN_BY_SEQUENCE, GetArgBool(value, 0));
    return true;
}

// Each row holds a name, a getter and a setter; a null setter marks a variable with no way to
// assign it. The template arguments carry a row's behaviour, so a new physics row must pass
// NeedsWorld as true if its conversion uses the scale.
constexpr BuiltinVariableRow kInstanceRows[] = {
    // Position and motion.
    {"x", GetSingle<&CInstance::x>, SetX},
    {"y", GetSingle<&CInstance::y>, SetY},
    {"xprevious", GetSingle<&CInstance::xprevious>, SetSingle<&CInstance::xprevious>},
    {"yprevious", GetSingle<&CInstance::yprevious>, SetSingle<&CInstance::yprevious>},
    {"xstart", GetSingle<&CInstance::xstart>, SetSingle<&CInstance::xstart>},
    {"ystart", GetSingle<&CInstance::ystart>, SetSingle<&CInstance::ystart>},
    {"hspeed", GetSingle<&CInstance::hspeed>, SetHSpeed},
    {"vspeed", GetSingle<&CInstance::vspeed>, SetVSpeed},
    {"direction", GetSingle<&CInstance::direction>, SetDirection},
    {"speed", GetSingle<&CInstance::speed>, SetSpeed},
    {"friction", GetSingle<&CInstance::friction>, SetSingle<&CInstance::friction>},
    {"gravity", GetSingle<&CInstance::gravity>, SetSingle<&CInstance::gravity>},
    {"gravity_direction", GetSingle<&CInstance::gravity_direction>, SetSingle<&CInstance::gravity_direction>},
    // Identity, flags and depth.
    {"in_collision_tree", GetFlag<INSTANCE_FLAG_IN_COLLISION_TREE>, nullptr},
    {"object_index", GetObjectIndex, nullptr},
    {"id", GetId, nullptr},
    {"alarm", GetAlarm, SetAlarm},
    {"solid", GetFlag<INSTANCE_FLAG_SOLID>, SetSolid},
    {"visible", GetFlag<INSTANCE_FLAG_VISIBLE>, SetFlagNonZero<INSTANCE_FLAG_VISIBLE>},
    {"managed", GetFlag<INSTANCE_FLAG_MANAGED>, nullptr},
    {"persistent", GetFlag<INSTANCE_FLAG_PERSISTENT>, SetFlagNonZero<INSTANCE_FLAG_PERSISTENT>},
    {"depth", GetSingle<&CInstance::depth>, SetDepth},
    // Box, sprite and image.
    {"bbox_left", GetBoxEdge<&CInstance::bbox_left>, nullptr},
    {"bbox_right", GetBoxEdge<&CInstance::bbox_right>, nullptr},
    {"bbox_top", GetBoxEdge<&CInstance::bbox_top>, nullptr},
    {"bbox_bottom", GetBoxEdge<&CInstance::bbox_bottom>, nullptr},
    {"sprite_index", GetSpriteIndex, SetSpriteIndex},
    {"image_index", GetImageIndex, SetImageIndex},
    {"image_single", GetImageSingle, SetImageSingle},
    {"image_number", GetImageNumber, nullptr},
    {"sprite_width", GetSpriteExtent<&CSprite::width, &CInstance::image_xscale>, nullptr},
    {"sprite_height", GetSpriteExtent<&CSprite::height, &CInstance::image_yscale>, nullptr},
    {"sprite_xoffset", GetSpriteExtent<&CSprite::xoffset, &CInstance::image_xscale>, nullptr},
    {"sprite_yoffset", GetSpriteExtent<&CSprite::yoffset, &CInstance::image_yscale>, nullptr},
    {"image_xscale", GetSingle<&CInstance::image_xscale>, SetImageXScale},
    {"image_yscale", GetSingle<&CInstance::image_yscale>, SetImageYScale},
    {"image_angle", GetSingle<&CInstance::image_angle>, SetImageAngle},
    {"image_alpha", GetSingle<&CInstance::image_alpha>, SetImageAlpha},
    {"image_blend", GetImageBlend, SetImageBlend},
    {"image_speed", GetSingle<&CInstance::image_speed>, SetSingle<&CInstance::image_speed>},
    {"mask_index", GetMaskIndex, SetMaskIndex},
    // Path and timeline.
    {"path_index", GetPathIndex, nullptr},
    {"path_position", GetPathSingle<&CInstancePathState::m_position, 0>, SetPathPosition},
    {"path_positionprevious", GetPathSingle<&CInstancePathState::m_previousPosition, 0>,
     SetPathPositionPrevious},
    {"path_speed", GetPathSingle<&CInstancePathState::m_speed, 0>, SetPathSingle<&CInstance::SetPathSpeed>},
    {"path_scale", GetPathSingle<&CInstancePathState::m_scale, 1>, SetPathSingle<&CInstance::SetPathScale>},
    {"path_orientation", GetPathSingle<&CInstancePathState::m_orientation, 0>,
     SetPathSingle<&CInstance::SetPathOrientation>},
    {"path_endaction", GetPathInteger<&CInstancePathState::m_endAction, 0>,
     SetPathRounded<&CInstance::SetPathEndAction>},
    {"timeline_index", GetPathInteger<&CInstancePathState::m_timelineIndex, -1>,
     SetPathRounded<&CInstance::SetTimelineIndex>},
    {"timeline_position", GetPathSingle<&CInstancePathState::m_timelinePosition, -1>,
     SetPathSingle<&CInstance::SetTimelinePosition>},
    {"timeline_speed", GetPathSingle<&CInstancePathState::m_timelineSpeed, -1>,
     SetPathSingle<&CInstance::SetTimelineSpeed>},
    {"timeline_running", GetFlag<INSTANCE_FLAG_TIMELINE_RUNNING>,
     SetFlagAtLeastOne<INSTANCE_FLAG_TIMELINE_RUNNING>},
    {"timeline_loop", GetFlag<INSTANCE_FLAG_TIMELINE_LOOP>, SetFlagAtLeastOne<INSTANCE_FLAG_TIMELINE_LOOP>},
    // Asynchronous data.
    {"async_load", GetAsyncLoad, nullptr},
    {"event_data", GetEventData, nullptr},
    // Physics.
    {"phy_rotation", GetPhysics<kReadRotation, false>, SetPhysics<kWriteRotation, false>},
    {"phy_position_x", GetPhysics<kReadX, true>, SetPhysics<kWriteX, true>},
    {"phy_position_y", GetPhysics<kReadY, true>, SetPhysics<kWriteY, true>},
    {"phy_angular_velocity", GetPhysics<kReadSpin, false>, SetPhysics<kWriteSpin, false>},
    {"phy_linear_velocity_x", GetPhysics<kReadVX, true>, SetPhysics<kWriteVX, true>},
    {"phy_linear_velocity_y", GetPhysics<kReadVY, true>, SetPhysics<kWriteVY, true>},
    {"phy_speed_x", GetPhysics<kReadSpeedX, true>, SetPhysics<kWriteSpeedX, true>},
    {"phy_speed_y", GetPhysics<kReadSpeedY, true>, SetPhysics<kWriteSpeedY, true>},
    {"phy_angular_damping", GetPhysics<kReadAngularDamping, false>, SetPhysics<kWriteAngularDamping, false>},
    {"phy_linear_damping", GetPhysics<kReadLinearDamping, false>, SetPhysics<kWriteLinearDamping, false>},
    {"phy_bullet", GetPhysics<kReadBullet, false>, SetPhysics<kWriteBullet, false>},
    {"phy_fixed_rotation", GetPhysics<kReadFixed, false>, SetPhysics<kWriteFixed, false>},
    {"phy_active", GetPhysics<kReadActive, false>, SetPhysics<kWriteActive, false>},
    {"phy_mass", GetPhysics<kReadMass, false>, nullptr},
    {"phy_inertia", GetPhysics<kReadInertia, false>, nullptr},
    {"phy_com_x", GetPhysics<kReadComX, true>, nullptr},
    {"phy_com_y", GetPhysics<kReadComY, true>, nullptr},
    {"phy_speed", GetPhysicsSpeed, nullptr},
    {"phy_dynamic", GetPhysics<kReadDynamic, false>, nullptr},
    {"phy_kinematic", GetPhysics<kReadKinematic, false>, nullptr},
    {"phy_sleeping", GetPhysics<kReadSleeping, false>, nullptr},
    {"phy_position_xprevious", GetPhysicsPrevious<&CPhysicsObject::m_previousX>, nullptr},
    {"phy_position_yprevious", GetPhysicsPrevious<&CPhysicsObject::m_previousY>, nullptr},
    {"phy_collision_points", GetPhysicsContactCount, nullptr},
    {"phy_collision_x", GetPhysicsContact<false, false, kCollisionXMessage>, nullptr},
    {"phy_collision_y", GetPhysicsContact<false, true, kCollisionYMessage>, nullptr},
    {"phy_col_normal_x", GetPhysicsContact<true, false, kNormalXMessage>, nullptr},
    {"phy_col_normal_y", GetPhysicsContact<true, true, kNormalYMessage>, nullptr},
};

// Kept as a table of its own, so that a caller can take these rows separately from the main ones.
constexpr BuiltinVariableRow kInstanceLayerRows[] = {
    {"layer", GetLayer, SetLayer},
    {"in_sequence", GetFlag<INSTANCE_FLAG_IN_SEQUENCE>, nullptr},
    {"sequence_instance", GetSequenceInstance, nullptr},
    {"drawn_by_sequence", GetFlag<INSTANCE_FLAG_DRAWN_BY_SEQUENCE>, SetDrawnBySequence},
};

} // namespace

// The span points into a constant table with static storage, so it stays valid for the whole run
// and nothing is copied.
std::span<const BuiltinVariableRow> InstanceBuiltinVariableRows() {
    return kInstanceRows;
}

std::span<const BuiltinVariableRow> InstanceLayerVariableRows() {
    return kInstanceLayerRows;
}
