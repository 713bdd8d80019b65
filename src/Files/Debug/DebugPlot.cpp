/*
 * Draws a small line plot straight into the current ImGui window's draw list. The constructor
 * reserves the rectangle and paints its background, Line maps samples into it and notes a legend
 * entry, and End draws the legend last so that it lies over the lines. When the rectangle is not
 * visible m_list is not set, so Line and End test m_visible before drawing.
 */
#include "Files/Debug/DebugPlot.h"

#include <algorithm>

DebugPlot::DebugPlot(const char* id, ImVec2 size, double xMin, double xMax, double yMin, double yMax,
                     ImVec4 background)
    : m_xMin(xMin), m_xMax(xMax), m_yMin(yMin), m_yMax(yMax) {
    const float width = size.x < 0.0f ? std::max(ImGui::GetContentRegionAvail().x, 1.0f) : size.x;
    // Must be read before Dummy, which moves the cursor past the plot.
    m_min = ImGui::GetCursorScreenPos();
    m_max = ImVec2(m_min.x + width, m_min.y + size.y);
    ImGui::PushID(id);
    ImGui::Dummy(ImVec2(width, size.y));
    ImGui::PopID();
    // Refers to the last item submitted, here the Dummy.
    m_visible = ImGui::IsItemVisible();
    if (!m_visible) return;
    m_list = ImGui::GetWindowDrawList();
    m_list->AddRectFilled(m_min, m_max, ImGui::ColorConvertFloat4ToU32(background));
    m_list->AddRect(m_min, m_max, ImGui::GetColorU32(ImGuiCol_Border));
}

float DebugPlot::ScreenX(double x) const {
    const double span = m_xMax - m_xMin;
    const double f = span != 0.0 ? (x - m_xMin) / span : 0.0;
    return m_min.x + static_cast<float>(f) * (m_max.x - m_min.x);
}

// Screen y grows downwards, so yMin sits on the bottom edge: 25 in 0..100 on a rectangle from 50
// to 250 lands at 200. An empty range puts everything on that edge.
float DebugPlot::ScreenY(double y) const {
    const double span = m_yMax - m_yMin;
    const double f = span != 0.0 ? (y - m_yMin) / span : 0.0;
    return m_max.y - static_cast<float>(f) * (m_max.y - m_min.y);
}

void DebugPlot::Line(const char* label, uint32_t colour, const float* xs, const float* ys, int32_t count,
                     int32_t offset) {
    // The label pointer is kept, so its text must live until End.
    m_legend.push_back({label, colour});
    if (!m_visible || count < 2 || xs == nullptr || ys == nullptr) return;
    m_list->PushClipRect(m_min, m_max, true);
    // The arrays are read as a ring starting at offset, negative ones included: with count 5,
    // offset 7 starts at 2 and -1 at 4.
    const int32_t start = count > 0 ? ((offset % count) + count) % count : 0;
    ImVec2 previous(ScreenX(xs[start]), ScreenY(ys[start]));
    for (int32_t k = 1; k < count; ++k) {
        const int32_t i = (start + k) % count;
        const ImVec2 point(ScreenX(xs[i]), ScreenY(ys[i]));
        m_list->AddLine(previous, point, colour, 1.0f);
        previous = point;
    }
    m_list->PopClipRect();
}

void DebugPlot::End() {
    if (!m_visible || m_legend.empty()) return;
    // Legend: north-east, horizontal.
    const ImGuiStyle& style = ImGui::GetStyle();
    const float swatch = ImGui::GetTextLineHeight();
    float width = 0.0f;
    // Measured first so that the row can be aligned to the right edge; the steps here must match
    // those of the drawing loop.
    for (const LegendEntry& entry : m_legend)
        width += swatch + style.ItemInnerSpacing.x + ImGui::CalcTextSize(entry.label).x + style.ItemSpacing.x;
    float x = m_max.x - width - style.FramePadding.x;
    const float y = m_min.y + style.FramePadding.y;
    m_list->PushClipRect(m_min, m_max, true);
    for (const LegendEntry& entry : m_legend) {
        m_list->AddRectFilled(ImVec2(x, y + 2.0f), ImVec2(x + swatch - 4.0f, y + swatch - 2.0f),
                              entry.colour);
        x += swatch + style.ItemInnerSpacing.x;
        m_list->AddText(ImVec2(x, y), ImGui::GetColorU32(ImGuiCol_Text), entry.label);
        x += ImGui::CalcTextSize(entry.label).x + style.ItemSpacing.x;
    }
    m_list->PopClipRect();
}
