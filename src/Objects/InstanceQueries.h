// The instance queries: which instances of a target lie at a point, in a
// shape, on a line, nearest or furthest from a point, and how many there
// are. The place tests are members of the record (CInstance::PlaceInstance
// and its kin, Instance.h).
//
// A target is kTargetAll (every instance), an instance id, or an object
// index (the object and its descendants); other negative numbers match
// nothing. The callers turn self and other into ids first. Only alive
// instances are candidates. With an output list every hit is appended to
// it as a pointer value and the result is the first hit; without one the
// first hit ends the search.
//
// A query walks a list (the room's active list, an object's instance list,
// one instance) or a collision tree (CollisionTrees.h); PrepareCollisionQuery
// decides which and indexes the target's instances on first use. Without
// collision trees (their null back end) every query walks lists.
//
// The object area's interface for the collision built-ins and the moves.
// Main thread only.
#pragma once

#include "Objects/CollisionRTree.h"
#include "Objects/CollisionShapes.h"

#include <cstdint>

class CDS_List;
class CInstance;
class CObjectResource;

// What PrepareCollisionQuery tells a query to walk.
inline constexpr int32_t kQueryMatchesNothing = -1;
inline constexpr int32_t kQueryWalkTree = 1;
inline constexpr int32_t kQueryWalkLists = 2;

// Decides the walk for the target (kQueryMatchesNothing, kQueryWalkTree or
// kQueryWalkLists) and gives the target's object record (null when it has
// none). A room whose trees are missing gets them first. All instances as
// target index every collidable instance for the rest of the game; an
// object target marks the object (and its descendants) as a collision
// target and indexes its instances, unless it has fewer instances than a
// tree is deep.
int32_t PrepareCollisionQuery(int32_t target, CObjectResource** record);

// Tries an instance at another place and puts it back when it goes out of
// scope: position and box (the box computed there, the collision tree
// untouched; the box-dirty flag as it was).
class PlaceTrial {
public:
    PlaceTrial(CInstance* self, float px, float py);
    ~PlaceTrial();
    PlaceTrial(const PlaceTrial&) = delete;
    PlaceTrial& operator=(const PlaceTrial&) = delete;

    // The tried box, sorted.
    RTreeRect Box() const;

private:
    // The instance's own place and box back, as they were before the trial.
    void Restore();

    CInstance* m_self;
    float m_x;
    float m_y;
    CollisionRect m_box;
    bool m_boxWasClean;
};

// Raises "current self is not an instance" and answers true when the
// instance is not one (the commands and queries on self start with it).
bool ReportNotSelf(const CInstance* instance);

// Shape queries; notMe leaves self out. The point and ellipse queries look
// at every collision space, the line and rectangle ones at one.
CInstance* FindInstanceAtPoint(CInstance* self, float x, float y, int32_t target, bool precise, bool notMe,
                               CDS_List* list);
CInstance* FindInstanceInEllipse(CInstance* self, float x1, float y1, float x2, float y2, int32_t target,
                                 bool precise, bool notMe, CDS_List* list);
CInstance* FindInstanceOnLine(CInstance* self, float x1, float y1, float x2, float y2, int32_t space,
                              int32_t target, bool precise, bool notMe, CDS_List* list);
CInstance* FindInstanceInRectangle(CInstance* self, float x1, float y1, float x2, float y2, int32_t space,
                                   int32_t target, bool precise, bool notMe, CDS_List* list);
// The precise point test in one collision space.
CInstance* FindInstanceAtPosition(float x, float y, int32_t space, int32_t target, CDS_List* list);
bool AnyInstanceAtPosition(float x, float y, int32_t space, int32_t target);

// The alive instance of the target (all instances or an object; null for
// an instance id) whose position is nearest to (furthest from) the point;
// of equal distances the first in list order.
CInstance* FindNearestInstance(float x, float y, int32_t target);
CInstance* FindFurthestInstance(float x, float y, int32_t target);

// The alive instances of the target. An object counts the instances whose
// object changed into it during this phase (under their new object only)
// and those whose activation changes at the end of the phase while still
// in the deactivated list.
int32_t CountInstances(int32_t target);
