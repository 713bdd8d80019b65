/*
 * Works out the image index, with its fraction, that a sprite frames track shows at a playhead
 * position, or -1 when no key gives one.
 */
#include "Files/Sequence/Keyframe.h"

float EvaluateFrameIndex(const CKeyFrameStore<CSpriteFramesTrackKey*>& store, float head) {
    const int32_t at = store.FindKeyAt(head);
    if (at < 0) return -1.0f;
    const auto* covering = store.keys[at];
    const auto* next = at + 1 < store.count ? store.keys[at + 1] : nullptr;
    const CSpriteFramesTrackKey* key = covering->FirstKey();
    const CSpriteFramesTrackKey* nextKey = next != nullptr ? next->FirstKey() : nullptr;
    if (key == nullptr) return nextKey != nullptr ? static_cast<float>(nextKey->imageIndex) : -1.0f;
    const auto image = static_cast<float>(key->imageIndex);
    // Keys at frames 10 and 20 with images 2 and 6 give 4 at head 15.
    if (nextKey != nullptr)
        return image + (head - covering->frame) / (next->frame - covering->frame) *
                           (static_cast<float>(nextKey->imageIndex) - image);
    // With no later image to blend towards, the index rises by one over the key's length: image 2
    // at frame 10 with length 4 gives 2.25 at head 11.
    const float start = covering->frame;
    float end = start + covering->length;
    // A key of no length counts as one frame long, which avoids a division by zero.
    if (end == start) end = start + 1.0f;
    return image + (head - start) / (end - start);
}
