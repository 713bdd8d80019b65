/*
 * Holds the slot through which path services are reached, with the null services as its fallback.
 */
#include "Files/Physics/Path.h"

#include "Files/Physics/PathNull.h"
#include "Platform/BackendSlot.h"

namespace {

BackendSlot<IPathServices, &GetNullPathServices> g_pathServices;

} // namespace

IPathServices& GetPathServices() {
    return g_pathServices.Get();
}

void SetPathServices(IPathServices* services) {
    g_pathServices.Set(services);
}
