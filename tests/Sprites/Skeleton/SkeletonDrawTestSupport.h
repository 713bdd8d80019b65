// What the skeleton drawing tests share: atlas pages that all draw from one
// white texture of the test, the asset read from an atlas and a skeleton
// text, and the renderer started and stopped on a recording device.
#pragma once

#include "Graphics/GraphicsBatch.h"
#include "Graphics/GraphicsDrawDepth.h"
#include "Graphics/GraphicsRenderState.h"
#include "Graphics/GraphicsStateCache.h"
#include "Graphics/GraphicsTextureSlots.h"
#include "Graphics/TextureGroups.h"
#include "Platform/Graphics/GpuDeviceRecording.h"
#include "Sprites/Skeleton/SkeletonAsset.h"
#include "Sprites/Skeleton/SkeletonDraw.h"

#include "../../Core/RuntimeTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace skeleton_draw_test {

// Every page draws from `texture`; the page objects go with the atlas.
class TestPages : public skel::AtlasTextureLoader {
public:
    int32_t texture = -1;
    void Load(skel::Atlas&, skel::AtlasPage& page, const std::string&) override {
        page.rendererObject = new SkeletonPageTexture{nullptr, texture, true};
    }
    void Unload(skel::Atlas&, skel::AtlasPage& page) override {
        delete static_cast<SkeletonPageTexture*>(page.rendererObject);
        page.rendererObject = nullptr;
    }
};

// The untextured vertex layout of outlines.
struct Vertex16 {
    float x, y, z;
    uint32_t colour;
};

// A white texture of side × side pixels for the pages.
inline void MakeWhitePage(TestPages& pages, int32_t side) {
    const std::vector<uint32_t> pixels(static_cast<size_t>(side * side), 0xFFFFFFFFu);
    pages.texture = CreateTexture(side, side, pixels.data(), side * side * 4, kTextureFormatRGBA8, false);
    ASSERT_GE(pages.texture, 0);
}

// The asset of the two texts, its pages made by `pages`.
inline void LoadAsset(CSkeleton& asset, TestPages& pages, const char* atlasText, const char* json) {
    std::string error;
    asset.atlas = skel::Atlas::Read(atlasText, std::strlen(atlasText), "", &pages, nullptr, &error);
    ASSERT_TRUE(asset.atlas) << error;
    asset.json_reader = std::make_unique<skel::SkeletonJson>(asset.atlas.get());
    asset.skeleton_data = asset.json_reader->ReadSkeletonData(json, std::strlen(json));
    ASSERT_TRUE(asset.IsValid()) << asset.json_reader->Error();
}

// The renderer on `device` with its states, batch, textures and skeleton
// drawing state fresh, the built-in programs made and depth 0.
inline void StartRecordingRenderer(GpuDeviceRecording& device) {
    runtime_test::BeginRuntimeTest();
    SetGpuDevice(&device);
    RenderState_ResetState();
    StateCache_ResetState();
    Batch_ResetState();
    TextureSlots_ResetState();
    TextureGroups_ResetState();
    SkeletonDraw_ResetState();
    std::string error;
    ASSERT_TRUE(CreateBuiltinPrograms(&error)) << error;
    g_RenderStateManager.ApplyAll();
    SetCurrentDrawDepth(0.0f);
}

// Draws what is left and puts everything StartRecordingRenderer set back.
inline void StopRecordingRenderer() {
    FlushBatch();
    TextureSlots_ResetState();
    ReleaseBatcherDeviceObjects();
    ReleaseDeviceStateCache();
    SetGpuDevice(nullptr);
    Batch_ResetState();
    StateCache_ResetState();
    RenderState_ResetState();
    SkeletonDraw_ResetState();
    runtime_test::EndRuntimeTest();
}

} // namespace skeleton_draw_test
