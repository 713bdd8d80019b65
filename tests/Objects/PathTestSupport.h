// A path for motion tests: from (0, 0) to (100, 0) at speed factor 100, the
// only path (index 0) of the path services it is installed with. It keeps
// the arguments of its last Draw (draws counts them).
#pragma once

#include "Objects/Path.h"

#include <cstdint>

namespace path_test {

class StraightPath final : public CPath {
public:
    float GetLength() const override { return 100.0f; }
    float GetXAt(float t) const override { return 100.0f * t; }
    float GetYAt(float) const override { return 0.0f; }
    float GetSpeedAt(float) const override { return 100.0f; }
    void Draw(float x, float y, bool absolute) const override {
        ++draws;
        drawX = x;
        drawY = y;
        drawAbsolute = absolute;
    }
    mutable int draws = 0;
    mutable float drawX = 0, drawY = 0;
    mutable bool drawAbsolute = false;
};

class OnePath final : public IPathServices {
public:
    CPath* Get(int32_t index) override { return index == 0 ? &m_path : nullptr; }
    int32_t Count() override { return 1; }
    StraightPath m_path;
};

} // namespace path_test
