/*
 * Supplies an ITextureServices whose methods do nothing and report failure, so callers always have
 * an object to call.
 */
#include "Graphics/TextureServicesNull.h"

namespace {

class NullTextureServices final : public ITextureServices {
public:
    int32_t CreateTextureFromBitmap(const CBitmap32*) override { return -1; }
    void PreloadTexture(int32_t) override {}
    void UpdateTextureLoading() override {}
    void ReleaseTextureHandle(int32_t) override {}
    // Both sizes are written although the answer is false, so a caller that ignores the answer
    // reads 0 by 0; neither pointer may be null.
    bool GetBitmapSize(const CBitmap32*, int32_t* width, int32_t* height) override {
        *width = 0;
        *height = 0;
        return false;
    }
    void DeleteBitmap(CBitmap32*) override {}
    bool DrawPageEntryGeneral(const TexturePageEntry*, const TexturePartDraw&) override { return false; }
    bool DrawTextureGeneral(int32_t, const TexturePartDraw&) override { return false; }
};

} // namespace

ITextureServices& GetNullTextureServices() {
    static NullTextureServices services;
    return services;
}
