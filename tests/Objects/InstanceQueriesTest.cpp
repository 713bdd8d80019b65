// The instance queries in a running room of 16 x 16 instances: counts of a
// parent object, nearest and furthest with ties, the place tests against
// solid and non-solid instances (with the collision trees and with lists
// only), shape searches with an output list, and the trees a query builds.
#include "Objects/InstanceQueries.h"
#include "../Core/RuntimeTestSupport.h"
#include "../helpers/SpriteTestSupport.h"
#include "Core/Entries.h"
#include "Core/RunState.h"
#include "Data/DSContainers.h"
#include "Objects/CollisionTrees.h"
#include "Objects/Instance.h"
#include "Objects/InstanceBBox.h"
#include "Objects/InstanceCommands.h"
#include "Objects/InstanceLists.h"
#include "Objects/ObjectMain.h"
#include "Room/RoomInstances.h"
#include "Room/RoomMain.h"
#include "Room/RoomServices.h"
#include "Room/RoomStart.h"
#include "Room/RoomTable.h"
#include "RoomTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using namespace runtime_test;

constexpr int32_t kParent = 0;
constexpr int32_t kChild = 1; // child of kParent
constexpr int32_t kWall = 2;  // solid
constexpr int32_t kGhost = 3; // not solid
constexpr int32_t kMover = 4;
constexpr int32_t kUnused = 5; // no instances

CSprite* MakeSquare() {
    CSprite& sprite = *sprite_test::New();
    sprite.bbox_right = 15.0f;
    sprite.bbox_bottom = 15.0f;
    return &sprite;
}

// withTrees: the collision module is installed; else the null back end.
class InstanceQueriesTest : public testing::TestWithParam<bool>, protected TestValues {
protected:
    void SetUp() override {
        BeginRuntimeTest();
        room_test::BeginCollisionTest(GetParam());
        for (const int32_t index : {kParent, kWall, kGhost, kMover, kUnused})
            CreateObjectResource(index, "obj", -1)->m_spriteIndex = 0;
        CreateObjectResource(kChild, "obj_child", kParent)->m_spriteIndex = 0;
        FindObjectByIndex(kWall)->m_flags |= OBJECT_RESOURCE_FLAG_SOLID;
        PrepareObjectEvents();
        Sprite_SetEntry(0, &m_square);
        room_test::BeginEmptyRoom(m_entryBytes);
        ASSERT_NE(Run_Room, nullptr);
    }
    void TearDown() override {
        room_test::EndCollisionTest();
        EndRuntimeTest();
    }

    static CInstance* Make(int32_t object, float x, float y) { return room_test::MakeInstance(object, x, y); }
    static int32_t Id(const CInstance* instance) { return room_test::InstanceIdOf(instance); }

    CSprite& m_square = *MakeSquare();
    uint8_t m_entryBytes[16] = {};
};

TEST_P(InstanceQueriesTest, CountsAParentWithItsChildrenAndAChangedInstanceOnce) {
    Make(kParent, 0, 0);
    CInstance* child = Make(kChild, 40, 0);
    Make(kChild, 80, 0);
    CInstance* mover = Make(kMover, 120, 0);
    CInstance* gone = Make(kGhost, 160, 0);
    gone->Destroy();
    struct Case {
        int32_t target;
        int32_t count;
    };
    const Case cases[] = {{kParent, 3},  {kChild, 2}, {kMover, 1},  {kTargetAll, 4}, {Id(child), 1},
                          {Id(gone), 0}, {kGhost, 0}, {kUnused, 0}, {99, 0},         {-5, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(CountInstances(c.target), c.count) << c.target;

    // Changed into a child during the phase: counted under its new object
    // only, while it still sits in its old object's list.
    mover->ChangeObject(kChild, false);
    EXPECT_EQ(CountInstances(kParent), 4);
    EXPECT_EQ(CountInstances(kChild), 3);
    EXPECT_EQ(CountInstances(kMover), 0);
    EXPECT_EQ(CountInstances(kTargetAll), 4);
}

TEST_P(InstanceQueriesTest, NearestAndFurthestTakeTheFirstOfEqualDistances) {
    CInstance* left = Make(kParent, -10, 0);
    CInstance* right = Make(kChild, 10, 0);
    CInstance* far = Make(kChild, 0, 50);
    CInstance* farToo = Make(kMover, 0, -50);
    struct Case {
        float x, y;
        int32_t target;
        CInstance* nearest;
        CInstance* furthest;
    };
    const Case cases[] = {
        {0, 0, kParent, left, far},         // tie of left and right: left is first
        {0, 0, kChild, right, far},         // only the children
        {0, 0, kTargetAll, left, far},      // far and farToo tie: far is first
        {5, -50, kTargetAll, farToo, far},  // no tie
        {0, 0, kUnused, nullptr, nullptr},  // no instances
        {0, 0, Id(left), nullptr, nullptr}, // an instance id finds nothing
        {0, 0, -5, nullptr, nullptr},       // nor another negative target
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FindNearestInstance(c.x, c.y, c.target), c.nearest) << c.x << "," << c.y << " " << c.target;
        EXPECT_EQ(FindFurthestInstance(c.x, c.y, c.target), c.furthest)
            << c.x << "," << c.y << " " << c.target;
    }
}

TEST_P(InstanceQueriesTest, PlaceTestsAgainstSolidAndNonSolidInstances) {
    CInstance* wall = Make(kWall, 32, 0);
    CInstance* ghost = Make(kGhost, 0, 32);
    CInstance* child = Make(kChild, 64, 64);
    CInstance* mover = Make(kMover, 200, 200);
    struct Case {
        float x, y;
        int32_t target;
        CInstance* met; // PlaceInstance / PlaceMeeting / not PlaceEmpty
        bool free;      // PlaceFree
    };
    const Case cases[] = {
        {32, 0, kTargetAll, wall, false},  {20, 0, kWall, wall, false},
        {10, 0, kWall, nullptr, true},     {0, 32, kTargetAll, ghost, true},
        {0, 32, kWall, nullptr, true},     {0, 32, kGhost, ghost, true},
        {0, 32, Id(ghost), ghost, true},   {60, 60, kParent, child, true},
        {60, 60, kChild, child, true},     {100, 100, kTargetAll, nullptr, true},
        {32, 0, kUnused, nullptr, false},  {32, 0, -5, nullptr, false},
        {200, 200, kMover, nullptr, true}, // never itself
    };
    Compute_BoundingBox(mover, false);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " " << c.target);
        EXPECT_EQ(mover->PlaceInstance(c.x, c.y, c.target, nullptr), c.met);
        EXPECT_EQ(mover->PlaceMeeting(c.target, c.x, c.y), c.met != nullptr);
        EXPECT_EQ(mover->PlaceEmpty(c.x, c.y, c.target), c.met == nullptr);
        EXPECT_EQ(mover->PlaceFree(c.x, c.y), c.free);
        // Put back where it was, its box too.
        EXPECT_EQ(mover->x, 200.0f);
        EXPECT_EQ(mover->y, 200.0f);
        EXPECT_EQ(mover->bbox_left, 200.0f);
        EXPECT_EQ(mover->bbox_top, 200.0f);
    }
}

TEST_P(InstanceQueriesTest, ShapeSearchesFillTheOutputList) {
    CInstance* a = Make(kParent, 0, 0);
    CInstance* b = Make(kChild, 40, 0);
    Make(kMover, 200, 0);
    CDS_List list;
    CInstance* first = FindInstanceInRectangle(nullptr, 0, 0, 50, 10, 0, kParent, false, false, &list);
    ASSERT_EQ(list.GetCount(), 2);
    std::vector<CInstance*> hits{static_cast<CInstance*>(list.GetItem(0)->ptr),
                                 static_cast<CInstance*>(list.GetItem(1)->ptr)};
    EXPECT_TRUE((hits == std::vector<CInstance*>{a, b}) || (hits == std::vector<CInstance*>{b, a}));
    EXPECT_EQ(first, hits[0]);
    // A line from right to left finds what the line from left to right does.
    EXPECT_EQ(FindInstanceOnLine(nullptr, 60, 8, 45, 8, 0, kTargetAll, false, false, nullptr), b);
    EXPECT_EQ(FindInstanceOnLine(nullptr, 45, 8, 60, 8, 0, kTargetAll, false, false, nullptr), b);
    EXPECT_EQ(FindInstanceOnLine(b, 45, 8, 60, 8, 0, kTargetAll, false, true, nullptr), nullptr);
    EXPECT_EQ(FindInstanceInRectangle(a, 0, 0, 5, 5, 0, Id(a), false, true, nullptr), nullptr);
    EXPECT_EQ(FindInstanceAtPoint(nullptr, 45, 5, kParent, false, false, nullptr), b);
    EXPECT_EQ(FindInstanceAtPoint(b, 45, 5, kParent, false, true, nullptr), nullptr);
    EXPECT_EQ(
        FindInstanceInEllipse(nullptr, 190, -5, 210, 5, kTargetAll, false, false, nullptr)->object_index,
        kMover);
    EXPECT_TRUE(AnyInstanceAtPosition(5, 5, 0, kTargetAll));
    EXPECT_FALSE(AnyInstanceAtPosition(5, 5, 1, kTargetAll));
}

INSTANTIATE_TEST_SUITE_P(TreesAndLists, InstanceQueriesTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "WithTrees" : "ListsOnly";
                         });

// With the collision module: what the queries put in the trees.
class InstanceQueriesTreeTest : public InstanceQueriesTest {};

TEST_P(InstanceQueriesTreeTest, AQueryBuildsMissingTreesAndIndexesItsTargetOnce) {
    CInstance* parent = Make(kParent, 0, 0);
    CInstance* child = Make(kChild, 40, 0);
    CInstance* ghost = Make(kGhost, 0, 40);
    CInstance* mover = Make(kMover, 200, 200);
    const auto indexed = [](const CInstance* instance) {
        return (instance->m_flags & INSTANCE_FLAG_IN_COLLISION_TREE) != 0;
    };
    GetCollisionTrees().Drop();

    // An object with no instances: nothing marked, nothing indexed.
    EXPECT_TRUE(mover->PlaceEmpty(0, 0, kUnused));
    EXPECT_EQ(FindObjectByIndex(kUnused)->m_flags & OBJECT_RESOURCE_FLAG_COLLISION_TARGET, 0u);

    // The parent's query marks it and its child and indexes their instances.
    EXPECT_EQ(mover->PlaceInstance(40, 0, kParent, nullptr), child);
    EXPECT_TRUE(indexed(parent));
    EXPECT_TRUE(indexed(child));
    EXPECT_FALSE(indexed(ghost));
    EXPECT_NE(FindObjectByIndex(kChild)->m_flags & OBJECT_RESOURCE_FLAG_COLLISION_TARGET, 0u);

    // Dropped again: the next query builds the trees, keeping the marks.
    GetCollisionTrees().Drop();
    EXPECT_EQ(mover->PlaceInstance(0, 0, kParent, nullptr), parent);
    EXPECT_TRUE(indexed(parent));

    // All instances: every collidable instance is indexed for good.
    EXPECT_EQ(mover->PlaceInstance(0, 40, kTargetAll, nullptr), ghost);
    EXPECT_TRUE(indexed(ghost));
    EXPECT_TRUE(GetCollisionTreeSettings().m_allInstancesCollide);
    CObjectResource* record = nullptr;
    EXPECT_EQ(PrepareCollisionQuery(kGhost, &record), kQueryWalkTree);
    EXPECT_EQ(record, FindObjectByIndex(kGhost));
    EXPECT_EQ(PrepareCollisionQuery(Id(ghost), &record), kQueryWalkLists);
    EXPECT_EQ(PrepareCollisionQuery(kUnused, &record), kQueryMatchesNothing);

    // Instances made or moved later are found through the trees.
    CInstance* late = Make(kUnused, 300, 300);
    EXPECT_EQ(mover->PlaceInstance(300, 300, kTargetAll, nullptr), late);
    ghost->SetPosition(400, 400);
    EXPECT_EQ(mover->PlaceInstance(400, 400, kGhost, nullptr), ghost);
    EXPECT_EQ(mover->PlaceInstance(0, 40, kGhost, nullptr), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Module, InstanceQueriesTreeTest, testing::Values(true));

} // namespace
