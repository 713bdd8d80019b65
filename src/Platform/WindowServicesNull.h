// The null back end of the window services (WindowServices.h): no window,
// and a clipboard text kept by the process (empty at start). Main thread only.
#pragma once

#include "Platform/WindowServices.h"

// The null back end (what GetWindowServices gives while none is installed).
IWindowServices& GetNullWindowServices();
