// The collector: registry, barrier, generations, dispose, sweep, promotion,
// target policy, the collector thread and its pacing.
#include "Core/GC.h"
#include "../Platform/TimeSourceSupport.h"
#include "Core/Error.h"
#include "Core/Exception.h"
#include "Core/Internal/GCThread.h"
#include "Core/Prototype.h"
#include "Core/RunState.h"
#include "Core/VVObject.h"
#include "Core/VVObjectKinds.h"
#include "Core/ValueArray.h"
#include "Core/Variable.h"
#include "Platform/Clock.h"
#include "Platform/Console.h"
#include "Platform/MainThread.h"
#include "Platform/MemoryManager.h"

#include "../Platform/MemoryListenersSupport.h"
#include "RuntimeTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

[[maybe_unused]] const bool kMainThreadMarked = (MarkMainThread(), true);

int g_disposeCalls = 0;
VVObjectBase* g_disposeSelf = nullptr;

void CountDispose(RValue& result, CInstance* self, CInstance*, int, RValue*) {
    ++g_disposeCalls;
    g_disposeSelf = AsObject(self);
    result.ReleaseIfCounted();
    result.kind = VALUE_UNDEFINED;
}

class GCTest : public ::testing::Test {
protected:
    void SetUp() override {
        MarkMainThread();
        GCSetEnabled(true);
        GCSetAutomatic(true);
        g_GC.headless = false;
        SetThreadMode(false);
        GCSetTargetFrameTime(1000000000); // markings finish in one call unless a test says otherwise
        g_GC.oldestTouched = -1;
        g_GC.workEstimate = 0.0f;
        g_GC.previousLiveCount = -1;
        g_disposeCalls = 0;
        g_disposeSelf = nullptr;
        runtime_test::InstallTestGlobalRoots();
    }
    void TearDown() override {
        Run_SetGameStarted(false);
        Timing_SetSource(nullptr);
        GCDropGlobalRoots();
        GCCollectAll();
        GCResetGenerations();
        StopGCThread();
        SetThreadMode(true);
        GCSetTargetFrameTime(100);
        g_GC.oldestTouched = -1;
    }

    static void SetThreadMode(bool on) {
        g_GC.threadMode = on;
        g_GC.requestedThreadMode = on;
    }

    static VVObjectBase* NewStruct(int generation = 0) {
        const int32_t saved = GetNewObjectGeneration();
        SetNewObjectGeneration(generation);
        VVObjectBase* object = VVObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
        SetPlainStructPrototype(object);
        SetNewObjectGeneration(saved);
        return object;
    }

    // A weak reference kept alive by the root container: its target turns
    // null when the object is freed.
    static CWeakRef* Watch(VVObjectBase* object) {
        CWeakRef* weak = new CWeakRef();
        weak->SetTarget(object);
        object->AddWeakRef(weak);
        AddToRootContainer(weak);
        return weak;
    }

    static void Link(VVObjectBase* owner, const char* name, VVObjectBase* child) {
        ASSERT_NE(owner->AddObject(name, child, PROPERTY_DEFAULT), nullptr);
    }

    // Runs frames until the collector thread has nothing left to do.
    static void SettleThread() {
        for (int frame = 0; frame < 20; ++frame) {
            GCWaitForThread();
            GCCollect(-1);
            GCWaitForThread();
            if (GCHandOverCount() == 0 && g_GCDeferralList.holderCount == 0 && !GCThreadPassPending()) return;
        }
        FAIL() << "the collector thread did not settle";
    }

    static bool InRemembered(int generation, VVObjectBase* object) {
        ObjectSet* set = g_GCGenerations[generation].m_remembered;
        return set != nullptr && set->Find(object) != nullptr;
    }
};

RValue ObjectValue(VVObjectBase* object, uint32_t kind) {
    RValue value;
    value.pObject = object;
    value.flags = 0;
    value.kind = kind;
    return value;
}

// A new array stored in the object's property of that name.
ValueArray* AddArray(VVObjectBase* object, const char* name) {
    ValueArray* array = CreateArray();
    RValue value;
    value.pArray = array;
    value.flags = 0;
    value.kind = VALUE_ARRAY;
    object->AddValue(name, &value, PROPERTY_DEFAULT);
    value.ReleaseIfCounted();
    return array;
}

// Collects console lines for a test.
class CaptureConsole {
public:
    CaptureConsole() : m_saved(DebugConsole) { DebugConsole = &m_capture; }
    ~CaptureConsole() { DebugConsole = m_saved; }
    CaptureConsole(const CaptureConsole&) = delete;
    CaptureConsole& operator=(const CaptureConsole&) = delete;
    std::string Text() const { return m_capture.GetText() != nullptr ? m_capture.GetText() : ""; }

private:
    tagIConsole* m_saved;
    TErrStreamConsole m_capture;
};

// ---------------------------------------------------------------------------
// Registry.

TEST(GCRegistryTest, FullRegistryGrowsByHalf) {
    GCRegistry registry;
    registry.Init(GCRegistry::kInitialCapacity);
    VVObjectBase* fake = reinterpret_cast<VVObjectBase*>(uintptr_t{0x1000});
    for (int i = 0; i < 128; ++i)
        ASSERT_EQ(registry.Add(fake), i);
    EXPECT_EQ(registry.m_capacity, 128);
    EXPECT_EQ(registry.Add(fake), 128);
    EXPECT_EQ(registry.m_capacity, 192);
    EXPECT_EQ(registry.m_liveCount, 129);
    registry.Free();
}

TEST(GCRegistryTest, ReleasedIndicesAreHandedOutAgain) {
    GCRegistry registry;
    registry.Init(16);
    VVObjectBase* fake = reinterpret_cast<VVObjectBase*>(uintptr_t{0x1000});
    for (int i = 0; i < 10; ++i)
        registry.Add(fake);
    registry.Release(7);
    registry.Release(3);
    EXPECT_EQ(registry.m_liveCount, 8);
    EXPECT_EQ(registry.m_entries[3], nullptr);
    EXPECT_EQ(registry.Add(fake), 3); // the last released range first
    EXPECT_EQ(registry.Add(fake), 7);
    EXPECT_EQ(registry.Add(fake), 10);
    registry.Free();
}

TEST(GCRegistryTest, IndicesComeBackInTheOrderTheirReleasesGive) {
    // Released in either order, each index is handed out as if its own pair
    // {i, i} had been pushed: the one released last first.
    struct Case {
        const char* name;
        std::vector<int32_t> released;
        std::vector<int32_t> handedOut;
    } cases[] = {
        {"from the top down", {9, 8, 7, 6}, {6, 7, 8, 9}},
        {"from the bottom up", {6, 7, 8, 9}, {9, 8, 7, 6}},
        {"mixed", {9, 4, 8, 3, 2}, {2, 3, 8, 4, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GCRegistry registry;
        registry.Init(16);
        VVObjectBase* fake = reinterpret_cast<VVObjectBase*>(uintptr_t{0x1000});
        for (int i = 0; i < 16; ++i)
            registry.Add(fake);
        for (int32_t index : c.released)
            registry.Release(index);
        for (int32_t index : c.handedOut)
            EXPECT_EQ(registry.Add(fake), index);
        EXPECT_EQ(registry.m_liveCount, 16);
        registry.Free();
    }
}

// Growths of the registry's entry table refused from this size up to (and
// not including) the end of the band: the objects themselves, their slab
// chunks and the error's own blocks stay allocatable.
uint64_t g_refuseFrom = 0;
uint64_t g_refuseTo = 0;

bool RefuseRegistryGrowth(uint64_t size, bool) {
    return size >= g_refuseFrom && size < g_refuseTo;
}

// When the registry cannot grow, making an object raises the out-of-memory
// error (the run does not end): the room is taken before the table is full,
// and what raising the error makes fits in what is left.
TEST_F(GCTest, ARegistryThatCannotGrowRaisesTheOutOfMemoryError) {
    // Nothing collects during the test (no collection is asked for); the
    // fixture's teardown frees the structs.
    NewStruct();
    const int32_t capacity = g_GCRegistry.m_capacity;
    g_refuseFrom = static_cast<uint64_t>(capacity) * sizeof(void*) + 1;
    g_refuseTo = g_refuseFrom * 4;
    MemoryManager_SetAllocationRefusal(RefusalOf<RefuseRegistryGrowth>());
    std::string message;
    int32_t freeAtTheError = -1;
    try {
        for (int32_t i = 0; i < capacity + 1; ++i) {
            freeAtTheError = g_GCRegistry.m_capacity - g_GCRegistry.m_liveCount;
            NewStruct();
        }
    } catch (const VVQXLException& error) {
        message = error.what();
    }
    EXPECT_NE(message.find("Memory allocation failed: Attempting to allocate"), std::string::npos) << message;
    EXPECT_EQ(g_GCRegistry.m_capacity, capacity);
    EXPECT_GT(freeAtTheError, 0);
    // The next objects still find entries while the room is short.
    NewStruct();
    EXPECT_EQ(g_GCRegistry.m_capacity, capacity);
    MemoryManager_SetAllocationRefusal(nullptr);
    // With memory back the table grows at the next object.
    for (int32_t i = 0; i < GCRegistry::kHeadroom && g_GCRegistry.m_capacity == capacity; ++i)
        NewStruct();
    EXPECT_GT(g_GCRegistry.m_capacity, capacity);
    EXPECT_GT(g_GCRegistry.m_capacity - g_GCRegistry.m_liveCount, GCRegistry::kHeadroom);
}

// ---------------------------------------------------------------------------
// Reachability and generations.

TEST_F(GCTest, ReachableObjectsSurviveAndUnreachableOnesGo) {
    for (int target : {-1, 0, 1, 2, 3, 4}) {
        SCOPED_TRACE(target);
        VVObjectBase* kept = NewStruct();
        VVObjectBase* keptChild = NewStruct();
        VVObjectBase* lost = NewStruct();
        Link(g_pGlobalObject, "kept", kept);
        Link(kept, "child", keptChild);
        CWeakRef* wKept = Watch(kept);
        CWeakRef* wChild = Watch(keptChild);
        CWeakRef* wLost = Watch(lost);
        GCCollect(target);
        EXPECT_EQ(g_GC.markingState, 0);
        EXPECT_EQ(wKept->m_pTarget, kept);
        EXPECT_EQ(wChild->m_pTarget, keptChild);
        EXPECT_EQ(wLost->m_pTarget, nullptr);
    }
}

TEST_F(GCTest, StructsHeldInOwnCellsAndPoolCellsLive) {
    // A plain struct keeps its first five properties in its own cells and
    // later ones in pool cells: marking reaches children through both.
    for (int properties : {1, 2, 5, 6, 9}) {
        for (int target : {-1, 0, 4}) {
            SCOPED_TRACE(testing::Message() << properties << " properties, target " << target);
            VVObjectBase* holder = NewStruct();
            Link(g_pGlobalObject, "holder", holder);
            std::vector<CWeakRef*> children;
            for (int i = 0; i < properties; ++i) {
                VVObjectBase* child = NewStruct();
                const std::string name = "child" + std::to_string(i);
                Link(holder, name.c_str(), child);
                children.push_back(Watch(child));
            }
            GCCollect(target);
            for (int i = 0; i < properties; ++i)
                EXPECT_NE(children[static_cast<size_t>(i)]->m_pTarget, nullptr) << "child " << i;
            RValue undefined;
            undefined.kind = VALUE_UNDEFINED;
            g_pGlobalObject->AddValue("holder", &undefined, PROPERTY_DEFAULT);
            GCCollect(4);
            for (int i = 0; i < properties; ++i)
                EXPECT_EQ(children[static_cast<size_t>(i)]->m_pTarget, nullptr) << "child " << i;
        }
    }
}

TEST_F(GCTest, OldToYoungWriteKeepsTheYoungObjectAlive) {
    VVObjectBase* old = NewStruct(2);
    Link(g_pGlobalObject, "old", old);
    VVObjectBase* young = NewStruct(0);
    VVObjectBase* youngChild = NewStruct(0);
    Link(young, "child", youngChild);
    Link(old, "young", young);
    // The barrier remembered the child in its own generation and the owner in
    // the generations between.
    EXPECT_TRUE(InRemembered(0, young));
    EXPECT_TRUE(InRemembered(1, old));
    EXPECT_FALSE(InRemembered(0, youngChild));

    CWeakRef* wYoung = Watch(young);
    CWeakRef* wChild = Watch(youngChild);
    CWeakRef* wOld = Watch(old);
    GCCollect(0);
    EXPECT_EQ(wYoung->m_pTarget, young);
    EXPECT_EQ(wChild->m_pTarget, youngChild);
    EXPECT_EQ(wOld->m_pTarget, old);
    GCCollect(1);
    EXPECT_EQ(wYoung->m_pTarget, young);
    EXPECT_EQ(wChild->m_pTarget, youngChild);
}

TEST_F(GCTest, YoungCollectionsKeepGenerationsTargetTwoPromotes) {
    VVObjectBase* young = NewStruct(0);
    Link(g_pGlobalObject, "young", young);
    VVObjectBase* middle = NewStruct(1);
    Link(g_pGlobalObject, "middle", middle);
    GCCollect(0);
    GCCollect(1);
    EXPECT_EQ(young->m_generation, 0);
    EXPECT_EQ(middle->m_generation, 1);
    ASSERT_TRUE(InRemembered(0, young));

    GCCollect(2);
    EXPECT_EQ(young->m_generation, 1);
    EXPECT_EQ(middle->m_generation, 1); // only generations below target - 1 rise
    EXPECT_EQ(g_GCGenerations[0].m_remembered->GetCount(), 0);
    EXPECT_TRUE(InRemembered(1, young));

    GCCollect(3);
    EXPECT_EQ(young->m_generation, 2);
    EXPECT_EQ(middle->m_generation, 2);
    GCCollect(4);
    EXPECT_EQ(young->m_generation, 3);
    // The registry stays consistent after compaction.
    for (VVObjectBase* object : {young, middle, g_pGlobalObject})
        EXPECT_EQ(g_GCRegistry.m_entries[object->m_registryIndex], object);
}

TEST_F(GCTest, CompactionClosesGapsAndLeavesDenseRunsWhereTheyAre) {
    // Structs that die leave a gap in front of 200 that an array keeps: a
    // full collection closes it; the next finds the registry dense (runs of
    // 32 marked objects) and moves nothing.
    ValueArray* array = CreateArray();
    {
        RValue arrayValue;
        arrayValue.pArray = array;
        arrayValue.kind = VALUE_ARRAY;
        g_pGlobalObject->AddValue("held", &arrayValue, PROPERTY_DEFAULT);
    }
    for (int i = 0; i < 50; ++i)
        NewStruct();
    std::vector<VVObjectBase*> live;
    {
        RValue arrayValue;
        arrayValue.pArray = array;
        arrayValue.kind = VALUE_ARRAY;
        for (int i = 0; i < 200; ++i) {
            live.push_back(NewStruct());
            RValue item;
            item.pObject = live.back();
            item.kind = VALUE_OBJECT;
            ASSERT_TRUE(SetArrayElement(&arrayValue, &item, nullptr, i));
        }
    }
    auto checkDense = [&]() {
        int32_t highest = -1;
        for (VVObjectBase* object : live) {
            const int32_t index = object->m_registryIndex;
            ASSERT_GE(index, 0);
            EXPECT_EQ(g_GCRegistry.m_entries[index], object);
            EXPECT_EQ(g_GCRegistry.m_generations[index], object->m_generation);
            const GCGeneration& generation = g_GCGenerations[object->m_generation];
            EXPECT_LE(generation.m_lowest, index);
            EXPECT_GE(generation.m_highest, index);
            if (index > highest) highest = index;
        }
        for (int32_t i = 0; i < highest; ++i)
            EXPECT_NE(g_GCRegistry.m_entries[i], nullptr) << "gap at " << i;
    };
    GCCollect(4);
    ASSERT_NO_FATAL_FAILURE(checkDense());
    std::vector<int32_t> indices;
    for (VVObjectBase* object : live)
        indices.push_back(object->m_registryIndex);
    for (int round = 0; round < 2; ++round) {
        GCCollect(4);
        ASSERT_NO_FATAL_FAILURE(checkDense());
        for (size_t i = 0; i < live.size(); ++i)
            EXPECT_EQ(live[i]->m_registryIndex, indices[i]) << "object " << i << " moved";
    }
}

int64_t g_fakeNow = 0;
int64_t FakeClock() {
    return g_fakeNow += 50;
}

TEST_F(GCTest, AStructFreedAfterItsMarkLeavesNoGapInARunOfMarks) {
    // A marking spread over frames: a struct already marked is taken out of
    // the array and freed between two frames. Its registry bit stays set in
    // a run of set bits, yet its entry is empty, so compaction must not pass
    // the run over as dense: the gap is closed.
    ValueArray* array = AddArray(g_pGlobalObject, "held");
    RValue* held = g_pGlobalObject->FindProperty("held");
    std::vector<VVObjectBase*> live;
    for (int i = 0; i < 200; ++i) {
        live.push_back(NewStruct(3));
        const RValue item = ObjectValue(live.back(), VALUE_OBJECT);
        ASSERT_TRUE(SetArrayElement(held, &item, nullptr, i));
    }
    GCCollect(4);
    GCSetTargetFrameTime(0);
    Timing_SetSource(TimeSourceOf<&FakeClock>());
    g_GC.nextTarget = 3;
    // Frames until a struct sits in a run of 32 marks (not at its end).
    size_t freed = live.size();
    for (int frames = 0; freed == live.size() && frames < 1000; ++frames) {
        GCCollect(-1);
        ASSERT_EQ(g_GC.markingState, 1);
        for (size_t i = 0; i < live.size() && freed == live.size(); ++i) {
            const int32_t index = live[i]->m_registryIndex;
            if (index % 32 != 31 && g_GC.bits[index >> 5] == 0xFFFFFFFFu) freed = i;
        }
    }
    ASSERT_LT(freed, live.size()) << "no run of 32 marks yet";
    array->items[freed].kind = VALUE_UNDEFINED;
    GCFreeObject(live[freed], false);
    live.erase(live.begin() + static_cast<ptrdiff_t>(freed));
    for (int frames = 0; g_GC.markingState == 1 && frames < 1000; ++frames)
        GCCollect(-1);
    ASSERT_EQ(g_GC.markingState, 0);
    int32_t highest = -1;
    for (VVObjectBase* object : live) {
        ASSERT_GE(object->m_registryIndex, 0);
        EXPECT_EQ(g_GCRegistry.m_entries[object->m_registryIndex], object);
        highest = std::max(highest, object->m_registryIndex);
    }
    for (int32_t i = 0; i < highest; ++i)
        EXPECT_NE(g_GCRegistry.m_entries[i], nullptr) << "gap at " << i;
}

TEST_F(GCTest, DroppingAnOlderStructRaisesTheNextAutomaticTarget) {
    VVObjectBase* older = NewStruct(2);
    Link(g_pGlobalObject, "older", older);
    CWeakRef* watch = Watch(older);
    g_GC.nextTarget = 0;
    g_GC.oldestTouched = -1;
    RValue* cell = g_pGlobalObject->FindProperty("older");
    RValue undefinedValue;
    undefinedValue.kind = VALUE_UNDEFINED;
    cell->AssignFrom(undefinedValue);
    EXPECT_EQ(GCGetOldestTouchedGeneration(), 2);
    GCCollect(-1);
    EXPECT_EQ(g_GC.lastCollectedTarget, 3);
    EXPECT_EQ(GCGetOldestTouchedGeneration(), -1);
    EXPECT_EQ(watch->m_pTarget, nullptr);
}

TEST_F(GCTest, SmallQuietCollectionsKeepTheAutomaticTargetAtZero) {
    Link(g_pGlobalObject, "one", NewStruct());
    g_GC.nextTarget = 0;
    for (int frame = 0; frame < 5; ++frame) {
        GCCollect(-1);
        EXPECT_EQ(g_GC.lastCollectedTarget, 0);
        EXPECT_EQ(g_GC.nextTarget, 0);
    }
}

TEST_F(GCTest, WeakReferenceLivesAsLongAsItsTarget) {
    VVObjectBase* target = NewStruct();
    Link(g_pGlobalObject, "target", target);
    CWeakRef* weak = new CWeakRef(); // referred to by nothing but its target
    weak->SetTarget(target);
    target->AddWeakRef(weak);
    CWeakRef* watchWeak = Watch(weak);
    GCCollect(0);
    EXPECT_EQ(watchWeak->m_pTarget, weak);
    EXPECT_EQ(weak->m_pTarget, target);

    // Unreachable target: "ref" reads undefined, the weak reference itself
    // (kept here through the root container) still exists. The target is a
    // remembered child of generation 0, a root of collections of target 0, so
    // it goes at the first collection beyond that.
    AddToRootContainer(weak);
    RValue undefinedValue;
    undefinedValue.kind = VALUE_UNDEFINED;
    g_pGlobalObject->FindProperty("target")->AssignFrom(undefinedValue);
    RValue* before = weak->GetVarRef(GetWeakRefSlotId());
    EXPECT_EQ(before->pObject, target);
    GCCollect(1);
    EXPECT_EQ(weak->m_pTarget, nullptr);
    EXPECT_EQ(watchWeak->m_pTarget, weak);
    EXPECT_EQ(weak->GetVarRef(GetWeakRefSlotId())->kind, VALUE_UNDEFINED);
}

TEST_F(GCTest, ObjectsReachedOnlyThroughTheRootContainerLive) {
    VVObjectBase* rooted = NewStruct();
    AddToRootContainer(rooted);
    CWeakRef* watch = Watch(rooted);
    GCCollect(4);
    EXPECT_EQ(watch->m_pTarget, rooted);
    RemoveFromRootContainer(rooted);
    GCCollect(4);
    EXPECT_EQ(watch->m_pTarget, nullptr);
}

// The run-state reset collects everything, the runner's service instances
// (rooted only while a room runs) among them: their pointers must not be
// left behind for the next run's collector to mark.
TEST_F(GCTest, TheRunStateResetLeavesNoServiceInstancePointingAtFreedMemory) {
    VVObjectBase** services[] = {&g_pLayerScriptInstance, &g_pCameraScriptInstance, &g_pDebugWatchInstance};
    for (VVObjectBase** service : services)
        *service = NewStruct();
    GCResetRunState();
    SetThreadMode(false);
    for (VVObjectBase** service : services)
        EXPECT_EQ(*service, nullptr);
    runtime_test::InstallTestGlobalRoots();
    GCCollect(4);
}

TEST_F(GCTest, ArraysAreReachedThroughTheirHolders) {
    VVObjectBase* owner = NewStruct();
    Link(g_pGlobalObject, "owner", owner);
    ValueArray* array = CreateArray();
    VVObjectBase* element = NewStruct();
    {
        RValue arrayValue;
        arrayValue.pArray = array;
        arrayValue.kind = VALUE_ARRAY;
        RValue elementValue;
        elementValue.pObject = element;
        elementValue.kind = VALUE_OBJECT;
        SetArrayElement(&arrayValue, &elementValue, owner, 3);
        ASSERT_EQ(arrayValue.pArray, array);
        owner->AddValue("list", &arrayValue, PROPERTY_DEFAULT);
        arrayValue.ReleaseIfCounted();
    }
    CWeakRef* watchHolder = Watch(array->holder);
    CWeakRef* watchElement = Watch(element);
    GCCollect(4);
    EXPECT_EQ(watchHolder->m_pTarget, array->holder);
    EXPECT_EQ(watchElement->m_pTarget, element);
    EXPECT_EQ(array->length, 4);

    RValue undefinedValue;
    undefinedValue.kind = VALUE_UNDEFINED;
    owner->FindProperty("list")->AssignFrom(undefinedValue);
    GCCollect(4);
    EXPECT_EQ(watchHolder->m_pTarget, nullptr);
    EXPECT_EQ(watchElement->m_pTarget, nullptr);
}

TEST_F(GCTest, ArrayElementsOfEveryShapeKeepWhatTheyHold) {
    // Arrays mark their elements themselves: plain structs whose only
    // property is their first take the short way, everything else the
    // general one. Each shape holds one watched object; all of them must
    // live while the array does, whichever marking runs, and go with it.
    enum Shape {
        kFirstField,   // the child in the only property
        kSecondField,  // a number first, the child second
        kSixthField,   // five numbers in own cells, the child in a pool cell
        kInArray,      // the only property is an array holding the child
        kOwnPrototype, // a prototype of its own that holds the child
        kWatched,      // the struct has a weak reference of its own
        kAccessor,     // an accessor value whose object holds the child
        kMethod,       // a method object whose property holds the child
        kTwice,        // one struct at two places of the array
        kShapeCount,
    };
    for (int target : {-1, 0, 4}) {
        SCOPED_TRACE(target);
        VVObjectBase* owner = NewStruct();
        Link(g_pGlobalObject, "owner", owner);
        ValueArray* array = AddArray(owner, "list");
        RValue* list = owner->FindProperty("list");
        std::vector<CWeakRef*> children;
        std::vector<CWeakRef*> elements;
        int index = 0;
        auto append = [&](VVObjectBase* object, uint32_t kind) {
            const RValue value = ObjectValue(object, kind);
            ASSERT_TRUE(SetArrayElement(list, &value, owner, index++));
            elements.push_back(Watch(object));
        };
        for (int shape = 0; shape < kShapeCount; ++shape) {
            VVObjectBase* child = NewStruct();
            children.push_back(Watch(child));
            VVObjectBase* element = NewStruct();
            switch (shape) {
            case kFirstField:
                Link(element, "child", child);
                break;
            case kSecondField:
                element->AddReal("number", 1, PROPERTY_DEFAULT);
                Link(element, "child", child);
                break;
            case kSixthField:
                for (int i = 0; i < 5; ++i)
                    element->AddReal(("number" + std::to_string(i)).c_str(), i, PROPERTY_DEFAULT);
                Link(element, "child", child);
                break;
            case kInArray: {
                AddArray(element, "inner");
                const RValue childValue = ObjectValue(child, VALUE_OBJECT);
                ASSERT_TRUE(SetArrayElement(element->FindProperty("inner"), &childValue, element, 0));
                break;
            }
            case kOwnPrototype: {
                VVObjectBase* prototype = NewStruct();
                Link(prototype, "child", child);
                element->m_prototype = prototype;
                GCWriteBarrier(element, prototype);
                element->AddReal("number", 1, PROPERTY_DEFAULT);
                break;
            }
            case kWatched:
                Link(element, "child", child);
                Watch(element);
                break;
            case kAccessor:
                element = VVObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_ACCESSOR, false);
                Link(element, "child", child);
                break;
            case kMethod:
                element = CreateNativeFunctionObject(CountDispose, 0, "method");
                Link(element, "child", child);
                break;
            case kTwice:
                Link(element, "child", child);
                append(element, VALUE_OBJECT);
                break;
            }
            append(element, shape == kAccessor ? VALUE_ACCESSOR : VALUE_OBJECT);
        }
        VVObjectBase* disposed = array->items[0].pObject;
        disposed->m_flags |= OBJECT_FLAG_DISPOSE_CALLED;
        GCCollect(target);
        EXPECT_EQ(g_GC.markingState, 0);
        for (int shape = 0; shape < kShapeCount; ++shape)
            EXPECT_NE(children[static_cast<size_t>(shape)]->m_pTarget, nullptr) << "shape " << shape;
        for (size_t i = 0; i < elements.size(); ++i)
            EXPECT_NE(elements[i]->m_pTarget, nullptr) << "element " << i;
        // Reached again: a dispose call made before is forgotten.
        EXPECT_EQ(disposed->m_flags & OBJECT_FLAG_DISPOSE_CALLED, 0u);

        RValue undefined;
        undefined.kind = VALUE_UNDEFINED;
        g_pGlobalObject->AddValue("owner", &undefined, PROPERTY_DEFAULT);
        GCCollect(4);
        for (int shape = 0; shape < kShapeCount; ++shape)
            EXPECT_EQ(children[static_cast<size_t>(shape)]->m_pTarget, nullptr) << "shape " << shape;
        for (size_t i = 0; i < elements.size(); ++i)
            EXPECT_EQ(elements[i]->m_pTarget, nullptr) << "element " << i;
    }
}

// ---------------------------------------------------------------------------
// Dispose and freeing.

TEST_F(GCTest, DisposeMethodRunsBeforeTheObjectIsFreed) {
    Run_SetGameStarted(true);
    VVObjectBase* doomed = NewStruct();
    CScriptRef* dispose = CreateNativeFunctionObject(CountDispose, 0, "dispose");
    Link(doomed, "@@Dispose@@", dispose);
    CWeakRef* watch = Watch(doomed);
    const int32_t counter = g_GC.collectionCounter;

    GCCollect(0);
    EXPECT_EQ(g_disposeCalls, 1);
    EXPECT_EQ(g_disposeSelf, doomed);
    EXPECT_EQ(watch->m_pTarget, doomed); // nothing was swept
    EXPECT_EQ(g_GC.markingState, 0);
    EXPECT_EQ(g_GC.collectionCounter, counter + 1);
    EXPECT_NE(doomed->m_flags & OBJECT_FLAG_DISPOSE_CALLED, 0u);

    GCCollect(0);
    EXPECT_EQ(g_disposeCalls, 1);
    EXPECT_EQ(watch->m_pTarget, nullptr);
}

CScriptRef* g_answeredDispose = nullptr;

// A get callback that answers "dispose" (and nothing else) with a method.
void AnswerDispose(VVObjectBase*, RValue* out, const char* name) {
    out->v64 = 0;
    out->flags = 0;
    out->kind = VALUE_UNSET;
    if (std::strcmp(name, "dispose") != 0) return;
    out->pObject = g_answeredDispose;
    out->kind = VALUE_OBJECT;
}

// A dispose method that counts its calls and raises a script error.
void RaisingDispose(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    CountDispose(result, self, other, argc, args);
    RaiseRuntimeError("dispose failed %d", g_disposeCalls);
}

// The message of the script error a call throws; "" when it throws none.
template <typename Call>
std::string ThrownMessage(Call call) {
    try {
        call();
    } catch (const VVQXLException& error) {
        return error.what();
    }
    return "";
}

TEST_F(GCTest, ADisposeErrorGoesOnOnlyAfterTheCollectionHasFinished) {
    Run_SetGameStarted(true);
    enum Path { kSweepDispose, kDisposePass, kThreadQueue };
    for (Path path : {kSweepDispose, kDisposePass, kThreadQueue}) {
        SCOPED_TRACE(path);
        g_disposeCalls = 0;
        VVObjectBase* kept = NewStruct();
        Link(g_pGlobalObject, "kept", kept);
        CWeakRef* keptWatch = Watch(kept);
        std::vector<CWeakRef*> doomed;
        for (int i = 0; i < 3; ++i) {
            VVObjectBase* object = NewStruct();
            CScriptRef* method = CreateNativeFunctionObject(RaisingDispose, 0, "dispose");
            if (path == kSweepDispose) Link(object, "dispose", method);
            if (path == kDisposePass) Link(object, "@@Dispose@@", method);
            if (path == kThreadQueue) {
                Link(object, "dispose", method);
                Link(kept, ("queued" + std::to_string(i)).c_str(), object);
                GCAddPendingDispose(object);
            }
            doomed.push_back(Watch(object));
        }
        const int32_t counter = g_GC.collectionCounter;

        const std::string message =
            ThrownMessage([&] { path == kThreadQueue ? GCRunDisposeCalls() : GCCollect(0); });
        // The first error goes on; every dispose method still ran once.
        EXPECT_NE(message.find("dispose failed 1"), std::string::npos) << message;
        EXPECT_EQ(g_disposeCalls, 3);
        if (path == kSweepDispose) {
            for (CWeakRef* watch : doomed)
                EXPECT_EQ(watch->m_pTarget, nullptr);
            EXPECT_EQ(g_GC.collectionCounter, counter + 1);
            EXPECT_EQ(g_GC.markingState, 0);
            // The registry's count matches its entries.
            int32_t entries = 0;
            for (int32_t i = 0; i < g_GCRegistry.m_capacity; ++i)
                entries += g_GCRegistry.m_entries[i] != nullptr ? 1 : 0;
            EXPECT_EQ(entries, g_GCRegistry.m_liveCount);
        }
        if (path == kDisposePass) {
            // A pass that called dispose methods frees them in the next one.
            EXPECT_EQ(g_GC.markingState, 0);
            EXPECT_EQ(g_GC.collectionCounter, counter + 1);
            EXPECT_EQ(ThrownMessage([] { GCCollect(0); }), "");
            EXPECT_EQ(g_disposeCalls, 3);
            for (CWeakRef* watch : doomed)
                EXPECT_EQ(watch->m_pTarget, nullptr);
        }
        EXPECT_EQ(keptWatch->m_pTarget, kept);
        // Nothing is held back for a later collection.
        EXPECT_EQ(ThrownMessage([] { GCCollect(0); }), "");
        RValue undefined;
        undefined.kind = VALUE_UNDEFINED;
        g_pGlobalObject->AddValue("kept", &undefined, PROPERTY_DEFAULT);
        // The queued structs die with kept: their dispose methods raise now.
        EXPECT_EQ(ThrownMessage([] { GCCollect(4); }).empty(), path != kThreadQueue);
    }
}

TEST_F(GCTest, ObjectsRootedBeforeTheRootContainerExistsLiveAndJoinIt) {
    GCDropGlobalRoots();
    ASSERT_EQ(g_pRootContainer, nullptr);
    // The plain struct prototype made again here waits as well.
    VVObjectBase* early = NewStruct();
    VVObjectBase* dropped = NewStruct();
    const int32_t waiting = GCPendingRootCount();
    EXPECT_GE(waiting, 1);
    AddToRootContainer(early);
    AddToRootContainer(early); // once only
    AddToRootContainer(dropped);
    RemoveFromRootContainer(dropped);
    EXPECT_EQ(GCPendingRootCount(), waiting + 1);
    CWeakRef* earlyWatch = new CWeakRef();
    earlyWatch->SetTarget(early);
    early->AddWeakRef(earlyWatch);
    AddToRootContainer(earlyWatch);
    CWeakRef* droppedWatch = new CWeakRef();
    droppedWatch->SetTarget(dropped);
    dropped->AddWeakRef(droppedWatch);
    AddToRootContainer(droppedWatch);

    GCCollect(4);
    EXPECT_EQ(earlyWatch->m_pTarget, early);
    EXPECT_EQ(droppedWatch->m_pTarget, nullptr);

    runtime_test::InstallTestGlobalRoots(); // drops the waiting list first
    EXPECT_EQ(GCPendingRootCount(), 0);
    EXPECT_EQ(g_pRootContainer->m_pMembers->Find(early), nullptr);

    // Made while no container exists, then adopted when it is made.
    GCDropGlobalRoots();
    AddToRootContainer(early);
    AddToRootContainer(earlyWatch);
    g_pGlobalObject = VVObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    GCSetRootContainer(new GCObjectContainer());
    g_pGlobalObject->AddObject("@@ObjectContainer@@", g_pRootContainer, 0);
    g_GCGenerations[4].Remember(g_pGlobalObject);
    EXPECT_EQ(GCPendingRootCount(), 0);
    EXPECT_NE(g_pRootContainer->m_pMembers->Find(early), nullptr);
    GCCollect(4);
    EXPECT_EQ(earlyWatch->m_pTarget, early);
}

TEST_F(GCTest, AGetCallbackThatAnswersDisposeIsAskedForEveryDeadStruct) {
    // Dead structs that share a prototype: those whose own get callback
    // answers "dispose" have it called when they are freed, whichever dead
    // struct sharing that prototype the sweep met before them.
    g_answeredDispose = CreateNativeFunctionObject(CountDispose, 0, "dispose");
    AddToRootContainer(g_answeredDispose);
    VVObjectBase* shared = NewStruct();
    Link(g_pGlobalObject, "shared", shared);
    const bool answers[] = {false, true, false, true, false};
    for (bool answer : answers) {
        VVObjectBase* dead = NewStruct();
        dead->m_prototype = shared;
        GCWriteBarrier(dead, shared);
        if (answer) dead->m_getOwnProperty = AnswerDispose;
    }
    GCCollect(0);
    EXPECT_EQ(g_disposeCalls, 2);
    RemoveFromRootContainer(g_answeredDispose);
    g_answeredDispose = nullptr;
}

TEST_F(GCTest, DisposeIsNotAskedForBeforeTheGameStarts) {
    VVObjectBase* doomed = NewStruct();
    Link(doomed, "@@Dispose@@", CreateNativeFunctionObject(CountDispose, 0, "dispose"));
    CWeakRef* watch = Watch(doomed);
    GCCollect(0);
    EXPECT_EQ(g_disposeCalls, 0);
    EXPECT_EQ(watch->m_pTarget, nullptr);
}

TEST_F(GCTest, ReachedAgainAfterDisposeClearsTheDisposeBit) {
    Run_SetGameStarted(true);
    VVObjectBase* object = NewStruct();
    Link(object, "@@Dispose@@", CreateNativeFunctionObject(CountDispose, 0, "dispose"));
    GCCollect(0);
    ASSERT_EQ(g_disposeCalls, 1);
    Link(g_pGlobalObject, "again", object);
    GCCollect(0);
    EXPECT_EQ(object->m_flags & OBJECT_FLAG_DISPOSE_CALLED, 0u);
}

VVObjectBase* g_keeper = nullptr;

// A "dispose" routine that moves the object's property "u" into the keeper.
void MoveToKeeper(RValue& result, CInstance* self, CInstance*, int, RValue*) {
    ++g_disposeCalls;
    const RValue* moved = AsObject(self)->FindProperty("u");
    if (moved != nullptr && moved->kind == VALUE_OBJECT) g_keeper->AddObject("moved", moved->pObject, 0);
    result.kind = VALUE_UNDEFINED;
}

TEST_F(GCTest, ObjectStoredByACallDuringAFullMarkingIntoAMarkedOneLives) {
    // In thread mode the marking waits for the thread and runs the queued
    // dispose calls before it ends. One of them stores an object that nothing
    // reached into an object already marked: the barrier must see the owner
    // as marked (in a full collection its mark is its registry bit) and
    // queue the stored object.
    SetThreadMode(true);
    StartGCThread();
    SettleThread();
    g_keeper = NewStruct();
    Link(g_pGlobalObject, "keeper", g_keeper);
    VVObjectBase* caller = NewStruct();
    VVObjectBase* stored = NewStruct();
    Link(caller, "u", stored);
    Link(caller, "dispose", CreateNativeFunctionObject(MoveToKeeper, 0, "dispose"));
    CWeakRef* watch = Watch(stored);
    GCAddPendingDispose(caller);
    GCCollect(4);
    EXPECT_GE(g_disposeCalls, 1);
    ASSERT_EQ(watch->m_pTarget, stored);
    const RValue* moved = g_keeper->FindProperty("moved");
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved->pObject, stored);
    g_keeper = nullptr;
}

TEST_F(GCTest, RequestedCollectionFreesAtOnceAndCallsDispose) {
    SetThreadMode(true);
    StartGCThread();
    VVObjectBase* doomed = NewStruct();
    Link(doomed, "dispose", CreateNativeFunctionObject(CountDispose, 0, "dispose"));
    CWeakRef* watch = Watch(doomed);
    GCRequestCollection();
    GCCollect(-1);
    EXPECT_EQ(g_GC.lastCollectedTarget, 3);
    EXPECT_EQ(g_disposeCalls, 1);
    EXPECT_EQ(g_disposeSelf, doomed);
    EXPECT_EQ(watch->m_pTarget, nullptr);
    EXPECT_EQ(GCHandOverCount(), 0); // freed on the main thread
}

TEST_F(GCTest, EntryInWrongSlotIsReportedAndFreed) {
    VVObjectBase* stray = NewStruct();
    CWeakRef* watch = Watch(stray);
    const int32_t index = stray->m_registryIndex;
    stray->m_registryIndex = index + 100000;
    CaptureConsole console;
    GCCollect(0);
    const std::string expected = "Entry in wrong slot - entry = " + std::to_string(index + 100000) +
                                 ", actual = " + std::to_string(index);
    EXPECT_NE(console.Text().find(expected), std::string::npos) << console.Text();
    EXPECT_EQ(watch->m_pTarget, nullptr);
    EXPECT_EQ(g_GCRegistry.m_entries[index], nullptr);
}

TEST_F(GCTest, ExplicitFreeReturnsPooledKindsToTheirPool) {
    VVObjectBase* object = NewStruct();
    object->AddString("text", "pooled", PROPERTY_DEFAULT);
    const int32_t index = object->m_registryIndex;
    GCFreeObject(object, false);
    EXPECT_EQ(g_GCRegistry.m_entries[index], nullptr);
    EXPECT_EQ(object->m_registryIndex, -1);
    EXPECT_EQ(object->m_propertyMap, nullptr);
    EXPECT_EQ(GetObjectPoolHead(OBJECT_KIND_STRUCT), object);
}

// ---------------------------------------------------------------------------
// Switches.

TEST_F(GCTest, SwitchesStopCollections) {
    VVObjectBase* loose = NewStruct();
    CWeakRef* watch = Watch(loose);
    GCSetAutomatic(false);
    GCCollect(-1);
    EXPECT_EQ(watch->m_pTarget, loose);
    GCSetHeadless(true);
    GCCollectAll();
    EXPECT_EQ(watch->m_pTarget, loose);
    g_GC.headless = false;
    GCSetEnabled(false);
    GCCollect(4);
    EXPECT_EQ(watch->m_pTarget, loose);
    GCSetEnabled(true);
    // A requested collection runs with the automatic switch off.
    GCRequestCollection();
    GCCollect(-1);
    EXPECT_EQ(watch->m_pTarget, nullptr);
    GCSetAutomatic(true);
}

TEST_F(GCTest, ProtectionStackNeverGoesBelowZero) {
    VVObjectBase* a = NewStruct();
    VVObjectBase* b = NewStruct();
    EXPECT_EQ(GetCurrentSelfObject(), nullptr);
    GCPushRoot(a);
    GCPushRoot(b);
    EXPECT_EQ(GetCurrentSelfObject(), b);
    GCPopRoots(1);
    EXPECT_EQ(GetCurrentSelfObject(), a);
    GCPopRoots(5);
    EXPECT_EQ(GCGetRootDepth(), 0);
    EXPECT_EQ(GetCurrentSelfObject(), nullptr);
    {
        GCRootScope scope(a);
        EXPECT_EQ(GetCurrentSelfObject(), a);
    }
    EXPECT_EQ(GCGetRootDepth(), 0);
}

// ---------------------------------------------------------------------------
// Incremental marking.

TEST_F(GCTest, MarkingSpreadsOverFramesAndSparesObjectsMadeMeanwhile) {
    VVObjectBase* head = NewStruct();
    Link(g_pGlobalObject, "head", head);
    VVObjectBase* node = head;
    for (int i = 0; i < 300; ++i) {
        VVObjectBase* next = NewStruct();
        Link(node, "next", next);
        node = next;
    }
    VVObjectBase* later = NewStruct(); // unreachable when the marking starts
    CWeakRef* watchLater = Watch(later);
    VVObjectBase* garbage = NewStruct();
    CWeakRef* watchGarbage = Watch(garbage);
    CWeakRef* watchTail = Watch(node);

    GCSetTargetFrameTime(0);
    Timing_SetSource(TimeSourceOf<&FakeClock>());
    g_GC.nextTarget = 0;
    GCCollect(-1);
    ASSERT_EQ(g_GC.markingState, 1);
    EXPECT_GE(head->m_markStamp, g_GC.cycle); // the roots are marked first

    // Stored into an object already marked: the barrier queues it.
    Link(head, "later", later);
    // Made while the marking runs: registered outside the scanned range.
    VVObjectBase* fresh = NewStruct();
    CWeakRef* watchFresh = Watch(fresh);
    EXPECT_TRUE(fresh->m_registryIndex < g_GC.low || fresh->m_registryIndex >= g_GC.high);

    int frames = 1;
    while (g_GC.markingState == 1 && frames < 1000) {
        GCCollect(-1);
        ++frames;
    }
    EXPECT_GT(frames, 2);
    EXPECT_EQ(g_GC.markingState, 0);
    EXPECT_EQ(watchLater->m_pTarget, later);
    EXPECT_EQ(watchFresh->m_pTarget, fresh);
    EXPECT_EQ(watchTail->m_pTarget, node);
    EXPECT_EQ(watchGarbage->m_pTarget, nullptr);
}

// ---------------------------------------------------------------------------
// The collector thread.

TEST_F(GCTest, ThreadModeFreesInTheNextFrameAndReleasesStringsOnTheMainThread) {
    SetThreadMode(true);
    StartGCThread();
    ASSERT_TRUE(GCThreadRunning());
    SettleThread();

    RValueHolder text;
    SetStringValue(&text, "kept by the test");
    VVObjectBase* doomed = NewStruct();
    doomed->AddValue("name", &text, PROPERTY_DEFAULT);
    ASSERT_EQ(text.pString->refCount.load(), 2);
    CWeakRef* watch = Watch(doomed);
    const int32_t index = doomed->m_registryIndex;

    GCCollect(-1);
    // Found dead: unlinked at once (the object itself now belongs to the
    // thread until its pass is done).
    EXPECT_EQ(watch->m_pTarget, nullptr);
    EXPECT_EQ(g_GCRegistry.m_entries[index], nullptr);
    EXPECT_GE(GCHandOverCount(), 1);
    GCWaitForThread();
    EXPECT_EQ(text.pString->refCount.load(), 2); // queued, not released on the thread
    EXPECT_NE(GetObjectPoolHead(OBJECT_KIND_STRUCT), doomed);

    GCCollect(-1); // the next collection's release step
    EXPECT_EQ(text.pString->refCount.load(), 1);
    EXPECT_EQ(GetObjectPoolHead(OBJECT_KIND_STRUCT), doomed);
}

TEST_F(GCTest, StringsOfObjectsFreedOnTheThreadWaitForTheMainThreadWhereverTheirCellIs) {
    // The string sits in an own cell (first property) or a pool cell (after
    // six others); the object is pooled (a struct) or deleted (a prototype),
    // so its own cells either wait on the release queue or are copied out.
    struct Case {
        const char* name;
        int32_t kind;
        int before; // properties set before the string
    } cases[] = {{"pooled, own cell", OBJECT_KIND_STRUCT, 0},
                 {"pooled, own cell in the extension", OBJECT_KIND_STRUCT, 4},
                 {"pooled, pool cell", OBJECT_KIND_STRUCT, 6},
                 {"deleted, own cell in the extension", OBJECT_KIND_PROTOTYPE, 3},
                 {"deleted, own cell", OBJECT_KIND_PROTOTYPE, 0},
                 {"deleted, pool cell", OBJECT_KIND_PROTOTYPE, 6}};
    SetThreadMode(true);
    StartGCThread();
    SettleThread();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SettleThread();
        RValueHolder text;
        SetStringValue(&text, "kept by the test");
        VVObjectBase* doomed = VVObjectBase::Alloc(0, VALUE_UNSET, c.kind, false);
        for (int i = 0; i < c.before; ++i)
            doomed->AddReal(("number" + std::to_string(i)).c_str(), i, PROPERTY_DEFAULT);
        RValue* textCell = doomed->AddValue("name", &text, PROPERTY_DEFAULT);
        ASSERT_EQ(text.pString->refCount.load(), 2);
        const int64_t freeCells = static_cast<int64_t>(GetValueSlotPoolFreeBytes() / sizeof(RValue));

        GCCollect(-1);
        GCWaitForThread();
        EXPECT_EQ(text.pString->refCount.load(), 2); // queued, not released on the thread
        SettleThread();
        EXPECT_EQ(text.pString->refCount.load(), 1);
        // Every cell of the object is free again; a deleted object's own five
        // cells are gone with it.
        const bool pooled = c.kind == OBJECT_KIND_STRUCT;
        EXPECT_EQ(static_cast<int64_t>(GetValueSlotPoolFreeBytes() / sizeof(RValue)),
                  freeCells + c.before + 1 - (pooled ? 0 : 5));
        if (pooled) {
            EXPECT_EQ(GetObjectPoolHead(OBJECT_KIND_STRUCT), doomed);
            // An own cell went back to its object, not to the pool.
            if (c.before < 5) {
                RValue* cell = AllocValueSlot();
                EXPECT_NE(cell, textCell);
                ReleaseValueSlot(cell, nullptr);
            }
        }
    }
}

TEST_F(GCTest, ArrayHolderFreedOnTheThreadGoesInTheNextPass) {
    SetThreadMode(true);
    StartGCThread();
    SettleThread();
    ValueArray* array = CreateArray();
    CWeakRef* watch = Watch(array->holder);
    {
        RValue arrayValue;
        arrayValue.pArray = array;
        arrayValue.kind = VALUE_ARRAY;
        RValueHolder text;
        SetStringValue(&text, "item");
        SetArrayElement(&arrayValue, &text, nullptr, 1);
    }
    GCCollect(-1);
    EXPECT_EQ(watch->m_pTarget, nullptr);
    GCWaitForThread();
    EXPECT_EQ(g_GCDeferralList.holderCount, 1);
    EXPECT_EQ(g_GCDeferralList.holders[0]->m_pArray, array);
    EXPECT_EQ(array->length, 0);
    GCCollect(-1); // publishes a pass for the waiting holder
    GCWaitForThread();
    EXPECT_EQ(g_GCDeferralList.holderCount, 0);
}

TEST_F(GCTest, CollectionTimeIsZeroWithNothingHandedOver) {
    SetThreadMode(true);
    StartGCThread();
    SettleThread();
    // The last frame of the settling handed nothing over.
    EXPECT_EQ(GCHandOverCount(), 0);
    EXPECT_EQ(GCGetCollectionTime(), 0);
    GCCollect(-1);
    EXPECT_FALSE(GCThreadPassPending());
    EXPECT_EQ(GCGetCollectionTime(), 0);
}

TEST_F(GCTest, CollectAllFlushesTheThread) {
    SetThreadMode(true);
    StartGCThread();
    RValueHolder text;
    SetStringValue(&text, "flushed");
    VVObjectBase* doomed = NewStruct();
    doomed->AddValue("name", &text, PROPERTY_DEFAULT);
    GCCollect(-1);
    ASSERT_EQ(text.pString->refCount.load(), 2);
    GCCollectAll();
    EXPECT_FALSE(GCThreadPassPending());
    EXPECT_EQ(text.pString->refCount.load(), 1);
}

TEST(GCThreadPacingTest, DeadlineIsAtMostOneFrameAndFortyMilliseconds) {
    struct Case {
        double fps;
        bool pending;
        int64_t sinceLast;
        int64_t ahead;
    };
    const Case cases[] = {
        {60.0, false, 0, 16666},    {60.0, true, 100000, 16666}, {10.0, false, 0, 40000},
        {10.0, true, 90000, 40000}, {1.0, false, 0, 40000},      {0.0, false, 0, 40000},
        {1000.0, false, 0, 1000},   {60.0, true, 500, 500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fps);
        const int64_t now = 1000000;
        const int64_t deadline = GCThreadDeadline(now, now - c.sinceLast, c.pending, c.fps);
        EXPECT_EQ(deadline - now, c.ahead);
    }
}

TEST(GCThreadPacingTest, SleepIsSmoothedBelowSeventyPercent) {
    struct Case {
        int64_t previous;
        int64_t remaining;
        int64_t sleep;
    };
    const Case cases[] = {
        {-1, 10000, 0},      // unset
        {8000, 10000, 7000}, // above 70 %: drops to 70 %
        {1000, 10000, 1180}, // below: moves 2 % towards the remaining time
        {100, -500, 0},      // past the deadline
        {0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.previous);
        EXPECT_EQ(GCThreadNextSleep(c.previous, c.remaining), c.sleep);
    }
}

} // namespace
