// The object area's built-in rows, in the registration order of the game
// family (the program top joins them with the room and game control rows),
// and the distance built-ins of the calling instance.
//
// The object area's interface for its built-in rows. Main thread only.
#pragma once

#include "Core/Function.h"

// move_random .. position_change: the motion, place, motion-planning,
// collision, instance and position built-ins.
extern const BuiltinRows kObjectBuiltins;
// instance_deactivate_all .. instance_activate_region.
extern const BuiltinRows kInstanceActivationBuiltins;
// point_in_rectangle .. rectangle_in_circle: the geometry questions.
extern const BuiltinRows kGeometryBuiltins;

// The distance of the calling instance's box to a point and to the nearest
// instance of a target; 1000000 when nothing is near or self is no
// instance.
void F_DistanceToPoint(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DistanceToObject(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
