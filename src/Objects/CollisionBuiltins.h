// The collision built-ins (collision_point .. collision_line_list), the
// instance_place and instance_position built-ins, and the target dispatch
// they share with the place built-ins (PlaceBuiltins.h).
//
// A target is a number (an instance id, an object index or all instances),
// an instance or object reference (used through its index), a tilemap
// reference, or an array of these tried in order. A single form answers an
// instance reference, the tilemap reference that was hit (the array element
// itself) or -4; a list form appends every hit to the caller's ds_list,
// optionally sorted by distance, and answers the number of hits.
//
// The object area's rows (ObjectBuiltins.cpp) list these routines in the
// game family's order. Main thread only, inside script code.
#pragma once

#include "Core/Function.h"

#include <cstdint>

class CDS_List;
class CInstance;

// The tests a target dispatch runs: the instance search for a numeric
// target and the tilemap test; with a list every hit is appended to it.
class CollisionShape {
public:
    virtual ~CollisionShape() = default;
    virtual CInstance* Instances(int32_t target, CDS_List* list) const = 0;
    virtual bool Tilemap(const RValue& tilemap, CDS_List* list) const = 0;
};

// Runs the shape over the target. Without a list the first hit ends the walk
// and *first becomes its instance or tilemap reference (untouched when
// nothing is hit); with a list every array element is tried and every hit is
// appended. A reference of another type than instance, object or tilemap
// raises badType (a format taking the type id) and is then read as a number.
void TestCollisionTarget(const RValue& target, const char* badType, const CollisionShape& shape,
                         CDS_List* list, RValue* first);

// Three-way order of two squared distances: -1, 0 or 1.
int CompareByDistance(double a, double b);

// Appends the temporary list's hits to the caller's list: instance pointers
// as instance references, tilemap references as they are; ordered sorts
// them by the squared distance of the instance's position (the tilemap's
// own position) from (x, y).
void FillCollisionResultList(CDS_List* temporary, CDS_List* list, float x, float y, bool ordered);

void F_CollisionPoint(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_CollisionPointList(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_CollisionRectangle(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_CollisionRectangleList(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_CollisionCircle(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_CollisionCircleList(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_CollisionEllipse(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_CollisionEllipseList(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_CollisionLine(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_CollisionLineList(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_InstancePlace(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_InstancePlaceList(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_InstancePosition(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_InstancePositionList(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
