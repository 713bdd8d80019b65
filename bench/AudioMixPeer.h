// What the audio mixing benchmark's two sides share: the block, the rates,
// the tone every source plays, where each source stands, the block's level,
// and the peer's side (built only with the peer library).
#pragma once

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace audiomix {

constexpr int kBlock = 1024;
constexpr int kSourceRate = 44100;
constexpr int kDeviceRate = 48000;

// One second of a 440 Hz tone at a quarter of full scale.
inline const std::vector<int16_t>& Tone() {
    static const std::vector<int16_t> tone = [] {
        std::vector<int16_t> t(kSourceRate);
        for (size_t i = 0; i < t.size(); ++i) {
            t[i] = static_cast<int16_t>(
                8192.0 * std::sin(2.0 * std::numbers::pi * 440.0 * static_cast<double>(i) / kSourceRate));
        }
        return t;
    }();
    return tone;
}

// The place of source i: spread around the listener in front, one unit off.
inline void PlaceOf(int i, int count, float& x, float& z) {
    const double angle = (static_cast<double>(i) / count - 0.5) * std::numbers::pi;
    x = static_cast<float>(std::sin(angle));
    z = static_cast<float>(-std::cos(angle));
}

inline double Rms(const std::vector<float>& block) {
    double sum = 0;
    for (float v : block) {
        sum += static_cast<double>(v) * v;
    }
    return std::sqrt(sum / static_cast<double>(block.size()));
}

// The peer with count sources playing on its loopback device.
class OpenALPeer {
public:
    explicit OpenALPeer(int count);
    ~OpenALPeer();
    OpenALPeer(const OpenALPeer&) = delete;
    OpenALPeer& operator=(const OpenALPeer&) = delete;
    // False when the peer could not make the device or the sources.
    bool Ready() const { return ready_; }
    // Renders one block into block (kBlock stereo frames).
    void Render(std::vector<float>& block);

private:
    struct State;
    State* state_;
    bool ready_ = false;
};

} // namespace audiomix
