#include "Sprites/SpriteEditing.h"

#include "Platform/PluginSlot.h"
#include "Sprites/SpriteEditingNull.h"

ISpriteEditing& GetNullSpriteEditing() {
    // Never destroyed: callers may still reach it while the process ends.
    static NullSpriteEditing* const backend = new NullSpriteEditing();
    return *backend;
}

namespace {

PluginSlot<ISpriteEditing, &GetNullSpriteEditing> g_spriteEditing;

} // namespace

ISpriteEditing& GetSpriteEditing() {
    return g_spriteEditing.Get();
}

void SetSpriteEditing(ISpriteEditing* editing) {
    g_spriteEditing.Set(editing);
}
