// The null back end of the timeline services (TimeLine.h): no timeline
// exists. Main thread only.
#pragma once

#include "Objects/TimeLine.h"

// The null back end (what GetTimeLineServices gives while none is installed).
ITimeLineServices& GetNullTimeLineServices();
