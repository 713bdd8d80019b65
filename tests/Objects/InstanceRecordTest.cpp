// The instance record: construction from an object, copies, the deferred
// change of object, activation, and the instance's saved-game record (its
// bytes, a round trip, and truncated or malformed records refused).
#include "../helpers/SpriteTestSupport.h"
#include "Base/IBuffer.h"
#include "Core/Method.h"
#include "Core/Variable.h"
#include "Objects/Events.h"
#include "Objects/Instance.h"
#include "Objects/ObjectMain.h"
#include "Objects/RoomServices.h"
#include "Platform/MainThread.h"
#include "Platform/MemoryManager.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Walks the object's m_instances chain and compares addresses, so a different instance with the
// same id does not count. The separate m_directInstances list is not searched.
bool InObjectList(const CObjectResource* object, const CInstance* instance) {
    for (const CInstanceListNode* node = object->m_instances.m_pHead; node != nullptr; node = node->m_pNext)
        if (node->m_pInstance == instance) return true;
    return false;
}

// Looks only at the first m_count items; whatever lies beyond them in the array's storage is
// ignored.
bool InArray(const CInstanceArray& array, const CInstance* instance) {
    for (int32_t i = 0; i < array.m_count; ++i)
        if (array.m_pItems[i] == instance) return true;
    return false;
}

// Unlike InArray this goes on past the first match, which is how the tests tell an instance queued
// once from one queued twice.
int32_t Count(const CInstanceArray& array, const CInstance* instance) {
    int32_t count = 0;
    for (int32_t i = 0; i < array.m_count; ++i)
        if (array.m_pItems[i] == instance) ++count;
    return count;
}

// Serialises into a growing buffer that starts with no space, then copies out just the used bytes,
// so spare capacity never enters a comparison. A failed write is reported but does not stop the
// test; the bytes written so far are still returned.
Bytes Saved(CInstance* instance) {
    IBuffer buffer(0, BUFFER_KIND_GROW, 1);
    EXPECT_TRUE(instance->Serialise(&buffer));
    return Bytes(buffer.GetData(), buffer.GetData() + buffer.GetUsedSize());
}

// The fixed buffer is exactly as long as the record, so a reader that wants one byte more has
// reached the end. With link set, a successful load also joins the lists of the object named in
// the record; the default leaves them alone.
bool Load(CInstance* instance, const Bytes& bytes, bool link = false) {
    IBuffer buffer(static_cast<int32_t>(bytes.size()), BUFFER_KIND_FIXED, 1);
    // An empty vector may hand out a null data pointer, which memcpy must not be given even for a
    // length of zero.
    if (!bytes.empty()) std::memcpy(buffer.GetData(), bytes.data(), bytes.size());
    return CInstance::Deserialise(instance, &buffer, link);
}

// Appends the value low byte first: 0x1000030 becomes 30 00 00 01. The shift works on the unsigned
// form, so negative values follow the same path and -10 becomes F6 FF FF FF.
void PutS32(Bytes* bytes, int32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes->push_back(static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i)));
}
// Writes the bit pattern of the float, not its value converted to an integer: 1.0f is 0x3F800000
// and lands as 00 00 80 3F.
void PutF32(Bytes* bytes, float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    PutS32(bytes, static_cast<int32_t>(bits));
}

// Gives every test three objects at indices 0, 1 and 2. The wall is solid and visible, the ghost
// is neither but persistent, and the two differ in sprite, mask and depth as well, so a value
// taken from the wrong object shows up. The third serves as the target of a second change of
// object.
class InstanceRecordTest : public testing::Test {
protected:
    void SetUp() override {
        MarkMainThread();
        MemoryManager_InitLock();
        m_wall = CreateObjectResource(0, "obj_wall", -1);
        m_wall->m_spriteIndex = 3;
        m_wall->m_depth = -10;
        m_wall->m_maskIndex = -1;
        m_wall->m_flags |= OBJECT_RESOURCE_FLAG_SOLID | OBJECT_RESOURCE_FLAG_VISIBLE;
        m_ghost = CreateObjectResource(1, "obj_ghost", -1);
        // Both bits are cleared explicitly, so the tests do not depend on the flags a new object
        // resource starts with.
        m_ghost->m_flags &= ~(OBJECT_RESOURCE_FLAG_SOLID | OBJECT_RESOURCE_FLAG_VISIBLE);
        m_ghost->m_flags |= OBJECT_RESOURCE_FLAG_PERSISTENT;
        m_ghost->m_spriteIndex = 1;
        m_ghost->m_maskIndex = 2;
        m_ghost->m_depth = 7;
        m_third = CreateObjectResource(2, "obj_third", -1);
        Room_SetCurrent(true);
    }
    void TearDown() override {
        // Instances go before the object table, because they point at their objects and sit in
        // those objects' lists.
        DestroyAllInstances();
        FreeObjectTable();
        // SkeletonImageTest registers sprites in its SetUp and adds no TearDown of its own, so
        // this inherited call runs after its tests too.
        InitSprites();
        Room_SetCurrent(false);
    }

    // Borrowed pointers: the object table is released as a whole in TearDown and the tests never
    // delete these.
    CObjectResource* m_wall = nullptr;
    CObjectResource* m_ghost = nullptr;
    CObjectResource* m_third = nullptr;
};

// ---------------------------------------------------------------------------
// Construction.

TEST_F(InstanceRecordTest, NewSolidVisibleInstanceTakesItsObjectsSettings) {
    // The last argument asks for linking into the object's instance list, which InObjectList
    // confirms below; the tests that pass false stay out of it.
    CInstance* instance = new CInstance(10.5f, 20.0f, 100001, 0, true);
    // The whole flag word is compared, so an unexpected extra bit fails as well. The box counts as
    // stale from the start because nothing has computed it yet.
    EXPECT_EQ(instance->m_flags, INSTANCE_FLAG_DRAWN_BY_SEQUENCE | INSTANCE_FLAG_VISIBLE |
                                     INSTANCE_FLAG_SOLID | INSTANCE_FLAG_BBOX_DIRTY);
    EXPECT_EQ(instance->sprite_index, 3);
    EXPECT_EQ(instance->depth, -10.0f);
    EXPECT_EQ(instance->object_index, 0);
    EXPECT_EQ(instance->m_pObject, m_wall);
    EXPECT_TRUE(InObjectList(m_wall, instance));
    EXPECT_EQ(instance->image_speed, 1.0f);
    EXPECT_EQ(instance->image_xscale, 1.0f);
    EXPECT_EQ(instance->image_alpha, 1.0f);
    EXPECT_EQ(instance->image_blend, 0xFFFFFFu);
    EXPECT_EQ(instance->gravity_direction, 270.0f);
    for (int32_t i = 0; i < kInstanceAlarmCount; ++i)
        EXPECT_EQ(instance->GetAlarm(i), -1) << i;
    // Path state is not part of a new instance; it appears once a path setter is used, as the copy
    // test relies on.
    EXPECT_EQ(instance->m_pPathState, nullptr);
    EXPECT_EQ(instance->m_layerId, -1);
    EXPECT_EQ(instance->m_mouseOverState, 2);
    // A count of -1 means that no animation length has been seen, so the first GetImageIndex has
    // nothing to rescale against.
    EXPECT_EQ(instance->m_lastFrameCount, -1.0f);
    EXPECT_EQ(instance->m_collisionPassStamp, -1);
    EXPECT_EQ(instance->m_deferredDestroyFrame, -1);
    EXPECT_EQ(instance->x, 10.5f);
    EXPECT_EQ(instance->xstart, 10.5f);
    EXPECT_EQ(instance->yprevious, 20.0f);
    // A new instance takes the current global stamp. Events carry a stamp too, and an instance
    // with a later one is passed over.
    EXPECT_EQ(instance->m_dispatchStamp, DispatchStamp);
    EXPECT_FALSE(instance->m_collisionEventLink.IsLinked());
    // This link belongs to a circular list, where a node that is in no list points at itself
    // instead of holding null.
    EXPECT_EQ(instance->m_pendingTreeLink.m_pNext, &instance->m_pendingTreeLink);
    // An instance script object with the shared instance prototype.
    EXPECT_EQ(instance->m_kind, OBJECT_KIND_INSTANCE);
    EXPECT_GE(instance->m_registryIndex, 0);
    EXPECT_EQ(instance->m_prototype, GetInstancePrototype());
    EXPECT_STREQ(instance->m_prototype->m_class, "[[Instance]]");
    delete instance;
}

// Every instance starts on a cache line and the fields the step reads of
// each one (flags and stamp, then the record's hot block) lie in its second
// and third lines: a pass over a large room reads two lines an instance.
TEST_F(InstanceRecordTest, InstancesStartOnACacheLineWithTheStepsFieldsInTwoLines) {
    // All eight stay allocated together, so they occupy different blocks and one allocation that
    // happens to be aligned cannot satisfy the test.
    std::vector<CInstance*> made;
    for (int32_t i = 0; i < 8; ++i)
        made.push_back(new CInstance(0.0f, 0.0f, 100001 + i, 0, true));
    for (CInstance* instance : made) {
        const auto start = reinterpret_cast<uintptr_t>(instance);
        EXPECT_EQ(start % 64, 0u);
        // Gives the 64-byte line in which a field starts, counted from zero: offsets 128 to 191
        // give 2 and offsets 192 to 255 give 3. Moving or adding members ahead of these fields can
        // shift them into another line and fail the checks.
        const auto line = [start](const void* field) {
            return (reinterpret_cast<uintptr_t>(field) - start) / 64;
        };
        for (const void* field : {static_cast<const void*>(&instance->m_flags),
                                  static_cast<const void*>(&instance->m_dispatchStamp)})
            EXPECT_EQ(line(field), 2u);
        for (const void* field :
             {static_cast<const void*>(&instance->m_pObject),
              static_cast<const void*>(&instance->m_pPathState), static_cast<const void*>(&instance->x),
              static_cast<const void*>(&instance->hspeed), static_cast<const void*>(&instance->gravity),
              static_cast<const void*>(&instance->image_speed)})
            EXPECT_EQ(line(field), 3u);
    }
    for (CInstance* instance : made)
        delete instance;
}

TEST_F(InstanceRecordTest, ObjectSettingsCopiedOrNotByIndex) {
    // An index of -1 stays -1: the instance claims no object.
    CInstance none(0.0f, 0.0f, 100002, -1, false);
    EXPECT_EQ(none.object_index, -1);
    EXPECT_EQ(none.m_pObject, nullptr);
    EXPECT_EQ(none.GetObjectIndex(), -1);
    // Without an object there are no settings to take, and the box is not even marked stale.
    EXPECT_EQ(none.m_flags, INSTANCE_FLAG_DRAWN_BY_SEQUENCE);
    // An index without a record is kept as given.
    CInstance missing(0.0f, 0.0f, 100003, 57, false);
    // The index alone does not prove that an object exists: here it is 57 while m_pObject is null,
    // so code must test the pointer before using it.
    EXPECT_EQ(missing.object_index, 57);
    EXPECT_EQ(missing.m_pObject, nullptr);
    // Not solid, not visible, persistent: the mask and depth come along.
    CInstance ghost(0.0f, 0.0f, 100004, 1, false);
    EXPECT_EQ(ghost.m_flags,
              INSTANCE_FLAG_DRAWN_BY_SEQUENCE | INSTANCE_FLAG_PERSISTENT | INSTANCE_FLAG_BBOX_DIRTY);
    EXPECT_EQ(ghost.mask_index, 2);
    EXPECT_EQ(ghost.depth, 7.0f);
    EXPECT_FALSE(InObjectList(m_ghost, &ghost));
}

// ---------------------------------------------------------------------------
// Copies, the deferred change of object, activation.

TEST_F(InstanceRecordTest, CopyTakesFieldsVariablesPathAndObject) {
    // Source and copy start from different objects, and each gets a variable the other lacks, so
    // the checks can tell replacing the old state from merging with it.
    CInstance* source = new CInstance(5.0f, 6.0f, 100010, 0, true);
    source->hspeed = 3.0f;
    source->image_angle = 45.0f;
    source->SetAlarm(4, 9);
    source->m_layerId = 12;
    // The path state is still null at this point; the setter creates it, which is why m_pPathState
    // can be dereferenced two lines further on.
    source->SetPathSpeed(2.0f);
    source->SetPathOriginX(99.0f);
    source->m_pPathState->m_position = 1.5f; // out of range: the copy clamps it
    const int32_t slot = FindOrAddVariableSlot("copied_variable");
    *source->GetOrCreateSlot(slot) = MakeRealValue(42.0);

    CInstance* copy = new CInstance(0.0f, 0.0f, 100011, 1, true);
    const int32_t otherSlot = FindOrAddVariableSlot("dropped_variable");
    *copy->GetOrCreateSlot(otherSlot) = MakeRealValue(1.0);
    // With true the copy also moves between object lists: it leaves the ghost's list and enters
    // the wall's.
    copy->CopyFrom(source, true);

    // The id is copied too, so until the deletes below two live instances carry 100010.
    EXPECT_EQ(copy->m_id, 100010);
    EXPECT_EQ(copy->x, 5.0f);
    EXPECT_EQ(copy->hspeed, 3.0f);
    EXPECT_EQ(copy->image_angle, 45.0f);
    EXPECT_EQ(copy->GetAlarm(4), 9);
    EXPECT_EQ(copy->m_layerId, 12);
    EXPECT_EQ(copy->m_flags, source->m_flags);
    EXPECT_EQ(copy->m_pObject, m_wall);
    EXPECT_FALSE(InObjectList(m_ghost, copy));
    EXPECT_TRUE(InObjectList(m_wall, copy));
    ASSERT_NE(copy->m_pPathState, nullptr);
    EXPECT_EQ(copy->m_pPathState->m_speed, 2.0f);
    // The source still holds 1.5; the copy brings it down to 1.0, the end of the path.
    EXPECT_EQ(copy->m_pPathState->m_position, 1.0f);
    EXPECT_EQ(copy->m_pPathState->m_originX, 0.0f) << "the path origin is not copied";
    ASSERT_NE(copy->FindSlot(slot), nullptr);
    EXPECT_EQ(copy->FindSlot(slot)->val, 42.0);
    // The variable set before the copy is gone: CopyFrom replaces the target's variables instead
    // of adding to them.
    EXPECT_EQ(copy->FindSlot(otherSlot), nullptr);
    EXPECT_EQ(copy->m_prototype, GetInstancePrototype());
    delete copy;
    delete source;
}

// The change goes from wall to ghost to third without a relink between. The previous object has to
// remain the wall, because its lists are the ones that still hold the instance; remembering the
// ghost instead would make the relink search the wrong lists and leave an entry behind in the
// wall's.
TEST_F(InstanceRecordTest, ChangingObjectTwiceKeepsTheFirstAsPrevious) {
    CInstance* instance = CreateInstance(0);
    instance->depth = 3.0f;
    instance->ChangeObjectDeferred(1);
    instance->ChangeObjectDeferred(2);
    // The second change finds the instance already queued and must not add it again.
    EXPECT_EQ(Count(PendingInstanceArray, instance), 1);
    EXPECT_NE(instance->m_flags & INSTANCE_FLAG_OBJECT_CHANGED, 0u);
    EXPECT_EQ(instance->m_pPreviousObject, m_wall);
    EXPECT_EQ(instance->m_pObject, m_third);
    EXPECT_EQ(instance->depth, 3.0f) << "depth keeps its value";
    // Until the relink the first object's lists hold it.
    EXPECT_TRUE(InObjectList(m_wall, instance));
    EXPECT_FALSE(InObjectList(m_third, instance));
    // Performs the postponed part: out of the first object's lists, into the current one's, then
    // the previous pointer and the changed flag are cleared so that a later change starts afresh.
    instance->RelinkObjectLists();
    EXPECT_FALSE(InObjectList(m_wall, instance));
    EXPECT_FALSE(InObjectList(m_ghost, instance));
    EXPECT_TRUE(InObjectList(m_third, instance));
    EXPECT_EQ(instance->m_pPreviousObject, nullptr);
    EXPECT_EQ(instance->m_flags & INSTANCE_FLAG_OBJECT_CHANGED, 0u);
}

// Flags, mask and sprite switch at once, while only list membership waits for the relink. Depth is
// the exception: it stays at the wall's -10 although the ghost's is 7.
TEST_F(InstanceRecordTest, ChangeToGhostTakesItsFlagsButNotDepthOrManaged) {
    CInstance* instance = CreateInstance(0);
    instance->ChangeObjectDeferred(1);
    EXPECT_EQ(instance->m_flags & INSTANCE_FLAG_SOLID, 0u);
    EXPECT_EQ(instance->m_flags & INSTANCE_FLAG_VISIBLE, 0u);
    EXPECT_NE(instance->m_flags & INSTANCE_FLAG_PERSISTENT, 0u);
    EXPECT_EQ(instance->mask_index, 2);
    EXPECT_EQ(instance->sprite_index, 1);
    EXPECT_EQ(instance->depth, -10.0f);
}

// Deletion between the change and the relink has to go by the previous object, since that is where
// the list nodes are. It must also empty the pending queue, or the later relink would reach a
// freed instance.
TEST_F(InstanceRecordTest, DestroyingAfterAChangeOfObjectLeavesThePreviousObjectsLists) {
    CInstance* instance = CreateInstance(0);
    instance->ChangeObjectDeferred(1);
    delete instance;
    // The wall has no other instance in this test, so a null head in both lists proves that the
    // node was removed.
    EXPECT_EQ(m_wall->m_instances.m_pHead, nullptr);
    EXPECT_EQ(m_wall->m_directInstances.m_pHead, nullptr);
    EXPECT_EQ(PendingInstanceArray.m_count, 0);
}

TEST_F(InstanceRecordTest, ActivationQueuesOnceAndRaisesTheMarksOnAChange) {
    CInstance* instance = CreateInstance(0);
    // Creating the instance may have raised these marks already, so they are lowered to make sure
    // that what is seen next comes from Deactivate.
    ActiveListDirty = false;
    DeactivatedListDirty = false;
    instance->Deactivate();
    EXPECT_TRUE(ActiveListDirty && DeactivatedListDirty);
    EXPECT_NE(instance->m_flags & INSTANCE_FLAG_DEACTIVATED, 0u);
    ActiveListDirty = false;
    DeactivatedListDirty = false;
    instance->Deactivate();
    EXPECT_FALSE(ActiveListDirty || DeactivatedListDirty) << "a second deactivation changes nothing";
    EXPECT_EQ(Count(ActivationChangeArray, instance), 1);

    // In the room's deactivated list: not queued again on deactivation.
    CInstance* parked = CreateInstance(0);
    // The flags are set by hand to imitate an instance the room has already moved, without going
    // through Deactivate and its queueing.
    parked->m_flags |= INSTANCE_FLAG_IN_DEACTIVATED_LIST | INSTANCE_FLAG_DEACTIVATED;
    // Lowered first so that the check after Activate shows the mark being raised, not left over
    // from creation.
    parked->m_flags &= ~INSTANCE_FLAG_BBOX_DIRTY;
    parked->Deactivate();
    EXPECT_FALSE(InArray(ActivationChangeArray, parked));
    parked->Activate();
    EXPECT_TRUE(InArray(ActivationChangeArray, parked));
    EXPECT_EQ(parked->m_flags & INSTANCE_FLAG_DEACTIVATED, 0u);
    EXPECT_NE(parked->m_flags & INSTANCE_FLAG_BBOX_DIRTY, 0u)
        << "reactivation marks the collision data stale";

    ActiveListDirty = false;
    instance->SetDeactivated(false);
    EXPECT_TRUE(ActiveListDirty);
    EXPECT_EQ(instance->m_flags & INSTANCE_FLAG_DEACTIVATED, 0u);
}

// ---------------------------------------------------------------------------
// The saved-game record.

Bytes FreshRecord() {
    // A fresh instance of object 0 at (10.5, 20): flags 0x1000000 | solid |
    // visible (the box was recomputed, so not dirty), sprite 3, mask -1,
    // depth -10; the box is the position while there is no sprite to size it.
    Bytes bytes;
    // The record is a run of four-byte words without padding. Words 0 to 25 run from the id
    // through depth to the motion values, 26 to 29 hold the box, 30 and 31 persistent and visible,
    // 32 to 43 the alarms, 44 the path flag, 45 the layer and 46 the variable count: 47 words, 188
    // bytes. The offsets in the tests below depend on this order.
    PutS32(&bytes, 100001);
    PutS32(&bytes, 0x1000030);
    PutS32(&bytes, 0);
    PutS32(&bytes, 3);
    for (float value : {0.0f, 1.0f, 1.0f, 1.0f, 0.0f, 1.0f})
        PutF32(&bytes, value);
    PutS32(&bytes, 0xFFFFFF);
    PutS32(&bytes, -1);
    PutF32(&bytes, -10.0f);
    for (float value : {10.5f, 20.0f, 10.5f, 20.0f, 10.5f, 20.0f, 0.0f, 0.0f, 0.0f, 270.0f, 0.0f, 0.0f, 0.0f})
        PutF32(&bytes, value);
    // Left equals right and top equals bottom here, so this record cannot reveal a swapped order;
    // the box test uses four different values for that.
    for (float value : {10.5f, 10.5f, 20.0f, 20.0f})
        PutF32(&bytes, value);
    PutS32(&bytes, 0); // persistent
    // Visible is stored twice, here and as a bit in the flags word above, and both have to agree
    // with the instance.
    PutS32(&bytes, 1); // visible
    for (int i = 0; i < kInstanceAlarmCount; ++i)
        PutS32(&bytes, -1);
    PutS32(&bytes, 0);  // no path state
    PutS32(&bytes, -1); // layer
    PutS32(&bytes, 0);  // no variables
    return bytes;
}

// The constructor leaves the box marked stale, yet the expected flags lack that bit: saving brings
// the box up to date first and so alters the instance it saves.
TEST_F(InstanceRecordTest, FreshInstanceSavesItsFixedRecord) {
    CInstance* instance = new CInstance(10.5f, 20.0f, 100001, 0, false);
    EXPECT_EQ(Saved(instance), FreshRecord());
    delete instance;
}

TEST_F(InstanceRecordTest, BoxIsWrittenLeftRightTopBottom) {
    CInstance* instance = new CInstance(0.0f, 0.0f, 100001, -1, false);
    // With the mark cleared, saving takes the box as it stands; otherwise it would be recomputed
    // and the four values set below would be lost.
    instance->m_flags &= ~INSTANCE_FLAG_BBOX_DIRTY;
    instance->bbox_left = 1.0f;
    instance->bbox_top = 2.0f;
    instance->bbox_right = 3.0f;
    instance->bbox_bottom = 4.0f;
    const Bytes bytes = Saved(instance);
    // 26 words come before the box, so it begins at byte 104.
    const size_t boxOffset = 26 * 4;
    float box[4];
    std::memcpy(box, bytes.data() + boxOffset, sizeof(box));
    EXPECT_EQ(box[0], 1.0f);
    EXPECT_EQ(box[1], 3.0f);
    EXPECT_EQ(box[2], 2.0f);
    EXPECT_EQ(box[3], 4.0f);
    delete instance;
}

// Values are chosen to differ from what the target or its object would supply by itself, so each
// match has to come from the record.
TEST_F(InstanceRecordTest, RoundTripRestoresFieldsPathAndVariables) {
    CInstance* source = new CInstance(3.0f, 4.0f, 100020, 1, false);
    source->hspeed = 2.5f;
    source->friction = 0.25f;
    source->image_index = 2.0f;
    source->image_blend = 0x123456;
    source->m_layerId = 8;
    source->SetAlarm(11, 30);
    // The ghost is not visible, so finding this bit after the load shows that the saved flag wins
    // over the object's setting.
    source->m_flags |= INSTANCE_FLAG_VISIBLE | INSTANCE_FLAG_TIMELINE_RUNNING;
    source->SetPathIndex(4);
    source->SetPathPosition(0.25f);
    source->SetPathScale(2.0f);
    source->SetPathEndAction(3);
    source->SetPathOriginY(-7.0f);
    source->SetTimelineSpeed(0.5f);
    const int32_t number = FindOrAddVariableSlot("saved_number");
    const int32_t text = FindOrAddVariableSlot("saved_text");
    *source->GetOrCreateSlot(number) = MakeRealValue(6.5);
    SetStringValue(source->GetOrCreateSlot(text), "hello");
    const Bytes bytes = Saved(source);

    // Starts with another id and another object, unlinked; the load has to replace all of that.
    CInstance* loaded = new CInstance(0.0f, 0.0f, 100099, 0, false);
    loaded->m_flags |= INSTANCE_FLAG_ON_LAYER;
    ASSERT_TRUE(Load(loaded, bytes, true));
    EXPECT_EQ(loaded->m_id, 100020);
    EXPECT_EQ(loaded->object_index, 1);
    EXPECT_EQ(loaded->m_pObject, m_ghost);
    EXPECT_TRUE(InObjectList(m_ghost, loaded));
    EXPECT_FALSE(InObjectList(m_wall, loaded));
    EXPECT_EQ(loaded->x, 3.0f);
    EXPECT_EQ(loaded->hspeed, 2.5f);
    EXPECT_EQ(loaded->friction, 0.25f);
    EXPECT_EQ(loaded->image_index, 2.0f);
    EXPECT_EQ(loaded->image_blend, 0x123456u);
    EXPECT_EQ(loaded->m_layerId, 8);
    EXPECT_EQ(loaded->GetAlarm(11), 30);
    EXPECT_NE(loaded->m_flags & INSTANCE_FLAG_VISIBLE, 0u) << "visible as saved";
    EXPECT_NE(loaded->m_flags & INSTANCE_FLAG_PERSISTENT, 0u) << "persistent as saved";
    EXPECT_NE(loaded->m_flags & INSTANCE_FLAG_TIMELINE_RUNNING, 0u);
    EXPECT_NE(loaded->m_flags & INSTANCE_FLAG_ON_LAYER, 0u) << "the on-layer bit is the instance's own";
    ASSERT_NE(loaded->m_pPathState, nullptr);
    EXPECT_EQ(loaded->m_pPathState->m_pathIndex, 4);
    EXPECT_EQ(loaded->m_pPathState->m_position, 0.25f);
    EXPECT_EQ(loaded->m_pPathState->m_scale, 2.0f);
    EXPECT_EQ(loaded->m_pPathState->m_endAction, 3);
    EXPECT_EQ(loaded->m_pPathState->m_originY, -7.0f);
    EXPECT_EQ(loaded->m_pPathState->m_timelineSpeed, 0.5f);
    ASSERT_NE(loaded->FindSlot(number), nullptr);
    EXPECT_EQ(loaded->FindSlot(number)->val, 6.5);
    ASSERT_NE(loaded->FindSlot(text), nullptr);
    // Checked with ASSERT because the next line reads pString, which is meaningful only for a
    // string value.
    ASSERT_EQ(loaded->FindSlot(text)->kind & KIND_MASK, static_cast<uint32_t>(VALUE_STRING));
    EXPECT_STREQ(loaded->FindSlot(text)->pString->text, "hello");
    // The loaded record saves the same bytes again.
    loaded->m_flags &= ~INSTANCE_FLAG_ON_LAYER;
    // The on-layer bit was set on the target alone and would appear in the flags word, so it is
    // cleared before comparing. Equal bytes also mean that both variables came back in the same
    // order.
    EXPECT_EQ(Saved(loaded), bytes);
    delete loaded;
    delete source;
}

TEST_F(InstanceRecordTest, RecordWithoutPathLeavesThePathStateAbsent) {
    CInstance* loaded = new CInstance(0.0f, 0.0f, 100099, -1, false);
    ASSERT_TRUE(Load(loaded, FreshRecord()));
    EXPECT_EQ(loaded->m_pPathState, nullptr);
    // A deactivated record is not linked into its object's lists.
    Bytes deactivated = FreshRecord();
    // Byte 4 is the lowest byte of the flags word, which follows the four-byte id, so this reaches
    // only the lowest eight flag bits.
    deactivated[4] |= INSTANCE_FLAG_DEACTIVATED;
    CInstance* parked = new CInstance(0.0f, 0.0f, 100098, -1, false);
    // Linking is requested here, so the absence from the wall's list is due to the deactivated
    // flag and not to the argument.
    ASSERT_TRUE(Load(parked, deactivated, true));
    EXPECT_FALSE(InObjectList(m_wall, parked));
    delete parked;
    delete loaded;
}

// Each bad record must be refused as a whole. Several fail only at the variables, after id, flags
// and position have been read, so nothing may remain in the instance from a record that is later
// rejected.
TEST_F(InstanceRecordTest, ShortOrMalformedRecordsAreRefusedAndChangeNothing) {
    const Bytes fresh = FreshRecord();
    // Word 44, byte 176, is the last of the 180-byte fixed part. The count, the final word, starts
    // at byte 184.
    const size_t pathFlagOffset = 44 * 4;
    const size_t countOffset = fresh.size() - 4;
    // Patches a copy and leaves the shared record intact. The integer is copied in host byte
    // order, which equals the order of PutS32 on a little-endian machine.
    const auto withS32 = [&fresh](size_t offset, int32_t value) {
        Bytes bytes = fresh;
        std::memcpy(bytes.data() + offset, &value, 4);
        return bytes;
    };
    const auto truncated = [](Bytes bytes, size_t size) {
        bytes.resize(size);
        return bytes;
    };
    // The flag announces a path state, but only the eight bytes of layer and count follow it.
    Bytes withPathFlagOnly = withS32(pathFlagOffset, 1);
    Bytes badVariable = withS32(countOffset, 1);
    PutS32(&badVariable, 5);          // slot id
    PutS32(&badVariable, VALUE_REAL); // kind word, then no double
    Bytes negativeSlot = withS32(countOffset, 1);
    PutS32(&negativeSlot, -2);
    PutS32(&negativeSlot, VALUE_UNDEFINED);
    struct Case {
        const char* name;
        Bytes bytes;
    };
    // The lengths sit on the edges of the layout: 100 ends before the box, 179 and 180 lie on
    // either side of the end of the fixed part, and 186 cuts the count in half. A count of
    // 0x7FFFFFFF would overflow a 32-bit size when multiplied by an entry size, so it probes the
    // bounds check differently from 1000.
    const Case cases[] = {
        {"empty", {}},
        {"inside the fixed part", truncated(fresh, 100)},
        {"one byte short of the fixed part", truncated(fresh, 179)},
        {"without layer and count", truncated(fresh, 180)},
        {"without the count", truncated(fresh, fresh.size() - 2)},
        {"path flag 2", withS32(pathFlagOffset, 2)},
        {"path flag without the path state", withPathFlagOnly},
        {"negative variable count", withS32(countOffset, -1)},
        {"variable count beyond the bytes", withS32(countOffset, 1000)},
        {"huge variable count", withS32(countOffset, 0x7FFFFFFF)},
        {"variable value cut short", badVariable},
        {"negative slot id", negativeSlot},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new instance for each case, with id, position and object unlike the record's, so even
        // a partly applied load is noticed.
        CInstance* instance = new CInstance(1.0f, 2.0f, 100050, 1, false);
        const uint32_t flags = instance->m_flags;
        EXPECT_FALSE(Load(instance, c.bytes));
        EXPECT_EQ(instance->m_id, 100050);
        EXPECT_EQ(instance->m_flags, flags);
        EXPECT_EQ(instance->x, 1.0f);
        EXPECT_EQ(instance->m_pObject, m_ghost);
        EXPECT_EQ(instance->m_pPathState, nullptr);
        EXPECT_EQ(instance->m_propertyMap, nullptr);
        delete instance;
    }
}

} // namespace

namespace {

// A rig whose animation length the test sets.
class LengthRig final : public CSkeletonRig {
public:
    LengthRig() : CSkeletonRig(nullptr) {}
    // Only track 0 has a length; other tracks report no frames.
    int32_t GetAnimationFrameCount(int32_t track) const override { return track == 0 ? m_frames : 0; }
    // Public and changeable while the rig is attached, so a test can lengthen the animation
    // between two calls.
    int32_t m_frames = 30;
};

// Registers three sprites on top of the base fixture's objects: 0 is a skeleton, 1 a bitmap with
// five frames, 2 a skeleton that also collides as one. Index 9 is left unregistered and stands for
// a missing sprite.
class SkeletonImageTest : public InstanceRecordTest {
protected:
    void SetUp() override {
        InstanceRecordTest::SetUp();
        Sprite_SetEntry(0, &m_skeleton);
        Sprite_SetEntry(1, &m_bitmap);
        Sprite_SetEntry(2, &m_skeletonMask);
    }
    // With 0x7FFFFFFF frames, no image index used in these tests runs past the end of a skeleton
    // sprite.
    CSprite& m_skeleton = *sprite_test::New({.type = kSpriteKindSkeleton, .frames = 0x7FFFFFFF});
    CSprite& m_bitmap = *sprite_test::New({.frames = 5});
    CSprite& m_skeletonMask = *sprite_test::New(
        {.type = kSpriteKindSkeleton, .collisionKind = kSpriteCollisionSkeleton, .frames = 0x7FFFFFFF});
};

TEST_F(SkeletonImageTest, ImageIndexFollowsALongerAnimation) {
    CInstance instance(-1, nullptr);
    instance.SetSpriteIndex(0);
    ASSERT_NE(instance.m_pSkeletonRig, nullptr);
    // The rig the sprite module would make, with a 30-frame animation.
    instance.m_pSkeletonRig->Release();
    // Release comes first, while the rig is still intact; only then is its memory given back and
    // the pointer replaced.
    MEMORY_FREE(instance.m_pSkeletonRig);
    LengthRig* rig = new LengthRig();
    instance.m_pSkeletonRig = rig;
    instance.image_index = 12.0f;
    rig->m_frame = 12.0f;
    EXPECT_EQ(instance.GetImageIndex(), 12.0f);
    // The first call had no earlier length to compare with, so it returned 12 unchanged and
    // recorded 30.
    EXPECT_EQ(instance.m_lastFrameCount, 30.0f);
    rig->m_frames = 60;
    // The index keeps its relative place in the animation: 12 * 60 / 30 = 24. The rig's own frame
    // is moved along with it.
    EXPECT_EQ(instance.GetImageIndex(), 24.0f);
    EXPECT_EQ(rig->m_frame, 24.0f);
    EXPECT_EQ(instance.GetImageNumber(), 60);
    // A sprite that is not a skeleton sprite drops the rig.
    instance.SetSpriteIndex(1);
    EXPECT_EQ(instance.m_pSkeletonRig, nullptr);
    // Without a rig the number comes from the sprite itself, and a missing sprite gives 0.
    EXPECT_EQ(instance.GetImageNumber(), 5);
    instance.SetSpriteIndex(9);
    EXPECT_EQ(instance.GetImageNumber(), 0);
}

TEST_F(SkeletonImageTest, SpriteChangeResetsAnIndexPastTheFrames) {
    struct Case {
        float imageIndex;
        int32_t sprite;
        float want;
    };
    // With five frames 4.9 is still inside and 5.0 is the first value outside. Sprite 9 has no
    // frames, so 7 goes back to 0, while the skeleton keeps 3.
    const Case cases[] = {{4.9f, 1, 4.9f}, {5.0f, 1, 0.0f}, {7.0f, 9, 0.0f}, {3.0f, 0, 3.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.imageIndex << " on sprite " << c.sprite);
        CInstance instance(-1, nullptr);
        instance.image_index = c.imageIndex;
        instance.m_skeletonFrameCarry = 2.0f;
        instance.SetSpriteIndex(c.sprite);
        EXPECT_EQ(instance.image_index, c.want);
        // Carry and remembered length are dropped even when the index is kept, so the next
        // animation is not scaled by the previous one's.
        EXPECT_EQ(instance.m_skeletonFrameCarry, 0.0f);
        EXPECT_EQ(instance.m_lastFrameCount, -1.0f);
    }
}

TEST_F(SkeletonImageTest, CollisionImageIndexAddsAndClearsTheCarry) {
    CInstance instance(-1, nullptr);
    instance.image_index = 3.0f;
    instance.m_skeletonFrameCarry = 2.0f;
    // With false the carry is neither added nor used up, so the next call still finds it: 3 + 2 =
    // 5. Passing true consumes it, and the order of these two calls matters.
    EXPECT_EQ(instance.GetCollisionImageIndex(false), 3.0f);
    EXPECT_EQ(instance.GetCollisionImageIndex(true), 5.0f);
    EXPECT_EQ(instance.m_skeletonFrameCarry, 0.0f);
    instance.mask_index = 2;
    EXPECT_EQ(instance.GetCollisionImageIndex(true), 0.0f) << "a skeleton mask poses frame 0";
}

TEST_F(SkeletonImageTest, CopyTakesCopiesOfBothRigs) {
    CInstance source(-1, nullptr);
    source.SetSpriteIndex(0);
    source.SetMaskIndex(2);
    // The mask rig is made by this call, so without it the source would have only one rig to copy.
    ASSERT_NE(source.SyncMaskSkeleton(), nullptr);
    source.m_pSkeletonRig->m_frame = 7.0f;
    CInstance copy(-1, nullptr);
    copy.CopyFrom(&source, false);
    ASSERT_NE(copy.m_pSkeletonRig, nullptr);
    ASSERT_NE(copy.m_pMaskSkeletonRig, nullptr);
    // Each instance needs rigs of its own: with a shared one, the two destructors at the end of
    // the test would be left with the same pointer.
    EXPECT_NE(copy.m_pSkeletonRig, source.m_pSkeletonRig);
    EXPECT_NE(copy.m_pMaskSkeletonRig, source.m_pMaskSkeletonRig);
    EXPECT_EQ(copy.m_pSkeletonRig->m_frame, 7.0f);
}

} // namespace
