/*
 * Holds the installed sprite back end in one slot, which answers with the null back end while none
 * is set.
 */
#include "Files/Graphics/SpriteServices.h"

#include "Files/Graphics/SpriteServicesNull.h"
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
