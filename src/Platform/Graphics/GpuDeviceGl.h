// The OpenGL back end of the device layer: OpenGL 3.3 core (entry points
// through libepoxy) on a context of the SDL game window.
//
// How the device conventions are kept over GL:
// - Clip control is upper-left with z 0..1, so clip y = +1 lands on row 0
//   of every target: targets store their top row first, texture v = 0 is the
//   first uploaded row, viewport and scissor y count from the top.
// - The back buffer is a texture of our own; Present blits it to the window
//   flipped (the window's row 0 is its bottom row) and swaps.
// - Constant-buffer slot s of stage t is uniform-buffer binding t * 14 + s;
//   a program's blocks and samplers are bound by name after linking;
//   attribute i of the program description gets location i.
// - Render-target sets are framebuffer objects kept in a small cache.
// There is no way to wait for a vertical blank through GL alone, so
// WaitForVerticalBlank answers false. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Graphics/GpuDevice.h"
#include "Platform/Graphics/GpuHandleTable.h"

struct SDL_Window;

class GpuDeviceGl : public IGpuDevice {
public:
    // Makes a GL 3.3 core context on the window and the device over it; null
    // (and *error says why) when the context cannot be made or lacks clip
    // control.
    static std::unique_ptr<GpuDeviceGl> Create(SDL_Window* window, std::string* error);
    ~GpuDeviceGl() override;

    // The first GL error raised since the last call (0 when none); clears
    // every pending one.
    uint32_t TakeGlError();
    GpuResult TakeError() override;

    GPU_DEVICE_OVERRIDES

private:
    GpuDeviceGl() = default;

    struct Buffer {
        uint32_t name = 0;
        GpuBufferDesc desc;
        bool mapped = false;
    };
    struct Texture {
        uint32_t name = 0;
        uint32_t target = 0;
        GpuTextureDesc desc;
    };
    struct Program {
        uint32_t name = 0;
        struct Input {
            GpuSemantic semantic;
            uint8_t semanticIndex;
            int32_t location;
        };
        std::vector<Input> inputs;
    };
    struct Layout {
        struct Attribute {
            int32_t location;
            int32_t size;
            uint32_t type;
            bool normalized;
            bool integer;
            uint32_t offset;
        };
        std::vector<Attribute> attributes;
    };
    // One render-target set and its framebuffer object.
    struct Framebuffer {
        uint32_t colour[kGpuMaxRenderTargets] = {};
        uint32_t depth = 0;
        uint32_t name = 0;
    };

    // The framebuffer of a target set (made on first use); 0 when a handle
    // is unknown.
    uint32_t FramebufferFor(const uint32_t colour[kGpuMaxRenderTargets], uint32_t depth);
    uint32_t FramebufferForTexture(uint32_t id);
    void ForgetFramebuffersOf(uint32_t textureId);
    void BindScratchTexture(const Texture& texture);
    // The driver takes the block-compressed format.
    bool CompressedSupported(GpuFormat format) const;
    void ApplyBlend();
    void ApplyDepthStencil();
    void ApplyRasterizer();
    void ApplyVertexInput();
    // Runs `work` with scissor test, colour, depth and stencil write masks
    // off the way (clears and blits ignore the bound state), then puts them
    // back and rebinds the current draw framebuffer.
    template <typename F>
    void WithPlainWrites(F&& work);
    GpuResult ErrorResult();

    SDL_Window* m_window = nullptr;
    void* m_context = nullptr;
    std::string m_renderer;
    int32_t m_version = 0;
    int32_t m_maxTextureSize = 0;
    int32_t m_maxColourSamples = 0;
    int32_t m_maxDepthSamples = 0;
    bool m_anisotropy = false;
    bool m_s3tc = false;
    bool m_bptc = false;
    uint32_t m_vertexArray = 0;

    GpuHandleTable<Buffer> m_buffers;
    GpuHandleTable<Texture> m_textures;
    GpuHandleTable<Program> m_programs;
    GpuHandleTable<Layout> m_layouts;
    GpuHandleTable<GpuBlendDesc> m_blends;
    GpuHandleTable<GpuDepthStencilDesc> m_depthStencils;
    GpuHandleTable<GpuRasterizerDesc> m_rasterizers;
    GpuHandleTable<uint32_t> m_samplers;
    std::vector<Framebuffer> m_framebuffers;
    GpuTexture m_backBuffer;

    // What is bound.
    GpuBlendDesc m_blend;
    float m_blendFactor[4] = {};
    GpuDepthStencilDesc m_depthStencil;
    uint32_t m_stencilRef = 0;
    GpuRasterizerDesc m_rasterizer;
    uint32_t m_drawFramebuffer = 0;
    uint32_t m_layout = 0;
    uint32_t m_vertexBuffer = 0;
    uint32_t m_stride = 0;
    uint32_t m_offset = 0;
    uint32_t m_indexBuffer = 0; // the vertex array's element buffer
    bool m_vertexInputDirty = true;
    uint32_t m_enabledAttributes = 0;
    int32_t m_swapInterval = -2;
};
