// The collision-event pass over instances in the collision module's trees:
// one event each per step for an overlapping pair, propagated parent events,
// solid pairs moved back before their events (and re-advanced in the
// compatibility convention), animated precise masks queried while still,
// and the pair list's growth.
#include "Objects/CollisionEvents.h"
#include "../Core/RuntimeTestSupport.h"
#include "../helpers/SpriteTestSupport.h"
#include "EventCodeSupport.h"
#include "Objects/CollisionShapes.h"
#include "Objects/CollisionTrees.h"
#include "Objects/Events.h"
#include "Objects/Instance.h"
#include "Objects/ObjectLists.h"
#include "Objects/ObjectMain.h"
#include "Objects/RoomServices.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace runtime_test;

// "<self>:<other>/<subtype>", the instances numbered in making order.
std::vector<std::string> g_seen;
// The x of the instance that ran each event, when it ran.
std::vector<float> g_xAtEvent;
int32_t g_firstId = 0;

void Log(CInstance* self, CInstance* other) {
    g_seen.push_back(std::to_string(self->m_id - g_firstId) + ":" + std::to_string(other->m_id - g_firstId) +
                     "/" + std::to_string(CurrentEventSubtype));
    g_xAtEvent.push_back(self->x);
}

class CollisionEventsTest : public testing::Test {
protected:
    void SetUp() override {
        BeginRuntimeTest();
        InitObjectTable();
        SetCollisionTrees(&GetCollisionTreeModule());
        GetCollisionTrees().Reset();
        Room_SetCurrent(true);
        m_sprite.bbox_right = 15.0f;
        m_sprite.bbox_bottom = 15.0f;
        Sprite_SetEntry(0, &m_sprite);
        g_seen.clear();
        g_xAtEvent.clear();
    }
    void TearDown() override {
        CollisionCompatibilityMode = false;
        DestroyAllInstances();
        GetCollisionTrees().Reset();
        SetCollisionTrees(nullptr);
        FreeObjectEventLists();
        FreeObjectTable();
        InitSprites();
        Room_SetCurrent(false);
        Events_ResetState();
        EndRuntimeTest();
    }

    // Object index with a Collision event for each of the others.
    void Object(int32_t index, const std::vector<int32_t>& collidesWith, int32_t parent = -1,
                EventFunction routine = Log) {
        CObjectResource* object =
            CreateObjectResource(index, ("obj_" + std::to_string(index)).c_str(), parent);
        for (int32_t other : collidesWith)
            m_code.Give(object, kEventTypeCollision, other, routine);
    }
    void Prepare() {
        PrepareObjectEvents();
        BuildObjectEventLists(0);
    }
    // An instance of the 16 x 16 sprite at (x, y).
    CInstance* Make(int32_t object, float x, float y) {
        CInstance* instance = CreateInstance(object);
        if (m_made++ == 0) g_firstId = instance->m_id;
        Room_AddActive(instance);
        instance->sprite_index = 0;
        instance->MarkCollisionStale();
        instance->SetPosition(x, y);
        instance->xprevious = x;
        instance->yprevious = y;
        return instance;
    }
    std::vector<std::string> Pass() {
        g_seen.clear();
        HandleCollision();
        return g_seen;
    }

    event_test::EventCode m_code;
    CSprite& m_sprite = *sprite_test::New();
    int32_t m_made = 0;
};

using Seen = std::vector<std::string>;

TEST_F(CollisionEventsTest, OverlappingPairGetsOneEventEachPerStep) {
    Object(0, {1});
    Object(1, {0});
    Prepare();
    Make(0, 0.0f, 0.0f);
    Make(1, 8.0f, 0.0f);
    // The queried instance first: the one listed last, then the one the
    // pair rule listed again.
    EXPECT_EQ(Pass(), (Seen{"1:0/0", "0:1/1"}));
    EXPECT_EQ(CollisionPairListCount(), 1);
    EXPECT_EQ(Pass(), (Seen{"0:1/1", "1:0/0"}));
    EXPECT_EQ(CollisionPairListCount(), 1);
    EXPECT_EQ(Pass(), (Seen{"1:0/0", "0:1/1"}));
}

TEST_F(CollisionEventsTest, PairsNeedAnEventAndMeetingShapes) {
    // 0 collides with 1, whose child 2 inherits the target; 3 has no event
    // with anyone.
    Object(0, {1});
    Object(1, {});
    Object(2, {}, 1);
    Object(3, {});
    Prepare();
    Make(0, 0.0f, 0.0f);
    CInstance* child = Make(2, 8.0f, 8.0f); // overlaps: the parent's event propagated
    Make(3, 4.0f, 4.0f);                    // overlaps, no event between 0 and 3
    Make(1, 40.0f, 0.0f);                   // no overlap
    // The child's object has no event of its own for 0.
    EXPECT_EQ(Pass(), (Seen{"0:1/2"}));
    // Moved apart: nothing more.
    child->SetPosition(100.0f, 100.0f);
    EXPECT_EQ(Pass(), Seen{});
    EXPECT_EQ(Pass(), Seen{});
}

TEST_F(CollisionEventsTest, SolidPairsAreMovedBackBeforeTheirEvents) {
    struct Case {
        bool compatibility;
        float hspeed;
        float xAfter; // of the mover
    };
    // The mover came from x 0 to x 8 and meets the wall at x 20. In the
    // compatibility convention it re-advances by hspeed and goes back only
    // when it still collides.
    const Case cases[] = {
        {false, 8.0f, 0.0f},
        {true, 8.0f, 0.0f},
        {true, 2.0f, 2.0f},
    };
    Object(0, {1});
    Object(1, {0});
    Prepare();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "compatibility " << c.compatibility << " hspeed " << c.hspeed);
        CollisionCompatibilityMode = c.compatibility;
        CInstance* mover = Make(0, 0.0f, 0.0f);
        CInstance* wall = Make(1, 20.0f, 0.0f);
        mover->m_flags |= INSTANCE_FLAG_SOLID;
        mover->hspeed = c.hspeed;
        mover->SetPosition(8.0f, 0.0f);
        g_xAtEvent.clear();
        EXPECT_EQ(Pass().size(), 2u);
        EXPECT_EQ(g_xAtEvent, (std::vector<float>{0.0f, 20.0f}));
        EXPECT_EQ(mover->x, c.xAfter);
        EXPECT_EQ(wall->x, 20.0f);
        DestroyAllInstances();
        m_made = 0;
    }
}

TEST_F(CollisionEventsTest, AnimatedPreciseMaskIsQueriedWhileStill) {
    Object(0, {1});
    Object(1, {});
    Prepare();
    // Collision kind 1: the box refresh marks the instance precise.
    m_sprite.collision_kind = 1;
    for (const int32_t frames : {1, 2}) {
        SCOPED_TRACE(frames);
        m_sprite.num_subimages = frames;
        CInstance* instance = Make(0, 0.0f, 0.0f);
        HandleCollision();
        EXPECT_NE(instance->m_flags & INSTANCE_FLAG_PRECISE_COLLISION, 0u);
        EXPECT_EQ(instance->m_collisionEventLink.IsLinked(), frames > 1);
        HandleCollision();
        EXPECT_EQ(instance->m_collisionEventLink.IsLinked(), frames > 1);
        // A move lists it again either way.
        instance->SetPosition(1.0f, 0.0f);
        EXPECT_TRUE(instance->m_collisionEventLink.IsLinked());
        DestroyAllInstances();
    }
}

TEST_F(CollisionEventsTest, PairListGrowsByDoublingAndIsKept) {
    Object(0, {1});
    Object(1, {});
    Prepare();
    Make(0, 0.0f, 0.0f);
    for (int32_t i = 0; i < 65; ++i)
        Make(1, 4.0f, 4.0f);
    // Only object 0 has the event: one line per pair.
    EXPECT_EQ(Pass().size(), 65u);
    EXPECT_EQ(CollisionPairListCount(), 65);
    EXPECT_EQ(CollisionPairListCapacity(), 128);
    Pass();
    EXPECT_EQ(CollisionPairListCapacity(), 128);
}

TEST_F(CollisionEventsTest, DestroyedByAnEarlierHandlerRaisesNothingMore) {
    Object(0, {1});
    Object(1, {0}, -1, [](CInstance* self, CInstance* other) {
        Log(self, other);
        other->m_flags |= INSTANCE_FLAG_DESTROY_PENDING;
    });
    Prepare();
    Make(1, 4.0f, 0.0f);
    Make(1, 8.0f, 0.0f);
    Make(0, 0.0f, 0.0f);
    // Instance 2 queries and records both pairs; the first pair's second
    // handler defers its destroy, so the other pair raises nothing.
    const Seen seen = Pass();
    EXPECT_EQ(CollisionPairListCount(), 2);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].substr(0, 2), "2:");
    EXPECT_EQ(seen[1].substr(2), "2/0");
}

} // namespace
