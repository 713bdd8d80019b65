// Keyframe stores: insertion, the covering-keyframe search, the range
// searches under each loop mode and the sprite-frames image index.
#include "Sequences/Keyframe.h"

#include "../Core/RuntimeTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Store = CKeyFrameStore<CSpriteFramesTrackKey*>;

// One row of a keyframe table. Rows may stand in any frame order, but two rows with the same frame
// make Make fail, because the store refuses the second. An image below 0 still gives a keyframe,
// just one whose channel map is empty.
struct KeyRow {
    float frame;
    float length;
    bool stretch;
    int32_t image; // -1: no key in the keyframe
};

class KeyframeTest : public ::testing::Test {
protected:
    void SetUp() override { runtime_test::BeginRuntimeTest(); }
    void TearDown() override { runtime_test::EndRuntimeTest(); }

    // InitIntPtrSingle has to run before Insert or the move into AddKeyframe. The key goes in
    // under channel 0, the same number as its own channel field, and a negative image skips the
    // insertion.
    static Store::ChannelMap KeyMap(int32_t image) {
        Store::ChannelMap map;
        map.InitIntPtrSingle();
        if (image >= 0) {
            auto* key = new CSpriteFramesTrackKey();
            key->channel = 0;
            key->imageIndex = image;
            map.Insert(0, key);
        }
        return map;
    }

    // Adds the rows in the order listed, so the sorting is left to AddKeyframe. Each row gets a
    // map of its own because an accepted keyframe takes the map's contents.
    Store* Make(const std::vector<KeyRow>& rows) {
        auto* store = new Store();
        for (const KeyRow& s : rows) {
            Store::ChannelMap map = KeyMap(s.image);
            EXPECT_TRUE(store->AddKeyframe(s.frame, s.length, s.stretch, false, map)) << s.frame;
        }
        return store;
    }

    // Walks up to count, not capacity: three keyframes sit in a store with room for four, so the
    // slots past count hold no keyframe to read.
    static std::vector<float> Frames(const Store& store) {
        std::vector<float> frames;
        for (int32_t i = 0; i < store.count; ++i)
            frames.push_back(store.keys[i]->frame);
        return frames;
    }
};

// The rows arrive as 10, 0, 5, so both inserting at the front and inserting in the middle are
// needed to end with 0, 5, 10.
TEST_F(KeyframeTest, AddKeepsFrameOrderAndRefusesDuplicates) {
    Store* store = Make({{10, 1, false, 0}, {0, 1, false, 0}, {5, 1, false, 0}});
    EXPECT_EQ(Frames(*store), (std::vector<float>{0, 5, 10}));
    EXPECT_EQ(store->GetKeyframeCount(), 3);
    EXPECT_EQ(store->capacity, 4);

    // A refused keyframe leaves the store and the caller's map as they were.
    Store::ChannelMap map = KeyMap(9);
    // Frame 5 is already taken, so the add must fail before it touches anything: the map still
    // owns its one key and the stamp stays put. HasChangedSince is strict, so a store has not
    // changed since its own current stamp.
    const int64_t stamp = store->changeStamp;
    EXPECT_FALSE(store->AddKeyframe(5, 2, false, false, map));
    EXPECT_EQ(store->count, 3);
    EXPECT_EQ(map.GetCount(), 1);
    EXPECT_EQ(store->changeStamp, stamp);
    EXPECT_FALSE(store->HasChangedSince(stamp));

    // Disabled reads back; the keyframe takes the map and the stamps advance.
    Store::ChannelMap near = KeyMap(4);
    // Only an equal frame counts as a duplicate here: 5.0001 is accepted beside 5 and lands at
    // index 2, between 5 and 10. Index 1 is checked as well to show that the disabled flag went to
    // the new keyframe and not to its neighbour.
    EXPECT_TRUE(store->AddKeyframe(5.0001f, 2, false, true, near));
    EXPECT_EQ(Frames(*store), (std::vector<float>{0, 5, 5.0001f, 10}));
    EXPECT_TRUE(store->keys[2]->disabled);
    EXPECT_FALSE(store->keys[1]->disabled);
    EXPECT_EQ(store->keys[2]->FirstKey()->imageIndex, 4);
    EXPECT_TRUE(store->HasChangedSince(stamp));
}

// A mark travels upwards from key to keyframe to store, but not sideways: keyframe 0 keeps its old
// stamp. Caches can therefore watch the store alone and still notice a change to a single key.
TEST_F(KeyframeTest, AKeyChangeReachesTheKeyframeAndTheStore) {
    Store* store = Make({{0, 10, false, 1}, {20, 5, false, 2}});
    const int64_t stamp = store->changeStamp;
    EXPECT_FALSE(store->HasChangedSince(stamp));
    store->keys[1]->FirstKey()->MarkChanged();
    EXPECT_TRUE(store->keys[1]->HasChangedSince(stamp));
    EXPECT_FALSE(store->keys[0]->HasChangedSince(stamp));
    EXPECT_TRUE(store->HasChangedSince(stamp));
}

// A new object takes the counter's present value and the counter then moves on. With the counter
// at n the key is stamped n, so it has changed since n - 1 but not since n, and the next object
// gets a larger stamp.
TEST_F(KeyframeTest, ANewObjectHasChangedSinceEveryEarlierStamp) {
    const int64_t before = g_SequenceChangeCounter;
    auto* key = new CSpriteFramesTrackKey();
    EXPECT_TRUE(key->HasChangedSince(before - 1));
    EXPECT_EQ(key->changeStamp, before);
    EXPECT_FALSE(key->HasChangedSince(before));
    EXPECT_GT(g_SequenceChangeCounter, before);
    auto* later = new CSpriteFramesTrackKey();
    EXPECT_GT(later->changeStamp, key->changeStamp);
}

// A span includes its start and excludes its end: the keyframe at 0 with length 10 covers 9.99 but
// not 10. A stretched keyframe ignores its length and runs to the next one, so 15 falls to the
// keyframe at 10, and the last one has no end. A length of 0 without stretch covers nothing, not
// even its own frame.
TEST_F(KeyframeTest, FindKeyAtFollowsSpans) {
    const struct {
        std::vector<KeyRow> keys;
        float head;
        int32_t expected;
    } cases[] = {
        {{{0, 10, false, 0}, {20, 5, false, 0}}, 0, 0},
        {{{0, 10, false, 0}, {20, 5, false, 0}}, 9.99f, 0},
        {{{0, 10, false, 0}, {20, 5, false, 0}}, 10, -1},
        {{{0, 10, false, 0}, {20, 5, false, 0}}, 15, -1},
        {{{0, 10, false, 0}, {20, 5, false, 0}}, 20, 1},
        {{{0, 10, false, 0}, {20, 5, false, 0}}, 24.9f, 1},
        {{{0, 10, false, 0}, {20, 5, false, 0}}, 25, -1},
        {{{0, 10, false, 0}, {20, 5, false, 0}}, -1, -1},
        {{{0, 0, true, 0}, {10, 0, true, 0}, {20, 0, true, 0}}, 5, 0},
        {{{0, 0, true, 0}, {10, 0, true, 0}, {20, 0, true, 0}}, 15, 1},
        {{{0, 0, true, 0}, {10, 0, true, 0}, {20, 0, true, 0}}, 25, 2},
        {{{0, 0, true, 0}, {10, 0, true, 0}, {20, 0, true, 0}}, 1000000, 2},
        {{{0, 0, false, 0}}, 0, -1},
        {{}, 0, -1},
    };
    for (const auto& c : cases) {
        Store* store = Make(c.keys);
        EXPECT_EQ(store->FindKeyAt(c.head), c.expected) << "head " << c.head << " keys " << c.keys.size();
    }
}

// The second argument closes the last span when the head, that span's end and the end frame
// coincide. The keyframe at 20 with length 5 ends at 25, so it covers 25 if the sequence ends
// there and not if it ends at 30.
TEST_F(KeyframeTest, FindKeyAtWithAnEndFrameCoversTheEnd) {
    Store* zero = Make({{0, 0, false, 0}});
    EXPECT_EQ(zero->FindKeyAt(0, 0), 0);
    EXPECT_EQ(zero->FindKeyAt(0, 1), -1);
    Store* two = Make({{0, 10, false, 0}, {20, 5, false, 0}});
    EXPECT_EQ(two->FindKeyAt(25, 25), 1);
    EXPECT_EQ(two->FindKeyAt(25, 30), -1);
    // Only the last keyframe reaches the end.
    EXPECT_EQ(two->FindKeyAt(10, 10), -1);
}

// Results follow the direction of travel, so going backward from 10 to 0 gives first 2 and last 0.
// Forward, a keyframe ending exactly at the start still counts (0 + 1 = 1 for the range 1 to 5),
// while backward one ending at the far edge does not. The inclusive flag matters only when the
// range stops at the end frame: with 20 as the end, the keyframe at 10 stays out.
TEST_F(KeyframeTest, FindKeyRangeBothWays) {
    const std::vector<KeyRow> three = {{0, 1, false, 0}, {5, 1, false, 0}, {10, 1, false, 0}};
    const std::vector<KeyRow> one = {{5, 4, false, 0}};
    const std::vector<KeyRow> zero = {{5, 0, false, 0}};
    const struct {
        const std::vector<KeyRow>* keys;
        float from, to, direction;
        bool inclusiveEnd;
        float endFrame;
        bool found;
        int32_t first, last;
    } cases[] = {
        {&three, 0, 10, 1, false, 10, true, 0, 1},  {&three, 0, 10, 1, true, 10, true, 0, 2},
        {&three, 0, 10, 1, true, 20, true, 0, 1},   {&three, 10, 0, -1, false, 10, true, 2, 0},
        {&three, 1, 5, 1, false, 10, true, 0, 0},   {&three, 1.5f, 5, 1, false, 10, false, -1, -1},
        {&three, 5, 1, -1, false, 10, true, 1, 1},  {&three, 12, 20, 1, false, 30, false, -1, -1},
        {&one, 9, 10, 1, false, 30, true, 0, 0},    {&one, 10, 9, -1, false, 30, false, -1, -1},
        {&zero, 5, 6, 1, false, 30, true, 0, 0},    {&zero, 4, 5, 1, false, 30, false, -1, -1},
        {&zero, 6, 7, 1, false, 30, false, -1, -1},
    };
    for (const auto& c : cases) {
        Store* store = Make(*c.keys);
        int32_t first = -1;
        int32_t last = -1;
        EXPECT_EQ(store->FindKeyRange(c.from, c.to, &first, &last, c.direction, c.inclusiveEnd, c.endFrame),
                  c.found)
            << c.from << " -> " << c.to;
        // The indices are compared only for rows that find something; the -1 pairs in the other
        // rows are placeholders.
        if (c.found) {
            EXPECT_EQ(first, c.first) << c.from << " -> " << c.to;
            EXPECT_EQ(last, c.last) << c.from << " -> " << c.to;
        }
    }
    Store* empty = Make({});
    int32_t first = -1;
    int32_t last = -1;
    EXPECT_FALSE(empty->FindKeyRange(0, 10, &first, &last, 1, true, 10));
}

// A step that wraps or bounces is split in two: slot 0 holds the keyframes up to the edge, slot 1
// those after it. Looping from 28 to 2 gives the keyframe at 29, then the one at 1. In the bounce
// rows from and to are 1 apart, but the path through the edge is 0.5 + 1.5 = 2 frames, the
// reciprocal of the step inverse 0.5. A plain ping-pong step to 30 leaves out the keyframe there
// even with the end included.
TEST_F(KeyframeTest, FindKeysInRangeUnderEachLoopMode) {
    // Keyframes at 1, 10, 29 and 30 over a sequence of 30 frames.
    const std::vector<KeyRow> keys = {
        {1, 1, false, 0}, {10, 1, false, 0}, {29, 1, false, 0}, {30, 1, false, 0}};
    const struct {
        const char* name;
        int32_t mode;
        float stepInverse, from, to, direction;
        bool inclusiveEnd, wrapped;
        bool found;
        int32_t firsts[2], lasts[2];
    } cases[] = {
        {"once forward", 0, 1, 0, 10, 1, false, false, true, {0, -1}, {0, -1}},
        {"once to the end, end included", 0, 1, 28, 30, 1, true, false, true, {2, -1}, {3, -1}},
        {"once to the end, end excluded", 0, 1, 28, 30, 1, false, false, true, {2, -1}, {2, -1}},
        {"loop wrap forward", 1, 1, 28, 2, 1, false, true, true, {2, 0}, {2, 0}},
        {"loop wrap from the end", 1, 1, 30, 2, 1, true, true, true, {-1, 0}, {-1, 0}},
        {"loop wrap backward", 1, 1, 2, 29.5f, -1, false, true, true, {0, 3}, {0, 2}},
        {"loop plain backward", 1, 1, 11, 9, -1, false, false, true, {1, -1}, {1, -1}},
        {"ping-pong bounce at the end", 2, 0.5f, 29.5f, 28.5f, -1, false, false, true, {2, 3}, {2, 2}},
        {"ping-pong bounce at 0", 2, 0.5f, 0.5f, 1.5f, 1, false, false, true, {-1, 0}, {-1, 0}},
        {"ping-pong plain step, end excluded", 2, 0.5f, 26, 30, 1, true, false, true, {2, -1}, {2, -1}},
        {"ping-pong plain backward", 2, 0.5f, 12, 9, -1, false, false, true, {1, -1}, {1, -1}},
        {"unknown mode", 5, 1, 0, 10, 1, true, false, false, {-1, -1}, {-1, -1}},
    };
    Store* store = Make(keys);
    for (const auto& c : cases) {
        // The slots start at 7, a value no row expects, so the comparison also proves that an
        // unused range is overwritten with -1, even when the mode is unknown and the call returns
        // false.
        int32_t firsts[2] = {7, 7};
        int32_t lasts[2] = {7, 7};
        EXPECT_EQ(store->FindKeysInRange(c.mode, c.stepInverse, 30, c.from, c.to, c.direction, firsts, lasts,
                                         c.inclusiveEnd, c.wrapped),
                  c.found)
            << c.name;
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(firsts[i], c.firsts[i]) << c.name << " range " << i;
            EXPECT_EQ(lasts[i], c.lasts[i]) << c.name << " range " << i;
        }
    }
}

// Between two keys the index moves from one image to the next: halfway from 2 to 7 is 4.5. A last
// key advances by one image over its length, so 2 of 4 frames give 3 + 0.5, while the stretched
// key of length 0 advances one per frame, 3 + 2 = 5. A covering keyframe without a key falls back
// on the following one's image, and -1 means there is nothing to show.
TEST_F(KeyframeTest, SpriteFramesImageIndex) {
    const struct {
        std::vector<KeyRow> keys;
        float head;
        float expected;
    } cases[] = {
        {{{0, 10, false, 2}, {10, 1, false, 7}}, 0, 2.0f},
        {{{0, 10, false, 2}, {10, 1, false, 7}}, 5, 4.5f},
        {{{0, 4, false, 2}, {10, 1, false, 7}}, 5, -1.0f},
        {{{0, 4, false, 3}}, 2, 3.5f},
        {{{0, 0, false, 3}}, 0, -1.0f},
        {{{0, 0, true, 3}}, 2, 5.0f},
        {{{0, 10, false, -1}, {10, 1, false, 7}}, 5, 7.0f},
        {{{0, 10, false, -1}}, 5, -1.0f},
        {{}, 0, -1.0f},
    };
    for (const auto& c : cases) {
        Store* store = Make(c.keys);
        EXPECT_FLOAT_EQ(EvaluateFrameIndex(*store, c.head), c.expected) << "head " << c.head;
    }
}

} // namespace
