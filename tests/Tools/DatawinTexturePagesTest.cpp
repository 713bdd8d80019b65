// The texture page chunk through the builder and the lister: every stored
// form of a page (a PNG file as it is, pixels as PNG, fioq, 2zoq, raw, an
// external page) is listed back with the manifest's keys, each blob in the
// file decodes to the pixels it was made from, and manifest faults are
// reported.
#include "DataWin.h"
#include "Graphics/ImageDecoders.h"
#include "ImageTools.h"

#include <gtest/gtest.h>
#include <json-c/json.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

// Drops one reference, so a Json must own the reference it holds and not a pointer borrowed from a
// parent object.
struct JsonRelease {
    void operator()(json_object* object) const { json_object_put(object); }
};
using Json = std::unique_ptr<json_object, JsonRelease>;

// The result is borrowed and lives only as long as the object that holds it. A missing key or a
// null object gives null, so lookups can be nested.
json_object* Get(json_object* object, const char* key) {
    json_object* value = nullptr;
    json_object_object_get_ex(object, key, &value);
    return value;
}

// The listed pages of a built file.
Json ListedTextures(const std::vector<uint8_t>& file) {
    Json root(json_tokener_parse(datawin::Dump(file).c_str()));
    json_object* chunks = Get(root.get(), "chunks");
    for (size_t i = 0; i < json_object_array_length(chunks); ++i) {
        json_object* chunk = json_object_array_get_idx(chunks, i);
        // The reference added by json_object_get keeps the array alive when root is released on
        // return.
        if (std::string(json_object_get_string(Get(chunk, "tag"))) == "TXTR")
            return Json(json_object_get(Get(Get(chunk, "content"), "textures")));
    }
    return nullptr;
}

// Copies with memcpy because the offset need not be a multiple of 4. The value is in the host's
// byte order, and the caller must make sure that four bytes are there.
uint32_t Word(const std::vector<uint8_t>& file, size_t at) {
    uint32_t value;
    std::memcpy(&value, file.data() + at, 4);
    return value;
}

// The blob of page i of the file's TXTR chunk (empty for an external page).
std::vector<uint8_t> Blob(const std::vector<uint8_t>& file, uint32_t page) {
    // Chunks start at byte 8, each a 4-byte tag, a 4-byte length and the content: a chunk at 8
    // with 20 bytes of content is followed by one at 36.
    for (size_t at = 8; at + 8 <= file.size(); at += 8 + Word(file, at + 4)) {
        if (std::memcmp(file.data() + at, "TXTR", 4) != 0) continue;
        // The content's first word is skipped; a table of entry offsets follows. For a chunk at 8
        // the table starts at 20 and page 2 has its offset at 28. Offsets count from the start of
        // the file, and page must be within the table.
        const uint32_t entry = Word(file, at + 12 + page * 4);
        const uint32_t length = Word(file, entry + 8);
        const uint32_t data = Word(file, entry + 24);
        if (data == 0) return {};
        return std::vector<uint8_t>(file.begin() + data, file.begin() + data + length);
    }
    return {};
}

// Fifteen pixels of four bytes, 60 in all. Every third pixel has alpha 0 but still has colour,
// such as pixel 3 with 51, 228, 9, 0, so a codec that drops the colour of transparent pixels fails
// the comparison.
imagetools::Pixels Sprite() {
    imagetools::Pixels image{5, 3, {}};
    for (uint32_t i = 0; i < 15; ++i)
        for (const uint32_t byte : {i * 17, 255 - i * 9, i * i, i % 3 == 0 ? 0u : 255u})
            image.rgba.push_back(static_cast<uint8_t>(byte));
    return image;
}

TEST(DatawinTexturePages, EveryFormOfAPageIsListedAndReadsBackItsPixels) {
    const imagetools::Pixels sprite = Sprite();
    const std::string dir = testing::TempDir();
    const std::string pngName = "datawin_textures_sprite.png";
    const std::vector<uint8_t> png = imagetools::WritePng(sprite);
    {
        std::ofstream out(dir + "/" + pngName, std::ios::binary);
        out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    }
    // Two pixels given as hex: opaque red, half-transparent green.
    const std::string manifest = R"({"textures": [
      {"image": ")" + pngName + R"("},
      {"image": ")" + pngName + R"(", "format": "fioq", "flags": 1, "mips": 3, "group_page": 2},
      {"image": ")" + pngName + R"(", "format": "2zoq"},
      {"pixels": "ff0000ff00ff0080", "width": 2, "height": 1, "format": "raw"},
      {"pixels": {"fill": "0x80402010"}, "width": 300, "height": 40, "format": "fioq"},
      {"pixels": {"fill": "0xFF0000FF"}, "width": 4, "height": 4},
      {"external": true, "width": 512, "height": 256, "group_page": 7}
    ]})";
    const std::vector<uint8_t> file = datawin::Build(manifest, dir);

    Json listed = ListedTextures(file);
    ASSERT_NE(listed, nullptr);
    ASSERT_EQ(json_object_array_length(listed.get()), 7u);
    const std::vector<uint8_t> fioq5x3 = imagetools::EncodeFioq(sprite);
    const std::vector<uint8_t> bz5x3 = imagetools::EncodeFioqBz2(sprite);
    // Flags, mips and group_page are listed as 0 when the manifest leaves them out, and the format
    // as png. The raw size is 16 header bytes plus 2 x 1 x 4 pixel bytes, 24. The sizes of pages 4
    // and 5 come from the built file, so there the list is only checked against the entry's own
    // length.
    const std::string expected = R"([
      {"flags": 0, "mips": 0, "width": 5, "height": 3, "group_page": 0, "format": "png", "size": )" +
                                 std::to_string(png.size()) + R"(},
      {"flags": 1, "mips": 3, "width": 5, "height": 3, "group_page": 2, "format": "fioq", "size": )" +
                                 std::to_string(fioq5x3.size()) + R"(},
      {"flags": 0, "mips": 0, "width": 5, "height": 3, "group_page": 0, "format": "2zoq", "size": )" +
                                 std::to_string(bz5x3.size()) + R"(},
      {"flags": 0, "mips": 0, "width": 2, "height": 1, "group_page": 0, "format": "raw", "size": 24},
      {"flags": 0, "mips": 0, "width": 300, "height": 40, "group_page": 0, "format": "fioq", "size": )" +
                                 std::to_string(Blob(file, 4).size()) + R"(},
      {"flags": 0, "mips": 0, "width": 4, "height": 4, "group_page": 0, "format": "png", "size": )" +
                                 std::to_string(Blob(file, 5).size()) + R"(},
      {"flags": 0, "mips": 0, "width": 512, "height": 256, "group_page": 7, "external": true}
    ])";
    Json wanted(json_tokener_parse(expected.c_str()));
    ASSERT_NE(wanted, nullptr);
    EXPECT_TRUE(json_object_equal(listed.get(), wanted.get())) << json_object_to_json_string(listed.get());

    // The image file is stored byte for byte.
    EXPECT_EQ(Blob(file, 0), png);
    // The encoded pages decode to the file's pixels.
    for (const uint32_t page : {1u, 2u}) {
        std::vector<uint8_t> blob = Blob(file, page);
        int32_t width = 0, height = 0;
        // The same decoder reads both fioq and 2zoq. Its buffer goes back through
        // FreeDecodedPixels, after the comparison.
        uint8_t* pixels = DecodeFioqImage(blob.data(), static_cast<uint32_t>(blob.size()), &width, &height);
        ASSERT_NE(pixels, nullptr);
        EXPECT_EQ(width, 5);
        EXPECT_EQ(height, 3);
        EXPECT_EQ(std::vector<uint8_t>(pixels, pixels + 60), sprite.rgba);
        FreeDecodedPixels(pixels);
    }
    std::vector<uint8_t> filled = Blob(file, 4);
    int32_t width = 0, height = 0;
    uint8_t* pixels = DecodeFioqImage(filled.data(), static_cast<uint32_t>(filled.size()), &width, &height);
    ASSERT_NE(pixels, nullptr);
    // 300 x 40 pixels. Stopping here on a wrong size keeps the loop below inside the decoded
    // buffer.
    ASSERT_EQ(width * height, 12000);
    // On a little-endian host red is the lowest byte, so the fill is red 0x10, green 0x20, blue
    // 0x40, alpha 0x80. As the four differ, a reversed byte order shows up here; page 5's
    // 0xFF0000FF reads the same both ways.
    for (int32_t i = 0; i < 12000; ++i)
        ASSERT_EQ(Word(std::vector<uint8_t>(pixels + i * 4, pixels + i * 4 + 4), 0), 0x80402010u);
    FreeDecodedPixels(pixels);
    // The raw page: its header and the given bytes.
    EXPECT_EQ(Blob(file, 3), (std::vector<uint8_t>{'R', 'A', 'W', ' ', 2,    0, 0, 0,    1, 0,    0, 0,
                                                   0,   0,   0,   0,   0xFF, 0, 0, 0xFF, 0, 0xFF, 0, 0x80}));
    // The pixels written as PNG read back as given.
    imagetools::Pixels red;
    ASSERT_TRUE(imagetools::ReadPng(Blob(file, 5), &red, nullptr));
    std::vector<uint8_t> opaqueRed;
    for (int i = 0; i < 16; ++i)
        opaqueRed.insert(opaqueRed.end(), {0xFF, 0, 0, 0xFF});
    EXPECT_EQ(red.rgba, opaqueRed);
    std::remove((dir + "/" + pngName).c_str());
}

TEST(DatawinTexturePages, ManifestFaultsAreReported) {
    const std::string dir = testing::TempDir();
    {
        // The file exists and can be read, so the cases that name it reach the PNG check instead
        // of "cannot read".
        std::ofstream out(dir + "/datawin_textures_not_a.png");
        out << "plain text";
    }
    struct Case {
        const char* pages;
        const char* message;
    };
    // The hex 000000 is 3 bytes where 1 x 1 x 4 = 4 are needed; 0000zz00 has the right length and
    // fails on its digits. The last two cases cover an image stored as it is and one decoded for
    // another format.
    const Case cases[] = {
        {R"([{"pixels": "00000000", "width": 1, "height": 1, "format": "jpeg"}])", "\"format\" must be"},
        {R"([{"width": 1, "height": 1}])", "needs one of \"image\" and \"pixels\""},
        {R"([{"image": "a.png", "pixels": "00000000", "width": 1, "height": 1}])", "needs one of"},
        {R"([{"pixels": "000000", "width": 1, "height": 1}])", "width x height x 4 bytes"},
        {R"([{"pixels": "0000zz00", "width": 1, "height": 1}])", "is not hex"},
        {R"([{"pixels": {"fill": 0}, "width": 0, "height": 1}])", "\"width\" must be 1 to 65535"},
        {R"([{"pixels": 5, "width": 1, "height": 1}])", "\"pixels\" must be hex text"},
        {R"([{"image": "datawin_textures_missing.png"}])", "cannot read"},
        {R"([{"image": "datawin_textures_not_a.png"}])", "is not a PNG image"},
        {R"([{"image": "datawin_textures_not_a.png", "format": "fioq"}])", "is not a PNG image"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pages);
        try {
            datawin::Build(std::string(R"({"textures": )") + c.pages + "}", dir);
            ADD_FAILURE() << "built";
        } catch (const datawin::BuildError& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
    }
    std::remove((dir + "/datawin_textures_not_a.png").c_str());
}

TEST(DatawinTexturePages, ABlobPastTheFileIsListedWithAnError) {
    std::vector<uint8_t> file = datawin::Build(
        R"({"textures": [{"pixels": {"fill": 0}, "width": 2, "height": 2, "format": "raw"}]})", "");
    // The same walk as in Blob, but it overwrites the entry's length word. The chunk's own length
    // is untouched, so the chunk borders still hold.
    for (size_t at = 8; at + 8 <= file.size(); at += 8 + Word(file, at + 4)) {
        if (std::memcmp(file.data() + at, "TXTR", 4) != 0) continue;
        const uint32_t entry = Word(file, at + 12);
        // Positive as a signed 32-bit number, but adding 16 already passes the signed limit, so
        // the lister's bounds check has to hold for such sums too.
        const uint32_t length = 0x7FFFFFF0u;
        std::memcpy(file.data() + entry + 8, &length, 4);
    }
    Json root(json_tokener_parse(datawin::Dump(file).c_str()));
    // The lister must return JSON that still parses, with the fault under a root key, rather than
    // throw.
    ASSERT_NE(Get(root.get(), "error"), nullptr);
    EXPECT_STREQ(json_object_get_string(Get(root.get(), "error")), "texture image past the file");
}

} // namespace
