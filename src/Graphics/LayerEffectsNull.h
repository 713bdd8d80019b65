// The null back end of the layer effects (LayerEffects.h): no layer has an
// effect. Main thread only.
#pragma once

#include "Graphics/LayerEffects.h"

class NullLayerEffects : public ILayerEffects {
public:
    void StartGame() override {}
    void EndGame() override {}
    void RoomStarted(CRoom* /*room*/) override {}
    void RoomEnding(CRoom* /*room*/) override {}
    void StepLayerEffects(CRoom* /*room*/) override {}
    VVObjectBase* GetEffectFilterHost(const RValue& /*effect*/) override { return nullptr; }
    void InvokeFilterEvent(VVObjectBase* /*host*/, const char* /*name*/, int32_t /*layerId*/) override {}
};

// The null back end (what GetLayerEffects gives while none is installed).
ILayerEffects& GetNullLayerEffects();
