// Spatialisation: per block, one gain per output channel and a pitch factor
// for each source, from its 3D values and the listener (listener-space
// transform, distance model, cone, gain limits, doppler), and panning over
// the device's speaker ring through the 512-entry table SetUpPanning builds.
//
// Angles are radians, 0 straight ahead, positive to the right; table index
// 0 is ahead, 128 right, 256 behind, 384 left. Powers are computed in double
// precision, the rest in single precision.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <string>
#include <string_view>

#include "Libraries/Audio/VVALInternal.h"

namespace {

constexpr float kPi = std::numbers::pi_v<float>;

// Scales v to unit length in place and returns the reciprocal of the old length, not the length
// itself: (3, 0, 4) becomes (0.6, 0, 0.8) and returns 0.2. A zero vector stays as it is and
// returns 0, which avoids the division by zero.
float NormalizeVector(float v[3]) {
    const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (length == 0.0f) {
        return 0.0f;
    }
    const float inv = 1.0f / length;
    v[0] *= inv;
    v[1] *= inv;
    v[2] *= inv;
    return inv;
}

float Dot(const float a[3], const float b[3]) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// The ring of a device format (ascending angle); count 0 for no ring.
SpeakerRing RingOf(int32_t format) {
    // Each result lists the ring size, the speakers, their angles in degrees and whether an LFE
    // channel is added. The LFE has no direction, so it is not in the ring: 0x120A has five ring
    // speakers and SetUpPanning makes six output channels of it.
    switch (format) {
    case 0x1100:
    case 0x1101:
    case 0x10010:
        return {1, {SPEAKER_FRONT_CENTRE}, {0}, false};
    case 0x1102:
    case 0x1103:
    case 0x10011:
        return {2, {SPEAKER_FRONT_LEFT, SPEAKER_FRONT_RIGHT}, {-90, 90}, false};
    case 0x1204:
    case 0x1205:
    case 0x1206:
        return {4,
                {SPEAKER_BACK_LEFT, SPEAKER_FRONT_LEFT, SPEAKER_FRONT_RIGHT, SPEAKER_BACK_RIGHT},
                {-135, -45, 45, 135},
                false};
    case 0x120A:
    case 0x120B:
    case 0x120C:
        return {5,
                {SPEAKER_BACK_LEFT, SPEAKER_FRONT_LEFT, SPEAKER_FRONT_CENTRE, SPEAKER_FRONT_RIGHT,
                 SPEAKER_BACK_RIGHT},
                {-110, -30, 0, 30, 110},
                true};
    case 0x120D:
    case 0x120E:
    case 0x120F:
        return {6,
                {SPEAKER_SIDE_LEFT, SPEAKER_FRONT_LEFT, SPEAKER_FRONT_CENTRE, SPEAKER_FRONT_RIGHT,
                 SPEAKER_SIDE_RIGHT, SPEAKER_BACK_CENTRE},
                {-90, -30, 0, 30, 90, 180},
                true};
    case 0x1210:
    case 0x1211:
    case 0x1212:
        return {7,
                {SPEAKER_BACK_LEFT, SPEAKER_SIDE_LEFT, SPEAKER_FRONT_LEFT, SPEAKER_FRONT_CENTRE,
                 SPEAKER_FRONT_RIGHT, SPEAKER_SIDE_RIGHT, SPEAKER_BACK_RIGHT},
                {-150, -90, -30, 0, 30, 90, 150},
                true};
    default:
        return {0, {}, {}, false};
    }
}

// The final order of output channels of multichannel formats.
void SetOutputChannelOrder(ALCdevice& device) {
    static const int32_t kQuad[] = {SPEAKER_FRONT_LEFT, SPEAKER_FRONT_RIGHT, SPEAKER_BACK_LEFT,
                                    SPEAKER_BACK_RIGHT};
    static const int32_t k51[] = {SPEAKER_FRONT_LEFT, SPEAKER_FRONT_RIGHT, SPEAKER_FRONT_CENTRE,
                                  SPEAKER_LFE,        SPEAKER_BACK_LEFT,   SPEAKER_BACK_RIGHT};
    static const int32_t k61[] = {SPEAKER_FRONT_LEFT,  SPEAKER_FRONT_RIGHT, SPEAKER_FRONT_CENTRE, SPEAKER_LFE,
                                  SPEAKER_BACK_CENTRE, SPEAKER_SIDE_LEFT,   SPEAKER_SIDE_RIGHT};
    static const int32_t k71[] = {SPEAKER_FRONT_LEFT, SPEAKER_FRONT_RIGHT, SPEAKER_FRONT_CENTRE,
                                  SPEAKER_LFE,        SPEAKER_BACK_LEFT,   SPEAKER_BACK_RIGHT,
                                  SPEAKER_SIDE_LEFT,  SPEAKER_SIDE_RIGHT};
    // Rings are listed by angle, but multichannel output needs the front pair first. Mono and
    // stereo match none of the cases and keep their ring order.
    const int32_t channels = FormatChannels(device.format);
    const int32_t* order = channels == 4 && FormatBytesPerSample(device.format) != 0 ? kQuad
                           : channels == 6                                           ? k51
                           : channels == 7                                           ? k61
                           : channels == 8                                           ? k71
                                                                                     : nullptr;
    if (order == nullptr || RingOf(device.format).count == 0) {
        return;
    }
    // Reordering after the table is built does no harm, because table entries are indexed by
    // speaker and not by output channel. ComputeSourceMix maps channel to speaker through this
    // array.
    std::copy(order, order + channels, device.speakers);
}

// The attenuation models share their inverse and exponent forms.
float Inverse(float d, float r, float f) {
    // With r = 1, f = 1 and d = 3, q is 3 and the gain 1/3. Unclamped distances below r give gains
    // above 1: r = 2, d = 1, f = 1 gives 2. A large rolloff can push q to zero or below there, and
    // the gain is then 1.
    const float q = r + f * (d - r);
    return r > 0.0f && q > 0.0f ? r / q : 1.0f;
}

float Exponent(float d, float r, float f) {
    // With r = 1, f = 1 and d = 4 the gain is 0.25. A distance of 0 is sent to 1, since 0 raised
    // to a negative power is infinite.
    return d > 0.0f && r > 0.0f
               ? static_cast<float>(std::pow(static_cast<double>(d / r), static_cast<double>(-f)))
               : 1.0f;
}

float Linear(float d, float r, float m, float f) {
    // Halfway between the limits gives half the drop: r = 1, m = 11, d = 6, f = 1 yields 0.5.
    // Distance is capped at m even in the unclamped model. A rolloff above 1 can make the result
    // negative, which ComputeSourceMix later raises to the source's minimum gain. Equal limits
    // would divide by zero.
    return r != m ? 1.0f - f * (std::min(d, m) - r) / (m - r) : 1.0f;
}

} // namespace

float AttenuationForDistance(int32_t model, float d, float r, float m, float f) {
    // The maximum is applied last, so m wins if the limits are reversed. The clamped models
    // therefore test r <= m themselves and give 1 when it fails.
    const float dc = std::min(std::max(d, r), m);
    switch (model) {
    case AL_INVERSE_DISTANCE:
        return Inverse(d, r, f);
    case AL_INVERSE_DISTANCE_CLAMPED:
        return r <= m ? Inverse(dc, r, f) : 1.0f;
    case AL_LINEAR_DISTANCE:
        return Linear(d, r, m, f);
    case AL_LINEAR_DISTANCE_CLAMPED:
        return r <= m ? Linear(dc, r, m, f) : 1.0f;
    case AL_EXPONENT_DISTANCE:
        return Exponent(d, r, f);
    case AL_EXPONENT_DISTANCE_CLAMPED:
        return r <= m ? Exponent(dc, r, f) : 1.0f;
    case AL_FADE_TO_MAX_DISTANCE:
    case AL_FADE_TO_MAX_DISTANCE_EXPONENT: {
        if (!(r < m && r > 0.0f)) {
            return 1.0f;
        }
        // The fade is 1 at r, since the base is 1, and 0 at m, since the base is 0. With r = 1, m
        // = 5 and d = 3 it is 0.5 to the power 0.6, about 0.66; the inverse form with f = 1 then
        // divides by 3 and gives about 0.22.
        const float fade = static_cast<float>(
            std::pow(static_cast<double>((m - dc) / (m - r)), static_cast<double>(dc / m)));
        if (model == AL_FADE_TO_MAX_DISTANCE) {
            const float q = r + f * (dc - r);
            return q > 0.0f ? fade * r / q : 1.0f;
        }
        return fade * static_cast<float>(std::pow(static_cast<double>(dc / r), static_cast<double>(-f)));
    }
    default:
        return 1.0f;
    }
}

const char* LookUpSettingText(const char* /*key*/, const char* fallback) {
    return fallback;
}

// Reads comma-separated speaker=degrees pairs and moves the matching speakers of the ring.
// "fl=-40, fr=40" turns a quad ring into -135, -40, 40, 135. Pairs apply in order, so a later one
// for the same speaker wins, and a known speaker that the ring lacks changes nothing.
void ParseSpeakerLayout(const char* text, SpeakerRing& ring) {
    if (text == nullptr || *text == '\0') {
        return;
    }
    static const struct {
        const char* name;
        const char* shortName;
        int32_t speaker;
    } kNames[] = {
        {"front-left", "fl", SPEAKER_FRONT_LEFT},     {"front-right", "fr", SPEAKER_FRONT_RIGHT},
        {"front-center", "fc", SPEAKER_FRONT_CENTRE}, {"back-left", "bl", SPEAKER_BACK_LEFT},
        {"back-right", "br", SPEAKER_BACK_RIGHT},     {"back-center", "bc", SPEAKER_BACK_CENTRE},
        {"side-left", "sl", SPEAKER_SIDE_LEFT},       {"side-right", "sr", SPEAKER_SIDE_RIGHT},
    };
    // Strips spaces but no other white space. A text of spaces alone becomes empty; past that test
    // a last non-space character must exist.
    const auto trimmed = [](std::string_view v) {
        const size_t from = v.find_first_not_of(' ');
        if (from == std::string_view::npos) {
            return std::string_view();
        }
        return v.substr(from, v.find_last_not_of(' ') - from + 1);
    };
    std::string_view rest(text);
    while (!rest.empty()) {
        const size_t comma = rest.find(',');
        const std::string_view pair = rest.substr(0, comma);
        // The rest is advanced before the pair is examined, so the continue statements below
        // cannot loop forever on a bad pair.
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        const size_t equals = pair.find('=');
        const std::string name(trimmed(pair.substr(0, equals)));
        // Empty pieces, as between two commas, are skipped in silence. A piece such as "=30" has
        // an equals sign and goes on to be logged as an unknown speaker.
        if (name.empty() && equals == std::string_view::npos) {
            continue;
        }
        int32_t speaker = -1;
        for (const auto& n : kNames) {
            if (name == n.name || name == n.shortName) {
                speaker = n.speaker;
            }
        }
        if (speaker < 0) {
            VVAL_Log(3, "Unknown speaker for %s: \"%s\"\n", "layout", name.c_str());
            continue;
        }
        // The angle: a whole decimal number of degrees; anything else gives
        // no angle.
        const std::string number(equals == std::string_view::npos ? std::string_view()
                                                                  : trimmed(pair.substr(equals + 1)));
        char* end = nullptr;
        // strtol sets errno on overflow but does not reset it on success, so a stale ERANGE would
        // reject a good angle.
        errno = 0;
        const long angle = std::strtol(number.c_str(), &end, 10);
        // The whole text must be consumed: "30deg" stops at the d and is dropped without a log.
        if (number.empty() || end != number.c_str() + number.size()) {
            continue;
        }
        if (errno == ERANGE || angle < -180 || angle > 180) {
            VVAL_Log(3, "Invalid angle for speaker \"%s\": %ld\n", name.c_str(), angle);
            continue;
        }
        for (int32_t i = 0; i < ring.count; ++i) {
            if (ring.speakers[i] == speaker) {
                ring.degrees[i] = static_cast<float>(angle);
            }
        }
    }
    // A selection sort that swaps angle and speaker together. Changed angles may have broken the
    // ascending order, which the segment search in SetUpPanning depends on.
    for (int32_t i = 0; i + 1 < ring.count; ++i) {
        int32_t lowest = i;
        for (int32_t j = i + 1; j < ring.count; ++j) {
            if (ring.degrees[j] < ring.degrees[lowest]) {
                lowest = j;
            }
        }
        std::swap(ring.degrees[i], ring.degrees[lowest]);
        std::swap(ring.speakers[i], ring.speakers[lowest]);
    }
}

// Maps a direction to a table index without trigonometry, by the share of im in |re| + |im|. (1,
// 1) gives 64, (-1, 1) gives 256 - 64 = 192 and (1, -1) gives 512 - 64 = 448. The steps are not
// equal angles; SetUpPanning computes its angles with the matching inverse.
int32_t PanningTableIndex(float re, float im) {
    const float sum = std::fabs(re) + std::fabs(im);
    int32_t n = sum == 0.0f ? 0 : static_cast<int32_t>(128.0f * std::fabs(im) / sum + 0.5f);
    if (re < 0.0f) {
        n = 256 - n;
    }
    if (im < 0.0f) {
        n = 512 - n;
    }
    // A direction just left of ahead can round to n = 0 and be mirrored to 512, which must wrap to
    // entry 0.
    return n % 512;
}

void SetUpPanning(ALCdevice& device) {
    SpeakerRing ring = RingOf(device.format);
    if (ring.count == 0) {
        return;
    }
    if (ring.count > 1) {
        ParseSpeakerLayout(LookUpSettingText("layout", ""), ring);
    }
    // The LFE channel follows the ring. Its table column stays zero, and ComputeSourceMix feeds
    // that channel from the plain gain instead.
    device.outputChannels = ring.count + (ring.lfe ? 1 : 0);
    std::fill(std::begin(device.speakers), std::end(device.speakers), 0);
    std::copy(ring.speakers, ring.speakers + ring.count, device.speakers);
    if (ring.lfe) {
        device.speakers[ring.count] = SPEAKER_LFE;
    }
    float angles[8];
    for (int32_t i = 0; i < ring.count; ++i) {
        angles[i] = ring.degrees[i] * kPi / 180.0f;
    }
    for (int32_t k = 0; k < kPanningEntries; ++k) {
        float* entry = device.panning[k];
        std::fill(entry, entry + kMaxSpeakers, 0.0f);
        if (ring.count == 1) {
            entry[ring.speakers[0]] = 1.0f;
            continue;
        }
        const float fk = static_cast<float>(k);
        // Undoes the mapping of PanningTableIndex, one quarter per branch, giving angles from -pi
        // up to pi. Entry 64 is atan(64 / 64), 45 degrees, and entry 320 is 45 - 180 = -135
        // degrees. Each branch stops short of the index where its divisor would be 0.
        float theta = k < 128   ? std::atan(fk / (128.0f - fk))
                      : k < 256 ? std::atan((fk - 128.0f) / (256.0f - fk)) + kPi / 2.0f
                      : k < 384 ? std::atan((fk - 256.0f) / (384.0f - fk)) - kPi
                                : std::atan((fk - 384.0f) / (512.0f - fk)) - kPi / 2.0f;
        bool placed = false;
        for (int32_t i = 0; i + 1 < ring.count && !placed; ++i) {
            if (angles[i] <= theta && theta < angles[i + 1]) {
                // Spreads the segment over a quarter turn, so cosine and sine keep the summed
                // power at 1. In stereo, straight ahead is the middle of -90 to 90: t is 45
                // degrees and both speakers get about 0.707. The half-open test also rules out a
                // segment of zero width.
                const float t = (theta - angles[i]) * (kPi / 2.0f) / (angles[i + 1] - angles[i]);
                entry[ring.speakers[i]] = std::cos(t);
                entry[ring.speakers[i + 1]] = std::sin(t);
                placed = true;
            }
        }
        if (!placed) {
            // The remaining directions lie in the gap from the last speaker round the back to the
            // first. Angles below the first are raised by a full turn to make the gap continuous:
            // in quad, -180 becomes 180, halfway between 135 and 225, so both back speakers get
            // about 0.707.
            const float alpha = angles[ring.count - 1];
            const float beta = angles[0];
            if (theta < beta) {
                theta += 2.0f * kPi;
            }
            const float t = (theta - alpha) * (kPi / 2.0f) / (beta + 2.0f * kPi - alpha);
            entry[ring.speakers[ring.count - 1]] = std::cos(t);
            entry[ring.speakers[0]] = std::sin(t);
        }
    }
    SetOutputChannelOrder(device);
}

// Fixed gain from one source channel to one output channel, independent of position. For stereo
// sources it depends on the speaker at that output, so device.speakers must already be set up.
float SpeakerGain(const ALCdevice& device, int32_t sourceChannels, int32_t outputChannels,
                  int32_t sourceChannel, int32_t outputChannel) {
    if (sourceChannels == 1) {
        return 1.0f;
    }
    if (sourceChannels != 2 || sourceChannel < 0 || sourceChannel > 1 || outputChannel < 0 ||
        outputChannel >= kMaxSpeakers) {
        return 0.0f;
    }
    if (outputChannels == 1) {
        return 0.707f;
    }
    if (outputChannels != 2 && outputChannels != 4 && outputChannels != 6 && outputChannels != 7 &&
        outputChannels != 8) {
        return 0.0f;
    }
    const int32_t speaker = device.speakers[outputChannel];
    const bool left = sourceChannel == 0;
    if (speaker == (left ? SPEAKER_FRONT_LEFT : SPEAKER_FRONT_RIGHT)) {
        return 1.0f;
    }
    if (outputChannels >= 4 && speaker == (left ? SPEAKER_BACK_LEFT : SPEAKER_BACK_RIGHT)) {
        return 1.0f;
    }
    if (outputChannels >= 6 && speaker == SPEAKER_FRONT_CENTRE) {
        return 0.707f;
    }
    if (outputChannels == 7 && speaker == SPEAKER_BACK_CENTRE) {
        return 0.707f;
    }
    if (outputChannels == 8 && speaker == (left ? SPEAKER_SIDE_LEFT : SPEAKER_SIDE_RIGHT)) {
        return 0.5f;
    }
    // The LFE and the speakers of the opposite side end here, so left and right do not mix except
    // through the centre speakers.
    return 0.0f;
}

void ComputeSourceMix(const ALSource& source, const ALContext& context, const ALCdevice& device, float gain,
                      SourceMixParams& out, bool spatialise) {
    float p[3] = {};
    float vel[3] = {};
    float dir[3] = {};
    float listenerVel[3] = {0, 0, 0};
    // A relative source is already in listener space: its values are used unchanged and the
    // listener's velocity counts as zero.
    if (source.relative != 0) {
        std::copy(source.position, source.position + 3, p);
        std::copy(source.velocity, source.velocity + 3, vel);
        std::copy(source.direction, source.direction + 3, dir);
    } else {
        float at[3] = {context.listenerAt[0], context.listenerAt[1], context.listenerAt[2]};
        float up[3] = {context.listenerUp[0], context.listenerUp[1], context.listenerUp[2]};
        NormalizeVector(at);
        NormalizeVector(up);
        // Cross product of at and up: at (0, 0, -1) and up (0, 1, 0) give right (1, 0, 0). It is
        // normalised again because it comes out shorter than 1 when at and up are not
        // perpendicular.
        float right[3] = {at[1] * up[2] - at[2] * up[1], at[2] * up[0] - at[0] * up[2],
                          at[0] * up[1] - at[1] * up[0]};
        NormalizeVector(right);
        auto toListener = [&](const float v[3], float o[3]) {
            o[0] = Dot(v, right);
            o[1] = Dot(v, up);
            // Negated so that ahead is negative z; the table lookup below turns the sign back.
            o[2] = -Dot(v, at);
        };
        // Only the position is taken relative to the listener's place. Velocities and direction
        // are rotated but not shifted.
        const float rel[3] = {source.position[0] - context.listenerPosition[0],
                              source.position[1] - context.listenerPosition[1],
                              source.position[2] - context.listenerPosition[2]};
        toListener(rel, p);
        toListener(source.velocity, vel);
        toListener(source.direction, dir);
        toListener(context.listenerVelocity, listenerVel);
    }
    // Squaring in double keeps large coordinates from overflowing a float.
    const float d =
        static_cast<float>(std::sqrt(static_cast<double>(p[0]) * p[0] + static_cast<double>(p[1]) * p[1] +
                                     static_cast<double>(p[2]) * p[2]));
    float attenuation = AttenuationForDistance(source.distanceModel, d, source.referenceDistance,
                                               source.maxDistance, source.rolloff) *
                        gain;
    // Unit vector from source to listener, the axis of both the cone test and the doppler speeds.
    float s[3] = {-p[0], -p[1], -p[2]};
    NormalizeVector(s);
    float u[3] = {dir[0], dir[1], dir[2]};
    NormalizeVector(u);
    // Rounding can carry the dot product slightly past 1, where acos would return NaN.
    const float angle = std::acos(std::clamp(Dot(s, u), -1.0f, 1.0f)) * 180.0f / kPi;
    float cone = 1.0f;
    if (angle >= source.coneInner && angle <= source.coneOuter) {
        const float span = source.coneOuter - source.coneInner;
        // Fades linearly between the cone limits: inner 60, outer 120, outer gain 0.2 and angle 90
        // give 1 - 0.8 * 30 / 60 = 0.6. Equal limits would divide by zero.
        cone = span > 0.0f ? 1.0f + (source.coneOuterGain - 1.0f) * (angle - source.coneInner) / span : 1.0f;
    } else if (angle > source.coneOuter) {
        cone = source.coneOuterGain;
    }
    // The minimum gain is applied before the listener's gain, so a listener gain of 0 silences
    // even a source that has a minimum.
    const float dry = std::max(source.minGain, attenuation * cone) * context.listenerGain;
    std::fill(std::begin(out.gains), std::end(out.gains), 0.0f);
    const int32_t channels = std::min<int32_t>(device.outputChannels, kMaxSpeakers);
    // Without panning the channels share one gain, which still includes distance and cone; doppler
    // is skipped.
    if (source.noPanning != 0) {
        out.pitchFactor = 1.0f;
        std::fill(out.gains, out.gains + channels, dry);
        return;
    }
    const float df = source.dopplerFactor * context.dopplerFactor;
    if (df == 0.0f) {
        out.pitchFactor = 1.0f;
    } else {
        const float ss = context.speedOfSound * context.dopplerVelocity;
        // The speed at which a divisor of the pitch formula would reach zero. Clamping to one unit
        // below it leaves ss - df * v equal to df.
        const float limit = ss / df;
        auto clampSpeed = [&](float v) { return v >= limit ? limit - 1.0f : v <= -limit ? 1.0f - limit : v; };
        const float vss = clampSpeed(Dot(s, vel));
        const float vls = clampSpeed(Dot(s, listenerVel));
        // Positive speeds point from source to listener, so an approaching source raises the
        // pitch: ss = 340, df = 1 and vss = 34 give 340 / 306, about 1.11. A listener moving away
        // has a positive vls and lowers it.
        out.pitchFactor = (ss - df * vls) / (ss - df * vss);
    }
    // Within the reference distance the offset is not stretched to full length, so a near source
    // pans less sharply and does not jump from side to side as it passes the listener.
    const float scale = std::max(source.referenceDistance, d);
    float x = p[0];
    float z = p[2];
    if (scale > 0.0f) {
        x = p[0] / scale;
        z = p[2] / scale;
    }
    const int32_t index = PanningTableIndex(-z, x);
    const float direct = std::sqrt(x * x + z * z);
    // What the horizontal direction does not claim is spread evenly. In stereo, a source 2 to the
    // right with reference distance 10 has direct 0.2 and ambient 0.8 / 1.414, about 0.57, so
    // right gets about 0.77 and left 0.57 of the dry gain. A source straight overhead has direct 0
    // and is purely ambient.
    const float ambient = channels > 0 ? (1.0f - direct) / std::sqrt(static_cast<float>(channels)) : 0.0f;
    for (int32_t i = 0; i < channels; ++i) {
        const int32_t k = device.speakers[i];
        out.gains[i] =
            (k == SPEAKER_LFE || !spatialise) ? dry : (direct * device.panning[index][k] + ambient) * dry;
    }
}
