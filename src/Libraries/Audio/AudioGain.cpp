// Gain ramps and the library's ramping list (main thread only).
#include <algorithm>
#include <vector>

#include "Libraries/Audio/VVALInternal.h"

namespace {

// The records ramping now; order does not matter, each ramp depends only on
// its own record and the clock.
std::vector<AudioGain*> g_ramping;

} // namespace

AudioGain::~AudioGain() {
    Unlink();
}

void AudioGain::Unlink() {
    g_ramping.erase(std::remove(g_ramping.begin(), g_ramping.end(), this), g_ramping.end());
}

void AudioGain::Set(float value, double milliseconds) {
    Unlink();
    target = value;
    const int64_t now = VVAL_NowNs();
    if (milliseconds > 0) {
        const double span = milliseconds * 1000000.0;
        start = current;
        delta = target - start;
        startTime = now;
        endTime = now + static_cast<int64_t>(span);
        inverseDuration = static_cast<float>(1.0 / span);
        g_ramping.push_back(this);
    } else {
        current = target;
        endTime = now;
    }
}

bool AudioGain::Update() {
    const int64_t now = VVAL_NowNs();
    if (now >= endTime) {
        current = target;
        return false;
    }
    const float x = std::clamp(static_cast<float>(now - startTime) * inverseDuration, 0.0f, 1.0f);
    current = x * delta + start;
    return true;
}

void UpdateGainRamps() {
    g_ramping.erase(
        std::remove_if(g_ramping.begin(), g_ramping.end(), [](AudioGain* g) { return !g->Update(); }),
        g_ramping.end());
}

bool IsRamping(const AudioGain& gain) {
    return std::find(g_ramping.begin(), g_ramping.end(), &gain) != g_ramping.end();
}
