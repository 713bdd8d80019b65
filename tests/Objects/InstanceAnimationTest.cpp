// The step's animation advance: image_index by image_speed and the sprite's
// speed, one wrap at most with one Animation End, and sprites whose frames
// a sequence drives.
#include "../Core/RuntimeTestSupport.h"
#include "../helpers/SpriteTestSupport.h"
#include "Core/RunState.h"
#include "EventCodeSupport.h"
#include "Objects/Events.h"
#include "Objects/Instance.h"
#include "Objects/ObjectMain.h"
#include "Objects/RoomServices.h"
#include "Sprites/Sequences.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

using namespace runtime_test;

// Global because the event handler is a plain function with no fixture to reach; it is set back to
// 0 before each table case.
int32_t g_animationEnds = 0;

void CountAnimationEnd(CInstance*, CInstance*) {
    ++g_animationEnds;
}

// Four frames of two head units each (keys at 0, 2, 4, 6); the head loops
// over [0, 8).
class FourFrameSequence final : public CSequence {
public:
    bool HasFramesTrack() const override { return true; }
    int32_t GetKeyframeCount() const override { return 4; }
    // Key 3 starts at 6 and lasts 2, so the last frame ends at 8, where the loop turns back.
    void GetKey(int32_t k, float* start, float* length) const override {
        *start = 2.0f * static_cast<float>(k);
        *length = 2.0f;
    }
    // A head of 5 gives floor(2.5), frame 2.
    float EvaluateFrameIndex(float head) const override { return std::floor(head / 2.0f); }
    // True means the head wrapped, which is what makes the step send Animation End. A head of
    // exactly 8 goes back to 0, and one call takes off 8 once at most.
    bool ApplyLoopMode(float* head, float*) const override {
        if (*head < 8.0f) return false;
        *head -= 8.0f;
        return true;
    }
    // Has to be true for the step to gather messages; each call then leaves its range in gathered,
    // so the test can count the calls.
    bool HasMessageKeys() const override { return true; }
    void GatherKeyframeEvents(int32_t, float from, float to) override { gathered.push_back({from, to}); }
    std::vector<std::pair<float, float>> gathered;
};

// Object 0 counts its Animation End events and sprite 0 is m_sprite, so a test sets up the sprite,
// makes an instance of object 0 and advances it by hand.
class InstanceAnimationTest : public testing::Test {
protected:
    void SetUp() override {
        BeginRuntimeTest();
        InitObjectTable();
        g_animationEnds = 0;
        // The game clock outlives the test, so its speed is kept and put back in TearDown.
        m_savedSpeed = g_GameClock.GetSetFPS();
        g_GameClock.SetFPS(60.0);
        CObjectResource* object = CreateObjectResource(0, "obj_animated", -1);
        // The event has to be given before PrepareObjectEvents runs.
        m_code.Give(object, kEventTypeOther, kEventOtherAnimationEnd, CountAnimationEnd);
        PrepareObjectEvents();
        Room_SetCurrent(true);
        m_sprite.num_subimages = 4;
        Sprite_SetEntry(0, &m_sprite);
    }
    void TearDown() override {
        InitSprites();
        DestroyAllInstances();
        FreeObjectTable();
        Room_SetCurrent(false);
        Events_ResetState();
        g_GameClock.SetFPS(m_savedSpeed);
        EndRuntimeTest();
    }

    CSprite& m_sprite = *sprite_test::New();
    double m_savedSpeed = 0.0;
    event_test::EventCode m_code;
};

TEST_F(InstanceAnimationTest, AdvanceAndWrap) {
    struct Case {
        const char* what;
        bool sprite;
        int32_t speedType;
        float spriteSpeed;
        float imageSpeed;
        float from;
        float index;
        float carry;
        int32_t ends;
    };
    // Index plus carry is the unwrapped value: 3 + 2.5 = 5.5 becomes index 1.5 and carry 4, and 0
    // - 1 = -1 becomes 3 and -4. A step of 9 loses 4 once and stays at 5, past the last frame.
    // Speed per second is divided by the game speed: 30 / 60 = 0.5.
    const Case cases[] = {
        {"2.5 on four frames from 3 wraps once", true, kSpeedPerGameFrame, 1.0f, 2.5f, 3.0f, 1.5f, 4.0f, 1},
        {"-1 from 0 wraps to the last frame", true, kSpeedPerGameFrame, 1.0f, -1.0f, 0.0f, 3.0f, -4.0f, 1},
        {"30 per second at 60 fps is half a frame", true, kSpeedPerSecond, 30.0f, 1.0f, 0.0f, 0.5f, 0.0f, 0},
        {"the sprite's speed scales a per-frame step", true, kSpeedPerGameFrame, 2.0f, 0.75f, 1.0f, 2.5f,
         0.0f, 0},
        {"a step past two wraps wraps once", true, kSpeedPerGameFrame, 1.0f, 9.0f, 0.0f, 5.0f, 4.0f, 1},
        {"landing on the frame count wraps to 0", true, kSpeedPerGameFrame, 1.0f, 1.0f, 3.0f, 0.0f, 4.0f, 1},
        {"no sprite: only the speed, no wrap", false, kSpeedPerGameFrame, 1.0f, 2.5f, 7.0f, 9.5f, 0.0f, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_animationEnds = 0;
        m_sprite.frame_type = c.speedType;
        m_sprite.frame_speed = c.spriteSpeed;
        CInstance* instance = CreateInstance(0);
        // Sprite -1 means there is no frame count to wrap at and no sprite speed to apply.
        instance->SetSpriteIndex(c.sprite ? 0 : -1);
        instance->image_speed = c.imageSpeed;
        instance->image_index = c.from;
        instance->UpdateImageIndex();
        EXPECT_FLOAT_EQ(instance->image_index, c.index);
        EXPECT_FLOAT_EQ(instance->m_skeletonFrameCarry, c.carry);
        EXPECT_EQ(g_animationEnds, c.ends);
        delete instance;
    }
}

TEST_F(InstanceAnimationTest, ASpriteWithoutFramesDoesNotWrap) {
    // With a count of 0 there is nothing to wrap by; the index still moves on from 0 to 1 and no
    // event is sent.
    m_sprite.num_subimages = 0;
    CInstance* instance = CreateInstance(0);
    instance->SetSpriteIndex(0);
    instance->UpdateImageIndex();
    EXPECT_FLOAT_EQ(instance->image_index, 1.0f);
    EXPECT_EQ(g_animationEnds, 0);
}

// With a sequence the head is what moves, and image_index is worked out from it afterwards, so
// both are checked after the step.
TEST_F(InstanceAnimationTest, ASequenceDrivesTheFrames) {
    struct Case {
        const char* what;
        float head;
        float index; // image_index before the step
        float speed; // the sequence's playback speed
        int32_t speedType;
        float headAfter;
        float indexAfter;
        int32_t ends;
        size_t gathered;
    };
    // Plain advance: 1 + 1 = 2, frame 1. Wrap: 7.5 + 1 = 8.5, less 8 is 0.5, frame 0. In the third
    // case frame 2 doesn't match the head's frame 0, so the head first goes to key 2's start, 4,
    // and then advances to 5. Per second: 60 / 60 = 1.
    const Case cases[] = {
        {"the head advances by the speed", 1.0f, 0.0f, 1.0f, kSpeedPerGameFrame, 2.0f, 1.0f, 0, 1},
        {"a wrapping head sends Animation End", 7.5f, 3.0f, 1.0f, kSpeedPerGameFrame, 0.5f, 0.0f, 1, 1},
        {"a frame the game set moves the head first", 0.0f, 2.0f, 1.0f, kSpeedPerGameFrame, 5.0f, 2.0f, 0, 1},
        {"per second speeds divide by the game speed", 0.0f, 0.0f, 60.0f, kSpeedPerSecond, 1.0f, 0.0f, 0, 1},
        {"a stopped sequence gathers no messages", 3.0f, 1.0f, 0.0f, kSpeedPerGameFrame, 3.0f, 1.0f, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_animationEnds = 0;
        // A new sequence for each case, so gathered starts empty.
        FourFrameSequence sequence;
        sequence.m_playbackSpeed = c.speed;
        sequence.m_playbackSpeedType = c.speedType;
        m_sprite.sequence = &sequence;
        CInstance* instance = CreateInstance(0);
        instance->SetSpriteIndex(0);
        // Set after the sprite, so that the step starts from exactly this head and index.
        instance->m_sequencePosition = c.head;
        instance->image_index = c.index;
        instance->UpdateImageIndex();
        EXPECT_FLOAT_EQ(instance->m_sequencePosition, c.headAfter);
        EXPECT_FLOAT_EQ(instance->image_index, c.indexAfter);
        EXPECT_EQ(g_animationEnds, c.ends);
        // The move to the set frame gathers nothing; the advance does.
        EXPECT_EQ(sequence.gathered.size(), c.gathered);
        delete instance;
        // The sequence is a local of this loop; the sprite must let go of it before it is
        // destroyed.
        m_sprite.sequence = nullptr;
    }
}

} // namespace
