// Run-time fonts: a font file loaded through FreeType.
//
// The glyph table is built from the face's metrics when the font is made;
// glyph images are rendered later, on first draw, into the glyph cache
// (FontGlyphCache.cpp). The file is found in the save area, then the
// bundle, then among the system's fonts by base name only. FreeType is
// started once per process; its distance-field spread is global, so the
// spread last set is remembered and changed only when a font needs another.
#include "Core/Error.h"
#include "Core/RValue.h"
#include "Graphics/GraphicsTextureSlots.h"
#include "Graphics/Surfaces.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Storage/GameFiles.h"
#include "Text/FontClass.h"
#include "Text/FontInternal.h"
#include "Text/FontMain.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MODULE_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace {

// FreeType's own default spread, kept when it cannot be read.
constexpr int32_t kDefaultSpread = 8;
// Where system fonts are looked for (by base name, anywhere below).
constexpr const char* kSystemFontFolder = "/usr/share/fonts";
// Kerning lists start with this many pairs and double while being built.
constexpr size_t kInitialKerningPairs = 128;
// The highest character a run-time font has kerning (and a range) for.
constexpr int32_t kLastCharacterLimit = 255;
// The cache texture holds at least this many cells per character.
constexpr int64_t kCellsPerCharacter = 4;

// Process-wide FreeType state, shared by every run-time font. g_library stays null after a failed
// start, and g_libraryTried keeps that start from being repeated. g_spread mirrors the spread held
// inside FreeType, so it may change only together with it.
FT_Library g_library = nullptr;
bool g_libraryTried = false;
int32_t g_spread = kDefaultSpread;

// A system font's name is a plain file name: no folder, nothing that climbs.
bool IsPlainFontName(const char* name) {
    // Null must be turned away here, because FindSystemFont builds a std::string from the name.
    if (name == nullptr || name[0] == 0) return false;
    if (std::strchr(name, '/') != nullptr || std::strchr(name, '\\') != nullptr) return false;
    return std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
}

// The first file below the system font folder whose name is `name`, else
// `name` + ".ttf"; "" when none.
std::string FindSystemFont(const char* name) {
    // An exact name ends the walk at once, while a ".ttf" match is only remembered: for "Mono", a
    // "Mono.ttf" met early is returned only if no file called "Mono" turns up later. Directory
    // order is unspecified, so among several files of the same name any one may win.
    if (!IsPlainFontName(name)) return {};
    namespace fs = std::filesystem;
    const std::string plain = name;
    const std::string withTtf = plain + ".ttf";
    std::string fallback;
    std::error_code error;
    // Errors go into the error code instead of being thrown. If the folder is absent the loop does
    // not run and the result is empty.
    fs::recursive_directory_iterator it(kSystemFontFolder, fs::directory_options::skip_permission_denied,
                                        error);
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        // A failed status test skips just this entry, since increment sets the error code afresh
        // before the loop condition reads it.
        if (!it->is_regular_file(error)) continue;
        const std::string base = it->path().filename().string();
        if (base == plain) return it->path().string();
        if (fallback.empty() && base == withTtf) fallback = it->path().string();
    }
    return fallback;
}

} // namespace

using font_internal::Ceil64;
using font_internal::kClearTexel;

namespace font_internal {

// Starts FreeType on the first call and returns the same handle afterwards, or null each time if
// that start failed. The other functions reach the library through here, so none depends on being
// called after another.
FT_LibraryRec_* FreeTypeLibrary() {
    if (!g_libraryTried) {
        g_libraryTried = true;
        const FT_Error error = FT_Init_FreeType(&g_library);
        if (error != 0) {
            OutputConsole->Output("Error while initialising FreeType %d\n", error);
            g_library = nullptr;
        } else {
            // If the property cannot be read, g_spread keeps its initial 8 and the library stays
            // usable.
            FT_Int spread = kDefaultSpread;
            const FT_Error got = FT_Property_Get(g_library, "bsdf", "spread", &spread);
            if (got != 0)
                OutputConsole->Output("Couldn't get SDF spread value from FreeType %d\n", got);
            else
                g_spread = spread;
        }
    }
    return g_library;
}

// FreeType reads a memory face from the caller's buffer, so close the face before freeing the
// font's file bytes.
void CloseFace(FT_FaceRec_* face) {
    if (face != nullptr) FT_Done_Face(face);
}

// Starting the library first lets the spread FreeType reports replace the built-in default before
// it is returned.
int32_t CurrentFreeTypeSpread() {
    FreeTypeLibrary();
    return g_spread;
}

// Records the new spread only once FreeType has accepted it. On false, g_spread still describes
// the setting in force.
bool SetFreeTypeSpread(int32_t spread) {
    FT_Library library = FreeTypeLibrary();
    if (library == nullptr) return false;
    FT_Int value = spread;
    if (FT_Property_Set(library, "bsdf", "spread", &value) != 0) return false;
    g_spread = spread;
    return true;
}

} // namespace font_internal

namespace font_internal {

// Walks the font folder on each call; no result is kept.
bool IsSystemFontAvailable(const char* fileName) {
    return !FindSystemFont(fileName).empty();
}

// Returns null when no file matches, and then leaves size unwritten. LoadFreeTypeFace releases
// such a buffer with MEMORY_FREE or hands it on to the font.
uint8_t* LoadSystemFontFile(const char* fileName, int32_t* size) {
    const std::string path = FindSystemFont(fileName);
    return path.empty() ? nullptr : LoadWholeFile(path.c_str(), size);
}

} // namespace font_internal

// Records the request, then loads the face at once. A file that cannot be found or opened shows as
// valid = 0, not as an exception. The character range is narrowed to 0..255, so -5..1000 becomes
// 0..255, and it limits only the kerning pairs, not which glyphs are made.
CFontQX::CFontQX(const char* fileName, float pointSize, bool isBold, bool isItalic, int32_t first,
                 int32_t last) {
    Clear();
    sdfSpread = font_internal::CurrentFreeTypeSpread();
    faceName = DuplicateString(fileName != nullptr ? fileName : "");
    size = pointSize;
    bold = isBold ? 1 : 0;
    italic = isItalic ? 1 : 0;
    firstChar = static_cast<uint32_t>(std::max(first, 0));
    lastChar = std::min(last, kLastCharacterLimit);
    charset = 0;
    antialias = GetFontAddAntialias() ? 3 : 0;
    LoadFreeTypeFace();
}

// Finds the file's bytes and passes them to LoadFreeTypeBytes, which keeps them. They are freed
// here only when FreeType itself is unavailable, a case that logs the same message as a missing
// file.
void CFontQX::LoadFreeTypeFace() {
    const char* name = faceName;
    int32_t bytes = 0;
    uint8_t* data = LoadSaveAreaOrBundleFile(name, &bytes);
    if (data == nullptr) data = font_internal::LoadSystemFontFile(name, &bytes);
    FT_Library library = font_internal::FreeTypeLibrary();
    if (data == nullptr || library == nullptr) {
        MEMORY_FREE(data);
        OutputConsole->Output("FreeType :: unable to find font file %s\n", name);
        valid = 0;
        return;
    }
    LoadFreeTypeBytes(data, bytes);
}

// Builds the whole font from a file in memory: face, glyph table with kerning, then cache texture
// and slot table. The font takes over data before anything can fail, because the face goes on
// reading from it and the buffer must outlive the face.
void CFontQX::LoadFreeTypeBytes(uint8_t* data, int32_t bytes) {
    const char* name = faceName != nullptr ? faceName : "";
    fileBytes = data;
    fileSize = static_cast<uint32_t>(bytes);
    FT_Library library = font_internal::FreeTypeLibrary();
    if (library == nullptr) {
        valid = 0;
        return;
    }
    FT_Face face = nullptr;
    FT_Error error = FT_New_Memory_Face(library, fileBytes, bytes, 0, &face);
    if (error != 0) {
        OutputConsole->Output("FreeType :: error = %08x(%d) :: Unable to open font file %s\n", error, error,
                              name);
        valid = 0;
        return;
    }
    // Stored as soon as it is open, so that a failure below still leaves the face in the font's
    // hands.
    cache.face = face;
    // The size is in points as 26.6 fixed point at 96 dpi, and width 0 means the same as the
    // height: 12 points become 768, which is 16 pixels.
    error = FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(size * 64.0f), 96, 96);
    if (error != 0) {
        OutputConsole->Output("FreeType :: error = %08x(%d) :: Unable to set font pixel size\n", error,
                              error);
        valid = 0;
        return;
    }
    error = FT_Select_Charmap(face, FT_ENCODING_UNICODE);
    if (error != 0) {
        OutputConsole->Output("FreeType :: error = %08x(%d) :: Unable to select unicode font character map\n",
                              error, error);
        valid = 0;
        return;
    }

    // The character map's codes of the plane (in map order).
    std::vector<uint32_t> codes;
    // Counts codes beyond the plane too, though they get no glyph; the total only feeds the cache
    // texture's size.
    int32_t mapEntries = 0;
    FT_UInt index = 0;
    for (FT_ULong code = FT_Get_First_Char(face, &index); index != 0;
         code = FT_Get_Next_Char(face, code, &index)) {
        ++mapEntries;
        // A glyph record stores its code point in 16 bits, so higher codes cannot be represented.
        if (code < 0x10000) codes.push_back(static_cast<uint32_t>(code));
    }
    const int32_t first = GetFirstChar();
    const bool kerning = FT_HAS_KERNING(face);
    // The possible left-hand characters are picked once, so each right-hand glyph is tested
    // against at most 256 of them instead of the whole map.
    std::vector<uint32_t> ranged;
    if (kerning)
        for (uint32_t m : codes)
            if (static_cast<int32_t>(m) >= first && static_cast<int32_t>(m) <= lastChar) ranged.push_back(m);

    // One more than the mapped codes, for the space put at index 0 before sorting. It exists even
    // if the face maps no space.
    glyphCount = static_cast<int32_t>(codes.size()) + 1;
    glyphs =
        static_cast<FontGlyph**>(MEMORY_ALLOC_ZERO(sizeof(FontGlyph*) * static_cast<size_t>(glyphCount)));
    m_ownsGlyphs = true;
    FontGlyph* space = font_internal::NewGlyph(0);
    glyphs[0] = space;
    space->codePoint = 32;
    // If the face lacks character 32 the index is 0, and the advance of its missing-glyph image is
    // used.
    if (FT_Load_Glyph(face, FT_Get_Char_Index(face, 32), FT_LOAD_DEFAULT) == 0)
        space->shift = static_cast<int16_t>(Ceil64(face->glyph->metrics.horiAdvance));
    const FT_Size_Metrics& metrics = face->size->metrics;
    std::vector<KerningPair> pairs;
    pairs.reserve(kInitialKerningPairs);
    for (size_t i = 0; i < codes.size(); ++i) {
        const uint32_t k = codes[i];
        const FT_UInt right = FT_Get_Char_Index(face, k);
        pairs.clear();
        // Both characters of a pair must lie in the font's range. The pair is stored with the
        // right-hand glyph and names the character before it.
        if (kerning && static_cast<int32_t>(k) >= first && static_cast<int32_t>(k) <= lastChar) {
            for (uint32_t m : ranged) {
                FT_Vector amount{0, 0};
                // Pairs that move nothing are dropped, so a lookup that finds no pair means no
                // adjustment.
                if (FT_Get_Kerning(face, FT_Get_Char_Index(face, m), right, FT_KERNING_DEFAULT, &amount) ==
                        0 &&
                    amount.x != 0)
                    pairs.push_back({static_cast<int16_t>(m), static_cast<int16_t>(Ceil64(amount.x))});
            }
            std::sort(pairs.begin(), pairs.end(), [](const KerningPair& a, const KerningPair& b) {
                return static_cast<uint16_t>(a.other) < static_cast<uint16_t>(b.other);
            });
        }
        // The pairs lie directly behind the record, so their number must be final before it is
        // allocated.
        FontGlyph* glyph = font_internal::NewGlyph(static_cast<int32_t>(pairs.size()));
        glyphs[i + 1] = glyph;
        glyph->codePoint = static_cast<uint16_t>(k);
        glyph->x = -1;
        glyph->y = -1;
        // These sizes come from the outline metrics and hold until RenderGlyph replaces them with
        // those of the real bitmap. If loading fails they stay as NewGlyph left them.
        if (FT_Load_Glyph(face, right, FT_LOAD_DEFAULT) == 0) {
            const FT_Glyph_Metrics& m = face->glyph->metrics;
            glyph->w = static_cast<int16_t>(Ceil64(m.width));
            // Measured from the line top down to the bottom of the image, not just the image:
            // ascender 19, bearing 10 and height 12 pixels give 21.
            glyph->h = static_cast<int16_t>(Ceil64(metrics.ascender + m.height - m.horiBearingY));
            glyph->shift = static_cast<int16_t>(Ceil64(m.horiAdvance));
            glyph->offset = static_cast<int16_t>(Ceil64(m.horiBearingX));
        }
        glyph->kerningCount = static_cast<int16_t>(pairs.size());
        std::copy(pairs.begin(), pairs.end(), glyph->Kerning());
    }
    // Sorted before the slot table is made, since slots are addressed by glyph index.
    font_internal::SortGlyphs(glyphs, glyphCount);
    lineHeight = Ceil64(metrics.height);

    // The cache texture: halved while it would hold more than four cells per
    // character.
    int64_t side = GetFontTexturePageSize();
    // The 4 is the cell border of 2 pixels on either side. The lower limit of 1 keeps the division
    // below valid.
    const int64_t cellArea =
        std::max<int64_t>(1, int64_t{lineHeight + 4} * (Ceil64(metrics.max_advance) + 4));
    // Stops at the first side at or under the limit, so the result can hold fewer than four cells
    // each. With 24 x 24 cells and 255 map entries the limit is 1024: side 2048 gives 7281, 1024
    // gives 1820, and 512 gives 455 and is kept.
    while (side > 1 && side * side / cellArea > kCellsPerCharacter * (1 + mapEntries))
        side /= 2;
    const int32_t texture = CreateEmptyTexture(static_cast<int32_t>(side), static_cast<int32_t>(side), false,
                                               false, kTextureFormatRGBA8);
    TextureRecord* record = texture >= 0 ? GetTextureForDraw(texture, true, true, true, false) : nullptr;
    // The cache draws glyphs into the CPU copy, so a texture without pixels is useless. Control
    // must not come back from RaiseRuntimeError, as record may be null below.
    if (record == nullptr || record->deviceTexture == nullptr || record->deviceTexture->pixels == nullptr) {
        if (texture >= 0) ReleaseTextureHandle(texture);
        Clear();
        valid = 0;
        RaiseRuntimeError("Couldn't initialise glyph cache due to missing texture");
    }
    DeviceTexture* device = record->deviceTexture;
    std::fill(device->pixels, device->pixels + int64_t{device->width} * device->height, kClearTexel);
    cache.textureWidth = device->width;
    cache.textureHeight = device->height;
    cache.texture = record;
    cache.textureId = texture;
    // No grid exists yet: the first rendered glyph exceeds -1, sets the cell size and makes
    // RenderGlyph build the cells.
    cache.cellWidth = -1;
    cache.cellHeight = -1;
    cache.spread = sdfSpread;
    // The font and its cache share this table. It starts empty, and the cache clears it whenever
    // cells are freed.
    cacheSlots = static_cast<FontGlyphCacheCell**>(
        MEMORY_ALLOC_ZERO(sizeof(FontGlyphCacheCell*) * static_cast<size_t>(glyphCount)));
    cache.slots = cacheSlots;
    cache.slotCount = glyphCount;
    textureId = texture;
}

// Cached images are either coverage or distance values, so a real change discards them all through
// Rebuild, and glyphs are rendered again when next drawn. Setting the same state again costs
// nothing.
void CFontQX::SetSdfEnabled(bool on) {
    if (!IsFreeType()) return;
    sdfEnabled = on ? 1 : 0;
    if (cache.sdf != on) {
        cache.sdf = on;
        cache.Rebuild();
    }
}

void CFontQX::SetSdfSpread(int32_t spread) {
    if (!IsFreeType()) return;
    sdfSpread = spread;
    if (cache.spread != spread) {
        cache.spread = spread;
        // Coverage images do not depend on the spread, so without distance fields the cells are
        // kept and only the number is stored.
        if (cache.sdf) cache.Rebuild();
    }
}
