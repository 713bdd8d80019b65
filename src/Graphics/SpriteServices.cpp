/*
 * Keeps the one installed sprite back end in a slot that falls back to the null back end.
 */
#include "Graphics/SpriteServices.h"

#include "Graphics/SpriteServicesNull.h"
#include "Platform/PluginSlot.h"

namespace {

PluginSlot<ISpriteServices, &GetNullSpriteServices> g_spriteServices;

} // namespace

ISpriteServices& GetSpriteServices() {
    return g_spriteServices.Get();
}

void SetSpriteServices(ISpriteServices* services) {
    g_spriteServices.Set(services);
}
