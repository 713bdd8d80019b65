/*
 * Allocates, frees and marks script objects and gives access to the values they hold. An object
 * keeps its values either in a flat slot array indexed by slot id or in a map from slot id to a
 * pooled cell. Alloc reuses an object from its kind's pool or makes a new one, then registers it
 * with the collector; freeing empties the object and deletes it unless its kind is pooled. The
 * cell free list and the object pools have no lock, so freeing off the main thread goes through a
 * GCDeferralList, and new cells there come from the locked blocks. Named setters turn the name
 * into a slot id, fetch or create the cell, and write payload, kind and attributes.
 */
#include "Files/Code/VVObject.h"

#include "Files/Code/Code_Prototype.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/GC.h"
#include "Files/Code/GCThread.h"
#include "Files/Code/Nursery.h"
#include "Files/Code/VVObjectKinds.h"
#include "Files/Code/ValueArray.h"
#include "Platform/Mutex.h"

#include <cstring>
#include <new>

// ---------------------------------------------------------------------------
// Value-cell pool.
//
// Cells freed on the main thread go on a last-in-first-out free list linked
// through their payload. When it is empty, cells are cut from 1 MiB blocks
// that live for the whole run; the blocks are guarded by a lock because the
// collector thread may need a cell too (to defer the release of a slot-array
// value).

namespace {

// The 32 bytes on top of 1 MiB leave room for the block link and for aligning the first cell.
constexpr uint64_t kCellBlockBytes = 1024 * 1024 + 32;
// With 16-byte cells this takes 1,048,560 bytes. Even if the first cell starts 32 bytes into the
// block, the last one ends at 1,048,592, inside the 1,048,608 allocated.
constexpr int64_t kCellsPerBlock = 65535;

// No lock covers this list or its count, so another thread must hand its cells over through a
// deferral list instead.
RValue* g_cellFreeList = nullptr;
int64_t g_cellFreeCount = 0;

CSRWLock g_cellBlockLock;
char* g_cellBlocks = nullptr; // linked through the first 8 bytes of each block
RValue* g_cellBlockNext = nullptr;
int64_t g_cellBlockFree = 0;
int64_t g_cellsHandedOut = 0;

// Cuts the next cell from the current block and adds a block when none is left. It never looks at
// the free list, which is what lets the collector thread call it. The cell comes back with the
// fill pattern in it, so the caller must write every field.
RValue* AllocCellFromBlocks() {
    CSRWLockGuard guard(g_cellBlockLock);
    if (g_cellBlockFree == 0) {
        const bool first = g_cellBlocks == nullptr;
        char* block = static_cast<char*>(MEMORY_ALLOC(kCellBlockBytes));
        // The fill starts past the link and covers all cells, so a cell used before it is set
        // shows a recognisable pattern.
        std::memset(block + 16, 0x78, kCellBlockBytes - 16);
        *reinterpret_cast<char**>(block) = g_cellBlocks;
        g_cellBlocks = block;
        // Rounds down to a 16-byte boundary after adding 32, which always clears the link in the
        // first 8 bytes. A block at 0x1008 gives 0x1028 and then 0x1020, 24 bytes in.
        g_cellBlockNext =
            reinterpret_cast<RValue*>((reinterpret_cast<uintptr_t>(block) + 32) & ~uintptr_t{15});
        g_cellBlockFree = kCellsPerBlock;
        // Done with the first block only; later blocks find the list non-empty and leave the hook
        // alone.
        if (first) SetValueSlotPoolFreeBytesHook(&GetValueSlotPoolFreeBytes);
    }
    RValue* cell = g_cellBlockNext++;
    --g_cellBlockFree;
    ++g_cellsHandedOut;
    return cell;
}

// A free cell holds no value, so its payload field carries the pointer to the next free cell.
inline RValue* NextCell(RValue* cell) {
    return static_cast<RValue*>(cell->ptr);
}

// Per-kind object pools.
VVObjectBase* g_objectPools[OBJECT_KIND_COUNT] = {};

// Shared "___struct___" prototype.
VVObjectBase* g_structPrototype = nullptr;

// Drops a counted payload and leaves the cell as a plain undefined, so nothing that still reads it
// finds the released pointer.
inline void ReleaseCell(RValue* cell) {
    cell->ReleaseIfCounted();
    cell->v64 = 0;
    cell->flags = 0;
    cell->kind = VALUE_UNDEFINED;
}

} // namespace

// Main thread only. A reused cell still holds its old free-list link and a fresh one the block
// fill, so the caller must set payload, flags and kind before the cell can be read as a value.
RValue* AllocValueSlot() {
    RValue* cell = g_cellFreeList;
    if (cell != nullptr) {
        g_cellFreeList = NextCell(cell);
        --g_cellFreeCount;
        return cell;
    }
    return AllocCellFromBlocks();
}

// Takes back only the cell, not its value: the link overwrites the payload, so a counted payload
// must be released or moved out first. With a list the cell is queued there and the free list
// stays untouched; with null the caller must be on the main thread.
void ReleaseValueSlot(RValue* cell, GCDeferralList* list) {
    if (list != nullptr) {
        list->PushCell(cell);
        return;
    }
    cell->ptr = g_cellFreeList;
    g_cellFreeList = cell;
    ++g_cellFreeCount;
}

// Adds the uncut cells of the current block to those on the free list, so 100 uncut and 20 freed
// cells report 120 times the cell size.
uint64_t GetValueSlotPoolFreeBytes() {
    CSRWLockGuard guard(g_cellBlockLock);
    return static_cast<uint64_t>(g_cellBlockFree + g_cellFreeCount) * sizeof(RValue);
}

int64_t GetValueSlotMainFreeCount() {
    return g_cellFreeCount;
}

// Puts a ready-linked chain in front of the free list in constant time. The caller must pass the
// true last cell as tail and the exact length as count, since neither is checked and the count
// feeds the free-byte figure. An empty chain changes nothing.
void SpliceValueSlotChain(RValue* head, RValue* tail, int64_t count) {
    if (head == nullptr) return;
    tail->ptr = g_cellFreeList;
    g_cellFreeList = head;
    g_cellFreeCount += count;
}

// ---------------------------------------------------------------------------
// Per-kind pools.

VVObjectBase* GetObjectPoolHead(int32_t objectKind) {
    if (objectKind < 0 || objectKind >= OBJECT_KIND_COUNT) return nullptr;
    return g_objectPools[objectKind];
}

// Makes the object the new head of its kind's doubly linked pool. A kind outside the table is
// ignored, and the object then stays with the caller.
void PushObjectPool(VVObjectBase* object) {
    const int32_t kind = object->m_kind;
    if (kind < 0 || kind >= OBJECT_KIND_COUNT) return;
    VVObjectBase* head = g_objectPools[kind];
    object->m_pNextPool = head;
    object->m_pPrevPool = nullptr;
    if (head != nullptr) head->m_pPrevPool = object;
    g_objectPools[kind] = object;
}

// Joins a chain that is already linked in both directions to the front of a pool. Only the seam
// between tail and old head is written here, so the links inside the chain must be right
// beforehand.
void SpliceObjectPool(int32_t objectKind, VVObjectBase* head, VVObjectBase* tail) {
    if (head == nullptr || objectKind < 0 || objectKind >= OBJECT_KIND_COUNT) return;
    VVObjectBase* oldHead = g_objectPools[objectKind];
    tail->m_pNextPool = oldHead;
    if (oldHead != nullptr) oldHead->m_pPrevPool = tail;
    g_objectPools[objectKind] = head;
}

void FreeObjectPools() {
    for (VVObjectBase*& head : g_objectPools) {
        VVObjectBase* object = head;
        // The pool is emptied before its objects are deleted, so it never leads to a deleted
        // object.
        head = nullptr;
        while (object != nullptr) {
            // The link lives inside the object and must be read before the delete.
            VVObjectBase* next = object->m_pNextPool;
            delete object;
            object = next;
        }
    }
}

// ---------------------------------------------------------------------------
// Construction and lifetime.

VVObjectBase::VVObjectBase(uint32_t slotCount, uint32_t defaultKind)
    : m_slotCount(slotCount), m_capacity(slotCount), m_creationStamp(g_GC.cycle), m_defaultKind(defaultKind) {
}

// Releases whatever the object still owns, whether or not FreeProperties ran first; each part is
// set to null once freed. Map cells return straight to the main free list because no deferral list
// is passed.
VVObjectBase::~VVObjectBase() {
    if (m_propertyMap != nullptr) {
        for (PropertyMap::Entry& entry : *m_propertyMap) {
            // The value must be released before the cell is returned, since returning it writes
            // the free-list link over the payload.
            ReleaseCell(entry.value);
            ReleaseValueSlot(entry.value, nullptr);
        }
        // The map was built with placement new in memory from MEMORY_ALLOC, so it needs an
        // explicit destructor call and MEMORY_FREE rather than delete.
        m_propertyMap->~PropertyMap();
        MEMORY_FREE(m_propertyMap);
        m_propertyMap = nullptr;
    }
    if (m_slots != nullptr) {
        for (uint32_t i = 0; i < m_slotCount; ++i)
            m_slots[i].ReleaseIfCounted();
        MEMORY_FREE(m_slots);
        m_slots = nullptr;
    }
    if (m_weakRefs != nullptr) {
        // Weak references still pointing here read undefined from now on.
        for (uint32_t i = 0; i < m_weakRefCount; ++i)
            if (m_weakRefs[i] != nullptr) m_weakRefs[i]->m_pTarget = nullptr;
        MEMORY_FREE(m_weakRefs);
        m_weakRefs = nullptr;
    }
    m_weakRefCount = 0;
    m_slotCount = 0;
    m_prototype = nullptr;
}

void VVObjectBase::RegisterWithCollector() {
    GCRegisterObject(this);
}

namespace {

// New slots hold the default kind with a zero payload.
void FillSlots(RValue* slots, uint32_t count, uint32_t defaultKind) {
    for (uint32_t i = 0; i < count; ++i) {
        slots[i].v64 = 0;
        slots[i].flags = 0;
        slots[i].kind = defaultKind;
    }
}

} // namespace

// Gives an object with slotCount slots set to defaultKind when slotArray is true, or one without a
// slot array otherwise. A kind outside the pool table skips the pool and always gets a new object.
VVObjectBase* VVObjectBase::Alloc(uint32_t slotCount, uint32_t defaultKind, int32_t objectKind,
                                  bool slotArray) {
    VVObjectBase* object = nullptr;
    if (objectKind >= 0 && objectKind < OBJECT_KIND_COUNT) object = g_objectPools[objectKind];
    if (object != nullptr) {
        // Unlinks the pool head; its successor becomes the head and must lose its back link.
        VVObjectBase* next = object->m_pNextPool;
        g_objectPools[objectKind] = next;
        if (next != nullptr) next->m_pPrevPool = nullptr;
        // Capacity only grows here. An object with capacity 4 asked for 10 slots has its array
        // enlarged, while one asked for 3 keeps its array and just lowers the slot count.
        if (slotCount > object->m_capacity) {
            object->m_capacity = slotCount;
            if (slotArray && object->m_slots != nullptr)
                object->m_slots = static_cast<RValue*>(
                    MEMORY_REALLOC(object->m_slots, uint64_t{slotCount} * sizeof(RValue)));
        }
        object->m_slotCount = slotCount;
        object->m_defaultKind = defaultKind;
        object->m_kind = objectKind;
        object->m_pNextPool = nullptr;
        object->m_pPrevPool = nullptr;
        object->m_prototype = nullptr;
        // A reused array holds old bits, and any grown part is uninitialised, so all slots in use
        // are reset.
        if (object->m_slots != nullptr) FillSlots(object->m_slots, slotCount, defaultKind);
    } else {
        object = new VVObjectBase(slotCount, defaultKind);
        object->m_kind = objectKind;
    }
    // Covers both a new object and a pooled one whose array was freed earlier. With zero slots no
    // array is made, and GetOrCreateSlot then works through the property map.
    if (slotArray && object->m_slots == nullptr && slotCount > 0) {
        object->m_slots = static_cast<RValue*>(MEMORY_ALLOC_ZERO(uint64_t{slotCount} * sizeof(RValue)));
        object->m_capacity = slotCount;
        FillSlots(object->m_slots, slotCount, defaultKind);
    }
    object->m_flags = OBJECT_FLAG_EXTENSIBLE;
    // Registration comes last, when kind, slots and flags are already in place for the collector
    // to read.
    GCRegisterObject(object);
    return object;
}

// Releases all values and drops the prototype link, but leaves the object itself alive. A null
// list means the main thread releases everything at once. With a list, strings and arrays are
// queued for the main thread, while other kinds are released here and only their cells are
// deferred. The flag allows a small property map to be kept.
void VVObjectBase::FreeProperties(bool flag, GCDeferralList* list) {
    if (m_slots != nullptr) {
        for (uint32_t i = 0; i < m_slotCount; ++i) {
            RValue& slot = m_slots[i];
            const uint32_t kind = slot.kind & KIND_MASK;
            if (list != nullptr && (kind == VALUE_STRING || kind == VALUE_ARRAY)) {
                // The slot array goes now, so the value moves to a cell of its
                // own that the main thread releases and returns.
                RValue* cell = AllocCellFromBlocks();
                // The bits move without a change to any reference count, so the new cell now owns
                // the reference and the slot must not release it too.
                std::memcpy(static_cast<void*>(cell), &slot, sizeof(RValue));
                list->QueueRelease(cell, true);
            } else {
                slot.ReleaseIfCounted();
            }
        }
        MEMORY_FREE(m_slots);
        m_slots = nullptr;
        // With the capacity at zero and no array, a later Alloc of this object with a slot array
        // allocates one afresh.
        m_capacity = 0;
        m_slotCount = 0;
    }
    if (m_propertyMap != nullptr) {
        const int32_t capacity = m_propertyMap->GetCapacity();
        // The capacity limit also guards the keys array: a map with capacity 8 or less cannot
        // yield more than 8 keys.
        const bool keep = flag && capacity < 9;
        int32_t keys[8];
        int32_t keyCount = 0;
        for (PropertyMap::Entry& entry : *m_propertyMap) {
            RValue* cell = entry.value;
            const uint32_t kind = cell->kind & KIND_MASK;
            if (list != nullptr && (kind == VALUE_STRING || kind == VALUE_ARRAY)) {
                list->QueueRelease(cell, true);
            } else {
                cell->ReleaseIfCounted();
                ReleaseValueSlot(cell, list);
            }
            // Keys are only noted here and deleted after the loop, so the map does not change
            // while it is being iterated. The cells they lead to are already given up, and Delete
            // only has to drop the entries.
            if (keep) keys[keyCount++] = entry.key;
        }
        if (keep) {
            // A small map stays with the object, empty, for its next use.
            for (int32_t i = 0; i < keyCount; ++i)
                m_propertyMap->Delete(keys[i]);
        } else {
            m_propertyMap->~PropertyMap();
            MEMORY_FREE(m_propertyMap);
            m_propertyMap = nullptr;
        }
    }
    m_prototype = nullptr;
}

// Main-thread free. Weak references are cleared first so that none still points at the object
// while its contents go. A pooled kind survives as an empty shell for the caller to put in a pool;
// any other kind is deleted, and the pointer is then dead.
void VVObjectBase::Free(bool flag) {
    ClearWeakRefs();
    FreeProperties(flag, nullptr);
    if (!IsPooledObjectKind(m_kind)) delete this;
}

void VVObjectBase::FreeOnThread(bool flag, GCDeferralList* list) {
    FreeProperties(flag, list);
    if (!IsPooledObjectKind(m_kind)) delete this;
}

// Frees the object and, if its kind is pooled, resets its identity and hands it on for reuse. The
// kind is tested before freeing because FreeOnThread deletes an object of any other kind, after
// which no field may be touched.
void VVObjectBase::FreeAndRecycle(VVObjectBase* object, bool flag, GCDeferralList* list) {
    if (!IsPooledObjectKind(object->m_kind)) {
        object->FreeOnThread(flag, list);
        return;
    }
    object->FreeOnThread(flag, list);
    object->m_class = nullptr;
    object->m_prototype = nullptr;
    object->m_flags = OBJECT_FLAG_EXTENSIBLE;
    // The old registry index must not survive, as marking uses it to pick a bit; -1 fails the
    // range test there.
    object->m_registryIndex = -1;
    object->m_generation = 0;
    GCThreadRecycle(object);
}

// Makes every registered weak reference read as having no target, then frees the array. A second
// call finds nothing and does no harm.
void VVObjectBase::ClearWeakRefs() {
    if (m_weakRefs != nullptr) {
        for (uint32_t i = 0; i < m_weakRefCount; ++i)
            if (m_weakRefs[i] != nullptr) m_weakRefs[i]->m_pTarget = nullptr;
        MEMORY_FREE(m_weakRefs);
        m_weakRefs = nullptr;
    }
    m_weakRefCount = 0;
}

// Returns the object's own dispose cell, or null if the game has not started, no dispose slot id
// exists, or the cell does not hold an object. The cell still belongs to the object.
RValue* VVObjectBase::FindDisposeMethod() {
    if (!Run_IsGameStarted()) return nullptr;
    const int32_t slotId = GCGetDisposeSlotId();
    if (slotId < 0) return nullptr;
    RValue* cell = FindSlot(slotId);
    if (cell == nullptr || (cell->kind & KIND_MASK) != VALUE_OBJECT) return nullptr;
    return cell;
}

// ---------------------------------------------------------------------------
// Marking.

bool VVObjectBase::MarkBase(uint32_t* bits, int bitCount) {
    const bool forced = g_GC.forced;
    // The request is used up before any child is visited, so it lifts the generation limit for
    // this object and is not passed down to the objects it refers to.
    g_GC.forced = false;
    if (!forced && m_generation > g_GC.markGenerationLimit) return false;
    const uint32_t cycle = g_GC.cycle;
    // An object already stamped in this cycle is skipped. The stamp is written before the children
    // are visited, so objects that refer to each other in a ring do not recurse for ever.
    if (m_markStamp >= cycle) return false;
    m_markStamp = cycle;
    ++g_GC.markedCount;
    m_flags &= ~OBJECT_FLAG_DISPOSE_CALLED;
    // Script references keep three more links outside the map and slots, and these must be
    // followed as well.
    if (m_kind == OBJECT_KIND_SCRIPTREF) {
        CScriptRef* method = static_cast<CScriptRef*>(this);
        GCMarkValue(&method->m_scope, this);
        GCMarkValue(&method->m_boundSelf, this);
        if (method->m_staticStruct != nullptr) GCMarkObject(method->m_staticStruct, false, this);
    }
    const int32_t index = m_registryIndex;
    // One bit per registry index, 32 to a word: index 37 sets bit 5 of word 1. An unregistered
    // object has a negative index and sets none.
    if (index >= 0 && index < bitCount) bits[index >> 5] |= 1u << (index & 31);
    if (m_prototype != nullptr) GCMarkObject(m_prototype, false, this);
    if (m_propertyMap != nullptr) {
        // Walks the raw table, where a hash of 0 means an empty entry.
        const PropertyMap::Entry* entries = m_propertyMap->GetEntries();
        const int32_t capacity = m_propertyMap->GetCapacity();
        for (int32_t i = 0; i < capacity; ++i)
            if (entries[i].hash != 0) GCMarkValue(entries[i].value, this);
    }
    if (m_slots != nullptr)
        for (uint32_t i = 0; i < m_slotCount; ++i)
            GCMarkValue(&m_slots[i], this);
    // This marks the weak reference objects registered on this target, so they stay alive as long
    // as the target does. It does not work the other way round.
    for (uint32_t i = 0; i < m_weakRefCount; ++i)
        if (m_weakRefs[i] != nullptr) GCMarkObject(m_weakRefs[i], false, this);
    return true;
}

bool VVObjectBase::GCMark(uint32_t* bits, int bitCount) {
    return MarkBase(bits, bitCount);
}

// Stamps the object and sets its bit without following anything it holds. Unlike MarkBase it
// ignores the generation limit and the forced flag.
bool VVObjectBase::GCMarkSelf(uint32_t* bits, int bitCount) {
    if (m_markStamp >= g_GC.cycle) return false;
    m_markStamp = g_GC.cycle;
    const int32_t index = m_registryIndex;
    if (index >= 0 && index < bitCount) bits[index >> 5] |= 1u << (index & 31);
    return true;
}

// Marks one level only: the prototype and the objects held directly in cells or slots get
// GCMarkSelf, and their own children are not visited here.
bool VVObjectBase::GCMarkChildren(uint32_t* bits, int bitCount) {
    if (m_prototype != nullptr) m_prototype->GCMarkSelf(bits, bitCount);
    auto markHeld = [bits, bitCount](const RValue* value) {
        const uint32_t kind = value->kind & KIND_MASK;
        if ((kind == VALUE_OBJECT || kind == VALUE_ACCESSOR) && value->pObject != nullptr)
            value->pObject->GCMarkSelf(bits, bitCount);
    };
    if (m_propertyMap != nullptr)
        for (const PropertyMap::Entry& entry : *m_propertyMap)
            markHeld(entry.value);
    if (m_slots != nullptr)
        for (uint32_t i = 0; i < m_slotCount; ++i)
            markHeld(&m_slots[i]);
    return true;
}

// ---------------------------------------------------------------------------
// Property access.

PropertyMap* VVObjectBase::EnsurePropertyMap() {
    // The map is made on first use, so an object that never has a named value pays nothing for it.
    if (m_propertyMap == nullptr) {
        m_propertyMap = static_cast<PropertyMap*>(MEMORY_ALLOC(sizeof(PropertyMap)));
        new (m_propertyMap) PropertyMap();
        m_propertyMap->Init(8);
    }
    return m_propertyMap;
}

// Expects the property map to exist already. All three fields are set before the insert because
// pool cells come with old contents.
RValue* VVObjectBase::CreateMapCell(int slotId) {
    RValue* cell = AllocValueSlot();
    cell->v64 = 0;
    cell->flags = 0;
    cell->kind = m_defaultKind;
    m_propertyMap->Insert(slotId, cell);
    return cell;
}

RValue* VVObjectBase::GetOrCreateSlot(int slotId) {
    if (m_slots != nullptr) {
        // Ids used with a slot array stay below its slot count; anything else
        // has no cell.
        if (slotId < 0 || static_cast<uint32_t>(slotId) >= m_slotCount) return nullptr;
        return &m_slots[slotId];
    }
    PropertyMap* map = EnsurePropertyMap();
    PropertyMap::Entry* entry = map->Find(slotId);
    if (entry != nullptr) return entry->value;
    return CreateMapCell(slotId);
}

// Looks a name up without adding it to the variable table and without searching prototypes. An
// unknown name or an id beyond the slot array gives null.
RValue* VVObjectBase::FindProperty(const char* name) const {
    const int32_t slotId = FindVariableSlot(name);
    if (slotId < 0) return nullptr;
    if (m_slots != nullptr) return static_cast<uint32_t>(slotId) < m_slotCount ? &m_slots[slotId] : nullptr;
    return FindSlot(slotId);
}

RValue* VVObjectBase::FindOrCreateProperty(const char* name) {
    return GetOrCreateSlot(FindOrAddVariableSlot(name));
}

// Looks only at the property map, so an object that uses just a slot array reports false. A cell
// whose kind is unset counts as absent.
bool VVObjectBase::HasProperty(const char* name) const {
    if (m_propertyMap == nullptr) return false;
    const int32_t slotId = FindVariableSlot(name);
    if (slotId < 0) return false;
    const RValue* cell = FindSlot(slotId);
    return cell != nullptr && cell->kind != VALUE_UNSET;
}

// Looks in the object's own map first, then up the prototype chain, and creates an own cell only
// if both fail. A hit on a prototype returns the prototype's cell itself, not a copy.
RValue* VVObjectBase::GetVarRef(int slotId) {
    PropertyMap* map = EnsurePropertyMap();
    RValue* result = nullptr;
    PropertyMap::Entry* entry = map->Find(slotId);
    if (entry != nullptr) {
        result = entry->value;
    } else {
        for (VVObjectBase* proto = m_prototype; proto != nullptr; proto = proto->m_prototype) {
            if (proto->m_propertyMap == nullptr) continue;
            PropertyMap::Entry* found = proto->m_propertyMap->Find(slotId);
            if (found != nullptr) {
                result = found->value;
                break;
            }
        }
        if (result == nullptr) result = CreateMapCell(slotId);
    }
    if (result->kind == VALUE_OBJECT && result->pObject != nullptr &&
        result->pObject->m_kind == OBJECT_KIND_PROPERTY) {
        // A property object stands for a computed value, so it is evaluated with this object as
        // the owner, even when it was found on a prototype. The caller gets a nursery temporary,
        // and writing to it does not change the stored property.
        RValue* temporary = NurseryAllocValue();
        GetValueAtIndex(temporary, result, this, kArrayNoIndex, false, false);
        return temporary;
    }
    return result;
}

// Like GetVarRef, but neither searches prototypes nor evaluates property objects, so the result is
// always this object's own stored cell.
RValue* VVObjectBase::GetOwnVarRef(int slotId) {
    PropertyMap* map = EnsurePropertyMap();
    PropertyMap::Entry* entry = map->Find(slotId);
    if (entry != nullptr) return entry->value;
    return CreateMapCell(slotId);
}

// ---------------------------------------------------------------------------
// Typed setters.

namespace {

// The cell a typed setter writes, its old counted payload released; null when
// the object is not extensible (or the id has no cell).
inline RValue* SetterCell(VVObjectBase* object, int slotId) {
    // Checked before the lookup, so a refused write neither creates a cell nor releases the old
    // value.
    if (!object->IsExtensible()) return nullptr;
    RValue* cell = object->GetOrCreateSlot(slotId);
    if (cell != nullptr) cell->ReleaseIfCounted();
    return cell;
}

// Accepts a null cell, so a refusal by SetterCell passes straight through to the setter's caller.
inline RValue* StoreReal(RValue* cell, double value, uint32_t kind, uint32_t attributes) {
    if (cell == nullptr) return nullptr;
    cell->val = value;
    cell->kind = kind;
    cell->flags = attributes;
    return cell;
}

inline RValue* StoreInt64(RValue* cell, int64_t value, uint32_t kind, uint32_t attributes) {
    if (cell == nullptr) return nullptr;
    cell->v64 = value;
    cell->kind = kind;
    cell->flags = attributes;
    return cell;
}

} // namespace

// Integers are stored as reals; a double holds every 32-bit integer exactly.
RValue* VVObjectBase::AddIntBySlot(int slotId, int32_t value, uint32_t attributes) {
    return StoreReal(SetterCell(this, slotId), static_cast<double>(value), VALUE_REAL, attributes);
}

RValue* VVObjectBase::AddRealBySlot(int slotId, double value, uint32_t attributes) {
    return StoreReal(SetterCell(this, slotId), value, VALUE_REAL, attributes);
}

// Only the low byte is kept and it is not reduced to 0 or 1, so 2 is stored as 2.0 with the bool
// kind.
RValue* VVObjectBase::AddBoolBySlot(int slotId, int32_t value, uint32_t attributes) {
    return StoreReal(SetterCell(this, slotId), static_cast<double>(static_cast<uint8_t>(value)), VALUE_BOOL,
                     attributes);
}

RValue* VVObjectBase::AddInt(const char* name, int32_t value, uint32_t attributes) {
    // SetterCell tests this again, but testing here first keeps a refused write from adding the
    // name to the variable table. The other named setters do the same.
    if (!IsExtensible()) return nullptr;
    return AddIntBySlot(FindOrAddVariableSlot(name), value, attributes);
}

RValue* VVObjectBase::AddReal(const char* name, double value, uint32_t attributes) {
    if (!IsExtensible()) return nullptr;
    return AddRealBySlot(FindOrAddVariableSlot(name), value, attributes);
}

RValue* VVObjectBase::AddBool(const char* name, int32_t value, uint32_t attributes) {
    if (!IsExtensible()) return nullptr;
    return AddBoolBySlot(FindOrAddVariableSlot(name), value, attributes);
}

RValue* VVObjectBase::AddInt64(const char* name, int64_t value, uint32_t attributes) {
    if (!IsExtensible()) return nullptr;
    return StoreInt64(SetterCell(this, FindOrAddVariableSlot(name)), value, VALUE_INT64, attributes);
}

RValue* VVObjectBase::AddRef(const char* name, int64_t value, uint32_t attributes) {
    if (!IsExtensible()) return nullptr;
    return StoreInt64(SetterCell(this, FindOrAddVariableSlot(name)), value, VALUE_REF, attributes);
}

RValue* VVObjectBase::AddPointer(const char* name, void* value, uint32_t attributes) {
    if (!IsExtensible()) return nullptr;
    RValue* cell = SetterCell(this, FindOrAddVariableSlot(name));
    if (cell == nullptr) return nullptr;
    cell->ptr = value;
    cell->kind = VALUE_PTR;
    cell->flags = attributes;
    return cell;
}

RValue* VVObjectBase::AddString(const char* name, const char* text, uint32_t attributes) {
    if (!IsExtensible()) return nullptr;
    // SetterCell is not used here, so SetStringValue receives the cell with its old contents still
    // in place.
    RValue* cell = GetOrCreateSlot(FindOrAddVariableSlot(name));
    if (cell == nullptr) return nullptr;
    SetStringValue(cell, text);
    cell->flags = attributes;
    return cell;
}

RValue* VVObjectBase::AddObject(const char* name, VVObjectBase* object, uint32_t attributes) {
    if (!IsExtensible()) return nullptr;
    RValue* cell = SetterCell(this, FindOrAddVariableSlot(name));
    if (cell == nullptr) return nullptr;
    cell->pObject = object;
    cell->kind = VALUE_OBJECT;
    cell->flags = attributes;
    // The collector must learn of the new link from this object to the stored one, so a store of
    // an object is followed by the barrier.
    GCWriteBarrier(this, object);
    return cell;
}

RValue* VVObjectBase::AddValue(const char* name, const RValue* value, uint32_t attributes) {
    if (!IsExtensible()) return nullptr;
    RValue* cell = GetOrCreateSlot(FindOrAddVariableSlot(name));
    if (cell == nullptr) return nullptr;
    {
        // Keeps this object rooted while the assignment runs.
        GCRootScope protect(this);
        cell->AssignFrom(*value);
    }
    // Written after the assignment, so the caller's attributes are what remains whatever
    // AssignFrom leaves in the flags.
    cell->flags = attributes;
    return cell;
}

// ---------------------------------------------------------------------------
// Weak references and prototypes.

void VVObjectBase::AddWeakRef(CWeakRef* weakRef) {
    // The array grows by one entry per call, starting from null on the first. Duplicates are not
    // filtered out.
    m_weakRefs = static_cast<CWeakRef**>(
        MEMORY_REALLOC(m_weakRefs, (uint64_t{m_weakRefCount} + 1) * sizeof(CWeakRef*)));
    m_weakRefs[m_weakRefCount++] = weakRef;
    // Marking follows the entries of this array, so adding one counts as a new link from this
    // object.
    GCWriteBarrier(this, weakRef);
}

// Installs the standard callbacks and links the object to its class prototype. The first call with
// an empty cache builds the prototype from the table, with one property object per entry; later
// calls share it and ignore the table. A null cache means callbacks and class name only.
void VVObjectBase::BindClassPrototype(VVObjectBase** cache, const char* className,
                                      const char* prototypeClassName, const ClassPropertyEntry* table,
                                      int count) {
    m_flags |= OBJECT_FLAG_EXTENSIBLE;
    m_deleteProperty = DeleteOwnProperty;
    m_defineOwnProperty = DefineOwnProperty;
    m_getOwnProperty = GetOwnPropertyByName;
    m_class = className;
    if (cache == nullptr) return;
    if (*cache == nullptr) {
        VVObjectBase* objectPrototype = GetObjectPrototype();
        VVObjectBase* prototype = Alloc(0, VALUE_UNSET, OBJECT_KIND_PROTOTYPE, false);
        prototype->m_prototype = objectPrototype;
        GCWriteBarrier(prototype, objectPrototype);
        prototype->m_class = prototypeClassName;
        prototype->m_getOwnProperty = GetOwnPropertyByName;
        for (int i = 0; i < count; ++i) {
            // An existing built-in id is preferred, and the name is added as an ordinary variable
            // only if there is none.
            int32_t slotId = FindBuiltinVariable(table[i].name);
            if (slotId < 0) slotId = FindOrAddVariableSlot(table[i].name);
            RValue* cell = prototype->GetOrCreateSlot(slotId);
            if (cell == nullptr) continue;
            // The old value goes and the cell becomes undefined before CreatePropertyObject runs,
            // so the prototype holds a valid value throughout that call.
            cell->ReleaseIfCounted();
            cell->v64 = 0;
            cell->kind = VALUE_UNDEFINED;
            VVObjectBase* property = CreatePropertyObject(nullptr, table[i].getter, table[i].setter);
            cell->pObject = property;
            cell->kind = VALUE_OBJECT;
            cell->flags = 0;
            GCWriteBarrier(prototype, property);
        }
        // The static cache is not something object marking follows, so the prototype is also put
        // in the root container.
        AddToRootContainer(prototype);
        *cache = prototype;
    }
    m_prototype = *cache;
    GCWriteBarrier(this, *cache);
}

// Writes the object's own value to out, or unset if there is none. Prototypes are not searched.
void GetOwnPropertyByName(VVObjectBase* object, RValue* out, const char* name) {
    out->v64 = 0;
    out->flags = 0;
    out->kind = VALUE_UNSET;
    if (object == nullptr || object->m_propertyMap == nullptr) return;
    const RValue* cell = object->FindSlot(FindOrAddVariableSlot(name));
    // A plain copy of the bits that adds no reference, so out borrows the payload from the
    // object's cell.
    if (cell != nullptr) std::memcpy(static_cast<void*>(out), cell, sizeof(RValue));
}

// Builds a prototype with a toString method. The cache is filled before the function object is
// created, so a GetStructPrototype call made during that step finds this prototype instead of
// building another.
VVObjectBase* MakeSharedPrototype(VVObjectBase** cache, const char* className, BuiltinRoutine toString) {
    VVObjectBase* prototype = VVObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PROTOTYPE, false);
    prototype->m_class = className;
    prototype->m_getOwnProperty = GetOwnPropertyByName;
    *cache = prototype;
    CScriptRef* function = CreateNativeFunctionObject(toString, 0, "toString");
    prototype->AddObject("toString", function, PROPERTY_WRITABLE | PROPERTY_CONFIGURABLE);
    AddToRootContainer(prototype);
    return prototype;
}

VVObjectBase* GetStructPrototype() {
    if (g_structPrototype != nullptr) return g_structPrototype;
    return MakeSharedPrototype(&g_structPrototype, "___struct___", DefaultStructToText);
}

// Only drops the pointer and frees nothing; the next GetStructPrototype call builds a new
// prototype.
void ForgetStructPrototype() {
    g_structPrototype = nullptr;
}

void SetStandardCallbacks(VVObjectBase* object) {
    object->m_getOwnProperty = GetOwnPropertyByName;
    object->m_deleteProperty = DeleteOwnProperty;
    object->m_defineOwnProperty = DefineOwnProperty;
}

void SetPlainStructPrototype(VVObjectBase* object) {
    if (object == nullptr) return;
    object->m_flags |= OBJECT_FLAG_EXTENSIBLE;
    object->m_class = "Object";
    SetStandardCallbacks(object);
    VVObjectBase* prototype = GetStructPrototype();
    object->m_prototype = prototype;
    GCWriteBarrier(object, prototype);
}

// Does nothing for null or for a value that is not an object, so callers need not test the kind
// first.
void SetPlainStructPrototype(RValue* value) {
    if (value == nullptr || (value->kind & KIND_MASK) != VALUE_OBJECT) return;
    SetPlainStructPrototype(value->pObject);
}

// Turns a value into the object it names. An object value gives its pointer, and numbers are
// looked up as instance ids. The kind is compared unmasked, so a kind with extra bits set gives
// null.
VVObjectBase* GetValueObject(const RValue* value) {
    switch (value->kind) {
    case VALUE_OBJECT:
        return value->pObject;
    case VALUE_REAL:
    case VALUE_BOOL:
        // Only numbers that fit a 64-bit integer can name a target.
        if (!(value->val >= -9.2e18 && value->val <= 9.2e18)) return nullptr;
        // The cast drops any fraction, so 100001.7 looks up 100001. NaN fails both comparisons
        // above and never reaches the cast.
        return ResolveTargetInstance(static_cast<int64_t>(value->val));
    case VALUE_INT32:
        return ResolveTargetInstance(value->v32);
    case VALUE_INT64:
        return ResolveTargetInstance(value->v64);
    case VALUE_REF: {
        // The upper half of a reference is its type and the lower half its id: 0x0100000000000005
        // splits into type 0x1000000 and id 5. Only the two types tested below are looked up.
        const uint32_t typeId = static_cast<uint32_t>(static_cast<uint64_t>(value->v64) >> 32);
        if (typeId == 0x1000000u || typeId == 0x4000001u)
            return ResolveTargetInstance(static_cast<int32_t>(static_cast<uint32_t>(value->v64)));
        return nullptr;
    }
    default:
        return nullptr;
    }
}
