// Sequence tracks: the id map, links resolved through it, tags, sub-track
// lists, and a track the collector frees leaving the id map.
#include "Sequences/Track.h"

#include "../Core/RuntimeTestSupport.h"
#include "Core/GC.h"
#include "Core/Internal/GCThread.h"
#include "Core/VVObjectKinds.h"

#include <gtest/gtest.h>

namespace {

// Each test runs inside its own runtime, begun before the body and ended after it. The tests make
// tracks with new and never delete them, so the collector is what may free them.
class TrackTest : public ::testing::Test {
protected:
    void SetUp() override { runtime_test::BeginRuntimeTest(); }
    void TearDown() override { runtime_test::EndRuntimeTest(); }

    // Fills the track's own store with n keyframes that follow each other without gaps, each 10
    // long, with one key on channel 0. With n = 3 they start at 0, 10 and 20 and carry image
    // indices 0, 2 and 4, which the expected frame values below are worked out from.
    static void AddKeyframes(CSequenceSpriteFramesTrack* track, int n) {
        for (int i = 0; i < n; ++i) {
            CKeyFrameStore<CSpriteFramesTrackKey*>::ChannelMap map;
            map.InitIntPtrSingle();
            auto* key = new CSpriteFramesTrackKey();
            key->channel = 0;
            key->imageIndex = i * 2;
            map.Insert(0, key);
            track->OwnStore()->AddKeyframe(static_cast<float>(i * 10), 10, false, false, map);
        }
    }
};

TEST_F(TrackTest, TracksTakeIdsAndLeaveTheMapOnce) {
    auto* a = new CSequenceGroupTrack();
    auto* b = new CSequenceSpriteFramesTrack();
    EXPECT_EQ(b->id, a->id + 1);
    EXPECT_EQ(b->type, kTrackSpriteFrames);
    EXPECT_EQ(TrackIdMap::Find(a->id), a);
    EXPECT_EQ(TrackIdMap::Find(b->id), b);
    EXPECT_EQ(a->GetKeyframeStore(), nullptr);
    ASSERT_NE(b->GetKeyframeStore(), nullptr);
    EXPECT_EQ(*b->GetKeyframeStoreSlot(), b->GetKeyframeStore());
    // Only the change in the count is compared, so the test doesn't depend on how many other
    // tracks are in the map.
    const int32_t live = TrackIdMap::Count();
    a->Detach();
    // The second call must do nothing: the count falls by one, not two, and the id stays readable
    // in the detached track.
    a->Detach();
    EXPECT_EQ(TrackIdMap::Find(a->id), nullptr);
    EXPECT_EQ(TrackIdMap::Count(), live - 1);
    EXPECT_EQ(TrackIdMap::Find(b->id), b);
}

TEST_F(TrackTest, ALinkToALaterTrackResolvesOnTheNextCall) {
    auto* linked = new CSequenceSpriteFramesTrack();
    // Ids are handed out in sequence, so id + 1 names a track that doesn't exist yet. The next
    // track made must be the target; another one created in between would take the id.
    linked->SetTag(kTagLink, new TagLink(linked->id + 1));
    AddKeyframes(linked, 1);
    EXPECT_EQ(GetLinkedTrack(linked), nullptr);
    // While the link finds nothing, the count falls back to the track's own store with its single
    // keyframe.
    EXPECT_EQ(linked->GetKeyframeCount(), 1);

    auto* target = new CSequenceSpriteFramesTrack();
    AddKeyframes(target, 3);
    // The failed lookup above must not have been remembered, or the link would still give null
    // here.
    EXPECT_EQ(GetLinkedTrack(linked), target);
    EXPECT_EQ(GetKeyStoreOf(linked), target->GetKeyframeStore());
    EXPECT_EQ(linked->GetKeyframeCount(), 3);
    // The image index reads the own store, never the linked one.
    EXPECT_FLOAT_EQ(linked->EvaluateFrameIndex(5), 0.5f);
    // The own store ends at 10, so time 25 meets no keyframe and gives -1. In the target, 25 lies
    // halfway through the keyframe that starts at 20 with image index 4, which gives 4.5.
    EXPECT_FLOAT_EQ(linked->EvaluateFrameIndex(25), -1.0f);
    EXPECT_FLOAT_EQ(target->EvaluateFrameIndex(25), 4.5f);

    // A chain of two links ends at the last track's store.
    auto* front = new CSequenceGroupTrack();
    front->SetTag(kTagLink, new TagLink(linked->id));
    EXPECT_EQ(GetKeyStoreOf(front), target->GetKeyframeStore());
}

TEST_F(TrackTest, LinksFormingACycleRaiseAnError) {
    auto* a = new CSequenceSpriteFramesTrack();
    auto* b = new CSequenceSpriteFramesTrack();
    a->SetTag(kTagLink, new TagLink(b->id));
    b->SetTag(kTagLink, new TagLink(a->id));
    // Counting keyframes has to follow the links, so it is the call that runs into the cycle;
    // without the check it would never reach an end.
    EXPECT_NE(runtime_test::RaisedBy([&] { a->GetKeyframeCount(); }).find("track links form a cycle"),
              std::string::npos);
    auto* self = new CSequenceGroupTrack();
    self->SetTag(kTagLink, new TagLink(self->id));
    // A track linked to itself is the shortest cycle. Here just the fact that an error is raised
    // counts, not its text.
    EXPECT_NE(runtime_test::RaisedBy([&] { GetEffectiveKeyframeStore(self); }), "");
}

TEST_F(TrackTest, TagsDecideVisibility) {
    auto* track = new CSequenceGroupTrack();
    // The steps act on one track in order, so each row depends on the tags left by the rows before
    // it. In the third row the invisible tag goes while the disable tag stays, and the track is
    // visible and disabled at once.
    const struct {
        int32_t kind;
        bool set;
        bool visible;
        bool disabled;
    } steps[] = {
        {kTagInvisible, true, false, false}, {kTagDisable, true, false, true},
        {kTagInvisible, false, true, true},  {kTagDisable, false, true, false},
        {kTagInvisible, true, false, false},
    };
    EXPECT_TRUE(track->IsVisible());
    EXPECT_FALSE(track->IsDisabled());
    for (const auto& step : steps) {
        // Setting a null tag removes the one of that kind.
        track->SetTag(step.kind, step.set ? new TrackTag(step.kind) : nullptr);
        EXPECT_EQ(track->IsVisible(), step.visible) << step.kind << " " << step.set;
        EXPECT_EQ(track->IsDisabled(), step.disabled) << step.kind << " " << step.set;
    }
}

TEST_F(TrackTest, SubTracksArePushedAtTheFront) {
    auto* group = new CSequenceGroupTrack();
    // Holds the tracks in the order they are pushed, so the list must read backwards through it:
    // 2, 1, 0.
    CSequenceBaseTrack* pushed[3];
    for (auto*& track : pushed) {
        track = new CSequenceGroupTrack();
        group->PushSubTrack(track);
    }
    EXPECT_EQ(group->subTracks, pushed[2]);
    EXPECT_EQ(group->subTracksBack, pushed[0]);
    EXPECT_EQ(pushed[2]->prev, nullptr);
    EXPECT_EQ(pushed[2]->next, pushed[1]);
    EXPECT_EQ(pushed[1]->prev, pushed[2]);
    EXPECT_EQ(pushed[1]->next, pushed[0]);
    EXPECT_EQ(pushed[0]->next, nullptr);
    for (auto* track : pushed)
        EXPECT_EQ(track->parent, group);
}

TEST_F(TrackTest, AnUnreachableTrackLeavesTheIdMapWhenCollected) {
    auto* track = new CSequenceSpriteFramesTrack();
    AddKeyframes(track, 2);
    // The id is copied now because the track may be freed before the map is searched.
    const int32_t id = track->id;
    CWeakRef* weak = runtime_test::WatchObject(track);
    // One collection need not be enough, so up to three are run, ending early once the weak
    // reference has lost its target.
    for (int round = 0; round < 3 && weak->m_pTarget != nullptr; ++round)
        GCCollectAll();
    // Stopped first so that the two checks don't run beside the collector's thread.
    StopGCThread();
    EXPECT_EQ(weak->m_pTarget, nullptr);
    EXPECT_EQ(TrackIdMap::Find(id), nullptr);
}

} // namespace
