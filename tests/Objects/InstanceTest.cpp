// The instance record: the destructor takes the instance out of every
// structure that points at it, in order, and gives its registry index back;
// the pending instance arrays; motion; the collision skeleton; the alarms.
#include "Objects/Instance.h"
#include "../Core/RuntimeTestSupport.h"
#include "../helpers/SpriteTestSupport.h"
#include "Core/GC.h"
#include "Core/Internal/GCThread.h"
#include "Core/RunState.h"
#include "Core/VVObjectKinds.h"
#include "Objects/ObjectMain.h"
#include "Objects/Physics.h"
#include "Objects/RoomServices.h"
#include "Platform/MainThread.h"
#include "Platform/MemoryManager.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <new>
#include <vector>

namespace {

// Scans only the first m_count slots, so stale values in the spare capacity cannot match. The
// instance is compared by address and not read.
bool InArray(const CInstanceArray& array, const CInstance* instance) {
    for (int32_t i = 0; i < array.m_count; ++i)
        if (array.m_pItems[i] == instance) return true;
    return false;
}

// True if any one of the three arrays still holds the instance, so a false result proves that it
// has left them all.
bool InAnyChangeArray(const CInstance* instance) {
    return InArray(PendingInstanceArray, instance) || InArray(ActivationChangeArray, instance) ||
           InArray(DepthChangeArray, instance);
}

// Walks the object's own list of nodes and compares addresses only, so it can also be asked about
// an instance the collector has already taken.
bool InObjectList(const CObjectResource* object, const CInstance* instance) {
    for (const CInstanceListNode* node = object->m_instances.m_pHead; node != nullptr; node = node->m_pNext)
        if (node->m_pInstance == instance) return true;
    return false;
}

// Finds only what can be reached through the m_pNextActive links from the first active instance,
// so a broken link shows up as a missing instance.
bool InRoomList(const CInstance* instance) {
    for (CInstance* current = Room_GetFirstActive(); current != nullptr; current = current->m_pNextActive)
        if (current == instance) return true;
    return false;
}

// Copies the room's list in link order, so that comparing it with an expected vector checks
// membership, order and duplicates at once.
std::vector<CInstance*> RoomList() {
    std::vector<CInstance*> list;
    for (CInstance* current = Room_GetFirstActive(); current != nullptr; current = current->m_pNextActive)
        list.push_back(current);
    return list;
}

// Takes the used slots alone; a count of 0 gives an empty vector.
std::vector<CInstance*> Items(const CInstanceArray& array) {
    return std::vector<CInstance*>(array.m_pItems, array.m_pItems + array.m_count);
}

// What the destructor's steps find when the owned records are destroyed.
struct Observation {
    // Tells a probe that ran from one that never did. Tests assert it first, because several of
    // the other defaults equal the values they expect.
    bool seen = false;
    // Starts as true, the opposite of what the destructor test expects, so an untouched record
    // cannot pass for a good one.
    bool inChangeArrays = true;
    bool inCollisionTree = false;
    bool inObjectList = false;
    bool objectSet = false;
    bool maskRigSet = false;
    bool registered = false;
};

// The probes have no link back to their instance, so a test sets this before the instance is
// deleted or collected. Observe reads through it.
CInstance* g_observed = nullptr;
// Kept apart from the instance because its own m_pObject is already null when the rigs are
// released.
CObjectResource* g_observedObject = nullptr;

// Takes the snapshot from inside the instance's teardown, while its fields can still be read. Both
// globals must be set before a probe can fire.
Observation Observe() {
    Observation seen;
    seen.seen = true;
    seen.inChangeArrays = InAnyChangeArray(g_observed);
    seen.inCollisionTree = (g_observed->m_flags & INSTANCE_FLAG_IN_COLLISION_TREE) != 0;
    seen.inObjectList = InObjectList(g_observedObject, g_observed);
    seen.objectSet = g_observed->m_pObject != nullptr;
    seen.maskRigSet = g_observed->m_pMaskSkeletonRig != nullptr;
    const int32_t index = g_observed->m_registryIndex;
    // The index is tested first, since -1 would read in front of the table. The slot must also
    // still hold this very instance: an index whose slot was emptied counts as not registered.
    seen.registered = index >= 0 && g_GCRegistry.m_entries[index] == AsObject(g_observed);
    return seen;
}

// One slot for each probe. The tests reset them before use, so that nothing seen in an earlier
// test carries over.
Observation g_atPhysics;
Observation g_atMaskRig;
Observation g_atSpriteRig;

class ProbePhysics : public CPhysicsObject {
public:
    // The derived destructor's body runs before the base destructor, so the snapshot shows the
    // state at the moment the instance destroys its physics body.
    ~ProbePhysics() override { g_atPhysics = Observe(); }
};

// Serves for both the mask rig and the sprite rig; the slot given to the constructor says which
// record the snapshot goes to.
class ProbeRig : public CSkeletonRig {
public:
    explicit ProbeRig(Observation* slot) : CSkeletonRig(nullptr), m_slot(slot) {}
    // The instance lets go of a rig by calling Release, so the snapshot is taken here and not in a
    // destructor.
    void Release() override { *m_slot = Observe(); }
    Observation* m_slot;
};

// Distinct addresses that stand for skeletons and for instances that are only
// compared, never used.
alignas(8) unsigned char g_dummies[128 * 8];
// Turns i into the address 8 * i bytes into the buffer, so i must be from 0 to 127; Dummy(100)
// points at byte 800. No object is ever built there, so the result must not be read through as a
// T.
template <typename T>
T* Dummy(int i) {
    return reinterpret_cast<T*>(&g_dummies[i * 8]);
}

// Gives each test one object resource at index 0 and a current room, and empties the global tables
// afterwards, since instances, objects and sprites would otherwise last into the next test.
class InstanceTest : public testing::Test {
protected:
    void SetUp() override {
        MarkMainThread();
        MemoryManager_InitLock();
        // Index 0 is what the tests pass to CreateInstance, so the instances they make are linked
        // into this object's list.
        m_object = CreateObjectResource(0, "obj_thing", -1);
        Room_SetCurrent(true);
    }
    void TearDown() override {
        // Instances go before the object table, because a dying instance still has to unlink
        // itself from its object's list.
        DestroyAllInstances();
        FreeObjectTable();
        // CollisionSkeletonTest puts its own sprites in the table, so it is initialised again for
        // the next test.
        InitSprites();
        Room_SetCurrent(false);
    }

    CObjectResource* m_object = nullptr;
};

// ---------------------------------------------------------------------------
// Destructor.

TEST_F(InstanceTest, DestructorLeavesEveryStructureInOrder) {
    // The doomed instance stands between two others, so the lists checked at the end show that its
    // neighbours were joined up in their old order.
    CInstance* before = CreateInstance(0);
    CInstance* instance = CreateInstance(0);
    CInstance* after = CreateInstance(0);
    for (CInstance* each : {before, instance, after}) {
        Room_AddActive(each);
        AppendInstanceUnique(&PendingInstanceArray, each);
        AppendInstanceUnique(&DepthChangeArray, each);
        // This entry matters for the room's list too: RemoveInstanceFromChangeLists unlinks an
        // instance from that list only while ActivationChangeArray has something in it.
        AppendInstanceUnique(&ActivationChangeArray, each);
    }
    // Set by hand, without putting the instance in a tree, so that the probes can see when the
    // destructor clears it.
    instance->m_flags |= INSTANCE_FLAG_IN_COLLISION_TREE;
    instance->m_pPhysicsObject = new ProbePhysics();
    instance->EnsurePathState()->m_pathIndex = 3;
    instance->m_pMaskSkeletonRig = new ProbeRig(&g_atMaskRig);
    instance->m_pSkeletonRig = new ProbeRig(&g_atSpriteRig);
    // Only an address inside g_dummies, so the test relies on the destructor neither reading
    // through it nor freeing it.
    instance->m_pSequenceInstance = Dummy<CSequenceInstance>(0);
    g_observed = instance;
    g_observedObject = m_object;
    g_atPhysics = g_atMaskRig = g_atSpriteRig = Observation();

    // The id, the index and the live count are copied now, because the instance cannot be asked
    // once it is deleted.
    const int32_t id = instance->m_id;
    const int32_t index = instance->m_registryIndex;
    ASSERT_GE(index, 0);
    const int32_t live = g_GCRegistry.m_liveCount;
    delete instance;

    // Physics body: after the change arrays, before the collision tree and
    // the object lists.
    ASSERT_TRUE(g_atPhysics.seen);
    EXPECT_FALSE(g_atPhysics.inChangeArrays);
    EXPECT_TRUE(g_atPhysics.inCollisionTree);
    EXPECT_TRUE(g_atPhysics.inObjectList);
    EXPECT_TRUE(g_atPhysics.registered);
    // Mask rig: after the collision tree and the object (pointer cleared).
    ASSERT_TRUE(g_atMaskRig.seen);
    EXPECT_FALSE(g_atMaskRig.inCollisionTree);
    EXPECT_FALSE(g_atMaskRig.inObjectList);
    EXPECT_FALSE(g_atMaskRig.objectSet);
    EXPECT_TRUE(g_atMaskRig.registered);
    // Sprite rig: after the mask rig, before the registry.
    ASSERT_TRUE(g_atSpriteRig.seen);
    // The mask rig's pointer is already null here, which is what proves the order of the two rigs.
    EXPECT_FALSE(g_atSpriteRig.maskRigSet);
    EXPECT_TRUE(g_atSpriteRig.registered);

    // Registry index given back as the collector releases one.
    EXPECT_EQ(g_GCRegistry.m_entries[index], nullptr);
    EXPECT_EQ(g_GCRegistry.m_liveCount, live - 1);
    // The freed index is expected at the end as a range of one, with both ends equal to it. The
    // length is asserted first, because the next lines index back from the end by two.
    ASSERT_GE(g_GCRegistry.m_freeRangeLength, 2);
    EXPECT_EQ(g_GCRegistry.m_freeRanges[g_GCRegistry.m_freeRangeLength - 2], index);
    EXPECT_EQ(g_GCRegistry.m_freeRanges[g_GCRegistry.m_freeRangeLength - 1], index);
    // A search that starts at the hint must not begin beyond the freed slot; a hint that was
    // already lower may stay as it is.
    EXPECT_LE(g_GCRegistry.m_searchHint, index);

    // Nothing refers to it; the others keep their order.
    EXPECT_EQ(FindInstanceById(id), nullptr);
    const std::vector<CInstance*> others = {before, after};
    EXPECT_EQ(RoomList(), others);
    EXPECT_EQ(Items(PendingInstanceArray), others);
    EXPECT_EQ(Items(DepthChangeArray), others);
    EXPECT_EQ(Items(ActivationChangeArray), others);
    std::vector<CInstance*> listed;
    for (const CInstanceListNode* node = m_object->m_instances.m_pHead; node != nullptr; node = node->m_pNext)
        listed.push_back(node->m_pInstance);
    EXPECT_EQ(listed, others);
}

// Without a registry index, or once the registry's table is gone, the
// registry is left alone; an instance made in place is destroyed without
// freeing its memory.
TEST_F(InstanceTest, DestructorLeavesRegistryAloneWhenNothingToGiveBack) {
    // Runs once with an instance whose index was given back beforehand, and once with a valid
    // index but an emptied registry.
    for (const bool tableGone : {false, true}) {
        SCOPED_TRACE(tableGone ? "registry table gone" : "never registered");
        alignas(CInstance) unsigned char storage[sizeof(CInstance)];
        // The constructor itself registers the instance, as the check of the index below shows, so
        // the unregistered case has to be set up by undoing that.
        CInstance* instance = ::new (storage) CInstance(-1, nullptr);
        const int32_t index = instance->m_registryIndex;
        ASSERT_GE(index, 0);
        // The collector's table, put back afterwards when taken away.
        const GCRegistry real = g_GCRegistry;
        if (tableGone) {
            g_GCRegistry = GCRegistry();
        } else {
            // Both halves are needed: the release empties the slot, and -1 tells the instance that
            // it has nothing left to give back.
            g_GCRegistry.Release(index);
            instance->m_registryIndex = -1;
        }
        // Taken after the setup above, so any difference found below comes from the destructor
        // alone.
        const GCRegistry before = g_GCRegistry;
        instance->~CInstance();
        // In the first round the index was -1 already; in the second it was still valid, so the
        // destructor must have cleared it.
        EXPECT_EQ(instance->m_registryIndex, -1);
        EXPECT_EQ(g_GCRegistry.m_entries, before.m_entries);
        EXPECT_EQ(g_GCRegistry.m_liveCount, before.m_liveCount);
        EXPECT_EQ(g_GCRegistry.m_freeRangeLength, before.m_freeRangeLength);
        EXPECT_EQ(g_GCRegistry.m_searchHint, before.m_searchHint);
        if (tableGone) {
            // The real table has to return before the release. Otherwise the index would stay
            // taken, with its entry pointing at storage that ends with this round.
            g_GCRegistry = real;
            g_GCRegistry.Release(index);
        }
    }
}

// The destructor takes every entry the instance has in the id table out,
// whichever instance shares its id and whichever is deleted first, so no
// lookup finds a deleted instance.
TEST_F(InstanceTest, DestructorLeavesNoIdTableEntryBehind) {
    struct Case {
        const char* name;
        bool twoInstances;  // a second instance shares the id, registered after the first
        bool registerTwice; // the deleted instance was registered twice
        // Has a meaning only with twoInstances, as there is no later instance otherwise.
        bool deleteLaterFirst;
    };
    const Case cases[] = {
        {"alone", false, false, false},
        {"alone, registered twice", false, true, false},
        {"shared id, the first registered deleted first", true, false, false},
        {"shared id, the later registered deleted first", true, false, true},
        {"shared id, registered twice, deleted first", true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CInstance* first = CreateInstance(0);
        const int32_t id = first->m_id;
        CInstance* later = nullptr;
        // Passing an id makes the new instance share it; the form without one picks an id itself.
        if (c.twoInstances) later = CreateInstance(0, id);
        // With a shared id and deleteLaterFirst, the later instance is doomed and the lookup must
        // answer the first; without deleteLaterFirst it is the other way round. An instance on its
        // own leaves no survivor, so the lookup must give null.
        CInstance* doomed = c.deleteLaterFirst ? later : first;
        CInstance* survivor = c.twoInstances ? (c.deleteLaterFirst ? first : later) : nullptr;
        // Adds a second table entry for the same instance. A destructor that removed just one
        // would leave the lookup returning a deleted instance.
        if (c.registerTwice) doomed->RegisterId();
        delete doomed;
        EXPECT_EQ(FindInstanceById(id), survivor);
        if (survivor != nullptr) {
            delete survivor;
            EXPECT_EQ(FindInstanceById(id), nullptr);
        }
    }
}

// The instance table grows past its first 512 buckets: every id is found,
// an id shared by two instances still answers the first registered, and
// deleting them all leaves nothing behind.
TEST_F(InstanceTest, TheIdTableFindsEveryInstanceAsItGrows) {
    // The pair with one id is registered before all the others, so its two entries must keep their
    // order through each growth of the table.
    CInstance* shared = CreateInstance(0);
    CInstance* sharedLater = CreateInstance(0, shared->m_id);
    std::vector<CInstance*> made;
    std::vector<int32_t> ids;
    for (int32_t n = 0; n < 5000; ++n) {
        made.push_back(CreateInstance(0));
        // The ids are kept apart because half of the instances are deleted before their ids are
        // looked up again.
        ids.push_back(made.back()->m_id);
    }
    EXPECT_EQ(FindInstanceById(shared->m_id), shared);
    for (CInstance* instance : made)
        ASSERT_EQ(FindInstanceById(instance->m_id), instance);
    // The last id given out plus one belongs to nobody, as ids are handed out in rising order.
    EXPECT_EQ(FindInstanceById(ids.back() + 1), nullptr);
    delete shared;
    EXPECT_EQ(FindInstanceById(sharedLater->m_id), sharedLater);
    // Deletes positions 0, 2, 4 and so on, 2500 of the 5000, so that each survivor must still be
    // found after its neighbours in the sequence have gone.
    for (size_t n = 0; n < made.size(); n += 2)
        delete made[n];
    for (size_t n = 0; n < made.size(); ++n)
        ASSERT_EQ(FindInstanceById(ids[n]), n % 2 == 0 ? nullptr : made[n]) << n;
    DestroyAllInstances();
    // Position 1 is odd and outlived the loop above, so a null here is the work of
    // DestroyAllInstances.
    EXPECT_EQ(FindInstanceById(ids[1]), nullptr);
}

// ---------------------------------------------------------------------------
// Freed by the collector's thread.

class InstanceCollectorTest : public InstanceTest {
protected:
    void SetUp() override {
        // The runtime is begun before the base fixture makes its object, and TearDown ends it only
        // after the base fixture has cleaned up.
        runtime_test::BeginRuntimeTest();
        InstanceTest::SetUp();
        // The collector marks the runner's service instances while a room is
        // current; a room begun by an earlier test may have left them behind.
        g_pLayerScriptInstance = nullptr;
        g_pCameraScriptInstance = nullptr;
        g_pDebugWatchInstance = nullptr;
        GCSetAutomatic(true);
        // No thread is started: the pass runs when the main thread waits for
        // it, so the test sees the state between the sweep and the pass.
        g_GC.threadMode = true;
        g_GC.requestedThreadMode = true;
        GCSetTargetFrameTime(1000000000);
    }
    void TearDown() override {
        // Runs a pass that is still pending, for instance after a failed assertion, before the
        // instances are destroyed under it.
        GCWaitForThread();
        GCReleaseFreeList();
        InstanceTest::TearDown();
        runtime_test::EndRuntimeTest();
        // Undoes the large value from SetUp, since the setting outlives the fixture.
        GCSetTargetFrameTime(100);
    }
};

// A dead instance leaves every structure the main thread shares while the
// sweep finds it, before the collector's thread may free it: the thread then
// reads none of them while the main thread changes them.
TEST_F(InstanceCollectorTest, SweepDetachesADeadInstanceBeforeTheThreadFreesIt) {
    CInstance* kept = CreateInstance(0);
    CInstance* dead = CreateInstance(0);
    // The root is what separates the two: both instances enter the same structures, but nothing
    // keeps the second one alive.
    AddToRootContainer(kept);
    for (CInstance* each : {kept, dead}) {
        Room_AddActive(each);
        AppendInstanceUnique(&PendingInstanceArray, each);
        AppendInstanceUnique(&DepthChangeArray, each);
        AppendInstanceUnique(&ActivationChangeArray, each);
    }
    dead->m_pPhysicsObject = new ProbePhysics();
    dead->m_pMaskSkeletonRig = new ProbeRig(&g_atMaskRig);
    dead->m_pSkeletonRig = new ProbeRig(&g_atSpriteRig);
    CWeakRef* watch = new CWeakRef();
    watch->SetTarget(dead);
    // The reference knows its target and the target knows the reference; the second link is how
    // the dying instance finds the pointer it has to clear.
    dead->AddWeakRef(watch);
    // Without a root of its own the reference would be collected as well, and its target could not
    // be read afterwards.
    AddToRootContainer(watch);
    g_observed = dead;
    g_observedObject = m_object;
    g_atPhysics = g_atMaskRig = g_atSpriteRig = Observation();
    const int32_t id = dead->m_id;

    // Sweeps on this thread; as threadMode is set, the freeing itself is left as a pending pass.
    GCCollect(-1);
    ASSERT_TRUE(GCThreadPassPending()); // handed over, not freed yet
    EXPECT_EQ(watch->m_pTarget, nullptr);
    EXPECT_EQ(FindInstanceById(id), nullptr);
    const std::vector<CInstance*> others = {kept};
    EXPECT_EQ(RoomList(), others);
    EXPECT_EQ(Items(PendingInstanceArray), others);
    EXPECT_EQ(Items(DepthChangeArray), others);
    EXPECT_EQ(Items(ActivationChangeArray), others);
    EXPECT_FALSE(InObjectList(m_object, dead));
    // The probes have run while the pass is still pending, so the physics body and the rigs are
    // let go during the sweep, not by the collector's thread.
    EXPECT_TRUE(g_atPhysics.seen);
    EXPECT_TRUE(g_atMaskRig.seen);
    EXPECT_TRUE(g_atSpriteRig.seen);

    // The pending pass runs inside this wait. The checks after it show that freeing the dead
    // instance disturbs neither the survivor nor the room's list.
    GCWaitForThread();
    EXPECT_EQ(FindInstanceById(kept->m_id), kept);
    EXPECT_EQ(RoomList(), others);
    // Takes back the root given at the start, so that the container does not keep an instance that
    // TearDown destroys.
    RemoveFromRootContainer(kept);
}

// ---------------------------------------------------------------------------
// Pending instance arrays.

TEST_F(InstanceTest, AppendInstanceUnique) {
    struct Case {
        const char* name;
        int32_t others;
        bool twice;
        int32_t index;
        int32_t capacity;
    };
    // In the first case 32 others fill slots 0 to 31, so the next append gets index 32 and the
    // capacity doubles from 32 to 64. After three others the index is 3 and the capacity stays.
    const Case cases[] = {
        {"full array of 32 grows to 64", 32, false, 32, 64},
        {"after three others", 3, false, 3, 32},
        {"same instance twice", 3, true, 3, 32},
        {"empty", 0, false, 0, 32},
    };
    // Number 100 lies above the highest of the others, 31, so it cannot be mistaken for one of
    // them.
    CInstance* const instance = Dummy<CInstance>(100);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The block comes from the memory manager because a growing append replaces it, and
        // MEMORY_FREE at the end must suit whichever block the array then holds.
        CInstanceArray array = {static_cast<CInstance**>(MEMORY_ALLOC_ZERO(32 * sizeof(CInstance*))), 32, 0};
        for (int32_t i = 0; i < c.others; ++i)
            EXPECT_EQ(AppendInstanceUnique(&array, Dummy<CInstance>(i)), i);
        EXPECT_EQ(AppendInstanceUnique(&array, instance), c.index);
        if (c.twice) {
            // A repeated append answers the slot already held, here 3, and leaves the count at 4.
            EXPECT_EQ(AppendInstanceUnique(&array, instance), c.index);
        }
        EXPECT_EQ(array.m_count, c.others + 1);
        EXPECT_EQ(array.m_capacity, c.capacity);
        EXPECT_EQ(array.m_pItems[c.index], instance);
        // The earlier items must keep their slots, also when growth has moved them to a larger
        // block.
        for (int32_t i = 0; i < c.others; ++i)
            EXPECT_EQ(array.m_pItems[i], Dummy<CInstance>(i));
        MEMORY_FREE(array.m_pItems);
    }
}

// Doubling a capacity of 0 would leave it at 0, so an array without storage needs a starting size
// of its own.
TEST_F(InstanceTest, AppendMakesAnUnmadeArrayWithCapacity32) {
    CInstanceArray array = {nullptr, 0, 0};
    EXPECT_EQ(AppendInstanceUnique(&array, Dummy<CInstance>(1)), 0);
    EXPECT_EQ(array.m_capacity, 32);
    EXPECT_EQ(array.m_count, 1);
    MEMORY_FREE(array.m_pItems);
}

// The room's lists are touched only while activation changes are pending.
TEST_F(InstanceTest, RemoveFromChangeListsUnlinksRoomListOnlyWithActivationChanges) {
    for (const bool activationPending : {false, true}) {
        SCOPED_TRACE(activationPending ? "activation changes pending" : "no activation changes");
        CInstance* instance = CreateInstance(0);
        CInstance* other = CreateInstance(0);
        Room_AddActive(instance);
        AppendInstanceUnique(&DepthChangeArray, other);
        AppendInstanceUnique(&DepthChangeArray, instance);
        AppendInstanceUnique(&PendingInstanceArray, instance);
        // Only the other instance is put here: what counts is that the array is not empty, not
        // that it holds the instance being removed.
        if (activationPending) AppendInstanceUnique(&ActivationChangeArray, other);
        RemoveInstanceFromChangeLists(instance);
        EXPECT_FALSE(InAnyChangeArray(instance));
        EXPECT_EQ(Items(DepthChangeArray), std::vector<CInstance*>{other});
        // Without pending activation changes the instance is still linked in the room; with them
        // it has gone.
        EXPECT_EQ(InRoomList(instance), !activationPending);
        delete instance;
        delete other;
    }
}

// ---------------------------------------------------------------------------
// Motion.

TEST_F(InstanceTest, AddMotion) {
    struct Case {
        float hspeed, vspeed;
        float d, s;
        float wantH, wantV, wantDirection, wantSpeed;
    };
    // The vertical axis points down, so direction 90 gives a negative vspeed: 2 at 90 degrees adds
    // 2 * cos to hspeed and takes 2 * sin from vspeed, leaving -2. In the last case the angle is
    // about 0.00003 degrees short of 360.
    const Case cases[] = {
        // Single-precision cosine of 90 degrees is not 0.
        {0.0f, 0.0f, 90.0f, 2.0f, -8.74227766e-08f, -2.0f, 90.0f, 2.0f},
        {1.0f, 0.0f, 0.0f, 3.0f, 4.0f, 0.0f, 0.0f, 4.0f},
        {0.0f, 0.0f, 180.0f, 1.0f, -1.0f, 8.74227766e-08f, 180.0f, 1.0f},
        {0.0f, 0.0f, 270.0f, 5.0f, 5.96244032e-08f, 5.0f, 270.0f, 5.0f},
        // Just below 360 snaps to 360, which wraps to 0.
        {2.0f, 0.0f, 270.0f, 1e-6f, 2.0f, 1e-6f, 0.0f, 2.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "add_motion(" << c.d << ", " << c.s << ")");
        CInstance instance(-1, nullptr);
        instance.hspeed = c.hspeed;
        instance.vspeed = c.vspeed;
        instance.AddMotion(c.d, c.s);
        // The components may differ by rounding, while direction and speed are compared exactly,
        // because snapping has to yield round values such as 90 and 0.
        EXPECT_FLOAT_EQ(instance.hspeed, c.wantH);
        EXPECT_FLOAT_EQ(instance.vspeed, c.wantV);
        EXPECT_EQ(instance.direction, c.wantDirection);
        EXPECT_EQ(instance.speed, c.wantSpeed);
        EXPECT_NE(instance.m_flags & INSTANCE_FLAG_BBOX_DIRTY, 0u);
    }
}

TEST_F(InstanceTest, UpdateDirectionAndSpeed) {
    struct Case {
        float hspeed, vspeed, direction;
        float wantDirection, wantSpeed;
    };
    // For (3, -4) the speed is sqrt(9 + 16) = 5 and the direction 53.13; (3, 4) points below the
    // axis and gives 360 - 53.13 = 306.87. A zero vector has no angle, so the old direction of 45
    // stays.
    const Case cases[] = {
        {3.0f, -4.0f, 0.0f, 53.1301003f, 5.0f}, {-1.0f, 0.0f, 0.0f, 180.0f, 1.0f},
        {3.0f, 4.0f, 0.0f, 306.869904f, 5.0f},  {0.0f, 2.0f, 0.0f, 270.0f, 2.0f},
        {0.0f, -2.0f, 0.0f, 90.0f, 2.0f},       {0.0f, 0.0f, 45.0f, 45.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "(" << c.hspeed << ", " << c.vspeed << ")");
        CInstance instance(-1, nullptr);
        instance.hspeed = c.hspeed;
        instance.vspeed = c.vspeed;
        instance.direction = c.direction;
        instance.UpdateDirectionAndSpeed();
        EXPECT_FLOAT_EQ(instance.direction, c.wantDirection);
        EXPECT_EQ(instance.speed, c.wantSpeed);
    }
}

// ---------------------------------------------------------------------------
// Collision skeleton.

class CollisionSkeletonTest : public InstanceTest {
protected:
    void SetUp() override {
        // The sprites are made with the fixture object itself; here they only get their table
        // entries, so a position in m_sprites is the sprite index used by the tests.
        InstanceTest::SetUp();
        for (int32_t i = 0; i < 4; ++i)
            Sprite_SetEntry(i, m_sprites[i]);
    }

    // 0 and 3 collide by their skeletons, 1 is a skeleton sprite with another
    // collision kind, 2 a plain sprite with collision kind 3.
    CSprite* m_sprites[4] = {
        sprite_test::New({kSpriteKindSkeleton, kSpriteCollisionSkeleton, Dummy<CSkeleton>(0)}),
        sprite_test::New({kSpriteKindSkeleton, 1, Dummy<CSkeleton>(1)}),
        sprite_test::New({0, kSpriteCollisionSkeleton, nullptr}),
        sprite_test::New({kSpriteKindSkeleton, kSpriteCollisionSkeleton, Dummy<CSkeleton>(3)}),
    };
};

TEST_F(CollisionSkeletonTest, Lookup) {
    enum Want { kNone, kSpriteRig, kMaskRig };
    struct Case {
        const char* name;
        int32_t sprite, mask;
        Want want;
        CSkeleton* skeleton;
        // Whether the lookup made a sprite rig, even if it did not return it: sprite 1 gets a rig,
        // but its collision kind keeps that rig from being used.
        bool spriteRigMade;
    };
    // A mask index other than -1 decides alone. Sprite 0 with mask 1 gives nothing, although
    // sprite 0 by itself would give a rig, and mask 7 without a sprite does not fall back either.
    // With mask and sprite both 0 the mask rig answers and no sprite rig is made.
    const Case cases[] = {
        {"sprite collides by skeleton", 0, -1, kSpriteRig, Dummy<CSkeleton>(0), true},
        {"sprite of another collision kind", 1, -1, kNone, nullptr, true},
        {"sprite without skeleton", 2, -1, kNone, nullptr, false},
        {"no sprite", -1, -1, kNone, nullptr, false},
        {"mask of another collision kind hides the sprite", 0, 1, kNone, nullptr, false},
        {"mask collides by skeleton", -1, 3, kMaskRig, Dummy<CSkeleton>(3), false},
        {"mask and sprite the same sprite", 0, 0, kMaskRig, Dummy<CSkeleton>(0), false},
        {"mask names no sprite", 0, 7, kNone, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CInstance instance(-1, nullptr);
        instance.sprite_index = c.sprite;
        instance.mask_index = c.mask;
        CSkeletonRig* rig = instance.GetCollisionSkeleton();
        switch (c.want) {
        case kNone:
            EXPECT_EQ(rig, nullptr);
            break;
        case kSpriteRig:
            EXPECT_EQ(rig, instance.m_pSkeletonRig);
            break;
        case kMaskRig:
            EXPECT_EQ(rig, instance.m_pMaskSkeletonRig);
            break;
        }
        if (rig != nullptr) {
            EXPECT_EQ(rig->m_pSkeleton, c.skeleton);
        }
        EXPECT_EQ(instance.m_pSkeletonRig != nullptr, c.spriteRigMade);
    }
}

// Changes the indices of one instance between lookups, since GetCollisionSkeleton is what makes,
// keeps, replaces and releases the rigs.
TEST_F(CollisionSkeletonTest, RigsFollowTheSprites) {
    CInstance instance(-1, nullptr);
    instance.mask_index = 3;
    CSkeletonRig* rig = instance.GetCollisionSkeleton();
    ASSERT_NE(rig, nullptr);
    EXPECT_EQ(rig->m_pSkeleton, Dummy<CSkeleton>(3));
    EXPECT_EQ(instance.GetCollisionSkeleton(), rig); // kept while still wanted

    // Another skeleton: remade, the box marked dirty.
    instance.m_flags &= ~INSTANCE_FLAG_BBOX_DIRTY;
    // The dirty flag was cleared just before, so finding it set afterwards can only be due to the
    // remade rig.
    instance.mask_index = 0;
    rig = instance.GetCollisionSkeleton();
    ASSERT_NE(rig, nullptr);
    EXPECT_EQ(rig->m_pSkeleton, Dummy<CSkeleton>(0));
    EXPECT_NE(instance.m_flags & INSTANCE_FLAG_BBOX_DIRTY, 0u);

    // No longer wanted: released.
    instance.mask_index = 1;
    EXPECT_EQ(instance.GetCollisionSkeleton(), nullptr);
    EXPECT_EQ(instance.m_pMaskSkeletonRig, nullptr);

    // The sprite rig is dropped when the sprite is no skeleton sprite.
    instance.mask_index = -1;
    // With the mask at -1 the lookup turns to the sprite. Sprite 2, used next, has the skeleton
    // collision kind but no skeleton, so the rig made for sprite 0 must go.
    instance.sprite_index = 0;
    EXPECT_NE(instance.GetCollisionSkeleton(), nullptr);
    instance.sprite_index = 2;
    EXPECT_EQ(instance.GetCollisionSkeleton(), nullptr);
    EXPECT_EQ(instance.m_pSkeletonRig, nullptr);
}

// ---------------------------------------------------------------------------
// Alarms.

TEST_F(InstanceTest, Alarms) {
    CInstance instance(-1, nullptr);
    // Each alarm gets a value of its own, 100 to 111, so a write to the wrong slot would show.
    for (int32_t i = 0; i < kInstanceAlarmCount; ++i)
        instance.SetAlarm(i, 100 + i);
    // Index 12 is the first past the end; setting any of these must be ignored.
    for (const int32_t outside : {12, -1, std::numeric_limits<int32_t>::min()})
        instance.SetAlarm(outside, 7);
    struct Case {
        int32_t index;
        int32_t want;
    };
    const Case cases[] = {
        {0, 100}, {5, 105}, {11, 111}, {12, -1}, {-1, -1}, {std::numeric_limits<int32_t>::min(), -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(instance.GetAlarm(c.index), c.want) << "alarm " << c.index;
    // Reads all of them again to show that no 7 from the outside indices landed in a real slot.
    for (int32_t i = 0; i < kInstanceAlarmCount; ++i)
        EXPECT_EQ(instance.GetAlarm(i), 100 + i);
}

} // namespace
