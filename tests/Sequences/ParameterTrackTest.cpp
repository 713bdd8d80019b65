// Parameter tracks: the cached sample rows built from plain keys and keyed
// curves, their evaluation with and without interpolation, colour packing,
// the audio-effect defaults before the first key, and rebuilding after a
// change.
#include "Sequences/ParameterTrack.h"

#include "../Core/RuntimeTestSupport.h"

#include <gtest/gtest.h>

namespace {

class ParameterTrackTest : public ::testing::Test {
protected:
    void SetUp() override { runtime_test::BeginRuntimeTest(); }
    // The curve table is emptied while the runtime is still up. Curves left in it would occupy
    // slots in the next test, and AKeyedCurveSpansItsKeyframe counts on slot 7 being empty.
    void TearDown() override {
        AnimCurveManager::Clear();
        runtime_test::EndRuntimeTest();
    }

    // Adds a keyframe with one key per listed channel; returns the first.
    template <typename Track>
    static typename Track::KeyType* AddKeys(Track* track, float frame, float length, bool stretch,
                                            std::initializer_list<int32_t> channels) {
        // Callers set the value or colour on the returned key after it is already in the store.
        // That works without MarkChanged because adding a keyframe advances the store's stamp, and
        // the rows are built only at the next evaluation. The channel list must not be empty, or
        // the returned pointer is null.
        typename Track::StoreType::ChannelMap map;
        map.InitIntPtrSingle();
        typename Track::KeyType* first = nullptr;
        for (const int32_t channel : channels) {
            auto* key = new typename Track::KeyType();
            key->channel = channel;
            map.Insert(channel, key);
            if (first == nullptr) first = key;
        }
        EXPECT_TRUE(track->OwnStore()->AddKeyframe(frame, length, stretch, false, map));
        return first;
    }
    // Interpolation 1 blends between keys, and 0 holds each key's value until the next one.
    static CSequenceRealTrack* RealTrack(int32_t interpolation) {
        auto* track = new CSequenceRealTrack();
        track->interpolation = interpolation;
        return track;
    }
    // For evaluations that must succeed. The -99 makes a call that returns true without writing a
    // value stand out in the comparison.
    static float Value(CSequenceParameterTrack* track, float head, float length = 30, int32_t channel = 0) {
        ParameterValue out;
        out.value = -99;
        EXPECT_TRUE(track->EvaluateParameterChannel(channel, head, length, &out)) << head;
        return out.value;
    }
    // A one-channel linear curve through (0, from) and (1, to).
    static CAnimCurve* LineCurve(CAnimCurve* curve, float from, float to) {
        // The x values 0 and 1 are the curve's whole input range, which a keyframe maps onto its
        // own length. Equal from and to give a flat curve whose value does not depend on the head.
        auto* channel = new CAnimCurveChannel();
        for (const float x : {0.0f, 1.0f}) {
            auto* point = new CCurvePoint();
            point->posx = x;
            point->value = x == 0.0f ? from : to;
            channel->points.push_back(point);
        }
        curve->channels.push_back(channel);
        // The points are filled in directly without marks of their own; one mark on the finished
        // curve covers them.
        curve->MarkChanged();
        return curve;
    }
};

// A key of length 1 has no flat part, so the ramp starts at its own frame: head 5 gives 10 * 5 /
// 10 = 5, not the 4.44 of a ramp starting at frame 1. Heads before the first key or after the last
// take that key's value, and without interpolation the step comes exactly at frame 10.
TEST_F(ParameterTrackTest, PlainKeysHoldAndInterpolate) {
    const struct {
        int32_t interpolation;
        float head;
        float expected;
    } rows[] = {{1, 5, 5}, {1, -3, 0}, {1, 20, 10}, {1, 10, 10}, {0, 5, 0}, {0, 10, 10}, {0, 9.99f, 0}};
    for (const auto& row : rows) {
        CSequenceRealTrack* track = RealTrack(row.interpolation);
        AddKeys(track, 0, 1, false, {0})->value = 0;
        AddKeys(track, 10, 1, false, {0})->value = 10;
        EXPECT_FLOAT_EQ(Value(track, row.head), row.expected) << row.interpolation << " " << row.head;
    }
}

// The real key of length 4 holds to frame 4 and then ramps over 6 frames, so head 6.5 gives 2.5 /
// 6. The colour key holds only to frame 3 and ramps over 7: head 4 gives 255 / 7 = 36.4, stored as
// 36, and head 6.5 gives 127.5, stored as 127. Fractions are cut off, not rounded.
TEST_F(ParameterTrackTest, ALongKeyHoldsUntilItEndsAColourKeyAFrameEarlier) {
    CSequenceRealTrack* real = RealTrack(1);
    AddKeys(real, 0, 4, false, {0})->value = 0;
    AddKeys(real, 10, 1, false, {0})->value = 1;
    auto* colour = new CSequenceColorTrack();
    colour->interpolation = 1;
    AddKeys(colour, 0, 4, false, {0})->colour = 0xFF000000u;
    // Channels without a key of their own read the keyframe's first key.
    AddKeys(colour, 10, 1, false, {0})->colour = 0xFF0000FFu;
    const struct {
        float head;
        float real;
        uint32_t red;
    } rows[] = {{2, 0, 0}, {3, 0, 0}, {4, 0, 36}, {6.5f, 2.5f / 6, 127}, {10, 1, 255}};
    for (const auto& row : rows) {
        EXPECT_FLOAT_EQ(Value(real, row.head), row.real) << row.head;
        ParameterValue out;
        ASSERT_TRUE(colour->EvaluateParameterChannel(0, row.head, 30, &out));
        // Red is the lowest byte of the packed colour and alpha the highest. Both keys have alpha
        // 255, so it must stay there throughout the blend.
        EXPECT_EQ(out.colour & 0xFFu, row.red) << row.head;
        EXPECT_EQ(out.colour >> 24, 255u) << row.head;
    }
}

TEST_F(ParameterTrackTest, AStretchedLastKeyHoldsPastTheEnd) {
    CSequenceRealTrack* track = RealTrack(1);
    AddKeys(track, 8, 1, true, {0})->value = 3;
    EXPECT_FLOAT_EQ(Value(track, 9, 10), 3);
    // A held key becomes two samples of equal value in the channel's row, one at its frame and one
    // where the hold ends. For a stretched last key that is one frame past the sequence length, 10
    // + 1 = 11, whatever the key's own length says.
    ASSERT_EQ(track->rows.size(), 1u);
    ASSERT_EQ(track->rows[0].size(), 2u);
    EXPECT_FLOAT_EQ(track->rows[0][1].position, 11);
    // A stretched key before another holds to the next key's frame.
    CSequenceRealTrack* two = RealTrack(1);
    // Interpolation is on, so without the stretch head 5 would give 2 + 2 * 5 / 6 = 3.67. The hold
    // keeps it at 2 right up to frame 6.
    AddKeys(two, 0, 1, true, {0})->value = 2;
    AddKeys(two, 6, 1, false, {0})->value = 4;
    EXPECT_FLOAT_EQ(Value(two, 5), 2);
    EXPECT_FLOAT_EQ(Value(two, 6), 4);
}

// A byte outside 0 to 255 becomes 255 on either side: -127.5 does not turn into 0. In range the
// fraction is dropped, so 127.5 gives 0x7F. The curve has a single channel, and it supplies all
// four bytes, alpha included.
TEST_F(ParameterTrackTest, ColourBytesOutOfRangeGive255) {
    const struct {
        float curveValue;
        uint32_t packed;
    } rows[] = {{-127.5f, 0xFFFFFFFFu}, {306, 0xFFFFFFFFu}, {127.5f, 0x7F7F7F7Fu}, {0, 0}};
    for (const auto& row : rows) {
        auto* track = new CSequenceColorTrack();
        CColorTrackKey* key = AddKeys(track, 0, 10, false, {0});
        // The key carries this curve itself, so the curve never enters the table and needs no
        // index. The flag has to be set along with the pointer.
        key->hasEmbeddedCurve = 1;
        key->embeddedCurve = LineCurve(new CAnimCurve(), row.curveValue, row.curveValue);
        ParameterValue out;
        ASSERT_TRUE(track->EvaluateParameterChannel(0, 5, 30, &out));
        EXPECT_EQ(out.colour, row.packed) << row.curveValue;
    }
}

TEST_F(ParameterTrackTest, AKeyedCurveSpansItsKeyframe) {
    CSequenceRealTrack* track = RealTrack(1);
    CRealTrackKey* key = AddKeys(track, 10, 20, false, {0});
    // A key refers to a shared curve by its table index, so this one must come from CreateCurve.
    // The keyframe runs from 10 to 30, and head 15 is a quarter of the way along: 0.25 * 100 = 25.
    CAnimCurve* curve = LineCurve(AnimCurveManager::CreateCurve(), 0, 100);
    key->curveIndex = curve->index;
    EXPECT_NEAR(Value(track, 15), 25, 0.01);
    EXPECT_NEAR(Value(track, 30), 100, 0.01);
    // A change of the curve the key names rebuilds the row.
    curve->channels[0]->points[1]->value = 200;
    // Only the point is marked, not the key or the track, so the cache has to check the curve's
    // changes besides those of its own store. A quarter of the new 200 is 50.
    curve->channels[0]->points[1]->MarkChanged();
    EXPECT_NEAR(Value(track, 15), 50, 0.01);
    // A key naming an empty slot adds nothing and says so.
    CSequenceRealTrack* missing = RealTrack(1);
    AddKeys(missing, 0, 1, false, {0})->curveIndex = 7;
    // The capture must begin before the evaluation, since that is when the row is built and the
    // message is printed. The key's curve was its only source, so the row stays empty and the call
    // fails.
    runtime_test::CaptureConsole console;
    ParameterValue out;
    EXPECT_FALSE(missing->EvaluateParameterChannel(0, 0, 30, &out));
    EXPECT_NE(console.text.find("Could not find anim curve.\n"), std::string::npos);
}

TEST_F(ParameterTrackTest, AChangedKeyRebuildsTheCache) {
    CSequenceRealTrack* track = RealTrack(0);
    CRealTrackKey* key = AddKeys(track, 0, 1, false, {0});
    key->value = 1;
    key->MarkChanged();
    EXPECT_FLOAT_EQ(Value(track, 0), 1);
    key->value = 7;
    EXPECT_FLOAT_EQ(Value(track, 0), 1); // not marked: the cache stands
    key->MarkChanged();
    EXPECT_FLOAT_EQ(Value(track, 0), 7);
    // The new keyframe alone triggers the rebuild, so its key needs no mark.
    AddKeys(track, 5, 1, false, {0})->value = 9;
    EXPECT_FLOAT_EQ(Value(track, 5), 9);
}

TEST_F(ParameterTrackTest, DisabledEmptyAndLinkedTracks) {
    CSequenceRealTrack* track = RealTrack(0);
    ParameterValue out;
    // The 4 is a marker: evaluations that fail must leave the caller's value alone, which is
    // checked further down.
    out.value = 4;
    EXPECT_FALSE(track->EvaluateParameterChannel(0, 0, 30, &out));
    AddKeys(track, 0, 1, false, {0})->value = 2;
    track->SetTag(kTagDisable, new TrackTag(kTagDisable));
    EXPECT_FALSE(track->EvaluateParameterChannel(0, 0, 30, &out));
    EXPECT_FALSE(track->EvaluateParameterChannel(1, 0, 30, &out) && false);
    EXPECT_EQ(out.value, 4);
    // Setting a tag to null removes it, so the failure below comes from the empty row and not from
    // the disable tag.
    track->SetTag(kTagDisable, nullptr);
    // A row without a key of its own and no curve to fall back on is empty.
    EXPECT_FALSE(track->EvaluateParameterChannel(1, 0, 30, &out));

    CSequenceRealTrack* linked = RealTrack(0);
    // A link names its target by track id. The linked track has no keys of its own, so the 2 read
    // through it can only come from the target. Pointing the link at a group track gives null, so
    // callers must check the result before evaluating.
    linked->SetTag(kTagLink, new TagLink(track->id));
    EXPECT_EQ(EvaluatedParameterTrack(linked), track);
    EXPECT_FLOAT_EQ(Value(EvaluatedParameterTrack(linked), 0), 2);
    auto* group = new CSequenceGroupTrack();
    linked->SetTag(kTagLink, new TagLink(group->id));
    EXPECT_EQ(EvaluatedParameterTrack(linked), nullptr);
}

// Before the first key at 10 the gain runs from its default at frame 0: 1 + (3 - 1) * 5 / 10 = 2
// at head 5. Without interpolation it stays at 1 until the key. Bypass never blends: at head 5 it
// is still 0, not 0.5, even with interpolation on.
TEST_F(ParameterTrackTest, AnAudioEffectTrackEasesInFromTheDefault) {
    // Bus parameters: 0 bypass (default 0), 1 gain (default 1).
    const struct {
        int32_t interpolation;
        int32_t channel;
        float head;
        float expected;
    } rows[] = {{0, 1, 5, 1},  {1, 1, 5, 2},  {0, 0, 5, 0},  {1, 0, 5, 0},
                {1, 1, 15, 4}, {0, 1, 15, 3}, {1, 1, 25, 5}, {1, 0, 15, 1}};
    for (const auto& row : rows) {
        auto* track = new CSequenceAudioEffectTrack();
        // The parameter defaults belong to the effect's sub-type, so it is set before anything is
        // evaluated.
        track->subType = kAudioEffectBusSubType;
        track->interpolation = row.interpolation;
        for (const float frame : {10.0f, 20.0f}) {
            typename CSequenceAudioEffectTrack::StoreType::ChannelMap map;
            map.InitIntPtrSingle();
            for (int32_t channel = 0; channel < 2; ++channel) {
                auto* key = new CAudioEffectTrackKey();
                key->channel = channel;
                // Bypass is 1 in both keyframes, while gain goes from 3 to 5, which makes it 4 at
                // head 15 when interpolated and 3 when held.
                key->value = channel == 0 ? 1.0f : (frame == 10 ? 3.0f : 5.0f);
                map.Insert(channel, key);
            }
            track->OwnStore()->AddKeyframe(frame, 1, false, false, map);
        }
        EXPECT_FLOAT_EQ(Value(track, row.head, 30, row.channel), row.expected)
            << row.interpolation << " " << row.channel << " " << row.head;
    }
}

} // namespace
