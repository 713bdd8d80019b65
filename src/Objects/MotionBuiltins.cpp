// The motion built-ins (MotionBuiltins.h). Most unpack their arguments and
// call the motion setters and the move commands of the record (Instance.h);
// the motion-planning ones call the motion-planning module
// (Objects/MotionPlanning.h). Three routines live here in full:
//
// move_and_collide moves self towards (x + dx, y + dy) in num_iterations
// steps of equal length. A step whose place is blocked tries sideways
// places, k = 1, 2, ... steps aside (both sides of the way, or towards the
// slide direction when one is given), each at 45 degrees between the way
// and the side; the first free one is taken and counts k steps. Everything
// met on the way is listed once, in the order first met. Every candidate
// place costs one collision query; there are at most num_iterations x
// (2 x num_iterations + 1) of them. All arithmetic is single precision so
// the places match the instance's own float position exactly.
//
// move_random tries at most 100 random places that keep the instance's box
// inside the room (snapped to a grid when asked) and takes the first free
// one. An empty window (no room to move along an axis) leaves it in place.
//
// move_wrap takes an instance that left the room (by more than the margin)
// to the opposite side.
#include "Objects/MotionBuiltins.h"

#include "Base/ArgsAtLeast.h"
#include "Base/ArrayMakers.h"
#include "Base/Random.h"
#include "Core/Conversion.h"
#include "Core/Error.h"
#include "Core/Instance.h"
#include "Core/Main.h"
#include "Core/Operators.h"
#include "Core/RunState.h"
#include "Core/VVObject.h"
#include "Core/ValueArray.h"
#include "Objects/Instance.h"
#include "Objects/InstanceBBox.h"
#include "Objects/InstanceQueries.h"
#include "Objects/MotionPlanning.h"
#include "Objects/Path.h"
#include "Objects/RoomInstanceHost.h"
#include "Sprites/SpriteMain.h"

#include <cmath>

namespace {

// The instance value that names no instance.
constexpr int32_t kNoInstance = -4;
// The single nearest to the square root of one half: the sideways places
// of move_and_collide lie at 45 degrees.
constexpr float kHalfRootTwo = 0.70710677f;
constexpr int32_t kDefaultCollideIterations = 4;
constexpr int32_t kRandomPlaceAttempts = 100;

bool IsUndefinedValue(const RValue& value) {
    return (value.kind & KIND_MASK) == VALUE_UNDEFINED;
}

bool IsNumberValue(const RValue& value) {
    const uint32_t kind = value.kind & KIND_MASK;
    return kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64 || kind == VALUE_BOOL;
}

void SetTruth(RValue& result, bool truth) {
    SetReal(result, truth ? 1.0 : 0.0);
}

// What self would meet at (px, py) among the target (a number, an instance,
// object or tilemap reference, or an array of them tried in order); met
// becomes the reference of what was met.
bool MeetsAt(CInstance* self, float px, float py, const RValue& target, RValue* met) {
    const int64_t handle = self->CollideHandle(px, py, target);
    if (handle < 0) return false;
    met->v64 = handle;
    met->flags = 0;
    met->kind = VALUE_REF;
    return true;
}

// Appends the reference to the result array unless it holds it already.
void AppendOnce(RValue& result, const RValue& met) {
    ValueArray* array = result.pArray;
    const int32_t length = array->length;
    for (int32_t i = 0; i < length; ++i)
        if (array->items[i].v64 == met.v64 && (array->items[i].kind & KIND_MASK) == VALUE_REF) return;
    ResizeArray(array, length + 1);
    array->items[length] = met;
}

// One axis of the clamp window of move_and_collide.
struct ClampWindow {
    bool on;
    float lower;
    float upper;

    float Apply(float c) const {
        if (!on) return c;
        if (lower > c) return lower;
        return upper < c ? upper : c;
    }
};

// The walk of move_and_collide after its arguments are read.
class CollideWalk {
public:
    CollideWalk(CInstance* self, const RValue& target, RValue& result, ClampWindow cx, ClampWindow cy)
        : m_self(self), m_target(target), m_result(result), m_clampX(cx), m_clampY(cy) {}

    // Moves to the clamped place when it is free; else lists what is there.
    bool TryMove(float px, float py) {
        const float nx = m_clampX.Apply(px);
        const float ny = m_clampY.Apply(py);
        RValue met;
        if (!MeetsAt(m_self, nx, ny, m_target, &met)) {
            m_self->SetPosition(nx, ny);
            return true;
        }
        AppendOnce(m_result, met);
        return false;
    }
    // The sideways place along (vx, vy) at 45 degrees, s the step length.
    bool TrySlide(float vx, float vy, float s) {
        return TryMove(m_self->x + vx * kHalfRootTwo * s, m_self->y + vy * kHalfRootTwo * s);
    }

private:
    CInstance* m_self;
    const RValue& m_target;
    RValue& m_result;
    ClampWindow m_clampX;
    ClampWindow m_clampY;
};

// The path argument names a path; otherwise "Trying to assign to a
// non-existing path." is raised.
bool PathArgumentExists(const RValue* args, int n, int32_t* path) {
    *path = GetArgInt32(args, n);
    if (Path_Exists(*path)) return true;
    RaiseRuntimeError("Trying to assign to a non-existing path.");
    return false;
}

} // namespace

// ---------------------------------------------------------------------------
// Motion.

void F_MotionAdd(RValue&, CInstance* self, CInstance*, int, RValue* args) {
    if (ReportNotSelf(self)) return;
    self->AddMotion(GetArgFloat(args, 0), GetArgFloat(args, 1));
}

void F_MotionSet(RValue&, CInstance* self, CInstance*, int, RValue* args) {
    if (ReportNotSelf(self)) return;
    self->SetDirection(GetArgFloat(args, 0));
    self->SetSpeed(GetArgFloat(args, 1));
}

// ---------------------------------------------------------------------------
// Moves.

void F_MoveAndCollide(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    if (!IsInstanceObject(self)) {
        RaiseRuntimeError("Error:: move_and_collide::current self is not an instance");
        return;
    }
    CreateRealArray(result, 0, nullptr);
    const float dx = GetArgFloat(args, 0);
    const float dy = GetArgFloat(args, 1);
    int32_t iterations = kDefaultCollideIterations;
    if (argc >= 4 && !IsUndefinedValue(args[3])) iterations = GetArgInt32(args, 3);
    // With exactly 5 (7) arguments the fifth (seventh) is not read: the
    // offsets and the clamps come in pairs.
    float xoff = 0.0f;
    float yoff = 0.0f;
    if (argc >= 6) {
        if (!IsUndefinedValue(args[4])) xoff = GetArgFloat(args, 4);
        if (!IsUndefinedValue(args[5])) yoff = GetArgFloat(args, 5);
    }
    float maxXMove = -1.0f;
    float maxYMove = -1.0f;
    if (argc >= 8) {
        if (!IsUndefinedValue(args[6])) maxXMove = GetArgFloat(args, 6);
        if (!IsUndefinedValue(args[7])) maxYMove = GetArgFloat(args, 7);
    }
    RValue& target = args[2];
    if (IsNumberValue(target)) {
        const int32_t value = GetArgInt32(args, 2);
        if (value == kTargetSelf) {
            SetReal(target, AsInstanceCore(self)->m_id);
        } else if (value == kTargetOther && IsInstanceObject(other)) {
            SetReal(target, AsInstanceCore(other)->m_id);
        } else if (value == kNoInstance) {
            return;
        }
    }
    const float x0 = self->x;
    const float y0 = self->y;
    RValue met;
    if (MeetsAt(self, x0, y0, target, &met)) return;
    const ClampWindow clampX{maxXMove >= 0.0f, x0 - maxXMove, x0 + maxXMove};
    const ClampWindow clampY{maxYMove >= 0.0f, y0 - maxYMove, y0 + maxYMove};
    if (static_cast<double>(std::fabs(dx)) < MathEpsilon && static_cast<double>(std::fabs(dy)) < MathEpsilon)
        return;
    const bool slideDirection = xoff != 0.0f || yoff != 0.0f;
    float ox = 0.0f;
    float oy = 0.0f;
    if (slideDirection) {
        const float length = std::sqrt(xoff * xoff + yoff * yoff);
        ox = xoff / length;
        oy = yoff / length;
    }
    const float distance = std::sqrt(dx * dx + dy * dy);
    const float ux = dx / distance;
    const float uy = dy / distance;
    if (iterations <= 0) return;
    const float step = distance / static_cast<float>(iterations);
    float remaining = distance;
    // iterations + 1 overflows an int32 at the largest count.
    int64_t sides = int64_t{iterations} + 1;
    CollideWalk walk(self, target, result, clampX, clampY);
    for (int32_t i = 0; i < iterations; ++i, --sides) {
        float s = step;
        if (step > remaining) {
            if (remaining <= 0.0f) return;
            s = remaining;
        }
        if (walk.TryMove(self->x + ux * s, self->y + uy * s)) {
            remaining -= s;
            continue;
        }
        if (sides <= 1) return;
        bool moved = false;
        for (int64_t k = 1; k < sides && !moved; ++k) {
            const float kf = static_cast<float>(k);
            if (slideDirection) {
                moved = walk.TrySlide(ux + kf * ox, uy + kf * oy, s);
            } else {
                moved = walk.TrySlide(ux + kf * uy, uy - kf * ux, s) ||
                        walk.TrySlide(ux - kf * uy, uy + kf * ux, s);
            }
            if (moved) remaining -= kf * s;
        }
        if (!moved) return;
    }
}

void F_MoveBounceAll(RValue&, CInstance* self, CInstance*, int, RValue* args) {
    if (ReportNotSelf(self)) return;
    self->MoveBounce(GetArgBool(args, 0), true);
}

void F_MoveBounceSolid(RValue&, CInstance* self, CInstance*, int, RValue* args) {
    if (ReportNotSelf(self)) return;
    self->MoveBounce(GetArgBool(args, 0), false);
}

void F_MoveContactAll(RValue&, CInstance* self, CInstance*, int, RValue* args) {
    if (ReportNotSelf(self)) return;
    self->MoveContact(GetArgFloat(args, 0), GetArgFloat(args, 1), true);
}

void F_MoveContactSolid(RValue&, CInstance* self, CInstance*, int, RValue* args) {
    if (ReportNotSelf(self)) return;
    self->MoveContact(GetArgFloat(args, 0), GetArgFloat(args, 1), false);
}

void F_MoveOutsideAll(RValue&, CInstance* self, CInstance*, int, RValue* args) {
    if (ReportNotSelf(self)) return;
    self->MoveOutside(GetArgFloat(args, 0), GetArgFloat(args, 1), true);
}

void F_MoveOutsideSolid(RValue&, CInstance* self, CInstance*, int, RValue* args) {
    if (ReportNotSelf(self)) return;
    self->MoveOutside(GetArgFloat(args, 0), GetArgFloat(args, 1), false);
}

void F_MoveRandom(RValue&, CInstance* self, CInstance*, int, RValue* args) {
    if (Run_Room == nullptr) return;
    if (ReportNotSelf(self)) return;
    int32_t roomWidth = 0;
    int32_t roomHeight = 0;
    GetRoomInstanceHost().GetSize(roomWidth, roomHeight);
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = roomWidth;
    int32_t bottom = roomHeight;
    if (LookupSprite(self->sprite_index) != nullptr || LookupSprite(self->mask_index) != nullptr) {
        if (self->IsBBoxDirty()) Compute_BoundingBox(self, true);
        const auto nearest = [](float value) { return static_cast<int32_t>(std::nearbyint(value)); };
        left = nearest(self->x - self->bbox_left);
        right = nearest(static_cast<float>(roomWidth) + self->x - self->bbox_right);
        top = nearest(self->y - self->bbox_top);
        bottom = nearest(static_cast<float>(roomHeight) + self->y - self->bbox_bottom);
    }
    const int32_t hsnap = GetArgInt32(args, 0);
    const int32_t vsnap = GetArgInt32(args, 1);
    // No room to move along an axis: the instance stays.
    if (right == left || bottom == top) return;
    const auto snap = [](int32_t value, int32_t grid) {
        if (grid <= 0) return value;
        return grid * static_cast<int32_t>(std::floor(static_cast<float>(value) / static_cast<float>(grid)));
    };
    for (int32_t attempt = 0; attempt < kRandomPlaceAttempts; ++attempt) {
        const int32_t nx = snap(left + static_cast<int32_t>(RandomBelow(right - left)), hsnap);
        const int32_t ny = snap(top + static_cast<int32_t>(RandomBelow(bottom - top)), vsnap);
        const float px = static_cast<float>(nx);
        const float py = static_cast<float>(ny);
        if (self->PlaceFree(px, py)) {
            self->SetPosition(px, py);
            return;
        }
    }
}

void F_MoveSnap(RValue&, CInstance* self, CInstance*, int, RValue* args) {
    if (ReportNotSelf(self)) return;
    self->MoveSnap(GetArgFloat(args, 0), GetArgFloat(args, 1));
}

void F_MoveTowardsPoint(RValue&, CInstance* self, CInstance*, int, RValue* args) {
    if (ReportNotSelf(self)) return;
    self->MoveTowardsPoint(GetArgFloat(args, 0), GetArgFloat(args, 1), GetArgFloat(args, 2));
}

void F_MoveWrap(RValue&, CInstance* self, CInstance*, int, RValue* args) {
    if (Run_Room == nullptr) return;
    if (ReportNotSelf(self)) return;
    const bool horizontal = GetArgBool(args, 0);
    const bool vertical = GetArgBool(args, 1);
    const float margin = GetArgFloat(args, 2);
    int32_t roomWidth = 0;
    int32_t roomHeight = 0;
    GetRoomInstanceHost().GetSize(roomWidth, roomHeight);
    if (horizontal) {
        const float width = static_cast<float>(roomWidth);
        if (self->x < -margin) self->SetPosition(width + self->x + 2.0f * margin, self->y);
        if (self->x > width + margin) self->SetPosition(self->x - width - 2.0f * margin, self->y);
    }
    if (vertical) {
        const float height = static_cast<float>(roomHeight);
        if (self->y < -margin) self->SetPosition(self->x, height + self->y + 2.0f * margin);
        if (self->y > height + margin) self->SetPosition(self->x, self->y - height - 2.0f * margin);
    }
}

// ---------------------------------------------------------------------------
// Paths.

void F_PathStart(RValue&, CInstance* self, CInstance*, int, RValue* args) {
    if (!IsInstanceObject(self)) {
        RaiseRuntimeError("path_start :: function cannot be called from outside the scope of an instance");
        return;
    }
    const int32_t path = GetArgRefIndex(args, 0, kRefTypePath, Path_Count(), nullptr, false, false);
    const float speed = GetArgFloat(args, 1);
    const int32_t endAction = GetArgInt32(args, 2);
    const bool absolute = GetArgBool(args, 3);
    self->StartPath(path, speed, 1.0f, 0.0f, !absolute, endAction);
}

void F_PathEnd(RValue&, CInstance* self, CInstance*, int, RValue*) {
    if (!IsInstanceObject(self)) {
        RaiseRuntimeError("path_end :: function cannot be called from outside the scope of an instance");
        return;
    }
    self->StartPath(-1, 0.0f, 1.0f, 0.0f, false, 0);
}

// ---------------------------------------------------------------------------
// Planners.

void F_MpLinearStep(RValue& result, CInstance* self, CInstance*, int, RValue* args) {
    if (ReportNotSelf(self)) return;
    SetTruth(result, GetMotionPlanning().LinearStep(self, GetArgFloat(args, 0), GetArgFloat(args, 1),
                                                    GetArgFloat(args, 2), kTargetAll, GetArgBool(args, 3)));
}

void F_MpLinearPath(RValue& result, CInstance* self, CInstance*, int, RValue* args) {
    int32_t path = -1;
    if (!PathArgumentExists(args, 0, &path) || ReportNotSelf(self)) return;
    SetTruth(result, GetMotionPlanning().LinearPath(self, path, GetArgFloat(args, 1), GetArgFloat(args, 2),
                                                    GetArgFloat(args, 3), kTargetAll, GetArgBool(args, 4)));
}

void F_MpLinearStepObject(RValue& result, CInstance* self, CInstance*, int, RValue* args) {
    if (ReportNotSelf(self)) return;
    SetTruth(result, GetMotionPlanning().LinearStep(self, GetArgFloat(args, 0), GetArgFloat(args, 1),
                                                    GetArgFloat(args, 2), GetArgInt32(args, 3), true));
}

void F_MpLinearPathObject(RValue& result, CInstance* self, CInstance*, int, RValue* args) {
    int32_t path = -1;
    if (!PathArgumentExists(args, 0, &path) || ReportNotSelf(self)) return;
    SetTruth(result, GetMotionPlanning().LinearPath(self, path, GetArgFloat(args, 1), GetArgFloat(args, 2),
                                                    GetArgFloat(args, 3), GetArgInt32(args, 4), true));
}

void F_MpPotentialSettings(RValue&, CInstance*, CInstance*, int, RValue* args) {
    GetMotionPlanning().PotentialSettings(GetArgFloat(args, 0), GetArgFloat(args, 1), GetArgFloat(args, 2),
                                          GetArgBool(args, 3));
}

void F_MpPotentialStep(RValue& result, CInstance* self, CInstance*, int, RValue* args) {
    if (ReportNotSelf(self)) return;
    SetTruth(result,
             GetMotionPlanning().PotentialStep(self, GetArgFloat(args, 0), GetArgFloat(args, 1),
                                               GetArgFloat(args, 2), kTargetAll, GetArgBool(args, 3)));
}

void F_MpPotentialPath(RValue& result, CInstance* self, CInstance*, int, RValue* args) {
    int32_t path = -1;
    if (!PathArgumentExists(args, 0, &path) || ReportNotSelf(self)) return;
    SetTruth(result, GetMotionPlanning().PotentialPath(self, path, GetArgFloat(args, 1), GetArgFloat(args, 2),
                                                       GetArgFloat(args, 3), GetArgFloat(args, 4), kTargetAll,
                                                       GetArgBool(args, 5)));
}

void F_MpPotentialStepObject(RValue& result, CInstance* self, CInstance*, int, RValue* args) {
    if (ReportNotSelf(self)) return;
    SetTruth(result, GetMotionPlanning().PotentialStep(self, GetArgFloat(args, 0), GetArgFloat(args, 1),
                                                       GetArgFloat(args, 2), GetArgInt32(args, 3), true));
}

void F_MpPotentialPathObject(RValue& result, CInstance* self, CInstance*, int, RValue* args) {
    int32_t path = -1;
    if (!PathArgumentExists(args, 0, &path) || ReportNotSelf(self)) return;
    SetTruth(result, GetMotionPlanning().PotentialPath(self, path, GetArgFloat(args, 1), GetArgFloat(args, 2),
                                                       GetArgFloat(args, 3), GetArgFloat(args, 4),
                                                       GetArgInt32(args, 5), true));
}

// ---------------------------------------------------------------------------
// Grids.

void F_MpGridCreate(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const int32_t left = GetArgInt32(args, 0), top = GetArgInt32(args, 1);
    const int32_t hcells = GetArgInt32(args, 2), vcells = GetArgInt32(args, 3);
    const int32_t cellWidth = GetArgInt32(args, 4), cellHeight = GetArgInt32(args, 5);
    SetReal(result, -1);
    if (int64_t{std::max(hcells, 1)} * std::max(vcells, 1) > kMaxGridCells) {
        RaiseRuntimeError("mp_grid_create() - a grid of %d x %d cells is past the limit of %lld cells",
                          hcells, vcells, static_cast<long long>(kMaxGridCells));
        return;
    }
    SetReal(result, GetMotionPlanning().GridCreate(left, top, hcells, vcells, cellWidth, cellHeight));
}

void F_MpGridDestroy(RValue&, CInstance*, CInstance*, int, RValue* args) {
    GetMotionPlanning().GridDestroy(GetArgInt32(args, 0));
}

void F_MpGridClearAll(RValue&, CInstance*, CInstance*, int, RValue* args) {
    GetMotionPlanning().GridClearAll(GetArgInt32(args, 0));
}

void F_MpGridClearCell(RValue&, CInstance*, CInstance*, int, RValue* args) {
    GetMotionPlanning().GridClearCell(GetArgInt32(args, 0), GetArgInt32(args, 1), GetArgInt32(args, 2));
}

void F_MpGridClearRectangle(RValue&, CInstance*, CInstance*, int, RValue* args) {
    GetMotionPlanning().GridClearRectangle(GetArgInt32(args, 0), GetArgInt32(args, 1), GetArgInt32(args, 2),
                                           GetArgInt32(args, 3), GetArgInt32(args, 4));
}

void F_MpGridAddCell(RValue&, CInstance*, CInstance*, int, RValue* args) {
    GetMotionPlanning().GridAddCell(GetArgInt32(args, 0), GetArgInt32(args, 1), GetArgInt32(args, 2));
}

void F_MpGridGetCell(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetReal(result, GetMotionPlanning().GridGetCell(GetArgInt32(args, 0), GetArgInt32(args, 1),
                                                    GetArgInt32(args, 2)));
}

void F_MpGridAddRectangle(RValue&, CInstance*, CInstance*, int, RValue* args) {
    GetMotionPlanning().GridAddRectangle(GetArgInt32(args, 0), GetArgInt32(args, 1), GetArgInt32(args, 2),
                                         GetArgInt32(args, 3), GetArgInt32(args, 4));
}

void F_MpGridAddInstances(RValue&, CInstance* self, CInstance* other, int, RValue* args) {
    const int32_t id = GetArgInt32(args, 0);
    const int32_t target = GetArgInt32(args, 1);
    const bool precise = GetArgBool(args, 2);
    IMotionPlanning& planning = GetMotionPlanning();
    CInstanceIterator iterator;
    for (iterator.Begin(target, self, other, false); CInstance* instance = iterator.Current();
         iterator.Next())
        // Self or other may be a struct or the global object.
        if (IsInstanceObject(instance) && instance->IsAlive())
            planning.GridAddInstances(id, instance, precise);
}

void F_MpGridPath(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    int32_t path = -1;
    if (!PathArgumentExists(args, 1, &path)) return;
    SetTruth(result, GetMotionPlanning().GridPath(GetArgInt32(args, 0), path, GetArgInt32(args, 2),
                                                  GetArgInt32(args, 3), GetArgInt32(args, 4),
                                                  GetArgInt32(args, 5), GetArgBool(args, 6)));
}

void F_MpGridDraw(RValue&, CInstance*, CInstance*, int, RValue* args) {
    GetMotionPlanning().GridDraw(GetArgInt32(args, 0));
}

void F_MpGridToDsGrid(RValue&, CInstance*, CInstance*, int argc, RValue* rawArgs) {
    // Registered with one argument; the second is read when given.
    ArgsAtLeast<2> padded(argc, rawArgs);
    RValue* args = padded.Get();
    GetMotionPlanning().GridToDsGrid(GetArgInt32(args, 0), GetArgInt32(args, 1));
}

namespace {} // namespace
