/*
 * Keeps the texture back end in one shared slot that the getter and setter both use, with
 * GetNullTextureServices as its default.
 */
#include "Files/Graphics/TextureServices.h"

#include "Files/Graphics/TextureServicesNull.h"
#include "Platform/BackendSlot.h"

namespace {

BackendSlot<ITextureServices, &GetNullTextureServices> g_textureServices;

} // namespace

ITextureServices& GetTextureServices() {
    return g_textureServices.Get();
}

void SetTextureServices(ITextureServices* services) {
    g_textureServices.Set(services);
}
