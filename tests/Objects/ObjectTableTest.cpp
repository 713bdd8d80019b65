// The object table and its records: preparation (parents, inherited events,
// collision events completed for descendants), the table queries, the
// instance lists and the instance iterator over an object.
#include "ObjectTestSupport.h"

#include "Objects/Instance.h"
#include "Objects/ObjectMain.h"
#include "Objects/RoomServices.h"
#include "Platform/MainThread.h"
#include "Platform/MemoryManager.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

using object_test::GivenEvent;

class ObjectTableTest : public testing::Test {
protected:
    void SetUp() override {
        MarkMainThread();
        MemoryManager_InitLock();
        InitObjectTable();
    }
    void TearDown() override {
        DestroyAllInstances();
        FreeObjectTable();
        Room_SetCurrent(false);
    }

    // A record with its own events, entered the way the chunk reader enters
    // one; the events are returned by (type, number) through Own.
    CObjectResource* Make(int32_t index, const char* name, int32_t parent,
                          const std::vector<GivenEvent>& events = {}) {
        return object_test::MakeObject(index, name, parent, events);
    }
};

TEST_F(ObjectTableTest, CollisionEventsReachTheDescendantsOfTheOtherObject) {
    enum { A, B, C, D, E };
    CObjectResource* a = Make(A, "A", -1, {{4, B}});
    Make(B, "B", -1);
    Make(C, "C", B);
    Make(D, "D", C);
    CObjectResource* e = Make(E, "E", A);
    PrepareObjectEvents();

    CEvent* own = a->FindEvent(4, B);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->m_owner, A);
    for (int32_t other : {B, C, D}) {
        EXPECT_EQ(a->FindEvent(4, other), own) << "A's entry for " << other << " shares A's one event";
        EXPECT_EQ(e->FindEvent(4, other), own) << "the child E has A's entry for " << other;
    }
    EXPECT_EQ(a->m_events.GetCount(), 3);
    EXPECT_NE(a->m_flags & OBJECT_RESOURCE_FLAG_COLLISIONS_PROPAGATED, 0u);
}

TEST_F(ObjectTableTest, OwnEventsWinAndInheritedOnesNameTheirOwner) {
    CObjectResource* grandparent = Make(0, "gp", -1, {{3, 0}, {7, 10}});
    CObjectResource* parent = Make(1, "p", 0, {{3, 0}});
    CObjectResource* child = Make(2, "c", 1, {{3, 0}});
    CObjectResource* grandchild = Make(3, "gc", 2);
    PrepareObjectEvents();

    EXPECT_EQ(child->FindEvent(3, 0)->m_owner, 2) << "an own (3,0) beats the parent's";
    EXPECT_EQ(grandchild->FindEvent(3, 0), child->FindEvent(3, 0)) << "the nearest ancestor wins";
    CEvent* user = grandchild->FindEvent(7, 10);
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(user, grandparent->FindEvent(7, 10));
    EXPECT_EQ(user->m_owner, 0) << "found on the grandchild with the grandparent as owner";
    EXPECT_EQ(parent->m_pParent, grandparent);
    EXPECT_EQ(grandparent->m_children.Find(1)->value, parent);
    EXPECT_EQ(grandchild->FindEvent(3, 1), nullptr);
    EXPECT_FALSE(grandchild->HasEvent(8, 0));
}

TEST_F(ObjectTableTest, AParentIndexWithoutARecordLeavesNoParent) {
    CObjectResource* orphan = Make(0, "orphan", 7);
    PrepareObjectEvents();
    EXPECT_EQ(orphan->m_pParent, nullptr);
    EXPECT_EQ(orphan->m_parentIndex, 7) << "the index stays as read";
}

TEST_F(ObjectTableTest, TableQueries) {
    Make(0, "obj_a", -1);
    Make(2, nullptr, -1);
    Make(3, "obj_b", -1);
    AddInternalObject(4);
    EXPECT_EQ(GetObjectCount(), 5);
    EXPECT_EQ(GetInternalObjectIndex(), 4);
    EXPECT_STREQ(GetObjectName(4), "__VVInternalObject__4");

    std::vector<int32_t> indices;
    CollectObjectIndices(&indices);
    EXPECT_EQ(indices, (std::vector<int32_t>{0, 3})) << "the internal and the unnamed object are left out";

    EXPECT_STREQ(GetObjectName(1), "<undefined>");
    EXPECT_EQ(GetObjectName(2), nullptr);
    EXPECT_FALSE(ObjectIndexExists(1));
    EXPECT_TRUE(ObjectIndexExists(2));
    EXPECT_EQ(FindObjectIndexByName("obj_b"), 3);
    EXPECT_EQ(FindObjectIndexByName("obj_c"), -1);

    FreeObjectTable();
    EXPECT_EQ(GetObjectCount(), 0);
    EXPECT_EQ(GetInternalObjectIndex(), 0);
    EXPECT_STREQ(GetObjectName(0), "<undefined>");
    EXPECT_FALSE(ObjectIndexExists(0));
}

TEST_F(ObjectTableTest, AReplacedOwnEventIsTheLaterOne) {
    CObjectResource* object = Make(0, "o", -1);
    CEvent* first = new CEvent();
    CEvent* second = new CEvent();
    object->AddOwnEvent(3, 0, first);
    object->AddOwnEvent(3, 0, second);
    EXPECT_EQ(object->FindEvent(3, 0), second);
    EXPECT_EQ(object->m_events.GetCount(), 1);
}

TEST_F(ObjectTableTest, InstanceListsFollowTheParents) {
    CObjectResource* parent = Make(0, "p", -1);
    CObjectResource* child = Make(1, "c", 0);
    PrepareObjectEvents();
    CInstance* p = CreateInstance(0);
    CInstance* c1 = CreateInstance(1);
    CInstance* c2 = CreateInstance(1);
    auto items = [](const CInstanceList& list) {
        std::vector<CInstance*> out;
        for (const CInstanceListNode* node = list.m_pHead; node != nullptr; node = node->m_pNext)
            out.push_back(node->m_pInstance);
        return out;
    };
    EXPECT_EQ(items(parent->m_directInstances), (std::vector<CInstance*>{p}));
    EXPECT_EQ(items(parent->m_instances), (std::vector<CInstance*>{p, c1, c2}));
    EXPECT_EQ(items(child->m_directInstances), (std::vector<CInstance*>{c1, c2}));
    EXPECT_EQ(parent->m_instances.m_count, 3);

    delete c1;
    EXPECT_EQ(items(parent->m_instances), (std::vector<CInstance*>{p, c2}));
    EXPECT_EQ(items(child->m_instances), (std::vector<CInstance*>{c2}));
    EXPECT_EQ(child->m_instances.m_pTail->m_pInstance, c2);
    EXPECT_EQ(child->m_instances.m_pHead->m_pPrev, nullptr);
}

// Deleting any mix of a family's instances (head, middle, tail, all, in any
// order) leaves every list of the family with the others in creation order
// and its head, tail and count agreeing.
TEST_F(ObjectTableTest, DeletingInstancesKeepsTheOrderOfTheRestInEveryList) {
    struct Case {
        const char* name;
        std::vector<int> deleted; // in deletion order; 0 is the parent's instance
    };
    const Case cases[] = {{"head", {0}},           {"middle", {2}},
                          {"tail", {4}},           {"tail then head", {4, 0}},
                          {"every other", {3, 1}}, {"all", {2, 0, 4, 1, 3}}};
    for (const Case& c : cases) {
        CObjectResource* grand = Make(0, "g", -1);
        CObjectResource* parent = Make(1, "p", 0);
        CObjectResource* child = Make(2, "c", 1);
        PrepareObjectEvents();
        // 0 and 3 are the parent's, 1, 2 and 4 the child's.
        std::vector<CInstance*> made;
        for (int32_t object : {1, 2, 2, 1, 2})
            made.push_back(CreateInstance(object));
        std::vector<bool> gone(made.size(), false);
        for (int n : c.deleted) {
            delete made[n];
            gone[n] = true;
        }
        auto items = [](const CInstanceList& list) {
            std::vector<CInstance*> out;
            const CInstanceListNode* previous = nullptr;
            for (const CInstanceListNode* node = list.m_pHead; node != nullptr; node = node->m_pNext) {
                EXPECT_EQ(node->m_pPrev, previous);
                out.push_back(node->m_pInstance);
                previous = node;
            }
            EXPECT_EQ(list.m_pTail, previous);
            EXPECT_EQ(list.m_count, static_cast<int32_t>(out.size()));
            return out;
        };
        auto kept = [&](std::initializer_list<int> members) {
            std::vector<CInstance*> out;
            for (int n : members)
                if (!gone[n]) out.push_back(made[n]);
            return out;
        };
        EXPECT_EQ(items(grand->m_instances), kept({0, 1, 2, 3, 4})) << c.name;
        EXPECT_TRUE(items(grand->m_directInstances).empty()) << c.name;
        EXPECT_EQ(items(parent->m_instances), kept({0, 1, 2, 3, 4})) << c.name;
        EXPECT_EQ(items(parent->m_directInstances), kept({0, 3})) << c.name;
        EXPECT_EQ(items(child->m_instances), kept({1, 2, 4})) << c.name;
        EXPECT_EQ(items(child->m_directInstances), kept({1, 2, 4})) << c.name;
        DestroyAllInstances();
        FreeObjectTable();
        InitObjectTable();
    }
}

// An instance listed twice under its object leaves the first of its nodes;
// an instance whose lists were emptied under it is freed safely.
TEST_F(ObjectTableTest, AnInstanceListedTwiceLeavesItsFirstNodeAndClearedListsForgetTheirInstances) {
    CObjectResource* object = Make(0, "o", -1);
    PrepareObjectEvents();
    CInstance* a = CreateInstance(0);
    CInstance* b = CreateInstance(0);
    object->AddInstance(a); // a, b, a
    object->RemoveInstance(a);
    std::vector<CInstance*> out;
    for (const CInstanceListNode* node = object->m_directInstances.m_pHead; node != nullptr;
         node = node->m_pNext)
        out.push_back(node->m_pInstance);
    EXPECT_EQ(out, (std::vector<CInstance*>{b, a}));
    ClearAllObjectInstanceLists();
    EXPECT_EQ(object->m_instances.m_pHead, nullptr);
    delete a;
    delete b;
    EXPECT_EQ(object->m_instances.m_count, 0);
}

// Instances an iterator over the target yields.
std::vector<CInstance*> Walk(int32_t target) {
    std::vector<CInstance*> out;
    CInstanceIterator iterator;
    iterator.Begin(target, nullptr, nullptr, true);
    for (CInstance* instance = iterator.Current(); instance != nullptr; instance = iterator.Current()) {
        out.push_back(instance);
        iterator.Next();
    }
    return out;
}

TEST_F(ObjectTableTest, IteratorOverAnObjectTakesTheListThenTheChangeArrays) {
    Make(0, "p", -1);
    Make(1, "c", 0);
    Make(2, "empty", -1);
    PrepareObjectEvents();
    CInstance* listed = CreateInstance(1);
    // Changed into the child during the phase: not in its lists yet.
    CInstance* changed = CreateInstance(1);
    changed->m_pObject->RemoveInstance(changed);
    AppendInstanceUnique(&PendingInstanceArray, changed);
    // Activation changed during the phase: yielded only while it still sits
    // in the deactivated list.
    CInstance* stillDeactivated = CreateInstance(0);
    CInstance* activated = CreateInstance(0);
    for (CInstance* each : {stillDeactivated, activated}) {
        each->m_pObject->RemoveInstance(each);
        AppendInstanceUnique(&ActivationChangeArray, each);
    }
    stillDeactivated->m_flags |= INSTANCE_FLAG_IN_DEACTIVATED_LIST;

    EXPECT_EQ(Walk(0), (std::vector<CInstance*>{listed, changed, stillDeactivated}));
    EXPECT_EQ(Walk(1), (std::vector<CInstance*>{listed, changed}));
    EXPECT_EQ(Walk(2), (std::vector<CInstance*>{})) << "an empty list goes straight to the change arrays";
    EXPECT_EQ(Walk(9), (std::vector<CInstance*>{})) << "no record: an empty walk";

    // An object whose list is empty finds the changed instance at once.
    AppendInstanceUnique(&PendingInstanceArray, listed);
    listed->m_pObject->RemoveInstance(listed);
    EXPECT_EQ(Walk(1), (std::vector<CInstance*>{changed, listed}));
}

TEST_F(ObjectTableTest, CreateObjectResourceIsTheSameRecordLinkedAtOnce) {
    CObjectResource* parent = CreateObjectResource(0, "p", -1);
    CObjectResource* child = CreateObjectResource(1, "c", 0);
    EXPECT_EQ(child->m_pParent, parent);
    EXPECT_EQ(FindObjectByIndex(1), child);
    EXPECT_EQ(child->m_flags, OBJECT_RESOURCE_INITIAL_FLAGS);
    // Replacing the parent unlinks the child from the record that goes.
    CObjectResource* again = CreateObjectResource(0, "p2", -1);
    EXPECT_EQ(child->m_pParent, nullptr);
    EXPECT_STREQ(again->m_pName, "p2");
}

// Lookups by index give the first record entered with the index, whatever
// its size or sign, and the earlier one again once the first is replaced.
TEST_F(ObjectTableTest, LookupsByIndexGiveTheFirstRecordOfTheIndex) {
    struct Case {
        int32_t index;
        const char* name;
    };
    // Small and large indices, one past the first few hundred, indices no
    // dense table covers, a negative one, and one index entered twice.
    const Case entered[] = {{0, "zero"},          {70, "seventy"},  {3, "first"},
                            {3, "second"},        {200000, "far"},  {1 << 20, "limit"},
                            {2000000000, "huge"}, {-7, "negative"}, {600, "six hundred"}};
    for (const Case& c : entered)
        Make(c.index, c.name, -1);
    const Case expected[] = {{0, "zero"},      {70, "seventy"},      {3, "first"},
                             {200000, "far"},  {1 << 20, "limit"},   {2000000000, "huge"},
                             {-7, "negative"}, {600, "six hundred"}, {1, nullptr},
                             {69, nullptr},    {199999, nullptr},    {(1 << 20) - 1, nullptr},
                             {-1, nullptr},    {2000000001, nullptr}};
    for (const Case& c : expected) {
        SCOPED_TRACE(c.index);
        const CObjectResource* found = FindObjectByIndex(c.index);
        if (c.name == nullptr) {
            EXPECT_EQ(found, nullptr);
            EXPECT_FALSE(ObjectIndexExists(c.index));
        } else {
            ASSERT_NE(found, nullptr);
            EXPECT_STREQ(found->m_pName, c.name);
            EXPECT_EQ(found->m_index, c.index);
        }
    }

    // Replacing an index takes its first record out and enters the new one
    // last: the next one entered is found.
    CreateObjectResource(3, "third", -1);
    EXPECT_STREQ(FindObjectByIndex(3)->m_pName, "second");
    CreateObjectResource(3, "fourth", -1);
    EXPECT_STREQ(FindObjectByIndex(3)->m_pName, "third");
    for (const int32_t index : {2000000000, -7}) {
        CreateObjectResource(index, "replaced", -1);
        EXPECT_STREQ(FindObjectByIndex(index)->m_pName, "replaced");
    }
    FreeObjectTable();
    for (const int32_t index : {0, 3, 70, 2000000000, -7})
        EXPECT_EQ(FindObjectByIndex(index), nullptr);
}

TEST_F(ObjectTableTest, CollisionTargetMarksDescendUntilAMarkedObject) {
    // R has children A and B; A's child A1 has child A2; B's child B1.
    enum { R, A, A1, A2, B, B1 };
    struct Case {
        const char* name;
        int32_t marked;               // the object carrying a mark before, -1 none
        uint32_t mark;                // its mark (target or in-collision-event)
        int32_t start;                // where the marking starts
        std::vector<int32_t> targets; // the objects with the target mark after
    };
    const uint32_t kTarget = OBJECT_RESOURCE_FLAG_COLLISION_TARGET;
    const uint32_t kInEvent = OBJECT_RESOURCE_FLAG_IN_COLLISION_EVENT;
    const Case cases[] = {
        {"the whole tree", -1, 0, R, {R, A, A1, A2, B, B1}},
        {"a subtree only", -1, 0, A, {A, A1, A2}},
        {"an object in a collision event stops its branch", A1, kInEvent, R, {R, A, B, B1}},
        {"a marked object stops its branch", A1, kTarget, R, {R, A, A1, B, B1}},
        {"a marked start does nothing", R, kTarget, R, {R}},
        {"a start in a collision event does nothing", R, kInEvent, R, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreeObjectTable();
        InitObjectTable();
        CreateObjectResource(R, "R", -1);
        CreateObjectResource(A, "A", R);
        CreateObjectResource(A1, "A1", A);
        CreateObjectResource(A2, "A2", A1);
        CreateObjectResource(B, "B", R);
        CreateObjectResource(B1, "B1", B);
        if (c.marked >= 0) FindObjectByIndex(c.marked)->m_flags |= c.mark;
        FindObjectByIndex(c.start)->MarkCollisionTarget();
        std::vector<int32_t> targets;
        for (int32_t index = R; index <= B1; ++index)
            if ((FindObjectByIndex(index)->m_flags & kTarget) != 0) targets.push_back(index);
        EXPECT_EQ(targets, c.targets);
    }
}

} // namespace
