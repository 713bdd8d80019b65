// The null back end of the surface services (Surfaces.h): a table of
// surfaces held in memory, each with one colour texture of the same size, so
// that the built-ins that read surfaces run before the rendering layer
// exists. Surface id n is entry n; its colour texture has the id n as well.
// The textures of every surface format but RGBA8 get the format number 0.
// Tests add surfaces with known pixels; by default no surface exists, and
// the live count the debug built-ins see is always 0. Main thread only.
#pragma once

#include "Files/Graphics/Surfaces.h"

// The null back end (what GetSurfaceServices gives while none is installed).
ISurfaceServices& GetNullSurfaceServices();

// Adds a surface of that size and surface format whose pixels are a copy of
// the given words (width x height of them; null gives zeros) and returns its
// id; NextSurfaceId follows.
int32_t AddStandInSurface(int32_t width, int32_t height, int32_t format, const uint32_t* pixels);
// Makes reads of the surface's texture fail (ReadSurfaceRegion gives null).
void SetStandInSurfaceUnreadable(int32_t surface, bool unreadable);
// Removes every stand-in surface.
void ClearStandInSurfaces();
