// The live-wallpaper switch: whether the runner runs as a live wallpaper (the
// command line sets it), and the refusal of the built-ins that a live
// wallpaper may not use (network, HTTP, external calls, recording, opening
// addresses ...).
//
// The base area's interface for the switch; every area with such built-ins
// includes it. Main thread only.
#pragma once

// Set when the runner runs as a live wallpaper.
extern bool WallpaperMode;

// Raises "Error :: <name> invalid in a Live Wallpaper" while the runner runs
// as a live wallpaper; returns otherwise.
void RefuseInLiveWallpaper(const char* name);
