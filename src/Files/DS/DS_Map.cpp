// The map container: CRC-32 keyed chained buckets, entry operations,
// iteration, copy, clear and the handle-level helpers used by native code.
#include "Files/DS/DS_Map.h"

#include "Files/Code/Code_Codec.h"
#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Operators.h"
#include "Files/Code/GC.h"
#include "Files/DS/DS_Handles.h"
#include "Files/DS/Function_Data_Structures.h"

#include <cstring>

using Node = CChainedHash::Node;
using Bucket = CChainedHash::Bucket;

namespace {

uint32_t HashDouble(double value) {
    return CRC32(&value, sizeof(value));
}

bool SameKey(const RValue* stored, const RValue* key) {
    return CompareValues(stored, key, DsPrecision, false) == 0;
}

DsMapEntry* EntryOf(const Node* node) {
    return static_cast<DsMapEntry*>(node->value);
}

const RValue& UndefinedValue() {
    static RValue undefined = [] {
        RValue value;
        value.kind = VALUE_UNDEFINED;
        return value;
    }();
    return undefined;
}

// Release step of the table's Clear (mode 1): value first, then key; marks
// are dropped and both become undefined before the record is freed.
void ReleaseEntry(void* record) {
    DsMapEntry* entry = static_cast<DsMapEntry*>(record);
    entry->value.kind &= ~DS_MARK_BITS;
    entry->value.AssignFrom(UndefinedValue());
    entry->key.kind &= ~DS_MARK_BITS;
    entry->key.AssignFrom(UndefinedValue());
}

// Kinds that ds_map_set refuses as keys.
bool IsIllegalSetKey(uint32_t kind) {
    if (kind > VALUE_REF) return true;
    switch (kind) {
    case VALUE_VEC3:
    case VALUE_VEC4:
    case VALUE_VEC44:
    case VALUE_ACCESSOR:
    case VALUE_NULL:
    case VALUE_ITERATOR:
        return true;
    default:
        return false;
    }
}

// Holds the proxy on the collector's protection stack for a scope, when there
// is one.
class ProxyRoot {
public:
    explicit ProxyRoot(DS_GCProxy* proxy) : m_pushed(proxy != nullptr && g_GC.enabled) {
        if (m_pushed) GCPushRoot(proxy);
    }
    ~ProxyRoot() {
        if (m_pushed) GCPopRoots(1);
    }
    ProxyRoot(const ProxyRoot&) = delete;
    ProxyRoot& operator=(const ProxyRoot&) = delete;

private:
    bool m_pushed;
};

} // namespace

// ---------------------------------------------------------------------------
// Entries and key hashes.

void DsMapEntry::SetKey(const RValue* newKey) {
    key.AssignFrom(*newKey);
}

void DsMapEntry::SetValue(const RValue* newValue) {
    value.AssignFrom(*newValue);
}

uint32_t HashDsKey(const RValue* key) {
    switch (key->kind & KIND_MASK) {
    case VALUE_REAL:
        return HashDouble(key->val);
    case VALUE_STRING:
        return CRC32String(RValueGetCString(key));
    case VALUE_ARRAY:
    case VALUE_PTR:
    case VALUE_VEC3:
    case VALUE_OBJECT:
    case VALUE_VEC4:
    case VALUE_VEC44:
    case VALUE_ACCESSOR:
        return CRC32(&key->v64, sizeof(key->v64));
    case VALUE_UNDEFINED:
    case VALUE_UNSET:
        return 0;
    // The other kinds hash as the number they read as, so int32 5, int64 5
    // and the number 5 share a hash. Kinds without a number (null, iterator,
    // unknown kinds) read as 0 here rather than raising from a lookup.
    case VALUE_INT32:
        return HashDouble(static_cast<double>(key->v32));
    case VALUE_INT64:
        return HashDouble(static_cast<double>(key->v64));
    case VALUE_BOOL:
        return HashDouble(key->val);
    case VALUE_REF:
        return HashDouble(static_cast<double>(RefIndex(key)));
    default:
        return HashDouble(0.0);
    }
}

// ---------------------------------------------------------------------------
// Construction.

CDS_Map::CDS_Map() : CDS_Map(kDefaultBuckets) {}

CDS_Map::CDS_Map(int32_t buckets) {
    InitCRC32Table();
    m_table.InitExact(buckets >= 1 ? buckets : kDefaultBuckets);
}

CDS_Map::~CDS_Map() {
    m_clearing = true;
    Clear();
    m_table.Free();
    DetachProxy(&m_proxy);
}

void CDS_Map::InitWithBuckets(int32_t n) {
    FreeAllEntries();
    m_table.InitExact(n >= 1 ? n : kDefaultBuckets);
}

// ---------------------------------------------------------------------------
// Chains.

Node* CDS_Map::FindNode(uint32_t hash, const RValue* key) const {
    const int32_t stored = static_cast<int32_t>(hash);
    for (Node* node = m_table.GetBuckets()[hash & Mask()].first; node != nullptr; node = node->next) {
        if (node->key == stored && SameKey(&EntryOf(node)->key, key)) return node;
    }
    return nullptr;
}

void CDS_Map::FreeAllEntries() {
    m_table.Clear(1, ReleaseEntry);
}

DS_GCProxy* CDS_Map::ProxyFor(const RValue* key, const RValue* value) {
    const RValue* collectable = key != nullptr && IsDsCollectableValue(key) ? key : value;
    if (!IsDsCollectableValue(collectable)) return nullptr;
    DsEnsureProxy(&m_proxy, DS_KIND_MAP, this, collectable);
    return m_proxy;
}

void CDS_Map::AppendEntry(uint32_t hash, const RValue* key, const RValue* value) {
    DsMapEntry* entry = static_cast<DsMapEntry*>(MEMORY_ALLOC_ZERO(sizeof(DsMapEntry)));
    entry->SetKey(key);
    entry->SetValue(value);
    m_table.Insert(static_cast<int32_t>(hash), entry);
}

// ---------------------------------------------------------------------------
// Entry operations.

DsMapEntry* CDS_Map::FindEntry(const RValue* key) const {
    const Node* node = FindNode(HashDsKey(key), key);
    return node != nullptr ? EntryOf(node) : nullptr;
}

bool CDS_Map::Add(const RValue* key, const RValue* value) {
    const uint32_t hash = HashDsKey(key);
    if (FindNode(hash, key) != nullptr) return false;
    ProxyRoot protect(ProxyFor(key, value));
    AppendEntry(hash, key, value);
    return true;
}

void CDS_Map::Set(const RValue* key, const RValue* value, RValue* previous) {
    if (IsIllegalSetKey(key->kind & KIND_MASK)) RaiseRuntimeError("Illegal key type for ds_map");
    ProxyRoot protect(ProxyFor(key, value));
    const uint32_t hash = HashDsKey(key);
    if (Node* node = FindNode(hash, key)) {
        DsMapEntry* entry = EntryOf(node);
        if (previous != nullptr) previous->AssignFrom(entry->value);
        entry->SetKey(key);
        entry->SetValue(value);
        return;
    }
    if (previous != nullptr) previous->AssignFrom(*value);
    AppendEntry(hash, key, value);
}

bool CDS_Map::Replace(const RValue* key, const RValue* value) {
    Node* node = FindNode(HashDsKey(key), key);
    if (node == nullptr) {
        Add(key, value);
        return false;
    }
    ProxyRoot protect(ProxyFor(nullptr, value));
    EntryOf(node)->SetValue(value);
    return true;
}

void CDS_Map::Delete(const RValue* key) {
    Node* node = FindNode(HashDsKey(key), key);
    if (node == nullptr) return;
    DsMapEntry* entry = EntryOf(node);
    m_table.Unlink(node);
    ReleaseEntry(entry);
    MEMORY_FREE(entry);
}

DsMapEntry* CDS_Map::FirstEntry() const {
    const Bucket* buckets = m_table.GetBuckets();
    for (uint32_t b = 0; b <= Mask(); ++b)
        if (buckets[b].first != nullptr) return EntryOf(buckets[b].first);
    return nullptr;
}

DsMapEntry* CDS_Map::LastEntry() const {
    const Bucket* buckets = m_table.GetBuckets();
    for (uint32_t b = Mask() + 1; b-- > 0;)
        if (buckets[b].last != nullptr) return EntryOf(buckets[b].last);
    return nullptr;
}

DsMapEntry* CDS_Map::NextEntry(const RValue* key) const {
    // The first entry in iteration order with the same hash and an equal key
    // is the first such node of its own bucket, so the walk can start there.
    const uint32_t hash = HashDsKey(key);
    const Node* node = FindNode(hash, key);
    if (node == nullptr) return nullptr;
    if (node->next != nullptr) return EntryOf(node->next);
    const Bucket* buckets = m_table.GetBuckets();
    for (uint32_t b = (hash & Mask()) + 1; b <= Mask(); ++b)
        if (buckets[b].first != nullptr) return EntryOf(buckets[b].first);
    return nullptr;
}

DsMapEntry* CDS_Map::PreviousEntry(const RValue* key) const {
    // Keys equal within the precision may hash apart, so this walk compares
    // every entry from the start.
    DsMapEntry* previous = nullptr;
    const Bucket* buckets = m_table.GetBuckets();
    for (uint32_t b = 0; b <= Mask(); ++b) {
        for (const Node* node = buckets[b].first; node != nullptr; node = node->next) {
            DsMapEntry* entry = EntryOf(node);
            if (SameKey(&entry->key, key)) return previous;
            previous = entry;
        }
    }
    return nullptr;
}

void CDS_Map::Copy(const CDS_Map* source) {
    if (source == nullptr || source == this) return;
    FreeAllEntries();
    if (m_proxy == nullptr && source->m_proxy != nullptr) m_proxy = new DS_GCProxy(DS_KIND_MAP, this);
    ProxyRoot protect(m_proxy);
    source->ForEachEntry(
        [this](const DsMapEntry* from) { AppendEntry(HashDsKey(&from->key), &from->key, &from->value); });
}

void CDS_Map::Clear() {
    DsMutexScope lock;
    const bool wasClearing = m_clearing;
    m_clearing = true;
    ForEachEntry([](const DsMapEntry* entry) {
        if ((entry->value.kind & (DS_MARK_MAP | DS_MARK_LIST)) != 0) DsDestroyNestedMarked(&entry->value);
    });
    FreeAllEntries();
    DetachProxy(&m_proxy);
    m_clearing = wasClearing;
}

bool CDS_Map::AddNamedValue(const char* key, double number, const char* text) {
    RValueHolder keyValue;
    SetStringValue(&keyValue, key);
    RValueHolder value;
    if (text != nullptr) {
        SetStringValue(&value, text);
    } else {
        value.val = number;
        value.kind = VALUE_REAL;
    }
    return Add(&keyValue, &value);
}

// ---------------------------------------------------------------------------
// Handle-level helpers.

CDS_Map* GetDsMapByIndex(int32_t index) {
    DsMutexScope lock;
    return g_DsMapTable.Get(index);
}

void DestroyDsMapByIndex(int32_t index) {
    if (GetDsMapByIndex(index) == nullptr) return;
    RValue result;
    result.kind = VALUE_UNDEFINED;
    RValue argument;
    argument.val = static_cast<double>(index);
    argument.kind = VALUE_REAL;
    F_DsMapDestroy(result, nullptr, nullptr, 1, &argument);
    result.ReleaseIfCounted();
}

bool DsMapAddStringKeyed(int32_t mapIndex, const char* key, const RValue& value, bool* added) {
    DsMutexScope lock;
    CDS_Map* map = g_DsMapTable.Get(mapIndex);
    if (map == nullptr) return false;
    RValueHolder keyValue;
    SetStringValue(&keyValue, key);
    const bool isNew = map->Add(&keyValue, &value);
    if (added != nullptr) *added = isNew;
    return true;
}

namespace {

bool AddStringKeyed(int32_t mapIndex, const char* key, const RValue& value) {
    return key != nullptr && DsMapAddStringKeyed(mapIndex, key, value);
}

} // namespace

bool DsMapAddBool(int32_t mapIndex, const char* key, bool value) {
    RValue boolValue;
    boolValue.InitBool(value ? 1 : 0);
    return AddStringKeyed(mapIndex, key, boolValue);
}

bool DsMapAddReal(int32_t mapIndex, const char* key, double value) {
    RValue number;
    number.val = value;
    number.kind = VALUE_REAL;
    return AddStringKeyed(mapIndex, key, number);
}

int32_t CreateDsMapFromPairs(int32_t count, const DsMapPair* pairs) {
    CDS_Map* map = new CDS_Map();
    for (int32_t i = 0; i < count && pairs != nullptr; ++i) {
        if (pairs[i].key == nullptr) continue;
        map->AddNamedValue(pairs[i].key, pairs[i].number, pairs[i].text);
    }
    DsMutexScope lock;
    const int32_t index = AllocDsMapIndex();
    g_DsMapTable.slots[index] = map;
    return index;
}
