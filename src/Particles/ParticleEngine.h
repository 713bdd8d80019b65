// The particle engine: particle types, particle systems with their emitters,
// and the particles the emitters own; their creation, their once-a-step
// simulation and their drawing through the vertex batcher.
//
// This is the particle area's interface for the built-ins, the legacy
// effects and the services back end. Types and systems are addressed by
// their index in a table; emitters by their index in their system. Every
// operation ignores an index that names no live record (returning -1, 0 or
// false). All randomness comes from the process-wide generator
// (Base/Random.h), in a fixed order of draws, so a seeded game reproduces
// its particles. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

struct CParticleType {
    int32_t sprite = -1;
    int32_t frame = 0;
    bool animate = true;
    bool stretch = false;
    bool random = false;
    int32_t shape = 0;
    float sizeXMin = 1, sizeXMax = 1, sizeYMin = 1, sizeYMax = 1;
    float sizeXIncr = 0, sizeYIncr = 0, sizeXWiggle = 0, sizeYWiggle = 0;
    float xscale = 1, yscale = 1;
    int32_t lifeMin = 100, lifeMax = 100;
    int32_t deathType = 0, deathNumber = 0;
    int32_t stepType = 0, stepNumber = 0;
    float speedMin = 0, speedMax = 0, speedIncr = 0, speedWiggle = 0;
    float dirMin = 0, dirMax = 0, dirIncr = 0, dirWiggle = 0;
    float gravAmount = 0, gravDir = 270;
    float angMin = 0, angMax = 0, angIncr = 0, angWiggle = 0;
    bool angRelative = false;
    int32_t colourMode = 0;
    int32_t colour[6] = {0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0, 0, 0};
    float alpha1 = 1, alpha2 = 1, alpha3 = 1;
    bool additive = false;
    // Set once a particle of this type tried to step into its own type: the
    // error is raised once and the step spawn stops until the step is set
    // again.
    bool selfStepRaised = false;
};

struct CParticle {
    bool alive;
    int32_t type;
    int32_t age;
    int32_t lifetime;
    float x, y;
    float previousX, previousY;
    float speed;
    float direction;
    float orientation;
    int32_t colourMode;
    int32_t colourParams[6];
    uint32_t colour;
    float alpha;
    float xsize, ysize;
    int32_t startFrame;
    float frame;
    int32_t phase;
};

// The most live particles a system holds, over all its emitters: a spawn
// past it makes only what still fits (emitters, step and death spawns), and a
// script call asking for more at once is refused (ParticlesBuiltins.cpp).
inline constexpr int32_t kMaxSystemParticles = 1000000;

inline constexpr int32_t kParticleUnitSeconds = 0;
inline constexpr int32_t kParticleUnitFrames = 1;

struct CParticleEmitter {
    // The records, kept for reuse; the first `count` are the live particles
    // in creation order (index 0 the oldest).
    std::vector<CParticle> particles;
    int32_t count = 0;
    bool inUse = false;
    bool draining = false;
    const char* name = nullptr;
    bool enabled = true;
    int32_t mode = -1; // 0 stream, 1 burst, -1 after a reset
    float number = 0;
    bool relative = false;
    double delayMin = 0, delayMax = 0, delay = 0;
    int32_t delayUnit = kParticleUnitFrames;
    double intervalMin = 0, intervalMax = 0, interval = 0;
    int32_t intervalUnit = kParticleUnitFrames;
    float xmin = 0, xmax = 0, ymin = 0, ymax = 0;
    int32_t distribution = 0; // 0 linear, 1 gaussian, 2 inverse gaussian
    int32_t shape = 0;        // 0 rectangle, 1 ellipse, 2 diamond, 3 line
    int32_t type = 0;
};

struct CParticleSystem {
    int32_t asset = -1;
    std::vector<CParticleEmitter> emitters;
    bool oldToNew = true;
    float depth = 0;
    float x = 0, y = 0;
    bool automaticUpdate = true;
    bool automaticDraw = true;
    int32_t colour = 0xFFFFFF;
    float alpha = 1;
    float angle = 0;
    bool globalSpace = false;
    float transform[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    int32_t element = -1;
    bool destroyAtRoomEnd = true;
};

// --- Types -----------------------------------------------------------------

int32_t ParticleType_Create();
void ParticleType_Clear(int32_t type);
void ParticleType_Destroy(int32_t type);
void ParticleType_DestroyAll();
bool ParticleType_Exists(int32_t type);
int32_t ParticleType_TableSize();
// The live type's record; null when the index names none.
CParticleType* ParticleType_Get(int32_t type);

void ParticleType_SetShape(int32_t type, int32_t shape);
void ParticleType_SetSprite(int32_t type, int32_t sprite, bool animate, bool stretch, bool random);
void ParticleType_SetSubimage(int32_t type, int32_t frame);
void ParticleType_SetSize(int32_t type, float min, float max, float incr, float wiggle);
void ParticleType_SetSizeX(int32_t type, float min, float max, float incr, float wiggle);
void ParticleType_SetSizeY(int32_t type, float min, float max, float incr, float wiggle);
void ParticleType_SetScale(int32_t type, float x, float y);
void ParticleType_SetLife(int32_t type, int32_t min, int32_t max);
void ParticleType_SetStep(int32_t type, int32_t number, int32_t stepType);
void ParticleType_SetDeath(int32_t type, int32_t number, int32_t deathType);
void ParticleType_SetSpeed(int32_t type, float min, float max, float incr, float wiggle);
void ParticleType_SetDirection(int32_t type, float min, float max, float incr, float wiggle);
void ParticleType_SetOrientation(int32_t type, float min, float max, float incr, float wiggle, bool relative);
void ParticleType_SetGravity(int32_t type, float amount, float direction);
void ParticleType_SetColour1(int32_t type, int32_t c);
void ParticleType_SetColour2(int32_t type, int32_t c1, int32_t c2);
void ParticleType_SetColour3(int32_t type, int32_t c1, int32_t c2, int32_t c3);
void ParticleType_SetColourRGB(int32_t type, int32_t rmin, int32_t rmax, int32_t gmin, int32_t gmax,
                               int32_t bmin, int32_t bmax);
void ParticleType_SetColourHSV(int32_t type, int32_t hmin, int32_t hmax, int32_t smin, int32_t smax,
                               int32_t vmin, int32_t vmax);
void ParticleType_SetColourMix(int32_t type, int32_t c1, int32_t c2);
void ParticleType_SetAlpha1(int32_t type, float a);
void ParticleType_SetAlpha2(int32_t type, float a1, float a2);
void ParticleType_SetAlpha3(int32_t type, float a1, float a2, float a3);
void ParticleType_SetBlend(int32_t type, bool additive);

// --- Systems ---------------------------------------------------------------

// A new empty system (first free slot, else the table grows by one).
int32_t ParticleSystem_New(bool persistent);
void ParticleSystem_Destroy(int32_t system);
void ParticleSystem_DestroyAll();
bool ParticleSystem_Exists(int32_t system);
int32_t ParticleSystem_TableSize();
CParticleSystem* ParticleSystem_Get(int32_t system);
// Back to a fresh system: no particles, no emitters, the defaults (the
// element and the room-end flag kept).
void ParticleSystem_Clear(int32_t system);
void ParticleSystem_ClearParticles(int32_t system);
void ParticleSystem_SetPosition(int32_t system, float x, float y);
void ParticleSystem_SetAngle(int32_t system, float angle);
void ParticleSystem_SetColour(int32_t system, int32_t colour, float alpha);
void ParticleSystem_SetDrawOrder(int32_t system, bool oldToNew);
void ParticleSystem_SetGlobalSpace(int32_t system, bool global);
void ParticleSystem_SetAutomaticUpdate(int32_t system, bool on);
void ParticleSystem_SetAutomaticDraw(int32_t system, bool on);
void ParticleSystem_SetTransform(int32_t system, const float* matrix);
int32_t ParticleSystem_CountParticles(int32_t system);

// --- Emitters --------------------------------------------------------------

int32_t ParticleSystem_AddEmitter(int32_t system);
CParticleEmitter* ParticleEmitter_Get(int32_t system, int32_t emitter);
void ParticleEmitter_Clear(int32_t system, int32_t emitter);
void ParticleEmitter_Destroy(int32_t system, int32_t emitter);
void ParticleEmitter_DestroyAll(int32_t system);
bool ParticleEmitter_Exists(int32_t system, int32_t emitter);
void ParticleEmitter_SetRegion(int32_t system, int32_t emitter, float xmin, float xmax, float ymin,
                               float ymax, int32_t shape, int32_t distribution);
void ParticleEmitter_Enable(int32_t system, int32_t emitter, bool on);
void ParticleEmitter_SetRelative(int32_t system, int32_t emitter, bool on);
void ParticleEmitter_SetDelay(int32_t system, int32_t emitter, double min, double max, int32_t unit);
void ParticleEmitter_SetInterval(int32_t system, int32_t emitter, double min, double max, int32_t unit);
void ParticleEmitter_Stream(int32_t system, int32_t emitter, int32_t type, float number);
void ParticleEmitter_Burst(int32_t system, int32_t emitter, int32_t type, float number);
// One emission of `number` particles of the type into the emitter (in use
// or not) over the region at (x, y) of size w x h, with the emitter's
// relative flag.
void ParticleEmitter_SpawnInRegion(int32_t system, int32_t emitter, float x, float y, float w, float h,
                                   int32_t shape, int32_t distribution, int32_t type, float number);

// --- Simulation ------------------------------------------------------------

// A value of [min, min + range) shaped by the distribution (0 linear, 1
// gaussian, 2 inverse gaussian); min when the range is 0 or less.
float ParticleRandomInRange(float min, float max, int32_t distribution);
void ParticleSystem_CreateParticles(int32_t system, float x, float y, int32_t type, int32_t number);
void ParticleSystem_CreateParticlesColour(int32_t system, float x, float y, int32_t type, int32_t colour,
                                          int32_t number);
void ParticleSystem_Update(int32_t system);
// One update of every live system whose automatic update is on.
void ParticleSystem_UpdateAll();
// The step of the clocks in seconds (the frame delta); frame units step 1.
void ParticleSystem_SetStepSeconds(float seconds);

// --- Drawing ---------------------------------------------------------------

// Draws the system's particles through the batcher, blended with the colour
// and alpha.
void ParticleSystem_Draw(int32_t system, uint32_t colour, float alpha);

// Frees the built-in shape textures (made again at the next drawing), for
// a graphics device that goes away.
void ParticleShapes_FreeTextures();

// The engine's part of the run state: no type, no system.
void ParticleEngine_ResetState();

// The resource report's counts: the live records, the last live index (-1
// when none) and the table size (either out may be null).
int32_t ParticleType_GetStats(int32_t* maxIndex, int32_t* tableSize);
int32_t ParticleSystem_GetStats(int32_t* maxIndex, int32_t* tableSize);
// The emitters in use over all systems.
int32_t ParticleEmitter_CountInUse();

// The tables as the built-ins check references against them: null entries
// are free slots.
void* const* ParticleType_Table();
void* const* ParticleSystem_Table();
