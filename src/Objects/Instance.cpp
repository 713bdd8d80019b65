#include "Objects/Instance.h"

#include "Core/GC.h"
#include "Core/Method.h"
#include "Core/RunState.h"
#include "Objects/CollisionTrees.h"
#include "Objects/Events.h"
#include "Objects/ObjectMain.h"
#include "Objects/RoomServices.h"
#include "Platform/Hash.h"
#include "Platform/MemoryManager.h"
#include "Sprites/SpriteClass.h"
#include "Sprites/SpriteMain.h"

#include <cmath>
#include <cstddef>
#include <cstring>

CInstanceArray DepthChangeArray = {nullptr, 0, 0};
int32_t NextInstanceId = kFirstInstanceId;
bool ActiveListDirty = true;
bool DeactivatedListDirty = true;

namespace {

// The instance table starts with this many buckets and doubles them
// whenever it holds more entries than buckets, so its chains stay short at
// any instance count.
constexpr int32_t kTableBuckets = 512;
// Entries a pending instance array is made with.
constexpr int32_t kInstanceArrayInitialCapacity = 32;

CChainedHash g_instanceTable;
bool g_tablesMade = false;

void EnsureTables() {
    if (g_tablesMade) return;
    g_instanceTable.Init(kTableBuckets);
    g_tablesMade = true;
}

// The rig's block goes back to the memory manager after Release.
void ReleaseRig(CSkeletonRig*& rig) {
    if (rig == nullptr) return;
    rig->Release();
    MEMORY_FREE(rig);
    rig = nullptr;
}

// A new rig made a copy of the source.
CSkeletonRig* CopyRig(const CSkeletonRig& source) {
    auto* rig = new CSkeletonRig(nullptr);
    rig->CopyFrom(source);
    return rig;
}

} // namespace

void RaiseActivationChanged() {
    ActiveListDirty = true;
    DeactivatedListDirty = true;
}

void Instance_ResetState() {
    NextInstanceId = kFirstInstanceId;
}

const RunStateRow kInstanceIdsRunState{"instance ids", nullptr, &Instance_ResetState};

void FreeInstanceArray(CInstanceArray* array) {
    MEMORY_FREE(array->m_pItems);
    array->m_pItems = nullptr;
    array->m_capacity = 0;
    array->m_count = 0;
}

// ---------------------------------------------------------------------------
// Instances.

CInstance::CInstance(float px, float py, int32_t id, int32_t objectIndex, bool linkToObjectLists)
    : CInstanceCore(id), m_dispatchStamp(DispatchStamp) {
    m_flags = INSTANCE_INITIAL_FLAGS;
    m_collisionEventLink.Reset();
    m_pendingTreeLink.Reset();
    SetObjectIndex(objectIndex, linkToObjectLists);
    x = px;
    y = py;
    xstart = px;
    ystart = py;
    xprevious = px;
    yprevious = py;
    m_kind = OBJECT_KIND_INSTANCE;
    RegisterWithCollector();
    VVObjectBase* prototype = GetInstancePrototype();
    m_prototype = prototype;
    GCWriteBarrier(this, prototype);
}

CInstance::CInstance(int32_t id, CObjectResource* object)
    : CInstance(0.0f, 0.0f, id, object != nullptr ? object->m_index : -1, false) {
    m_flags |= INSTANCE_FLAG_CREATED;
}

namespace {

// The cache line instances are aligned to.
constexpr std::size_t kInstanceAlignment = 64;

} // namespace

void* CInstance::operator new(std::size_t size) {
    if (void* block = MemoryManager::AllocateAligned(size, kInstanceAlignment, __FILE__, __LINE__))
        return std::memset(block, 0, size);
    // Without an aligned block, the ordinary one (which reports when memory
    // has run out).
    return MemoryManager::Allocate(size, __FILE__, __LINE__, true);
}

void CInstance::operator delete(void* pointer) {
    MemoryManager::Free(pointer, false);
}

CInstance::~CInstance() {
    // An instance the collector found dead was detached on the main thread
    // (PreFree); its destructor may then run on the collector's thread,
    // which must not read the tables and lists the main thread is changing.
    if (!m_detached) Detach();
    if (m_pPathState != nullptr) {
        MEMORY_FREE(m_pPathState);
        m_pPathState = nullptr;
    }
    m_pSequenceInstance = nullptr;
    if (m_registryIndex >= 0) {
        if (g_GCRegistry.m_entries != nullptr) {
            // The remembered sets must not keep a pointer to freed memory.
            GCForgetObject(this);
            g_GCRegistry.Release(m_registryIndex);
        }
        m_registryIndex = -1;
    }
    // ~VVObjectBase releases the properties, the slots and the weak references.
}

void CInstance::Detach() {
    // What the instance and room modules do when they delete an instance:
    // it leaves the instance table (every entry it has there) and the room's
    // active list.
    for (uint16_t entries = m_idEntries; entries > 0; --entries)
        UnregisterId();
    GetRoomServices().RemoveActive(this);
    RemoveInstanceFromChangeLists(this);
    DestroyPhysicsBody();
    RemoveFromCollisionTree();
    LeaveObjectLists();
    // No object list may keep a node of a freed instance, whatever object
    // it was listed under.
    RemoveFromAllObjectLists(this);
    ReleaseRig(m_pMaskSkeletonRig);
    ReleaseRig(m_pSkeletonRig);
    m_detached = true;
}

void CInstance::LeaveObjectLists() {
    // After a deferred change of object the lists of the previous object
    // still hold the instance.
    if (m_pPreviousObject != nullptr) {
        m_pPreviousObject->RemoveInstance(this);
        m_pPreviousObject = nullptr;
    }
    if (m_pObject != nullptr) {
        m_pObject->RemoveInstance(this);
        m_pObject = nullptr;
    }
}

void CInstance::Unlink() {
    RemoveInstanceFromChangeLists(this);
    RemoveFromCollisionTree();
    LeaveObjectLists();
}

void CInstance::PreFree() {
    if (!m_detached) Detach();
    VVObjectBase::ClearWeakRefs();
}

void CInstance::ClearWeakRefs() {
    PreFree();
}

void CInstance::CopyFrom(const CInstance* source, bool linkToObjectLists) {
    LeaveObjectLists();
    m_lastFrameCount = -1.0f;
    m_id = source->m_id;
    sprite_index = source->sprite_index;
    m_sequencePosition = source->m_sequencePosition;
    m_sequencePreviousPosition = source->m_sequencePreviousPosition;
    m_sequenceDirection = source->m_sequenceDirection;
    image_index = source->image_index;
    image_speed = source->image_speed;
    m_skeletonFrameCarry = source->m_skeletonFrameCarry;
    image_xscale = source->image_xscale;
    image_yscale = source->image_yscale;
    image_angle = source->image_angle;
    image_alpha = source->image_alpha;
    image_blend = source->image_blend;
    mask_index = source->mask_index;
    depth = source->depth;
    x = source->x;
    y = source->y;
    xstart = source->xstart;
    ystart = source->ystart;
    xprevious = source->xprevious;
    yprevious = source->yprevious;
    direction = source->direction;
    speed = source->speed;
    friction = source->friction;
    gravity_direction = source->gravity_direction;
    gravity = source->gravity;
    hspeed = source->hspeed;
    vspeed = source->vspeed;
    if (source->IsBBoxDirty()) {
        MarkCollisionStale();
    } else {
        m_flags &= ~INSTANCE_FLAG_BBOX_DIRTY;
    }
    bbox_left = source->bbox_left;
    bbox_top = source->bbox_top;
    bbox_right = source->bbox_right;
    bbox_bottom = source->bbox_bottom;
    object_index = source->object_index;
    m_pObject = source->m_pObject;
    if (linkToObjectLists && m_pObject != nullptr) m_pObject->AddInstance(this);
    for (int32_t i = 0; i < kInstanceAlarmCount; ++i)
        m_alarms[i] = source->m_alarms[i];
    CopyVariablesFrom(source);
    m_flags = source->m_flags;
    if (const CInstancePathState* path = source->m_pPathState) {
        SetPathIndex(path->m_pathIndex);
        SetPathPosition(path->m_position);
        SetPathSpeed(path->m_speed);
        SetPathScale(path->m_scale);
        SetPathOrientation(path->m_orientation);
        SetPathEndAction(path->m_endAction);
        SetPathPositionPrevious(path->m_previousPosition);
        SetTimelineIndex(path->m_timelineIndex);
        SetTimelinePreviousPosition(path->m_timelinePreviousPosition);
        SetTimelinePosition(path->m_timelinePosition);
        SetTimelineSpeed(path->m_timelineSpeed);
    }
    m_pCreationCode = source->m_pCreationCode;
    m_pPreCreateCode = source->m_pPreCreateCode;
    ReleaseRig(m_pSkeletonRig);
    ReleaseRig(m_pMaskSkeletonRig);
    if (source->m_pSkeletonRig != nullptr) m_pSkeletonRig = CopyRig(*source->m_pSkeletonRig);
    if (source->m_pMaskSkeletonRig != nullptr) m_pMaskSkeletonRig = CopyRig(*source->m_pMaskSkeletonRig);
    m_layerId = source->m_layerId;
}

void CInstance::CopyVariablesFrom(const CInstance* source) {
    // A new property map: the variables the instance had go, the source's
    // are copied as an assignment copies them (strings and arrays shared by
    // reference count). Freeing the properties also drops the prototype.
    VVObjectBase* prototype = m_prototype;
    FreeProperties(false, nullptr);
    m_prototype = prototype;
    if (source->m_propertyMap == nullptr) return;
    for (const PropertyMap::Entry& entry : *source->m_propertyMap) {
        const RValue* value = entry.value;
        if (value == nullptr) continue;
        RValue* cell = GetOrCreateSlot(entry.key);
        CopyRValue(cell, value);
        if ((value->kind & KIND_MASK) == VALUE_OBJECT && value->pObject != nullptr)
            GCWriteBarrier(this, value->pObject);
    }
}

void CInstance::ChangeObjectDeferred(int32_t objectIndex) {
    AppendInstanceUnique(&PendingInstanceArray, this);
    m_flags |= INSTANCE_FLAG_OBJECT_CHANGED;
    if (m_pPreviousObject == nullptr) m_pPreviousObject = m_pObject;
    object_index = objectIndex;
    CObjectResource* object = FindObjectByIndex(objectIndex);
    if (object == nullptr) {
        m_pObject = nullptr;
        return;
    }
    m_pObject = object;
    mask_index = object->m_maskIndex;
    ApplyObjectSolid(object);
    CopyObjectFlag(object, OBJECT_RESOURCE_FLAG_VISIBLE, INSTANCE_FLAG_VISIBLE);
    CopyObjectFlag(object, OBJECT_RESOURCE_FLAG_PERSISTENT, INSTANCE_FLAG_PERSISTENT);
    SetSpriteIndex(object->m_spriteIndex);
    DestroyPhysicsBody();
    CreatePhysicsBody();
    MarkCollisionStale();
}

void CInstance::RelinkObjectLists() {
    if (m_pPreviousObject != nullptr) {
        m_pPreviousObject->RemoveInstance(this);
        m_pPreviousObject = nullptr;
    }
    if (m_pObject != nullptr) m_pObject->AddInstance(this);
    m_flags &= ~INSTANCE_FLAG_OBJECT_CHANGED;
}

void CInstance::Deactivate() {
    if ((m_flags & INSTANCE_FLAG_IN_DEACTIVATED_LIST) == 0)
        AppendInstanceUnique(&ActivationChangeArray, this);
    if ((m_flags & INSTANCE_FLAG_DEACTIVATED) == 0) RaiseActivationChanged();
    m_flags |= INSTANCE_FLAG_DEACTIVATED;
}

void CInstance::Activate() {
    if ((m_flags & INSTANCE_FLAG_IN_DEACTIVATED_LIST) != 0)
        AppendInstanceUnique(&ActivationChangeArray, this);
    if ((m_flags & INSTANCE_FLAG_DEACTIVATED) != 0) {
        MarkCollisionStale();
        RaiseActivationChanged();
    }
    m_flags &= ~INSTANCE_FLAG_DEACTIVATED;
}

void CInstance::SetDeactivated(bool deactivate) {
    const bool deactivated = (m_flags & INSTANCE_FLAG_DEACTIVATED) != 0;
    if (deactivate == deactivated) return;
    if (deactivate) {
        m_flags |= INSTANCE_FLAG_DEACTIVATED;
    } else {
        m_flags &= ~INSTANCE_FLAG_DEACTIVATED;
        MarkCollisionStale();
    }
    RaiseActivationChanged();
}

CInstancePathState* CInstance::EnsurePathState() {
    if (m_pPathState == nullptr) {
        m_pPathState = static_cast<CInstancePathState*>(MEMORY_ALLOC_ZERO(sizeof(CInstancePathState)));
        m_pPathState->m_pathIndex = -1;
        m_pPathState->m_timelineIndex = -1;
        m_pPathState->m_timelineSpeed = 1.0f;
    }
    return m_pPathState;
}

void CInstance::CopyObjectFlag(const CObjectResource* object, uint32_t objectFlag, uint32_t instanceFlag) {
    if ((object->m_flags & objectFlag) != 0)
        m_flags |= instanceFlag;
    else
        m_flags &= ~instanceFlag;
}

void CInstance::ApplyObjectSolid(const CObjectResource* object) {
    if ((object->m_flags & OBJECT_RESOURCE_FLAG_SOLID) != 0) {
        m_flags |= INSTANCE_FLAG_SOLID | INSTANCE_FLAG_BBOX_DIRTY;
        MarkCollisionStale();
        return;
    }
    m_flags &= ~INSTANCE_FLAG_SOLID;
    // An instance stays in its tree while its object takes part in
    // collision events or is named by a collision query.
    constexpr uint32_t kKeepsInTree =
        OBJECT_RESOURCE_FLAG_IN_COLLISION_EVENT | OBJECT_RESOURCE_FLAG_COLLISION_TARGET;
    if ((object->m_flags & kKeepsInTree) == 0) RemoveFromCollisionTree();
}

void CInstance::SetObjectIndex(int32_t index, bool linkToObjectLists) {
    object_index = index;
    if (m_pObject != nullptr) {
        m_pObject->RemoveInstance(this);
        m_pObject = nullptr;
    }
    CObjectResource* object = FindObjectByIndex(index);
    if (object == nullptr) return;
    m_pObject = object;
    if (linkToObjectLists) object->AddInstance(this);
    mask_index = object->m_maskIndex;
    depth = static_cast<float>(object->m_depth);
    ApplyObjectSolid(object);
    CopyObjectFlag(object, OBJECT_RESOURCE_FLAG_VISIBLE, INSTANCE_FLAG_VISIBLE);
    CopyObjectFlag(object, OBJECT_RESOURCE_FLAG_PERSISTENT, INSTANCE_FLAG_PERSISTENT);
    SetSpriteIndex(object->m_spriteIndex);
    CopyObjectFlag(object, OBJECT_RESOURCE_FLAG_MANAGED, INSTANCE_FLAG_MANAGED);
    MarkCollisionStale();
}

void CInstance::SetSpriteIndex(int32_t index) {
    if (index == sprite_index) return;
    m_lastFrameCount = -1.0f;
    ReleaseRig(m_pSkeletonRig);
    sprite_index = index;
    int32_t frameCount = 0;
    if (const CSprite* sprite = LookupSprite(index)) {
        frameCount = sprite->num_subimages;
        GetSkeleton();
    }
    if (static_cast<int64_t>(image_index) >= frameCount) image_index = 0.0f;
    m_skeletonFrameCarry = 0.0f;
    MarkCollisionStale();
}

void CInstance::MarkCollisionStale() {
    m_flags |= INSTANCE_FLAG_BBOX_DIRTY;
    GetCollisionTrees().MarkDirty(this);
    RefreshCollisionMembership();
}

void CInstance::RemoveFromCollisionTree() {
    GetCollisionTrees().RemoveInstance(this);
}

void CInstance::RefreshCollisionMembership() {
    // The collision module re-enters the instance where its new box belongs
    // at its next flush; the collision-event pass queries it again.
    UpdateCollisionEventList();
}

void CInstance::UpdateCollisionEventList() {
    if (m_pObject != nullptr && (m_pObject->m_flags & OBJECT_RESOURCE_FLAG_IN_COLLISION_EVENT) != 0)
        GetCollisionTrees().ListForCollisionEvents(this);
}

CSkeletonRig* CInstance::GetCollisionSkeleton() {
    if (mask_index >= 0) return SyncMaskSkeleton();
    CSkeletonRig* rig = GetSkeleton();
    if (rig == nullptr) return nullptr;
    const CSprite* sprite = LookupSprite(sprite_index);
    return sprite != nullptr && sprite->collision_kind == kSpriteCollisionSkeleton ? rig : nullptr;
}

bool CInstance::ValidateSpriteSkeleton() {
    const CSprite* sprite = LookupSprite(sprite_index);
    if (sprite == nullptr || sprite->type != kSpriteKindSkeleton) {
        ReleaseRig(m_pSkeletonRig);
        return false;
    }
    return m_pSkeletonRig != nullptr;
}

CSkeletonRig* CInstance::GetSkeleton() {
    if (ValidateSpriteSkeleton()) return m_pSkeletonRig;
    const CSprite* sprite = LookupSprite(sprite_index);
    if (sprite == nullptr || sprite->type != kSpriteKindSkeleton) return nullptr;
    m_pSkeletonRig = new CSkeletonRig(sprite->skeleton);
    return m_pSkeletonRig;
}

float CInstance::GetCollisionImageIndex(bool addCarry) {
    const CSprite* mask = mask_index >= 0 ? LookupSprite(mask_index) : nullptr;
    if (mask != nullptr && mask->collision_kind == kSpriteCollisionSkeleton) return 0.0f;
    if (!addCarry) return image_index;
    const float index = image_index + m_skeletonFrameCarry;
    m_skeletonFrameCarry = 0.0f;
    return index;
}

float CInstance::GetImageIndex() {
    if (ValidateSpriteSkeleton()) {
        const float count = m_pSkeletonRig->GetAnimationFrameCount(LookupSprite(sprite_index), 0);
        if (count > 0.0f) {
            // The animation changed length: keep the same point of it.
            if (m_lastFrameCount > 0.0f && count != m_lastFrameCount) {
                const float ratio = count / m_lastFrameCount;
                image_index = image_index * ratio;
                m_pSkeletonRig->m_frame = m_pSkeletonRig->m_frame * ratio;
            }
            m_lastFrameCount = count;
        }
    }
    return image_index;
}

int32_t CInstance::GetImageNumber() {
    const CSprite* sprite = LookupSprite(sprite_index);
    if (sprite == nullptr) return 0;
    if (sprite->type != kSpriteKindSkeleton) return sprite->num_subimages;
    const CSkeletonRig* rig = GetSkeleton();
    return rig != nullptr ? static_cast<int32_t>(rig->GetAnimationFrameCount(sprite, 0)) : 0;
}

CSkeletonRig* CInstance::SyncMaskSkeleton() {
    const CSprite* mask = mask_index >= 0 ? LookupSprite(mask_index) : nullptr;
    const bool wanted = mask != nullptr && mask->collision_kind == kSpriteCollisionSkeleton;
    bool changed = false;
    if (m_pMaskSkeletonRig != nullptr && (!wanted || m_pMaskSkeletonRig->m_pSkeleton != mask->skeleton)) {
        ReleaseRig(m_pMaskSkeletonRig);
        changed = true;
    }
    if (wanted && m_pMaskSkeletonRig == nullptr) {
        m_pMaskSkeletonRig = new CSkeletonRig(mask->skeleton);
        changed = true;
    }
    if (changed) MarkCollisionStale();
    return m_pMaskSkeletonRig;
}

namespace {

// The core's view of an instance is always a CInstance.
const CInstance* AsRecord(const CInstanceCore* instance) {
    return static_cast<const CInstance*>(instance);
}

} // namespace

CInstance* FindInstanceById(int32_t id) {
    if (id < 0 || !g_tablesMade) return nullptr;
    return static_cast<CInstance*>(g_instanceTable.Find(id));
}

namespace {

// The core's instance directory: the instance table and the object records.
class ObjectInstanceDirectory final : public IInstanceDirectory {
public:
    CInstance* FindInstanceById(int32_t id) override { return ::FindInstanceById(id); }
    bool ObjectIndexExists(int32_t index) override { return ::ObjectIndexExists(index); }
    const char* GetObjectName(int32_t index) override { return ::GetObjectName(index); }
    const CInstanceListNode* GetObjectInstanceList(int32_t objectIndex) override {
        return ::GetObjectInstanceList(objectIndex);
    }

    int32_t GetObjectIndex(const CInstanceCore* instance) override {
        const CObjectResource* object = AsRecord(instance)->m_pObject;
        return object != nullptr ? object->m_index : -1;
    }

    bool MatchesObject(const CInstanceCore* instance, int32_t objectIndex) override {
        const CObjectResource* object = AsRecord(instance)->m_pObject;
        if (object == nullptr) return false;
        return object->m_index == objectIndex || object->IsDescendantOf(objectIndex);
    }

    bool ObjectIsManaged(const CInstanceCore* instance) override {
        const CObjectResource* object = AsRecord(instance)->m_pObject;
        return object != nullptr && object->IsManaged();
    }

    const char* GetObjectRecordName(const CInstanceCore* instance) override {
        const CObjectResource* object = AsRecord(instance)->m_pObject;
        return object != nullptr ? object->m_pName : nullptr;
    }

    void InstanceLeavesRoot(CInstanceCore* instance) override {
        static_cast<CInstance*>(instance)->DestroyPhysicsBody();
    }
};

// Installed when this code is loaded: every program that can make an
// instance or an object answers the core through it from its first line on.
ObjectInstanceDirectory g_instanceDirectory;
[[maybe_unused]] const bool g_instanceDirectoryInstalled = (SetInstanceDirectory(&g_instanceDirectory), true);

} // namespace

void CInstance::RegisterId() {
    EnsureTables();
    if (g_instanceTable.GetCount() > g_instanceTable.GetMask())
        g_instanceTable.Rehash((g_instanceTable.GetMask() + 1) * 2);
    g_instanceTable.Insert(m_id, this);
    ++m_idEntries;
}

void CInstance::UnregisterId() {
    // Most instances are out of the table by the time they are freed: the
    // count spares the walk of a chain that holds the instance nowhere.
    if (m_idEntries == 0 || !g_tablesMade) return;
    // Rooms that outlive the table (freed by the exit after an unhandled
    // error report) find it without buckets.
    if (g_instanceTable.GetBuckets() == nullptr) return;
    const uint32_t slot = static_cast<uint32_t>(m_id) & static_cast<uint32_t>(g_instanceTable.GetMask());
    CChainedHash::Bucket& bucket = g_instanceTable.GetBuckets()[slot];
    for (CChainedHash::Node* node = bucket.first; node != nullptr; node = node->next) {
        if (node->value != this) continue;
        g_instanceTable.Unlink(node);
        --m_idEntries;
        return;
    }
}

CInstance* CreateInstance(int32_t objectIndex, int32_t id) {
    EnsureTables();
    if (id < 0) id = NextInstanceId++;
    CInstance* instance = new CInstance(0.0f, 0.0f, id, objectIndex, true);
    instance->m_flags |= INSTANCE_FLAG_CREATED;
    instance->RegisterId();
    return instance;
}

void DestroyAllInstances() {
    if (g_tablesMade) {
        CChainedHash::Bucket* buckets = g_instanceTable.GetBuckets();
        for (int32_t b = 0; b <= g_instanceTable.GetMask(); ++b) {
            while (buckets[b].first != nullptr)
                delete static_cast<CInstance*>(buckets[b].first->value); // the destructor unlinks the node
        }
    }
    // Instances that never entered the table.
    while (CInstance* instance = GetRoomServices().ActiveListHead())
        delete instance;
    FreeInstanceArray(&PendingInstanceArray);
    FreeInstanceArray(&ActivationChangeArray);
    FreeInstanceArray(&DepthChangeArray);
    // Destroying instances changes the lists; the next run starts with both
    // marks raised.
    RaiseActivationChanged();
}

// ---------------------------------------------------------------------------
// Instance arrays.

int32_t AppendInstanceUnique(CInstanceArray* array, CInstance* instance) {
    for (int32_t i = 0; i < array->m_count; ++i)
        if (array->m_pItems[i] == instance) return i;
    return AppendInstance(array, instance);
}

int32_t AppendInstance(CInstanceArray* array, CInstance* instance) {
    if (array->m_pItems == nullptr) {
        // The arrays are made on first use: capacity 32, a zeroed block.
        array->m_pItems = static_cast<CInstance**>(
            MEMORY_ALLOC_ZERO(static_cast<uint64_t>(kInstanceArrayInitialCapacity) * sizeof(CInstance*)));
        array->m_capacity = kInstanceArrayInitialCapacity;
    } else if (array->m_count == array->m_capacity) {
        const int32_t capacity = array->m_capacity * 2;
        const uint64_t bytes = static_cast<uint64_t>(capacity) * sizeof(CInstance*);
        CInstance** items = static_cast<CInstance**>(MEMORY_REALLOC(array->m_pItems, bytes));
        if (items == nullptr) {
            // Reallocate leaves the old block valid; Allocate takes the
            // memory manager's failure path when memory is truly out.
            items = static_cast<CInstance**>(MEMORY_ALLOC_ZERO(bytes));
            std::memcpy(items, array->m_pItems, static_cast<size_t>(array->m_count) * sizeof(CInstance*));
            MEMORY_FREE(array->m_pItems);
        }
        array->m_pItems = items;
        array->m_capacity = capacity;
    }
    const int32_t index = array->m_count;
    array->m_pItems[index] = instance;
    array->m_count = index + 1;
    return index;
}

void RemoveInstanceFromArray(CInstanceArray* array, CInstance* instance) {
    for (int32_t i = 0; i < array->m_count; ++i) {
        if (array->m_pItems[i] != instance) continue;
        std::memmove(&array->m_pItems[i], &array->m_pItems[i + 1],
                     static_cast<size_t>(array->m_count - i - 1) * sizeof(CInstance*));
        --array->m_count;
        return;
    }
}

void RemoveInstanceFromChangeLists(CInstance* instance) {
    const bool activationPending = ActivationChangeArray.m_count != 0;
    RemoveInstanceFromArray(&ActivationChangeArray, instance);
    // An instance whose activation changes may sit in either of the room's
    // lists.
    if (activationPending) GetRoomServices().RemoveActive(instance);
    RemoveInstanceFromArray(&DepthChangeArray, instance);
    RemoveInstanceFromArray(&PendingInstanceArray, instance);
}
