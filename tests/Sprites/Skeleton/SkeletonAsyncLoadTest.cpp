// Skeleton files added with sprite_add_ext, loaded in the background by job
// workers: the two texts read and the skeleton built on a worker, its page
// images read (and with prefetch decoded) by the texture loader, the sprite
// built from it in the loader's frame update; and the loads that end with
// a failure instead of waiting for ever: a text that is in neither the save
// area nor the bundle, a text the reader refuses, a sprite deleted while
// its load is pending.
#include "../../Core/RuntimeTestSupport.h"
#include "../../Storage/ScratchGameAreas.h"
#include "Base/JobManager.h"
#include "Graphics/GraphicsTextureSlots.h"
#include "Graphics/TextureLoadManager.h"
#include "Graphics/TextureLoader.h"
#include "Platform/MainThread.h"
#include "Platform/MemoryManager.h"
#include "Run/SpriteLoading.h"
#include "Sprites/Skeleton/SkeletonAsset.h"
#include "Sprites/Skeleton/SkeletonSpriteData.h"
#include "Sprites/SpriteClass.h"
#include "Sprites/SpriteData.h"
#include "Sprites/SpriteMain.h"

#include "../../helpers/ImageFixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string kJson =
    R"({"bones": [{"name": "root"}, {"name": "arm", "parent": "root", "x": 10}],
"slots": [{"name": "body", "bone": "root", "attachment": "body"},
          {"name": "arm", "bone": "arm", "attachment": "arm"}],
"skins": [{"name": "default", "attachments": {"body": {"body": {"width": 32, "height": 16}},
                                              "arm": {"arm": {"width": 8, "height": 8}}}}],
"animations": {"swing": {"bones": {"arm": {"rotate": [{"time": 0, "value": 0}, {"time": 1.5, "value": 90}]}}}}})";
// Two pages: a PNG and a "RAW " image, each of another size than the atlas
// text gives it.
const std::string kAtlas = "one.png\nsize: 64, 32\nbody\n  xy: 0, 0\n  size: 32, 16\n\n"
                           "two.raw\nsize: 16, 16\narm\n  xy: 4, 4\n  size: 8, 8\n";

std::vector<uint8_t> PngPage() {
    image_fixtures::PngImage image;
    image.width = 4;
    image.height = 2;
    image.rows.assign(4 * 2 * 4, 0xFF);
    return image_fixtures::EncodePng(image);
}

std::vector<uint8_t> RawPage() {
    const uint8_t header[] = {'R', 'A', 'W', ' ', 2, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0};
    std::vector<uint8_t> bytes(sizeof header + 2 * 2 * 4, 0x80);
    std::copy(std::begin(header), std::end(header), bytes.begin());
    return bytes;
}

struct Report {
    std::string name;
    int32_t sprite;
    int32_t status;
};

// The sprite loaders' own fetch host, with the reports kept instead of
// posted as events.
class RecordingHost : public ISpriteFetchHost {
public:
    bool SpriteExists(int32_t sprite) override { return GetSpriteLoading().SpriteExists(sprite); }
    int32_t SpriteFirstTexture(int32_t sprite) override {
        return GetSpriteLoading().SpriteFirstTexture(sprite);
    }
    bool BuildSprite(SpriteFetchRequest& request) override { return GetSpriteLoading().BuildSprite(request); }
    void ReportFetch(const SpriteFetchRequest& request, int32_t sprite, int32_t status) override {
        reports.push_back({request.name, sprite, status});
    }
    std::vector<Report> reports;
};

class SkeletonAsyncLoadTest : public testing::Test {
protected:
    void SetUp() override {
        MarkMainThread();
        MemoryManager_InitLock();
        InitSprites();
        // Sprites free their skeletons through the skeleton back end.
        SetSpriteDataServices(&GetSkeletonSpriteDataServices());
        m_jobs.Init(3);
        SetJobManager(&m_jobs);
        SetTextureLoader(&GetTextureLoadManager());
        GetTextureLoadManager().SetFetchHost(&m_host);
    }
    void TearDown() override {
        // No worker may run once the requests go.
        SetJobManager(nullptr);
        m_jobs.Shutdown();
        GetTextureLoadManager().SetFetchHost(nullptr);
        SetTextureLoader(nullptr);
        GetTextureLoadManager().Reset();
        InitSprites();
        SetSpriteDataServices(nullptr);
        TextureSlots_ResetState();
    }
    void Write(const fs::path& dir, const std::string& name, const std::string& bytes) {
        std::ofstream(dir / name, std::ios::binary) << bytes;
    }
    void Write(const fs::path& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
        Write(dir, name, std::string(bytes.begin(), bytes.end()));
    }
    // The loader's frame updates until a load has reported (at most about
    // ten seconds: a load that never ends fails the test).
    bool UpdateUntilReported(size_t count = 1) {
        for (int i = 0; i < 10000 && m_host.reports.size() < count; ++i) {
            GetTextureLoadManager().Update();
            if (m_host.reports.size() < count) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return m_host.reports.size() >= count;
    }
    int32_t Add(const char* file, bool prefetch) {
        return GetSpriteLoading().AddSpriteFromFileExt(file, 1, 0, 0, prefetch);
    }

    ScratchGameAreas m_areas{"skelasync"};
    JobManager m_jobs;
    RecordingHost m_host;
};

TEST_F(SkeletonAsyncLoadTest, TheSkeletonIsBuiltInTheBackgroundAndItsPagesGetTheirImages) {
    struct Case {
        const char* label;
        bool inSaveArea; // else in the bundle
        bool prefetch;
    };
    const Case cases[] = {
        {"bundle", false, false},
        {"bundle, decoded at once", false, true},
        {"save area", true, false},
        {"save area, decoded at once", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        m_host.reports.clear();
        const fs::path dir = (c.inSaveArea ? m_areas.Save() : m_areas.Bundle()) / "art";
        fs::remove_all(m_areas.Save() / "art");
        fs::remove_all(m_areas.Bundle() / "art");
        fs::create_directories(dir);
        Write(dir, "hero.json", kJson);
        Write(dir, "hero.atlas", kAtlas);
        Write(dir, "one.png", PngPage());
        Write(dir, "two.raw", RawPage());

        runtime_test::CaptureConsole console(OutputConsole);
        const int32_t index = Add("art/hero.json", c.prefetch);
        ASSERT_GE(index, 0);
        ASSERT_TRUE(UpdateUntilReported());
        ASSERT_EQ(m_host.reports.size(), 1u);
        EXPECT_EQ(m_host.reports[0].name, "art/hero.json");
        EXPECT_EQ(m_host.reports[0].sprite, index);
        EXPECT_EQ(m_host.reports[0].status, 0) << console.text;
        // The background load prints none of the lines of a load at once.
        EXPECT_EQ(console.text, "");

        const CSprite* sprite = LookupSprite(index);
        ASSERT_NE(sprite, nullptr);
        EXPECT_EQ(sprite->type, kSpriteKindSkeleton);
        EXPECT_EQ(sprite->num_subimages, kSkeletonFrameCount);
        ASSERT_NE(sprite->skeleton, nullptr);
        const CSkeleton& asset = *sprite->skeleton;
        ASSERT_TRUE(asset.IsValid());
        const skel::Animation* swing = asset.skeleton_data->FindAnimation("swing");
        ASSERT_NE(swing, nullptr);
        EXPECT_FLOAT_EQ(swing->duration, 1.5f);
        ASSERT_EQ(asset.GetAtlasPageCount(), 2);
        // The atlas no longer belongs to the request; the pages keep the
        // sizes of the atlas text and draw from textures of their images.
        EXPECT_EQ(asset.atlas->rendererObject, nullptr);
        EXPECT_EQ(asset.atlas->pages[0].width, 64);
        EXPECT_EQ(asset.atlas->pages[1].height, 16);
        const int32_t png = asset.GetAtlasPageTexture(0);
        const int32_t raw = asset.GetAtlasPageTexture(1);
        ASSERT_GE(png, 0);
        ASSERT_GE(raw, 0);
        EXPECT_NE(png, raw);
        ASSERT_NE(GetTextureRecord(png)->deviceTexture, nullptr);
        ASSERT_NE(GetTextureRecord(raw)->deviceTexture, nullptr);
        EXPECT_EQ(GetTextureRecord(png)->deviceTexture->width, 4);
        EXPECT_EQ(GetTextureRecord(raw)->deviceTexture->width, 2);
        EXPECT_EQ(GetTextureRecord(raw)->deviceTexture->pixels[3], 0x80808080u);
        EXPECT_TRUE(DeleteSprite(index));
    }
}

TEST_F(SkeletonAsyncLoadTest, LoadsThatCannotBuildEndWithAFailureInsteadOfWaiting) {
    const fs::path dir = m_areas.Bundle();
    Write(dir, "noatlas.json", kJson);
    Write(dir, "broken.json", std::string(R"({"bones": [{"name": "a"}, {"name": "b", "parent": "nope"}]})"));
    Write(dir, "broken.atlas", kAtlas);
    Write(dir, "empty.json", kJson);
    Write(dir, "empty.atlas", std::string());
    // Its pages are missing: it builds, with pages that have no texture.
    Write(dir, "bare.json", kJson);
    Write(dir, "bare.atlas", kAtlas);
    struct Case {
        const char* file;
        int32_t status;
        const char* console;
    };
    const Case cases[] = {
        {"noatlas.json", -4, ""},
        {"broken.json", -4, "Error: Parent bone not found: nope\n"},
        {"empty.json", -4, ""},
        {"bare.json", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        m_host.reports.clear();
        runtime_test::CaptureConsole console(OutputConsole);
        const int32_t index = Add(c.file, false);
        ASSERT_GE(index, 0);
        ASSERT_TRUE(UpdateUntilReported()) << "the load never ended";
        EXPECT_EQ(m_host.reports[0].status, c.status);
        EXPECT_EQ(console.text, c.console);
        const CSprite* sprite = LookupSprite(index);
        ASSERT_NE(sprite, nullptr);
        if (c.status != 0) {
            EXPECT_EQ(sprite->skeleton, nullptr);
            EXPECT_NE(sprite->type, kSpriteKindSkeleton);
        } else {
            ASSERT_NE(sprite->skeleton, nullptr);
            EXPECT_EQ(sprite->skeleton->GetAtlasPageTexture(0), -1);
            EXPECT_EQ(sprite->skeleton->GetAtlasPageTexture(1), -1);
        }
    }
}

TEST_F(SkeletonAsyncLoadTest, ASpriteDeletedWhileItsSkeletonLoadsIsReportedCancelled) {
    Write(m_areas.Bundle(), "hero.json", kJson);
    Write(m_areas.Bundle(), "hero.atlas", kAtlas);
    Write(m_areas.Bundle(), "one.png", PngPage());
    Write(m_areas.Bundle(), "two.raw", RawPage());
    const int32_t index = Add("hero.json", true);
    ASSERT_GE(index, 0);
    ASSERT_TRUE(DeleteSprite(index));
    ASSERT_TRUE(UpdateUntilReported());
    EXPECT_EQ(m_host.reports[0].sprite, index);
    EXPECT_EQ(m_host.reports[0].status, -2);
    EXPECT_EQ(LookupSprite(index), nullptr);
    // A second load after it is not disturbed by anything the first left.
    const int32_t again = Add("hero.json", false);
    ASSERT_TRUE(UpdateUntilReported(2));
    EXPECT_EQ(m_host.reports[1].sprite, again);
    EXPECT_EQ(m_host.reports[1].status, 0);
}

} // namespace
