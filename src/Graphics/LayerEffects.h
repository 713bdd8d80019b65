// Layer effects as the step and the layer drawing see them: once a step the
// "step" method of every effect on the room's layers runs, and around each
// layer it draws the layer drawing calls the "layer_begin" and "layer_end"
// methods of the layer's effect.
//
// This is the effects module's interface. The module implements
// ILayerEffects; until it is installed (at start-up, Run/Backends)
// the null back end serves: no layer has an effect. Main thread only.
#pragma once

#include <cstdint>

struct CRoom;
class VVObjectBase;
struct RValue;

class ILayerEffects {
public:
    virtual ~ILayerEffects() = default;
    // At game start: every room's layers get the effects their data or
    // names ask for. At game end they lose them again.
    virtual void StartGame() = 0;
    virtual void EndGame() = 0;
    // Right after the Room Start event and just before the Room End event:
    // the "room_start" and "room_end" methods of the room's layer effects.
    virtual void RoomStarted(CRoom* room) = 0;
    virtual void RoomEnding(CRoom* room) = 0;
    // Calls the "step" method of each layer effect of the room.
    virtual void StepLayerEffects(CRoom* room) = 0;
    // The filter host of an effect value; null when the value holds no
    // effect instance.
    virtual VVObjectBase* GetEffectFilterHost(const RValue& effect) = 0;
    // Calls the host's method of that name with the layer id, when the host
    // has such a method.
    virtual void InvokeFilterEvent(VVObjectBase* host, const char* name, int32_t layerId) = 0;
};

// The installed back end; the null back end while none is installed.
ILayerEffects& GetLayerEffects();
// Installs a back end (not owned; it must outlive its use); null goes back
// to the null back end.
void SetLayerEffects(ILayerEffects* effects);
