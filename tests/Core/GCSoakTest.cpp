// Reachability soak: thousands of randomly linked structs and arrays rooted
// through the global object, mutated at random between automatic
// collections (spread over frames, freeing on the collector thread) and
// generation-limited ones. An independent walk over the test's own model of
// the graph says which objects must live: every reachable object is alive
// after every collection, and after every full collection exactly the
// reachable ones are.
#include "Core/GC.h"
#include "Core/Internal/GCThread.h"
#include "Core/RunState.h"
#include "Core/VVObject.h"
#include "Core/VVObjectKinds.h"
#include "Core/ValueArray.h"
#include "Core/Variable.h"
#include "Platform/MainThread.h"

#include "RuntimeTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <vector>

namespace {

[[maybe_unused]] const bool kMainThreadMarked = (MarkMainThread(), true);

constexpr int kEdges = 4; // edge slots per node
constexpr int kRoots = 8; // root slots of the global object
constexpr int kNone = -1;

struct Node {
    bool isArray = false;
    VVObjectBase* object = nullptr; // the struct, or the array's holder
    ValueArray* array = nullptr;
    CWeakRef* watch = nullptr; // rooted in the root container
    int edges[kEdges] = {kNone, kNone, kNone, kNone};
    int id = 0;
    bool inModel = true; // false once the model dropped it
};

class GCSoakTest : public ::testing::Test {
protected:
    void SetUp() override {
        MarkMainThread();
        GCSetEnabled(true);
        GCSetAutomatic(true);
        g_GC.headless = false;
        g_GC.threadMode = true;
        g_GC.requestedThreadMode = true;
        g_GC.oldestTouched = -1;
        ArrayCopyOnWrite = 1;
        CurrentArrayOwner = nullptr;
        g_GameClock.SetFPS(1000.0); // the thread paces itself by this
        runtime_test::InstallTestGlobalRoots();
        StartGCThread();
        for (int i = 0; i < kEdges; ++i) {
            char name[16];
            std::snprintf(name, sizeof(name), "soakEdge%d", i);
            m_edgeSlots[i] = FindOrAddVariableSlot(name);
        }
        for (int i = 0; i < kRoots; ++i) {
            char name[16];
            std::snprintf(name, sizeof(name), "soakRoot%d", i);
            m_rootSlots[i] = FindOrAddVariableSlot(name);
            m_roots[i] = kNone;
        }
        m_idSlot = FindOrAddVariableSlot("soakId");
        m_textSlot = FindOrAddVariableSlot("soakText");
    }

    void TearDown() override {
        GCDropGlobalRoots();
        GCCollectAll();
        GCResetGenerations();
        StopGCThread();
        g_GameClock.SetFPS(0.0);
        GCSetTargetFrameTime(100);
    }

    // ---- Building the graph -------------------------------------------------

    int NewNode(bool isArray) {
        Node node;
        node.isArray = isArray;
        node.id = static_cast<int>(m_nodes.size());
        if (isArray) {
            node.array = CreateArray();
            node.object = node.array->holder;
            RValue arrayValue;
            ArrayValue(node.array, &arrayValue);
            RValue idValue;
            idValue.val = node.id;
            idValue.kind = VALUE_REAL;
            SetArrayElement(&arrayValue, &idValue, nullptr, 0);
            RValueHolder text;
            SetStringValue(&text, "array text");
            SetArrayElement(&arrayValue, &text, nullptr, 1 + kEdges);
        } else {
            node.object = VVObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
            SetPlainStructPrototype(node.object);
            node.object->AddRealBySlot(m_idSlot, node.id, PROPERTY_DEFAULT);
            RValue* text = node.object->GetOrCreateSlot(m_textSlot);
            SetStringValue(text, "struct text");
        }
        node.watch = new CWeakRef();
        node.watch->SetTarget(node.object);
        node.object->AddWeakRef(node.watch);
        AddToRootContainer(node.watch);
        m_nodes.push_back(node);
        return node.id;
    }

    // Values are filled in place: a copy would share (count) the array.
    static void ArrayValue(ValueArray* array, RValue* value) {
        value->pArray = array;
        value->flags = 0;
        value->kind = VALUE_ARRAY;
    }

    // The value that refers to a node (or undefined).
    void Ref(int target, RValue* value) const {
        value->flags = 0;
        if (target == kNone) {
            value->v64 = 0;
            value->kind = VALUE_UNDEFINED;
        } else if (m_nodes[target].isArray) {
            ArrayValue(m_nodes[target].array, value);
        } else {
            value->pObject = m_nodes[target].object;
            value->kind = VALUE_OBJECT;
        }
    }

    void SetEdge(int source, int edge, int target) {
        Node& node = m_nodes[source];
        RValue value;
        Ref(target, &value);
        if (node.isArray) {
            RValue arrayValue;
            ArrayValue(node.array, &arrayValue);
            ASSERT_TRUE(SetArrayElement(&arrayValue, &value, nullptr, 1 + edge));
            ASSERT_EQ(arrayValue.pArray, node.array) << "an array was copied";
        } else {
            RValue* cell = node.object->GetOrCreateSlot(m_edgeSlots[edge]);
            GCRootScope protect(node.object);
            cell->AssignFrom(value);
        }
        node.edges[edge] = target;
    }

    void SetRoot(int root, int target) {
        RValue value;
        Ref(target, &value);
        RValue* cell = g_pGlobalObject->GetOrCreateSlot(m_rootSlots[root]);
        {
            GCRootScope protect(g_pGlobalObject);
            cell->AssignFrom(value);
        }
        m_roots[root] = target;
    }

    // ---- The independent walk -----------------------------------------------

    std::vector<char> Reachable() const {
        std::vector<char> seen(m_nodes.size(), 0);
        std::vector<int> queue;
        for (int root : m_roots)
            if (root != kNone && !seen[root]) {
                seen[root] = 1;
                queue.push_back(root);
            }
        for (size_t head = 0; head < queue.size(); ++head)
            for (int target : m_nodes[queue[head]].edges)
                if (target != kNone && !seen[target]) {
                    seen[target] = 1;
                    queue.push_back(target);
                }
        return seen;
    }

    // Nodes still in the model (any of them may be linked again).
    int RandomModelNode() {
        for (int attempt = 0; attempt < 64; ++attempt) {
            const int candidate = static_cast<int>(m_random() % m_nodes.size());
            if (m_nodes[candidate].inModel) return candidate;
        }
        return kNone;
    }

    void Mutate() {
        const unsigned choice = m_random() % 100;
        if (choice < 12) {
            const int fresh = NewNode(m_random() % 3 == 0);
            const int source = RandomModelNode();
            if (source != kNone && source != fresh)
                SetEdge(source, static_cast<int>(m_random() % kEdges), fresh);
            else
                SetRoot(static_cast<int>(m_random() % kRoots), fresh);
        } else if (choice < 80) {
            const int source = RandomModelNode();
            if (source == kNone) return;
            const int target = m_random() % 5 == 0 ? kNone : RandomModelNode();
            SetEdge(source, static_cast<int>(m_random() % kEdges), target);
        } else if (choice < 95) {
            const int target = m_random() % 4 == 0 ? kNone : RandomModelNode();
            SetRoot(static_cast<int>(m_random() % kRoots), target);
        } else {
            // Drop a whole subgraph's entry point.
            SetRoot(static_cast<int>(m_random() % kRoots), kNone);
        }
    }

    // A collection: what the walk reaches must survive; what it does not may
    // be gone afterwards, so the model forgets it.
    void Collect(int target) {
        const std::vector<char> reachable = Reachable();
        GCCollect(target);
        ++m_collections;
        if (g_GC.markingState == 1) ++m_unfinishedFrames;
        if (GCHandOverCount() > 0) ++m_handOvers;
        for (Node& node : m_nodes) {
            if (!node.inModel) continue;
            if (reachable[node.id]) {
                ASSERT_EQ(node.watch->m_pTarget, node.object) << "reachable node " << node.id << " was freed";
                CheckIntact(node);
            } else {
                node.inModel = false;
                m_dropped.push_back(node.id);
            }
        }
    }

    void CheckIntact(const Node& node) {
        if (node.isArray) {
            ASSERT_GE(node.array->length, 1);
            ASSERT_EQ(node.array->items[0].val, node.id);
            ASSERT_EQ(node.array->holder, node.object);
        } else {
            RValue* id = node.object->FindSlot(m_idSlot);
            ASSERT_NE(id, nullptr);
            ASSERT_EQ(id->val, node.id);
        }
    }

    // After a full collection exactly the reachable nodes are alive.
    void CheckExact() {
        for (int id : m_dropped) {
            Node& node = m_nodes[id];
            ASSERT_EQ(node.watch->m_pTarget, nullptr)
                << "unreachable node " << id << " survived a full collection";
            RemoveFromRootContainer(node.watch);
        }
        m_dropped.clear();
        for (const Node& node : m_nodes)
            if (node.inModel) {
                ASSERT_EQ(node.watch->m_pTarget, node.object);
            }
    }

    std::mt19937 m_random{20240611u};
    std::vector<Node> m_nodes;
    std::vector<int> m_dropped;
    int m_roots[kRoots];
    int m_edgeSlots[kEdges];
    int m_rootSlots[kRoots];
    int m_idSlot = -1;
    int m_textSlot = -1;
    int m_collections = 0;
    int m_unfinishedFrames = 0; // automatic markings that went on in the next frame
    int m_handOvers = 0;        // sweeps that left the freeing to the collector thread
};

TEST_F(GCSoakTest, ReachableObjectsLiveAndFullCollectionsFreeTheRest) {
    // Initial graph: a few thousand nodes linked at random, reached from the
    // roots.
    for (int i = 0; i < 3000; ++i) {
        const int id = NewNode(i % 3 == 0);
        if (i < kRoots)
            SetRoot(i, id);
        else
            SetEdge(static_cast<int>(m_random() % i), static_cast<int>(m_random() % kEdges), id);
    }
    for (int i = 0; i < 6000; ++i)
        SetEdge(static_cast<int>(m_random() % m_nodes.size()), static_cast<int>(m_random() % kEdges),
                static_cast<int>(m_random() % m_nodes.size()));
    Collect(4);
    ASSERT_NO_FATAL_FAILURE(CheckExact());

    for (int round = 0; round < 40; ++round) {
        // Some rounds mark in tiny steps so that markings spread over many
        // frames while the graph changes under them.
        GCSetTargetFrameTime(round % 3 == 0 ? 0 : 100);
        if (round % 7 == 3) GCSetRequestedThreadMode(!g_GC.requestedThreadMode);
        // Frames go on until an unfinished marking has completed, so that
        // markings spread over many frames also reach their sweep.
        for (int frame = 0; frame < 25 || (g_GC.markingState == 1 && frame < 1000); ++frame) {
            const int mutations = 1 + static_cast<int>(m_random() % 30);
            for (int m = 0; m < mutations; ++m)
                ASSERT_NO_FATAL_FAILURE(Mutate());
            ASSERT_NO_FATAL_FAILURE(Collect(-1));
        }
        for (int k = 0; k < 3; ++k) {
            for (int m = 0; m < 20; ++m)
                ASSERT_NO_FATAL_FAILURE(Mutate());
            ASSERT_NO_FATAL_FAILURE(Collect(static_cast<int>(m_random() % 4)));
        }
        if (round % 4 == 3) {
            ASSERT_NO_FATAL_FAILURE(Collect(4));
            ASSERT_NO_FATAL_FAILURE(CheckExact());
        }
    }
    GCSetRequestedThreadMode(true);
    ASSERT_NO_FATAL_FAILURE(Collect(4));
    ASSERT_NO_FATAL_FAILURE(CheckExact());
    GCCollectAll();
    ASSERT_NO_FATAL_FAILURE(CheckExact());
    EXPECT_GT(m_collections, 1000);
    EXPECT_GT(m_unfinishedFrames, 100);
    EXPECT_GT(m_handOvers, 50);
}

} // namespace
