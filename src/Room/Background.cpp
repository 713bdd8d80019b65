// The tile-set table and the CBackground record.
//
// A BGND body is a count and that many entry offsets into the game data
// block (0 = an empty slot). An entry holds {name, transparent, smooth,
// preload, page entry offset, version} and, from version 2, the tile
// geometry {tile width, tile height, horizontal and vertical separator,
// columns, frame count, tile count, mask sprite}, the 64-bit frame length
// and the frame table at byte 64. The reader checks that every entry, page
// entry and frame table lies inside the block before the records point into
// it, so nothing read later can reach past the block.
#include "Room/Background.h"

#include <cmath>
#include <cstring>

namespace {

constexpr uint32_t kPlainEntryBytes = 24; // up to and with the version
// The 24 plain bytes, eight 4-byte tile fields and the 8-byte frame length: 24 + 32 + 8 = 64.
constexpr uint32_t kTileEntryBytes = 64;  // the frame table follows
constexpr int32_t kFirstTileVersion = 2;
constexpr const char* kUndefinedName = "<undefined>";

// The table: records and names of the same length; a null record is an
// empty slot.
struct BackgroundTable {
    std::vector<CBackground*> records;
    std::vector<std::string> names;
};

BackgroundTable& Table() {
    static BackgroundTable table;
    return table;
}

// The destructor calls Clear again on delete, but by then the pointers are null and the texture id
// is -1, so nothing is freed twice.
void DeleteBackground(CBackground* background) {
    if (background == nullptr) return;
    background->Clear();
    delete background;
}

void DeleteAll(BackgroundTable& table) {
    for (CBackground* background : table.records)
        DeleteBackground(background);
    table.records.clear();
    table.names.clear();
}

} // namespace

// ---------------------------------------------------------------------------
// CBackground.

CBackground::~CBackground() {
    Clear();
}

void CBackground::Clear() {
    ITextureServices& textures = GetTextureServices();
    textures.DeleteBitmap(m_pBitmap);
    m_pBitmap = nullptr;
    // An entry read from the game data points into the block and must not be deleted; the flag is
    // set only for one made by MakeOwnedPageEntry.
    if (m_ownsPageEntry) delete m_pPageEntry;
    m_pPageEntry = nullptr;
    m_ownsPageEntry = false;
    ReleaseTexture();
    m_width = 0;
    m_height = 0;
    m_transparent = false;
    m_smooth = false;
    m_preload = false;
    m_tileWidth = 0;
    m_tileHeight = 0;
    m_horizontalSeparator = 0;
    m_verticalSeparator = 0;
    m_tileColumns = 0;
    m_maskSprite = -1;
}

// Checks each range with Has before using it. On false the record may be partly filled, so
// LoadBackgroundChunk deletes it with the rest of the table.
bool CBackground::LoadFromChunk(GameDataCursor& block, uint32_t entry, const char** what) {
    Clear();
    if (!block.Has(entry, kPlainEntryBytes)) {
        *what = "tile set entry outside the file";
        return false;
    }
    const uint32_t page = block.U32(uint64_t{entry} + 16);
    if (page != 0) {
        // Drawing reads the entry's 16-bit fields in place.
        if (!block.Has(page, sizeof(TexturePageEntry)) || page % alignof(TexturePageEntry) != 0) {
            *what = "tile set page entry outside the file";
            return false;
        }
        m_pPageEntry = reinterpret_cast<const TexturePageEntry*>(block.Data() + page);
        m_width = m_pPageEntry->originalWidth;
        m_height = m_pPageEntry->originalHeight;
    }
    m_transparent = block.U32(uint64_t{entry} + 4) != 0;
    m_smooth = block.U32(uint64_t{entry} + 8) != 0;
    m_preload = block.U32(uint64_t{entry} + 12) != 0;
    m_pBitmap = nullptr;
    // The version sits at byte 20. Below 2 only the 24 plain bytes were checked, so success is
    // returned before a tile field is read.
    if (block.S32(uint64_t{entry} + 20) < kFirstTileVersion) return true;

    if (!block.Has(entry, kTileEntryBytes)) {
        *what = "tile set entry outside the file";
        return false;
    }
    // The order is that of the 32-bit values at bytes 24 to 55; swapping two pointers would swap
    // what the fields receive.
    int32_t* const fields[] = {&m_tileWidth,   &m_tileHeight, &m_horizontalSeparator, &m_verticalSeparator,
                               &m_tileColumns, &m_frameCount, &m_tileCount,           &m_maskSprite};
    uint64_t at = uint64_t{entry} + 24;
    for (int32_t* field : fields) {
        *field = block.S32(at);
        at += 4;
    }
    m_frameLength = static_cast<int64_t>(block.U64(uint64_t{entry} + 56));
    const uint64_t table = uint64_t{entry} + kTileEntryBytes;
    // Negative counts are refused first, since the casts would turn them into huge ones. Both
    // counts are then below 2^31, so tiles x frames x 4 stays below 2^64 and cannot wrap. 100
    // tiles of 4 frames need 1600 bytes.
    if (m_tileCount < 0 || m_frameCount < 0 ||
        !block.Has(table,
                   uint64_t{static_cast<uint32_t>(m_tileCount)} * static_cast<uint32_t>(m_frameCount) * 4)) {
        *what = "tile set frame table outside the file";
        return false;
    }
    m_pFrameTable = block.Data() + table;
    return true;
}

// A cell is the tile with a separator on both sides. With 4 columns, 16 pixel tiles and separators
// of 2, tile 5 is in column 1, row 1; the step is 16 + 2 x 2 = 20, so its corner is at 20 + 2 = 22
// both ways. On false, x and y are left untouched.
bool CBackground::GetTilePosition(int32_t tile, int32_t* x, int32_t* y) const {
    if (tile < 0 || tile >= m_tileCount || m_tileColumns <= 0) return false;
    const int64_t column = tile % m_tileColumns;
    const int64_t row = tile / m_tileColumns;
    // The sizes are the game file's: a position past the int32 range is no
    // tile of the image.
    const int64_t left =
        column * (int64_t{m_tileWidth} + 2 * int64_t{m_horizontalSeparator}) + m_horizontalSeparator;
    const int64_t top =
        row * (int64_t{m_tileHeight} + 2 * int64_t{m_verticalSeparator}) + m_verticalSeparator;
    if (left < INT32_MIN || left > INT32_MAX || top < INT32_MIN || top > INT32_MAX) return false;
    *x = static_cast<int32_t>(left);
    *y = static_cast<int32_t>(top);
    return true;
}

// The frames of one tile lie next to each other: with 4 frames per tile, tile 3 at frame 2 is
// entry 3 x 4 + 2 = 14, which starts at byte 56.
uint32_t CBackground::GetFrameTile(int32_t tile, int32_t frame) const {
    if (m_pFrameTable == nullptr || tile < 0 || tile >= m_tileCount || frame < 0 || frame >= m_frameCount)
        return 0;
    const size_t index =
        static_cast<size_t>(tile) * static_cast<size_t>(m_frameCount) + static_cast<size_t>(frame);
    uint32_t value;
    std::memcpy(&value, m_pFrameTable + index * 4, sizeof value);
    return value;
}

// For tile 7 a row of 7, 0, 7 is not animated, while 7, 8, 7 is. A tile outside the set reads as
// zeros and gives false.
bool CBackground::IsTileAnimated(int32_t tile) const {
    for (int32_t frame = 0; frame < m_frameCount; ++frame) {
        const uint32_t shown = GetFrameTile(tile, frame);
        if (shown != 0 && shown != static_cast<uint32_t>(tile)) return true;
    }
    return false;
}

// A frame length of 100,000 means 10 frames a second, so at 60 fps a step adds 10 / 60, about
// 0.167. With 4 frames, 3.9 becomes about 4.067 and fmod wraps it to 0.067, keeping the fraction.
double CBackground::AdvanceAnimationFrame(double frame, double fps) const {
    // The negated comparison also catches a NaN speed, which fps <= 0.0 would let through.
    if (m_frameLength <= 0 || m_frameCount <= 0 || m_pFrameTable == nullptr || !(fps > 0.0)) return frame;
    frame += 1000000.0 / static_cast<double>(m_frameLength) / fps;
    return std::fmod(frame, static_cast<double>(m_frameCount));
}

// Resetting the id to -1 makes a repeated call do nothing, so Clear and CreateTexture can call
// this at any time.
void CBackground::ReleaseTexture() {
    if (m_textureId >= 0) GetTextureServices().ReleaseTextureHandle(m_textureId);
    m_textureId = -1;
}

void CBackground::CreateTexture() {
    ITextureServices& textures = GetTextureServices();
    ReleaseTexture();
    m_textureId = textures.CreateTextureFromBitmap(m_pBitmap);
    if (m_preload) textures.PreloadTexture(m_textureId);
}

// Without a bitmap, or when its size cannot be had, the record ends with no page entry and
// DrawGeneral falls back to the texture id.
void CBackground::MakeOwnedPageEntry() {
    // A page entry from the game data stays as it is.
    if (m_pPageEntry != nullptr && !m_ownsPageEntry) return;
    if (m_ownsPageEntry) delete m_pPageEntry;
    m_pPageEntry = nullptr;
    m_ownsPageEntry = false;
    int32_t width = 0;
    int32_t height = 0;
    if (m_pBitmap == nullptr || !GetTextureServices().GetBitmapSize(m_pBitmap, &width, &height)) return;
    const int16_t w = static_cast<int16_t>(width);
    const int16_t h = static_cast<int16_t>(height);
    m_pPageEntry = new TexturePageEntry{0, 0, w, h, 0, 0, w, h, w, h, static_cast<int16_t>(m_textureId)};
    m_ownsPageEntry = true;
}

bool CBackground::DrawGeneral(float left, float top, float width, float height, float x, float y,
                              float xscale, float yscale, float angle, const uint32_t colours[4],
                              float alpha) const {
    // The angle goes on in radians: 90 degrees becomes about 1.571.
    TexturePartDraw draw{left,
                         top,
                         width,
                         height,
                         x,
                         y,
                         xscale,
                         yscale,
                         angle * 3.1415927f / 180.0f,
                         {colours[0], colours[1], colours[2], colours[3]},
                         alpha};
    ITextureServices& textures = GetTextureServices();
    return m_pPageEntry != nullptr ? textures.DrawPageEntryGeneral(m_pPageEntry, draw)
                                   : textures.DrawTextureGeneral(m_textureId, draw);
}

// ---------------------------------------------------------------------------
// The table.

CBackground* GetBackgroundByIndex(int32_t index) {
    const BackgroundTable& table = Table();
    return index >= 0 && static_cast<size_t>(index) < table.records.size()
               ? table.records[static_cast<size_t>(index)]
               : nullptr;
}

bool BackgroundIndexExists(int32_t index) {
    return GetBackgroundByIndex(index) != nullptr;
}

// The pointer leads into the table's own string and is valid only until the table is loaded again
// or emptied.
const char* GetBackgroundName(int32_t index) {
    return BackgroundIndexExists(index) ? Table().names[static_cast<size_t>(index)].c_str() : kUndefinedName;
}

// With duplicate names the lowest index wins. Null is refused first because comparing a
// std::string with a null pointer is undefined.
int32_t FindBackgroundByName(const char* name) {
    if (name == nullptr) return -1;
    const BackgroundTable& table = Table();
    for (size_t i = 0; i < table.records.size(); ++i)
        if (table.records[i] != nullptr && table.names[i] == name) return static_cast<int32_t>(i);
    return -1;
}

void ListBackgroundIndices(std::vector<int32_t>* out) {
    const BackgroundTable& table = Table();
    for (size_t i = 0; i < table.records.size(); ++i)
        if (table.records[i] != nullptr) out->push_back(static_cast<int32_t>(i));
}

// Empty slots count too, so an index below the count may still give a null record.
int32_t GetBackgroundCount() {
    return static_cast<int32_t>(Table().records.size());
}

// The old table is emptied before anything is read, so a failed load leaves no earlier tile sets
// behind. A tile set's index is its place in the offset list, which is why empty slots are kept.
bool LoadBackgroundChunk(GameDataCursor& body, GameDataCursor& block, const char** what) {
    BackgroundTable& table = Table();
    DeleteAll(table);
    const uint32_t count = body.U32(0);
    // The check bounds the count by the size of the body before the vectors are sized from it.
    // Three slots take bytes 4 to 15.
    if (!body.Ok() || !body.Has(4, uint64_t{count} * 4)) {
        *what = "tile set count past the chunk";
        return false;
    }
    table.records.assign(count, nullptr);
    table.names.assign(count, std::string());
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t entry = body.U32(4 + uint64_t{i} * 4);
        if (entry == 0) continue;
        CBackground* background = new CBackground();
        // Stored before loading, so that DeleteAll also frees this record when its entry is
        // rejected.
        table.records[i] = background;
        if (!background->LoadFromChunk(block, entry, what)) {
            DeleteAll(table);
            return false;
        }
        const char* name = block.Text(block.U32(entry));
        if (!block.Ok()) {
            *what = "tile set name outside the file";
            DeleteAll(table);
            return false;
        }
        // Assigning a null pointer to a std::string is undefined, so a null name becomes an empty
        // one.
        table.names[i] = name != nullptr ? name : "";
    }
    return true;
}

void ClearBackgroundTable() {
    DeleteAll(Table());
}

void Tileset_InitTextures() {
    for (CBackground* background : Table().records) {
        if (background == nullptr) continue;
        // The page entry stores the texture id, so the texture has to be made first.
        background->CreateTexture();
        background->MakeOwnedPageEntry();
    }
}

void FreeAllBackgrounds() {
    BackgroundTable& table = Table();
    table.names.clear();
    // Releasing sets each texture id to -1, so the Clear inside DeleteAll does not release the
    // same texture again.
    for (CBackground* background : table.records)
        if (background != nullptr) background->ReleaseTexture();
    DeleteAll(table);
}
