// The shape renderer: one vector shape's subshapes as triangle lists in the
// vertex batch.
//
// Per subshape the fill and then the line: the points are transformed once
// into preallocated tables (with the anti-aliasing fringe's outer points
// beside them; for a textured pass its whole vertices, texture coordinates
// included, are made once per point), the inner and outer colours are worked
// out once in integer arithmetic, and the triangles and fringe edges are
// written straight into the batch in requests of at most a batch's vertices:
// a coloured vertex is its point's 8 bytes and one 8-byte word of depth and
// colour, a textured vertex a copy from its table. The reader has checked
// every index against its tables, so nothing is checked per vertex; a
// subshape with more points than the tables hold is reported and skipped.
#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Graphics/GraphicsBatch.h"
#include "Graphics/GraphicsDrawDepth.h"
#include "Graphics/GraphicsRenderState.h"
#include "Graphics/GraphicsTextureSlots.h"
#include "Platform/Console.h"
#include "Sprites/SpriteClass.h"
#include "Sprites/SpriteVector.h"

namespace {

constexpr int32_t kMax = kVectorMaxSubshapePoints;
constexpr uint32_t kAddressWrap = 0;
constexpr uint32_t kAddressClamp = 1;

// The per-point tables of the pass being written: its whole vertices, inner
// and the fringe's outer ones (for a textured pass made from its points
// transformed, x, y pairs). Each point is worked out once per draw; writing
// a triangle then only copies the vertices its indices name.
struct PointTables {
    float inner[kMax * 2];
    float outer[kMax * 2];
    ColourVertex colourInner[kMax];
    ColourVertex colourOuter[kMax];
    TexturedVertex texturedInner[kMax];
    TexturedVertex texturedOuter[kMax];
};
PointTables& Tables() {
    static auto* tables = new PointTables();
    return *tables;
}

void TransformPoints(const Matrix& t, const float* __restrict in, int32_t n, float* __restrict out) {
    const float a = t.m[0], b = t.m[1], c = t.m[4], d = t.m[5], e = t.m[12], f = t.m[13];
    for (int32_t i = 0; i < n; ++i) {
        const float x = in[2 * i], y = in[2 * i + 1];
        out[2 * i] = a * x + c * y + e;
        out[2 * i + 1] = b * x + d * y + f;
    }
}

void OuterPoints(const Matrix& t, const float* __restrict inner, const float* __restrict offsets, int32_t n,
                 float width, float* __restrict out) {
    const float a = t.m[0], b = t.m[1], c = t.m[4], d = t.m[5];
    for (int32_t i = 0; i < n; ++i) {
        const float x = offsets[2 * i] * width, y = offsets[2 * i + 1] * width;
        out[2 * i] = inner[2 * i] + a * x + c * y;
        out[2 * i + 1] = inner[2 * i + 1] + b * x + d * y;
    }
}

uint32_t Clamp255(int64_t v) {
    return static_cast<uint32_t>(std::clamp<int64_t>(v, 0, 255));
}

// Solid colours: the colour scaled by the vector, then the transform.
uint32_t SolidColour(uint32_t c, const int32_t vec[4], const int32_t* mult, const int32_t* add) {
    uint32_t out = 0;
    for (int k = 0; k < 4; ++k) {
        const int64_t s = (int64_t((c >> (8 * k)) & 0xFF) * vec[k]) >> 8;
        out |= Clamp255(((s * mult[k]) >> 8) + add[k]) << (8 * k);
    }
    return out;
}

// Gradient and bitmap colours: the transform of the vector.
uint32_t TextureColour(const int32_t vec[4], const int32_t* mult, const int32_t* add) {
    uint32_t out = 0;
    for (int k = 0; k < 4; ++k)
        out |= Clamp255(((int64_t(mult[k]) * vec[k]) >> 8) + add[k]) << (8 * k);
    return out;
}

// A 2D affine map: (x, y) -> (a x + c y + e, b x + d y + f).
struct UvMap {
    float a, b, c, d, e, f;
};
UvMap ToUvMap(const Matrix& m) {
    return UvMap{m.m[0], m.m[1], m.m[4], m.m[5], m.m[12], m.m[13]};
}

// What the vertices of one fill or line are made of.
struct Pass {
    // Textured: the transformed points and the fringe's outer points (x, y
    // pairs). Either kind: outer is null without a fringe.
    const float* inner;
    const float* outer;
    int32_t innerCount, outerCount; // points, and points with an outer one
    uint32_t innerColour, outerColour;
    DeviceTexture* texture;
    bool textured;
    bool mapped; // texture coordinates from the shape points through uv
    UvMap uv;
    float u, v;                // constant coordinates when not mapped
    const float* shapePoints;  // untransformed
    const float* shapeOffsets; // untransformed, for the outer points
    float width;
    float z;
    // The vertices by point index.
    const ColourVertex* colourInner;
    const ColourVertex* colourOuter;
    const TexturedVertex* texturedInner;
    const TexturedVertex* texturedOuter;
};

// The textured vertices of a pass's points (the outer ones one width out
// along the offsets), the branches taken once per table.
template <bool kMapped, bool kOuter>
void FillTexturedTable(const Pass& pass, const float* __restrict xy, int32_t n, uint32_t colour,
                       TexturedVertex* __restrict out) {
    const float* __restrict shape = pass.shapePoints;
    const float* __restrict offsets = pass.shapeOffsets;
    const UvMap m = pass.uv;
    const float z = pass.z, width = pass.width;
    for (int32_t i = 0; i < n; ++i) {
        float u = pass.u, v = pass.v;
        if constexpr (kMapped) {
            float sx = shape[2 * i], sy = shape[2 * i + 1];
            if constexpr (kOuter) {
                sx += offsets[2 * i] * width;
                sy += offsets[2 * i + 1] * width;
            }
            u = m.a * sx + m.c * sy + m.e;
            v = m.b * sx + m.d * sy + m.f;
        }
        out[i] = TexturedVertex{u, v, colour, xy[2 * i], xy[2 * i + 1], z};
    }
}

template <bool kOuter>
void FillTexturedSide(const Pass& pass, const float* xy, int32_t n, uint32_t colour, TexturedVertex* out) {
    if (pass.mapped)
        FillTexturedTable<true, kOuter>(pass, xy, n, colour, out);
    else
        FillTexturedTable<false, kOuter>(pass, xy, n, colour, out);
}

void FillTexturedTables(Pass& pass, PointTables& tables) {
    FillTexturedSide<false>(pass, pass.inner, pass.innerCount, pass.innerColour, tables.texturedInner);
    pass.texturedInner = tables.texturedInner;
    if (pass.outer == nullptr) return;
    FillTexturedSide<true>(pass, pass.outer, pass.outerCount, pass.outerColour, tables.texturedOuter);
    pass.texturedOuter = tables.texturedOuter;
}

// The coloured vertices of a pass's points: the points through the
// transform, and for the first outerN the fringe's outer points one width out
// along the offsets (the inner point plus the offset through the transform's
// linear part), each with its depth and colour. Two points a step where SSE2
// is there; the arithmetic is the same either way.
void FillColourTables(Pass& pass, PointTables& tables, const Matrix& t, const float* __restrict offsets) {
    const float* __restrict in = pass.shapePoints;
    const int32_t n = pass.innerCount;
    const int32_t outerN = pass.outer != nullptr ? pass.outerCount : 0;
    ColourVertex* __restrict inner = tables.colourInner;
    ColourVertex* __restrict outer = tables.colourOuter;
    const float a = t.m[0], b = t.m[1], c = t.m[4], d = t.m[5], e = t.m[12], f = t.m[13];
    const float z = pass.z, width = pass.width;
    const auto one = [&](int32_t i) {
        const float x = in[2 * i], y = in[2 * i + 1];
        const float px = a * x + c * y + e, py = b * x + d * y + f;
        inner[i] = ColourVertex{px, py, z, pass.innerColour};
        if (i < outerN) {
            const float ox = offsets[2 * i] * width, oy = offsets[2 * i + 1] * width;
            outer[i] = ColourVertex{px + a * ox + c * oy, py + b * ox + d * oy, z, pass.outerColour};
        }
    };
    int32_t i = 0;
#if defined(__SSE2__)
    const __m128 ab = _mm_setr_ps(a, b, a, b), cd = _mm_setr_ps(c, d, c, d), ef = _mm_setr_ps(e, f, e, f);
    const __m128 w = _mm_set1_ps(width);
    const int zBits = static_cast<int>(std::bit_cast<uint32_t>(z));
    const __m128 innerBack =
        _mm_castsi128_ps(_mm_setr_epi32(0, 0, zBits, static_cast<int>(pass.innerColour)));
    const __m128 outerBack =
        _mm_castsi128_ps(_mm_setr_epi32(0, 0, zBits, static_cast<int>(pass.outerColour)));
    // Two points (x0, y0, x1, y1) through the map: x (a, b) + y (c, d) + (e, f).
    const auto map = [&](const float* p) {
        const __m128 q = _mm_loadu_ps(p);
        const __m128 xs = _mm_shuffle_ps(q, q, _MM_SHUFFLE(2, 2, 0, 0));
        const __m128 ys = _mm_shuffle_ps(q, q, _MM_SHUFFLE(3, 3, 1, 1));
        return _mm_add_ps(_mm_add_ps(_mm_mul_ps(xs, ab), _mm_mul_ps(ys, cd)), ef);
    };
    // Two vertices: the two points with the depth and colour words.
    const auto put = [](ColourVertex* to, __m128 pair, __m128 back) {
        _mm_storeu_ps(&to->x, _mm_movelh_ps(pair, _mm_movehl_ps(back, back)));
        _mm_storeu_ps(&(to + 1)->x, _mm_shuffle_ps(pair, back, _MM_SHUFFLE(3, 2, 3, 2)));
    };
    for (; i + 2 <= outerN; i += 2) {
        const __m128 q = map(in + 2 * i);
        const __m128 o = _mm_mul_ps(_mm_loadu_ps(offsets + 2 * i), w);
        const __m128 ox = _mm_shuffle_ps(o, o, _MM_SHUFFLE(2, 2, 0, 0));
        const __m128 oy = _mm_shuffle_ps(o, o, _MM_SHUFFLE(3, 3, 1, 1));
        put(inner + i, q, innerBack);
        put(outer + i, _mm_add_ps(_mm_add_ps(q, _mm_mul_ps(ox, ab)), _mm_mul_ps(oy, cd)), outerBack);
    }
    if (i < outerN) one(i++);
    for (; i + 2 <= n; i += 2)
        put(inner + i, map(in + 2 * i), innerBack);
#endif
    for (; i < n; ++i)
        one(i);
    pass.colourInner = inner;
    pass.colourOuter = outer;
}

// The fringe of n edges: per edge (i, j) the quad between the inner points
// i, j and their outer points, as two triangles.
template <typename Vertex>
void EmitFringeQuads(Vertex* __restrict v, const Vertex* __restrict in, const Vertex* __restrict out,
                     const uint16_t* __restrict e, int32_t n) {
    for (int32_t k = 0; k < n; ++k, e += 2, v += 6) {
        const uint32_t i = e[0], j = e[1];
        v[0] = in[i];
        v[1] = in[j];
        v[2] = out[i];
        v[3] = out[i];
        v[4] = in[j];
        v[5] = out[j];
    }
}

void EmitEdges(const Pass& pass, const uint16_t* edges, int32_t count) {
    const int32_t per = GetMaxBatchVertices() / 6;
    for (int32_t at = 0; at < count; at += per) {
        const int32_t n = std::min(per, count - at);
        const uint16_t* __restrict e = edges + 2 * at;
        if (pass.textured) {
            auto* __restrict v = static_cast<TexturedVertex*>(
                AllocBatchVertices(kPrimTriangleList, pass.texture, kVertexFormatTextured, n * 6));
            EmitFringeQuads(v, pass.texturedInner, pass.texturedOuter, e, n);
        } else {
            auto* __restrict v = static_cast<ColourVertex*>(
                AllocBatchVertices(kPrimTriangleList, nullptr, kVertexFormatColour, n * 6));
            EmitFringeQuads(v, pass.colourInner, pass.colourOuter, e, n);
        }
    }
}

void EmitTriangles(const Pass& pass, const uint16_t* triangles, int32_t count) {
    const int32_t per = GetMaxBatchVertices() / 3;
    for (int32_t at = 0; at < count; at += per) {
        const int32_t n = std::min(per, count - at);
        const uint16_t* __restrict t = triangles + 3 * at;
        if (pass.textured) {
            auto* __restrict v = static_cast<TexturedVertex*>(
                AllocBatchVertices(kPrimTriangleList, pass.texture, kVertexFormatTextured, n * 3));
            const TexturedVertex* __restrict in = pass.texturedInner;
            for (int32_t k = 0; k < n * 3; ++k)
                v[k] = in[t[k]];
        } else {
            auto* __restrict v = static_cast<ColourVertex*>(
                AllocBatchVertices(kPrimTriangleList, nullptr, kVertexFormatColour, n * 3));
            const ColourVertex* __restrict in = pass.colourInner;
            // A triangle a step: three 16-byte copies.
            for (int32_t k = 0; k < n * 3; k += 3) {
                v[k] = in[t[k]];
                v[k + 1] = in[t[k + 1]];
                v[k + 2] = in[t[k + 2]];
            }
        }
    }
}

// The point tables of a pass (the transformed points, the fringe's, and
// for a textured pass its vertices), then its edges (with a fringe) and
// triangles.
int32_t EmitPass(Pass& pass, PointTables& tables, const Matrix& t, const float* offsets,
                 const uint16_t* edges, int32_t edgeCount, const uint16_t* triangles, int32_t triangleCount) {
    if (pass.textured) {
        TransformPoints(t, pass.shapePoints, pass.innerCount, tables.inner);
        if (pass.outer != nullptr)
            OuterPoints(t, tables.inner, offsets, pass.outerCount, pass.width, tables.outer);
        FillTexturedTables(pass, tables);
    } else {
        FillColourTables(pass, tables, t, offsets);
    }
    int32_t emitted = 0;
    if (pass.outer != nullptr && edgeCount > 0) {
        EmitEdges(pass, edges, edgeCount);
        emitted += 2 * edgeCount;
    }
    EmitTriangles(pass, triangles, triangleCount);
    return emitted + triangleCount;
}

void SetAddressModes(uint32_t mode) {
    g_RenderStateManager.SetSamplerState(0, SS_ADDRESSU, mode);
    g_RenderStateManager.SetSamplerState(0, SS_ADDRESSV, mode);
}

// Texture coordinates of a gradient: the fill matrix, the gradient space,
// and for a page entry its place on the page.
bool GradientPass(const CSprite& sprite, const VectorFillStyle& fill, const VectorShapeDraw& draw,
                  Pass* pass) {
    Matrix uv;
    MatrixMultiply(uv, fill.matrix, draw.gradientSpace);
    TextureRecord* record = nullptr;
    if (fill.pageEntry >= 0) {
        const TexturePageEntry* entry = sprite.entries[fill.pageEntry];
        if (entry == nullptr) return false;
        record = GetTextureForDraw(entry->texture, false, false, false, true);
        if (record == nullptr || record->deviceTexture == nullptr) return false;
        Matrix place{{static_cast<float>(entry->width - 1) * record->reciprocalWidth, 0, 0, 0, 0,
                      static_cast<float>(entry->height - 1) * record->reciprocalHeight, 0, 0, 0, 0, 1, 0,
                      static_cast<float>(entry->x) * record->reciprocalWidth,
                      static_cast<float>(entry->y) * record->reciprocalHeight, 0, 1}};
        Matrix out;
        MatrixMultiply(out, uv, place);
        uv = out;
    } else {
        record = fill.texture >= 0 ? GetTextureForDraw(fill.texture, false, false, true, false) : nullptr;
        if (record == nullptr || record->deviceTexture == nullptr) return false;
    }
    pass->texture = record->deviceTexture;
    pass->uv = ToUvMap(uv);
    SetAddressModes(kAddressClamp);
    return true;
}

bool BitmapPass(const CSprite& sprite, const VectorFillStyle& fill, Pass* pass) {
    if (fill.bitmapIndex < 0 || sprite.vector_items == nullptr) return false;
    const VectorItem& bitmap = sprite.vector_items[fill.bitmapIndex];
    Matrix uv;
    TextureRecord* record = nullptr;
    if (bitmap.pageEntry >= 0) {
        const TexturePageEntry* entry = sprite.entries[bitmap.pageEntry];
        if (entry == nullptr || entry->width == 0 || entry->height == 0 || entry->originalWidth == 0 ||
            entry->originalHeight == 0)
            return false;
        record = GetTextureForDraw(entry->texture, false, false, false, true);
        if (record == nullptr || record->deviceTexture == nullptr) return false;
        const float w = entry->width, h = entry->height, ow = entry->originalWidth,
                    oh = entry->originalHeight;
        const float sx = (w / ow) * record->reciprocalWidth, sy = (h / oh) * record->reciprocalHeight;
        const float tx = entry->x * ow / w, ty = entry->y * oh / h;
        // fill x translation(tx, ty) x scale(sx, sy)
        const Matrix place{{sx, 0, 0, 0, 0, sy, 0, 0, 0, 0, 1, 0, tx * sx, ty * sy, 0, 1}};
        MatrixMultiply(uv, fill.matrix, place);
    } else {
        record = bitmap.texture >= 0 ? GetTextureForDraw(bitmap.texture, false, false, true, false) : nullptr;
        if (record == nullptr || record->deviceTexture == nullptr) return false;
        const Matrix scale{
            {record->reciprocalWidth, 0, 0, 0, 0, record->reciprocalHeight, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
        MatrixMultiply(uv, fill.matrix, scale);
    }
    pass->texture = record->deviceTexture;
    pass->uv = ToUvMap(uv);
    SetAddressModes(fill.bitmapKind == 1 || fill.bitmapKind == 3 ? kAddressClamp : kAddressWrap);
    return true;
}

} // namespace

int32_t CSprite::RenderVectorShape(const VectorItem& shape, const VectorShapeDraw& draw) const {
    if (shape.type != kVectorItemShape) return 0;
    return RenderVectorGroups(shape.groups, shape.groupCount, draw);
}

int32_t CSprite::RenderVectorGroups(const VectorStyleGroup* groups, int32_t groupCount,
                                    const VectorShapeDraw& draw) const {
    PointTables& tables = Tables();
    const float z = GetCurrentDrawDepth();
    const float width = draw.antiAliasWidth;
    int32_t emitted = 0;
    for (int32_t g = 0; g < groupCount; ++g) {
        const VectorStyleGroup& group = groups[g];
        for (int32_t si = 0; si < group.subshapeCount; ++si) {
            const VectorSubshape& s = group.subshapes[si];
            if (s.fillStyle >= 0 && s.fillTriangleCount > 0) {
                if (s.fillPointCount > kMax) {
                    OutputConsole->Output("SWF/Vector subshape has too many verts!!\n");
                    continue;
                }
                const bool fringe = draw.antiAlias && s.fillOffsetCount > 0;
                if (fringe && s.fillOffsetCount > kMax) {
                    OutputConsole->Output("SWF/Vector subshape has too many aa verts!!\n");
                    continue;
                }
                const VectorFillStyle& fill = group.fillStyles[s.fillStyle];
                Pass pass{};
                pass.inner = tables.inner;
                pass.outer = fringe ? tables.outer : nullptr;
                pass.innerCount = s.fillPointCount;
                // Edges name points that have offsets.
                pass.outerCount = fringe ? std::min(s.fillPointCount, s.fillOffsetCount) : 0;
                pass.z = z;
                pass.width = width;
                pass.shapePoints = s.fillPoints;
                pass.shapeOffsets = s.fillOffsets;
                bool drawn = true;
                if (fill.type == kVectorFillSolid) {
                    pass.innerColour = SolidColour(fill.colour, draw.colour, draw.multipliers, draw.fillAdds);
                    pass.outerColour = SolidColour(fill.colour, draw.blend, draw.multipliers, draw.edgeAdds);
                    pass.textured = draw.texturedSolids;
                    pass.texture = draw.fillTexture;
                    pass.u = draw.fillU;
                    pass.v = draw.fillV;
                } else if (fill.type == kVectorFillGradient || fill.type == kVectorFillBitmap) {
                    pass.innerColour = TextureColour(draw.colour, draw.multipliers, draw.fillAdds);
                    pass.outerColour = TextureColour(draw.blend, draw.multipliers, draw.edgeAdds);
                    pass.textured = pass.mapped = true;
                    drawn = fill.type == kVectorFillGradient ? GradientPass(*this, fill, draw, &pass)
                                                             : BitmapPass(*this, fill, &pass);
                } else {
                    drawn = false;
                }
                if (drawn)
                    emitted += EmitPass(pass, tables, draw.transform, s.fillOffsets, s.fillEdges,
                                        s.fillEdgeCount, s.fillTriangles, s.fillTriangleCount);
            }
            if (s.lineStyle >= 0 && s.lineTriangleCount > 0) {
                // Indices are 16-bit: no line triangle names a point past
                // the tables.
                const int32_t points = std::min(s.linePointCount, kMax);
                const bool fringe = draw.antiAlias && s.lineOffsetCount > 0;
                const uint32_t colour = group.lineColours[s.lineStyle];
                Pass pass{};
                pass.inner = tables.inner;
                pass.outer = fringe ? tables.outer : nullptr;
                pass.innerCount = points;
                pass.outerCount = fringe ? std::min(points, s.lineOffsetCount) : 0;
                pass.z = z;
                pass.width = width;
                pass.shapePoints = s.linePoints;
                pass.shapeOffsets = s.lineOffsets;
                pass.innerColour = SolidColour(colour, draw.colour, draw.multipliers, draw.fillAdds);
                pass.outerColour = SolidColour(colour, draw.blend, draw.multipliers, draw.edgeAdds);
                pass.textured = draw.texturedSolids;
                pass.texture = draw.fillTexture;
                pass.u = draw.fillU;
                pass.v = draw.fillV;
                emitted += EmitPass(pass, tables, draw.transform, s.lineOffsets, s.lineEdges, s.lineEdgeCount,
                                    s.lineTriangles, s.lineTriangleCount);
            }
        }
    }
    return emitted;
}
