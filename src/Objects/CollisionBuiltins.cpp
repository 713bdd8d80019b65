// The collision built-ins and the instance_place and instance_position
// built-ins over the instance searches (InstanceQueries.h) and the tilemap
// tests (TilemapCollisionHost.h). Each built-in reads its arguments, describes
// its shape as a CollisionShape and hands the target to the one dispatch;
// the list forms collect into a temporary list and copy it to the caller's.
#include "Objects/CollisionBuiltins.h"

#include "Core/Conversion.h"
#include "Core/Error.h"
#include "Core/Main.h"
#include "Core/ValueArray.h"
#include "Data/DSContainers.h"
#include "Data/DSHandles.h"
#include "Objects/Instance.h"
#include "Objects/InstanceQueries.h"
#include "Objects/TilemapCollisionHost.h"

#include <algorithm>
#include <vector>

namespace {

// What the single forms give when nothing is hit.
constexpr int32_t kNoInstance = -4;

void SetNoInstance(RValue& result) {
    result.AssignInt(kNoInstance);
}

// The result is a reference made from the instance's id, not its pointer. The instance must not be
// null.
void SetInstanceResult(RValue& value, const CInstance* instance) {
    SetReference(value, kRefTypeInstance, AsInstanceCore(instance)->m_id);
}

// Space 0 stands in when the caller is not an instance, so self is not dereferenced there.
int32_t SpaceOf(CInstance* self) {
    return IsInstanceObject(self) ? self->GetCollisionSpace() : 0;
}

// Tries one target value: a tilemap reference through the tilemap test,
// anything else as a number through the instance search. True when the walk
// ends (a hit without a list).
bool TestOne(const RValue& value, bool tilemap, const CollisionShape& shape, CDS_List* list, RValue* first) {
    if (tilemap) {
        // With a list the hits go into it and the answer stays false, so an array walk goes on to
        // its last element. Without one, first must be set and receives the tilemap reference
        // itself.
        if (!shape.Tilemap(value, list) || list != nullptr) return false;
        first->AssignFrom(value);
        return true;
    }
    // The value is read as a one-element argument array, so numbers and instance or object
    // references share one conversion.
    CInstance* hit = shape.Instances(GetArgInt32(&value, 0), list);
    if (hit == nullptr || list != nullptr) return false;
    SetInstanceResult(*first, hit);
    return true;
}

// The single and list forms of one shape: the single form's result is the
// first hit or -4; the list form's the number of hits, copied to the caller's
// list sorted from (sx, sy) when ordered.
void SingleForm(RValue& result, const RValue& target, const char* badType, const CollisionShape& shape) {
    // Set up front because the dispatch writes the result only on a hit.
    SetNoInstance(result);
    TestCollisionTarget(target, badType, shape, nullptr, &result);
}

void ListForm(RValue& result, const RValue& target, const char* badType, const CollisionShape& shape,
              int32_t listIndex, bool ordered, float sx, float sy) {
    // Looked up before any searching: an unknown list ends the call with no test made and the
    // result untouched.
    CDS_List* list = FindDsList(listIndex);
    if (list == nullptr) return;
    // Hits are gathered apart from the caller's list, so the count covers this call alone and
    // sorting leaves the caller's earlier items where they are. With 3 items already there and 2
    // hits, the result is 2 and the list grows to 5.
    CDS_List temporary;
    TestCollisionTarget(target, badType, shape, &temporary, nullptr);
    result.AssignInt(temporary.GetCount());
    FillCollisionResultList(&temporary, list, sx, sy, ordered);
}

// --- Shapes

struct PointShape final : CollisionShape {
    CInstance* self;
    float x, y;
    bool precise, notMe;
    PointShape(CInstance* s, float px, float py, bool p, bool n)
        : self(s), x(px), y(py), precise(p), notMe(n) {}
    // Unlike PositionShape, this passes self on, because notMe needs to know whom to leave out.
    CInstance* Instances(int32_t target, CDS_List* list) const override {
        return FindInstanceAtPoint(self, x, y, target, precise, notMe, list);
    }
    bool Tilemap(const RValue& tilemap, CDS_List* list) const override {
        return GetTilemapCollisionHost().PointPlace(x, y, tilemap, list);
    }
};

enum class AreaKind { kRectangle, kEllipse, kLine };

struct AreaShape final : CollisionShape {
    AreaKind kind;
    CInstance* self;
    float x1, y1, x2, y2;
    bool precise, notMe;
    AreaShape(AreaKind k, CInstance* s, float ax, float ay, float bx, float by, bool p, bool n)
        : kind(k), self(s), x1(ax), y1(ay), x2(bx), y2(by), precise(p), notMe(n) {}
    CInstance* Instances(int32_t target, CDS_List* list) const override {
        // The line case leaves the switch for the return after it, so every path returns a value.
        // Rectangle and line take the caller's collision space as an argument; the ellipse search
        // gets only self.
        switch (kind) {
        case AreaKind::kRectangle:
            return FindInstanceInRectangle(self, x1, y1, x2, y2, SpaceOf(self), target, precise, notMe, list);
        case AreaKind::kEllipse:
            return FindInstanceInEllipse(self, x1, y1, x2, y2, target, precise, notMe, list);
        case AreaKind::kLine:
            break;
        }
        return FindInstanceOnLine(self, x1, y1, x2, y2, SpaceOf(self), target, precise, notMe, list);
    }
    bool Tilemap(const RValue& tilemap, CDS_List* list) const override {
        switch (kind) {
        case AreaKind::kRectangle:
            return GetTilemapCollisionHost().CollisionRect(x1, y1, x2, y2, tilemap, list, precise);
        case AreaKind::kEllipse:
            return GetTilemapCollisionHost().CollisionEllipse(x1, y1, x2, y2, tilemap, list, precise);
        case AreaKind::kLine:
            break;
        }
        return GetTilemapCollisionHost().CollisionLine(x1, y1, x2, y2, tilemap, list, precise);
    }
};

// The instance tried at (x, y): the place tests.
struct PlaceShape final : CollisionShape {
    // Has no precise or notMe flags, as the place built-ins take none. It may be built with a self
    // that is not an instance, because both tests check that before using it.
    CInstance* self;
    float x, y;
    PlaceShape(CInstance* s, float px, float py) : self(s), x(px), y(py) {}
    CInstance* Instances(int32_t target, CDS_List* list) const override {
        // Must come before the member call below; a caller that is not an instance counts as no
        // hit.
        if (ReportNotSelf(self)) return nullptr;
        return self->PlaceInstance(x, y, target, list);
    }
    bool Tilemap(const RValue& tilemap, CDS_List* list) const override {
        if (ReportNotSelf(self)) return false;
        return GetTilemapCollisionHost().InstancePlace(self, x, y, tilemap, list, true);
    }
};

// The precise point test in one collision space.
struct PositionShape final : CollisionShape {
    // Keeps the space as a number instead of self, so the test also works when the caller is not
    // an instance.
    float x, y;
    int32_t space;
    PositionShape(float px, float py, int32_t s) : x(px), y(py), space(s) {}
    CInstance* Instances(int32_t target, CDS_List* list) const override {
        return FindInstanceAtPosition(x, y, space, target, list);
    }
    bool Tilemap(const RValue& tilemap, CDS_List* list) const override {
        return GetTilemapCollisionHost().PointPlace(x, y, tilemap, list);
    }
};

// The shape built-ins' arguments after the shape's own: obj, prec, notme
// and, for the list forms, list and ordered.
struct ShapeArgs {
    // Points into the argument array, so it must not outlive that array.
    const RValue* target;
    bool precise;
    bool notMe;
};
// at is the index of obj, with prec and notme right behind it. A rectangle passes 4 and so reads
// 4, 5 and 6.
ShapeArgs ReadShapeArgs(CInstance* self, const RValue* args, int at) {
    // notme is dropped when the caller is not an instance, since there is then nobody to exclude.
    return ShapeArgs{&args[at], GetArgBool(args, at + 1), GetArgBool(args, at + 2) && IsInstanceObject(self)};
}

// The collision built-ins are registered for any number of arguments; each
// reads its arguments through an array padded to the count it reads, so a
// missing one is undefined and a full call is read in place.

constexpr const char* kCollisionTestBadType =
    "Collision test being called with handle that isn't a tilemap, instance or object %d\n";

// collision_rectangle, _ellipse, _line and their lists: (x1, y1, x2, y2,
// obj, prec, notme[, list, ordered]).
void AreaBuiltin(RValue& result, CInstance* self, RValue* args, AreaKind kind, bool listForm,
                 const char* badType) {
    const float x1 = GetArgFloat(args, 0), y1 = GetArgFloat(args, 1);
    const float x2 = GetArgFloat(args, 2), y2 = GetArgFloat(args, 3);
    const ShapeArgs shape = ReadShapeArgs(self, args, 4);
    const AreaShape area(kind, self, x1, y1, x2, y2, shape.precise, shape.notMe);
    if (!listForm) {
        SingleForm(result, *shape.target, badType, area);
        return;
    }
    // The line sorts from its start, the others from the rectangle's centre.
    const bool fromStart = kind == AreaKind::kLine;
    // The list and ordered follow the seven shape arguments, at 7 and 8. A rectangle from (0, 0)
    // to (10, 20) sorts its hits from (5, 10), while a line between the same points sorts from (0,
    // 0).
    ListForm(result, *shape.target, badType, area, GetArgInt32(args, 7), GetArgBool(args, 8),
             fromStart ? x1 : (x1 + x2) / 2.0f, fromStart ? y1 : (y1 + y2) / 2.0f);
}

// collision_point and collision_circle: (x, y[, r], obj, prec, notme[, list,
// ordered]); the circle is the ellipse in its square.
void CentredBuiltin(RValue& result, CInstance* self, RValue* args, bool circle, bool listForm,
                    const char* badType) {
    const float x = GetArgFloat(args, 0), y = GetArgFloat(args, 1);
    // The radius pushes the later arguments one place on, so obj is at 3 for a circle and at 2 for
    // a point.
    const int at = circle ? 3 : 2;
    const ShapeArgs shape = ReadShapeArgs(self, args, at);
    const float r = circle ? GetArgFloat(args, 2) : 0.0f;
    const PointShape point(self, x, y, shape.precise, shape.notMe);
    // A circle at (50, 40) with radius 10 becomes the ellipse from (40, 30) to (60, 50). For a
    // point it is built with radius 0 and not used.
    const AreaShape ellipse(AreaKind::kEllipse, self, x - r, y - r, x + r, y + r, shape.precise, shape.notMe);
    // The cast gives both branches the common base type, so the reference binds to one of the two
    // locals without a copy. Both live to the end of this function, longer than the test needs.
    const CollisionShape& tests = circle ? static_cast<const CollisionShape&>(ellipse) : point;
    // List and ordered sit at at + 3 and at + 4: 5 and 6 for a point, 6 and 7 for a circle. These
    // set the padded counts of 7 and 8 in the list built-ins.
    if (!listForm)
        SingleForm(result, *shape.target, badType, tests);
    else
        ListForm(result, *shape.target, badType, tests, GetArgInt32(args, at + 3), GetArgBool(args, at + 4),
                 x, y);
}

} // namespace

// Accepts an array, a reference or a plain number. Exactly one of list and first is expected: list
// collects every hit, first takes the earliest one and is left alone when nothing is hit, so the
// caller sets its default.
void TestCollisionTarget(const RValue& target, const char* badType, const CollisionShape& shape,
                         CDS_List* list, RValue* first) {
    const uint32_t kind = target.kind & KIND_MASK;
    if (kind == VALUE_ARRAY) {
        const ValueArray* array = target.pArray;
        if (array == nullptr) return;
        // Elements are tried in array order, so without a list an earlier element wins even if a
        // later one is nearer. Each is either a tilemap reference or read as a number; the
        // reference type check below applies only to a single target.
        for (int32_t i = 0; i < array->length; ++i) {
            const RValue& element = array->items[i];
            if (TestOne(element, IsTilemapRef(element), shape, list, first)) return;
        }
        return;
    }
    if (kind == VALUE_REF) {
        const uint32_t type = ReferenceTypeOf(target);
        if (type == kRefTypeTilemap) {
            TestOne(target, true, shape, list, first);
            return;
        }
        // Other reference types, such as a list or buffer handle, raise the error, with the type
        // number filling the %d in the message.
        if (type != kRefTypeInstance && type != kRefTypeObject)
            RaiseRuntimeError(badType, static_cast<int>(type));
    }
    TestOne(target, false, shape, list, first);
}

// Gives -1, 0 or 1. Equal distances give 0, which lets the stable sort keep such hits in the order
// they were found.
int CompareByDistance(double a, double b) {
    if (a < b) return -1;
    return a > b ? 1 : 0;
}

// Converts the raw search hits into script values and appends them to list. Instances arrive as
// bare pointers and tilemaps as references, so the temporary list must be copied while those
// instances still exist.
void FillCollisionResultList(CDS_List* temporary, CDS_List* list, float x, float y, bool ordered) {
    const int32_t count = temporary->GetCount();
    if (count == 0) return;
    struct Entry {
        RValue reference;
        double distance;
    };
    std::vector<Entry> entries(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        const RValue& item = *temporary->GetItem(i);
        Entry& entry = entries[static_cast<size_t>(i)];
        // Stays 0 for a tilemap whose position is not obtained, which puts it ahead of hits
        // further away in an ordered list.
        entry.distance = 0.0;
        if ((item.kind & KIND_MASK) == VALUE_PTR) {
            const auto* instance = static_cast<const CInstance*>(item.ptr);
            SetInstanceResult(entry.reference, instance);
            const double dx = static_cast<double>(instance->x) - x, dy = static_cast<double>(instance->y) - y;
            // Squared distances sort the same as real ones, so no root is taken. From (0, 0), an
            // instance at (3, 4) gets 25 and a tilemap at (6, 0) gets 36, so the instance comes
            // first.
            entry.distance = dx * dx + dy * dy;
        } else {
            entry.reference = item;
            float tx = 0.0f, ty = 0.0f;
            // The position matters only for sorting, so the host is not asked for it in the
            // unordered form.
            if (ordered && GetTilemapCollisionHost().Position(item, &tx, &ty)) {
                const double dx = static_cast<double>(tx) - x, dy = static_cast<double>(ty) - y;
                entry.distance = dx * dx + dy * dy;
            }
        }
    }
    // Unordered results keep the order in which the search delivered them.
    if (ordered)
        std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
            return CompareByDistance(a.distance, b.distance) < 0;
        });
    for (const Entry& entry : entries)
        list->Add(&entry.reference);
}

// Gives the hit packed as the reference's 64-bit value, or -1 for none, so callers can pass it on
// without an RValue.
int64_t CInstance::CollideHandle(float px, float py, const RValue& target) {
    if (ReportNotSelf(this)) return -1;
    // Starts as a real number, so the kind alone tells a hit from a miss: the dispatch replaces it
    // with a reference only when something is found.
    RValue hit = MakeRealValue(-1.0);
    TestCollisionTarget(target, kCollisionTestBadType, PlaceShape(this, px, py), nullptr, &hit);
    return (hit.kind & KIND_MASK) == VALUE_REF ? hit.v64 : -1;
}

void F_CollisionPoint(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    // Five values are read: x, y, obj, prec and notme.
    PaddedArguments padded(argc, args, 5);
    args = padded.Args();
    CentredBuiltin(result, self, args, false, false,
                   "collision_point being called with handle that isn't a tilemap, instance or object %d\n");
}

void F_CollisionPointList(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    PaddedArguments padded(argc, args, 7);
    args = padded.Args();
    CentredBuiltin(
        result, self, args, false, true,
        "collision_point_list being called with handle that isn't a tilemap, instance or object %d\n");
}

void F_CollisionRectangle(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    // Seven values: four coordinates, obj, prec and notme. The list form pads to 9 for list and
    // ordered.
    PaddedArguments padded(argc, args, 7);
    args = padded.Args();
    AreaBuiltin(result, self, args, AreaKind::kRectangle, false,
                "collision_rectangle being called with handle that isn't a tilemap, instance or object %d\n");
}

void F_CollisionRectangleList(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    PaddedArguments padded(argc, args, 9);
    args = padded.Args();
    AreaBuiltin(
        result, self, args, AreaKind::kRectangle, true,
        "collision_rectangle_list being called with handle that isn't a tilemap, instance or object %d\n");
}

void F_CollisionCircle(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    // Six values, one more than the point form because of the radius.
    PaddedArguments padded(argc, args, 6);
    args = padded.Args();
    CentredBuiltin(result, self, args, true, false, kCollisionTestBadType);
}

void F_CollisionCircleList(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    PaddedArguments padded(argc, args, 8);
    args = padded.Args();
    CentredBuiltin(result, self, args, true, true, kCollisionTestBadType);
}

void F_CollisionEllipse(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    PaddedArguments padded(argc, args, 7);
    args = padded.Args();
    AreaBuiltin(result, self, args, AreaKind::kEllipse, false, kCollisionTestBadType);
}

void F_CollisionEllipseList(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    PaddedArguments padded(argc, args, 9);
    args = padded.Args();
    AreaBuiltin(result, self, args, AreaKind::kEllipse, true, kCollisionTestBadType);
}

void F_CollisionLine(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    // The same layout as the rectangle, but the two points are the ends of the line, so their
    // order decides where the list form sorts from.
    PaddedArguments padded(argc, args, 7);
    args = padded.Args();
    AreaBuiltin(result, self, args, AreaKind::kLine, false,
                "collision_line being called with handle that isn't a tilemap, instance or object %d\n");
}

void F_CollisionLineList(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    PaddedArguments padded(argc, args, 9);
    args = padded.Args();
    AreaBuiltin(result, self, args, AreaKind::kLine, true,
                "collision_line_list being called with handle that isn't a tilemap, instance or object %d\n");
}

void F_InstancePlace(RValue& result, CInstance* self, CInstance*, int, RValue* args) {
    const float x = GetArgFloat(args, 0), y = GetArgFloat(args, 1);
    // The check stands before the member call, so self is not used unless it is an instance. Bad
    // target types are reported with the general collision test message from CollideHandle.
    const int64_t handle = ReportNotSelf(self) ? -1 : self->CollideHandle(x, y, args[2]);
    if (handle < 0) {
        SetNoInstance(result);
        return;
    }
    // The old value must be released before its bits are overwritten, or a counted string or array
    // would keep its reference. The handle is then stored whole, so an instance or a tilemap comes
    // back as the reference that was hit.
    result.ReleaseIfCounted();
    result.v64 = handle;
    result.flags = 0;
    result.kind = VALUE_REF;
}

// Hits are ordered by distance from the tried position (x, y), not from where the instance stands
// now. If the caller is not an instance, both tests find nothing and the count is 0.
void F_InstancePlaceList(RValue& result, CInstance* self, CInstance*, int, RValue* args) {
    const float x = GetArgFloat(args, 0), y = GetArgFloat(args, 1);
    ListForm(result, args[2],
             "instance_place_list being called with handle that isn't a tilemap, instance or object %d\n",
             PlaceShape(self, x, y), GetArgInt32(args, 3), GetArgBool(args, 4), x, y);
}

// Searches in the caller's collision space, or in space 0 when there is no calling instance.
void F_InstancePosition(RValue& result, CInstance* self, CInstance*, int, RValue* args) {
    const float x = GetArgFloat(args, 0), y = GetArgFloat(args, 1);
    SingleForm(result, args[2],
               "instance_position being called with handle that isn't a tilemap, instance or object %d\n",
               PositionShape(x, y, SpaceOf(self)));
}

void F_InstancePositionList(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    const float x = GetArgFloat(args, 0), y = GetArgFloat(args, 1);
    // Registered with four arguments; ordered is read only when given.
    const bool ordered = argc > 4 && GetArgBool(args, 4);
    ListForm(result, args[2],
             "instance_position_list being called with handle that isn't a tilemap, instance or object %d\n",
             PositionShape(x, y, SpaceOf(self)), GetArgInt32(args, 3), ordered, x, y);
}
