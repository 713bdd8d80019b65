// Memory that maps and lists hand on to the next structure: the blocks of a
// destroyed map serve the next map with nothing of the old one showing
// through, a destroyed list's array serves the next long list zero-filled,
// and a teardown gives it all back. Beside that, the map at the sizes where
// its record blocks and its index grow (odd sizes on both sides of each
// step, with every second key deleted across them), and a walk whose map is
// cleared under it.
#include "DSFunctionsTestSupport.h"

#include "Core/Conversion.h"
#include "Data/DSMemory.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace ds_functions_test;

class DsMemoryReuseTest : public DsBuiltinsTest {
protected:
    // Key i: a half number, a whole number or a string, by i % 3.
    RValue* Key(int i, int salt) {
        switch (i % 3) {
        case 0:
            return Real(i + 0.5 + salt * 1e6);
        case 1:
            return Real(i * 7 + salt * 1e6);
        default:
            return Str(("key" + std::to_string(salt) + "_" + std::to_string(i)).c_str());
        }
    }

    // The values of the map's walk (find-first/next) and of ForEachEntry,
    // both of which must be the values of `keys` ordered by bucket, then by
    // insertion.
    static void ExpectOrder(const CDS_Map& map, const std::vector<std::pair<RValue*, double>>& keys) {
        const uint32_t mask = static_cast<uint32_t>(map.GetBucketCount() - 1);
        std::vector<std::pair<RValue*, double>> ordered = keys;
        std::stable_sort(ordered.begin(), ordered.end(), [mask](const auto& a, const auto& b) {
            return (HashDsKey(a.first) & mask) < (HashDsKey(b.first) & mask);
        });
        std::vector<double> expected;
        for (const auto& entry : ordered)
            expected.push_back(entry.second);
        std::vector<double> walked;
        for (const DsMapEntry* entry = map.FirstEntry(); entry != nullptr && walked.size() <= expected.size();
             entry = map.NextEntry(&entry->key))
            walked.push_back(entry->value.val);
        EXPECT_EQ(walked, expected);
        std::vector<double> visited;
        map.ForEachEntry([&](const DsMapEntry* entry) { visited.push_back(entry->value.val); });
        EXPECT_EQ(visited, expected);
    }
};

TEST_F(DsMemoryReuseTest, AMapsBlocksServeTheNextMapWithoutItsEntries) {
    ds_memory::ReleaseKeptMemory();
    constexpr int kOld = 6000;
    CDS_Map* old = new CDS_Map();
    std::vector<RValue*> oldKeys;
    for (int i = 0; i < kOld; ++i) {
        oldKeys.push_back(Key(i, 1));
        // Strings among the values too, so that the records are released.
        old->Set(oldKeys.back(), i % 5 == 0 ? Str("payload") : Real(i));
    }
    delete old;
    const uint64_t kept = ds_memory::KeptBytes();
    EXPECT_GT(kept, 0u);

    CDS_Map map;
    EXPECT_EQ(map.GetCount(), 0);
    EXPECT_EQ(map.FirstEntry(), nullptr);
    for (RValue* key : oldKeys)
        ASSERT_EQ(map.FindEntry(key), nullptr);
    constexpr int kNew = 5000;
    std::vector<std::pair<RValue*, double>> keys;
    for (int i = 0; i < kNew; ++i) {
        keys.emplace_back(Key(i, 2), i);
        map.Set(keys.back().first, Real(i));
    }
    EXPECT_LT(ds_memory::KeptBytes(), kept);
    ASSERT_EQ(map.GetCount(), kNew);
    for (const auto& [key, value] : keys) {
        const DsMapEntry* entry = map.FindEntry(key);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->value.val, value);
    }
    for (RValue* key : oldKeys)
        ASSERT_EQ(map.FindEntry(key), nullptr);
    ExpectOrder(map, keys);

    DestroyAllDataStructures();
    EXPECT_EQ(ds_memory::KeptBytes(), 0u);
}

// Record blocks hold 8, 16, 32, 64, 128, then 256 records (steps after 8,
// 24, 56, 120, 248, 504 records); the index doubles past half load from 16
// slots, and beyond 2,048 slots it is made of pieces.
// The store keeps what was given last: a large array makes room by freeing
// kept blocks, a block by freeing kept arrays; an array too small to be
// worth keeping, or larger than the ceiling, is left to the caller.
TEST_F(DsMemoryReuseTest, TheKeptMemoryStaysUnderItsCeilingKeepingWhatCameLast) {
    using namespace ds_memory;
    ReleaseKeptMemory();
    void* blocks[8];
    for (void*& block : blocks)
        block = TakeBlock();
    for (void* block : blocks)
        GiveBlock(block);
    EXPECT_EQ(KeptBytes(), 8 * kBlockBytes);

    const int32_t slots = static_cast<int32_t>((kKeptCeiling - 4 * kBlockBytes) / sizeof(RValue));
    RValue* array = static_cast<RValue*>(MEMORY_ALLOC_ZERO(sizeof(RValue) * static_cast<uint64_t>(slots)));
    ASSERT_TRUE(GiveArray(array, slots));
    EXPECT_EQ(KeptBytes(), kKeptCeiling);
    // Wanted far below it: not handed out.
    int32_t got = 0;
    EXPECT_EQ(TakeArray(slots / 16, &got), nullptr);

    GiveBlock(TakeBlock());
    GiveBlock(MEMORY_ALLOC(kBlockBytes));
    EXPECT_EQ(KeptBytes(), 5 * kBlockBytes);
    EXPECT_EQ(TakeArray(slots, &got), nullptr);

    RValue* small = static_cast<RValue*>(MEMORY_ALLOC_ZERO(kKeptArrayBytes / 2));
    EXPECT_FALSE(GiveArray(small, static_cast<int32_t>(kKeptArrayBytes / 2 / sizeof(RValue))));
    MEMORY_FREE(small);
    ReleaseKeptMemory();
    EXPECT_EQ(KeptBytes(), 0u);
}

TEST_F(DsMemoryReuseTest, GrowthAtOddSizesKeepsEveryKeyAndTheOrder) {
    const int sizes[] = {1, 8, 9, 24, 25, 57, 120, 121, 249, 505, 1024, 1025, 2049, 4097, 8193};
    for (int buckets : {256, 3, 1}) {
        for (int size : sizes) {
            if (buckets == 1 && size > 2049) continue; // one chain: quadratic walks
            SCOPED_TRACE(std::to_string(buckets) + " buckets, " + std::to_string(size) + " keys");
            CDS_Map map(buckets);
            std::vector<std::pair<RValue*, double>> keys;
            for (int i = 0; i < size; ++i) {
                keys.emplace_back(Key(i, 3), i);
                ASSERT_TRUE(map.Add(keys.back().first, Real(i)));
            }
            ExpectOrder(map, keys);
            // Every second key goes, moving index slots back across runs and
            // pieces; then they come back in reverse, at the chains' ends.
            for (int i = 0; i < size; i += 2)
                map.Delete(keys[static_cast<size_t>(i)].first);
            std::vector<std::pair<RValue*, double>> kept;
            for (int i = 1; i < size; i += 2)
                kept.push_back(keys[static_cast<size_t>(i)]);
            for (int i = 0; i < size; ++i)
                ASSERT_EQ(map.FindEntry(keys[static_cast<size_t>(i)].first) != nullptr, i % 2 == 1) << i;
            ExpectOrder(map, kept);
            for (int i = (size - 1) / 2 * 2; i >= 0; i -= 2) {
                map.Set(keys[static_cast<size_t>(i)].first, Real(-i));
                kept.emplace_back(keys[static_cast<size_t>(i)].first, -i);
            }
            ASSERT_EQ(map.GetCount(), size);
            ExpectOrder(map, kept);
        }
    }
}

// Keys whose hashes collide (two numbers, two strings), among enough others
// for the index to keep runs of numbers together, before and after the
// growth that makes its homes anew: each finds its own entry, deleting the
// first of a pair leaves the second, and the walk keeps the chain order.
TEST_F(DsMemoryReuseTest, KeysThatShareAHashStayApartInALargeIndex) {
    constexpr double kNumberA = 488399886738949.0;
    constexpr double kNumberB = 41932247766068.0;
    ASSERT_EQ(HashDsKey(Real(kNumberA)), HashDsKey(Real(kNumberB)));
    RValue* stringA = Str("c225451337920");
    RValue* stringB = Str("c307233513147");
    ASSERT_EQ(HashDsKey(stringA), HashDsKey(stringB));
    for (int size : {1000, 40000}) {
        SCOPED_TRACE(size);
        CDS_Map map;
        std::vector<std::pair<RValue*, double>> keys;
        auto add = [&](RValue* key, double value) {
            ASSERT_TRUE(map.Add(key, Real(value)));
            keys.emplace_back(key, value);
        };
        add(Real(kNumberA), -1);
        add(stringA, -3);
        for (int i = 0; i < size; ++i)
            add(Key(i, 4), i);
        add(Real(kNumberB), -2);
        add(stringB, -4);
        for (const auto& [key, value] : keys)
            ASSERT_EQ(map.FindEntry(key)->value.val, value);
        map.Delete(Real(kNumberA));
        map.Delete(stringA);
        std::erase_if(keys, [](const auto& entry) { return entry.second == -1 || entry.second == -3; });
        EXPECT_EQ(map.FindEntry(Real(kNumberA)), nullptr);
        EXPECT_EQ(map.FindEntry(stringA), nullptr);
        EXPECT_EQ(map.FindEntry(Real(kNumberB))->value.val, -2);
        EXPECT_EQ(map.FindEntry(stringB)->value.val, -4);
        add(Real(kNumberA), -5);
        EXPECT_EQ(map.FindEntry(Real(kNumberA))->value.val, -5);
        ExpectOrder(map, keys);
    }
}

TEST_F(DsMemoryReuseTest, ClearingAMapDuringAWalkEndsTheWalkAndTheMapStartsOver) {
    RValue* map = NewMap();
    for (int i = 0; i < 600; ++i)
        Call("ds_map_set", {map, Real(i + 0.5), Real(i)});
    RValue* key = Keep(Call("ds_map_find_first", {map}));
    for (int step = 0; step < 100; ++step)
        key = Keep(Call("ds_map_find_next", {map, key}));
    ASSERT_FALSE(IsUndefined(*key));
    Call("ds_map_clear", {map});
    EXPECT_TRUE(IsUndefined(Call("ds_map_find_next", {map, key})));
    EXPECT_TRUE(IsUndefined(Call("ds_map_find_value", {map, key})));
    EXPECT_TRUE(IsReal(Call("ds_map_size", {map}), 0));
    EXPECT_TRUE(IsUndefined(Call("ds_map_find_first", {map})));
    // The same key and two others again: a walk meets exactly these.
    Call("ds_map_set", {map, key, Real(1)});
    Call("ds_map_set", {map, Str("a"), Real(10)});
    Call("ds_map_set", {map, Real(-3), Real(100)});
    double sum = 0;
    int count = 0;
    for (RValue* at = Keep(Call("ds_map_find_first", {map})); !IsUndefined(*at) && count < 10;
         at = Keep(Call("ds_map_find_next", {map, at}))) {
        sum += RValueToReal(&Call("ds_map_find_value", {map, at}));
        ++count;
    }
    EXPECT_EQ(count, 3);
    EXPECT_EQ(sum, 111);
}

TEST_F(DsMemoryReuseTest, ALongListsArrayServesTheNextLongListZeroFilled) {
    ds_memory::ReleaseKeptMemory();
    RValue* first = NewList();
    for (int i = 0; i < 100000; ++i)
        Call("ds_list_add", {first, i % 1000 == 0 ? Str("text") : Real(i + 1)});
    Call("ds_list_destroy", {first});
    const uint64_t kept = ds_memory::KeptBytes();
    EXPECT_GE(kept, uint64_t{100000} * sizeof(RValue));

    RValue* list = NewList();
    for (int i = 0; i < 20000; ++i)
        Call("ds_list_add", {list, Real(-i)});
    EXPECT_LT(ds_memory::KeptBytes(), kept);
    // Past the end, the slots that the first list used read as 0.
    Call("ds_list_set", {list, Real(99999), Real(7)});
    ASSERT_TRUE(IsReal(Call("ds_list_size", {list}), 100000));
    for (int i = 0; i < 100000; i += 997) {
        const double expected = i < 20000 ? -i : 0;
        ASSERT_TRUE(IsReal(Call("ds_list_find_value", {list, Real(i)}), expected)) << i;
    }
    EXPECT_TRUE(IsReal(Call("ds_list_find_value", {list, Real(99999)}), 7));

    DestroyAllDataStructures();
    EXPECT_EQ(ds_memory::KeptBytes(), 0u);
}

// A kept array comes back as its last list left it; the slots past what the
// new list has used are zero-filled when it reaches them, and before a copy
// or a read works on the array by its capacity (a copy onto itself keeps the
// items but sets the array's bookkeeping to the capacity, after which growth
// keeps the old slots past it).
TEST_F(DsMemoryReuseTest, ACopyOrReadIntoAListOnAKeptArraySeesNoOldItems) {
    for (const char* how : {"copy", "self", "read"}) {
        SCOPED_TRACE(how);
        ds_memory::ReleaseKeptMemory();
        RValue* first = NewList();
        for (int i = 0; i < 100000; ++i)
            Call("ds_list_add", {first, Real(777)});
        Call("ds_list_destroy", {first});
        // The list takes the kept array, the source a fresh one.
        const uint64_t kept = ds_memory::KeptBytes();
        RValue* list = NewList();
        for (int i = 0; i < 12000; ++i)
            Call("ds_list_add", {list, Real(i)});
        ASSERT_LT(ds_memory::KeptBytes(), kept);
        RValue* source = NewList();
        for (int i = 0; i < 30000; ++i)
            Call("ds_list_add", {source, Real(i)});
        int expectedSize = 12000;
        if (std::string(how) == "read") {
            RValue* text = Keep(Call("ds_list_write", {source}));
            Call("ds_list_read", {list, text});
            expectedSize = 30000;
        } else if (std::string(how) == "copy") {
            Call("ds_list_copy", {list, source});
            expectedSize = 30000;
        } else {
            Call("ds_list_copy", {list, list});
        }
        ASSERT_TRUE(IsReal(Call("ds_list_size", {list}), expectedSize));
        for (int i = 0; i < expectedSize; i += 1001)
            ASSERT_TRUE(IsReal(Call("ds_list_find_value", {list, Real(i)}), i)) << i;
        // Growing on past the items meets only zeros.
        Call("ds_list_set", {list, Real(90000), Real(5)});
        for (int i = expectedSize; i < 90000; i += 997)
            ASSERT_TRUE(IsReal(Call("ds_list_find_value", {list, Real(i)}), 0)) << i;
        Call("ds_list_destroy", {list});
        Call("ds_list_destroy", {source});
    }
}

} // namespace
