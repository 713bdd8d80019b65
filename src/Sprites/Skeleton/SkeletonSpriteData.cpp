/*
 * Builds, checks, frees and measures the skeletons of sprites by passing the work on to CSkeleton.
 * A failed load leaves its message in one shared buffer, which a later successful load does not
 * clear.
 */
#include "Sprites/Skeleton/SkeletonSpriteData.h"

#include "Graphics/Bitmap.h"
#include "Sprites/Skeleton/SkeletonAsset.h"
#include "Sprites/SpriteClass.h"

#include <cstdio>
#include <vector>

namespace {

char g_errorText[1024];

} // namespace

CSkeleton* SkeletonSpriteDataServices::LoadSkeleton(CSprite& sprite, const SkeletonChunkData& data) {
    auto* asset = new CSkeleton();
    // Messages longer than 1023 characters are cut to fit.
    if (!asset->LoadFromChunk(data, sprite))
        std::snprintf(g_errorText, sizeof g_errorText, "%s", asset->ErrorText().c_str());
    // An asset that failed stays with its sprite (reported invalid).
    return asset;
}

bool SkeletonSpriteDataServices::IsSkeletonValid(const CSkeleton* skeleton) {
    return skeleton != nullptr && skeleton->IsValid();
}

void SkeletonSpriteDataServices::DeleteSkeleton(CSkeleton* skeleton) {
    delete skeleton;
}

char* SkeletonSpriteDataServices::SkeletonErrorText(uint32_t* size) {
    *size = sizeof g_errorText;
    // The size handed back is the buffer's full capacity, not the length of the text.
    return g_errorText;
}

bool SkeletonSpriteDataServices::SkeletonWorldBounds(const CSprite& sprite, BitmapBounds* out) {
    if (sprite.skeleton == nullptr || !sprite.skeleton->IsValid()) return false;
    // The setup pose at the origin, y pointing down.
    skel::SetYDown(true);
    skel::Skeleton skeleton(sprite.skeleton->skeleton_data.get());
    // The bounds are taken from world positions, so the transforms have to be computed first.
    skeleton.UpdateWorldTransform();
    skel::Bounds box;
    std::vector<float> scratch;
    // On failure the output box is left untouched.
    if (!skeleton.GetBounds(box, scratch)) return false;
    *out = BitmapBounds{box.minX, box.minY, box.maxX, box.maxY};
    return true;
}

SkeletonSpriteDataServices& GetSkeletonSpriteDataServices() {
    // Created on the first call and never deleted, so the reference stays valid during program
    // exit.
    static SkeletonSpriteDataServices* const services = new SkeletonSpriteDataServices();
    return *services;
}
