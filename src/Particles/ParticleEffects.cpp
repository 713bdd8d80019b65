/*
 * Each effect is a one-shot spawn driven by ParticleEffect_Create, which makes sure the shared
 * systems and types exist, turns the size into a table index z and the speed factor into e, and
 * picks a routine by kind. The routine rewrites the settings of a type held in g_effects, then
 * spawns particles of it into the given system, so settings must come before the spawn. Speeds and
 * size changes per step are multiplied by e and lives divided by it, which keeps the total growth
 * and travel the same when more steps run per second.
 */
#include "Particles/ParticleEffects.h"

#include "Base/Random.h"
#include "Core/RunState.h"
#include "Particles/ParticleEngine.h"
#include "Particles/ParticleRooms.h"
#include "Room/LayerMain.h"
#include "Room/RoomMain.h"

#include <cmath>

namespace {

// Six explosion types, nine groups of three and one each for rain and snow: 6 + 27 + 2 = 35. A new
// group must raise this count and shift the constants after it.
constexpr int32_t kEffectTypeCount = 35;
// The first type of each kind's group, in creation order: explosion (two a
// size), ring, ellipse, firework, smoke, smoke up, star, spark, flare, cloud
// (three each), rain and snow (one each).
enum : int32_t {
    kExplosion = 0,
    kRing = 6,
    kEllipse = 9,
    kFirework = 12,
    kSmoke = 15,
    kSmokeUp = 18,
    kStar = 21,
    kSpark = 24,
    kFlare = 27,
    kCloud = 30,
    kRain = 33,
    kSnow = 34,
};

// An index of -1 names no system, so the first EffectSystems_Ensure makes both. The entries of
// types mean something only while typesMade is true.
struct EffectState {
    int32_t below = -1;
    int32_t above = -1;
    bool typesMade = false;
    int32_t types[kEffectTypeCount] = {};
    double (*rate)(void* context) = nullptr;
    void* rateContext = nullptr;
};
EffectState g_effects;

// Lives of a / e, rounded to nearest (ties to even).
void SetLife(int32_t type, float e, float min, float max) {
    // At e = 0.5 a life of 10 to 15 steps becomes 20 to 30, the same time on screen at double the
    // step rate.
    ParticleType_SetLife(type, static_cast<int32_t>(std::nearbyint(min / e)),
                         static_cast<int32_t>(std::nearbyint(max / e)));
}

void Put(int32_t system, int32_t type, float x, float y, int32_t colour, int32_t count) {
    ParticleSystem_CreateParticlesColour(system, x, y, type, colour, count);
}

// Each size owns two neighbouring types, so large (z = 2) uses entries 4 and 5. The first throws
// 20 slowing particles outwards in the caller's colour; the second adds one faster-growing
// particle without setting a speed, and its colour is 0 (black) whatever the caller asked for.
void Explosion(int32_t system, int z, float e, float x, float y, int32_t colour) {
    constexpr float kSize[3] = {0.1f, 0.3f, 0.4f}, kGrow[3] = {0.05f, 0.1f, 0.2f},
                    kCoreGrow[3] = {0.1f, 0.2f, 0.4f};
    constexpr float kSpeed[3] = {2, 4, 7}, kSlow[3] = {-0.1f, -0.18f, -0.2f};
    constexpr float kLife[3][2] = {{10, 15}, {12, 17}, {15, 20}}, kCoreLife[3] = {15, 17, 20};
    const int32_t first = g_effects.types[kExplosion + 2 * z];
    ParticleType_SetShape(first, 10);
    ParticleType_SetSize(first, kSize[z], kSize[z], kGrow[z] * e, 0);
    ParticleType_SetOrientation(first, 0, 360, 0, 0, false);
    ParticleType_SetDirection(first, 0, 360, 0, 0);
    ParticleType_SetSpeed(first, kSpeed[z] * e, kSpeed[z] * e, kSlow[z] * e, 0);
    ParticleType_SetAlpha2(first, 0.6f, 0);
    SetLife(first, e, kLife[z][0], kLife[z][1]);
    Put(system, first, x, y, colour, 20);
    const int32_t core = g_effects.types[kExplosion + 2 * z + 1];
    ParticleType_SetShape(core, 10);
    ParticleType_SetSize(core, kSize[z], kSize[z], kCoreGrow[z] * e, 0);
    ParticleType_SetOrientation(core, 0, 360, 0, 0, false);
    ParticleType_SetAlpha2(core, 0.8f, 0);
    SetLife(core, e, kCoreLife[z], kCoreLife[z]);
    Put(system, core, x, y, 0, 1);
}

// Ring and ellipse: a growing ring shape fading out.
void Ring(int32_t system, int32_t group, int z, float e, float x, float y, int32_t colour,
          const float grow[3], float yscale) {
    constexpr float kLife[3][2] = {{10, 12}, {13, 15}, {18, 20}};
    const int32_t type = g_effects.types[group + z];
    ParticleType_SetShape(type, 6);
    ParticleType_SetAlpha2(type, 1, 0);
    // The shape starts at size 0, so growth times life gives its final size. A small ring at e = 1
    // grows 0.15 a step for 10 to 12 steps, to 1.5 to 1.8; at e = 0.5 it grows 0.075 for 20 to 24
    // steps and ends the same.
    ParticleType_SetSize(type, 0, 0, grow[z] * e, 0);
    if (yscale != 1.0f) ParticleType_SetScale(type, 1, yscale);
    SetLife(type, e, kLife[z][0], kLife[z][1]);
    Put(system, type, x, y, colour, 1);
}

void Firework(int32_t system, int z, float e, float x, float y, int32_t colour) {
    constexpr float kTop[3] = {3, 6, 8}, kGravity[3] = {0.1f, 0.15f, 0.17f};
    constexpr float kLife[3][2] = {{15, 25}, {20, 30}, {30, 40}};
    constexpr int32_t kCount[3] = {75, 150, 250};
    const int32_t type = g_effects.types[kFirework + 1];
    ParticleType_SetShape(type, 8);
    ParticleType_SetSize(type, 0.1f, 0.2f, 0, 0);
    ParticleType_SetSpeed(type, 0.5f * e, kTop[z] * e, 0, 0);
    ParticleType_SetDirection(type, 0, 360, 0, 0);
    ParticleType_SetAlpha2(type, 1, 0.4f);
    ParticleType_SetGravity(type, kGravity[z] * e, 270);
    SetLife(type, e, kLife[z][0], kLife[z][1]);
    Put(system, type, x, y, colour, kCount[z]);
}

void Smoke(int32_t system, int32_t group, int z, float e, float x, float y, int32_t colour) {
    constexpr float kSize[3][2] = {{0.2f, 0.4f}, {0.4f, 0.7f}, {0.4f, 1.0f}};
    constexpr float kSpeed[3][2] = {{3, 4}, {5, 6}, {6, 7}};
    constexpr float kLife[3] = {25, 30, 50};
    constexpr int32_t kCount[3] = {6, 11, 16}, kSpread[3] = {5, 15, 30};
    const int32_t type = g_effects.types[group + z];
    ParticleType_SetShape(type, 10);
    ParticleType_SetSize(type, kSize[z][0], kSize[z][1], -0.01f * e, 0);
    ParticleType_SetAlpha2(type, 0.4f, 0);
    // Only the rising kind gets a speed and a direction, straight up. The two kinds have separate
    // type groups, so these settings do not reach plain smoke.
    if (group == kSmokeUp) {
        ParticleType_SetSpeed(type, kSpeed[z][0] * e, kSpeed[z][1] * e, 0, 0);
        ParticleType_SetDirection(type, 90, 90, 0, 0);
    }
    SetLife(type, e, kLife[z], kLife[z]);
    const int32_t d = kSpread[z];
    // Puffs are spawned one at a time so that each gets its own place in a square around (x, y).
    // The vertical offset is drawn before the horizontal one; swapping them would change what a
    // seeded game shows.
    for (int32_t n = 0; n < kCount[z]; ++n) {
        const auto py = static_cast<float>(y - d + static_cast<int32_t>(RandomBelow(2 * d)));
        const auto px = static_cast<float>(x - d + static_cast<int32_t>(RandomBelow(2 * d)));
        Put(system, type, px, py, colour, 1);
    }
}

// Star, spark and flare: one shrinking, turned shape.
void Shine(int32_t system, int32_t group, int32_t shape, int z, float e, float x, float y, int32_t colour) {
    // Each row's shrink times its life equals its starting size, so the shape reaches nothing as
    // its life ends: 0.4 - 0.02 * 20, 0.75 - 0.03 * 25 and 1.2 - 0.04 * 30 are all 0. Change size,
    // shrink and life together.
    constexpr float kSize[3][3] = {{0.4f, 0.4f, -0.02f}, {0.75f, 0.75f, -0.03f}, {1.2f, 1.2f, -0.04f}};
    constexpr float kLife[3] = {20, 25, 30};
    const int32_t type = g_effects.types[group + z];
    ParticleType_SetShape(type, shape);
    // The small star's maximum is below its minimum, as set.
    const float max = group == kStar && z == 0 ? 0.3f : kSize[z][1];
    ParticleType_SetSize(type, kSize[z][0], max, kSize[z][2] * e, 0);
    ParticleType_SetOrientation(type, 0, 360, 0, 0, false);
    SetLife(type, e, kLife[z], kLife[z]);
    Put(system, type, x, y, colour, 1);
}

void Cloud(int32_t system, int z, float e, float x, float y, int32_t colour) {
    constexpr float kSize[3] = {2, 4, 8};
    const int32_t type = g_effects.types[kCloud + z];
    ParticleType_SetShape(type, 10);
    ParticleType_SetSize(type, kSize[z], kSize[z], 0, 0);
    ParticleType_SetScale(type, 1, 0.5f);
    // The alpha goes from 0 up to 0.3 and back to 0, so the cloud fades in and out instead of
    // popping.
    ParticleType_SetAlpha3(type, 0, 0.3f, 0);
    SetLife(type, e, 100, 100);
    Put(system, type, x, y, colour, 1);
}

// Rain and snow fall over the whole room from above its top edge.
void Weather(int32_t system, bool snow, int z, float e, int32_t colour) {
    // Room size sets both lives and spawn places, so without a current room there is nothing to
    // do.
    const CRoom* room = Run_Room;
    if (room == nullptr) return;
    const int32_t type = g_effects.types[snow ? kSnow : kRain];
    if (snow) {
        ParticleType_SetShape(type, 13);
        ParticleType_SetSize(type, 0.1f, 0.25f, 0, 0);
        ParticleType_SetAlpha1(type, 0.6f);
        ParticleType_SetOrientation(type, 0, 360, 0, 0, false);
        ParticleType_SetSpeed(type, 2.5f * e, 3 * e, 0, 0);
        ParticleType_SetDirection(type, 240, 300, 0, 20);
        // SetLife is bypassed because the maximum is divided in double and the minimum in float;
        // SetLife takes both as float, which could round a value near a half differently.
        const float min = static_cast<float>(room->height) * 0.5f;
        const double max = static_cast<double>(room->height) * 0.5;
        ParticleType_SetLife(type, static_cast<int32_t>(std::nearbyint(min / e)),
                             static_cast<int32_t>(std::nearbyint(max / e)));
    } else {
        ParticleType_SetShape(type, 3);
        ParticleType_SetSize(type, 0.2f, 0.3f, 0, 0);
        ParticleType_SetOrientation(type, 0, 0, 0, 0, true);
        ParticleType_SetSpeed(type, 7 * e, 7 * e, 0, 0);
        ParticleType_SetDirection(type, 260, 260, 0, 0);
        ParticleType_SetAlpha1(type, 0.4f);
        // At 7 units a step, a life of 0.2 times the height covers 1.4 room heights. In a room 600
        // high that is 120 steps and 840 units, enough to pass the bottom edge at this steep
        // angle.
        const float life = static_cast<float>(room->height) * 0.2f;
        SetLife(type, e, life, life);
    }
    // One call adds only these few particles, so lasting weather needs repeated calls.
    constexpr int32_t kRainCount[3] = {2, 5, 9}, kSnowCount[3] = {1, 3, 7};
    const int32_t count = snow ? kSnowCount[z] : kRainCount[z];
    for (int32_t n = 0; n < count; ++n) {
        // The spawn strip is 1.2 room widths long. Rain slants left, so the extra part lies past
        // the right edge; snow drifts both ways, so its strip is moved 60 to the left. For a width
        // of 1000 that is 0 to 1200 for rain and -60 to 1140 for snow, both 10 to 30 above the
        // room.
        double x = room->width * (RandomReal(1.0) * 1.2);
        if (snow) x -= 60.0;
        const double y = RandomReal(20.0) - 30.0;
        Put(system, type, static_cast<float>(x), static_cast<float>(y), colour, 1);
    }
}

// The depth is set only on a system made here, so a depth changed later on a live system is kept.
int32_t EnsureSystem(int32_t system, float depth) {
    if (ParticleSystem_Exists(system)) return system;
    const int32_t made = ParticleSystem_CreateInRoom(true);
    ParticleSystem_SetDepth(made, depth);
    return made;
}

} // namespace

// The systems are checked on every call, so one destroyed in the meantime is replaced under an
// index that may differ. Callers should fetch the index again after this call instead of keeping
// it.
void EffectSystems_Ensure() {
    g_effects.below = EnsureSystem(g_effects.below, 50.0f);
    g_effects.above = EnsureSystem(g_effects.above, -15000.0f);
    if (g_effects.typesMade) return;
    g_effects.typesMade = true;
    for (int32_t& type : g_effects.types)
        type = ParticleType_Create();
}

// Makes nothing itself: the result is -1 until EffectSystems_Ensure has run, and again after a
// reset.
int32_t EffectSystem_Below() {
    return g_effects.below;
}

int32_t EffectSystem_Above() {
    return g_effects.above;
}

// The layer must not be null. Its index is checked on each call, so a failed creation or a
// destroyed system leads to a new attempt next time.
int32_t EffectSystem_OfLayer(CLayer* layer) {
    if (!ParticleSystem_Exists(layer->effectSystem))
        layer->effectSystem = ParticleSystem_CreateOnLayer(layer->id, false);
    return layer->effectSystem;
}

float ParticleEffect_SpeedFactor() {
    const auto g = static_cast<int32_t>(g_GameClock.GetFPS());
    if (g <= 30) return 1.0f;
    const double f =
        g_effects.rate != nullptr ? g_effects.rate(g_effects.rateContext) : static_cast<double>(g);
    if (f <= 30.0) return 1.0f;
    // A measured rate close to the game speed is ignored so that small dips do not change the
    // effects. At game speed 60, a rate of 55 gives 60 / 55 = 1.09 and the factor 30 / 60 = 0.5; a
    // rate of 40 gives 1.5 and the factor 30 / 40 = 0.75. Both divisors are above 30 here, so the
    // result stays below 1.
    return g / f < 1.2 ? 30.0f / static_cast<float>(g) : static_cast<float>(30.0 / f);
}

void ParticleEffect_Create(int32_t system, int32_t kind, float x, float y, int32_t size, int32_t colour) {
    EffectSystems_Ensure();
    // Checked after the call above, so even an unknown kind leaves the shared systems and types
    // made.
    if (kind < 0 || kind >= kParticleEffectCount) return;
    const int z = size == 0 ? 0 : size == 2 ? 2 : 1;
    const float e = ParticleEffect_SpeedFactor();
    static constexpr float kRingGrow[3] = {0.15f, 0.25f, 0.4f}, kEllipseGrow[3] = {0.2f, 0.35f, 0.6f};
    switch (kind) {
    case 0:
        Explosion(system, z, e, x, y, colour);
        break;
    case 1:
        Ring(system, kRing, z, e, x, y, colour, kRingGrow, 1.0f);
        break;
    case 2:
        Ring(system, kEllipse, z, e, x, y, colour, kEllipseGrow, 0.5f);
        break;
    case 3:
        Firework(system, z, e, x, y, colour);
        break;
    case 4:
        Smoke(system, kSmoke, z, e, x, y, colour);
        break;
    case 5:
        Smoke(system, kSmokeUp, z, e, x, y, colour);
        break;
    case 6:
        Shine(system, kStar, 4, z, e, x, y, colour);
        break;
    case 7:
        Shine(system, kSpark, 9, z, e, x, y, colour);
        break;
    case 8:
        Shine(system, kFlare, 8, z, e, x, y, colour);
        break;
    case 9:
        Cloud(system, z, e, x, y, colour);
        break;
    case 10:
        Weather(system, false, z, e, colour);
        break;
    case 11:
        Weather(system, true, z, e, colour);
        break;
    default:
        break;
    }
}

// Before the systems exist both indices are -1, which the engine ignores. Effect systems of single
// layers keep their particles.
void ParticleEffects_Clear() {
    ParticleSystem_ClearParticles(g_effects.below);
    ParticleSystem_ClearParticles(g_effects.above);
}

// The context is stored as a bare pointer and handed back on later calls, so it must outlive its
// use here or be replaced first.
void ParticleEffects_SetFrameRateSource(double (*rate)(void* context), void* context) {
    g_effects.rate = rate;
    g_effects.rateContext = context;
}

// Only forgets the indices and destroys nothing, so it belongs with the engine's own reset, which
// drops the records. The frame rate source is kept.
void ParticleEffects_ResetState() {
    g_effects.below = g_effects.above = -1;
    g_effects.typesMade = false;
}
