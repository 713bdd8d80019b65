// The chunks of the main pass that list code entries and names: the scripts
// (SCPT), the global initialisation and game-end code lists (GLOB, QXEN) and
// the feature names (FEAT), with the accessors of the lists they keep.
#include "Core/RuntimeOptions.h"
#include "Core/ScriptMain.h"
#include "Run/GameFile.h"
#include "Run/GameFileChunkRows.h"
#include "Run/GameFileState.h"

namespace {

// Scripts: a count and that many offsets of {name, code index}; an offset of
// 0 leaves the entry empty. Without code objects (bytecode data that has no
// code chunk) the second word is the offset of a text instead. The compiled
// game's own scripts follow the chunk's.
bool ReadScripts(const GameFileLoad& load, GameDataCursor& body) {
    std::vector<uint32_t> records;
    if (!gamefile::ReadCountedWords(body, "SCPT", &records)) return false;
    const bool codeKept = g_CompiledCode || GameFile_HasCode();
    Script_Reserve(static_cast<int32_t>(records.size()) + GetCompiledScriptCount());
    GameDataCursor block = load.Block();
    for (const uint32_t record : records) {
        if (record == 0) {
            Script_Add(nullptr);
            continue;
        }
        const char* name = block.Text(block.U32(record));
        const int32_t index = block.S32(uint64_t{record} + 4);
        const char* indexText = codeKept ? nullptr : block.Text(static_cast<uint32_t>(index));
        if (!block.Ok()) return gamefile::Malformed("SCPT", "script record outside the file");
        CScript* script = new CScript(nullptr, 0);
        script->LoadFromChunk(name, index, indexText);
        Script_Add(script);
    }
    const CompiledScriptEntry* compiled = GetCompiledScriptList();
    for (int32_t j = 0; j < GetCompiledScriptCount(); ++j) {
        CScript* script = new CScript(compiled[j].name, compiled[j].index);
        script->m_tag = compiled[j].tag;
        Script_Add(script);
    }
    return true;
}

bool ReadGlobalScripts(const GameFileLoad& load, GameDataCursor& body) {
    return gamefile::ReadCountedWords(body, "GLOB", &load.state.globalScripts);
}

bool ReadGameEndScripts(const GameFileLoad& load, GameDataCursor& body) {
    return gamefile::ReadCountedWords(body, "QXEN", &load.state.gameEndScripts);
}

bool ReadFeatures(const GameFileLoad& load, GameDataCursor& body) {
    std::vector<uint32_t> names;
    if (!gamefile::ReadCountedWords(body, "FEAT", &names)) return false;
    GameDataCursor block = load.Block();
    std::vector<const char*>& features = load.state.features;
    features.clear();
    for (const uint32_t name : names)
        features.push_back(block.Text(name));
    if (!block.Ok()) return gamefile::Malformed("FEAT", "feature name outside the file");
    return true;
}

} // namespace

const ChunkRow kScriptsChunk{chunktag::kSCPT, nullptr, &ReadScripts};
const ChunkRow kGlobalScriptsChunk{chunktag::kGLOB, nullptr, &ReadGlobalScripts};
const ChunkRow kGameEndScriptsChunk{chunktag::kQXEN, nullptr, &ReadGameEndScripts};
const ChunkRow kFeaturesChunk{chunktag::kFEAT, nullptr, &ReadFeatures};

// ---------------------------------------------------------------------------
// Accessors.

int32_t GameFile_GlobalScriptCount() {
    return static_cast<int32_t>(GameFile_State().globalScripts.size());
}

int32_t GameFile_GlobalScript(int32_t n) {
    return n >= 0 && n < GameFile_GlobalScriptCount() ? GameFile_State().globalScripts[static_cast<size_t>(n)]
                                                      : -1;
}

int32_t GameFile_GameEndScriptCount() {
    return static_cast<int32_t>(GameFile_State().gameEndScripts.size());
}

int32_t GameFile_GameEndScript(int32_t n) {
    return n >= 0 && n < GameFile_GameEndScriptCount()
               ? GameFile_State().gameEndScripts[static_cast<size_t>(n)]
               : -1;
}

int32_t GameFile_FeatureCount() {
    return static_cast<int32_t>(GameFile_State().features.size());
}

const char* GameFile_Feature(int32_t n) {
    return n >= 0 && n < GameFile_FeatureCount() ? GameFile_State().features[static_cast<size_t>(n)]
                                                 : nullptr;
}
