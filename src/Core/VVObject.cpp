#include "Core/VVObject.h"

#include "Core/GC.h"
#include "Core/Internal/GCThread.h"
#include "Core/Internal/Nursery.h"
#include "Core/Prototype.h"
#include "Core/RunState.h"
#include "Core/VVObjectKinds.h"
#include "Core/ValueArray.h"
#include "Core/Variable.h"
#include "Platform/Bucket.h"
#include "Platform/Mutex.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/mman.h>
#include <unistd.h>

static_assert(sizeof(VVObjectBase) == 168, "the object record: a pair of cache lines and 40 bytes");

// ---------------------------------------------------------------------------
// Plain objects and their own property store.
//
// VVObjectBase::Alloc makes every object as a VVInlineObject: the record,
// whose first two cache lines end with own cells 0 and 1 and whose third
// holds the record's rest and own cell 2, 192 bytes; and its extension, 192
// bytes more: the property map record, own cells 3 and 4, and an 8-bucket
// entry array that the map uses while it has not grown. Both come from 2 MiB
// chunks (the object slab) whose pages are made present in one step, so a
// plain struct costs no allocation of its own. A chunk holds the records of
// its objects side by side in its first half and their extensions in the
// same order in its second, so an extension lies at a fixed distance from its
// record, and what marking and freeing read (records) is packed twice as
// densely as whole objects would be. Marking a struct whose only cell in use
// is cell 0 reads its first line; freeing a struct whose cells in use are 0
// and 1 reads its first two; neither reads the extension unless the map grew.
//
// Invariants:
// - An own cell is in use (its bit set in m_ownCellsUsed) exactly while a
//   property of the object's map holds it, or, after the object was freed on
//   the collector thread, while its string or array waits on the release
//   queue. The main thread returns such a cell with ReleaseValueSlot, which
//   recognises own cells by their address (inside a slab chunk).
// - m_poolCells is set once the map was given a cell of the value-cell pool
//   (the sixth property, or later ones); without it every cell of the map is
//   an own cell, so marking and freeing walk the cells in use instead of the
//   buckets, and the map still uses its own 8 buckets. A capacity-8 map holds
//   at most five entries (it doubles on the sixth insertion), so the own cells
//   serve every property of a map that never grew.
// - While the map uses the own buckets it never grows by itself: the sixth
//   insertion moves it to an array it owns first (GrowOutOfBorrowed), placed
//   as growth places it.
// - Free own cells count as free value cells (GetValueSlotMainFreeCount): a
//   new object adds its five, taking or returning a cell moves one.

class VVInlineObject final : public VVObjectBase {
public:
    static constexpr uint32_t kOwnCells = 5;
    static constexpr uint32_t kAllCells = (1u << kOwnCells) - 1;
    static constexpr int32_t kOwnBuckets = 8;

    VVInlineObject(uint32_t slotCount, uint32_t defaultKind);
    ~VVInlineObject() override;

    static void* operator new(std::size_t size);
    static void operator delete(void* pointer);

    // The part of the object past its record (see the slab below).
    struct Extension {
        PropertyMap map;
        RValue cells[kOwnCells - 3];
        PropertyMap::Entry buckets[kOwnBuckets];
    };
    Extension& Ext();
    const Extension& Ext() const;
    PropertyMap& Map() { return Ext().map; }

    RValue* OwnCell(uint32_t i) {
        return i == 0 ? &m_firstCell : i == 1 ? &m_secondCell : i == 2 ? &m_thirdCell : &Ext().cells[i - 3];
    }
    const RValue* OwnCell(uint32_t i) const {
        return i == 0 ? &m_firstCell : i == 1 ? &m_secondCell : i == 2 ? &m_thirdCell : &Ext().cells[i - 3];
    }
    // The own cell's number, or -1 for a cell of the value-cell pool.
    int32_t OwnCellIndex(const RValue* cell) const {
        if (cell == &m_firstCell) return 0;
        if (cell == &m_secondCell) return 1;
        if (cell == &m_thirdCell) return 2;
        const RValue* more = Ext().cells;
        if (cell >= more && cell < more + (kOwnCells - 3)) return 3 + static_cast<int32_t>(cell - more);
        return -1;
    }
    bool MapUsesOwnBuckets() const { return Ext().map.GetEntries() == Ext().buckets; }

    // One of the object's own cells, or null when all are in use.
    RValue* TakeOwnCell();
    // Marks the own cell free again.
    void ReturnOwnCell(int32_t index) { m_ownCellsUsed &= static_cast<uint8_t>(~(1u << index)); }
    // The map in use, made or emptied from the object's previous use.
    PropertyMap* OpenMap();
    // A cell for a new property of the map; moves the map out of the own
    // buckets before the insertion that would grow it.
    RValue* CellForNewProperty();
    // FreeProperties of the map (flag and deferral list as there).
    void FreeMap(bool flag, GCDeferralList* list);
    // Free without a virtual call on the way (the object's class is known).
    void Free(bool flag) override;

private:
    // The map takes its first pool cell (and leaves the own buckets when the
    // insertion would grow it).
    [[gnu::noinline]] void MoveToPoolCells();

    // Own cell 2 (3 and 4 are in the extension).
    RValue m_thirdCell;
    [[maybe_unused]] uint64_t m_pad = 0;
};

static_assert(sizeof(VVInlineObject) == 192, "a plain object's record is three cache lines");
static_assert(sizeof(VVInlineObject::Extension) == 192, "and its extension three more");

namespace {

// Own cells are found through the slab: chunks are 2 MiB-aligned; records lie
// at multiples of their size from the chunk's start, and each record's
// extension a fixed distance further, in the chunk's second half.
constexpr uintptr_t kSlabChunkBytes = uintptr_t{2} << 20;
constexpr uintptr_t kSlabRecordBytes = sizeof(VVInlineObject);
constexpr uintptr_t kSlabExtensionBytes = sizeof(VVInlineObject::Extension);
constexpr uintptr_t kSlabObjectsPerChunk = kSlabChunkBytes / (kSlabRecordBytes + kSlabExtensionBytes);
constexpr uintptr_t kSlabExtensionOffset = kSlabObjectsPerChunk * kSlabRecordBytes;
static_assert(kSlabExtensionBytes == kSlabRecordBytes, "extension i lies a fixed distance from record i");
static_assert(kSlabExtensionOffset % 64 == 0, "extensions begin on a cache line");

struct ObjectSlab {
    // Guards everything below: objects are deleted on the collector thread too.
    CSRWLock lock;
    // Chunk addresses in ascending order.
    uintptr_t* chunks = nullptr;
    int32_t chunkCount = 0;
    int32_t chunkCapacity = 0;
    // The unused end of the newest chunk.
    char* next = nullptr;
    char* end = nullptr;
    // Deleted objects' memory, linked through the first word.
    void* freeList = nullptr;
};

ObjectSlab g_slab;

void AddSlabChunk(uintptr_t chunk) {
    ObjectSlab& slab = g_slab;
    if (slab.chunkCount == slab.chunkCapacity) {
        const int32_t capacity = slab.chunkCapacity == 0 ? 16 : slab.chunkCapacity * 2;
        // Under the slab lock no error can be raised: running out ends the run.
        MEMORY_GROW_OR_EXIT(slab.chunks, static_cast<uint64_t>(capacity) * sizeof(uintptr_t));
        slab.chunkCapacity = capacity;
    }
    int32_t at = slab.chunkCount;
    while (at > 0 && slab.chunks[at - 1] > chunk) {
        slab.chunks[at] = slab.chunks[at - 1];
        --at;
    }
    slab.chunks[at] = chunk;
    ++slab.chunkCount;
}

bool IsSlabChunk(uintptr_t chunk) {
    CSRWLockGuard guard(g_slab.lock);
    int32_t low = 0;
    int32_t high = g_slab.chunkCount;
    while (low < high) {
        const int32_t middle = (low + high) / 2;
        if (g_slab.chunks[middle] < chunk)
            low = middle + 1;
        else
            high = middle;
    }
    return low < g_slab.chunkCount && g_slab.chunks[low] == chunk;
}

// The object whose own cell this is, or null for a cell of the value-cell
// pool.
VVInlineObject* OwnerOfCell(const RValue* cell) {
    const uintptr_t address = reinterpret_cast<uintptr_t>(cell);
    const uintptr_t chunk = address & ~(kSlabChunkBytes - 1);
    if (!IsSlabChunk(chunk)) return nullptr;
    uintptr_t offset = address - chunk;
    if (offset >= kSlabExtensionOffset) offset -= kSlabExtensionOffset;
    if (offset >= kSlabExtensionOffset) return nullptr; // the unused end of the chunk
    return reinterpret_cast<VVInlineObject*>(chunk + offset / kSlabRecordBytes * kSlabRecordBytes);
}

// A slab chunk is a huge page only while the kernel keeps at least this
// many free 2 MiB blocks besides.
constexpr int64_t kSpareHugePageBlocks = 8;

// The free 2 MiB blocks the kernel reports in /proc/buddyinfo; 0 when it
// cannot be read.
int64_t FreeHugePageBlocks() {
    const int fd = open("/proc/buddyinfo", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[4096];
    const ssize_t length = read(fd, text, sizeof text - 1);
    close(fd);
    if (length <= 0) return 0;
    text[length] = '\0';
    return CountFreeHugePageBlocks(text);
}

// A slab chunk is one huge page when the kernel has free 2 MiB blocks to
// give: a marking that walks many objects then misses the address cache once
// per chunk rather than once per page. Never otherwise, since asking for one
// can then wait for the kernel to compact memory, tens of milliseconds at a
// time; and, after a huge page was slow to come all the same (the system had
// to find or clear the memory behind it), the next chunks take small pages.
// Either way all pages are made present at once rather than by a fault every
// 21 objects (where the system cannot, they come as they are touched).
constexpr int64_t kSlowHugePageMicros = 2000;
constexpr int32_t kSmallChunksAfterSlowHugePage = 32;
int32_t g_smallChunksLeft = 0; // guarded by the slab lock

void MakeChunkPresent(char* chunk) {
    if (g_smallChunksLeft > 0) {
        --g_smallChunksLeft;
    } else if (FreeHugePageBlocks() >= kSpareHugePageBlocks) {
        // The system's own clock: a test may give the runner's clock a fake.
        const auto start = std::chrono::steady_clock::now();
        madvise(chunk, kSlabChunkBytes, MADV_HUGEPAGE);
        madvise(chunk, kSlabChunkBytes, MADV_POPULATE_WRITE);
        if (std::chrono::steady_clock::now() - start > std::chrono::microseconds(kSlowHugePageMicros))
            g_smallChunksLeft = kSmallChunksAfterSlowHugePage;
        return;
    }
    madvise(chunk, kSlabChunkBytes, MADV_POPULATE_WRITE);
}

} // namespace

VVInlineObject::Extension& VVInlineObject::Ext() {
    return *reinterpret_cast<Extension*>(reinterpret_cast<char*>(this) + kSlabExtensionOffset);
}
const VVInlineObject::Extension& VVInlineObject::Ext() const {
    return *reinterpret_cast<const Extension*>(reinterpret_cast<const char*>(this) + kSlabExtensionOffset);
}

int64_t CountFreeHugePageBlocks(const char* buddyInfo) {
    // Each line is "Node <n>, zone <name>" and the free block counts of orders
    // 0 upward; order 9 is 2 MiB.
    constexpr int kHugeOrder = 9;
    constexpr int kLastOrder = 20;
    int64_t blocks = 0;
    for (const char* line = buddyInfo; *line != '\0';) {
        const char* lineEnd = std::strchr(line, '\n');
        if (lineEnd == nullptr) lineEnd = line + std::strlen(line);
        const char* zone = std::strstr(line, "zone");
        if (zone != nullptr && zone < lineEnd) {
            const char* cursor = zone + 4;
            while (cursor < lineEnd && *cursor == ' ')
                ++cursor;
            while (cursor < lineEnd && *cursor != ' ')
                ++cursor; // the zone's name
            for (int order = 0; cursor < lineEnd && order <= kLastOrder; ++order) {
                char* next = nullptr;
                const long long count = std::strtoll(cursor, &next, 10);
                if (next == cursor || next > lineEnd || count < 0) break;
                cursor = next;
                if (order >= kHugeOrder && count > 0 && count < (1LL << 40))
                    blocks += static_cast<int64_t>(count) << (order - kHugeOrder);
            }
        }
        line = *lineEnd == '\n' ? lineEnd + 1 : lineEnd;
    }
    return blocks;
}

// The sanitizer build poisons the slab's unused memory, as the memory
// manager does its free pool cells (the free list's link word stays open).
namespace {

// A record from the slab's free list or its current chunk; null when a new
// chunk cannot be had.
inline void* TakeSlabRecord() {
    ObjectSlab& slab = g_slab;
    CSRWLockGuard guard(slab.lock);
    if (slab.freeList != nullptr) {
        void* memory = slab.freeList;
        slab.freeList = *static_cast<void**>(memory);
        RUNNER_POOL_UNPOISON(memory, kSlabRecordBytes);
        RUNNER_POOL_UNPOISON(static_cast<char*>(memory) + kSlabExtensionOffset, kSlabExtensionBytes);
        return memory;
    }
    if (slab.next == slab.end) {
        char* chunk = static_cast<char*>(
            MemoryManager::AllocateAligned(kSlabChunkBytes, kSlabChunkBytes, __FILE__, __LINE__));
        if (chunk == nullptr) return nullptr;
        // The first chunk's pages come as they are touched: a short program
        // makes a handful of objects, and 2 MiB made present at start would
        // be most of its memory and a good part of its start-up.
        if (slab.chunkCount > 0) MakeChunkPresent(chunk);
        RUNNER_POOL_POISON(chunk, kSlabChunkBytes);
        AddSlabChunk(reinterpret_cast<uintptr_t>(chunk));
        slab.next = chunk;
        slab.end = chunk + kSlabExtensionOffset;
    }
    void* memory = slab.next;
    slab.next += kSlabRecordBytes;
    RUNNER_POOL_UNPOISON(memory, kSlabRecordBytes);
    RUNNER_POOL_UNPOISON(static_cast<char*>(memory) + kSlabExtensionOffset, kSlabExtensionBytes);
    return memory;
}

} // namespace

void* VVInlineObject::operator new(std::size_t size) {
    (void)size;
    if (void* memory = TakeSlabRecord()) [[likely]]
        return memory;
    // Out of memory, reported once the slab lock is released (raising the
    // error builds an object itself): the usage figures and the script
    // error on the main thread; where the report returns, the object still
    // cannot be made.
    MemoryManager_ReportOutOfMemory(kSlabChunkBytes);
    throw std::bad_alloc();
}

void VVInlineObject::operator delete(void* pointer) {
    if (pointer == nullptr) return;
    CSRWLockGuard guard(g_slab.lock);
    *static_cast<void**>(pointer) = g_slab.freeList;
    g_slab.freeList = pointer;
    RUNNER_POOL_POISON(static_cast<char*>(pointer) + sizeof(void*), kSlabRecordBytes - sizeof(void*));
    RUNNER_POOL_POISON(static_cast<char*>(pointer) + kSlabExtensionOffset, kSlabExtensionBytes);
}

// The value-slot pool's free bytes as the memory manager counts them.
class ValueSlotPoolFreeBytes final : public IPoolFreeBytes {
public:
    uint64_t FreeBytes() override { return GetValueSlotPoolFreeBytes(); }
};
ValueSlotPoolFreeBytes g_valueSlotPoolFreeBytes;

// ---------------------------------------------------------------------------
// Value-cell pool.
//
// Cells freed on the main thread go on a last-in-first-out free list linked
// through their payload. When it is empty, cells are cut from 1 MiB blocks
// that live for the whole run; the blocks are guarded by a lock because the
// collector thread may need a cell too (to defer the release of a slot-array
// value). Plain objects' own cells are returned to their object instead.

namespace {

constexpr uint64_t kCellBlockBytes = 1024 * 1024 + 32;
constexpr int64_t kCellsPerBlock = 65535;

RValue* g_cellFreeList = nullptr;
// Free cells: those on the free list and the own cells of plain objects not
// in use (main thread).
int64_t g_cellFreeCount = 0;
// Own cells of plain objects deleted off the main thread (negative).
std::atomic<int64_t> g_cellFreeAdjust{0};

CSRWLock g_cellBlockLock;
char* g_cellBlocks = nullptr; // linked through the first 8 bytes of each block
RValue* g_cellBlockNext = nullptr;
int64_t g_cellBlockFree = 0;
int64_t g_cellsHandedOut = 0;

RValue* AllocCellFromBlocks() {
    CSRWLockGuard guard(g_cellBlockLock);
    if (g_cellBlockFree == 0) {
        const bool first = g_cellBlocks == nullptr;
        // Its cells are filled with 0x78 as they are cut, so the block is
        // touched only as far as it is used.
        char* block = static_cast<char*>(MEMORY_ALLOC(kCellBlockBytes));
        *reinterpret_cast<char**>(block) = g_cellBlocks;
        g_cellBlocks = block;
        g_cellBlockNext =
            reinterpret_cast<RValue*>((reinterpret_cast<uintptr_t>(block) + 32) & ~uintptr_t{15});
        g_cellBlockFree = kCellsPerBlock;
        if (first) MemoryManager_SetValueSlotFreeBytes(&g_valueSlotPoolFreeBytes);
    }
    RValue* cell = g_cellBlockNext++;
    std::memset(static_cast<void*>(cell), 0x78, sizeof(RValue));
    --g_cellBlockFree;
    ++g_cellsHandedOut;
    return cell;
}

inline RValue* NextCell(RValue* cell) {
    return static_cast<RValue*>(cell->ptr);
}

// Per-kind object pools.
VVObjectBase* g_objectPools[OBJECT_KIND_COUNT] = {};

// Shared "___struct___" prototype.
VVObjectBase* g_structPrototype = nullptr;

// The prototype caches of native classes, emptied with the roots (each
// listed once). A cache left out would keep a freed prototype after the
// roots are dropped: room for every native class with some to spare (the
// sequence area alone has 22, the audio effects one per effect type).
constexpr int kMaxClassPrototypeCaches = 128;
VVObjectBase** g_classPrototypeCaches[kMaxClassPrototypeCaches] = {};
int g_classPrototypeCacheCount = 0;

inline void ReleaseCell(RValue* cell) {
    cell->ReleaseIfCounted();
    cell->v64 = 0;
    cell->flags = 0;
    cell->kind = VALUE_UNDEFINED;
}

// Returns an own cell to its object; counted on the deferral list when one
// is given (the collector thread), else in the main free count.
inline void ReturnOwnCell(VVInlineObject* owner, int32_t index, GCDeferralList* list) {
    owner->ReturnOwnCell(index);
    if (list != nullptr)
        ++list->cellCount;
    else
        ++g_cellFreeCount;
}

// Returns a cell of the value-cell pool.
inline void ReturnPoolCell(RValue* cell, GCDeferralList* list) {
    if (list != nullptr) {
        list->PushCell(cell);
        return;
    }
    cell->ptr = g_cellFreeList;
    g_cellFreeList = cell;
    ++g_cellFreeCount;
}

} // namespace

RValue* AllocValueSlot() {
    RValue* cell = g_cellFreeList;
    if (cell != nullptr) {
        g_cellFreeList = NextCell(cell);
        --g_cellFreeCount;
        return cell;
    }
    return AllocCellFromBlocks();
}

void ReleaseValueSlot(RValue* cell, GCDeferralList* list) {
    if (VVInlineObject* owner = OwnerOfCell(cell)) {
        const int32_t index = owner->OwnCellIndex(cell);
        if (index >= 0) {
            ReturnOwnCell(owner, index, list);
            return;
        }
    }
    ReturnPoolCell(cell, list);
}

uint64_t GetValueSlotPoolFreeBytes() {
    CSRWLockGuard guard(g_cellBlockLock);
    return static_cast<uint64_t>(g_cellBlockFree + GetValueSlotMainFreeCount()) * sizeof(RValue);
}

int64_t GetValueSlotMainFreeCount() {
    return g_cellFreeCount + g_cellFreeAdjust.load(std::memory_order_relaxed);
}

void SpliceValueSlotChain(RValue* head, RValue* tail, int64_t count) {
    // The count includes own cells returned on the collector thread, which
    // are not on the chain.
    g_cellFreeCount += count;
    if (head == nullptr) return;
    tail->ptr = g_cellFreeList;
    g_cellFreeList = head;
}

// ---------------------------------------------------------------------------
// Plain objects (continued).

VVInlineObject::VVInlineObject(uint32_t slotCount, uint32_t defaultKind)
    : VVObjectBase(slotCount, defaultKind) {
    new (&Ext().map) PropertyMap();
    m_ownStore = 1;
    g_cellFreeCount += kOwnCells;
}

VVInlineObject::~VVInlineObject() {
    // A map still in place (an object deleted while live) gives its cells
    // back; the map's own array goes with the map.
    PropertyMap& map = Map();
    if (m_propertyMap == &map) {
        for (PropertyMap::Entry& entry : map) {
            ReleaseCell(entry.value);
            ReleaseValueSlot(entry.value, nullptr);
        }
        m_propertyMap = nullptr;
    }
    if (MapUsesOwnBuckets()) map.ForgetBorrowed();
    map.~PropertyMap();
    g_cellFreeAdjust.fetch_sub(kOwnCells, std::memory_order_relaxed);
}

RValue* VVInlineObject::TakeOwnCell() {
    const uint32_t free = ~static_cast<uint32_t>(m_ownCellsUsed) & kAllCells;
    if (free == 0) return nullptr;
    const uint32_t bit = free & (0u - free);
    m_ownCellsUsed = static_cast<uint8_t>(m_ownCellsUsed | bit);
    --g_cellFreeCount;
    return OwnCell(static_cast<uint32_t>(__builtin_ctz(bit)));
}

PropertyMap* VVInlineObject::OpenMap() {
    // Empty buckets are those whose hash is 0; what the object's previous use
    // left in the rest does not matter.
    Extension& ext = Ext();
    for (PropertyMap::Entry& bucket : ext.buckets)
        bucket.hash = 0;
    ext.map.InitBorrowed(ext.buckets, kOwnBuckets);
    m_propertyMap = &ext.map;
    return m_propertyMap;
}

RValue* VVInlineObject::CellForNewProperty() {
    RValue* cell = TakeOwnCell();
    if (cell != nullptr) return cell; // five or fewer entries: the map does not grow yet
    MoveToPoolCells();
    return AllocValueSlot();
}

void VVInlineObject::MoveToPoolCells() {
    m_poolCells = 1;
    PropertyMap& map = Map();
    if (MapUsesOwnBuckets() && map.GetCount() > map.GetThreshold()) map.GrowOutOfBorrowed();
}

// ---------------------------------------------------------------------------
// Per-kind pools.

VVObjectBase* GetObjectPoolHead(int32_t objectKind) {
    if (objectKind < 0 || objectKind >= OBJECT_KIND_COUNT) return nullptr;
    return g_objectPools[objectKind];
}

void PushObjectPool(VVObjectBase* object) {
    const int32_t kind = object->m_kind;
    if (kind < 0 || kind >= OBJECT_KIND_COUNT) return;
    VVObjectBase* head = g_objectPools[kind];
    object->m_pNextPool = head;
    object->m_pPrevPool = nullptr;
    if (head != nullptr) head->m_pPrevPool = object;
    g_objectPools[kind] = object;
}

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
        head = nullptr;
        while (object != nullptr) {
            VVObjectBase* next = object->m_pNextPool;
            delete object;
            object = next;
        }
    }
}

// ---------------------------------------------------------------------------
// Construction and lifetime.

VVObjectBase::VVObjectBase(uint32_t slotCount, uint32_t defaultKind)
    : m_creationStamp(g_GC.cycle), m_slotCount(slotCount), m_capacity(slotCount), m_defaultKind(defaultKind) {
}

VVObjectBase::~VVObjectBase() {
    if (m_propertyMap != nullptr) {
        // A map of its own (a plain object's is gone by now) holds pool cells.
        for (PropertyMap::Entry& entry : *m_propertyMap) {
            ReleaseCell(entry.value);
            ReturnPoolCell(entry.value, nullptr);
        }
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

namespace {

// Fetches what the next allocations from a pool write: every line of a
// plain object (the record with its cells, the extension with the map record,
// two cells and the buckets). The next object is
// known; a pool filled by a sweep usually lists objects at a constant
// distance in memory (the slab's order), and then the one three places on is
// fetched instead, each object once: one allocation is too short to wait for
// memory.
[[gnu::always_inline]] inline void PrefetchPooled(const VVObjectBase* object, const VVObjectBase* next) {
    const ptrdiff_t step = reinterpret_cast<const char*>(next) - reinterpret_cast<const char*>(object);
    uintptr_t ahead = reinterpret_cast<uintptr_t>(next);
    if (step == static_cast<ptrdiff_t>(kSlabRecordBytes) || step == -static_cast<ptrdiff_t>(kSlabRecordBytes))
        ahead += static_cast<uintptr_t>(step * 2);
    const char* lines = reinterpret_cast<const char*>(ahead);
    for (uintptr_t offset = 0; offset < kSlabRecordBytes; offset += 64) {
        __builtin_prefetch(lines + offset, 1);
        __builtin_prefetch(lines + kSlabExtensionOffset + offset, 1);
    }
}

} // namespace

VVObjectBase* VVObjectBase::Alloc(uint32_t slotCount, uint32_t defaultKind, int32_t objectKind,
                                  bool slotArray) {
    // The collector's table takes its room before anything is made, so that
    // running out of memory for it raises the error.
    if (g_GCRegistry.NeedsRoom()) [[unlikely]]
        g_GCRegistry.MakeRoom();
    VVObjectBase* object = nullptr;
    if (objectKind >= 0 && objectKind < OBJECT_KIND_COUNT) object = g_objectPools[objectKind];
    if (object != nullptr) {
        if (slotCount > object->m_capacity) {
            // The slots grow while the object is still pooled: when the room
            // is not there the pool stays as it was and the error is raised
            // (where the report returns, the object still cannot be made).
            if (slotArray && object->m_slots != nullptr &&
                !MEMORY_GROW(object->m_slots, uint64_t{slotCount} * sizeof(RValue))) [[unlikely]]
                throw std::bad_alloc();
            object->m_capacity = slotCount;
        }
        VVObjectBase* next = object->m_pNextPool;
        g_objectPools[objectKind] = next;
        if (next != nullptr) {
            next->m_pPrevPool = nullptr;
            PrefetchPooled(object, next);
        }
        object->m_slotCount = slotCount;
        object->m_defaultKind = defaultKind;
        object->m_kind = objectKind;
        object->m_pNextPool = nullptr;
        object->m_pPrevPool = nullptr;
        object->m_prototype = nullptr;
        if (object->m_slots != nullptr) FillSlots(object->m_slots, slotCount, defaultKind);
    } else {
        object = new VVInlineObject(slotCount, defaultKind);
        object->m_kind = objectKind;
    }
    if (slotArray && object->m_slots == nullptr && slotCount > 0) {
        object->m_slots = static_cast<RValue*>(MEMORY_ALLOC_ZERO(uint64_t{slotCount} * sizeof(RValue)));
        object->m_capacity = slotCount;
        FillSlots(object->m_slots, slotCount, defaultKind);
    }
    object->m_flags = OBJECT_FLAG_EXTENSIBLE;
    GCRegisterObject(object);
    return object;
}

namespace {

// A string or an array held by a cell of an object freed on the collector
// thread waits on the release queue (the main thread releases it and returns
// the cell); anything else is released at once.
inline bool DefersRelease(const RValue* cell, const GCDeferralList* list) {
    const uint32_t kind = cell->kind & KIND_MASK;
    return list != nullptr && (kind == VALUE_STRING || kind == VALUE_ARRAY);
}

// One pool cell of a map being freed.
inline void FreePoolCell(RValue* cell, GCDeferralList* list) {
    if (DefersRelease(cell, list)) {
        list->QueueRelease(cell, true);
        return;
    }
    cell->ReleaseIfCounted();
    ReturnPoolCell(cell, list);
}

} // namespace

// Frees a plain object's map: its pool cells as any map's, its own cells
// through the bits in use (the buckets are not read when the map never held
// a pool cell). The own buckets stay for the object's next map unless the
// flag is clear; the map is emptied when it is used again.
void VVInlineObject::FreeMap(bool flag, GCDeferralList* list) {
    const bool poolCells = m_poolCells != 0;
    if (poolCells) {
        for (PropertyMap::Entry& entry : Map())
            if (OwnCellIndex(entry.value) < 0) FreePoolCell(entry.value, list);
        m_poolCells = 0;
    }
    if (list == nullptr) {
        // On the main thread every own cell in use is released and returned.
        int64_t returned = 0;
        for (uint32_t used = m_ownCellsUsed; used != 0; used &= used - 1, ++returned)
            OwnCell(static_cast<uint32_t>(__builtin_ctz(used)))->ReleaseIfCounted();
        m_ownCellsUsed = 0;
        g_cellFreeCount += returned;
    } else {
        // A pooled object outlives the pass, so its own cells can wait on the
        // release queue; others are deleted next, so their values move to
        // pool cells first.
        const bool stays = IsPooledObjectKind(m_kind);
        for (uint32_t used = m_ownCellsUsed; used != 0; used &= used - 1) {
            const int32_t index = __builtin_ctz(used);
            RValue* cell = OwnCell(static_cast<uint32_t>(index));
            if (DefersRelease(cell, list)) {
                if (stays) {
                    list->QueueRelease(cell, true);
                    continue;
                }
                RValue* moved = AllocCellFromBlocks();
                std::memcpy(static_cast<void*>(moved), cell, sizeof(RValue));
                list->QueueRelease(moved, true);
            } else {
                cell->ReleaseIfCounted();
            }
            ::ReturnOwnCell(this, index, list);
        }
    }
    // Without pool cells the map never grew (it grows on its sixth entry,
    // which needs a pool cell), so the map record need not be read.
    if (poolCells && !MapUsesOwnBuckets())
        Map().Free(); // the array it owns goes
    else if (!flag)
        Map().ForgetBorrowed();
    m_propertyMap = nullptr;
}

void VVObjectBase::FreeProperties(bool flag, GCDeferralList* list) {
    if (m_slots != nullptr) {
        for (uint32_t i = 0; i < m_slotCount; ++i) {
            RValue& slot = m_slots[i];
            const uint32_t kind = slot.kind & KIND_MASK;
            if (list != nullptr && (kind == VALUE_STRING || kind == VALUE_ARRAY)) {
                // The slot array goes now, so the value moves to a cell of its
                // own that the main thread releases and returns.
                RValue* cell = AllocCellFromBlocks();
                std::memcpy(static_cast<void*>(cell), &slot, sizeof(RValue));
                list->QueueRelease(cell, true);
            } else {
                slot.ReleaseIfCounted();
            }
        }
        MEMORY_FREE(m_slots);
        m_slots = nullptr;
        m_capacity = 0;
        m_slotCount = 0;
    }
    if (m_propertyMap != nullptr) {
        if (m_ownStore != 0) {
            static_cast<VVInlineObject*>(this)->FreeMap(flag, list);
        } else {
            PropertyMap* map = m_propertyMap;
            for (PropertyMap::Entry& entry : *map)
                FreePoolCell(entry.value, list);
            if (flag && map->GetCapacity() < 9) {
                // A small map stays with the object, empty, for its next use.
                map->Clear();
            } else {
                map->~PropertyMap();
                MEMORY_FREE(map);
                m_propertyMap = nullptr;
            }
        }
    }
    m_prototype = nullptr;
}

void VVObjectBase::Free(bool flag) {
    ClearWeakRefs();
    FreeProperties(flag, nullptr);
    if (!IsPooledObjectKind(m_kind)) delete this;
}

void VVInlineObject::Free(bool flag) {
    VVObjectBase::ClearWeakRefs();
    if (m_slots != nullptr || m_propertyMap == nullptr) {
        FreeProperties(flag, nullptr);
    } else {
        FreeMap(flag, nullptr);
        m_prototype = nullptr;
    }
    if (!IsPooledObjectKind(m_kind)) delete this;
}

void VVObjectBase::FreeOnThread(bool flag, GCDeferralList* list) {
    FreeProperties(flag, list);
    if (!IsPooledObjectKind(m_kind)) delete this;
}

void VVObjectBase::FreeAndRecycle(VVObjectBase* object, bool flag, GCDeferralList* list) {
    if (!IsPooledObjectKind(object->m_kind)) {
        object->FreeOnThread(flag, list);
        return;
    }
    object->FreeOnThread(flag, list);
    object->m_class = nullptr;
    object->m_prototype = nullptr;
    object->m_flags = OBJECT_FLAG_EXTENSIBLE;
    object->m_registryIndex = -1;
    object->m_generation = 0;
    GCThreadRecycle(object);
}

void VVObjectBase::ClearWeakRefs() {
    // The list exists only while it holds a reference (RemoveWeakRef frees an
    // emptied one), which the first cache line tells.
    if (m_hasWeakRefs == 0) return;
    if (m_weakRefs != nullptr) {
        for (uint32_t i = 0; i < m_weakRefCount; ++i)
            if (m_weakRefs[i] != nullptr) m_weakRefs[i]->m_pTarget = nullptr;
        MEMORY_FREE(m_weakRefs);
        m_weakRefs = nullptr;
    }
    m_weakRefCount = 0;
    m_hasWeakRefs = 0;
}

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
    g_GC.forced = false;
    if (!forced && m_generation > g_GC.markGenerationLimit) return false;
    return MarkPastLimit(bits, bitCount);
}

void VVObjectBase::MarkElements(const RValue* items, int32_t length, uint32_t* bits, int bitCount) {
    if (!g_GC.markAtOnce) {
        // Anything reached is queued without being read (GCPushReached), and
        // the drain reads it once, within its time budget.
        for (int32_t i = 0; i < length; ++i) {
            const RValue& item = items[i];
            const uint32_t kind = item.kind & KIND_MASK;
            if (kind == VALUE_OBJECT || kind == VALUE_ACCESSOR) {
                if (item.pObject != nullptr) GCPushReached(item.pObject);
            } else if (kind == VALUE_ARRAY) {
                if (item.pArray != nullptr && item.pArray->holder != nullptr)
                    GCPushReached(static_cast<VVObjectBase*>(item.pArray->holder));
            }
        }
        return;
    }
    // In a marking without a time budget, plain objects among the elements
    // are marked here (their marking queues only their own children). The
    // common element, a plain struct whose only property is in its first
    // cache line, takes the short way when marks are bits: its bit is set and
    // nothing of it is written; its prototype, mostly the one the element
    // before had, is queued once. (Objects with their own store are made by
    // Alloc, so none is a method object; its stamp is not this cycle's, as
    // objects the bitset covers are not stamped.) Everything else takes the
    // general way, out of line, so that the loop keeps its state in
    // registers.
    const int32_t limit = g_GC.markGenerationLimit;
    // Indices below this take the short way: none unless marks are bits.
    const uint32_t shortWay = g_GC.bitMarks ? static_cast<uint32_t>(bitCount) : 0u;
    const VVObjectBase* lastPrototype = nullptr;
    int32_t marked = 0;
    // Whether the element marked last read more than its first line: then
    // the elements ahead are fetched with their second line (arrays mostly
    // hold objects of one shape).
    bool secondLines = false;
    auto markOne = [&](const RValue& item) __attribute__((always_inline)) {
        VVObjectBase* object = item.pObject;
        if (item.kind == VALUE_OBJECT && object != nullptr) {
            const uint32_t state = object->FirstLineState();
            const uint32_t index = static_cast<uint32_t>(object->m_registryIndex);
            if ((state & ~kFirstCellUsed) == kPlainFirstLine && index < shortWay &&
                object->m_slots == nullptr) {
                secondLines = false;
                // MarkBase, the forced flag being clear here.
                if (object->m_generation > limit) return;
                uint32_t& word = bits[index >> 5];
                const uint32_t bit = 1u << (index & 31);
                if ((word & bit) != 0) return;
                word |= bit;
                ++marked;
                if ((object->m_flags & OBJECT_FLAG_DISPOSE_CALLED) != 0) ForgetDisposeCall(object);
                VVObjectBase* prototype = object->m_prototype;
                if (prototype != lastPrototype) {
                    if (prototype != nullptr) QueueReached(prototype, object);
                    lastPrototype = prototype;
                }
                if ((state & kFirstCellUsed) != 0 && IsCollectedKind(object->m_firstCell.kind))
                    MarkHeldValue(&object->m_firstCell, object);
                return;
            }
        }
        secondLines = MarkElementGeneral(item, limit, bits, bitCount);
    };
    // Elements are fetched this many ahead (those whose kind word is exactly
    // a struct's).
    constexpr int32_t kAhead = 24;
    const RValue* item = items;
    const RValue* const end = items + length;
    for (; end - item > kAhead; ++item) {
        const RValue& ahead = item[kAhead];
        if (ahead.kind == VALUE_OBJECT) {
            const char* lines = reinterpret_cast<const char*>(ahead.pObject);
            __builtin_prefetch(lines);
            if (secondLines) __builtin_prefetch(lines + 64);
        }
        markOne(*item);
    }
    for (; item != end; ++item)
        markOne(*item);
    g_GC.markedCount += marked;
}

bool VVObjectBase::MarkElementGeneral(const RValue& item, int32_t limit, uint32_t* bits, int bitCount) {
    const uint32_t kind = item.kind & KIND_MASK;
    if (kind == VALUE_ARRAY) {
        if (item.pArray != nullptr && item.pArray->holder != nullptr)
            GCPushReached(static_cast<VVObjectBase*>(item.pArray->holder));
        return false;
    }
    if (kind != VALUE_OBJECT && kind != VALUE_ACCESSOR) return false;
    VVObjectBase* object = item.pObject;
    if (object == nullptr) return false;
    if (object->m_ownStore == 0) {
        // Not a plain object: its class may mark it otherwise.
        GCPushReached(object);
        return true;
    }
    // MarkBase, the forced flag being clear here.
    if (object->m_generation <= limit) object->MarkPastLimit(bits, bitCount);
    return !object->MarksFromFirstLine();
}

void VVObjectBase::ForgetDisposeCall(VVObjectBase* object) {
    object->m_flags &= ~OBJECT_FLAG_DISPOSE_CALLED;
}

void VVObjectBase::QueueReached(VVObjectBase* object, VVObjectBase* owner) {
    GCMarkObject(object, false, owner);
}

void VVObjectBase::MarkHeldValue(const RValue* value, VVObjectBase* owner) {
    GCMarkValue(value, owner);
}

[[gnu::always_inline]] inline bool VVObjectBase::MarkPastLimit(uint32_t* bits, int bitCount) {
    const uint32_t cycle = g_GC.cycle;
    if (m_markStamp >= cycle) return false;
    const uint32_t index = static_cast<uint32_t>(m_registryIndex);
    if (index < static_cast<uint32_t>(bitCount)) {
        uint32_t& word = bits[index >> 5];
        const uint32_t bit = 1u << (index & 31);
        if (g_GC.bitMarks) {
            if ((word & bit) != 0) return false;
        } else {
            m_markStamp = cycle;
        }
        word |= bit;
    } else {
        m_markStamp = cycle;
    }
    ++g_GC.markedCount;
    if ((m_flags & OBJECT_FLAG_DISPOSE_CALLED) != 0) m_flags &= ~OBJECT_FLAG_DISPOSE_CALLED;
    if (m_kind == OBJECT_KIND_SCRIPTREF) {
        CScriptRef* method = static_cast<CScriptRef*>(this);
        GCMarkValue(&method->m_scope, this);
        GCMarkValue(&method->m_boundSelf, this);
        if (method->m_staticStruct != nullptr) GCMarkObject(method->m_staticStruct, false, this);
    }
    if (m_prototype != nullptr) GCMarkObject(m_prototype, false, this);
    if (m_ownStore != 0 && m_poolCells == 0) {
        // Every cell of the map is an own cell (none when there is no map):
        // neither the map nor a bucket is read.
        const VVInlineObject* plain = static_cast<const VVInlineObject*>(this);
        for (uint32_t used = m_ownCellsUsed; used != 0; used &= used - 1)
            GCMarkValue(plain->OwnCell(static_cast<uint32_t>(__builtin_ctz(used))), this);
    } else if (m_propertyMap != nullptr) {
        const PropertyMap::Entry* entries = m_propertyMap->GetEntries();
        const int32_t capacity = m_propertyMap->GetCapacity();
        for (int32_t i = 0; i < capacity; ++i)
            if (entries[i].hash != 0) GCMarkValue(entries[i].value, this);
    }
    if (m_slots != nullptr)
        for (uint32_t i = 0; i < m_slotCount; ++i)
            GCMarkValue(&m_slots[i], this);
    if (m_hasWeakRefs != 0)
        for (uint32_t i = 0; i < m_weakRefCount; ++i)
            if (m_weakRefs[i] != nullptr) GCMarkObject(m_weakRefs[i], false, this);
    return true;
}

bool VVObjectBase::GCMark(uint32_t* bits, int bitCount) {
    return MarkBase(bits, bitCount);
}

bool VVObjectBase::GCMarkSelf(uint32_t* bits, int bitCount) {
    if (m_markStamp >= g_GC.cycle || GCIsMarked(this)) return false;
    GCSetMarked(this, bits, bitCount);
    return true;
}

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

PropertyMap* VVObjectBase::MakePropertyMap() {
    if (m_ownStore != 0) return static_cast<VVInlineObject*>(this)->OpenMap();
    m_propertyMap = static_cast<PropertyMap*>(MEMORY_ALLOC(sizeof(PropertyMap)));
    new (m_propertyMap) PropertyMap();
    m_propertyMap->Init(8);
    return m_propertyMap;
}

RValue* VVObjectBase::CreateMapCell(int slotId) {
    RValue* cell =
        m_ownStore != 0 ? static_cast<VVInlineObject*>(this)->CellForNewProperty() : AllocValueSlot();
    cell->v64 = 0;
    cell->flags = 0;
    cell->kind = m_defaultKind;
    m_propertyMap->Insert(slotId, cell);
    if (slotId == g_LengthSlotId) [[unlikely]]
        ++g_DeclaredLengthGeneration;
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

RValue* VVObjectBase::FindProperty(const char* name) const {
    const int32_t slotId = FindVariableSlot(name);
    if (slotId < 0) return nullptr;
    if (m_slots != nullptr) return static_cast<uint32_t>(slotId) < m_slotCount ? &m_slots[slotId] : nullptr;
    return FindSlot(slotId);
}

RValue* VVObjectBase::FindOrCreateProperty(const char* name) {
    return GetOrCreateSlot(FindOrAddVariableSlot(name));
}

bool VVObjectBase::HasProperty(const char* name) const {
    if (m_propertyMap == nullptr) return false;
    const int32_t slotId = FindVariableSlot(name);
    if (slotId < 0) return false;
    const RValue* cell = FindSlot(slotId);
    return cell != nullptr && cell->kind != VALUE_UNSET;
}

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
        RValue* temporary = NurseryAllocValue();
        GetValueAtIndex(temporary, result, this, kArrayNoIndex, false, false);
        return temporary;
    }
    return result;
}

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
    if (!object->IsExtensible()) return nullptr;
    RValue* cell = object->GetOrCreateSlot(slotId);
    if (cell != nullptr) cell->ReleaseIfCounted();
    return cell;
}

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

RValue* VVObjectBase::AddIntBySlot(int slotId, int32_t value, uint32_t attributes) {
    return StoreReal(SetterCell(this, slotId), static_cast<double>(value), VALUE_REAL, attributes);
}

RValue* VVObjectBase::AddRealBySlot(int slotId, double value, uint32_t attributes) {
    return StoreReal(SetterCell(this, slotId), value, VALUE_REAL, attributes);
}

RValue* VVObjectBase::AddBoolBySlot(int slotId, int32_t value, uint32_t attributes) {
    return StoreReal(SetterCell(this, slotId), static_cast<double>(static_cast<uint8_t>(value)), VALUE_BOOL,
                     attributes);
}

RValue* VVObjectBase::AddInt(const char* name, int32_t value, uint32_t attributes) {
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
    GCWriteBarrier(this, object);
    return cell;
}

RValue* VVObjectBase::AddValue(const char* name, const RValue* value, uint32_t attributes) {
    if (!IsExtensible()) return nullptr;
    RValue* cell = GetOrCreateSlot(FindOrAddVariableSlot(name));
    if (cell == nullptr) return nullptr;
    {
        GCRootScope protect(this);
        cell->AssignFrom(*value);
    }
    cell->flags = attributes;
    return cell;
}

// ---------------------------------------------------------------------------
// Weak references and prototypes.

void VVObjectBase::AddWeakRef(CWeakRef* weakRef) {
    // A reference this object cannot list would outlive its target: it
    // points nowhere until it is listed (the failed growth may raise).
    VVObjectBase* const target = weakRef->m_pTarget;
    weakRef->m_pTarget = nullptr;
    if (!MEMORY_GROW(m_weakRefs, (uint64_t{m_weakRefCount} + 1) * sizeof(CWeakRef*))) [[unlikely]]
        return;
    weakRef->m_pTarget = target;
    m_weakRefs[m_weakRefCount++] = weakRef;
    m_hasWeakRefs = 1;
    GCWriteBarrier(this, weakRef);
}

void VVObjectBase::RemoveWeakRef(CWeakRef* weakRef) {
    for (uint32_t i = 0; i < m_weakRefCount; ++i) {
        if (m_weakRefs[i] != weakRef) continue;
        m_weakRefs[i] = m_weakRefs[m_weakRefCount - 1];
        if (--m_weakRefCount == 0) {
            MEMORY_FREE(m_weakRefs);
            m_weakRefs = nullptr;
            m_hasWeakRefs = 0;
        }
        return;
    }
}

void ForgetWithRoots(VVObjectBase** cache) {
    for (int i = 0; i < g_classPrototypeCacheCount; ++i)
        if (g_classPrototypeCaches[i] == cache) return;
    if (g_classPrototypeCacheCount < kMaxClassPrototypeCaches)
        g_classPrototypeCaches[g_classPrototypeCacheCount++] = cache;
}

void ForgetClassPrototypes() {
    for (int i = 0; i < g_classPrototypeCacheCount; ++i)
        *g_classPrototypeCaches[i] = nullptr;
}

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
            int32_t slotId = FindBuiltinVariable(table[i].name);
            if (slotId < 0) slotId = FindOrAddVariableSlot(table[i].name);
            RValue* cell = prototype->GetOrCreateSlot(slotId);
            if (cell == nullptr) continue;
            cell->ReleaseIfCounted();
            cell->v64 = 0;
            cell->kind = VALUE_UNDEFINED;
            VVObjectBase* property = CreatePropertyObject(nullptr, table[i].getter, table[i].setter);
            cell->pObject = property;
            cell->kind = VALUE_OBJECT;
            cell->flags = 0;
            GCWriteBarrier(prototype, property);
        }
        AddToRootContainer(prototype);
        *cache = prototype;
    }
    m_prototype = *cache;
    GCWriteBarrier(this, *cache);
}

void GetOwnPropertyByName(VVObjectBase* object, RValue* out, const char* name) {
    out->v64 = 0;
    out->flags = 0;
    out->kind = VALUE_UNSET;
    if (object == nullptr || object->m_propertyMap == nullptr) return;
    const RValue* cell = object->FindSlot(FindOrAddVariableSlot(name));
    if (cell != nullptr) std::memcpy(static_cast<void*>(out), cell, sizeof(RValue));
}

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

void SetPlainStructPrototype(RValue* value) {
    if (value == nullptr || (value->kind & KIND_MASK) != VALUE_OBJECT) return;
    SetPlainStructPrototype(value->pObject);
}

VVObjectBase* GetValueObject(const RValue* value) {
    switch (value->kind) {
    case VALUE_OBJECT:
        return value->pObject;
    case VALUE_REAL:
    case VALUE_BOOL:
        // Only numbers that fit a 64-bit integer can name a target.
        if (!(value->val >= -9.2e18 && value->val <= 9.2e18)) return nullptr;
        return AsObject(ResolveTargetInstance(static_cast<int64_t>(value->val)));
    case VALUE_INT32:
        return AsObject(ResolveTargetInstance(value->v32));
    case VALUE_INT64:
        return AsObject(ResolveTargetInstance(value->v64));
    case VALUE_REF: {
        const uint32_t typeId = static_cast<uint32_t>(static_cast<uint64_t>(value->v64) >> 32);
        if (typeId == 0x1000000u || typeId == 0x4000001u)
            return AsObject(ResolveTargetInstance(static_cast<int32_t>(static_cast<uint32_t>(value->v64))));
        return nullptr;
    }
    default:
        return nullptr;
    }
}
