// Layer effects as the step sees them: once a step the "step" method of
// every effect on the room's layers runs.
//
// This is the effects module's interface. The module implements
// ILayerEffects; until it is installed (at start-up, Files/Run/Backends)
// the null back end serves: no layer has an effect. Main thread only.
#pragma once

#include "Platform/ServiceSlot.h"

class CRoom;

class ILayerEffects {
public:
    virtual ~ILayerEffects() = default;
    // Calls the "step" method of each layer effect of the room.
    virtual void StepLayerEffects(CRoom* /*room*/) {}
};

// The installed back end; the null back end while none is installed.
inline ILayerEffects& GetLayerEffects() {
    return ServiceSlot<ILayerEffects>::Get();
}
// Installs a back end (not owned; it must outlive its use); null goes back
// to the null back end.
inline void SetLayerEffects(ILayerEffects* effects) {
    ServiceSlot<ILayerEffects>::Set(effects);
}
