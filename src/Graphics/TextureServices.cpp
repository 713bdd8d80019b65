/*
 * Hands out the current texture back end by reference from one file-local slot, which only the
 * setter here replaces.
 */
#include "Graphics/TextureServices.h"

#include "Graphics/TextureServicesNull.h"
#include "Platform/PluginSlot.h"

namespace {

PluginSlot<ITextureServices, &GetNullTextureServices> g_textureServices;

} // namespace

ITextureServices& GetTextureServices() {
    return g_textureServices.Get();
}

void SetTextureServices(ITextureServices* services) {
    g_textureServices.Set(services);
}
