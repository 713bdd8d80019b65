// Parameter sub-tracks written into their parent's evaluation node, the bus
// and effects of audio tracks, and the sounds of audio tracks played on
// their emitters.
#include "Sequences/SequenceEval.h"

#include "Platform/Console.h"
#include "Sequences/ParameterTrack.h"
#include "Sequences/SequencePlayback.h"
#include "Sound/AudioInterface.h"
#include "Sound/AudioStructs.h"

#include <cmath>
#include <cstdio>
#include <strings.h>

namespace {

struct ParameterName {
    const char* name;
    int32_t id;
};

// Several names may share an id: rotation and image_angle both give 8, blend_multiply and
// image_blend both give 10. The lookup ignores case, so rows may mix texteffect_ and textEffect_.
// An id is also the case label in EvaluateParameterTracks and the bit position in its masks, so
// changing one here means changing it there too.
constexpr ParameterName kParameterNames[] = {
    {"position", 14},
    {"scale", 15},
    {"gain", 5},
    {"pitch", 6},
    {"falloff", 7},
    {"rotation", 8},
    {"image_angle", 8},
    {"blend_add", 9},
    {"blend_multiply", 10},
    {"image_blend", 10},
    {"mask", 12},
    {"subject", 13},
    {"origin", 16},
    {"image_speed", 17},
    {"image_index", 18},
    {"frameSize", 20},
    {"frame_size", 20},
    {"characterSpacing", 21},
    {"character_spacing", 21},
    {"lineSpacing", 22},
    {"line_spacing", 22},
    {"paragraphSpacing", 23},
    {"paragraph_spacing", 23},
    {"texteffect_thickness", 24},
    {"texteffect_coreColour", 25},
    {"texteffect_glowStart", 26},
    {"texteffect_glowEnd", 27},
    {"texteffect_glowColour", 28},
    {"texteffect_outlineDist", 29},
    {"texteffect_outlineColour", 30},
    {"textEffect_shadowSoftness", 31},
    {"textEffect_shadowOffset", 32},
    {"textEffect_shadowColour", 33},
    {"audioEffect_bus", 34},
    {"audioEffect_bitcrusher", 35},
    {"audioEffect_compressor", 36},
    {"audioEffect_delay", 37},
    {"audioEffect_gain", 38},
    {"audioEffect_hishelf", 39},
    {"audioEffect_hpf2", 40},
    {"audioEffect_loshelf", 41},
    {"audioEffect_lpf2", 42},
    {"audioEffect_peakeq", 43},
    {"audioEffect_reverb1", 44},
    {"audioEffect_tremolo", 45},
};

// Effect kinds of the audio-effect parameter ids 35..45.
constexpr int32_t kEffectTypeOfId[] = {0, 11, 1, 2, 8, 3, 9, 4, 7, 5, 6};

// ReportTrackError passes the slot count as the single format argument, so this text and the next
// must each keep exactly one %d.
constexpr const char* kPushFailed =
    "Failed to push effect to bus. Audio tracks cannot hold more than %d audio effect tracks\n";
constexpr const char* kAssignFailed =
    "Failed to assign effect to bus. Audio tracks cannot hold more than %d audio effect tracks\n";

// An error met during a step's evaluation goes to the console once per
// track, and the failing part of that track is passed over from then on:
// the step and the game go on.
void ReportTrackError(CSequenceBaseTrack* track, const char* format) {
    // EvaluateAudioEffectTrack tests the same flag before it works on an effect, so setting it on
    // an effect track also ends that track's parameter updates.
    if (track->evaluationFailed) return;
    track->evaluationFailed = true;
    char text[256];
    std::snprintf(text, sizeof text, format, kAudioTrackEffectSlots);
    DebugConsole->Output("%s", text);
}

// On failure out keeps its old value, so callers load it with a default or with the current value
// first and may ignore the result. A colour track yields its packed colour as a float, which holds
// 24 significant bits and so may round a large colour.
bool ChannelNumber(CSequenceBaseTrack* sub, int32_t channel, float head, float length, float* out) {
    CSequenceParameterTrack* track = EvaluatedParameterTrack(sub);
    if (track == nullptr) return false;
    ParameterValue value;
    if (!track->EvaluateParameterChannel(channel, head, length, &value)) return false;
    *out = track->type == kTrackColour ? static_cast<float>(value.colour) : value.value;
    return true;
}

// Reads channel 0 and, like ChannelNumber, leaves out alone on failure. A number from a real track
// goes through a signed 64-bit integer, so a negative one wraps in a defined way: -1 becomes
// 0xFFFFFFFF.
bool ChannelColour(CSequenceBaseTrack* sub, float head, float length, uint32_t* out) {
    CSequenceParameterTrack* track = EvaluatedParameterTrack(sub);
    if (track == nullptr) return false;
    ParameterValue value;
    if (!track->EvaluateParameterChannel(0, head, length, &value)) return false;
    *out =
        track->type == kTrackColour ? value.colour : static_cast<uint32_t>(static_cast<int64_t>(value.value));
    return true;
}

// Channel 0 comes from the lowest byte and channel 3 from the highest. 0x80FF0000 gives 0, 0, 1
// and 128 / 255, about 0.502.
void UnpackColour(uint32_t packed, float* channels) {
    for (int i = 0; i < 4; ++i)
        channels[i] = static_cast<float>((packed >> (8 * i)) & 0xFFu) / 255.0f;
}

// Equals channel 3 of UnpackColour, for callers that keep the packed colour and need just its top
// byte as a fraction.
float AlphaOf(uint32_t packed) {
    return static_cast<float>(packed >> 24) / 255.0f;
}

// With create false this is a plain lookup that may return null. With create true the bus is made
// on first need, yet null still comes back when the audio guard refuses or the creation fails, so
// callers test the result either way.
AudioBusStruct* TrackBus(CSequenceAudioTrack* audio, bool create) {
    AudioBusStruct* bus = AsAudioBusStruct(audio->bus);
    if (bus != nullptr || !create) return bus;
    if (!Audio_Guard("Audio_BusCreate")) return nullptr;
    bus = CreateAudioBusStruct();
    if (bus != nullptr) {
        audio->bus = bus;
        // The track now refers to a collected object, so the collector has to be told of the new
        // link right after the store.
        GCWriteBarrier(audio, bus);
    }
    return bus;
}

// Brings the bus or effect object of one sub-track into being, then copies the channel values at
// the head into its parameters. With skip set the objects are still created and attached, but no
// parameter is written.
void EvaluateAudioEffectTrack(CSequenceBaseTrack* parent, CSequenceBaseTrack* sub, int32_t id, float head,
                              float length, bool skip) {
    if (parent->type != kTrackAudio || sub->type != kTrackAudioEffect) return;
    auto* audio = static_cast<CSequenceAudioTrack*>(parent);
    auto* effectTrack = static_cast<CSequenceAudioEffectTrack*>(sub);
    if (id == kAudioEffectBusSubType) {
        AudioBusStruct* bus = TrackBus(audio, true);
        if (bus == nullptr || skip) return;
        // The bus's present values are the defaults: a channel that yields nothing writes back
        // what the bus already had.
        const std::array<double, 2> values = bus->ParameterValues();
        for (int32_t i = 0; i < 2; ++i) {
            float value = static_cast<float>(values[static_cast<size_t>(i)]);
            ChannelNumber(sub, i, head, length, &value);
            bus->SetParameter(i, value);
        }
        return;
    }
    if (effectTrack->evaluationFailed) return;
    // The effect is made at the first evaluation and kept on the sub-track, so its state carries
    // over between steps. The caller admits ids 34 to 45 and 34 has returned above, so id - 35
    // stays within the table: id 38 reads entry 3, which is kind 2.
    if (effectTrack->effect == nullptr) {
        if (!Audio_Guard("Audio_EffectStructCreate")) return;
        effectTrack->effect = CreateAudioEffectStruct(kEffectTypeOfId[id - 35], nullptr);
        if (effectTrack->effect == nullptr) return;
        GCWriteBarrier(effectTrack, effectTrack->effect);
    }
    AudioBusStruct* bus = TrackBus(audio, true);
    if (bus == nullptr) return;
    // An effect already in some slot is not pushed again. Without this search every step would
    // take up another slot.
    bool onBus = false;
    for (int32_t slot = 0; slot < kAudioTrackEffectSlots && !onBus; ++slot)
        onBus = bus->GetEffect(slot) == effectTrack->effect;
    if (!onBus) {
        // Free slots are sought from the last one down, the same direction in which
        // EvaluateAudioTrack hands them out. A slot below zero means that all are taken.
        int32_t slot = kAudioTrackEffectSlots - 1;
        while (slot >= 0 && bus->GetEffect(slot) != nullptr)
            --slot;
        if (slot < 0) {
            ReportTrackError(effectTrack, kPushFailed);
            return;
        }
        bus->SetEffect(slot, effectTrack->effect);
    }
    if (skip) return;
    AudioEffectStruct* effect = effectTrack->effect;
    const std::vector<double> values = effect->ParameterValues();
    for (int32_t i = 0; i < effect->DescriptorCount(); ++i) {
        // The value list may be shorter than the descriptor count. Parameters beyond its end start
        // from 0 instead of reading past it.
        float value = i < static_cast<int32_t>(values.size())
                          ? static_cast<float>(values[static_cast<size_t>(i)])
                          : 0.0f;
        ChannelNumber(sub, i, head, length, &value);
        effect->SetParameter(i, value);
    }
}

// The covering keyframe's start frame of a graphic or instance track; false
// for none.
bool CoveringKeyStart(CSequenceBaseTrack* track, float head, float length, float* frame) {
    IKeyframeStore* store = GetKeyStoreOf(track);
    // The two key types need different store types, so the search is generic. A store that is
    // missing or of another type casts to null and counts as no covering key.
    const auto find = [&](auto* typed) {
        if (typed == nullptr) return false;
        const int32_t at = typed->FindKeyAt(head, length);
        if (at < 0) return false;
        *frame = typed->keys[at]->frame;
        return true;
    };
    if (track->type == kTrackGraphic) return find(dynamic_cast<CKeyFrameStore<CGraphicTrackKey*>*>(store));
    if (track->type == kTrackInstance) return find(dynamic_cast<CKeyFrameStore<CInstanceTrackKey*>*>(store));
    return false;
}

} // namespace

// Returns 0 for a null or unknown name. No row uses 0, and the switch in EvaluateParameterTracks
// ignores it.
int32_t ParameterIdFromName(const char* name) {
    if (name == nullptr) return 0;
    for (const ParameterName& row : kParameterNames)
        if (strcasecmp(row.name, name) == 0) return row.id;
    return 0;
}

// Turns the name into a number once, so that evaluation can switch on subType without comparing
// strings. The id reflects the name at the time of this call.
void ResolveParameterTrackId(CSequenceBaseTrack* track) {
    if (track != nullptr) track->subType = ParameterIdFromName(track->name);
}

// Area under a channel's curve from a to b, summed over the cached samples, with the first and
// last values held outside them. For samples 1 at 0 and 3 at 10, linear, from 5 to 15: the inner
// part gives 2 * 5 + 0.5 * 0.2 * 25 = 12.5, the tail 5 * 3 = 15, together 27.5. Out is written
// just when the result is true, and a negative total becomes 0.
bool IntegrateChannel(CSequenceBaseTrack* track, int32_t channel, float a, float b, float length,
                      float* out) {
    if (out == nullptr || track == nullptr || track->IsDisabled()) return false;
    CSequenceParameterTrack* parameter = EvaluatedParameterTrack(track);
    if (parameter == nullptr) return false;
    IKeyframeStore* store = GetKeyStoreOf(parameter);
    if (store == nullptr || store->GetKeyframeCount() == 0) return false;
    const std::vector<ChannelSample>* row = parameter->CachedRow(channel, length);
    if (row == nullptr || row->empty()) return false;
    const ChannelSample* s = row->data();
    const size_t n = row->size();
    // An empty or reversed range is a valid answer of 0, not a failure. The checks above come
    // first, so a channel without samples still returns false.
    if (b - a <= 0.0f) {
        *out = 0.0f;
        return true;
    }
    if (n == 1) {
        *out = std::fmax((b - a) * s[0].value, 0.0f);
        return true;
    }
    const bool linear = parameter->interpolation == 1;
    double sum = 0.0;
    // The stretch before the first sample uses that sample's value. Taking the smaller of its
    // position and b covers a range that ends before any sample.
    if (s[0].position > a) sum += (std::fmin(s[0].position, b) - a) * s[0].value;
    for (size_t i = 1; i < n; ++i) {
        const float x0 = s[i - 1].position;
        const float x1 = s[i].position;
        // Segments that do not overlap the range add nothing. The others are cut to the part
        // between a and b.
        if (!(x0 < b && x1 > a)) continue;
        const float from = std::fmax(a, x0);
        const float len = std::fmin(x1, b) - from;
        if (len <= 0.0f) continue;
        // Without linear interpolation a segment holds its left sample's value up to the next
        // sample. The example above would then give 5 * 1 + 15 = 20.
        if (!linear || x1 == x0) {
            sum += static_cast<double>(len) * s[i - 1].value;
        } else {
            // The value is first moved along the slope to where the cut segment begins; the area
            // is then a rectangle of that height plus a triangle for the slope.
            const double slope = (s[i].value - s[i - 1].value) / static_cast<double>(x1 - x0);
            const double v = s[i - 1].value + slope * (from - x0);
            sum += v * len + 0.5 * slope * len * len;
        }
    }
    // The last value holds to the end of the range. The larger of a and the last position keeps a
    // range that starts after all samples from counting the gap before a.
    if (b > s[n - 1].position) sum += (b - std::fmax(a, s[n - 1].position)) * s[n - 1].value;
    *out = static_cast<float>(std::fmax(sum, 0.0));
    return true;
}

// Writes the parameter sub-tracks into values, one bit per id. Where an animated and a creation
// track share an id, the animated one wins in either order. A creation track's value is written
// once and then kept through its bit in retainedMask: a creation gain track (id 5) sets bit 32 and
// is passed over next time while inheritedMask also has 32.
void EvaluateParameterTracks(CSequenceBaseTrack* track, float head, float length, TrackEvalValues& values,
                             uint32_t inheritedMask) {
    values.xorigin = values.yorigin = 0.0f;
    values.setFlags = 0;
    values.overrideBits = 0;
    // Bit 16, the origin, is never carried over: both origin fields were just reset to 0, so a
    // creation track has to write them afresh at each evaluation.
    const uint64_t d = static_cast<uint64_t>(inheritedMask & ~(uint32_t{1} << 16));
    values.retainedMask &= d;
    uint64_t e = values.retainedMask;
    TextEffectParams& text = *values.textEffects;
    for (CSequenceBaseTrack* sub = track->subTracks; sub != nullptr; sub = sub->next) {
        const int32_t type = sub->type;
        if (!(type == kTrackReal || type == kTrackColour || type == kTrackBool || type == kTrackString ||
              type == kTrackAudioEffect) ||
            sub->IsDisabled())
            continue;
        const int32_t id = sub->subType;
        // The unsigned conversion and the remainder keep the shift between 0 and 63, even for a
        // negative id.
        const uint64_t bit = uint64_t{1} << (static_cast<uint32_t>(id) % 64);
        const bool creation = sub->creationTrack;
        if (!creation) {
            // An animated track changes the field, so a value retained from a creation track no
            // longer stands.
            e &= ~bit;
        } else {
            // The field already holds this id's creation value, from an earlier evaluation or from
            // a track before this one. Going on leaves the field alone and its setFlags bit as it
            // is.
            if ((e & bit) != 0) continue;
            if ((values.setFlags & bit) == 0) e |= bit;
        }
        // An animated track earlier in the list has written this id in the current pass, and its
        // value must not be overwritten.
        const bool skip = creation && (values.setFlags & bit) != 0;
        const bool any = type == kTrackReal || type == kTrackColour || type == kTrackAudioEffect;
        const bool real = type == kTrackReal;
        const bool colour = type == kTrackColour;
        const auto number = [&](int32_t channel, float* field) {
            ChannelNumber(sub, channel, head, length, field);
        };
        // Raised after the write attempt whether or not a channel gave a value, so the bit means
        // that a track of a fitting type was handled, not that the field changed.
        const auto flag = [&] { values.setFlags |= bit; };
        // Audio effects live on the bus and not in values, so they take their own path and set no
        // bit in setFlags.
        if (id >= 34 && id <= 45) {
            EvaluateAudioEffectTrack(track, sub, id, head, length, skip);
            continue;
        }
        if (skip) continue;
        switch (id) {
        case 5:
            if (!real) break;
            number(0, &values.gain);
            flag();
            break;
        case 6:
            if (!real) break;
            number(0, &values.pitch);
            flag();
            break;
        case 7:
            if (!real) break;
            number(0, &values.falloffRef);
            number(1, &values.falloffMax);
            number(2, &values.falloffFactor);
            flag();
            break;
        case 8:
            if (!any) break;
            number(0, &values.rotation);
            flag();
            break;
        case 9:
        case 10: {
            if (!any) break;
            // The defaults are neutral when no colour can be read: adding 0 or multiplying by 1 in
            // all four channels changes nothing.
            uint32_t packed = id == 9 ? 0u : 0xFFFFFFFFu;
            ChannelColour(sub, head, length, &packed);
            UnpackColour(packed, id == 9 ? values.colourAdd : values.colourMultiply);
            flag();
            break;
        }
        case 14:
            if (!any) break;
            number(0, &values.posx);
            number(1, &values.posy);
            flag();
            break;
        case 15:
            if (!any) break;
            number(0, &values.scalex);
            number(1, &values.scaley);
            flag();
            break;
        case 16:
            if (!any) break;
            number(0, &values.xorigin);
            number(1, &values.yorigin);
            flag();
            break;
        case 17: {
            if (!real) break;
            number(0, &values.imageSpeed);
            values.overrideBits |= kOverrideImageSpeed;
            // Stands for no known offset. IntegrateChannel never returns less than 0, so -1 cannot
            // be mistaken for an area. The area runs from the start of the parent's covering key
            // to the head: a constant speed of 0.5 from frame 10 to frame 30 gives 10.
            values.speedImageOffset = -1.0f;
            float start;
            float area;
            if (CoveringKeyStart(track, head, length, &start) &&
                IntegrateChannel(sub, 0, start, head, length, &area))
                values.speedImageOffset = area;
            flag();
            break;
        }
        case 18:
            if (!real) break;
            number(0, &values.imageIndex);
            values.overrideBits |= kOverrideImageIndex;
            flag();
            break;
        case 20:
            if (!real) break;
            number(0, &values.frameSizeX);
            number(1, &values.frameSizeY);
            flag();
            break;
        case 21:
            if (!real) break;
            number(0, &values.characterSpacing);
            flag();
            break;
        case 22:
            if (!real) break;
            number(0, &values.lineSpacing);
            flag();
            break;
        case 23:
            if (!real) break;
            number(0, &values.paragraphSpacing);
            flag();
            break;
        case 24:
        case 26:
        case 27:
        case 29:
        case 31: {
            if (!real) break;
            float* field = id == 24   ? &text.thickness
                           : id == 26 ? &text.glowStart
                           : id == 27 ? &text.glowEnd
                           : id == 29 ? &text.outlineDist
                                      : &text.shadowSoftness;
            number(0, field);
            flag();
            break;
        }
        case 32:
            if (!real) break;
            number(0, &text.shadowOffsetX);
            number(1, &text.shadowOffsetY);
            flag();
            break;
        case 25:
        case 28:
        case 30:
        case 33: {
            if (!colour) break;
            // This choice and the next must list the ids in the same order, so that a colour and
            // its alpha belong to the same part of the effect. If no colour can be read, the alpha
            // is taken again from the colour already stored.
            uint32_t* packed = id == 25   ? &text.coreColour
                               : id == 28 ? &text.glowColour
                               : id == 30 ? &text.outlineColour
                                          : &text.shadowColour;
            float* alpha = id == 25   ? &text.coreAlpha
                           : id == 28 ? &text.glowAlpha
                           : id == 30 ? &text.outlineAlpha
                                      : &text.shadowAlpha;
            ChannelColour(sub, head, length, packed);
            *alpha = AlphaOf(*packed);
            flag();
            break;
        }
        default:
            break;
        }
    }
    // The inherited mask is applied again because the loop may have added bits that the parent
    // does not allow, the origin's among them.
    values.retainedMask = d & e;
}

// Walks all keys of the track, so that voices the head has left are stopped as well as the
// covering one started or updated. It expects values to hold this step's gain, pitch and falloff
// already, and the effect objects to have been made by EvaluateParameterTracks.
void EvaluateAudioTrack(CSequenceObject* sequence, CSequenceInstanceObject* instance, TrackEvalValues& values,
                        const float* matrix, CSequenceBaseTrack* track, float head, float lastHead,
                        float direction) {
    // Set before the early returns, so that a step without a voice reports -1 and not the ids of
    // an earlier step.
    values.emitterIndex = -1;
    values.soundIndex = -1;
    auto* store = dynamic_cast<CKeyFrameStore<CAudioTrackKey*>*>(GetKeyStoreOf(track));
    if (store == nullptr || sequence == nullptr || instance == nullptr) return;
    auto* audio = static_cast<CSequenceAudioTrack*>(track);
    const float gain = values.gain * instance->volume * sequence->volume;
    const float x = matrix[12];
    const float y = matrix[13];
    int32_t cover = store->FindKeyAt(head, sequence->length);
    // With no covering key the loop below treats each key as left behind and stops its sound.
    if (instance->m_paused || instance->m_finished || !track->IsVisible()) cover = -1;
    for (int32_t i = 0; i < store->count; ++i) {
        auto* keyframe = store->keys[i];
        const SequenceEvalScope keyframeScope(keyframe);
        for (auto& channel : keyframe->channels) {
            const CAudioTrackKey* key = channel.value;
            // The voice lookup takes no argument and relies on the current evaluation path, so
            // both scopes must be open before it.
            const SequenceEvalScope keyScope(channel.value);
            AudioTrackVoice* voice = instance->audioVoices.FindCurrent();
            if (voice == nullptr) continue;
            const auto emitter = static_cast<int32_t>(voice->emitter);
            const auto stop = [&] {
                Audio_SoundStop(voice->sound);
                voice->sound = -1;
                if (AudioBusStruct* bus = TrackBus(audio, false)) Audio_BusClearEmitters(bus);
            };
            if (i != cover) {
                if (voice->sound != -1) stop();
                continue;
            }
            // A sound plays on its own once started, so it is stopped and begun again when the
            // direction flips or the head did not advance that way. A loop from frame 58 back to 2
            // gives -56 with direction 1 and restarts it.
            if (voice->sound != -1 && (static_cast<float>(voice->direction) * direction <= 0.0f ||
                                       (head - lastHead) * static_cast<float>(voice->direction) <= 0.0f))
                stop();
            if (voice->sound == -1 && key != nullptr) {
                voice->direction = static_cast<int32_t>(direction);
                // The emitter joins an existing bus before the sound starts, so that its beginning
                // is already heard through the effects.
                if (AudioBusStruct* bus = TrackBus(audio, false)) Audio_EmitterSetBus(emitter, bus);
                SoundPlayParams params;
                params.kind = 2;
                params.sound = key->soundIndex;
                params.priority = 1.0;
                params.loop = key->playbackMode == 1;
                params.emitter = emitter;
                voice->sound = Audio_SoundPlay(params);
                // Frames already played within the key. For a key at 10 of length 20 with the head
                // at 25, forward gives 25 - 10 = 15, and backward counts from the key's last
                // frame: 29 - 25 = 4. The division below turns frames into time; a rate of 0 or
                // less skips it.
                float offset = voice->direction > 0
                                   ? head - keyframe->frame
                                   : std::fmax(0.0f, keyframe->length - 1.0f + keyframe->frame - head);
                const float rate = instance->m_speedScale * sequence->playbackSpeed;
                if (rate > 0.0f) offset /= rate;
                Audio_SoundSetPlaybackPosition(voice->sound, offset);
            }
            if (voice->sound != -1 && Audio_EmitterExists(emitter)) {
                Audio_EmitterSetGain(emitter, gain);
                Audio_EmitterSetPitch(emitter, values.pitch);
                Audio_EmitterSetFalloff(emitter, values.falloffRef, values.falloffMax, values.falloffFactor);
                Audio_EmitterSetPosition(emitter, x, y, 0.0f);
                // Effects are laid out from the last slot down in sub-track order, whatever order
                // they were pushed in. A slot that already holds the right effect is not set
                // again.
                int32_t slot = kAudioTrackEffectSlots - 1;
                for (CSequenceBaseTrack* sub = track->subTracks; sub != nullptr; sub = sub->next) {
                    if (sub->type != kTrackAudioEffect) continue;
                    AudioEffectStruct* effect = static_cast<CSequenceAudioEffectTrack*>(sub)->effect;
                    if (effect == nullptr) continue;
                    AudioBusStruct* bus = TrackBus(audio, true);
                    if (bus == nullptr) break;
                    // More effects than slots: the ones that fit stay assigned, and slot is
                    // already -1, so the clearing loop below has nothing to do.
                    if (slot < 0) {
                        ReportTrackError(track, kAssignFailed);
                        break;
                    }
                    if (bus->GetEffect(slot) != effect) bus->SetEffect(slot, effect);
                    --slot;
                }
                if (AudioBusStruct* bus = TrackBus(audio, false)) {
                    // The slots left over may hold effects of sub-tracks that are gone, so they
                    // are emptied.
                    for (int32_t s = slot; s >= 0; --s)
                        if (bus->GetEffect(s) != nullptr) bus->SetEffect(s, nullptr);
                    // The bus may have been made after the sound started, or its emitters cleared
                    // by a stop, so the link is checked at each evaluation.
                    if (Audio_EmitterGetBus(emitter) != bus) Audio_EmitterSetBus(emitter, bus);
                }
            }
            values.emitterIndex = emitter;
            values.soundIndex = voice->sound;
        }
    }
}
