// The null back end of the path services (Path.h): no path exists. Main
// thread only.
#pragma once

#include "Objects/Path.h"

// The null back end (what GetPathServices gives while none is installed).
IPathServices& GetNullPathServices();
