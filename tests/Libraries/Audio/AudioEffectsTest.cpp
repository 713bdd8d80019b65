// The audio effects: their DSP on blocks made here, their parameter clamps
// and ramps, and the bus slots and effect registry of a running library.
#include <cmath>
#include <functional>
#include <limits>

#include "AudioTestSupport.h"
#include "Libraries/Audio/VVALEffects.h"

using audiotest::AudioLibraryTest;

namespace {

// The default format for Make. Its rate has to agree with the 48000 written into Sine, or the
// filter and delay figures below no longer hold.
constexpr DeviceFormat kStereo48k{48000, 2};

// The factory gets a bare pointer and no count, so the vector must hold every value the kind
// reads. Value 0 is the bypass switch, and an unknown type gives a null pointer.
std::shared_ptr<AudioEffect> Make(int32_t type, std::vector<double> parameters,
                                  DeviceFormat format = kStereo48k) {
    return CreateAudioEffect(type, parameters.data(), format);
}

// frames of a sine of the given frequency at 48 kHz on every channel.
std::vector<float> Sine(double hz, int32_t frames, int32_t channels, float level = 0.5f) {
    std::vector<float> v(static_cast<size_t>(frames) * static_cast<size_t>(channels));
    for (int32_t f = 0; f < frames; ++f) {
        for (int32_t c = 0; c < channels; ++c) {
            v[static_cast<size_t>(f * channels + c)] =
                level * static_cast<float>(std::sin(2 * M_PI * hz * f / 48000));
        }
    }
    return v;
}

// RMS of channel 0 over the second half of an interleaved block.
double Rms(const std::vector<float>& v, int32_t channels) {
    // The first half is skipped so that a filter's or compressor's start-up does not count. With
    // 4,800 frames the sum runs over frames 2,400 to 4,799, which is five whole cycles of a 100 Hz
    // sine.
    const size_t frames = v.size() / static_cast<size_t>(channels);
    double sum = 0;
    for (size_t f = frames / 2; f < frames; ++f) {
        sum += v[f * static_cast<size_t>(channels)] * v[f * static_cast<size_t>(channels)];
    }
    return std::sqrt(sum / static_cast<double>(frames - frames / 2));
}

// The block is taken by value, so the caller's input stays intact for comparison. The effect keeps
// its state, so a second call with the same effect continues the stream where the first one ended.
std::vector<float> Processed(AudioEffect& effect, std::vector<float> block, int32_t channels) {
    effect.Process(block.data(), channels, static_cast<int32_t>(block.size()) / channels);
    return block;
}

} // namespace

// The DSP behaviours, one case each.
TEST(AudioEffectsTest, DspTable) {
    // Each check returns void because the ASSERT macros need that. A failed ASSERT leaves only its
    // own lambda, and the later cases still run.
    const struct {
        const char* name;
        std::function<void()> check;
    } cases[] = {
        {"LPF2 at 500 Hz cuts 10 kHz far more than 100 Hz",
         [] {
             const double low = Rms(Processed(*Make(kEffectLPF2, {0, 500, 1}), Sine(100, 4800, 2), 2), 2);
             // 10 kHz is 20 times the cutoff, and a second-order low-pass falls with the square of
             // that ratio, to about 1/400 or 0.0025. That is well under the 0.01 allowed.
             const double high = Rms(Processed(*Make(kEffectLPF2, {0, 500, 1}), Sine(10000, 4800, 2), 2), 2);
             const double in = Rms(Sine(100, 4800, 2), 2);
             EXPECT_GT(low, 0.9 * in);
             EXPECT_LT(high, 0.01 * in);
         }},
        {"HPF2 at 1500 Hz cuts 100 Hz far more than 10 kHz",
         [] {
             const double low = Rms(Processed(*Make(kEffectHPF2, {0, 1500, 1}), Sine(100, 4800, 2), 2), 2);
             const double high = Rms(Processed(*Make(kEffectHPF2, {0, 1500, 1}), Sine(10000, 4800, 2), 2), 2);
             // 100 Hz is 1/15 of the cutoff, so a second-order high-pass leaves about 1/225 or
             // 0.0044 of it. The limit is taken against the 10 kHz output, not against the input.
             EXPECT_LT(low, 0.01 * high);
         }},
        {"peak and shelves at gain 1 are transparent",
         [] {
             for (const int32_t type : {kEffectPeakEQ, kEffectHiShelf, kEffectLoShelf}) {
                 const std::vector<float> in = Sine(700, 960, 2);
                 // The values are bypass, frequency, Q and linear gain. At gain 1 the filter's two
                 // halves cancel, and the tolerance leaves room for rounding alone.
                 const std::vector<float> out = Processed(*Make(type, {0, 1000, 2, 1}), in, 2);
                 for (size_t i = 0; i < in.size(); ++i) {
                     ASSERT_NEAR(out[i], in[i], 1e-6) << type << " at " << i;
                 }
             }
         }},
        {"a peak at +12 dB raises its band",
         [] {
             const double in = Rms(Sine(1000, 4800, 2), 2);
             const double out =
                 Rms(Processed(*Make(kEffectPeakEQ, {0, 1000, 1, 4}), Sine(1000, 4800, 2), 2), 2);
             // The gain is linear: 20 * log10(4) is about 12 dB. The sine sits exactly on the
             // centre frequency, where the peak reaches its full gain.
             EXPECT_NEAR(out / in, 4.0, 0.05);
         }},
        {"delay time 0 is one frame",
         [] {
             std::vector<float> impulse(2 * 8, 0.0f);
             impulse[0] = impulse[1] = 1.0f;
             const std::vector<float> out = Processed(*Make(kEffectDelay, {0, 0, 0, 1}), impulse, 2);
             // With the last value, the mix, at 1 only the delayed signal is heard, so frame 0 is
             // silent. The impulse comes back in frame 1, samples 2 and 3, and with feedback 0
             // nothing follows in frame 2.
             EXPECT_EQ(out[0], 0.0f);
             EXPECT_EQ(out[2], 1.0f);
             EXPECT_EQ(out[3], 1.0f);
             EXPECT_EQ(out[4], 0.0f);
         }},
        {"delay feedback 1 repeats without decay; bypass gives the dry input",
         [] {
             // 0.0625 s is 3,000 frames; the write lands one frame later.
             auto delay = Make(kEffectDelay, {0, 0.0625, 1, 1});
             // 9,100 frames are just enough to hold the third echo at frame 9,003.
             std::vector<float> impulse(2 * 9100, 0.0f);
             impulse[0] = 1.0f;
             const std::vector<float> out = Processed(*delay, impulse, 2);
             // Each trip through the line takes 3,001 frames, so the echoes fall at 3,001, 6,002
             // and 9,003. Exact equality shows that feedback 1 loses nothing on the way round.
             EXPECT_EQ(out[3001 * 2], 1.0f);
             EXPECT_EQ(out[6002 * 2], 1.0f);
             EXPECT_EQ(out[9003 * 2], 1.0f);
             // Only the left channel got the impulse, so a sound here would mean that the channels
             // share a line.
             EXPECT_EQ(out[9003 * 2 + 1], 0.0f);
             // The impulse is still circulating in the line at this point, yet the bypassed output
             // has to equal the dry block bit for bit.
             delay->SetParameter(0, 1);
             const std::vector<float> dry = Sine(300, 100, 2);
             EXPECT_EQ(Processed(*delay, dry, 2), dry);
         }},
        {"bitcrusher resolution 2 maps positives to {0,1}, negatives to {-1,-0.5,0}",
         [] {
             std::vector<float> in;
             // 41 mono values from -1 to 1 in steps of 0.05. With factor 1 each one is quantised
             // by itself, so out[i] belongs to in[i].
             for (int i = -20; i <= 20; ++i) {
                 in.push_back(static_cast<float>(i) / 20.0f);
             }
             const std::vector<float> out = Processed(*Make(kEffectBitcrusher, {0, 1, 1, 2, 1}), in, 1);
             for (size_t i = 0; i < in.size(); ++i) {
                 // The signs have different steps, as in a signed two-bit range of -2 to 1 with
                 // each side scaled to full level: -1/2 gives -0.5 and 1/1 gives 1. Zero is
                 // checked with the negatives.
                 if (in[i] > 0) {
                     EXPECT_TRUE(out[i] == 0.0f || out[i] == 1.0f) << in[i] << " -> " << out[i];
                 } else {
                     EXPECT_TRUE(out[i] == 0.0f || out[i] == -0.5f || out[i] == -1.0f)
                         << in[i] << " -> " << out[i];
                 }
             }
             EXPECT_EQ(out.back(), 1.0f);
             EXPECT_EQ(out.front(), -1.0f);
         }},
        {"bitcrusher factor 4 holds each input for 4 frames",
         [] {
             std::vector<float> in;
             for (int i = 0; i < 12; ++i) {
                 in.push_back(static_cast<float>(i) / 16.0f);
             }
             const std::vector<float> out = Processed(*Make(kEffectBitcrusher, {0, 1, 4, 16, 1}), in, 1);
             for (size_t i = 0; i < in.size(); ++i) {
                 // The integer division finds the first frame of each group: for i = 6, 6 / 4 * 4
                 // is 4, so in[4] = 0.25 is expected. The tolerance covers resolution 16, whose
                 // step is about 0.00003.
                 EXPECT_NEAR(out[i], in[i / 4 * 4], 1e-4) << i;
             }
         }},
        {"compressor ratio 1 is neutral",
         [] {
             // The sine is far above the threshold of 0.001, so the compressor is engaged and only
             // the ratio of 1 keeps the level unchanged.
             const std::vector<float> in = Sine(440, 4800, 2, 1.0f);
             const std::vector<float> out =
                 Processed(*Make(kEffectCompressor, {0, 1, 0.001, 1, 0.001, 0.01, 1}), in, 2);
             for (size_t i = 0; i < in.size(); ++i) {
                 ASSERT_NEAR(out[i], in[i], 1e-6) << i;
             }
         }},
        {"compressor ratio 4 under a low threshold reduces a loud signal",
         [] {
             const std::vector<float> in = Sine(440, 9600, 2, 1.0f);
             const std::vector<float> out =
                 Processed(*Make(kEffectCompressor, {0, 1, 0.1, 4, 0.001, 0.25, 1}), in, 2);
             // A full-level peak is 20 dB over the threshold of 0.1. Ratio 4 leaves 5 dB of that,
             // a cut of 15 dB or about 0.18 of the level, so a limit of 0.5 leaves ample room.
             EXPECT_LT(Rms(out, 2), 0.5 * Rms(in, 2));
         }},
        {"a square tremolo at intensity 1 gates half the time",
         [] {
             // One second at 5 Hz is five cycles of 9,600 frames, each half open and half shut,
             // which gives 24,000 frames of both. The margin of 300 allows about 30 frames for
             // each of the ten edges.
             const std::vector<float> ones(48000, 1.0f);
             const std::vector<float> out = Processed(*Make(kEffectTremolo, {0, 5, 1, 0, 3}), ones, 1);
             size_t off = 0;
             size_t on = 0;
             for (const float v : out) {
                 off += v == 0.0f;
                 on += v == 1.0f;
             }
             EXPECT_NEAR(static_cast<double>(off), 24000.0, 300.0);
             EXPECT_NEAR(static_cast<double>(on), 24000.0, 300.0);
         }},
        {"tremolo intensity 0 passes the input",
         [] {
             const std::vector<float> in = Sine(300, 960, 2);
             EXPECT_EQ(Processed(*Make(kEffectTremolo, {0, 5, 0, 0, 2}), in, 2), in);
         }},
        {"a 2-channel reverb leaves channels 2-5 of a 6-channel block",
         [] {
             const std::vector<float> in = Sine(500, 4800, 6);
             // The effect is made for the two-channel default format but is handed six interleaved
             // channels, so it must step over the four it does not own.
             const std::vector<float> out = Processed(*Make(kEffectReverb1, {0, 0.7, 0.1, 1}), in, 6);
             bool wet = false;
             for (size_t i = 0; i < in.size(); ++i) {
                 if (i % 6 >= 2) {
                     ASSERT_EQ(out[i], in[i]) << i;
                 } else {
                     // One changed sample is enough. Without this flag a reverb that did nothing
                     // at all would pass the case.
                     wet = wet || out[i] != in[i];
                 }
             }
             EXPECT_TRUE(wet);
         }},
        {"gain 2 doubles the level",
         [] {
             const std::vector<float> in = Sine(300, 96, 2, 0.25f);
             const std::vector<float> out = Processed(*Make(kEffectGain, {0, 2}), in, 2);
             for (size_t i = 0; i < in.size(); ++i) {
                 ASSERT_FLOAT_EQ(out[i], 2 * in[i]) << i;
             }
         }},
        {"a gain block equals the same frames processed one at a time",
         [] {
             for (const double gain : {0.3, 1.7, 0.0}) {
                 const std::vector<float> in = Sine(300, 64, 2);
                 auto whole = Make(kEffectGain, {0, gain});
                 auto single = Make(kEffectGain, {0, gain});
                 std::vector<float> byFrame = in;
                 for (size_t f = 0; f < 64; ++f) {
                     // Each call handles one stereo frame, so whatever the effect carries between
                     // frames must survive the end of a call. The comparison is exact: block size
                     // may not alter even the last bit.
                     single->Process(byFrame.data() + 2 * f, 2, 1);
                 }
                 EXPECT_EQ(Processed(*whole, in, 2), byFrame) << gain;
             }
         }},
        {"a bypassed filter runs its memory on the dry input",
         [] {
             const std::vector<float> in = Sine(5000, 960, 1);
             auto reference = Make(kEffectLPF2, {0, 500, 1}, {48000, 1});
             // Same filter as the reference, but it starts bypassed.
             auto switched = Make(kEffectLPF2, {1, 500, 1}, {48000, 1});
             const std::vector<float> head(in.begin(), in.begin() + 480);
             const std::vector<float> tail(in.begin() + 480, in.end());
             // The result is dropped on purpose; the call only moves the reference's memory on to
             // frame 480.
             Processed(*reference, head, 1);
             EXPECT_EQ(Processed(*switched, head, 1), head);
             switched->SetParameter(0, 0);
             // The tails match only if the bypassed filter kept feeding its memory. With a stale
             // or empty memory the first samples after the switch would differ, heard as a click.
             EXPECT_EQ(Processed(*switched, tail, 1), Processed(*reference, tail, 1));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.check();
    }
}

// Set spreads the change over 720 frames, 15 ms at 48 kHz, so each step adds 1/720 and frame 360
// stands at 0.5. The added steps may leave a rounding error, hence the tolerance up to frame 720.
// The next Step returns the exact target and clears the step size.
TEST(AudioEffectsTest, RampReachesItsTargetAtFrame721) {
    ParameterRamp ramp(0.0);
    ramp.Set(1.0);
    for (int frame = 1; frame <= 720; ++frame) {
        ramp.Step();
        if (frame == 360) {
            EXPECT_NEAR(ramp.current, 0.5f, 1e-4);
        }
    }
    EXPECT_NEAR(ramp.current, 1.0f, 1e-4);
    EXPECT_EQ(ramp.framesLeft, 0);
    EXPECT_EQ(ramp.Step(), 1.0f) << "frame 721";
    EXPECT_EQ(ramp.step, 0.0f);
}

TEST(AudioEffectsTest, ParameterClampsAndBypass) {
    // The cast is unchecked, so it may only be used on the filter kinds. Here 30000 is held to
    // 21600, which is 0.45 of the 48000 rate, and Q 0.5 is raised to 1.
    auto lpf = std::static_pointer_cast<BiquadEffect>(Make(kEffectLPF2, {0, 30000, 0.5}));
    EXPECT_EQ(lpf->Frequency(), 21600.0);
    EXPECT_EQ(lpf->Q(), 1.0);
    // The rows run in order on one filter, so each expects what the earlier rows left behind: the
    // Q rows still see the frequency of 1000. A NaN lands on the lower limit, 10 for frequency and
    // 1 for Q.
    const struct {
        int32_t index;
        double value;
        double frequency, q;
    } cases[] = {
        {1, 5, 10, 1},       {1, std::nan(""), 10, 1},   {1, 1000, 1000, 1},
        {2, 500, 1000, 100}, {2, std::nan(""), 1000, 1},
    };
    for (const auto& c : cases) {
        lpf->SetParameter(c.index, c.value);
        EXPECT_EQ(lpf->Frequency(), c.frequency) << c.index << " " << c.value;
        EXPECT_EQ(lpf->Q(), c.q) << c.index << " " << c.value;
    }
    auto peak = std::static_pointer_cast<BiquadEffect>(Make(kEffectPeakEQ, {0, 1000, 1, -5}));
    // A negative gain is raised to a tiny positive floor, not to zero.
    EXPECT_EQ(peak->Gain(), 0.000001);
    // The switch takes a fraction such as 0.25 as on, while a negative value or NaN counts as off.
    lpf->SetParameter(0, 0.25);
    EXPECT_TRUE(lpf->Bypassed());
    lpf->SetParameter(0, -3);
    EXPECT_FALSE(lpf->Bypassed());
    lpf->SetParameter(0, std::nan(""));
    EXPECT_FALSE(lpf->Bypassed());
    // The stored frequency keeps its value over a device change.
    lpf->SetParameter(1, 30000);
    // 0.45 of the new rate would be 9922.5, but the getter must go on reporting the stored 21600.
    lpf->OnDeviceChange({22050, 2});
    EXPECT_EQ(lpf->Frequency(), 21600.0);
    // Types past the last kind and below zero give null instead of an effect.
    EXPECT_EQ(Make(12, {0, 0, 0, 0, 0, 0, 0, 0}), nullptr);
    EXPECT_EQ(Make(-1, {0}), nullptr);
}

TEST(AudioEffectsTest, FiltersWithoutADevicePassTheSignal) {
    const std::vector<float> in = Sine(300, 96, 2);
    for (const int32_t type : {kEffectLPF2, kEffectHPF2, kEffectPeakEQ, kEffectHiShelf, kEffectLoShelf}) {
        // Gain 2 would alter the signal in the peak and shelf kinds if a device were present. With
        // rate 0 no filter can be worked out, so the block must come back unchanged.
        EXPECT_EQ(Processed(*Make(type, {0, 500, 1, 2}, {0, 0}), in, 2), in) << type;
    }
    // Nor do the rate-bound kinds fail without one.
    for (const int32_t type : {kEffectDelay, kEffectTremolo, kEffectCompressor, kEffectReverb1}) {
        const std::vector<float> out =
            Processed(*Make(type, {0, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5}, {0, 0}), in, 2);
        for (const float v : out) {
            // The output may differ from the input here, but a division by the zero rate must not
            // let infinities or NaNs into the mix.
            ASSERT_TRUE(std::isfinite(v)) << type;
        }
    }
}

TEST(AudioEffectsTest, EQChainsItsBandsAndDoesNotKeepThemAlive) {
    auto eq = std::static_pointer_cast<EQEffect>(Make(kEffectEQ, {0}));
    auto gain = Make(kEffectGain, {0, 0.5});
    // Despite its name this is a plain gain of 3.
    auto crusher = Make(kEffectGain, {0, 3});
    eq->SetSubEffect(0, gain);
    eq->SetSubEffect(7, crusher);
    eq->SetSubEffect(8, gain); // outside 0..7: nothing
    const std::vector<float> in = Sine(300, 96, 2, 0.25f);
    std::vector<float> out = Processed(*eq, in, 2);
    for (size_t i = 0; i < in.size(); ++i) {
        // The bands run in series, so 0.5 * 3 gives 1.5. Had index 8 been accepted, a second 0.5
        // would make it 0.75.
        ASSERT_FLOAT_EQ(out[i], in[i] * 1.5f) << i;
    }
    eq->SetParameter(0, 1);
    EXPECT_EQ(Processed(*eq, in, 2), in) << "bypassed: the dry block";
    eq->SetParameter(0, 0);
    // These two pointers are what keeps the bands alive, because the EQ does not own them. After
    // the resets it must skip the dead bands; if it did hold them, the output would still be 1.5
    // times the input.
    gain.reset();
    crusher.reset();
    EXPECT_EQ(Processed(*eq, in, 2), in) << "every band gone";
}

// The bus slots inside the mixing pass, and the registry's entry points.
TEST_F(AudioLibraryTest, BusSlotsRunTheirEffectsBeforeTheGain) {
    std::vector<int16_t> samples(256, 8192); // 0.25
    // The four mixes below take 8 frames each, 32 in all, so the 256 samples do not run out.
    const audiotest::WavSource wav = audiotest::PlayWav(samples, 1, 48000);
    const double half[] = {0, 0.5};
    int32_t effect = -1;
    ASSERT_EQ(VVAL_EffectCreate(kEffectGain, half, 2, &effect), VVAL_OK);
    EXPECT_GT(effect, 0) << "the main bus's gain stage took an earlier id";
    ASSERT_EQ(VVAL_BusSetEffect(0, 3, effect), VVAL_OK);
    ASSERT_EQ(VVAL_BusSetParameter(0, 1, 0.5), VVAL_OK);
    // The slot's effect and the bus gain multiply: 0.25 * 0.5 * 0.5 is 0.0625.
    EXPECT_FLOAT_EQ(MixFloat(8)[4], 0.0625f);
    // Registry release: the slot keeps the effect running.
    EXPECT_EQ(VVAL_EffectDestroy(effect), VVAL_OK);
    EXPECT_FLOAT_EQ(MixFloat(8)[4], 0.0625f);
    int32_t id = -7;
    // The slot still reports the id after the registry has dropped it, although the next call can
    // no longer reach the effect by that id. Starting from -7 shows that the value was really
    // written.
    ASSERT_EQ(VVAL_BusGetEffect(0, 3, &id), VVAL_OK);
    EXPECT_EQ(id, effect);
    EXPECT_EQ(VVAL_EffectSetParameter(effect, 1, 1.0), VVAL_UNKNOWN_ID);
    // A bypassed main bus skips its slots and its gain.
    ASSERT_EQ(VVAL_BusSetParameter(0, 0, 1), VVAL_OK);
    EXPECT_FLOAT_EQ(MixFloat(8)[4], 0.25f);
    ASSERT_EQ(VVAL_BusSetParameter(0, 0, 0), VVAL_OK);
    ASSERT_EQ(VVAL_BusClearEffect(0, 3), VVAL_OK);
    // With the slot empty only the bus gain is left: 0.25 * 0.5 is 0.125.
    EXPECT_FLOAT_EQ(MixFloat(8)[4], 0.125f);

    // A game bus without emitters passes its signal on unprocessed.
    int32_t bus = -1;
    ASSERT_EQ(VVAL_BusCreate(&bus), VVAL_OK);
    ASSERT_EQ(VVAL_EffectCreate(kEffectGain, half, 2, &effect), VVAL_OK);
    ASSERT_EQ(VVAL_BusSetEffect(bus, 0, effect), VVAL_OK);
    ASSERT_EQ(VVAL_EffectSetParameter(effect, 1, 0.0), VVAL_OK);
    ASSERT_EQ(VVAL_BusGetEffect(bus, 0, &id), VVAL_OK);
    EXPECT_EQ(id, effect);
    // Reading a slot past the last one is no error; it answers -1, just like an empty slot.
    ASSERT_EQ(VVAL_BusGetEffect(bus, 9, &id), VVAL_OK);
    EXPECT_EQ(id, -1);
    EXPECT_EQ(VVAL_BusDestroy(bus), VVAL_OK);
}

TEST_F(AudioLibraryTest, BusSlotAndEffectRefusals) {
    // Static, so that the lambdas below can use the array without capturing it.
    static const double gain[] = {0, 1};
    int32_t effect = -1;
    ASSERT_EQ(VVAL_EffectCreate(kEffectGain, gain, 2, &effect), VVAL_OK);
    // A null message means that only the status is checked. The rows also fix an asymmetry in
    // clearing: slot 8 is out of range, whereas slot -1 is refused as if it were an empty slot.
    const struct {
        std::function<int32_t()> call;
        int32_t status;
        const char* message;
    } cases[] = {
        {[] { return VVAL_BusClearEffect(0, 8); }, VVAL_OUT_OF_RANGE,
         "Attempted to clear a non-existent effect slot\n"},
        {[] { return VVAL_BusClearEffect(0, 3); }, VVAL_NOT_ALLOWED,
         "Attempted to clear an empty bus slot\n"},
        {[] { return VVAL_BusClearEffect(0, -1); }, VVAL_NOT_ALLOWED,
         "Attempted to clear an empty bus slot\n"},
        {[] { return VVAL_BusClearEffect(5, 0); }, VVAL_UNKNOWN_ID,
         "Handle did not map to an existing audio bus\n"},
        {[=] { return VVAL_BusSetEffect(5, 0, effect); }, VVAL_UNKNOWN_ID,
         "Handle did not map to an existing audio bus\n"},
        {[] { return VVAL_BusSetEffect(0, 0, 9999); }, VVAL_UNKNOWN_ID,
         "Handle did not map to an existing audio effect\n"},
        {[] { return VVAL_EffectSetParameter(9999, 1, 0); }, VVAL_UNKNOWN_ID,
         "Handle did not map to an existing audio effect\n"},
        {[] { return VVAL_EffectSetSubEffect(9999, 0, 0); }, VVAL_UNKNOWN_ID,
         "Handle did not map to an existing audio effect\n"},
        {[=] { return VVAL_EffectSetSubEffect(effect, 0, effect); }, VVAL_NOT_ALLOWED, nullptr},
        {[] {
             int32_t id;
             return VVAL_EffectCreate(12, gain, 2, &id);
         },
         VVAL_OUT_OF_RANGE, nullptr},
        {[] {
             int32_t id;
             // The count is checked against the kind: two values are enough for a gain but not for
             // a delay, which is given four elsewhere.
             return VVAL_EffectCreate(kEffectDelay, gain, 2, &id);
         },
         VVAL_OUT_OF_RANGE, nullptr},
        {[] { return VVAL_EffectCreate(kEffectGain, gain, 2, nullptr); }, VVAL_NULL_ARGUMENT, nullptr},
        {[] { return VVAL_BusGetEffect(0, 0, nullptr); }, VVAL_NULL_ARGUMENT, nullptr},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.call(), c.status);
        if (c.message != nullptr) {
            // The text has to be read before the next row's call can replace it.
            EXPECT_STREQ(VVAL_GetLastError(), c.message);
        }
    }
    // A slot outside 0..7 is silently ignored.
    EXPECT_EQ(VVAL_BusSetEffect(0, 9, effect), VVAL_OK);
    // Neither the ignored call nor the refused ones may have left anything in a slot. The id
    // starts at 0, so a -1 must come from the call.
    for (int32_t slot = 0; slot < 8; ++slot) {
        int32_t id = 0;
        ASSERT_EQ(VVAL_BusGetEffect(0, slot, &id), VVAL_OK);
        EXPECT_EQ(id, -1);
    }
    // Destroying an unknown id succeeds, so releasing the same effect twice does no harm to the
    // caller.
    EXPECT_EQ(VVAL_EffectDestroy(9999), VVAL_OK);
    // Stops the library early to test the calls without it: setting a slot is refused, while
    // destroying an effect still reports success.
    TearDown();
    EXPECT_EQ(VVAL_BusSetEffect(0, 0, effect), VVAL_NOT_INITIALISED);
    EXPECT_EQ(VVAL_EffectDestroy(effect), VVAL_OK);
    // The fixture runs its own TearDown after the test body, so the library has to be running
    // again by then.
    StartLibrary(0x10011);
}

TEST_F(AudioLibraryTest, EffectsFollowADeviceChange) {
    const double delay[] = {0, 0, 0, 1};
    int32_t id = -1;
    ASSERT_EQ(VVAL_EffectCreate(kEffectDelay, delay, 4, &id), VVAL_OK);
    const DeviceFormat format = VVAL_CurrentDeviceFormat();
    EXPECT_EQ(format.sampleRate, 48000);
    EXPECT_EQ(format.channels, 2);
    // Tells the mixer directly about a mono device. The registered effects must be informed too,
    // without being created anew.
    VVAL_GetMixer()->NotifyDeviceChange({44100, 1});
    std::shared_ptr<AudioEffect> effect = VVAL_GetMixer()->effects.at(id);
    // The line was rebuilt for one channel: the second channel passes.
    std::vector<float> block = {1, 1, 0, 0};
    effect->Process(block.data(), 2, 2);
    // Channel 0 is delayed by one frame, from 1, 0 to 0, 1, while channel 1 keeps its 1, 0. A line
    // still built for two channels would give 0, 0, 1, 1. Delay time 0 is one frame at either
    // rate, so the new rate does not matter here.
    EXPECT_EQ(block, (std::vector<float>{0, 1, 1, 0}));
}
