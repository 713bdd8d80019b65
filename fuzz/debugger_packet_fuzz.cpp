// Fuzz target: the remote debugger's request reader. The input is one
// request block as the stream reassembly hands it to the link (its 16-byte
// head with the command word, then the payload), copied into a block of
// exactly its size so that any read past the end is seen. Every command
// reads its payload through the bounds-checked reader and answers into a
// reply that goes nowhere (no connection). Watch requests (command 10, also
// inside a command-19 list) would run the peer's code, which is the job of
// a debugger, so for them only the expression blocks are read and patched.
#include "Base/BufferTable.h"
#include "Core/Debugger.h"
#include "Debug/DebugLink.h"
#include "Debug/DebugWire.h"
#include "FuzzSupport.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

bool MentionsWatches(const uint8_t* data, size_t size) {
    if (size < 16) return false;
    uint32_t command;
    std::memcpy(&command, data + 12, 4);
    if (command == 10) return true;
    if (command != 19) return false;
    // Any word of a list that could be a command 10 entry.
    for (size_t at = 20; at + 4 <= size; at += 4) {
        uint32_t word;
        std::memcpy(&word, data + at, 4);
        if (word == 10) return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_support::SetupOnce(true);
    std::vector<uint8_t> block(data, data + size);
    if (MentionsWatches(data, size)) {
        DebugReader reader(block.data() + (size >= 20 ? 20 : size), size >= 20 ? size - 20 : 0);
        for (int i = 0; i < 4 && reader.Ok() && reader.Left() > 0; ++i) {
            DebugExpression expression;
            if (Debug_ReadExpression(reader, (i & 1) == 0, &expression) &&
                !Debugger_CodeParses(expression.code.data(), static_cast<int32_t>(expression.code.size())))
                __builtin_trap();
        }
        return 0;
    }
    ProcessDebugPacket(nullptr, block.data(), static_cast<int32_t>(block.size()));
    Debugger_FreeBreakpoints();
    Debug_SetPaused(false);
    Debugger_SetStepMode(-1);
    DebugLink_ResetState();
    GetDebugLinkState().killServerRequested = false;
    DeleteAllBuffers();
    return 0;
}
