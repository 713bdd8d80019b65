// The place and position built-ins over the place tests and point searches
// (InstanceQueries.h), the position commands (InstanceCommands.h) and the
// collision target dispatch (CollisionBuiltins.h), and the geometry tests.
#include "Objects/PlaceBuiltins.h"

#include "Core/Conversion.h"
#include "Objects/CollisionBuiltins.h"
#include "Objects/CollisionShapes.h"
#include "Objects/Instance.h"
#include "Objects/InstanceCommands.h"
#include "Objects/InstanceQueries.h"
#include "Objects/TilemapCollisionHost.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

void SetTruth(RValue& result, bool truth) {
    result.AssignInt(truth ? 1 : 0);
}

// The mask drops the flag bits before the kind is compared. A reference (VALUE_REF) does not count
// as a number here.
bool IsNumber(const RValue& value) {
    const uint32_t kind = value.kind & KIND_MASK;
    return kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64 || kind == VALUE_BOOL;
}

int32_t IdOf(const CInstance* instance) {
    return AsInstanceCore(instance)->m_id;
}

// -1 and -2 as self's and other's id when there is one.
int32_t ResolveSelfOther(int32_t target, CInstance* self, CInstance* other) {
    // Any other target comes back unchanged, and so does -1 or -2 when the instance it names is
    // not there.
    if (target == kTargetSelf && IsInstanceObject(self)) return IdOf(self);
    if (target == kTargetOther && IsInstanceObject(other)) return IdOf(other);
    return target;
}

// position_meeting's test: the precise point search over every space.
struct MeetingShape final : CollisionShape {
    // Borrowed pointers: F_PositionMeeting builds the shape as a temporary for a single dispatch.
    CInstance* self;
    CInstance* other;
    float x, y;
    MeetingShape(CInstance* s, CInstance* o, float px, float py) : self(s), other(o), x(px), y(py) {}
    CInstance* Instances(int32_t target, CDS_List* list) const override {
        return FindInstanceAtPoint(self, x, y, ResolveSelfOther(target, self, other), true, false, list);
    }
    bool Tilemap(const RValue& tilemap, CDS_List* list) const override {
        return GetTilemapCollisionHost().PointPlace(x, y, tilemap, list);
    }
};

// The four corners of (x1, y1)-(x2, y2) as given.
void Corners(float x1, float y1, float x2, float y2, CollisionPoint out[4]) {
    out[0] = {x1, y1};
    out[1] = {x2, y1};
    out[2] = {x2, y2};
    out[3] = {x1, y2};
}

// The projections of the triangle and the rectangle's corners on the axis
// are apart (touching counts as apart).
bool SeparatedOn(CollisionPoint axis, const CollisionPoint triangle[3], const CollisionPoint corners[4]) {
    // Only the order of the four ends matters, so the axis need not have unit length. A triangle
    // over 0 to 4 and a rectangle over 4 to 9 are apart, since rectMin 4 >= triMax 4.
    float triMin = 0.0f, triMax = 0.0f, rectMin = 0.0f, rectMax = 0.0f;
    ProjectPoints(triangle, 3, axis, &triMin, &triMax);
    ProjectPoints(corners, 4, axis, &rectMin, &rectMax);
    return triMin >= rectMax || rectMin >= triMax;
}

} // namespace

void F_PlaceEmpty(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    const float x = GetArgFloat(args, 0), y = GetArgFloat(args, 1);
    // A caller that is no instance gets true here and in F_PlaceFree, but false in F_PlaceMeeting.
    // The return also keeps self from being used below.
    if (ReportNotSelf(self)) {
        SetTruth(result, true);
        return;
    }
    // With a third argument only that target is tested, and -1 from CollideHandle means nothing
    // was hit; without one the test runs against kTargetAll.
    if (argc > 2) {
        SetTruth(result, self->CollideHandle(x, y, args[2]) == -1);
        return;
    }
    SetTruth(result, self->PlaceEmpty(x, y, kTargetAll));
}

void F_PlaceFree(RValue& result, CInstance* self, CInstance*, int, RValue* args) {
    const float x = GetArgFloat(args, 0), y = GetArgFloat(args, 1);
    // The order matters: self is used only once ReportNotSelf has returned false.
    SetTruth(result, ReportNotSelf(self) || self->PlaceFree(x, y));
}

void F_PlaceMeeting(RValue& result, CInstance* self, CInstance* other, int, RValue* args) {
    const float x = GetArgFloat(args, 0), y = GetArgFloat(args, 1);
    // A reference into args, so an id assigned below is what CollideHandle receives. Targets that
    // are not numbers pass through as they are.
    RValue& target = args[2];
    if (IsNumber(target)) {
        const int32_t number = GetArgInt32(args, 2);
        const int32_t resolved = ResolveSelfOther(number, self, other);
        // Written only when the number changed, so an ordinary target keeps its original kind.
        if (resolved != number) target.AssignInt(resolved);
    }
    SetTruth(result, !ReportNotSelf(self) && self->CollideHandle(x, y, target) != -1);
}

void F_PlaceSnapped(RValue& result, CInstance* self, CInstance*, int, RValue* args) {
    const double hsnap = GetArgReal(args, 0), vsnap = GetArgReal(args, 1);
    if (ReportNotSelf(self)) {
        SetTruth(result, false);
        return;
    }
    // True when the position lies 0.001 or more from the nearest multiple of snap. For 33 and snap
    // 16, rint(2.0625) is 2, the multiple is 32 and the distance 1, so it is off. A snap of 0 or
    // less skips that axis and avoids the division by zero.
    const auto off = [](double position, double snap) {
        return snap > 0.0 && std::fabs(position - std::rint(position / snap) * snap) >= 0.001;
    };
    SetTruth(result, !off(self->x, hsnap) && !off(self->y, vsnap));
}

void F_PointInCircle(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const float dx = GetArgFloat(args, 0) - GetArgFloat(args, 2);
    const float dy = GetArgFloat(args, 1) - GetArgFloat(args, 3);
    // The rim counts as inside: an offset of (3, 4) is 5 away and passes for radius 5.
    SetTruth(result, std::sqrt(dx * dx + dy * dy) <= GetArgFloat(args, 4));
}

void F_PointInRectangle(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const float px = GetArgFloat(args, 0), py = GetArgFloat(args, 1);
    const float x1 = GetArgFloat(args, 2), y1 = GetArgFloat(args, 3);
    const float x2 = GetArgFloat(args, 4), y2 = GetArgFloat(args, 5);
    // All four edges count as inside. The corners are not sorted, so x1 = 10 with x2 = 0 lets no
    // point through.
    SetTruth(result, x1 <= px && px <= x2 && y1 <= py && py <= y2);
}

void F_PointInTriangle(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetTruth(result, PointInTriangle(GetArgReal(args, 0), GetArgReal(args, 1), GetArgReal(args, 2),
                                     GetArgReal(args, 3), GetArgReal(args, 4), GetArgReal(args, 5),
                                     GetArgReal(args, 6), GetArgReal(args, 7)));
}

void F_RectangleInRectangle(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    // s is the first rectangle and d the second, each as left, top, right, bottom after the
    // sorting below.
    float s[4], d[4];
    for (int i = 0; i < 4; ++i) {
        s[i] = GetArgFloat(args, i);
        d[i] = GetArgFloat(args, i + 4);
    }
    // r points at the arrays themselves, so the swaps reorder s and d in place.
    for (float* r : {s, d}) {
        if (r[0] > r[2]) std::swap(r[0], r[2]);
        if (r[1] > r[3]) std::swap(r[1], r[3]);
    }
    // Containment comes first because a contained rectangle would also pass the overlap test. An s
    // spanning 2 to 4 inside a d spanning 0 to 10 gives 1; with the two exchanged the answer is 2.
    if (s[0] >= d[0] && s[2] <= d[2] && s[1] >= d[1] && s[3] <= d[3]) {
        result.AssignInt(1);
        return;
    }
    // Closed rectangles meet exactly when a corner of one lies in the other
    // or their edges cross: their extents overlap on both axes.
    result.AssignInt(s[0] <= d[2] && d[0] <= s[2] && s[1] <= d[3] && d[1] <= s[3] ? 2 : 0);
}

void F_RectangleInCircle(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const float sx1 = GetArgFloat(args, 0), sy1 = GetArgFloat(args, 1);
    const float sx2 = GetArgFloat(args, 2), sy2 = GetArgFloat(args, 3);
    const float cx = GetArgFloat(args, 4), cy = GetArgFloat(args, 5), r = GetArgFloat(args, 6);
    // Squared distances are compared throughout, which needs no square root.
    const float r2 = r * r;
    const auto within = [&](float px, float py) {
        const float dx = px - cx, dy = py - cy;
        return dx * dx + dy * dy <= r2;
    };
    // The centre clamped to the rectangle is the rectangle's nearest point to it, given sx1 <= sx2
    // and sy1 <= sy2. For (0, 0)-(10, 10) and centre (12, 5) that is (10, 5), 2 away, so radius 1
    // gives 0.
    const float nx = std::min(sx2, std::max(sx1, cx)), ny = std::min(sy2, std::max(sy1, cy));
    const float ndx = nx - cx, ndy = ny - cy;
    if (ndx * ndx + ndy * ndy > r2) {
        result.AssignInt(0);
        return;
    }
    // A circle is convex, so four corners within it put the whole rectangle inside. Otherwise the
    // answer is 2, also when the circle lies wholly inside the rectangle.
    const bool all = within(sx1, sy1) && within(sx2, sy1) && within(sx2, sy2) && within(sx1, sy2);
    result.AssignInt(all ? 1 : 2);
}

void F_RectangleInTriangle(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    double v[10];
    for (int i = 0; i < 10; ++i)
        v[i] = GetArgReal(args, i);
    const double cornersX[4] = {v[0], v[2], v[2], v[0]}, cornersY[4] = {v[1], v[1], v[3], v[3]};
    int inside = 0;
    for (int i = 0; i < 4; ++i)
        if (PointInTriangle(cornersX[i], cornersY[i], v[4], v[5], v[6], v[7], v[8], v[9])) ++inside;
    // The triangle is convex, so four corners inside mean the whole rectangle is; one to three
    // mean a partial overlap.
    if (inside > 0) {
        result.AssignInt(inside == 4 ? 1 : 2);
        return;
    }
    // With no corner inside, the shapes can still overlap, as when the triangle lies within the
    // rectangle or only edges cross. The separating axis test below settles that.
    CollisionPoint corners[4];
    Corners(static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2]),
            static_cast<float>(v[3]), corners);
    const CollisionPoint triangle[3] = {{static_cast<float>(v[4]), static_cast<float>(v[5])},
                                        {static_cast<float>(v[6]), static_cast<float>(v[7])},
                                        {static_cast<float>(v[8]), static_cast<float>(v[9])}};
    // The rectangle's sides are parallel to the axes, so these two directions cover all its edge
    // normals.
    if (SeparatedOn({0.0f, 1.0f}, triangle, corners) || SeparatedOn({1.0f, 0.0f}, triangle, corners)) {
        result.AssignInt(0);
        return;
    }
    for (int i = 0; i < 3; ++i) {
        const CollisionPoint& a = triangle[i];
        const CollisionPoint& b = triangle[(i + 1) % 3];
        // The edge turned by a right angle: from (0, 0) to (4, 0) the axis is (0, 4).
        if (SeparatedOn({-(b.y - a.y), b.x - a.x}, triangle, corners)) {
            result.AssignInt(0);
            return;
        }
    }
    // No edge normal of either convex shape parts them, so they overlap.
    result.AssignInt(2);
}

void F_PositionEmpty(RValue& result, CInstance* self, CInstance*, int, RValue* args) {
    const float x = GetArgFloat(args, 0), y = GetArgFloat(args, 1);
    // This works without a calling instance, which is then given space 0.
    const int32_t space = IsInstanceObject(self) ? self->GetCollisionSpace() : 0;
    SetTruth(result, !AnyInstanceAtPosition(x, y, space, kTargetAll));
}

void F_PositionMeeting(RValue& result, CInstance* self, CInstance* other, int, RValue* args) {
    const float x = GetArgFloat(args, 0), y = GetArgFloat(args, 1);
    // Starts as a real, so the check at the end sees a hit only if the dispatch has stored a
    // reference here.
    RValue hit = MakeRealValue(0.0);
    TestCollisionTarget(
        args[2], "position_meeting being called with handle that isn't a tilemap, instance or object %d\n",
        MeetingShape(self, other, x, y), nullptr, &hit);
    SetTruth(result, (hit.kind & KIND_MASK) == VALUE_REF);
}

// Neither the caller nor the result is touched; only the point counts.
void F_PositionDestroy(RValue&, CInstance*, CInstance*, int, RValue* args) {
    DestroyInstancesAtPosition(GetArgFloat(args, 0), GetArgFloat(args, 1));
}

void F_PositionChange(RValue&, CInstance*, CInstance*, int, RValue* args) {
    PositionChange(GetArgFloat(args, 0), GetArgFloat(args, 1), GetArgInt32(args, 2), GetArgBool(args, 3));
}
