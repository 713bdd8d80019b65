// The rows of the object area's built-ins and the distance built-ins.
#include "Objects/ObjectBuiltins.h"

#include "Core/Conversion.h"
#include "Core/Instance.h"
#include "Core/Main.h"
#include "Objects/CollisionBuiltins.h"
#include "Objects/Instance.h"
#include "Objects/InstanceBBox.h"
#include "Objects/InstanceBuiltins.h"
#include "Objects/MotionBuiltins.h"
#include "Objects/PlaceBuiltins.h"

#include <algorithm>
#include <cmath>

namespace {

// What the distance built-ins answer when nothing is near.
constexpr double kFarDistance = 1000000.0;

// Argument count -1 is any number.
constexpr BuiltinRow kObjectRows[] = {
    {"move_random", F_MoveRandom, 2},
    {"place_free", F_PlaceFree, 2},
    {"place_empty", F_PlaceEmpty, 2},
    {"place_meeting", F_PlaceMeeting, 3},
    {"place_snapped", F_PlaceSnapped, 2},
    {"move_snap", F_MoveSnap, 2},
    {"move_towards_point", F_MoveTowardsPoint, 3},
    {"move_contact_solid", F_MoveContactSolid, 2},
    {"move_contact_all", F_MoveContactAll, 2},
    {"move_outside_solid", F_MoveOutsideSolid, 2},
    {"move_outside_all", F_MoveOutsideAll, 2},
    {"move_and_collide", F_MoveAndCollide, 5},
    {"move_bounce_solid", F_MoveBounceSolid, 1},
    {"move_bounce_all", F_MoveBounceAll, 1},
    {"move_wrap", F_MoveWrap, 3},
    {"motion_set", F_MotionSet, 2},
    {"motion_add", F_MotionAdd, 2},
    {"distance_to_point", F_DistanceToPoint, 2},
    {"distance_to_object", F_DistanceToObject, 1},
    {"path_start", F_PathStart, 4},
    {"path_end", F_PathEnd, 0},
    {"mp_linear_step", F_MpLinearStep, 4},
    {"mp_linear_path", F_MpLinearPath, 5},
    {"mp_linear_step_object", F_MpLinearStepObject, 4},
    {"mp_linear_path_object", F_MpLinearPathObject, 5},
    {"mp_potential_settings", F_MpPotentialSettings, 4},
    {"mp_potential_step", F_MpPotentialStep, 4},
    {"mp_potential_path", F_MpPotentialPath, 6},
    {"mp_potential_step_object", F_MpPotentialStepObject, 4},
    {"mp_potential_path_object", F_MpPotentialPathObject, 6},
    {"mp_grid_create", F_MpGridCreate, 6},
    {"mp_grid_destroy", F_MpGridDestroy, 1},
    {"mp_grid_clear_all", F_MpGridClearAll, 1},
    {"mp_grid_clear_cell", F_MpGridClearCell, 3},
    {"mp_grid_clear_rectangle", F_MpGridClearRectangle, 5},
    {"mp_grid_add_cell", F_MpGridAddCell, 3},
    {"mp_grid_get_cell", F_MpGridGetCell, 3},
    {"mp_grid_add_rectangle", F_MpGridAddRectangle, 5},
    {"mp_grid_add_instances", F_MpGridAddInstances, 3},
    {"mp_grid_path", F_MpGridPath, 7},
    {"mp_grid_draw", F_MpGridDraw, 1},
    {"mp_grid_to_ds_grid", F_MpGridToDsGrid, 1},
    {"collision_point", F_CollisionPoint, -1},
    {"collision_point_list", F_CollisionPointList, -1},
    {"collision_rectangle", F_CollisionRectangle, -1},
    {"collision_rectangle_list", F_CollisionRectangleList, -1},
    {"collision_circle", F_CollisionCircle, -1},
    {"collision_circle_list", F_CollisionCircleList, -1},
    {"collision_ellipse", F_CollisionEllipse, -1},
    {"collision_ellipse_list", F_CollisionEllipseList, -1},
    {"collision_line", F_CollisionLine, -1},
    {"collision_line_list", F_CollisionLineList, -1},
    {"instance_find", F_InstanceFind, 2},
    {"instance_exists", F_InstanceExists, 1},
    {"instance_number", F_InstanceNumber, 1},
    {"instance_position", F_InstancePosition, 3},
    {"instance_position_list", F_InstancePositionList, 4},
    {"instance_nearest", F_InstanceNearest, 3},
    {"instance_furthest", F_InstanceFurthest, 3},
    {"instance_place", F_InstancePlace, 3},
    {"instance_place_list", F_InstancePlaceList, 5},
    {"instance_create_depth", F_InstanceCreateDepth, 4},
    {"instance_create_layer", F_InstanceCreateLayer, 4},
    {"instance_copy", F_InstanceCopy, 1},
    {"instance_change", F_InstanceChange, 2},
    {"instance_destroy", F_InstanceDestroy, -1},
    {"position_empty", F_PositionEmpty, 2},
    {"position_meeting", F_PositionMeeting, 3},
    {"position_destroy", F_PositionDestroy, 2},
    {"position_change", F_PositionChange, 4},
};

// The two region rows differ in count: deactivating takes six arguments, activating five.
constexpr BuiltinRow kInstanceActivationRows[] = {
    {"instance_deactivate_all", F_InstanceDeactivateAll, 1},
    {"instance_deactivate_object", F_InstanceDeactivateObject, 1},
    {"instance_deactivate_region", F_InstanceDeactivateRegion, 6},
    {"instance_activate_all", F_InstanceActivateAll, 0},
    {"instance_activate_object", F_InstanceActivateObject, 1},
    {"instance_activate_region", F_InstanceActivateRegion, 5},
};

// Each count is the sum of the two shapes' numbers: a point has 2, a circle 3, a rectangle 4 and a
// triangle 6. So rectangle_in_triangle takes 4 + 6 = 10 and rectangle_in_circle 4 + 3 = 7.
constexpr BuiltinRow kGeometryRows[] = {
    {"point_in_rectangle", F_PointInRectangle, 6},
    {"point_in_triangle", F_PointInTriangle, 8},
    {"point_in_circle", F_PointInCircle, 5},
    {"rectangle_in_rectangle", F_RectangleInRectangle, 8},
    {"rectangle_in_triangle", F_RectangleInTriangle, 10},
    {"rectangle_in_circle", F_RectangleInCircle, 7},
};

} // namespace

// A const object at namespace scope is local to its file by default; the extern declarations in
// ObjectBuiltins.h make these three visible to other files. The order of the rows is the
// registration order, so a new row's place matters.
const BuiltinRows kObjectBuiltins{kObjectRows};
const BuiltinRows kInstanceActivationBuiltins{kInstanceActivationRows};
const BuiltinRows kGeometryBuiltins{kGeometryRows};

// Measures from the nearest point of the box, not from the instance's position. With a box from
// (10, 0) to (20, 5), the point (26, 13) gives dx = 6 and dy = 8, so the answer is 10; a point
// inside or on the edge gives 0.
void F_DistanceToPoint(RValue& result, CInstance* self, CInstance*, int, RValue* args) {
    const double x = GetArgReal(args, 0);
    const double y = GetArgReal(args, 1);
    // Script code can run with a self that is no instance, so this test has to come before the box
    // fields are touched.
    if (!IsInstanceObject(AsObject(self))) {
        SetReal(result, kFarDistance);
        return;
    }
    // The box is brought up to date only when needed. Without this step a moved instance would be
    // measured from its old box.
    if (self->IsBBoxDirty()) Compute_BoundingBox(self, true);
    // The offset is negative on the left or top side and positive on the other; squaring below
    // drops the sign.
    const double dx = x < self->bbox_left    ? x - self->bbox_left
                      : x > self->bbox_right ? x - self->bbox_right
                                             : 0.0;
    const double dy = y < self->bbox_top      ? y - self->bbox_top
                      : y > self->bbox_bottom ? y - self->bbox_bottom
                                              : 0.0;
    SetReal(result, std::sqrt(dx * dx + dy * dy));
}

// Takes the smallest box distance over the instances the target stands for. The iterator also gets
// self and other, so that a target can be resolved relative to the calling code.
void F_DistanceToObject(RValue& result, CInstance* self, CInstance* other, int, RValue* args) {
    const int32_t target = GetArgInt32(args, 0);
    // The starting value is also an upper limit: an instance 2000000 away still answers 1000000,
    // unlike F_DistanceToPoint, which has no such cap.
    double nearest = kFarDistance;
    if (!IsInstanceObject(AsObject(self))) {
        SetReal(result, nearest);
        return;
    }
    CInstanceIterator iterator;
    // The condition both fetches the instance and ends the loop, as Current() gives null past the
    // last one. A target without instances leaves the far distance in place.
    for (iterator.Begin(target, self, other, false); CInstance* instance = iterator.Current();
         iterator.Next()) {
        // Instances flagged as not alive can still turn up in the iteration and must not count as
        // near.
        if ((instance->m_flags & INSTANCE_NOT_ALIVE_MASK) != 0) continue;
        // std::min deduces one type from both arguments, so the distance is cast to match nearest.
        nearest = std::min(nearest, static_cast<double>(InstanceBoxDistance(self, instance)));
    }
    SetReal(result, nearest);
}
