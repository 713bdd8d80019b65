// The effect base, the factory, the two-pole filters and the EQ that chains
// them.
#include "Libraries/Audio/VVALEffects.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Atomic, so effects constructed on different threads still get different ids. fetch_add returns
// the value before the increment, which makes the first id 0.
std::atomic<int32_t> g_nextEffectId{0};

// 2 pi rounded to single precision.
constexpr double kTwoPi = 6.2831854820251465;

// Indexed by effect type, so the order must follow the type constants. An entry must not be 0,
// because callers read 0 as an unknown type.
constexpr int32_t kParameterCounts[kEffectTypeCount] = {5, 4, 2, 3, 3, 4, 5, 4, 4, 4, 1, 7};

} // namespace

int32_t AudioEffectParameterCount(int32_t type) {
    return type >= 0 && type < kEffectTypeCount ? kParameterCounts[type] : 0;
}

// NaN needs its own test: both comparisons below would be false and let it through. The low limit
// is applied last, so it wins when the limits cross: ClampParameter(500, 10, 0) goes to 0, then to
// 10.
double ClampParameter(double value, double low, double high) {
    if (std::isnan(value)) {
        return low;
    }
    value = value > high ? high : value;
    return value < low ? low : value;
}

AudioEffect::AudioEffect() : id_(g_nextEffectId.fetch_add(1)) {}

// Values above 0 switch bypass on, even 0.2. Zero, negative values and NaN clamp to 0 and leave it
// off.
void AudioEffect::SetBypass(double value) {
    bypass_ = ClampParameter(value, 0.0, 1.0) != 0.0;
}

// The caller must have checked the length of p against AudioEffectParameterCount. A type without a
// case gives a null pointer.
std::shared_ptr<AudioEffect> CreateAudioEffect(int32_t type, const double* p, const DeviceFormat& format) {
    switch (type) {
    case kEffectBitcrusher:
        return std::make_shared<BitcrusherEffect>(p);
    case kEffectDelay:
        return std::make_shared<DelayEffect>(p, format);
    case kEffectGain:
        return std::make_shared<GainEffect>(p);
    case kEffectHPF2:
    case kEffectLPF2:
    case kEffectPeakEQ:
    case kEffectHiShelf:
    case kEffectLoShelf:
        return std::make_shared<BiquadEffect>(type, p, format);
    case kEffectReverb1:
        return std::make_shared<Reverb1Effect>(p, format);
    case kEffectTremolo:
        return std::make_shared<TremoloEffect>(p, format);
    case kEffectEQ:
        return std::make_shared<EQEffect>(p);
    case kEffectCompressor:
        return std::make_shared<CompressorEffect>(p, format);
    default:
        return {};
    }
}

// ---- Two-pole filters -----------------------------------------------------------

BiquadEffect::BiquadEffect(int32_t type, const double* p, const DeviceFormat& format)
    : type_(type), sampleRate_(format.sampleRate) {
    SetBypass(p[0]);
    frequency_ = 10.0;
    SetFrequency(p[1]);
    // The minimum of 1 keeps the division by 2 * q_ in Recompute away from zero.
    q_ = ClampParameter(p[2], 1.0, 100.0);
    // The high-pass and low-pass types have no gain, so p[3] isn't read for them and may lie past
    // the end of their parameters.
    const bool hasGain = type != kEffectHPF2 && type != kEffectLPF2;
    // The positive minimum matters because Recompute divides by the square root of the gain for
    // the peak type.
    gain_ = hasGain ? ClampParameter(p[3], 0.000001, std::numeric_limits<double>::max()) : 1.0;
    Recompute();
}

// The upper limit stays below half the sample rate: 48000 Hz allows up to 21600 Hz. With a rate of
// 0 the limits cross and the frequency becomes 10, which does no harm as Recompute then designs no
// filter.
void BiquadEffect::SetFrequency(double value) {
    frequency_ = ClampParameter(value, 10.0, 0.45 * sampleRate_);
}

void BiquadEffect::OnDeviceChange(const DeviceFormat& format) {
    sampleRate_ = format.sampleRate;
    Recompute();
}

void BiquadEffect::SetParameter(int32_t index, double value) {
    const bool hasGain = type_ != kEffectHPF2 && type_ != kEffectLPF2;
    // Bypass isn't part of the coefficients, so it returns without recomputing them. An index that
    // doesn't apply, including 3 on a filter without gain, is ignored below.
    if (index == 0) {
        SetBypass(value);
        return;
    }
    if (index == 1) {
        SetFrequency(value);
    } else if (index == 2) {
        q_ = ClampParameter(value, 1.0, 100.0);
    } else if (index == 3 && hasGain) {
        gain_ = ClampParameter(value, 0.000001, std::numeric_limits<double>::max());
    } else {
        return;
    }
    Recompute();
}

// Each coefficient is divided by a0, so Process needs no division. For a low-pass at 12000 Hz with
// q_ 1 and a rate of 48000, w is about pi / 2, cs 0 and alpha 0.5. Then a0 is 1.5, b0_ and b2_ are
// 0.333, b1_ is 0.667, a1_ is 0 and a2_ is 0.333. The b terms sum to 1.333, as do 1 + a1_ + a2_,
// so a constant signal keeps its level.
void BiquadEffect::Recompute() {
    // Without a device there is no rate to design for: the filter passes
    // the signal (a division by 0 would fill the memory with NaN).
    if (sampleRate_ <= 0) {
        b0_ = 1.0;
        b1_ = b2_ = a1_ = a2_ = 0.0;
        return;
    }
    const double w = frequency_ * kTwoPi / sampleRate_;
    const double cs = std::cos(w);
    const double sn = std::sin(w);
    const double alpha = sn / (2.0 * q_);
    // gain_ is a linear factor, not decibels, and the formulas apply its root twice: a gain of 4
    // gives A = 2 and a peak of 4 at the centre frequency. With a gain of 1 the b and a terms
    // match and the signal passes unchanged.
    const double A = std::sqrt(gain_);
    // Used by the two shelf types only.
    const double beta = 2.0 * std::sqrt(A) * alpha;
    double a0 = 1.0;
    switch (type_) {
    case kEffectHPF2:
        a0 = 1.0 + alpha;
        b0_ = b2_ = (1.0 + cs) / 2.0 / a0;
        b1_ = -(1.0 + cs) / a0;
        a1_ = -2.0 * cs / a0;
        a2_ = (1.0 - alpha) / a0;
        break;
    case kEffectLPF2:
        a0 = 1.0 + alpha;
        b0_ = b2_ = (1.0 - cs) / 2.0 / a0;
        b1_ = (1.0 - cs) / a0;
        a1_ = -2.0 * cs / a0;
        a2_ = (1.0 - alpha) / a0;
        break;
    case kEffectPeakEQ:
        a0 = 1.0 + alpha / A;
        b0_ = (1.0 + alpha * A) / a0;
        b1_ = a1_ = -2.0 * cs / a0;
        b2_ = (1.0 - alpha * A) / a0;
        a2_ = (1.0 - alpha / A) / a0;
        break;
    case kEffectHiShelf:
        a0 = (A + 1.0) - (A - 1.0) * cs + beta;
        b0_ = A * ((A + 1.0) + (A - 1.0) * cs + beta) / a0;
        b1_ = -2.0 * A * ((A - 1.0) + (A + 1.0) * cs) / a0;
        b2_ = A * ((A + 1.0) + (A - 1.0) * cs - beta) / a0;
        a1_ = 2.0 * ((A - 1.0) - (A + 1.0) * cs) / a0;
        a2_ = ((A + 1.0) - (A - 1.0) * cs - beta) / a0;
        break;
    default: // low shelf
        a0 = (A + 1.0) + (A - 1.0) * cs + beta;
        b0_ = A * ((A + 1.0) - (A - 1.0) * cs + beta) / a0;
        b1_ = 2.0 * A * ((A - 1.0) - (A + 1.0) * cs) / a0;
        b2_ = A * ((A + 1.0) - (A - 1.0) * cs - beta) / a0;
        a1_ = -2.0 * ((A - 1.0) + (A + 1.0) * cs) / a0;
        a2_ = ((A + 1.0) + (A - 1.0) * cs - beta) / a0;
        break;
    }
}

// The filter runs even when bypassed and only skips writing its result, so its history follows the
// signal and switching bypass off doesn't resume from stale samples. Channels beyond
// kEffectMaxChannels are left as they are, but still count in the frame stride.
void BiquadEffect::Process(float* samples, int32_t channels, int32_t frames) {
    const int32_t used = std::min(channels, kEffectMaxChannels);
    const double b0 = b0_, b1 = b1_, b2 = b2_, a1 = a1_, a2 = a2_;
    const bool bypass = bypass_;
    for (int32_t f = 0; f < frames; ++f) {
        float* frame = samples + static_cast<size_t>(f) * static_cast<size_t>(channels);
        for (int32_t ch = 0; ch < used; ++ch) {
            const float x = frame[ch];
            const auto y =
                static_cast<float>(b0 * x + b1 * x1_[ch] + b2 * x2_[ch] - a1 * y1_[ch] - a2 * y2_[ch]);
            // The older entry must be shifted before the newer one is overwritten, or both would
            // hold the current sample.
            x2_[ch] = x1_[ch];
            x1_[ch] = x;
            y2_[ch] = y1_[ch];
            y1_[ch] = y;
            if (!bypass) {
                frame[ch] = y;
            }
        }
    }
}

// ---- EQ ---------------------------------------------------------------------------

EQEffect::EQEffect(const double* p) {
    SetBypass(p[0]);
}

void EQEffect::SetParameter(int32_t index, double value) {
    if (index == 0) {
        SetBypass(value);
    }
}

// The band keeps only a weak reference, so the EQ doesn't prolong the effect's life. A null effect
// empties the band, and a slot out of range is ignored.
void EQEffect::SetSubEffect(int32_t slot, const std::shared_ptr<AudioEffect>& effect) {
    if (slot >= 0 && slot < kBusEffectSlots) {
        bands_[slot] = effect;
    }
}

void EQEffect::Process(float* samples, int32_t channels, int32_t frames) {
    const int32_t used = std::min(channels, kEffectMaxChannels);
    // The copy is packed by used channels, the samples by all channels: with 6 channels of which 2
    // are used, frame 3 starts at 6 in dry_ and at 18 in samples.
    dry_.Resize(used, frames);
    for (int32_t f = 0; f < frames; ++f) {
        for (int32_t ch = 0; ch < used; ++ch) {
            dry_.data[ch + f * used] = samples[ch + static_cast<size_t>(f) * static_cast<size_t>(channels)];
        }
    }
    // The bands run in slot order, each on the output of the one before. They run under bypass
    // too, so their histories stay current, and the dry copy is put back afterwards.
    for (std::weak_ptr<AudioEffect>& band : bands_) {
        // The locked pointer keeps the effect alive through its Process call. An empty band, or
        // one whose effect is gone, is skipped.
        if (std::shared_ptr<AudioEffect> effect = band.lock()) {
            effect->Process(samples, channels, frames);
        }
    }
    if (bypass_) {
        for (int32_t f = 0; f < frames; ++f) {
            for (int32_t ch = 0; ch < used; ++ch) {
                samples[ch + static_cast<size_t>(f) * static_cast<size_t>(channels)] =
                    dry_.data[ch + f * used];
            }
        }
    }
}
