// What a sequence instance makes for the keys of its tracks: one object
// instance per instance-track key channel and one emitter per audio-track
// key channel, each recorded under the key channel's evaluation path, so the
// same key reached through two nesting routes gets two of them.
#include "Sequences/SequencePlayback.h"

#include "Core/GC.h"
#include "Core/Instance.h"
#include "Objects/Instance.h"
#include "Objects/InstanceCommands.h"
#include "Sound/AudioInterface.h"
#include "Sound/AudioStructs.h"

#include <algorithm>

namespace {

// Visits each keyframe of the track's own store (on the evaluation stack)
// and each occupied channel key (on the stack too).
template <typename Track, typename Visit>
void ForEachOwnKey(CSequenceBaseTrack* track, Visit visit) {
    auto* store = static_cast<Track*>(track)->OwnStore();
    if (store == nullptr) return;
    for (int32_t i = 0; i < store->count; ++i) {
        auto* keyframe = store->keys[i];
        const SequenceEvalScope keyframeScope(keyframe);
        for (auto& channel : keyframe->channels) {
            if (channel.value == nullptr) continue;
            const SequenceEvalScope keyScope(channel.value);
            visit(channel.value);
        }
    }
}

// Walks the tracks into the sequences that sequence tracks nest, visiting
// every track on the evaluation stack; a nesting deeper than the cut-off
// (a sequence that contains itself) is not followed.
template <typename Visit>
void WalkTracks(CSequenceBaseTrack* tracks, Visit& visit) {
    for (CSequenceBaseTrack* track = tracks; track != nullptr; track = track->next) {
        const SequenceEvalScope trackScope(track);
        visit(track);
        if (track->type == kTrackSequence && SequenceEvalStack().size() < kMaxSequenceEvalDepth) {
            ForEachOwnKey<CSequenceSequenceTrack>(track, [&](CSequenceTrackKey* key) {
                if (key->sequence == -1) return;
                if (CSequenceObject* nested = SequenceManager::GetSequence(key->sequence)) {
                    const SequenceEvalScope nestedScope(nested);
                    WalkTracks(nested->tracks, visit);
                }
            });
        }
        WalkTracks(track->subTracks, visit);
    }
}

} // namespace

void CSequenceInstanceObject::SpawnTrackInstances(CSequenceBaseTrack* tracks, int32_t filter,
                                                  int32_t override, int32_t layerId) {
    const auto create = [&](int32_t objectIndex) -> int32_t {
        CInstance* created = layerId == -1
                                 ? CreateInstanceAtDepth(objectIndex, 0.0f, 0.0f, 0, this, nullptr)
                                 : CreateInstanceOnLayerById(objectIndex, 0.0f, 0.0f, layerId, this, nullptr);
        if (created == nullptr) return -1;
        GCWriteBarrier(this, created);
        return created->m_id;
    };
    auto visit = [&](CSequenceBaseTrack* track) {
        if (track->type != kTrackInstance) return;
        ForEachOwnKey<CSequenceInstanceTrack>(track, [&](CInstanceTrackKey* key) {
            if (key->objectIndex == -1) return;
            TrackInstanceEntry* entry = trackInstances.FindCurrent();
            if (filter == -3 || filter == key->objectIndex) {
                if (entry != nullptr && entry->owned) {
                    if (CInstance* old = FindInstanceById(entry->instanceId)) old->Destroy();
                }
                // Ids of the runtime's own range are instances used as they
                // are; anything below is an object index.
                const TrackInstanceEntry replacement = override >= kFirstInstanceId
                                                           ? TrackInstanceEntry{key, -1, override, false}
                                                           : TrackInstanceEntry{key, override, -1, true};
                trackInstances.InsertCurrent(replacement);
            } else if (entry != nullptr) {
                if (entry->objectIndex != -1 && entry->instanceId == -1) {
                    const int32_t objectIndex = entry->objectIndex;
                    const int32_t id = create(objectIndex);
                    // The creation's events may have changed the map.
                    if (TrackInstanceEntry* again = trackInstances.FindCurrent()) again->instanceId = id;
                }
            } else {
                const int32_t id = create(key->objectIndex);
                if (id >= 0) trackInstances.InsertCurrent({key, -1, id, true});
            }
        });
    };
    WalkTracks(tracks, visit);
}

void CSequenceInstanceObject::SetTrackInstancesBound(bool bound) {
    for (auto& entry : trackInstances.Entries()) {
        if (entry.value.instanceId < 0) continue;
        CInstance* instance = FindInstanceById(entry.value.instanceId);
        if (instance == nullptr) continue;
        if (bound) {
            instance->m_flags |= INSTANCE_FLAG_IN_SEQUENCE;
            instance->m_pSequenceInstance = this;
        } else {
            instance->m_flags &= ~INSTANCE_FLAG_IN_SEQUENCE;
            instance->m_pSequenceInstance = nullptr;
        }
    }
}

void CSequenceInstanceObject::ReleaseTrackInstances() {
    for (auto& entry : trackInstances.Entries()) {
        if (entry.value.instanceId < 0) continue;
        CInstance* instance = FindInstanceById(entry.value.instanceId);
        if (instance == nullptr) continue;
        instance->m_flags &= ~(INSTANCE_FLAG_IN_SEQUENCE | INSTANCE_FLAG_SEQUENCE_OWNED);
        instance->m_pSequenceInstance = nullptr;
        if (entry.value.owned) instance->Destroy();
        entry.value.instanceId = -1;
    }
}

void CSequenceInstanceObject::CreateAudioEmitters(CSequenceBaseTrack* tracks) {
    auto visit = [&](CSequenceBaseTrack* track) {
        if (track->type != kTrackAudio) return;
        ForEachOwnKey<CSequenceAudioTrack>(track, [&](CAudioTrackKey* key) {
            if (key->soundIndex == -1 || audioVoices.FindCurrent() != nullptr) return;
            const int32_t emitter = Audio_EmitterCreate();
            if (Audio_EmitterExists(emitter)) audioVoices.InsertCurrent({-1, 1, emitter});
        });
    };
    WalkTracks(tracks, visit);
}

void CSequenceInstanceObject::ReleaseAudioVoices() {
    for (auto& entry : audioVoices.Entries()) {
        AudioTrackVoice& voice = entry.value;
        const auto emitter = static_cast<int32_t>(voice.emitter);
        // Voices already released (the instance's destruction) ask nothing
        // of the audio library, which may be down by now.
        if (emitter != -1 && Audio_EmitterExists(emitter)) {
            Audio_SoundStop(voice.sound);
            Audio_EmitterFree(emitter);
        }
        voice.sound = -1;
        voice.emitter = -1;
    }
    audioVoices.Clear();
}

std::vector<int32_t> CollectSequenceObjects(CSequenceObject* sequence) {
    std::vector<int32_t> objects;
    if (sequence == nullptr) return objects;
    const SequenceEvalScope scope(sequence);
    auto visit = [&](CSequenceBaseTrack* track) {
        if (track->type != kTrackInstance) return;
        ForEachOwnKey<CSequenceInstanceTrack>(track, [&](CInstanceTrackKey* key) {
            if (key->objectIndex != -1 &&
                std::find(objects.begin(), objects.end(), key->objectIndex) == objects.end())
                objects.push_back(key->objectIndex);
        });
    };
    WalkTracks(sequence->tracks, visit);
    return objects;
}
