/*
 * Fills object records from the game data and keeps their event maps and instance lists
 * consistent. LoadFromChunk resets a record, reads its settings, physics and events, and passes
 * each event to AddOwnEvent, which enters it in the map and in the chain that marks it for
 * deletion by this record. InheritParentEvents and PropagateCollisionEvents later copy plain event
 * pointers between maps, so a shared event is still deleted only through its defining record. A
 * list node sits in an object's list and in its instance's chain at once, and both links must be
 * undone before it is freed.
 */
#include "Objects/ObjectClass.h"

#include "Core/Code.h"
#include "Core/Entries.h"
#include "Core/Instance.h"
#include "Core/RValue.h"
#include "Core/Variable.h"
#include "Objects/EventDispatch.h"
#include "Objects/Instance.h"
#include "Objects/ObjectLists.h"
#include "Objects/ObjectMain.h"
#include "Platform/GameDataCursor.h"

#include <cstring>
#include <vector>

// ---------------------------------------------------------------------------
// Events.

CEvent::~CEvent() {
    delete m_pCode;
}

bool CEvent::Load(GameDataCursor& block, uint64_t recordOffset, bool keepCode) {
    const uint32_t actions = block.U32(recordOffset);
    const uint32_t first = actions != 0 ? block.U32(recordOffset + 4) : 0;
    if (!block.Ok()) return false;
    // An event without actions is valid: it loads with no code, and Execute then does nothing.
    if (first == 0) return true;
    const int32_t codeIndex = block.S32(uint64_t{first} + 32);
    if (!block.Ok()) return false;
    if (codeIndex != -1 && keepCode) {
        delete m_pCode;
        m_pCode = new CCode(codeIndex, 0);
    }
    return true;
}

void CEvent::Execute(CInstance* self, CInstance* other) {
    ArgumentRelativeScope scope;
    if (m_pCode == nullptr) return;
    RValueHolder result;
    ExecuteCodeOrReport(self, other, m_pCode, &result, 1);
}

// ---------------------------------------------------------------------------
// Instance lists.

uint64_t g_ObjectListVersion = 0;

namespace {

// Takes the node out of its instance's chain of nodes.
void LeaveInstanceChain(CObjectListNode* node) {
    // The link is the address of whichever pointer leads to the node, so the chain head and an
    // inner node are unlinked the same way. The node must be in the chain, as the loop ends only
    // on finding it.
    CObjectListNode** link = &node->m_pInstance->m_pListNodes;
    while (*link != node)
        link = &(*link)->m_pNextOfInstance;
    *link = node->m_pNextOfInstance;
}

} // namespace

// Takes constant time and does not look for duplicates: an instance appended twice has two nodes
// and counts twice.
void CInstanceList::Append(CInstance* instance) {
    CObjectListNode* node = static_cast<CObjectListNode*>(MEMORY_ALLOC(sizeof(CObjectListNode)));
    node->m_pNext = nullptr;
    node->m_pPrev = m_pTail;
    node->m_pInstance = instance;
    node->m_pList = this;
    node->m_pNextOfInstance = instance->m_pListNodes;
    instance->m_pListNodes = node;
    if (m_pTail != nullptr)
        m_pTail->m_pNext = node;
    else
        m_pHead = node;
    m_pTail = node;
    ++m_count;
    ++g_ObjectListVersion;
}

void CInstanceList::RemoveNode(CObjectListNode* node) {
    // Must come before the free, as it reads the instance and the chain link out of the node.
    LeaveInstanceChain(node);
    if (node->m_pPrev != nullptr)
        node->m_pPrev->m_pNext = node->m_pNext;
    else
        m_pHead = node->m_pNext;
    if (node->m_pNext != nullptr)
        node->m_pNext->m_pPrev = node->m_pPrev;
    else
        m_pTail = node->m_pPrev;
    --m_count;
    ++g_ObjectListVersion;
    MEMORY_FREE(node);
}

void CInstanceList::Remove(CInstance* instance) {
    // The chain is newest first and nodes join a list at its tail: the last
    // of the instance's nodes in this list is the first in list order.
    CObjectListNode* found = nullptr;
    // No early exit: each match overwrites the last. If the instance joined this list as node A
    // and later as node B, the chain gives B, then A, and A is removed.
    for (CObjectListNode* node = instance->m_pListNodes; node != nullptr; node = node->m_pNextOfInstance)
        if (node->m_pList == this) found = node;
    if (found != nullptr) RemoveNode(found);
}

void CInstanceList::Clear() {
    // One version step covers the whole clearing, and an empty list causes none, since nothing a
    // walk could have seen has changed.
    if (m_pHead != nullptr) ++g_ObjectListVersion;
    while (m_pHead != nullptr) {
        // The downcast relies on Append, which makes its nodes as CObjectListNode.
        CObjectListNode* node = static_cast<CObjectListNode*>(m_pHead);
        m_pHead = node->m_pNext;
        LeaveInstanceChain(node);
        MEMORY_FREE(node);
    }
    m_pTail = nullptr;
    m_count = 0;
}

void RemoveFromAllObjectLists(CInstance* instance) {
    // RemoveNode takes the node off the front of the chain, which is what moves this loop on.
    while (CObjectListNode* node = instance->m_pListNodes)
        node->m_pList->RemoveNode(node);
}

// ---------------------------------------------------------------------------
// Object records.

namespace {

constexpr int32_t kEventMapCapacity = 8;
constexpr int32_t kChildMapCapacity = 4;

} // namespace

CObjectResource::CObjectResource(int32_t index) : m_index(index) {
    m_events.Init(kEventMapCapacity);
    m_children.Init(kChildMapCapacity);
}

CObjectResource::~CObjectResource() {
    Free();
    // Free goes through Reset, which leaves the physics block alone, so the points are released
    // here.
    MEMORY_FREE(m_pPhysicsPoints);
    m_pPhysicsPoints = nullptr;
}

// Walks the owned chain, not the map, because the map may also hold events that ancestors delete.
// Copies of these pointers in the maps of descendants are not touched.
void CObjectResource::DeleteOwnEvents() {
    while (m_pOwnedEvents != nullptr) {
        CEvent* next = m_pOwnedEvents->m_pNextOwned;
        delete m_pOwnedEvents;
        m_pOwnedEvents = next;
    }
    m_events.Clear();
}

void CObjectResource::Reset() {
    m_spriteIndex = -1;
    m_depth = 0;
    m_pParent = nullptr;
    // Also drops the collisions-propagated flag, so that PropagateCollisionEvents runs again for
    // the reloaded events.
    m_flags = OBJECT_RESOURCE_INITIAL_FLAGS;
    m_parentIndex = -1;
    m_maskIndex = -1;
    SetName(nullptr);
    // Empties this record's lists only; the nodes AddInstance put in the lists of ancestors
    // remain.
    ClearInstanceLists();
    DeleteOwnEvents();
}

void CObjectResource::Free() {
    Reset();
    m_events.Free();
    m_children.Free();
}

void CObjectResource::SetName(const char* name) {
    // The old name goes before the copy is made, so the argument must not point into m_pName.
    MEMORY_FREE(m_pName);
    m_pName = nullptr;
    if (name == nullptr || name[0] == 0) return;
    const size_t length = std::strlen(name);
    m_pName = static_cast<char*>(MEMORY_ALLOC(length + 1));
    std::memcpy(m_pName, name, length + 1);
}

void CObjectResource::TakeName(char* name) {
    MEMORY_FREE(m_pName);
    m_pName = name;
}

void CObjectResource::AddOwnEvent(int32_t type, int32_t number, CEvent* event) {
    event->m_owner = m_index;
    const int64_t key = EventKey(type, number);
    if (CEventMap::Entry* entry = m_events.Find(key)) {
        // A later entry of the same key replaces the earlier one.
        CEvent* old = entry->value;
        // Only the owned chain is searched. An inherited event under the same key belongs to an
        // ancestor: it is not found here, so it loses its place in this map but is not deleted.
        for (CEvent** link = &m_pOwnedEvents; *link != nullptr; link = &(*link)->m_pNextOwned) {
            if (*link != old) continue;
            *link = old->m_pNextOwned;
            delete old;
            break;
        }
    }
    event->m_pNextOwned = m_pOwnedEvents;
    m_pOwnedEvents = event;
    m_events.Insert(key, event);
}

bool CObjectResource::IsDescendantOf(int32_t index) const {
    // Bounded by the table size, so that a parent cycle cannot loop forever.
    int32_t steps = GetObjectCount() + 1;
    // Follows indices through the object table rather than m_pParent. With 5 below 3 and 3 below
    // 1, asking object 5 about 1 visits 3, then 1, and gives true.
    for (int32_t parent = m_parentIndex; parent >= 0 && steps-- > 0;) {
        if (parent == index) return true;
        const CObjectResource* record = FindObjectByIndex(parent);
        if (record == nullptr) return false;
        parent = record->m_parentIndex;
    }
    return false;
}

// An object with two ancestors gives the instance four nodes: one direct, and one in each of three
// m_instances lists. RemoveInstance retraces the same m_pParent links, so these must not change in
// between, and they must not form a cycle.
void CObjectResource::AddInstance(CInstance* instance) {
    m_directInstances.Append(instance);
    for (CObjectResource* object = this; object != nullptr; object = object->m_pParent)
        object->m_instances.Append(instance);
}

void CObjectResource::RemoveInstance(CInstance* instance) {
    m_directInstances.Remove(instance);
    for (CObjectResource* object = this; object != nullptr; object = object->m_pParent)
        object->m_instances.Remove(instance);
}

void CObjectResource::ClearInstanceLists() {
    m_directInstances.Clear();
    m_instances.Clear();
}

void CObjectResource::MarkCollisionTarget() {
    if ((m_flags & (OBJECT_RESOURCE_FLAG_COLLISION_TARGET | OBJECT_RESOURCE_FLAG_IN_COLLISION_EVENT)) != 0)
        return;
    // Set before descending, so a record reached a second time returns at once.
    m_flags |= OBJECT_RESOURCE_FLAG_COLLISION_TARGET;
    for (const CObjectChildMap::Entry& child : m_children)
        child.value->MarkCollisionTarget();
}

void CObjectResource::InheritParentEvents() {
    int32_t steps = GetObjectCount() + 1;
    for (int32_t parent = m_parentIndex; parent >= 0 && steps-- > 0;) {
        const CObjectResource* ancestor = FindObjectByIndex(parent);
        if (ancestor == nullptr) return;
        // Keys already present are skipped, so an own event beats an inherited one and a near
        // ancestor beats a far one. Should a parent cycle lead back to this record, every key is
        // found and the map is not changed while it is walked.
        for (const CEventMap::Entry& entry : ancestor->m_events)
            if (m_events.Find(entry.key) == nullptr) m_events.Insert(entry.key, entry.value);
        parent = ancestor->m_parentIndex;
    }
}

void CObjectResource::AddEventForDescendants(CEvent* event, CObjectResource* other, int32_t type) {
    for (const CObjectChildMap::Entry& child : other->m_children) {
        const int64_t key = EventKey(type, child.value->m_index);
        // Skips the child's whole subtree too. If this record has its own event for child 3, the
        // descendants of 3 are left to that event, which PropagateCollisionEvents expands
        // separately; the closer match wins in whatever order the map is walked.
        if (m_events.Find(key) != nullptr) continue;
        m_events.Insert(key, event);
        AddEventForDescendants(event, child.value, type);
    }
}

void CObjectResource::PropagateCollisionEvents() {
    if ((m_flags & OBJECT_RESOURCE_FLAG_COLLISIONS_PROPAGATED) != 0) return;
    // The parent is completed first, so that the copy at the end takes its expanded collision
    // events as well.
    if (m_pParent != nullptr) m_pParent->PropagateCollisionEvents();

    // The map changes while the pairs are added: remember them first.
    struct Pending {
        CEvent* event;
        CObjectResource* other;
    };
    std::vector<Pending> pending;
    for (const CEventMap::Entry& entry : m_events) {
        if (EventKeyType(entry.key) != kEventTypeCollision) continue;
        CObjectResource* other = FindObjectByIndex(EventKeyNumber(entry.key));
        if (other != nullptr && other->m_children.GetCount() > 0) pending.push_back({entry.value, other});
    }
    for (const Pending& pair : pending)
        AddEventForDescendants(pair.event, pair.other, kEventTypeCollision);

    // Runs after the expansion above, so this record's events take precedence. If it handles
    // object 2 but not its child 3, while the parent handles 3, key 3 already holds this record's
    // event and the parent's is passed over.
    if (m_pParent != nullptr) {
        for (const CEventMap::Entry& entry : m_pParent->m_events) {
            if (EventKeyType(entry.key) != kEventTypeCollision) continue;
            if (!ObjectIndexExists(EventKeyNumber(entry.key))) continue;
            if (m_events.Find(entry.key) == nullptr) m_events.Insert(entry.key, entry.value);
        }
    }
    m_flags |= OBJECT_RESOURCE_FLAG_COLLISIONS_PROPAGATED;
}

// ---------------------------------------------------------------------------
// Reading an object entry.

namespace {

// Entry layout: the settings, then (format version 6 and later) the physics
// block; the event table follows the last field read.
constexpr uint64_t kEntrySettingsSize = 36;
constexpr int32_t kFirstPhysicsVersion = 6;
constexpr int32_t kFirstFullPhysicsVersion = 9;
// 36 bytes of settings and nine physics words make 72; the three words added in version 9 move the
// points to 84.
constexpr uint64_t kPointsOffsetBeforeFullPhysics = 72;
constexpr uint64_t kPointsOffset = 84;
// Versions 6 to 8 store no friction, awake or kinematic.
constexpr float kDefaultPhysicsFriction = 0.2f;

// Stored sprite values with bits 28-30 clear carry a flag in bit 31.
int32_t StoredSpriteIndex(uint32_t stored) {
    // 0x80000005 becomes 5, while 0xFFFFFFFF has bits 28-30 set and stays whole, giving -1.
    return static_cast<int32_t>((stored & 0x70000000u) == 0 ? stored & 0x7FFFFFFFu : stored);
}

// The count of a table of that many words at the offset; false (the cursor
// failed) when the count or the words lie outside the block.
bool ReadCountedTable(GameDataCursor& block, uint64_t at, uint32_t* count) {
    *count = block.U32(at);
    // The size is computed in 64 bits: a count of 0x40000000 would wrap to 0 bytes in 32 bits and
    // pass the check.
    if (block.Ok() && block.Has(at + 4, uint64_t{*count} * 4)) return true;
    block.Fail();
    return false;
}

} // namespace

bool CObjectResource::LoadFromChunk(GameDataCursor& block, uint64_t entry, int32_t version, bool keepCode) {
    Reset();
    if (!block.Has(entry, kEntrySettingsSize)) {
        block.Fail();
        return false;
    }
    m_spriteIndex = StoredSpriteIndex(block.U32(entry + 4));
    // Changes one flag and keeps the rest, so collidable stays as Reset set it.
    const auto setFlag = [this](uint32_t flag, bool on) { m_flags = on ? m_flags | flag : m_flags & ~flag; };
    setFlag(OBJECT_RESOURCE_FLAG_VISIBLE, block.U32(entry + 8) != 0);
    const bool managed = block.U32(entry + 12) != 0;
    setFlag(OBJECT_RESOURCE_FLAG_MANAGED, managed);
    if (managed) SetAnyObjectManaged();
    setFlag(OBJECT_RESOURCE_FLAG_SOLID, block.U32(entry + 16) != 0);
    m_depth = block.S32(entry + 20);
    setFlag(OBJECT_RESOURCE_FLAG_PERSISTENT, block.U32(entry + 24) != 0);
    m_parentIndex = block.S32(entry + 28);
    m_maskIndex = block.S32(entry + 32);

    // Reset keeps the physics block, so points from an earlier load are freed here before new ones
    // are allocated.
    m_physicsUse = false;
    MEMORY_FREE(m_pPhysicsPoints);
    m_pPhysicsPoints = nullptr;
    m_physicsPointCount = 0;
    uint64_t events = entry + kEntrySettingsSize;
    if (version >= kFirstPhysicsVersion) {
        m_physicsUse = block.U32(entry + 36) != 0;
        m_physicsSensor = block.U32(entry + 40) != 0;
        m_physicsShape = block.S32(entry + 44);
        m_physicsDensity = block.F32(entry + 48);
        m_physicsRestitution = block.F32(entry + 52);
        m_physicsGroup = block.S32(entry + 56);
        m_physicsLinearDamping = block.F32(entry + 60);
        m_physicsAngularDamping = block.F32(entry + 64);
        const int32_t points = block.S32(entry + 68);
        uint64_t pointsAt = entry + kPointsOffsetBeforeFullPhysics;
        if (version >= kFirstFullPhysicsVersion) {
            m_physicsFriction = block.F32(entry + 72);
            m_physicsAwake = block.U32(entry + 76) != 0;
            m_physicsKinematic = block.U32(entry + 80) != 0;
            pointsAt = entry + kPointsOffset;
        } else {
            m_physicsFriction = kDefaultPhysicsFriction;
            m_physicsAwake = true;
            m_physicsKinematic = false;
        }
        const uint64_t pointBytes = uint64_t{static_cast<uint32_t>(points)} * sizeof(CPhysicsPoint);
        // Catches a failed read of any physics word above, as well as a negative count, before
        // anything is allocated.
        if (!block.Ok() || points < 0 || !block.Has(pointsAt, pointBytes)) {
            block.Fail();
            return false;
        }
        if (points > 0) {
            m_pPhysicsPoints = static_cast<CPhysicsPoint*>(MEMORY_ALLOC(pointBytes));
            for (int32_t p = 0; p < points; ++p) {
                m_pPhysicsPoints[p].x = block.F32(pointsAt + uint64_t{static_cast<uint32_t>(p)} * 8);
                m_pPhysicsPoints[p].y = block.F32(pointsAt + uint64_t{static_cast<uint32_t>(p)} * 8 + 4);
            }
        }
        m_physicsPointCount = points;
        // With four points (32 bytes) the event table starts at entry + 116 from version 9 on, and
        // at entry + 104 in versions 6 to 8; before version 6 it is at entry + 36.
        events = pointsAt + pointBytes;
    }

    uint32_t types = 0;
    if (!ReadCountedTable(block, events, &types)) return false;
    for (uint32_t t = 0; t < types; ++t) {
        // The position in this table is the event type. List and record offsets count from the
        // start of the block, not from the entry.
        const uint64_t list = block.U32(events + 4 + uint64_t{t} * 4);
        uint32_t count = 0;
        if (!ReadCountedTable(block, list, &count)) return false;
        for (uint32_t e = 0; e < count; ++e) {
            const uint64_t record = block.U32(list + 4 + uint64_t{e} * 4);
            const int32_t number = block.S32(record);
            CEvent* event = new CEvent();
            // A record holds the event number, then the action list that Load reads. Until
            // AddOwnEvent takes the event nothing else owns it, so a failure deletes it here;
            // events added earlier stay with the record.
            if (!block.Ok() || !event->Load(block, record + 4, keepCode)) {
                delete event;
                block.Fail();
                return false;
            }
            AddOwnEvent(static_cast<int32_t>(t), number, event);
        }
    }
    return true;
}
