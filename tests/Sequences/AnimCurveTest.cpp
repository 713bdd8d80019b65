// Animation curve channels, the curve table and the curve chunk reader.
#include "Sequences/AnimCurve.h"

#include "ChunkBytes.h"

#include "../Core/RuntimeTestSupport.h"
#include "Platform/GameDataCursor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

namespace {

class AnimCurveTest : public ::testing::Test {
protected:
    void SetUp() override { runtime_test::BeginRuntimeTest(); }
    void TearDown() override {
        AnimCurveManager::Clear();
        runtime_test::EndRuntimeTest();
    }

    // A channel kept alive by a curve of the table.
    CAnimCurveChannel* Channel(int32_t type, int32_t iterations,
                               std::initializer_list<std::pair<float, float>> points) {
        CAnimCurve* curve = AnimCurveManager::CreateCurve();
        auto* channel = new CAnimCurveChannel();
        curve->channels.push_back(channel);
        channel->type = type;
        channel->iterations = iterations;
        for (const auto& [x, y] : points) {
            auto* point = new CCurvePoint();
            point->posx = x;
            point->value = y;
            point->MarkChanged();
            channel->points.push_back(point);
        }
        channel->MarkChanged();
        return channel;
    }
};

TEST_F(AnimCurveTest, SampleCountsFollowTheType) {
    const struct {
        int32_t type;
        int32_t iterations;
        size_t samples;
    } cases[] = {
        {kCurveLinear, 16, 4}, {kCurveCatmullRom, 16, 49}, {kCurveBezier, 16, 97}, {3, 16, 4},
        {-1, 16, 4},           {kCurveCatmullRom, 0, 1},   {kCurveBezier, 0, 1},
    };
    for (const auto& c : cases) {
        CAnimCurveChannel* channel = Channel(c.type, c.iterations, {{0, 0}, {0.25f, 4}, {0.5f, 2}, {1, 8}});
        channel->Evaluate(0.5f);
        EXPECT_EQ(channel->samples.size(), c.samples) << "type " << c.type << " iterations " << c.iterations;
        // Smooth channels start each segment exactly at its point and end at the last.
        if (c.samples > 1 && c.iterations > 0) {
            EXPECT_EQ(channel->samples.back().y, 8.0f);
            const size_t perSegment = (c.samples - 1) / 3;
            EXPECT_EQ(channel->samples[perSegment].x, 0.25f) << "type " << c.type;
            EXPECT_EQ(channel->samples[perSegment].y, 4.0f) << "type " << c.type;
        }
    }
}

// The segment search agrees with a plain scan (the last sample at or before
// x, 0 before the first, the last but one at the end) for sorted samples
// with repeated and clustered x, and for samples out of order (a bezier x
// that loops back), at every sample, between samples and outside the range.
TEST_F(AnimCurveTest, TheSegmentSearchFindsTheLastSampleAtOrBeforeX) {
    std::vector<CAnimCurveChannel*> channels = {
        Channel(kCurveLinear, 1, {{0, 0}, {0.5f, 1}, {0.5f, 2}, {0.5f, 3}, {1, 4}}),
        Channel(kCurveLinear, 1, {{0.3f, 0}, {0.30001f, 1}, {0.3001f, 2}, {0.9f, 3}}),
        Channel(kCurveLinear, 1, {{-2, 0}, {-1, 1}, {3, 2}}),
        Channel(kCurveLinear, 1, {{0.5f, 1}, {0.5f, 2}}),
        Channel(kCurveCatmullRom, 7, {{0, 0}, {0.1f, 4}, {0.7f, 2}, {1, 8}}),
        Channel(kCurveBezier, 5, {{0, 0}, {0.4f, 3}, {1, 1}}),
        Channel(kCurveLinear, 1, {{0.8f, 0}, {0.2f, 1}, {0.6f, 2}, {0.4f, 3}}),
    };
    // Handles that make the middle bezier segment's x loop back.
    CAnimCurveChannel* loop = Channel(kCurveBezier, 8, {{0, 0}, {0.5f, 1}, {1, 0}});
    loop->points[0]->handleOutX = 0.9f;
    loop->points[1]->handleInX = -0.9f;
    loop->points[1]->MarkChanged();
    channels.push_back(loop);
    for (size_t c = 0; c < channels.size(); ++c) {
        CAnimCurveChannel* channel = channels[c];
        (void)channel->Evaluate(0.5f);
        const std::vector<CurveSample>& s = channel->samples;
        ASSERT_GE(s.size(), 2u) << c;
        std::vector<float> probes = {-5, -0.001f, 0, 1, 1.5f, 7};
        for (size_t i = 0; i < s.size(); ++i) {
            probes.push_back(s[i].x);
            probes.push_back(std::nextafter(s[i].x, -10.0f));
            probes.push_back(std::nextafter(s[i].x, 10.0f));
            if (i + 1 < s.size()) probes.push_back((s[i].x + s[i + 1].x) / 2);
        }
        const bool sorted = std::is_sorted(s.begin(), s.end(), [](auto& a, auto& b) { return a.x < b.x; });
        for (const float x : probes) {
            // The bisection the search replaces.
            int32_t lo = 0;
            int32_t hi = static_cast<int32_t>(s.size()) - 1;
            int32_t mid = hi >> 1;
            while (mid != lo) {
                if (s[static_cast<size_t>(mid)].x > x)
                    hi = mid;
                else
                    lo = mid;
                mid = (lo + hi) >> 1;
            }
            EXPECT_EQ(channel->SampleSegment(x), mid) << "channel " << c << " x " << x;
            if (!sorted) continue;
            int32_t scan = 0;
            while (scan + 2 < static_cast<int32_t>(s.size()) && s[static_cast<size_t>(scan) + 1].x <= x)
                ++scan;
            EXPECT_EQ(channel->SampleSegment(x), scan) << "channel " << c << " x " << x;
        }
    }
}

TEST_F(AnimCurveTest, LinearEvaluationClampsTheInputAndExtrapolates) {
    const struct {
        std::pair<float, float> a, b;
        float x;
        float expected;
    } cases[] = {
        {{0, 0}, {1, 10}, 0.25f, 2.5f},
        {{0, 0}, {1, 10}, -3.0f, 0.0f},
        {{0, 0}, {1, 10}, 7.0f, 10.0f},
        {{0.2f, 0}, {0.8f, 6}, 0.0f, -2.0f},
        {{0.2f, 0}, {0.8f, 6}, 1.0f, 8.0f},
        {{0.5f, 3}, {0.5f, 9}, 0.5f, 3.0f}, // equal x: the left sample's value
    };
    for (const auto& c : cases) {
        CAnimCurveChannel* channel = Channel(kCurveLinear, 16, {c.a, c.b});
        EXPECT_FLOAT_EQ(channel->Evaluate(c.x), c.expected) << "x " << c.x;
    }
}

TEST_F(AnimCurveTest, ChannelsWithTooFewSamplesNeverReadPastThem) {
    runtime_test::CaptureConsole console;
    EXPECT_EQ(Channel(kCurveLinear, 16, {})->Evaluate(0.5f), 0.0f);
    EXPECT_EQ(Channel(kCurveLinear, 16, {{0.3f, 7}})->Evaluate(0.9f), 7.0f);
    CAnimCurveChannel* smooth = Channel(kCurveBezier, 16, {{0.3f, 7}});
    EXPECT_EQ(smooth->Evaluate(0.9f), 0.0f);
    EXPECT_EQ(smooth->Evaluate(0.9f), 0.0f);
    // The message comes with every attempt.
    size_t count = 0;
    for (size_t at =
             console.text.find("Cannot evaluate bezier animation curve, a minimum of 2 points is required");
         at != std::string::npos; at = console.text.find("Cannot evaluate bezier", at + 1))
        ++count;
    EXPECT_EQ(count, 2u);
}

TEST_F(AnimCurveTest, CatmullRomNormalisesValuesAndKeepsXMonotonic) {
    // Values -5..-1: the maximum stays the smallest normal float, so the
    // scale is 5 and the points are still met exactly.
    CAnimCurveChannel* negative = Channel(kCurveCatmullRom, 8, {{0, -5}, {0.5f, -1}, {1, -3}});
    negative->Evaluate(0.0f);
    ASSERT_EQ(negative->samples.size(), 17u);
    EXPECT_FLOAT_EQ(negative->samples[8].y, -1.0f);
    // Two coincident points: x never moves back within a segment.
    CAnimCurveChannel* coincident = Channel(kCurveCatmullRom, 16, {{0, 0}, {0.5f, 1}, {0.5f, 1}, {1, 0}});
    coincident->Evaluate(0.0f);
    for (size_t i = 1; i < coincident->samples.size(); ++i)
        EXPECT_GE(coincident->samples[i].x, coincident->samples[i - 1].x) << i;
}

TEST_F(AnimCurveTest, AChangedPointRebuildsTheSamples) {
    CAnimCurveChannel* channel = Channel(kCurveLinear, 16, {{0, 0}, {1, 10}});
    EXPECT_FLOAT_EQ(channel->Evaluate(0.5f), 5.0f);
    EXPECT_FALSE(channel->NeedsRebuild());
    channel->points[1]->value = 20;
    channel->points[1]->MarkChanged();
    EXPECT_FLOAT_EQ(channel->Evaluate(0.5f), 10.0f);
    // A change right after an evaluation that rebuilt is seen too.
    channel->points[1]->value = 40;
    channel->points[1]->MarkChanged();
    EXPECT_FLOAT_EQ(channel->Evaluate(0.5f), 20.0f);
    channel->type = kCurveBezier;
    channel->samples.clear();
    channel->Evaluate(0.5f);
    EXPECT_EQ(channel->samples.size(), 33u);
}

TEST_F(AnimCurveTest, TheTableReusesTheLowestSlot) {
    CAnimCurve* a = AnimCurveManager::CreateCurve();
    CAnimCurve* b = AnimCurveManager::CreateCurve();
    CAnimCurve* c = AnimCurveManager::CreateCurve();
    b->name = strdup("middle");
    EXPECT_EQ(AnimCurveManager::FindCurveByName("middle"), 1);
    AnimCurveManager::DestroyCurve(b);
    EXPECT_FALSE(AnimCurveManager::CurveExists(1));
    EXPECT_FALSE(AnimCurveManager::ContainsCurve(b));
    EXPECT_EQ(AnimCurveManager::FindCurveByName("middle"), -1);
    std::vector<int32_t> ids;
    AnimCurveManager::ListCurveIds(&ids);
    EXPECT_EQ(ids, (std::vector<int32_t>{0, 2}));
    EXPECT_EQ(AnimCurveManager::CreateCurve()->index, 1);
    EXPECT_EQ(AnimCurveManager::GetCurve(-1), nullptr);
    EXPECT_EQ(AnimCurveManager::GetCurve(99), nullptr);
    EXPECT_EQ(a->index, 0);
    EXPECT_EQ(c->index, 2);
}

using chunk_bytes::Bytes;

TEST_F(AnimCurveTest, TheChunkReaderFillsTheTableInOrder) {
    // Body at 0: unused word, 2 curves, offsets; then "c\0\0\0", one curve.
    Bytes b;
    b.U32(0);
    b.U32(2);
    b.U32(0); // curve 0: offset 0
    b.U32(0); // curve 1: patched
    const uint32_t name = b.Size();
    b.data.insert(b.data.end(), {'c', 0, 0, 0});
    const uint32_t record = b.Size();
    b.Patch(12, record);
    b.U32(name);
    b.U32(0);
    b.U32(1);    // one channel
    b.U32(name); // its name
    b.U32(2);    // bezier
    b.U32(4);    // iterations
    b.U32(2);    // two points
    for (float f : {0.0f, 1.0f, 0.0f, 0.0f, 0.25f, 0.0f, 1.0f, 3.0f, -0.25f, 0.0f, 0.0f, 0.0f})
        b.F32(f);
    const uint32_t bodySize = b.Size();
    GameDataCursor block(b.data.data(), b.data.size());
    GameDataCursor body(b.data.data(), bodySize);
    ASSERT_TRUE(ReadACRVChunk(body, block));
    CAnimCurve* empty = AnimCurveManager::GetCurve(0);
    ASSERT_NE(empty, nullptr);
    EXPECT_FALSE(empty->loadedFromFile);
    EXPECT_TRUE(empty->channels.empty());
    CAnimCurve* curve = AnimCurveManager::GetCurve(1);
    ASSERT_NE(curve, nullptr);
    EXPECT_TRUE(curve->loadedFromFile);
    EXPECT_STREQ(curve->name, "c");
    ASSERT_EQ(curve->channels.size(), 1u);
    CAnimCurveChannel* channel = curve->channels[0];
    EXPECT_EQ(channel->type, kCurveBezier);
    ASSERT_EQ(channel->points.size(), 2u);
    EXPECT_EQ(channel->points[0]->handleOutX, 0.25f);
    EXPECT_EQ(channel->points[1]->handleInX, -0.25f);
    EXPECT_FLOAT_EQ(channel->Evaluate(1.0f), 3.0f);
    EXPECT_EQ(channel->samples.size(), 9u);

    // A point count past the file: the load fails and the table is empty.
    b.Patch(record + 24, 1000);
    GameDataCursor damagedBlock(b.data.data(), b.data.size());
    GameDataCursor damagedBody(b.data.data(), bodySize);
    runtime_test::CaptureConsole console;
    EXPECT_FALSE(ReadACRVChunk(damagedBody, damagedBlock));
    EXPECT_EQ(AnimCurveManager::GetCurve(0), nullptr);
}

} // namespace
