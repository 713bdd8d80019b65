// What the texture slots ask of the texture loader: whether draws load
// textures on demand, whether loads run in the background, the fallback
// sprite's texture, and starting a load of one texture or of a whole
// dynamic texture group unless one is already pending.
//
// This is the texture loader's interface. The loader implements
// ITextureLoader; until it is installed (at start-up, Run/Backends),
// the null back end in TextureLoader.cpp serves: implicit loading on,
// loads asynchronous, no fallback sprite, and no load ever starts, so a
// texture whose image lives in an external file stays empty (drawing lends
// it the fallback texture). Main thread only.
#pragma once

#include <cstdint>

class ITextureLoader {
public:
    virtual ~ITextureLoader() = default;
    // Draws load the textures they need (on at start).
    virtual bool ImplicitLoading() = 0;
    // Loads run in the background unless a caller asks for a synchronous one.
    virtual bool Asynchronous() = 0;
    // The texture id of the fallback sprite's first frame; -1 without one.
    virtual int32_t FallbackSpriteTexture() = 0;
    // Unless a load-and-prefetch request for the texture (the group) is
    // pending, makes one and advances it: one step when asynchronous, to its
    // end otherwise.
    virtual void LoadTexture(int32_t texture, bool asynchronous) = 0;
    virtual void LoadGroup(int32_t group, bool asynchronous) = 0;
    // Once a frame: advances every pending load.
    virtual void Update() = 0;
    // Marks every pending image fetch of the sprite cancelled (the sprite is
    // being deleted): the fetch then builds nothing. Without fetches,
    // nothing to do.
    virtual void CancelFetchRequestsOfSprite(int32_t sprite) { (void)sprite; }
};

// The installed back end; the null back end while none is installed.
ITextureLoader& GetTextureLoader();
// Installs a back end (not owned; it must outlive its use); null goes back
// to the null back end.
void SetTextureLoader(ITextureLoader* loader);
