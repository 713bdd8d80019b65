// The request dispatch between frames, the request setters, the carry list
// of persistent instances and the engine globals' start states.
#include "Run/Transitions.h"
#include "Base/Random.h"
#include "Core/ErrorReport.h"
#include "Core/Exception.h"
#include "Core/GC.h"
#include "Core/Instance.h"
#include "Core/RunState.h"
#include "Room/RoomBuiltins.h"
#include "Room/RoomStart.h"
#include "Room/RoomTable.h"
#include "Run/EngineGlobals.h"
#include "Run/GameBuiltins.h"
#include "Run/Start.h"
#include "Time/TimeSource.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

namespace {

class TransitionsTest : public ::testing::Test {
protected:
    void TearDown() override {
        RoomChangeRequest = kRoomChangeNone;
        g_Running = false;
        Game_ResetState();
    }
};

TEST_F(TransitionsTest, TheRequestDecidesWhetherTheLoopGoesOn) {
    struct Case {
        const char* name;
        int32_t request;
        bool stops;
        int32_t after;
    };
    const Case cases[] = {
        {"nothing pending", kRoomChangeNone, false, kRoomChangeNone},
        {"the end of the game", kRoomChangeEndGame, true, kRoomChangeEndGame},
        {"the end after an error", kRoomChangeFatalEnd, true, kRoomChangeFatalEnd},
        {"a saved game to load (dropped)", kRoomChangeLoadGame, false, kRoomChangeNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_Running = true;
        RoomChangeRequest = c.request;
        EXPECT_EQ(HandleRoomChange(), c.stops);
        EXPECT_EQ(g_Running, !c.stops);
        EXPECT_EQ(RoomChangeRequest, c.after);
    }
}

TEST_F(TransitionsTest, RoomRequestsWhileTheGameEndsChangeNothing) {
    for (const int32_t ending : {kRoomChangeEndGame, kRoomChangeFatalEnd}) {
        RoomChangeRequest = ending;
        RoomGoto(0);
        EXPECT_EQ(RoomChangeRequest, ending);
    }
}

TEST_F(TransitionsTest, ARoomThatDoesNotExistAsksForTheEndAfterAnError) {
    // No game is loaded: no room index exists.
    try {
        RoomGoto(5);
        ADD_FAILURE() << "no error raised";
    } catch (const VVQXLException&) {
    }
    EXPECT_EQ(RoomChangeRequest, kRoomChangeFatalEnd);
}

TEST_F(TransitionsTest, TheEndOfTheGameIsAskedForOnceAndTheLastCodeWins) {
    RValue first = MakeRealValue(3);
    GameEndWithExitCode(1, &first);
    EXPECT_EQ(RoomChangeRequest, kRoomChangeEndGame);
    EXPECT_TRUE(IsGameEnding());
    // A restart asked for afterwards stands; a second end only sets the code.
    GameRestart();
    RValue second = MakeRealValue(4);
    GameEndWithExitCode(1, &second);
    EXPECT_EQ(g_RunnerExitCode, 4);
    EXPECT_EQ(RoomChangeRequest, kRoomChangeRestart);
    g_RunnerExitCode = 0;
}

TEST(PersistentCarryListTest, ResetGivesRoomForTenAndAppendGrowsByFiveBeyondTheNeed) {
    PersistentCarryList list;
    list.Reset();
    EXPECT_EQ(list.instances.GetLength(), 10u);
    EXPECT_EQ(list.layerNames.GetLength(), 10u);
    EXPECT_EQ(list.count, 0);
    char name[] = "Instances";
    for (int32_t n = 0; n < 11; ++n)
        list.Append(nullptr, n % 2 == 0 ? name : nullptr);
    EXPECT_EQ(list.count, 11);
    EXPECT_EQ(list.instances.GetLength(), 16u);
    EXPECT_EQ(list.layerNames.GetLength(), 16u);
    // Each name is a copy; a missing name stays null.
    EXPECT_NE(list.layerNames[0], name);
    EXPECT_STREQ(list.layerNames[10], "Instances");
    EXPECT_EQ(list.layerNames[1], nullptr);
    list.Reset();
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(list.layerNames[0], nullptr);
    list.Free();
    EXPECT_EQ(list.instances.GetLength(), 0u);
}

const EngineGlobalRow* FindRow(int32_t position) {
    for (const EngineGlobalRow& row : GetEngineGlobalRows())
        if (row.position == position) return &row;
    return nullptr;
}

TEST(EngineGlobalsTest, TheRowsRunInAscendingPositions) {
    int32_t last = 0;
    for (const EngineGlobalRow& row : GetEngineGlobalRows()) {
        EXPECT_GT(row.position, last) << row.name;
        last = row.position;
    }
}

TEST(EngineGlobalsTest, EachGlobalStartsInItsListedState) {
    // The change lists report no entries.
    ActivationChangeArray.m_count = 2;
    PendingInstanceArray.m_count = 1;
    FindRow(29)->init();
    FindRow(31)->init();
    EXPECT_EQ(ActivationChangeArray.m_count, 0);
    EXPECT_EQ(PendingInstanceArray.m_count, 0);

    // The carry list is empty.
    g_PersistentCarryList.Reset();
    g_PersistentCarryList.Append(nullptr, "layer");
    FindRow(33)->init();
    EXPECT_EQ(g_PersistentCarryList.count, 0);
    EXPECT_EQ(g_PersistentCarryList.instances.GetLength(), 0u);

    // The game clock has no speed, no time and is not paused.
    g_GameClock.SetFPS(30.0);
    g_GameClock.SetPaused(true);
    g_GameClock.Tick();
    FindRow(39)->init();
    EXPECT_EQ(g_GameClock.GetSetFPS(), 0.0);
    EXPECT_EQ(g_GameClock.GetAccumulated(), 0);
    EXPECT_EQ(g_GameClock.GetLastStamp(), 0);
    EXPECT_FALSE(g_GameClock.IsPaused());

    // The unseeded generator gives the same words on every run, 38 first.
    SeedRandom(1234);
    FindRow(64)->init();
    RandomState state{};
    SaveRandomState(state);
    EXPECT_EQ(state.words[0], 38u);
    EXPECT_EQ(state.words[1], 162u);
    EXPECT_EQ(state.words[2], 567u);
    EXPECT_EQ(state.index, 0u);

    // No room, room name or room order.
    FindRow(71)->init();
    EXPECT_EQ(GetRoomCount(), 0);
    EXPECT_EQ(GetRoomOrderCount(), 0);

    // The time-source index map answers the indices of roots 0 and 1 only,
    // and the roots have no children.
    RValue callback = MakeRealValue(0);
    TimeSource_CreateDelayed(1, kTimeSourceFrames, &callback, true);
    TimeSource_Create(0, 1, kTimeSourceFrames, &callback, nullptr, 1, kTimeSourceExpireAfter);
    for (int32_t position : {35, 36, 37, 67})
        FindRow(position)->init();
    for (int32_t index = -1; index <= 4; ++index)
        EXPECT_EQ(TimeSource_IsMapped(index), index == 0 || index == 1) << index;
    for (int32_t root = 0; root < 3; ++root)
        EXPECT_TRUE(TimeSource_Root(root)->m_children.empty()) << root;
    EXPECT_EQ(TimeSource_GetState(1), kTimeSourceActive);
}

TEST(EngineGlobalsDeathTest, TheCollectorRegistryStartsWith128FreeEntries) {
    // In a child process, whose registry is emptied first as at the process
    // entry.
    EXPECT_EXIT(
        {
            g_GCRegistry.Free();
            FindRow(3)->init();
            const bool ok = g_GCRegistry.m_capacity == 128 && g_GCRegistry.m_liveCount == 0 &&
                            g_GCRegistry.m_freeRangeLength == 2 && g_GCRegistry.m_freeRanges[0] == 0 &&
                            g_GCRegistry.m_freeRanges[1] == 127;
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
