// Gain, bitcrusher, delay, tremolo, compressor and reverb, with the building
// blocks they share: the gain smoother, the parameter ramp, the delay line,
// the table oscillator and the envelope follower.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

#include "Libraries/Audio/VVALEffects.h"

namespace {

// Turns interleaved float blocks into effected ones, one frame at a time. Parameter changes reach
// the audio in two ways: some take hold at once, while others set a new target that a smoother or
// ramp approaches by one step for each processed frame. Between blocks the effects keep their own
// memory, such as held samples, delay lines, oscillator phases, an envelope and comb buffers, so a
// signal runs on across block borders. Bypass leaves the samples as they were but does not freeze
// that memory, so an effect comes back in step with the sound.
constexpr double kLargest = std::numeric_limits<double>::max();
constexpr int32_t kShapeTableSize = 512;

// Shared by every oscillator, filled once.
double g_shapes[5][kShapeTableSize];
// The LFO constructor passes through this flag, so the tables are complete before an oscillator
// can read them, even when two threads build their first effects together.
std::once_flag g_shapesFilled;

// One cycle of each shape, with values in 0..1. x stops at 511/512, so the jump back to the start
// of the cycle is left to the wrap in LFO::Next.
void FillShapes() {
    for (int32_t j = 0; j < kShapeTableSize; ++j) {
        const double x = static_cast<double>(j) / kShapeTableSize;
        g_shapes[0][j] = 1.0 - x;
        g_shapes[1][j] = x;
        // The quarter-turn shift makes the sine start at its lowest point: entry 0 is (-1 + 1) / 2
        // = 0 and entry 256 is (1 + 1) / 2 = 1.
        g_shapes[2][j] = (std::sin(2.0 * M_PI * x - M_PI / 2.0) + 1.0) / 2.0;
        g_shapes[3][j] = x < 0.5 ? 0.0 : 1.0;
        g_shapes[4][j] = x < 0.5 ? 2.0 * x : 2.0 - 2.0 * x;
    }
}

// A float whose exponent bits are all 0 (zero or denormal) reads as 0.
float Flushed(float v) {
    // Decaying feedback ends in denormals, which many processors handle slowly; the reverb passes
    // its loop values through here to cut such tails off. Infinity and NaN have exponent bits set
    // and pass unchanged.
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return (bits & 0x7F800000u) == 0 ? 0.0f : v;
}

// Brings a phase into [0, 1), negatives included: -0.25 gives 0.75. The last test is needed
// because a tiny negative value plus 1 can round to exactly 1.0, which is outside the range.
double Fraction(double v) {
    v -= std::floor(v);
    return v >= 1.0 ? 0.0 : v;
}

// Index of a sample in an interleaved block: channel 1 of frame 3 in stereo is 1 + 3 * 2 = 7. Both
// factors are widened before the multiplication so that it is not done in 32 bits.
size_t At(int32_t ch, int32_t f, int32_t channels) {
    return static_cast<size_t>(ch) + static_cast<size_t>(f) * static_cast<size_t>(channels);
}

} // namespace

// ---- Building blocks ------------------------------------------------------------

GainSmoother::GainSmoother(double value) : target(value), current(value) {
    // The coefficient is per frame and does not depend on the sample rate. a is about 0.974, so
    // after 100 steps some 7 percent of the distance to the target is left.
    a = std::exp(-0.02617993950843811);
    oneMinusA = 1.0 - a;
}

// The glide starts from the present value, not from the old target, so a change in mid-glide makes
// no jump. From 0 to 0.5 each step is 0.5 / 720, about 0.00069.
void ParameterRamp::Set(double value) {
    target = static_cast<float>(value);
    framesLeft = kLength;
    step = static_cast<float>((value - current) / kLength);
}

float ParameterRamp::Step() {
    if (framesLeft <= 0) {
        // 720 rounded float additions may end slightly beside the target, so the step after them
        // copies it exactly. An idle ramp takes this branch too, which changes nothing.
        current = target;
        step = 0.0f;
        framesLeft = 0;
    } else {
        --framesLeft;
        current += step;
    }
    return current;
}

void DelayLine::Resize(int32_t c, int32_t f) {
    // At least one channel is kept, so a line exists even when no device is open.
    c = std::clamp(c, 1, kEffectMaxChannels);
    if (capacityChannels < c) {
        positions.fill(0);
    }
    AudioBuffer::Resize(c, f);
}

LFO::LFO() {
    std::call_once(g_shapesFilled, FillShapes);
}

// Reads the table at the present phase, blending two neighbouring entries, and only then advances.
// Phase 0.9995 gives q = 511.744: entry 511 is blended with entry 0, weighted 0.744. The phase
// must be in [0, 1) on entry, which the setters and the loop below ensure.
double LFO::Next() {
    const double q = phase * kShapeTableSize;
    const auto i = static_cast<int32_t>(q);
    const double f = q - i;
    const int32_t i0 = i >= kShapeTableSize ? i - kShapeTableSize : i;
    const int32_t i1 = i0 + 1 >= kShapeTableSize ? i0 + 1 - kShapeTableSize : i0 + 1;
    const double s0 = g_shapes[shape][i0];
    const double s1 = g_shapes[shape][i1];
    phase += increment;
    while (phase >= 1.0) {
        phase -= 1.0;
    }
    return s0 + (s1 - s0) * f;
}

void LFO::SetFrequency(double value) {
    frequency = std::isnan(value) || value <= 0.0 ? 0.0 : std::min(value, 20.0);
    // The increment depends on both frequency and rate, so it is worked out again with the stored
    // rate. 2 Hz at 48000 makes one cycle in 24000 frames.
    SetRate(sampleRate);
}

// A rate of 0 (no device) stops the oscillator instead of dividing by 0.
void LFO::SetRate(int32_t rate) {
    sampleRate = rate;
    increment = rate > 0 ? frequency / rate : 0.0;
}

void LFO::SetPhase(double value, bool addOffset) {
    phase = Fraction(addOffset ? value + phaseOffset : value);
}

// Moves the running phase by the difference between the offsets, so the oscillator does not
// restart. Going from offset 0.25 to 0.5 takes phase 0.9 to 0.15.
void LFO::SetPhaseOffset(double value) {
    phase = Fraction(phase + (value - phaseOffset));
    phaseOffset = value;
}

void LFO::SetShape(int32_t value) {
    // shape indexes the table directly, so it has to stay in 0..4.
    shape = std::clamp(value, 0, 4);
}

// The times start at -1, which no valid time equals, so the two calls below do compute their
// coefficients.
EnvelopeFollower::EnvelopeFollower(int32_t rate, double attack, double release)
    : attackRate(rate), releaseRate(rate), attackTime(-1.0), releaseTime(-1.0) {
    SetAttack(attack);
    SetRelease(release);
}

void EnvelopeFollower::SetAttack(double seconds) {
    // The compressor calls this for each frame; the comparison saves an exponential while the time
    // stays the same.
    if (seconds != attackTime) {
        attackTime = seconds;
        // The share of the distance that remains after one frame. 0.05 s at 48000 gives
        // exp(-1/2400), so after 2400 frames about 37 percent is left. With a rate of 0 the
        // exponent is minus infinity and the coefficient 0, so the follower jumps straight to its
        // input.
        attackCoefficient = std::exp(-1.0 / (attackRate * seconds));
    }
}

void EnvelopeFollower::SetRelease(double seconds) {
    if (seconds != releaseTime) {
        releaseTime = seconds;
        releaseCoefficient = std::exp(-1.0 / (releaseRate * seconds));
    }
}

// ---- Gain -----------------------------------------------------------------------

GainEffect::GainEffect(const double* p) : smoother_(0.0) {
    SetBypass(p[0]);
    SetGain(p[1]);
}

void GainEffect::SetGain(double value) {
    // kLargest turns an infinite gain into a finite one; infinity times a silent sample would be
    // NaN.
    smoother_.target = smoother_.current = ClampParameter(value, 0.0, kLargest);
}

void GainEffect::SetParameter(int32_t index, double value) {
    if (index == 0) {
        SetBypass(value);
    } else if (index == 1) {
        SetGain(value);
    }
}

void GainEffect::Process(float* samples, int32_t channels, int32_t frames) {
    for (int32_t f = 0; f < frames; ++f) {
        const double before = smoother_.current;
        const double g = smoother_.Step();
        if (g == before) {
            // A step that leaves the gain as it was is a fixed point: every
            // later frame of the block has the same gain, so the rest is one
            // plain loop.
            if (!bypass_) {
                float* rest = samples + At(0, f, channels);
                // Counts from the present frame, which has not been scaled yet: frame 10 of 256 in
                // stereo leaves 246 * 2 = 492 samples.
                const size_t n = static_cast<size_t>(frames - f) * static_cast<size_t>(channels);
                for (size_t i = 0; i < n; ++i) {
                    rest[i] = static_cast<float>(rest[i] * g);
                }
            }
            // Leaving early also keeps the smoother right, since further steps would only return
            // the same value.
            return;
        }
        if (!bypass_) {
            float* frame = samples + At(0, f, channels);
            for (int32_t ch = 0; ch < channels; ++ch) {
                frame[ch] = static_cast<float>(frame[ch] * g);
            }
        }
    }
}

// ---- Bitcrusher ---------------------------------------------------------------

BitcrusherEffect::BitcrusherEffect(const double* p) : gain_(ClampParameter(p[1], 0.0, kLargest)), mix_(0.0) {
    SetBypass(p[0]);
    SetParameter(2, p[2]);
    SetParameter(3, p[3]);
    // A fresh ramp starts at its target. SetParameter(4) would instead glide up from the 0 given
    // above during the first 720 frames.
    mix_ = ParameterRamp(ClampParameter(p[4], 0.0, 1.0));
}

void BitcrusherEffect::SetParameter(int32_t index, double value) {
    switch (index) {
    case 0:
        SetBypass(value);
        break;
    case 1:
        gain_.target = ClampParameter(value, 0.0, kLargest);
        break;
    case 2:
        // The fraction is dropped, so 2.9 gives 2. The lower bound of 1 keeps the modulo in
        // Process from dividing by 0.
        factor_ = static_cast<int32_t>(ClampParameter(value, 1.0, 100.0));
        break;
    case 3:
        resolution_ = static_cast<int32_t>(ClampParameter(value, 2.0, 16.0));
        break;
    case 4:
        mix_.Set(ClampParameter(value, 0.0, 1.0));
        break;
    default:
        break;
    }
}

void BitcrusherEffect::Process(float* samples, int32_t channels, int32_t frames) {
    const int32_t used = std::min(channels, kEffectMaxChannels);
    // Half the number of levels. Resolution 3 gives e = 4, hence 3 steps above zero and 4 below;
    // the minimum of 2 keeps e - 1 at 1 or more, so the division below is never by 0.
    const double e = std::ldexp(1.0, resolution_ - 1);
    for (int32_t f = 0; f < frames; ++f) {
        const double g = gain_.Step();
        const double m = mix_.Step();
        float* frame = samples + At(0, f, channels);
        for (int32_t ch = 0; ch < used; ++ch) {
            // A new sample is taken once in factor_ frames and repeated in between. The counter is
            // shared and moves only after the channel loop, so the channels are sampled in the
            // same frame.
            if (holdCounter_ == 0) {
                held_[ch] = std::clamp(frame[ch] * g, -1.0, 1.0);
            }
            if (!bypass_) {
                const double s = held_[ch] > 0.0 ? e - 1.0 : e;
                // At resolution 3 a held 0.5 becomes round(1.5) / 3 = 0.667 and -0.5 becomes -2 /
                // 4 = -0.5. Rounding a repeated value again leaves it on its level, and a new
                // resolution takes effect even in the middle of a hold.
                held_[ch] = std::round(held_[ch] * s) / s;
                frame[ch] = static_cast<float>(static_cast<float>((1.0 - m) * frame[ch]) + m * held_[ch]);
            }
        }
        // The modulo also brings the counter back into range after factor_ shrinks: 50 with a new
        // factor of 4 goes to 3, then to 0.
        holdCounter_ = (holdCounter_ + 1) % factor_;
    }
}

// ---- Delay --------------------------------------------------------------------

DelayEffect::DelayEffect(const double* p, const DeviceFormat& format)
    : time_(ClampParameter(p[1], 0.0, 5.0)), feedback_(ClampParameter(p[2], 0.0, 1.0)),
      mix_(ClampParameter(p[3], 0.0, 1.0)) {
    SetBypass(p[0]);
    OnDeviceChange(format);
}

void DelayEffect::OnDeviceChange(const DeviceFormat& format) {
    sampleRate_ = std::max(format.sampleRate, 0);
    // Room for the longest delay of 5 seconds plus one frame; without the extra frame that delay
    // would wrap round to the newest cell. At rate 0 one frame remains, so the wrap and modulo in
    // Process still have a length to work with.
    line_.Resize(format.channels, 1 + 5 * sampleRate_);
}

void DelayEffect::SetParameter(int32_t index, double value) {
    switch (index) {
    case 0:
        SetBypass(value);
        break;
    case 1:
        time_.Set(ClampParameter(value, 0.0, 5.0));
        break;
    case 2:
        feedback_.Set(ClampParameter(value, 0.0, 1.0));
        break;
    case 3:
        mix_.Set(ClampParameter(value, 0.0, 1.0));
        break;
    default:
        break;
    }
}

void DelayEffect::Process(float* samples, int32_t channels, int32_t frames) {
    // Channels beyond those of the line pass through untouched.
    const int32_t used = std::min(channels, line_.channels);
    const int32_t length = line_.frames;
    for (int32_t f = 0; f < frames; ++f) {
        const double t = time_.Step();
        const double fb = feedback_.Step();
        double m = mix_.Step();
        if (bypass_) {
            // Only the mix is forced to dry. The line still takes in the signal, so echoes are
            // there as soon as bypass ends.
            m = 0.0;
        }
        float* frame = samples + At(0, f, channels);
        const double d = sampleRate_ * t;
        const auto i = static_cast<int32_t>(d);
        for (int32_t ch = 0; ch < used; ++ch) {
            int32_t& pos = line_.positions[static_cast<size_t>(ch)];
            // pos is the cell written last, and reading comes before writing, so a delay of 0
            // yields the previous frame.
            int32_t p = pos - i;
            int32_t p1 = p - 1;
            while (p < 0) {
                p += length;
            }
            while (p1 < 0) {
                p1 += length;
            }
            const float s0 = line_.data[At(ch, p, line_.channels)];
            const float s1 = line_.data[At(ch, p1, line_.channels)];
            pos = (pos + 1) % length;
            // Blends the two cells for fractional delays: d = 100.25 takes 0.75 of the cell 100
            // back and 0.25 of the one before it.
            const auto y = static_cast<float>(s0 + (s1 - s0) * (d - i));
            const float x = frame[ch];
            // The echo goes back into the line together with the dry input, independent of the
            // mix. At feedback 1 it repeats without fading.
            line_.data[At(ch, pos, line_.channels)] = static_cast<float>(y * fb + x);
            frame[ch] = static_cast<float>(static_cast<float>(x * (1.0 - m)) + y * m);
        }
    }
}

// ---- Tremolo ------------------------------------------------------------------

TremoloEffect::TremoloEffect(const double* p, const DeviceFormat& format)
    : intensity_(ClampParameter(p[2], 0.0, 1.0)) {
    SetBypass(p[0]);
    for (LFO& lfo : lfos_) {
        lfo.SetRate(format.sampleRate);
    }
    SetParameter(1, p[1]);
    SetParameter(3, p[3]);
    SetParameter(4, p[4]);
}

void TremoloEffect::OnDeviceChange(const DeviceFormat& format) {
    for (LFO& lfo : lfos_) {
        lfo.SetRate(format.sampleRate);
    }
    // Process advances only the channels in use, so the others may lag behind. They are lined up
    // with channel 0, each plus its own offset; channel 0 has offset 0 and keeps its phase.
    const double first = lfos_[0].phase;
    for (LFO& lfo : lfos_) {
        lfo.SetPhase(first, true);
    }
}

void TremoloEffect::SetParameter(int32_t index, double value) {
    switch (index) {
    case 0:
        SetBypass(value);
        break;
    case 1:
        for (LFO& lfo : lfos_) {
            lfo.SetFrequency(ClampParameter(value, 0.0, 20.0));
        }
        break;
    case 2:
        intensity_.target = ClampParameter(value, 0.0, 1.0);
        break;
    case 3:
        // Only odd channels are shifted against the even ones. An offset of 0.5 puts the two sides
        // of a stereo pair half a cycle apart.
        for (int32_t ch = 1; ch < kEffectMaxChannels; ch += 2) {
            lfos_[ch].SetPhaseOffset(ClampParameter(value, 0.0, 1.0));
        }
        break;
    case 4: {
        const double shape = ClampParameter(std::trunc(value), 0.0, 4.0);
        for (LFO& lfo : lfos_) {
            lfo.SetShape(static_cast<int32_t>(shape));
        }
        break;
    }
    default:
        break;
    }
}

void TremoloEffect::Process(float* samples, int32_t channels, int32_t frames) {
    const int32_t used = std::min(channels, kEffectMaxChannels);
    for (int32_t f = 0; f < frames; ++f) {
        const double k = intensity_.Step();
        float* frame = samples + At(0, f, channels);
        for (int32_t ch = 0; ch < used; ++ch) {
            const double v = lfos_[ch].Next();
            if (!bypass_) {
                const float x = frame[ch];
                // The gain is (1 - k) + v * k: intensity 0.5 with an oscillator value of 0.2 gives
                // 0.6, and intensity 0 leaves the sample as it was. The inner cast rounds the
                // first term to float, so removing it can change the lowest bits.
                frame[ch] = static_cast<float>(static_cast<float>((1.0 - k) * x) + x * v * k);
            }
        }
    }
}

// ---- Compressor ---------------------------------------------------------------

CompressorEffect::CompressorEffect(const double* p, const DeviceFormat& format)
    : inGain_(ClampParameter(p[1], 0.0, kLargest)), outGain_(ClampParameter(p[6], 0.0, kLargest)),
      follower_(format.sampleRate, 0.05, 0.25) {
    SetBypass(p[0]);
    // Indices 1 and 6 are left out because the smoothers above already start at those values.
    for (int32_t index = 2; index <= 5; ++index) {
        SetParameter(index, p[index]);
    }
}

void CompressorEffect::SetParameter(int32_t index, double value) {
    switch (index) {
    case 0:
        SetBypass(value);
        break;
    case 1:
        inGain_.target = ClampParameter(value, 0.0, kLargest);
        break;
    case 2:
        // The lower bound keeps the logarithm in Process finite: 0.001 is -60 dB.
        threshold_.exchange(ClampParameter(value, 0.001, 1.0));
        break;
    case 3:
        ratio_.exchange(ClampParameter(value, 1.0, kLargest));
        break;
    case 4:
        attack_.exchange(ClampParameter(value, 0.001, 0.1));
        break;
    case 5:
        release_.exchange(ClampParameter(value, 0.01, 1.0));
        break;
    case 6:
        outGain_.target = ClampParameter(value, 0.0, kLargest);
        break;
    default:
        break;
    }
}

void CompressorEffect::Process(float* samples, int32_t channels, int32_t frames) {
    const int32_t used = std::min(channels, kEffectMaxChannels);
    double x[kEffectMaxChannels];
    for (int32_t f = 0; f < frames; ++f) {
        const double gi = inGain_.Step();
        float* frame = samples + At(0, f, channels);
        double peak = 0.0;
        for (int32_t ch = 0; ch < used; ++ch) {
            x[ch] = frame[ch] * gi;
            // One peak over the channels drives one envelope, so they get the same gain and the
            // stereo balance stays put.
            peak = std::max(peak, std::fabs(x[ch]));
        }
        const double threshold = threshold_.load(std::memory_order_relaxed);
        const double ratio = ratio_.load(std::memory_order_relaxed);
        double over = 20.0 * std::log10(peak) - 20.0 * std::log10(threshold);
        // Silence gives log10(0), minus infinity. It becomes 0 here and so never enters the
        // envelope.
        if (!(over > 0.0)) {
            over = 0.0;
        }
        follower_.SetAttack(attack_.load(std::memory_order_relaxed));
        follower_.SetRelease(release_.load(std::memory_order_relaxed));
        envelope_ = follower_.Step(over, envelope_);
        if (!bypass_) {
            // The overshoot is reduced to 1/ratio of itself: 12 dB over at ratio 4 gives 12 / 4 -
            // 12 = -9 dB, a factor of about 0.355. As the ratio is at least 1, this never
            // amplifies.
            const double gain = std::pow(10.0, (envelope_ / ratio - envelope_) / 20.0);
            // Unlike the input gain, this smoother stands still during bypass and resumes its
            // glide afterwards.
            const double go = outGain_.Step();
            for (int32_t ch = 0; ch < used; ++ch) {
                frame[ch] = static_cast<float>(gain * x[ch] * go);
            }
        }
    }
}

// ---- Reverb -------------------------------------------------------------------

namespace {

constexpr int32_t kCombSizes[8] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
constexpr int32_t kAllPassSizes[4] = {556, 441, 341, 225};
// Odd channels get slightly longer buffers than even ones, so the same input produces different
// echoes on the two sides.
constexpr int32_t kOddChannelSpread = 23;

} // namespace

Reverb1Effect::Reverb1Effect(const double* p, const DeviceFormat& format)
    : mix_(ClampParameter(p[3], 0.0, 1.0)) {
    SetBypass(p[0]);
    // Maps 0..1 to a comb feedback of 0.7..0.98, for example 0.5 to 0.84. Staying below 1 is what
    // makes the tail die away. Room and damping must be set before SetChannels, which hands them
    // to the combs.
    roomSize_ = static_cast<float>(ClampParameter(p[1], 0.0, 1.0) * 0.2800000011920929 + 0.699999988079071);
    damping_ = static_cast<float>(ClampParameter(p[2], 0.0, 1.0) * 0.4000000059604645);
    SetChannels(format.channels);
}

void Reverb1Effect::OnDeviceChange(const DeviceFormat& format) {
    SetChannels(format.channels);
}

// Builds buffers only for added channels and releases those of dropped ones; channels that stay
// keep their tails. Going from 2 to 6 builds channels 2 to 5, starting silent. It allocates, so it
// does not belong in Process.
void Reverb1Effect::SetChannels(int32_t count) {
    count = std::clamp(count, 0, kEffectMaxChannels);
    for (int32_t ch = channels_; ch < count; ++ch) {
        const int32_t spread = (ch % 2) * kOddChannelSpread;
        for (int32_t c = 0; c < 8; ++c) {
            combs_[ch][c] = Comb();
            combs_[ch][c].buffer.assign(static_cast<size_t>(kCombSizes[c] + spread), 0.0f);
        }
        for (int32_t a = 0; a < 4; ++a) {
            allPasses_[ch][a] = AllPass();
            allPasses_[ch][a].buffer.assign(static_cast<size_t>(kAllPassSizes[a] + spread), 0.0f);
        }
    }
    for (int32_t ch = count; ch < channels_; ++ch) {
        for (Comb& comb : combs_[ch]) {
            comb = Comb();
        }
        for (AllPass& allPass : allPasses_[ch]) {
            allPass = AllPass();
        }
    }
    channels_ = count;
    // New combs start with a feedback of 0 and need the present settings.
    ApplyRoom();
}

void Reverb1Effect::ApplyRoom() {
    const float feedback = std::clamp(roomSize_, 0.0f, 1.0f);
    const float damp1 = std::clamp(damping_, 0.0f, 1.0f);
    for (int32_t ch = 0; ch < channels_; ++ch) {
        for (Comb& comb : combs_[ch]) {
            comb.feedback = feedback;
            comb.damp1 = damp1;
            // The two weights add up to 1, so damping dulls the tail without raising the loop gain
            // above the feedback.
            comb.damp2 = 1.0f - damp1;
        }
    }
}

void Reverb1Effect::SetParameter(int32_t index, double value) {
    switch (index) {
    case 0:
        SetBypass(value);
        break;
    case 1:
        roomSize_ =
            static_cast<float>(ClampParameter(value, 0.0, 1.0) * 0.2800000011920929 + 0.699999988079071);
        ApplyRoom();
        break;
    case 2:
        damping_ = static_cast<float>(ClampParameter(value, 0.0, 1.0) * 0.4000000059604645);
        ApplyRoom();
        break;
    case 3:
        mix_.Set(ClampParameter(value, 0.0, 1.0));
        break;
    default:
        break;
    }
}

void Reverb1Effect::Process(float* samples, int32_t channels, int32_t frames) {
    const int32_t used = std::min(channels, channels_);
    for (int32_t f = 0; f < frames; ++f) {
        float m = mix_.Step();
        if (bypass_) {
            m = 0.0f;
        }
        float* frame = samples + At(0, f, channels);
        for (int32_t ch = 0; ch < used; ++ch) {
            // The input is made small because eight combs, each building up through its feedback,
            // are summed below.
            const float x = frame[ch] * 0.015f;
            float s = 0.0f;
            for (Comb& comb : combs_[ch]) {
                float& cell = comb.buffer[static_cast<size_t>(comb.index)];
                const float o = Flushed(cell);
                // A one-pole low-pass inside the loop: each pass through the buffer loses more
                // treble. The old cell has to be read before the next line overwrites it.
                comb.store = Flushed(o * comb.damp2 + comb.store * comb.damp1);
                cell = x + comb.store * comb.feedback;
                if (++comb.index >= static_cast<int32_t>(comb.buffer.size())) {
                    comb.index = 0;
                }
                s += o;
            }
            float u = s;
            // The all-passes run in series, each fed by the one before, and spread the summed comb
            // echoes out in time.
            for (AllPass& allPass : allPasses_[ch]) {
                float& cell = allPass.buffer[static_cast<size_t>(allPass.index)];
                const float b = Flushed(cell);
                cell = u + b * 0.5f;
                u = b - u;
                if (++allPass.index >= static_cast<int32_t>(allPass.buffer.size())) {
                    allPass.index = 0;
                }
            }
            // In bypass m is 0 and the dry sample remains, while the combs above have still taken
            // in the input.
            frame[ch] = (1.0f - m) * frame[ch] + u * m;
        }
    }
}
