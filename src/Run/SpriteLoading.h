// The sprite loaders behind the run-time sprite editing interface: new
// sprites from image files and URLs (sprite_add), the same through the
// texture loader's fetches (sprite_add_ext), reloading an existing sprite
// (sprite_replace) and empty sprites; and the texture loader's host for the
// fetches (building the sprite, reporting the image-loaded event 60).
//
// A download's result arrives on the main thread from the HTTP client; a
// sprite made for a URL exists at once, empty, until then. The copying,
// merging and surface operations stay with the class this one is joined
// with (the null back end's answers until then).
//
// This is the built-in rows' interface for the sprite loaders; the program's
// top installs them at start-up. Main thread only.
#pragma once

#include "Graphics/TextureLoadManager.h"
#include "Platform/RunStateRow.h"
#include "Sprites/SpriteEditingNull.h"

class SpriteLoading : public NullSpriteEditing, public ISpriteFetchHost {
public:
    int32_t AddSpriteFromFile(const char* file, int32_t frames, bool transparent, bool smooth,
                              int32_t xorigin, int32_t yorigin, int32_t collisionKind) override;
    int32_t AddSpriteFromFileExt(const char* file, int32_t frames, int32_t xorigin, int32_t yorigin,
                                 bool prefetch) override;
    bool ReplaceSpriteFromFile(int32_t index, const char* file, int32_t frames, bool transparent, bool smooth,
                               int32_t xorigin, int32_t yorigin, int32_t collisionKind) override;

    // ISpriteFetchHost.
    bool SpriteExists(int32_t sprite) override;
    int32_t SpriteFirstTexture(int32_t sprite) override;
    bool BuildSprite(SpriteFetchRequest& request) override;
    void ReportFetch(const SpriteFetchRequest& request, int32_t sprite, int32_t status) override;
};

SpriteLoading& GetSpriteLoading();
// Forgets the downloads in flight (their results then change nothing).
void SpriteLoading_ResetState();
extern const RunStateRow kSpriteLoadersRunState;
