/*
 * Turns the event maps of the object records into flat tables, so that an event pass reads a ready
 * list of object indices instead of searching every record. One table holds a growing array per
 * event type and number; beside it a hash set holds packed pairs of object indices taken from
 * collision events. BuildObjectEventLists fills both. The event maps must hold their inherited
 * events by then, because the builders read each record's map alone and never look at its parent.
 * The lists are a snapshot: an object or event added later appears only after a rebuild.
 */
#include "Objects/ObjectLists.h"

#include "Objects/Events.h"
#include "Objects/ObjectMain.h"
#include "Platform/Clock.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"

ObjectEventList g_ObjectEventLists[kObjectEventListTypes][kObjectEventListNumbers];

namespace {

// The highest numbers the lists of the event types are built for.
constexpr int32_t kHighestAlarm = 12;
constexpr int32_t kHighestStep = 16;
constexpr int32_t kHighestInput = 128;
constexpr int32_t kHighestDraw = 77;
// A cell's array grows by this many entries when full.
constexpr int32_t kCellGrowth = 5;
// Feature bit of the header that asks for the pair set.
constexpr int kPairFeatureBit = 57;

using PairSet = COpenHashMap<int64_t, uint8_t, Int64KeyTraits>;
PairSet g_pairs;

// A cell starts with no array and capacity 0, so the first append already takes the growth path.
// The capacity then runs 5, 10, 15: the sixth index finds count 5 equal to capacity 5 and grows
// the array to 10.
void Append(ObjectEventList& cell, int32_t index) {
    if (cell.count == cell.capacity) {
        // Built at start-up, where no script error could be raised.
        const int32_t capacity = cell.capacity + kCellGrowth;
        MEMORY_GROW_OR_EXIT(cell.items, static_cast<uint64_t>(capacity) * sizeof(int32_t));
        cell.capacity = capacity;
    }
    cell.items[cell.count++] = index;
}

// Only the counts drop to 0. Arrays and capacities stay, so a rebuild refills the memory it
// already has.
void ClearCounts(int32_t type) {
    for (ObjectEventList& cell : g_ObjectEventLists[type])
        cell.count = 0;
}

// Appends, in index order, every object whose event (type, number) has code
// (or, with withoutCode, that has the event at all) to the cell.
void ListObjectsWithEvent(int32_t type, int32_t number, bool withoutCode) {
    const int32_t objects = GetObjectCount();
    for (int32_t i = 0; i < objects; ++i) {
        const CObjectResource* object = FindObjectByIndex(i);
        // Indices below the object count can lack a record, since the loader skips zero entries.
        if (object == nullptr) continue;
        const CEvent* event = object->FindEvent(type, number);
        if (event != nullptr && (event->m_pCode != nullptr || withoutCode))
            Append(g_ObjectEventLists[type][number], i);
    }
}

// The objects whose event (type, 0) has code.
void BuildNumberZeroList(int32_t type) {
    ClearCounts(type);
    ListObjectsWithEvent(type, 0, false);
}

} // namespace

void BuildEventObjectList(int32_t type, int32_t highest) {
    ClearCounts(type);
    // The highest number is included, and the second test keeps n inside the row: a highest of 300
    // stops after cell 255.
    for (int32_t n = 0; n <= highest && n < kObjectEventListNumbers; ++n)
        ListObjectsWithEvent(type, n, type == kEventTypeAlarm);
}

void BuildObjectEventLists(uint64_t featureBits) {
    BuildNumberZeroList(kEventTypeCreate);
    BuildNumberZeroList(kEventTypeDestroy);
    BuildEventObjectList(kEventTypeAlarm, kHighestAlarm);
    BuildEventObjectList(kEventTypeStep, kHighestStep);
    // Collisions go through the collision pass's own list.
    ClearCounts(kEventTypeCollision);
    for (int32_t type : {kEventTypeKeyboard, kEventTypeMouse, kEventTypeOther})
        BuildEventObjectList(type, kHighestInput);
    BuildEventObjectList(kEventTypeDraw, kHighestDraw);
    for (int32_t type : {kEventTypeKeyPress, kEventTypeKeyRelease, kEventTypeGesture})
        BuildEventObjectList(type, kHighestInput);
    BuildNumberZeroList(kEventTypePreCreate);
    CreateColPairs(featureBits);
}

void CreateColPairs(uint64_t featureBits) {
    const int64_t start = Timing_Time();
    const int32_t objects = GetObjectCount();
    bool pairMode = ((featureBits >> kPairFeatureBit) & 1) != 0 || AnyObjectManaged();
    // Stops at the first object that uses physics, and does not run at all when the feature bit or
    // a managed object has already decided.
    for (int32_t i = 0; i < objects && !pairMode; ++i) {
        const CObjectResource* object = FindObjectByIndex(i);
        pairMode = object != nullptr && object->m_physicsUse;
    }
    // The set gets its storage only in pair mode, so capacity 0 means there is no set; the two
    // query functions test for that first.
    if (pairMode && g_pairs.GetCapacity() == 0) g_pairs.Init(8);

    int32_t owners = 0;
    for (int32_t i = 0; i < objects; ++i) {
        CObjectResource* object = FindObjectByIndex(i);
        if (object == nullptr) continue;
        bool owns = false;
        for (const CEventMap::Entry& entry : object->m_events) {
            if (EventKeyType(entry.key) != kEventTypeCollision) continue;
            owns = true;
            object->m_flags |= OBJECT_RESOURCE_FLAG_IN_COLLISION_EVENT;
            // The number of a collision event is the index of the other object.
            const int32_t otherIndex = EventKeyNumber(entry.key);
            CObjectResource* other = FindObjectByIndex(otherIndex);
            if (other == nullptr) continue;
            other->m_flags |= OBJECT_RESOURCE_FLAG_IN_COLLISION_EVENT;
            if (!pairMode) continue;
            // Ordering the two indices gives one key whichever object owns the event: 7 against 3
            // and 3 against 7 both become 7 << 32 | 3.
            const uint64_t high = static_cast<uint32_t>(i > otherIndex ? i : otherIndex);
            const uint64_t low = static_cast<uint32_t>(i > otherIndex ? otherIndex : i);
            g_pairs.Insert(static_cast<int64_t>(high << 32 | low), 1);
        }
        if (owns && pairMode) ++owners;
    }

    const int64_t micros = Timing_Time() - start;
    // The integer division drops the part below a millisecond before the seconds are formed: 2345
    // microseconds print as 0.002000s.
    OutputConsole->Output(
        "CreateColPairs took %lfs %lld usecs for %d object types obj_col_numb=%d physobjcount=%d resizes %d "
        "final size %d\n",
        static_cast<double>(micros / 1000) / 1000.0, static_cast<long long>(micros), objects, 0, owners, 0,
        CollisionPairCount());
}

void FreeObjectEventLists() {
    for (auto& type : g_ObjectEventLists) {
        for (ObjectEventList& cell : type) {
            MEMORY_FREE(cell.items);
            // Count, capacity and pointer go back to zero together, so a later build starts the
            // cell from an empty array.
            cell = ObjectEventList{0, 0, nullptr};
        }
    }
    g_pairs.Free();
}

int32_t CollisionPairCount() {
    return g_pairs.GetCapacity() != 0 ? g_pairs.GetCount() : 0;
}

// The caller must pack the key with the larger index high; for objects 7 and 3, the key 3 << 32 |
// 7 is not found.
bool CollisionPairSetHas(uint64_t key) {
    return g_pairs.GetCapacity() != 0 && g_pairs.Find(static_cast<int64_t>(key)) != nullptr;
}
