// The skeleton side of the sprite data services: skeleton sprites' assets
// built from their sprite records, checked, freed and bounded through the
// skeletal animation runtime. Vector sprites keep the null behaviour.
#pragma once

#include "Sprites/SpriteDataNull.h"

class SkeletonSpriteDataServices : public NullSpriteDataServices {
public:
    CSkeleton* LoadSkeleton(CSprite& sprite, const SkeletonChunkData& data) override;
    bool IsSkeletonValid(const CSkeleton* skeleton) override;
    void DeleteSkeleton(CSkeleton* skeleton) override;
    char* SkeletonErrorText(uint32_t* size) override;
    bool SkeletonWorldBounds(const CSprite& sprite, BitmapBounds* out) override;
};

SkeletonSpriteDataServices& GetSkeletonSpriteDataServices();
