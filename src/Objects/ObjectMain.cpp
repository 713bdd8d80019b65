#include "Objects/ObjectMain.h"

#include "Core/Instance.h"
#include "Objects/ObjectLists.h"
#include "Platform/Clock.h"
#include "Platform/Console.h"
#include "Platform/GameDataCursor.h"
#include "Platform/MemoryManager.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

namespace {

constexpr int32_t kObjectTableBuckets = 512;
// Parent indices from here up are instance ids, never objects.
constexpr int32_t kMaxParentIndex = 99999;
// Records of indices from here up are found through the chained table alone.
constexpr int32_t kDirectIndexLimit = 1 << 20;

struct ObjectTableState {
    // The records in the order every walk over them takes.
    CChainedHash table;
    // Beside it, for each index 0 .. direct.size() - 1 the record the table's
    // Find gives (the first one entered with that index), null for none: a
    // lookup then walks no chain. An index below kDirectIndexLimit is covered
    // before its record is entered, so the slots the array grows by are
    // empty.
    std::vector<CObjectResource*> direct;
    bool made = false;
    int32_t count = 0;
    int32_t internalIndex = 0;
    bool internalMade = false;
    bool anyManaged = false;
};
ObjectTableState g_objects;

// Visits every record in table order.
template <typename Visit>
void ForEachObject(Visit&& visit) {
    if (!g_objects.made) return;
    const CChainedHash::Bucket* buckets = g_objects.table.GetBuckets();
    for (int32_t b = 0; b < kObjectTableBuckets; ++b)
        for (const CChainedHash::Node* node = buckets[b].first; node != nullptr; node = node->next)
            if (node->value != nullptr) visit(static_cast<CObjectResource*>(node->value));
}

void EnsureObjectTable() {
    if (g_objects.made) return;
    g_objects.table.Init(kObjectTableBuckets);
    g_objects.made = true;
}

bool Covered(int32_t index) {
    return static_cast<uint32_t>(index) < g_objects.direct.size();
}

// Grows the array to cover `index` (0 .. kDirectIndexLimit - 1).
void CoverIndex(int32_t index) {
    std::vector<CObjectResource*>& direct = g_objects.direct;
    const size_t old = direct.size();
    if (static_cast<size_t>(index) < old) return;
    direct.resize(std::min(std::max({static_cast<size_t>(index) + 1, old * 2, size_t{64}}),
                           static_cast<size_t>(kDirectIndexLimit)),
                  nullptr);
}

// Takes the record of the index out of the table, out of its parent's child
// map and out of its children's parent links, and deletes it.
void DeleteObject(int32_t index) {
    CObjectResource* object = FindObjectByIndex(index);
    if (object == nullptr) return;
    g_objects.table.Delete(index);
    if (Covered(index))
        g_objects.direct[static_cast<size_t>(index)] =
            static_cast<CObjectResource*>(g_objects.table.Find(index));
    if (object->m_pParent != nullptr) object->m_pParent->m_children.Delete(index);
    for (const CObjectChildMap::Entry& child : object->m_children)
        child.value->m_pParent = nullptr;
    delete object;
}

// Links the record to its parent's record (when the parent index names one)
// and enters it in the parent's child map.
void LinkParent(CObjectResource* object) {
    object->m_pParent = nullptr;
    if (object->m_parentIndex < 0 || object->m_parentIndex > kMaxParentIndex) return;
    CObjectResource* parent = FindObjectByIndex(object->m_parentIndex);
    if (parent == nullptr) return;
    object->m_pParent = parent;
    parent->m_children.Insert(object->m_index, object);
}

} // namespace

void InitObjectTable() {
    FreeObjectTable();
    EnsureObjectTable();
}

void FreeObjectTable() {
    if (!g_objects.made) return;
    // The internal object first, then the rest. A record deletes only the
    // events it defined and never reads the inherited entries of its map.
    // The others go from the highest index down, the reverse of the order
    // the reader made them in: their events' code objects then leave the
    // head of the code-object list, each in one step.
    if (g_objects.internalMade) DeleteObject(g_objects.internalIndex);
    std::vector<CObjectResource*> records;
    records.reserve(static_cast<size_t>(g_objects.table.GetCount()));
    ForEachObject([&](CObjectResource* object) { records.push_back(object); });
    std::sort(records.begin(), records.end(),
              [](const CObjectResource* a, const CObjectResource* b) { return a->m_index > b->m_index; });
    g_objects.table.Clear(0);
    std::vector<CObjectResource*>().swap(g_objects.direct);
    for (CObjectResource* object : records)
        delete object;
    g_objects.table.Free();
    g_objects.made = false;
    g_objects.count = 0;
    g_objects.internalIndex = 0;
    g_objects.internalMade = false;
    g_objects.anyManaged = false;
}

CObjectResource* FindObjectByIndex(int32_t index) {
    if (!g_objects.made) return nullptr;
    if (Covered(index)) return g_objects.direct[static_cast<size_t>(index)];
    return static_cast<CObjectResource*>(g_objects.table.Find(index));
}

bool ObjectIndexExists(int32_t index) {
    return FindObjectByIndex(index) != nullptr;
}

const char* GetObjectName(int32_t index) {
    const CObjectResource* object = FindObjectByIndex(index);
    return object != nullptr ? object->m_pName : "<undefined>";
}

const CInstanceListNode* GetObjectInstanceList(int32_t objectIndex) {
    const CObjectResource* object = FindObjectByIndex(objectIndex);
    return object != nullptr ? object->m_instances.m_pHead : nullptr;
}

int32_t FindObjectIndexByName(const char* name) {
    if (name == nullptr) return -1;
    int32_t found = -1;
    ForEachObject([&](const CObjectResource* object) {
        if (found < 0 && object->m_pName != nullptr && std::strcmp(object->m_pName, name) == 0)
            found = object->m_index;
    });
    return found;
}

std::vector<const CObjectResource*> ObjectsInTableOrder() {
    std::vector<const CObjectResource*> records;
    ForEachObject([&](const CObjectResource* object) { records.push_back(object); });
    return records;
}

void CollectObjectIndices(std::vector<int32_t>* out) {
    const size_t prefix = sizeof kInternalObjectPrefix - 1;
    ForEachObject([&](const CObjectResource* object) {
        if (object->m_pName != nullptr && std::strncmp(object->m_pName, kInternalObjectPrefix, prefix) != 0)
            out->push_back(object->m_index);
    });
}

void ClearAllObjectInstanceLists() {
    ForEachObject([](CObjectResource* object) { object->ClearInstanceLists(); });
}

int32_t GetObjectCount() {
    return g_objects.count;
}

void SetObjectCount(int32_t count) {
    g_objects.count = count;
}

int32_t GetInternalObjectIndex() {
    return g_objects.internalIndex;
}

bool AnyObjectManaged() {
    return g_objects.anyManaged;
}

void SetAnyObjectManaged() {
    g_objects.anyManaged = true;
}

void InsertObject(CObjectResource* object) {
    EnsureObjectTable();
    const int32_t index = object->m_index;
    if (index >= 0 && index < kDirectIndexLimit) {
        CoverIndex(index);
        CObjectResource*& slot = g_objects.direct[static_cast<size_t>(index)];
        if (slot == nullptr) slot = object;
    }
    g_objects.table.Insert(index, object);
}

void PrepareObjectEvents() {
    ForEachObject(LinkParent);
    const int64_t start = Timing_Time();
    ForEachObject([](CObjectResource* object) { object->InheritParentEvents(); });
    ForEachObject([](CObjectResource* object) { object->PropagateCollisionEvents(); });
    OutputConsole->Output("Collision Event time(microsecs)=%ld\n", static_cast<long>(Timing_Time() - start));
}

bool Object_Prepare() {
    OutputConsole->Output("Preparing %d objects:\n", GetObjectCount());
    return true;
}

void AddInternalObject(int32_t count) {
    CObjectResource* internal = new CObjectResource(count);
    char digits[16];
    std::snprintf(digits, sizeof digits, "%d", count);
    const size_t prefix = sizeof kInternalObjectPrefix - 1;
    const size_t length = prefix + std::strlen(digits);
    char* name = static_cast<char*>(MEMORY_ALLOC(length + 1));
    std::memcpy(name, kInternalObjectPrefix, prefix);
    std::memcpy(name + prefix, digits, length - prefix + 1);
    internal->TakeName(name);
    InsertObject(internal);
    g_objects.internalIndex = count;
    g_objects.internalMade = true;
    g_objects.count = count + 1;
}

namespace {

bool Refuse(ObjectChunkError* error, bool malformed, std::string text) {
    error->malformed = malformed;
    error->text = std::move(text);
    return false;
}

std::string DescribeObject(const CObjectResource* object) {
    std::string text = "object " + std::to_string(object->m_index);
    if (object->m_pName != nullptr) text += std::string(" (") + object->m_pName + ")";
    return text;
}

// The preparation trusts the parents; a parent that names no object, or a
// chain of parents that comes back on itself, is refused here instead. Every
// parent is checked first, so the walks up the chains meet only records.
bool CheckParents(ObjectChunkError* error) {
    bool ok = true;
    ForEachObject([&](const CObjectResource* object) {
        if (ok && object->m_parentIndex >= 0 && FindObjectByIndex(object->m_parentIndex) == nullptr)
            ok = Refuse(error, false,
                        "Game data: " + DescribeObject(object) + " has parent " +
                            std::to_string(object->m_parentIndex) + ", which names no object\n");
    });
    const int32_t records = g_objects.table.GetCount();
    ForEachObject([&](const CObjectResource* object) {
        int32_t steps = 0;
        for (int32_t parent = object->m_parentIndex; ok && parent >= 0; ++steps) {
            if (steps > records)
                ok = Refuse(error, false,
                            "Game data: the parents of " + DescribeObject(object) + " form a cycle\n");
            else
                parent = FindObjectByIndex(parent)->m_parentIndex;
        }
    });
    return ok;
}

} // namespace

bool LoadObjectChunk(GameDataCursor& body, GameDataCursor& block, int32_t version, bool keepCode,
                     ObjectChunkError* error) {
    const uint32_t count = body.U32(0);
    if (!body.Ok() || !body.Has(4, uint64_t{count} * 4))
        return Refuse(error, true, "object count past the chunk");
    EnsureObjectTable();
    // The records' indices and the internal object's (the count) are covered
    // at once.
    CoverIndex(static_cast<int32_t>(std::min(count, static_cast<uint32_t>(kDirectIndexLimit - 1))));
    g_objects.count = static_cast<int32_t>(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t entry = body.U32(4 + uint64_t{i} * 4);
        if (entry == 0) continue;
        CObjectResource* object = new CObjectResource(static_cast<int32_t>(i));
        InsertObject(object);
        if (!object->LoadFromChunk(block, entry, version, keepCode))
            return Refuse(error, true, "object entry outside the file");
        object->SetName(block.Text(block.U32(entry)));
        if (!block.Ok()) return Refuse(error, true, "object name outside the file");
    }
    if (!CheckParents(error)) return false;
    PrepareObjectEvents();
    AddInternalObject(static_cast<int32_t>(count));
    return true;
}

CObjectResource* CreateObjectResource(int32_t index, const char* name, int32_t parentIndex) {
    EnsureObjectTable();
    DeleteObject(index);
    CObjectResource* object = new CObjectResource(index);
    object->SetName(name);
    object->m_parentIndex = parentIndex;
    InsertObject(object);
    LinkParent(object);
    if (index >= g_objects.count) g_objects.count = index + 1;
    return object;
}

void Object_ResetState() {
    FreeObjectEventLists();
    FreeObjectTable();
}

const RunStateRow kObjectsRunState{"objects", nullptr, &Object_ResetState};
