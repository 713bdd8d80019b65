// The shape renderer: one vector shape's subshapes as triangle lists in the
// vertex batch.
//
// Per subshape the fill and then the line: the points are transformed once
// into preallocated tables (with the anti-aliasing fringe's outer points
// beside them), the inner and outer colours are worked out once in integer
// arithmetic, and the triangles and fringe edges are written straight into
// the batch in requests of at most a batch's vertices. The reader has checked
// every index against its tables, so nothing is checked per vertex; a
// subshape with more points than the tables hold is reported and skipped.
#include <algorithm>
#include <cstring>

#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_DrawDepth.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_TextureSlots.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Vector.h"
#include "Platform/Console.h"

namespace {

// Sizes every table below, so a point index used with them must stay under it.
constexpr int32_t kMax = kVectorMaxSubshapePoints;
constexpr uint32_t kAddressWrap = 0;
constexpr uint32_t kAddressClamp = 1;

// Transformed points: fill, line, fill outer, line outer; and the untextured
// vertices of the pass being written (inner and outer), so that writing a
// triangle is copying its three vertices.
struct PointTables {
    float fill[kMax * 2];
    float line[kMax * 2];
    float fillOuter[kMax * 2];
    float lineOuter[kMax * 2];
    ColourVertex innerVertices[kMax];
    ColourVertex outerVertices[kMax];
};
PointTables& Tables() {
    // Allocated on first use and kept for the rest of the run. Every pass writes into this one
    // set, so a pass must be emitted before the next one is prepared.
    static auto* tables = new PointTables();
    return *tables;
}

void TransformPoints(const Matrix& t, const float* in, int32_t n, float* out) {
    // The six entries form a 2D affine map with the translation in m[12] and m[13]. With scale 2
    // and translation (10, 0), the point (3, 4) becomes (16, 8).
    const float a = t.m[0], b = t.m[1], c = t.m[4], d = t.m[5], e = t.m[12], f = t.m[13];
    for (int32_t i = 0; i < n; ++i) {
        const float x = in[2 * i], y = in[2 * i + 1];
        out[2 * i] = a * x + c * y + e;
        out[2 * i + 1] = b * x + d * y + f;
    }
}

void OuterPoints(const Matrix& t, const float* inner, const float* offsets, int32_t n, float width,
                 float* out) {
    // An offset is a direction, so only the linear part of the matrix applies; the translation is
    // already in the inner point. With scale 2, width 0.5 and offset (1, 0), the inner point (10,
    // 4) gets the outer point (11, 4).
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
        // Fixed point with 256 as one, in 64 bits so that the products cannot overflow. A channel
        // of 200 with vector 256, multiplier 128 and add 10 goes 200, 100, 110.
        const int64_t s = (int64_t((c >> (8 * k)) & 0xFF) * vec[k]) >> 8;
        // Clamping before the shift keeps a channel that is too large or negative from spilling
        // into its neighbours.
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

inline void WriteColour(ColourVertex* out, const float* p, int32_t i, uint32_t colour, float z) {
    out->x = p[2 * i];
    out->y = p[2 * i + 1];
    out->z = z;
    out->colour = colour;
}

// A 2D affine map: (x, y) -> (a x + c y + e, b x + d y + f).
struct UvMap {
    float a, b, c, d, e, f;
};
// Takes the same six entries as TransformPoints, so a product of matrices can be used directly as
// a map from shape points to texture coordinates.
UvMap ToUvMap(const Matrix& m) {
    return UvMap{m.m[0], m.m[1], m.m[4], m.m[5], m.m[12], m.m[13]};
}

// What the vertices of one fill or line are made of.
struct Pass {
    // Coordinate pairs by point index. Only textured passes read positions from here; an
    // untextured pass takes them from innerVertices, and its outer pointer then merely tells that
    // there is a fringe.
    const float* inner;
    const float* outer; // null without a fringe
    // The fringe runs from the inner colour at the shape's edge to the outer colour at its outer
    // points, and that blend is the anti-aliasing.
    uint32_t innerColour, outerColour;
    DeviceTexture* texture;
    // Chooses the vertex format and, with it, which of the fields below are read.
    bool textured;
    bool mapped; // texture coordinates from the shape points through uv
    UvMap uv;
    float u, v;                // constant coordinates when not mapped
    const float* shapePoints;  // untransformed, for mapped coordinates
    const float* shapeOffsets; // untransformed, for mapped outer coordinates
    // The fringe width in shape units, applied to the offsets before the draw transform.
    float width;
    float z;
    // Untextured: the vertices by point index.
    const ColourVertex* innerVertices;
    const ColourVertex* outerVertices;
};

// The untextured vertices straight from the shape points (and the fringe's
// from the offsets), without the transformed-point tables.
void TransformColourVertices(Pass& pass, PointTables& tables, const Matrix& t, const float* __restrict points,
                             int32_t n, const float* __restrict offsets, int32_t outerN, float width) {
    // The colours, z and outer pointer of the pass must be set before this runs, because they are
    // copied into the vertices or decide whether the fringe is made.
    const float a = t.m[0], b = t.m[1], c = t.m[4], d = t.m[5], e = t.m[12], f = t.m[13];
    ColourVertex* __restrict inner = tables.innerVertices;
    const uint32_t innerColour = pass.innerColour;
    const float z = pass.z;
    for (int32_t i = 0; i < n; ++i) {
        const float x = points[2 * i], y = points[2 * i + 1];
        inner[i] = ColourVertex{a * x + c * y + e, b * x + d * y + f, z, innerColour};
    }
    pass.innerVertices = inner;
    // Without a fringe outerVertices stays null; EmitPass tests the same outer pointer and so
    // never reaches the edges.
    if (pass.outer == nullptr) return;
    ColourVertex* __restrict outer = tables.outerVertices;
    const uint32_t outerColour = pass.outerColour;
    for (int32_t i = 0; i < outerN; ++i) {
        const float x = offsets[2 * i] * width, y = offsets[2 * i + 1] * width;
        // Builds on the inner vertex of the same index, already transformed by the loop above, so
        // only the linear part is added here.
        outer[i] = ColourVertex{inner[i].x + a * x + c * y, inner[i].y + b * x + d * y, z, outerColour};
    }
    pass.outerVertices = outer;
}

inline void WriteTextured(TexturedVertex* out, const Pass& pass, int32_t i, bool outer) {
    const float* p = outer ? pass.outer : pass.inner;
    out->x = p[2 * i];
    out->y = p[2 * i + 1];
    out->z = pass.z;
    out->colour = outer ? pass.outerColour : pass.innerColour;
    if (pass.mapped) {
        // Mapped coordinates come from the untransformed points, so the texture stays fixed to the
        // shape however it is moved, turned or scaled.
        float sx = pass.shapePoints[2 * i], sy = pass.shapePoints[2 * i + 1];
        if (outer) {
            // The outer vertex samples the place it really has in shape space, so the texture
            // continues across the fringe instead of being stretched over it.
            sx += pass.shapeOffsets[2 * i] * pass.width;
            sy += pass.shapeOffsets[2 * i + 1] * pass.width;
        }
        out->u = pass.uv.a * sx + pass.uv.c * sy + pass.uv.e;
        out->v = pass.uv.b * sx + pass.uv.d * sy + pass.uv.f;
    } else {
        out->u = pass.u;
        out->v = pass.v;
    }
}

void EmitEdges(const Pass& pass, const uint16_t* edges, int32_t count) {
    // Each edge is a pair of point indices and becomes a quad of six vertices. Dividing first
    // keeps whole quads in a request: with a limit of 600 vertices, 250 edges go out as 100, 100
    // and 50.
    const int32_t per = GetMaxBatchVertices() / 6;
    for (int32_t at = 0; at < count; at += per) {
        const int32_t n = std::min(per, count - at);
        const uint16_t* e = edges + 2 * at;
        if (pass.textured) {
            auto* v = static_cast<TexturedVertex*>(
                AllocBatchVertices(kPrimTriangleList, pass.texture, kVertexFormatTextured, n * 6));
            for (int32_t k = 0; k < n; ++k, e += 2, v += 6) {
                // Two triangles share the diagonal from the second inner point to the first outer
                // point: inner 0, inner 1, outer 0, then outer 0, inner 1, outer 1.
                WriteTextured(v, pass, e[0], false);
                WriteTextured(v + 1, pass, e[1], false);
                WriteTextured(v + 2, pass, e[0], true);
                WriteTextured(v + 3, pass, e[0], true);
                WriteTextured(v + 4, pass, e[1], false);
                WriteTextured(v + 5, pass, e[1], true);
            }
        } else {
            auto* v = static_cast<ColourVertex*>(
                AllocBatchVertices(kPrimTriangleList, nullptr, kVertexFormatColour, n * 6));
            const ColourVertex* in = pass.innerVertices;
            const ColourVertex* out = pass.outerVertices;
            for (int32_t k = 0; k < n; ++k, e += 2, v += 6) {
                // The same corner order as the textured branch, copied from vertices that
                // TransformColourVertices has finished.
                v[0] = in[e[0]];
                v[1] = in[e[1]];
                v[2] = out[e[0]];
                v[3] = out[e[0]];
                v[4] = in[e[1]];
                v[5] = out[e[1]];
            }
        }
    }
}

void EmitTriangles(const Pass& pass, const uint16_t* triangles, int32_t count) {
    // Rounds down to whole triangles: a limit of 1000 vertices gives 333 triangles, or 999
    // vertices, a request.
    const int32_t per = GetMaxBatchVertices() / 3;
    for (int32_t at = 0; at < count; at += per) {
        const int32_t n = std::min(per, count - at);
        const uint16_t* t = triangles + 3 * at;
        if (pass.textured) {
            auto* v = static_cast<TexturedVertex*>(
                AllocBatchVertices(kPrimTriangleList, pass.texture, kVertexFormatTextured, n * 3));
            // The body of the shape uses inner vertices only; outer ones belong to the fringe
            // alone.
            for (int32_t k = 0; k < n * 3; ++k)
                WriteTextured(v + k, pass, t[k], false);
        } else {
            auto* v = static_cast<ColourVertex*>(
                AllocBatchVertices(kPrimTriangleList, nullptr, kVertexFormatColour, n * 3));
            const ColourVertex* in = pass.innerVertices;
            // Whole 16-byte vertices, a triangle at a time.
            for (int32_t k = 0; k < n * 3; k += 3) {
                std::memcpy(v + k, in + t[k], sizeof(ColourVertex));
                std::memcpy(v + k + 1, in + t[k + 1], sizeof(ColourVertex));
                std::memcpy(v + k + 2, in + t[k + 2], sizeof(ColourVertex));
            }
        }
    }
}

// The edges (with a fringe) and the triangles of one pass.
int32_t EmitPass(const Pass& pass, const uint16_t* edges, int32_t edgeCount, const uint16_t* triangles,
                 int32_t triangleCount) {
    // Counts triangles, not vertices: 10 fringe edges and 20 body triangles give 40.
    int32_t emitted = 0;
    if (pass.outer != nullptr && edgeCount > 0) {
        // The fringe is written before the body, so the body comes later in the batch and lies
        // over it where the two overlap.
        EmitEdges(pass, edges, edgeCount);
        emitted += 2 * edgeCount;
    }
    EmitTriangles(pass, triangles, triangleCount);
    return emitted + triangleCount;
}

void SetAddressModes(uint32_t mode) {
    // Set while a pass is being prepared, before its vertices are requested, so that they are
    // drawn with the right mode.
    g_RenderStateManager.SetSamplerState(0, SS_ADDRESSU, mode);
    g_RenderStateManager.SetSamplerState(0, SS_ADDRESSV, mode);
}

// Texture coordinates of a gradient: the fill matrix, the gradient space,
// and for a page entry its place on the page.
bool GradientPass(const CSprite& sprite, const VectorFillStyle& fill, const VectorShapeDraw& draw,
                  Pass* pass) {
    Matrix uv;
    // Shape points go through the fill matrix first and the gradient space second.
    MatrixMultiply(uv, fill.matrix, draw.gradientSpace);
    TextureRecord* record = nullptr;
    if (fill.pageEntry >= 0) {
        const TexturePageEntry* entry = sprite.entries[fill.pageEntry];
        if (entry == nullptr) return false;
        record = GetTextureForDraw(entry->texture, false, false, false, true);
        if (record == nullptr || record->deviceTexture == nullptr) return false;
        // Maps 0 to the entry's first texel and 1 to its last, hence the width and height less
        // one. With x 64, width 32 and a reciprocal width of 1/256, 0 gives 0.25 and 1 gives
        // 95/256, about 0.371.
        Matrix place{{static_cast<float>(entry->width - 1) * record->reciprocalWidth, 0, 0, 0, 0,
                      static_cast<float>(entry->height - 1) * record->reciprocalHeight, 0, 0, 0, 0, 1, 0,
                      static_cast<float>(entry->x) * record->reciprocalWidth,
                      static_cast<float>(entry->y) * record->reciprocalHeight, 0, 1}};
        Matrix out;
        MatrixMultiply(out, uv, place);
        uv = out;
    } else {
        // A texture of its own needs no placement, so the coordinates stay as the gradient space
        // gives them.
        record = fill.texture >= 0 ? GetTextureForDraw(fill.texture, false, false, true, false) : nullptr;
        if (record == nullptr || record->deviceTexture == nullptr) return false;
    }
    // The pass and the sampler are touched only once the texture is known to be ready; after a
    // false return the caller skips the fill.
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
        // All four sizes are divisors below, so a zero in any of them ends the pass.
        if (entry == nullptr || entry->width == 0 || entry->height == 0 || entry->originalWidth == 0 ||
            entry->originalHeight == 0)
            return false;
        record = GetTextureForDraw(entry->texture, false, false, false, true);
        if (record == nullptr || record->deviceTexture == nullptr) return false;
        const float w = entry->width, h = entry->height, ow = entry->originalWidth,
                    oh = entry->originalHeight;
        // Scales from the bitmap's original pixels to its size on the page, then to texture
        // coordinates.
        const float sx = (w / ow) * record->reciprocalWidth, sy = (h / oh) * record->reciprocalHeight;
        // The translation is applied before the scale, so it is divided by the w / ow ratio in
        // advance. With x 64, w 50, ow 100 and a reciprocal width of 1/256, tx is 128 and tx * sx
        // is 0.25; bitmap pixel 100 then lands on texel 114, which is 64 + 50.
        const float tx = entry->x * ow / w, ty = entry->y * oh / h;
        // fill x translation(tx, ty) x scale(sx, sy)
        const Matrix place{{sx, 0, 0, 0, 0, sy, 0, 0, 0, 0, 1, 0, tx * sx, ty * sy, 0, 1}};
        MatrixMultiply(uv, fill.matrix, place);
    } else {
        record = bitmap.texture >= 0 ? GetTextureForDraw(bitmap.texture, false, false, true, false) : nullptr;
        if (record == nullptr || record->deviceTexture == nullptr) return false;
        // The fill matrix yields bitmap pixels here, and the reciprocals turn them into texture
        // coordinates.
        const Matrix scale{
            {record->reciprocalWidth, 0, 0, 0, 0, record->reciprocalHeight, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
        MatrixMultiply(uv, fill.matrix, scale);
    }
    pass->texture = record->deviceTexture;
    pass->uv = ToUvMap(uv);
    // Wrap is set explicitly as well, since an earlier gradient or bitmap pass may have left the
    // sampler on clamp.
    SetAddressModes(fill.bitmapKind == 1 || fill.bitmapKind == 3 ? kAddressClamp : kAddressWrap);
    return true;
}

} // namespace

int32_t CSprite::RenderVectorShape(const VectorItem& shape, const VectorShapeDraw& draw) const {
    // Items of other types draw nothing and count as no triangles.
    if (shape.type != kVectorItemShape) return 0;
    return RenderVectorGroups(shape.groups, shape.groupCount, draw);
}

int32_t CSprite::RenderVectorGroups(const VectorStyleGroup* groups, int32_t groupCount,
                                    const VectorShapeDraw& draw) const {
    // Each fill or line is prepared as a Pass and emitted at once, because the tables are reused
    // by the next. Groups and subshapes go out in array order, so later ones are drawn over
    // earlier ones. The result is the number of triangles written, fringe included.
    PointTables& tables = Tables();
    const float z = GetCurrentDrawDepth();
    const float width = draw.antiAliasWidth;
    int32_t emitted = 0;
    for (int32_t g = 0; g < groupCount; ++g) {
        const VectorStyleGroup& group = groups[g];
        for (int32_t si = 0; si < group.subshapeCount; ++si) {
            const VectorSubshape& s = group.subshapes[si];
            // A negative style means that the subshape has no fill; the line below is tested on
            // its own.
            if (s.fillStyle >= 0 && s.fillTriangleCount > 0) {
                if (s.fillPointCount > kMax) {
                    OutputConsole->Output("SWF/Vector subshape has too many verts!!\n");
                    // Leaves the whole subshape, so its line is not drawn either.
                    continue;
                }
                // Offsets are needed as well as the switch; without them the fill is drawn with
                // hard edges.
                const bool fringe = draw.antiAlias && s.fillOffsetCount > 0;
                if (fringe && s.fillOffsetCount > kMax) {
                    OutputConsole->Output("SWF/Vector subshape has too many aa verts!!\n");
                    continue;
                }
                const VectorFillStyle& fill = group.fillStyles[s.fillStyle];
                // Plain coloured fills go straight to vertices.
                const bool direct = fill.type == kVectorFillSolid && !draw.texturedSolids;
                // Direct fills wait until their colours are known and are then transformed
                // straight into vertices, which saves a walk over the points.
                if (!direct) {
                    TransformPoints(draw.transform, s.fillPoints, s.fillPointCount, tables.fill);
                    if (fringe)
                        OuterPoints(draw.transform, tables.fill, s.fillOffsets, s.fillOffsetCount, width,
                                    tables.fillOuter);
                }
                Pass pass{};
                pass.inner = tables.fill;
                // For a direct fill this table has not been filled; the pointer serves only as the
                // sign that a fringe is wanted.
                pass.outer = fringe ? tables.fillOuter : nullptr;
                pass.z = z;
                pass.width = width;
                pass.shapePoints = s.fillPoints;
                pass.shapeOffsets = s.fillOffsets;
                bool drawn = true;
                if (fill.type == kVectorFillSolid) {
                    // Body and fringe share the multipliers but differ in vector and adds: colour
                    // with fillAdds inside, blend with edgeAdds outside.
                    pass.innerColour = SolidColour(fill.colour, draw.colour, draw.multipliers, draw.fillAdds);
                    pass.outerColour = SolidColour(fill.colour, draw.blend, draw.multipliers, draw.edgeAdds);
                    pass.textured = draw.texturedSolids;
                    pass.texture = draw.fillTexture;
                    // One coordinate for all vertices, so the texture adds the same sample
                    // everywhere and the vertex colours make the picture.
                    pass.u = draw.fillU;
                    pass.v = draw.fillV;
                } else if (fill.type == kVectorFillGradient || fill.type == kVectorFillBitmap) {
                    pass.innerColour = TextureColour(draw.colour, draw.multipliers, draw.fillAdds);
                    pass.outerColour = TextureColour(draw.blend, draw.multipliers, draw.edgeAdds);
                    pass.textured = pass.mapped = true;
                    // False when the texture cannot be used; the fill is then left out, but the
                    // subshape's line is still drawn.
                    drawn = fill.type == kVectorFillGradient ? GradientPass(*this, fill, draw, &pass)
                                                             : BitmapPass(*this, fill, &pass);
                } else {
                    drawn = false;
                }
                // Must follow the colour choice above, since the colours are written into each
                // vertex.
                if (drawn && direct)
                    TransformColourVertices(pass, tables, draw.transform, s.fillPoints, s.fillPointCount,
                                            s.fillOffsets, fringe ? s.fillOffsetCount : 0, width);
                if (drawn)
                    emitted +=
                        EmitPass(pass, s.fillEdges, s.fillEdgeCount, s.fillTriangles, s.fillTriangleCount);
            }
            if (s.lineStyle >= 0 && s.lineTriangleCount > 0) {
                const int32_t points = std::min(s.linePointCount, kMax);
                const bool fringe = draw.antiAlias && s.lineOffsetCount > 0;
                // Lines have plain colours only, so this switch alone decides between transformed
                // points and ready vertices.
                if (draw.texturedSolids) {
                    TransformPoints(draw.transform, s.linePoints, points, tables.line);
                    if (fringe)
                        OuterPoints(draw.transform, tables.line, s.lineOffsets,
                                    std::min(s.lineOffsetCount, kMax), width, tables.lineOuter);
                }
                // Line styles are bare colours, with no gradient or bitmap case to handle.
                const uint32_t colour = group.lineColours[s.lineStyle];
                Pass pass{};
                pass.inner = tables.line;
                pass.outer = fringe ? tables.lineOuter : nullptr;
                pass.z = z;
                pass.innerColour = SolidColour(colour, draw.colour, draw.multipliers, draw.fillAdds);
                pass.outerColour = SolidColour(colour, draw.blend, draw.multipliers, draw.edgeAdds);
                pass.textured = draw.texturedSolids;
                pass.texture = draw.fillTexture;
                pass.u = draw.fillU;
                pass.v = draw.fillV;
                // Overwrites the vertex tables the fill may have used, which is possible because
                // EmitPass has already copied the fill into the batch.
                if (!pass.textured)
                    TransformColourVertices(pass, tables, draw.transform, s.linePoints, points, s.lineOffsets,
                                            fringe ? std::min(s.lineOffsetCount, kMax) : 0, width);
                emitted += EmitPass(pass, s.lineEdges, s.lineEdgeCount, s.lineTriangles, s.lineTriangleCount);
            }
        }
    }
    return emitted;
}
