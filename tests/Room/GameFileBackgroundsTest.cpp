// Tile sets: builder-made BGND chunks loaded through the real loader read
// back as the tile-set table (both entry versions, empty slots, names, page
// entries in the block); tile geometry, the frame table and its animation;
// the own textures made at graphics start through a texture double; and
// malformed chunks failing the load with their message.
#include "../Run/GameFileTestSupport.h"

#include "Room/Background.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

using gamefile_test::ChunkBody;
using gamefile_test::GameFileFixture;
using gamefile_test::Get32;
using gamefile_test::Put32;

// Slot 0: a version-1 entry with a page entry; slot 1 empty; slot 2: a
// version-2 tile set of 3 tiles x 2 frames with the table 0 0 / 1 1 / 2 1;
// slot 3: a version-1 entry without a page entry.
const char* const kTilesets = R"({"version": 15, "tilesets": [
  {"name": "ts_plain", "transparent": true, "smooth": false, "preload": true, "version": 1,
   "page": {"x": 4, "y": 8, "width": 48, "height": 40, "crop_width": 48, "crop_height": 40,
            "original_width": 50, "original_height": 42, "texture": "3"}},
  null,
  {"name": "ts_tiles", "smooth": true, "tile_width": 16, "tile_height": 16, "horizontal_separator": 2,
   "vertical_separator": 2, "columns": 4, "mask_sprite": "7", "frame_length": 100000,
   "frames": [[0, 0], [1, 1], [2, 1]],
   "page": {"width": 80, "height": 20, "original_width": 80, "original_height": 20, "texture": "1"}},
  {"name": "ts_bare", "version": 1}
]})";

class GameFileBackgroundsTest : public GameFileFixture {};

TEST_F(GameFileBackgroundsTest, TileSetsReadBackAsTheTable) {
    ASSERT_TRUE(Build(kTilesets)) << m_out;
    EXPECT_NE(m_out.find("Process Chunk: BGND"), std::string::npos) << m_out;
    // The count is of slots, so the empty slot 1 is included.
    EXPECT_EQ(GetBackgroundCount(), 4);

    struct Name {
        int32_t index;
        const char* name;
        bool exists;
    };
    // An empty slot and an index outside the table, 4 or -1, answer alike: a placeholder name, no
    // existence and a null pointer.
    for (const Name& n :
         {Name{0, "ts_plain", true}, Name{1, "<undefined>", false}, Name{2, "ts_tiles", true},
          Name{3, "ts_bare", true}, Name{4, "<undefined>", false}, Name{-1, "<undefined>", false}}) {
        SCOPED_TRACE(n.index);
        EXPECT_STREQ(GetBackgroundName(n.index), n.name);
        EXPECT_EQ(BackgroundIndexExists(n.index), n.exists);
        EXPECT_EQ(GetBackgroundByIndex(n.index) != nullptr, n.exists);
    }
    struct Find {
        const char* name;
        int32_t index;
    };
    // The search is case-sensitive. Neither the empty name nor the placeholder that
    // GetBackgroundName returns for slot 1 leads to a slot.
    for (const Find& f : {Find{"ts_tiles", 2}, Find{"TS_TILES", -1}, Find{"ts_bare", 3}, Find{"", -1},
                          Find{"<undefined>", -1}}) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(FindBackgroundByName(f.name), f.index);
    }
    // The 9 put in beforehand shows that the list is appended to and not cleared.
    std::vector<int32_t> indices{9};
    ListBackgroundIndices(&indices);
    EXPECT_EQ(indices, (std::vector<int32_t>{9, 0, 2, 3})) << "appended, ascending, without the empty slot";

    const CBackground* plain = GetBackgroundByIndex(0);
    EXPECT_EQ(plain->GetWidth(), 50) << "the page entry's original size";
    EXPECT_EQ(plain->GetHeight(), 42);
    EXPECT_TRUE(plain->m_transparent);
    EXPECT_FALSE(plain->m_smooth);
    EXPECT_TRUE(plain->m_preload);
    EXPECT_EQ(plain->m_tileWidth, 0) << "a version-1 entry has no tile data";
    EXPECT_EQ(plain->m_tileCount, 0);
    EXPECT_EQ(plain->m_frameCount, 0);
    EXPECT_EQ(plain->m_pFrameTable, nullptr);
    EXPECT_EQ(plain->m_maskSprite, -1);
    EXPECT_EQ(plain->GetFrameTile(0, 0), 0u) << "any tile index is outside it";
    int32_t x = 0;
    int32_t y = 0;
    EXPECT_FALSE(plain->GetTilePosition(0, &x, &y));
    // The entry is used in place and not copied, so the loaded block has to stay alive as long as
    // the tile sets do.
    ASSERT_NE(plain->GetPageEntry(), nullptr);
    EXPECT_GE(reinterpret_cast<const uint8_t*>(plain->GetPageEntry()), m_file.data())
        << "points into the block";
    EXPECT_LT(reinterpret_cast<const uint8_t*>(plain->GetPageEntry()), m_file.data() + m_file.size());
    EXPECT_EQ(plain->GetPageEntry()->x, 4);
    EXPECT_EQ(plain->GetPageEntry()->texture, 3);
    // The texture id is that of an own texture made at graphics start. It stays apart from the
    // page entry's texture, which is 3 here.
    EXPECT_EQ(plain->GetTextureId(), -1);

    const CBackground* tiles = GetBackgroundByIndex(2);
    EXPECT_EQ(tiles->GetWidth(), 80);
    EXPECT_TRUE(tiles->m_smooth);
    EXPECT_EQ(tiles->m_tileWidth, 16);
    EXPECT_EQ(tiles->m_tileHeight, 16);
    EXPECT_EQ(tiles->m_horizontalSeparator, 2);
    EXPECT_EQ(tiles->m_verticalSeparator, 2);
    EXPECT_EQ(tiles->m_tileColumns, 4);
    // The three rows of the frames list are the tiles and the two values in each row are the
    // frames, giving a tile count of 3 and a frame count of 2.
    EXPECT_EQ(tiles->m_frameCount, 2);
    EXPECT_EQ(tiles->m_tileCount, 3);
    EXPECT_EQ(tiles->m_maskSprite, 7);
    EXPECT_EQ(tiles->m_frameLength, 100000);

    // Table 0 0 / 1 1 / 2 1: tile 1 is not animated, tile 2 alternates
    // between 2 and 1; reads outside the table show nothing.
    struct Frame {
        int32_t tile;
        int32_t frame;
        uint32_t shown;
    };
    // A row is picked by tile and a value by frame: tile 2, frame 1 is the second value of the
    // third row, 1. Frame 2 is past the two frames and tile 3 past the three tiles, so both give
    // 0, as negative arguments do.
    for (const Frame& f : {Frame{0, 0, 0}, Frame{1, 0, 1}, Frame{1, 1, 1}, Frame{2, 0, 2}, Frame{2, 1, 1},
                           Frame{2, 2, 0}, Frame{3, 0, 0}, Frame{-1, 0, 0}, Frame{0, -1, 0}}) {
        SCOPED_TRACE(testing::Message() << f.tile << "," << f.frame);
        EXPECT_EQ(tiles->GetFrameTile(f.tile, f.frame), f.shown);
    }
    // A tile counts as animated when the values in its row differ: 2 1 does, 0 0 and 1 1 do not,
    // and tile 3 has no row.
    EXPECT_FALSE(tiles->IsTileAnimated(0));
    EXPECT_FALSE(tiles->IsTileAnimated(1));
    EXPECT_TRUE(tiles->IsTileAnimated(2));
    EXPECT_FALSE(tiles->IsTileAnimated(3));

    const CBackground* bare = GetBackgroundByIndex(3);
    EXPECT_EQ(bare->GetPageEntry(), nullptr);
    EXPECT_EQ(bare->GetWidth(), 0);

    // The pointers taken above must not be used after this call; the table no longer leads to any
    // tile set.
    FreeGameData();
    EXPECT_EQ(GetBackgroundCount(), 0) << "the tile sets go with the game data";
    EXPECT_EQ(GetBackgroundByIndex(0), nullptr);
}

TEST_F(GameFileBackgroundsTest, ALoadStartsFromAnEmptyTable) {
    ASSERT_TRUE(Build(kTilesets)) << m_out;
    // There is no FreeGameData between the two loads, and the second manifest names no tile sets,
    // so the load itself has to clear the four slots of the first.
    ASSERT_TRUE(Build(R"({"version": 15})")) << m_out;
    EXPECT_EQ(GetBackgroundCount(), 0);
}

// Each tile has a separator on both sides, so the pitch is 16 + 2 * 2 = 20 and the first tile
// starts at 2. Tile 7 of 4 columns is in column 3, row 1: x = 3 * 20 + 2 = 62, y = 1 * 20 + 2 =
// 22.
TEST(TileSetGeometry, TilesLieInColumnsFramedByTheirSeparators) {
    CBackground set;
    set.m_tileWidth = 16;
    set.m_tileHeight = 16;
    set.m_horizontalSeparator = 2;
    set.m_verticalSeparator = 2;
    set.m_tileColumns = 4;
    // Eight tiles fill two rows of four, which makes 8 the first index outside.
    set.m_tileCount = 8;
    struct Case {
        int32_t tile;
        bool inside;
        int32_t x;
        int32_t y;
    };
    for (const Case& c :
         {Case{0, true, 2, 2}, Case{3, true, 62, 2}, Case{4, true, 2, 22}, Case{5, true, 22, 22},
          Case{7, true, 62, 22}, Case{8, false, 0, 0}, Case{-1, false, 0, 0}}) {
        SCOPED_TRACE(c.tile);
        int32_t x = 0;
        int32_t y = 0;
        ASSERT_EQ(set.GetTilePosition(c.tile, &x, &y), c.inside);
        if (c.inside) {
            EXPECT_EQ(x, c.x);
            EXPECT_EQ(y, c.y);
        }
    }
    // Column and row come from dividing by the column count, so zero has to be refused first. Tile
    // 1 is within the count of 8, which leaves the missing columns as the only ground for refusal.
    set.m_tileColumns = 0;
    int32_t x = 0;
    int32_t y = 0;
    EXPECT_FALSE(set.GetTilePosition(1, &x, &y)) << "no columns: no tile has a place";
}

TEST(TileSetAnimation, TheFrameAdvancesWithTheFrameLengthAndWraps) {
    const uint32_t table[] = {0, 0, 1, 1, 2, 1};
    struct Case {
        int64_t frameLength;
        int32_t frameCount;
        double fps;
        double frame;
        double next;
    };
    // The frame grows by 1000000 / frameLength / fps and wraps at the frame count. With a length
    // of 500000 at 1 fps that is 2 frames, so 1.0 becomes 3.0 and wraps to 1.0. Where a divisor or
    // the frame count is not positive, the frame comes back unchanged.
    const Case cases[] = {
        {100000, 2, 60.0, 0.0, 10.0 / 60.0}, // 1e6 / 1e5 / 60
        {100000, 2, 10.0, 0.5, 1.5},         // a whole frame per step
        {100000, 2, 10.0, 1.5, 0.5},         // wraps at the frame count
        {500000, 2, 1.0, 1.0, 1.0},          // two frames per step: back to where it was
        {0, 2, 60.0, 0.75, 0.75},            // no frame length: not animated
        {-5, 2, 60.0, 0.75, 0.75},           // a negative one neither
        {100000, 0, 60.0, 0.75, 0.75},       // no frames: not animated
        {100000, 2, 0.0, 0.75, 0.75},        // no game speed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frameLength << " " << c.frameCount << " " << c.fps);
        CBackground set;
        set.m_frameLength = c.frameLength;
        set.m_frameCount = c.frameCount;
        set.m_tileCount = 3;
        // The set only points at the table and views it as bytes, the way it views a table inside
        // the loaded block; the array must outlive the set.
        set.m_pFrameTable = reinterpret_cast<const uint8_t*>(table);
        const double next = set.AdvanceAnimationFrame(c.frame, c.fps);
        // A division by a zero frame length or zero fps would show up here as an infinity or a
        // NaN.
        EXPECT_TRUE(std::isfinite(next));
        EXPECT_NEAR(next, c.next, 1e-9);
    }
}

// Records what the tile sets ask of the texture module.
class TextureDouble final : public ITextureServices {
public:
    // A null bitmap still leaves a log entry but gives -1, so the log shows each request while the
    // id tells which tile sets got a texture.
    int32_t CreateTextureFromBitmap(const CBitmap32* bitmap) override {
        log += "create;";
        return bitmap != nullptr ? 12 : -1;
    }
    void PreloadTexture(int32_t texture) override { log += "preload " + std::to_string(texture) + ";"; }
    void UpdateTextureLoading() override {}
    void ReleaseTextureHandle(int32_t texture) override { log += "release " + std::to_string(texture) + ";"; }
    bool GetBitmapSize(const CBitmap32*, int32_t* width, int32_t* height) override {
        *width = 30;
        *height = 20;
        return true;
    }
    // Deleting null is left out of the log, so only the tile set given a bitmap shows up there.
    void DeleteBitmap(CBitmap32* bitmap) override {
        if (bitmap != nullptr) log += "delete bitmap;";
    }
    bool DrawPageEntryGeneral(const TexturePageEntry* entry, const TexturePartDraw& draw) override {
        log += "draw page " + std::to_string(entry->texture) + ";";
        angle = draw.angle;
        return true;
    }
    bool DrawTextureGeneral(int32_t texture, const TexturePartDraw& draw) override {
        log += "draw texture " + std::to_string(texture) + ";";
        angle = draw.angle;
        return true;
    }
    // Calls are appended in the order they arrive, so comparing the whole string checks their
    // order as well as their number.
    std::string log;
    float angle = 0.0f;
};

TEST_F(GameFileBackgroundsTest, OwnTexturesAreMadeWhenGraphicsStart) {
    TextureDouble textures;
    // The double must stay installed until the game data is freed, since the release calls are
    // checked too, and must be taken out before it goes out of scope.
    SetTextureServices(&textures);
    ASSERT_TRUE(Build(kTilesets)) << m_out;
    // Slot 3 stands for a tile set with an image in memory: its page entry
    // is made over the new texture. The stand-in bitmap is never read.
    alignas(8) static uint8_t standIn[8];
    CBackground* bare = GetBackgroundByIndex(3);
    bare->m_pBitmap = reinterpret_cast<CBitmap32*>(standIn);
    const TexturePageEntry* fromData = GetBackgroundByIndex(0)->GetPageEntry();

    Tileset_InitTextures();
    // Slot 0 asks with a null bitmap, gets -1 and, being the one marked preload, preloads that id.
    // The empty slot 1 asks for nothing, and slots 2 and 3 each create once.
    EXPECT_EQ(textures.log, "create;preload -1;create;create;");
    EXPECT_EQ(GetBackgroundByIndex(0)->GetPageEntry(), fromData) << "a page entry from the data is kept";
    EXPECT_EQ(GetBackgroundByIndex(0)->GetTextureId(), -1);
    EXPECT_EQ(bare->GetTextureId(), 12);
    const TexturePageEntry* own = bare->GetPageEntry();
    // The new page entry covers the whole bitmap: origin 0, with the 30 x 20 reported by the
    // double as its size, crop and original size.
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->width, 30);
    EXPECT_EQ(own->height, 20);
    EXPECT_EQ(own->cropWidth, 30);
    EXPECT_EQ(own->originalHeight, 20);
    EXPECT_EQ(own->x, 0);
    EXPECT_EQ(own->texture, 12);

    const uint32_t colours[4] = {1, 2, 3, 4};
    textures.log.clear();
    // Slot 2 has a page entry from the data, so that entry is drawn, with its texture 1, and not
    // an own texture.
    EXPECT_TRUE(GetBackgroundByIndex(2)->DrawGeneral(0, 0, 16, 16, 10, 10, 1, 1, 180.0f, colours, 1.0f));
    EXPECT_FLOAT_EQ(textures.angle, 3.1415927f) << "degrees become radians";
    EXPECT_EQ(textures.log, "draw page 1;");

    textures.log.clear();
    FreeGameData();
    // Slots 0 and 2 hold texture id -1 and no bitmap, so only slot 3 has anything to give back.
    EXPECT_EQ(textures.log, "release 12;delete bitmap;") << "textures are released before the records go";
    SetTextureServices(nullptr);
}

TEST(TileSetDrawing, WithoutAPageEntryTheOwnTextureIsDrawn) {
    TextureDouble textures;
    SetTextureServices(&textures);
    {
        // The inner block ends the set's life while the double is still installed.
        CBackground set;
        const uint32_t colours[4] = {0, 0, 0, 0};
        // The set has neither a page entry nor a texture, yet the draw is still handed on with id
        // -1; whether anything is drawn is left to the back end, whose answer is returned.
        EXPECT_TRUE(set.DrawGeneral(0, 0, 1, 1, 0, 0, 1, 1, 90.0f, colours, 1.0f));
        EXPECT_EQ(textures.log, "draw texture -1;");
    }
    SetTextureServices(nullptr);
    CBackground set;
    const uint32_t colours[4] = {0, 0, 0, 0};
    EXPECT_FALSE(set.DrawGeneral(0, 0, 1, 1, 0, 0, 1, 1, 0.0f, colours, 1.0f))
        << "the null back end draws nothing";
}

// The edits rely on the chunk layout: the count is at the body, followed by four-byte entry
// offsets, so slot 0 is at body + 4, slot 2 at body + 12 and slot 3 at body + 16. Within an entry
// the name offset is at 0, the page entry offset at 16, the version at 20, the frame count at 44
// and the tile count at 48.
TEST_F(GameFileBackgroundsTest, MalformedChunksFailTheLoad) {
    // Each edit makes one count or offset of the chunk lead outside the file.
    // Entry 2 (the tile set) is the third offset of the table.
    const gamefile_test::MalformedEdit cases[] = {
        {"count", [](std::vector<uint8_t>& bytes, size_t body) { Put32(bytes, body, 0x10000000); },
         "tile set count past the chunk"},
        {"entry offset",
         [](std::vector<uint8_t>& bytes, size_t body) {
             // The entry starts inside the file but only eight bytes are left for it, so checking
             // the start alone would not catch this.
             Put32(bytes, body + 4, static_cast<uint32_t>(bytes.size() - 8));
         },
         "tile set entry outside the file"},
        {"tile data past the file",
         [](std::vector<uint8_t>& bytes, size_t body) {
             // A version-1 entry near the end claims version 2.
             const size_t entry = bytes.size() - 24;
             // This redirects slot 3. Twenty-four bytes are just enough for the fields up to and
             // including the version at 20, so it is the tile data claimed by version 2 that runs
             // past the end.
             Put32(bytes, body + 16, static_cast<uint32_t>(entry));
             // A zero offset means no page entry, which keeps the page entry check from being the
             // one that fails.
             Put32(bytes, entry + 16, 0);
             Put32(bytes, entry + 20, 2);
         },
         "tile set entry outside the file"},
        {"tile count",
         [](std::vector<uint8_t>& bytes, size_t body) {
             // With 2 frames of four bytes each the table would take 0x200000000 bytes. In 32 bits
             // that product wraps to 0, so the size has to be worked out in a wider type.
             Put32(bytes, Get32(bytes, body + 12) + 48, 0x40000000);
         },
         "tile set frame table outside the file"},
        {"negative tile count",
         [](std::vector<uint8_t>& bytes, size_t body) {
             // Read as a signed 32-bit number this is -1.
             Put32(bytes, Get32(bytes, body + 12) + 48, 0xFFFFFFFF);
         },
         "tile set frame table outside the file"},
        {"negative frame count",
         [](std::vector<uint8_t>& bytes, size_t body) {
             // This is the lowest signed 32-bit number; multiplied by four bytes in 32 bits it
             // would wrap to 0 and look like an empty table.
             Put32(bytes, Get32(bytes, body + 12) + 44, 0x80000000);
         },
         "tile set frame table outside the file"},
        {"page entry",
         [](std::vector<uint8_t>& bytes, size_t body) {
             Put32(bytes, Get32(bytes, body + 12) + 16, static_cast<uint32_t>(bytes.size() - 10));
         },
         "tile set page entry outside the file"},
        {"odd page entry",
         [](std::vector<uint8_t>& bytes, size_t body) {
             // The inner read fetches the present page entry offset. Adding one keeps it inside
             // the file but makes it odd, and an entry used in place needs its alignment.
             Put32(bytes, Get32(bytes, body + 12) + 16, Get32(bytes, Get32(bytes, body + 12) + 16) + 1);
         },
         "tile set page entry outside the file"},
        {"name",
         [](std::vector<uint8_t>& bytes, size_t body) { Put32(bytes, Get32(bytes, body + 4), 0xFFFFFFF0); },
         "tile set name outside the file"},
    };
    ExpectEachEditMalformed(kTilesets, "BGND", cases, [] {
        EXPECT_EQ(GetBackgroundCount(), 0) << "a refused chunk leaves no tile sets";
    });
}

} // namespace
