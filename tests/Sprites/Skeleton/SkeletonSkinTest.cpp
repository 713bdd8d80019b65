// Script-made skeleton skins: the rigs wearing one keep it out of the
// collector's reach, the last one to let go hands it back, and a rig that is
// released takes its skin off first.
#include "Sprites/Skeleton/SkeletonSkin.h"

#include "../../Core/RuntimeTestSupport.h"
#include "Core/GC.h"
#include "Objects/Instance.h"
#include "Platform/MemoryManager.h"
#include "Sprites/Skeleton/SkeletonAsset.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

const char* kJson = R"({
"bones": [{"name": "root"}],
"slots": [{"name": "hit", "bone": "root", "attachment": "hit"}],
"skins": [{"name": "default", "attachments": {"hit": {"hit": {"type": "boundingbox", "vertexCount": 3,
          "vertices": [0, 0, 10, 0, 10, 10]}}}}],
"animations": {"idle": {"bones": {"root": {"rotate": [{"time": 0}, {"time": 1}]}}}}
})";

class SkeletonSkinTest : public testing::Test {
protected:
    void SetUp() override {
        runtime_test::BeginRuntimeTest();
        MemoryManager_InitLock();
        m_asset.atlas = skel::Atlas::Read("", 0, "", nullptr, nullptr, nullptr);
        m_asset.json_reader = std::make_unique<skel::SkeletonJson>(m_asset.atlas.get());
        m_asset.skeleton_data = m_asset.json_reader->ReadSkeletonData(kJson, std::strlen(kJson));
        ASSERT_TRUE(m_asset.IsValid()) << m_asset.json_reader->Error();
    }
    void TearDown() override { runtime_test::EndRuntimeTest(); }

    // An owned copy of the default skin in a new object.
    CSkeletonSkin* MakeSkin() {
        auto* skin = new skel::Skin("combined");
        skin->AddSkin(*m_asset.skeleton_data->defaultSkin);
        return new CSkeletonSkin(skin, true);
    }

    CSkeleton m_asset;
};

TEST_F(SkeletonSkinTest, HoldersKeepTheSkinUntilTheLastLetsGo) {
    CSkeletonSkin* skin = MakeSkin();
    EXPECT_EQ(skin->m_kind, kObjectKindSkeletonSkin);
    CWeakRef* watch = runtime_test::WatchObject(skin);
    HoldSkeletonSkin(skin);
    HoldSkeletonSkin(skin);
    EXPECT_EQ(skin->holder_count, 2);
    GCCollectAll();
    ASSERT_EQ(watch->m_pTarget, skin);
    ReleaseSkeletonSkin(skin);
    GCCollectAll();
    ASSERT_EQ(watch->m_pTarget, skin); // one rig still wears it
    EXPECT_EQ(skin->holder_count, 1);
    ReleaseSkeletonSkin(skin);
    GCCollectAll();
    EXPECT_EQ(watch->m_pTarget, nullptr); // freed, its owned skin with it
}

TEST_F(SkeletonSkinTest, AReleasedRigTakesItsSkinOffAndLetsGo) {
    CSkeletonSkin* skin = MakeSkin();
    CWeakRef* watch = runtime_test::WatchObject(skin);
    CSkeletonRig* rig = new CSkeletonRig(&m_asset);
    rig->m_skinObject = skin;
    HoldSkeletonSkin(skin);
    GCCollectAll();
    ASSERT_EQ(watch->m_pTarget, skin);
    rig->Release();
    MEMORY_FREE(rig);
    EXPECT_EQ(skin->holder_count, 0);
    GCCollectAll();
    EXPECT_EQ(watch->m_pTarget, nullptr);
}

} // namespace
