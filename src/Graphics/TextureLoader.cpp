/*
 * Keeps the process's one texture loader slot: callers get a reference from it, so they need no
 * null check before asking for a load.
 */
#include "Graphics/TextureLoader.h"

#include "Platform/PluginSlot.h"

namespace {

// The null back end: the loader's start values, and no load starts.
class NullTextureLoader final : public ITextureLoader {
public:
    bool ImplicitLoading() override { return true; }
    bool Asynchronous() override { return true; }
    int32_t FallbackSpriteTexture() override { return -1; }
    void LoadTexture(int32_t, bool) override {}
    void LoadGroup(int32_t, bool) override {}
    void Update() override {}
};

// The local static is built on the first call, so it does not depend on the order in which globals
// are initialised.
ITextureLoader& GetNullTextureLoader() {
    static NullTextureLoader loader;
    return loader;
}

PluginSlot<ITextureLoader, &GetNullTextureLoader> g_textureLoader;

} // namespace

ITextureLoader& GetTextureLoader() {
    return g_textureLoader.Get();
}

void SetTextureLoader(ITextureLoader* loader) {
    g_textureLoader.Set(loader);
}
