// Fuzz target: saved games read from arbitrary bytes. The bytes are queued as
// a buffer load and the load is processed; no read may touch a byte outside
// the buffer, and a load that is refused must leave the game as it was (the
// score, the live rooms and the input state are checked).
#include "Base/BufferTable.h"
#include "Base/IBuffer.h"
#include "Core/Exception.h"
#include "Core/GC.h"
#include "FuzzSupport.h"
#include "Input/InputState.h"
#include "Room/LayerMain.h"
#include "Room/RoomTable.h"
#include "Run/SavedGame.h"
#include "Run/VariableBuiltIn.h"

#include <cstddef>
#include <cstdint>

namespace {

constexpr int32_t kMarkScore = 12345;

void Load(const uint8_t* data, size_t size) {
    fuzz_support::ExactInput exact(data, size);
    // The table owns what it is given: hand it a buffer over the same bytes
    // and take it out again before the input goes.
    IBuffer& input = exact.Buffer();
    auto* view = new IBuffer(input.GetData(), input.GetSize(), BUFFER_KIND_FIXED, 1, false);
    const int32_t index = AddBufferToTable(view);
    GetBuiltinVariableGlobals().score = kMarkScore;
    g_InputState.lastKey = 77;
    const int32_t rooms = GetLiveRoomCount();
    ISavedGames& saved = GetSavedGameModule();
    if (!saved.QueueLoadFromBuffer(index)) __builtin_trap();
    bool loaded = false;
    try {
        loaded = saved.ProcessQueuedLoad();
    } catch (const VVQXLException&) {
        // A global-count mismatch is reported as a runtime error.
    }
    if (!loaded && (GetBuiltinVariableGlobals().score != kMarkScore || g_InputState.lastKey != 77 ||
                    GetLiveRoomCount() != rooms))
        __builtin_trap();
    DeleteBufferByIndex(index);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_support::SetupOnce();
    InitLayerElementPools();
    if (size > (1u << 20)) return 0;
    Load(data, size);
    GCCollectAll();
    return 0;
}
