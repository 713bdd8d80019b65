// Drawing one frame of a sprite: the frame chosen, culled against the view,
// then drawn by kind. Bitmap frames go to the texture drawing primitives (a
// page entry per frame, or a texture per frame for sprites made at run
// time), or to the nine-slice drawing when that is on; vector frames to the
// vector drawing (SpriteVectorDraw.cpp) and skeleton frames to the sprite
// data services that own their data.
#include "Sprites/NineSlice.h"
#include "Sprites/SpriteClass.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Core/Error.h"
#include "Core/Profiler.h"
#include "Graphics/GraphicsDrawDepth.h"
#include "Graphics/GraphicsMatrix.h"
#include "Graphics/GraphicsTexturePrimitives.h"
#include "Platform/Console.h"
#include "Sprites/SpriteData.h"

// Draws one sprite frame by turning a float frame into a valid image index, testing a bounding
// sphere against the view in the calls that cull, and handing over to the drawing code for the
// sprite's kind. Transformed and untransformed draws go through one shared helper each, with a
// null instance for plain draws. The part, general, corner, stretched and tiled draws make their
// own checks and find the image through ImageOf. Two things outlive a call's locals: the current
// skeleton instance, set around a single draw, and the cached world scale.
CInstance* CurrentSkeletonInstance = nullptr;

namespace {

constexpr float kPi = 3.1415927f;
constexpr uint32_t kOpaqueWhite = 0xFFFFFFFFu;
// Raised by the part, general, corner and tiled draws, which have no nine-slice path to fall back
// on.
constexpr const char* kNineSliceRefused =
    "This function can't be used to draw sprites that have nine-slice drawing enabled";

// A float frame as an integer frame, saturating outside the int range (NaN
// gives 0).
int32_t FrameToInt(float frame) {
    // Written as a negated comparison so that NaN lands here too: NaN is not below zero and gives
    // 0, while minus infinity gives INT32_MIN. Casting such values directly would be undefined
    // behaviour.
    if (!(frame > -2147483648.0f)) return frame < 0.0f ? INT32_MIN : 0;
    if (!(frame < 2147483648.0f)) return INT32_MAX;
    return static_cast<int32_t>(frame);
}

// The frame index: the integer frame wrapped into 0 .. count - 1.
int32_t WrapIndex(int32_t frame, int32_t count) {
    // The remainder takes the sign of the frame, so with 4 frames 5 gives 1, but -1 gives -1 and
    // needs the count added to become 3. The count must be above zero; the public draw methods
    // return early otherwise.
    const int32_t r = frame % count;
    return r < 0 ? r + count : r;
}

// The tag tells which drawing call failed. A missing name is replaced by an empty string because
// %s must not be given null.
void Report(const char* tag, const CSprite& sprite) {
    OutputConsole->Output("Error attempting to draw sprite %s%s\n", tag,
                          sprite.name != nullptr ? sprite.name : "");
}

bool Culled(float x, float y, float radius) {
    // The sphere sits at the current draw depth. With sprite culling switched off nothing is
    // culled and the frustum is not consulted.
    return GetViewState().spriteCulling && !IsVisibleInView(x, y, GetCurrentDrawDepth(), radius);
}

// The frame's image: a page entry, or else a texture id (-1 for none).
struct FrameImage {
    TexturePageEntry* entry;
    int32_t texture;
    // Kept apart from the entry pointer, because a sprite that uses entries can still have a null
    // one for this frame; callers choose the page-entry or texture primitives by this flag.
    bool fromEntries;
};

FrameImage ImageOf(const CSprite& sprite, int32_t index) {
    // Entries win over textures when a sprite has both, as one loaded from a fetch does: its
    // single texture is reached through the entries and not by frame index. The upper bound is
    // tested because the index was wrapped by num_subimages, not by the length of either table.
    if (sprite.entries != nullptr)
        return {index < sprite.entry_count ? sprite.entries[index] : nullptr, -1, true};
    return {nullptr,
            index < sprite.texture_count && sprite.frame_textures != nullptr ? sprite.frame_textures[index]
                                                                             : -1,
            false};
}

bool IsVector(const CSprite& sprite) {
    return sprite.type == kSpriteKindVector || sprite.type == kSpriteKindSvg;
}

// The nine-slice drawing of a frame: at (x, y) at width x height (angle in
// degrees); stretched draws ignore the origin. The sprite's nine-slice
// settings draw the geometry.
void DrawNineSliceFrame(const CSprite& sprite, int32_t index, float x, float y, float width, float height,
                        float angle, uint32_t colour, float alpha, bool stretched) {
    // The settings pointer is used unchecked, so callers test HasEnabledNineSlice first.
    sprite.nine_slice->Draw(x, y, width, height, angle, colour, alpha, index, &sprite, stretched);
}

// The skeleton frame drawn for an instance: its pending frame advance added
// and cleared, the instance current around the draw.
void DrawSkeletonForInstance(const CSprite& sprite, CInstance* instance, float& frameCarry, float frame,
                             float x, float y, float xscale, float yscale, float angle, uint32_t colour,
                             float alpha) {
    // Clearing the carry through the reference makes the advance count once; a second draw with
    // the same carry adds nothing. The frame is passed on unwrapped and with its fraction.
    frame += frameCarry;
    frameCarry = 0.0f;
    // Set just for the length of the call, so that code reached from the skeleton draw can tell
    // which instance is being drawn; plain sprite draws leave it null.
    CurrentSkeletonInstance = instance;
    GetSpriteDataServices().DrawSkeletonFrame(sprite, frame, x, y, xscale, yscale, angle, colour, alpha);
    CurrentSkeletonInstance = nullptr;
}

// One axis of a tiled vector frame: the first copy's position and the copy
// count.
struct TileAxis {
    float first;
    // Zero when the bounds are too small or not a number, in which case nothing is drawn.
    int64_t copies;
};

// Finds where the first copy goes so that the row starts at or before the bounds. With position
// 10, scale 1, origin 0, size 32 and bounds from 0 to 100, d is 10, the first copy goes to -22 and
// there are ceil(100 / 32) + 1 = 5 copies, at -22, 10, 42, 74 and 106.
TileAxis VectorTileAxis(bool tiled, float position, float scale, float origin, int32_t size,
                        float boundsStart, float boundsSize) {
    if (!tiled) return {position, 1};
    const float w = std::fabs(scale) * static_cast<float>(size);
    // Offset of the draw position from the copy's low edge. A mirrored copy gives a negative
    // product, brought back by one width: origin 8, scale -1 and size 32 give -8 + 32 = 24.
    float v = origin * scale;
    if (v < 0.0f) v += w;
    float d = position - boundsStart - v;
    // The inner fmod keeps the sign of d, so a width is added and the remainder taken again. With
    // w = 32, -10 becomes 22 and 70 becomes 6.
    if (w > 0.0f && (d < 0.0f || d >= w)) d = std::fmod(std::fmod(d, w) + w, w);
    // A positive remainder leaves a gap at the start of the bounds, so the row begins one width
    // earlier; a remainder of zero already lines up.
    const float first = v + boundsStart + (d > 0.0f ? d - w : d);
    // A frame without width repeats nowhere: one copy.
    const double copies = w > 0.0f ? std::ceil(static_cast<double>(boundsSize) / w) + 1.0 : 1.0;
    // The cap keeps the conversion to an integer in range when tiny copies meet huge bounds.
    // Negative counts and NaN fail the comparison and give 0.
    return {first, copies > 0.0 ? static_cast<int64_t>(std::min(copies, 1.0e9)) : 0};
}

// Draw and DrawForInstance (with the instance): the frame about the origin,
// scaled and rotated.
void DrawTransformed(const CSprite& sprite, float frame, CInstance* instance, float* frameCarry, float x,
                     float y, float xscale, float yscale, float angle, uint32_t colour, float alpha) {
    // Flooring sends -0.5 to -1, which wraps to the last frame. Skeletons ignore this index and
    // get the raw frame.
    const int32_t index = WrapIndex(FrameToInt(std::floor(frame)), sprite.num_subimages);
    const float cull = static_cast<float>(sprite.cull_radius);
    // The larger of the two scaled radii is used, so the sphere still covers a sprite stretched
    // along one axis; absolute values handle mirrored scales. With radius 20 and scales -3 and 1
    // it is 60. Skeletons skip the test and are passed on regardless of the view.
    if (sprite.type != kSpriteKindSkeleton &&
        Culled(x, y, std::max(std::fabs(cull * xscale), std::fabs(cull * yscale))))
        return;
    const float xorigin = static_cast<float>(sprite.xoffset);
    const float yorigin = static_cast<float>(sprite.yoffset);
    if (IsVector(sprite)) {
        sprite.DrawVector(static_cast<float>(index), xorigin, yorigin, x, y, xscale, yscale, angle, colour,
                          alpha);
    } else if (sprite.type == kSpriteKindSkeleton) {
        // An instance must come with a frame carry, since the pointer is dereferenced here without
        // a check.
        if (instance != nullptr)
            DrawSkeletonForInstance(sprite, instance, *frameCarry, frame, x, y, xscale, yscale, angle, colour,
                                    alpha);
        else
            GetSpriteDataServices().DrawSkeletonFrame(sprite, frame, x, y, xscale, yscale, angle, colour,
                                                      alpha);
    } else if (sprite.HasEnabledNineSlice()) {
        // The size keeps the sign of the scale, so a mirrored sprite passes a negative width or
        // height.
        DrawNineSliceFrame(sprite, index, x, y, static_cast<float>(sprite.width) * xscale,
                           static_cast<float>(sprite.height) * yscale, angle, colour, alpha, false);
    } else {
        const FrameImage image = ImageOf(sprite, index);
        // The texture primitives take radians, whereas the vector, skeleton and nine-slice calls
        // above take the angle in degrees.
        const float radians = angle * kPi / 180.0f;
        if (image.fromEntries) {
            if (!DrawPageEntryExt(image.entry, xorigin, yorigin, x, y, xscale, yscale, radians, colour,
                                  alpha))
                Report(instance != nullptr ? "(3) " : "", sprite);
        } else if (!DrawTextureExt(image.texture, xorigin, yorigin, x, y, xscale, yscale, radians, colour,
                                   alpha)) {
            Report(instance != nullptr ? "(4) " : "", sprite);
        }
    }
}

// DrawSimple and DrawForInstanceSimple (with the instance, whose image index
// is truncated rather than floored): the frame untransformed, white.
void DrawUntransformed(const CSprite& sprite, float frame, CInstance* instance, float* frameCarry, float x,
                       float y) {
    const int32_t count = sprite.num_subimages;
    // The two roundings differ for negative fractions: with 4 frames, -0.5 floors to -1 and shows
    // frame 3, but truncates to 0 for an instance.
    const int32_t index = WrapIndex(FrameToInt(instance != nullptr ? frame : std::floor(frame)), count);
    if (sprite.type != kSpriteKindSkeleton && Culled(x, y, static_cast<float>(sprite.cull_radius))) return;
    if (IsVector(sprite)) {
        sprite.DrawVector(static_cast<float>(index), static_cast<float>(sprite.xoffset),
                          static_cast<float>(sprite.yoffset), x, y, 1, 1, 0, kOpaqueWhite, 1);
    } else if (sprite.type == kSpriteKindSkeleton) {
        if (instance != nullptr)
            DrawSkeletonForInstance(sprite, instance, *frameCarry, frame, x, y, 1, 1, 0, kOpaqueWhite, 1);
        else
            GetSpriteDataServices().DrawSkeletonFrame(sprite, frame, x, y, 1, 1, 0, kOpaqueWhite, 1);
    } else if (sprite.HasEnabledNineSlice()) {
        // For an instance the float frame is wrapped before it is truncated, the reverse of the
        // order used for the index above.
        const int32_t nineIndex =
            instance != nullptr ? FrameToInt(WrapToRange(frame, static_cast<float>(count))) : index;
        DrawNineSliceFrame(sprite, nineIndex, x, y, static_cast<float>(sprite.width),
                           static_cast<float>(sprite.height), 0, kOpaqueWhite, 1, false);
    } else {
        const FrameImage image = ImageOf(sprite, index);
        // The simple primitives take no origin, so the top left corner is worked out here.
        const float left = x - static_cast<float>(sprite.xoffset);
        const float top = y - static_cast<float>(sprite.yoffset);
        if (image.fromEntries) {
            if (!DrawPageEntrySimple(image.entry, left, top))
                Report(instance != nullptr ? "(9) " : "(7) ", sprite);
        } else if (!DrawTextureSimple(image.texture, left, top)) {
            Report(instance != nullptr ? "(8) " : "(6) ", sprite);
        }
    }
}

// The largest axis scale of a world matrix, kept for the last matrix asked
// about: sprites drawn one after another nearly always share it.
struct CullScale {
    // Stops before m[12], so the translation is not compared: moving the world without turning or
    // scaling it keeps the cached value.
    float linear[11] = {}; // m[0..10]: the 3 x 3 part (and two unused cells)
    float scale = 0.0f;
    bool known = false;
};
CullScale s_cullScale;

// Takes the length of the three factors that feed each output coordinate and keeps the largest; a
// plain scale of 2, 3 and 1 gives 3. The result is cached in s_cullScale, which has no locking.
float WorldScale(const float* m) {
    CullScale& c = s_cullScale;
    // The comparison is bitwise, so 0 and -0 count as different, which costs a recomputation but
    // never a wrong scale.
    if (c.known && std::memcmp(c.linear, m, sizeof c.linear) == 0) [[likely]]
        return c.scale;
    float scale = 0.0f;
    for (int i = 0; i < 3; ++i)
        scale = std::max(scale, std::sqrt(m[i] * m[i] + m[4 + i] * m[4 + i] + m[8 + i] * m[8 + i]));
    std::memcpy(c.linear, m, sizeof c.linear);
    c.scale = scale;
    c.known = true;
    return scale;
}

} // namespace

// Moves the centre into world space and rejects the sphere once it lies wholly behind one plane. A
// sphere outside the frustum near a corner can still pass, which costs a draw but hides nothing.
bool IsVisibleInView(float x, float y, float z, float radius) {
    const float* m = GetTransformSlots()[kMatrixWorld].m;
    const float px = x * m[0] + y * m[4] + z * m[8] + m[12];
    const float py = x * m[1] + y * m[5] + z * m[9] + m[13];
    const float pz = x * m[2] + y * m[6] + z * m[10] + m[14];
    // The limit is negative to allow for the part of the sphere that reaches over a plane. With
    // scale 2 and radius 10 it is -20: a plane value of -15 passes and -25 is rejected. This reads
    // plane values as distances, which holds for unit-length normals.
    const float limit = -(WorldScale(m) * radius);
    const FrustumPlanes& frustum = GetViewFrustum();
    for (const FrustumPlane& p : frustum.planes)
        if (p.a * px + p.b * py + p.c * pz + p.d < limit) return false;
    return true;
}

void CSprite::Draw(float frame, float x, float y, float xscale, float yscale, float angle, uint32_t colour,
                   float alpha) {
    // The count test also protects the modulo in WrapIndex from a zero divisor. A sprite with a
    // sequence draws nothing for a negative frame, where other sprites wrap it round to the end.
    if (num_subimages <= 0 || (sequence != nullptr && frame < 0.0f)) return;
    const ProfilerZone zone(kZoneSpriteDraw);
    DrawTransformed(*this, frame, nullptr, nullptr, x, y, xscale, yscale, angle, colour, alpha);
}

// Unlike Draw, this has no early return for a negative frame on a sprite with a sequence.
void CSprite::DrawForInstance(const SpriteInstanceDraw& drawn) {
    if (num_subimages <= 0) return;
    const ProfilerZone zone(kZoneSpriteDraw);
    DrawTransformed(*this, drawn.frame, drawn.instance, drawn.frameCarry, drawn.x, drawn.y, drawn.xscale,
                    drawn.yscale, drawn.angle, drawn.colour, drawn.alpha);
}

void CSprite::DrawSimple(float frame, float x, float y) {
    if (num_subimages <= 0 || (sequence != nullptr && frame < 0.0f)) return;
    const ProfilerZone zone(kZoneSpriteDrawSimple);
    DrawUntransformed(*this, frame, nullptr, nullptr, x, y);
}

void CSprite::DrawForInstanceSimple(const SpriteInstanceDraw& drawn) {
    if (num_subimages <= 0) return;
    const ProfilerZone zone(kZoneSpriteDrawSimple);
    DrawUntransformed(*this, drawn.frame, drawn.instance, drawn.frameCarry, drawn.x, drawn.y);
}

void CSprite::DrawPart(float frame, float left, float top, float width_, float height_, float x, float y,
                       float xscale, float yscale, uint32_t colour, float alpha) {
    if (num_subimages <= 0 || (sequence != nullptr && frame < 0.0f)) return;
    // Other kinds return silently before the nine-slice test, so the error is raised for bitmap
    // sprites alone.
    if (type != kSpriteKindBitmap) return;
    if (HasEnabledNineSlice()) {
        RaiseRuntimeErrorText(kNineSliceRefused);
        return;
    }
    const FrameImage image = ImageOf(*this, WrapIndex(FrameToInt(std::floor(frame)), num_subimages));
    if (image.fromEntries) {
        if (!DrawPageEntryPart(image.entry, left, top, width_, height_, x, y, xscale, yscale, 0, colour,
                               alpha))
            Report("(12) ", *this);
    } else if (!DrawTexturePart(image.texture, left, top, width_, height_, x, y, xscale, yscale, 0, colour,
                                alpha)) {
        Report("(13) ", *this);
    }
}

void CSprite::DrawGeneral(float frame, float left, float top, float width_, float height_, float x, float y,
                          float xscale, float yscale, float angle, uint32_t colour1, uint32_t colour2,
                          uint32_t colour3, uint32_t colour4, float alpha) {
    if (num_subimages <= 0 || (sequence != nullptr && frame < 0.0f)) return;
    const int32_t index = WrapIndex(FrameToInt(std::floor(frame)), num_subimages);
    const float radians = angle * kPi / 180.0f;
    // Culling comes before the kind and nine-slice tests, so a bitmap sprite outside the view
    // returns without raising the nine-slice error.
    if (type != kSpriteKindSkeleton && GetViewState().spriteCulling) {
        // The rectangle's rotated centre and half its diagonal.
        const float w = width_ * xscale;
        const float h = height_ * yscale;
        const float cs = std::cos(radians);
        const float sn = std::sin(radians);
        // Half of the rotated diagonal, added to the corner at (x, y). A 100 x 50 rectangle turned
        // by 90 degrees has cosine 0 and sine 1, so its centre is (x + 25, y - 50) and its radius
        // about 55.9.
        const float cx = x + (w * cs + h * sn) * 0.5f;
        const float cy = y + (h * cs - w * sn) * 0.5f;
        if (!IsVisibleInView(cx, cy, GetCurrentDrawDepth(), std::sqrt(w * w + h * h) * 0.5f)) return;
    }
    if (type != kSpriteKindBitmap) return;
    if (HasEnabledNineSlice()) {
        RaiseRuntimeErrorText(kNineSliceRefused);
        return;
    }
    const FrameImage image = ImageOf(*this, index);
    if (image.fromEntries) {
        if (!DrawPageEntryGeneral(image.entry, left, top, width_, height_, x, y, xscale, yscale, radians,
                                  colour1, colour2, colour3, colour4, alpha))
            Report("(14) ", *this);
    } else if (!DrawTextureGeneral(image.texture, left, top, width_, height_, x, y, xscale, yscale, radians,
                                   colour1, colour2, colour3, colour4, alpha)) {
        Report("(15) ", *this);
    }
}

void CSprite::DrawPos(float frame, float x1, float y1, float x2, float y2, float x3, float y3, float x4,
                      float y4, uint32_t colour, float alpha) {
    if (num_subimages <= 0 || (sequence != nullptr && frame < 0.0f)) return;
    if (HasEnabledNineSlice()) {
        RaiseRuntimeErrorText(kNineSliceRefused);
        return;
    }
    const FrameImage image = ImageOf(*this, WrapIndex(FrameToInt(std::floor(frame)), num_subimages));
    // The four-corner draw is done for page entries only; a frame held as a separate texture is
    // skipped without a report.
    if (!image.fromEntries) return;
    if (!DrawPageEntryPos(image.entry, x1, y1, x2, y2, x3, y3, x4, y4, colour, alpha)) Report("(5) ", *this);
}

void CSprite::DrawStretched(float frame, float x, float y, float width_, float height_, uint32_t colour,
                            float alpha) {
    if (num_subimages <= 0 || (sequence != nullptr && frame < 0.0f)) return;
    // The negated comparisons reject NaN as well as zero and negative sizes, and the sprite's own
    // size is tested because it is the divisor below.
    if (!(width_ > 0.0f) || !(height_ > 0.0f) || width <= 0 || height <= 0) return;
    const int32_t index = WrapIndex(FrameToInt(std::floor(frame)), num_subimages);
    // A sprite 32 wide stretched to 80 gets a scale of 2.5. The origin is passed as zero to the
    // vector and texture calls, so (x, y) is the top left corner.
    const float xscale = width_ / static_cast<float>(width);
    const float yscale = height_ / static_cast<float>(height);
    if (IsVector(*this)) {
        DrawVector(frame, 0, 0, x, y, xscale, yscale, 0, colour, alpha);
        return;
    }
    if (HasEnabledNineSlice()) {
        DrawNineSliceFrame(*this, index, x, y, width_, height_, 0, colour, alpha, true);
        return;
    }
    const FrameImage image = ImageOf(*this, index);
    if (image.fromEntries) {
        if (!DrawPageEntryExt(image.entry, 0, 0, x, y, xscale, yscale, 0, colour, alpha))
            Report("(10) ", *this);
    } else if (!DrawTextureExt(image.texture, 0, 0, x, y, xscale, yscale, 0, colour, alpha)) {
        Report("(11) ", *this);
    }
}

void CSprite::DrawTiled(float frame, float x, float y, float xscale, float yscale, bool tileHorizontally,
                        bool tileVertically, float boundsLeft, float boundsTop, float boundsWidth,
                        float boundsHeight, uint32_t colour, float alpha) {
    if (num_subimages <= 0 || (sequence != nullptr && frame < 0.0f)) return;
    // Vector sprites leave before the nine-slice test, so they tile without raising its error.
    if (IsVector(*this)) {
        DrawVectorTiled(frame, x, y, xscale, yscale, tileHorizontally, tileVertically, boundsLeft, boundsTop,
                        boundsWidth, boundsHeight, colour, alpha);
        return;
    }
    if (HasEnabledNineSlice()) {
        RaiseRuntimeErrorText(kNineSliceRefused);
        return;
    }
    const FrameImage image = ImageOf(*this, WrapIndex(FrameToInt(std::floor(frame)), num_subimages));
    const float xorigin = static_cast<float>(xoffset);
    const float yorigin = static_cast<float>(yoffset);
    if (image.fromEntries) {
        if (!DrawPageEntryTiled(image.entry, xorigin, yorigin, x, y, xscale, yscale, tileHorizontally,
                                tileVertically, boundsLeft, boundsTop, boundsWidth, boundsHeight, colour,
                                alpha))
            Report("(16) ", *this);
    } else if (!DrawTextureTiled(image.texture, xorigin, yorigin, x, y, xscale, yscale, tileHorizontally,
                                 tileVertically, boundsLeft, boundsTop, boundsWidth, boundsHeight, colour,
                                 alpha)) {
        Report("(17) ", *this);
    }
}

void CSprite::DrawVectorTiled(float frame, float x, float y, float xscale, float yscale,
                              bool tileHorizontally, bool tileVertically, float boundsLeft, float boundsTop,
                              float boundsWidth, float boundsHeight, uint32_t colour, float alpha) const {
    // Each copy would have no extent on one axis, so the loops are not entered.
    if (xscale == 0.0f || yscale == 0.0f) return;
    const TileAxis across = VectorTileAxis(tileHorizontally, x, xscale, static_cast<float>(xoffset), width,
                                           boundsLeft, boundsWidth);
    const TileAxis down = VectorTileAxis(tileVertically, y, yscale, static_cast<float>(yoffset), height,
                                         boundsTop, boundsHeight);
    const float w = std::fabs(xscale) * static_cast<float>(width);
    const float h = std::fabs(yscale) * static_cast<float>(height);
    // Positions are computed from the first copy each time, not by repeated addition, so rounding
    // errors do not build up along a long row. An axis that is not tiled has one copy at the
    // position given.
    for (int64_t row = 0; row < down.copies; ++row)
        for (int64_t column = 0; column < across.copies; ++column)
            DrawVector(frame, static_cast<float>(xoffset), static_cast<float>(yoffset),
                       across.first + static_cast<float>(column) * w,
                       down.first + static_cast<float>(row) * h, xscale, yscale, 0, colour, alpha);
}
