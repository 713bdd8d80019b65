// Skeleton drawing: a posed skeleton's region and mesh attachments as
// textured triangles in the vertex batch (per-slot blend modes while they are
// switched on, slot and attachment colours, the tint-black colour handed to
// the current shader's "qx_SpineTintBlackColour", clipping attachments and
// the rig's rotation applied to the vertices), the outlines of bounding
// polygons, and the point-in-mesh test of the slot search.
//
// This header is the skeleton drawing's interface: the drawing built-ins set
// the blend modes flag; the rigs (Objects) draw through it. Main thread
// only.
#pragma once

#include "Platform/RunStateRow.h"
#include "Sprites/Skeleton/SkeletonAsset.h"

#include <cstdint>

struct ShaderRecord;

// Process-wide drawing state, unguarded.
struct SkeletonDrawState {
    bool blendModes = false; // per-slot blend modes (draw_enable_skeleton_blendmodes)
    const ShaderRecord* cachedShader = nullptr;
    int32_t tintUniform = -1; // "qx_SpineTintBlackColour" in the cached shader
    bool tintDue = false;     // the shader changed: the next tint goes up even if unchanged
    float lastTint[4] = {};
    uint64_t tintUploads = 0; // uploads made (the tint is sent only when it changes)
};
extern SkeletonDrawState g_SkeletonDrawState;
// Run-state reset: blend modes off, no cached shader.
void SkeletonDraw_ResetState();
extern const RunStateRow kSkeletonDrawingRunState;

// One float buffer for world vertices shared by every draw: grown to the
// next power of two of the count asked for (count x 8 bytes, 128-byte
// aligned), never shrunk.
class SkeletonVertexScratch {
public:
    SkeletonVertexScratch() = default;
    ~SkeletonVertexScratch();
    SkeletonVertexScratch(const SkeletonVertexScratch&) = delete;
    SkeletonVertexScratch& operator=(const SkeletonVertexScratch&) = delete;
    float* Reserve(int32_t count);
    int32_t Capacity() const { return m_capacity; }

private:
    float* m_data = nullptr;
    int32_t m_capacity = 0;
};

// Draws every slot of the posed skeleton in draw order; colour is 24-bit
// (red in the low byte), alpha 0..1, and the vertices turn by angle degrees
// about (cx, cy).
void DrawSkeletonMeshes(CSkeletonAsset* asset, const skel::Skeleton& skeleton, uint32_t colour, float alpha,
                        float angle, float cx, float cy);
// The box of the bounds as four lines, then every polygon's edges, in the
// drawing colour.
void DrawSkeletonBounds(const CSkeletonAsset* asset, const skel::SkeletonBounds& bounds);
void DrawSkeletonBoundsLine(float x1, float y1, float x2, float y2);
// Which side of the edge p -> q (two x, y pairs) the point is on: negative
// on the inside of a clockwise outline in y-down space.
inline float SkeletonEdgeSide(const float* p, const float* q, float px, float py) {
    return (q[1] - p[1]) * (px - p[0]) - (q[0] - p[0]) * (py - p[1]);
}
// The slot's mesh attachment holds the point in one of its triangles (the
// skeleton's world geometry).
bool SkeletonPointInMesh(const skel::Skeleton& skeleton, const skel::Slot& slot, float px, float py);
