/*
 * Holds the installed surface back end, which the header's inline functions ask on each call, and
 * the id counter that back ends share. Format names come from a fixed table.
 */
#include "Files/Graphics/Surfaces.h"

#include "Files/Graphics/SurfacesNull.h"
#include "Platform/BackendSlot.h"

int32_t NextSurfaceId = 0;

namespace {

BackendSlot<ISurfaceServices, &GetNullSurfaceServices> g_surfaceServices;

} // namespace

ISurfaceServices& GetSurfaceServices() {
    return g_surfaceServices.Get();
}

void SetSurfaceServices(ISurfaceServices* services) {
    g_surfaceServices.Set(services);
}

// The surface target stack arrives with the surfaces; until then no target
// can be set.
bool SurfaceSetTarget(int32_t, int32_t, int32_t) {
    return false;
}

bool SurfaceResetTarget() {
    return false;
}

const char* SurfaceFormatName(int32_t format) {
    // The order must match the kSurfaceFormat numbers, since the format is the index: 3 gives
    // "surface_rgba4unorm", while -1 and 8 fail the range check below.
    static const char* const kNames[] = {"surface_rgba8unorm",  "surface_r16float",   "surface_r32float",
                                         "surface_rgba4unorm",  "surface_r8unorm",    "surface_rg8unorm",
                                         "surface_rgba16float", "surface_rgba32float"};
    if (format < 0 || format >= static_cast<int32_t>(sizeof(kNames) / sizeof(kNames[0])))
        return "surface_unknown";
    return kNames[format];
}
