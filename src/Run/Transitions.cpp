// The game's start and end, and the request dispatch between frames.
//
// Invariant: outside HandleRoomChange and StartGame, RoomChangeRequest is
// what game code asked for since the last frame ended (-1 for nothing);
// every transition leaves it -1 unless an event of the transition made a new
// request, which the next frame's end carries out (a start that asked for
// another room is switched at once).
#include "Run/Transitions.h"
#include "Graphics/LayerEffects.h"

#include "Base/DebugServices.h"
#include "Core/Exception.h"
#include "Core/GC.h"
#include "Core/RunState.h"
#include "Extensions/Extensions.h"
#include "Graphics/GraphicsRenderState.h"
#include "Input/Gamepad.h"
#include "Input/InputState.h"
#include "Objects/CollisionTrees.h"
#include "Objects/ObjectLists.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Room/RoomStart.h"
#include "Room/RoomTable.h"
#include "Run/GameBuiltins.h"
#include "Run/GameFile.h"
#include "Run/Start.h"
#include "Sound/AudioServices.h"
#include "Time/TimeSource.h"

namespace {

bool InitialiseExtensions() {
    return Extension_Initialize();
}
bool FinaliseExtensions() {
    return Extension_Finalize();
}

// The memory statistics on the error console at the start of the game.
void ReportMemoryStatistics() {
    MemoryManager::ReportStats(nullptr, nullptr, false);
}

} // namespace

bool HandleRoomChange() {
    // game_end is final: once it has written its line the loop ends at the
    // end of this frame, whatever request came after it (a game_restart) or
    // replaced it (a room switch's Room End events are run with the request
    // put aside and it is put back after them).
    if (IsGameEnding()) {
        g_Running = false;
        return true;
    }
    const int32_t request = RoomChangeRequest;
    switch (request) {
    case kRoomChangeFatalEnd:
    case kRoomChangeEndGame:
        g_Running = false;
        return true;
    case kRoomChangeLoadGame:
        // Saved games are not built: the request is dropped with the input.
        RoomChangeRequest = kRoomChangeNone;
        ClearInputState();
        return false;
    case kRoomChangeNone:
        return false;
    case kRoomChangeRestart:
        EndGame();
        // The new game hears of every pad that is connected.
        PostGamepadDiscoveredEvents();
        GetDebuggerLink().OnGameRestart();
        StartGame();
        return false;
    default:
        SwitchRoom(request);
        // The ended room's Room End or Clean Up events ended the game: the
        // switch is done and the loop ends with this frame.
        if (IsGameEnding()) {
            g_Running = false;
            return true;
        }
        return false;
    }
}

bool StartGame() {
    GetLayerEffects().StartGame();
    OutputConsole->Output("Done g_EffectsManager.Init()\n");
    g_RenderStateManager.PopState(true);
    g_RenderStateManager.PushState();
    OutputConsole->Output("Done RenderStateManager\n");
    BuildObjectEventLists(GetGameHeader().featureBits);
    OutputConsole->Output("Done ObjectLists\n");
    if (!InitialiseExtensions()) return false;
    OutputConsole->Output("Done Extension_Initialize\n");
    SetLiveRoomCount(GetRoomCount());
    // A restart from a persistent room: what the last game carried out of
    // it is freed.
    ReleasePersistentCarryList();

    const int32_t request = RoomChangeRequest;
    if (request == kRoomChangeEndGame || request == kRoomChangeFatalEnd) {
        OutputConsole->Output("Game ended before loading first room\n");
        g_Running = false;
    } else {
        // A new game is not ending: game_end works again after a restart.
        Game_ClearEnding();
        if (request == kRoomChangeRestart || request == kRoomChangeNone)
            RoomChangeRequest = GetFirstRoomIndex();
        // A headless game may have an empty room order: no room starts.
        if (RoomChangeRequest >= 0) {
            OutputConsole->Output("About to startroom\n");
            BeginRoom(RoomChangeRequest, true);
            if (RoomChangeRequest >= 0) SwitchRoom(RoomChangeRequest);
        }
    }
    ReportMemoryStatistics();
    return true;
}

void EndGame() {
    GetAudioServices().StopAllSounds();
    try {
        EndRoom(true);
        GetLayerEffects().EndGame();
        FreeLiveRooms();
        if (!FinaliseExtensions()) return;
        g_RenderStateManager.Reset();
        GetCollisionTrees().Reset();
        TimeSource_FreeGlobalChildren();
        // The four younger generations hold what the game made last.
        GCCollect(3);
    } catch (const VVQXLException& exception) {
        ReportUnhandledException(exception);
    }
}
