// Instance motion, paths and the field setters.
//
// Invariants the setters keep: speed and direction always describe the same
// vector as hspeed and vspeed (direction in degrees, counter-clockwise on a
// screen whose y axis points down, kept in [0, 360)); a derived value within
// 1e-4 of an integer is snapped to it, so that speed 5 at 90 degrees gives a
// vspeed of exactly -5; every change that moves or reshapes the instance
// marks its box dirty and hands it to the collision bookkeeping. All the
// arithmetic is single precision with pi the float 3.1415927, so results
// match the stated float sequence.
#include "Core/Error.h"
#include "Objects/Events.h"
#include "Objects/Instance.h"
#include "Objects/Path.h"
#include "Objects/Physics.h"
#include "Platform/Console.h"
#include "Sprites/SpriteMain.h"

#include <cmath>
#include <memory>

namespace {

// Every degree-to-radian conversion here multiplies by kPi first and then divides by 180. Keep
// that order, since regrouping can change the last bits of a float result.
constexpr float kPi = 3.1415927f;

// Within 1e-4 of an integer: that integer.
float SnapToInteger(float value) {
    const float nearest = std::round(value);
    // A NaN fails the comparison and comes back unchanged.
    return std::fabs(value - nearest) < 1e-4f ? nearest : value;
}

// Equal, a NaN counting as different.
bool SameValue(float a, float b) {
    // The setters use this to skip work. A NaN never compares equal, so it always gets past the
    // skip and reaches the checks or the store behind it.
    return a == b;
}

// A NaN fails both comparisons and is returned as it is.
float Clamp01(float value) {
    if (value < 0.0f) return 0.0f;
    return value > 1.0f ? 1.0f : value;
}

// A path that moves an instance: it exists and has a positive length.
const CPath* FollowablePath(int32_t index) {
    // A negative index means no path and is never looked up. A length of 0 is refused too, because
    // AdvancePath divides by the length.
    const CPath* path = index >= 0 ? Path_Get(index) : nullptr;
    return path != nullptr && path->GetLength() > 0.0f ? path : nullptr;
}

} // namespace

// ---------------------------------------------------------------------------
// Motion.

void CInstance::AddMotion(float d, float s) {
    const float r = d * kPi / 180.0f;
    // The two components keep their raw sums here; only the direction and speed derived from them
    // are snapped.
    hspeed = hspeed + std::cos(r) * s;
    vspeed = vspeed - std::sin(r) * s;
    UpdateDirectionAndSpeed();
}

// Rebuilds direction and speed from hspeed and vspeed. With both components 0 no branch runs, so
// an instance that stops keeps its last heading. For hspeed 3 and vspeed -4, atan2 gives about
// -53.13, so direction becomes 53.13 and speed 5.
void CInstance::UpdateDirectionAndSpeed() {
    if (hspeed != 0.0f) {
        const float a = std::atan2(vspeed, hspeed) * 180.0f / kPi;
        // The y axis points down, so the angle changes sign: hspeed 3 and vspeed 3 give a = 45 and
        // a direction of 315.
        direction = a <= 0.0f ? -a : 360.0f - a;
    } else if (vspeed > 0.0f) {
        direction = 270.0f;
    } else if (vspeed < 0.0f) {
        direction = 90.0f;
    }
    // Snapping comes before the wrap because it can produce 360 itself: 359.99995 snaps to 360,
    // which fmod then turns into 0.
    direction = std::fmod(SnapToInteger(direction), 360.0f);
    speed = SnapToInteger(std::sqrt(hspeed * hspeed + vspeed * vspeed));
    MarkCollisionStale();
}

// The reverse of UpdateDirectionAndSpeed: speed and direction are read and left alone. A negative
// speed therefore stays negative, so speed -5 at direction 0 gives hspeed -5, until a later
// UpdateDirectionAndSpeed replaces it with the positive length of the vector.
void CInstance::UpdateHVSpeed() {
    const float r = direction * kPi / 180.0f;
    hspeed = SnapToInteger(speed * std::cos(r));
    vspeed = SnapToInteger(-speed * std::sin(r));
    MarkCollisionStale();
}

void CInstance::SetHSpeed(float value) {
    if (SameValue(hspeed, value)) return;
    hspeed = value;
    UpdateDirectionAndSpeed();
}

void CInstance::SetVSpeed(float value) {
    if (SameValue(vspeed, value)) return;
    vspeed = value;
    UpdateDirectionAndSpeed();
}

void CInstance::SetSpeed(float value) {
    if (SameValue(speed, value)) return;
    speed = value;
    UpdateHVSpeed();
}

void CInstance::SetDirection(float value) {
    // fmod keeps the sign of its argument, so negative angles need one more turn: -90 stays -90
    // and becomes 270, while 450 becomes 90 directly.
    float wrapped = std::fmod(value, 360.0f);
    if (wrapped < 0.0f) wrapped += 360.0f;
    direction = wrapped;
    UpdateHVSpeed();
}

void CInstance::SetPosition(float newX, float newY) {
    // An instance with a skeleton is processed even when its position is unchanged, so the call at
    // the end of Instance_StepMotion marks it every time.
    if (x == newX && y == newY && GetSkeleton() == nullptr) return;
    MarkBBoxDirty();
    x = newX;
    y = newY;
    MarkCollisionStale();
}

// Friction acts first, on the length of the motion vector; gravity is then added to the already
// slowed components.
void CInstance::ApplyFrictionAndGravity() {
    if (friction != 0.0f) {
        const float s = speed;
        // Friction pulls speed towards 0 from either sign; a negative friction pushes it away from
        // 0 instead.
        const float n = s > 0.0f ? s - friction : s + friction;
        // A step that would cross 0 stops there: speed 0.3 with friction 0.5 gives -0.2, so speed
        // becomes 0 rather than reversing. Going through speed and UpdateHVSpeed also keeps the
        // direction.
        if ((s > 0.0f && n < 0.0f) || (s < 0.0f && n > 0.0f)) {
            speed = 0.0f;
            UpdateHVSpeed();
        } else if (s != 0.0f && n != s) {
            speed = n;
            UpdateHVSpeed();
        }
    }
    if (gravity != 0.0f) {
        const float r = gravity_direction * kPi / 180.0f;
        hspeed = hspeed + std::cos(r) * gravity;
        vspeed = vspeed - std::sin(r) * gravity;
        UpdateDirectionAndSpeed();
    }
}

// ---------------------------------------------------------------------------
// Image, mask and sprite setters.

namespace {

// A NaN or an infinity raises the named error; true when the value may be
// stored.
bool CheckFinite(float value, const char* message) {
    if (std::isfinite(value)) return true;
    RaiseRuntimeErrorText(message);
    return false;
}

} // namespace

void CInstance::SetImageAngle(float value) {
    if (SameValue(image_angle, value)) return;
    // The check precedes the store, so a refused value leaves the old angle in place.
    if (!CheckFinite(value, "Attempting to set image angle to NaN")) return;
    image_angle = value;
    UpdateDefaultTransformFlag();
    MarkCollisionStale();
}

// Does the work of SetPosition and SetImageAngle with a single MarkCollisionStale for both
// changes.
void CInstance::SetPositionAndAngle(float newX, float newY, float angle) {
    const bool moved = x != newX || y != newY || GetSkeleton() != nullptr;
    if (moved) {
        x = newX;
        y = newY;
    }
    const bool finite = std::isfinite(angle);
    // The finite test is needed here because SameValue reports a NaN as different, which would
    // otherwise count as a turn.
    const bool turned = finite && !SameValue(image_angle, angle);
    if (turned) {
        image_angle = angle;
        UpdateDefaultTransformFlag();
    }
    if (moved || turned) MarkCollisionStale();
    // A NaN or infinite angle raises SetImageAngle's error, the position
    // already stored and marked.
    if (!finite) CheckFinite(angle, "Attempting to set image angle to NaN");
}

void CInstance::SetImageXScale(float value) {
    if (SameValue(image_xscale, value)) return;
    if (!CheckFinite(value, "Attempting to set image xscale to NaN")) return;
    image_xscale = value;
    UpdateDefaultTransformFlag();
    MarkCollisionStale();
}

void CInstance::SetImageYScale(float value) {
    if (SameValue(image_yscale, value)) return;
    if (!CheckFinite(value, "Attempting to set image yscale to NaN")) return;
    image_yscale = value;
    UpdateDefaultTransformFlag();
    MarkCollisionStale();
}

// The flag caches an exact comparison of five fields, so it is right only if this runs after a
// change to any of them, image_blend and image_alpha included.
void CInstance::UpdateDefaultTransformFlag() {
    const bool plain = image_xscale == 1.0f && image_yscale == 1.0f && image_angle == 0.0f &&
                       image_blend == 0xFFFFFF && image_alpha == 1.0f;
    if (plain)
        m_flags |= INSTANCE_FLAG_PLAIN_TRANSFORM;
    else
        m_flags &= ~INSTANCE_FLAG_PLAIN_TRANSFORM;
}

void CInstance::SetMaskIndex(int32_t index) {
    if (index == mask_index) return;
    MarkBBoxDirty();
    mask_index = index;
    MarkCollisionStale();
}

// ---------------------------------------------------------------------------
// Path and timeline setters.

void CInstance::SetPathIndex(int32_t value) {
    // Path fields live in a separate state object that may not exist yet, so each of these setters
    // goes through EnsurePathState. Only the index changes here; StartPath is what checks the path
    // and resets the position.
    EnsurePathState()->m_pathIndex = value;
}
void CInstance::SetPathPosition(float value) {
    // Clamping drops any overshoot: 1.03 is stored as 1. AdvancePath relies on this to recognise
    // an end by comparing with exactly 0 or 1.
    EnsurePathState()->m_position = Clamp01(value);
}
void CInstance::SetPathPositionPrevious(float value) {
    EnsurePathState()->m_previousPosition = Clamp01(value);
}
void CInstance::SetPathSpeed(float value) {
    EnsurePathState()->m_speed = value;
}
void CInstance::SetPathScale(float value) {
    EnsurePathState()->m_scale = value;
}
void CInstance::SetPathOrientation(float value) {
    EnsurePathState()->m_orientation = value;
}
void CInstance::SetPathEndAction(int32_t value) {
    EnsurePathState()->m_endAction = value;
}
void CInstance::SetPathOriginX(float value) {
    EnsurePathState()->m_originX = value;
}
void CInstance::SetPathOriginY(float value) {
    EnsurePathState()->m_originY = value;
}
// The timeline fields share the path's state object, so a non-null m_pPathState does not mean that
// a path is being followed.
void CInstance::SetTimelineIndex(int32_t value) {
    EnsurePathState()->m_timelineIndex = value;
}
void CInstance::SetTimelinePosition(float value) {
    EnsurePathState()->m_timelinePosition = value;
}
void CInstance::SetTimelinePreviousPosition(float value) {
    EnsurePathState()->m_timelinePreviousPosition = value;
}
void CInstance::SetTimelineSpeed(float value) {
    EnsurePathState()->m_timelineSpeed = value;
}

// ---------------------------------------------------------------------------
// Paths.

bool CInstance::AdvancePath() {
    // Moves the instance one step along its path and returns whether an end was reached with a
    // nonzero path speed; Instance_StepMotion turns that into the end-of-path event.
    CInstancePathState* state = m_pPathState;
    if (state == nullptr) return false;
    const CPath* path = FollowablePath(state->m_pathIndex);
    if (path == nullptr) return false;
    // A scale of 0 would divide by zero: the path stops where it is.
    if (state->m_scale == 0.0f) {
        state->m_pathIndex = -1;
        return false;
    }
    const float o = state->m_orientation * kPi / 180.0f;
    const float cosO = std::cos(o);
    const float sinO = std::sin(o);

    const float factor = path->GetSpeedAt(state->m_position);
    // The position is a fraction of the path, and factor is a percentage. With factor 100, scale
    // 1, speed 4 and length 200 the step is 4 / 200 = 0.02. Scale 2 halves it to 0.01, which
    // covers the same distance on a path drawn twice as large.
    SetPathPosition(state->m_position +
                    factor / (state->m_scale * 100.0f) * state->m_speed / path->GetLength());
    // The clamp leaves 0 or 1 at either end; the sign of the speed says
    // which end was reached.
    bool ended = false;
    const float p = state->m_position;
    if (p == 0.0f || p == 1.0f) {
        ended = state->m_speed != 0.0f;
        const bool atStart = p < 0.0f || (p == 0.0f && state->m_speed < 0.0f);
        const bool atEnd = p > 1.0f || (p == 1.0f && state->m_speed > 0.0f);
        switch (state->m_endAction) {
        case 0: // stop
            if (atStart) {
                SetPathPosition(0.0f);
                // The index -1 ends the path for later calls, but the local path pointer is still
                // used below to place the instance on the end point in this call.
                state->m_pathIndex = -1;
            } else if (atEnd) {
                SetPathPosition(1.0f);
                state->m_pathIndex = -1;
            }
            break;
        case 1: // restart
            // The position jumps to the opposite end within this call, so the instance is placed
            // there and not at the end it just reached.
            if (atStart)
                SetPathPosition(p + 1.0f);
            else if (atEnd)
                SetPathPosition(p - 1.0f);
            break;
        case 2: { // continue from where the path ended
            const float dx = path->GetXAt(1.0f) - path->GetXAt(0.0f);
            const float dy = path->GetYAt(1.0f) - path->GetYAt(0.0f);
            // The vector from the path's start to its end, turned and scaled like the target
            // below. Shifting the origin by it makes the jump seamless: for a path from (0, 0) to
            // (100, 0), scale 1 and originX 50, position 1 gives x = 150, and position 0 with the
            // new origin 150 gives 150 too.
            const float u = (cosO * dx + sinO * dy) * state->m_scale;
            const float v = (cosO * dy - sinO * dx) * state->m_scale;
            if (atStart) {
                state->m_originX -= u;
                state->m_originY -= v;
                SetPathPosition(p + 1.0f);
            } else if (atEnd) {
                state->m_originX += u;
                state->m_originY += v;
                SetPathPosition(p - 1.0f);
            }
            break;
        }
        case 3: // reverse
            // The position stays at the end reached and only the speed changes sign. Using fabs
            // fixes the sign, so the next step always leads away from that end.
            if (atStart) {
                SetPathPosition(-p);
                state->m_speed = std::fabs(state->m_speed);
            } else if (atEnd) {
                state->m_speed = -std::fabs(state->m_speed);
                SetPathPosition(2.0f - p);
            }
            break;
        default:
            SetPathPosition(1.0f);
            state->m_pathIndex = -1;
            break;
        }
    }

    // Path points are taken relative to the path's first point, so the origin is where position 0
    // lands. Orientation turns counter-clockwise on screen: at 90 degrees the offset (10, 0)
    // becomes (0, -10).
    const float at = state->m_position;
    const float qx = path->GetXAt(at) - path->GetXAt(0.0f);
    const float qy = path->GetYAt(at) - path->GetYAt(0.0f);
    const float targetX = (qx * cosO + qy * sinO) * state->m_scale + state->m_originX;
    const float targetY = (qy * cosO - qx * sinO) * state->m_scale + state->m_originY;
    // The displacement is stored as a velocity just so that UpdateDirectionAndSpeed turns
    // direction along the path. It must be taken before SetPosition overwrites x and y.
    SetHSpeed(targetX - x);
    SetVSpeed(targetY - y);
    // The speed is cleared again while the direction stays. Otherwise Instance_StepMotion would
    // add the same displacement a second time. Motion built up earlier in the step, such as
    // gravity, is discarded with it.
    if (speed != 0.0f) {
        speed = 0.0f;
        UpdateHVSpeed();
    }
    SetPosition(targetX, targetY);
    return ended;
}

void CInstance::StartPath(int32_t pathIndex, float pathSpeed, float scale, float orientation, bool relative,
                          int32_t endAction) {
    // Storing the index first also makes sure the state object exists, which the direct
    // m_pPathState reads below depend on. A negative index just ends the current path.
    SetPathIndex(pathIndex);
    if (pathIndex < 0) return;
    const CPath* path = FollowablePath(pathIndex);
    if (path == nullptr) {
        SetPathIndex(-1);
        return;
    }
    SetPathSpeed(pathSpeed);
    // A negative speed runs the path backwards, so it starts from the far end.
    SetPathPosition(pathSpeed >= 0.0f ? 0.0f : 1.0f);
    SetPathPositionPrevious(m_pPathState->m_position);
    SetPathScale(scale);
    // A negative scale cancels the path. A scale of 0 gets through here, and the first AdvancePath
    // ends the path instead.
    if (scale < 0.0f) {
        SetPathIndex(-1);
        return;
    }
    SetPathOrientation(orientation);
    SetPathEndAction(endAction);
    // The path is shifted so that its first point falls on the instance, which is not moved here.
    // Otherwise the instance moves to the path's own coordinates.
    if (relative) {
        SetPathOriginX(x);
        SetPathOriginY(y);
        return;
    }
    const float at = m_pPathState->m_speed < 0.0f ? 1.0f : 0.0f;
    SetPosition(path->GetXAt(at), path->GetYAt(at));
    SetPathOriginX(path->GetXAt(0.0f));
    SetPathOriginY(path->GetYAt(0.0f));
}

void Instance_StepMotion(CInstance* instance, int64_t stamp) {
    // Most instances have neither friction, gravity nor a path: those
    // checks come first, before the calls.
    if (instance->friction != 0.0f || instance->gravity != 0.0f) instance->ApplyFrictionAndGravity();
    // AdvancePath stands before the stamp test, so the path advances in any case and the stamp
    // only decides whether the event runs.
    if (instance->m_pPathState != nullptr && instance->AdvancePath() && instance->m_dispatchStamp <= stamp)
        PerformEventOn(instance, instance, kEventTypeOther, kEventOtherEndOfPath);
    // The components are read after the event, so a velocity set by its code already counts in
    // this step.
    instance->SetPosition(instance->x + instance->hspeed, instance->y + instance->vspeed);
}

// ---------------------------------------------------------------------------
// Physics bodies.

void CInstance::DestroyPhysicsBody() {
    if (m_pPhysicsObject == nullptr) return;
    delete m_pPhysicsObject;
    m_pPhysicsObject = nullptr;
}

// Builds a fixture from the object's physics settings and hands it to the room's world. A body the
// instance already has is not removed here; RebuildPhysicsAtRoomStart calls DestroyPhysicsBody
// first.
void CInstance::CreatePhysicsBody() {
    const CObjectResource* object = m_pObject;
    if (object == nullptr || !object->m_physicsUse || LookupSprite(sprite_index) == nullptr) return;
    IPhysicsServices& physics = GetPhysicsServices();
    CPhysicsWorld* world = physics.GetRoomWorld();
    if (world == nullptr) return;
    const float s = world->GetPixelToMetreScale();
    const CPhysicsPoint* points = object->m_pPhysicsPoints;
    // A null array counts as empty whatever the stored count says, so the code below never indexes
    // it.
    const int32_t count = points != nullptr ? object->m_physicsPointCount : 0;
    if (count <= 0) {
        OutputConsole->Output("Physics data with no vertices found, ignoring\n");
        return;
    }
    const char* name = object->m_pName != nullptr ? object->m_pName : "";
    float offsetX = 0.0f;
    float offsetY = 0.0f;
    if (object->m_physicsShape == 0) {
        // Checked before the fixture is made, so an error leaves nothing
        // behind.
        if (count < 2) {
            RaiseRuntimeError("Corrupt shape data for %s\n", name);
            return;
        }
        // A circle has one radius, and only image_xscale is used for it below, so both scales must
        // agree to within 1e-4.
        if (std::fabs(image_xscale - image_yscale) >= 1e-4f) {
            RaiseRuntimeError(
                "Image scale for physics object using circle collision should not vary across axes: %s\n",
                name);
            return;
        }
    }
    // Freed however the body's creation ends (a runtime error unwinds).
    const std::unique_ptr<CPhysicsFixture, void (*)(CPhysicsFixture*)> owned(
        physics.CreateFixture(), [](CPhysicsFixture* f) { GetPhysicsServices().DeleteFixture(f); });
    CPhysicsFixture* fixture = owned.get();
    if (fixture == nullptr) return;
    switch (object->m_physicsShape) {
    case 0:
        // The first point gives the centre and the x of the second the radius. With s = 0.1, a
        // radius of 16 and scale 2 the shape gets 3.2. The offsets are not multiplied by s: a
        // centre x of 8 gives -16.
        fixture->SetCircleShape(s * points[1].x * image_xscale);
        offsetX = -points[0].x * image_xscale;
        offsetY = -points[0].y * image_xscale;
        break;
    case 1:
    case 2: {
        fixture->StartPolygon();
        // Mirroring on one axis flips the winding of the polygon, so the points are then added in
        // reverse to keep their original winding. Two negative scales amount to a half turn and
        // need no reversal.
        const bool reversed = image_xscale * image_yscale < 0.0f;
        for (int32_t i = 0; i < count; ++i) {
            const CPhysicsPoint& point = points[reversed ? count - 1 - i : i];
            fixture->AddPoint(s * point.x * image_xscale, s * point.y * image_yscale);
        }
        break;
    }
    default:
        break;
    }
    fixture->m_linearDamping = object->m_physicsLinearDamping;
    fixture->m_angularDamping = object->m_physicsAngularDamping;
    fixture->m_sensor = object->m_physicsSensor;
    // The group is narrowed to 16 bits, so only values from -32768 to 32767 are kept as they are.
    fixture->m_group = static_cast<int16_t>(object->m_physicsGroup);
    fixture->m_density = object->m_physicsDensity;
    fixture->m_restitution = object->m_physicsRestitution;
    fixture->m_friction = object->m_physicsFriction;
    fixture->m_awake = object->m_physicsAwake;
    fixture->m_kinematic = object->m_physicsKinematic;
    // The fixture is freed when this function returns, so whatever the body needs from it must be
    // taken during this call.
    world->CreateBody(fixture, this, offsetX, offsetY);
}

void CInstance::RebuildPhysicsAtRoomStart() {
    // The old body goes first and unconditionally, so an instance whose object does not use
    // physics ends up without one.
    DestroyPhysicsBody();
    if (m_pObject != nullptr && m_pObject->m_physicsUse) CreatePhysicsBody();
}
