// Fuzz target: the sound chunk readers and the audio group file reader. The
// input is the whole game data block and, from its first word on, each
// chunk's body too (count, entry offsets into the block, the records, names
// and data blocks they point at); the same bytes are then loaded as the file
// of audio group 1. No read may leave the input's bytes.
#include "FuzzSupport.h"
#include "Libraries/Audio/VVAL.h"
#include "Run/GameFileState.h"
#include "Sound/AudioChunks.h"
#include "Sound/AudioInterface.h"
#include "Storage/GameBundle.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// A folder of this process's own to hold the group file, removed at exit.
char g_folder[] = "/tmp/sound_chunks_fuzz_XXXXXX";

const char* BundleFolder() {
    static const bool made = [] {
        if (mkdtemp(g_folder) == nullptr) return false;
        std::atexit([] { rmdir(g_folder); });
        return true;
    }();
    return made ? g_folder : "/tmp";
}

void LoadAsGroupFile(const uint8_t* data, size_t size) {
    const std::string path = std::string(BundleFolder()) + "/audiogroup1.dat";
    if (FILE* file = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, file);
        std::fclose(file);
    }
    SetGameBundleDirectory(BundleFolder());
    int32_t id = 0;
    VVAL_GroupCreate("main", &id);
    VVAL_GroupCreate("fuzz", &id);
    const VVALAssetDescriptor sound = {"s", nullptr, 101, 1.0f, 1, 0, -1.0f};
    VVAL_AddAsset(&sound, &id);
    VVAL_Init();
    Audio_SetInitialised(true);
    Audio_GroupLoad(1);
    Audio_SetInitialised(false);
    VVAL_Quit();
    FreeReleasedAudioGroupFiles();
    std::remove(path.c_str());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_support::SetupOnce(true);
    VVAL_SetNoAudio(true);
    auto* bytes = static_cast<uint8_t*>(std::malloc(size != 0 ? size : 1));
    if (size != 0) std::memcpy(bytes, data, size);
    GameFileState state;
    const GameFileLoad load{bytes, size, state, state};
    for (const ChunkRow* row : {&kAudioGroupsChunk, &kSoundsChunk, &kAudioDataChunk}) {
        GameDataCursor body(bytes, size);
        (void)row->mainPass(load, body);
    }
    // Whatever registered, the library starts, prepares group 0 and stops.
    VVAL_Init();
    VVAL_Quit();
    LoadAsGroupFile(bytes, size);
    std::free(bytes);
    return 0;
}
