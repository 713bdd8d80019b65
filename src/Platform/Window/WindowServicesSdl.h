// The SDL back end of the window services (WindowServices.h): the game
// window of the window layer and the system clipboard through SDL. While the
// video subsystem is not up, the clipboard is the null back end's.
// Main thread only.
#pragma once

#include "Platform/WindowServices.h"

IWindowServices& GetSdlWindowServices();
