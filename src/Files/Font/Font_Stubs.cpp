// Construction paths still to come.
#include "Files/Font/Font_Class.h"
#include "Files/Font/Font_Main.h"
#include "Files/Font/Font_Sdf.h"

// Answers the font interface with fixed values, so callers see a program that has no fonts.
// Lookups give null or -1, the count is 0, and adding, replacing or deleting a font reports
// failure. Arguments are ignored and nothing is kept between calls, so a setter does not change
// what its getter returns. The first two constructors call Clear before they set valid to 0, which
// leaves the object marked as not valid whatever Clear put there.
CFontQX::CFontQX(int32_t, const char*, bool, int32_t) {
    Clear();
    valid = 0;
}
CFontQX::CFontQX(const char*, float, bool, bool, int32_t, int32_t) {
    Clear();
    valid = 0;
}
// Leaves valid as Clear set it, where the other two constructors force it to 0.
CFontQX::CFontQX(BuiltinTag) {
    Clear();
}
bool CFontQX::LoadFromChunk(GameDataCursor&, uint64_t, int32_t) {
    return false;
}
void CFontQX::SetSdfEnabled(bool) {}
void CFontQX::SetSdfSpread(int32_t) {}
void CFontQX::LoadFreeTypeFace() {}
void CFontQX::InitSpriteFont(int32_t, const char*, bool, int32_t) {}
FontGlyphCache::~FontGlyphCache() {
    Reset();
}
FontGlyphCacheCell* FontGlyphCache::RenderGlyph(FontGlyph*, int64_t, bool) {
    return nullptr;
}
void FontGlyphCache::Rebuild() {}
void FontGlyphCache::Reset() {}
// The threshold is the midpoint 0.5 whatever the arguments are.
float SdfThreshold(int32_t, float, float) {
    return 0.5f;
}
void ApplyEffectsStruct(FontEffects&, const RValue&) {}
void GetEffectsStruct(const FontEffects&, RValue*) {}
void LookupSDFShaders() {}
bool FontNeedsShadowPass(const CFontQX*, const FontEffects*) {
    return false;
}
void BeginSDFTextPass(CFontQX*, bool, const FontEffects*) {}
void EndSDFTextPass() {}
int32_t GetActiveSDFPass() {
    return -1;
}
void InitialiseFonts() {}
// Reports success without moving either cursor, while LoadFromChunk reports failure.
bool ReadFONTChunk(GameDataCursor&, GameDataCursor&, int32_t) {
    return true;
}
const ChunkRow kFontsChunk{chunktag::kFONT, nullptr, nullptr};
CFontQX* LookupFont(int32_t) {
    return nullptr;
}
bool IsFontIndexValid(int32_t) {
    return false;
}
int32_t GetFontCount() {
    return 0;
}
// Gives a literal text and not null, so the result can be printed without a check.
const char* GetFontName(int32_t) {
    return "<undefined>";
}
int32_t FindFontByName(const char*) {
    return -1;
}
void CollectFontIndices(std::vector<int32_t>*) {}
int32_t AddFontFromFile(const char*, float, bool, bool, int32_t, int32_t) {
    return -1;
}
int32_t AddSpriteFont(int32_t, int32_t, bool, int32_t) {
    return -1;
}
int32_t AddSpriteFontExt(int32_t, const char*, bool, int32_t) {
    return -1;
}
bool ReplaceFontWithSprite(int32_t, int32_t, int32_t, bool, int32_t) {
    return false;
}
bool ReplaceFontWithSpriteExt(int32_t, int32_t, const char*, bool, int32_t) {
    return false;
}
bool DeleteFont(int32_t) {
    return false;
}
void FreeAllFonts() {}
CFontQX* GetBuiltinFont() {
    return nullptr;
}
void SetFontAddAntialias(bool) {}
bool GetFontAddAntialias() {
    return false;
}
void SetFontTexturePageSize(int32_t) {}
int32_t GetFontTexturePageSize() {
    return 1024;
}
int64_t GetFontFrameNumber() {
    return 0;
}
void Fonts_ResetState() {}
