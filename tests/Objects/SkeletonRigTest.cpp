// Skeleton rigs over a hand-made skeleton: frames to animation time with
// wraps in the step's direction, backward steps, the game-speed queries,
// event frames and tracks.
#include "Core/RunState.h"
#include "Objects/Instance.h"
#include "Platform/Console.h"
#include "Platform/MainThread.h"
#include "Platform/MemoryManager.h"
#include "Sprites/Skeleton/SkeletonAsset.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// "ten" lasts 10 frames at 60 fps; "events" has two "step" events.
const char* kJson = R"({
"bones": [{"name": "root"}, {"name": "arm", "parent": "root", "x": 10}],
"slots": [{"name": "hit", "bone": "arm", "attachment": "hit"}],
"skins": [{"name": "default", "attachments": {"hit": {"hit": {"type": "boundingbox", "vertexCount": 4,
          "vertices": [0, 0, 10, 0, 10, 10, 0, 10]}}}}, {"name": "other"}],
"events": {"step": {"string": "thud"}, "other": {}},
"animations": {
  "ten": {"bones": {"arm": {"rotate": [{"time": 0, "value": 0}, {"time": 0.16666667, "value": 100}]}}},
  "events": {"bones": {"arm": {"rotate": [{"time": 0}, {"time": 1}]}},
             "events": [{"time": 0.5, "name": "step"}, {"time": 0.75, "name": "other"}, {"time": 1, "name": "step"}]},
  "still": {"bones": {"arm": {"rotate": [{"time": 0}, {"time": 1}]}}}
}
})";

// Runs the rig on a skeleton whose one attachment is a bounding box. That needs no picture, so an
// empty atlas is enough and no textures are set up.
class SkeletonRigTest : public testing::Test {
protected:
    // Keeps the old console and game speed for TearDown before replacing them. The rig is made
    // last, after the asset has been found valid.
    void SetUp() override {
        MarkMainThread();
        MemoryManager_InitLock();
        m_savedOutput = OutputConsole;
        OutputConsole = &m_console;
        m_savedSpeed = g_GameClock.GetSetFPS();
        // The frame counts in these tests depend on this: at 60 fps "ten" has 10 frames and
        // "events" has 60.
        g_GameClock.SetFPS(60.0);
        m_asset.atlas = skel::Atlas::Read("", 0, "", nullptr, nullptr, nullptr);
        m_asset.json_reader = std::make_unique<skel::SkeletonJson>(m_asset.atlas.get());
        m_asset.skeleton_data = m_asset.json_reader->ReadSkeletonData(kJson, std::strlen(kJson));
        ASSERT_TRUE(m_asset.IsValid()) << m_asset.json_reader->Error();
        m_rig = new CSkeletonRig(&m_asset);
    }
    void TearDown() override {
        // The rig is null if SetUp stopped at its assertion, and TearDown is run even then.
        if (m_rig != nullptr) {
            m_rig->Release();
            MEMORY_FREE(m_rig);
        }
        g_GameClock.SetFPS(m_savedSpeed);
        OutputConsole = m_savedOutput;
    }
    // Poses at `frame` with nothing else changed.
    void Pose(float frame) { m_rig->Update(frame, 0, 0, 1, 1, 0, nullptr, nullptr); }

    CSkeleton m_asset;
    CSkeletonRig* m_rig = nullptr;
    // Receives the warnings the tests look for. It is not emptied between checks.
    TErrStreamConsole m_console;
    tagIConsole* m_savedOutput = nullptr;
    double m_savedSpeed = 0;
};

TEST_F(SkeletonRigTest, StartsTheFirstAnimationAndCountsItsFrames) {
    // No animation was asked for: a new rig starts the first one in the data by itself.
    EXPECT_STREQ(m_rig->GetTrackAnimationName(0), "ten");
    // A null name stands for the animation playing on the track. 0.16666667 s is slightly more
    // than ten frames, hence the tolerance.
    EXPECT_NEAR(m_rig->GetAnimationFrameCount(nullptr, 0), 10.0f, 1e-4);
    // A track with nothing on it and a negative track number both count zero frames.
    EXPECT_EQ(m_rig->GetAnimationFrameCount(1), 0);
    EXPECT_EQ(m_rig->GetAnimationFrameCount(-1), 0);
    EXPECT_STREQ(m_rig->GetSkinName(), "default");
    EXPECT_TRUE(m_rig->m_dirty); // started without a mix
    Pose(0);
    EXPECT_FALSE(m_rig->m_dirty);
    // The answer tells whether anything had to be posed again. The same frame, place, scale and
    // angle give false, and a new x alone gives true.
    EXPECT_FALSE(m_rig->Update(0, 0, 0, 1, 1, 0, nullptr, nullptr)); // nothing changed
    EXPECT_TRUE(m_rig->Update(0, 5, 0, 1, 1, 0, nullptr, nullptr));  // moved
}

TEST_F(SkeletonRigTest, AStepAcrossTheEndWrapsInTheDirectionOfTheLastStep) {
    Pose(0);
    // A jump of 8.5 frames is more than half of the ten and sets no direction. The single frame
    // that follows is what makes it 1.
    Pose(8.5f);
    Pose(9.5f); // forward steps
    ASSERT_EQ(m_rig->m_stepDirection, 1);
    const float before = m_rig->GetTrackFrame(0);
    EXPECT_NEAR(before, 9.5f, 1e-3);
    Pose(0.5f); // 9.5 -> 0.5 forward: one frame on, across the end
    EXPECT_NEAR(m_rig->m_frame, 0.5f, 1e-5);
    // The difference is -9, but after a forward step it counts as 1 frame on: 9.5 + 1 = 10.5,
    // which is 0.5 in the next round.
    EXPECT_NEAR(m_rig->GetTrackFrame(0), 0.5f, 1e-3);
    // The same jump with no step direction (after a jump of half the
    // animation or more) runs back by 9 frames.
    Pose(9.5f);
    EXPECT_EQ(m_rig->m_stepDirection, 0);
    const float at = m_rig->GetTrackFrame(0);
    Pose(0.5f);
    EXPECT_NEAR(m_rig->GetTrackFrame(0), at - 9.0f, 1e-3);
}

TEST_F(SkeletonRigTest, BackwardStepsRewindLoopingTracksAroundAndStopOthersAtZero) {
    Pose(0);
    Pose(2);
    // The step to 2 left the direction at forward, and after a forward step a lower frame can
    // count as a wrap across the end. With the direction cleared, the half frame is judged by
    // itself.
    m_rig->m_stepDirection = 0;
    Pose(1.5f); // back half a frame, in place
    EXPECT_NEAR(m_rig->GetTrackFrame(0), 1.5f, 1e-3);
    EXPECT_EQ(m_rig->m_stepDirection, -1);
    m_rig->m_stepDirection = 0;
    Pose(-1.0f); // 2.5 frames back from 1.5: the loop wraps to 9
    EXPECT_NEAR(m_rig->GetTrackFrame(0), 9.0f, 1e-3);
    // The rig's own frame is wrapped too, 10 - 1 = 9, and does not stay at -1.
    EXPECT_NEAR(m_rig->m_frame, 9.0f, 1e-4);
    // Not looping, so the 13 frames back from frame 3 have no earlier round to run into.
    m_rig->SetAnimation("still", false, nullptr);
    Pose(0);
    Pose(3);
    m_rig->m_stepDirection = 0;
    Pose(-10);
    EXPECT_EQ(m_rig->GetTrackFrame(0), 0.0f);
}

TEST_F(SkeletonRigTest, TrackFramesUseTheGameSpeedTruncated) {
    g_GameClock.SetFPS(59.94);
    // 59.94 is cut to 59, so frame 5 is stored as 5 / 59 s. Reading it at the same speed cuts the
    // same way and gives 5 again.
    m_rig->SetTrackFrame(0, 5);
    EXPECT_NEAR(m_rig->GetTrackFrame(0), 5.0f, 1e-4);
    g_GameClock.SetFPS(60.0);
    EXPECT_NEAR(m_rig->GetTrackFrame(0), 60.0f * 5 / 59, 1e-3); // the time was 5 / 59 s
    // Below one frame a second the cut speed is 0, and so is the frame.
    g_GameClock.SetFPS(0.5);
    EXPECT_EQ(m_rig->GetTrackFrame(0), 0.0f);
    g_GameClock.SetFPS(60.0);
    EXPECT_EQ(m_rig->GetAnimationFrames("events"), 60);
    EXPECT_FLOAT_EQ(m_rig->GetAnimationDuration("events"), 1.0f);
    // An unknown animation has zero frames and leaves a warning.
    EXPECT_EQ(m_rig->GetAnimationFrames("nope"), 0);
    EXPECT_NE(std::string(m_console.GetText()).find("WARNING: Could not find animation \"nope\"\n"),
              std::string::npos);
}

TEST_F(SkeletonRigTest, EventFramesAtSixtyFramesASecond) {
    float* frames = nullptr;
    // Starts at -1 so that a count left unwritten would show.
    int32_t count = -1;
    ASSERT_TRUE(m_rig->GetEventFrames("events", "step", &frames, &count));
    ASSERT_EQ(count, 2);
    // The events named "step" are at 0.5 s and 1 s, which is 30 and 60 frames. The one called
    // "other" at 0.75 s, frame 45, is left out.
    EXPECT_FLOAT_EQ(frames[0], 30.0f);
    EXPECT_FLOAT_EQ(frames[1], 60.0f);
    // The caller owns the returned array and frees it through the memory manager.
    MemoryManager::Free(frames);
    struct Case {
        const char* animation;
        const char* event;
        const char* warning;
    } cases[] = {
        {"nope", "step", "WARNING: Could not find animation \"nope\"\n"},
        {"ten", "step", "WARNING: Could not find any events in animation \"ten\"\n"},
        {"events", "jump", "WARNING: Could not find event with name \"jump\" in animation \"events\"\n"},
    };
    // Each row fails one step later than the row before: no such animation, no events in it, no
    // event of that name. `frames` was freed above and is not read here; the count has to be set
    // to 0.
    for (const Case& c : cases) {
        EXPECT_FALSE(m_rig->GetEventFrames(c.animation, c.event, &frames, &count));
        EXPECT_EQ(count, 0);
        EXPECT_NE(std::string(m_console.GetText()).find(c.warning), std::string::npos) << c.warning;
    }
}

TEST_F(SkeletonRigTest, TracksMixesAndSkins) {
    // Another track starts its animation but answers false.
    EXPECT_FALSE(m_rig->SetAnimationOnTrack("still", 2, true, nullptr));
    EXPECT_STREQ(m_rig->GetTrackAnimationName(2), "still");
    EXPECT_TRUE(m_rig->IsTrackLooping(2));
    EXPECT_STREQ(m_rig->GetTrackAnimationName(1), "");
    // Only track 0 turns a null name into a default animation.
    EXPECT_FALSE(m_rig->SetAnimationOnTrack(nullptr, 1, true, nullptr)); // no default beyond track 0
    EXPECT_STREQ(m_rig->GetTrackAnimationName(1), "");
    m_rig->ClearTrack(2, false, 0);
    EXPECT_STREQ(m_rig->GetTrackAnimationName(2), "");
    // With a mix set the change mixes (true) and keeps the pose going.
    m_rig->SetMix("ten", "events", 0.25f);
    Pose(0);
    EXPECT_TRUE(m_rig->SetAnimation("events", false, nullptr));
    // An unknown animation is refused, and "events" goes on playing.
    EXPECT_FALSE(m_rig->SetAnimation("nope", false, nullptr));
    EXPECT_STREQ(m_rig->GetTrackAnimationName(0), "events");
    Pose(30);
    // Frame 61 is past the 60 frames of "events", which was started without looping and so ends.
    Pose(61);
    EXPECT_TRUE(m_rig->IsTrackFinished(0));
    // Skins: an unknown one keeps the current.
    m_rig->SetSkin("other");
    EXPECT_STREQ(m_rig->GetSkinName(), "other");
    m_rig->SetSkin("blue");
    EXPECT_STREQ(m_rig->GetSkinName(), "other");
    // A null name brings back the default skin, unlike an unknown name, which changes nothing.
    m_rig->SetSkin(nullptr);
    EXPECT_STREQ(m_rig->GetSkinName(), "default");
}

TEST_F(SkeletonRigTest, ACopyKeepsTheAnimationAndItsTime) {
    Pose(0);
    Pose(4);
    // Made without an asset: CopyFrom has to supply the animation and its time.
    CSkeletonRig* copy = new CSkeletonRig(nullptr);
    copy->CopyFrom(*m_rig);
    EXPECT_STREQ(copy->GetTrackAnimationName(0), "ten");
    EXPECT_NEAR(copy->GetTrackFrame(0), m_rig->GetTrackFrame(0), 1e-4);
    copy->Release();
    MEMORY_FREE(copy);
    // An empty rig answers its empty values.
    CSkeleton empty;
    CSkeletonRig* none = new CSkeletonRig(&empty);
    // There is no skeleton data behind this rig, so it has no state. The calls below answer with
    // false or an empty string.
    EXPECT_EQ(none->m_state, nullptr);
    EXPECT_FALSE(none->SetAnimation("ten", true, nullptr));
    EXPECT_STREQ(none->GetTrackAnimationName(0), "");
    EXPECT_FALSE(none->Update(1, 0, 0, 1, 1, 0, nullptr, nullptr));
    none->Release();
    MEMORY_FREE(none);
}

} // namespace
