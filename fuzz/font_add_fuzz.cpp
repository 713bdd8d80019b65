// Fuzz target: run-time fonts made from mutated font files. The system's
// DejaVu Sans file is read once; each input is a list of edits to a copy of
// it: a 32-bit little-endian length to cut the copy to (when shorter), then
// records of a 32-bit offset (taken modulo the length) and a byte written
// there. The edited bytes are loaded as a run-time font and, when FreeType
// takes them, printable glyphs are rendered into the glyph cache, plain and
// as distance fields.
#include "FuzzSupport.h"
#include "Graphics/GraphicsTextureSlots.h"
#include "Storage/GameFiles.h"
#include "Text/FontClass.h"
#include "Text/FontMain.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr const char* kFontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

const std::vector<uint8_t>& Original() {
    static const std::vector<uint8_t> bytes = [] {
        int32_t size = 0;
        uint8_t* data = LoadWholeFile(kFontFile, &size);
        std::vector<uint8_t> copy;
        if (data != nullptr) copy.assign(data, data + size);
        MEMORY_FREE(data);
        return copy;
    }();
    return bytes;
}

uint32_t Word(const uint8_t* at) {
    uint32_t v;
    std::memcpy(&v, at, 4);
    return v;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_support::SetupOnce(true);
    const std::vector<uint8_t>& original = Original();
    if (original.empty() || size < 4) return 0;
    uint32_t length = Word(data);
    if (length == 0 || length > original.size()) length = static_cast<uint32_t>(original.size());
    auto* bytes = static_cast<uint8_t*>(MEMORY_ALLOC(length));
    std::memcpy(bytes, original.data(), length);
    for (size_t at = 4; at + 5 <= size; at += 5)
        bytes[Word(data + at) % length] = data[at + 4];

    auto* font = new CFontQX();
    font->faceName = static_cast<char*>(MEMORY_ALLOC(5));
    std::memcpy(font->faceName, "fuzz", 5);
    font->size = 12.0f;
    font->firstChar = 32;
    font->lastChar = 127;
    font->LoadFreeTypeBytes(bytes, static_cast<int32_t>(length));
    if (font->IsValid()) {
        for (const bool sdf : {false, true}) {
            font->SetSdfEnabled(sdf);
            for (uint32_t c = 32; c < 127; c += 7)
                (void)font->FindGlyph(c, true);
        }
    }
    delete font;
    TextureSlots_ResetState(); // the slot table itself
    return 0;
}
