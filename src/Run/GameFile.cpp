// The game data file: reading it whole, the pre-pass and the main pass over
// its chunks (each chunk handed to the readers of its row, GameFileChunk.h)
// and the debug-information file.
#include "Run/GameFile.h"
#include "Motion/MotionPlanningMain.h"
#include "Motion/PathMain.h"
#include "Motion/TimeLineMain.h"

#include "Run/CompiledGameLink.h"

#include "Core/Entries.h"
#include "Core/ErrorReport.h"
#include "Core/GC.h"
#include "Core/Internal/DebugInfo.h"
#include "Core/Internal/GCThread.h"
#include "Core/Internal/LoadedGameData.h"
#include "Core/Prototype.h"
#include "Core/RValue.h"
#include "Core/RunState.h"
#include "Core/ScriptMain.h"
#include "Core/VVObject.h"
#include "Core/VVObjectKinds.h"
#include "Core/Variable.h"
#include "GameData/GameFileChunk.h"
#include "GameData/TagManager.h"
#include "Graphics/GraphicsTextureSlots.h"
#include "Graphics/TextureGroups.h"
#include "Objects/ObjectMain.h"
#include "Platform/Console.h"
#include "Platform/MessageBox.h"
#include "Room/Background.h"
#include "Room/CameraManager.h"
#include "Room/RoomTable.h"
#include "Run/GameFileBlock.h"
#include "Run/GameFileState.h"
#include "Run/OptionsIni.h"
#include "Sprites/SpriteMain.h"
#include "Text/FontMain.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// State of the loaded game.

GameFileState s_state;
// The block LoadGameFile read or mapped (released by FreeGameData); blocks
// handed to the passes directly belong to their caller.
GameFileBlock s_ownedBlock;

// The debug-information file.
struct DebugFileState {
    GameFileBlock block;
    std::vector<CodeDebugInfo> info;
    const uint8_t* scripts = nullptr;
    uint32_t scriptCount = 0;
    const uint8_t* instances = nullptr;
    uint32_t instanceCount = 0;

    // Uninstalls the records and releases the block.
    void Reset() {
        GameData_SetDebugInfo(nullptr, 0);
        DebugInfo_ResetState();
        info.clear();
        scripts = nullptr;
        scriptCount = 0;
        instances = nullptr;
        instanceCount = 0;
        ReleaseGameFileBlock(&block);
    }
};
DebugFileState s_debug;

// One chunk of a container walk.
struct Chunk {
    uint32_t tag;
    uint8_t* body;
    uint32_t length;
};

// Walks the chunks of a container from offset 8. The visitor returns false
// to stop. False when a chunk header or body does not fit in the file.
template <typename Visit>
bool WalkChunks(uint8_t* data, uint64_t size, Visit visit) {
    GameDataCursor file(data, size);
    for (uint64_t offset = 8; offset < size;) {
        if (!file.Has(offset, 8)) return gamefile::Malformed("FORM", "chunk header past the end of the file");
        const uint32_t tag = file.U32(offset);
        const uint32_t length = file.U32(offset + 4);
        const uint64_t body = offset + 8;
        if (!file.Has(body, length)) {
            char text[5];
            gamefile::TagText(tag, text);
            return gamefile::Malformed(text, "body past the end of the file");
        }
        if (!visit(Chunk{tag, data + body, length})) return true;
        offset = body + length;
    }
    return true;
}

} // namespace

namespace {

constexpr char kRootContainerName[] = "@@ObjectContainer@@";
// The slot of the global object that holds the root container.
int32_t s_rootContainerSlot = -1;

// The global object outlived the variable tables of its load: the slot its
// root container sits in may be a new variable's now.
void MoveRootContainerToItsSlot() {
    const int32_t slot = FindOrAddVariableSlot(kRootContainerName);
    if (slot == s_rootContainerSlot) return;
    RValue* old = g_pGlobalObject->FindSlot(s_rootContainerSlot);
    if (old != nullptr && (old->kind & KIND_MASK) == VALUE_OBJECT && old->pObject == g_pRootContainer) {
        old->pObject = nullptr;
        old->kind = VALUE_UNSET;
        old->flags = 0;
    }
    g_pGlobalObject->AddObject(kRootContainerName, g_pRootContainer, 0);
    s_rootContainerSlot = slot;
}

} // namespace

void MakeGlobalObject(int32_t slotCount) {
    if (g_pGlobalObject != nullptr) {
        if (g_pRootContainer != nullptr) MoveRootContainerToItsSlot();
        return;
    }
    g_pGlobalObject = VVObjectBase::Alloc(static_cast<uint32_t>(slotCount > 1 ? slotCount : 1), VALUE_UNSET,
                                          OBJECT_KIND_STRUCT, false);
    GCSetRootContainer(new GCObjectContainer());
    s_rootContainerSlot = FindOrAddVariableSlot(kRootContainerName);
    g_pGlobalObject->AddObject(kRootContainerName, g_pRootContainer, 0);
    // The shared prototypes go into the root container, so they come after it.
    if (g_pObjectPrototype == nullptr) CreateObjectPrototypes();
    g_pGlobalObject->m_prototype = g_pObjectPrototype;
    GCWriteBarrier(g_pGlobalObject, g_pObjectPrototype);
    if (g_pFunctionPrototype == nullptr)
        MakeSharedPrototype(&g_pFunctionPrototype, "[[Method]]", MethodToText);
    if (g_GC.enabled) g_GCGenerations[4].Remember(g_pGlobalObject);
}

// ---------------------------------------------------------------------------
// Accessors.

GameFileState& GameFile_State() {
    return s_state;
}

const GameHeader& GetGameHeader() {
    return s_state.header;
}

bool GameFile_CurrentLayout() {
    return s_state.currentLayout;
}

const char* GameFile_DebugInstanceName(int32_t n) {
    if (n < 0 || static_cast<uint32_t>(n) >= s_debug.instanceCount || s_debug.instances == nullptr)
        return nullptr;
    uint32_t offset;
    std::memcpy(&offset, s_debug.instances + static_cast<size_t>(n) * 4, sizeof offset);
    // The entry is the offset of a word that holds the name's offset; an
    // offset or a text that does not lie inside the file is no name.
    GameDataCursor file(s_debug.block.data, s_debug.block.size);
    if (offset == 0) return nullptr;
    const uint32_t name = file.U32(offset);
    if (!file.Ok() || name == 0) return nullptr;
    return file.Text(name);
}

bool GameFile_HasCode() {
    return s_state.hasCode;
}

// ---------------------------------------------------------------------------
// The two passes.

namespace {

// Hands a chunk to one of its row's readers.
bool RunReader(ChunkReader reader, const GameFileLoad& load, const Chunk& chunk) {
    GameDataCursor body(chunk.body, chunk.length);
    return reader(load, body);
}

} // namespace

bool ReadGameHeader(uint8_t* data, size_t size) {
    // The debug information read before the game file stays installed.
    s_state.Reset();
    GameData_SetCodeEntries(nullptr, 0);
    GameData_SetStringTable(nullptr, 0);
    const uint64_t blockSize = data != nullptr ? size : 0;
    GameData_SetBlock(data, blockSize);

    GameDataCursor file(data, blockSize);
    const uint32_t formLength = file.Has(4, 4) ? file.U32(4) : 0;
    if (data == nullptr || uint64_t{formLength} + 8 != blockSize) {
        char message[256];
        std::snprintf(message, sizeof message,
                      "Error attempting to load wad file with unexpected size %llu szFORM %u\n",
                      static_cast<unsigned long long>(blockSize), formLength);
        BuildAndRaiseError(message, true, true);
        return false;
    }

    const GameFileLoad load{data, blockSize, s_state, s_state};
    bool ok = true;
    const bool walked = WalkChunks(data, blockSize, [&](const Chunk& chunk) {
        if (chunk.length == 0) return true;
        const ChunkRow* row = FindChunkRow(chunk.tag);
        if (row != nullptr && row->prePass != nullptr) ok = RunReader(row->prePass, load, chunk);
        return ok;
    });
    return walked && ok;
}

namespace {

// The main pass's log line of a chunk. Its number part is formatted again
// only when the length differs from the last chunk's: a file of many small
// chunks of one size is logged at the cost of a copy per chunk.
class ChunkLogLine {
public:
    const char* Format(const char* tag, uint32_t length) {
        if (!m_formatted || length != m_length) {
            const int n = std::snprintf(m_numbers, sizeof m_numbers, "   %u  (%4.2fMB)\n", length,
                                        static_cast<double>(length) / (1024.0 * 1024.0));
            // (the text always fits: a 32-bit length and its megabytes)
            m_numbersLength = n > 0 ? std::strlen(m_numbers) : 0;
            m_length = length;
            m_formatted = true;
        }
        static constexpr char kPrefix[] = "Process Chunk: ";
        const size_t tagLength = std::strlen(tag);
        std::memcpy(m_line, kPrefix, sizeof kPrefix - 1);
        std::memcpy(m_line + sizeof kPrefix - 1, tag, tagLength);
        std::memcpy(m_line + sizeof kPrefix - 1 + tagLength, m_numbers, m_numbersLength + 1);
        return m_line;
    }

private:
    bool m_formatted = false;
    uint32_t m_length = 0;
    size_t m_numbersLength = 0;
    char m_numbers[48] = {};
    char m_line[16 + 4 + 48] = {};
};

} // namespace

bool LoadGameChunks(uint8_t* data, size_t size) {
    DebugConsole->Output("initialise everything! %p, %zu\n", static_cast<void*>(data), size);
    // Empty the asset tables the runner has so far, then make the global
    // object while new objects belong to the oldest generation, with as many
    // slots as the larger of the variable counts (new containers get as
    // many).
    Script_Init();
    InitObjectTable();
    InitSprites();
    ClearBackgroundTable();
    ClearRoomTable();
    // The default camera of a fresh game has id 0; the rooms' cameras follow.
    GetCameraManager().Reset();
    CreateDefaultCamera();
    int32_t globals = s_state.globalVariableCount;
    int32_t instances = s_state.instanceVariableCount;
    CompiledGame_TakeVariableCounts(g_pGlobalObject != nullptr, &globals, &instances);
    g_MaxVariableCount = globals > instances ? globals : instances;
    SetNewObjectGeneration(4);
    MakeGlobalObject(g_MaxVariableCount);
    // The collector frees what its sweeps find dead on its own thread (when
    // collection is on); the shutdown joins it.
    StartGCThread();

    bool result = true;
    if (data == nullptr) {
        result = false;
    } else {
        GameDataCursor file(data, size);
        const uint32_t formLength = file.Has(4, 4) ? file.U32(4) : 0;
        if (uint64_t{formLength} + 8 == size && size > 8) {
            const GameFileLoad load{data, size, s_state, s_state};
            OPTN_ResetOptions();
            // One log line per chunk: written through the buffer, flushed once.
            ConsoleBatchScope logBatch;
            ChunkLogLine logLine;
            const bool walked = WalkChunks(data, size, [&](const Chunk& chunk) {
                char tag[5];
                gamefile::TagText(chunk.tag, tag);
                DebugConsole->Output("%s", logLine.Format(tag, chunk.length));
                if (chunk.length == 0) return true;
                const ChunkRow* row = FindChunkRow(chunk.tag);
                if (row == nullptr) {
                    // An unknown tag fails the load; the walk goes on.
                    OutputStartupFailure("unknown Chunk %s:%d\n", tag, static_cast<int32_t>(chunk.tag));
                    result = false;
                    return true;
                }
                if (row->mainPass == nullptr || RunReader(row->mainPass, load, chunk)) return true;
                // A malformed chunk or an unresolved name ends the load.
                result = false;
                return false;
            });
            if (!walked) result = false;
        }
    }
    FindFallbackTexture();
    CompiledGame_LinkNames();
    SetNewObjectGeneration(0);
    return result;
}

// ---------------------------------------------------------------------------
// The debug-information file.

namespace {

// What the debug file's chunks leave for its records to be installed.
struct DebugFileRead {
    DebugFileState& state;
    std::vector<int32_t> recordIndices;  // per code entry, the record number
    std::vector<uint32_t> recordOffsets; // per record, its offset in the file
};

// The debug file's chunk readers: the same cursor over the chunk's body as
// the game file's readers, and false for a malformed chunk (which ends the
// walk).
using DebugChunkReader = bool (*)(DebugFileRead& read, GameDataCursor& body);

// DBGI: the record number of each code entry, then the offset of each record.
bool ReadDebugInfoChunk(DebugFileRead& read, GameDataCursor& body) {
    const uint32_t n = body.U32(0);
    if (!body.Ok() || !body.Has(4, uint64_t{n} * 4 + 4))
        return gamefile::Malformed("DBGI", "table past the chunk");
    const uint64_t second = 4 + uint64_t{n} * 4;
    const uint32_t m = body.U32(second);
    if (!body.Has(second + 4, uint64_t{m} * 4)) return gamefile::Malformed("DBGI", "table past the chunk");
    read.recordIndices.resize(n);
    read.recordOffsets.resize(m);
    for (uint32_t i = 0; i < n; ++i)
        read.recordIndices[i] = body.S32(4 + uint64_t{i} * 4);
    for (uint32_t i = 0; i < m; ++i)
        read.recordOffsets[i] = body.U32(second + 4 + uint64_t{i} * 4);
    return true;
}

// SCPT: the count of script records and where they start; a count the body
// has no room for ends the walk.
bool ReadDebugScriptsChunk(DebugFileRead& read, GameDataCursor& body) {
    if (body.Size() < 4) return true;
    if (!body.Has(4, uint64_t{body.U32(0)} * 4)) return gamefile::Malformed("SCPT", "table past the chunk");
    read.state.scriptCount = body.U32(0);
    read.state.scripts = body.Data() + 4;
    return true;
}

// INST: the count of instance records and where they start, as SCPT.
bool ReadDebugInstancesChunk(DebugFileRead& read, GameDataCursor& body) {
    if (body.Size() < 4) return true;
    if (!body.Has(4, uint64_t{body.U32(0)} * 4)) return gamefile::Malformed("INST", "table past the chunk");
    read.state.instanceCount = body.U32(0);
    read.state.instances = body.Data() + 4;
    return true;
}

struct DebugChunkRow {
    uint32_t tag;
    DebugChunkReader read;
};

// The chunks of the debug file the runner reads; the others are passed over.
constexpr DebugChunkRow kDebugChunkRows[] = {
    {chunktag::kDBGI, &ReadDebugInfoChunk},
    {chunktag::kSCPT, &ReadDebugScriptsChunk},
    {chunktag::kINST, &ReadDebugInstancesChunk},
};

} // namespace

namespace {

// The zero-terminated text at an offset of the file; null when the offset is
// 0, outside the file or the text runs to its end unterminated.
const char* TextInFile(const uint8_t* data, size_t size, uint64_t offset) {
    if (offset == 0 || offset >= size) return nullptr;
    const void* nul = std::memchr(data + offset, 0, size - offset);
    return nul != nullptr ? reinterpret_cast<const char*>(data + offset) : nullptr;
}

// The source text of a code index through SCPT's table: the offset of a word
// that holds the text's offset, both checked against the file.
const char* ScriptSource(const uint8_t* data, size_t size, uint32_t index) {
    if (s_debug.scripts == nullptr || index >= s_debug.scriptCount) return nullptr;
    GameDataCursor file(const_cast<uint8_t*>(data), size);
    const auto table = static_cast<uint64_t>(s_debug.scripts - data);
    const uint64_t slot = table + uint64_t{index} * 4;
    if (!file.Has(slot, 4)) return nullptr;
    const uint32_t holder = file.U32(slot);
    if (holder == 0 || !file.Has(holder, 4)) return nullptr;
    return TextInFile(data, size, file.U32(holder));
}

} // namespace

void ReadDebugFile(uint8_t* data, size_t size) {
    s_debug.Reset();
    GameDataCursor file(data, data != nullptr ? size : 0);
    if (data == nullptr || !file.Has(0, 8) || uint64_t{file.U32(4)} + 8 != size) {
        DebugConsole->Output("Debug file ignored: unexpected size %u\n", static_cast<uint32_t>(size));
        // The file is still what the debugger is sent.
        DebugInfo_SetFile(data, data != nullptr ? size : 0);
        return;
    }
    DebugInfo_SetFile(data, size);
    DebugFileRead read{s_debug, {}, {}};
    // One log line per chunk: written through the buffer, flushed once.
    ConsoleBatchScope logBatch;
    WalkChunks(data, size, [&](const Chunk& chunk) {
        char tag[5];
        gamefile::TagText(chunk.tag, tag);
        DebugConsole->Output("Process Chunk: %s   %d\n", tag, static_cast<int32_t>(chunk.length));
        GameDataCursor body(chunk.body, chunk.length);
        for (const DebugChunkRow& row : kDebugChunkRows)
            if (row.tag == chunk.tag) return row.read(read, body);
        return true;
    });
    const std::vector<int32_t>& recordIndices = read.recordIndices;
    const std::vector<uint32_t>& recordOffsets = read.recordOffsets;
    // A record is a word table inside the debug file: its leading word count
    // is checked when it is read.
    s_debug.info.assign(std::max<size_t>(recordIndices.size(), s_debug.scriptCount),
                        CodeDebugInfo{nullptr, nullptr, 0});
    for (size_t i = 0; i < s_debug.info.size(); ++i)
        s_debug.info[i].source = ScriptSource(data, size, static_cast<uint32_t>(i));
    for (size_t i = 0; i < recordIndices.size(); ++i) {
        const int32_t record = recordIndices[i];
        if (record < 0 || static_cast<size_t>(record) >= recordOffsets.size()) continue;
        const uint32_t offset = recordOffsets[static_cast<size_t>(record)];
        if (offset == 0 || !file.Has(offset, 4)) continue;
        uint8_t* words = data + offset;
        if (reinterpret_cast<uintptr_t>(words) % alignof(uint32_t) != 0) continue;
        s_debug.info[i].words = reinterpret_cast<uint32_t*>(words);
        s_debug.info[i].wordsLength = static_cast<uint32_t>((size - offset) / 4);
    }
    GameData_SetDebugInfo(s_debug.info.data(), static_cast<int32_t>(s_debug.info.size()));
}

// ---------------------------------------------------------------------------
// One game run's load.

namespace {

// The code chunk's body, whose words the fix-ups rewrite; false when the
// chunk headers do not lead to one.
bool FindCodeChunk(const uint8_t* data, size_t size, uint64_t* offset, uint64_t* length) {
    GameDataCursor file(const_cast<uint8_t*>(data), size);
    for (uint64_t at = 8; file.Has(at, 8);) {
        const uint32_t tag = file.U32(at);
        const uint32_t bytes = file.U32(at + 4);
        if (!file.Has(at + 8, bytes)) return false;
        if (tag == chunktag::kCODE) {
            *offset = at + 8;
            *length = bytes;
            return true;
        }
        at += 8 + uint64_t{bytes};
    }
    return false;
}

// The game file's name with the extension after its last '.' replaced.
// "" when the file's name has no extension: no debug file is looked for.
std::string DebugFileName(const std::string& game) {
    const size_t slash = game.find_last_of('/');
    const size_t dot = game.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    return game.substr(0, dot) + ".vvdebug";
}

} // namespace

bool ReadGameFileBlock(const char* path, uint8_t** data, size_t* size) {
    // The scripts of an earlier load name texts inside its block.
    Script_Free();
    FreeGameData();
    *data = nullptr;
    *size = 0;
    const std::string name = path != nullptr ? path : "";

    // A missing debug file is no error: there is none. One that is there but
    // is no regular file (a folder, a FIFO, a device) fails the load.
    std::string error;
    GameFileBlock debug;
    const std::string debugName = DebugFileName(name);
    if (debugName.empty()) {
        // No extension to replace: no debug file.
    } else if (OpenGameFileBlock(debugName.c_str(), &debug, &error)) {
        ReadDebugFile(debug.data, debug.size);
        s_debug.block = debug;
    } else if (!error.empty()) {
        OutputStartupFailure("Debug file %s cannot be read: %s\n", debugName.c_str(), error.c_str());
        return false;
    }

    DebugConsole->Output("Reading File %s\n", name.c_str());
    const CompiledGameInfo* compiled = GetInstalledCompiledGame();
    if (compiled != nullptr && compiled->gameData != nullptr && compiled->gameDataSize > 0) {
        // The game module carries the game data: its block is read in place
        // and stays the module's (nothing is released at the end).
        *data = compiled->gameData;
        *size = static_cast<size_t>(compiled->gameDataSize);
    } else {
        GameFileBlock file;
        if (!OpenGameFileBlock(name.c_str(), &file, &error, &FindCodeChunk)) {
            if (!error.empty())
                OutputStartupFailure("Game file %s cannot be read: %s\n", name.c_str(), error.c_str());
            OutputStartupFailure("FAILED to load File %s\n", name.c_str());
            char message[4200];
            std::snprintf(message, sizeof message, "Unable to find game!!: %s", name.c_str());
            ShowStartupFailureMessage(message);
            return false;
        }
        s_ownedBlock = file;
        *data = file.data;
        *size = file.size;
    }
    DebugConsole->Output("Loaded File %s(%llu)\n", name.c_str(), static_cast<unsigned long long>(*size));
    return true;
}

bool LoadGameFile(const char* path) {
    uint8_t* data = nullptr;
    size_t size = 0;
    if (!ReadGameFileBlock(path, &data, &size)) return false;
    if (!ReadGameHeader(data, size) || !LoadGameChunks(data, size)) {
        OutputStartupFailure("Failed to load the game: %s\n", path != nullptr ? path : "");
        return false;
    }
    return true;
}

void FreeGameData() {
    // The scripts point into the block, so they go with it, and so do the
    // code objects made for them and for the global initialisation code.
    // The rooms go before the objects: a running room's instances are still
    // in their objects' instance lists.
    Script_Free();
    Tags_ResetState(); // the tag names point into the block
    FreeAllRooms();
    Camera_ResetState();
    FreeObjectTable();
    Path_Shutdown();
    MPGrid_Shutdown();
    TimeLine_Shutdown(); // the moments' events
    FreeAllFonts();      // the data fonts' glyphs and page entries lie in the block
    FreeAllSprites();
    FreeAllBackgrounds();
    // The textures after the tile sets that release theirs: the page entries,
    // embedded images and group names point into the block.
    TextureSlots_ResetState();
    TextureGroups_ResetState();
    FreeCodeEntries();
    s_debug.Reset();
    s_state.Reset();
    GameData_Reset();
    ReleaseGameFileBlock(&s_ownedBlock);
}
