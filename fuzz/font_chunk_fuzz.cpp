// Fuzz target: the font chunk reader. The input is the whole game data
// block and, from its first word on, the chunk's body too (count, record
// offsets into the block); its first byte's low bit picks the record layout
// (set: version 17). Each font read is then looked up and measured. No read
// may leave the input's bytes.
#include "FuzzSupport.h"
#include "GameData/GameFileCursor.h"
#include "Text/FontClass.h"
#include "Text/FontMain.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_support::SetupOnce(true);
    auto* bytes = static_cast<uint8_t*>(std::malloc(size != 0 ? size : 1));
    if (size != 0) std::memcpy(bytes, data, size);
    GameDataCursor body(bytes, size);
    GameDataCursor block(bytes, size);
    const int32_t version = size > 0 && (bytes[0] & 1) != 0 ? 17 : 16;
    if (ReadFONTChunk(body, block, version)) {
        static const uint32_t kText[] = {'A', 'V', 0x25AF, 0x4E00, 0};
        for (int32_t i = 0; i < GetFontCount(); ++i) {
            CFontQX* font = LookupFont(i);
            if (font == nullptr) continue;
            (void)font->GetStringWidth(kText, 1.0f);
            const FontGlyph* previous = nullptr;
            for (const uint32_t* at = kText; *at != 0; ++at) {
                const FontGlyph* glyph = font->FindGlyph(*at, true);
                if (previous != nullptr) (void)FindKerningAmount(font, previous->codePoint, glyph);
                previous = glyph;
            }
        }
    }
    Fonts_ResetState();
    std::free(bytes);
    return 0;
}
