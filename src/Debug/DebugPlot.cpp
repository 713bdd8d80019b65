#include "Debug/DebugPlot.h"

#include <algorithm>

DebugPlot::DebugPlot(const char* id, ImVec2 size, double xMin, double xMax, double yMin, double yMax,
                     ImVec4 background)
    : m_xMin(xMin), m_xMax(xMax), m_yMin(yMin), m_yMax(yMax) {
    const float width = size.x < 0.0f ? std::max(ImGui::GetContentRegionAvail().x, 1.0f) : size.x;
    m_min = ImGui::GetCursorScreenPos();
    m_max = ImVec2(m_min.x + width, m_min.y + size.y);
    ImGui::PushID(id);
    ImGui::Dummy(ImVec2(width, size.y));
    ImGui::PopID();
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

float DebugPlot::ScreenY(double y) const {
    const double span = m_yMax - m_yMin;
    const double f = span != 0.0 ? (y - m_yMin) / span : 0.0;
    return m_max.y - static_cast<float>(f) * (m_max.y - m_min.y);
}

namespace {

// A 1-pixel line reaches 1.5 pixels to each side of its centre (its half
// width and the anti-aliased edge), and the UI library draws it through the
// pixel centres, half a pixel below and right of its points.
constexpr float kLineReachBefore = 1.0f;
constexpr float kLineReachAfter = 2.0f;

// Clips the segment a-b to the rectangle lo-hi (parametric clipping against
// each edge); false when no part of it is inside.
bool ClipSegment(ImVec2 lo, ImVec2 hi, ImVec2& a, ImVec2& b) {
    const float dx = b.x - a.x;
    const float dy = b.y - a.y;
    float t0 = 0.0f;
    float t1 = 1.0f;
    // Each edge as p * t <= q.
    const float p[4] = {-dx, dx, -dy, dy};
    const float q[4] = {a.x - lo.x, hi.x - a.x, a.y - lo.y, hi.y - a.y};
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0.0f) {
            if (q[i] < 0.0f) return false; // parallel and outside
            continue;
        }
        const float t = q[i] / p[i];
        if (p[i] < 0.0f)
            t0 = std::max(t0, t);
        else
            t1 = std::min(t1, t);
        if (t0 > t1) return false;
    }
    const ImVec2 from = a;
    if (t1 < 1.0f) b = ImVec2(from.x + t1 * dx, from.y + t1 * dy);
    if (t0 > 0.0f) a = ImVec2(from.x + t0 * dx, from.y + t0 * dy);
    return true;
}

} // namespace

void DebugPlot::Line(const char* label, uint32_t colour, const float* xs, const float* ys, int32_t count,
                     int32_t offset) {
    m_legend.push_back({label, colour});
    if (!m_visible || count < 2 || xs == nullptr || ys == nullptr) return;
    // Segments are clipped to the plot so that every line pixel lies inside
    // its frame: the part of a ring before the x range, or a point above
    // the y range, costs no drawing, and the renderer needs no scissor.
    const ImVec2 lo(m_min.x + kLineReachBefore, m_min.y + kLineReachBefore);
    const ImVec2 hi(m_max.x - kLineReachAfter, m_max.y - kLineReachAfter);
    if (lo.x > hi.x || lo.y > hi.y) return;
    m_list->PushClipRect(m_min, m_max, true);
    const int32_t start = ((offset % count) + count) % count;
    ImVec2 previous(ScreenX(xs[start]), ScreenY(ys[start]));
    for (int32_t k = 1; k < count; ++k) {
        const int32_t i = (start + k) % count;
        const ImVec2 point(ScreenX(xs[i]), ScreenY(ys[i]));
        ImVec2 a = previous;
        ImVec2 b = point;
        if (ClipSegment(lo, hi, a, b)) m_list->AddLine(a, b, colour, 1.0f);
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
