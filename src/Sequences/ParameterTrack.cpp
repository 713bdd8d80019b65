/*
 * Turns the keys of real, colour and audio-effect tracks into rows of position and value samples,
 * and reads channel values back from them. A question enters at EvaluateParameterChannel, which
 * turns away disabled and keyless tracks and passes on to EvaluateCachedChannel. That reaches its
 * row through CachedRow and RefreshCache, so BuildChannelRow may run before a sample is read. The
 * search needs samples in ascending position; that order comes from the store's keyframes, as
 * nothing here sorts them.
 */
#include "Sequences/ParameterTrack.h"

#include "Platform/Console.h"
#include "Sound/AudioStructs.h"

#include <cmath>
#include <type_traits>

namespace {

// The index of the last sample at or before the head (0 when none is).
int32_t SearchRow(const ChannelSample* samples, int32_t n, float head) {
    // Narrows lo and hi until mid meets lo: with positions 0, 10, 20 and head 12, mid goes 1, 2,
    // 1. Of several samples at one position the last wins, so a held value gives way to the next
    // key exactly on that key's frame.
    int32_t lo = 0;
    int32_t hi = n;
    int32_t mid = n / 2;
    while (mid != lo) {
        if (samples[mid].position <= head)
            lo = mid;
        else
            hi = mid;
        mid = (lo + hi) / 2;
    }
    return mid;
}

// The row's component of a packed colour (0 alpha, 1 red, 2 green, 3 blue),
// from 0 to 1.
float ColourComponent(uint32_t colour, int32_t row) {
    static constexpr int kShift[] = {24, 0, 8, 16};
    if (row < 0 || row > 3) return 0.0f;
    return static_cast<float>((colour >> kShift[row]) & 0xFFu) / 255.0f;
}

// A channel value from 0 to 1 as a colour byte: out of range (negative
// included) gives 255.
uint32_t ColourByte(float value) {
    // The unsigned cast makes one comparison enough: -0.1 scales to -25, wraps to a huge number
    // and ends as 255, as 1.5 does. Fractions are cut, so 0.5 gives 127.
    const auto scaled = static_cast<uint32_t>(static_cast<int32_t>(value * 255.0f));
    return scaled < 255u ? scaled : 255u;
}

} // namespace

bool CSequenceParameterTrack::KeysChangedSince(int64_t stamp) {
    IKeyframeStore* store = GetKeyStoreOf(this);
    return store != nullptr && store->HasChangedSince(stamp);
}

// Refreshed first, so that the cache takes the stamp of the keys it was
// built from (a stale one would only cost a rebuild at the next question).
int64_t CSequenceParameterTrack::KeysChangeStamp() {
    IKeyframeStore* store = GetKeyStoreOf(this);
    if (store == nullptr) return -1;
    (void)store->HasChangedSince(0);
    return store->changeStamp;
}

// The reference lasts only until the next append to the row, which may move its storage.
ChannelSample& CSequenceParameterTrack::AppendCacheSample(int32_t row) {
    return rows[static_cast<size_t>(row)].emplace_back(ChannelSample{0.0f, 0.0f});
}

void CSequenceParameterTrack::ResetRow(int32_t row) {
    if (row >= RowCount()) rows.resize(static_cast<size_t>(row) + 1);
    rows[static_cast<size_t>(row)].clear();
}

void CSequenceParameterTrack::RefreshCache(int32_t row, float length) {
    // An empty row counts as not built, so a channel for which the keys give no samples is built
    // again at each question.
    bool rebuild = row >= RowCount() || rows[static_cast<size_t>(row)].empty();
    // The store is asked only once the global counter has passed refreshStamp. The counter is
    // taken over even when these keys prove unchanged, so a change elsewhere costs this track a
    // single check.
    if (!rebuild && refreshStamp < g_SequenceChangeCounter) {
        rebuild = KeysChangedSince(changeStamp);
        refreshStamp = g_SequenceChangeCounter;
    }
    if (!rebuild) return;
    // Fixed before the loop, since BuildChannelRow adds rows: with 2 rows and row 3 asked for, 4
    // are built. One changeStamp covers all rows, so building just the requested one would leave
    // the others old but marked as current.
    const int32_t built = RowCount() > row + 1 ? RowCount() : row + 1;
    for (int32_t r = 0; r < built; ++r)
        BuildChannelRow(r, length);
    const int64_t keys = KeysChangeStamp();
    if (keys > changeStamp) changeStamp = keys;
}

// The pointer leads into rows and holds only until the next refresh or append. Indexing after the
// refresh works because BuildChannelRow starts with ResetRow, which creates the row even when
// there is no store.
const std::vector<ChannelSample>* CSequenceParameterTrack::CachedRow(int32_t row, float length) {
    if (row < 0) return nullptr;
    RefreshCache(row, length);
    const std::vector<ChannelSample>& samples = rows[static_cast<size_t>(row)];
    return samples.empty() ? nullptr : &samples;
}

bool CSequenceParameterTrack::EvaluateCachedChannel(int32_t row, float head, float length, float* out) {
    const std::vector<ChannelSample>* samples = out != nullptr ? CachedRow(row, length) : nullptr;
    if (samples == nullptr) return false;
    const auto n = static_cast<int32_t>(samples->size());
    const ChannelSample* s = samples->data();
    // Outside the samples the end values are held, not extrapolated.
    if (head < s[0].position) {
        *out = s[0].value;
        return true;
    }
    if (head > s[n - 1].position) {
        *out = s[n - 1].value;
        return true;
    }
    const int32_t mid = SearchRow(s, n, head);
    // A head exactly on the last sample has no right neighbour, so it takes the plain value.
    // Samples (0, 1) and (10, 3) with head 5 give t = 0.5 and the value 2.
    if (interpolation != 0 && mid != n - 1) {
        const ChannelSample& a = s[mid];
        const ChannelSample& b = s[mid + 1];
        const float t =
            b.position - a.position > 0.0f ? (head - a.position) / (b.position - a.position) : 0.0f;
        *out = (1.0f - t) * a.value + t * b.value;
    } else {
        *out = s[mid].value;
    }
    return true;
}

// The row must exist already, and earlier keyframes' samples stay in it. With offset 30 and
// timeScale 60, a curve sample at x = 0.5 lands on 60.
void CSequenceParameterTrack::MapChannelSamplesToKey(CAnimCurveChannel* channel, int32_t row, float offset,
                                                     float timeScale, float valueScale) {
    if (channel->NeedsRebuild()) channel->BuildSamples();
    std::vector<ChannelSample>& target = rows[static_cast<size_t>(row)];
    for (const CurveSample& sample : channel->samples)
        target.push_back(ChannelSample{offset + timeScale * sample.x, valueScale * sample.y});
}

CSequenceParameterTrack* EvaluatedParameterTrack(CSequenceBaseTrack* track) {
    CSequenceBaseTrack* end = LinkChainEnd(track);
    if (end == nullptr) return nullptr;
    const int32_t type = end->type;
    // The static_cast rests on this test: CreateTrackOfType makes a parameter track for each of
    // these three types.
    if (type != kTrackReal && type != kTrackColour && type != kTrackAudioEffect) return nullptr;
    return static_cast<CSequenceParameterTrack*>(end);
}

template <typename Key, int32_t Type>
bool CParameterKeyedTrack<Key, Type>::EvaluateParameterChannel(int32_t channel, float head, float length,
                                                               ParameterValue* out) {
    if (this->IsDisabled()) return false;
    IKeyframeStore* store = GetKeyStoreOf(this);
    if (store == nullptr || store->GetKeyframeCount() == 0) return false;
    if constexpr (std::is_same_v<Key, CColorTrackKey>) {
        (void)channel;
        // Gathered apart from out, so that a failing row leaves the caller's colour as it was.
        float parts[4] = {1.0f, 1.0f, 1.0f, 1.0f};
        for (int32_t c = 0; c < 4; ++c)
            if (!this->EvaluateCachedChannel(c, head, length, &parts[c])) return false;
        // Rows run alpha, red, green, blue, while the packed colour has red in the lowest byte and
        // alpha in the highest: parts 1, 1, 0.5, 0 give 0xFF007FFF.
        out->colour = ColourByte(parts[1]) | ColourByte(parts[2]) << 8 | ColourByte(parts[3]) << 16 |
                      ColourByte(parts[0]) << 24;
        return true;
    } else {
        return this->EvaluateCachedChannel(channel, head, length, &out->value);
    }
}

// Row samples per keyframe: a keyed curve's samples over the keyframe's
// extent, or the plain value at the keyframe's frame and again where it
// stops holding. Colour rows hold one frame less and read any keyframe's
// first key for a channel the keyframe lacks.
template <typename Key, int32_t Type>
void CParameterKeyedTrack<Key, Type>::BuildChannelRow(int32_t row, float length) {
    constexpr bool kColour = std::is_same_v<Key, CColorTrackKey>;
    // Cleared before the store is looked at, so a track without a usable store ends with an empty
    // row and not with old samples.
    this->ResetRow(row);
    // Null also for a store that holds another key type.
    auto* store = dynamic_cast<CKeyFrameStore<Key*>*>(GetKeyStoreOf(this));
    if (store == nullptr) return;
    const float end = length + 1.0f;
    const float holdShort = kColour ? 1.0f : 0.0f;
    for (int32_t i = 0; i < store->count; ++i) {
        const Keyframe<Key*>* keyframe = store->keys[i];
        const Keyframe<Key*>* next = i + 1 < store->count ? store->keys[i + 1] : nullptr;
        Key* key = nullptr;
        if (auto* entry = keyframe->channels.Find(row)) key = entry->value;
        if (key == nullptr) {
            // A curve has channels of its own, so one curve key can serve every row. A plain
            // number counts only for the channel it is stored under.
            key = keyframe->FirstKey();
            if (key == nullptr || (!kColour && !key->HasCurve())) continue;
        }
        if (key->HasCurve()) {
            bool missing = false;
            CAnimCurve* curve = key->Curve(&missing);
            if (curve == nullptr) {
                DebugConsole->Output("Could not find anim curve.\n");
                continue;
            }
            // Extents are whole frames: a stretching keyframe at 10.5 with the next at 20 gets 9.
            // If the next one is not later, the keyframe's own length stands.
            float extent = std::trunc(keyframe->length);
            if (keyframe->stretch && next == nullptr) {
                if (end <= 0.0f) continue;
                extent = std::trunc(end - keyframe->frame);
            } else if (keyframe->stretch && next->frame > keyframe->frame) {
                extent = std::trunc(next->frame - keyframe->frame);
            }
            const auto channelCount = static_cast<int32_t>(curve->channels.size());
            if (channelCount == 0) continue;
            // Rows beyond the curve's last channel share that channel, so a one-channel curve
            // drives all four colour components.
            CAnimCurveChannel* channel =
                curve->channels[static_cast<size_t>(row < channelCount ? row : channelCount - 1)];
            if (channel == nullptr) continue;
            this->MapChannelSamplesToKey(channel, row, keyframe->frame, extent,
                                         kColour ? 1.0f / 255.0f : 1.0f);
            continue;
        }
        float value;
        if constexpr (kColour)
            value = ColourComponent(key->colour, row);
        else
            value = key->value;
        this->AppendCacheSample(row) = ChannelSample{keyframe->frame, value};
        // The second sample keeps the value level; without it, interpolation would drift towards
        // the next key from the first frame on. Frame 10 with length 5 closes at 15, or at 14 for
        // a colour. A stretching real key closes on the next key's frame and so jumps there, while
        // an interpolated colour blends over the final frame. The last stretching keyframe runs to
        // the full end for colours too.
        float holdEnd = 0.0f;
        bool holds = false;
        if (!keyframe->stretch) {
            holds = keyframe->length > 1.0f;
            holdEnd = keyframe->frame + keyframe->length - holdShort;
        } else if (next != nullptr) {
            holds = next->frame > keyframe->frame + 1.0f;
            holdEnd = next->frame - holdShort;
        } else {
            holds = end - keyframe->frame > 1.0f;
            holdEnd = end;
        }
        if (holds) this->AppendCacheSample(row) = ChannelSample{holdEnd, value};
    }
}

// The member templates are defined only in this source, and the header declares these
// instantiations extern, so a further key type needs a line in both places.
template class CParameterKeyedTrack<CRealTrackKey, kTrackReal>;
template class CParameterKeyedTrack<CColorTrackKey, kTrackColour>;
template class CParameterKeyedTrack<CAudioEffectTrackKey, kTrackAudioEffect>;

bool CSequenceAudioEffectTrack::GCMark(uint32_t* bits, int bitCount) {
    if (!CParameterKeyedTrack::GCMark(bits, bitCount)) return false;
    if (effect != nullptr) GCMarkObject(effect, false, this);
    return true;
}

// Differs from the base version in front of the first sample, where the parameter's default counts
// instead of that sample's value, and in how row 0 and integer parameters move.
bool CSequenceAudioEffectTrack::EvaluateCachedChannel(int32_t row, float head, float length, float* out) {
    const std::vector<ChannelSample>* samples = out != nullptr ? CachedRow(row, length) : nullptr;
    if (samples == nullptr) return false;
    const auto n = static_cast<int32_t>(samples->size());
    const ChannelSample* s = samples->data();
    if (head > s[n - 1].position) {
        *out = s[n - 1].value;
        return true;
    }
    // The parameter's default and kind; without an effect yet (or past its
    // parameters) the default is 0 and the parameter continuous.
    const AudioParameterDescriptor* descriptors = nullptr;
    int32_t descriptorCount = 0;
    if (subType == kAudioEffectBusSubType) {
        descriptors = GetAudioBusParameterTable();
        descriptorCount = 2;
    } else if (effect != nullptr) {
        descriptors = effect->Descriptors();
        descriptorCount = effect->DescriptorCount();
    }
    const bool described = descriptors != nullptr && row < descriptorCount;
    const auto fallback = described ? static_cast<float>(descriptors[row].defaultValue) : 0.0f;
    const bool integer = described && descriptors[row].integer;
    const int32_t mid = SearchRow(s, n, head);
    const bool before = head < s[0].position;
    // A row with a single sample never gets in here: it gives the default before its position and
    // its own value from there on.
    if (interpolation != 0 && mid != n - 1) {
        // The default acts as a sample at position 0: default 0 and a first sample of 1 at frame
        // 10 give 0.5 at frame 5.
        const ChannelSample a = before ? ChannelSample{0.0f, fallback} : s[mid];
        const ChannelSample& b = before ? s[0] : s[mid + 1];
        // Parameter 0 steps from sample to sample even when interpolation is on.
        if (row == 0) {
            *out = a.value;
            return true;
        }
        if (b.position - a.position > 0.0f) {
            const float t = (head - a.position) / (b.position - a.position);
            // Integer parameters round down, so halfway between 1 and 4 gives 2.
            const float value = (1.0f - t) * a.value + t * b.value;
            *out = integer ? std::floor(value) : value;
        }
        return true;
    }
    *out = before ? fallback : s[mid].value;
    return true;
}
