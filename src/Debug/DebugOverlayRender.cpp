// The overlay's back ends: input fed to the UI library from the engine's
// input state, the font atlas with the glyphs games add, and the renderer
// that expands the UI library's indexed draw lists into triangle lists in
// the engine's vertex batcher. A command is clipped by the scissor only when
// its triangles reach outside its clip rectangle; the others share batches,
// so a frame of the overlay takes a few draws instead of one per command.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Base/DebugServices.h"
#include "Core/Conversion.h"
#include "Core/Function.h"
#include "Core/Main.h"
#include "Debug/DebugOverlay.h"
#include "Debug/DebugOverlayWindows.h"
#include "Graphics/EmbeddedTextures.h"
#include "Graphics/GraphicsBatch.h"
#include "Graphics/GraphicsDevice.h"
#include "Graphics/GraphicsMatrix.h"
#include "Graphics/GraphicsPixelTransfer.h"
#include "Graphics/GraphicsRenderState.h"
#include "Graphics/GraphicsTexture.h"
#include "Graphics/Surfaces.h"
#include "Graphics/TextureGroups.h"
#include "Input/InputState.h"
#include "Platform/Clock.h"
#include "Platform/MemoryManager.h"
#include "Storage/GameBundle.h"
#include "Storage/GameFiles.h"
#include "Storage/SaveArea.h"

namespace {

// The renderer's record: the sizes announced to the UI library and the font
// texture.
struct RendererRecord {
    int32_t vertexBufferSize = 5000;
    int32_t indexBufferSize = 10000;
    // The UI library's atlas holds the same pointer as its texture id. Null means the texture has
    // to be made before the next UI frame.
    DeviceTexture* fontTexture = nullptr;
};
RendererRecord g_renderer;
// The platform back end keeps nothing of its own.
struct PlatformRecord {};
PlatformRecord g_platform;

DeviceTexture* g_debugFont = nullptr;
// Time of the last FeedInput in microseconds; the next UI time step is measured from it.
int64_t g_lastInputTime = 0;
OverlayRenderCounters g_counters{};

// A font a game asked to merge into the default font; the newest first.
struct FontGlyphRequest {
    // A node owns its data block from the built-in call that loaded it until
    // DebugOverlay_ApplyGlyphRequests frees both. A range outside 0 to 7 selects the default glyph
    // ranges.
    FontGlyphRequest* next;
    uint8_t* data;
    int32_t dataSize;
    int32_t pixelSize;
    int32_t range;
};
FontGlyphRequest* g_glyphRequests = nullptr;
// Basic Latin and Latin-1, then Greek and Coptic (the UI library of this
// version has no Greek preset of its own).
constexpr ImWchar kGreekRanges[] = {0x0020, 0x00FF, 0x0370, 0x03FF, 0};

// The UI library's key for a virtual-key code; -1 for none. Only the keys
// the UI library reads by name are mapped into its key map; all codes go
// into its key-down table.
struct KeyName {
    ImGuiKey key;
    int32_t code;
};
constexpr KeyName kKeyMap[] = {
    {ImGuiKey_Tab, 9},        {ImGuiKey_LeftArrow, 37}, {ImGuiKey_RightArrow, 39}, {ImGuiKey_UpArrow, 38},
    {ImGuiKey_DownArrow, 40}, {ImGuiKey_PageUp, 33},    {ImGuiKey_PageDown, 34},   {ImGuiKey_Home, 36},
    {ImGuiKey_End, 35},       {ImGuiKey_Insert, 45},    {ImGuiKey_Delete, 46},     {ImGuiKey_Backspace, 8},
    {ImGuiKey_Space, 32},     {ImGuiKey_Enter, 13},     {ImGuiKey_Escape, 27},     {ImGuiKey_A, 'A'},
    {ImGuiKey_C, 'C'},        {ImGuiKey_V, 'V'},        {ImGuiKey_X, 'X'},         {ImGuiKey_Y, 'Y'},
    {ImGuiKey_Z, 'Z'},
};

// What the 2D state overwrites and the game needs back. SaveStates fills the render states and the
// viewport, Apply2DState the matrices; RestoreStates leaves the viewport to its callers.
struct SavedStates {
    uint32_t zTest, cull, lighting, fog;
    Matrix view, projection;
    DeviceViewport viewport;
};

// Sets up drawing in back buffer pixels. saveMatrices must be false when the 2D state is only
// being renewed: the saved matrices are the game's, and a second save would replace them with the
// 2D ones.
void Apply2DState(SavedStates& saved, bool saveMatrices) {
    int32_t w = 0;
    int32_t h = 0;
    GetBackbufferSize(&w, &h);
    if (saveMatrices) {
        GetMatrix(kMatrixView, saved.view);
        GetMatrix(kMatrixProjection, saved.projection);
    }
    Matrix world;
    MatrixIdentity(world);
    Matrix view;
    // The camera looks at the middle of the buffer and the projection spans its full size, so
    // world units are pixels: at 1280 by 720 it aims at (640, 360) and x runs from 0 to 1280. The
    // negative height turns the vertical axis over. Vertices at z 0 lie 16,000 units from the
    // camera, well inside the range of 1 to 32,000.
    const auto cx = static_cast<float>(w / 2);
    const auto cy = static_cast<float>(h / 2);
    MatrixBuildLookAt(view, {cx, cy, -16000.0f}, {cx, cy, 0.0f}, {0.0f, 1.0f, 0.0f});
    Matrix projection;
    MatrixBuildOrtho(projection, static_cast<float>(w), static_cast<float>(-h), 1.0f, 32000.0f);
    SetTransformMatrices(&world, &view, &projection);
    RenderStateManager& rs = g_RenderStateManager;
    rs.SetRenderState(RS_CULLMODE, 0);
    rs.SetRenderState(RS_ZTESTENABLE, 0);
    rs.SetRenderState(RS_LIGHTING, 0);
    rs.SetRenderState(RS_FOGENABLE, 0);
    rs.SetRenderState(RS_BLENDENABLE, 1);
    SetBlendModePreset(0);
    SetDeviceViewport(0, 0, w, h);
}

// Has to run before Apply2DState, which changes these same states.
void SaveStates(SavedStates& saved) {
    const RenderStateManager& rs = g_RenderStateManager;
    saved.zTest = rs.GetRenderState(RS_ZTESTENABLE);
    saved.cull = rs.GetRenderState(RS_CULLMODE);
    saved.lighting = rs.GetRenderState(RS_LIGHTING);
    saved.fog = rs.GetRenderState(RS_FOGENABLE);
    saved.viewport = GetDeviceViewport();
}

// Blending has no saved value and is simply left on. Only the view and projection were saved,
// hence the null world matrix.
void RestoreStates(const SavedStates& saved) {
    RenderStateManager& rs = g_RenderStateManager;
    rs.SetRenderState(RS_CULLMODE, saved.cull);
    rs.SetRenderState(RS_ZTESTENABLE, saved.zTest);
    rs.SetRenderState(RS_LIGHTING, saved.lighting);
    rs.SetRenderState(RS_FOGENABLE, saved.fog);
    rs.SetRenderState(RS_BLENDENABLE, 1);
    SetTransformMatrices(nullptr, &saved.view, &saved.projection);
}

// Carries the game's states from Overlay_Begin2D to Overlay_End2D. There is one set, so the pair
// must not be nested.
SavedStates g_saved2D;

// Pixel bounds of a command's vertices.
struct PixelBounds {
    float minX, minY, maxX, maxY;
};

// A scissor rectangle in pixels: columns x .. x + w - 1, rows y .. y + h - 1.
struct ScissorRect {
    int32_t x, y, w, h;
    // Every pixel whose centre lies within the bounds is inside.
    bool Holds(const PixelBounds& b) const {
        // The far sides are compared as edges, not as last pixels: {10, 10, 20, 20} holds a maxX
        // of 30 but not of 30.5. The 64-bit sum cannot overflow.
        return b.minX >= static_cast<float>(x) && b.minY >= static_cast<float>(y) &&
               b.maxX <= static_cast<float>(static_cast<int64_t>(x) + w) &&
               b.maxY <= static_cast<float>(static_cast<int64_t>(y) + h);
    }
    bool operator==(const ScissorRect&) const = default;
};
// Holds nothing and equals no scissor a command asks for.
constexpr ScissorRect kUnknownScissor = {0, 0, -1, -1};

} // namespace

// Needs a current UI context, so CreateContext calls it right after making one.
void DebugOverlay_InitBackends() {
    ImGuiIO& io = ImGui::GetIO();
    io.BackendPlatformName = "imgui_impl_QX";
    io.BackendPlatformUserData = &g_platform;
    io.BackendFlags |= ImGuiBackendFlags_HasMouseCursors;
    io.BackendRendererName = "imgui_impl_qx_gfx";
    io.BackendRendererUserData = &g_renderer;
    // A promise to honour each command's VtxOffset, which DebugOverlay_RenderDrawData keeps by
    // adding it to every index.
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    for (const KeyName& k : kKeyMap)
        io.KeyMap[k.key] = k.code;
    // Starts the clock here, so the first time step does not reach back to time zero.
    g_lastInputTime = Timing_Time();
}

// With the font texture pointer cleared, DebugOverlay_HasFontTexture answers false, and the next
// BeginFrame that starts a UI frame uploads the atlas again.
void DebugOverlay_Reset() {
    DebugTiming_ResetFrame(Timing_Time());
    if (g_debugFont == nullptr) g_debugFont = CreateEmbeddedTexture(kEmbeddedDebugFontEntry);
    // The old device's textures are gone with it.
    g_renderer.fontTexture = nullptr;
}

// Must run before ImGui::NewFrame, which reads these fields once per UI frame.
void DebugOverlay_FeedInput() {
    ImGuiIO& io = ImGui::GetIO();
    int32_t w = 0;
    int32_t h = 0;
    GetBackbufferSize(&w, &h);
    // A zero or negative scale would break the divisions below, so it counts as 1.
    const float scale = g_DebugOverlayScale > 0.0f ? g_DebugOverlayScale : 1.0f;
    // The display size is in UI units, and the renderer multiplies by the scale to get back to
    // pixels: 1280 by 720 at scale 2 is laid out as 640 by 360. The lower limit keeps an empty
    // back buffer from giving a zero size.
    io.DisplaySize =
        ImVec2(std::max(static_cast<float>(w) / scale, 1.0f), std::max(static_cast<float>(h) / scale, 1.0f));
    const int64_t now = Timing_Time();
    const double delta = static_cast<double>(now - g_lastInputTime) / 1000000.0;
    // The UI library refuses a zero step.
    io.DeltaTime = delta > 0.0 ? static_cast<float>(delta) : 1.0f / 60.0f;
    g_lastInputTime = now;

    const InputState& in = g_InputState;
    // Divided by the same scale as the display size, so the pointer meets what is drawn: device x
    // 400 at scale 2 is UI x 200.
    io.MousePos =
        ImVec2(static_cast<float>(in.deviceX[0]) / scale, static_cast<float>(in.deviceY[0]) / scale);
    // The engine numbers its buttons from 1, the UI library from 0.
    io.MouseDown[0] = IsMouseButtonDown(1, 0);
    io.MouseDown[1] = IsMouseButtonDown(2, 0);
    io.MouseDown[2] = IsMouseButtonDown(3, 0);
    io.MouseWheelH = in.wheelDeltaX[0];
    io.MouseWheel = in.wheelDeltaY[0];
    for (int32_t code = 0; code < 256; ++code) {
        const bool down = IO_KeyDown(code);
        if (down) {
            io.KeyCtrl = IO_KeyDown(17);
            io.KeyShift = IO_KeyDown(16);
            io.KeyAlt = IO_KeyDown(18);
            io.KeySuper = IO_KeyDown(91) || IO_KeyDown(92);
        }
        // Indexed by virtual-key code, the same codes that DebugOverlay_InitBackends put into the
        // key map.
        io.KeysDown[code] = down;
    }
}

// ---------------------------------------------------------------------------
// Fonts.

void DebugOverlay_ApplyGlyphRequests() {
    // Runs between UI frames only, since the atlas may not change while one is open. Every request
    // rebuilds the atlas and its texture, so three requests in one call mean three uploads.
    ImGuiIO& io = ImGui::GetIO();
    while (g_glyphRequests != nullptr) {
        FontGlyphRequest* request = g_glyphRequests;
        // Unlinked before the work starts; the node itself is deleted at the end of the pass.
        g_glyphRequests = request->next;
        // The atlas keeps this pointer rather than a copy of the ranges, so they must outlive the
        // font. That is why the Greek table is a constant at namespace scope and not a local.
        const ImWchar* ranges = nullptr;
        switch (request->range) {
        case 0:
            ranges = kGreekRanges;
            break;
        case 1:
            ranges = io.Fonts->GetGlyphRangesKorean();
            break;
        case 2:
            ranges = io.Fonts->GetGlyphRangesJapanese();
            break;
        case 3:
            ranges = io.Fonts->GetGlyphRangesChineseFull();
            break;
        case 4:
            ranges = io.Fonts->GetGlyphRangesChineseSimplifiedCommon();
            break;
        case 5:
            ranges = io.Fonts->GetGlyphRangesCyrillic();
            break;
        case 6:
            ranges = io.Fonts->GetGlyphRangesThai();
            break;
        case 7:
            ranges = io.Fonts->GetGlyphRangesVietnamese();
            break;
        default:
            ranges = io.Fonts->GetGlyphRangesDefault();
            break;
        }
        // Merge mode adds glyphs to the font added before, so there has to be one.
        if (io.Fonts->Fonts.empty()) io.Fonts->AddFontDefault();
        ImFontConfig config;
        config.MergeMode = true;
        // The atlas reads every font's data again at each rebuild, so it
        // keeps a copy of its own; the request's block is freed below.
        config.FontDataOwnedByAtlas = true;
        // The atlas releases font data it owns with the UI library's own allocator, so the copy
        // must come from IM_ALLOC and not from the engine's memory manager.
        void* copy = IM_ALLOC(static_cast<size_t>(request->dataSize));
        std::memcpy(copy, request->data, static_cast<size_t>(request->dataSize));
        io.Fonts->AddFontFromMemoryTTF(copy, request->dataSize, static_cast<float>(request->pixelSize),
                                       &config, ranges);
        io.Fonts->Build();
        // The rebuilt atlas has a new glyph layout, so the old texture no longer fits its
        // coordinates. Freeing it here also avoids losing the pointer when
        // DebugOverlay_CreateFontTexture stores the new one.
        if (g_renderer.fontTexture != nullptr) {
            FreeDeviceTexture(g_renderer.fontTexture);
            g_renderer.fontTexture = nullptr;
        }
        DebugOverlay_CreateFontTexture();
        MEMORY_FREE(request->data);
        delete request;
    }
}

bool DebugOverlay_HasFontTexture() {
    return g_renderer.fontTexture != nullptr;
}

bool DebugOverlay_CreateFontTexture() {
    ImGuiIO& io = ImGui::GetIO();
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    // Builds the atlas first if that has not happened yet. The pixels belong to the atlas, so they
    // are not freed here.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    TextureImageInfo info;
    g_renderer.fontTexture = CreateDeviceTextureFromPixels(
        pixels, static_cast<uint32_t>(width) * static_cast<uint32_t>(height) * 4u, width, height, &info,
        kTextureFormatRGBA8);
    // Draw commands carry this id, and DebugOverlay_RenderDrawData casts it back to a
    // DeviceTexture, so the two types must stay in step.
    io.Fonts->SetTexID(static_cast<ImTextureID>(g_renderer.fontTexture));
    return true;
}

// ---------------------------------------------------------------------------
// Rendering.

const OverlayRenderCounters& DebugOverlay_RenderCounters() {
    return g_counters;
}

// Draws the finished UI frame in three stages: save the game's states and enter the 2D state, turn
// each command into batched triangles under a suitable scissor, then put everything back. EndFrame
// calls it right after ImGui::Render, while the draw data is still valid.
void DebugOverlay_RenderDrawData(ImDrawData* drawData) {
    // Cleared before the early returns, so a frame that draws nothing reports zeros and not the
    // last frame's figures.
    g_counters = {};
    if (drawData == nullptr) return;
    const ImVec2 scale = drawData->FramebufferScale;
    const auto fbWidth = static_cast<int32_t>(drawData->DisplaySize.x * scale.x);
    const auto fbHeight = static_cast<int32_t>(drawData->DisplaySize.y * scale.y);
    // Leaves before any state is pushed or changed, so nothing has to be restored.
    if (fbWidth == 0 || fbHeight == 0) return;

    RenderStateManager& rs = g_RenderStateManager;
    rs.PushState();
    SavedStates saved;
    SaveStates(saved);
    Apply2DState(saved, true);
    const ImVec2 origin = drawData->DisplayPos;
    int32_t backW = 0;
    int32_t backH = 0;
    GetBackbufferSize(&backW, &backH);
    // The 2D state's scissor is the whole back buffer.
    const ScissorRect whole = {0, 0, backW, backH};
    // Tracks the scissor the device has now, so that a flush and a change happen only when a
    // command needs another one.
    ScissorRect current = whole;
    // A command's vertices go into batches of whole triangles.
    const int32_t chunk = GetMaxBatchVertices() / 3 * 3;
    for (int n = 0; n < drawData->CmdListsCount; ++n) {
        const ImDrawList* list = drawData->CmdLists[n];
        const ImDrawVert* vertices = list->VtxBuffer.Data;
        const ImDrawIdx* indices = list->IdxBuffer.Data;
        const auto vertexCount = static_cast<uint32_t>(list->VtxBuffer.Size);
        for (int c = 0; c < list->CmdBuffer.Size; ++c) {
            const ImDrawCmd& cmd = list->CmdBuffer[c];
            // Counts callbacks and skipped commands too.
            ++g_counters.commands;
            if (cmd.UserCallback != nullptr) {
                // This callback is a marker value and not a real function, so it must be
                // recognised and never called.
                if (cmd.UserCallback == ImDrawCallback_ResetRenderState) {
                    // Passes false because saved already holds the game's matrices, which
                    // RestoreStates needs at the end.
                    Apply2DState(saved, false);
                    current = whole;
                } else {
                    cmd.UserCallback(list, &cmd);
                    // The callback may have set a scissor of its own.
                    current = kUnknownScissor;
                }
                continue;
            }
            // ClipRect holds left, top, right and bottom in UI units. With the origin at 0 and
            // scale 2, (10, 20, 110, 70) becomes pixels 20, 40, 220, 140.
            const float left = (cmd.ClipRect.x - origin.x) * scale.x;
            const float top = (cmd.ClipRect.y - origin.y) * scale.y;
            const float right = (cmd.ClipRect.z - origin.x) * scale.x;
            const float bottom = (cmd.ClipRect.w - origin.y) * scale.y;
            if (left >= right || top >= bottom) {
                ++g_counters.skippedCommands;
                continue;
            }
            const ScissorRect clip = {static_cast<int32_t>(left), static_cast<int32_t>(top),
                                      static_cast<int32_t>(right - left), static_cast<int32_t>(bottom - top)};
            // Indices are relative to the command's vertex offset, so lists
            // of more than 65,536 vertices (16-bit indices) draw right.
            const ImDrawIdx* idx = indices + cmd.IdxOffset;
            const uint32_t base = cmd.VtxOffset;
            // Without indices the bounds stay inverted, from plus to minus infinity. Any rectangle
            // passes the test for those, so an empty command causes no scissor change.
            float minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
            for (uint32_t k = 0; k < cmd.ElemCount; ++k) {
                const uint32_t at = base + idx[k];
                // An index past the list reads vertex 0 instead of foreign memory. The copy loop
                // below uses the same rule, so the bounds describe exactly the vertices that are
                // drawn.
                const ImDrawVert& v = vertices[at < vertexCount ? at : 0];
                minX = std::min(minX, v.pos.x);
                maxX = std::max(maxX, v.pos.x);
                minY = std::min(minY, v.pos.y);
                maxY = std::max(maxY, v.pos.y);
            }
            // Pixels beyond the back buffer do not exist, so only the part of
            // the triangles on it counts.
            const PixelBounds bounds = {std::max(minX * scale.x, 0.0f), std::max(minY * scale.y, 0.0f),
                                        std::min(maxX * scale.x, static_cast<float>(backW)),
                                        std::min(maxY * scale.y, static_cast<float>(backH))};
            // A command whose triangles lie inside its clip rectangle draws the
            // same pixels under any scissor that holds them: it joins the open
            // batch when the current scissor does, else it opens one under the
            // whole-buffer scissor that later such commands can join.
            const ScissorRect wanted = !clip.Holds(bounds) ? clip : current.Holds(bounds) ? current : whole;
            // With a 1280 by 720 buffer and a clip of {0, 0, 100, 100}, triangles reaching x 80
            // stay under the whole-buffer scissor, while triangles reaching x 150 switch to the
            // clip. A later command that fits both its own clip and that rectangle then keeps it.
            if (wanted != current) {
                // Vertices already queued belong to the old scissor, so they must be drawn before
                // it changes.
                FlushBatch();
                SetDeviceScissor(wanted.x, wanted.y, wanted.w, wanted.h);
                current = wanted;
                ++g_counters.scissorChanges;
            }
            auto* texture = static_cast<DeviceTexture*>(cmd.GetTexID());
            // Because the chunk is a multiple of three, no triangle is split: with a limit of
            // 4,096 the chunk is 4,095, and 9,999 indices go out as 4,095, 4,095 and 1,809. The
            // loop relies on a limit of at least three, since a chunk of 0 would never advance.
            for (uint32_t done = 0; done < cmd.ElemCount;) {
                const auto n3 = static_cast<int32_t>(
                    std::min<uint32_t>(cmd.ElemCount - done, static_cast<uint32_t>(chunk)));
                auto* out = static_cast<TexturedVertex*>(
                    AllocBatchVertices(kPrimTriangleList, texture, kVertexFormatTextured, n3));
                for (int32_t k = 0; k < n3; ++k) {
                    const uint32_t at = base + idx[done + static_cast<uint32_t>(k)];
                    const ImDrawVert& v = vertices[at < vertexCount ? at : 0];
                    out[k].x = v.pos.x * scale.x;
                    out[k].y = v.pos.y * scale.y;
                    out[k].z = 0.0f;
                    // Copied unchanged: both sides keep red in the low byte and alpha in the high
                    // byte.
                    out[k].colour = v.col;
                    out[k].u = v.uv.x;
                    out[k].v = v.uv.y;
                }
                done += static_cast<uint32_t>(n3);
                g_counters.vertices += n3;
            }
        }
    }
    RestoreStates(saved);
    rs.PopState(false);
    FlushBatch();
    int32_t w = 0;
    int32_t h = 0;
    GetBackbufferSize(&w, &h);
    // RestoreStates does not touch the viewport, so it is put back here, after the flush; earlier,
    // the last triangles would land in the game's viewport.
    SetDeviceViewport(saved.viewport.x, saved.viewport.y, saved.viewport.w, saved.viewport.h);
    // Without this, the clip of the last command that set one would cut into whatever is drawn
    // next.
    SetDeviceScissor(0, 0, w, h);
}

// Opens the bracket in which the DebugText functions draw: pixel coordinates, with the debug font
// on stage 0. Each call needs its Overlay_End2D, which pops the state pushed here.
void Overlay_Begin2D() {
    g_RenderStateManager.PushState();
    SaveStates(g_saved2D);
    Apply2DState(g_saved2D, true);
    SetTextureStage(0, g_debugFont);
}

void Overlay_End2D() {
    SetTextureStage(0, nullptr);
    RestoreStates(g_saved2D);
    g_RenderStateManager.PopState(false);
    // RestoreStates leaves the viewport alone, so the one saved in Overlay_Begin2D is set here.
    SetDeviceViewport(g_saved2D.viewport.x, g_saved2D.viewport.y, g_saved2D.viewport.w, g_saved2D.viewport.h);
}

// ---------------------------------------------------------------------------
// Text in the engine's debug font.

int32_t DebugText_Draw(float x, float y, float scaleX, float scaleY, uint32_t colour, const char* text,
                       int32_t maxChars) {
    // Also keeps a negative maxChars out of the cast to size_t below, where it would become a huge
    // limit.
    if (text == nullptr || maxChars <= 0) return 0;
    const auto length =
        static_cast<int32_t>(std::min<size_t>(std::strlen(text), static_cast<size_t>(maxChars)));
    if (length == 0) return 0;
    // Used without a null test, so the debug font must have a glyph for the space.
    const DebugFontGlyph* space = GetDebugFontGlyph(' ');
    const float startX = x;
    // Starts on a whole pixel, so that at scale 1 the glyphs line up with the pixel grid.
    float penX = std::trunc(x);
    const float top = std::trunc(y);
    // A string longer than one batch holds is drawn a batch at a time.
    const int32_t perBatch = std::max(1, GetMaxBatchVertices() / 6);
    // A character takes two triangles, six vertices, so a limit of 4,096 gives 682 characters per
    // batch. The pen runs on from one batch to the next.
    for (int32_t from = 0; from < length; from += perBatch) {
        const int32_t count = std::min(perBatch, length - from);
        auto* out = static_cast<TexturedVertex*>(
            AllocBatchVertices(kPrimTriangleList, g_debugFont, kVertexFormatTextured, count * 6));
        // Counts the vertices really written. Space is reserved for six per character, but tabs,
        // spaces and characters without a glyph write none.
        int32_t used = 0;
        for (int32_t i = from; i < from + count; ++i) {
            const auto c = static_cast<unsigned char>(text[i]);
            if (c == '\t') {
                // Tab stops lie at multiples of 64 from the left edge of the screen, not from the
                // start of the text. A pen at 70 moves to 128; one exactly at 64 stays there.
                penX = std::trunc((penX + 63.0f) / 64.0f) * 64.0f;
                continue;
            }
            if (c == ' ') {
                penX += static_cast<float>(space->width) * scaleX;
                continue;
            }
            const DebugFontGlyph* g = GetDebugFontGlyph(c);
            if (g == nullptr) continue; // no glyph: skipped
            const float right = penX + static_cast<float>(g->width) * scaleX;
            const float bottom = top + static_cast<float>(g->height) * scaleY;
            // Texel positions become texture coordinates on a sheet of 256 by 128: a glyph at x 64
            // that is 8 wide spans 0.25 to 0.28125.
            const float u0 = static_cast<float>(g->x) / 256.0f;
            const float v0 = static_cast<float>(g->y) / 128.0f;
            const float u1 = static_cast<float>(g->x + g->width) / 256.0f;
            const float v1 = static_cast<float>(g->y + g->height) / 128.0f;
            // Two triangles that share the diagonal from top right to bottom left.
            const float corners[6][4] = {{penX, top, u0, v0},     {right, top, u1, v0},
                                         {penX, bottom, u0, v1},  {right, top, u1, v0},
                                         {right, bottom, u1, v1}, {penX, bottom, u0, v1}};
            for (const auto& k : corners) {
                TexturedVertex& v = out[used++];
                v.x = k[0];
                v.y = k[1];
                v.z = 0.0f;
                v.colour = colour;
                v.u = k[2];
                v.v = k[3];
            }
            penX = right;
        }
        // Gives back the unused end of the reservation, so no unwritten vertices are drawn. For "a
        // b", 18 were reserved and 12 written, so 6 go back.
        ReturnBatchVertices(count * 6 - used);
    }
    return static_cast<int32_t>(penX - startX);
}

int32_t DebugText_DrawOutlined(float x, float y, uint32_t outlineColour, uint32_t textColour,
                               const char* format, ...) {
    // vsnprintf cuts longer text to 1,023 characters and always ends it with a null.
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    constexpr int32_t kAll = 0x7FFFFFFF;
    // The outline is four copies of the text, each shifted one pixel along a diagonal. The text
    // itself must come last to lie on top of them.
    DebugText_Draw(x - 1.0f, y - 1.0f, 1.0f, 1.0f, outlineColour, text, kAll);
    DebugText_Draw(x + 1.0f, y - 1.0f, 1.0f, 1.0f, outlineColour, text, kAll);
    DebugText_Draw(x - 1.0f, y + 1.0f, 1.0f, 1.0f, outlineColour, text, kAll);
    DebugText_Draw(x + 1.0f, y + 1.0f, 1.0f, 1.0f, outlineColour, text, kAll);
    // The added 2 covers the outline's pixel on the left and on the right.
    return DebugText_Draw(x, y, 1.0f, 1.0f, textColour, text, kAll) + 2;
}

// Sums unscaled widths, so it matches what DebugText_Draw answers at scale 1 from a whole-pixel x,
// except for tabs, which it does not expand to a tab stop.
int32_t DebugText_Width(const char* text, int32_t maxChars) {
    if (text == nullptr) return 0;
    int32_t width = 0;
    for (int32_t i = 0; i < maxChars && text[i] != '\0'; ++i) {
        const DebugFontGlyph* g = GetDebugFontGlyph(static_cast<unsigned char>(text[i]));
        if (g != nullptr) width += g->width;
    }
    return width;
}

int32_t DebugText_LineHeight() {
    // The two extra pixels leave room for the outline above and below. The font must have a glyph
    // for '@', as there is no null test.
    return GetDebugFontGlyph('@')->height + 2;
}

// The texture-group information: one line per group with its name, its
// number of texture pages and whether they are loaded, outlined in black.
void DebugOverlay_DrawTextureGroupInfo() {
    // Has to run between Overlay_Begin2D and Overlay_End2D, as EndFrame does it.
    const int32_t count = GetTextureGroupCount();
    const int32_t line = DebugText_LineHeight();
    float y = 4.0f;
    for (int32_t i = 0; i < count; ++i) {
        const TextureGroupInfo* group = GetTextureGroup(i);
        // A missing group takes no line, so the list shows no gaps.
        if (group == nullptr) continue;
        // Refreshed first, because the colour and the text below both read the loaded flag.
        UpdateTextureGroupStatus(i);
        DebugText_DrawOutlined(4.0f, y, 0xFF000000u, group->loaded ? 0xFFFFFFFFu : 0xFF8080FFu,
                               "%s: %d pages, %s", group->name != nullptr ? group->name : "<unnamed>",
                               static_cast<int32_t>(group->textures.size()),
                               group->loaded ? "loaded" : "not loaded");
        y += static_cast<float>(line);
    }
}

// ---------------------------------------------------------------------------
// Built-ins.

namespace {

// An argument passed as undefined or unset counts as left out, so a script can skip the size and
// still give a range.
bool GivenArg(int argc, const RValue* args, int n) {
    return n < argc && (args[n].kind & KIND_MASK) != VALUE_UNDEFINED &&
           (args[n].kind & KIND_MASK) != VALUE_UNSET;
}

void SetBoolResult(RValue& result, bool value) {
    // SetReal writes the number and marks the value as a real, so the kind has to be changed after
    // it.
    SetReal(result, value ? 1.0 : 0.0);
    result.kind = VALUE_BOOL;
}

void F_IsKeyboardUsedDebugOverlay(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetBoolResult(result, Overlay_WantsKeyboard());
}

void F_IsMouseOverDebugOverlay(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetBoolResult(result, Overlay_WantsMouse());
}

// Only loads the file and queues it. Scripts can run while a UI frame is open and the atlas is
// locked, so the merge waits for DebugOverlay_ApplyGlyphRequests.
void F_DbgAddFontGlyphs(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1 || args == nullptr) return;
    const std::string file = GetArgString(args, 0);
    const int32_t size = GivenArg(argc, args, 1) ? GetArgInt32(args, 1) : 8;
    // The default of -1 matches no case in DebugOverlay_ApplyGlyphRequests and so selects the
    // default ranges.
    const int32_t range = GivenArg(argc, args, 2) ? GetArgInt32(args, 2) : -1;
    int32_t length = 0;
    uint8_t* data = nullptr;
    // A file in the save area wins over one of the same name in the game bundle.
    if (SaveAreaFileExists(file.c_str()))
        data = LoadSaveAreaFile(file.c_str(), &length);
    else if (BundleFileExists(file.c_str()))
        data = LoadBundleFile(file.c_str(), &length);
    if (data == nullptr) return;
    // An empty file has no font to merge, and since it is not queued its block must be freed here.
    if (length <= 0) {
        MEMORY_FREE(data);
        return;
    }
    // Puts the request at the head of the list and hands it the data block, which must not be
    // freed here any more.
    g_glyphRequests = new FontGlyphRequest{g_glyphRequests, data, length, size, range};
}

constexpr BuiltinRow kRows[] = {
    {"is_keyboard_used_debug_overlay", F_IsKeyboardUsedDebugOverlay, -1},
    {"is_mouse_over_debug_overlay", F_IsMouseOverDebugOverlay, -1},
    {"dbg_add_font_glyphs", F_DbgAddFontGlyphs, -1},
};

} // namespace

// A const at namespace scope would be private to this source; the extern declaration in
// DebugOverlay.h makes it visible to the others.
const BuiltinRows kDebugOverlayBuiltins = kRows;
