/*
 * Checks the key hashes, the open-addressing map and the chained table against fixed values, slot
 * layouts traced by hand and standard containers. The map stores a 31-bit hash in each entry and
 * uses 0 for an empty slot, so a key that hashes to 0 needs a substitute, and the hash tests
 * underpin the map tests. The chained table keeps its nodes in doubly linked buckets, which
 * ChainKeys walks and verifies for the tests. Release callbacks are plain functions that record
 * into static variables, so each test that uses them resets those first.
 */
#include "Platform/Hash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

using IntIntMap = COpenHashMap<int32_t, int32_t, IntKeyTraits>;
using IdentityMap = COpenHashMap<int32_t, int32_t, IdentityIntKeyTraits>;

// ---------------------------------------------------------------------------
// Key hashes

TEST(HashFunctionsTest, IntegerAndPointerHashes) {
    // The hash is key * 0x9E3779B1 + 1, modulo 2^32. For key 2 the product wraps to 0x3C6EF362,
    // and adding 1 gives the expected value.
    EXPECT_EQ(HashInt32(0), 1u);
    EXPECT_EQ(HashInt32(1), 0x9E3779B2u);
    EXPECT_EQ(HashInt32(-1), 1u - 0x9E3779B1u);
    EXPECT_EQ(HashInt32(2), 0x3C6EF363u);
    // The identity hash is key + 1, so -1 wraps to 0, the value the map reserves for empty slots.
    EXPECT_EQ(HashIdentity(41), 42u);
    EXPECT_EQ(HashIdentity(-1), 0u);
    // The address is shifted right by 6, multiplied by 7, and 1 is added: 0x1000 gives 64 * 7 + 1
    // = 449. In the high address below, the kept bits are 3, so the result is 22.
    EXPECT_EQ(HashPointer(reinterpret_cast<const void*>(uintptr_t{0x1000})), 449u);
    // A high address: only address bits 6..37 reach the result.
    EXPECT_EQ(HashPointer(reinterpret_cast<const void*>(uintptr_t{0xFFFF8000000000C0})), 22u);
    // Only the low 32 bits of a code pointer count, plus 1: 0x10 becomes 0x11.
    EXPECT_EQ(CodePointerKeyTraits::Hash(0x1234567800000010ull), 0x11u);
}

TEST(HashFunctionsTest, CStringHashIsMurmur3X86Seed0) {
    // Reference values computed independently of this implementation.
    struct Case {
        const char* text;
        uint32_t hash;
    };
    // The short texts leave tails of one, two and three bytes, then a full 4-byte block with no
    // tail, then a block plus one byte, so each path through the tail handling is taken.
    const Case cases[] = {
        {"", 0u},
        {"a", 0x3C2569B2u},
        {"ab", 0x9BBFD75Fu},
        {"abc", 0xB3DD93FAu},
        {"abcd", 0x43ED676Au},
        {"abcde", 0xE89B9AF6u},
        {"hello", 0x248BFA47u},
        {"The quick brown fox jumps over the lazy dog", 0x2E4FF723u},
        {"\xFF\xFE\x80", 0x12CB5F1Fu}, // tail bytes are read unsigned
    };
    for (const Case& c : cases)
        EXPECT_EQ(HashCString(c.text), c.hash) << '"' << c.text << '"';
}

TEST(HashFunctionsTest, MurmurHash3MatchesThePublishedVectors) {
    struct Case {
        std::vector<uint8_t> bytes;
        uint32_t seed;
        uint32_t hash;
    };
    // Leaves out the terminating zero, which is not part of the hashed bytes.
    auto text = [](const char* t) { return std::vector<uint8_t>(t, t + std::strlen(t)); };
    // The runs of zero bytes differ only in length and still hash differently, because the length
    // is mixed in at the end. One zero byte with seed 0 equals no bytes with seed 1, since both
    // reach the final mix with the value 1. An empty vector may hand over a null pointer, so
    // length 0 must read nothing.
    const Case cases[] = {
        {{}, 0u, 0u},
        {{}, 1u, 0x514E28B7u},
        {{}, 0xFFFFFFFFu, 0x81F16F39u},
        {{0xFF, 0xFF, 0xFF, 0xFF}, 0u, 0x76293B50u},
        {{0x21, 0x43, 0x65, 0x87}, 0u, 0xF55B516Bu},
        {{0x21, 0x43, 0x65, 0x87}, 0x5082EDEEu, 0x2362F9DEu},
        {{0x21, 0x43, 0x65}, 0u, 0x7E4A8634u},
        {{0x21, 0x43}, 0u, 0xA0F7B07Au},
        {{0x21}, 0u, 0x72661CF4u},
        {{0, 0, 0, 0}, 0u, 0x2362F9DEu},
        {{0, 0, 0}, 0u, 0x85F0B427u},
        {{0, 0}, 0u, 0x30F4C306u},
        {{0}, 0u, 0x514E28B7u},
        {text("Hello, world!"), 1234u, 0xFAF6CDB3u},
        {text("aaaa"), 0x9747B28Cu, 0x5A97808Au},
        {text("The quick brown fox jumps over the lazy dog"), 0x9747B28Cu, 0x2FA826CDu},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MurmurHash3_32(c.bytes.data(), static_cast<int32_t>(c.bytes.size()), c.seed), c.hash)
            << c.bytes.size() << " bytes, seed " << c.seed;
    // The string-map hash is the seed-0 hash of the text's bytes.
    EXPECT_EQ(HashCString("Hello, world!"), MurmurHash3_32("Hello, world!", 13, 0));
}

TEST(HashFunctionsTest, NextPowerOfTwo) {
    // Exact powers come back unchanged, up to 0x80000000, the largest that fits. Zero stays 0, so
    // the map has to turn a requested capacity of 0 into one slot by itself.
    struct Case {
        uint32_t n;
        uint32_t power;
    } cases[] = {{5, 8}, {8, 8}, {1, 1}, {0, 0}, {3, 4}, {1025, 2048}, {0x80000000u, 0x80000000u}};
    for (const Case& c : cases)
        EXPECT_EQ(NextPowerOfTwo(c.n), c.power) << c.n;
}

TEST(HashFunctionsTest, KeyComparisons) {
    EXPECT_TRUE(CStringKeyEquals("abc", "abc"));
    EXPECT_FALSE(CStringKeyEquals("abc", "abd"));
    EXPECT_FALSE(CStringKeyEquals("abc", "ab"));
    EXPECT_TRUE(CStringKeyEquals("", ""));
    // The result is exactly -1, 0 or 1, not just a value with the right sign.
    EXPECT_EQ(CompareInt64(1, 2), -1);
    EXPECT_EQ(CompareInt64(2, 1), 1);
    EXPECT_EQ(CompareInt64(-7, -7), 0);
    // Extremes that a subtraction-based comparison would get wrong.
    EXPECT_EQ(CompareInt64(INT64_MIN, INT64_MAX), -1);
    EXPECT_EQ(CompareInt64(INT64_MAX, INT64_MIN), 1);
}

// ---------------------------------------------------------------------------
// COpenHashMap

TEST(COpenHashMapTest, InitRoundsCapacityUpAndSetsThreshold) {
    struct Case {
        int32_t requested;
        int32_t capacity;
        int32_t threshold;
    };
    // The threshold is six tenths of the capacity, rounded down: 8 gives 4, 16 gives 9 and 1024
    // gives 614. A single slot has threshold 0.
    const Case cases[] = {{0, 1, 0}, {1, 1, 0},   {2, 2, 1},        {5, 8, 4},
                          {8, 8, 4}, {16, 16, 9}, {1000, 1024, 614}};
    for (const Case& c : cases) {
        IntIntMap map;
        map.Init(c.requested);
        EXPECT_EQ(map.GetCapacity(), c.capacity) << c.requested;
        EXPECT_EQ(map.GetThreshold(), c.threshold) << c.requested;
        EXPECT_EQ(map.GetCount(), 0);
        // A new table must have hash 0 in each slot, because that is what marks a slot as free.
        for (int32_t i = 0; i < map.GetCapacity(); ++i)
            EXPECT_EQ(map.GetEntries()[i].hash, 0);
    }
}

TEST(COpenHashMapTest, NamedLayouts) {
    IntIntMap intInt;
    intInt.InitIntInt();
    EXPECT_EQ(intInt.GetCapacity(), 8);
    COpenHashMap<int32_t, void*, IntKeyTraits> intPtr;
    intPtr.InitIntPtr();
    EXPECT_EQ(intPtr.GetCapacity(), 8);
    // Initialising a map that already has a table replaces it, here going from 8 slots to 1.
    intPtr.InitIntPtrSingle();
    EXPECT_EQ(intPtr.GetCapacity(), 1);
    // Pins the entry stride at compile time, so a change of layout stops the build.
    static_assert(sizeof(COpenHashMap<void*, uintptr_t, PointerKeyTraits>::Entry) == 24);
    static_assert(sizeof(COpenHashMap<uint64_t, void*, CodePointerKeyTraits>::Entry) == 24);
    static_assert(sizeof(CStringHashMap::Entry) == 24);
}

TEST(COpenHashMapTest, GrowsWhenCountExceedsThresholdBeforeInsert) {
    struct Case {
        int32_t initialCapacity;
        int32_t keys;
        int32_t capacityAfter;
    };
    // With 8 slots the threshold is 4. The fifth insert finds 4 entries and does not grow; the
    // sixth finds 5 and doubles to 16. From one slot, 100 keys double it at counts 1, 2, 3, 5, 10,
    // 20, 39 and 77, ending at 256.
    const Case cases[] = {
        {8, 5, 8}, {8, 6, 16}, {1, 1, 1}, {1, 2, 2}, {1, 3, 4}, {1, 100, 256},
    };
    for (const Case& c : cases) {
        IntIntMap map;
        map.Init(c.initialCapacity);
        for (int32_t k = 0; k < c.keys; ++k)
            map.Insert(k * 7919, k);
        EXPECT_EQ(map.GetCapacity(), c.capacityAfter) << c.initialCapacity << " " << c.keys;
        EXPECT_EQ(map.GetCount(), c.keys);
        for (int32_t k = 0; k < c.keys; ++k) {
            auto* entry = map.Find(k * 7919);
            ASSERT_NE(entry, nullptr) << k;
            EXPECT_EQ(entry->value, k);
        }
    }
}

TEST(COpenHashMapTest, ReplacementAtFullLoadStillGrows) {
    // The growth check runs before the key is looked up.
    IntIntMap map;
    map.Init(8);
    for (int32_t k = 0; k < 5; ++k)
        map.Insert(k, k);
    // Five entries already exceed the threshold of 4, so this insert doubles the table although it
    // only replaces a value and the count stays 5.
    map.Insert(3, 30);
    EXPECT_EQ(map.GetCapacity(), 16);
    EXPECT_EQ(map.GetCount(), 5);
    EXPECT_EQ(map.Find(3)->value, 30);
}

// The callback carries no context argument, so its calls go into a static list. Keys and values
// are copied because the pointers refer to the map's own entry.
struct ReleaseLog {
    static inline std::vector<std::pair<int32_t, int32_t>> calls;
    static void Record(int32_t* key, int32_t* value) { calls.emplace_back(*key, *value); }
};

TEST(COpenHashMapTest, ReplacementReleasesOldEntryOnce) {
    ReleaseLog::calls.clear();
    IntIntMap map;
    map.Init(8);
    map.SetReleaseCallback(&ReleaseLog::Record);
    map.Insert(10, 100);
    map.Insert(20, 200);
    // The callback must get the old pair (10, 100), not the value that replaces it. The two
    // inserts of new keys make no call.
    map.Insert(10, 111);
    EXPECT_EQ(map.GetCount(), 2);
    EXPECT_EQ(map.Find(10)->value, 111);
    EXPECT_EQ(map.Find(20)->value, 200);
    ASSERT_EQ(ReleaseLog::calls.size(), 1u);
    EXPECT_EQ(ReleaseLog::calls[0], std::make_pair(10, 100));

    map.Delete(20);
    map.Delete(20); // absent: no call
    map.Delete(99);
    ASSERT_EQ(ReleaseLog::calls.size(), 2u);
    EXPECT_EQ(ReleaseLog::calls[1], std::make_pair(20, 200));
    EXPECT_EQ(map.GetCount(), 1);
    EXPECT_EQ(map.Find(20), nullptr);
}

TEST(COpenHashMapTest, DeleteShiftsDisplacedEntriesBack) {
    // Identity hash in 16 slots: home slot = (key + 1) & 15.
    const int32_t a = 2, b = 18, d = 34; // home 3
    const int32_t c = 4;                 // home 5
    const int32_t f = 6;                 // home 7
    const int32_t e = 7;                 // home 8
    IdentityMap map;
    map.Init(16);
    // a and b take slots 3 and 4, and c its home 5. When d reaches slot 5 it is two slots from
    // home while c is at distance 0, so d takes the slot. Six keys stay within the threshold of 9,
    // so no growth disturbs the layout.
    for (int32_t key : {a, b, c, d, f, e})
        map.Insert(key, key * 10);
    // d displaces c (closer to its home) and c moves on to slot 6.
    auto keyAt = [&](int slot) { return map.GetEntries()[slot].hash == 0 ? -1 : map.GetEntries()[slot].key; };
    const std::vector<int32_t> before = {keyAt(3), keyAt(4), keyAt(5), keyAt(6), keyAt(7), keyAt(8)};
    EXPECT_EQ(before, (std::vector<int32_t>{a, b, d, c, f, e}));

    // Entries behind the gap are moved up instead of leaving a marker. An empty slot 4 would end a
    // search for d too early, as its probe starts at slot 3. The shift stops at the first entry
    // that sits in its home slot.
    map.Delete(b);
    // d and c move back one slot; f is at its home and stays, so slot 6 empties.
    const std::vector<int32_t> after = {keyAt(3), keyAt(4), keyAt(5), keyAt(6), keyAt(7), keyAt(8)};
    EXPECT_EQ(after, (std::vector<int32_t>{a, d, c, -1, f, e}));
    EXPECT_EQ(map.GetCount(), 5);
    EXPECT_EQ(map.Find(b), nullptr);
    for (int32_t key : {a, c, d, f, e}) {
        auto* entry = map.Find(key);
        ASSERT_NE(entry, nullptr) << key;
        EXPECT_EQ(entry->value, key * 10);
    }
}

TEST(COpenHashMapTest, ProbeRunWrapsAroundTheEnd) {
    IdentityMap map;
    map.Init(16);
    // The keys fill slots 15, 0, 1 and 2. For example, (30 + 1) & 15 is 15, which is taken, so key
    // 30 goes to slot 0.
    const int32_t keys[] = {14, 30, 46, 62}; // home 15, run continues at slot 0
    for (int32_t key : keys)
        map.Insert(key, key);
    EXPECT_EQ(map.GetEntries()[0].key, 30);
    EXPECT_EQ(map.GetEntries()[2].key, 62);
    // The backward shift has to cross the end of the table: 30 moves from slot 0 to 15, 46 to 0
    // and 62 to 1, leaving slot 2 empty.
    map.Delete(14);
    EXPECT_EQ(map.GetEntries()[15].key, 30);
    EXPECT_EQ(map.GetEntries()[2].hash, 0);
    for (int32_t key : {30, 46, 62})
        EXPECT_NE(map.Find(key), nullptr) << key;
}

// Keys whose 31-bit hash is 0, one per key kind, next to a key of the same
// kind whose hash is 1 (the stored substitute) or that shares the home slot.
template <typename Traits>
struct ZeroHashCase;
template <>
struct ZeroHashCase<IntKeyTraits> {
    using Key = int32_t;
    // Masked to 31 bits, the first two hashes are both 0 and get the substitute 1, which is also
    // the real hash of key 0. All three entries carry the same stored hash, so only comparing the
    // keys tells them apart.
    static std::vector<Key> Keys() { return {-244002641, 1903481007, 0}; } // hashes 0, 0x80000000, 1
};
template <>
struct ZeroHashCase<IdentityIntKeyTraits> {
    using Key = int32_t;
    static std::vector<Key> Keys() { return {-1, 0x7FFFFFFF, 0}; } // hashes 0, 0x80000000, 1
};
template <>
struct ZeroHashCase<PointerKeyTraits> {
    using Key = const void*;
    // 0x1249249240 >> 6 is 0x49249249, and seven times that is 0x1FFFFFFFF. Adding 1 clears the
    // low 32 bits, so the hash is 0. The null pointer hashes to 1.
    static std::vector<Key> Keys() {
        return {reinterpret_cast<const void*>(uintptr_t{0x1249249240}),
                reinterpret_cast<const void*>(uintptr_t{0})};
    }
};
template <>
struct ZeroHashCase<CodePointerKeyTraits> {
    using Key = uint64_t;
    // The first and third keys differ only above bit 31, which the hash ignores, so equality has
    // to compare all 64 bits. The second hashes to 0x80000000, which the mask also turns into 0.
    static std::vector<Key> Keys() { return {0xFFFFFFFFull, 0x7FFFFFFFull, 0x5FFFFFFFFull, 0}; }
};
template <>
struct ZeroHashCase<CStringKeyTraits> {
    using Key = const char*;
    static std::vector<Key> Keys() { return {"", "hello"}; }
};

template <typename Traits>
class ZeroHashKeyTest : public ::testing::Test {};
using AllKeyTraits = ::testing::Types<IntKeyTraits, IdentityIntKeyTraits, PointerKeyTraits,
                                      CodePointerKeyTraits, CStringKeyTraits>;
// The one test body below runs once for each of these key kinds.
TYPED_TEST_SUITE(ZeroHashKeyTest, AllKeyTraits);

TYPED_TEST(ZeroHashKeyTest, ZeroHashKeyIsStoredFoundAndDeleted) {
    using Case = ZeroHashCase<TypeParam>;
    using Map = COpenHashMap<typename Case::Key, int32_t, TypeParam>;
    const auto keys = Case::Keys();
    // Checks the sample data first: if a hash function changes and this key no longer hashes to 0,
    // the rest would prove nothing.
    ASSERT_EQ(TypeParam::Hash(keys[0]) & 0x7FFFFFFFu, 0u);
    Map map;
    // Four slots give a threshold of 2. A set of four keys therefore grows during the inserts, and
    // a set of three grows at the later replacement, so the substituted hash also has to survive a
    // move to a larger table.
    map.Init(4);
    for (size_t i = 0; i < keys.size(); ++i)
        map.Insert(keys[i], static_cast<int32_t>(i + 1));
    EXPECT_EQ(map.GetCount(), static_cast<int32_t>(keys.size()));
    for (size_t i = 0; i < keys.size(); ++i) {
        auto* entry = map.Find(keys[i]);
        ASSERT_NE(entry, nullptr) << i;
        EXPECT_EQ(entry->value, static_cast<int32_t>(i + 1));
        // A stored 0 would make the occupied slot look empty.
        EXPECT_NE(entry->hash, 0);
    }
    map.Insert(keys[0], 99); // replacement, not a second entry
    EXPECT_EQ(map.GetCount(), static_cast<int32_t>(keys.size()));
    EXPECT_EQ(map.Find(keys[0])->value, 99);
    map.Delete(keys[0]);
    EXPECT_EQ(map.Find(keys[0]), nullptr);
    for (size_t i = 1; i < keys.size(); ++i)
        EXPECT_NE(map.Find(keys[i]), nullptr) << i;
    EXPECT_EQ(map.GetCount(), static_cast<int32_t>(keys.size() - 1));
}

TEST(COpenHashMapTest, TextKeysCompareByContent) {
    CStringHashMap map;
    map.Init(8);
    std::string stored = "image_index";
    map.Insert(stored.c_str(), 7);
    std::string probe = "image_index"; // a different buffer with the same text
    ASSERT_NE(map.Find(probe.c_str()), nullptr);
    EXPECT_EQ(map.Find(probe.c_str())->value, 7);
    EXPECT_EQ(map.Find("image_inde"), nullptr);
    // Replacement stores the new key pointer.
    map.Insert(probe.c_str(), 8);
    // The map keeps the caller's pointer and does not copy the text, so a key string must stay
    // alive and in place while its entry exists. After a replacement that applies to the newer
    // string.
    EXPECT_EQ(map.Find(stored.c_str())->key, probe.c_str());
    EXPECT_EQ(map.GetCount(), 1);
}

TEST(COpenHashMapTest, MoveHandsOverEntries) {
    IntIntMap source;
    source.Init(8);
    source.Insert(1, 10);
    IntIntMap moved(std::move(source));
    // The moved-from map has no table at all, not an empty one, so nothing is shared between the
    // two.
    EXPECT_EQ(source.GetCapacity(), 0);
    EXPECT_EQ(source.GetEntries(), nullptr);
    EXPECT_EQ(moved.Find(1)->value, 10);
    IntIntMap assigned;
    assigned.Init(4);
    // The target already owns a table of 4 slots, which the move must replace with the other map's
    // entries.
    assigned = std::move(moved);
    EXPECT_EQ(assigned.Find(1)->value, 10);
    EXPECT_EQ(moved.GetEntries(), nullptr);
}

// Mixed operations against std::unordered_map. `makeKey` maps an index of a
// small key universe to a key, so the sequence replaces, finds and deletes
// existing keys as often as it inserts new ones.
template <typename Map, typename Key, typename MakeKey>
void CompareWithReference(int32_t initialCapacity, int32_t universe, uint32_t seed, MakeKey makeKey) {
    // A lambda without captures can still reach a static variable, and the callback needs such a
    // plain function. The static lives on between calls of the same instantiation, so it is reset
    // here.
    static int64_t releases;
    releases = 0;
    Map map;
    map.Init(initialCapacity);
    map.SetReleaseCallback([](Key*, int32_t*) { ++releases; });
    std::unordered_map<Key, int32_t> reference;
    // The fixed seed makes the sequence repeatable, so the operation number printed on a failure
    // points to the same step in the next run.
    std::mt19937 random(seed);
    int64_t expectedReleases = 0;
    for (int32_t op = 0; op < 10000; ++op) {
        const Key key = makeKey(static_cast<int32_t>(random() % static_cast<uint32_t>(universe)));
        // Of ten kinds, 0 to 4 insert, 5 to 7 delete, and 8 and 9 only look up. The lookup below
        // follows each of them.
        const uint32_t kind = random() % 10;
        if (kind < 5) {
            const int32_t value = static_cast<int32_t>(random());
            // Counted before the insert, this adds 1 exactly when the key is present, which is
            // when the map must release an old entry.
            expectedReleases += reference.count(key);
            map.Insert(key, value);
            reference[key] = value;
        } else if (kind < 8) {
            expectedReleases += reference.count(key);
            map.Delete(key);
            reference.erase(key);
        }
        auto* entry = map.Find(key);
        auto it = reference.find(key);
        ASSERT_EQ(entry != nullptr, it != reference.end()) << "op " << op;
        if (entry != nullptr) {
            ASSERT_EQ(entry->value, it->second) << "op " << op;
        }
        ASSERT_EQ(map.GetCount(), static_cast<int32_t>(reference.size())) << "op " << op;
        // Growth is checked before an insert, so a count equal to the threshold may still go up by
        // one.
        ASSERT_LE(map.GetCount(), map.GetThreshold() + 1);
    }
    EXPECT_EQ(releases, expectedReleases);
    for (int32_t i = 0; i < universe; ++i) {
        const Key key = makeKey(i);
        auto* entry = map.Find(key);
        auto it = reference.find(key);
        ASSERT_EQ(entry != nullptr, it != reference.end()) << i;
        if (entry != nullptr) {
            EXPECT_EQ(entry->value, it->second);
        }
    }
    std::unordered_map<Key, int32_t> iterated;
    // The emplace fails if the iteration visits a key twice, and the final comparison fails if it
    // skips an entry.
    for (const auto& entry : map)
        EXPECT_TRUE(iterated.emplace(entry.key, entry.value).second);
    EXPECT_EQ(iterated, reference);
}

TEST(COpenHashMapTest, RandomOperationsMatchUnorderedMapIntKeys) {
    // The multiplier is odd, so multiplying modulo 2^32 maps different indexes to different keys.
    // The universe therefore really holds 3000 keys.
    CompareWithReference<IntIntMap, int32_t>(8, 3000, 12345u, [](int32_t i) {
        return static_cast<int32_t>(static_cast<uint32_t>(i) * 2654435761u);
    });
}

// Key i * 64 - 1 hashes to i * 64, so all keys have home slot 0 until the table has more than 64
// slots.
TEST(COpenHashMapTest, RandomOperationsMatchUnorderedMapClusteredKeys) {
    // Identity-hashed multiples of 64 share their low bits: long probe runs
    // exercise displacement and backward shift. Growth from a single slot.
    CompareWithReference<IdentityMap, int32_t>(1, 500, 777u, [](int32_t i) { return i * 64 - 1; });
}

// Repeats the comparison above with its own loop, because a reference map keyed on const char*
// would compare pointers. Here the reference needs std::string to compare by content.
TEST(COpenHashMapTest, RandomOperationsMatchUnorderedMapTextKeys) {
    std::vector<std::string> texts;
    for (int32_t i = 0; i < 2000; ++i)
        texts.push_back(i == 0 ? std::string() : "var_" + std::to_string(i * 31));
    // Keys are looked up through copies so that equality, not identity, is tested.
    std::vector<std::string> probes = texts;
    std::vector<const char*> keys;
    // The pointers are taken only once texts is complete. Growing the vector moves the strings and
    // could leave earlier pointers dangling.
    for (const auto& text : texts)
        keys.push_back(text.c_str());
    // The reference map keys on std::string; the table keys on the stored pointers.
    static int64_t releases;
    releases = 0;
    CStringHashMap map;
    map.Init(8);
    map.SetReleaseCallback([](const char**, int32_t*) { ++releases; });
    std::unordered_map<std::string, int32_t> reference;
    std::mt19937 random(4242u);
    int64_t expectedReleases = 0;
    for (int32_t op = 0; op < 10000; ++op) {
        const size_t index = random() % texts.size();
        const uint32_t kind = random() % 10;
        if (kind < 5) {
            const int32_t value = static_cast<int32_t>(random());
            expectedReleases += reference.count(texts[index]);
            map.Insert(keys[index], value);
            reference[texts[index]] = value;
        } else if (kind < 8) {
            expectedReleases += reference.count(texts[index]);
            // Deletes and lookups use the copies while inserts use the originals, so a match by
            // address alone would fail here.
            map.Delete(probes[index].c_str());
            reference.erase(texts[index]);
        }
        auto* entry = map.Find(probes[index].c_str());
        auto it = reference.find(texts[index]);
        ASSERT_EQ(entry != nullptr, it != reference.end()) << "op " << op;
        if (entry != nullptr) {
            ASSERT_EQ(entry->value, it->second) << "op " << op;
        }
        ASSERT_EQ(map.GetCount(), static_cast<int32_t>(reference.size())) << "op " << op;
    }
    EXPECT_EQ(releases, expectedReleases);
    std::unordered_map<std::string, int32_t> iterated;
    for (const auto& entry : map)
        EXPECT_TRUE(iterated.emplace(entry.key, entry.value).second);
    EXPECT_EQ(iterated, reference);
}

// ---------------------------------------------------------------------------
// CChainedHash

std::vector<int32_t> ChainKeys(const CChainedHash& table, int32_t key) {
    // Returns the keys of the whole bucket that `key` falls into, other keys included, from first
    // to last. On the way it checks that each back link names the node just visited.
    std::vector<int32_t> keys;
    const auto& bucket =
        table.GetBuckets()[static_cast<uint32_t>(key) & static_cast<uint32_t>(table.GetMask())];
    const CChainedHash::Node* previous = nullptr;
    for (const CChainedHash::Node* node = bucket.first; node != nullptr; node = node->next) {
        EXPECT_EQ(node->prev, previous);
        keys.push_back(node->key);
        previous = node;
    }
    // For an empty bucket both are null.
    EXPECT_EQ(bucket.last, previous);
    return keys;
}

TEST(CChainedHashTest, InitRoundsBucketCountUpAndInitExactKeepsIt) {
    struct Case {
        bool exact;
        int32_t buckets;
        int32_t mask;
    };
    // InitExact(100) leaves the mask at 99, which is not a run of low one bits. The bucket is key
    // & 99, which differs from key % 100.
    const Case cases[] = {{false, 512, 511}, {false, 100, 127}, {true, 100, 99}, {true, 0, 0}};
    // One table goes through all cases, so initialising again must replace the earlier buckets and
    // mask.
    CChainedHash table;
    for (const Case& c : cases) {
        if (c.exact)
            table.InitExact(c.buckets);
        else
            table.Init(c.buckets);
        EXPECT_EQ(table.GetMask(), c.mask) << c.buckets << (c.exact ? " exact" : "");
        EXPECT_EQ(table.GetCount(), 0);
    }
}

TEST(CChainedHashTest, UnlinkTakesTheGivenNodeAmongEqualKeys) {
    CChainedHash table;
    table.InitExact(100);
    // 5 and 9 share bucket 5 & 99 = 9 & 99 = 1; two nodes carry key 5.
    int first = 1, second = 2, other = 3;
    table.Insert(5, &first);
    table.Insert(9, &other);
    table.Insert(5, &second);
    // New nodes go to the end of the chain, so the last one is the second node with key 5.
    // Delete(5) would take the first one instead; Unlink works on the node itself.
    CChainedHash::Node* node = table.GetBuckets()[1].last;
    ASSERT_EQ(node->value, &second);
    table.Unlink(node);
    EXPECT_EQ(ChainKeys(table, 5), (std::vector<int32_t>{5, 9}));
    EXPECT_EQ(table.Find(5), &first);
    table.Unlink(table.GetBuckets()[1].first);
    EXPECT_EQ(ChainKeys(table, 5), (std::vector<int32_t>{9}));
    EXPECT_EQ(table.GetCount(), 1);
}

TEST(CChainedHashTest, EqualKeysKeepInsertionOrder) {
    CChainedHash table;
    table.Init(16);
    int first = 1, second = 2, other = 3;
    table.Insert(5, &first);
    table.Insert(21, &other); // same bucket, different key
    table.Insert(5, &second);
    EXPECT_EQ(table.GetCount(), 3);
    EXPECT_EQ(ChainKeys(table, 5), (std::vector<int32_t>{5, 21, 5}));
    EXPECT_EQ(table.Find(5), &first);
    EXPECT_EQ(table.Find(21), &other);
    // 37 & 15 is 5, so the search walks the whole chain of three nodes before it gives up.
    EXPECT_EQ(table.Find(37), nullptr);

    // Removes only the oldest node with this key, which brings the next one with the same key into
    // view.
    table.Delete(5);
    EXPECT_EQ(table.Find(5), &second);
    EXPECT_EQ(ChainKeys(table, 5), (std::vector<int32_t>{21, 5}));
    EXPECT_EQ(first, 1); // values are not touched
    table.Delete(5);
    EXPECT_EQ(table.Find(5), nullptr);
    table.Delete(5); // absent: nothing happens
    EXPECT_EQ(table.GetCount(), 1);
}

TEST(CChainedHashTest, RehashSpreadsTheNodesAndKeepsTheOrderOfEqualKeys) {
    CChainedHash table;
    table.Init(4);
    // Keys 1, 5, 9 share bucket 1 of 4; key 5 has two nodes.
    int values[5] = {};
    table.Insert(5, &values[0]);
    table.Insert(1, &values[1]);
    table.Insert(9, &values[2]);
    table.Insert(5, &values[3]);
    table.Insert(2, &values[4]);
    // 50 rounds up to 64 buckets, so keys 1, 5 and 9 part into buckets of their own. The two nodes
    // of key 5 must keep their order, because Find and Delete take the first match.
    table.Rehash(50);
    EXPECT_EQ(table.GetMask(), 63);
    EXPECT_EQ(table.GetCount(), 5);
    EXPECT_EQ(ChainKeys(table, 5), (std::vector<int32_t>{5, 5}));
    EXPECT_EQ(ChainKeys(table, 1), (std::vector<int32_t>{1}));
    EXPECT_EQ(table.Find(5), &values[0]);
    EXPECT_EQ(table.Find(9), &values[2]);
    EXPECT_EQ(table.Find(2), &values[4]);
    table.Delete(5);
    EXPECT_EQ(table.Find(5), &values[3]);
    // A table that was never made gets its buckets.
    CChainedHash unmade;
    // Rehash can stand in for Init on a table without buckets.
    unmade.Rehash(8);
    EXPECT_EQ(unmade.GetMask(), 7);
    unmade.Insert(3, &values[0]);
    EXPECT_EQ(unmade.Find(3), &values[0]);
}

TEST(CChainedHashTest, DeleteRelinksFirstMiddleAndLast) {
    struct Case {
        int32_t deleted;
        std::vector<int32_t> remaining;
    };
    // 3, 11, 19 and the later 27 all give 3 when masked with 7, so the cases remove the head, the
    // middle and the tail of a single chain.
    const Case cases[] = {{3, {11, 19}}, {11, {3, 19}}, {19, {3, 11}}};
    int value = 0;
    for (const Case& c : cases) {
        CChainedHash table;
        table.Init(8);
        for (int32_t key : {3, 11, 19})
            table.Insert(key, &value);
        table.Delete(c.deleted);
        EXPECT_EQ(ChainKeys(table, 3), c.remaining) << c.deleted;
        EXPECT_EQ(table.Find(c.deleted), nullptr);
        EXPECT_EQ(table.GetCount(), 2);
        // The bucket is still usable at both ends.
        table.Insert(27, &value);
        // The new node is attached through the bucket's last pointer, so this fails if removing
        // the tail left that pointer on the deleted node.
        EXPECT_EQ(ChainKeys(table, 3).back(), 27);
    }
}

TEST(CChainedHashTest, NodesStayInPlaceAndNegativeKeysWork) {
    CChainedHash table;
    table.Init(4);
    int value = 0;
    table.Insert(-1, &value);
    // -1 & 3 is 3, so a negative key gets a valid bucket. The address is kept to show that 200
    // inserts and 100 deletes do not move the node.
    const CChainedHash::Node* node = table.GetBuckets()[3].first;
    for (int32_t key = 0; key < 200; ++key)
        table.Insert(key, &value);
    for (int32_t key = 0; key < 200; key += 2)
        table.Delete(key);
    // Bucket 3 is still where -1 belongs, so the table has not grown by itself, however long its
    // chains are.
    EXPECT_EQ(table.GetBuckets()[3].first, node);
    EXPECT_EQ(node->key, -1);
    EXPECT_EQ(table.Find(-1), &value);
    // -5 also falls into bucket 3, so the search has to compare keys to find that it is absent.
    EXPECT_EQ(table.Find(-5), nullptr);
}

struct ClearLog {
    static inline std::vector<int32_t> released;
    // Reads the value through its pointer, so the table has to call this before it frees the
    // block.
    static void Release(void* value) { released.push_back(*static_cast<int32_t*>(value)); }
};

TEST(CChainedHashTest, ClearModes) {
    struct Case {
        int mode;
        bool allocated;     // values are memory-manager blocks the table frees
        bool releaseCalled; // the release hook runs before the free
    };
    // Mode 0 drops the nodes and leaves the values to the caller. Mode 2 frees the values without
    // a call, and modes 1 and 3 call the hook and then free them.
    const Case cases[] = {{0, false, false}, {1, true, true}, {2, true, false}, {3, true, true}};
    for (const Case& c : cases) {
        ClearLog::released.clear();
        CChainedHash table;
        table.Init(4);
        int32_t stackValues[6] = {};
        // Keys 0..5 in 4 buckets: bucket 0 {0, 4}, 1 {1, 5}, 2 {2}, 3 {3}.
        for (int32_t key = 0; key < 6; ++key) {
            // Modes that free need real heap blocks. Mode 0 gets stack addresses, which the table
            // must not free.
            int32_t* value = &stackValues[key];
            if (c.allocated) value = static_cast<int32_t*>(MEMORY_ALLOC_ZERO(32)); // a 32-byte record
            *value = key;
            table.Insert(key, value);
        }
        table.Clear(c.mode, &ClearLog::Release);
        EXPECT_EQ(table.GetCount(), 0) << c.mode;
        // A clear empties the buckets but keeps the bucket array and its mask.
        for (int32_t i = 0; i <= table.GetMask(); ++i) {
            EXPECT_EQ(table.GetBuckets()[i].first, nullptr);
            EXPECT_EQ(table.GetBuckets()[i].last, nullptr);
        }
        // Buckets are cleared from the last to the first, and each chain from front to back:
        // bucket 3, then 2, then 1 with 1 and 5, then 0 with 0 and 4.
        const std::vector<int32_t> expectedReleases =
            c.releaseCalled ? std::vector<int32_t>{3, 2, 1, 5, 0, 4} : std::vector<int32_t>{};
        EXPECT_EQ(ClearLog::released, expectedReleases) << c.mode;
        if (!c.allocated) {
            for (int32_t key = 0; key < 6; ++key)
                EXPECT_EQ(stackValues[key], key);
        }
        // The table is reusable after a clear.
        table.Insert(9, stackValues);
        EXPECT_EQ(table.Find(9), stackValues);
    }
}

} // namespace
