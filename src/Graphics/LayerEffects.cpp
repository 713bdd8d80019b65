#include "Graphics/LayerEffects.h"

#include "Graphics/LayerEffectsNull.h"
#include "Platform/PluginSlot.h"

ILayerEffects& GetNullLayerEffects() {
    // Never destroyed: callers may still reach it while the process ends.
    static NullLayerEffects* const backend = new NullLayerEffects();
    return *backend;
}

namespace {

PluginSlot<ILayerEffects, &GetNullLayerEffects> g_layerEffects;

} // namespace

ILayerEffects& GetLayerEffects() {
    return g_layerEffects.Get();
}

void SetLayerEffects(ILayerEffects* effects) {
    g_layerEffects.Set(effects);
}
