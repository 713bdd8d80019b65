// Precise sprite-pair tests on square masks of 32 and 128 pixels: the
// unrotated test (column bytes and row starts looked up once, bit tests over
// rows) against the same pairs turned by twice the math epsilon, which takes
// the rotated mapping (a full inverse transform per sample) and gives the
// same answers. The masks are complementary checkerboards, so a pair placed
// an even number of pixels apart scans its whole overlap without a hit and
// an odd one hits at once; the cases mix both. One iteration is one test.
// Before timing, both sides' answers over the cases must agree.
#include "../tests/helpers/SpriteTestSupport.h"
#include "Core/Operators.h"
#include "Objects/CollisionPrecise.h"
#include "Objects/Instance.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

// A square sprite whose mask is a checkerboard of the given parity.
struct Board {
    Board(int32_t size, int32_t parity) : sprite(*sprite_test::New({.collisionKind = 1})) {
        sprite.width = size;
        sprite.height = size;
        sprite.bbox_right = static_cast<float>(size - 1);
        sprite.bbox_bottom = static_cast<float>(size - 1);
        const int32_t stride = (size + 7) / 8;
        bits.assign(static_cast<size_t>(stride * size), 0);
        for (int32_t y = 0; y < size; ++y)
            for (int32_t x = 0; x < size; ++x)
                if ((x + y) % 2 == parity)
                    bits[static_cast<size_t>(y * stride + x / 8)] |= static_cast<uint8_t>(0x80u >> (x % 8));
        sprite_test::GiveMask(sprite, bits.data(), static_cast<int32_t>(bits.size()));
    }
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;
    ~Board() { delete &sprite; }
    CSprite& sprite;
    std::vector<uint8_t> bits;
};

SpritePlacement Place(const Board& board, float x, float y, float angle) {
    const float size = static_cast<float>(board.sprite.width);
    return SpritePlacement{&board.sprite, 0,    CollisionRect{x, y, x + size, y + size}, x, y, 1.0f,
                           1.0f,          angle};
}

// Offsets of the second board: even sums miss after a full scan, odd hit.
constexpr int32_t kOffsets[][2] = {{0, 0}, {2, 0}, {1, 0}, {0, 2}, {4, 4}, {3, 2}, {6, 2}, {8, 0}};
constexpr int32_t kCases = 8;

void PreciseMask(benchmark::State& state, bool turned) {
    const int32_t size = static_cast<int32_t>(state.range(0));
    const Board even(size, 0), odd(size, 1);
    IPreciseCollision& precise = GetSpriteMaskCollision();
    const float angle = turned ? static_cast<float>(2.0 * MathEpsilon) : 0.0f;
    SpritePlacement first[kCases], second[kCases];
    for (int32_t i = 0; i < kCases; ++i) {
        first[i] = Place(even, 10.0f, 20.0f, angle);
        second[i] = Place(odd, 10.0f + static_cast<float>(kOffsets[i][0]),
                          20.0f + static_cast<float>(kOffsets[i][1]), angle);
    }
    for (int32_t i = 0; i < kCases; ++i) {
        const bool want = (kOffsets[i][0] + kOffsets[i][1]) % 2 == 1;
        if (precise.CollideSprite(first[i], second[i], false) != want) {
            state.SkipWithError("the answers differ from the checkerboards' parity");
            return;
        }
    }
    int64_t hits = 0;
    int32_t i = 0;
    for (auto _ : state) {
        hits += precise.CollideSprite(first[i], second[i], false) ? 1 : 0;
        i = (i + 1) & (kCases - 1);
    }
    benchmark::DoNotOptimize(hits);
}

void BM_RowStep(benchmark::State& state) {
    PreciseMask(state, false);
}
void BM_Transform(benchmark::State& state) {
    PreciseMask(state, true);
}

BENCHMARK(BM_RowStep)->Name("PreciseMask/RowStep")->Arg(32)->Arg(128);
BENCHMARK(BM_Transform)->Name("PreciseMask/Transform")->Arg(32)->Arg(128);

} // namespace
