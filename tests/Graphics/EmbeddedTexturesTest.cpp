// The runner's embedded texture table: its entries' kinds and sizes, the
// PNG entry read back by a reader of stored zlib blocks, the particle shapes'
// alpha where their shapes say, the debug font's glyph boxes, textures made
// from entries and outside the table, and the pointer test at its ends.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Core/Codec.h"
#include "Graphics/EmbeddedTextures.h"
#include "Graphics/GraphicsTexture.h"

namespace {

// A view into the table; it owns nothing and stays good as long as the table does.
struct Entry {
    const uint8_t* blob;
    uint32_t size;
};

// Copies the bytes instead of casting the pointer, so the address need not be aligned. The number
// is read in the machine's own byte order, unlike the PNG's numbers.
int32_t S32(const uint8_t* at) {
    int32_t v;
    std::memcpy(&v, at, 4);
    return v;
}

// PNG numbers are stored with the highest byte first. Widening each byte before its shift keeps a
// top byte of 0x80 or more out of the sign bit of an int.
uint32_t U32BE(const uint8_t* at) {
    return (uint32_t{at[0]} << 24) | (uint32_t{at[1]} << 16) | (uint32_t{at[2]} << 8) | at[3];
}

// Reads the directory: a count, then 8 bytes per entry holding size and offset, the offset counted
// from the table's start. Entry 0 has its size at byte 4 and its offset at byte 8.
std::vector<Entry> Entries(uint32_t* tableSize = nullptr) {
    uint32_t size = 0;
    const uint8_t* table = GetRunnerEmbeddedTextureTable(&size);
    if (tableSize != nullptr) *tableSize = size;
    std::vector<Entry> entries;
    const int32_t count = S32(table);
    for (int32_t i = 0; i < count; ++i) {
        const int32_t blobSize = S32(table + 4 + 8 * i);
        const int32_t offset = S32(table + 8 + 8 * i);
        EXPECT_LE(static_cast<uint64_t>(offset) + blobSize, size) << i;
        entries.push_back({table + offset, static_cast<uint32_t>(blobSize)});
    }
    return entries;
}

// Alpha of pixel (x, y) of a 64 x 64 "RAW " entry.
uint32_t RawAlpha(const Entry& entry, int32_t x, int32_t y) {
    // The width is read from the entry, so the 256-wide font works here too. Pixels follow a
    // 16-byte header, 4 bytes each with alpha in the top byte: (32, 32) at width 64 lies at 16 + 4
    // * 2080 = 8336.
    const int32_t width = S32(entry.blob + 4);
    return static_cast<uint32_t>(S32(entry.blob + 16 + 4 * (y * width + x))) >> 24;
}

class EmbeddedTexturesTest : public ::testing::Test {
protected:
    // The table pointer is global state, and the pointer test needs to start with none set.
    void TearDown() override { SetEmbeddedTextureTable(nullptr); }
};

TEST_F(EmbeddedTexturesTest, TheTableHoldsFifteenSmallRawImagesTheFontAndAPng) {
    const std::vector<Entry> entries = Entries();
    ASSERT_EQ(entries.size(), 17u);
    for (size_t i = 0; i < 16; ++i) {
        const bool font = i == 15;
        const int32_t w = font ? 256 : 64, h = font ? 128 : 64;
        // The size is the 16-byte header plus 4 bytes per pixel: 16 + 64 * 64 * 4 = 16400, and 16
        // + 256 * 128 * 4 = 131088 for the font.
        ASSERT_EQ(entries[i].size, font ? 131088u : 16400u) << i;
        EXPECT_EQ(std::memcmp(entries[i].blob, "RAW ", 4), 0) << i;
        EXPECT_EQ(S32(entries[i].blob + 4), w) << i;
        EXPECT_EQ(S32(entries[i].blob + 8), h) << i;
        EXPECT_EQ(S32(entries[i].blob + 12), 0) << i;
        // Shapes and glyphs are white; only alpha draws them.
        for (uint32_t at = 16; at < entries[i].size; at += 4)
            ASSERT_EQ(static_cast<uint32_t>(S32(entries[i].blob + at)) & 0xFFFFFFu, 0xFFFFFFu)
                << i << " @" << at;
    }
    const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    EXPECT_EQ(std::memcmp(entries[16].blob, signature, 8), 0);
}

// Walks the PNG's chunks (checking each CRC) and inflates its stored zlib
// blocks: the rows are 64 filter bytes of 0 and opaque pixels.
TEST_F(EmbeddedTexturesTest, ThePngEntryIsAValid64By64RgbaImage) {
    // The entry is copied out of a temporary vector; its blob points into the table, so it
    // outlives that vector.
    const Entry png = Entries()[16];
    std::vector<uint8_t> zlib;
    std::vector<std::string> tags;
    // Starts after the 8-byte signature. A chunk is a length, a tag, the body and a CRC, so 12
    // bytes come on top of the body's length.
    for (uint32_t at = 8; at + 12 <= png.size;) {
        const uint32_t length = U32BE(png.blob + at);
        ASSERT_LE(at + 12 + uint64_t{length}, png.size);
        const std::string tag(reinterpret_cast<const char*>(png.blob + at + 4), 4);
        tags.push_back(tag);
        // The CRC covers the tag and the body but not the length. CRC32 leaves out the final
        // inversion that PNG asks for, so it is done here.
        EXPECT_EQ(CRC32(png.blob + at + 4, 4 + length) ^ 0xFFFFFFFFu, U32BE(png.blob + at + 8 + length))
            << tag;
        const uint8_t* body = png.blob + at + 8;
        if (tag == "IHDR") {
            EXPECT_EQ(U32BE(body), 64u);
            EXPECT_EQ(U32BE(body + 4), 64u);
            // Eight bits per channel, and colour type 6, which is RGB with alpha.
            EXPECT_EQ(body[8], 8);
            EXPECT_EQ(body[9], 6);
        }
        // The image data is one zlib stream that may be split over several chunks, so the bodies
        // are joined before reading.
        if (tag == "IDAT") zlib.insert(zlib.end(), body, body + length);
        at += 12 + length;
    }
    EXPECT_EQ(tags, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
    // Two header bytes and four checksum bytes are the least a zlib stream can have.
    ASSERT_GE(zlib.size(), 6u);
    // A zlib header read as one 16-bit number must divide by 31.
    EXPECT_EQ((zlib[0] * 256 + zlib[1]) % 31, 0);
    std::vector<uint8_t> rows;
    size_t at = 2;
    // Each stored block has five bytes in front: flags, a length with its low byte first, and the
    // same length with its bits inverted. Bit 0 of the flags marks the last block. Stored data
    // ends on a whole byte, so the next block starts right after it.
    for (bool last = false; !last;) {
        ASSERT_LE(at + 5, zlib.size());
        last = (zlib[at] & 1) != 0;
        ASSERT_EQ(zlib[at] & 6, 0); // stored
        const uint32_t n = zlib[at + 1] | (zlib[at + 2] << 8);
        ASSERT_EQ(n ^ 0xFFFFu, static_cast<uint32_t>(zlib[at + 3] | (zlib[at + 4] << 8)));
        ASSERT_LE(at + 5 + n, zlib.size());
        rows.insert(rows.end(), zlib.begin() + static_cast<ptrdiff_t>(at + 5),
                    zlib.begin() + static_cast<ptrdiff_t>(at + 5 + n));
        at += 5 + n;
    }
    ASSERT_EQ(rows.size(), 64u * (1 + 64 * 4));
    // This is the Adler-32 sum over the unpacked rows: a starts at 1 and adds the bytes, b adds
    // each new a. The stream stores b in the upper half and a in the lower, highest byte first.
    uint32_t a = 1, b = 0;
    for (uint8_t byte : rows) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    // The checksum must be the very last thing in the stream, with no bytes left over.
    ASSERT_EQ(at + 4, zlib.size());
    EXPECT_EQ(U32BE(zlib.data() + at), (b << 16) | a);
    for (size_t y = 0; y < 64; ++y) {
        // A row is 257 bytes: one filter byte, then 64 pixels of 4 bytes. The alpha of pixel x is
        // the fourth byte of its pixel, hence the 3.
        ASSERT_EQ(rows[y * 257], 0) << y;
        for (size_t x = 0; x < 64; ++x)
            ASSERT_EQ(rows[y * 257 + 1 + x * 4 + 3], 0xFF) << x << "," << y;
    }
}

TEST_F(EmbeddedTexturesTest, ParticleShapesDrawWhereTheirShapesLie) {
    const std::vector<Entry> entries = Entries();
    struct Case {
        int32_t shape, x, y;
        // Equal bounds ask for an exact alpha; a range such as 1..254 asks for a partly covered
        // edge pixel without fixing its value.
        uint32_t low, high; // the alpha lies in low..high
    };
    const Case cases[] = {
        {0, 32, 32, 255, 255},
        {0, 33, 32, 1, 254},
        {0, 36, 32, 0, 0}, // pixel and fringe
        {1, 32, 32, 255, 255},
        {1, 32 + 26, 32, 255, 255},
        {1, 32 + 28, 32, 1, 254},
        {1, 62, 32, 0, 0},
        {2, 4, 4, 255, 255},
        {2, 59, 59, 255, 255},
        {2, 3, 32, 1, 254},
        {2, 1, 32, 0, 0},
        {3, 8, 29, 255, 255},
        {3, 55, 34, 255, 255},
        {3, 32, 20, 0, 0},
        {3, 4, 32, 1, 254},
        {4, 32, 32, 222, 222},
        {4, 32, 4, 100, 222},
        {4, 32, 60, 0, 0}, // star: a point up, none down
        {5, 32 + 25, 32, 150, 206},
        {5, 32, 32, 0, 0}, // circle
        {6, 32 + 25, 32, 230, 239},
        {6, 32 + 8, 32, 0, 0},
        {6, 32 + 29, 32, 0, 0},
        {7, 32, 32, 239, 239},
        {7, 32 + 31, 32, 0, 0},
        {8, 32 + 4, 32, 255, 255},
        {8, 32 + 20, 32, 1, 200},
        {9, 32, 32, 255, 255},
        {9, 32 + 27, 32, 0, 0},
        {10, 32, 32, 160, 200},
        {10, 0, 0, 0, 0},
        {11, 32, 32, 1, 92},
        {11, 0, 0, 0, 0},
        {12, 32, 32, 206, 206},
        {12, 32 + 23, 32 + 24, 0, 0},
        {13, 32 + 13, 32, 255, 255},
        {13, 32, 32 - 13, 255, 255},
        {13, 32 + 28, 32 + 28, 0, 0},
    };
    for (const Case& c : cases) {
        // Entry 0 is not a particle shape, so shape n is entry n + 1. The cloud, shape 11, is
        // therefore entry 12 in the loop below.
        const uint32_t alpha = RawAlpha(entries[c.shape + 1], c.x, c.y);
        EXPECT_GE(alpha, c.low) << "shape " << c.shape << " at " << c.x << "," << c.y;
        EXPECT_LE(alpha, c.high) << "shape " << c.shape << " at " << c.x << "," << c.y;
    }
    // The cloud never goes past 92, the explosion past 200.
    for (int32_t y = 0; y < 64; ++y)
        for (int32_t x = 0; x < 64; ++x) {
            ASSERT_LE(RawAlpha(entries[12], x, y), 92u);
            ASSERT_LE(RawAlpha(entries[11], x, y), 200u);
        }
}

TEST_F(EmbeddedTexturesTest, DebugFontGlyphsLieInsideTheTextureAndHoldInk) {
    const Entry font = Entries()[15];
    struct Known {
        int32_t c;
        DebugFontGlyph box;
    };
    const Known known[] = {{' ', {255, 2, 7, 13}},
                           {'!', {7, 2, 7, 13}},
                           {'0', {0, 17, 11, 13}},
                           {'@', {0, 32, 13, 13}},
                           {'A', {14, 32, 11, 13}}};
    for (const Known& k : known) {
        const DebugFontGlyph* g = GetDebugFontGlyph(k.c);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->x, k.box.x) << k.c;
        EXPECT_EQ(g->y, k.box.y) << k.c;
        EXPECT_EQ(g->width, k.box.width) << k.c;
        EXPECT_EQ(g->height, k.box.height) << k.c;
    }
    // Glyphs run from 32 to 136; these are the first codes outside at either end.
    EXPECT_EQ(GetDebugFontGlyph(31), nullptr);
    EXPECT_EQ(GetDebugFontGlyph(137), nullptr);
    // The space is left out: its box runs from 255 to 262, past the texture's right edge at 256.
    for (int32_t c = 33; c <= 136; ++c) {
        const DebugFontGlyph* g = GetDebugFontGlyph(c);
        ASSERT_LE(g->x + g->width, 256) << c;
        ASSERT_LE(g->y + g->height, 128) << c;
        uint32_t ink = 0;
        for (int32_t y = g->y; y < g->y + g->height; ++y)
            for (int32_t x = g->x; x < g->x + g->width; ++x)
                ink += RawAlpha(font, x, y) == 255 ? 1 : 0;
        EXPECT_GT(ink, 0u) << c;
        // No two glyph boxes overlap.
        for (int32_t other = 33; other < c; ++other) {
            const DebugFontGlyph* o = GetDebugFontGlyph(other);
            // Boxes may touch: one ending at x = 11 and another starting there are apart, since
            // the far edge is not part of a box. With other below c, each pair is compared once.
            const bool apart = o->x + o->width <= g->x || g->x + g->width <= o->x ||
                               o->y + o->height <= g->y || g->y + g->height <= o->y;
            ASSERT_TRUE(apart) << c << " and " << other;
        }
    }
}

TEST_F(EmbeddedTexturesTest, TexturesComeFromEntriesAndAreEmptyOutsideTheTable) {
    uint32_t size = 0;
    const uint8_t* table = GetRunnerEmbeddedTextureTable(&size);
    SetEmbeddedTextureTable(table);
    // A texture keeps its entry's image and decodes it when first drawn;
    // outside the table it is empty (0 x 0).
    struct Case {
        int32_t n, width, height;
        bool image;
    };
    // Entry 17 is the first past the end of the 17 entries, and -1 lies before the start.
    const Case cases[] = {{2, 64, 64, true}, {15, 256, 128, true}, {17, 0, 0, false}, {-1, 0, 0, false}};
    for (const Case& c : cases) {
        DeviceTexture* texture = CreateEmbeddedTexture(c.n);
        // Even an index outside the table gives a texture object, so each case has one to free.
        ASSERT_NE(texture, nullptr) << c.n;
        EXPECT_EQ(texture->width, c.width) << c.n;
        EXPECT_EQ(texture->height, c.height) << c.n;
        EXPECT_EQ(texture->blob != nullptr, c.image) << c.n;
        if (c.n == 2) {
            uint32_t centre = 0; // the disk's centre, after the 16-byte raw header
            // Entry 2 is shape 1, the disk. The offset still counts the raw header, which shows
            // that the texture holds the entry's bytes undecoded.
            std::memcpy(&centre, texture->blob + 16 + (32 * 64 + 32) * 4, 4);
            EXPECT_EQ(centre >> 24, 255u);
        }
        FreeDeviceTexture(texture);
    }
}

TEST_F(EmbeddedTexturesTest, PointersInsideTheTableAreEmbedded) {
    uint32_t size = 0;
    const uint8_t* table = GetRunnerEmbeddedTextureTable(&size);
    // Getting the table does not set it; until it is set, even its own first byte does not count
    // as embedded.
    EXPECT_FALSE(IsEmbeddedTexturePointer(table)); // no table set
    SetEmbeddedTextureTable(table);
    EXPECT_TRUE(IsEmbeddedTexturePointer(table));
    EXPECT_TRUE(IsEmbeddedTexturePointer(Entries()[16].blob));
    // The range takes in its first byte and leaves out table + size, so the last byte is in and
    // the one after it is not.
    EXPECT_TRUE(IsEmbeddedTexturePointer(table + size - 1)); // the PNG's last byte
    EXPECT_FALSE(IsEmbeddedTexturePointer(table + size));
    EXPECT_FALSE(IsEmbeddedTexturePointer(table - 1));
    const uint8_t elsewhere = 0;
    EXPECT_FALSE(IsEmbeddedTexturePointer(&elsewhere));
    EXPECT_FALSE(IsEmbeddedTexturePointer(nullptr));
}

} // namespace
