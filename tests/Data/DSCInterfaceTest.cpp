// The C-callable list and map operations, and a producer thread filling maps
// through them while the main thread reads the maps with the built-ins.
#include "DSFunctionsTestSupport.h"

#include "Core/Conversion.h"
#include "Data/DSCInterface.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace ds_functions_test;

using DsCInterfaceTest = DsBuiltinsTest;

TEST_F(DsCInterfaceTest, MapAdditions) {
    RValue* map = NewMap();
    // The built-ins are handed the reference value, while the C calls take the bare index inside
    // it. Both therefore reach the same map, and each side can check what the other did.
    const int32_t m = RefIndex(map);
    EXPECT_TRUE(DsMapAddValue(m, Str("a"), Real(1)));
    EXPECT_FALSE(DsMapAddValue(m, Str("a"), Real(2))) << "an existing key is left as it is";
    EXPECT_TRUE(IsReal(Call("ds_map_find_value", {map, Str("a")}), 1));

    EXPECT_TRUE(DsMapAddStringUnchecked(m, "s", "text"));
    EXPECT_TRUE(DsMapAddRealUnchecked(m, "r", 2.5));
    // 2^40 does not fit in 32 bits, so a narrowing step on the way in would show. A double could
    // hold it exactly, which is why the kind is checked below as well as the value.
    EXPECT_TRUE(DsMapAddInt64Unchecked(m, "i", int64_t{1} << 40));
    // The key "r" is already there, so the call reports false. The lookup two lines down still
    // reads 2.5, not 3.5.
    EXPECT_FALSE(DsMapAddRealUnchecked(m, "r", 3.5));
    EXPECT_EQ(Text(Call("ds_map_find_value", {map, Str("s")})), "text");
    EXPECT_TRUE(IsReal(Call("ds_map_find_value", {map, Str("r")}), 2.5));
    const RValue& big = Call("ds_map_find_value", {map, Str("i")});
    EXPECT_EQ(big.kind, static_cast<uint32_t>(VALUE_INT64));
    EXPECT_EQ(big.v64, int64_t{1} << 40);

    RValueHolder text;
    SetStringValue(&text, "copied");
    DsMapAddValueCopy(m, "c", &text);
    EXPECT_EQ(Text(Call("ds_map_find_value", {map, Str("c")})), "copied");
    // The five keys are a, s, r, i and c. The two refused additions, for a and r, leave no trace
    // in the count.
    EXPECT_TRUE(IsReal(Call("ds_map_size", {map}), 5));

    DsMapClear(m);
    EXPECT_TRUE(IsReal(Call("ds_map_size", {map}), 0));
}

// The unchecked additions given an index that names no live map add nothing
// and touch nothing outside the table.
TEST_F(DsCInterfaceTest, UncheckedAdditionsRefuseDeadIndices) {
    RValue* map = NewMap();
    const int32_t m = RefIndex(map);
    Call("ds_map_destroy", {map});
    // Four ways to be dead: a slot inside the table whose map is gone, a negative index, one far
    // past the end, and the lowest int32_t, where index arithmetic could wrap.
    for (int32_t index : {m, -1, 1000000, INT32_MIN}) {
        EXPECT_FALSE(DsMapAddStringUnchecked(index, "k", "v")) << index;
        EXPECT_FALSE(DsMapAddRealUnchecked(index, "k", 1)) << index;
        EXPECT_FALSE(DsMapAddInt64Unchecked(index, "k", 1)) << index;
    }
}

TEST_F(DsCInterfaceTest, CheckedOperationsRaiseTheHandleMessages) {
    // Indices past every slot ever handed out.
    static int32_t mapIndex;
    static int32_t listIndex;
    // With a count of 2 the requested index would be 5 and the text would read "requested 5 max is
    // 2". The expected strings are built from the live counts, so they hold whatever size the
    // tables have.
    mapIndex = g_DsMapTable.count + 3;
    listIndex = g_DsListTable.count + 3;
    const std::string maps = "invalid reference to (ds_map) - requested " + std::to_string(mapIndex) +
                             " max is " + std::to_string(g_DsMapTable.count);
    const std::string lists = "invalid reference to (ds_list) - requested " + std::to_string(listIndex) +
                              " max is " + std::to_string(g_DsListTable.count);
    const struct {
        // A plain function pointer accepts only lambdas without captures. The two indices are
        // static so that the rows can still use them.
        void (*call)();
        std::string message;
    } rows[] = {
        {[] { DsMapAddValue(mapIndex, nullptr, nullptr); },
         "Data structure with index " + std::to_string(mapIndex) + ", does not exist"},
        {[] {
             // The value is a valid undefined, so the map index is the only thing left for the
             // call to object to.
             RValue value;
             value.kind = VALUE_UNDEFINED;
             DsMapAddValueCopy(mapIndex, "k", &value);
         },
         "Unknown Function argument 1 " + maps},
        {[] { DsMapClear(mapIndex); }, maps},
        {[] { DsListClear(listIndex); }, lists},
        {[] { DsListAddInt64(listIndex, 5); }, lists},
        {[] { DsListAddMap(listIndex, 0); }, lists},
        {[] { DsMapAddList(mapIndex, "k", 0); }, "argument 1 " + maps},
    };
    for (const auto& row : rows) {
        const std::string raised = RaisedBy(row.call);
        // Only a substring is looked for, so text placed before or after the expected message does
        // not fail the row. The raised text is printed on a mismatch.
        EXPECT_NE(raised.find(row.message), std::string::npos) << raised << "\nexpected: " << row.message;
    }
}

// Off the main thread no script error is raised: a checked operation given a
// dead index logs the message and fails.
TEST_F(DsCInterfaceTest, CheckedOperationsOffTheMainThreadFailQuietly) {
    const int32_t dead = g_DsMapTable.count + 1;
    // Starts as true so that the false checked at the end can only have come from the worker's
    // call.
    bool added = true;
    std::thread worker([&] {
        added = DsMapAddValue(dead, nullptr, nullptr);
        DsMapClear(dead);
        DsListClear(g_DsListTable.count + 1);
    });
    // The join must come before the check: it orders the worker's write to added ahead of the read
    // on this thread.
    worker.join();
    EXPECT_FALSE(added);
}

TEST_F(DsCInterfaceTest, ListOperations) {
    const int32_t first = DsListCreate();
    EXPECT_EQ(first, 0);
    const int32_t second = DsListCreate();
    EXPECT_EQ(second, 1);
    // The lists are created through the C calls, which return bare indices. The built-ins accept
    // such an index as an ordinary number, with no reference value needed.
    RValue* dead = Real(first);
    Call("ds_list_destroy", {dead});
    // Slot 1 is still in use, so the free slot 0 is chosen over a new slot 2.
    EXPECT_EQ(DsListCreate(), 0) << "the lowest free slot is reused";

    // The item keeps its int64 kind, unlike the map and list indices stored further down, which
    // become reals.
    DsListAddInt64(second, -7);
    RValue* list = Real(second);
    const RValue& item = Call("ds_list_find_value", {list, Real(0)});
    EXPECT_EQ(item.kind, static_cast<uint32_t>(VALUE_INT64));
    EXPECT_EQ(item.v64, -7);

    // DsListAddMap: the map index as a real, marked; clearing the list
    // destroys the map.
    RValue* map = NewMap();
    const int32_t m = RefIndex(map);
    DsListAddMap(second, m);
    // Two items: the -7 from above and the map index, which lands at position 1.
    EXPECT_TRUE(IsReal(Call("ds_list_size", {list}), 2));
    EXPECT_TRUE(IsReal(Call("ds_list_find_value", {list, Real(1)}), m));
    EXPECT_TRUE(IsBool(Call("ds_list_is_map", {list, Real(1)}), true));
    DsListClear(second);
    // The size can still be read, so the clear emptied the list without destroying it. Only the
    // map that the mark names is gone.
    EXPECT_TRUE(IsReal(Call("ds_list_size", {list}), 0));
    EXPECT_TRUE(IsBool(Call("ds_exists", {map, Real(1)}), false));

    // DsMapAddList: the list index stored as a real with the list mark.
    RValue* holder = NewMap();
    DsMapAddList(RefIndex(holder), "k", second);
    EXPECT_TRUE(IsBool(Call("ds_map_is_list", {holder, Str("k")}), true));
    const RValue& stored = Call("ds_map_find_value", {holder, Str("k")});
    EXPECT_EQ(stored.kind, static_cast<uint32_t>(VALUE_REAL));
    EXPECT_EQ(stored.val, second);
    // Destroying the holder follows the list mark under "k", so the list created as second goes
    // with it.
    Call("ds_map_destroy", {holder});
    EXPECT_TRUE(IsBool(Call("ds_exists", {list, Real(2)}), false));
}

// A producer thread builds maps and fills them through the unchecked
// additions, holding "DsMutex" around each event as the networking code
// does, while the main thread reads and destroys them with the built-ins.
TEST_F(DsCInterfaceTest, ProducerThreadFillsMapsWhileMainThreadReads) {
    constexpr int kEvents = 200;
    constexpr int kEntries = 20;
    RValue* shared = NewMap();
    const int32_t sharedIndex = RefIndex(shared);
    std::atomic<int> produced{0};
    // Sized in full before the thread starts, so the vector never reallocates while both threads
    // use it. Each element is written once by the producer and read only after its event is
    // published.
    std::vector<int32_t> indices(kEvents, -1);
    std::thread producer([&] {
        for (int e = 0; e < kEvents; ++e) {
            // The pair with a null text is read back below as its number, so "id" carries the
            // event number.
            const DsMapPair pairs[] = {{"id", static_cast<double>(e), nullptr}, {"type", 0, "event"}};
            const int32_t index = CreateDsMapFromPairs(2, pairs);
            // Held across the whole batch of additions. The unchecked calls are thus made with the
            // mutex already owned by this thread.
            LockDsMutex();
            for (int k = 0; k < kEntries; ++k) {
                const std::string key = std::string("k").append(std::to_string(k));
                // The value encodes both event and entry: event 3, entry 7 gives 307. A value that
                // strayed into another map would not match the consumer's check.
                DsMapAddRealUnchecked(index, key.c_str(), e * 100 + k);
            }
            DsMapAddStringUnchecked(index, "text", "payload");
            DsMapAddInt64Unchecked(index, "big", e);
            UnlockDsMutex();
            // Goes into the shared map after the unlock, with one new key per event from e0 to
            // e199, while the main thread may be reading that same map.
            DsMapAddRealUnchecked(sharedIndex, std::string("e").append(std::to_string(e)).c_str(), e);
            indices[e] = index;
            // The release store pairs with the acquire load in the consumer. Once the consumer
            // sees e + 1, it also sees indices[e] and the finished map.
            produced.store(e + 1, std::memory_order_release);
        }
    });
    int consumed = 0;
    double sum = 0;
    while (consumed < kEvents) {
        // The shared map grows while it is read.
        sum += RValueToReal(&Call("ds_map_size", {shared}));
        Call("ds_map_find_value", {shared, Str("e0")});
        // Nothing new is published yet. The loop yields and starts over, so the shared map is read
        // again on each waiting pass too.
        if (consumed >= produced.load(std::memory_order_acquire)) {
            std::this_thread::yield();
            continue;
        }
        RValue* map = Real(indices[consumed]);
        // 24 entries: the 20 numbered ones plus id, type, text and big.
        EXPECT_TRUE(IsReal(Call("ds_map_size", {map}), kEntries + 4));
        EXPECT_TRUE(IsReal(Call("ds_map_find_value", {map, Str("id")}), consumed));
        EXPECT_TRUE(IsReal(Call("ds_map_find_value", {map, Str("k7")}), consumed * 100 + 7));
        EXPECT_EQ(Text(Call("ds_map_find_value", {map, Str("text")})), "payload");
        Call("ds_map_destroy", {map});
        ++consumed;
    }
    producer.join();
    EXPECT_GE(sum, 0);
    // Read after the join, when all 200 distinct keys are in.
    EXPECT_TRUE(IsReal(Call("ds_map_size", {shared}), kEvents));
    int32_t highest = 0;
    // Every event map was destroyed by the consumer, which leaves the shared map as the only live
    // one.
    EXPECT_EQ(CountLiveDsMaps(&highest, nullptr), 1);
}

} // namespace
