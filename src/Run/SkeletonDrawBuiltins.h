// The skeleton drawing and bounds built-ins: draw_skeleton,
// draw_skeleton_time, draw_skeleton_instance, draw_skeleton_collision, the
// bounding-polygon queries of the calling instance's rig, the outline switch
// and the slot search (SkeletonDrawBuiltins.cpp). Registered with the
// graphics family (RegisterSkeletonFunctions). Main thread only.
#pragma once

#include "Core/Function.h"

// draw_skeleton .. skeleton_find_slot (9 rows).
extern const BuiltinRows kSkeletonDrawBuiltins;
