// The frame timing zones and the FPS window: the zones of the current frame
// as a bar across the window's title and a scrolling plot of the last
// seconds of frame times.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Base/DebugServices.h"
#include "Debug/DebugOverlay.h"
#include "Debug/DebugOverlayWindows.h"
#include "Debug/DebugPlot.h"
#include "Graphics/GraphicsBatch.h"
#include "Graphics/GraphicsDevice.h"
#include "Graphics/GraphicsTexture.h"
#include "Platform/Clock.h"

namespace {

// Records the timed zones of the running frame in a fixed table and shows them in the FPS window.
// A reset empties the table, then nested begin and end calls fill it, with a stack of zone indices
// telling each end which zone to close. The window's Draw reads the same table, adds a point per
// zone to its scrolling series, then paints the bar and the plot. All of this shares g_timing, so
// the reset has to come before a frame's zones, and Draw sees the zones opened up to that moment.
struct TimingState {
    TimingZone zones[kTimingZoneCount];
    int32_t count = 0;
    // Indices into zones, not pointers; the innermost open zone is at top - 1.
    int32_t stack[kTimingZoneStackDepth];
    int32_t top = 0;
    // Zones opened while the stack or the table was full, closed before any
    // on the stack.
    int32_t overflow = 0;
    int64_t frameStart = 0;
    double fps = 0.0;
    // The counters' values at the frame's start: the frame's own counts are
    // the differences.
    int64_t swapsAtStart = 0;
    uint64_t batchesAtStart = 0;
};
TimingState g_timing;

} // namespace

// Setting count to 0 is enough to drop the old zones, since readers stop at count. Zones still
// open are forgotten too: an end that arrives before the next begin finds an empty stack and does
// nothing. The fps value is kept.
void DebugTiming_ResetFrame(int64_t now) {
    g_timing.top = 0;
    g_timing.overflow = 0;
    g_timing.count = 0;
    g_timing.frameStart = now;
    g_timing.swapsAtStart = GetTextureSwapCount();
    g_timing.batchesAtStart = GetBatchCounters().batches;
}

void DebugTiming_SetFramesPerSecond(double fps) {
    g_timing.fps = fps;
}

void DebugTiming_Begin(uint32_t colour, const char* label) {
    if (!DebugOverlay_FrameBegun()) DebugOverlay_BeginFrame();
    // A zone past the table is not recorded; its close closes nothing else.
    if (g_timing.count > kTimingZoneCount - 1) {
        ++g_timing.overflow;
        return;
    }
    // The open-zone stack is bounded: a zone opened beyond its depth is
    // recorded with no length, and its close closes nothing else.
    if (g_timing.top >= kTimingZoneStackDepth) {
        ++g_timing.overflow;
        TimingZone& zone = g_timing.zones[g_timing.count++];
        zone.start = zone.end = Timing_Time();
        zone.colour = colour;
        zone.label = label;
        return;
    }
    const int32_t index = g_timing.count++;
    TimingZone& zone = g_timing.zones[index];
    zone.start = Timing_Time();
    // An open zone ends where it starts, so a reader that comes before its end call sees a length
    // of zero and not a time left over from an earlier frame.
    zone.end = zone.start;
    zone.colour = colour;
    zone.label = label;
    g_timing.stack[g_timing.top++] = index;
}

void DebugTiming_End() {
    // With a full stack and two more zones opened, the first two ends just bring overflow from 2
    // to 0; the third closes the zone on top of the stack.
    if (g_timing.overflow > 0) {
        --g_timing.overflow;
        return;
    }
    if (g_timing.top <= 0) return;
    g_timing.zones[g_timing.stack[--g_timing.top]].end = Timing_Time();
}

// Hands out the live table, so the entries change with the next reset and the zones after it.
const TimingZone* DebugTiming_Zones(int32_t* count) {
    *count = g_timing.count;
    return g_timing.zones;
}

int32_t DebugTiming_StackDepth() {
    return g_timing.top;
}

ScrollingSeries::ScrollingSeries(int32_t size) : maxSize(size) {
    xs.reserve(static_cast<size_t>(size));
    ys.reserve(static_cast<size_t>(size));
}

void ScrollingSeries::AddPoint(float x, float y) {
    if (static_cast<int32_t>(xs.size()) < maxSize) {
        xs.push_back(x);
        ys.push_back(y);
        return;
    }
    // Once full, the series is a ring and offset marks its oldest point. With maxSize 3 and offset
    // 0, the fourth point replaces slot 0 and offset becomes 1, so reading from offset gives
    // points 2, 3 and 4.
    xs[static_cast<size_t>(offset)] = x;
    ys[static_cast<size_t>(offset)] = y;
    offset = (offset + 1) % maxSize;
}

double DebugTiming_RaiseYMaximum(double yMaximum, double frameSum) {
    // Written as a negated comparison so that NaN is turned away with zero and negative sums.
    // Frames of 1/30 s or longer leave the scale alone, so one long stall does not flatten the
    // plot.
    if (!(frameSum > 0.0) || frameSum >= 1.0 / 30.0) return yMaximum;
    // Rounds up to a power of ten: 0.005 s gives 0.01 and 0.016 s gives 0.1. The result can raise
    // the maximum but not lower it.
    const float power = std::pow(10.0f, std::ceil(std::log10(static_cast<float>(frameSum))));
    return std::max(yMaximum, static_cast<double>(power));
}

// ---------------------------------------------------------------------------
// The FPS window.

QXFPSWindow::QXFPSWindow() : QXDebugWindowBase("FPS", kOverlayFrameTimeBit) {}

// The cast relies on the flag bit alone to tell the window's class, so no other window class may
// carry kOverlayFrameTimeBit. Without an FPS window the answer is 0.
int32_t DebugOverlay_FpsFramesToSkip() {
    for (QXDebugWindowBase* w = DebugOverlay_Windows(); w != nullptr; w = w->next)
        if (w->flagBit == kOverlayFrameTimeBit) return static_cast<QXFPSWindow*>(w)->framesToSkip;
    return 0;
}

void QXFPSWindow::Draw() {
    // A skipped frame adds no points either, so it leaves no trace in the plot.
    if (framesToSkip > 0) {
        --framesToSkip;
        return;
    }
    const int32_t count = g_timing.count;
    const TimingZone* zones = g_timing.zones;
    // Series are matched to zones by position, so a changed zone count makes the old history
    // meaningless and all series start again.
    if (series.empty() || count != seriesZoneCount) {
        series.assign(static_cast<size_t>(count), ScrollingSeries());
        seriesZoneCount = count;
        if (!colourMapMade) {
            // The colours of the stacked lines, made once.
            colourMap.assign(static_cast<size_t>(count), 0xFFFFFFFFu);
            for (int32_t i = 1; i < count - 1; ++i)
                colourMap[static_cast<size_t>(i)] = zones[i].colour;
            colourMapMade = true;
        }
    }
    t += ImGui::GetIO().DeltaTime;
    if (count > 0) series[0].AddPoint(t, static_cast<float>(zones[0].end - zones[0].start) / 1000000.0f);
    double sum = 0.0;
    for (int32_t i = 1; i < count; ++i) {
        // Each point is the running sum, which stacks the lines: zones of 2 ms and 3 ms give
        // points at 0.002 and 0.005 s. Zone 0 stays out of the sum and is drawn as the frame time.
        sum += static_cast<double>(zones[i].end - zones[i].start) / 1000000.0;
        series[static_cast<size_t>(i)].AddPoint(t, static_cast<float>(sum));
    }
    yMaximum = DebugTiming_RaiseYMaximum(yMaximum, sum);

    int32_t backW = 0;
    int32_t backH = 0;
    GetBackbufferSize(&backW, &backH);
    ImGui::SetNextWindowSize(ImVec2(static_cast<float>(backW) * 0.8f, 0.0f), ImGuiCond_FirstUseEver);
    char title[256];
    // The ### makes ImGui take the window's ID from the name alone, so the window keeps its
    // identity while the numbers in the title change.
    std::snprintf(title, sizeof title, "FPS - tswaps=%d, vbatches=%d, %dfps###%s",
                  static_cast<int32_t>(GetTextureSwapCount() - g_timing.swapsAtStart),
                  static_cast<int32_t>(GetBatchCounters().batches - g_timing.batchesAtStart),
                  static_cast<int32_t>(g_timing.fps), name);
    const bool shown = ImGui::Begin(title, &open);

    // The timing bar across the title, collapsed or not.
    ImDrawList* list = ImGui::GetWindowDrawList();
    const ImVec2 pos = ImGui::GetWindowPos();
    const ImVec2 size = ImGui::GetWindowSize();
    // Begin leaves a clip rectangle that excludes the title, so the bar needs one covering the
    // whole window.
    list->PushClipRect(pos, ImVec2(pos.x + size.x, pos.y + size.y));
    const ImVec2 titleSize = ImGui::CalcTextSize(title, nullptr, true);
    // Rounds up to the next multiple of 75, so the bar does not jitter as the title's digits
    // change: a text 200 wide gives 225. In a window 500 wide that leaves 500 - 75 - 225 = 200 for
    // the bar.
    const int32_t left = (static_cast<int32_t>(titleSize.x) + 75) / 75 * 75;
    const int32_t barWidth = static_cast<int32_t>(size.x - 75.0f - static_cast<float>(left));
    const auto x0 = static_cast<float>(static_cast<int32_t>(static_cast<float>(left) + pos.x));
    const float y = pos.y + ImGui::GetStyle().FramePadding.y;
    const auto h = static_cast<float>(static_cast<int32_t>(titleSize.y));
    const auto frameStart = static_cast<float>(g_timing.frameStart);
    for (int32_t i = 1; i < count; ++i) {
        const float a = (static_cast<float>(zones[i].start) - frameStart) / kTimingBarFullScale *
                            static_cast<float>(barWidth) +
                        x0;
        const float b = (static_cast<float>(zones[i].end) - frameStart) / kTimingBarFullScale *
                            static_cast<float>(barWidth) +
                        x0;
        list->AddRectFilled(ImVec2(a, y), ImVec2(b, y + h), zones[i].colour);
    }
    for (int32_t k = 0; k <= 4; ++k) {
        const auto x = x0 + static_cast<float>(k * (barWidth / 4));
        list->AddLine(ImVec2(x, y + h), ImVec2(x, y), 0xFFFFFFFFu, 1.0f);
    }
    list->PopClipRect();

    if (shown && !ImGui::IsWindowCollapsed()) {
        ImGui::BeginGroup();
        ImGui::Checkbox("Stacked", &stacked);
        ImGui::SameLine();
        ImGui::TextUnformatted("       ");
        ImGui::SameLine();
        ImGui::SliderFloat("History", &history, 1.0f, 30.0f, "%.1f s");
        ImGui::EndGroup();
        DebugPlot plot("##Scrolling", ImVec2(-1.0f, 200.0f), t - history, t, 0.0, yMaximum,
                       ImVec4(0.2f, 0.2f, 0.2f, g_DebugOverlayOpacity));
        if (stacked) {
            for (int32_t i = 1; i < count; ++i) {
                const ScrollingSeries& s = series[static_cast<size_t>(i)];
                // The colour map keeps the size it was made with, so zones beyond it are drawn
                // white.
                plot.Line(zones[i].label,
                          colourMap.size() > static_cast<size_t>(i) ? colourMap[static_cast<size_t>(i)]
                                                                    : 0xFFFFFFFFu,
                          s.xs.data(), s.ys.data(), static_cast<int32_t>(s.xs.size()), s.offset);
            }
        }
        if (count > 0) {
            const ScrollingSeries& s = series[0];
            plot.Line("FrameTime", 0xFFFFFFFFu, s.xs.data(), s.ys.data(), static_cast<int32_t>(s.xs.size()),
                      s.offset);
        }
        plot.End();
    }
    StoreCollapsed();
    // ImGui needs End after each Begin, whatever Begin returned.
    ImGui::End();
}
