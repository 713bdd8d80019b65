// The audio engine as the runner sees it: start-up at game preparation, the
// tick of every frame, the sub-tick that runs after every phase of the step
// (so sounds started by a phase's events begin without waiting for the next
// frame), stopping every sound when the game ends, and shut-down.
//
// This is the audio module's interface. The module implements
// IAudioServices; until it is installed (at start-up, Run/Backends)
// the null back end serves: there is nothing to play. Main thread only.
#pragma once

class VVObjectBase;

class IAudioServices {
public:
    virtual ~IAudioServices() = default;
    // Starts the audio engine (nothing under -noaudio).
    virtual void Start() = 0;
    // Once per frame, before the frame's own work: the engine's tick and the
    // asynchronous events of what it finished.
    virtual void Tick() = 0;
    // Hands the sounds started or changed since the last call to the mixer.
    virtual void SubTick() = 0;
    // Stops every sound at once (the game ends).
    virtual void StopAllSounds() = 0;
    // Stops the audio engine.
    virtual void Stop() = 0;
    // Posts the system event that says whether audio is available (once,
    // after the first room has started).
    virtual void PostStatusEvent() = 0;
    // The main audio bus struct, made at audio start-up; null without it.
    virtual VVObjectBase* MainAudioBus() = 0;
};

// The installed back end; the null back end while none is installed.
IAudioServices& GetAudioServices();
// Installs a back end (not owned; it must outlive its use); null goes back
// to the null back end.
void SetAudioServices(IAudioServices* services);
