/*
 * Turns the particles that pass a flag and category test into textured quads for the draw batch.
 * The sprite frame gives one set of corner offsets, texture coordinates and, with the ext form,
 * corner colours, all worked out once before the drawing loop. Each particle then adds only its
 * position and, without ext, its own colour. A first pass counts the matches so that each vertex
 * request is filled exactly, which holds only while both passes use the same Selected test.
 */
#include "Physics/PhysicsParticleDraw.h"

#include "Graphics/GraphicsBatch.h"
#include "Graphics/GraphicsDrawDepth.h"
#include "Graphics/GraphicsTextureSlots.h"
#include "Graphics/TextureServices.h"
#include "Physics/PhysicsParticles.h"
#include "Sprites/SpriteClass.h"
#include "Sprites/SpriteMain.h"

#include <algorithm>
#include <cmath>

namespace {

// Whole quads per batch request: the batch limit rounded down to six
// vertices a particle.
constexpr int32_t kParticlesPerChunk = kMaxBatchVertices / 6;

// The category test compares just the low 32 bits of the user value. With mask 4, a particle with
// flags 6 passes and one with flags 2 does not; flags 0 passes under any mask, even 0.
bool Selected(uint32_t flags, intptr_t user, uint32_t mask, int32_t category) {
    return (flags == 0 || (flags & mask) != 0) && (category == 0 || static_cast<int32_t>(user) == category);
}

} // namespace

void DrawPhysicsParticles(const PhysicsParticles& particles, float toPixels, uint32_t mask, int32_t category,
                          int32_t spriteIndex, int32_t subimage, const ParticleDrawExt* ext) {
    const CSprite* sprite = LookupSprite(spriteIndex);
    if (sprite == nullptr || sprite->num_subimages <= 0) return;
    int32_t texture = -1;
    const TexturePageEntry* shared = sprite->GetFrameEntry(subimage, &texture);
    if (shared == nullptr) return;
    TextureRecord* record = GetTextureForDraw(shared->texture, false, false, false, true);
    if (record == nullptr) return;

    const int32_t n = particles.Count();
    const uint32_t* flags = particles.Flags();
    const intptr_t* user = particles.UserData();
    int32_t selected = 0;
    for (int32_t i = 0; i < n; ++i)
        selected += Selected(flags[i], user[i], mask, category) ? 1 : 0;
    if (selected == 0) return;

    // The entry is shared by every draw of the frame: an empty crop draws
    // one pixel here without changing it.
    const float cropWidth = shared->cropWidth != 0 ? shared->cropWidth : 1.0f;
    const float cropHeight = shared->cropHeight != 0 ? shared->cropHeight : 1.0f;
    const float u0 = static_cast<float>(shared->x) * record->reciprocalWidth;
    const float v0 = static_cast<float>(shared->y) * record->reciprocalHeight;
    const float u1 = static_cast<float>(shared->x + shared->width) * record->reciprocalWidth;
    const float v1 = static_cast<float>(shared->y + shared->height) * record->reciprocalHeight;
    const float xs = ext != nullptr ? ext->xscale : 1.0f, ys = ext != nullptr ? ext->yscale : 1.0f;
    // Offsets are taken from the sprite's origin, which lands on the particle's position, so the
    // scaling here and the rotation below both work about that point.
    const float left = static_cast<float>(shared->xOffset - sprite->xoffset) * xs;
    const float top = static_cast<float>(shared->yOffset - sprite->yoffset) * ys;
    // Corner offsets: top-left, top-right, bottom-right, bottom-left.
    float dx[4] = {left, left + cropWidth * xs, left + cropWidth * xs, left};
    float dy[4] = {top, top, top + cropHeight * ys, top + cropHeight * ys};
    // A quarter turn takes the offset (10, 0) to (0, -10). The scale is already in the offsets, so
    // it acts along the sprite's own axes.
    if (ext != nullptr && std::fabs(ext->angle) >= 0.001f) {
        const float c = std::cos(ext->angle), s = std::sin(ext->angle);
        for (int k = 0; k < 4; ++k) {
            const float x = dx[k], y = dy[k];
            dx[k] = x * c + y * s;
            dy[k] = -x * s + y * c;
        }
    }
    uint32_t extColours[4] = {};
    if (ext != nullptr) GetQuadColours(ext->colour, ext->alpha, extColours);
    const bool cornerIds = g_VertexColours.cornerIds;
    const float z = GetCurrentDrawDepth();
    const float* px = particles.X();
    const float* py = particles.Y();
    const ParticleColour* colour = particles.Colours();
    const float us[4] = {u0, u1, u1, u0}, vs[4] = {v0, v0, v1, v1};

    int32_t i = 0;
    // selected holds the matches still to draw from index i on, so the inner loop needs no bound
    // on i: it ends at the chunk's last match. With 2500 matches and 1000 particles a chunk, the
    // requests are for 1000, 1000 and 500 quads.
    while (selected > 0) {
        const int32_t chunk = std::min(selected, kParticlesPerChunk);
        auto* out = static_cast<TexturedVertex*>(
            AllocBatchVertices(kPrimTriangleList, record->deviceTexture, kVertexFormatTextured, chunk * 6));
        for (int32_t written = 0; written < chunk; ++i) {
            if (!Selected(flags[i], user[i], mask, category)) continue;
            uint32_t corners[4];
            if (ext != nullptr) {
                std::copy(extColours, extColours + 4, corners);
            } else {
                const ParticleColour& c = colour[i];
                const uint32_t packed = static_cast<uint32_t>(c.a) << 24 | static_cast<uint32_t>(c.b) << 16 |
                                        static_cast<uint32_t>(c.g) << 8 | c.r;
                // With corner ids on, the bits under kCornerIdMask give up their colour to the id
                // of the corner.
                for (int k = 0; k < 4; ++k)
                    corners[k] = cornerIds ? (packed & ~kCornerIdMask) | kCornerIdBits[k] : packed;
            }
            const float x = px[i] * toPixels, y = py[i] * toPixels;
            TexturedVertex quad[4];
            for (int k = 0; k < 4; ++k)
                quad[k] = TexturedVertex{us[k], vs[k], corners[k], x + dx[k], y + dy[k], z};
            // Two triangles, over corners 0, 1, 2 and 2, 3, 0, share the diagonal from top-left to
            // bottom-right.
            out[0] = quad[0];
            out[1] = quad[1];
            out[2] = quad[2];
            out[3] = quad[2];
            out[4] = quad[3];
            out[5] = quad[0];
            out += 6;
            ++written;
        }
        selected -= chunk;
    }
}
