// Effects against the null device's mixing thread: slots filled, changed
// and cleared and parameters written while the thread runs them; and the
// library buses and effects a collector-side free hands to the main thread
// (run under ThreadSanitizer by scripts/tsan.sh async).
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "Libraries/Audio/VVALEffects.h"
#include "Libraries/Audio/VVALInternal.h"
#include "Sound/AudioInterface.h"
#include "Sound/AudioStructRelease.h"
#include "Sound/AudioStructs.h"

// The asserts cover only the status of the calls; conflicts between this thread and the mixing
// thread are left for ThreadSanitizer to report.
TEST(AudioEffectsAsyncTest, AsyncSlotsAndParametersChangeWhileTheNullDeviceMixes) {
    VVAL_SetNoAudio(true); // the library's own mixing thread
    ASSERT_EQ(VVAL_Init(), VVAL_OK);
    Audio_SetInitialised(true);
    std::vector<int16_t> samples(48000 * 2, 1000);
    int32_t buffer = 0;
    vvalGenBuffers(1, &buffer);
    vvalBufferData(buffer, 0x1103, samples.data(), static_cast<int32_t>(samples.size() * 2), 48000);
    int32_t source = 0;
    vvalGenSources(1, &source);
    vvalSourcei(source, AL_BUFFER, buffer);
    // Looping keeps the source playing through all 30 rounds, so the mixing thread has a signal to
    // carry through the slots.
    vvalSourcei(source, AL_LOOPING, 1);
    vvalSourcePlay(source);
    // One of every kind with its parameters as the script side passes them.
    const double parameters[7] = {0, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5};
    for (int round = 0; round < 30; ++round) {
        std::vector<int32_t> ids;
        for (int32_t type = 0; type < kEffectTypeCount; ++type) {
            int32_t id = -1;
            ASSERT_EQ(VVAL_EffectCreate(type, parameters, 7, &id), VVAL_OK);
            ids.push_back(id);
        }
        ASSERT_EQ(VVAL_EffectSetSubEffect(ids[kEffectEQ], 0, ids[kEffectLPF2]), VVAL_OK);
        for (int32_t slot = 0; slot < 8; ++slot) {
            // The round number rotates the kinds over the slots: slot 0 gets kind 0 in round 0 and
            // kind 1 in round 1. Odd slots still hold an effect from the round before, so this
            // call also replaces effects that may be running.
            ASSERT_EQ(VVAL_BusSetEffect(0, slot, ids[static_cast<size_t>((slot + round) % kEffectTypeCount)]),
                      VVAL_OK);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        for (const int32_t id : ids) {
            ASSERT_EQ(VVAL_EffectSetParameter(id, 1, 0.25 + round % 3), VVAL_OK);
            // Parameter 0 is the bypass switch: even rounds run the effects and odd rounds bypass
            // them.
            ASSERT_EQ(VVAL_EffectSetParameter(id, 0, round % 2), VVAL_OK);
        }
        ASSERT_EQ(VVAL_BusSetParameter(0, 1, 0.5 + round % 2), VVAL_OK);
        // Destroying gives up the registry's hold only. The slots keep their effects, so the
        // mixing thread can go on running them through the next sleep.
        for (const int32_t id : ids) {
            VVAL_EffectDestroy(id);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // All eight slots were filled above, so these clears succeed; an empty slot would return
        // VVAL_NOT_ALLOWED.
        for (int32_t slot = 0; slot < 8; slot += 2) {
            ASSERT_EQ(VVAL_BusClearEffect(0, slot), VVAL_OK);
        }
        VVAL_Tick();
    }
    vvalSourceForceStopv(1, &source);
    Audio_SetInitialised(false);
    VVAL_Quit();
    VVAL_SetNoAudio(false);
}

TEST(AudioEffectsAsyncTest, AsyncReleasesFromAnotherThreadWaitForTheMainThread) {
    VVAL_SetNoAudio(true);
    ASSERT_EQ(VVAL_Init(), VVAL_OK);
    Audio_SetInitialised(true);
    int32_t handle = -1;
    ASSERT_EQ(VVAL_BusCreate(&handle), VVAL_OK);
    const double gain[] = {0, 1};
    int32_t effect = -1;
    ASSERT_EQ(VVAL_EffectCreate(kEffectGain, gain, 2, &effect), VVAL_OK);
    std::thread collector([&] {
        ReleaseAudioLibraryObject(kAudioReleaseBus, handle, false);
        ReleaseAudioLibraryObject(kAudioReleaseEffect, effect, false);
    });
    // Joining first means both releases have been requested by now, so an object that is still
    // found is waiting for the main thread and not for the collector.
    collector.join();
    EXPECT_NE(VVAL_GetMixer()->FindBus(handle), nullptr);
    EXPECT_EQ(VVAL_GetMixer()->effects.count(effect), 1u);
    // The waiting releases are carried out here, on the main thread, and must run before VVAL_Quit
    // while there is still a mixer to look in.
    ProcessAudioStructReleases();
    EXPECT_EQ(VVAL_GetMixer()->FindBus(handle), nullptr);
    EXPECT_EQ(VVAL_GetMixer()->effects.count(effect), 0u);
    Audio_SetInitialised(false);
    VVAL_Quit();
    VVAL_SetNoAudio(false);
}
