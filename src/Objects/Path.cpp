/*
 * Keeps the one installed path back end in a slot that both accessors below share.
 */
#include "Objects/Path.h"

#include "Objects/PathNull.h"
#include "Platform/PluginSlot.h"

namespace {

PluginSlot<IPathServices, &GetNullPathServices> g_pathServices;

} // namespace

IPathServices& GetPathServices() {
    return g_pathServices.Get();
}

void SetPathServices(IPathServices* services) {
    g_pathServices.Set(services);
}
