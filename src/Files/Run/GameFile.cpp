// The game data file: reading it whole, the pre-pass and the main pass over
// its chunks, the header chunk, the lists the main pass keeps, the scripts
// chunk and the debug-information file.
#include "Files/Run/GameFile.h"

#include "Files/Code/Code_Prototype.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/GC.h"
#include "Files/Code/RValue.h"
#include "Files/Code/VVObject.h"
#include "Files/Code/VVObjectKinds.h"
#include "Files/Run/GameData.h"
#include "Files/Run/GameFileBlock.h"
#include "Files/Run/GameFileCursor.h"
#include "Files/Run/InitFunctions.h"
#include "Files/Run/Language.h"
#include "Files/Run/OptionsIni.h"
#include "Files/Run/RunErrors.h"
#include "Files/Run/RunServices.h"
#include "Files/Run/Script_Main.h"
#include "Platform/Console.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Packs four characters with the first in the lowest byte: "GEN8" becomes 0x384E4547. The
// parameter is an array of five, so a literal of another length does not compile, and being
// constexpr it can serve as a case label. TagText is the way back.
constexpr uint32_t Tag(const char (&text)[5]) {
    return static_cast<uint32_t>(static_cast<uint8_t>(text[0])) |
           static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[3])) << 24;
}

// What the main pass does with a chunk.
enum class ChunkAction {
    // ActionOf's answer for a tag missing from the table; the main pass then fails the load but
    // still walks the remaining chunks.
    Unknown,
    Header,      // GEN8 (and GEN7, GENL, read alike)
    Skip,        // read in the pre-pass, or not read at all
    Placeholder, // read by a subsystem that is not part of the runner yet
    Options,
    Languages,
    Scripts,
    GlobalScripts,
    GameEndScripts,
    Features,
    TexturePageEntries,
    Code,
    Functions,
    NineSlice,
};

struct ChunkKind {
    uint32_t tag;
    ChunkAction action;
};

// Every tag the main pass knows.
constexpr ChunkKind kChunkKinds[] = {
    {Tag("GEN8"), ChunkAction::Header},         {Tag("GEN7"), ChunkAction::Header},
    {Tag("GENL"), ChunkAction::Header},         {Tag("OPTN"), ChunkAction::Options},
    {Tag("LANG"), ChunkAction::Languages},      {Tag("EXTN"), ChunkAction::Skip},
    {Tag("SOND"), ChunkAction::Placeholder},    {Tag("AGRP"), ChunkAction::Placeholder},
    {Tag("SPRT"), ChunkAction::Placeholder},    {Tag("BGND"), ChunkAction::Placeholder},
    {Tag("PATH"), ChunkAction::Placeholder},    {Tag("SCPT"), ChunkAction::Scripts},
    {Tag("GLOB"), ChunkAction::GlobalScripts},  {Tag("SHDR"), ChunkAction::Placeholder},
    {Tag("FONT"), ChunkAction::Placeholder},    {Tag("TMLN"), ChunkAction::Placeholder},
    {Tag("OBJT"), ChunkAction::Placeholder},    {Tag("ROOM"), ChunkAction::Placeholder},
    {Tag("DAFL"), ChunkAction::Skip},           {Tag("TPAG"), ChunkAction::TexturePageEntries},
    {Tag("TXTR"), ChunkAction::Placeholder},    {Tag("CODE"), ChunkAction::Code},
    {Tag("VARI"), ChunkAction::Skip},           {Tag("FUNC"), ChunkAction::Functions},
    {Tag("STRG"), ChunkAction::Skip},           {Tag("AUDO"), ChunkAction::Placeholder},
    {Tag("EMBI"), ChunkAction::Placeholder},    {Tag("TGIN"), ChunkAction::Placeholder},
    {Tag("TAGS"), ChunkAction::Placeholder},    {Tag("SEQN"), ChunkAction::Placeholder},
    {Tag("ACRV"), ChunkAction::Placeholder},    {Tag("PSEM"), ChunkAction::Placeholder},
    {Tag("PSYS"), ChunkAction::Placeholder},    {Tag("FEDS"), ChunkAction::Placeholder},
    {Tag("QXEN"), ChunkAction::GameEndScripts}, {Tag("FEAT"), ChunkAction::Features},
    {Tag("NINE"), ChunkAction::NineSlice},      {Tag("HELP"), ChunkAction::Skip},
    {Tag("RASP"), ChunkAction::Skip},           {Tag("PSPS"), ChunkAction::Skip},
    {Tag("STAT"), ChunkAction::Skip},
};

// A linear search that runs once for each chunk with a body in the main pass. The table holds each
// tag once, so the order of its rows carries no meaning.
ChunkAction ActionOf(uint32_t tag) {
    for (const ChunkKind& kind : kChunkKinds)
        if (kind.tag == tag) return kind.action;
    return ChunkAction::Unknown;
}

// ---------------------------------------------------------------------------
// State of the loaded game.

GameHeader s_header;
// True from format version 15 on. Only the pre-pass sets it, and the main pass relies on it to
// decide whether old code must be converted.
bool s_currentLayout = false;
// Set by a CODE chunk with a body; an empty one is skipped by the walk and leaves this false.
bool s_hasCode = false;
// The block that file offsets count from. It is a borrowed pointer, whoever owns the memory;
// s_ownedBlock is the one that gets released.
uint8_t* s_blockBase = nullptr;
uint64_t s_blockSize = 0;
// The block LoadGameFile read or mapped (released by FreeGameData); blocks
// handed to the passes directly belong to their caller.
GameFileBlock s_ownedBlock;

// Copies of the offset tables (the block's words need not be aligned).
std::vector<uint32_t> s_codeOffsets;
// The storage of this vector and of the code offsets is handed to the game data by pointer and
// count, so changing either vector means setting those tables again.
std::vector<uint32_t> s_stringOffsets;
std::vector<int32_t> s_globalScripts;
std::vector<int32_t> s_gameEndScripts;
// Pointers as the cursor returned them, with no copy made here, so the list has to be emptied when
// its block goes away.
std::vector<const char*> s_features;
const uint8_t* s_texturePageEntries = nullptr;
const uint8_t* s_variablesBody = nullptr;
// Whole words only: a body of 30 bytes counts as 7.
uint32_t s_variablesWords = 0;

// The debug-information file.
GameFileBlock s_debugBlock;
// One entry for each index in the first table of DBGI; entries without a usable record hold null
// pointers and a count of 0.
std::vector<CodeDebugInfo> s_debugInfo;
const uint8_t* s_debugScripts = nullptr;
uint32_t s_debugScriptCount = 0;
const uint8_t* s_debugInstances = nullptr;
uint32_t s_debugInstanceCount = 0;

// Clears this file's own lists and nothing else. The callers must also reset the game data, which
// was given pointers into the offset vectors.
void ForgetTables() {
    s_header = GameHeader{};
    s_currentLayout = false;
    s_hasCode = false;
    s_codeOffsets.clear();
    s_stringOffsets.clear();
    s_globalScripts.clear();
    s_gameEndScripts.clear();
    s_features.clear();
    s_texturePageEntries = nullptr;
    s_variablesBody = nullptr;
    s_variablesWords = 0;
}

void ForgetDebugFile() {
    // The order matters: first the game data lets go of the table, then the table is cleared, and
    // last the block its entries point into is released.
    GameData_SetDebugInfo(nullptr, 0);
    s_debugInfo.clear();
    s_debugScripts = nullptr;
    s_debugScriptCount = 0;
    s_debugInstances = nullptr;
    s_debugInstanceCount = 0;
    ReleaseGameFileBlock(&s_debugBlock);
}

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
    // The first 8 bytes are the container's own tag and length. A chunk at 8 with length 12 has
    // its body at 16 and the next header at 28; the walk ends well only when a body stops exactly
    // at the end of the file. Offsets are 64-bit, so adding a large length cannot wrap.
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
        // Stopping early still returns true: the result speaks only of the container's shape. A
        // visitor that stops because of an error has to record it in a variable of its own.
        if (!visit(Chunk{tag, data + body, length})) return true;
        offset = body + length;
    }
    return true;
}

// A count followed by that many 32-bit words, copied out.
template <typename T>
bool ReadCountedWords(const Chunk& chunk, const char* tag, std::vector<T>* out) {
    GameDataCursor body(chunk.body, chunk.length);
    const uint32_t count = body.U32(0);
    // The count is tested before the resize, so a damaged one cannot ask for a huge allocation. It
    // is widened first: 0x40000000 times 4 would wrap to 0 in 32 bits and pass. A count of 3 needs
    // 16 bytes in all; bytes after the last word are ignored.
    if (!body.Ok() || !body.Has(4, uint64_t{count} * 4))
        return gamefile::Malformed(tag, "count past the chunk");
    out->resize(count);
    for (uint32_t i = 0; i < count; ++i)
        (*out)[i] = static_cast<T>(body.U32(4 + uint64_t{i} * 4));
    return true;
}

// Returns a copy, so the text does not depend on the block. The fallback hides a failed lookup
// from the result; callers have to ask the cursor's Ok to learn of it.
std::string TextOr(GameDataCursor& block, uint32_t offset, const char* fallback) {
    const char* text = block.Text(offset);
    return text != nullptr ? std::string(text) : std::string(fallback);
}

// ---------------------------------------------------------------------------
// The header chunk.

// The header fields the pre-pass reads.
bool ReadHeaderPrePass(const Chunk& chunk) {
    // Two cursors are needed: the fields stand at offsets within the chunk, while the texts they
    // name stand at offsets from the start of the file. Reads are not tested one by one; both
    // cursors are asked once at the end, and by then s_header may already be partly filled.
    GameDataCursor body(chunk.body, chunk.length);
    GameDataCursor block = gamefile::BlockCursor();
    s_header.quiet = body.U8(0);
    const int32_t v = body.U8(1);
    s_header.bytecodeVersion = v;
    const uint32_t config = body.U32(8);
    s_header.configName = config != 0 ? TextOr(block, config, "Default") : std::string("Default");
    s_header.gameId = body.S32(20);
    s_header.projectName = TextOr(block, body.U32(40), "");
    if (v >= 8) {
        s_header.windowWidth = body.S32(60);
        s_header.windowHeight = body.S32(64);
        s_header.infoFlags = body.U32(68);
    }
    if (v >= 10) {
        const uint32_t display = body.U32(100);
        // An offset of 0 means there is no display name, and the field keeps the empty state
        // ForgetTables gave it.
        if (display != 0) s_header.displayName = TextOr(block, display, "");
    }
    // The value is dropped, but the read makes the test below cover these bytes, so a header too
    // short for its version is rejected. The same holds for the two reads after the feature bits.
    if (v >= 11) (void)body.U64(104);
    // Before version 12 the header has no such field, and every bit counts as set.
    s_header.featureBits = v >= 12 ? body.U64(112) : ~uint64_t{0};
    if (v >= 13) (void)body.U32(120);
    if (v >= 14) (void)body.U32(124);
    if (!body.Ok() || !block.Ok()) return gamefile::Malformed("GEN8", "header fields past the chunk");
    // The layout is settled only once the fields have passed the test, and the global copy is kept
    // equal to it.
    s_currentLayout = v >= 15;
    g_VariableNewLayout = s_currentLayout;
    return true;
}

// Where the room order's count stands in the header, by format version.
uint32_t RoomOrderOffset(int32_t v) {
    // The room order follows the optional fields, so it moves as they are added. Version 10 puts 4
    // bytes at 100, version 11 puts 8 at 104, version 12 puts 8 at 112, and versions 13 and 14 put
    // 4 each at 120 and 124; the count therefore goes from 100 to 104, 112, 120, 124 and 128. A
    // new field in ReadHeaderPrePass needs a matching step here.
    if (v < 8) return 44;
    if (v <= 9) return 100;
    if (v == 10) return 104;
    if (v == 11) return 112;
    if (v == 12) return 120;
    if (v == 13) return 124;
    return 128;
}

// Reads the header a second time for what the pre-pass leaves out: the last ids, the room order
// and the game speed. It does not set the layout, which must come from ReadGameHeader before.
bool GEN8_Load(const Chunk& chunk) {
    GameDataCursor body(chunk.body, chunk.length);
    const int32_t v = body.U8(1);
    s_header.bytecodeVersion = v;
    s_header.lastInstanceId = body.S32(12);
    s_header.lastTileId = body.S32(16);
    s_header.gameId = body.S32(20);
    if (v >= 8) {
        s_header.windowWidth = body.S32(60);
        s_header.windowHeight = body.S32(64);
        s_header.infoFlags = body.U32(68);
    }
    const uint32_t order = RoomOrderOffset(v);
    const uint32_t rooms = body.U32(order);
    // Tested before the resize, with the count widened, for the same reasons as in
    // ReadCountedWords.
    if (!body.Ok() || !body.Has(uint64_t{order} + 4, uint64_t{rooms} * 4))
        return gamefile::Malformed("GEN8", "room order past the chunk");
    s_header.roomOrder.resize(rooms);
    for (uint32_t i = 0; i < rooms; ++i)
        s_header.roomOrder[i] = body.S32(uint64_t{order} + 4 + uint64_t{i} * 4);
    if (v >= 14) {
        // The speed stands behind the room list, so its place depends on the number of rooms. The
        // list starts at 132 and the speed follows 40 bytes after its end: with 3 rooms the list
        // ends at 144 and the speed is at 184, which is 172 + 12.
        const float speed = body.F32(172 + uint64_t{rooms} * 4);
        // Tested again because this read lies beyond the room order; the clock must not be given a
        // value from a failed read.
        if (!body.Ok()) return gamefile::Malformed("GEN8", "game speed past the chunk");
        s_header.gameSpeed = speed;
        g_GameClock.SetFPS(speed);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Chunks of the main pass kept by this file.

// Scripts: a count and that many offsets of {name, code index}; an offset of
// 0 leaves the entry empty.
bool SCPT_Load(const Chunk& chunk) {
    std::vector<uint32_t> records;
    if (!ReadCountedWords(chunk, "SCPT", &records)) return false;
    GameDataCursor block = gamefile::BlockCursor();
    for (const uint32_t record : records) {
        if (record == 0) {
            // The empty entry is added all the same, so the scripts after it keep their place in
            // the table.
            Script_Add(nullptr);
            continue;
        }
        // Two steps: the record's first word is itself an offset, and the name stands there. Both
        // offsets count from the start of the file, which is why the block's cursor is used and
        // not the chunk's.
        const char* name = block.Text(block.U32(record));
        const int32_t index = block.S32(uint64_t{record} + 4);
        // Tested before the script is made, so none is built from a bad name. Scripts added
        // earlier stay in the table until the next Script_Free.
        if (!block.Ok()) return gamefile::Malformed("SCPT", "script record outside the file");
        Script_Add(new CScript(name, index));
    }
    return true;
}

bool FEAT_Load(const Chunk& chunk) {
    std::vector<uint32_t> names;
    if (!ReadCountedWords(chunk, "FEAT", &names)) return false;
    GameDataCursor block = gamefile::BlockCursor();
    s_features.clear();
    for (const uint32_t name : names)
        s_features.push_back(block.Text(name));
    // One test after the loop covers every name; on failure the list keeps what was pushed, and
    // the false result ends the load.
    if (!block.Ok()) return gamefile::Malformed("FEAT", "feature name outside the file");
    return true;
}

} // namespace

void MakeGlobalObject() {
    // The global object is made once and kept: a later load finds it here and leaves it and its
    // contents alone.
    if (g_pGlobalObject != nullptr) return;
    g_pGlobalObject = VVObjectBase::Alloc(1, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    g_pRootContainer = new GCObjectContainer();
    g_pGlobalObject->AddObject("@@ObjectContainer@@", g_pRootContainer, 0);
    // The shared prototypes go into the root container, so they come after it.
    if (g_pObjectPrototype == nullptr) CreateObjectPrototypes();
    g_pGlobalObject->m_prototype = g_pObjectPrototype;
    // The barrier belongs to the store above it: the collector has to be told when an object is
    // given a reference to another one.
    GCWriteBarrier(g_pGlobalObject, g_pObjectPrototype);
    // Made only if it is still missing, like the object prototype above, so prototypes made
    // earlier are reused.
    if (g_pFunctionPrototype == nullptr)
        MakeSharedPrototype(&g_pFunctionPrototype, "[[Method]]", MethodToText);
    // Entered in the set of the same generation that LoadGameChunks selects just before it calls
    // this function; the two numbers have to agree.
    if (g_GC.enabled) g_GCGenerations[4].Remember(g_pGlobalObject);
}

// ---------------------------------------------------------------------------
// Helpers shared by the chunk readers.

GameDataCursor gamefile::BlockCursor() {
    // Each call gives a new cursor, so its Ok answers only for the caller's own reads. After
    // FreeGameData the base is null and the size 0, and no offset fits.
    return GameDataCursor(s_blockBase, s_blockSize);
}

// The result is false in every case, so a reader can report and fail in a single return statement.
bool gamefile::Malformed(const char* tag, const char* what) {
    OutputConsole->Output("Game data: chunk %s is malformed (%s)\n", tag, what);
    return false;
}

// The reverse of Tag, lowest byte first: 0x384E4547 gives "GEN8". The buffer needs five bytes, and
// a byte outside printable ASCII becomes '?', so a damaged tag cannot put control characters on
// the console.
void gamefile::TagText(uint32_t tag, char out[5]) {
    for (int i = 0; i < 4; ++i) {
        const char c = static_cast<char>((tag >> (8 * i)) & 0xFF);
        out[i] = c >= 0x20 && c < 0x7F ? c : '?';
    }
    out[4] = 0;
}

// ---------------------------------------------------------------------------
// Accessors.

const GameHeader& GetGameHeader() {
    // A reference to the one header, so what the caller sees changes with the next load and is
    // emptied by FreeGameData.
    return s_header;
}

bool GameFile_CurrentLayout() {
    return s_currentLayout;
}

bool GameFile_HasCode() {
    return s_hasCode;
}

int32_t GameFile_GlobalScriptCount() {
    return static_cast<int32_t>(s_globalScripts.size());
}

int32_t GameFile_GlobalScript(int32_t n) {
    // Any number outside the list, a negative one included, gives -1 instead of an access past the
    // vector.
    return n >= 0 && n < GameFile_GlobalScriptCount() ? s_globalScripts[static_cast<size_t>(n)] : -1;
}

int32_t GameFile_GameEndScriptCount() {
    return static_cast<int32_t>(s_gameEndScripts.size());
}

int32_t GameFile_GameEndScript(int32_t n) {
    return n >= 0 && n < GameFile_GameEndScriptCount() ? s_gameEndScripts[static_cast<size_t>(n)] : -1;
}

int32_t GameFile_FeatureCount() {
    return static_cast<int32_t>(s_features.size());
}

const char* GameFile_Feature(int32_t n) {
    return n >= 0 && n < GameFile_FeatureCount() ? s_features[static_cast<size_t>(n)] : nullptr;
}

// ---------------------------------------------------------------------------
// The pre-pass.

bool ReadGameHeader(uint8_t* data, size_t size) {
    // The debug information read before the game file stays installed.
    ForgetTables();
    // The vectors behind these two tables have just been cleared, so the game data must drop them
    // before anything can look up an entry.
    GameData_SetCodeEntries(nullptr, 0);
    GameData_SetStringTable(nullptr, 0);
    s_blockBase = data;
    // With no data the size is forced to 0, so the cursor has nothing it could read through the
    // null pointer.
    s_blockSize = data != nullptr ? size : 0;
    GameData_SetBlock(data, s_blockSize);

    GameDataCursor file(data, s_blockSize);
    // A file shorter than 8 bytes counts as length 0 instead of being read past its end, and then
    // fails the comparison below.
    const uint32_t formLength = file.Has(4, 4) ? file.U32(4) : 0;
    // The stored length leaves out the 8 bytes of the container header: a file of 1000 bytes must
    // hold 992 here. A file cut short is caught at this point, before any chunk is used.
    if (data == nullptr || uint64_t{formLength} + 8 != s_blockSize) {
        char message[256];
        std::snprintf(message, sizeof message,
                      "Error attempting to load wad file with unexpected size %d szFORM %d\n",
                      static_cast<int32_t>(s_blockSize), static_cast<int32_t>(formLength));
        BuildAndRaiseError(message, true, true);
        return false;
    }

    // Carries a reader's failure out of the walk, because WalkChunks also returns true when the
    // visitor stops it; the final result needs both.
    bool ok = true;
    const bool walked = WalkChunks(data, s_blockSize, [&](const Chunk& chunk) {
        if (chunk.length == 0) return true;
        switch (chunk.tag) {
        case Tag("STRG"):
            DebugConsole->Output("ID_STRG\n");
            ok = ReadCountedWords(chunk, "STRG", &s_stringOffsets);
            if (ok)
                GameData_SetStringTable(s_stringOffsets.data(), static_cast<int32_t>(s_stringOffsets.size()));
            break;
        case Tag("CODE"):
            DebugConsole->Output("Code_Load()\n");
            s_hasCode = true;
            ok = ReadCountedWords(chunk, "CODE", &s_codeOffsets);
            if (ok) GameData_SetCodeEntries(s_codeOffsets.data(), static_cast<int32_t>(s_codeOffsets.size()));
            break;
        case Tag("VARI"):
            DebugConsole->Output("VARI_Load()\n");
            s_variablesBody = chunk.body;
            s_variablesWords = chunk.length / 4;
            // A body too short for the tables is no error: the tables stay empty.
            if (!VARI_Load(chunk.body, chunk.length, data) && chunk.length >= 32) ok = false;
            break;
        case Tag("GEN7"):
        case Tag("GEN8"):
        case Tag("GENL"):
            DebugConsole->Output("Get Header Information\n");
            ok = ReadHeaderPrePass(chunk);
            if (ok) {
                DebugConsole->Output("InitQXLFunctions\n");
                // Runs inside the walk, right after the header fields are accepted, so the version
                // and the layout flag are already set at that time.
                InitQXLFunctions();
            }
            break;
        case Tag("EXTN"):
            // Extension packages join with the extension layer.
            break;
        default:
            break;
        }
        return ok;
    });
    return walked && ok;
}

// ---------------------------------------------------------------------------
// The main pass.

bool LoadGameChunks(uint8_t* data, size_t size) {
    DebugConsole->Output("initialise everything! %p, %u\n", static_cast<void*>(data),
                         static_cast<uint32_t>(size));
    // Empty the asset tables the runner has so far, then make the global
    // object while new objects belong to the oldest generation.
    Script_Free();
    // Everything created from here to the call at the end of this function belongs to generation
    // 4. Each path has to reach that call: a return added in between would leave later objects of
    // the game in that generation too.
    SetNewObjectGeneration(4);
    MakeGlobalObject();

    bool result = true;
    if (data == nullptr) {
        result = false;
    } else {
        GameDataCursor file(data, size);
        const uint32_t formLength = file.Has(4, 4) ? file.U32(4) : 0;
        if (uint64_t{formLength} + 8 == size && size > 8) {
            // Set again because a caller may hand a block to this pass directly; the readers'
            // BlockCursor depends on it.
            s_blockBase = data;
            s_blockSize = size;
            // Done before the walk because the file may have no OPTN chunk, or an empty one, and
            // nothing else in this pass would reset the options.
            OPTN_ResetOptions();
            const bool walked = WalkChunks(data, size, [&](const Chunk& chunk) {
                char tag[5];
                gamefile::TagText(chunk.tag, tag);
                DebugConsole->Output("Process Chunk: %s   %u  (%4.2fMB)\n", tag, chunk.length,
                                     static_cast<double>(chunk.length) / (1024.0 * 1024.0));
                if (chunk.length == 0) return true;
                bool ok = true;
                switch (ActionOf(chunk.tag)) {
                case ChunkAction::Unknown:
                    OutputConsole->Output("unknown Chunk %s:%d\n", tag, static_cast<int32_t>(chunk.tag));
                    // Here ok stays true, so the walk goes on and reports further unknown chunks,
                    // while the load as a whole still fails.
                    result = false;
                    break;
                case ChunkAction::Header:
                    ok = GEN8_Load(chunk);
                    break;
                case ChunkAction::Options:
                    // A layout the reader does not know is no error; a
                    // malformed body is.
                    if (!OPTN_Load(chunk.body, chunk.length, data) && OPTN_WasMalformed()) ok = false;
                    break;
                case ChunkAction::Languages:
                    ok = LANG_Load(chunk.body, chunk.length, data);
                    break;
                case ChunkAction::Scripts:
                    ok = SCPT_Load(chunk);
                    break;
                case ChunkAction::GlobalScripts:
                    ok = ReadCountedWords(chunk, "GLOB", &s_globalScripts);
                    break;
                case ChunkAction::GameEndScripts:
                    ok = ReadCountedWords(chunk, "QXEN", &s_gameEndScripts);
                    break;
                case ChunkAction::Features:
                    ok = FEAT_Load(chunk);
                    break;
                case ChunkAction::TexturePageEntries:
                    // Only the address is kept; no entry is read or checked in this pass.
                    s_texturePageEntries = chunk.body;
                    break;
                case ChunkAction::Code:
                    // Needs the layout flag from the pre-pass: for versions below 15 the old code
                    // is converted before it is used, and from 15 on the body is left alone.
                    if (!s_currentLayout) ok = gamefile::ConvertOldCode(chunk.body, chunk.length);
                    break;
                case ChunkAction::Functions:
                    ok = FUNC_Load(chunk.body, chunk.length, data);
                    break;
                case ChunkAction::NineSlice:
                    OutputConsole->Output("Nine-slice resource type not handled yet\n");
                    break;
                case ChunkAction::Skip:
                case ChunkAction::Placeholder:
                    break;
                }
                // A malformed chunk or an unresolved name ends the load.
                if (!ok) result = false;
                return ok;
            });
            // Catches a chunk header or body that does not fit, which the visitor never gets to
            // see.
            if (!walked) result = false;
        }
    }
    // New objects go back to the youngest generation, after success and failure alike.
    SetNewObjectGeneration(0);
    return result;
}

// ---------------------------------------------------------------------------
// The debug-information file.

void ReadDebugFile(uint8_t* data, size_t size) {
    // The old debug information goes first, so a file that is then refused leaves none installed.
    ForgetDebugFile();
    GameDataCursor file(data, data != nullptr ? size : 0);
    // The tests depend on their order: the length word is read only once the first 8 bytes are
    // known to be there. A wrong size is no failure of the load, and the file is simply left out.
    if (data == nullptr || !file.Has(0, 8) || uint64_t{file.U32(4)} + 8 != size) {
        DebugConsole->Output("Debug file ignored: unexpected size %u\n", static_cast<uint32_t>(size));
        return;
    }
    // Filled during the walk and joined after it, since a record can lie anywhere in the file and
    // not just in the DBGI chunk.
    std::vector<int32_t> recordIndices;
    std::vector<uint32_t> recordOffsets;
    WalkChunks(data, size, [&](const Chunk& chunk) {
        char tag[5];
        gamefile::TagText(chunk.tag, tag);
        DebugConsole->Output("Process Chunk: %s   %d\n", tag, static_cast<int32_t>(chunk.length));
        GameDataCursor body(chunk.body, chunk.length);
        if (chunk.tag == Tag("DBGI")) {
            const uint32_t n = body.U32(0);
            // The chunk is a count n, n indices, a count m and m offsets. The extra 4 bytes in
            // this test are the second count: with n = 2 the indices stand at 4 and 8, m at 12 and
            // the offsets from 16.
            if (!body.Ok() || !body.Has(4, uint64_t{n} * 4 + 4))
                return gamefile::Malformed("DBGI", "table past the chunk");
            const uint64_t second = 4 + uint64_t{n} * 4;
            const uint32_t m = body.U32(second);
            if (!body.Has(second + 4, uint64_t{m} * 4))
                return gamefile::Malformed("DBGI", "table past the chunk");
            // Both tables are resized only after both have passed their tests, so a malformed
            // chunk leaves them as they were.
            recordIndices.resize(n);
            recordOffsets.resize(m);
            for (uint32_t i = 0; i < n; ++i)
                recordIndices[i] = body.S32(4 + uint64_t{i} * 4);
            for (uint32_t i = 0; i < m; ++i)
                recordOffsets[i] = body.U32(second + 4 + uint64_t{i} * 4);
        } else if (chunk.tag == Tag("SCPT") && chunk.length >= 4) {
            s_debugScriptCount = body.U32(0);
            s_debugScripts = chunk.body + 4;
        } else if (chunk.tag == Tag("INST") && chunk.length >= 4) {
            s_debugInstanceCount = body.U32(0);
            s_debugInstances = chunk.body + 4;
        }
        return true;
    });
    // A record is a word table inside the debug file: its leading word count
    // is checked when it is read.
    s_debugInfo.assign(recordIndices.size(), CodeDebugInfo{nullptr, nullptr, 0});
    for (size_t i = 0; i < recordIndices.size(); ++i) {
        const int32_t record = recordIndices[i];
        // The index leads into the offset table, and a negative one means no record. With indices
        // {1, -1} and offsets {64, 128}, entry 0 gets the words at 128 and entry 1 stays empty.
        if (record < 0 || static_cast<size_t>(record) >= recordOffsets.size()) continue;
        const uint32_t offset = recordOffsets[static_cast<size_t>(record)];
        if (offset == 0 || !file.Has(offset, 4)) continue;
        uint8_t* words = data + offset;
        // The words are used through a uint32_t pointer, and that needs an aligned address; a
        // record that is not aligned is left out.
        if (reinterpret_cast<uintptr_t>(words) % alignof(uint32_t) != 0) continue;
        // The count is the room left up to the end of the file in whole words, the upper limit for
        // the record's own count: in a file of 1000 bytes, offset 904 leaves 24.
        s_debugInfo[i] = CodeDebugInfo{nullptr, reinterpret_cast<uint32_t*>(words),
                                       static_cast<uint32_t>((size - offset) / 4)};
    }
    // Hands over the vector's own storage, so s_debugInfo must not grow or shrink while it is
    // installed.
    GameData_SetDebugInfo(s_debugInfo.data(), static_cast<int32_t>(s_debugInfo.size()));
}

// ---------------------------------------------------------------------------
// One game run's load.

namespace {

// The code chunk's body, whose words the fix-ups rewrite; false when the
// chunk headers do not lead to one.
bool FindCodeChunk(const uint8_t* data, size_t size, uint64_t* offset, uint64_t* length) {
    // The cast is only there because the cursor takes a writable pointer; this function writes
    // nothing.
    GameDataCursor file(const_cast<uint8_t*>(data), size);
    // Walks as WalkChunks does but prints nothing and just answers false; a damaged header is left
    // for the later passes to report.
    for (uint64_t at = 8; file.Has(at, 8);) {
        const uint32_t tag = file.U32(at);
        const uint32_t bytes = file.U32(at + 4);
        if (!file.Has(at + 8, bytes)) return false;
        if (tag == Tag("CODE")) {
            *offset = at + 8;
            *length = bytes;
            // The first CODE chunk ends the search, even when its body is empty.
            return true;
        }
        at += 8 + uint64_t{bytes};
    }
    return false;
}

// The game file's name with the extension after its last '.' replaced.
std::string DebugFileName(const std::string& game) {
    // A dot counts only after the last slash. "games/data.bin" gives "games/data.vvdebug", while
    // "games/v1.2/data" keeps its whole name and gives "games/v1.2/data.vvdebug".
    const size_t slash = game.find_last_of('/');
    const size_t dot = game.find_last_of('.');
    const std::string stem =
        dot != std::string::npos && (slash == std::string::npos || dot > slash) ? game.substr(0, dot) : game;
    return stem + ".vvdebug";
}

} // namespace

bool LoadGameFile(const char* path) {
    // The scripts of an earlier load name texts inside its block.
    Script_Free();
    // Releases the block of the earlier load, so after this no pointer into it may be in use, even
    // if the new file cannot be opened.
    FreeGameData();
    const std::string name = path != nullptr ? path : "";

    // A debug file that cannot be read is no error: there is none.
    std::string error;
    GameFileBlock debug;
    // Read before the game file; ReadGameHeader clears its own tables but leaves the debug
    // information in place.
    if (OpenGameFileBlock(DebugFileName(name).c_str(), &debug, &error)) {
        ReadDebugFile(debug.data, debug.size);
        // Taken over only after the read: ReadDebugFile begins with ForgetDebugFile, which
        // releases whatever s_debugBlock holds. The block is kept even if its content was ignored,
        // and is released with the next ForgetDebugFile.
        s_debugBlock = debug;
    }

    DebugConsole->Output("Reading File %s\n", name.c_str());
    GameFileBlock file;
    // FindCodeChunk goes along so that the opener can locate the one part of the file whose words
    // are rewritten later.
    if (!OpenGameFileBlock(name.c_str(), &file, &error, &FindCodeChunk)) {
        if (!error.empty())
            OutputConsole->Output("Game file %s cannot be read: %s\n", name.c_str(), error.c_str());
        OutputConsole->Output("FAILED to load File %s\n", name.c_str());
        char message[4200];
        // snprintf cuts a path too long for the buffer and still ends the text with a zero.
        std::snprintf(message, sizeof message, "Unable to find game!!: %s", name.c_str());
        ShowMessageBoxUtf8(message);
        return false;
    }
    DebugConsole->Output("Loaded File %s(%d)\n", name.c_str(), static_cast<int32_t>(file.size));
    // Ownership is taken before the passes run, so when one of them fails the block is still
    // released by the next FreeGameData.
    s_ownedBlock = file;

    // The pre-pass has to come first: the main pass takes the layout from it, and it is the
    // pre-pass that reads the string, variable and code tables.
    if (!ReadGameHeader(file.data, file.size)) return false;
    if (!LoadGameChunks(file.data, file.size)) {
        OutputConsole->Output("Failed to load the game\n");
        return false;
    }
    return true;
}

void FreeGameData() {
    // The scripts point into the block, so they go with it.
    Script_Free();
    ForgetDebugFile();
    ForgetTables();
    GameData_Reset();
    s_blockBase = nullptr;
    s_blockSize = 0;
    // Last of all, because the scripts, the lists and the game data cleared above can point into
    // this block.
    ReleaseGameFileBlock(&s_ownedBlock);
}

// ---------------------------------------------------------------------------
// Asset references.

bool MakeAssetReference(const char* name, RValue* out) {
    // Kind 5, scripts: the asset tables of the other kinds join the lookup as
    // they are built.
    constexpr uint64_t kScriptKind = 5;
    // Looked up before the old value of out is released, so the name may even be text that this
    // value holds.
    const int32_t script = name != nullptr ? Script_FindIndexByName(name) : -1;
    // The old value may be counted; overwriting it without this would lose its reference.
    out->ReleaseIfCounted();
    out->flags = 0;
    if (script < 0) {
        out->kind = VALUE_REAL;
        // An unknown or null name still leaves a proper value in out, the number -1, besides the
        // false result.
        out->val = -1.0;
        return false;
    }
    out->kind = VALUE_REF;
    // The upper half holds the kind with its marker bit, the lower half the index: script 7 gives
    // 0x0100000500000007. kScriptKind is 64 bits wide, which makes the sum wide enough for the
    // shift by 32.
    out->v64 = static_cast<int64_t>(((0x1000000u + kScriptKind) << 32) | static_cast<uint32_t>(script));
    return true;
}
