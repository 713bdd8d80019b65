// Parameter tracks: the real, colour and audio-effect sub-tracks that animate
// one property of their parent track. Each keeps a cache of sample rows, one
// per channel, built from its keys (plain values, or the samples of the
// curves the keys name) and rebuilt only when a change stamp says the keys
// changed; evaluating a channel is a binary search of its row and one
// interpolation.
//
// Main thread only.
#pragma once

#include "Sequences/Track.h"

#include <cstdint>
#include <vector>

class AudioEffectStruct;

// The sub-type of an audio-effect track that drives a bus (its parameters
// are the bus's, not an effect's).
inline constexpr int32_t kAudioEffectBusSubType = 34;

struct ChannelSample {
    float position;
    float value;
};

// What a channel evaluation gives: a number (real and audio-effect tracks)
// or a packed colour (colour tracks).
struct ParameterValue {
    float value = 0.0f;
    uint32_t colour = 0;
};

class CSequenceParameterTrack : public CSequenceBaseTrack {
public:
    explicit CSequenceParameterTrack(int32_t trackType) : CSequenceBaseTrack(trackType) {}

    // The value of cache row `row` at the head, the row rebuilt first when
    // the keys changed. False (out untouched) for a null out or an empty row.
    virtual bool EvaluateCachedChannel(int32_t row, float head, float length, float* out);
    // The channel's value at the head; false (out untouched) for a disabled
    // track, one without keys, or a channel without samples.
    virtual bool EvaluateParameterChannel(int32_t channel, float head, float length, ParameterValue* out) = 0;
    // Builds cache row `row` from the keys (length: the sequence's).
    virtual void BuildChannelRow(int32_t row, float length) = 0;
    // The keys' store (the linked chain's, or the own) changed after the
    // stamp; false without a store.
    bool KeysChangedSince(int64_t stamp);
    // The keys' store's stamp, -1 without a store.
    int64_t KeysChangeStamp();

    // The row after a refresh; null for a negative row or an empty one.
    const std::vector<ChannelSample>* CachedRow(int32_t row, float length);
    // Appends a zeroed sample to an existing row.
    ChannelSample& AppendCacheSample(int32_t row);
    int32_t RowCount() const { return static_cast<int32_t>(rows.size()); }

    // 0: steps; otherwise linear between samples.
    int32_t interpolation = 0;
    // Cache rows by channel; a row is rebuilt in place (its storage kept).
    std::vector<std::vector<ChannelSample>> rows;

protected:
    // Rebuilds every row when asked for one not yet built, an empty one, or
    // after the keys changed.
    void RefreshCache(int32_t row, float length);
    // The samples of the curve channel, placed at `offset` and stretched by
    // `timeScale` in position and `valueScale` in value, appended to the row.
    void MapChannelSamplesToKey(CAnimCurveChannel* channel, int32_t row, float offset, float timeScale,
                                float valueScale);
    // Empties the row, creating it (and any row before it) when missing.
    void ResetRow(int32_t row);
};

// The parameter track a channel evaluation of the track uses: the end of its
// link chain, or itself; null when that track is no parameter track (a
// cycle of links raises).
CSequenceParameterTrack* EvaluatedParameterTrack(CSequenceBaseTrack* track);

template <typename Key, int32_t Type>
class CParameterKeyedTrack : public CSequenceKeyedTrack<Key, Type, CSequenceParameterTrack> {
public:
    bool EvaluateParameterChannel(int32_t channel, float head, float length, ParameterValue* out) override;
    void BuildChannelRow(int32_t row, float length) override;
};

using CSequenceRealTrack = CParameterKeyedTrack<CRealTrackKey, kTrackReal>;
using CSequenceColorTrack = CParameterKeyedTrack<CColorTrackKey, kTrackColour>;

// Drives the parameters of an audio effect (or of a bus, by sub-type): row
// i is parameter i, and a head before the first key eases in from the
// parameter's default.
class CSequenceAudioEffectTrack : public CParameterKeyedTrack<CAudioEffectTrackKey, kTrackAudioEffect> {
public:
    bool GCMark(uint32_t* bits, int bitCount) override;
    bool EvaluateCachedChannel(int32_t row, float head, float length, float* out) override;

    // Made when the track is first played.
    AudioEffectStruct* effect = nullptr;
};

extern template class CParameterKeyedTrack<CRealTrackKey, kTrackReal>;
extern template class CParameterKeyedTrack<CColorTrackKey, kTrackColour>;
extern template class CParameterKeyedTrack<CAudioEffectTrackKey, kTrackAudioEffect>;
