/*
 * Keeps particle types and systems in two tables, simulates the particles and draws them. A system
 * holds emitters, and an emitter holds its own particle list, of which the first count records are
 * live. Spawn copies start values from a type into a particle, while movement, fading and drawing
 * look the type up again by index, so later changes to a type reach living particles.
 * ParticleSystem_Update ages, moves and restyles an emitter's particles before it runs the delay
 * and interval clocks that burst new ones. Handles are table indexes, and a freed index is given
 * out again.
 */
#include "Particles/ParticleEngine.h"

#include "Base/Random.h"
#include "Core/Conversion.h"
#include "Core/Error.h"
#include "Graphics/EmbeddedTextures.h"
#include "Graphics/GraphicsBatch.h"
#include "Graphics/GraphicsColour.h"
#include "Graphics/GraphicsDrawDepth.h"
#include "Graphics/GraphicsMatrix.h"
#include "Graphics/GraphicsRenderState.h"
#include "Graphics/GraphicsTexture.h"
#include "Graphics/GraphicsTexturePrimitives.h"
#include "Graphics/GraphicsTextureSlots.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Sprites/SpriteClass.h"
#include "Sprites/SpriteMain.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float kDegToRad = 3.1415927f / 180.0f;
constexpr int32_t kShapeCount = 14;
// The four blend-factor render states the additive particles change.
constexpr int32_t kBlendStates[4] = {6, 7, 34, 35};

// Owns the records through raw pointers. A record stays at its address while its table grows, but
// the table's own array may move.
struct EngineState {
    // Null slots are free; the built-ins check references against these
    // arrays.
    std::vector<CParticleType*> types;
    std::vector<CParticleSystem*> systems;
    // Length of one step in seconds, used by emitter clocks that count in seconds.
    float stepSeconds = 1.0f / 60.0f;
    // Built-in shape textures, created when first drawn and kept until
    // ParticleShapes_FreeTextures.
    DeviceTexture* shapes[kShapeCount] = {};
    // The game's own images for the shapes (an embedded image whose name
    // contains the shape's name), looked up at the first drawing.
    TexturePageEntry* shapeOverrides[kShapeCount] = {};
    bool overridesFound = false;
    ~EngineState();
};
EngineState g_state;

// Takes the lowest free slot before growing the table: with 0, 1 and 2 in use and 1 freed, the
// next record gets 1. An old handle can therefore name a new record.
template <typename T>
int32_t TakeSlot(std::vector<T*>& table) {
    for (size_t i = 0; i < table.size(); ++i)
        if (table[i] == nullptr) {
            table[i] = new T();
            return static_cast<int32_t>(i);
        }
    table.push_back(new T());
    return static_cast<int32_t>(table.size() - 1);
}

// Gives null both for an index outside the table and for a free slot, so callers need a single
// check.
template <typename T>
T* Slot(const std::vector<T*>& table, int32_t index) {
    if (index < 0 || static_cast<size_t>(index) >= table.size()) return nullptr;
    return table[static_cast<size_t>(index)];
}

// The index must be inside the table; the callers look the record up first. The slot is kept as
// null so that the other indexes do not shift.
template <typename T>
void FreeSlot(std::vector<T*>& table, int32_t index) {
    delete table[static_cast<size_t>(index)];
    table[static_cast<size_t>(index)] = nullptr;
}

// The live records of a table, the last live index (-1 when none) and the
// table size (either out may be null).
template <typename T>
int32_t Stats(const std::vector<T*>& table, int32_t* maxIndex, int32_t* tableSize) {
    int32_t live = 0, last = -1;
    for (size_t i = 0; i < table.size(); ++i)
        if (table[i] != nullptr) {
            ++live;
            last = static_cast<int32_t>(i);
        }
    if (maxIndex != nullptr) *maxIndex = last;
    if (tableSize != nullptr) *tableSize = static_cast<int32_t>(table.size());
    return live;
}

// Also empties the table itself, so numbering starts at 0 again and every earlier handle is void.
template <typename T>
void FreeAll(std::vector<T*>& table) {
    for (T* record : table)
        delete record;
    table.clear();
}

// A value in [a, b]: a when b - a is 0 or less (no draw), else one draw.
float RandomBetween(double a, double b) {
    if (b - a <= 0.0) return static_cast<float>(a);
    return static_cast<float>(a + RandomReal(1.0) * (b - a));
}

// RandomBelow of a count that may be 0 or less: 0 without a draw.
int32_t RandomBelowOrZero(int32_t n) {
    return n > 0 ? static_cast<int32_t>(RandomBelow(n)) : 0;
}

// The number of particles a spawn number n gives: n when positive; for -m
// one with chance 1/m. Draws one number for negative n.
int32_t SpawnCount(int32_t n) {
    if (n > 0) return n;
    // For -4 the draw lies between 0 and 4 and counts when it truncates to 0, which is one case in
    // four.
    if (n < 0) return static_cast<int32_t>(RandomReal(1.0) * -static_cast<double>(n)) == 0 ? 1 : 0;
    return 0;
}

// Rolls a countdown from a range: lo, or lo plus a whole number of frames
// below the range, or lo plus a real part of it.
double RollCountdown(double min, double max, int32_t unit) {
    // The ends may come in either order. In frames, 10 to 20 gives 10 plus 0 to 9, so 20 itself is
    // not reached.
    const double lo = std::min(min, max);
    const double range = std::max(min, max) - lo;
    if (range == 0.0) return lo;
    if (unit == kParticleUnitFrames) return lo + RandomBelowOrZero(DoubleToInt32Truncate(range));
    return lo + RandomReal(range);
}

// Puts the settings back to their start but leaves the particle list and count alone, so clearing
// an emitter does not remove its particles. With number 0 the emitter bursts nothing until it is
// given a stream.
void ResetEmitter(CParticleEmitter& e) {
    e.inUse = true;
    e.draining = false;
    e.name = nullptr;
    e.enabled = true;
    // Any mode other than 1 lets the interval clock run.
    e.mode = -1;
    e.number = 0;
    e.relative = false;
    e.delayMin = e.delayMax = e.delay = 0;
    e.delayUnit = kParticleUnitFrames;
    e.intervalMin = e.intervalMax = e.interval = 0;
    e.intervalUnit = kParticleUnitFrames;
    e.xmin = e.xmax = e.ymin = e.ymax = 0;
    e.distribution = 0;
    e.shape = 0;
    e.type = 0;
}

// An emitter that was destroyed but is still draining counts as missing here, which keeps callers
// from changing it or bursting from it.
CParticleEmitter* LiveEmitter(int32_t system, int32_t emitter) {
    CParticleEmitter* e = ParticleEmitter_Get(system, emitter);
    return e != nullptr && e->inUse ? e : nullptr;
}

// Has two jobs, told apart by age. At birth it sets the first colour, drawing random numbers for
// modes 3 to 5; later it blends modes 0 to 2 over the life and leaves the randomly chosen colours
// as they are.
void UpdateColour(CParticle& p) {
    const int32_t* c = p.colourParams;
    if (p.age > 0 && p.lifetime > 0) {
        const float life = static_cast<float>(p.age) / static_cast<float>(p.lifetime);
        switch (p.colourMode) {
        case 0:
            p.colour = static_cast<uint32_t>(c[0]);
            break;
        case 1:
            p.colour = MergeColour(c[0], c[1], std::min(1.0f, life));
            break;
        case 2: {
            // The life is split into two blends. At three quarters of the life t is 1.5, which is
            // halfway from the second colour to the third.
            const float t = std::min(2.0f, 2.0f * life);
            p.colour = t < 1.0f ? MergeColour(c[0], c[1], t) : MergeColour(c[1], c[2], t - 1.0f);
            break;
        }
        default:
            break;
        }
        return;
    }
    switch (p.colourMode) {
    case 0:
    case 1:
    case 2:
        p.colour = static_cast<uint32_t>(c[0]);
        break;
    case 3:
    // The six parameters are three pairs of minimum and maximum, one pair a channel. Mode 3 packs
    // the results as red, green and blue, and mode 4 reads them as hue, saturation and value.
    case 4: {
        const auto a = static_cast<int32_t>(
            ParticleRandomInRange(static_cast<float>(c[0]), static_cast<float>(c[1]), 0));
        const auto b = static_cast<int32_t>(
            ParticleRandomInRange(static_cast<float>(c[2]), static_cast<float>(c[3]), 0));
        const auto d = static_cast<int32_t>(
            ParticleRandomInRange(static_cast<float>(c[4]), static_cast<float>(c[5]), 0));
        if (p.colourMode == 3)
            p.colour = PackColour(a, b, d) & 0xFFFFFFu;
        else
            p.colour =
                HSVToColour(ClampHSV(static_cast<float>(a), static_cast<float>(b), static_cast<float>(d)));
        break;
    }
    case 5:
        // One random blend of the two colours, chosen at birth and kept for life.
        p.colour = MergeColour(c[0], c[1], static_cast<float>(RandomReal(1.0)));
        break;
    default:
        break;
    }
}

// How many more particles the system takes before it holds the most it may.
int32_t ParticleRoom(const CParticleSystem& s) {
    // The limit holds for the whole system, so the counts of all its emitters are added. Dead
    // particles count until StepSpawn has packed the list.
    int64_t live = 0;
    for (const CParticleEmitter& e : s.emitters)
        live += e.count;
    return live < kMaxSystemParticles ? static_cast<int32_t>(kMaxSystemParticles - live) : 0;
}

// Room for n more particles: the list grows to count + n + 100 records
// when it would not hold them, through the out-of-memory path (false: the
// records could not be had).
bool Reserve(CParticleEmitter& e, int32_t n) {
    // For an empty list and 20 new particles, need is 20 and the list grows to 120 records. The
    // growth can move the records, so pointers and references into the list must not be used
    // afterwards.
    const size_t need = static_cast<size_t>(e.count) + static_cast<size_t>(n);
    if (e.particles.size() > need) return true;
    return MemoryManager_GrowOrReport((need + 100) * sizeof(CParticle),
                                      [&] { e.particles.resize(need + 100); });
}

// Appends up to count particles to the emitter's list at one point. The count is cut to the room
// left in the system, and zero or negative counts do nothing. The order of the random draws
// decides what a given random sequence produces, so keep it when changing this loop.
void Spawn(const CParticleSystem& s, CParticleEmitter& e, float x, float y, int32_t type, int32_t count,
           bool useColour, int32_t colour) {
    count = std::min(count, ParticleRoom(s));
    if (count <= 0) return;
    const CParticleType* t = ParticleType_Get(type);
    // A particle of a type that does not exist would be a record with no
    // meaning: nothing is created.
    if (t == nullptr) return;
    if (!Reserve(e, count)) return;
    for (int32_t k = 0; k < count; ++k) {
        CParticle& p = e.particles[static_cast<size_t>(e.count)];
        p.x = p.previousX = x;
        p.y = p.previousY = y;
        p.alive = true;
        p.type = type;
        p.speed = RandomBetween(t->speedMin, t->speedMax);
        p.direction = RandomBetween(t->dirMin, t->dirMax);
        p.orientation = RandomBetween(t->angMin, t->angMax);
        // The draw is cut to a whole number, so a range of 10 to 15 gives 10 to 14.
        p.lifetime = static_cast<int32_t>(RandomBetween(t->lifeMin, t->lifeMax));
        p.age = 0;
        p.colourMode = t->colourMode;
        for (int c = 0; c < 6; ++c)
            p.colourParams[c] = t->colour[c];
        // Must come after age, colour mode and parameters are set, since it reads them; age 0
        // makes it choose the first colour.
        UpdateColour(p);
        p.alpha = t->alpha1;
        // One number serves both axes, so when their ranges match, a particle keeps its
        // proportions.
        const auto u = static_cast<float>(RandomReal(1.0));
        p.xsize = t->sizeXMin + u * (t->sizeXMax - t->sizeXMin);
        p.ysize = t->sizeYMin + u * (t->sizeYMax - t->sizeYMin);
        p.startFrame = t->random ? static_cast<int32_t>(RandomBelow(10000)) : t->frame;
        p.frame = static_cast<float>(p.startFrame);
        // In global space the particle no longer follows the system, so the rotation of the
        // system's transform is added to its direction at birth.
        if (s.globalSpace)
            p.direction += static_cast<float>(std::atan2(s.transform[4], s.transform[0]) * 57.2957763671875);
        // A random start in the wiggle waves, so that particles born together do not sway in step.
        p.phase = static_cast<int32_t>(RandomBelow(100000));
        // Mode 0 has a single colour, so later updates keep giving the caller's colour whatever
        // the type says.
        if (useColour) {
            p.colourMode = 0;
            p.colourParams[0] = colour;
        }
        // The count goes up last, once the record is filled in.
        ++e.count;
    }
}

// Ages the emitter's particles, runs their death and step spawns and
// removes the dead. A type stepping into itself is reported once, after the
// pass (so the list is whole when the error leaves the update).
void StepSpawn(const CParticleSystem& s, CParticleEmitter& e) {
    int32_t selfStepType = -1;
    // The bound is read again on each round, and spawned particles are appended, so they are aged
    // in the same pass and may themselves die and spawn. The chain ends because dead records still
    // count towards the system's limit.
    for (int32_t i = 0; i < e.count; ++i) {
        CParticle* p = &e.particles[static_cast<size_t>(i)];
        CParticleType* t = ParticleType_Get(p->type);
        ++p->age;
        // A particle with a life of 0 or 1 dies in its first step.
        if (p->age >= p->lifetime) {
            p->alive = false;
            // A particle whose type was destroyed still ages and dies, but spawns nothing.
            if (t != nullptr) {
                const int32_t n = SpawnCount(t->deathNumber);
                // The position is copied first, as Spawn can move the list and leave p dangling.
                // Do not use p after the call.
                const float x = p->x, y = p->y;
                Spawn(s, e, x, y, t->deathType, n, false, 0);
            }
            continue;
        }
        // Once a type has been reported for stepping into itself it spawns nothing by step until
        // ParticleType_SetStep clears the mark.
        if (t == nullptr || t->stepNumber == 0 || t->selfStepRaised) continue;
        const int32_t n = SpawnCount(t->stepNumber);
        if (n == 0) continue;
        if (t->stepType == p->type) {
            t->selfStepRaised = true;
            selfStepType = p->type;
            continue;
        }
        const float x = p->x, y = p->y;
        Spawn(s, e, x, y, t->stepType, n, false, 0);
    }
    // Packs the live particles to the front without changing their order. Drawing depends on this,
    // since list order is age order.
    int32_t kept = 0;
    for (int32_t i = 0; i < e.count; ++i) {
        CParticle& p = e.particles[static_cast<size_t>(i)];
        if (!p.alive) continue;
        if (kept != i) e.particles[static_cast<size_t>(kept)] = p;
        ++kept;
    }
    // The records beyond the count stay allocated for later spawns.
    e.count = kept;
    if (selfStepType >= 0) RaiseRuntimeError("Error: a particle cannot spawn another of the same type");
}

// A triangle wave in [-1, 1]: ((a mod period) / quarter), folded above 2,
// lowered by 1.
inline float Wiggle(int32_t a, int32_t period, float quarter) {
    // The period must be four times the quarter. With 24 and 6, a = 0 gives -1, 6 gives 0, 12
    // gives 1 and 18 gives 0 again.
    float f = static_cast<float>(a % period) / quarter;
    if (f > 2.0f) f = 4.0f - f;
    return f - 1.0f;
}

// Changes speed and direction for good by their increments and by gravity, then moves the particle
// by a wiggled copy of both. A particle without a type stays where it is.
void MoveParticles(CParticleEmitter& e) {
    for (int32_t i = 0; i < e.count; ++i) {
        CParticle& p = e.particles[static_cast<size_t>(i)];
        const CParticleType* t = ParticleType_Get(p.type);
        if (t == nullptr) continue;
        p.previousX = p.x;
        p.previousY = p.y;
        p.speed += t->speedIncr;
        // A negative increment slows a particle to a stop; it never turns it round.
        if (p.speed < 0.0f) p.speed = 0.0f;
        p.direction += t->dirIncr;
        p.orientation += t->angIncr;
        // Gravity is added as a vector, so speed and direction are split into x and y and rebuilt
        // afterwards. The sines are subtracted because y grows downwards.
        if (t->gravAmount != 0.0f) {
            const float d = p.direction * kDegToRad;
            const float gd = t->gravDir * kDegToRad;
            const float vx = p.speed * std::cos(d) + t->gravAmount * std::cos(gd);
            const float vy = -p.speed * std::sin(d) - t->gravAmount * std::sin(gd);
            // With no sideways motion the direction is straight down or up. When both parts are 0
            // the old direction is kept, so a halted particle does not jump to another angle.
            if (vx == 0.0f) {
                if (vy > 0.0f)
                    p.direction = 270.0f;
                else if (vy < 0.0f)
                    p.direction = 90.0f;
            } else {
                // Turns the screen angle back into an anticlockwise one: vx = 1 and vy = 1, moving
                // down and right, give 45 and so a direction of 315.
                const float a = std::atan2(vy, vx) * (180.0f / 3.1415927f);
                p.direction = a <= 0.0f ? -a : 360.0f - a;
            }
            // Brings the direction into 0 to 360, with 360 itself becoming 0.
            p.direction -= std::floor(p.direction / 360.0f) * 360.0f;
            p.speed = std::sqrt(vx * vx + vy * vy);
        }
        // Different periods and phase multiples keep the direction and speed waves from running
        // together. The results go into md and ms alone, so wiggle does not build up in the
        // particle.
        const float fd = Wiggle(p.age + 3 * p.phase, 24, 6.0f);
        const float fs = Wiggle(p.age + 4 * p.phase, 20, 5.0f);
        const float md = (p.direction + fd * t->dirWiggle) * kDegToRad;
        const float ms = p.speed + fs * t->speedWiggle;
        p.x += std::cos(md) * ms;
        p.y -= std::sin(md) * ms;
    }
}

// Runs after the particle has been aged in the same step, so colour and alpha match the new age.
void AgeLooks(CParticleEmitter& e) {
    for (int32_t i = 0; i < e.count; ++i) {
        CParticle& p = e.particles[static_cast<size_t>(i)];
        const CParticleType* t = ParticleType_Get(p.type);
        if (t == nullptr) continue;
        // A shrinking particle stops at size 0; a negative size would draw it mirrored.
        p.xsize = std::max(0.0f, p.xsize + t->sizeXIncr);
        p.ysize = std::max(0.0f, p.ysize + t->sizeYIncr);
        UpdateColour(p);
        // Runs from 0 to 2 over the life, with alpha2 reached at 1. For alphas 0.6, 0.3 and 0 at
        // age 15 of 20 it is 1.5, which gives 0.15. A life of 0 or less uses alpha2 directly.
        const float tl =
            p.lifetime <= 0 ? 1.0f : 2.0f * static_cast<float>(p.age) / static_cast<float>(p.lifetime);
        p.alpha = tl < 1.0f ? (1.0f - tl) * t->alpha1 + tl * t->alpha2
                            : (tl - 1.0f) * t->alpha3 + (2.0f - tl) * t->alpha2;
    }
}

// Works out a whole number of particles first, then places them one by one in a region given by a
// corner, a width and a height.
void SpawnInRegion(const CParticleSystem& s, CParticleEmitter& e, float x, float y, float w, float h,
                   int32_t shape, int32_t distribution, int32_t type, float number) {
    // A relative number is a density: 10 over a region of 100 by 100 gives about 3 particles.
    float n = e.relative ? number * w * h * 2.9999999e-5f : number;
    if (n < 0.0f) {
        // A chance below one in one (-1 < n < 0) leaves nothing to draw
        // from: no particle.
        const int32_t m = DoubleToInt32Truncate(-n);
        // A number of -5 makes one particle in one call out of five on average.
        if (m <= 0 || RandomBelow(m) != 0) return;
        n = 1.0f;
    }
    // Numbers come from the game data too: NaN and numbers past the int32
    // range make no particle instead of an undefined conversion.
    int32_t whole = DoubleToInt32Truncate(n);
    const float frac = n - static_cast<float>(whole);
    // The fraction is a chance of one more: 2.25 gives 2 particles, and 3 in a quarter of the
    // calls. Whole numbers draw nothing.
    if (frac > 0.0f && frac >= RandomReal(1.0)) ++whole;
    whole = std::min(whole, ParticleRoom(s));
    // Reserves for the whole batch, so the single spawns below do not have to grow the list.
    if (whole <= 0 || !Reserve(e, whole)) return;
    // The region is held as a corner and two edge vectors, so one formula serves both upright and
    // turned regions.
    float x0 = x, y0 = y, ax = w, ay = 0, bx = 0, by = h;
    // In global space the corner gets the system's position and full transform now, since drawing
    // will add neither. The edges are directions and take the rotation and scale without the
    // translation.
    if (s.globalSpace) {
        const float* m = s.transform;
        const float px = x + s.x, py = y + s.y;
        x0 = px * m[0] + py * m[4] + m[12];
        y0 = px * m[1] + py * m[5] + m[13];
        ax = w * m[0];
        ay = w * m[1];
        bx = h * m[4];
        by = h * m[5];
    }
    // k goes up only when a point is accepted, so shapes that reject points still get the full
    // number.
    for (int32_t k = 0; k < whole;) {
        float u = ParticleRandomInRange(0, 1, distribution);
        float v = ParticleRandomInRange(0, 1, distribution);
        // This distribution favours both ends of a range, which on two axes would crowd the four
        // corners. Making one axis uniform spreads the particles along the edges instead.
        if (distribution == 2 && shape != 3) {
            if (RandomReal(1.0) < 0.5)
                u = static_cast<float>(RandomReal(1.0));
            else
                v = static_cast<float>(RandomReal(1.0));
        }
        float px, py;
        // The test is made in the unit square, where the ellipse is a circle of radius 0.5 around
        // the middle, and the diamond test below has the same half width.
        if (shape == 1) {
            if ((u - 0.5f) * (u - 0.5f) + (v - 0.5f) * (v - 0.5f) > 0.25f) continue;
        } else if (shape == 2) {
            if (std::fabs(u - 0.5f) + std::fabs(v - 0.5f) > 0.5f) continue;
        }
        // A line runs from the first corner to the opposite one, so u alone places the particle
        // and v is drawn but not used.
        if (shape == 3) {
            px = x0 + (ax + bx) * u;
            py = y0 + (ay + by) * u;
        } else {
            px = x0 + ax * u + bx * v;
            py = y0 + ay * u + by * v;
        }
        Spawn(s, e, px, py, type, 1, false, 0);
        ++k;
    }
}

void CreateAt(int32_t system, float x, float y, int32_t type, int32_t number, bool useColour,
              int32_t colour) {
    CParticleSystem* s = ParticleSystem_Get(system);
    if (s == nullptr) {
        DebugConsole->Output("part_particles_create :: particle system does not exist!\n");
        return;
    }
    if (!ParticleType_Exists(type)) {
        DebugConsole->Output("part_particles_create :: particle type does not exist!\n");
        return;
    }
    // Particles made by hand go into the first enabled emitter in use. A disabled one is passed
    // over because its particles would be neither updated nor drawn.
    int32_t chosen = -1;
    for (size_t i = 0; i < s->emitters.size() && chosen < 0; ++i)
        if (s->emitters[i].enabled && s->emitters[i].inUse) chosen = static_cast<int32_t>(i);
    // Adding can move the emitter array, so the emitter is picked by index after this call. The
    // system is known to exist, so the index is valid.
    if (chosen < 0) chosen = ParticleSystem_AddEmitter(system);
    Spawn(*s, s->emitters[static_cast<size_t>(chosen)], x, y, type, number, useColour, colour);
}

// The clock step of a unit: 1 for frames, the frame delta for seconds.
inline double ClockStep(int32_t unit) {
    return unit == kParticleUnitFrames ? 1.0 : static_cast<double>(g_state.stepSeconds);
}

// Frees the records alone; the shape textures are released through ParticleShapes_FreeTextures.
EngineState::~EngineState() {
    FreeAll(types);
    FreeAll(systems);
}

} // namespace

// --- Types -----------------------------------------------------------------

int32_t ParticleType_Create() {
    const int32_t index = TakeSlot(g_state.types);
    ParticleType_Clear(index);
    return index;
}

// Gives the type its default settings while keeping the blend flag and the last three colour
// parameters. Those three are read by the RGB and HSV modes alone.
void ParticleType_Clear(int32_t type) {
    CParticleType* t = ParticleType_Get(type);
    if (t == nullptr) return;
    const bool additive = t->additive;
    int32_t kept[3] = {t->colour[3], t->colour[4], t->colour[5]};
    *t = CParticleType{};
    t->additive = additive;
    for (int c = 0; c < 3; ++c)
        t->colour[3 + c] = kept[c];
}

// Living particles keep the index: they still age and die, but stop moving and are not drawn. If
// the slot is taken again, they follow the new type.
void ParticleType_Destroy(int32_t type) {
    if (ParticleType_Get(type) == nullptr) return;
    FreeSlot(g_state.types, type);
}

void ParticleType_DestroyAll() {
    FreeAll(g_state.types);
}

bool ParticleType_Exists(int32_t type) {
    return ParticleType_Get(type) != nullptr;
}

int32_t ParticleType_TableSize() {
    return static_cast<int32_t>(g_state.types.size());
}

// The pointer is good until the type is destroyed, so look it up by index rather than storing it.
CParticleType* ParticleType_Get(int32_t type) {
    return Slot(g_state.types, type);
}

// Declares t and leaves the function silently when the type is missing. It must stand before any
// use of t and fits only functions returning nothing.
#define WITH_TYPE                                                                                            \
    CParticleType* t = ParticleType_Get(type);                                                               \
    if (t == nullptr) return

void ParticleType_SetShape(int32_t type, int32_t shape) {
    WITH_TYPE;
    t->shape = shape;
    // A valid sprite wins over the shape when drawing, so it has to be removed for the shape to
    // show.
    t->sprite = -1;
}
void ParticleType_SetSprite(int32_t type, int32_t sprite, bool animate, bool stretch, bool random) {
    WITH_TYPE;
    t->sprite = sprite;
    t->animate = animate;
    t->stretch = stretch;
    t->random = random;
}
void ParticleType_SetSubimage(int32_t type, int32_t frame) {
    WITH_TYPE;
    t->frame = frame;
}
// Sets both axes alike; setting one axis afterwards overrides that half.
void ParticleType_SetSize(int32_t type, float min, float max, float incr, float wiggle) {
    ParticleType_SetSizeX(type, min, max, incr, wiggle);
    ParticleType_SetSizeY(type, min, max, incr, wiggle);
}
void ParticleType_SetSizeX(int32_t type, float min, float max, float incr, float wiggle) {
    WITH_TYPE;
    t->sizeXMin = min;
    t->sizeXMax = max;
    t->sizeXIncr = incr;
    t->sizeXWiggle = wiggle;
}
void ParticleType_SetSizeY(int32_t type, float min, float max, float incr, float wiggle) {
    WITH_TYPE;
    t->sizeYMin = min;
    t->sizeYMax = max;
    t->sizeYIncr = incr;
    t->sizeYWiggle = wiggle;
}
void ParticleType_SetScale(int32_t type, float x, float y) {
    WITH_TYPE;
    t->xscale = x;
    t->yscale = y;
}
void ParticleType_SetLife(int32_t type, int32_t min, int32_t max) {
    WITH_TYPE;
    t->lifeMin = min;
    t->lifeMax = max;
}
// A positive number is spawned on each step, and -m means one particle with chance 1/m. The same
// rule holds for the number at death.
void ParticleType_SetStep(int32_t type, int32_t number, int32_t stepType) {
    WITH_TYPE;
    t->stepNumber = number;
    t->stepType = stepType;
    // Allows stepping to run again, and the error to be raised again if the type still spawns
    // itself.
    t->selfStepRaised = false;
}
void ParticleType_SetDeath(int32_t type, int32_t number, int32_t deathType) {
    WITH_TYPE;
    t->deathNumber = number;
    t->deathType = deathType;
}
// The range is drawn once at birth, while the increment and wiggle are read in every step and so
// affect living particles too. Direction works the same way.
void ParticleType_SetSpeed(int32_t type, float min, float max, float incr, float wiggle) {
    WITH_TYPE;
    t->speedMin = min;
    t->speedMax = max;
    t->speedIncr = incr;
    t->speedWiggle = wiggle;
}
void ParticleType_SetDirection(int32_t type, float min, float max, float incr, float wiggle) {
    WITH_TYPE;
    t->dirMin = min;
    t->dirMax = max;
    t->dirIncr = incr;
    t->dirWiggle = wiggle;
}
void ParticleType_SetOrientation(int32_t type, float min, float max, float incr, float wiggle,
                                 bool relative) {
    WITH_TYPE;
    t->angMin = min;
    t->angMax = max;
    t->angIncr = incr;
    t->angWiggle = wiggle;
    // A relative orientation has the current direction added when drawn, so the picture turns with
    // the particle's path.
    t->angRelative = relative;
}
void ParticleType_SetGravity(int32_t type, float amount, float direction) {
    WITH_TYPE;
    t->gravAmount = amount;
    t->gravDir = direction;
}

namespace {
// Writes the mode and as many parameters as the list holds, at most the six that exist. The rest
// keep their old values, which is harmless because the mode decides how many are read.
void SetColours(int32_t type, int32_t mode, std::initializer_list<int32_t> colours) {
    WITH_TYPE;
    t->colourMode = mode;
    int c = 0;
    for (int32_t colour : colours)
        t->colour[c++] = colour;
}
} // namespace

void ParticleType_SetColour1(int32_t type, int32_t c) {
    SetColours(type, 0, {c});
}
void ParticleType_SetColour2(int32_t type, int32_t c1, int32_t c2) {
    SetColours(type, 1, {c1, c2});
}
void ParticleType_SetColour3(int32_t type, int32_t c1, int32_t c2, int32_t c3) {
    SetColours(type, 2, {c1, c2, c3});
}
void ParticleType_SetColourRGB(int32_t type, int32_t rmin, int32_t rmax, int32_t gmin, int32_t gmax,
                               int32_t bmin, int32_t bmax) {
    SetColours(type, 3, {rmin, rmax, gmin, gmax, bmin, bmax});
}
void ParticleType_SetColourHSV(int32_t type, int32_t hmin, int32_t hmax, int32_t smin, int32_t smax,
                               int32_t vmin, int32_t vmax) {
    SetColours(type, 4, {hmin, hmax, smin, smax, vmin, vmax});
}
void ParticleType_SetColourMix(int32_t type, int32_t c1, int32_t c2) {
    SetColours(type, 5, {c1, c2});
}
void ParticleType_SetAlpha1(int32_t type, float a) {
    ParticleType_SetAlpha3(type, a, a, a);
}
void ParticleType_SetAlpha2(int32_t type, float a1, float a2) {
    // The middle value is the mean, which makes the fade a straight line: 1 and 0.4 give 0.7 at
    // half life.
    ParticleType_SetAlpha3(type, a1, (a1 + a2) / 2.0f, a2);
}
void ParticleType_SetAlpha3(int32_t type, float a1, float a2, float a3) {
    WITH_TYPE;
    t->alpha1 = a1;
    t->alpha2 = a2;
    t->alpha3 = a3;
}
void ParticleType_SetBlend(int32_t type, bool additive) {
    WITH_TYPE;
    t->additive = additive;
}
#undef WITH_TYPE

// --- Systems ---------------------------------------------------------------

int32_t ParticleSystem_New(bool persistent) {
    // A persistent system is one not marked for destruction at the end of the room.
    const int32_t index = TakeSlot(g_state.systems);
    g_state.systems[static_cast<size_t>(index)]->destroyAtRoomEnd = !persistent;
    return index;
}

// The system's emitters and their particles go with it.
void ParticleSystem_Destroy(int32_t system) {
    if (ParticleSystem_Get(system) == nullptr) return;
    FreeSlot(g_state.systems, system);
}

void ParticleSystem_DestroyAll() {
    FreeAll(g_state.systems);
}

bool ParticleSystem_Exists(int32_t system) {
    return ParticleSystem_Get(system) != nullptr;
}

int32_t ParticleSystem_TableSize() {
    return static_cast<int32_t>(g_state.systems.size());
}

CParticleSystem* ParticleSystem_Get(int32_t system) {
    return Slot(g_state.systems, system);
}

// Drops all emitters and settings but keeps the link to its room element and its lifetime rule, so
// the system stays where it is placed. Emitter indexes held by callers are void afterwards.
void ParticleSystem_Clear(int32_t system) {
    CParticleSystem* s = ParticleSystem_Get(system);
    if (s == nullptr) return;
    const int32_t element = s->element;
    const bool destroyAtRoomEnd = s->destroyAtRoomEnd;
    *s = CParticleSystem{};
    s->element = element;
    s->destroyAtRoomEnd = destroyAtRoomEnd;
}

void ParticleSystem_ClearParticles(int32_t system) {
    CParticleSystem* s = ParticleSystem_Get(system);
    if (s == nullptr) return;
    // The emitters and their settings stay, and may burst again in the next update. The memory of
    // the lists is given back as well.
    for (CParticleEmitter& e : s->emitters) {
        e.particles.clear();
        e.particles.shrink_to_fit();
        e.count = 0;
    }
}

#define WITH_SYSTEM                                                                                          \
    CParticleSystem* s = ParticleSystem_Get(system);                                                         \
    if (s == nullptr) return

// Local particles get this position when drawn, so they move along with the system. Global ones
// have it worked in when a region spawns them, so those already alive stay put.
void ParticleSystem_SetPosition(int32_t system, float x, float y) {
    WITH_SYSTEM;
    s->x = x;
    s->y = y;
}
void ParticleSystem_SetAngle(int32_t system, float angle) {
    WITH_SYSTEM;
    s->angle = angle;
}
void ParticleSystem_SetColour(int32_t system, int32_t colour, float alpha) {
    WITH_SYSTEM;
    s->colour = colour;
    s->alpha = alpha;
}
void ParticleSystem_SetDrawOrder(int32_t system, bool oldToNew) {
    WITH_SYSTEM;
    s->oldToNew = oldToNew;
}
// Affects how particles are spawned and drawn from now on; the positions of living ones are not
// converted.
void ParticleSystem_SetGlobalSpace(int32_t system, bool global) {
    WITH_SYSTEM;
    s->globalSpace = global;
}
// Concerns ParticleSystem_UpdateAll alone; a direct call to ParticleSystem_Update still works when
// this is off.
void ParticleSystem_SetAutomaticUpdate(int32_t system, bool on) {
    WITH_SYSTEM;
    s->automaticUpdate = on;
}
void ParticleSystem_SetAutomaticDraw(int32_t system, bool on) {
    WITH_SYSTEM;
    s->automaticDraw = on;
}
// Copies 16 floats, so the caller's matrix need not stay alive.
void ParticleSystem_SetTransform(int32_t system, const float* matrix) {
    WITH_SYSTEM;
    for (int i = 0; i < 16; ++i)
        s->transform[i] = matrix[i];
}
#undef WITH_SYSTEM

int32_t ParticleSystem_CountParticles(int32_t system) {
    const CParticleSystem* s = ParticleSystem_Get(system);
    if (s == nullptr) return 0;
    int32_t n = 0;
    for (const CParticleEmitter& e : s->emitters)
        n += e.count;
    return n;
}

// --- Emitters --------------------------------------------------------------

int32_t ParticleSystem_AddEmitter(int32_t system) {
    CParticleSystem* s = ParticleSystem_Get(system);
    if (s == nullptr) return -1;
    size_t i = 0;
    // A draining slot is not reused, since its old particles would then belong to the new emitter.
    while (i < s->emitters.size() && (s->emitters[i].inUse || s->emitters[i].draining))
        ++i;
    // The array may move here, which makes pointers from ParticleEmitter_Get invalid.
    if (i == s->emitters.size()) s->emitters.emplace_back();
    ResetEmitter(s->emitters[i]);
    return static_cast<int32_t>(i);
}

// Also returns emitters that are draining or unused; LiveEmitter adds that check.
CParticleEmitter* ParticleEmitter_Get(int32_t system, int32_t emitter) {
    CParticleSystem* s = ParticleSystem_Get(system);
    if (s == nullptr || emitter < 0 || static_cast<size_t>(emitter) >= s->emitters.size()) return nullptr;
    return &s->emitters[static_cast<size_t>(emitter)];
}

void ParticleEmitter_Clear(int32_t system, int32_t emitter) {
    if (CParticleEmitter* e = LiveEmitter(system, emitter)) ResetEmitter(*e);
}

// The emitter stops taking commands at once, but its particles live out their lives. The update
// frees the slot when the last is gone.
void ParticleEmitter_Destroy(int32_t system, int32_t emitter) {
    CParticleEmitter* e = LiveEmitter(system, emitter);
    if (e == nullptr) return;
    e->inUse = false;
    e->draining = true;
}

void ParticleEmitter_DestroyAll(int32_t system) {
    const CParticleSystem* s = ParticleSystem_Get(system);
    if (s == nullptr) return;
    for (auto i = static_cast<int32_t>(s->emitters.size()) - 1; i >= 0; --i)
        ParticleEmitter_Destroy(system, i);
}

bool ParticleEmitter_Exists(int32_t system, int32_t emitter) {
    return LiveEmitter(system, emitter) != nullptr;
}

void ParticleEmitter_SetRegion(int32_t system, int32_t emitter, float xmin, float xmax, float ymin,
                               float ymax, int32_t shape, int32_t distribution) {
    CParticleEmitter* e = LiveEmitter(system, emitter);
    if (e == nullptr) return;
    e->xmin = xmin;
    e->xmax = xmax;
    e->ymin = ymin;
    e->ymax = ymax;
    e->shape = shape;
    e->distribution = distribution;
}

void ParticleEmitter_Enable(int32_t system, int32_t emitter, bool on) {
    if (CParticleEmitter* e = LiveEmitter(system, emitter)) e->enabled = on;
}

void ParticleEmitter_SetRelative(int32_t system, int32_t emitter, bool on) {
    if (CParticleEmitter* e = LiveEmitter(system, emitter)) e->relative = on;
}

// The countdown is rolled right away, so calling this again restarts the delay.
void ParticleEmitter_SetDelay(int32_t system, int32_t emitter, double min, double max, int32_t unit) {
    CParticleEmitter* e = LiveEmitter(system, emitter);
    if (e == nullptr) return;
    e->delayMin = min;
    e->delayMax = max;
    e->delayUnit = unit;
    e->delay = RollCountdown(min, max, unit);
}

void ParticleEmitter_SetInterval(int32_t system, int32_t emitter, double min, double max, int32_t unit) {
    CParticleEmitter* e = LiveEmitter(system, emitter);
    if (e == nullptr) return;
    e->intervalMin = min;
    e->intervalMax = max;
    e->intervalUnit = unit;
    // Replaces the running countdown at once; later ones are rolled after each burst.
    e->interval = RollCountdown(min, max, unit);
}

void ParticleEmitter_Stream(int32_t system, int32_t emitter, int32_t type, float number) {
    if (!ParticleSystem_Exists(system)) {
        DebugConsole->Output("part_emitter_stream :: particle system does not exist!\n");
        return;
    }
    CParticleEmitter* e = ParticleEmitter_Get(system, emitter);
    if (e == nullptr) {
        DebugConsole->Output("part_emitter_stream :: specified emitter does not exist\n");
        return;
    }
    // Nothing is created here. The type and number are stored for the bursts that the update
    // starts, and 0 stops the stream.
    e->number = number;
    e->type = type;
}

// Spawns in a region given by the caller, without needing the emitter to be enabled or in use and
// without touching its stored region.
void ParticleEmitter_SpawnInRegion(int32_t system, int32_t emitter, float x, float y, float w, float h,
                                   int32_t shape, int32_t distribution, int32_t type, float number) {
    CParticleEmitter* e = ParticleEmitter_Get(system, emitter);
    if (e == nullptr) return;
    SpawnInRegion(*ParticleSystem_Get(system), *e, x, y, w, h, shape, distribution, type, number);
}

// Uses the emitter's stored region. A disabled or draining emitter gives nothing, so the update
// can call this without checking.
void ParticleEmitter_Burst(int32_t system, int32_t emitter, int32_t type, float number) {
    CParticleEmitter* e = LiveEmitter(system, emitter);
    if (e == nullptr || !e->enabled) return;
    SpawnInRegion(*ParticleSystem_Get(system), *e, e->xmin, e->ymin, e->xmax - e->xmin, e->ymax - e->ymin,
                  e->shape, e->distribution, type, number);
}

// --- Simulation ------------------------------------------------------------

float ParticleRandomInRange(float min, float max, int32_t distribution) {
    const float range = max - min;
    // An empty or reversed range gives min without drawing a random number.
    if (range <= 0.0f) return min;
    if (distribution == 1 || distribution == 2) {
        double g;
        do {
            // Draws g evenly between -3 and 3 and accepts it with a chance that follows the bell
            // curve, so values near 0 pass most often.
            g = (RandomReal(1.0) - 0.5) * 6.0;
        } while (!(std::exp(-g * g / 2.0) > RandomReal(1.0)));
        // Distribution 1 moves the peak to the middle: g = -0.6 becomes 2.4, or 0.4 of the range.
        // Distribution 2 wraps negatives to the far end: -0.6 becomes 5.4, or 0.9, so both ends
        // are crowded.
        if (distribution == 1)
            g += 3.0;
        else if (g < 0.0)
            g += 6.0;
        return static_cast<float>(min + g / 6.0 * range);
    }
    return static_cast<float>(min + RandomReal(1.0) * range);
}

void ParticleSystem_CreateParticles(int32_t system, float x, float y, int32_t type, int32_t number) {
    CreateAt(system, x, y, type, number, false, 0);
}

void ParticleSystem_CreateParticlesColour(int32_t system, float x, float y, int32_t type, int32_t colour,
                                          int32_t number) {
    CreateAt(system, x, y, type, number, true, colour);
}

// Existing particles are handled before the clocks, so particles from a burst are not aged until
// the next step. A disabled emitter is frozen, clocks included.
void ParticleSystem_Update(int32_t system) {
    CParticleSystem* s = ParticleSystem_Get(system);
    if (s == nullptr) return;
    for (size_t i = 0; i < s->emitters.size(); ++i) {
        // This reference holds because nothing called in the loop adds an emitter to the system.
        CParticleEmitter& e = s->emitters[i];
        if (!e.enabled || (!e.inUse && !e.draining)) continue;
        StepSpawn(*s, e);
        MoveParticles(e);
        AgeLooks(e);
        // While the delay runs the interval stands still. A delay of 2 frames bursts in the second
        // step, and the interval clock starts in the step after.
        if (e.delay > 0.0) {
            e.delay -= ClockStep(e.delayUnit);
            if (e.delay <= 0.0) ParticleEmitter_Burst(system, static_cast<int32_t>(i), e.type, e.number);
            continue;
        }
        // In mode 1 the interval is never counted, which leaves the burst at the end of the delay
        // as the only one.
        if (e.mode != 1) {
            e.interval -= ClockStep(e.intervalUnit);
            if (e.interval <= 0.0) {
                ParticleEmitter_Burst(system, static_cast<int32_t>(i), e.type, e.number);
                // The new countdown replaces the old one, dropping any part below 0. An interval
                // of 3 frames bursts in every third step, and one of 0 in every step.
                e.interval = RollCountdown(e.intervalMin, e.intervalMax, e.intervalUnit);
            }
        }
        // Once the last particle is gone a destroyed emitter's slot becomes free.
        if (e.count == 0) e.draining = false;
    }
}

void ParticleSystem_UpdateAll() {
    for (size_t i = 0; i < g_state.systems.size(); ++i) {
        const CParticleSystem* s = g_state.systems[i];
        if (s != nullptr && s->automaticUpdate) ParticleSystem_Update(static_cast<int32_t>(i));
    }
}

void ParticleSystem_SetStepSeconds(float seconds) {
    g_state.stepSeconds = seconds;
}

// --- Drawing ---------------------------------------------------------------

namespace {

// The shape names an embedded image replacing a built-in shape contains.
constexpr const char* kShapeNames[kShapeCount] = {
    "pt_shape_pixel",     "pt_shape_disk",  "pt_shape_square", "pt_shape_line",  "pt_shape_star",
    "pt_shape_circle",    "pt_shape_ring",  "pt_shape_sphere", "pt_shape_flare", "pt_shape_spark",
    "pt_shape_explosion", "pt_shape_cloud", "pt_shape_smoke",  "pt_shape_snow",
};

// Run at the first drawing and remembered, including the shapes for which nothing was found, so
// the images are not searched again until the engine is reset.
void FindShapeOverrides() {
    for (int32_t k = 0; k < kShapeCount; ++k) {
        const EmbeddedImage* image = FindEmbeddedImage(kShapeNames[k], true);
        g_state.shapeOverrides[k] =
            image != nullptr ? const_cast<TexturePageEntry*>(image->pageEntry) : nullptr;
    }
    g_state.overridesFound = true;
}

DeviceTexture* ShapeTexture(int32_t shape) {
    // A reference to the cache entry, so a new texture is stored there directly. The shape must be
    // inside the table; the caller checks it.
    DeviceTexture*& texture = g_state.shapes[shape];
    if (texture == nullptr) texture = CreateEmbeddedTexture(kEmbeddedFirstParticleShape + shape);
    return texture;
}

// Remembers the blend states found at the start and changes them only when the wanted blending
// differs from the current one, so runs of equal particles cost no state changes. The destructor
// puts the states back on every way out of the drawing function.
struct BlendGuard {
    uint32_t saved[4];
    bool additive = false;
    BlendGuard() {
        for (int i = 0; i < 4; ++i)
            saved[i] = g_RenderStateManager.GetRenderState(kBlendStates[i]);
    }
    void Set(bool on) {
        if (on == additive) return;
        if (on)
            SetBlendModePreset(1);
        else
            Restore();
        additive = on;
    }
    void Restore() {
        for (int i = 0; i < 4; ++i)
            g_RenderStateManager.SetRenderState(kBlendStates[i], saved[i]);
    }
    ~BlendGuard() {
        if (additive) Restore();
    }
};

void DrawParticles(const CParticleSystem& s, CParticleEmitter& e, int32_t first, int32_t end, int32_t step,
                   uint32_t colour, float alpha) {
    // Nothing to draw: an empty list gives 0 and 0 in forward order, and -1 and -1 in backward
    // order.
    if (first == end) return;
    // Global particles already hold room coordinates, so the system's position must not be added a
    // second time.
    const float ox = s.globalSpace ? 0.0f : s.x;
    const float oy = s.globalSpace ? 0.0f : s.y;
    BlendGuard blend;
    const float z = GetCurrentDrawDepth();
    if (!g_state.overridesFound) FindShapeOverrides();
    for (int32_t i = first; i != end; i += step) {
        CParticle& p = e.particles[static_cast<size_t>(i)];
        if (p.lifetime <= 0) return;
        const CParticleType* t = ParticleType_Get(p.type);
        if (t == nullptr) continue;
        // A valid sprite replaces the shape; a shape outside the table ends
        // the range.
        CSprite* sprite = LookupSprite(t->sprite);
        DeviceTexture* texture = nullptr;
        TexturePageEntry* image = nullptr;
        if (sprite != nullptr) {
            if (sprite->num_subimages <= 0) return;
            // The frame advances with each drawing, or spreads the frames
            // over the particle's life.
            if (t->animate) {
                // Stretched over the life, a sprite of 8 frames at age 15 of 30 is 4 frames past
                // its start. Otherwise the frame moves by one each time the system is drawn, not
                // each time it is updated.
                if (t->stretch)
                    p.frame = static_cast<float>(p.startFrame) +
                              static_cast<float>(p.age) * static_cast<float>(sprite->num_subimages) /
                                  static_cast<float>(p.lifetime);
                else
                    p.frame += 1.0f;
            }
        } else {
            if (t->shape < 0 || t->shape >= kShapeCount) return;
            image = g_state.shapeOverrides[t->shape];
            if (image == nullptr) texture = ShapeTexture(t->shape);
            if (image == nullptr && texture == nullptr) continue;
        }
        // Angle and size use the same period but different phase multiples, so they do not swing
        // together. Like the movement wiggles, they are not stored in the particle.
        const float fa = Wiggle(p.age + 2 * p.phase, 16, 4.0f);
        const float fz = Wiggle(p.age + p.phase, 16, 4.0f);
        float angle = p.orientation + fa * t->angWiggle;
        if (t->angRelative) angle += p.direction;
        const float sx = p.xsize + fz * t->sizeXWiggle;
        const float sy = p.ysize + fz * t->sizeYWiggle;
        blend.Set(t->additive);
        // The particle, the caller and the system each tint the result by multiplication, as their
        // alphas do further down.
        const uint32_t c =
            MultiplyColours(s.colour, static_cast<int32_t>(MultiplyColours(static_cast<int32_t>(p.colour),
                                                                           static_cast<int32_t>(colour))));
        if (sprite != nullptr) {
            sprite->Draw(p.frame, ox + p.x, oy + p.y, sx * t->xscale, sy * t->yscale, angle, c,
                         s.alpha * p.alpha * alpha);
            continue;
        }
        // The replacing image is drawn around the point 32, 32, which matches the half size of 32
        // used for the built-in shapes.
        if (image != nullptr) {
            DrawPageEntryExt(image, 32.0f, 32.0f, ox + p.x, oy + p.y, sx * t->xscale, sy * t->yscale,
                             angle * 0.017453292f, c, s.alpha * p.alpha * alpha);
            continue;
        }
        uint32_t corners[4];
        GetQuadColours(c, s.alpha * p.alpha * alpha, corners);
        // The centre is cut to whole pixels, while the size and rotation below keep their
        // fractions.
        const float cx = std::trunc(ox + p.x);
        const float cy = std::trunc(oy + p.y);
        const float hx = 32.0f * sx * t->xscale;
        const float hy = 32.0f * sy * t->yscale;
        float px[4] = {-hx, hx, hx, -hx};
        float py[4] = {-hy, -hy, hy, hy};
        // An upright quad needs no sine or cosine.
        if (std::fabs(angle) < 0.0001f) {
            for (int k = 0; k < 4; ++k) {
                px[k] += cx;
                py[k] += cy;
            }
        } else {
            const float a = angle * 0.017453292f;
            const float ca = std::cos(a), sa = std::sin(a);
            for (int k = 0; k < 4; ++k) {
                const float dx = px[k], dy = py[k];
                // Positive angles turn anticlockwise on a screen where y grows downwards: at 90
                // degrees the point 32, 0 goes to 32 above the centre.
                px[k] = cx + dx * ca + dy * sa;
                py[k] = cy - dx * sa + dy * ca;
            }
        }
        // The two triangles top-left, top-right, bottom-right and
        // bottom-right, bottom-left, top-left, as the batcher's quad list
        // draws its four corners (a third fewer vertices to write, upload
        // and transform).
        auto* v = static_cast<TexturedVertex*>(
            AllocBatchVertices(kPrimQuadList, texture, kVertexFormatTextured, 4));
        // Texture corners in the same order as px and py: top-left, top-right, bottom-right,
        // bottom-left.
        constexpr float kU[4] = {0, 1, 1, 0};
        constexpr float kV[4] = {0, 0, 1, 1};
        for (int k = 0; k < 4; ++k)
            v[k] = TexturedVertex{kU[k], kV[k], corners[k], px[k], py[k], z};
    }
}

} // namespace

void ParticleSystem_Draw(int32_t system, uint32_t colour, float alpha) {
    CParticleSystem* s = ParticleSystem_Get(system);
    if (s == nullptr) return;
    // Global-space particles carry room coordinates: they are drawn with no
    // world transform.
    Matrix world;
    // The current world matrix is saved and put back after the loop, so a new early return between
    // the two would leave later drawing with the wrong transform.
    if (s->globalSpace) {
        GetMatrix(kMatrixWorld, world);
        Matrix identity;
        MatrixIdentity(identity);
        SetMatrix(kMatrixWorld, identity);
        MarkViewChanged();
    }
    // Draining emitters are drawn as well, which lets the last particles of a destroyed emitter
    // fade out.
    for (CParticleEmitter& e : s->emitters) {
        if (!e.enabled) continue;
        // New particles are appended and the dead are removed in order, so counting upwards draws
        // the oldest first and the newest on top.
        if (s->oldToNew)
            DrawParticles(*s, e, 0, e.count, 1, colour, alpha);
        else
            DrawParticles(*s, e, e.count - 1, -1, -1, colour, alpha);
    }
    if (s->globalSpace) {
        SetMatrix(kMatrixWorld, world);
        MarkViewChanged();
    }
}

// The entries are set to null, so a shape that is drawn again later gets a new texture.
void ParticleShapes_FreeTextures() {
    for (DeviceTexture*& texture : g_state.shapes) {
        if (texture != nullptr) FreeDeviceTexture(texture);
        texture = nullptr;
    }
}

// Makes all type and system handles void and has the replacing images looked up again. The shape
// textures are kept. The effects hold handles of their own, so ParticleEffects_ResetState has to
// go with this.
void ParticleEngine_ResetState() {
    FreeAll(g_state.types);
    FreeAll(g_state.systems);
    g_state.stepSeconds = 1.0f / 60.0f;
    g_state.overridesFound = false;
}

int32_t ParticleType_GetStats(int32_t* maxIndex, int32_t* tableSize) {
    return Stats(g_state.types, maxIndex, tableSize);
}

int32_t ParticleSystem_GetStats(int32_t* maxIndex, int32_t* tableSize) {
    return Stats(g_state.systems, maxIndex, tableSize);
}

// Emitters that are draining are left out, although their particles still exist.
int32_t ParticleEmitter_CountInUse() {
    int32_t n = 0;
    for (const CParticleSystem* s : g_state.systems)
        if (s != nullptr)
            for (const CParticleEmitter& e : s->emitters)
                n += e.inUse ? 1 : 0;
    return n;
}

// The array may hold nulls for free slots, and its address can change when a type is created, so
// fetch it again rather than keeping it. The table of systems behaves the same way.
void* const* ParticleType_Table() {
    return reinterpret_cast<void* const*>(g_state.types.data());
}

void* const* ParticleSystem_Table() {
    return reinterpret_cast<void* const*>(g_state.systems.data());
}
