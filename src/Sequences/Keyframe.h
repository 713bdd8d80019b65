// Keyframes and keyframe stores. A keyframe has a start frame, a length and
// a stretch flag, and holds one key per channel; a store is a track's (or a
// sequence's) array of keyframes sorted by start frame. The searches find the
// keyframe covering a head position and the keyframes the head meets between
// two positions under each loop mode; all of them assume the array sorted.
//
// The span of a keyframe starts at its frame and lasts `length` frames, or,
// for a stretch keyframe, until the next keyframe's frame (the largest float
// for the last one). A span covers frame <= p < frame + span; a span of 0 or
// less covers nothing.
//
// Main thread only, like every sequence-area object.
#pragma once

#include "Core/GC.h"
#include "Platform/Hash.h"
#include "Sequences/AnimCurve.h"

#include <cfloat>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <vector>

// Collector object kinds.
inline constexpr int32_t kObjectKindKeyframeStore = 14;
inline constexpr int32_t kObjectKindKeyframe = 15;
inline constexpr int32_t kObjectKindTrackKey = 16;

// Loop modes of a sequence as the playback-step search reads them.
inline constexpr int32_t kSequencePlayOnce = 0;
inline constexpr int32_t kSequenceLoop = 1;
inline constexpr int32_t kSequencePingPong = 2;

class CTrackKeyBase;
class CKeyframeBase;
class IKeyframeStore;

// The script classes of keys, keyframes and stores (SequenceScriptView.cpp):
// a key of a key type (the track type its keys are for; 15 message and 16
// moment keys) gets its keyframe-data class, a keyframe "SequenceKeyframe",
// and a store its own "keyframes" property.
void BindKeyScriptClass(CTrackKeyBase* key, int32_t keyType);
void BindKeyframeScriptClass(CKeyframeBase* keyframe);
void AddStoreKeyframesProperty(IKeyframeStore* store);

// Key types that are not track types.
inline constexpr int32_t kKeyTypeMessage = 15;
inline constexpr int32_t kKeyTypeMoment = 16;

// What every key shares: the channel it sits in within its keyframe, and
// its key type.
class CTrackKeyBase : public CSequenceBaseClass {
public:
    explicit CTrackKeyBase(int32_t type) : CSequenceBaseClass(kObjectKindTrackKey), keyType(type) {
        BindKeyScriptClass(this, type);
    }

    int32_t channel = -1;
    int32_t keyType;
};

class CSpriteFramesTrackKey : public CTrackKeyBase {
public:
    static constexpr int32_t kKeyType = 13;
    CSpriteFramesTrackKey() : CTrackKeyBase(kKeyType) {}
    int32_t imageIndex = 0;
};

class CGraphicTrackKey : public CTrackKeyBase {
public:
    static constexpr int32_t kKeyType = 1;
    CGraphicTrackKey() : CTrackKeyBase(kKeyType) {}
    int32_t spriteIndex = -1;
};

class CInstanceTrackKey : public CTrackKeyBase {
public:
    static constexpr int32_t kKeyType = 14;
    CInstanceTrackKey() : CTrackKeyBase(kKeyType) {}
    int32_t objectIndex = -1;
};

class CParticleTrackKey : public CTrackKeyBase {
public:
    static constexpr int32_t kKeyType = 18;
    CParticleTrackKey() : CTrackKeyBase(kKeyType) {}
    int32_t particleSystemIndex = -1;
};

class CAudioTrackKey : public CTrackKeyBase {
public:
    static constexpr int32_t kKeyType = 2;
    CAudioTrackKey() : CTrackKeyBase(kKeyType) {}
    int32_t soundIndex = -1;
    int32_t emitterIndex = -1;
    int32_t playbackMode = 0;
};

class CBoolTrackKey : public CTrackKeyBase {
public:
    static constexpr int32_t kKeyType = 5;
    CBoolTrackKey() : CTrackKeyBase(kKeyType) {}
    bool value = false;
};

class CStringTrackKey : public CTrackKeyBase {
public:
    static constexpr int32_t kKeyType = 6;
    CStringTrackKey() : CTrackKeyBase(kKeyType) {}
    ~CStringTrackKey() override { std::free(value); }
    char* value = nullptr;
};

class CTextTrackKey : public CTrackKeyBase {
public:
    static constexpr int32_t kKeyType = 17;
    CTextTrackKey() : CTrackKeyBase(kKeyType) {}
    ~CTextTrackKey() override { std::free(text); }
    char* text = nullptr;
    bool wrap = false;
    // Horizontal alignment in bits 0-7, vertical in bits 8-15.
    int32_t alignment = 0;
    int32_t fontIndex = -1;
};

// A sequence index (the sequence table keeps the sequence alive).
class CSequenceTrackKey : public CTrackKeyBase {
public:
    static constexpr int32_t kKeyType = 7;
    CSequenceTrackKey() : CTrackKeyBase(kKeyType) {}
    bool GCMark(uint32_t* bits, int bitCount) override;
    int32_t sequence = -1;
};

class CMessageEventKey : public CTrackKeyBase {
public:
    static constexpr int32_t kKeyType = 15;
    CMessageEventKey() : CTrackKeyBase(kKeyType) {}
    ~CMessageEventKey() override;
    // Takes copies of the messages (a null entry stays null).
    void SetEvents(const char* const* messages, int32_t count);
    int32_t eventCount = 0;
    char** events = nullptr;
};

// The name of the function to call until the game starts; the "event"
// property then holds the method (-1 for none).
class CMomentEventKey : public CTrackKeyBase {
public:
    static constexpr int32_t kKeyType = kKeyTypeMoment;
    CMomentEventKey();
    ~CMomentEventKey() override { std::free(event); }
    char* event = nullptr;
};

// Keys whose value may come from an animation curve: the curve table's slot
// `curveIndex`, or the curve that came with the key when hasEmbeddedCurve.
class CCurveTrackKey : public CTrackKeyBase {
public:
    explicit CCurveTrackKey(int32_t type) : CTrackKeyBase(type) {}
    bool GCMark(uint32_t* bits, int bitCount) override;
    // The curve the key reads: the embedded one or the table's; null for
    // none. `missing` is set when a table slot is named but empty or out of
    // range.
    CAnimCurve* Curve(bool* missing) const;
    bool HasCurve() const { return curveIndex != -1 || embeddedCurve != nullptr; }

    int32_t hasEmbeddedCurve = 0;
    int32_t curveIndex = -1;
    CAnimCurve* embeddedCurve = nullptr;
};

class CRealTrackKey : public CCurveTrackKey {
public:
    static constexpr int32_t kKeyType = 3;
    CRealTrackKey() : CCurveTrackKey(kKeyType) {}
    float value = 0.0f;
};

class CAudioEffectTrackKey : public CCurveTrackKey {
public:
    static constexpr int32_t kKeyType = 19;
    CAudioEffectTrackKey() : CCurveTrackKey(kKeyType) {}
    float value = 0.0f;
};

// Red in bits 0-7, green 8-15, blue 16-23, alpha 24-31.
class CColorTrackKey : public CCurveTrackKey {
public:
    static constexpr int32_t kKeyType = 4;
    CColorTrackKey() : CCurveTrackKey(kKeyType) {}
    uint32_t colour = 0xFFFFFFFFu;
};

// The part of a store that does not depend on the key class.
class IKeyframeStore : public CSequenceBaseClass {
public:
    IKeyframeStore() : CSequenceBaseClass(kObjectKindKeyframeStore) { AddStoreKeyframesProperty(this); }

    virtual int32_t GetKeyframeCount() const = 0;
    virtual CKeyframeBase* KeyframeAt(int32_t index) const = 0;
    // The key type of the store's keyframes.
    virtual int32_t KeyType() const = 0;
    // Replaces the keyframe list by the keyframes (all of the store's key
    // type), in that order; neither sorted nor stamped.
    virtual void ReplaceKeyframes(CKeyframeBase* const* keyframes, int32_t count) = 0;
    // The keyframes the head met in one playback step under loop mode `mode`
    // (from and to: head before and after the step; direction: playback
    // direction after it; wrapped: the step wrapped or bounced at an end), as
    // up to two index ranges walked first to last. All four outputs start at
    // -1; false when no range is found or the mode is unknown.
    virtual bool FindKeysInRange(int32_t mode, float stepInverse, float length, float from, float to,
                                 float direction, int32_t firsts[2], int32_t lasts[2], bool inclusiveEnd,
                                 bool wrapped) = 0;
};

// What every keyframe shares, whatever its key class.
class CKeyframeBase : public CSequenceBaseClass {
public:
    CKeyframeBase() : CSequenceBaseClass(kObjectKindKeyframe) { BindKeyframeScriptClass(this); }

    // The key type of the keys the keyframe holds.
    virtual int32_t KeyType() const = 0;
    // The keys in the channel map's storage order.
    virtual void ListKeys(std::vector<CTrackKeyBase*>* keys) const = 0;
    // Empties the channel map, then enters each key (all of the keyframe's
    // key type) under its channel, a later key replacing an earlier one.
    virtual void ReplaceKeys(CTrackKeyBase* const* keys, int32_t count) = 0;

    float frame = 0.0f;
    float length = 0.0f;
    bool stretch = false;
    bool disabled = false;
};

template <typename T>
class Keyframe : public CKeyframeBase {
public:
    using ChannelMap = COpenHashMap<int32_t, T, IntKeyTraits>;
    using KeyClass = std::remove_pointer_t<T>;

    Keyframe() { channels.InitIntPtrSingle(); }

    int32_t KeyType() const override { return KeyClass::kKeyType; }
    void ListKeys(std::vector<CTrackKeyBase*>* keys) const override {
        for (auto& entry : channels)
            keys->push_back(entry.value);
    }
    void ReplaceKeys(CTrackKeyBase* const* keys, int32_t count) override {
        channels.Clear();
        for (int32_t i = 0; i < count; ++i) {
            T key = static_cast<T>(keys[i]);
            if (auto* entry = channels.Find(key->channel))
                entry->value = key;
            else
                channels.Insert(key->channel, key);
            GCWriteBarrier(this, key);
        }
    }

    bool GCMark(uint32_t* bits, int bitCount) override {
        if (!MarkBase(bits, bitCount)) return false;
        for (auto& entry : channels)
            if (entry.value != nullptr) GCMarkObject(entry.value, false, this);
        return true;
    }
    // Takes the newest stamp of the keys that changed since this keyframe's.
    // A key that reads a curve also changes when either of its curves does.
    void UpdateChangeStamp() override {
        const int64_t old = changeStamp;
        for (auto& entry : channels) {
            TakeStampIfChanged(entry.value, old);
            if constexpr (std::is_base_of_v<CCurveTrackKey, std::remove_pointer_t<T>>) {
                if (entry.value == nullptr) continue;
                TakeStampIfChanged(AnimCurveManager::GetCurve(entry.value->curveIndex), old);
                TakeStampIfChanged(entry.value->embeddedCurve, old);
            }
        }
    }

    // The key of the first occupied channel in bucket order, or null.
    T FirstKey() const {
        for (auto& entry : channels)
            return entry.value;
        return nullptr;
    }

    ChannelMap channels;
};

template <typename T>
class CKeyFrameStore : public IKeyframeStore {
public:
    using KeyframeType = Keyframe<T>;
    using ChannelMap = typename KeyframeType::ChannelMap;

    ~CKeyFrameStore() override { std::free(keys); }

    bool GCMark(uint32_t* bits, int bitCount) override {
        if (!MarkBase(bits, bitCount)) return false;
        for (int32_t i = 0; i < count; ++i)
            if (keys[i] != nullptr) GCMarkObject(keys[i], false, this);
        return true;
    }
    // Takes the newest stamp of the keyframes that changed since the store's.
    void UpdateChangeStamp() override {
        const int64_t old = changeStamp;
        for (int32_t i = 0; i < count; ++i)
            TakeStampIfChanged(keys[i], old);
    }

    int32_t GetKeyframeCount() const override { return count; }
    CKeyframeBase* KeyframeAt(int32_t index) const override { return keys[index]; }
    int32_t KeyType() const override { return KeyframeType::KeyClass::kKeyType; }
    void ReplaceKeyframes(CKeyframeBase* const* keyframes, int32_t n) override {
        if (n > capacity) {
            int32_t grown = 1;
            while (grown < n)
                grown *= 2;
            auto* bigger = static_cast<KeyframeType**>(std::realloc(keys, sizeof(KeyframeType*) * grown));
            if (bigger == nullptr) return;
            keys = bigger;
            capacity = grown;
        }
        for (int32_t i = 0; i < n; ++i) {
            keys[i] = static_cast<KeyframeType*>(keyframes[i]);
            GCWriteBarrier(this, keys[i]);
        }
        count = n;
    }

    // Inserts a keyframe at its place by frame. False, with the store and the
    // map untouched, when a keyframe already starts at exactly that frame; on
    // success the new keyframe takes the map's entries (the map is left empty).
    bool AddKeyframe(float frame, float length, bool stretch, bool disabled, ChannelMap& map) {
        for (int32_t i = 0; i < count; ++i)
            if (keys[i]->frame == frame) return false;
        if (count + 1 > capacity) {
            const int32_t grown = capacity == 0 ? 1 : capacity * 2;
            auto* bigger = static_cast<KeyframeType**>(std::realloc(keys, sizeof(KeyframeType*) * grown));
            if (bigger == nullptr) return false;
            keys = bigger;
            capacity = grown;
        }
        int32_t at = 0;
        while (at < count && !(keys[at]->frame > frame))
            ++at;
        std::memmove(keys + at + 1, keys + at, sizeof(KeyframeType*) * static_cast<size_t>(count - at));
        ++count;
        auto* keyframe = new KeyframeType();
        keyframe->frame = frame;
        keyframe->length = length;
        keyframe->stretch = stretch;
        keyframe->disabled = disabled;
        keyframe->channels = std::move(map);
        for (auto& entry : keyframe->channels)
            if (entry.value != nullptr) GCWriteBarrier(keyframe, entry.value);
        keys[at] = keyframe;
        GCWriteBarrier(this, keyframe);
        keyframe->MarkChanged();
        MarkChanged();
        return true;
    }

    // The index range of the keyframes whose spans overlap the interval the
    // head crossed from `from` to `to` (walked first to last in playback
    // order). Span ends here are frame + length, stretch or not.
    bool FindKeyRange(float from, float to, int32_t* first, int32_t* last, float direction, bool inclusiveEnd,
                      float endFrame) const {
        if (count == 0) return false;
        const float lo = from < to ? from : to;
        const float hi = from < to ? to : from;
        const bool reversed = from > to;
        bool loIncluded;
        bool hiIncluded;
        if (direction > 0.0f) {
            loIncluded = true;
            hiIncluded = inclusiveEnd && hi == endFrame;
        } else {
            hiIncluded = true;
            loIncluded = inclusiveEnd && lo == 0.0f;
        }
        if (hiIncluded ? keys[0]->frame > hi : keys[0]->frame >= hi) return false;
        const auto* lastKey = keys[count - 1];
        if (!lastKey->stretch) {
            const float end = lastKey->frame + lastKey->length;
            if (lo > end || (!loIncluded && lo == end)) return false;
        }
        // The last keyframe starting at or before lo (0 when none does).
        int32_t low = 0;
        int32_t high = count;
        int32_t middle = count / 2;
        while (middle != low) {
            if (keys[middle]->frame <= lo)
                low = middle;
            else
                high = middle;
            middle = (low + high) / 2;
        }
        int32_t firstIndex = middle;
        const float firstEnd = keys[firstIndex]->frame + keys[firstIndex]->length;
        if (lo > firstEnd || (!loIncluded && lo == firstEnd)) ++firstIndex;
        // The last keyframe starting before hi (at or before, when hi is included).
        low = 0;
        high = count;
        middle = count / 2;
        while (middle != low) {
            const float frame = keys[middle]->frame;
            if (hiIncluded ? frame <= hi : frame < hi)
                low = middle;
            else
                high = middle;
            middle = (low + high) / 2;
        }
        const int32_t lastIndex = middle;
        if (lastIndex < firstIndex) return false;
        *first = reversed ? lastIndex : firstIndex;
        *last = reversed ? firstIndex : lastIndex;
        return true;
    }

    bool FindKeysInRange(int32_t mode, float stepInverse, float length, float from, float to, float direction,
                         int32_t firsts[2], int32_t lasts[2], bool inclusiveEnd, bool wrapped) override;

    // The span length of keyframe i (see the header comment).
    float SpanLength(int32_t i) const {
        const KeyframeType* keyframe = keys[i];
        if (!keyframe->stretch) return keyframe->length;
        return i + 1 < count ? keys[i + 1]->frame - keyframe->frame : FLT_MAX;
    }
    bool SpanCovers(int32_t i, float head) const {
        const float span = SpanLength(i);
        return span > 0.0f && keys[i]->frame <= head && head < keys[i]->frame + span;
    }

    // The index of the keyframe whose span covers the head, -1 for none. With
    // an end frame, a last keyframe whose span ends exactly there also covers
    // a head at the end frame.
    int32_t FindKeyAt(float head) const { return FindKeyAtImpl(head, false, 0.0f); }
    int32_t FindKeyAt(float head, float endFrame) const { return FindKeyAtImpl(head, true, endFrame); }

    KeyframeType** keys = nullptr;
    int32_t count = 0;
    int32_t capacity = 0;

private:
    int32_t FindKeyAtImpl(float head, bool hasEnd, float endFrame) const {
        if (count == 0) return -1;
        int32_t middle = count / 2;
        int32_t low = 0;
        int32_t high = count;
        if (middle != 0) {
            while (middle != low) {
                if (SpanCovers(middle, head)) return middle;
                if (head < keys[middle]->frame)
                    high = middle;
                else
                    low = middle;
                middle = (high + low) / 2;
            }
        }
        if (SpanCovers(middle, head)) return middle;
        if (hasEnd && middle == count - 1 && head == endFrame &&
            keys[middle]->frame + SpanLength(middle) == endFrame)
            return middle;
        return -1;
    }
};

template <typename T>
bool CKeyFrameStore<T>::FindKeysInRange(int32_t mode, float stepInverse, float length, float from, float to,
                                        float direction, int32_t firsts[2], int32_t lasts[2],
                                        bool inclusiveEnd, bool wrapped) {
    firsts[0] = firsts[1] = lasts[0] = lasts[1] = -1;
    bool found = false;
    auto range = [&](int slot, float a, float b, float dir, bool inclusive, float end) {
        if (FindKeyRange(a, b, &firsts[slot], &lasts[slot], dir, inclusive, end)) found = true;
    };
    switch (mode) {
    case kSequencePlayOnce:
        range(0, from, to, direction, inclusiveEnd, length);
        return found;
    case kSequenceLoop:
        if (direction > 0.0f) {
            if (!wrapped && from <= to) {
                range(0, from, to, direction, inclusiveEnd, length);
            } else {
                if (!(inclusiveEnd && from == length))
                    range(0, from, length, direction, inclusiveEnd, length);
                range(1, 0.0f, to, direction, inclusiveEnd, length);
            }
        } else {
            if (!wrapped && to <= from) {
                range(0, from, to, direction, inclusiveEnd, length);
            } else {
                if (!(inclusiveEnd && from == 0.0f)) range(0, from, 0.0f, direction, inclusiveEnd, length);
                range(1, length, to, direction, inclusiveEnd, length);
            }
        }
        return found;
    case kSequencePingPong: {
        const float step = stepInverse > 0.0f ? 1.0f / stepInverse : 0.0f;
        const bool against = direction > 0.0f ? from > to : to > from;
        const float moved = from > to ? from - to : to - from;
        const bool bounce = wrapped || against || 0.99f * step > moved;
        if (!bounce) {
            range(0, from, to, direction, false, -1.0f);
        } else if (direction > 0.0f) {
            if (!(inclusiveEnd && from <= 0.0f)) range(0, from, 0.0f, -direction, false, -1.0f);
            range(1, 0.0f, to, direction, inclusiveEnd, length);
        } else {
            if (!(inclusiveEnd && length <= from)) range(0, from, length, -direction, false, -1.0f);
            range(1, length, to, direction, inclusiveEnd, length);
        }
        return found;
    }
    default:
        return false;
    }
}

// The image index of a sprite-frames store at a head position: from the
// covering keyframe's image towards the next keyframe's, or advancing by one
// over a last keyframe; -1 when nothing covers the head. Not rounded or
// wrapped.
float EvaluateFrameIndex(const CKeyFrameStore<CSpriteFramesTrackKey*>& store, float head);
