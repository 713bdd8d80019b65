// The run-state table: its rows, the order their state depends on, the two
// walks over it, and the start state each start-up routine sets.
#include "Run/RunState.h"
#include "Base/Random.h"
#include "Core/GC.h"
#include "Core/Instance.h"
#include "Core/RunState.h"
#include "Room/RoomStart.h"
#include "Room/RoomTable.h"
#include "Time/TimeSource.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace {

// The place of a row in the table; -1 when no row has that name.
int32_t PlaceOf(const std::string& name) {
    const auto rows = GetRunStateRows();
    for (size_t i = 0; i < rows.size(); ++i)
        if (name == rows[i]->name) return static_cast<int32_t>(i);
    return -1;
}

const RunStateRow& Row(const std::string& name) {
    const int32_t place = PlaceOf(name);
    if (place < 0) {
        ADD_FAILURE() << "no row \"" << name << "\"";
        std::abort();
    }
    return *GetRunStateRows()[static_cast<size_t>(place)];
}

TEST(RunStateTest, EveryRowHasItsOwnNameAndAtLeastOneRoutine) {
    std::set<std::string> names;
    for (const RunStateRow* row : GetRunStateRows()) {
        ASSERT_NE(row, nullptr);
        ASSERT_NE(row->name, nullptr);
        EXPECT_STRNE(row->name, "");
        EXPECT_TRUE(names.insert(row->name).second) << "two rows named \"" << row->name << "\"";
        EXPECT_TRUE(row->init != nullptr || row->reset != nullptr) << row->name << " has neither routine";
    }
}

TEST(RunStateTest, EachRowComesAfterTheRowsItsStateDependsOn) {
    // first is listed (and started) before second, so second is reset
    // before first.
    struct Dependency {
        const char* first;
        const char* second;
        const char* why;
    };
    const Dependency dependencies[] = {
        {"value switches", "collector",
         "the last collection frees arrays under the copy-on-write switch they were made with"},
        {"collector", "variables", "the last collection must find no \"dispose\" name to call"},
        {"collector", "built-in variable globals", "the captions are script values"},
        {"collector", "json", "the writer filter and the reviver are script values"},
        {"collector", "exceptions", "the current exception and the handler are script values"},
        {"collector", "debug references", "the queued calls hold script functions"},
        {"collector", "time sources", "the sources' callbacks are kept by collector proxies"},
        {"collector", "room transitions", "carried instances the collector tracks are released to it"},
        {"collector", "rollback session", "its last event struct is a script value"},
        {"data structures", "events", "the queued events hold ds_map handles"},
        {"data structures", "gestures", "the queued gesture events hold ds_maps"},
        {"objects", "rooms", "the rooms' instances belong to the objects"},
        {"collision trees", "rooms", "the instances leave their trees as the rooms go"},
        {"cameras", "rooms", "a room that goes marks the cameras of its views"},
        {"texture slots", "surfaces", "a surface's texture is in a slot"},
        {"texture slots", "fonts", "the glyph caches and the built-in font hold slots"},
        {"texture slots", "texture loader", "a load in flight fills a slot"},
        {"vertex buffers", "batcher", "the vertex buffers go with no batch open"},
        {"buffers", "video", "the video's sound buffers are in the buffer table"},
        {"buffers", "gif recorders", "the recorders' output buffers are in the buffer table"},
    };
    for (const Dependency& d : dependencies) {
        SCOPED_TRACE(std::string(d.second) + " after " + d.first + ": " + d.why);
        const int32_t first = PlaceOf(d.first);
        const int32_t second = PlaceOf(d.second);
        ASSERT_GE(first, 0) << "no row \"" << d.first << "\"";
        ASSERT_GE(second, 0) << "no row \"" << d.second << "\"";
        EXPECT_LT(first, second);
    }
}

std::vector<std::string> g_calls;

TEST(RunStateTest, InitsRunInTableOrderAndResetsInReverseSkippingMissingRoutines) {
    const RunStateRow a{"a", [] { g_calls.push_back("init a"); }, [] { g_calls.push_back("reset a"); }};
    const RunStateRow b{"b", nullptr, [] { g_calls.push_back("reset b"); }};
    const RunStateRow c{"c", [] { g_calls.push_back("init c"); }, nullptr};
    const RunStateRow* const rows[] = {&a, &b, &c};
    g_calls.clear();
    RunStateInits(rows);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"init a", "init c"}));
    g_calls.clear();
    RunStateResets(rows);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"reset b", "reset a"}));
}

TEST(RunStateTest, EachStartUpRoutineSetsItsListedState) {
    // The change lists report no entries.
    ActivationChangeArray.m_count = 2;
    PendingInstanceArray.m_count = 1;
    Row("instance change lists").init();
    EXPECT_EQ(ActivationChangeArray.m_count, 0);
    EXPECT_EQ(PendingInstanceArray.m_count, 0);

    // The carry list is empty.
    g_PersistentCarryList.Reset();
    g_PersistentCarryList.Append(nullptr, "layer");
    Row("room transitions").init();
    EXPECT_EQ(g_PersistentCarryList.count, 0);
    EXPECT_EQ(g_PersistentCarryList.instances.GetLength(), 0u);

    // The game clock has no speed, no time and is not paused.
    g_GameClock.SetFPS(30.0);
    g_GameClock.SetPaused(true);
    g_GameClock.Tick();
    Row("game clock").init();
    EXPECT_EQ(g_GameClock.GetSetFPS(), 0.0);
    EXPECT_EQ(g_GameClock.GetAccumulated(), 0);
    EXPECT_EQ(g_GameClock.GetLastStamp(), 0);
    EXPECT_FALSE(g_GameClock.IsPaused());

    // The unseeded generator gives the same words on every run, 38 first.
    SeedRandom(1234);
    Row("random").init();
    RandomState state{};
    SaveRandomState(state);
    EXPECT_EQ(state.words[0], 38u);
    EXPECT_EQ(state.words[1], 162u);
    EXPECT_EQ(state.words[2], 567u);
    EXPECT_EQ(state.index, 0u);

    // No kept room, room, room name or room order.
    SetLiveRoomCount(2);
    Row("rooms").init();
    EXPECT_EQ(GetRoomCount(), 0);
    EXPECT_EQ(GetRoomOrderCount(), 0);
    EXPECT_EQ(GetLiveRoomCount(), 0);

    // The time-source index map is made after the roots: it answers the
    // indices of roots 0 and 1 only, and the roots have no children.
    RValue callback = MakeRealValue(0);
    TimeSource_CreateDelayed(1, kTimeSourceFrames, &callback, true);
    TimeSource_Create(0, 1, kTimeSourceFrames, &callback, nullptr, 1, kTimeSourceExpireAfter);
    Row("time sources").init();
    for (int32_t index = -1; index <= 4; ++index)
        EXPECT_EQ(TimeSource_IsMapped(index), index == 0 || index == 1) << index;
    for (int32_t root = 0; root < 3; ++root)
        EXPECT_TRUE(TimeSource_Root(root)->m_children.empty()) << root;
    EXPECT_EQ(TimeSource_GetState(1), kTimeSourceActive);
}

TEST(RunStateDeathTest, TheCollectorRegistryStartsWith128FreeEntries) {
    // In a child process, whose registry is emptied first as at the process
    // entry.
    EXPECT_EXIT(
        {
            g_GCRegistry.Free();
            Row("collector").init();
            const bool ok = g_GCRegistry.m_capacity == 128 && g_GCRegistry.m_liveCount == 0 &&
                            g_GCRegistry.m_freeRangeLength == 2 && g_GCRegistry.m_freeRanges[0] == 0 &&
                            g_GCRegistry.m_freeRanges[1] == 127;
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
