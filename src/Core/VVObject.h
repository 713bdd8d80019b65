// The common record of every collected object.
//
// Every script-visible object (plain structs, methods, instances, accessors,
// weak references, array holders, root containers, prototypes and the
// proxies of other subsystems) is a VVObjectBase. Properties live either in a
// fixed slot array or in an int-keyed open hash map from variable slot ids to
// value cells; lookups continue along the prototype chain. Plain structs,
// accessors and property objects are recycled through per-kind pools.
//
// Layout: the record's first cache line holds what marking reads (slot
// array, prototype, flags, stamp, generation, registry index, kind, and a
// plain object's first own cell), the second what freeing reads besides
// (property map, get callback, class, pool links, weak-reference count, the
// second own cell); the rest of the record follows. Objects made by
// VVObjectBase::Alloc (plain objects) carry their own property store: those
// two cells and a third in the record's last line, and, in an extension that
// lies at a fixed distance in the same slab chunk, two more cells, the
// property map record and an 8-bucket entry array; marking a small struct
// with a single property reads one line, freeing one with up to two reads
// two, and neither reads the extension. Cells of later properties, and of
// every other object, come from the value-cell pool. A property's cell never
// moves while the property exists, wherever it lives.
//
// Marks: a collection that runs to completion in one call marks an object
// the registry bitset covers by its bit alone (GCIsMarked); other markings
// also stamp it.
//
// Objects belong to the main thread. Only FreeOnThread runs on the collector
// thread, on objects the sweep has already unlinked.
#pragma once

#include "Core/RValue.h"
#include "Platform/Hash.h"
#include "Platform/MemoryManager.h"

#include <cstdint>
#include <cstring>

class CInstance;
class CWeakRef;
class VVObjectBase;
struct GCDeferralList;

// The built-in routine signature: result, self, other, argument count,
// arguments. Property getters and setters have the same shape.
using BuiltinRoutine = void (*)(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
using PropertyRoutine = BuiltinRoutine;
// The compiled script function signature: self, other, result, argument
// count, argument pointers.
using ScriptFunction = RValue& (*)(CInstance* self, CInstance* other, RValue& result, int argc,
                                   RValue** args);
// The compiled event handler signature.
using EventFunction = void (*)(CInstance* self, CInstance* other);

// Instances are VVObjectBase records at offset 0, so an object pointer can be
// passed where the routine signature names an instance.
inline CInstance* AsInstance(VVObjectBase* object) {
    return reinterpret_cast<CInstance*>(object);
}
inline VVObjectBase* AsObject(CInstance* instance) {
    return reinterpret_cast<VVObjectBase*>(instance);
}

// Property callbacks.
using GetPropertyCallback = void (*)(VVObjectBase* object, RValue* out, const char* name);
using DeletePropertyCallback = void (*)(VVObjectBase* object, RValue* out, const char* name, bool strict);
using DefinePropertyCallback = int (*)(VVObjectBase* object, const char* name, RValue* value, bool strict);

// Object kinds.
enum ObjectKind : int32_t {
    OBJECT_KIND_STRUCT = 0,
    OBJECT_KIND_INSTANCE = 1,
    OBJECT_KIND_ACCESSOR = 2,
    OBJECT_KIND_SCRIPTREF = 3,
    OBJECT_KIND_PROPERTY = 4,
    OBJECT_KIND_ARRAY = 5,
    OBJECT_KIND_WEAKREF = 6,
    OBJECT_KIND_CONTAINER = 7,
    OBJECT_KIND_PROTOTYPE = 29,
    OBJECT_KIND_COUNT = 30,
};

// Kinds recycled through the per-kind pools (0, 2 and 4).
inline bool IsPooledObjectKind(int32_t kind) {
    return static_cast<uint32_t>(kind) < 5 && ((1u << kind) & 0x15u) != 0;
}

// Object flags.
constexpr uint32_t OBJECT_FLAG_EXTENSIBLE = 0x1;
constexpr uint32_t OBJECT_FLAG_DISPOSE_CALLED = 0x2;
constexpr uint32_t OBJECT_FLAG_CONSTRUCTOR = 0x4;
constexpr uint32_t OBJECT_FLAG_QUEUED = 0x10;
constexpr uint32_t OBJECT_FLAG_REMEMBERED = 0x20;

// Property attributes in the flags word of a property's value.
constexpr uint32_t PROPERTY_ENUMERABLE = 0x1;
constexpr uint32_t PROPERTY_CONFIGURABLE = 0x2;
constexpr uint32_t PROPERTY_WRITABLE = 0x4;
constexpr uint32_t PROPERTY_DEFAULT = 0x7;

// Variable slot id -> pooled value cell.
using PropertyMap = COpenHashMap<int32_t, RValue*, IdentityIntKeyTraits>;
// Object -> the same object: root containers and remembered sets.
using ObjectSet = COpenHashMap<VVObjectBase*, VVObjectBase*, PointerKeyTraits>;

// One entry of a native class's property table.
struct ClassPropertyEntry {
    const char* name;
    PropertyRoutine getter;
    PropertyRoutine setter;
};

class CInstanceBase : public MemoryManaged {
public:
    CInstanceBase() = default;
    CInstanceBase(const CInstanceBase&) = delete;
    CInstanceBase& operator=(const CInstanceBase&) = delete;

    virtual ~CInstanceBase() = default;
    virtual RValue* GetVarRef(int slotId) = 0;
    virtual RValue* GetOwnVarRef(int slotId) = 0;

    // Contiguous property values indexed by slot id; null when the object
    // keeps its properties in the property map.
    RValue* m_slots = nullptr;
};

class VVObjectBase : public CInstanceBase {
public:
    VVObjectBase(uint32_t slotCount, uint32_t defaultKind);
    ~VVObjectBase() override;

    // Virtual operations, in slot order after the deleting destructor.
    RValue* GetVarRef(int slotId) override;
    RValue* GetOwnVarRef(int slotId) override;
    // Marks the object and queues its children. True when newly marked.
    virtual bool GCMark(uint32_t* bits, int bitCount);
    // Stamps the object and sets its registry bit only.
    virtual bool GCMarkSelf(uint32_t* bits, int bitCount);
    // GCMarkSelf on the prototype and on every struct or accessor held.
    virtual bool GCMarkChildren(uint32_t* bits, int bitCount);
    virtual void Free(bool flag);
    virtual void FreeOnThread(bool flag, GCDeferralList* list);
    virtual void ClearWeakRefs();
    virtual RValue* FindDisposeMethod();

    // A plain object of the given kind from its pool or new, registered with
    // the collector.
    static VVObjectBase* Alloc(uint32_t slotCount, uint32_t defaultKind, int32_t objectKind, bool slotArray);
    // Frees one handed-over object on the collector thread; pooled kinds go
    // on the thread's private recycling list of their kind.
    static void FreeAndRecycle(VVObjectBase* object, bool flag, GCDeferralList* list);

    // The body of Free and FreeOnThread: releases the slot array and the
    // property cells (strings and arrays deferred when a list is given) and
    // clears the prototype.
    void FreeProperties(bool flag, GCDeferralList* list);

    // Slot array element, or the map cell created when absent.
    RValue* GetOrCreateSlot(int slotId);
    // Map lookup only; null when there is no map or no such cell.
    RValue* FindSlot(int slotId) const {
        if (m_propertyMap == nullptr) return nullptr;
        PropertyMap::Entry* entry = m_propertyMap->Find(slotId);
        return entry != nullptr ? entry->value : nullptr;
    }
    RValue* FindProperty(const char* name) const;
    RValue* FindOrCreateProperty(const char* name);
    bool HasProperty(const char* name) const;

    // Typed setters: null (nothing changed) when the object is not extensible;
    // otherwise the cell, holding the new value with the given attributes.
    RValue* AddIntBySlot(int slotId, int32_t value, uint32_t attributes);
    RValue* AddRealBySlot(int slotId, double value, uint32_t attributes);
    RValue* AddBoolBySlot(int slotId, int32_t value, uint32_t attributes);
    RValue* AddInt(const char* name, int32_t value, uint32_t attributes);
    RValue* AddReal(const char* name, double value, uint32_t attributes);
    RValue* AddBool(const char* name, int32_t value, uint32_t attributes);
    RValue* AddInt64(const char* name, int64_t value, uint32_t attributes);
    RValue* AddRef(const char* name, int64_t value, uint32_t attributes);
    RValue* AddPointer(const char* name, void* value, uint32_t attributes);
    RValue* AddString(const char* name, const char* text, uint32_t attributes);
    RValue* AddObject(const char* name, VVObjectBase* object, uint32_t attributes);
    RValue* AddValue(const char* name, const RValue* value, uint32_t attributes);

    // Appends to the weak-reference list and runs the write barrier.
    void AddWeakRef(CWeakRef* weakRef);
    // Takes the weak reference out of the list: the last entry moves into its
    // place; an emptied list is freed.
    void RemoveWeakRef(CWeakRef* weakRef);
    // Gives a native class's object its script-visible prototype (made once
    // per class and kept in the cache).
    void BindClassPrototype(VVObjectBase** cache, const char* className, const char* prototypeClassName,
                            const ClassPropertyEntry* table, int count);

    bool IsExtensible() const { return (m_flags & OBJECT_FLAG_EXTENSIBLE) != 0; }

    // Whether the object carries its own property store (made by Alloc).
    bool HasOwnPropertyStore() const { return m_ownStore != 0; }
    // Whether marking the object reads only its first cache line: a plain
    // object whose only cell in use is its first, without weak references.
    bool MarksFromFirstLine() const { return (FirstLineState() & ~kFirstCellUsed) == kPlainFirstLine; }
    // The four bytes of the own store's state in one word (m_ownStore in the
    // low byte, then m_ownCellsUsed, m_poolCells, m_hasWeakRefs): a low byte
    // of 0 for an object without its own store; kPlainFirstLine, with kFirstCellUsed
    // when its first cell is in use, for one that marks from its first line.
    uint32_t FirstLineState() const {
        uint32_t state;
        std::memcpy(&state, &m_ownStore, sizeof state);
        return state;
    }
    static constexpr uint32_t kPlainFirstLine = 0x1;
    static constexpr uint32_t kFirstCellUsed = 0x100;
    // Marks what the elements of a wide container (an array's items) hold:
    // plain structs at once in a marking without a time budget, anything
    // else queued for the drain.
    static void MarkElements(const RValue* items, int32_t length, uint32_t* bits, int bitCount);
    // MarkElements' way for an element that is not a small plain struct
    // marked by its bit: true when its marking read more than its first line.
    [[gnu::noinline]] static bool MarkElementGeneral(const RValue& item, int32_t limit, uint32_t* bits,
                                                     int bitCount);
    // MarkElements' rare steps, out of its loop.
    [[gnu::noinline]] static void ForgetDisposeCall(VVObjectBase* object);
    [[gnu::noinline]] static void QueueReached(VVObjectBase* object, VVObjectBase* owner);
    [[gnu::noinline]] static void MarkHeldValue(const RValue* value, VVObjectBase* owner);
    // GCMark, without a virtual call for plain objects (whose class does not
    // override it).
    bool GCMarkNow(uint32_t* bits, int bitCount) {
        return m_ownStore != 0 ? MarkBase(bits, bitCount) : GCMark(bits, bitCount);
    }

    // First cache line: everything marking reads of a plain object whose
    // only cell in use is its first (the slot array pointer precedes it, in
    // the base).
    VVObjectBase* m_prototype = nullptr;
    uint32_t m_flags = OBJECT_FLAG_EXTENSIBLE;
    uint32_t m_markStamp = 0;
    // Written only by the collector (the registry keeps a copy by index).
    int32_t m_generation = 0;
    int32_t m_registryIndex = -1;
    int32_t m_kind = OBJECT_KIND_STRUCT;

protected:
    // A plain object's own property store (see VVObject.cpp); unused by
    // other objects. 1 for objects made by Alloc.
    uint8_t m_ownStore = 0;
    // Which own cells are in use (bit i: cell i).
    uint8_t m_ownCellsUsed = 0;
    // 1 once the map was given a cell of the value-cell pool.
    uint8_t m_poolCells = 0;
    // 1 while the weak-reference list holds a reference (m_weakRefCount > 0).
    uint8_t m_hasWeakRefs = 0;
    // Own cell 0 (1 ends the second line; 2 to 4 follow the record).
    RValue m_firstCell;

public:
    // Second cache line: the rest of what freeing reads.
    PropertyMap* m_propertyMap = nullptr;
    GetPropertyCallback m_getOwnProperty = nullptr;
    const char* m_class = nullptr;
    // Per-kind pool links; pool previous is the enclosing-scope link of a
    // live locals object.
    VVObjectBase* m_pNextPool = nullptr;
    VVObjectBase* m_pPrevPool = nullptr;
    uint32_t m_weakRefCount = 0;
    uint32_t m_creationStamp = 0;

protected:
    // Own cell 1.
    RValue m_secondCell;

public:
    // The rest of the record.
    CWeakRef** m_weakRefs = nullptr;
    DeletePropertyCallback m_deleteProperty = nullptr;
    DefinePropertyCallback m_defineOwnProperty = nullptr;
    uint32_t m_slotCount = 0;
    uint32_t m_capacity = 0;
    uint32_t m_defaultKind = VALUE_UNSET;

protected:
    // Registers a newly constructed subclass object with the collector.
    void RegisterWithCollector();
    // The base marking steps, callable without a virtual dispatch.
    bool MarkBase(uint32_t* bits, int bitCount);
    // MarkBase past the generation test.
    bool MarkPastLimit(uint32_t* bits, int bitCount);
    PropertyMap* EnsurePropertyMap() { return m_propertyMap != nullptr ? m_propertyMap : MakePropertyMap(); }
    PropertyMap* MakePropertyMap();
    RValue* CreateMapCell(int slotId);
};

// Whether the object is an instance (null is not).
inline bool IsInstanceObject(const VVObjectBase* object) {
    return object != nullptr && object->m_kind == OBJECT_KIND_INSTANCE;
}

// The get callback of structs and prototypes: out becomes unset, or a bitwise
// copy of the named own property (no reference taken).
void GetOwnPropertyByName(VVObjectBase* object, RValue* out, const char* name);
// Makes the struct held by the value a plain struct (class "Object", the
// standard callbacks, prototype "___struct___").
void SetPlainStructPrototype(RValue* value);
// The get, delete and define callbacks of script structs.
void SetStandardCallbacks(VVObjectBase* object);
void SetPlainStructPrototype(VVObjectBase* object);
// The shared "___struct___" prototype, made on first use.
VVObjectBase* GetStructPrototype();
// Makes a shared prototype (object kind 29) with the class name, the get
// callback GetOwnPropertyByName and a native "toString" (attributes 6), kept
// alive by the root container. The cache is set before the function object is
// made, because making one can ask for a shared prototype itself.
VVObjectBase* MakeSharedPrototype(VVObjectBase** cache, const char* className, BuiltinRoutine toString);
// Forgets the shared "___struct___" prototype (game end; remade on next use).
void ForgetStructPrototype();
// Lists a native class's prototype cache (static storage) to be emptied
// whenever the collector's roots are dropped: the prototype lived only
// through them and is made again on next use.
void ForgetWithRoots(VVObjectBase** cache);
// Empties the listed caches (the collector's roots were dropped).
void ForgetClassPrototypes();
// The object a value designates: a struct's object, or the instance that a
// number or an object/instance reference resolves to; null otherwise.
VVObjectBase* GetValueObject(const RValue* value);

// Value-cell pool.
RValue* AllocValueSlot();
// With a deferral list the cell joins the list's cell chain; without, the
// main free list.
void ReleaseValueSlot(RValue* cell, GCDeferralList* list);
uint64_t GetValueSlotPoolFreeBytes();
// Cells on the main free list (main thread).
int64_t GetValueSlotMainFreeCount();
// Takes over a chain of cells returned on the collector thread (main thread).
void SpliceValueSlotChain(RValue* head, RValue* tail, int64_t count);

// Per-kind object pools (main thread).
VVObjectBase* GetObjectPoolHead(int32_t objectKind);
// Pushes a freed object on the head of its kind's pool.
void PushObjectPool(VVObjectBase* object);
// Puts a chain (head .. tail linked through pool next) in front of the pool.
void SpliceObjectPool(int32_t objectKind, VVObjectBase* head, VVObjectBase* tail);
// Deletes every pooled object (game end).
void FreeObjectPools();

// The free 2 MiB blocks a text in the form of /proc/buddyinfo lists (larger
// blocks counted as the 2 MiB blocks they hold): the object slab asks for
// huge pages only while the kernel has such blocks to give.
int64_t CountFreeHugePageBlocks(const char* buddyInfo);
