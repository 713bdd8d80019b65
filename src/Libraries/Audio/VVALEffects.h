// The audio library's effects: small DSP objects that process one bus's
// block of interleaved float samples in place. One factory makes the twelve
// kinds from a type code and an array of parameter values (index 0 is
// bypass in every kind); the bus manager registers them by id and runs them
// from the eight slots of each bus, and the gain stage of every bus is a
// GainEffect.
//
// Every kind clamps its parameters itself (NaN ends at the lower bound),
// ignores parameter indices it does not have and reports no errors. Per-
// channel state is kept for at most 8 channels. Processing runs on the
// mixing thread under the bus manager's lock and allocates nothing; the
// library's entry points take the same lock to change parameters, so a
// block never sees a half-made change. Only src/Libraries/Audio includes this.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "Libraries/Audio/VVALInternal.h"

// The open output device as effects see it (both 0 without a device).
struct DeviceFormat {
    int32_t sampleRate = 0;
    int32_t channels = 0;
};

class DeviceDependent {
public:
    virtual void OnDeviceChange(const DeviceFormat& format) = 0;

protected:
    ~DeviceDependent() = default;
};

enum AudioEffectType : int32_t {
    kEffectBitcrusher = 0,
    kEffectDelay = 1,
    kEffectGain = 2,
    kEffectHPF2 = 3,
    kEffectLPF2 = 4,
    kEffectReverb1 = 5,
    kEffectTremolo = 6,
    kEffectPeakEQ = 7,
    kEffectHiShelf = 8,
    kEffectLoShelf = 9,
    kEffectEQ = 10,
    kEffectCompressor = 11,
    kEffectTypeCount = 12,
};

inline constexpr int32_t kEffectMaxChannels = 8;
inline constexpr int32_t kBusEffectSlots = 8;

// How many parameter values (bypass included) a kind reads at creation; 0
// for a code outside 0..11.
int32_t AudioEffectParameterCount(int32_t type);

// value clamped to [low, high], the upper bound applied first; NaN gives low.
double ClampParameter(double value, double low, double high);

class AudioEffect : public DeviceDependent {
public:
    // Takes the next id of the process-wide effect counter (never reused).
    AudioEffect();
    virtual ~AudioEffect() = default;
    AudioEffect(const AudioEffect&) = delete;
    AudioEffect& operator=(const AudioEffect&) = delete;
    virtual void Process(float* samples, int32_t channels, int32_t frames) = 0;
    // Index 0 is bypass; an index the kind does not have is ignored.
    virtual void SetParameter(int32_t index, double value) = 0;
    // Any positive value turns bypass on; 0, negatives and NaN turn it off.
    void SetBypass(double value);
    int32_t Id() const { return id_; }
    bool Bypassed() const { return bypass_; }

protected:
    const int32_t id_;
    bool bypass_ = false;
};

// A kind from its code, the parameter values in index order (count at least
// AudioEffectParameterCount) and the device format; empty for any other code.
std::shared_ptr<AudioEffect> CreateAudioEffect(int32_t type, const double* parameters,
                                               const DeviceFormat& format);

// ---- Building blocks --------------------------------------------------------

// One-pole smoothing of a gain towards its target, one step a frame.
struct GainSmoother {
    double target = 0.0;
    double oneMinusA = 0.0;
    double a = 0.0;
    double current = 0.0;
    explicit GainSmoother(double value);
    double Step() { return current = oneMinusA * target + a * current; }
};

// A linear glide to a new value over 720 frames, reached exactly at the 721st
// step.
struct ParameterRamp {
    static constexpr int32_t kLength = 720;
    float target = 0.0f;
    float current = 0.0f;
    float step = 0.0f;
    int32_t framesLeft = 0;
    explicit ParameterRamp(double value) : target(static_cast<float>(value)), current(target) {}
    void Set(double value);
    float Step();
};

// The five LFO shapes: falling saw, rising saw, sine from 0, square, triangle.
struct LFO {
    int32_t sampleRate = 48000;
    int32_t shape = 0;
    double frequency = 1.0;
    double phase = 0.0;
    double increment = 0.0;
    double phaseOffset = 0.0;
    LFO();
    double Next();
    void SetFrequency(double value);
    void SetRate(int32_t rate);
    void SetPhase(double value, bool addOffset);
    void SetPhaseOffset(double value);
    void SetShape(int32_t value);
};

struct EnvelopeFollower {
    double attackCoefficient = 0.0;
    double releaseCoefficient = 0.0;
    int32_t attackRate = 0;
    int32_t releaseRate = 0;
    double attackTime = 0.0;
    double releaseTime = 0.0;
    EnvelopeFollower(int32_t rate, double attack, double release);
    double Step(double x, double y) const {
        return x + (y - x) * (x > y ? attackCoefficient : releaseCoefficient);
    }
    void SetAttack(double seconds);
    void SetRelease(double seconds);
};

// A sample buffer with a write position per channel; positions restart at 0
// when the channel capacity grows.
struct DelayLine : AudioBuffer {
    std::array<int32_t, kEffectMaxChannels> positions{};
    void Resize(int32_t channels, int32_t frames);
};

// ---- Filters ------------------------------------------------------------------

// The two-pole filters: high- and low-pass (cutoff, q), peaking and the two
// shelves (freq, q, gain as a linear amplitude factor).
class BiquadEffect final : public AudioEffect {
public:
    BiquadEffect(int32_t type, const double* parameters, const DeviceFormat& format);
    void OnDeviceChange(const DeviceFormat& format) override;
    void Process(float* samples, int32_t channels, int32_t frames) override;
    void SetParameter(int32_t index, double value) override;
    double Frequency() const { return frequency_; }
    double Q() const { return q_; }
    double Gain() const { return gain_; }
    // b0, b1, b2, a1, a2.
    std::array<double, 5> Coefficients() const { return {b0_, b1_, b2_, a1_, a2_}; }

private:
    void SetFrequency(double value);
    void Recompute();
    int32_t type_;
    int32_t sampleRate_;
    double frequency_ = 10.0;
    double q_ = 1.0;
    double gain_ = 1.0;
    double b0_ = 1.0, b1_ = 0.0, b2_ = 0.0, a1_ = 0.0, a2_ = 0.0;
    float x1_[kEffectMaxChannels] = {}, x2_[kEffectMaxChannels] = {};
    float y1_[kEffectMaxChannels] = {}, y2_[kEffectMaxChannels] = {};
};

// Runs up to eight other effects in slot order; it does not keep them alive.
class EQEffect final : public AudioEffect {
public:
    explicit EQEffect(const double* parameters);
    void OnDeviceChange(const DeviceFormat&) override {}
    void Process(float* samples, int32_t channels, int32_t frames) override;
    void SetParameter(int32_t index, double value) override;
    // Slot 0..7; an empty reference clears the slot.
    void SetSubEffect(int32_t slot, const std::shared_ptr<AudioEffect>& effect);

private:
    std::weak_ptr<AudioEffect> bands_[kBusEffectSlots];
    AudioBuffer dry_;
};

// ---- Gain, bitcrusher, delay, tremolo, compressor, reverb --------------------

class GainEffect final : public AudioEffect {
public:
    explicit GainEffect(const double* parameters);
    void OnDeviceChange(const DeviceFormat&) override {}
    void Process(float* samples, int32_t channels, int32_t frames) override;
    void SetParameter(int32_t index, double value) override;
    // Target and current both take the clamped value.
    void SetGain(double value);
    double TargetGain() const { return smoother_.target; }

private:
    GainSmoother smoother_;
};

class BitcrusherEffect final : public AudioEffect {
public:
    explicit BitcrusherEffect(const double* parameters);
    void OnDeviceChange(const DeviceFormat&) override {}
    void Process(float* samples, int32_t channels, int32_t frames) override;
    void SetParameter(int32_t index, double value) override;

private:
    GainSmoother gain_;
    int32_t factor_ = 1;
    int32_t resolution_ = 2;
    ParameterRamp mix_;
    double held_[kEffectMaxChannels] = {};
    int32_t holdCounter_ = 0;
};

class DelayEffect final : public AudioEffect {
public:
    DelayEffect(const double* parameters, const DeviceFormat& format);
    void OnDeviceChange(const DeviceFormat& format) override;
    void Process(float* samples, int32_t channels, int32_t frames) override;
    void SetParameter(int32_t index, double value) override;

private:
    ParameterRamp time_;
    ParameterRamp feedback_;
    ParameterRamp mix_;
    DelayLine line_;
    int32_t sampleRate_ = 0;
};

class TremoloEffect final : public AudioEffect {
public:
    TremoloEffect(const double* parameters, const DeviceFormat& format);
    void OnDeviceChange(const DeviceFormat& format) override;
    void Process(float* samples, int32_t channels, int32_t frames) override;
    void SetParameter(int32_t index, double value) override;

private:
    GainSmoother intensity_;
    LFO lfos_[kEffectMaxChannels];
};

class CompressorEffect final : public AudioEffect {
public:
    CompressorEffect(const double* parameters, const DeviceFormat& format);
    void OnDeviceChange(const DeviceFormat&) override {}
    void Process(float* samples, int32_t channels, int32_t frames) override;
    void SetParameter(int32_t index, double value) override;

private:
    GainSmoother inGain_;
    std::atomic<double> threshold_{0.125};
    std::atomic<double> ratio_{4.0};
    std::atomic<double> attack_{0.05};
    std::atomic<double> release_{0.25};
    GainSmoother outGain_;
    double envelope_ = 0.0;
    EnvelopeFollower follower_;
};

class Reverb1Effect final : public AudioEffect {
public:
    Reverb1Effect(const double* parameters, const DeviceFormat& format);
    void OnDeviceChange(const DeviceFormat& format) override;
    void Process(float* samples, int32_t channels, int32_t frames) override;
    void SetParameter(int32_t index, double value) override;
    int32_t Channels() const { return channels_; }

private:
    struct Comb {
        std::vector<float> buffer;
        int32_t index = 0;
        float damp1 = 0.0f, damp2 = 0.0f, feedback = 0.0f, store = 0.0f;
    };
    struct AllPass {
        std::vector<float> buffer;
        int32_t index = 0;
    };
    void SetChannels(int32_t count);
    void ApplyRoom();
    Comb combs_[kEffectMaxChannels][8];
    AllPass allPasses_[kEffectMaxChannels][4];
    ParameterRamp mix_;
    float roomSize_ = 0.0f;
    float damping_ = 0.0f;
    int32_t channels_ = 0;
};
