// Device mixing on a manual device: conversion and resampling, loops, the
// start inside a block, output conversion, buses and spatialisation.
#include <cmath>

#include "AudioTestSupport.h"

using audiotest::AudioLibraryTest;
using audiotest::PlayWav;
using audiotest::WavSource;

// A 16-bit stereo source at the device's own rate passes through whole: any gain, resampling or
// rounding step on that path would show up as a changed sample.
TEST_F(AudioLibraryTest, SameRateStereoComesOutSampleExactAndEnds) {
    // The fixture already runs a library with a float device, and the output format is chosen at
    // start, so it has to go down before the 16-bit one comes up.
    TearDown();
    StartLibrary(0x1103); // 48 kHz s16 stereo
    std::vector<int16_t> samples(200);
    for (size_t i = 0; i < samples.size(); ++i) {
        // Even indices are left and positive, odd ones right and negative, each with its own size:
        // frame 1 is 194 and -291. Swapped channels or a shift by one frame therefore fail at
        // once. The peak, 199 * 97 = 19303, stays inside int16_t.
        samples[i] = static_cast<int16_t>((i % 2 == 0 ? 1 : -1) * static_cast<int>(i * 97));
    }
    const WavSource wav = PlayWav(samples, 2, 48000);
    ALContext* context = ALContext_GetCurrent();
    // PlayWav has just added its source, which is taken here as the last one in the context's
    // list.
    const int32_t source = context->sources.back()->id;
    PlaybackEndQueue* queue = VVAL_GetEndQueue();
    // The voice and asset numbers given here are the ones the end record must carry back. The
    // 128-frame block below outlasts the 100-frame sound, so the end falls inside that single mix.
    queue->Register(source, context->sources.back()->serial, 400001, 3);
    const std::vector<int16_t> out = MixS16(128);
    // 100 frames: each output frame is an input frame; the last frame has
    // no partner and ends the data uncounted; the rest of the block is
    // silent.
    for (size_t i = 0; i < 99 * 2; ++i) {
        ASSERT_EQ(out[i], samples[i]) << i;
    }
    // Frame 99, samples 198 and 199, lies between the two loops and is left unchecked. From frame
    // 100 on nothing may be added.
    for (size_t i = 100 * 2; i < out.size(); ++i) {
        ASSERT_EQ(out[i], 0) << i;
    }
    EXPECT_EQ(State(source), AL_STOPPED);
    // The end noticed while mixing is handed over by the tick, so the pop has to come after it.
    VVAL_Tick();
    VVALPlaybackEndRecord r{};
    ASSERT_EQ(VVAL_PopEndOfPlaybackEvent(&r), VVAL_OK);
    EXPECT_EQ(r.voiceId, 400001);
    EXPECT_EQ(r.assetId, 3);
    // Zero means the sound ran out by itself; a voice that was stopped reports 1.
    EXPECT_EQ(r.stopped, 0);
    // A second pop finding nothing shows that one ending gives one record.
    EXPECT_EQ(VVAL_PopEndOfPlaybackEvent(&r), VVAL_EMPTY);
}

// A 24 kHz source moves half a frame per 48 kHz output frame, so even output frames hit a source
// frame and odd ones fall midway between two. Output frame 5 on the left lies between source
// frames 2 and 3: (1024 + 1536) / 2 / 32768 = 0.0390625.
TEST_F(AudioLibraryTest, HalfRateSourceInterpolatesTheOddFrames) {
    std::vector<int16_t> samples;
    for (int i = 0; i < 64; ++i) {
        // The channels rise and fall at different slopes, so mixing up left and right cannot give
        // the expected values. The largest sample, 63 * 512 = 32256, still fits.
        samples.push_back(static_cast<int16_t>(i * 512));
        samples.push_back(static_cast<int16_t>(-i * 256));
    }
    const WavSource wav = PlayWav(samples, 2, 24000);
    const std::vector<float> out = MixFloat(100);
    // The last frame checked is 98, which reads source frames 49 and 50. With 64 frames in the
    // buffer the end of the data plays no part here.
    for (size_t frame = 0; frame + 1 < 100; ++frame) {
        const size_t in = frame / 2;
        for (size_t c = 0; c < 2; ++c) {
            const float a = samples[in * 2 + c] / 32768.0f;
            const float b = samples[(in + 1) * 2 + c] / 32768.0f;
            const float expected = frame % 2 == 0 ? a : a * 0.5f + b * 0.5f;
            ASSERT_FLOAT_EQ(out[frame * 2 + c], expected) << frame;
        }
    }
}

// Checks the wrap arithmetic by calling the advance directly, without mixing: 30 + 70 = 100 is 20
// past the loop end at 80, so the position lands 20 frames after the loop start, at 40.
TEST_F(AudioLibraryTest, LoopingAdvanceWrapsIntoTheLoop) {
    static int16_t samples[100] = {};
    int32_t buffer = 0;
    vvalGenBuffers(1, &buffer);
    vvalBufferData(buffer, 0x1101, samples, sizeof samples, 48000);
    ALBuffer* b = ALContext_GetCurrent()->FindBuffer(buffer);
    // Both points are in frames and are written straight into the buffer, bypassing the conversion
    // from seconds that the next test covers.
    b->loopStart = 20;
    b->loopEnd = 80;
    const int32_t s = NewSource();
    vvalSourcei(s, AL_BUFFER, buffer);
    vvalSourcei(s, AL_LOOPING, 1);
    vvalSourcePlay(s);
    MixFloat(1); // starts it: position 1
    ALSource* src = ALContext_GetCurrent()->FindSource(s);
    // The position is overwritten so that the sum starts from a known value, whatever the first
    // mix left behind.
    src->playPosition = 30;
    AdvanceSources(*audiotest::g_device, 70);
    EXPECT_EQ(src->playPosition, 40u);
    EXPECT_EQ(State(s), AL_PLAYING);
}

TEST_F(AudioLibraryTest, LoopPointsFromSeconds) {
    static int16_t samples[100] = {};
    int32_t buffer = 0;
    vvalGenBuffers(1, &buffer);
    // At 100 Hz one frame lasts 10 ms, so seconds turn into easy frame numbers: 0.5 s is frame 50,
    // and the 100 samples make one second.
    vvalBufferData(buffer, 0x1101, samples, sizeof samples, 100);
    const int32_t s = NewSource();
    vvalSourcei(s, AL_BUFFER, buffer);
    ALBuffer* b = ALContext_GetCurrent()->FindBuffer(buffer);
    vvalSourceLoopPoint(s, AL_LOOP_START, 0.5);
    // 0.3 s would be frame 30, before the start at 50, so the end is raised to 51 and the loop
    // keeps at least one frame. The start has to be set first for this case to arise.
    vvalSourceLoopPoint(s, AL_LOOP_END, 0.3);
    EXPECT_EQ(b->loopStart, 50u);
    EXPECT_EQ(b->loopEnd, 51u) << "the loop end stays past the loop start";
    // An end of zero selects the full length of the buffer, 100 frames, and is not raised to 51
    // like the value before it.
    vvalSourceLoopPoint(s, AL_LOOP_END, 0.0);
    EXPECT_EQ(b->loopEnd, 100u);
}

// The scale is 32768, so 0.5 gives 16384. Full range is lopsided in 16 bits, which is why the two
// clamped inputs end at 32767 and -32768; without the clamp they would overflow.
TEST(AudioOutputConversionTest, FloatToS16Clamps) {
    const float in[] = {1.5f, -1.5f, 0.5f, -0.5f, 0.0f};
    int16_t out[5] = {};
    ConvertFloatToS16(in, out, 5);
    EXPECT_EQ(out[0], 32767);
    EXPECT_EQ(out[1], -32768);
    EXPECT_EQ(out[2], 16384);
    EXPECT_EQ(out[3], -16384);
    EXPECT_EQ(out[4], 0);
}

TEST_F(AudioLibraryTest, StartInsideTheBlockCountsDeviceFrames) {
    // A 24 kHz buffer on the 48 kHz device: the offset is in device frames.
    std::vector<int16_t> samples(4000, 8192);
    MixFloat(16); // a first block sets the mix time
    // The test drives the clock itself: 10 ms at 48 kHz is 480 device frames. Counted in source
    // frames it would be 240, and the sound would begin too early in the block.
    audiotest::g_nowNs += 10'000'000;
    // The source is started after the clock has moved, so its start time lies 480 frames into the
    // block mixed next.
    const WavSource wav = PlayWav(samples, 1, 24000);
    const std::vector<float> out = MixFloat(1024);
    for (size_t f = 0; f < 480; ++f) {
        ASSERT_EQ(out[f * 2], 0.0f) << f;
    }
    EXPECT_FLOAT_EQ(out[480 * 2], 0.25f);
    // 1024 - 480 = 544 device frames were mixed, and at half rate they use up 272 source frames.
    EXPECT_EQ(ALContext_GetCurrent()->sources.back()->playPosition, (1024u - 480u) / 2u);
}

// Two equal sources of 0.25 meet on the main bus and sum to 0.5 before its settings apply. Bypass
// leaves that sum alone whatever the gain says, while a negative gain and a NaN both act as zero.
TEST_F(AudioLibraryTest, BusesBypassAndGain) {
    std::vector<int16_t> samples(256, 8192); // 0.25
    const WavSource one = PlayWav(samples, 1, 48000);
    const WavSource two = PlayWav(samples, 1, 48000);
    const struct {
        bool bypass;
        double gain;
        float expected;
    } cases[] = {
        {false, 1.0, 0.5f},  {true, 0.25, 0.5f},          {false, 0.5, 0.25f},
        {false, -2.0, 0.0f}, {false, std::nan(""), 0.0f},
    };
    for (const auto& c : cases) {
        // Parameter 0 is the bypass switch and 1 the gain. The bus keeps its values between cases,
        // so both are set each time; otherwise the bypass of the second case would leak into the
        // third.
        ASSERT_EQ(VVAL_BusSetParameter(0, 0, c.bypass ? 1.0 : 0.0), VVAL_OK);
        ASSERT_EQ(VVAL_BusSetParameter(0, 1, c.gain), VVAL_OK);
        // Five cases of 8 frames use 40 of the 256 frames, so neither source runs out during the
        // table.
        const std::vector<float> out = MixFloat(8);
        EXPECT_FLOAT_EQ(out[4], c.expected) << c.bypass << " " << c.gain;
    }
    // The 9 makes a call that leaves the output untouched visible. The last case set NaN, so
    // reading 0.0 back shows that the stored gain was replaced, not just ignored while mixing.
    double g = 9;
    ASSERT_EQ(VVAL_BusGetParameter(0, 1, &g), VVAL_OK);
    EXPECT_EQ(g, 0.0);
    EXPECT_EQ(VVAL_BusGetParameter(0, 5, &g), VVAL_NOT_ALLOWED);
    EXPECT_STREQ(VVAL_GetLastError(), "Attempted to get unknown bus parameter\n");
}

TEST_F(AudioLibraryTest, BusHandlesAndMainBus) {
    EXPECT_EQ(VVAL_BusDestroy(0), VVAL_NOT_ALLOWED);
    EXPECT_STREQ(VVAL_GetLastError(), "Cannot free main audio bus\n");
    int32_t bus = -1;
    ASSERT_EQ(VVAL_BusCreate(&bus), VVAL_OK);
    // Handle 0 belongs to the main bus, which makes 1 the first handle handed out. The same number
    // after the relaunch shows that numbering starts over.
    EXPECT_EQ(bus, 1);
    EXPECT_EQ(VVAL_BusDestroy(bus), VVAL_OK);
    // Destroying the same handle twice reports an unknown handle, so a stale handle is told apart
    // from the refusal to free the main bus.
    EXPECT_EQ(VVAL_BusDestroy(bus), VVAL_UNKNOWN_ID);
    EXPECT_STREQ(VVAL_GetLastError(), "Handle did not map to an existing audio bus\n");
    EXPECT_EQ(VVAL_BusCreate(nullptr), VVAL_NULL_ARGUMENT);
    // After a relaunch the main bus is handle 0 again.
    TearDown();
    StartLibrary(0x10011);
    EXPECT_EQ(VVAL_GetMixer()->mainBus->handle, 0);
    ASSERT_EQ(VVAL_BusCreate(&bus), VVAL_OK);
    EXPECT_EQ(bus, 1);
    TearDown();
    // Without a library the refusal for handle 0 still holds, so that check does not depend on a
    // mixer being there. Creating a bus does need one and fails below.
    EXPECT_EQ(VVAL_BusDestroy(0), VVAL_NOT_ALLOWED);
    EXPECT_EQ(VVAL_BusDestroy(3), VVAL_OK) << "no manager: nothing to do";
    EXPECT_EQ(VVAL_BusCreate(&bus), VVAL_NOT_INITIALISED);
    // The fixture's own TearDown runs after this body, so a running library is put back for it.
    StartLibrary(0x10011);
}

// Sources on the sides go wholly to one speaker, and one straight ahead, towards -z, is shared at
// equal power: 0.7071 squared twice adds up to 1. A source at the listener has no direction and
// gets the same even split.
TEST_F(AudioLibraryTest, SpatialGainsOnStereo) {
    ALContext* context = ALContext_GetCurrent();
    const ALCdevice& device = *audiotest::g_device;
    const struct {
        float x, y, z;
        float left, right;
    } cases[] = {
        {1, 0, 0, 0.0f, 1.0f},
        {-1, 0, 0, 1.0f, 0.0f},
        {0, 0, -1, 0.70710677f, 0.70710677f},
        {0, 0, 0, 0.70710677f, 0.70710677f}, // at the listener: ambient only
    };
    for (const auto& c : cases) {
        ALSource s;
        s.position[0] = c.x;
        s.position[1] = c.y;
        s.position[2] = c.z;
        SourceMixParams p{};
        ComputeSourceMix(s, *context, device, 1.0f, p, true);
        EXPECT_NEAR(p.gains[0], c.left, 1e-4) << c.x << "," << c.z;
        EXPECT_NEAR(p.gains[1], c.right, 1e-4) << c.x << "," << c.z;
        EXPECT_EQ(p.pitchFactor, 1.0f);
    }
    // The four axis directions lie 128 entries apart, a quarter turn each, which puts 512 entries
    // in a full circle.
    EXPECT_EQ(PanningTableIndex(1, 0), 0);
    EXPECT_EQ(PanningTableIndex(0, 1), 128);
    EXPECT_EQ(PanningTableIndex(-1, 0), 256);
    EXPECT_EQ(PanningTableIndex(0, -1), 384);
}

// Each row can be worked by hand. Inverse at distance 4: 1 / (1 + (4 - 1)) = 0.25. Linear at 6: 1
// - (6 - 1) / (11 - 1) = 0.5. Unclamped linear nearer than the reference distance goes above one,
// 1 + 0.5 / 10 = 1.05, where the clamped form stops at 1. Model 0 and an unknown model leave the
// sound at full volume.
TEST(AudioSpatialTest, DistanceModels) {
    // The largest finite float, so the maximum distance sets no practical limit in the rows that
    // use it.
    const float kMax = 3.402823466e38f;
    const struct {
        int32_t model;
        float d, r, m, f, expected;
    } cases[] = {
        {AL_INVERSE_DISTANCE_CLAMPED, 4, 1, kMax, 1, 0.25f},
        {AL_INVERSE_DISTANCE_CLAMPED, 0.5f, 1, kMax, 1, 1.0f},
        {AL_LINEAR_DISTANCE, 6, 1, 11, 1, 0.5f},
        {AL_LINEAR_DISTANCE, 0.5f, 1, 11, 1, 1.05f},
        {AL_LINEAR_DISTANCE_CLAMPED, 0.5f, 1, 11, 1, 1.0f},
        {AL_EXPONENT_DISTANCE, 4, 1, kMax, 1, 0.25f},
        {AL_FADE_TO_MAX_DISTANCE, 10, 1, 10, 1, 0.0f},
        {AL_FADE_TO_MAX_DISTANCE_EXPONENT, 10, 1, 10, 1, 0.0f},
        {0, 100, 1, 10, 1, 1.0f},
        {0x1234, 100, 1, 10, 1, 1.0f},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(AttenuationForDistance(c.model, c.d, c.r, c.m, c.f), c.expected, 1e-5)
            << std::hex << c.model << " d" << c.d;
    }
}

TEST(AudioSpatialTest, SpeakerLayoutsAndStereoFactors) {
    const struct {
        int32_t format;
        int32_t channels;
        // The order here is the order of the channels inside an output frame, so a wrong entry
        // would send sound to the wrong speaker even with the right channel count.
        int32_t speakers[8];
    } layouts[] = {
        {0x1101, 1, {SPEAKER_FRONT_CENTRE}},
        {0x10011, 2, {SPEAKER_FRONT_LEFT, SPEAKER_FRONT_RIGHT}},
        {0x1205, 4, {SPEAKER_FRONT_LEFT, SPEAKER_FRONT_RIGHT, SPEAKER_BACK_LEFT, SPEAKER_BACK_RIGHT}},
        {0x120B,
         6,
         {SPEAKER_FRONT_LEFT, SPEAKER_FRONT_RIGHT, SPEAKER_FRONT_CENTRE, SPEAKER_LFE, SPEAKER_BACK_LEFT,
          SPEAKER_BACK_RIGHT}},
        {0x1212,
         8,
         {SPEAKER_FRONT_LEFT, SPEAKER_FRONT_RIGHT, SPEAKER_FRONT_CENTRE, SPEAKER_LFE, SPEAKER_BACK_LEFT,
          SPEAKER_BACK_RIGHT, SPEAKER_SIDE_LEFT, SPEAKER_SIDE_RIGHT}},
    };
    for (const auto& l : layouts) {
        ManualDevice device;
        device.format = l.format;
        SetUpPanning(device);
        ASSERT_EQ(device.outputChannels, l.channels) << std::hex << l.format;
        for (int32_t i = 0; i < l.channels; ++i) {
            EXPECT_EQ(device.speakers[i], l.speakers[i]) << std::hex << l.format << " channel " << i;
        }
    }
    ManualDevice eight;
    eight.format = 0x1212;
    SetUpPanning(eight);
    // The arguments are source channels, output channels, source channel and output channel. On
    // eight outputs, left reaches the front left at full gain, the front right not at all and the
    // side left (channel 6) at half; right reaches the centre at 0.707.
    EXPECT_EQ(SpeakerGain(eight, 2, 8, 0, 0), 1.0f);
    EXPECT_EQ(SpeakerGain(eight, 2, 8, 0, 1), 0.0f);
    EXPECT_EQ(SpeakerGain(eight, 2, 8, 1, 2), 0.707f);
    EXPECT_EQ(SpeakerGain(eight, 2, 8, 0, 6), 0.5f);
    EXPECT_EQ(SpeakerGain(eight, 2, 8, 0, 3), 0.0f); // LFE
    // A mono source goes to every output at full gain, the LFE included, unlike the stereo one
    // above.
    EXPECT_EQ(SpeakerGain(eight, 1, 8, 0, 3), 1.0f);
    EXPECT_EQ(SpeakerGain(eight, 2, 1, 0, 0), 0.707f);
    // Three outputs have no stereo mapping, so the gain is zero and the source stays silent there.
    EXPECT_EQ(SpeakerGain(eight, 2, 3, 0, 0), 0.0f);
}

// With no mixing function for 8-byte samples the source is reported and its position does not run
// out: the buffer holds 64 frames, the two blocks ask for 256, and it still counts as playing.
TEST_F(AudioLibraryTest, DoubleBuffersAreReportedAndNeverEnd) {
    static double samples[64] = {};
    int32_t buffer = 0;
    vvalGenBuffers(1, &buffer);
    vvalBufferData(buffer, 0x10012, samples, sizeof samples, 48000);
    const int32_t s = NewSource();
    vvalSourcei(s, AL_BUFFER, buffer);
    vvalSourcePlay(s);
    // The message goes to standard output, so the capture has to begin before the first block is
    // mixed.
    testing::internal::CaptureStdout();
    MixFloat(128);
    MixFloat(128);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("no mixing function for 1 source channels 8 source bytes\n"), std::string::npos);
    EXPECT_EQ(State(s), AL_PLAYING);
}

TEST_F(AudioLibraryTest, PannedMonoSourceAddsItsGainsUntilItsLastFrame) {
    // Every block adds g * v on each channel, up to the frame before the
    // end of the data.
    std::vector<int16_t> samples(300, 8192); // 0.25
    using namespace audiotest;
    const std::vector<uint8_t> image =
        WavImage({{"fmt ", FmtChunk(1, 1, 48000, 16)}, {"data", S16Bytes(samples)}});
    const int32_t buffer = CreateBufferFromWav(image.data(), image.size());
    const int32_t s = NewSource();
    vvalSourcei(s, AL_BUFFER, buffer);
    // Ahead and to the right, so the two gains differ; the check below makes sure of it, since
    // equal gains would hide swapped channels.
    vvalSource3f(s, AL_POSITION, 1.0f, 0.0f, -1.0f);
    vvalSourcePlay(s);
    SourceMixParams expected{};
    // The expected gains come from the same function the spatial test checks, so this test covers
    // how they are applied sample by sample, not the panning itself.
    ComputeSourceMix(*ALContext_GetCurrent()->FindSource(s), *ALContext_GetCurrent(), *g_device, 1.0f,
                     expected, true);
    ASSERT_GT(expected.gains[1], expected.gains[0]);
    std::vector<float> out;
    // The sound ends in the third block of 100 frames. The frames are joined into one run so that
    // the loop below also crosses the block borders, where a lost or repeated frame would show.
    for (int block = 0; block < 4; ++block) {
        const std::vector<float> b = MixFloat(100);
        out.insert(out.end(), b.begin(), b.end());
    }
    for (size_t f = 0; f < 299; ++f) {
        ASSERT_EQ(out[f * 2], expected.gains[0] * 0.25f) << f;
        ASSERT_EQ(out[f * 2 + 1], expected.gains[1] * 0.25f) << f;
    }
    EXPECT_EQ(out[299 * 2], 0.0f);
    EXPECT_EQ(State(s), AL_STOPPED);
}

// Every source format, resampled 44.1 → 48 kHz, against linear
// interpolation in double: each output frame is frame i of the source
// moved toward frame i + 1 by the position's fraction (14 bits), the
// partner of the loop's last frame being its first. Mono goes to every
// output, stereo left to the left speakers and right to the right ones.
// On a stereo device the frames are added straight into the block, on a
// quad device through the conversion scratch. Block lengths that are not
// a multiple of four reach the single-frame ends of every run.
TEST_F(AudioLibraryTest, EveryFormatInterpolatesLinearlyBetweenFrames) {
    struct Case {
        int32_t format;
        int32_t channels;
        int32_t bytes;
        bool looping;
        int32_t device;
    };
    // Each of the six formats is tried on both devices without looping; looping is added for four
    // of them on stereo and one on quad.
    const Case cases[] = {
        {0x1100, 1, 1, false, 0x10011}, {0x1101, 1, 2, false, 0x10011},  {0x1102, 2, 1, false, 0x10011},
        {0x1103, 2, 2, false, 0x10011}, {0x10010, 1, 4, false, 0x10011}, {0x10011, 2, 4, false, 0x10011},
        {0x1101, 1, 2, true, 0x10011},  {0x1102, 2, 1, true, 0x10011},   {0x1103, 2, 2, true, 0x10011},
        {0x10011, 2, 4, true, 0x10011}, {0x1100, 1, 1, false, 0x1206},   {0x1101, 1, 2, false, 0x1206},
        {0x1102, 2, 1, false, 0x1206},  {0x1103, 2, 2, false, 0x1206},   {0x10010, 1, 4, false, 0x1206},
        {0x10011, 2, 4, false, 0x1206}, {0x1103, 2, 2, true, 0x1206},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "format " << std::hex << c.format << (c.looping ? " looping" : "")
                                        << " device " << c.device);
        TearDown();
        StartLibrary(c.device);
        const size_t outputs = static_cast<size_t>(audiotest::g_device->outputChannels);
        // The 404 output frames of a looping case cover about 371 source frames, so a 53-frame
        // loop wraps six times. A plain case reads up to source frame 276 of 400 and stays clear
        // of the end.
        const int32_t frames = c.looping ? 53 : 400;
        // Values spread over the whole range, the extremes included.
        std::vector<double> values(static_cast<size_t>(frames) * c.channels);
        std::vector<uint8_t> data(values.size() * c.bytes);
        // A fixed seed gives the same data on every run, so a failure can be repeated.
        uint32_t seed = 12345;
        for (size_t n = 0; n < values.size(); ++n) {
            seed = seed * 1664525u + 1013904223u;
            // In the 8-bit formats these two samples become the bytes 0 and 255, which are -1.0
            // and 127 / 128.
            const uint32_t r = n == 3 ? 0u : n == 4 ? 0xFFFFFFFFu : seed;
            if (c.bytes == 1) {
                data[n] = static_cast<uint8_t>(r >> 24);
                // 8-bit samples are unsigned with silence at 128, so byte 192 stands for 0.5; the
                // 16-bit ones are signed.
                values[n] = (static_cast<int>(data[n]) - 128) / 128.0;
            } else if (c.bytes == 2) {
                const auto v = static_cast<int16_t>(static_cast<uint16_t>(r >> 16));
                std::memcpy(&data[n * 2], &v, 2);
                values[n] = v / 32768.0;
            } else {
                const float v = static_cast<float>(static_cast<int32_t>(r) / 2147483648.0);
                std::memcpy(&data[n * 4], &v, 4);
                // The expected value is taken after rounding to float, because that is what the
                // mixer reads from the buffer.
                values[n] = v;
            }
        }
        int32_t buffer = 0;
        vvalGenBuffers(1, &buffer);
        vvalBufferData(buffer, c.format, data.data(), static_cast<int32_t>(data.size()), 44100);
        const int32_t s = NewSource();
        // Panning would scale the channels by position; with it off, the outputs can be compared
        // with the source values directly.
        vvalSourcei(s, AL_NO_PANNING, 1);
        vvalSourcei(s, AL_BUFFER, buffer);
        vvalSourcei(s, AL_LOOPING, c.looping ? 1 : 0);
        vvalSourcePlay(s);
        // 301 leaves one frame over after groups of four, and the 103 below leaves three. The
        // second block must also carry on from the fraction where the first one stopped, since k
        // runs on across both.
        std::vector<float> out = MixFloat(301);
        if (c.looping) {
            const std::vector<float> more = MixFloat(103);
            out.insert(out.end(), more.begin(), more.end());
        }
        // The division drops the remainder: 15052.8 becomes 15052. The expectation has to use the
        // same cut step, because with the exact ratio the position would be off by about 0.015
        // frame at output frame 300, far beyond the tolerance.
        const uint64_t step = 44100ull * 16384 / 48000;
        for (size_t k = 0; k < out.size() / outputs; ++k) {
            // For k = 2, q is 30104: source frame 1 with 13720 / 16384 = 0.837 of the way to frame
            // 2.
            const uint64_t q = k * step;
            const size_t i = static_cast<size_t>(q >> 14) % static_cast<size_t>(frames);
            const size_t next = (i + 1) % static_cast<size_t>(frames);
            const double u = static_cast<double>(q & 16383) / 16384.0;
            for (size_t ch = 0; ch < outputs; ++ch) {
                // Even outputs are the left speakers and odd ones the right, on the quad device
                // too, so the remainder picks the stereo side.
                const size_t from = c.channels == 1 ? 0 : ch % 2;
                const double a = values[i * c.channels + from];
                const double b = values[next * c.channels + from];
                ASSERT_NEAR(out[k * outputs + ch], a + (b - a) * u, 1e-6)
                    << "frame " << k << " channel " << ch;
            }
        }
    }
}

// Each rendered block is recorded with its output, frames, channels and
// sample width until the next advance; the list grows past its first
// capacity without losing records, and the highest count stays.
TEST_F(AudioLibraryTest, MixBlockRecordsListTheBlocksSinceTheLastAdvance) {
    using audiotest::g_device;
    // The highest count outlives a library restart, and tests run earlier in this process may have
    // raised it, so the checks below compare against the larger of this value and 7.
    int32_t before = 0;
    VVAL_GetMixBlockRecords(nullptr, 0, &before);
    for (const int32_t format : {0x10011, 0x1103}) {
        TearDown();
        StartLibrary(format);
        // Clears the list, so that the records counted below come from this test's own blocks.
        AdvanceSources(*g_device, 1);
        EXPECT_EQ(VVAL_GetMixBlockRecords(nullptr, 0, nullptr), 0);
        std::vector<std::vector<float>> blocks(7, std::vector<float>(64));
        for (size_t n = 0; n < blocks.size(); ++n) {
            // Every block has its own memory and its own length, 1 to 7 frames, so pointer and
            // frame count together show that the records keep the order of mixing.
            MixSources(*g_device, blocks[n].data(), static_cast<int32_t>(n + 1), true);
        }
        MixBlockRecord records[8] = {};
        int32_t highest = 0;
        ASSERT_EQ(VVAL_GetMixBlockRecords(records, 8, &highest), 7);
        EXPECT_EQ(highest, std::max(before, 7));
        for (int32_t n = 0; n < 7; ++n) {
            EXPECT_EQ(records[n].out, blocks[static_cast<size_t>(n)].data()) << n;
            EXPECT_EQ(records[n].frames, n + 1) << n;
            EXPECT_EQ(records[n].channels, 2) << n;
            // The sample width follows the device format, not the float vectors that merely
            // provide the memory here.
            EXPECT_EQ(records[n].bytesPerSample, format == 0x1103 ? 2 : 4) << n;
        }
        // A short copy takes the first ones and still gives the count.
        MixBlockRecord first[2] = {};
        EXPECT_EQ(VVAL_GetMixBlockRecords(first, 2, nullptr), 7);
        EXPECT_EQ(first[1].frames, 2);
        AdvanceSources(*g_device, 7);
        EXPECT_EQ(VVAL_GetMixBlockRecords(nullptr, 0, &highest), 0);
        EXPECT_EQ(highest, std::max(before, 7));
    }
}

// The layout text moves the ring's speakers to the given angles and sorts
// the ring; bad pairs are logged and skipped, and speakers the ring lacks
// change nothing. Without a layout setting the device keeps its ring.
TEST(AudioSpatialTest, SpeakerLayoutTextMovesAndSortsTheRing) {
    // The ring is kept in rising angle, with left negative and right positive. In the table below
    // 4 is back left, 0 front left, 1 front right and 5 back right.
    const SpeakerRing quad = {
        4,
        {SPEAKER_BACK_LEFT, SPEAKER_FRONT_LEFT, SPEAKER_FRONT_RIGHT, SPEAKER_BACK_RIGHT},
        {-135, -45, 45, 135},
        false};
    const struct {
        const char* text;
        int32_t speakers[4];
        float degrees[4];
        const char* log;
    } cases[] = {
        {"", {4, 0, 1, 5}, {-135, -45, 45, 135}, ""},
        {"fl=-30, front-right=30", {4, 0, 1, 5}, {-135, -30, 30, 135}, ""},
        // Swapping the fronts sorts them into each other's places.
        {" fl = 60 ,fr=-60", {4, 1, 0, 5}, {-135, -60, 60, 135}, ""},
        {"bl=180,br=-180", {5, 0, 1, 4}, {-180, -45, 45, 180}, ""},
        {"up=10,fl=-20", {4, 0, 1, 5}, {-135, -20, 45, 135}, "3:Unknown speaker for layout: \"up\"\n"},
        {"fl=181,fr=-200,bl=-30",
         {0, 4, 1, 5},
         {-45, -30, 45, 135},
         "3:Invalid angle for speaker \"fl\": 181\n3:Invalid angle for speaker \"fr\": -200\n"},
        // A speaker the ring lacks, an angle that is no number and an
        // empty pair change nothing.
        {"fc=0,fl=ten,,br=100", {4, 0, 1, 5}, {-135, -45, 45, 100}, ""},
    };
    const VVALLoggingHook hook = {audiotest::CaptureLog};
    ASSERT_EQ(VVAL_SetLoggingHook(&hook), VVAL_OK);
    for (const auto& c : cases) {
        audiotest::TakeLog();
        // Each case starts from a fresh copy, as parsing changes the ring in place.
        SpeakerRing ring = quad;
        ParseSpeakerLayout(c.text, ring);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(ring.speakers[i], c.speakers[i]) << c.text << " place " << i;
            EXPECT_EQ(ring.degrees[i], c.degrees[i]) << c.text << " place " << i;
        }
        EXPECT_EQ(audiotest::TakeLog(), c.log) << c.text;
    }
    // The hook is a local of this test, so it is taken out before the test returns and later tests
    // log as usual.
    VVAL_SetLoggingHook(nullptr);
    EXPECT_STREQ(LookUpSettingText("layout", ""), "");
}

// A gain change ramps every channel of the source over the whole next
// block, from the old gain to the new one; the block after adds the new
// gain throughout.
TEST_F(AudioLibraryTest, GainChangeRampsEveryChannelOverTheNextBlock) {
    // Both channel counts run because a mono source feeds its one value to two outputs, while a
    // stereo source must ramp two different ones in step.
    for (const uint32_t channels : {1u, 2u}) {
        SCOPED_TRACE(testing::Message() << channels << " channels");
        TearDown();
        StartLibrary(0x10011);
        // Mono 0.25; stereo 0.25 left and -0.5 right.
        std::vector<int16_t> samples;
        for (int i = 0; i < 400; ++i) {
            samples.push_back(8192);
            if (channels == 2) {
                samples.push_back(-16384);
            }
        }
        const WavSource wav = PlayWav(samples, channels, 48000);
        const float left = 0.25f;
        const float right = channels == 2 ? -0.5f : 0.25f;
        // This block plays at the initial gain of 1, giving the ramp a settled value to start
        // from.
        const std::vector<float> before = MixFloat(100);
        EXPECT_EQ(before[0], left);
        EXPECT_EQ(before[1], right);
        vvalSourcef(wav.source, AL_GAIN, 0.5f);
        const std::vector<float> ramp = MixFloat(100);
        const std::vector<float> after = MixFloat(100);
        // The step is -0.005 per frame. Frame 50 has gain 0.75, so left is 0.1875; frame 99 has
        // 0.505, and the new gain of 0.5 is first met in the next block.
        const float inc = (0.5f - 1.0f) / 100.0f;
        for (int i = 0; i < 100; ++i) {
            // The gain is the start plus i steps, not a running sum, which would collect rounding
            // errors and fail the exact comparison.
            const float gain = 1.0f + static_cast<float>(i) * inc;
            ASSERT_EQ(ramp[2 * i], gain * left) << i;
            ASSERT_EQ(ramp[2 * i + 1], gain * right) << i;
            ASSERT_EQ(after[2 * i], 0.5f * left) << i;
            ASSERT_EQ(after[2 * i + 1], 0.5f * right) << i;
        }
    }
}

// Sources that follow a leader (sync source) leave the pending state
// together, in one mixing pass, once every one of them has data; the leader
// never starts by itself, and a stopped member no longer holds the rest.
TEST_F(AudioLibraryTest, SyncLeaderStartsWithItsFollowersOnceAllHaveData) {
    const std::vector<uint8_t> image =
        audiotest::WavImage({{"fmt ", audiotest::FmtChunk(1, 1, 48000, 16)},
                             {"data", audiotest::S16Bytes(std::vector<int16_t>(4800, 1000))}});
    const int32_t buffer = CreateBufferFromWav(image.data(), image.size());
    struct Case {
        const char* name;
        bool stopLast; // the member without data is stopped instead of fed
    };
    for (const Case& c : {Case{"fed", false}, Case{"stopped", true}}) {
        SCOPED_TRACE(c.name);
        const int32_t sources[3] = {NewSource(), NewSource(), NewSource()};
        for (int32_t s : sources) {
            vvalSourcei(s, AL_NO_PANNING, 1);
            // The leader is given itself as leader as well; that is stored as having none, which
            // is why it reads back -1 below.
            vvalSourcei(s, AL_SYNC_LEADER, sources[0]);
        }
        vvalSourcei(sources[0], AL_BUFFER, buffer);
        vvalSourcei(sources[1], AL_BUFFER, buffer);
        int32_t leader = 0;
        vvalGetSourcei(sources[0], AL_SYNC_LEADER, &leader);
        EXPECT_EQ(leader, -1);
        vvalGetSourcei(sources[2], AL_SYNC_LEADER, &leader);
        EXPECT_EQ(leader, sources[0]);
        // An id with no source behind it is refused with an error, and reading the error here also
        // clears it.
        vvalSourcei(sources[2], AL_SYNC_LEADER, 9999);
        EXPECT_EQ(vvalGetError(), AL_INVALID_VALUE);

        vvalSourcePlayv(3, sources);
        // Two members have data but the third has none, so this pass must leave all three pending,
        // the leader included.
        MixFloat(64);
        for (int32_t s : sources) {
            EXPECT_EQ(State(s), AL_PENDING);
        }
        if (c.stopLast) {
            vvalSourceForceStop(sources[2]);
        } else {
            // Queueing a buffer counts as having data just as a buffer set directly does.
            vvalSourceQueueBuffers(sources[2], 1, &buffer);
        }
        // One pass has to start the whole group; if members started in different passes they would
        // be a block apart.
        MixFloat(64);
        EXPECT_EQ(State(sources[0]), AL_PLAYING);
        EXPECT_EQ(State(sources[1]), AL_PLAYING);
        EXPECT_EQ(State(sources[2]), c.stopLast ? AL_STOPPED : AL_PLAYING);

        // The debug records name each source's leader; capacity bounds them.
        VVALSourceDebugInfo records[3] = {};
        int32_t written = 0;
        ASSERT_EQ(VVAL_EngineGetDebugInfo(records, 3, &written), VVAL_OK);
        // The stopped source gets no record, so that case lists two.
        ASSERT_EQ(written, c.stopLast ? 2 : 3);
        EXPECT_EQ(records[0].source, sources[0]);
        EXPECT_EQ(records[0].syncSource, -1);
        EXPECT_EQ(records[1].syncSource, sources[0]);
        EXPECT_EQ(records[1].state, 2);
        EXPECT_EQ(records[1].buffer, buffer);
        EXPECT_STREQ(records[1].bufferName, "none");
        EXPECT_EQ(records[1].gain, 65535);
        ASSERT_EQ(VVAL_EngineGetDebugInfo(records, 1, &written), VVAL_OK);
        EXPECT_EQ(written, 1);
        // Removing the three sources keeps them out of the debug records that the second case
        // counts.
        vvalSourceForceStopv(3, sources);
        vvalDeleteSources(3, sources);
    }
}
