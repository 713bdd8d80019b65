// The start-up choice point: every subsystem behind an interface reaches its
// callers through the installed back end, and InstallBackends puts the null
// back ends in place (the room module's where it is built).
#include "Run/Backends.h"

#include "Debug/DebugLink.h"

#include "Base/DebugServicesNull.h"
#include "Data/DSGridBuiltins.h"
#include "Events/ReferencesNull.h"
#include "Graphics/CameraServices.h"
#include "Graphics/CameraServicesNull.h"
#include "Graphics/GraphicsTextureSlots.h"
#include "Graphics/SpriteServicesNull.h"
#include "Graphics/Surfaces.h"
#include "Motion/MotionPlanningMain.h"
#include "Motion/PathMain.h"
#include "Motion/TimeLineMain.h"
#include "Objects/CollisionPrecise.h"
#include "Objects/CollisionTrees.h"
#include "Objects/MotionPlanningNull.h"
#include "Objects/PathNull.h"
#include "Objects/RoomServicesNull.h"
#include "Objects/TimeLineNull.h"
#include "Physics/PhysicsWorld.h"
#include "Platform/WindowServicesNull.h"
#include "Room/ResourceCounts.h"
#include "Room/RoomDraw.h"
#include "Room/RoomDrawing.h"
#include "Room/RoomServices.h"
#include "Run/AssetLookup.h"
#include "Run/SavedGame.h"
#include "Sprites/Skeleton/SkeletonRigServices.h"
#include "Storage/SavedGamesNull.h"
#include "Text/FontText.h"
#include "Time/TimeSource.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class FakeCameras final : public NullCameraServices {
public:
    int32_t ActiveCameraId() override { return 7; }
    bool GuiPassActive() override { return true; }
};

class FakeReferences final : public IReferenceServices {
public:
    const char* AssetName(int32_t, int32_t) override { return "spr_fake"; }
    int32_t FindAsset(const char*, int32_t*) override { return -1; }
    bool DataStructureExists(int32_t, int32_t, int32_t) override { return false; }
    bool TimeSourceExists(int32_t index) override { return index == 2; }
    int32_t ParticleSystemSlots() override { return 5; }
    int32_t ParticleTypeSlots() override { return 6; }
};

class FakeLink final : public IDebuggerLink {
public:
    void Send(int32_t kind, const char* text) override { m_sent += std::to_string(kind) + ":" + text; }
    bool WaitingForConnection() override { return false; }
    void Poll() override {}
    void OnGameRestart() override {}
    bool HoldsGame() override { return false; }
    void AfterRoomChange() override {}
    void BeginModal() override {}
    void EndModal() override {}
    std::string m_sent;
};

class FakeTimeLine final : public CTimeLine {
public:
    int32_t GetMomentTime(int32_t) const override { return 5; }
    uintptr_t GetEvent(int32_t) const override { return 0; }
};

class FakeTimeLines final : public ITimeLineServices {
public:
    CTimeLine* Get(int32_t) override { return &m_timeLine; }
    FakeTimeLine m_timeLine;
};

class FakeRoom final : public NullRoomServices {
public:
    bool IsCurrent() override { return true; }
    void SetCurrent(bool) override {}
    bool IsPersistent() override { return true; }
    void SetPersistent(bool) override {}
    void GetSize(int32_t& width, int32_t& height) override { width = height = 1; }
    CInstance* ActiveListHead() override { return nullptr; }
    void AddActive(CInstance*) override {}
    void RemoveActive(CInstance*) override {}
    bool GetView(int32_t, bool*, int32_t*) override { return false; }
    bool GetCameraMatrices(int32_t, bool, float*, float*) override { return false; }
};

class FakeWindow final : public IWindowServices {
public:
    void* NativeHandle() override { return this; }
    void* GraphicsDevice() override { return this; }
    bool ClipboardHasText() override { return true; }
    void SetClipboardText(const char*) override {}
    const char* ClipboardText() override { return "fake"; }
};

int32_t FakeFontCount(int32_t* highestIndex, int32_t* slotCount) {
    if (highestIndex != nullptr) *highestIndex = 8;
    if (slotCount != nullptr) *slotCount = 16;
    return 9;
}

// The null back ends answer as the stand-ins always have.
void ExpectNullBackEnds() {
    EXPECT_EQ(GetCameraServices().ActiveCameraId(), -1);
    EXPECT_FALSE(GetCameraServices().GuiPassActive());
    // The skeleton rigs answer the collision code's sprite services.
    EXPECT_EQ(&GetSpriteServices(), &GetSkeletonRigSpriteServices());
    // The texture slots serve the tile sets' textures.
    EXPECT_EQ(&GetTextureServices(), &GetTextureSlotServices());
    // The precise-mask tests are built: start-up installs them.
    EXPECT_EQ(&GetPreciseCollision(), &GetSpriteMaskCollision());
    // The asset lookup answers asset references, the time sources theirs (0
    // and 1 exist from the start); particle slots stay the null back end's.
    EXPECT_EQ(&GetReferenceServices(), &GetAssetReferenceServices(GetTimeSourceReferenceServices()));
    EXPECT_TRUE(TimeSource_Exists(1));
    EXPECT_FALSE(TimeSource_Exists(2));
    EXPECT_EQ(TimeSource_CountLive(), 0) << "the debug report counts the time sources";
    // The debugger link is built: start-up installs it (its server starts
    // only with -debugger).
    EXPECT_EQ(&GetDebuggerLink(), static_cast<IDebuggerLink*>(&GetDebugLink()));
    // The path and time-line tables are built: start-up installs them.
    EXPECT_EQ(&GetTimeLineServices(), &GetTimeLineTableServices());
    EXPECT_EQ(&GetPathServices(), &GetPathTableServices());
    EXPECT_EQ(&GetMotionPlanning(), &GetMotionPlanningModule());
    EXPECT_EQ(&GetMotionGridFill(), &GetMotionGridTableFill());
    // The saved-game module is built: start-up installs it.
    EXPECT_EQ(&GetSavedGames(), &GetSavedGameModule());
    // The room module is built: start-up installs it.
    EXPECT_EQ(&GetRoomServices(), &GetRoomModuleServices());
    // The collision module is built: start-up installs it.
    EXPECT_EQ(&GetCollisionTrees(), &GetCollisionTreeModule());
    EXPECT_EQ(&GetWindowServices(), &GetNullWindowServices());
    EXPECT_FALSE(SurfaceExists(7));
    EXPECT_EQ(Asset_GetName(0, 1), nullptr);
    EXPECT_EQ(TimeLine_Get(0), nullptr);
    EXPECT_FALSE(Room_IsCurrent());
    EXPECT_FALSE(Room_IsPersistent());
    EXPECT_EQ(GetWindowServices().NativeHandle(), nullptr);
    int32_t highest = 0;
    int32_t slots = 1;
    EXPECT_EQ(Font_CountLive(), 0);
    EXPECT_EQ(CountResource(ResourceTable::Font, &highest, &slots), 0);
    EXPECT_EQ(highest, -1);
    EXPECT_EQ(slots, 0);
}

TEST(BackendsTest, CallersReachTheInstalledBackEndUntilStartUpChoosesAgain) {
    FakeCameras cameras;
    FakeReferences references;
    FakeLink link;
    FakeTimeLines timeLines;
    FakeRoom room;
    FakeWindow window;
    SetCameraServices(&cameras);
    SetReferenceServices(&references);
    SetDebuggerLink(&link);
    SetTimeLineServices(&timeLines);
    SetRoomServices(&room);
    SetWindowServices(&window);
    SetResourceCounter(ResourceTable::Font, FakeFontCount);

    EXPECT_EQ(GetCameraServices().ActiveCameraId(), 7);
    EXPECT_TRUE(GetCameraServices().GuiPassActive());
    EXPECT_STREQ(Asset_GetName(0, 1), "spr_fake");
    EXPECT_TRUE(TimeSource_Exists(2));
    EXPECT_EQ(ParticleType_Count(), 6);
    int32_t highest = 0;
    int32_t slots = 0;
    // The null particle counts take their slot counts from the references.
    EXPECT_EQ(ParticleSystem_CountLive(&highest, &slots), 0);
    EXPECT_EQ(slots, 5);
    // Whatever an earlier test left waiting is not this test's.
    DebugConsole_Clear();
    DebugConsole_Output(3, "step %d", 4);
    EXPECT_EQ(link.m_sent, "3:step 4");
    EXPECT_EQ(DebugConsole_PendingCount(), 0);
    EXPECT_EQ(TimeLine_Get(1), &timeLines.m_timeLine);
    EXPECT_TRUE(Room_IsCurrent());
    EXPECT_TRUE(Room_IsPersistent());
    EXPECT_EQ(GetWindowServices().NativeHandle(), &window);
    EXPECT_EQ(Font_CountLive(), 9);
    EXPECT_EQ(CountResource(ResourceTable::Font, &highest, &slots), 9);
    EXPECT_EQ(highest, 8);
    EXPECT_EQ(slots, 16);

    InstallBackends();
    ExpectNullBackEnds();
}

TEST(BackendsTest, InstallBackendsKeepsTheNullBackEnds) {
    InstallBackends();
    ExpectNullBackEnds();
}

// A host that ran a game leaves none of the start-up's choices behind:
// after RemoveBackends no built module answers, and InstallBackends chooses
// them again.
TEST(BackendsTest, RemoveBackendsLeavesNoneOfTheBuiltModules) {
    InstallBackends();
    RemoveBackends();
    EXPECT_NE(&GetRoomServices(), &GetRoomModuleServices());
    EXPECT_NE(&GetCollisionTrees(), &GetCollisionTreeModule());
    EXPECT_NE(&GetRoomDrawing(), &GetRoomDrawModule());
    EXPECT_NE(&GetTextureServices(), &GetTextureSlotServices());
    EXPECT_NE(&GetPreciseCollision(), &GetSpriteMaskCollision());
    EXPECT_NE(&GetReferenceServices(), &GetAssetReferenceServices(GetTimeSourceReferenceServices()));
    EXPECT_EQ(&GetSavedGames(), &GetNullSavedGames());
    EXPECT_EQ(&GetTimeLineServices(), &GetNullTimeLineServices());
    EXPECT_EQ(&GetPathServices(), &GetNullPathServices());
    EXPECT_EQ(&GetSpriteServices(), &GetNullSpriteServices());
    EXPECT_EQ(&GetMotionPlanning(), &GetNullMotionPlanning());
    EXPECT_NE(&GetMotionGridFill(), &GetMotionGridTableFill());
    EXPECT_NE(&GetPhysicsServices(), &GetBox2DPhysicsServices());
    EXPECT_NE(&GetTextDrawing(), &GetFontTextDrawing());
    EXPECT_EQ(GetCameraServices().ActiveCameraId(), -1);
    EXPECT_FALSE(Room_IsCurrent());
    EXPECT_EQ(&GetDebuggerLink(), &GetNullDebuggerLink());
    InstallBackends();
    ExpectNullBackEnds();
}

} // namespace
