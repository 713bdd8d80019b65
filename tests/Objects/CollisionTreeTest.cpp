// The instance R-tree and the collision module around it: the tree's shape
// invariants after long random insert, remove and update sequences checked
// against a brute-force list, the root split and collapse, closed boxes,
// the node pool, and the module's membership rules, pending list, stale-box
// removal and rebuilds on real instances.
#include "../helpers/SpriteTestSupport.h"
#include "Objects/CollisionRTree.h"
#include "Objects/CollisionTrees.h"
#include "Objects/Instance.h"
#include "Objects/InstanceBBox.h"
#include "Objects/ObjectMain.h"
#include "Objects/RoomServices.h"
#include "Platform/MainThread.h"
#include "Platform/MemoryManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace {

// Stand-ins for instances: the tree never reads through its pointers.
CInstance* Fake(uint32_t n) {
    return reinterpret_cast<CInstance*>(static_cast<uintptr_t>(n + 1) * 16u);
}

bool Contains(const RTreeRect& outer, const RTreeRect& inner) {
    return outer.minX <= inner.minX && outer.minY <= inner.minY && outer.maxX >= inner.maxX &&
           outer.maxY >= inner.maxY;
}

// Checks the shape of the subtree and collects its leaf entries.
void CheckNode(const RTreeNode* node, bool isRoot, int32_t expectedLevel, std::vector<RTreeBranch>* leaves) {
    ASSERT_EQ(node->level, expectedLevel);
    ASSERT_LE(node->count, kRTreeMaxEntries);
    if (!isRoot) {
        ASSERT_GE(node->count, kRTreeMinEntries);
    } else if (!node->IsLeaf()) {
        ASSERT_GE(node->count, 2);
    }
    for (int32_t i = 0; i < node->count; ++i) {
        const RTreeBranch& branch = node->branches[i];
        if (node->IsLeaf()) {
            leaves->push_back(branch);
            continue;
        }
        const RTreeNode* child = branch.child;
        for (int32_t c = 0; c < child->count; ++c)
            ASSERT_TRUE(Contains(branch.rect, child->branches[c].rect));
        CheckNode(child, false, expectedLevel - 1, leaves);
    }
}

struct Entry {
    CInstance* instance;
    RTreeRect rect;
};

// The tree holds exactly the list's entries under their boxes.
void CheckAgainstList(const RTree& tree, const std::vector<Entry>& list) {
    std::vector<RTreeBranch> leaves;
    CheckNode(tree.Root(), true, tree.Root()->level, &leaves);
    ASSERT_EQ(leaves.size(), list.size());
    auto byPointer = [](const auto& a, const auto& b) { return a.instance < b.instance; };
    std::vector<Entry> expected = list;
    std::sort(expected.begin(), expected.end(), byPointer);
    std::sort(leaves.begin(), leaves.end(), byPointer);
    for (size_t i = 0; i < list.size(); ++i) {
        ASSERT_EQ(leaves[i].instance, expected[i].instance);
        ASSERT_EQ(leaves[i].rect.minX, expected[i].rect.minX);
        ASSERT_EQ(leaves[i].rect.maxY, expected[i].rect.maxY);
    }
}

std::vector<CInstance*> QueryAll(RTree& tree, const RTreeRect& box) {
    std::vector<CInstance*> found;
    const int32_t count = tree.Query(box, [&found](CInstance* instance) {
        found.push_back(instance);
        return true;
    });
    EXPECT_EQ(count, static_cast<int32_t>(found.size()));
    std::sort(found.begin(), found.end());
    return found;
}

std::vector<CInstance*> BruteForce(const std::vector<Entry>& list, const RTreeRect& box) {
    std::vector<CInstance*> found;
    for (const Entry& entry : list)
        if (box.Overlaps(entry.rect)) found.push_back(entry.instance);
    std::sort(found.begin(), found.end());
    return found;
}

class RTreeTest : public testing::Test {
protected:
    void SetUp() override {
        MarkMainThread();
        MemoryManager_InitLock();
    }
};

TEST_F(RTreeTest, RandomSequencesKeepTheInvariantsAndMatchBruteForce) {
    RTree tree(kRTreeNodesPerBlock);
    std::vector<Entry> list;
    std::mt19937 random(26121);
    auto coordinate = [&random](uint32_t range) { return static_cast<float>(random() % range); };
    auto box = [&]() {
        const float x = coordinate(1000);
        const float y = coordinate(1000);
        // Some boxes have no size, some are long and thin.
        return RTreeRect{x, y, x + coordinate(40), y + coordinate(40)};
    };
    uint32_t next = 0;
    for (int32_t op = 0; op < 10000; ++op) {
        const uint32_t kind = list.empty() ? 0 : random() % 8;
        if (kind < 3) {
            const Entry entry{Fake(next++), box()};
            tree.InsertBox(entry.rect, entry.instance);
            list.push_back(entry);
        } else if (kind < 5) {
            const size_t index = random() % list.size();
            ASSERT_FALSE(tree.RemoveBox(list[index].rect, list[index].instance));
            list[index] = list.back();
            list.pop_back();
        } else if (kind < 7) {
            // An update: out under the old box, in under the new one.
            Entry& entry = list[random() % list.size()];
            ASSERT_FALSE(tree.RemoveBox(entry.rect, entry.instance));
            entry.rect = box();
            tree.InsertBox(entry.rect, entry.instance);
        } else {
            // A box that moved without the old one recorded: below a leaf
            // root the known box misses, and the root's cover finds it.
            Entry& entry = list[random() % list.size()];
            const RTreeRect far{5000.0f, 5000.0f, 5001.0f, 5001.0f};
            const bool rootIsLeaf = tree.Root()->IsLeaf();
            const bool missed = tree.RemoveBox(far, entry.instance);
            ASSERT_EQ(missed, !rootIsLeaf);
            if (missed) {
                ASSERT_FALSE(tree.RemoveBox(tree.RootCover(), entry.instance));
            }
            ASSERT_TRUE(tree.RemoveBox(tree.RootCover(), entry.instance)); // gone
            entry.rect = box();
            tree.InsertBox(entry.rect, entry.instance);
        }
        const RTreeRect query = box();
        ASSERT_EQ(QueryAll(tree, query), BruteForce(list, query)) << "operation " << op;
        if (op % 50 == 0) {
            ASSERT_NO_FATAL_FAILURE(CheckAgainstList(tree, list)) << "operation " << op;
        }
        ASSERT_FALSE(tree.IsBusy());
    }
    ASSERT_NO_FATAL_FAILURE(CheckAgainstList(tree, list));
    EXPECT_GT(tree.Root()->level, 2);
}

TEST_F(RTreeTest, SevenInsertsSplitTheRootAndUnderfullLeavesCollapseIt) {
    RTree tree(kRTreeNodesPerBlock);
    std::vector<Entry> list;
    for (uint32_t i = 0; i < 6; ++i) {
        list.push_back({Fake(i), RTreeRect{i * 10.0f, 0.0f, i * 10.0f + 5.0f, 5.0f}});
        tree.InsertBox(list.back().rect, list.back().instance);
    }
    EXPECT_EQ(tree.Root()->level, 0);
    list.push_back({Fake(6), RTreeRect{60.0f, 0.0f, 65.0f, 5.0f}});
    tree.InsertBox(list.back().rect, list.back().instance);
    const RTreeNode* root = tree.Root();
    ASSERT_EQ(root->level, 1);
    ASSERT_EQ(root->count, 2);
    EXPECT_GE(root->branches[0].child->count, 2);
    EXPECT_GE(root->branches[1].child->count, 2);
    EXPECT_EQ(root->branches[0].child->count + root->branches[1].child->count, 7);
    ASSERT_NO_FATAL_FAILURE(CheckAgainstList(tree, list));

    // Empty the smaller leaf down to one entry: it is reinserted and freed,
    // and the root left with one child is replaced by it.
    const RTreeNode* smaller = root->branches[0].child->count <= root->branches[1].child->count
                                   ? root->branches[0].child
                                   : root->branches[1].child;
    while (tree.Root()->level == 1) {
        const CInstance* gone = smaller->branches[0].instance;
        auto it =
            std::find_if(list.begin(), list.end(), [gone](const Entry& e) { return e.instance == gone; });
        ASSERT_FALSE(tree.RemoveBox(it->rect, it->instance));
        list.erase(it);
    }
    EXPECT_EQ(tree.Root()->level, 0);
    EXPECT_EQ(tree.Root()->count, static_cast<int32_t>(list.size()));
    ASSERT_NO_FATAL_FAILURE(CheckAgainstList(tree, list));
}

TEST_F(RTreeTest, ClosedBoxesReportTouchingEntries) {
    RTree tree(kRTreeNodesPerBlock);
    tree.InsertBox(RTreeRect{10.0f, 10.0f, 20.0f, 20.0f}, Fake(0));
    struct Case {
        RTreeRect query;
        bool met;
    };
    const Case cases[] = {
        {{20.0f, 12.0f, 30.0f, 14.0f}, true}, // touches the right edge
        {{0.0f, 12.0f, 10.0f, 14.0f}, true},  // the left edge
        {{12.0f, 0.0f, 14.0f, 10.0f}, true},  // the top edge
        {{12.0f, 20.0f, 14.0f, 30.0f}, true}, // the bottom edge
        {{20.0f, 20.0f, 25.0f, 25.0f}, true}, // a corner
        {{20.0f, 20.0f, 20.0f, 20.0f}, true}, // a point on the corner
        {{15.0f, 15.0f, 15.0f, 15.0f}, true}, // a point inside
        {{0.0f, 0.0f, 40.0f, 40.0f}, true},   // around it
        {{20.01f, 12.0f, 30.0f, 14.0f}, false}, {{0.0f, 0.0f, 9.99f, 9.99f}, false},
        {{12.0f, 20.01f, 14.0f, 30.0f}, false},
    };
    for (const Case& c : cases) {
        int32_t calls = 0;
        const int32_t met = tree.QueryBox(
            c.query.minX, c.query.minY, c.query.maxX, c.query.maxY,
            [](CInstance*, void* context) {
                ++*static_cast<int32_t*>(context);
                return true;
            },
            &calls);
        EXPECT_EQ(met, c.met ? 1 : 0) << c.query.minX << "," << c.query.minY;
        EXPECT_EQ(calls, met);
    }
}

TEST_F(RTreeTest, CallbackEndsTheSearchAndAbsentEntriesAreNotFound) {
    RTree tree(kRTreeNodesPerBlock);
    for (uint32_t i = 0; i < 20; ++i)
        tree.InsertBox(RTreeRect{0.0f, 0.0f, 1.0f, 1.0f}, Fake(i));
    int32_t calls = 0;
    const int32_t met =
        tree.Query(RTreeRect{0.0f, 0.0f, 1.0f, 1.0f}, [&calls](CInstance*) { return ++calls < 3; });
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(met, 3);
    EXPECT_FALSE(tree.IsBusy());
    EXPECT_TRUE(tree.RemoveBox(RTreeRect{0.0f, 0.0f, 1.0f, 1.0f}, Fake(99)));
    EXPECT_EQ(QueryAll(tree, RTreeRect{0.0f, 0.0f, 1.0f, 1.0f}).size(), 20u);
}

TEST_F(RTreeTest, PoolGrowsByBlocksAndReusesFreedNodes) {
    RTree tree(16);
    for (uint32_t i = 0; i < 200; ++i)
        tree.InsertBox(RTreeRect{i * 3.0f, 0.0f, i * 3.0f + 1.0f, 1.0f}, Fake(i));
    const int32_t blocks = tree.Pool().BlockCount();
    EXPECT_GT(blocks, 1);
    // Churn: removals free nodes that later inserts take again.
    for (int32_t round = 0; round < 20; ++round) {
        for (uint32_t i = 0; i < 200; i += 2)
            ASSERT_FALSE(tree.RemoveBox(RTreeRect{i * 3.0f, 0.0f, i * 3.0f + 1.0f, 1.0f}, Fake(i)));
        for (uint32_t i = 0; i < 200; i += 2)
            tree.InsertBox(RTreeRect{i * 3.0f, 0.0f, i * 3.0f + 1.0f, 1.0f}, Fake(i));
    }
    EXPECT_LE(tree.Pool().BlockCount(), blocks + 1);
}

// ---------------------------------------------------------------------------
// The module on instances.

class CollisionModuleTest : public testing::Test {
protected:
    void SetUp() override {
        MarkMainThread();
        MemoryManager_InitLock();
        SetCollisionTrees(&GetCollisionTreeModule());
        GetCollisionTrees().Reset();
        m_plain = CreateObjectResource(0, "obj_plain", -1);
        m_events = CreateObjectResource(1, "obj_events", -1);
        m_events->m_flags |= OBJECT_RESOURCE_FLAG_IN_COLLISION_EVENT;
        Room_SetCurrent(true);
        Sprite_SetEntry(0, &m_sprite);
    }
    void TearDown() override {
        DestroyAllInstances();
        GetCollisionTrees().Reset();
        GetCollisionTreeSettings().Reset();
        SetCollisionTrees(nullptr);
        FreeObjectTable();
        InitSprites();
        Room_SetCurrent(false);
    }

    // An instance of the 16 x 16 sprite at (x, y), its box computed.
    CInstance* Make(int32_t object, float x, float y) {
        CInstance* instance = CreateInstance(object);
        Room_AddActive(instance);
        instance->sprite_index = 0;
        instance->SetPosition(x, y);
        instance->RefreshBoundingBox(true);
        return instance;
    }

    static std::vector<CInstance*> Found(int32_t space, const RTreeRect& box) {
        std::vector<CInstance*> found;
        GetCollisionTrees().QueryBox(
            space, box,
            [](CInstance* instance, void* context) {
                static_cast<std::vector<CInstance*>*>(context)->push_back(instance);
                return true;
            },
            &found);
        return found;
    }
    static bool InTree(const CInstance* instance) {
        return (instance->m_flags & INSTANCE_FLAG_IN_COLLISION_TREE) != 0;
    }

    CObjectResource* m_plain = nullptr;
    CObjectResource* m_events = nullptr;
    CSprite& m_sprite = *[] {
        CSprite& sprite = *sprite_test::New();
        sprite.bbox_right = 15.0f;
        sprite.bbox_bottom = 15.0f;
        return &sprite;
    }();
};

TEST_F(CollisionModuleTest, MembershipRules) {
    CInstance* plain = Make(0, 0.0f, 0.0f);
    CInstance* withEvents = Make(1, 0.0f, 0.0f);
    EXPECT_FALSE(InTree(plain));
    EXPECT_TRUE(InTree(withEvents));
    EXPECT_EQ(Found(0, RTreeRect{0.0f, 0.0f, 100.0f, 100.0f}), std::vector<CInstance*>{withEvents});

    // Solid, every instance colliding, a query's target: each lets it in.
    plain->m_flags |= INSTANCE_FLAG_SOLID;
    plain->MarkCollisionStale();
    GetCollisionTrees().FlushPending();
    EXPECT_TRUE(InTree(plain));
    plain->RemoveFromCollisionTree();
    plain->m_flags &= ~INSTANCE_FLAG_SOLID;
    EXPECT_FALSE(InTree(plain));

    GetCollisionTreeSettings().m_allInstancesCollide = true;
    Compute_BoundingBox(plain, true);
    EXPECT_TRUE(InTree(plain));
    plain->RemoveFromCollisionTree();
    GetCollisionTreeSettings().m_allInstancesCollide = false;

    // Managed instances stay out while a rollback game runs.
    m_plain->m_flags |= OBJECT_RESOURCE_FLAG_COLLISION_TARGET;
    plain->m_flags |= INSTANCE_FLAG_MANAGED;
    GetCollisionTreeSettings().m_rollbackRunning = true;
    Compute_BoundingBox(plain, true);
    EXPECT_FALSE(InTree(plain));
    GetCollisionTreeSettings().m_rollbackRunning = false;
    Compute_BoundingBox(plain, true);
    EXPECT_TRUE(InTree(plain));

    // An object that is not collidable keeps its instances out.
    CInstance* other = Make(0, 50.0f, 50.0f);
    m_plain->m_flags &= ~OBJECT_RESOURCE_FLAG_COLLIDABLE;
    other->RemoveFromCollisionTree();
    Compute_BoundingBox(other, true);
    EXPECT_FALSE(InTree(other));
}

TEST_F(CollisionModuleTest, PendingMovesAreIndexedAtTheFlush) {
    CInstance* a = Make(1, 0.0f, 0.0f);
    CInstance* b = Make(1, 100.0f, 0.0f);
    a->SetPosition(200.0f, 200.0f);
    b->SetPosition(300.0f, 300.0f);
    EXPECT_TRUE(a->m_pendingTreeLink.IsLinked());
    // Still under its old box until the flush.
    EXPECT_EQ(Found(0, RTreeRect{0.0f, 0.0f, 1.0f, 1.0f}), std::vector<CInstance*>{a});
    GetCollisionTrees().FlushPending();
    EXPECT_FALSE(a->m_pendingTreeLink.IsLinked());
    EXPECT_FALSE(b->m_pendingTreeLink.IsLinked());
    EXPECT_TRUE(Found(0, RTreeRect{0.0f, 0.0f, 1.0f, 1.0f}).empty());
    EXPECT_EQ(Found(0, RTreeRect{210.0f, 210.0f, 210.0f, 210.0f}), std::vector<CInstance*>{a});
    // Touching counts: the box's far corner is (316, 316).
    EXPECT_EQ(Found(0, RTreeRect{316.0f, 316.0f, 400.0f, 400.0f}), std::vector<CInstance*>{b});
}

TEST_F(CollisionModuleTest, StaleBoxIsStillRemovedAndSpacesAreApart) {
    CInstance* a = Make(1, 0.0f, 0.0f);
    // The box changed directly, with no old box recorded.
    a->bbox_left = 500.0f;
    a->bbox_right = 510.0f;
    a->RemoveFromCollisionTree();
    EXPECT_FALSE(InTree(a));
    EXPECT_TRUE(Found(0, RTreeRect{-1000.0f, -1000.0f, 1000.0f, 1000.0f}).empty());

    CInstance* gui = CreateInstance(1);
    gui->sprite_index = 0;
    gui->m_flags |= INSTANCE_FLAG_COLLISION_SPACE_2;
    gui->RefreshBoundingBox(true);
    EXPECT_TRUE(Found(0, RTreeRect{0.0f, 0.0f, 20.0f, 20.0f}).empty());
    EXPECT_EQ(Found(2, RTreeRect{0.0f, 0.0f, 20.0f, 20.0f}), std::vector<CInstance*>{gui});

    // Moved to a room layer while indexed: its entry leaves the old space's
    // tree, on a re-index and on removal alike.
    gui->m_flags &= ~INSTANCE_FLAG_COLLISION_SPACE_2;
    gui->SetPosition(1.0f, 1.0f);
    GetCollisionTrees().FlushPending();
    EXPECT_TRUE(Found(2, RTreeRect{-1000.0f, -1000.0f, 1000.0f, 1000.0f}).empty());
    EXPECT_EQ(Found(0, RTreeRect{0.0f, 0.0f, 20.0f, 20.0f}), std::vector<CInstance*>{gui});
    gui->m_flags |= INSTANCE_FLAG_COLLISION_SPACE_1;
    delete gui;
    EXPECT_TRUE(Found(0, RTreeRect{-1000.0f, -1000.0f, 1000.0f, 1000.0f}).empty());
    EXPECT_TRUE(Found(1, RTreeRect{-1000.0f, -1000.0f, 1000.0f, 1000.0f}).empty());
}

TEST_F(CollisionModuleTest, RebuildsAndMissingTrees) {
    CInstance* a = Make(1, 0.0f, 0.0f);
    CInstance* b = Make(0, 0.0f, 0.0f);
    m_plain->m_flags |= OBJECT_RESOURCE_FLAG_COLLISION_TARGET;
    GetCollisionTrees().Drop();
    // A query on a room whose trees are missing builds them first.
    GetCollisionTrees().EnsureTrees();
    GetCollisionTrees().FlushPending();
    EXPECT_EQ(Found(0, RTreeRect{0.0f, 0.0f, 1.0f, 1.0f}).size(), 2u);
    EXPECT_TRUE(InTree(a));
    EXPECT_TRUE(InTree(b));

    // The rebuild that resets the object marks leaves the target's instances
    // out.
    GetCollisionTrees().Rebuild(true);
    EXPECT_EQ(m_plain->m_flags & OBJECT_RESOURCE_FLAG_COLLISION_TARGET, 0u);
    GetCollisionTrees().FlushPending();
    EXPECT_EQ(Found(0, RTreeRect{0.0f, 0.0f, 1.0f, 1.0f}), std::vector<CInstance*>{a});
    EXPECT_FALSE(InTree(b));

    // A reset empties the trees and the pending list.
    a->SetPosition(40.0f, 40.0f);
    GetCollisionTrees().Reset();
    EXPECT_FALSE(a->m_pendingTreeLink.IsLinked());
    EXPECT_TRUE(Found(0, RTreeRect{-1000.0f, -1000.0f, 1000.0f, 1000.0f}).empty());
    EXPECT_EQ(GetCollisionTrees().RootLevel(0), 0);
}

} // namespace
