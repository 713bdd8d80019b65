/*
 * Holds the wallpaper switch and raises the error for refused built-ins.
 */
#include "Base/WallpaperMode.h"

#include "Core/Error.h"

bool WallpaperMode = false;

void RefuseInLiveWallpaper(const char* name) {
    if (WallpaperMode) RaiseRuntimeError("Error :: %s invalid in a Live Wallpaper\n", name);
}
