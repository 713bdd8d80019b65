// The sequence object, the track kinds, curves owned by tracks, replacing a
// sub-track by type, key stamps and the evaluation stack.
#include "Sequences/Sequence.h"

#include "../Core/RuntimeTestSupport.h"
#include "Core/GC.h"
#include "Core/Internal/GCThread.h"
#include "Sequences/ParameterTrack.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// Checks sequences, tracks, keyframe stores and curves against a live runtime, with each test run
// between a matching begin and end of that runtime. Tests build objects with plain new and never
// delete them, then inspect the raw links, stamps and manager tables directly. Two helpers serve
// them: one flattens a sub-track list for comparison, the other puts a single key into a store and
// hands it back for later changes.
class SequenceTest : public ::testing::Test {
protected:
    void SetUp() override { runtime_test::BeginRuntimeTest(); }
    void TearDown() override {
        // Both tables are emptied while the runtime is still up. Tests rely on starting from empty
        // ones: the first expects a count of exactly 1 after creating one sequence.
        SequenceManager::Clear();
        AnimCurveManager::Clear();
        runtime_test::EndRuntimeTest();
    }
};

TEST_F(SequenceTest, ANewSequenceHasItsDefaults) {
    CSequenceObject* sequence = SequenceManager::CreateSequence();
    EXPECT_EQ(sequence->playbackSpeed, 30.0f);
    EXPECT_EQ(sequence->volume, 1.0f);
    EXPECT_EQ(sequence->loopmode, 0);
    EXPECT_EQ(sequence->messageEventKeyframes->GetKeyframeCount(), 0);
    EXPECT_EQ(sequence->momentKeyframes->GetKeyframeCount(), 0);
    EXPECT_EQ(sequence->tracks, nullptr);
    for (const char* event :
         {"event_create", "event_step", "event_async_system", "event_broadcast_message"}) {
        const RValue* value = sequence->FindProperty(event);
        // The assertion stops the test here on a missing property, because the next check
        // dereferences the pointer.
        ASSERT_NE(value, nullptr) << event;
        EXPECT_EQ(value->val, -1.0) << event;
    }
    EXPECT_EQ(SequenceManager::GetSequence(sequence->index), sequence);
    EXPECT_EQ(SequenceManager::Count(), 1);
}

TEST_F(SequenceTest, EveryTrackTypeMakesItsClass) {
    const struct {
        int32_t type;
        bool keyed;
    } types[] = {{1, true},  {2, true},  {3, true},  {4, true},   {5, true},   {6, true},
                 {7, true},  {8, false}, {9, false}, {10, false}, {11, false}, {13, true},
                 {14, true}, {17, true}, {18, true}, {19, true}};
    for (const auto& row : types) {
        CSequenceBaseTrack* track = CreateTrackOfType(row.type);
        ASSERT_NE(track, nullptr) << row.type;
        EXPECT_EQ(track->type, row.type);
        // The keyed column says whether the track has a keyframe store. Types 8 to 11 return null
        // here, yet the count below must still be 0, so counting has to work without a store.
        EXPECT_EQ(track->GetKeyframeStore() != nullptr, row.keyed) << row.type;
        EXPECT_EQ(track->GetKeyframeCount(), 0);
        // Having a store is not enough: type 1 is keyed but must give null here, while 3, 4 and 19
        // must resolve.
        EXPECT_EQ(EvaluatedParameterTrack(track) != nullptr, row.type == 3 || row.type == 4 || row.type == 19)
            << row.type;
    }
    // Gaps inside the range (12, 15, 16) and values outside it (-1, 0, 20) give null, not some
    // default track.
    for (const int32_t unused : {0, 12, 15, 16, 20, -1})
        EXPECT_EQ(CreateTrackOfType(unused), nullptr) << unused;
}

TEST_F(SequenceTest, TopLevelTracksArePushedAtTheFront) {
    CSequenceObject* sequence = SequenceManager::CreateSequence();
    CSequenceBaseTrack* pushed[3];
    for (auto*& track : pushed) {
        track = new CSequenceGroupTrack();
        sequence->PushTrack(track);
    }
    // Pushing 0, 1, 2 reads 2, 1, 0 from the front, so the back stays at the first one pushed.
    EXPECT_EQ(sequence->tracks, pushed[2]);
    EXPECT_EQ(sequence->tracksBack, pushed[0]);
    EXPECT_EQ(pushed[2]->next, pushed[1]);
    EXPECT_EQ(pushed[1]->next, pushed[0]);
    EXPECT_EQ(pushed[0]->prev, pushed[1]);
    EXPECT_EQ(pushed[0]->parent, nullptr);
}

// The list of a clip-mask track as types from the front, and its back.
std::vector<CSequenceBaseTrack*> SubTracksOf(const CSequenceBaseTrack* track) {
    std::vector<CSequenceBaseTrack*> list;
    // Only the next links are followed, so callers check prev and subTracksBack separately.
    for (CSequenceBaseTrack* sub = track->subTracks; sub != nullptr; sub = sub->next)
        list.push_back(sub);
    return list;
}

TEST_F(SequenceTest, SetSubTrackOfTypeReplacesRemovesOrPushes) {
    auto* clip = new CSequenceClipMaskTrack();
    auto* subject = new CSequenceClipMask_SubjectTrack();
    auto* mask = new CSequenceClipMask_MaskTrack();
    clip->PushSubTrack(subject);
    clip->PushSubTrack(mask); // [mask, subject]

    auto* newSubject = new CSequenceClipMask_SubjectTrack();
    clip->SetSubTrackOfType(newSubject, kTrackClipMaskSubject);
    EXPECT_EQ(SubTracksOf(clip), (std::vector<CSequenceBaseTrack*>{mask, newSubject}));
    // The old subject was last, so its replacement must take over the back pointer as well as the
    // place in the list.
    EXPECT_EQ(clip->subTracksBack, newSubject);
    EXPECT_EQ(newSubject->prev, mask);
    EXPECT_EQ(newSubject->parent, clip);
    // The replaced track must come out with both links cleared; this same object is pushed again
    // further down.
    EXPECT_EQ(subject->prev, nullptr);
    EXPECT_EQ(subject->next, nullptr);

    auto* newMask = new CSequenceClipMask_MaskTrack();
    clip->SetSubTrackOfType(newMask, kTrackClipMaskMask);
    EXPECT_EQ(SubTracksOf(clip), (std::vector<CSequenceBaseTrack*>{newMask, newSubject}));
    EXPECT_EQ(newSubject->prev, newMask);

    // Null takes the track of the type out.
    clip->SetSubTrackOfType(nullptr, kTrackClipMaskMask);
    EXPECT_EQ(SubTracksOf(clip), (std::vector<CSequenceBaseTrack*>{newSubject}));
    // Removing the head leaves one track, which must now have nothing before it.
    EXPECT_EQ(newSubject->prev, nullptr);
    clip->SetSubTrackOfType(nullptr, kTrackClipMaskSubject);
    EXPECT_EQ(clip->subTracks, nullptr);
    EXPECT_EQ(clip->subTracksBack, nullptr);

    // None of the type: pushed at the front.
    clip->SetSubTrackOfType(subject, kTrackClipMaskSubject);
    clip->SetSubTrackOfType(mask, kTrackClipMaskMask);
    EXPECT_EQ(SubTracksOf(clip), (std::vector<CSequenceBaseTrack*>{mask, subject}));
    EXPECT_EQ(clip->subTracksBack, subject);
    // Null for a type that is not in the list changes nothing, so both tracks remain.
    clip->SetSubTrackOfType(nullptr, kTrackGroup);
    EXPECT_EQ(SubTracksOf(clip).size(), 2u);
}

template <typename Key>
Key* AddKey(CKeyFrameStore<Key*>* store, float frame) {
    // The map carries one entry, under the same number as the key's own channel. The raw key is
    // returned so that a test can alter it after the store has it.
    typename CKeyFrameStore<Key*>::ChannelMap map;
    map.InitIntPtrSingle();
    auto* key = new Key();
    key->channel = 0;
    map.Insert(0, key);
    EXPECT_TRUE(store->AddKeyframe(frame, 1, false, false, map));
    return key;
}

TEST_F(SequenceTest, KeyAndCurveChangesReachTheKeyframeAndTheStore) {
    auto& boolTrack = *new CSequenceBoolTrack();
    CBoolTrackKey* flag = AddKey(boolTrack.OwnStore(), 0);
    // A consumer's stamp: the store's as it last looked.
    const int64_t before = boolTrack.OwnStore()->changeStamp;
    EXPECT_FALSE(boolTrack.OwnStore()->HasChangedSince(before));
    flag->value = true;
    flag->MarkChanged();
    // Only the key was marked, yet the change must show through the keyframe holding it and
    // through the store above.
    EXPECT_TRUE(boolTrack.OwnStore()->keys[0]->HasChangedSince(before));
    EXPECT_TRUE(boolTrack.OwnStore()->HasChangedSince(before));

    // A real key also changes with the curve it names and its own curve.
    auto& realTrack = *new CSequenceRealTrack();
    CRealTrackKey* real = AddKey(realTrack.OwnStore(), 0);
    CAnimCurve* named = AnimCurveManager::CreateCurve();
    // The key reaches one curve by table index and the other by direct pointer; the loop below
    // marks each, then the key itself.
    real->curveIndex = named->index;
    real->embeddedCurve = new CAnimCurve();
    // The pointer was stored by plain assignment, so the collector is told of the new reference
    // separately.
    GCWriteBarrier(real, real->embeddedCurve);
    for (CSequenceBaseClass* changed :
         {static_cast<CSequenceBaseClass*>(named), static_cast<CSequenceBaseClass*>(real->embeddedCurve),
          static_cast<CSequenceBaseClass*>(real)}) {
        (void)realTrack.OwnStore()->HasChangedSince(0);
        const int64_t stamp = realTrack.OwnStore()->changeStamp;
        EXPECT_FALSE(realTrack.OwnStore()->HasChangedSince(stamp));
        changed->MarkChanged();
        EXPECT_TRUE(realTrack.OwnStore()->HasChangedSince(stamp));
    }
}

TEST_F(SequenceTest, ACollectedTrackTakesItsCurvesOutOfTheTable) {
    auto* track = new CSequenceRealTrack();
    CAnimCurve* curve = AnimCurveManager::CreateCurve();
    // The index is copied now because the curve may be gone by the time the table is looked up.
    const int32_t slot = curve->index;
    track->AddCurve(curve);
    // Reachable from the track only: the curve stays while the track does.
    CWeakRef* weak = runtime_test::WatchObject(track);
    // Collection may need more than one pass, so up to three are run, ending early once the weak
    // reference is cleared.
    for (int round = 0; round < 3 && weak->m_pTarget != nullptr; ++round)
        GCCollectAll();
    StopGCThread();
    EXPECT_EQ(weak->m_pTarget, nullptr);
    EXPECT_EQ(AnimCurveManager::GetCurve(slot), nullptr);
    // A detached track leaves a curve it no longer finds alone.
    auto* other = new CSequenceGroupTrack();
    CAnimCurve* kept = AnimCurveManager::CreateCurve();
    other->AddCurve(kept);
    AnimCurveManager::DestroyCurve(kept);
    // The new curve may land in the index just freed. Detaching the track that held the destroyed
    // curve must not remove this one.
    CAnimCurve* reused = AnimCurveManager::CreateCurve();
    other->Detach();
    EXPECT_EQ(AnimCurveManager::GetCurve(reused->index), reused);
}

TEST_F(SequenceTest, TheEvaluationStackUnwindsWithTheStep) {
    CSequenceObject* sequence = SequenceManager::CreateSequence();
    auto* track = new CSequenceGroupTrack();
    // Popping an empty stack must be harmless and leave it empty.
    PopSequenceEvalStack();
    EXPECT_TRUE(SequenceEvalStack().empty());
    {
        SequenceEvalScope outer(sequence);
        try {
            SequenceEvalScope inner(track);
            EXPECT_EQ(SequenceEvalStack(), (std::vector<CSequenceBaseClass*>{sequence, track}));
            // The throw leaves the inner scope, whose destructor pops the track before the handler
            // runs. The stack goes from [sequence, track] to [sequence], and the outer scope's end
            // empties it.
            throw std::runtime_error("step failed");
        } catch (const std::runtime_error&) {
        }
        EXPECT_EQ(SequenceEvalStack(), (std::vector<CSequenceBaseClass*>{sequence}));
    }
    EXPECT_TRUE(SequenceEvalStack().empty());
}

} // namespace
