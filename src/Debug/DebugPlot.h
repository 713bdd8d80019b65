// A small line plot for the overlay's tool windows, drawn with the UI
// library's draw list: a framed area with fixed x and y limits, lines of
// (x, y) points read from a ring (starting at its offset) and a legend of
// the line labels in the top-right corner, laid out horizontally. Private to
// Debug.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <vector>

class DebugPlot {
public:
    // Reserves the plot's rectangle at the cursor: a width of -1 or less
    // takes the whole content width. The frame and plot backgrounds take the
    // colour given.
    DebugPlot(const char* id, ImVec2 size, double xMin, double xMax, double yMin, double yMax,
              ImVec4 background);
    DebugPlot(const DebugPlot&) = delete;
    DebugPlot& operator=(const DebugPlot&) = delete;
    // One line of count points: point k is (xs[(offset + k) % count],
    // ys[...]); colour red in the low byte.
    void Line(const char* label, uint32_t colour, const float* xs, const float* ys, int32_t count,
              int32_t offset);
    // Draws the legend.
    void End();

    // Where a value lies on the plot, in screen pixels.
    float ScreenX(double x) const;
    float ScreenY(double y) const;

private:
    ImDrawList* m_list = nullptr;
    ImVec2 m_min{}, m_max{};
    double m_xMin, m_xMax, m_yMin, m_yMax;
    bool m_visible = false;
    struct LegendEntry {
        const char* label;
        uint32_t colour;
    };
    std::vector<LegendEntry> m_legend;
};
