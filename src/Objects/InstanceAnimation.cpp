// The step's animation advance of an instance: image_index moves by the
// instance's image speed and wraps at most once per step into the sprite's
// frames; the wrap counter (the skeleton frame carry) keeps the frames
// wrapped. A sprite whose frames come from a sequence is animated by moving
// the sequence head; image_index then follows the frames track.
#include "Core/Operators.h"
#include "Core/RunState.h"
#include "Objects/Events.h"
#include "Objects/Instance.h"
#include "Sprites/Sequences.h"
#include "Sprites/SpriteClass.h"
#include "Sprites/SpriteMain.h"

#include <algorithm>
#include <cmath>

namespace {

// The head position of the frame that image_index names: the same fraction
// of the frames track as image_index is of the frames, key by key.
float HeadForImageIndex(const CSequence& sequence, float imageIndex, int32_t imageNumber) {
    const int32_t keys = sequence.GetKeyframeCount();
    const float frames = imageNumber > 0 ? static_cast<float>(imageNumber) : 1.0f;
    float f = imageIndex / frames;
    f -= std::floor(f);
    const float h = static_cast<float>(keys) * f;
    auto k = static_cast<int32_t>(std::floor(h));
    float fraction = h - static_cast<float>(k);
    if (fraction + static_cast<float>(MathEpsilon) >= 1.0f) {
        ++k;
        fraction = 0.0f;
    }
    k = std::clamp(k, 0, keys - 1);
    float start = 0.0f;
    float length = 0.0f;
    sequence.GetKey(k, &start, &length);
    return fraction * length + start;
}

} // namespace

void CInstance::UpdateImageIndex() {
    const CSprite* sprite = LookupSprite(sprite_index);
    if (sprite == nullptr) {
        image_index += image_speed;
        return;
    }
    if (CSequence* sequence = sprite->sequence) {
        // A frame index the game set moves the head to that frame first.
        if (sequence->GetKeyframeCount() > 0 &&
            std::fabs(sequence->EvaluateFrameIndex(m_sequencePosition) - image_index) > MathEpsilon)
            SetSequenceHeadPosition(HeadForImageIndex(*sequence, image_index, GetImageNumber()), true);
        float step = image_speed * m_sequenceDirection * sequence->m_playbackSpeed;
        if (sequence->m_playbackSpeedType == kSpeedPerSecond) {
            const double gameSpeed = g_GameClock.GetFPS();
            step = gameSpeed != 0.0 ? static_cast<float>(step / gameSpeed) : 0.0f;
        }
        SetSequenceHeadPosition(m_sequencePosition + step, false);
        return;
    }
    if (sprite->frame_type == kSpeedPerGameFrame) {
        image_index += image_speed * sprite->frame_speed;
    } else if (const double gameSpeed = g_GameClock.GetFPS(); gameSpeed != 0.0) {
        image_index += static_cast<float>(sprite->frame_speed / gameSpeed) * image_speed;
    }

    // A sprite without frames (a skeleton without its rig) has nothing to
    // wrap into.
    const int32_t number = GetImageNumber();
    if (number <= 0) return;
    const auto frames = static_cast<float>(number);
    if (image_index >= frames) {
        m_skeletonFrameCarry += frames;
        image_index -= frames;
    } else if (image_index < 0.0f) {
        m_skeletonFrameCarry -= frames;
        image_index += frames;
    } else {
        return;
    }
    PerformEventOn(this, this, kEventTypeOther, kEventOtherAnimationEnd);
}

void CInstance::SetSequenceHeadPosition(float position, bool noEvents) {
    const CSprite* sprite = LookupSprite(sprite_index);
    CSequence* sequence = sprite != nullptr ? sprite->sequence : nullptr;
    if (sequence == nullptr) return;
    m_sequencePreviousPosition = m_sequencePosition;
    m_sequencePosition = position;
    const bool wrapped = sequence->ApplyLoopMode(&m_sequencePosition, &m_sequenceDirection);
    if (sequence->HasFramesTrack()) image_index = sequence->EvaluateFrameIndex(m_sequencePosition);
    if (!noEvents && sequence->m_playbackSpeed != 0.0f && sequence->HasMessageKeys())
        sequence->GatherKeyframeEvents(m_id, m_sequencePreviousPosition, m_sequencePosition);
    if (wrapped) PerformEventOn(this, this, kEventTypeOther, kEventOtherAnimationEnd);
}
