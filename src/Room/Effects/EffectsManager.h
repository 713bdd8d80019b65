// The effects manager (g_EffectsManager): makes effect instances from their
// definitions, gives the layers of every room their effects at game start,
// steps the effects of the current room's layers once a frame, and keeps a
// pool of temporary surfaces for the filters.
//
// The pool holds one entry per surface made; an entry serves again for the
// same size once released, and is kept while in use or released in this or
// the previous frame, so an effect drawn every frame reuses one surface.
//
// This is the effects module's interface: the effect built-ins, the filter
// hosts and the layer-effects back end (GetLayerEffectsModule) use it. Main
// thread only.
#pragma once

#include "Graphics/EffectDefinitions.h"
#include "Graphics/LayerEffects.h"
#include "Platform/RunStateRow.h"

#include <cstdint>
#include <vector>

class CLayer;
struct CRoom;
class EffectInstance;
class VVObjectBase;

struct TempSurfaceEntry {
    int32_t width = 0, height = 0;
    int32_t surface = -1;
    int32_t releaseFrame = -1;
    bool inUse = false;
};

class EffectsManager {
public:
    // A map hit; else the definition parsed from the global "<name>_info"
    // when the game has one; else the default definition (joins the map).
    EffectDefinition& GetDefinition(const char* name);
    // A new instance with its defaults applied; null when the definition's
    // shader or constructor script does not exist.
    EffectInstance* CreateEffect(const char* name);
    // Once per game: the owner instance, then the effects of every room's
    // layers.
    void Init();
    void SetupLayerEffect(CRoom* room, CLayer* layer);
    // The room's (null: the current room's) effects step once a frame; the
    // pool drops what was not used in the last frame.
    void Step(CRoom* room);
    void Shutdown();
    // A free pool surface of that size, else a new one; -1 when none can be
    // made.
    int32_t AcquireTempSurface(int32_t width, int32_t height);
    void ReleaseTempSurface(int32_t surface);
    // Calls the method on the host of every effect of the room's effect
    // layers (only visible layers when asked).
    void InvokeLayerFilterEvents(const char* method, CRoom* room, bool onlyVisible);

    VVObjectBase* owner = nullptr;
    int32_t frame = 0;
    std::vector<TempSurfaceEntry> pool;
    bool initialised = false;
};

extern EffectsManager g_EffectsManager;

// The manager's part of the run state (Run/RunState.h): no owner, an empty
// pool (the surfaces go with the surface table), frame 0, not initialised.
void Effects_ResetState();
extern const RunStateRow kLayerEffectsRunState;

// The layer-effects back end over the effects manager.
ILayerEffects& GetLayerEffectsModule();
