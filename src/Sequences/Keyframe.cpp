/*
 * Copies message texts into keys, marks the sequences and curves that keys refer to, picks the
 * curve a key reads and blends sprite image indices. Message keys own their strings, which both
 * the destructor and SetEvents free. Sequences and table curves are held by index, so they are
 * looked up again on each call, and marking passes over a null result.
 */
#include "Sequences/Keyframe.h"

#include "Sequences/Sequence.h"

CMessageEventKey::~CMessageEventKey() {
    for (int32_t i = 0; i < eventCount; ++i)
        std::free(events[i]);
    std::free(events);
}

// The old list is freed before copying, so messages must not point into it. A count of 0 or less,
// or a failed allocation, leaves the key with no events.
void CMessageEventKey::SetEvents(const char* const* messages, int32_t count) {
    for (int32_t i = 0; i < eventCount; ++i)
        std::free(events[i]);
    std::free(events);
    events = nullptr;
    eventCount = 0;
    if (count <= 0) return;
    events = static_cast<char**>(std::calloc(static_cast<size_t>(count), sizeof(char*)));
    if (events == nullptr) return;
    eventCount = count;
    for (int32_t i = 0; i < count; ++i)
        events[i] = messages[i] != nullptr ? strdup(messages[i]) : nullptr;
}

CMomentEventKey::CMomentEventKey() : CTrackKeyBase(kKeyType) {
    AddReal("event", -1.0, 0);
}

bool CSequenceTrackKey::GCMark(uint32_t* bits, int bitCount) {
    if (!MarkBase(bits, bitCount)) return false;
    if (CSequenceObject* target = SequenceManager::GetSequence(sequence)) GCMarkObject(target, false, this);
    return true;
}

// Marks both curves, even when hasEmbeddedCurve is 0 and Curve would pass over the embedded one.
bool CCurveTrackKey::GCMark(uint32_t* bits, int bitCount) {
    if (!MarkBase(bits, bitCount)) return false;
    if (CAnimCurve* curve = AnimCurveManager::GetCurve(curveIndex)) GCMarkObject(curve, false, this);
    if (embeddedCurve != nullptr) GCMarkObject(embeddedCurve, false, this);
    return true;
}

CAnimCurve* CCurveTrackKey::Curve(bool* missing) const {
    *missing = false;
    if (hasEmbeddedCurve != 0 && embeddedCurve != nullptr) return embeddedCurve;
    CAnimCurve* curve = AnimCurveManager::GetCurve(curveIndex);
    *missing = curve == nullptr;
    return curve;
}

float EvaluateFrameIndex(const CKeyFrameStore<CSpriteFramesTrackKey*>& store, float head) {
    const int32_t at = store.FindKeyAt(head);
    if (at < 0) return -1.0f;
    const auto* covering = store.keys[at];
    const auto* next = at + 1 < store.count ? store.keys[at + 1] : nullptr;
    const CSpriteFramesTrackKey* key = covering->FirstKey();
    const CSpriteFramesTrackKey* nextKey = next != nullptr ? next->FirstKey() : nullptr;
    if (key == nullptr) return nextKey != nullptr ? static_cast<float>(nextKey->imageIndex) : -1.0f;
    const auto image = static_cast<float>(key->imageIndex);
    // With image 2 at frame 10 and image 6 at frame 20, head 15 gives 2 + 5/10 * 4 = 4.
    if (nextKey != nullptr)
        return image + (head - covering->frame) / (next->frame - covering->frame) *
                           (static_cast<float>(nextKey->imageIndex) - image);
    const float start = covering->frame;
    float end = start + covering->length;
    // A stretch keyframe can cover the head with a length of 0; using one frame instead avoids
    // dividing by zero.
    if (end == start) end = start + 1.0f;
    return image + (head - start) / (end - start);
}
