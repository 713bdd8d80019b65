// The font table and the reader of the font chunk.
//
// The table is two parallel arrays of one capacity (fonts and their owned
// names; both null for an empty slot) and a count of slots in use. Run-time
// additions append, growing by 5 slots; deleting empties a slot for good, so
// the indices of other fonts never change.
#include "Text/FontMain.h"

#include "Core/RValue.h"
#include "Graphics/GraphicsBatch.h"
#include "Platform/MemoryManager.h"
#include "Text/FontClass.h"
#include "Text/FontInternal.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr int32_t kGrowth = 5;
constexpr int32_t kDefaultTexturePageSize = 1024;

CFontQX** g_fonts = nullptr;
char** g_fontNames = nullptr;
int32_t g_fontCount = 0;
int32_t g_fontCapacity = 0;
// Fonts made by font_add are anti-aliased unless the game says otherwise.
bool g_addAntialias = true;
int32_t g_texturePageSize = kDefaultTexturePageSize;

void EmptyTable() {
    for (int32_t i = 0; i < g_fontCount; ++i) {
        delete g_fonts[i];
        MEMORY_FREE(g_fontNames[i]);
    }
    MEMORY_FREE(g_fonts);
    MEMORY_FREE(g_fontNames);
    g_fonts = nullptr;
    g_fontNames = nullptr;
    g_fontCount = 0;
    g_fontCapacity = 0;
}

void Reserve(int32_t capacity) {
    g_fonts = static_cast<CFontQX**>(MEMORY_REALLOC(g_fonts, sizeof(CFontQX*) * capacity));
    g_fontNames = static_cast<char**>(MEMORY_REALLOC(g_fontNames, sizeof(char*) * capacity));
    for (int32_t i = g_fontCapacity; i < capacity; ++i) {
        g_fonts[i] = nullptr;
        g_fontNames[i] = nullptr;
    }
    g_fontCapacity = capacity;
}

// Puts a new font in a new last slot named after its index; a font that is
// not valid is destroyed and the table left as it was.
int32_t AddFont(CFontQX* font) {
    if (!font->IsValid()) {
        delete font;
        return -1;
    }
    if (g_fontCount >= g_fontCapacity) Reserve(g_fontCapacity + kGrowth);
    const int32_t index = g_fontCount++;
    g_fonts[index] = font;
    char name[256];
    std::snprintf(name, sizeof name, "__newfont%d", index);
    g_fontNames[index] = DuplicateString(name);
    return index;
}

// Replaces the slot's font by `font` when it is valid (the name stays).
bool ReplaceFont(int32_t index, CFontQX* font) {
    if (index < 0 || index >= g_fontCount || !font->IsValid()) {
        delete font;
        return false;
    }
    delete g_fonts[index];
    g_fonts[index] = font;
    return true;
}

} // namespace

const ChunkRow kFontsChunk{chunktag::kFONT, nullptr, [](const GameFileLoad& load, GameDataCursor& body) {
                               GameDataCursor block = load.Block();
                               return ReadFONTChunk(body, block, load.facts.header.bytecodeVersion);
                           }};

bool ReadFONTChunk(GameDataCursor& body, GameDataCursor& block, int32_t bytecodeVersion) {
    InitialiseFonts();
    std::vector<uint32_t> offsets;
    if (!gamefile::ReadCountedWords(body, "FONT", &offsets)) return false;
    const int32_t count = static_cast<int32_t>(offsets.size());
    if (count < 0) return gamefile::Malformed("FONT", "too many fonts");
    if (count > 0) Reserve(count);
    g_fontCount = count;
    for (int32_t i = 0; i < count; ++i) {
        if (offsets[i] == 0) continue;
        auto* font = new CFontQX();
        if (!font->LoadFromChunk(block, offsets[i], bytecodeVersion)) {
            delete font;
            return gamefile::Malformed("FONT", "font record past the file");
        }
        g_fonts[i] = font;
        const char* name = block.Text(block.U32(offsets[i]));
        g_fontNames[i] = DuplicateString(name != nullptr ? name : "");
    }
    return true;
}

CFontQX* LookupFont(int32_t index) {
    if (index < 0 || index >= g_fontCount) return nullptr;
    return g_fonts[index];
}

bool IsFontIndexValid(int32_t index) {
    return LookupFont(index) != nullptr;
}

int32_t GetFontCount() {
    return g_fontCount;
}

const char* GetFontName(int32_t index) {
    if (LookupFont(index) == nullptr || g_fontNames[index] == nullptr) return "<undefined>";
    return g_fontNames[index];
}

int32_t FindFontByName(const char* name) {
    if (name == nullptr) return -1;
    for (int32_t i = 0; i < g_fontCount; ++i)
        if (g_fonts[i] != nullptr && g_fontNames[i] != nullptr && std::strcmp(g_fontNames[i], name) == 0)
            return i;
    return -1;
}

void CollectFontIndices(std::vector<int32_t>* out) {
    for (int32_t i = 0; i < g_fontCount; ++i)
        if (g_fonts[i] != nullptr) out->push_back(i);
}

int32_t AddFontFromFile(const char* fileName, float size, bool bold, bool italic, int32_t first,
                        int32_t last) {
    return AddFont(new CFontQX(fileName, size, bold, italic, first, last));
}

int32_t AddSpriteFont(int32_t sprite, int32_t first, bool proportional, int32_t separation) {
    return AddFont(new CFontQX(sprite, font_internal::ConsecutiveCharacters(sprite, first).c_str(),
                               proportional, separation));
}

int32_t AddSpriteFontExt(int32_t sprite, const char* characters, bool proportional, int32_t separation) {
    return AddFont(new CFontQX(sprite, characters != nullptr ? characters : "", proportional, separation));
}

bool ReplaceFontWithSprite(int32_t index, int32_t sprite, int32_t first, bool proportional,
                           int32_t separation) {
    if (index < 0 || index >= g_fontCount) return false;
    return ReplaceFont(index, new CFontQX(sprite, font_internal::ConsecutiveCharacters(sprite, first).c_str(),
                                          proportional, separation));
}

bool ReplaceFontWithSpriteExt(int32_t index, int32_t sprite, const char* characters, bool proportional,
                              int32_t separation) {
    if (index < 0 || index >= g_fontCount) return false;
    return ReplaceFont(
        index, new CFontQX(sprite, characters != nullptr ? characters : "", proportional, separation));
}

bool DeleteFont(int32_t index) {
    if (LookupFont(index) == nullptr) return false;
    // Quads already batched may sample the font's own texture.
    if (g_fonts[index]->textureId >= 0) FlushBatch();
    delete g_fonts[index];
    g_fonts[index] = nullptr;
    MEMORY_FREE(g_fontNames[index]);
    g_fontNames[index] = nullptr;
    return true;
}

void FreeAllFonts() {
    for (int32_t i = 0; i < g_fontCount; ++i)
        if (g_fonts[i] != nullptr) g_fonts[i]->ReleaseTexture();
    EmptyTable();
    // The texture slots go with the game data; the built-in font is made
    // again (with a new texture) on next need.
    font_internal::FreeBuiltinFont();
}

void SetFontAddAntialias(bool on) {
    g_addAntialias = on;
}
bool GetFontAddAntialias() {
    return g_addAntialias;
}
void SetFontTexturePageSize(int32_t side) {
    g_texturePageSize = side;
}
int32_t GetFontTexturePageSize() {
    return g_texturePageSize;
}

int64_t GetFontFrameNumber() {
    return static_cast<int64_t>(g_Batch.frameNumber);
}

void InitialiseFonts() {
    font_internal::FreeTypeLibrary();
    font_internal::ResetSdfState();
    EmptyTable();
}

void Fonts_ResetState() {
    EmptyTable();
    font_internal::FreeBuiltinFont();
    font_internal::ResetSdfState();
    g_addAntialias = true;
    g_texturePageSize = kDefaultTexturePageSize;
}

const RunStateRow kFontsRunState{"fonts", nullptr, &Fonts_ResetState};
