// The request dispatch between frames, the request setters and the carry
// list of persistent instances.
#include "Run/Transitions.h"
#include "Core/ErrorReport.h"
#include "Core/Exception.h"
#include "Core/GC.h"
#include "Core/Instance.h"
#include "Core/RunState.h"
#include "Room/RoomBuiltins.h"
#include "Room/RoomStart.h"
#include "Room/RoomTable.h"
#include "Run/GameBuiltins.h"
#include "Run/Start.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// Drives the pending room change through its global, RoomChangeRequest, and checks both sides of
// it: HandleRoomChange reads it between frames and answers whether the loop stops, while RoomGoto,
// GameEndWithExitCode and GameRestart write it. The request and g_Running outlive a test, so
// TearDown puts them back for the next one. The carry list test stands apart: it works on a local
// list and needs no fixture.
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
    // Both end requests stay pending after the dispatch, while the load request is used up and the
    // loop goes on.
    const Case cases[] = {
        {"nothing pending", kRoomChangeNone, false, kRoomChangeNone},
        {"the end of the game", kRoomChangeEndGame, true, kRoomChangeEndGame},
        {"the end after an error", kRoomChangeFatalEnd, true, kRoomChangeFatalEnd},
        {"a saved game to load (dropped)", kRoomChangeLoadGame, false, kRoomChangeNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set anew for each case, since a stopping case leaves it false.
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
        // Room 0 does not exist here either, so the call returning without an error shows that the
        // pending end is looked at before the room index.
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
    // The code moves from 3 to 4 although the request stays a restart.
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
    // The eleventh append finds ten slots full and needs 11, so both arrays grow to 11 + 5 = 16.
    // Even entries carry the name, odd ones null.
    for (int32_t n = 0; n < 11; ++n)
        list.Append(nullptr, n % 2 == 0 ? name : nullptr);
    EXPECT_EQ(list.count, 11);
    EXPECT_EQ(list.instances.GetLength(), 16u);
    EXPECT_EQ(list.layerNames.GetLength(), 16u);
    // Each name is a copy; a missing name stays null.
    EXPECT_NE(list.layerNames[0], name);
    EXPECT_STREQ(list.layerNames[10], "Instances");
    EXPECT_EQ(list.layerNames[1], nullptr);
    // Reset also empties a list in use, names included; Free then gives up the arrays themselves.
    list.Reset();
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(list.layerNames[0], nullptr);
    list.Free();
    EXPECT_EQ(list.instances.GetLength(), 0u);
}

} // namespace
