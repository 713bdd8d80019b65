// The map container: key identity, bucket iteration order, entry operations,
// copy and clear, and the helpers native producers use.
#include "DSContainersTestSupport.h"

#include "Core/Codec.h"
#include "Data/DSMap.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace ds_test;

// Fills maps through Add, Set, Replace, Copy and the by-index helpers, then compares lookups and
// walks with results worked out separately. The helpers collect a map's keys in two ways, through
// ForEachEntry and through FirstEntry and NextEntry, while ExpectedOrder computes the order both
// should give from the insertion order and a bucket mask. AddAll stores each key's position as its
// value, so a later lookup shows which key was really found. Tests of the container alone build a
// CDS_Map on the stack; tests of marks, proxies and destruction go through NewMap and its table
// index, because a mark names its structure by index.
class DsMapTest : public DsFixture {
protected:
    // The string keys in the order the map visits them.
    static std::vector<std::string> KeysInOrder(const CDS_Map& map) {
        std::vector<std::string> keys;
        map.ForEachEntry([&](const DsMapEntry* entry) { keys.emplace_back(RValueGetCString(&entry->key)); });
        return keys;
    }
    // The same keys walked with FirstEntry / NextEntry.
    static std::vector<std::string> KeysByNext(const CDS_Map& map) {
        std::vector<std::string> keys;
        // NextEntry takes a key rather than an entry, so each step has to locate the current key
        // again before moving on. This tests a different path from ForEachEntry.
        for (const DsMapEntry* entry = map.FirstEntry(); entry != nullptr; entry = map.NextEntry(&entry->key))
            keys.emplace_back(RValueGetCString(&entry->key));
        return keys;
    }
    // Insertion order stably sorted by bucket (hash AND mask).
    static std::vector<std::string> ExpectedOrder(std::vector<std::string> keys, uint32_t mask) {
        // Stability matters: keys that fall in the same bucket compare equal and must keep their
        // insertion order, which is the order of a chain. A key with hash 0xCADBBE3D falls in
        // bucket 0x3D = 61 under mask 255, and in bucket 1 under mask 3.
        std::stable_sort(keys.begin(), keys.end(), [mask](const std::string& a, const std::string& b) {
            return (CRC32String(a.c_str()) & mask) < (CRC32String(b.c_str()) & mask);
        });
        return keys;
    }
    // The keys start key0, key919, key838, so insertion order differs from sorted order. 7919
    // shares no factor with 1000, so the numbers are distinct up to n = 1000; beyond that they
    // repeat and AddAll would fail on the duplicate.
    static std::vector<std::string> SomeKeys(int n) {
        std::vector<std::string> keys;
        for (int i = 0; i < n; ++i)
            keys.push_back("key" + std::to_string(i * 7919 % 1000));
        return keys;
    }
    // The assertion inside returns from this helper only, so after a failed Add the calling test
    // still runs on with a partly filled map.
    void AddAll(CDS_Map& map, const std::vector<std::string>& keys) {
        for (size_t i = 0; i < keys.size(); ++i)
            ASSERT_TRUE(map.Add(Str(keys[i].c_str()), Real(static_cast<double>(i)))) << keys[i];
    }
};

TEST_F(DsMapTest, KeyIdentityFollowsTheHashAndThePrecision) {
    struct Row {
        const char* label;
        RValue* first;
        RValue* second;
        bool sameKey;
    };
    const double negativeZero = -0.0;
    // Numeric kinds meet as one key when they convert to the same double. Beyond that the bits
    // decide: 0 and -0 differ in the sign bit, and 1 + 1e-12 has other bits than 1, so each of
    // those pairs makes two keys.
    const Row rows[] = {
        {"number 1 and int64 1", Real(1), Int64(1), true},
        {"number 5 and int32 5", Real(5), Int32(5), true},
        {"int64 5 and int32 5", Int64(5), Int32(5), true},
        {"number 1 and bool true", Real(1), Bool(1), true},
        {"0 and -0", Real(0), Real(negativeZero), false},
        {"equal within the precision, other bits", Real(1), Real(1 + 1e-12), false},
        {"string a twice", Str("a"), Str("a"), true},
        {"string 1 and number 1", Str("1"), Real(1), false},
        {"undefined twice", Undefined(), Undefined(), true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        CDS_Map map;
        ASSERT_TRUE(map.Add(row.first, Real(10)));
        // Add returns false when the key is already present, so its result is the inverse of
        // sameKey.
        EXPECT_EQ(map.Add(row.second, Real(20)), !row.sameKey);
        EXPECT_EQ(map.GetCount(), row.sameKey ? 1 : 2);
        ASSERT_NE(map.FindEntry(row.second), nullptr);
        // A refused Add leaves the first value, 10, in place; an accepted one has its own entry
        // with 20.
        EXPECT_EQ(map.FindEntry(row.second)->value.val, row.sameKey ? 10.0 : 20.0);
        EXPECT_EQ(map.Exists(row.first), true);
    }
}

TEST_F(DsMapTest, TheKeyHashOfEachKind) {
    const double one = 1.0;
    const double zero = 0.0;
    // The number hash runs over the eight bytes of the double. Int32, Int64 and bool must be
    // converted to double first, or equal numbers would land under different hashes and never meet
    // as one key.
    const uint32_t crcOfOne = CRC32(&one, 8);
    EXPECT_EQ(HashDsKey(Real(1)), crcOfOne);
    EXPECT_EQ(HashDsKey(Int32(1)), crcOfOne);
    EXPECT_EQ(HashDsKey(Int64(1)), crcOfOne);
    EXPECT_EQ(HashDsKey(Bool(1)), crcOfOne);
    // Only the index part, 1, enters the hash, again as a double; the type part does not.
    EXPECT_EQ(HashDsKey(Ref(0x2000001, 1)), crcOfOne);
    // This is the bitwise complement of the common CRC-32 of "abc", 0x352441C2: the hash leaves
    // out the final inversion.
    EXPECT_EQ(HashDsKey(Str("abc")), 0xCADBBE3Du);
    EXPECT_EQ(HashDsKey(NoRecordString()), 0xFFFFFFFFu);
    EXPECT_EQ(HashDsKey(Undefined()), 0u);
    EXPECT_EQ(HashDsKey(Unset()), 0u);
    const uint64_t address = 0x123456789ABCull;
    // A pointer is hashed over its raw eight bytes, without the conversion to double that integers
    // go through.
    EXPECT_EQ(HashDsKey(Ptr(address)), CRC32(&address, 8));
    EXPECT_EQ(HashDsKey(Make(VALUE_NULL, 0)), CRC32(&zero, 8)) << "a lookup with a null key never raises";
}

TEST_F(DsMapTest, AddSetReplaceAndDelete) {
    CDS_Map map;
    EXPECT_TRUE(map.Add(Str("a"), Real(1)));
    EXPECT_TRUE(map.Add(Str("b"), Real(2)));
    EXPECT_FALSE(map.Add(Str("a"), Real(3)));
    EXPECT_EQ(map.GetCount(), 2);
    EXPECT_EQ(map.FindEntry(Str("a"))->value.val, 1.0) << "the first value stays";

    RValueHolder post;
    map.Set(Str("c"), Real(5), &post);
    EXPECT_EQ(post.val, 5.0) << "absent key: the new value";
    map.Set(Str("c"), Real(6), &post);
    EXPECT_EQ(post.val, 5.0) << "present key: the old value";
    EXPECT_EQ(map.FindEntry(Str("c"))->value.val, 6.0);

    // Set re-assigns the key; Replace keeps the stored one.
    map.Add(Int64(7), Str("seven"));
    // Real(7) finds the entry stored under Int64(7), since both hash as the double 7.0 and count
    // as one key.
    map.Set(Real(7), Str("SEVEN"));
    EXPECT_EQ(map.FindEntry(Real(7))->key.kind, VALUE_REAL);
    map.Add(Int64(8), Str("eight"));
    EXPECT_TRUE(map.Replace(Real(8), Str("EIGHT")));
    EXPECT_EQ(map.FindEntry(Real(8))->key.kind, VALUE_INT64);
    EXPECT_STREQ(RValueGetCString(&map.FindEntry(Real(8))->value), "EIGHT");
    // The result tells whether the key was there before, not whether the value was stored: with an
    // absent key Replace answers false and still inserts it.
    EXPECT_FALSE(map.Replace(Str("new"), Real(1)));
    EXPECT_TRUE(map.Exists(Str("new")));

    // Six entries at this point: a, b, c, 7, 8 and new. Deleting an absent key must leave that
    // count alone.
    const int32_t before = map.GetCount();
    map.Delete(Str("absent"));
    EXPECT_EQ(map.GetCount(), before);
    map.Delete(Str("a"));
    EXPECT_EQ(map.GetCount(), before - 1);
    EXPECT_FALSE(map.Exists(Str("a")));
    EXPECT_TRUE(map.Exists(Str("b")));
}

TEST_F(DsMapTest, SetRefusesTheIllegalKeyKindsThatAddTakes) {
    const uint32_t illegal[] = {VALUE_VEC3, VALUE_VEC4,     VALUE_VEC44, VALUE_ACCESSOR,
                                VALUE_NULL, VALUE_ITERATOR, VALUE_UNSET, 16};
    for (uint32_t kind : illegal) {
        SCOPED_TRACE(kind);
        CDS_Map map;
        RValue* key = Make(kind, 0);
        // The count of 0 afterwards shows that the kind is checked before anything is inserted, so
        // a raised error leaves the map unchanged.
        EXPECT_EQ(RaisedBy([&] { map.Set(key, Real(1)); }), "Illegal key type for ds_map");
        EXPECT_EQ(map.GetCount(), 0);
        // Add has no such check for these two kinds and stores the entry, so callers of Add can
        // put keys in a map that Set would refuse.
        if (kind == VALUE_NULL || kind == VALUE_VEC3) {
            EXPECT_TRUE(map.Add(key, Real(1)));
        }
    }
    CDS_Map map;
    map.Set(Undefined(), Real(1));
    EXPECT_EQ(map.GetCount(), 1) << "undefined is a legal key";
}

TEST_F(DsMapTest, IterationVisitsBucketsInTurnAndEachChainInInsertionOrder) {
    const std::vector<std::string> keys = SomeKeys(600);
    CDS_Map map;
    AddAll(map, keys);
    // 600 keys over 256 buckets force at least one chain of three or more, so the order within
    // chains is tested as well as the order of buckets. Mask 255 relies on the default of 256
    // buckets.
    const std::vector<std::string> expected = ExpectedOrder(keys, 255);
    EXPECT_EQ(KeysInOrder(map), expected);
    EXPECT_EQ(KeysByNext(map), expected);
    EXPECT_EQ(RValueGetCString(&map.LastEntry()->key), expected.back());
    // Both ends of the walk and an absent key give the same null, so a caller can't tell a
    // finished walk from a key that has been deleted meanwhile.
    EXPECT_EQ(map.NextEntry(&map.LastEntry()->key), nullptr);
    EXPECT_EQ(map.NextEntry(Str("absent")), nullptr);
    EXPECT_EQ(map.PreviousEntry(&map.FirstEntry()->key), nullptr);
    EXPECT_EQ(map.PreviousEntry(Str("absent")), nullptr);
    EXPECT_EQ(RValueGetCString(&map.PreviousEntry(Str(expected[1].c_str()))->key), expected[0]);

    // One bucket: every entry in one chain, in insertion order.
    CDS_Map single;
    // With one bucket the mask is 0, so the hash no longer affects the order. The bucket count is
    // set before the first key goes in.
    single.InitWithBuckets(1);
    AddAll(single, keys);
    EXPECT_EQ(KeysInOrder(single), keys);
    for (size_t i = 0; i < keys.size(); i += 37)
        EXPECT_EQ(single.FindEntry(Str(keys[i].c_str()))->value.val, static_cast<double>(i));
}

TEST_F(DsMapTest, BucketCountsAreNotRoundedAndBadCountsTakeTheDefault) {
    const std::vector<std::string> keys = SomeKeys(40);
    struct Row {
        int32_t buckets;
        int32_t expectedBuckets;
    };
    // The bucket is picked with hash AND (count - 1), even when the count is no power of two. With
    // 3 buckets the mask is 2, so only buckets 0 and 2 are ever used; with 100 the mask 99 has
    // four set bits and reaches 16 buckets.
    for (const Row& row : {Row{3, 3}, Row{100, 100}, Row{64, 64}, Row{0, 256}, Row{-5, 256}}) {
        SCOPED_TRACE(row.buckets);
        CDS_Map map;
        map.InitWithBuckets(row.buckets);
        EXPECT_EQ(map.GetBucketCount(), row.expectedBuckets);
        AddAll(map, keys);
        const auto expected = ExpectedOrder(keys, static_cast<uint32_t>(row.expectedBuckets - 1));
        EXPECT_EQ(KeysInOrder(map), expected);
        EXPECT_EQ(KeysByNext(map), expected);
        // Deleting every other key keeps the rest in order and findable.
        std::vector<std::string> kept;
        // Positions are counted in walk order, not insertion order, so the deletions hit chains at
        // different places. 20 of the 40 keys remain.
        for (size_t i = 0; i < expected.size(); ++i) {
            if (i % 2 == 0)
                map.Delete(Str(expected[i].c_str()));
            else
                kept.push_back(expected[i]);
        }
        EXPECT_EQ(KeysInOrder(map), kept);
        for (const std::string& key : kept)
            EXPECT_TRUE(map.Exists(Str(key.c_str()))) << key;
    }
}

TEST_F(DsMapTest, DeletingOneOfTwoKeysThatShareAHashRemovesThatOne) {
    // References hash by their index, so two types with the same index are
    // different keys with one hash.
    RValue* listRef = Ref(0x2000001, 3);
    RValue* mapRef = Ref(0x2000002, 3);
    ASSERT_EQ(HashDsKey(listRef), HashDsKey(mapRef));
    // Both directions are needed: a Delete that compared hashes alone would remove the first match
    // and still pass when the first key is the one deleted.
    for (bool deleteFirst : {false, true}) {
        SCOPED_TRACE(deleteFirst);
        CDS_Map map;
        ASSERT_TRUE(map.Add(listRef, Str("list")));
        // An unrelated entry separates the two in insertion order, so they are not simply
        // neighbours in storage order.
        ASSERT_TRUE(map.Add(Real(99), Str("between")));
        ASSERT_TRUE(map.Add(mapRef, Str("map")));
        ASSERT_EQ(map.GetCount(), 3);
        map.Delete(deleteFirst ? listRef : mapRef);
        EXPECT_EQ(map.GetCount(), 2);
        EXPECT_EQ(map.Exists(listRef), !deleteFirst);
        EXPECT_EQ(map.Exists(mapRef), deleteFirst);
        ASSERT_NE(map.FindEntry(deleteFirst ? mapRef : listRef), nullptr);
        EXPECT_STREQ(RValueGetCString(&map.FindEntry(deleteFirst ? mapRef : listRef)->value),
                     deleteFirst ? "map" : "list");
    }
}

TEST_F(DsMapTest, CopyTakesEveryEntryWithItsMarksIntoTheDestinationsBuckets) {
    const std::vector<std::string> keys = SomeKeys(50);
    CDS_Map source;
    AddAll(source, keys);
    source.Set(Str("marked"), Marked(4, DS_MARK_LIST));

    CDS_Map same;
    same.Add(Str("old"), Real(1));
    // Copy replaces the contents rather than merging, so the earlier entry is gone afterwards.
    same.Copy(&source);
    EXPECT_FALSE(same.Exists(Str("old")));
    EXPECT_EQ(KeysInOrder(same), KeysInOrder(source));
    // The mark is a bit within the kind, so copying the kind whole carries it along. Both maps
    // then name the same list.
    EXPECT_EQ(same.FindEntry(Str("marked"))->value.kind, VALUE_REAL | DS_MARK_LIST);

    CDS_Map narrow;
    narrow.InitWithBuckets(4);
    narrow.Copy(&source);
    EXPECT_EQ(narrow.GetCount(), source.GetCount());
    std::vector<std::string> sourceOrder = KeysInOrder(source);
    // The destination keeps its 4 buckets and takes the entries in the source's walk order. The
    // expected order therefore starts from sourceOrder, not from the order in which the keys were
    // first added.
    EXPECT_EQ(KeysInOrder(narrow), ExpectedOrder(sourceOrder, 3));

    same.Copy(&same);
    EXPECT_EQ(same.GetCount(), source.GetCount()) << "copying onto itself changes nothing";
    // The copy's marks are the source's too: clear both without destroying.
    same.FindEntry(Str("marked"))->value.kind = VALUE_REAL;
    source.FindEntry(Str("marked"))->value.kind = VALUE_REAL;
}

TEST_F(DsMapTest, ClearDestroysStructuresMarkedInValuesButNeverInKeys) {
    const int32_t keyList = NewList();
    const int32_t valueList = NewList();
    const int32_t valueMap = NewMap();
    const int32_t index = NewMap();
    CDS_Map* map = Map(index);
    // The key carries the same kind of mark as the value below it, but Clear follows marks in
    // values only, so this list has to survive.
    RValue* markedKey = Marked(keyList, DS_MARK_LIST);
    map->Add(markedKey, Real(0));
    map->Add(Str("list"), Marked(valueList, DS_MARK_LIST));
    map->Add(Str("map"), Marked(valueMap, DS_MARK_MAP));
    map->Add(Str("gone"), Marked(40, DS_MARK_MAP)); // names no structure: skipped
    map->Clear();
    EXPECT_EQ(map->GetCount(), 0);
    EXPECT_NE(List(keyList), nullptr);
    EXPECT_EQ(List(valueList), nullptr);
    EXPECT_EQ(Map(valueMap), nullptr);
    // The map is still usable.
    EXPECT_TRUE(map->Add(Str("a"), Real(1)));
}

TEST_F(DsMapTest, AMarkCycleThroughAMapDestroysEachStructureOnce) {
    const int32_t mapIndex = NewMap();
    const int32_t listIndex = NewList();
    Map(mapIndex)->Add(Str("list"), Marked(listIndex, DS_MARK_LIST));
    // The map's value names the list and the list's item names the map, so following the marks
    // without a guard would come back to the map while it is still being cleared.
    List(listIndex)->Add(Marked(mapIndex, DS_MARK_MAP));
    Map(mapIndex)->Clear();
    EXPECT_EQ(List(listIndex), nullptr);
    ASSERT_NE(Map(mapIndex), nullptr) << "the map being cleared is not destroyed by its own list";
    EXPECT_EQ(Map(mapIndex)->GetCount(), 0);
}

TEST_F(DsMapTest, CollectableKeysAndValuesStayAliveThroughTheProxy) {
    struct Row {
        const char* label;
        bool asKey;
        bool viaCopy;
    };
    for (const Row& row :
         {Row{"value", false, false}, Row{"key", true, false}, Row{"copied value", false, true}}) {
        SCOPED_TRACE(row.label);
        const int32_t index = NewMap();
        VVObjectBase* object = NewStruct();
        CWeakRef* watch = Watch(object);
        {
            // The inner scope ends this local reference before the collections run. In the copied
            // case the source map dies there too, so the destination alone must keep the object
            // alive.
            RValue value = ObjectValue(object);
            if (row.viaCopy) {
                CDS_Map source;
                source.Add(Real(1), &value);
                Map(index)->Copy(&source);
            } else if (row.asKey) {
                Map(index)->Add(&value, Real(1));
            } else {
                Map(index)->Set(Real(1), &value);
            }
        }
        // Storing a collectable key or value gives the map a proxy, whichever of Add, Set or Copy
        // brought it in. The collector reaches the object through it.
        ASSERT_NE(Map(index)->m_proxy, nullptr);
        GCCollectAll();
        GCCollectAll();
        EXPECT_EQ(watch->m_pTarget, object);
        Map(index)->Clear();
        // Clear drops the proxy along with the entries, so the next collection frees the object
        // and the weak reference reads null.
        EXPECT_EQ(Map(index)->m_proxy, nullptr);
        GCCollectAll();
        EXPECT_EQ(watch->m_pTarget, nullptr);
        RemoveFromRootContainer(watch);
        DS_ResetState();
    }
}

TEST_F(DsMapTest, NativeHelpersAddUnderTheLockAndFindMapsByIndex) {
    const int32_t index = NewMap();
    EXPECT_EQ(GetDsMapByIndex(index), Map(index));
    EXPECT_EQ(GetDsMapByIndex(index + 1), nullptr);
    EXPECT_EQ(GetDsMapByIndex(-1), nullptr);

    EXPECT_TRUE(DsMapAddReal(index, "speed", 2.5));
    // The helper's true does not mean that the value was stored: 2.5 stays and 9 is dropped. False
    // is left for a null key or an index without a map.
    EXPECT_TRUE(DsMapAddReal(index, "speed", 9)) << "an existing key still answers true";
    EXPECT_TRUE(DsMapAddBool(index, "ok", true));
    EXPECT_FALSE(DsMapAddReal(index, nullptr, 1));
    EXPECT_FALSE(DsMapAddBool(index + 5, "ok", true));
    CDS_Map* map = Map(index);
    EXPECT_EQ(map->GetCount(), 2);
    EXPECT_EQ(map->FindEntry(Str("speed"))->value.val, 2.5);
    EXPECT_EQ(map->FindEntry(Str("ok"))->value.kind, VALUE_BOOL);
    EXPECT_EQ(map->FindEntry(Str("ok"))->value.val, 1.0);

    // When a text is given it becomes the value and the number is ignored; without one the number
    // is stored. Unlike DsMapAddReal, this method answers false for an existing key.
    EXPECT_TRUE(map->AddNamedValue("name", 0, "text"));
    EXPECT_TRUE(map->AddNamedValue("count", 3));
    EXPECT_FALSE(map->AddNamedValue("count", 4));
    EXPECT_STREQ(RValueGetCString(&map->FindEntry(Str("name"))->value), "text");
    EXPECT_EQ(map->FindEntry(Str("count"))->value.val, 3.0);
}

TEST_F(DsMapTest, DestroyByIndexEmptiesALiveSlotAndIgnoresTheRest) {
    const int32_t index = NewMap();
    const int32_t nested = NewList();
    Map(index)->Add(Str("list"), Marked(nested, DS_MARK_LIST));
    // Indices that name no map are ignored, negative ones included, and the live map must come
    // through untouched.
    DestroyDsMapByIndex(index + 3);
    DestroyDsMapByIndex(-1);
    ASSERT_NE(Map(index), nullptr);
    DestroyDsMapByIndex(index);
    EXPECT_EQ(Map(index), nullptr);
    EXPECT_EQ(List(nested), nullptr) << "nested marks are honoured";
    DestroyDsMapByIndex(index); // an empty slot: nothing
    // Destroying a map empties its slot but does not shrink the table, so the count covers empty
    // slots too.
    EXPECT_EQ(g_DsMapTable.count, 1);
}

TEST_F(DsMapTest, CreateFromPairsKeepsTheFirstOccurrenceOfAKey) {
    NewMap(); // slot 0 taken, so the new map goes to slot 1
    // A null third field makes the value the number, otherwise the text is used. The second status
    // pair is a duplicate and the last pair has no key, so four pairs give two entries and status
    // stays 200.
    const DsMapPair pairs[] = {
        {"status", 200, nullptr}, {"result", 0, "body"}, {"status", 404, nullptr}, {nullptr, 1, "skipped"}};
    const int32_t index = CreateDsMapFromPairs(4, pairs);
    EXPECT_EQ(index, 1);
    CDS_Map* map = Map(index);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->GetCount(), 2);
    EXPECT_EQ(map->FindEntry(Str("status"))->value.val, 200.0);
    EXPECT_STREQ(RValueGetCString(&map->FindEntry(Str("result"))->value), "body");
    EXPECT_EQ(map->GetBucketCount(), 256);
}

} // namespace
