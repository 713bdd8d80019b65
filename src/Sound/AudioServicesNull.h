// The null back end of the audio services (AudioServices.h): there is
// nothing to play and no main bus. Main thread only.
#pragma once

#include "Sound/AudioServices.h"

class NullAudioServices : public IAudioServices {
public:
    void Start() override {}
    void Tick() override {}
    void SubTick() override {}
    void StopAllSounds() override {}
    void Stop() override {}
    void PostStatusEvent() override {}
    VVObjectBase* MainAudioBus() override { return nullptr; }
};

// The null back end (what GetAudioServices gives while none is installed).
IAudioServices& GetNullAudioServices();
