// The open batch as the triangle-list vertices it draws: a quad list's
// quads become their two triangles (corners 0 1 2 and 2 3 0), any other
// batch is its vertices as written.
#pragma once

#include <cstring>
#include <vector>

#include "Graphics/GraphicsBatch.h"

inline std::vector<TexturedVertex> OpenBatchTriangleVertices() {
    const BatchState& b = g_Batch;
    if (b.type < 0 || b.count == 0) return {};
    std::vector<TexturedVertex> written(b.count);
    std::memcpy(written.data(), b.block, written.size() * sizeof(TexturedVertex));
    if (b.type != kPrimQuadList) return written;
    std::vector<TexturedVertex> out;
    static constexpr int kCorners[6] = {0, 1, 2, 2, 3, 0};
    for (size_t quad = 0; quad + 4 <= written.size(); quad += 4)
        for (const int corner : kCorners)
            out.push_back(written[quad + static_cast<size_t>(corner)]);
    return out;
}
