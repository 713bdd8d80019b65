#include "Files/Graphics/Surfaces.h"

#include "Files/Graphics/SurfacesNull.h"

int32_t NextSurfaceId = 0;
int32_t VertexFormatCount = 0;

namespace {

ISurfaceServices* g_surfaceServices = nullptr;

} // namespace

ISurfaceServices& GetSurfaceServices() {
    return g_surfaceServices != nullptr ? *g_surfaceServices : GetNullSurfaceServices();
}

void SetSurfaceServices(ISurfaceServices* services) {
    g_surfaceServices = services;
}

const char* SurfaceFormatName(int32_t format) {
    static const char* const kNames[] = {"surface_rgba8unorm",  "surface_r16float",   "surface_r32float",
                                         "surface_rgba4unorm",  "surface_r8unorm",    "surface_rg8unorm",
                                         "surface_rgba16float", "surface_rgba32float"};
    if (format < 0 || format >= static_cast<int32_t>(sizeof(kNames) / sizeof(kNames[0])))
        return "surface_unknown";
    return kNames[format];
}
