// The null back end of the sprite data services (SpriteData.h): no
// skeleton data is read, no sprite has skeleton bounds, no skeleton frame is
// drawn and no frame reads back. Main thread only.
#pragma once

#include "Sprites/SpriteData.h"

class NullSpriteDataServices : public ISpriteDataServices {
public:
    CSkeleton* LoadSkeleton(CSprite& /*sprite*/, const SkeletonChunkData& /*data*/) override {
        return nullptr;
    }
    bool IsSkeletonValid(const CSkeleton* skeleton) override { return skeleton != nullptr; }
    void DeleteSkeleton(CSkeleton* /*skeleton*/) override {}
    char* SkeletonErrorText(uint32_t* size) override;
    bool SkeletonWorldBounds(const CSprite& /*sprite*/, BitmapBounds* /*out*/) override { return false; }
    void DrawSkeletonFrame(const CSprite& /*sprite*/, float /*frame*/, float /*x*/, float /*y*/,
                           float /*xscale*/, float /*yscale*/, float /*angle*/, uint32_t /*colour*/,
                           float /*alpha*/) override {}
    CBitmap32* GenerateBitmapDataForFrame(const CSprite& /*sprite*/, int32_t /*frame*/) override {
        return nullptr;
    }
};

// The null back end (what GetSpriteDataServices gives while none is installed).
ISpriteDataServices& GetNullSpriteDataServices();
