// The readers of the two vector sprite blocks, the gradient textures and the
// run-length collision masks they carry.
//
// A block is read through a cursor bounded by the bytes it was given (the
// rest of the game data, or the whole .vvs file): every count is checked
// against the bytes left before anything is allocated for it, and every index
// against the table it names, so a truncated or altered block is refused with
// a console line and leaves the sprite without vector data. Nothing read
// keeps a pointer into the block.
#include "Sprites/SpriteVector.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Graphics/Bitmap.h"
#include "Graphics/GraphicsTextureSlots.h"
#include "Graphics/Surfaces.h"
#include "Graphics/TextureServices.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Sprites/SpriteClass.h"
#include "Storage/GameFiles.h"

// Fills a CSprite's vector fields from a binary block: LoadSWFData reads items and then a timeline
// whose display items name them, while LoadSVGData reads one set of style groups. Both go through
// ReadGroups, ReadMasks and FinishVectorSprite. One VectorCursor, carried in ReadState, holds the
// position and a failure flag that stays set, so a loader can ignore a helper's result and test
// the flag before finishing. Allocations are hooked onto the sprite at once and counts are raised
// as each element is begun, which lets FreeVectorData clear up a half-read block.
VectorDrawSettings g_VectorDrawSettings{false, 1.0f, false, 1.0f};

void VectorDrawSettings_ResetState() {
    g_VectorDrawSettings = VectorDrawSettings{false, 1.0f, false, 1.0f};
}

const RunStateRow kVectorDrawingRunState{"vector drawing settings", nullptr, &VectorDrawSettings_ResetState};

namespace {

// The top bit of the block's first word says that a version word follows; the other 31 bits are
// the byte length of the shared JPEG tables. For example 0x80000010 means a version word and then
// 16 table bytes.
constexpr int32_t kFirstVersionedLead = static_cast<int32_t>(0x80000000u);
// From this version on, gradients and bitmaps name page entries of the sprite; before it, bitmaps
// carry their image bytes in the block and gradients have no page entry.
constexpr int32_t kFirstEntriesVersion = 8;
// Bounds in the timeline block are in twentieths of a pixel, so a stored 200 becomes 10 pixels.
constexpr float kTwips = 0.05f;

// Reads little-endian words from [0, size); a read past the end fails the
// cursor and gives 0.
class VectorCursor {
public:
    // Null data is given size 0, so the first word read fails instead of reaching through the
    // pointer.
    VectorCursor(const uint8_t* data, uint64_t size) : m_data(data), m_size(data != nullptr ? size : 0) {}
    bool Ok() const { return m_ok; }
    void Fail() { m_ok = false; }
    // Relies on m_at never passing m_size; otherwise the unsigned difference would wrap to a huge
    // count and every bounds check would pass.
    uint64_t Left() const { return m_size - m_at; }
    uint32_t U32() {
        if (Left() < 4) {
            m_ok = false;
            // Moving to the end makes every later word read fail too, so loops already under way
            // get zeros instead of picking up stray trailing bytes.
            m_at = m_size;
            return 0;
        }
        uint32_t value;
        // Copied rather than read through a cast pointer, because the block need not be aligned
        // for 32-bit access.
        std::memcpy(&value, m_data + m_at, 4);
        m_at += 4;
        return value;
    }
    int32_t S32() { return static_cast<int32_t>(U32()); }
    float F32() {
        const uint32_t bits = U32();
        float value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    // `count` elements of `words` words each are left.
    bool Fits(int64_t count, uint64_t words) {
        // Divides the bytes left instead of multiplying the count, so a huge count cannot overflow
        // into a small one. With 20 bytes left and 2 words per element the limit is 20 / 4 / 2 =
        // 2, and a count of 3 fails. A count word that itself ran past the end reads as 0 and
        // passes here, so callers still have to test Ok().
        if (count >= 0 && static_cast<uint64_t>(count) <= Left() / 4 / std::max<uint64_t>(words, 1))
            return true;
        m_ok = false;
        return false;
    }
    // The next n bytes (then skipped, with the padding to a multiple of 4);
    // null when they are not there.
    const uint8_t* Bytes(uint64_t n) {
        const uint64_t padded = (n + 3) & ~uint64_t{3};
        // Both tests are needed: for n close to the 64-bit limit the rounding wraps to a small
        // number, which only the first test catches. For n = 5 the cursor needs and skips 8 bytes.
        // A length of 0 gives a non-null pointer for a non-null block, so null can stand for
        // failure.
        if (n > Left() || padded > Left()) {
            m_ok = false;
            return nullptr;
        }
        const uint8_t* at = m_data + m_at;
        m_at += padded;
        return at;
    }

private:
    const uint8_t* m_data;
    uint64_t m_size;
    uint64_t m_at = 0;
    bool m_ok = true;
};

// What the reader refuses a block for.
struct ReadState {
    VectorCursor& in;
    int32_t version;
    int32_t entryCount; // the sprite's page entries, which gradients and bitmaps may name
    const char* fault = nullptr;
    bool Refuse(const char* why) {
        // The first reason wins. ReadSubshape may refuse with an exact cause and ReadGroups then
        // refuse again with a general one on the way out, and the exact one is what Report prints.
        if (fault == nullptr) fault = why;
        in.Fail();
        return false;
    }
};

// Also takes groups whose reading stopped half way: arrays not yet allocated are null, and the
// counts cover just the elements that were begun. Page entries are left alone, since they belong
// to the sprite's entries and not to the fill.
void FreeGroups(VectorStyleGroup* groups, int32_t count) {
    if (groups == nullptr) return;
    for (int32_t g = 0; g < count; ++g) {
        VectorStyleGroup& group = groups[g];
        for (int32_t s = 0; group.subshapes != nullptr && s < group.subshapeCount; ++s)
            if (group.subshapes[s].block != nullptr) MEMORY_FREE(group.subshapes[s].block);
        for (int32_t f = 0; group.fillStyles != nullptr && f < group.fillStyleCount; ++f) {
            VectorFillStyle& fill = group.fillStyles[f];
            if (fill.records != nullptr) MEMORY_FREE(fill.records);
            if (fill.texture >= 0) ReleaseTextureHandle(fill.texture);
        }
        if (group.subshapes != nullptr) MEMORY_FREE(group.subshapes);
        if (group.fillStyles != nullptr) MEMORY_FREE(group.fillStyles);
        if (group.lineColours != nullptr) MEMORY_FREE(group.lineColours);
    }
    MEMORY_FREE(groups);
}

// A count of 0 still asks for one element, so an empty table has a block of its own. No
// constructor runs, so use it only for types whose all-zero bytes are a usable start; fields where
// 0 is a real index or texture id must be set to -1 afterwards.
template <typename T>
T* AllocZeroed(int64_t count) {
    return static_cast<T*>(MEMORY_ALLOC_ZERO(static_cast<uint64_t>(std::max<int64_t>(count, 1)) * sizeof(T)));
}

// The block stores two rows of three, (m0, m1, m2) and (m3, m4, m5). They are transposed for row
// vectors, so x' = m0*x + m1*y + m2 and y' = m3*x + m4*y + m5, with the translation in the last
// row.
Matrix FillMatrix(VectorCursor& in) {
    float m[6];
    for (float& v : m)
        v = in.F32();
    return Matrix{{m[0], m[3], 0, 0, m[1], m[4], 0, 0, 0, 0, 1, 0, m[2], m[5], 0, 1}};
}

// A gradient's own texture: 256 x 1 for linear, 64 x 64 for radial.
void MakeGradientTexture(VectorFillStyle& fill) {
    // Set first so that an unknown gradient kind, which returns below without making anything,
    // leaves the fill with no texture to release.
    fill.texture = -1;
    int32_t w = 0, h = 0;
    uint32_t pixels[64 * 64];
    if (fill.gradientKind == kVectorGradientLinear) {
        w = 256, h = 1;
        for (int32_t x = 0; x < 256; ++x)
            pixels[x] = GradientColourAt(fill, x);
    } else if (fill.gradientKind == kVectorGradientRadial) {
        w = h = 64;
        for (int32_t r = 0; r < 64; ++r)
            for (int32_t c = 0; c < 64; ++c) {
                // The centre is texel (31, 31) and a distance of 31 is the end of the gradient:
                // column 62 of row 31 gives 31 / 31 * 255 = 255. The corner (0, 0) lies at about
                // 43.8 and gives about 360, which GradientColourAt clamps to 255, so the corners
                // take the end colour.
                const float d = std::sqrt(static_cast<float>((c - 31) * (c - 31) + (r - 31) * (r - 31)));
                pixels[r * 64 + c] = GradientColourAt(fill, static_cast<int32_t>(d / 31.0f * 255.0f));
            }
    } else {
        return;
    }
    fill.texture = CreateTexture(w, h, pixels, static_cast<uint32_t>(w * h * 4), kTextureFormatRGBA8, false);
    if (fill.texture >= 0) GetTextureForDraw(fill.texture, false, true, true, false);
}

bool ReadFillStyle(ReadState& r, VectorFillStyle& fill, bool gradientTextures) {
    VectorCursor& in = r.in;
    fill.type = in.S32();
    // The record arrives zeroed, and 0 would name the first page entry, texture or item, so the
    // three "none" values are set before any path can leave early.
    fill.pageEntry = -1;
    fill.texture = -1;
    fill.bitmapIndex = -1;
    switch (fill.type) {
    case kVectorFillSolid:
        fill.colour = in.U32();
        break;
    case kVectorFillGradient: {
        fill.gradientKind = in.S32();
        // In older blocks this word does not exist; reading it would shift everything after it by
        // 4 bytes.
        if (r.version >= kFirstEntriesVersion) fill.pageEntry = in.S32();
        if (fill.pageEntry < -1 || fill.pageEntry >= r.entryCount)
            return r.Refuse("gradient page entry outside the sprite's entries");
        fill.matrix = FillMatrix(in);
        // Three words follow the matrix in the block and are not kept; they must still be read so
        // that the record count comes next.
        for (int i = 0; i < 3; ++i)
            in.U32();
        const int32_t count = in.S32();
        if (!in.Fits(count, 2)) return r.Refuse("gradient records past the data");
        fill.recordCount = count;
        fill.records = AllocZeroed<VectorGradientRecord>(count);
        for (int32_t i = 0; i < count; ++i) {
            // Kept within 0..255 because GradientColourAt clamps the position to the same range
            // before comparing the two.
            fill.records[i].ratio = std::clamp(in.S32(), 0, 255);
            fill.records[i].colour = in.U32();
        }
        // Ok() is tested first so that no texture is made from records that were cut short and
        // read as zeros.
        if (gradientTextures && in.Ok()) MakeGradientTexture(fill);
        break;
    }
    case kVectorFillBitmap:
        fill.bitmapKind = in.S32();
        // Only the id is known here. LoadSWFData turns it into bitmapIndex once the whole item is
        // read, since this reader does not see the item table.
        fill.bitmapId = in.S32();
        fill.matrix = FillMatrix(in);
        for (int i = 0; i < 3; ++i)
            in.U32();
        break;
    default:
        fill.type = 0; // an empty style
        break;
    }
    return in.Ok();
}

// An empty list passes whatever the limit, while a limit of 0 refuses any index. A limit above
// 65535 lets every 16-bit value through.
bool IndicesBelow(const uint16_t* indices, int64_t n, int32_t limit) {
    for (int64_t i = 0; i < n; ++i)
        if (indices[i] >= limit) return false;
    return true;
}

// Index words keep their low half.
void ReadIndices(VectorCursor& in, uint16_t* out, int64_t n) {
    // The narrowing happens before IndicesBelow looks at the values, so the check is made on
    // exactly what drawing will use: a word of 65537 is stored, and tested, as 1.
    for (int64_t i = 0; i < n; ++i)
        out[i] = static_cast<uint16_t>(in.U32());
}

void ReadFloats(VectorCursor& in, float* out, int64_t n) {
    for (int64_t i = 0; i < n; ++i)
        out[i] = in.F32();
}

bool ReadSubshape(ReadState& r, VectorSubshape& s, const VectorStyleGroup& group) {
    VectorCursor& in = r.in;
    s.kept = in.S32();
    s.fillStyle = in.S32();
    s.lineStyle = in.S32();
    s.fillPointCount = in.S32();
    s.pairCount = in.S32();
    s.fillTriangleCount = in.S32();
    s.linePointCount = in.S32();
    s.lineTriangleCount = in.S32();
    // Fill edges and offsets exist from version 5, line edges and offsets from version 6. In older
    // blocks these counts keep the 0 they were allocated with, so the code below handles all nine
    // arrays alike.
    if (r.version >= 5) {
        s.fillEdgeCount = in.S32();
        s.fillOffsetCount = in.S32();
    }
    if (r.version >= 6) {
        s.lineEdgeCount = in.S32();
        s.lineOffsetCount = in.S32();
    }
    if (!in.Ok()) return r.Refuse("subshape past the data");
    const int32_t counts[9] = {s.fillPointCount,  s.pairCount,         s.fillTriangleCount,
                               s.linePointCount,  s.lineTriangleCount, s.fillEdgeCount,
                               s.fillOffsetCount, s.lineEdgeCount,     s.lineOffsetCount};
    // Words each element takes in the block, in the order of counts: 2 for a point, offset, pair
    // or edge and 3 for a triangle. kFloats marks the arrays that stay 32-bit in memory; the
    // others are narrowed to 16 bits. The three tables must be changed together.
    static constexpr uint64_t kWords[9] = {2, 2, 3, 2, 3, 2, 2, 2, 2};
    static constexpr bool kFloats[9] = {true, false, false, true, false, false, true, false, true};
    uint64_t words = 0, floatWords = 0, indexWords = 0;
    for (int i = 0; i < 9; ++i) {
        if (counts[i] < 0) return r.Refuse("negative subshape count");
        const uint64_t w = static_cast<uint64_t>(counts[i]) * kWords[i];
        words += w;
        (kFloats[i] ? floatWords : indexWords) += w;
    }
    // The total is checked before the allocation, and it also proves that every read below finds
    // its data, which is why the block need not be zeroed. The 64-bit sum cannot overflow: nine
    // counts below 2^31 times 3 stay under 2^36.
    if (words > in.Left() / 4) return r.Refuse("subshape arrays past the data");
    if (s.fillStyle < -1 || s.fillStyle >= group.fillStyleCount) return r.Refuse("fill style index outside");
    if (s.lineStyle < -1 || s.lineStyle >= group.lineStyleCount) return r.Refuse("line style index outside");
    // One block: the floats first, then the 16-bit indices.
    auto* block = static_cast<uint8_t*>(MEMORY_ALLOC(std::max<uint64_t>(floatWords * 4 + indexWords * 2, 4)));
    // Stored on the subshape at once, so FreeGroups releases it if an index check below refuses
    // the block. The float part comes first, which keeps the floats aligned. Four fill points and
    // two triangles take 8 * 4 + 6 * 2 = 44 bytes here, against 56 in the source.
    s.block = block;
    float* floats = reinterpret_cast<float*>(block);
    uint16_t* indices = reinterpret_cast<uint16_t*>(block + floatWords * 4);
    auto takeFloats = [&](int32_t count) {
        float* at = floats;
        floats += uint64_t(count) * 2;
        return at;
    };
    auto takeIndices = [&](int32_t count, uint64_t per) {
        uint16_t* at = indices;
        indices += uint64_t(count) * per;
        return at;
    };
    s.fillPoints = takeFloats(s.fillPointCount);
    s.linePoints = takeFloats(s.linePointCount);
    s.fillOffsets = takeFloats(s.fillOffsetCount);
    s.lineOffsets = takeFloats(s.lineOffsetCount);
    s.pairs = takeIndices(s.pairCount, 2);
    s.fillTriangles = takeIndices(s.fillTriangleCount, 3);
    s.lineTriangles = takeIndices(s.lineTriangleCount, 3);
    s.fillEdges = takeIndices(s.fillEdgeCount, 2);
    s.lineEdges = takeIndices(s.lineEdgeCount, 2);
    // The reads follow the order of the source block, which differs from the order in which the
    // arrays were laid out in memory above. Changing the sequence of these calls would fill the
    // arrays with each other's data.
    ReadFloats(in, s.fillPoints, int64_t(s.fillPointCount) * 2);
    ReadIndices(in, s.pairs, int64_t(s.pairCount) * 2);
    ReadIndices(in, s.fillTriangles, int64_t(s.fillTriangleCount) * 3);
    ReadFloats(in, s.linePoints, int64_t(s.linePointCount) * 2);
    ReadIndices(in, s.lineTriangles, int64_t(s.lineTriangleCount) * 3);
    ReadIndices(in, s.fillEdges, int64_t(s.fillEdgeCount) * 2);
    ReadFloats(in, s.fillOffsets, int64_t(s.fillOffsetCount) * 2);
    ReadIndices(in, s.lineEdges, int64_t(s.lineEdgeCount) * 2);
    ReadFloats(in, s.lineOffsets, int64_t(s.lineOffsetCount) * 2);
    // Drawing indexes the point tables (and the offsets for edges) without
    // checks, so every index must name a point of the list it belongs to.
    // A subshape with more points than a draw takes is kept whole (drawing
    // reports and skips it); indices are 16-bit, so they stay inside.
    const int32_t fillEdgeLimit =
        std::min(s.fillPointCount, s.fillOffsetCount > 0 ? s.fillOffsetCount : INT32_MAX);
    // An edge index is used for a point and, where offsets are present, for an offset as well, so
    // the shorter list sets the limit. With 10 points and 6 offsets an index of 7 is refused;
    // without offsets it is allowed.
    const int32_t lineEdgeLimit =
        std::min(s.linePointCount, s.lineOffsetCount > 0 ? s.lineOffsetCount : INT32_MAX);
    if (!IndicesBelow(s.fillTriangles, int64_t(s.fillTriangleCount) * 3, s.fillPointCount) ||
        !IndicesBelow(s.lineTriangles, int64_t(s.lineTriangleCount) * 3, s.linePointCount) ||
        !IndicesBelow(s.fillEdges, int64_t(s.fillEdgeCount) * 2, fillEdgeLimit) ||
        !IndicesBelow(s.lineEdges, int64_t(s.lineEdgeCount) * 2, lineEdgeLimit))
        return r.Refuse("subshape index outside its points");
    return in.Ok();
}

bool ReadGroups(ReadState& r, VectorStyleGroup** out, int32_t* outCount, bool gradientTextures) {
    VectorCursor& in = r.in;
    const int32_t count = in.S32();
    // A group is at least its three count words.
    if (!in.Fits(count, 3)) return r.Refuse("style groups past the data");
    VectorStyleGroup* groups = AllocZeroed<VectorStyleGroup>(count);
    *out = groups;
    *outCount = 0;
    for (int32_t g = 0; g < count; ++g) {
        VectorStyleGroup& group = groups[g];
        // Raised before the group is read, so a refusal inside it still lets FreeGroups reach what
        // the group has allocated.
        ++*outCount;
        const int32_t fills = in.S32();
        const int32_t lines = in.S32();
        const int32_t subshapes = in.S32();
        if (!in.Fits(fills, 1) || !in.Fits(lines, 1) || !in.Fits(subshapes, 8))
            return r.Refuse("style group past the data");
        group.fillStyles = AllocZeroed<VectorFillStyle>(fills);
        for (int32_t f = 0; f < fills; ++f) {
            // Must come before the count is raised: a zero here would look like texture 0, and
            // FreeGroups would release a texture this fill does not own.
            group.fillStyles[f].texture = -1;
            ++group.fillStyleCount;
            if (!ReadFillStyle(r, group.fillStyles[f], gradientTextures))
                return r.Refuse("fill style past the data");
        }
        // Checked again because the fill styles have used up bytes since the first test. The early
        // test measured each count alone against the same remaining data.
        if (!in.Fits(lines, 1)) return r.Refuse("line colours past the data");
        group.lineColours = AllocZeroed<uint32_t>(lines);
        // Both style counts have to be final before the subshapes are read, since ReadSubshape
        // checks its style indices against them.
        group.lineStyleCount = lines;
        for (int32_t l = 0; l < lines; ++l)
            group.lineColours[l] = in.U32();
        if (!in.Fits(subshapes, 8)) return r.Refuse("subshapes past the data");
        group.subshapes = AllocZeroed<VectorSubshape>(subshapes);
        for (int32_t s = 0; s < subshapes; ++s) {
            ++group.subshapeCount;
            if (!ReadSubshape(r, group.subshapes[s], group)) return r.Refuse("subshape past the data");
        }
    }
    return in.Ok();
}

// A float as an int: truncated, saturating, 0 for NaN.
int32_t TruncToInt(float v) {
    if (!(v == v)) return 0;
    // As a float this constant is 2^31, one more than INT32_MAX, so the comparison must include
    // equality; converting such a value would be undefined. In range the fraction is dropped
    // towards zero: 12.9 gives 12 and -12.9 gives -12.
    if (v >= 2147483647.0f) return INT32_MAX;
    if (v <= -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// Owns the two arrays but not the mask bytes, whose pointers lead into the source block. The masks
// therefore have to be decoded before the loader returns and its caller frees the block. Pass it
// by reference, since a copy would free the same arrays again.
struct MaskList {
    const uint8_t** data = nullptr;
    int32_t* lengths = nullptr;
    int32_t count = 0;
    ~MaskList() {
        if (data != nullptr) MEMORY_FREE(data);
        if (lengths != nullptr) MEMORY_FREE(lengths);
    }
};

bool ReadMasks(ReadState& r, MaskList& masks, int32_t count) {
    VectorCursor& in = r.in;
    if (!in.Fits(count, 1)) return r.Refuse("masks past the data");
    masks.data = AllocZeroed<const uint8_t*>(count);
    masks.lengths = AllocZeroed<int32_t>(count);
    masks.count = count;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t length = in.S32();
        if (length < 0) return r.Refuse("negative mask length");
        masks.lengths[i] = length;
        // A length of 0 is accepted: the pointer is non-null and DecodeVectorMasks leaves that
        // mask clear.
        masks.data[i] = in.Bytes(static_cast<uint64_t>(length));
        if (masks.data[i] == nullptr) return r.Refuse("mask past the data");
    }
    return in.Ok();
}

// Steps 7 to 9 of both readers: masks, size, box, origin, cull radius.
void FinishVectorSprite(CSprite& sprite, const MaskList& masks, int32_t maskWidth, int32_t maskHeight,
                        const float bounds[4], int32_t noMaskWidth, int32_t noMaskHeight, int32_t xorigin,
                        int32_t yorigin, bool roundRadiusUp) {
    if (masks.count > 0) {
        sprite.width = maskWidth;
        sprite.height = maskHeight;
        // A sprite from the game data keeps the collision kind, box and origin it already has;
        // only its size is replaced. The kind has to be settled before DecodeVectorMasks, which
        // builds masks for the precise kind alone.
        if (!sprite.from_game_data) sprite.collision_kind = kSpriteCollisionPrecise;
    } else {
        sprite.width = noMaskWidth;
        sprite.height = noMaskHeight;
        if (!sprite.from_game_data) sprite.collision_kind = kSpriteCollisionRectangle;
    }
    if (!sprite.from_game_data) {
        sprite.bbox_mode = kBBoxModeAutomatic;
        sprite.preload = true;
        sprite.bbox_left = bounds[0];
        sprite.bbox_right = bounds[1];
        sprite.bbox_top = bounds[2];
        sprite.bbox_bottom = bounds[3];
        sprite.xoffset = xorigin;
        sprite.yoffset = yorigin;
    }
    sprite.DecodeVectorMasks(masks.data, masks.lengths, masks.count);
    sprite.transparent = true;
    float radius = 0.0f;
    // The radius is the distance from the origin to the farthest corner of the box. A box of 0..30
    // by 0..40 with its origin at (0, 0) gives 50, and with the origin at (15, 20) it gives 25. It
    // uses the sprite's box and offsets, so these must be set first.
    for (const float x : {sprite.bbox_left, sprite.bbox_right})
        for (const float y : {sprite.bbox_top, sprite.bbox_bottom}) {
            const float dx = x - static_cast<float>(sprite.xoffset);
            const float dy = y - static_cast<float>(sprite.yoffset);
            radius = std::max(radius, std::sqrt(dx * dx + dy * dy));
        }
    sprite.cull_radius = TruncToInt(roundRadiusUp ? std::ceil(radius) : radius);
}

void Report(const CSprite& sprite, const ReadState& r) {
    // A null fault means that a read ran off the end without any Refuse naming a cause. A missing
    // name is printed as empty text, because %s needs a string.
    OutputConsole->Output("Vector sprite %s: %s\n", sprite.name != nullptr ? sprite.name : "",
                          r.fault != nullptr ? r.fault : "data past its end");
}

} // namespace

uint32_t GradientColourAt(const VectorFillStyle& gradient, int32_t position) {
    const int32_t n = gradient.recordCount;
    if (n <= 0 || gradient.records == nullptr) return 0;
    position = std::clamp(position, 0, 255);
    const VectorGradientRecord* rec = gradient.records;
    if (position < rec[0].ratio) return rec[0].colour;
    if (position > rec[n - 1].ratio) return rec[n - 1].colour;
    int32_t i = 0;
    // Stops at the first record at or above the position, so the record before it lies strictly
    // below and the span is at least 1 when the blend is reached.
    while (i < n && rec[i].ratio < position)
        ++i;
    if (i == 0) return rec[0].colour;
    if (i >= n) return rec[n - 1].colour;
    const int32_t span = rec[i].ratio - rec[i - 1].ratio;
    // The weight runs from 0 to 256, not 255, so a position equal to the upper record's ratio
    // gives exactly its colour. Between a byte of 0 at ratio 0 and 255 at ratio 255, position 128
    // gives t = 128 * 256 / 255 = 128 and a byte of (128 * 255) >> 8 = 127.
    const uint32_t t = span != 0 ? static_cast<uint32_t>((position - rec[i - 1].ratio) * 256 / span) : 0;
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const uint32_t a = (rec[i - 1].colour >> shift) & 0xFF;
        const uint32_t b = (rec[i].colour >> shift) & 0xFF;
        const uint32_t byte = ((t * b) >> 8) + (((256 - t) * a) >> 8);
        out |= std::min(byte, 255u) << shift;
    }
    return out;
}

// Works on a partly loaded sprite as well, since vector_item_count and frameCount cover just what
// was begun. The fields are cleared at the end, so a second call finds nothing to free.
void CSprite::FreeVectorData() {
    if (vector_items != nullptr) {
        for (int32_t i = 0; i < vector_item_count; ++i) {
            VectorItem& item = vector_items[i];
            FreeGroups(item.groups, item.groupCount);
            if (item.texture >= 0) ReleaseTextureHandle(item.texture);
        }
        MEMORY_FREE(vector_items);
    }
    if (vector_timeline != nullptr) {
        for (int32_t f = 0; vector_timeline->frames != nullptr && f < vector_timeline->frameCount; ++f)
            if (vector_timeline->frames[f].items != nullptr) MEMORY_FREE(vector_timeline->frames[f].items);
        if (vector_timeline->frames != nullptr) MEMORY_FREE(vector_timeline->frames);
        MEMORY_FREE(vector_timeline);
    }
    if (vector_data_ext != nullptr) {
        FreeGroups(vector_data_ext->groups, vector_data_ext->groupCount);
        MEMORY_FREE(vector_data_ext);
    }
    vector_items = nullptr;
    vector_timeline = nullptr;
    vector_data_ext = nullptr;
    vector_item_count = 0;
}

bool CSprite::LoadSWFData(const uint8_t* data, uint64_t size, int32_t xorigin, int32_t yorigin) {
    if (data == nullptr) return false;
    FreeVectorData();
    VectorCursor in(data, size);
    // Version 4 stands when the lead word has no version flag. Such a block has no edge or offset
    // counts in its subshapes.
    ReadState r{in, 4, entry_count};
    const int32_t lead = in.S32();
    if ((lead & kFirstVersionedLead) != 0) r.version = in.S32();
    const uint32_t tablesLength = static_cast<uint32_t>(lead) & 0x7fffffffu;
    const uint8_t* tables = tablesLength != 0 ? in.Bytes(tablesLength) : nullptr;
    // Items.
    const int32_t itemCount = in.S32();
    if (!in.Fits(itemCount, 2)) r.Refuse("items past the data");
    if (in.Ok()) {
        vector_items = AllocZeroed<VectorItem>(itemCount);
        for (int32_t i = 0; i < itemCount && in.Ok(); ++i) {
            VectorItem& item = vector_items[i];
            item.texture = item.pageEntry = -1;
            // Raised only after texture and pageEntry hold -1, because FreeVectorData releases any
            // texture id of 0 or more in the items it counts.
            vector_item_count = i + 1;
            item.type = in.S32();
            item.id = in.S32();
            if (item.type == kVectorItemShape) {
                for (int32_t& b : item.bounds)
                    b = in.S32();
                ReadGroups(r, &item.groups, &item.groupCount, true);
                // Bitmap fills name an earlier item by id.
                for (int32_t g = 0; g < item.groupCount; ++g)
                    for (int32_t f = 0; f < item.groups[g].fillStyleCount; ++f) {
                        VectorFillStyle& fill = item.groups[g].fillStyles[f];
                        if (fill.type != kVectorFillBitmap) continue;
                        // Only items before this one are searched, so a fill cannot name its own
                        // or a later item. With duplicate ids the first match wins, and without a
                        // match the index stays -1.
                        for (int32_t k = 0; k < i; ++k)
                            if (vector_items[k].id == fill.bitmapId) {
                                fill.bitmapIndex = k;
                                break;
                            }
                    }
            } else if (item.type == kVectorItemBitmap) {
                const int32_t kind = in.S32();
                item.width = in.S32();
                item.height = in.S32();
                if (r.version < kFirstEntriesVersion) {
                    const uint32_t dataSize = in.U32();
                    const uint32_t alphaSize = in.U32();
                    const uint32_t paletteSize = in.U32();
                    // Summed in 64 bits so three large sizes cannot wrap to a small total. The
                    // image, alpha and palette bytes lie back to back and only the whole is
                    // padded: sizes 5, 2 and 4 take 11 bytes and skip 12.
                    const uint64_t total = uint64_t(dataSize) + alphaSize + paletteSize;
                    const uint8_t* bytes = in.Bytes(total);
                    if (bytes == nullptr) {
                        r.Refuse("bitmap past the data");
                        break;
                    }
                    // Prefilled with no texture and the stated size, which DecodeSWFBitmap leaves
                    // as they are when it cannot decode. Such an item stays in the table without a
                    // texture and the load goes on.
                    VectorBitmapImage image{-1, item.width, item.height};
                    DecodeSWFBitmap(this, &image, kind, item.width, item.height, dataSize, alphaSize,
                                    dataSize != 0 ? bytes : nullptr,
                                    alphaSize != 0 ? bytes + dataSize : nullptr,
                                    paletteSize != 0 ? bytes + dataSize + alphaSize : nullptr, paletteSize,
                                    tables, tables != nullptr ? tablesLength : 0);
                    item.texture = image.texture;
                    item.width = image.width;
                    item.height = image.height;
                } else {
                    item.pageEntry = in.S32();
                    if (item.pageEntry < -1 || item.pageEntry >= entry_count)
                        r.Refuse("bitmap page entry outside the sprite's entries");
                }
            }
        }
    }
    // Timeline.
    auto* timeline = AllocZeroed<VectorTimeline>(1);
    vector_timeline = timeline;
    timeline->kept = in.S32();
    const int32_t frameCount = in.S32();
    for (float& b : timeline->bounds)
        b = in.F32() * kTwips;
    // The mask count and size stand ahead of the frames, but the masks themselves follow the last
    // frame, so the three values are held until then.
    const int32_t maskCount = in.S32();
    const int32_t maskWidth = in.S32();
    const int32_t maskHeight = in.S32();
    if (in.Ok() && !in.Fits(frameCount, 5)) r.Refuse("frames past the data");
    if (in.Ok()) {
        timeline->frames = AllocZeroed<VectorFrame>(frameCount);
        for (int32_t f = 0; f < frameCount && in.Ok(); ++f) {
            VectorFrame& frame = timeline->frames[f];
            timeline->frameCount = f + 1;
            const int32_t count = in.S32();
            for (float& b : frame.bounds)
                b = in.F32() * kTwips;
            // A display item is 25 words: 12 integers, 4 bounds, 6 matrix values and 3 that are
            // dropped. This one test covers every read in the loop below, which therefore does not
            // look at Ok().
            if (!in.Fits(count, 25)) {
                r.Refuse("display items past the data");
                break;
            }
            frame.items = AllocZeroed<VectorDisplayItem>(count);
            frame.itemCount = count;
            for (int32_t d = 0; d < count; ++d) {
                VectorDisplayItem& item = frame.items[d];
                int32_t w[12];
                for (int32_t& v : w)
                    v = in.S32();
                item.shapePresent = w[0];
                item.shapeIndex = w[1];
                item.depth = w[2];
                item.clipDepth = w[3];
                // The block stores the first and third colour components the other way round from
                // the colour byte order of the fields, so component 0 comes from w[6] and w[10],
                // and component 2 from w[4] and w[8].
                static constexpr int kOrder[4] = {2, 1, 0, 3};
                for (int k = 0; k < 4; ++k) {
                    item.multipliers[k] = w[4 + kOrder[k]];
                    item.fillAdds[k] = item.edgeAdds[k] = w[8 + kOrder[k]];
                }
                for (float& b : item.bounds)
                    b = in.F32() * kTwips;
                float m[6];
                for (float& v : m)
                    v = in.F32();
                item.matrix = Matrix{{m[0], m[3], 0, 0, m[1], m[4], 0, 0, 0, 0, 1, 0, m[2], m[5], 0, 1}};
                for (int k = 0; k < 3; ++k)
                    in.U32();
                // The index matters only when a shape is present, so an absent one may hold any
                // value. All items have been read by now, so vector_item_count is the full table.
                // The break leaves the inner loop, and the failed cursor ends the outer one.
                if (item.shapePresent != 0 && (item.shapeIndex < 0 || item.shapeIndex >= vector_item_count)) {
                    r.Refuse("display item shape outside the items");
                    break;
                }
            }
        }
    }
    MaskList masks;
    if (in.Ok()) ReadMasks(r, masks, maskCount);
    // All failures before this point meet here. Size, box, origin and masks are still untouched,
    // but the vector data the sprite had before the call is already gone.
    if (!in.Ok()) {
        Report(*this, r);
        FreeVectorData();
        return false;
    }
    // Without masks the size is the maximum x and y of the bounds, not their extent: bounds of
    // 10..110 give a width of 110. The cull radius is truncated.
    FinishVectorSprite(*this, masks, maskWidth, maskHeight, timeline->bounds, TruncToInt(timeline->bounds[1]),
                       TruncToInt(timeline->bounds[3]), xorigin, yorigin, false);
    num_subimages = timeline->frameCount;
    return true;
}

bool CSprite::LoadSVGData(const uint8_t* data, uint64_t size, int32_t xorigin, int32_t yorigin) {
    if (data == nullptr) return false;
    FreeVectorData();
    VectorCursor in(data, size);
    // This layout is read as the newest version known here, so its subshapes carry all nine counts
    // and its gradients name page entries.
    ReadState r{in, kFirstEntriesVersion, entry_count};
    in.U32();
    auto* svg = AllocZeroed<SVGVectorData>(1);
    vector_data_ext = svg;
    // These bounds are already in pixels and are not scaled, unlike those of the timeline block.
    for (float& b : svg->bounds)
        b = in.F32();
    if (in.Ok()) ReadGroups(r, &svg->groups, &svg->groupCount, false);
    // Gradients draw from page entries only (no own textures), and bitmap
    // fills have no items to name (their item index stays -1).
    const int32_t maskCount = in.S32();
    const int32_t maskWidth = in.S32();
    const int32_t maskHeight = in.S32();
    MaskList masks;
    if (in.Ok()) ReadMasks(r, masks, maskCount);
    if (!in.Ok()) {
        Report(*this, r);
        FreeVectorData();
        return false;
    }
    // Without masks the size is the extent of the bounds, so 10..110 gives a width of 100. The
    // cull radius is rounded up, for example from 50.2 to 51.
    FinishVectorSprite(*this, masks, maskWidth, maskHeight, svg->bounds,
                       TruncToInt(svg->bounds[1] - svg->bounds[0]),
                       TruncToInt(svg->bounds[3] - svg->bounds[2]), xorigin, yorigin, true);
    num_subimages = 1;
    return true;
}

void CSprite::DecodeVectorMasks(const uint8_t* const* masks, const int32_t* lengths, int32_t count) {
    if (masks == nullptr || lengths == nullptr) return;
    // Old masks go even when the count is 0 or the kind is not precise, so a sprite reloaded
    // without masks does not keep those of its former picture.
    FreeMasks();
    if (collision_kind != kSpriteCollisionPrecise || count <= 0) return;
    const int32_t rowBytes = MaskRowBytes();
    const int32_t rows = MaskRows();
    if (rowBytes <= 0 || rows <= 0) return;
    const uint64_t bytes = uint64_t(rowBytes) * uint64_t(rows);
    // A run byte covers at most 128 bits: a mask larger than its streams can
    // describe is refused rather than allocated.
    uint64_t streamBytes = 0;
    for (int32_t i = 0; i < count; ++i)
        streamBytes += static_cast<uint64_t>(std::max(lengths[i], 0));
    // Each run byte yields at most 16 mask bytes, and one spare run byte is allowed per mask. One
    // mask of 128 bytes with an 8-byte stream passes, as 9 * 16 = 144, while a 6-byte stream gives
    // 112 and is refused. The second test is there because a mask's size is stored as an int32_t.
    if (bytes * uint64_t(count) > (streamBytes + uint64_t(count)) * 16 || bytes > INT32_MAX) {
        OutputConsole->Output("Vector sprite %s: collision masks larger than their data\n",
                              name != nullptr ? name : "");
        return;
    }
    generated_masks = AllocZeroed<SpriteMaskBlock>(count);
    generated_mask_count = count;
    owns_generated_masks = true;
    for (int32_t m = 0; m < count; ++m) {
        uint8_t* bits = static_cast<uint8_t*>(MEMORY_ALLOC_ZERO(bytes));
        generated_masks[m] = SpriteMaskBlock{static_cast<int32_t>(bytes), bits};
        const uint8_t* stream = masks[m];
        const int32_t length = lengths[m];
        if (stream == nullptr || length <= 0) continue;
        int32_t at = 0;
        // The top bit of a run byte is the pixel value and the low seven bits are the run length
        // less one. The bytes 0x83 0x03 mean four set bits and then four clear ones, which gives
        // the mask byte 0xF0.
        uint32_t value = stream[0] >> 7;
        int32_t left = (stream[0] & 0x7f) + 1;
        ++at;
        // The stream running out leaves the rest of the mask clear.
        for (uint64_t byte = 0; byte < bytes; ++byte) {
            uint8_t out = 0;
            // Bits fill from the highest down. Runs carry on across byte and row ends, since value
            // and left are not reset there, so every bit of a row's bytes uses up part of a run.
            for (int bit = 7; bit >= 0; --bit) {
                if (left == 0) {
                    if (at >= length) {
                        // The byte in progress is stored before leaving, or the bits already taken
                        // from the last run would be lost.
                        bits[byte] = out;
                        goto done;
                    }
                    value = stream[at] >> 7;
                    left = (stream[at] & 0x7f) + 1;
                    ++at;
                }
                out |= static_cast<uint8_t>(value << bit);
                --left;
            }
            bits[byte] = out;
        }
    done:;
    }
}

bool CSprite::LoadVectorFile(const char* path, int32_t xorigin, int32_t yorigin) {
    int32_t size = 0;
    uint8_t* data = LoadSaveAreaOrBundleFile(path, &size);
    if (data == nullptr) return false;
    // A sprite made for the file has no name yet: its messages name the file.
    const char* kept = name;
    if (name == nullptr) name = path;
    const bool ok = LoadSWFData(data, static_cast<uint64_t>(size), xorigin, yorigin);
    // Restored on success and failure alike, because the path belongs to the caller and must not
    // stay behind as the sprite's name.
    name = kept;
    MEMORY_FREE(data);
    // The kind changes only after a successful load. A failed one keeps the old kind, though
    // LoadSWFData has already dropped the previous vector data.
    if (ok) type = kSpriteKindVector;
    return ok;
}

bool CSprite::GetVectorBounds(BitmapBounds* out, int32_t frame) const {
    const float* b = nullptr;
    if (type == kSpriteKindVector && vector_timeline != nullptr) {
        // A frame index outside the timeline falls back to the bounds of the whole timeline rather
        // than failing.
        b = frame >= 0 && frame < vector_timeline->frameCount ? vector_timeline->frames[frame].bounds
                                                              : vector_timeline->bounds;
    } else if (type == kSpriteKindSvg && vector_data_ext != nullptr) {
        b = vector_data_ext->bounds;
    }
    // The stored order is min x, max x, min y, max y, while the result is filled as min x, min y,
    // max x, max y, hence the swapped middle indices below. When there are no bounds, out is left
    // as it was.
    if (b == nullptr) return false;
    *out = BitmapBounds{b[0], b[2], b[1], b[3]};
    return true;
}
