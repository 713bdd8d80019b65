/*
 * Holds one shared depth value, starting at 0 and clamped to 16000 either side when stored.
 */
#include "Graphics/GraphicsDrawDepth.h"

#include <algorithm>

namespace {

float g_currentDrawDepth = 0.0f;

} // namespace

float ClampDepth(float depth) {
    return std::clamp(depth, -16000.0f, 16000.0f);
}

void SetCurrentDrawDepth(float depth) {
    g_currentDrawDepth = ClampDepth(depth);
}

float GetCurrentDrawDepth() {
    return g_currentDrawDepth;
}
