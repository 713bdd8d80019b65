// The overlay's engine windows: the mixer's output and voices, memory use
// with the collector's figures, any texture page with its grid and zoom, and
// the flex panel layout editor.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Base/DebugServices.h"
#include "Core/GC.h"
#include "Core/Prototype.h"
#include "Core/RValue.h"
#include "Data/DSJSON.h"
#include "Debug/DebugOverlay.h"
#include "Debug/DebugOverlayWindows.h"
#include "Debug/DebugPlot.h"
#include "Graphics/GraphicsBatch.h"
#include "Graphics/GraphicsRenderState.h"
#include "Graphics/GraphicsTextureSlots.h"
#include "Graphics/TextureGroups.h"
#include "Libraries/Audio/VVAL.h"
#include "Libraries/Flex/FlexLayout.h"
#include "Platform/MemoryManager.h"
#include "Sound/AudioInterface.h"

// The largest power of two that is at most available - 1: 500 gives 256, 257 gives 256, and 256
// gives only 128. A width of 1 or less gives 0, which the texture window takes as nothing to draw.
int32_t DebugTexture_DrawWidth(int32_t available) {
    int32_t width = 1;
    while (width * 2 <= available - 1)
        width *= 2;
    return available - 1 >= 1 ? width : 0;
}

// ---------------------------------------------------------------------------
// Audio.

float g_AudioPlotLowest = 3.4028235e38f;
// The start values are crossed, lowest above highest, which marks a range with no sample in it.
// All mix blocks share the pair and DebugAudio_Sample only widens it, so the plots keep a common
// vertical scale that does not shrink when the sound gets quieter.
float g_AudioPlotHighest = 1.1754944e-38f;

// Reads channel j of frame k from interleaved samples and widens the shared plot range by it. Bad
// arguments return 0 before the range is touched, while a position past the end of the data counts
// as a sample of 0.
float DebugAudio_Sample(const void* data, int32_t frames, int32_t channels, int32_t bytesPerSample, int32_t k,
                        int32_t j) {
    if (data == nullptr || frames <= 0 || channels <= 0 || k < 0 || j < 0 || j >= channels) return 0.0f;
    // Widened to 64 bits before multiplying, so large frame counts cannot overflow. In 16-bit
    // stereo, frame 3 of channel 1 lies at (3 * 2 + 1) * 2 = byte 14.
    const int64_t size = int64_t{frames} * channels * bytesPerSample;
    const int64_t at = (int64_t{k} * channels + j) * bytesPerSample;
    float value = 0.0f;
    if (at >= 0 && at + bytesPerSample <= size) {
        const auto* bytes = static_cast<const uint8_t*>(data) + at;
        // The sample is copied out because the byte position need not be aligned for its type.
        // Two-byte samples are scaled to -1..1, so 16384 becomes 0.5; four-byte ones are taken as
        // floats unchanged, and other sizes read as 0.
        if (bytesPerSample == 2) {
            int16_t sample;
            std::memcpy(&sample, bytes, sizeof sample);
            value = static_cast<float>(sample) / 32768.0f;
        } else if (bytesPerSample == 4) {
            std::memcpy(&value, bytes, sizeof value);
        }
    }
    g_AudioPlotLowest = std::min(g_AudioPlotLowest, value);
    g_AudioPlotHighest = std::max(g_AudioPlotHighest, value);
    return value;
}

QXAudioWindow::QXAudioWindow() : QXDebugWindowBase("Audio", kOverlayAudioBit) {}

namespace {

constexpr uint32_t kChannelColours[] = {0xFF00C0FFu, 0xFF40FF40u, 0xFFFF8040u, 0xFF4040FFu,
                                        0xFFFF40FFu, 0xFF40FFFFu, 0xFFFFFF40u, 0xFFC0C0C0u};

// The colour of a voice's row by its state; 0 for a state not listed.
ImVec4 VoiceColour(int32_t state, bool* listed) {
    *listed = true;
    switch (state) {
    case 1:
        return ImVec4(1.0f, 0.0f, 1.0f, 1.0f);
    case 2:
        return ImVec4(1.0f, 1.0f, 1.0f, 1.0f);
    case 3:
        return ImVec4(1.0f, 1.0f, 0.0f, 1.0f);
    case 4:
        return ImVec4(0.0f, 1.0f, 1.0f, 1.0f);
    case 5:
        return ImVec4(1.0f, 0.0f, 0.0f, 1.0f);
    // The flag, not the colour, tells the caller that the state is unknown; the window then gives
    // the voice no row.
    default:
        *listed = false;
        return ImVec4();
    }
}

// Plots one block with a line per channel. A collapsed header returns before any sample is read,
// so a hidden block does not widen the shared range either.
void DrawMixBlock(int32_t i, const MixBlockRecord& block) {
    char label[32];
    std::snprintf(label, sizeof label, "mix%d", i);
    if (!ImGui::CollapsingHeader(label, ImGuiTreeNodeFlags_DefaultOpen)) return;
    // Negative counts become 0 here, since converted to size_t they would ask for an enormous
    // vector.
    const int32_t points = std::max(block.frames, 0);
    const int32_t channels = std::max(block.channels, 0);
    std::vector<float> xs(static_cast<size_t>(points));
    std::vector<std::vector<float>> ys(static_cast<size_t>(channels), std::vector<float>(xs.size()));
    for (int32_t k = 0; k < points; ++k) {
        xs[static_cast<size_t>(k)] = static_cast<float>(k);
        for (int32_t j = 0; j < channels; ++j)
            ys[static_cast<size_t>(j)][static_cast<size_t>(k)] =
                DebugAudio_Sample(block.out, block.frames, block.channels, block.bytesPerSample, k, j);
    }
    // Nothing read yet: the range is still the empty start one.
    const bool seen = g_AudioPlotLowest <= g_AudioPlotHighest;
    // The text after ## is the ImGui way of giving an id without visible text, and the block
    // number keeps it distinct between plots.
    std::snprintf(label, sizeof label, "##mix%d", i);
    // The x axis ends at the last point, but is at least 1 long, so a block with one frame or none
    // still has a usable range.
    DebugPlot plot(label, ImVec2(-1.0f, 200.0f), 0.0, std::max(points - 1, 1),
                   seen ? g_AudioPlotLowest : -1.0, seen ? g_AudioPlotHighest : 1.0,
                   ImVec4(0.2f, 0.2f, 0.2f, g_DebugOverlayOpacity));
    for (int32_t j = 0; j < channels; ++j) {
        char name[16];
        std::snprintf(name, sizeof name, "ch%d", j);
        // Colours repeat after eight channels, so channel 8 looks like channel 0.
        plot.Line(name, kChannelColours[j % 8], xs.data(), ys[static_cast<size_t>(j)].data(), points, 0);
    }
    plot.End();
}

} // namespace

// ImGui needs End for every Begin, even when Begin returns false for a collapsed window, so End
// stands outside the test. StoreCollapsed runs before it, while this window is still the current
// one.
void QXAudioWindow::Draw() {
    ImGui::SetNextWindowSize(ImVec2(500.0f, 400.0f), ImGuiCond_FirstUseEver);
    if (ImGui::Begin("Audio", &open)) {
        ImGui::BeginChild("##Audio");
        const std::vector<MixBlockRecord> blocks = Audio_EngineGetMixBlocks();
        // Blocks without output are skipped but keep their number, so a header's mix number is the
        // block's index in the engine's list.
        for (size_t i = 0; i < blocks.size(); ++i)
            if (blocks[i].out != nullptr) DrawMixBlock(static_cast<int32_t>(i), blocks[i]);
        if (ImGui::BeginTable("##AudioTable", 8)) {
            const char* fixed[] = {"source", "buffer", "syncSource", "numQueued", "gain"};
            for (const char* column : fixed)
                ImGui::TableSetupColumn(column, ImGuiTableColumnFlags_WidthFixed, 50.0f);
            ImGui::TableSetupColumn("name", ImGuiTableColumnFlags_WidthFixed);
            ImGui::TableSetupColumn("pos", ImGuiTableColumnFlags_WidthFixed, 100.0f);
            ImGui::TableHeadersRow();
            for (const VVALSourceDebugInfo& voice : Audio_EngineGetDebugInfo()) {
                bool listed = false;
                const ImVec4 colour = VoiceColour(voice.state, &listed);
                // Skipped before the row is started, so voices in an unlisted state leave no blank
                // line.
                if (!listed) continue;
                ImGui::TableNextRow();
                // The order must follow the first five column headings set up above, as the cells
                // are filled from left to right.
                const int32_t numbers[] = {voice.source, voice.buffer, voice.syncSource, voice.queued,
                                           voice.gain};
                for (const int32_t n : numbers) {
                    ImGui::TableNextColumn();
                    ImGui::TextColored(colour, "%d", n);
                }
                ImGui::TableNextColumn();
                ImGui::TextColored(colour, "%-10s", voice.bufferName != nullptr ? voice.bufferName : "none");
                ImGui::TableNextColumn();
                // The cast keeps the low 32 bits, which makes the value fit eight hexadecimal
                // digits.
                ImGui::TextColored(colour, "%08x", static_cast<uint32_t>(voice.position));
            }
            // EndTable may be called only when BeginTable returned true, so it stays inside the
            // test, while EndChild below is due in any case.
            ImGui::EndTable();
        }
        ImGui::EndChild();
    }
    StoreCollapsed();
    ImGui::End();
}

// ---------------------------------------------------------------------------
// Memory.

QXMemoryView::QXMemoryView() : QXDebugWindowBase("Memory", kOverlayMemoryBit) {
    // Reserving up front spares the histories repeated reallocation as they grow by one entry per
    // frame.
    allocated.reserve(kMemoryHistoryReserve);
    freeMemory.reserve(kMemoryHistoryReserve);
    touched.reserve(kMemoryHistoryReserve);
    collected.reserve(kMemoryHistoryReserve);
}

// Adds one entry to each of the four histories. The two of a pair are trimmed and extended
// together, so they stay equally long and entry i of both belongs to the same frame.
void QXMemoryView::Sample(int64_t used, int64_t held, int32_t objectsTouched, int32_t objectsCollected) {
    if (static_cast<int32_t>(allocated.size()) >= kMemoryHistoryLength) {
        // The oldest entry goes before the new one is added, which keeps the length within the
        // limit. Erasing at the front moves all the later entries down by one.
        allocated.erase(allocated.begin());
        freeMemory.erase(freeMemory.begin());
    }
    // Stored in megabytes for the plot: 3145728 bytes become 3.0.
    allocated.push_back(static_cast<double>(used) / 1048576.0);
    freeMemory.push_back(static_cast<double>(held) / 1048576.0);
    if (static_cast<int32_t>(touched.size()) >= kMemoryHistoryLength) {
        touched.erase(touched.begin());
        collected.erase(collected.begin());
    }
    touched.push_back(objectsTouched);
    collected.push_back(objectsCollected);
}

namespace {

// Expects two columns with the left one current, and leaves the left one current again for the
// next pair. The text is not read as a format, so a percent sign in it is harmless.
void TwoColumns(const char* label, const char* value) {
    ImGui::TextUnformatted(label);
    ImGui::NextColumn();
    ImGui::TextUnformatted(value);
    ImGui::NextColumn();
}

// Draws two histories on one pair of axes. It serves both the megabyte values, held as doubles,
// and the collector's object counts.
template <typename T>
void PlotHistory(const char* id, const char* first, const std::vector<T>& a, const char* second,
                 const std::vector<T>& b, int32_t frame) {
    // The window is 1000 frames wide and begins to move once frame passes 1000: at frame 1500 it
    // covers 500 to 1500. The oldest entry is placed at its left edge.
    const double start = std::max(0, frame - 1000);
    // Starting from 1 keeps the y axis from collapsing when every value is 0. A tenth is added
    // above the peak, so a top of 200 gives an axis up to 220.
    double top = 1.0;
    for (const T& v : a)
        top = std::max(top, static_cast<double>(v));
    for (const T& v : b)
        top = std::max(top, static_cast<double>(v));
    DebugPlot plot(id, ImVec2(-1.0f, 200.0f), start, start + 1000.0, 0.0, top * 1.1,
                   ImVec4(0.2f, 0.2f, 0.2f, g_DebugOverlayOpacity));
    std::vector<float> xs(a.size());
    std::vector<float> ys(a.size());
    for (size_t i = 0; i < a.size(); ++i) {
        xs[i] = static_cast<float>(start + static_cast<double>(i));
        ys[i] = static_cast<float>(a[i]);
    }
    plot.Line(first, 0xFF00C0FFu, xs.data(), ys.data(), static_cast<int32_t>(xs.size()), 0);
    // The y buffer is used again for the second line, so plot.Line must be done with the first
    // values when it returns. Both lengths bound the copy because ys was sized for the first
    // history.
    for (size_t i = 0; i < b.size() && i < ys.size(); ++i)
        ys[i] = static_cast<float>(b[i]);
    plot.Line(second, 0xFF40FF40u, xs.data(), ys.data(), static_cast<int32_t>(std::min(a.size(), b.size())),
              0);
    plot.End();
}

} // namespace

// The sample is taken before Begin and the frame counter moves on after End, so the histories keep
// growing one entry per call even while the window is collapsed.
void QXMemoryView::Draw() {
    int64_t used = 0;
    int64_t held = 0;
    int64_t peak = 0;
    GetMemoryUsage(&used, &held, &peak);
    const int32_t target = g_GC.lastCollectedTarget;
    // The target is used as an array index, so it is checked against both ends first. Until a
    // finished collection is known, the generation stays null and its figures show as 0.
    const bool known = target >= 0 && target < kGCGenerationCount && g_GC.finished;
    const GCGeneration* generation = known ? &g_GCGenerations[target] : nullptr;
    // The last collection's figures are entered again on each frame until they change, so one
    // collection shows in the graph as a level stretch, not a single peak.
    Sample(used, held, generation != nullptr ? static_cast<int32_t>(generation->m_marked) : 0,
           generation != nullptr ? static_cast<int32_t>(generation->m_freed) : 0);

    ImGui::SetNextWindowSize(ImVec2(500.0f, 400.0f), ImGuiCond_FirstUseEver);
    if (ImGui::Begin("Memory", &open)) {
        char text[128];
        // Only the part before ## is displayed; the rest just makes the id unique.
        if (ImGui::CollapsingHeader("Memory##header", ImGuiTreeNodeFlags_DefaultOpen)) {
            ImGui::Columns(2);
            // The same figure in three forms: 3145728 prints as 3145728 (0x00300000) bytes 3.00MB.
            // The casts match the long long formats whatever type int64_t is on the platform.
            std::snprintf(text, sizeof text, "%lld (0x%08llx) bytes %.2fMB", static_cast<long long>(used),
                          static_cast<unsigned long long>(used), static_cast<double>(used) / 1048576.0);
            TwoColumns("Allocated memory", text);
            std::snprintf(text, sizeof text, "%lld (0x%08llx) bytes %.2fMB", static_cast<long long>(held),
                          static_cast<unsigned long long>(held), static_cast<double>(held) / 1048576.0);
            TwoColumns("Free memory", text);
            // Back to one column, so that the graph gets the window's full width.
            ImGui::Columns(1);
            PlotHistory("Memory Graph", "alloc", allocated, "free", freeMemory, frame);
        }
        if (ImGui::CollapsingHeader("Garbage Collector##header", ImGuiTreeNodeFlags_DefaultOpen)) {
            if (ImGui::Button("Force Collection")) GCRequestCollection();
            ImGui::SameLine();
            if (ImGui::Button("Toggle GC")) GCSetAutomatic(!g_GC.automatic);
            ImGui::Columns(2);
            TwoColumns("GC Enabled", g_GC.automatic ? "true" : "false");
            // Each call overwrites the shared text buffer, which works because ImGui turns the
            // text into draw data before the call returns.
            auto figure = [&text](const char* label, long long value) {
                std::snprintf(text, sizeof text, "%lld", value);
                TwoColumns(label, text);
            };
            figure("Objects Touched",
                   generation != nullptr ? static_cast<long long>(generation->m_marked) : 0);
            figure("Objects Collected",
                   generation != nullptr ? static_cast<long long>(generation->m_freed) : 0);
            figure("Traversal Time", generation != nullptr ? static_cast<long long>(generation->m_time) : 0);
            figure("Collection Time", static_cast<long long>(static_cast<uint32_t>(GCGetCollectionTime())));
            figure("GC Frame", static_cast<long long>(g_GC.collectionCounter));
            // Shown as it is, even when it lies outside the valid generations and the figures
            // above read 0.
            figure("Generation Collected", target);
            long long counts[kGCGenerationCount] = {};
            int32_t seen = 0;
            // Counts the live objects of each generation by walking the registry's slots. The walk
            // stops once all live entries have been met: ten of them within the first twelve slots
            // end it after twelve, whatever the capacity.
            for (int32_t i = 0; i < g_GCRegistry.m_capacity && seen < g_GCRegistry.m_liveCount; ++i) {
                if (g_GCRegistry.m_entries[i] == nullptr) continue;
                ++seen;
                const uint8_t g = g_GCRegistry.m_generations[i];
                // An entry with a generation number out of range still counts as seen, but goes
                // into no total; the test protects the array.
                if (g < kGCGenerationCount) ++counts[g];
            }
            for (int32_t g = 0; g < kGCGenerationCount; ++g) {
                char label[32];
                std::snprintf(label, sizeof label, "Generation %d", g);
                figure(label, counts[g]);
            }
            ImGui::Columns(1);
            PlotHistory("GC graph", "touched", touched, "collected", collected, frame);
        }
    }
    StoreCollapsed();
    ImGui::End();
    // Moved on only after both graphs have used the same value, in step with the one Sample call
    // per Draw.
    ++frame;
}

// ---------------------------------------------------------------------------
// Textures.

QXTextureView::QXTextureView() : QXDebugWindowBase("Texture", kOverlayTextureBit) {}

namespace {

ImU32 ColourOf(const float c[3]) {
    return ImGui::ColorConvertFloat4ToU32(ImVec4(c[0], c[1], c[2], 1.0f));
}

// Each row starts with the opposite colour of the row above, and the colour flips from square to
// square along it. A row is drawn as long as its top is above the lower edge, so a height of 100
// with squares of 32 takes four rows. The square size must be above 0 or the loops would not end.
void Checkerboard(ImDrawList* list, ImVec2 from, ImVec2 to, float square, ImU32 light, ImU32 dark) {
    bool rowLight = true;
    for (float y = from.y; y < to.y; y += square) {
        bool light2 = rowLight;
        for (float x = from.x; x < to.x; x += square) {
            list->AddRectFilled(ImVec2(x, y), ImVec2(x + square, y + square), light2 ? light : dark);
            light2 = !light2;
        }
        rowLight = !rowLight;
    }
}

// Draw callbacks around the image, run by the overlay's renderer between
// its draw commands: vertices already batched are drawn first, so each
// state change holds from the next command on.
constexpr int32_t kBlendStates[4] = {RS_SRCBLEND, RS_SRCBLENDALPHA, RS_DESTBLEND, RS_DESTBLENDALPHA};

// The draw list stores just the pointer given to AddCallback, and the callbacks run when the
// overlay is rendered, after Draw has returned. The view must therefore still exist at that time.
QXTextureView* ViewOf(const ImDrawCmd* cmd) {
    return static_cast<QXTextureView*>(cmd->UserCallbackData);
}

// Unfiltered texels, so zoomed pixels stay sharp.
void SavePointFilters(const ImDrawList*, const ImDrawCmd* cmd) {
    FlushBatch();
    RenderStateManager& rs = g_RenderStateManager;
    QXTextureView* view = ViewOf(cmd);
    // There is one saved set per view, not a stack. Each save must be matched by its restore
    // before the next image is drawn, as a nested save would overwrite the outer values.
    view->savedFilters[0] = rs.GetSamplerState(0, SS_MAGFILTER);
    view->savedFilters[1] = rs.GetSamplerState(0, SS_MINFILTER);
    rs.SetSamplerState(0, SS_MAGFILTER, 0);
    rs.SetSamplerState(0, SS_MINFILTER, 0);
}

void RestoreFilters(const ImDrawList*, const ImDrawCmd* cmd) {
    FlushBatch();
    RenderStateManager& rs = g_RenderStateManager;
    const QXTextureView* view = ViewOf(cmd);
    rs.SetSamplerState(0, SS_MAGFILTER, view->savedFilters[0]);
    rs.SetSamplerState(0, SS_MINFILTER, view->savedFilters[1]);
}

// Queued for every image, in alpha mode or not, so that RestoreBlend always has values from the
// same pass to put back. Both loops go through kBlendStates in the same order, which ties each
// saved value to its state.
void SaveBlend(const ImDrawList*, const ImDrawCmd* cmd) {
    FlushBatch();
    QXTextureView* view = ViewOf(cmd);
    for (int i = 0; i < 4; ++i)
        view->savedBlend[i] = g_RenderStateManager.GetRenderState(kBlendStates[i]);
}

// The image's alpha as grey levels over the white underlay: the colour
// becomes white x source alpha, the destination alpha is kept.
void BlendAlphaAsGrey(const ImDrawList*, const ImDrawCmd*) {
    FlushBatch();
    RenderStateManager& rs = g_RenderStateManager;
    // With these factors a texel of alpha 0.25 over white gives 0 * colour + 0.25 * 1, a grey of
    // 0.25; opaque texels stay white and clear ones turn black.
    rs.SetRenderState(RS_SRCBLEND, 1);       // zero
    rs.SetRenderState(RS_SRCBLENDALPHA, 1);  // zero
    rs.SetRenderState(RS_DESTBLEND, 5);      // source alpha
    rs.SetRenderState(RS_DESTBLENDALPHA, 2); // one
}

void RestoreBlend(const ImDrawList*, const ImDrawCmd* cmd) {
    FlushBatch();
    const QXTextureView* view = ViewOf(cmd);
    for (int i = 0; i < 4; ++i)
        g_RenderStateManager.SetRenderState(kBlendStates[i], view->savedBlend[i]);
}

// The image (or a part of it) in the draw list between the state
// callbacks, over the grid and, in alpha mode, the white underlay.
void DrawTextureImage(QXTextureView* view, ImDrawList* list, const TextureRecord* record, ImVec2 at,
                      ImVec2 size, float square, ImVec2 uv0, ImVec2 uv1) {
    // The callbacks are queued among the draw commands and run in that order later, not here. The
    // image itself goes to ImGui's cursor, so the position passed in must be the cursor's screen
    // position for the grid and the underlay to lie beneath it.
    const ImVec2 end(at.x + size.x, at.y + size.y);
    list->AddCallback(SavePointFilters, view);
    list->AddCallback(SaveBlend, view);
    if (view->grid) Checkerboard(list, at, end, square, ColourOf(view->light), ColourOf(view->dark));
    if (view->drawAlpha) {
        // The underlay must be queued before the blend change, or it would be blended by the alpha
        // rule itself. It covers the grid, so the grey levels do not depend on the checker
        // colours.
        list->AddRectFilled(at, end, 0xFFFFFFFFu);
        list->AddCallback(BlendAlphaAsGrey, view);
    }
    ImGui::Image(static_cast<ImTextureID>(record->deviceTexture), size, uv0, uv1);
    list->AddCallback(RestoreBlend, view);
    list->AddCallback(RestoreFilters, view);
}

} // namespace

void QXTextureView::Draw() {
    ImGui::SetNextWindowSize(ImVec2(500.0f, 400.0f), ImGuiCond_FirstUseEver);
    if (ImGui::Begin("Textures", &open)) {
        // The record is fetched before the slider below can change the index, so a newly chosen
        // page appears on the next frame.
        TextureRecord* record = GetTextureForDraw(textureIndex, true, false, false, true);
        ImGui::Columns(2);
        ImGui::TextUnformatted("Texture Index");
        ImGui::NextColumn();
        // The upper end is held at 0 when there are no slots, which keeps the slider's range
        // valid.
        ImGui::SliderInt("##1", &textureIndex, 0, std::max(GetTextureSlotCount() - 1, 0), "%d");
        ImGui::NextColumn();
        if (record != nullptr) {
            char value[64];
            // Fills one row and ends in the left column again, as the next row expects.
            auto row = [&value](const char* label, int32_t n) {
                std::snprintf(value, sizeof value, "%d", n);
                ImGui::TextUnformatted(label);
                ImGui::NextColumn();
                ImGui::TextUnformatted(value);
                ImGui::NextColumn();
            };
            row("width", record->imageWidth);
            row("height", record->imageHeight);
            // A negative group index means no group, and is not looked up.
            const TextureGroupInfo* group = record->group >= 0 ? GetTextureGroup(record->group) : nullptr;
            ImGui::TextUnformatted("group");
            ImGui::NextColumn();
            ImGui::TextUnformatted(group != nullptr && group->name != nullptr ? group->name : "<unknown>");
            ImGui::NextColumn();
            row("index in group", record->groupPageIndex);
            row("num mips", record->mipCount);
            ImGui::Columns(1);
            ImGui::Checkbox("Grid Enable", &grid);
            ImGui::SameLine();
            ImGui::ColorEdit3("dark", dark, ImGuiColorEditFlags_NoInputs);
            ImGui::SameLine();
            ImGui::ColorEdit3("light", light, ImGuiColorEditFlags_NoInputs);
            ImGui::SameLine();
            ImGui::Checkbox("Draw Alpha Enable", &drawAlpha);
            ImGui::SameLine();
            ImGui::Checkbox("Tooltip Zoom Enable", &tooltipZoom);
            ImGui::TextUnformatted("zoom");
            ImGui::SameLine();
            ImGui::SliderInt("##2", &zoom, 1, 5);

            const auto available = static_cast<int32_t>(ImGui::GetWindowContentRegionMax().x -
                                                        ImGui::GetWindowContentRegionMin().x);
            const int32_t w = DebugTexture_DrawWidth(available);
            // Keeps the image's proportions, multiplying before the integer division so that less
            // is lost: a 1024 x 512 page drawn 256 wide is 512 * 256 / 1024 = 128 high. A page of
            // width 0 gets height 0.
            const int32_t h = record->imageWidth > 0 ? record->imageHeight * w / record->imageWidth : 0;
            // Taken before the image is submitted, since that moves the cursor; the tooltip needs
            // it again to place the mouse within the image.
            const ImVec2 at = ImGui::GetCursorScreenPos();
            lastDrawWidth = w;
            DrawTextureImage(this, ImGui::GetWindowDrawList(), record, at,
                             ImVec2(static_cast<float>(w), static_cast<float>(h)), 32.0f, ImVec2(0, 0),
                             ImVec2(1, 1));
            // IsItemHovered asks about the last item submitted, so no other widget may come
            // between the image and this test. The size tests keep the division by w below valid.
            if (tooltipZoom && ImGui::IsItemHovered() && w > 0 && h > 0) {
                // The magnification doubles with each zoom step. Zoom 3 gives z = 8 and a part 128
                // / 8 = 16 texels wide; the slider's range of 1 to 5 gives parts from 64 down to 4
                // texels.
                const float z = static_cast<float>(1 << zoom);
                const float side = 128.0f / z;
                const ImVec2 mouse = ImGui::GetIO().MousePos;
                // Texels per drawn pixel. A page 1024 wide drawn at 256 has a scale of 4, so the
                // mouse 100 pixels in points at texel 400, and half the part's side is taken off
                // to centre it there.
                const float scale = static_cast<float>(record->imageWidth) / static_cast<float>(w);
                float sx = (mouse.x - at.x) * scale - side / 2.0f;
                float sy = (mouse.y - at.y) * scale - side / 2.0f;
                // Keeps the part within the page near its edges. The inner maximum matters for a
                // page smaller than the part: std::clamp requires an upper bound not below the
                // lower one.
                sx = std::clamp(sx, 0.0f, std::max(0.0f, static_cast<float>(record->imageWidth) - side));
                sy = std::clamp(sy, 0.0f, std::max(0.0f, static_cast<float>(record->imageHeight) - side));
                // The tooltip image is 128 pixels wide at the first zoom step and 256 from the
                // second on.
                const float shown = std::min(z * 64.0f, 256.0f);
                ImGui::BeginTooltip();
                const float iw = static_cast<float>(record->imageWidth);
                const float ih = static_cast<float>(record->imageHeight);
                // Within the tooltip the draw list and the cursor are the tooltip's own, so both
                // must be asked for again after BeginTooltip. The part's corners are passed as
                // fractions of the page size.
                DrawTextureImage(this, ImGui::GetWindowDrawList(), record, ImGui::GetCursorScreenPos(),
                                 ImVec2(shown, shown), 16.0f, ImVec2(sx / iw, sy / ih),
                                 ImVec2((sx + side) / iw, (sy + side) / ih));
                ImGui::EndTooltip();
            }
        } else {
            ImGui::Columns(1);
            // Zero records that no image was drawn in this pass.
            lastDrawWidth = 0;
            ImGui::TextUnformatted("texture is NULL");
        }
        ImGui::Columns(1);
    }
    StoreCollapsed();
    ImGui::End();
}

// ---------------------------------------------------------------------------
// Flex panels.

const char kFlexPanelDefaultLayout[] = "{\r\n"
                                       "  \"width\" : 250,\r\n"
                                       "  \"height\" : 475,\r\n"
                                       "  \"padding\" : 10,\r\n"
                                       "  \"nodes\" : [\r\n"
                                       "    {\r\n"
                                       "      \"flex\":1,\r\n"
                                       "      \"rowGap\" : 10,\r\n"
                                       "      \"nodes\" : [\r\n"
                                       "        { \"height\": 60 },\r\n"
                                       "        { \"flex\": 1, \"marginInline\" : 10 },\r\n"
                                       "        { \"flex\": 2, \"marginInline\" : 10 },\r\n"
                                       "        {\r\n"
                                       "          \"position\": \"absolute\",\r\n"
                                       "          \"width\": \"100%\",\r\n"
                                       "          \"bottom\": 0,\r\n"
                                       "          \"height\": 64,\r\n"
                                       "          \"flexDirection\": \"row\",\r\n"
                                       "          \"alignItems\": \"center\",\r\n"
                                       "          \"justifyContent\": \"space-around\",\r\n"
                                       "          \"nodes\" : [\r\n"
                                       "            { \"width\": 40, \"height\" : 40 },\r\n"
                                       "            { \"width\": 40, \"height\" : 40 },\r\n"
                                       "            { \"width\": 40, \"height\" : 40 },\r\n"
                                       "            { \"width\": 40, \"height\" : 40 }\r\n"
                                       "          ]\r\n"
                                       "        }\r\n"
                                       "      ]\r\n"
                                       "    }\r\n"
                                       "  ]\r\n"
                                       "}\r\n";

namespace {

// In ImGui's default packing the bytes are alpha, blue, green, red from the top, so 0xFF000080 is
// a dark red. Every entry is opaque.
constexpr uint32_t kFlexPalette[14] = {0xFF808080u, 0xFF000080u, 0xFF008000u, 0xFF800000u, 0xFF008080u,
                                       0xFF808000u, 0xFF800080u, 0xFFC0C0C0u, 0xFF0000C0u, 0xFF00C000u,
                                       0xFFC00000u, 0xFF00C0C0u, 0xFFC0C000u, 0xFFC000C0u};

// The largest right and bottom edges of the nodes below a node at (x, y).
void FlexExtent(const flex::Node* node, float x, float y, float* right, float* bottom) {
    for (size_t i = 0; i < node->ChildCount(); ++i) {
        const flex::Node* child = node->Child(i);
        const flex::Layout& box = child->GetLayout();
        // A layout box is relative to its parent, so offsets add up on the way down: with the
        // parent at 10, a child at left 5 and 20 wide ends at 35. The sums are handed down as the
        // origin for the child's own children.
        const float left = x + box.left;
        const float top = y + box.top;
        *right = std::max(*right, left + box.width);
        *bottom = std::max(*bottom, top + box.height);
        FlexExtent(child, left, top, right, bottom);
    }
}

// Draws a node and then its children, so children lie on top. The counter is shared by the whole
// recursion and numbers the nodes in visiting order, so colours stay the same from frame to frame
// while the tree does; the fifteenth node takes the first colour again.
void DrawFlexNode(ImDrawList* list, const flex::Node* node, ImVec2 origin, float scale, int32_t* counter) {
    const flex::Layout& box = node->GetLayout();
    const ImVec2 min(origin.x + box.left * scale, origin.y + box.top * scale);
    const ImVec2 max(min.x + box.width * scale, min.y + box.height * scale);
    list->AddRectFilled(min, max, kFlexPalette[*counter % 14]);
    list->AddRect(min, max, 0xFF000000u, 0.0f, 0, 1.0f);
    ++*counter;
    for (size_t i = 0; i < node->ChildCount(); ++i)
        DrawFlexNode(list, node->Child(i), min, scale, counter);
}

} // namespace

QXFlexPanelView::QXFlexPanelView()
    : QXDebugWindowBase("FlexPanel", kOverlayFlexPanelBit), source(new char[kFlexPanelSourceSize]) {
    // The copy is bounded by the buffer's size and always ends in a zero, which the text field and
    // the parser both need.
    std::snprintf(source.get(), kFlexPanelSourceSize, "%s", kFlexPanelDefaultLayout);
}

// Parses the text and applies it to the root node, which is made on first use and kept between
// rebuilds. An empty status afterwards is shown as ok. When parsing fails the root is left as it
// was, so the last layout stays on screen beside the error.
void QXFlexPanelView::Rebuild() {
    const DebugFlexPanelServices& flexPanels = GetDebugFlexPanelServices();
    // Every node was deleted since the root was made (a run-state reset).
    if (root != nullptr && flexPanels.resetCount != nullptr && flexPanels.resetCount() != rootResetCount)
        root = nullptr;
    if (root == nullptr && flexPanels.createNode != nullptr) {
        root = flexPanels.createNode();
        // Remembering the count at creation is what lets a later reset be noticed, as the root
        // pointer itself does not change when its node is deleted.
        rootResetCount = flexPanels.resetCount != nullptr ? flexPanels.resetCount() : 0;
    }
    status.clear();
    // Cleared before any early return, so faulty text is tried once and then left until the next
    // edit.
    rebuild = false;
    if (root == nullptr) return;
    // Success is reported apart from the tree, because the text null parses correctly and still
    // gives a null tree.
    bool parsed = false;
    json_object* tree = JSONParseTree(source.get(), &parsed);
    if (!parsed) {
        status = JSONGetLastError();
        return;
    }
    JSONTreeOwner release(tree);
    if (tree == nullptr) return; // "null": nothing to apply
    RValueHolder value;
    JSONToValue(&value, "", tree);
    if (!flexPanels.applyStruct(root, &value)) status = flexPanels.lastStyleError();
}

// The steps depend on their order: drop a root that a reset has deleted, take edits, rebuild, and
// only then lay out and draw. An edit is thus visible in the frame in which it is made.
void QXFlexPanelView::Draw() {
    ImGui::SetNextWindowSize(ImVec2(500.0f, 400.0f), ImGuiCond_FirstUseEver);
    if (ImGui::Begin("FlexPanel", &open)) {
        const DebugFlexPanelServices& flexPanels = GetDebugFlexPanelServices();
        // Checked on every frame, since Rebuild runs only on request and the layout below would
        // otherwise follow a pointer to a deleted node. Setting rebuild makes a new root from the
        // current text within this frame.
        if (root != nullptr && flexPanels.resetCount != nullptr &&
            flexPanels.resetCount() != rootResetCount) {
            root = nullptr;
            rebuild = true;
        }
        ImGui::Columns(2);
        ImGui::BeginGroup();
        // The text field is left out while a rebuild is already pending, and returns on the next
        // frame.
        if (!rebuild) {
            // A width of -1 fills the column, and the height leaves one text line free below the
            // field for the status.
            const ImVec2 size(-1.0f,
                              ImGui::GetContentRegionAvail().y - ImGui::GetTextLineHeightWithSpacing());
            if (ImGui::InputTextMultiline("##flexpanelsource", source.get(), static_cast<size_t>(sourceSize),
                                          size, ImGuiInputTextFlags_AllowTabInput))
                rebuild = true;
        }
        if (rebuild) Rebuild();
        // Passed as an argument, since an error message may contain percent signs.
        ImGui::Text("%s", status.empty() ? "ok" : status.c_str());
        ImGui::EndGroup();
        ImGui::NextColumn();
        if (root != nullptr) {
            // Recomputed on every frame with 1920 x 1080 as the available space. A width and
            // height set on the root take precedence, so the default text gives a panel of 250 x
            // 475.
            flex::CalculateLayout(root, 1920.0f, 1080.0f, flex::Direction::LTR);
            const flex::Layout& box = root->GetLayout();
            float right = 0.0f;
            float bottom = 0.0f;
            // Measures only the nodes below the root, starting from 0. With no children both
            // extents stay 0 and the scale is 1.
            FlexExtent(root, box.left, box.top, &right, &bottom);
            const ImVec2 available = ImGui::GetContentRegionAvail();
            // One factor serves both directions, so proportions are kept. It is the product of the
            // two reductions, each at most 1, so it is small enough for either direction: 500 x
            // 1000 in an area of 250 x 500 gives 0.5 * 0.5 = 0.25. Content that fits is not
            // enlarged.
            const float scale = (right > available.x ? available.x / right : 1.0f) *
                                (bottom > available.y ? available.y / bottom : 1.0f);
            int32_t counter = 0;
            DrawFlexNode(ImGui::GetWindowDrawList(), root, ImGui::GetCursorScreenPos(), scale, &counter);
        }
        ImGui::Columns(1);
    }
    StoreCollapsed();
    ImGui::End();
}
