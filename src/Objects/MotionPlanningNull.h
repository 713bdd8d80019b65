// The null back end of motion planning (MotionPlanning.h): no grid exists
// (creating one gives -1, every cell reads free, no path is found) and no
// planner moves the instance or reaches its goal. Main thread only.
#pragma once

#include "Objects/MotionPlanning.h"

// The null back end (what GetMotionPlanning gives while none is installed).
IMotionPlanning& GetNullMotionPlanning();
