// The null back end of run-time sprite editing (SpriteEditing.h): nothing
// can be made or loaded (new indices are -1, loads and assignments fail),
// merges and alpha changes do nothing and no surface gives a picture. Main
// thread only.
#pragma once

#include "Sprites/SpriteEditing.h"

class NullSpriteEditing : public ISpriteEditing {
public:
    int32_t AddSpriteFromFile(const char* /*file*/, int32_t /*frames*/, bool /*transparent*/, bool /*smooth*/,
                              int32_t /*xorigin*/, int32_t /*yorigin*/, int32_t /*collisionKind*/) override {
        return -1;
    }
    int32_t AddSpriteFromFileExt(const char* /*file*/, int32_t /*frames*/, int32_t /*xorigin*/,
                                 int32_t /*yorigin*/, bool /*prefetch*/) override {
        return -1;
    }
    bool ReplaceSpriteFromFile(int32_t /*index*/, const char* /*file*/, int32_t /*frames*/,
                               bool /*transparent*/, bool /*smooth*/, int32_t /*xorigin*/,
                               int32_t /*yorigin*/, int32_t /*collisionKind*/) override {
        return false;
    }
    int32_t AddEmptySprite() override { return -1; }
    int32_t DuplicateSprite(int32_t) override { return -1; }
    bool AssignSprite(int32_t, int32_t) override { return false; }
    void AddFromSprite(CSprite&, const CSprite&) override {}
    void SetAlphaFromSprite(CSprite&, const CSprite&) override {}
    void AddFromSurface(CSprite& /*sprite*/, const IBitmap& /*picture*/, bool /*transparent*/,
                        bool /*smooth*/, bool /*keepColours*/) override {}
    IBitmap* CaptureSurfacePart(int32_t /*surface*/, int32_t /*x*/, int32_t /*y*/, int32_t /*width*/,
                                int32_t /*height*/) override {
        return nullptr;
    }
};

// The null back end (what GetSpriteEditing gives while none is installed).
ISpriteEditing& GetNullSpriteEditing();
