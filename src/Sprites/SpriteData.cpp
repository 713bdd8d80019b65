/*
 * Keeps the current sprite data back end in one slot that the getter reads and the setter changes,
 * with a null back end as its fallback.
 */
#include "Sprites/SpriteData.h"

#include "Platform/PluginSlot.h"
#include "Sprites/SpriteClass.h"
#include "Sprites/SpriteDataNull.h"

char* NullSpriteDataServices::SkeletonErrorText(uint32_t* size) {
    // Static, so the pointer outlives the call; it starts zeroed, and later calls share the same
    // 256 bytes.
    static char text[256];
    *size = sizeof text;
    return text;
}

ISpriteDataServices& GetNullSpriteDataServices() {
    // Never destroyed: callers may still reach it while the process ends.
    static NullSpriteDataServices* const backend = new NullSpriteDataServices();
    return *backend;
}

namespace {

PluginSlot<ISpriteDataServices, &GetNullSpriteDataServices> g_spriteDataServices;

} // namespace

ISpriteDataServices& GetSpriteDataServices() {
    return g_spriteDataServices.Get();
}

// A reference fetched before this call still names the earlier back end.
void SetSpriteDataServices(ISpriteDataServices* services) {
    g_spriteDataServices.Set(services);
}
