// Helpers shared by the chunk readers.
#include "GameData/GameFileChunk.h"

#include "Platform/Console.h"

bool gamefile::Malformed(const char* tag, const char* what) {
    OutputConsole->Output("Game data: chunk %s is malformed (%s)\n", tag, what);
    return false;
}

void gamefile::TagText(uint32_t tag, char out[5]) {
    for (int i = 0; i < 4; ++i) {
        // The lowest byte is the tag's first character, so the word 0x4D524F46 gives FORM; 0x20 to
        // 0x7E counts as printable.
        const char c = static_cast<char>((tag >> (8 * i)) & 0xFF);
        out[i] = c >= 0x20 && c < 0x7F ? c : '?';
    }
    out[4] = 0;
}
