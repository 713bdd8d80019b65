// The sequence chunk reader: sequence fields, event keyframes moved to the
// end, track order and ids, tags, embedded curves, keyframes of a parameter
// track, event functions and moments; a damaged or unknown record fails the
// load and leaves the table empty.
#include "Sequences/SequenceChunk.h"

#include "../Core/RuntimeTestSupport.h"
#include "ChunkBytes.h"
#include "Sequences/ParameterTrack.h"
#include "Sequences/Sequence.h"

#include <gtest/gtest.h>

namespace {

using chunk_bytes::Bytes;

class SequenceChunkTest : public ::testing::Test {
protected:
    void SetUp() override { runtime_test::BeginRuntimeTest(); }
    void TearDown() override {
        SequenceManager::Clear();
        AnimCurveManager::Clear();
        runtime_test::EndRuntimeTest();
    }

    // A body of two slots (0 and one record) followed by its texts and the
    // record; the offsets of the fields the tests damage.
    struct File {
        Bytes b;
        uint32_t bodySize = 0;
        uint32_t groupModel = 0;
        uint32_t realKeyCount = 0;
    };
    static void Curve(Bytes& b) {
        b.U32(0); // not read
        b.U32(1); // one channel
        b.U32(0); // no name
        b.U32(0); // linear
        b.U32(16);
        b.U32(2);
        for (float f : {0.0f, 10.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 20.0f, 0.0f, 0.0f, 0.0f, 0.0f})
            b.F32(f);
    }
    static File Make() {
        File f;
        Bytes& b = f.b;
        b.U32(0);
        b.U32(2);
        b.U32(0);
        b.U32(0); // patched
        f.bodySize = b.Size();
        const uint32_t name = b.Text("walk");
        const uint32_t hi = b.Text("hi");
        const uint32_t group = b.Text("GMGroupTrack");
        const uint32_t real = b.Text("xyRealTrack");
        const uint32_t other = b.Text("Other");
        const uint32_t curveType = b.Text("QXAnimCurve");
        const uint32_t fn = b.Text("no_such_function");
        b.Patch(12, b.Size());
        b.U32(name);
        b.U32(1);    // loop
        b.F32(60);   // speed
        b.U32(1);    // per game frame
        b.F32(10);   // length
        b.U32(3);    // x origin
        b.U32(4);    // y origin
        b.F32(0.5f); // volume
        b.U32(2);    // message keyframes
        for (float frame : {9.99999f, 9.5f}) {
            b.F32(frame);
            b.F32(5); // length: always 0 for event keyframes
            b.U32(0);
            b.U32(0);
            b.U32(1); // one channel
            b.U32(0); // channel 0
            b.U32(2); // two messages
            b.U32(hi);
            b.U32(0);
        }
        b.U32(1); // one top-level track
        f.groupModel = b.Size();
        b.U32(group);
        b.U32(name);
        b.U32(0);
        b.U32(5); // traits
        b.U32(1); // creation
        b.U32(4); // tags
        b.U32(2); // resources
        b.U32(1); // sub-tracks
        for (uint32_t word : {1u, 1u, 7u, 0u, 99u})
            b.U32(word); // invisible twice, kind 7 skipped, link to 99
        b.U32(other);
        b.U32(curveType);
        Curve(b);
        // The sub-track: a real track.
        b.U32(real);
        b.U32(0);
        b.U32(0);
        b.U32(0);
        b.U32(0);
        b.U32(0);
        b.U32(0);
        b.U32(0);
        b.U32(1); // interpolation
        f.realKeyCount = b.Size();
        b.U32(3);
        for (float frame : {0.0f, 10.0f, 10.0f}) {
            b.F32(frame);
            b.F32(1);
            b.U32(0);
            b.U32(0);
            b.U32(1);
            b.U32(0);     // channel 0
            b.F32(frame); // value
            const bool embedded = frame == 10.0f;
            b.U32(embedded ? 1 : 0);
            b.U32(static_cast<uint32_t>(-1));
            if (embedded) Curve(b);
        }
        b.U32(2); // event functions
        b.U32(3);
        b.U32(fn);
        b.U32(static_cast<uint32_t>(-1));
        b.U32(0); // no name: not counted
        b.U32(1); // moment keyframes
        b.F32(2);
        b.F32(1);
        b.U32(0);
        b.U32(0);
        b.U32(1);
        b.U32(0);
        b.U32(1);
        b.U32(fn);
        return f;
    }
    static bool Read(File& f) {
        GameDataCursor block(f.b.data.data(), f.b.data.size());
        GameDataCursor body(f.b.data.data(), f.bodySize);
        return ReadSEQNChunk(body, block);
    }
};

TEST_F(SequenceChunkTest, TheReaderBuildsTheSequence) {
    File f = Make();
    ASSERT_TRUE(Read(f));
    CSequenceObject* empty = SequenceManager::GetSequence(0);
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->loadedFromFile);
    EXPECT_EQ(empty->playbackSpeed, 30.0f);
    CSequenceObject* s = SequenceManager::GetSequence(1);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->index, 1);
    EXPECT_STREQ(s->name, "walk");
    EXPECT_EQ(s->loopmode, 1);
    EXPECT_EQ(s->playbackSpeed, 60.0f);
    EXPECT_EQ(s->xorigin, 3.0f);
    EXPECT_EQ(s->volume, 0.5f);
    EXPECT_EQ(SequenceManager::FindSequenceIndex("walk"), 1);

    // 9.99999 moves to the end, 9.5 stays; both of length 0.
    ASSERT_EQ(s->messageEventKeyframes->count, 2);
    EXPECT_EQ(s->messageEventKeyframes->keys[0]->frame, 9.5f);
    EXPECT_EQ(s->messageEventKeyframes->keys[1]->frame, 10.0f);
    EXPECT_EQ(s->messageEventKeyframes->keys[1]->length, 0.0f);
    CMessageEventKey* message = s->messageEventKeyframes->keys[0]->FirstKey();
    ASSERT_EQ(message->eventCount, 2);
    EXPECT_STREQ(message->events[0], "hi");
    EXPECT_EQ(message->events[1], nullptr);

    CSequenceBaseTrack* group = s->tracks;
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->type, kTrackGroup);
    EXPECT_EQ(group->traits, 5);
    EXPECT_TRUE(group->creationTrack);
    EXPECT_FALSE(group->IsVisible());
    EXPECT_EQ(static_cast<TagLink*>(group->GetTag(kTagLink))->targetId, 99);
    EXPECT_EQ(group->tags->GetCount(), 2);
    ASSERT_EQ(group->curves.size(), 1u);
    EXPECT_TRUE(AnimCurveManager::ContainsCurve(group->curves[0]));

    // Ids depth first: the sub-track right after its parent.
    CSequenceBaseTrack* sub = group->subTracks;
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->id, group->id + 1);
    EXPECT_EQ(sub->parent, group);
    ASSERT_EQ(sub->type, kTrackReal);
    auto* real = static_cast<CSequenceRealTrack*>(sub);
    EXPECT_EQ(real->interpolation, 1);
    // The second keyframe at frame 10 is refused.
    ASSERT_EQ(real->OwnStore()->count, 2);
    CRealTrackKey* curved = real->OwnStore()->keys[1]->FirstKey();
    ASSERT_NE(curved->embeddedCurve, nullptr);
    EXPECT_FALSE(AnimCurveManager::ContainsCurve(curved->embeddedCurve));
    ParameterValue out;
    ASSERT_TRUE(real->EvaluateParameterChannel(0, 5, s->length, &out));
    EXPECT_FLOAT_EQ(out.value, 5);

    EXPECT_EQ(s->eventFunctionCount, 1);
    EXPECT_EQ(s->eventFunctions.GetCount(), 0); // the function does not exist
    ASSERT_EQ(s->momentKeyframes->count, 1);
    EXPECT_STREQ(s->momentKeyframes->keys[0]->FirstKey()->event, "no_such_function");
}

TEST_F(SequenceChunkTest, ADamagedRecordFailsTheLoad) {
    const struct {
        const char* what;
        void (*damage)(File&);
    } rows[] = {
        {"unknown model", [](File& f) { f.b.Patch(f.groupModel, 0); }},
        {"keyframes past the file", [](File& f) { f.b.Patch(f.realKeyCount, 100000); }},
        {"record cut short", [](File& f) { f.b.data.resize(f.b.data.size() - 8); }},
        {"record past the file", [](File& f) { f.b.Patch(12, 1u << 30); }},
    };
    for (const auto& row : rows) {
        File f = Make();
        row.damage(f);
        EXPECT_FALSE(Read(f)) << row.what;
        EXPECT_EQ(SequenceManager::Count(), 0) << row.what;
    }
}

} // namespace
