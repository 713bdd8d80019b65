// Skeleton assets from sprite records' skeleton blocks: page sizes and
// texture page entries per page record (extra pages reuse the last record),
// the single page of the older blocks, and refused texts; and from files
// read at once, with their page images.
#include "Sprites/Skeleton/SkeletonAsset.h"
#include "../../Core/RuntimeTestSupport.h"
#include "../../Storage/ScratchGameAreas.h"
#include "Graphics/GraphicsTexture.h"
#include "Graphics/GraphicsTextureSlots.h"
#include "Graphics/TextureServices.h"
#include "Platform/MainThread.h"
#include "Platform/MemoryManager.h"
#include "Sprites/Skeleton/SkeletonSpriteData.h"
#include "Sprites/SpriteClass.h"
#include "Sprites/SpriteData.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

const std::string kJson =
    R"({"bones": [{"name": "root"}], "slots": [{"name": "s", "bone": "root", "attachment": "a"}],
"skins": [{"name": "default", "attachments": {"s": {"a": {"path": "c", "width": 4, "height": 4}}}}]})";
// Three pages; regions divide by the page record sizes.
const std::string kAtlas =
    "one.png\nsize: 1,1\na\nxy: 0, 0\nsize: 8, 8\n\ntwo.png\nsize: 1,1\nb\nxy: 8, 8\nsize: 8, 8\n"
    "\nthree.png\nsize: 1,1\nc\nxy: 16, 0\nsize: 16, 16\n";

void Word(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

class SkeletonAssetTest : public testing::Test {
protected:
    void SetUp() override {
        MarkMainThread();
        MemoryManager_InitLock();
    }
    SkeletonChunkData Block(int32_t version, const std::string& json,
                            const std::vector<uint32_t>& pageSizes) {
        m_bytes.assign(json.begin(), json.end());
        m_bytes.insert(m_bytes.end(), kAtlas.begin(), kAtlas.end());
        for (size_t i = 0; i + 1 < pageSizes.size(); i += 2) {
            Word(m_bytes, pageSizes[i]);
            Word(m_bytes, pageSizes[i + 1]);
            Word(m_bytes, 0xDEADBEEF); // not read
        }
        SkeletonChunkData d{};
        d.version = version;
        d.json = m_bytes.data();
        d.jsonLength = static_cast<uint32_t>(json.size());
        d.atlas = d.json + json.size();
        d.atlasLength = static_cast<uint32_t>(kAtlas.size());
        d.pages = d.atlas + kAtlas.size();
        d.pageCount = static_cast<int32_t>(pageSizes.size() / 2);
        d.pageWidth = 64;
        d.pageHeight = 32;
        return d;
    }
    std::vector<uint8_t> m_bytes;
};

TEST_F(SkeletonAssetTest, PagedBlocksTakeAPageRecordAndEntryPerPageAndReuseTheLast) {
    TexturePageEntry entries[2] = {};
    entries[0].texture = 7;
    entries[1].texture = 9;
    TexturePageEntry* table[2] = {&entries[0], &entries[1]};
    CSprite sprite;
    // As the record reader leaves the sprite: the entries read, the frame
    // count not set yet.
    sprite.entries = table;
    sprite.entry_count = 2;
    sprite.num_subimages = 0;
    CSkeleton asset;
    ASSERT_TRUE(asset.LoadFromChunk(Block(3, kJson, {32, 16, 64, 64}), sprite)) << asset.ErrorText();
    ASSERT_TRUE(asset.IsValid());
    ASSERT_EQ(asset.GetAtlasPageCount(), 3);
    EXPECT_EQ(asset.atlas->pages[0].width, 32);
    EXPECT_EQ(asset.atlas->pages[1].height, 64);
    EXPECT_EQ(asset.atlas->pages[2].width, 64); // the last record again
    EXPECT_EQ(asset.GetAtlasPageTexture(0), 7);
    EXPECT_EQ(asset.GetAtlasPageTexture(1), 9);
    EXPECT_EQ(asset.GetAtlasPageTexture(2), 9);
    EXPECT_EQ(asset.GetAtlasPageTexture(5), 7); // out of range: the first page
    const skel::AtlasRegion* c = asset.atlas->FindRegion("c");
    ASSERT_NE(c, nullptr);
    EXPECT_FLOAT_EQ(c->u, 16.0f / 64.0f);
    EXPECT_FLOAT_EQ(c->v2, 16.0f / 64.0f);
    sprite.entries = nullptr;
}

TEST_F(SkeletonAssetTest, OlderBlocksHaveOnePageOfTheGivenSizeWithoutEntry) {
    CSprite sprite;
    CSkeleton asset;
    ASSERT_TRUE(asset.LoadFromChunk(Block(1, kJson, {}), sprite)) << asset.ErrorText();
    EXPECT_EQ(asset.atlas->pages[2].width, 64);
    EXPECT_EQ(asset.atlas->pages[2].height, 32);
    EXPECT_EQ(asset.GetAtlasPageTexture(0), -1);
    EXPECT_FALSE(asset.IsPremultiplied());
}

TEST_F(SkeletonAssetTest, ARefusedTextLeavesAnInvalidAssetWithTheReadersError) {
    CSprite sprite;
    SkeletonSpriteDataServices& services = GetSkeletonSpriteDataServices();
    CSkeleton* asset = services.LoadSkeleton(sprite, Block(1, "{\"bones\": [", {}));
    ASSERT_NE(asset, nullptr);
    EXPECT_FALSE(services.IsSkeletonValid(asset));
    uint32_t size = 0;
    const char* text = services.SkeletonErrorText(&size);
    EXPECT_GT(size, 0u);
    EXPECT_NE(std::string(text).find("Invalid skeleton JSON"), std::string::npos) << text;
    services.DeleteSkeleton(asset);
    CSkeleton* fine = services.LoadSkeleton(sprite, Block(0, kJson, {}));
    EXPECT_TRUE(services.IsSkeletonValid(fine));
    services.DeleteSkeleton(fine);
}

TEST_F(SkeletonAssetTest, FilesReadAtOnceGiveEveryPageATextureOfItsImagesOwnSize) {
    ScratchGameAreas areas("skelfiles");
    const auto write = [&](const char* name, const std::string& bytes) {
        std::ofstream(areas.Bundle() / name, std::ios::binary) << bytes;
    };
    // A name with a dot of its own: the texts are "my.hero.json" and
    // "my.hero.atlas". Page one is missing; page two is a 2 x 1 "RAW " image
    // the atlas text gives another size.
    write("my.hero.json", kJson);
    write("my.hero.atlas", kAtlas);
    std::string raw("RAW \x02\0\0\0\x01\0\0\0\0\0\0\0", 16);
    raw += std::string("\x10\x20\x30\xFF\x40\x50\x60\xFF", 8);
    write("two.png", raw);
    write("three.png", raw.substr(0, 20)); // fewer pixels than its header claims
    runtime_test::CaptureConsole console(OutputConsole);
    CSkeleton asset;
    ASSERT_TRUE(asset.LoadFromFiles("my.hero.json")) << console.text;
    EXPECT_EQ(console.text, "First region name: a, x: 0, y: 0\nFirst page name: one.png, size: 1, 1\n"
                            "Default skin name: default\n");
    ASSERT_EQ(asset.GetAtlasPageCount(), 3);
    EXPECT_EQ(asset.GetAtlasPageTexture(0), -1);
    EXPECT_EQ(asset.GetAtlasPageTexture(2), -1);
    const int32_t texture = asset.GetAtlasPageTexture(1);
    ASSERT_GE(texture, 0);
    const TextureRecord* record = GetTextureRecord(texture);
    ASSERT_NE(record, nullptr);
    ASSERT_NE(record->deviceTexture, nullptr);
    EXPECT_EQ(record->deviceTexture->width, 2);
    EXPECT_EQ(record->deviceTexture->height, 1);
    EXPECT_EQ(record->deviceTexture->pixels[1], 0xFF605040u);
    // Regions divide by the image's size.
    EXPECT_EQ(asset.atlas->pages[1].width, 2);
    asset.Release();
    TextureSlots_ResetState();
}

} // namespace
