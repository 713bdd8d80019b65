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

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

using Node = CChainedHash::Node;
using Bucket = CChainedHash::Bucket;

namespace {

// CRC-32 (reflected 0xEDB88320, start 0xFFFFFFFF, no final inversion: the
// same values as CRC32) read eight bytes at a time: table k gives the CRC
// step of a byte followed by k zero bytes.
struct SlicedCrcTables {
    uint32_t t[8][256];
    constexpr SlicedCrcTables() : t() {
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t value = n;
            for (int bit = 0; bit < 8; ++bit)
                value = (value & 1) ? (value >> 1) ^ 0xEDB88320u : value >> 1;
            t[0][n] = value;
        }
        for (int k = 1; k < 8; ++k)
            for (uint32_t n = 0; n < 256; ++n)
                t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFF];
    }
};
constexpr SlicedCrcTables kCrc;

// The CRC of eight bytes whose little-endian value is `word`, continuing
// from `crc`.
inline uint32_t CrcWord(uint32_t crc, uint64_t word) {
    const uint32_t low = static_cast<uint32_t>(word) ^ crc;
    const uint32_t high = static_cast<uint32_t>(word >> 32);
    return kCrc.t[7][low & 0xFF] ^ kCrc.t[6][(low >> 8) & 0xFF] ^ kCrc.t[5][(low >> 16) & 0xFF] ^
           kCrc.t[4][low >> 24] ^ kCrc.t[3][high & 0xFF] ^ kCrc.t[2][(high >> 8) & 0xFF] ^
           kCrc.t[1][(high >> 16) & 0xFF] ^ kCrc.t[0][high >> 24];
}

uint32_t CrcBytes(const unsigned char* bytes, size_t length) {
    uint32_t crc = 0xFFFFFFFFu;
    for (; length >= 8; bytes += 8, length -= 8) {
        uint64_t word;
        std::memcpy(&word, bytes, sizeof(word));
        crc = CrcWord(crc, word);
    }
    for (; length > 0; ++bytes, --length)
        crc = (crc >> 8) ^ kCrc.t[0][(crc ^ *bytes) & 0xFF];
    return crc;
}

static_assert(std::endian::native == std::endian::little, "CrcWord reads words little-endian");

uint32_t HashBits(uint64_t bits) {
    return CrcWord(0xFFFFFFFFu, bits);
}

uint32_t HashDouble(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return HashBits(bits);
}

// CRC32String of a string value's text.
uint32_t HashText(const RValue* key) {
    const char* text = RValueGetCString(key);
    if (text == nullptr) return 0xFFFFFFFFu;
    return CrcBytes(reinterpret_cast<const unsigned char*>(text), std::strlen(text));
}

// CompareValues with DsPrecision finds the keys equal. Two strings are
// compared here directly (as CompareValues compares them: by their bytes,
// a string without a record reading as the empty text).
bool SameKey(const RValue* stored, const RValue* key) {
    if ((stored->kind & KIND_MASK) == VALUE_STRING && (key->kind & KIND_MASK) == VALUE_STRING &&
        stored->pString != nullptr && key->pString != nullptr) {
        if (stored->pString == key->pString) return true;
        const char* a = stored->pString->text;
        const char* b = key->pString->text;
        return std::strcmp(a != nullptr ? a : "", b != nullptr ? b : "") == 0;
    }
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

// Releases one part of an entry whose record is about to be freed: marks
// are dropped and the value becomes undefined, which releases what it counts
// and tells the collector about a dropped array, struct or accessor. A value
// of any other kind holds nothing, and the record is discarded as it is.
void ReleasePart(RValue* part) {
    if (((1u << (part->kind & 31)) & (MASK_COUNTED | MASK_GC_OBJECT)) == 0) return;
    part->kind &= ~DS_MARK_BITS;
    part->AssignFrom(UndefinedValue());
}

// Releases an entry, value first, then key, before its record is freed.
void ReleaseEntry(DsMapEntry* entry) {
    ReleasePart(&entry->value);
    ReleasePart(&entry->key);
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
        return HashText(key);
    case VALUE_ARRAY:
    case VALUE_PTR:
    case VALUE_VEC3:
    case VALUE_OBJECT:
    case VALUE_VEC4:
    case VALUE_VEC44:
    case VALUE_ACCESSOR:
        return HashBits(static_cast<uint64_t>(key->v64));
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
    if (m_indexBlock != nullptr) MEMORY_FREE(m_indexBlock);
    m_indexBlock = nullptr;
    m_index = nullptr;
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
    // While no two nodes share a hash, a cursor of this hash is the only
    // node the lookup could compare with.
    if (m_cursor != nullptr && m_cursor->key == stored && m_sharedCounts.GetCount() == 0) {
        Node* node = const_cast<Node*>(m_cursor);
        return SameKey(&EntryOf(node)->key, key) ? node : nullptr;
    }
    // The index names the earliest node of this hash in its chain: the chain
    // walk of the table would have compared no key before it. The nodes after
    // it are walked only when other keys share the hash.
    const IndexSlot* slot = IndexFind(hash);
    if (slot == nullptr) return nullptr;
    Node* node = SlotNode(*slot);
    if (SameKey(&EntryOf(node)->key, key)) {
        m_cursor = node;
        return node;
    }
    if ((slot->node & kSharedHash) == 0) return nullptr;
    for (node = node->next; node != nullptr; node = node->next) {
        if (node->key == stored && SameKey(&EntryOf(node)->key, key)) return node;
    }
    return nullptr;
}

void CDS_Map::FreeAllEntries() {
    m_cursor = nullptr;
    IndexClear();
    m_table.DetachAll();
    FreeAllRecords();
    m_mayHoldMarks = false;
}

// ---------------------------------------------------------------------------
// Records: blocks of 8, 16, ... up to 4,096 records, each block's records on
// 64-byte boundaries (one cache line per record).

struct CDS_Map::RecordBlock {
    RecordBlock* next;
    Record* records;
    uint32_t capacity;
};

CDS_Map::Record* CDS_Map::NewRecord() {
    Record* record = m_freeRecords;
    if (record != nullptr) {
        m_freeRecords = RecordOf(record->node.next);
    } else {
        if (m_bump == m_bumpEnd) {
            constexpr uint32_t kFirstBlock = 8;
            constexpr uint32_t kLargestBlock = 4096;
            const uint32_t capacity =
                m_blocks == nullptr ? kFirstBlock : std::min(m_blocks->capacity * 2, kLargestBlock);
            // Room for the header, the records and the step up to a line boundary.
            constexpr uintptr_t kLine = sizeof(Record);
            const uint64_t bytes = sizeof(RecordBlock) + (kLine - 1) + sizeof(Record) * uint64_t{capacity};
            RecordBlock* block = static_cast<RecordBlock*>(MEMORY_ALLOC(bytes));
            const uintptr_t start = reinterpret_cast<uintptr_t>(block + 1);
            block->records = reinterpret_cast<Record*>((start + kLine - 1) & ~(kLine - 1));
            block->capacity = capacity;
            block->next = m_blocks;
            m_blocks = block;
            m_bump = block->records;
            m_bumpEnd = block->records + capacity;
        }
        record = m_bump++;
    }
    std::memset(static_cast<void*>(record), 0, sizeof(Record));
    return record;
}

void CDS_Map::FreeRecord(Record* record) {
    record->node.value = nullptr;
    record->node.next = m_freeRecords != nullptr ? &m_freeRecords->node : nullptr;
    m_freeRecords = record;
}

void CDS_Map::FreeAllRecords() {
    for (RecordBlock* block = m_blocks; block != nullptr;) {
        Record* const end = block == m_blocks ? m_bump : block->records + block->capacity;
        for (Record* record = block->records; record != end; ++record)
            if (record->node.value != nullptr) ReleaseEntry(&record->entry);
        RecordBlock* const next = block->next;
        MEMORY_FREE(block);
        block = next;
    }
    m_blocks = nullptr;
    m_freeRecords = nullptr;
    m_bump = nullptr;
    m_bumpEnd = nullptr;
}

// ---------------------------------------------------------------------------
// The hash index.

namespace {

// The linear map from the upper 32 bits of a double to their share of its
// CRC (the CRC of the double with those bits and a zero lower half is
// kZeroLowCrc XOR this), and its inverse as four byte tables. CRC-32 tells
// apart any two inputs that differ only within 32 consecutive bits, so the
// map is one to one.
constexpr uint32_t UpperShare(uint32_t upper) {
    return kCrc.t[3][upper & 0xFF] ^ kCrc.t[2][(upper >> 8) & 0xFF] ^ kCrc.t[1][(upper >> 16) & 0xFF] ^
           kCrc.t[0][upper >> 24];
}
constexpr uint32_t kZeroLowCrc = kCrc.t[7][0xFF] ^ kCrc.t[6][0xFF] ^ kCrc.t[5][0xFF] ^ kCrc.t[4][0xFF];

struct UpperRecovery {
    uint32_t t[4][256];
    constexpr UpperRecovery() : t() {
        // Gauss-Jordan elimination over GF(2): image[b] becomes bit b and
        // preimage[b] the input that gives it.
        uint32_t image[32] = {};
        uint32_t preimage[32] = {};
        for (int i = 0; i < 32; ++i) {
            image[i] = UpperShare(1u << i);
            preimage[i] = 1u << i;
        }
        for (int bit = 0; bit < 32; ++bit) {
            int row = bit;
            while ((image[row] >> bit & 1) == 0)
                ++row;
            std::swap(image[row], image[bit]);
            std::swap(preimage[row], preimage[bit]);
            for (int other = 0; other < 32; ++other) {
                if (other != bit && (image[other] >> bit & 1) != 0) {
                    image[other] ^= image[bit];
                    preimage[other] ^= preimage[bit];
                }
            }
        }
        for (int k = 0; k < 4; ++k)
            for (uint32_t v = 0; v < 256; ++v)
                for (int bit = 0; bit < 8; ++bit)
                    if ((v >> bit & 1) != 0) t[k][v] ^= preimage[8 * k + bit];
    }
    constexpr uint32_t operator()(uint32_t share) const {
        return t[0][share & 0xFF] ^ t[1][(share >> 8) & 0xFF] ^ t[2][(share >> 16) & 0xFF] ^
               t[3][share >> 24];
    }
};
constexpr UpperRecovery kRecoverUpper;
static_assert(kRecoverUpper(UpperShare(0x40F86A00u)) == 0x40F86A00u, "the recovery inverts the CRC share");

constexpr uint32_t Mix(uint32_t h) {
    return MurmurFinalize32(h);
}

// A 32-bit value of the hash that follows the key's number for the keys whose
// hash is that of a double 1 <= |v| < 2^31 with a zero lower half: its whole
// part plus a scatter of its fraction and sign (0 for a positive whole
// number). Other hashes (strings, other numbers) are scattered whole.
uint32_t OrderedSpread(uint32_t hash) {
    const uint32_t upper = kRecoverUpper(hash ^ kZeroLowCrc);
    const uint32_t exponent = ((upper >> 20) & 0x7FF) - 1023;
    if (exponent > 30) return Mix(upper);
    const uint32_t mantissa = (upper & 0xFFFFF) | 0x100000;
    const uint32_t sign = upper & 0x80000000u;
    if (exponent >= 20) return (mantissa << (exponent - 20)) + Mix(sign);
    const uint32_t fraction = mantissa & ((1u << (20 - exponent)) - 1);
    return (mantissa >> (20 - exponent)) + Mix(fraction | sign);
}

} // namespace

uint32_t CDS_Map::IndexHome(uint32_t hash) const {
    // A store looks its key up first and then adds it: the home of the last
    // hash is kept for the second time.
    if (!m_homeKept || m_homeHash != hash) {
        m_homeHash = hash;
        if (m_orderedHomes) {
            // Runs of four consecutive spread values share one 64-byte line
            // of slots; the runs themselves land at random.
            const uint32_t spread = OrderedSpread(hash);
            m_home = (Mix(spread >> 2) << 2) | (spread & 3);
        } else {
            m_home = Mix(hash);
        }
        m_homeKept = true;
    }
    return m_home;
}

CDS_Map::IndexSlot* CDS_Map::IndexFind(uint32_t hash) const {
    if (m_index == nullptr) return nullptr;
    uint32_t distance = 0;
    for (uint32_t i = IndexHome(hash) & m_indexMask;; i = (i + 1) & m_indexMask, ++distance) {
        IndexSlot& slot = m_index[i];
        if (slot.node == 0 || SlotDistance(slot, i) < distance) return nullptr;
        if (slot.hash == hash) return &slot;
    }
}

void CDS_Map::IndexAdd(uint32_t hash, Node* node) {
    if (m_index == nullptr || (m_indexUsed + 1) * 4 > (m_indexMask + 1) * 3) IndexGrow();
    // One probe finds the hash or the slot where it belongs.
    const uint32_t home = IndexHome(hash);
    uint32_t distance = 0;
    for (uint32_t i = home & m_indexMask;; i = (i + 1) & m_indexMask, ++distance) {
        IndexSlot& slot = m_index[i];
        if (slot.node == 0 || SlotDistance(slot, i) < distance) {
            ++m_indexUsed;
            IndexPlace(IndexSlot{reinterpret_cast<uintptr_t>(node), hash, home}, i, distance);
            return;
        }
        if (slot.hash == hash) {
            // A later node of a hash already present: the slot keeps the
            // earlier one and the count grows.
            const int32_t key = static_cast<int32_t>(hash);
            if ((slot.node & kSharedHash) == 0) {
                if (m_sharedCounts.GetCount() == 0) m_sharedCounts.InitIntInt();
                m_sharedCounts.Insert(key, 2);
                slot.node |= kSharedHash;
            } else {
                ++m_sharedCounts.Find(key)->value;
            }
            return;
        }
    }
}

void CDS_Map::IndexPlace(IndexSlot slot, uint32_t i, uint32_t distance) {
    for (;; i = (i + 1) & m_indexMask, ++distance) {
        IndexSlot& resident = m_index[i];
        if (resident.node == 0) {
            resident = slot;
            return;
        }
        const uint32_t residentDistance = SlotDistance(resident, i);
        if (residentDistance < distance) {
            // The resident is closer to its home: it gives up its slot.
            std::swap(resident, slot);
            distance = residentDistance;
        }
    }
}

void CDS_Map::IndexRemove(const Node* node) {
    if (node == m_cursor) m_cursor = nullptr;
    IndexSlot* slot = IndexFind(static_cast<uint32_t>(node->key));
    if ((slot->node & kSharedHash) != 0) {
        auto* count = m_sharedCounts.Find(node->key);
        if (--count->value == 1) {
            m_sharedCounts.Delete(node->key);
            slot->node &= ~kSharedHash;
        }
        // The next node of this hash is further down the same chain.
        if (SlotNode(*slot) == node) {
            const Node* next = node->next;
            while (next->key != node->key)
                next = next->next;
            slot->node = reinterpret_cast<uintptr_t>(next) | (slot->node & kSharedHash);
        }
        return;
    }
    // Shift the following slots of the run back by one.
    uint32_t hole = static_cast<uint32_t>(slot - m_index);
    for (uint32_t i = (hole + 1) & m_indexMask; m_index[i].node != 0 && SlotDistance(m_index[i], i) != 0;
         i = (i + 1) & m_indexMask) {
        m_index[hole] = m_index[i];
        hole = i;
    }
    m_index[hole].node = 0;
    --m_indexUsed;
}

void CDS_Map::IndexGrow() {
    // 16 slots at first (12 distinct hashes), then doubling.
    const uint32_t oldCount = m_index != nullptr ? m_indexMask + 1 : 0;
    const uint32_t count = oldCount != 0 ? oldCount * 2 : 16;
    IndexSlot* old = m_index;
    void* oldBlock = m_indexBlock;
    // On a 64-byte boundary, so that each run of four home slots is one line.
    constexpr uintptr_t kLine = 64;
    m_indexBlock = MEMORY_ALLOC_ZERO(sizeof(IndexSlot) * static_cast<uint64_t>(count) + kLine - 1);
    m_index =
        reinterpret_cast<IndexSlot*>((reinterpret_cast<uintptr_t>(m_indexBlock) + kLine - 1) & ~(kLine - 1));
    m_indexMask = count - 1;
    // A table too large to stay in the cache switches to the homes that keep
    // runs of numbers together; every slot's home is then computed anew.
    const bool reorder = !m_orderedHomes && count >= kOrderedHomesFrom;
    if (reorder) {
        m_orderedHomes = true;
        m_homeKept = false;
    }
    for (uint32_t j = 0; j < oldCount; ++j) {
        if (old[j].node == 0) continue;
        if (reorder) old[j].home = IndexHome(old[j].hash);
        IndexPlace(old[j], old[j].home & m_indexMask, 0);
    }
    if (oldBlock != nullptr) MEMORY_FREE(oldBlock);
}

void CDS_Map::IndexClear() {
    if (m_sharedCounts.GetCount() != 0) m_sharedCounts.Free();
    if (m_indexUsed == 0) return;
    std::memset(static_cast<void*>(m_index), 0, sizeof(IndexSlot) * (static_cast<size_t>(m_indexMask) + 1));
    m_indexUsed = 0;
}

DS_GCProxy* CDS_Map::ProxyFor(const RValue* key, const RValue* value) {
    const RValue* collectable = key != nullptr && IsDsCollectableValue(key) ? key : value;
    if (!IsDsCollectableValue(collectable)) return nullptr;
    DsEnsureProxy(&m_proxy, DS_KIND_MAP, this, collectable);
    return m_proxy;
}

void CDS_Map::AppendEntry(uint32_t hash, const RValue* key, const RValue* value) {
    Record* record = NewRecord();
    record->entry.SetKey(key);
    record->entry.SetValue(value);
    NoteMarks(value);
    record->node.key = static_cast<int32_t>(hash);
    record->node.value = &record->entry;
    m_table.Link(&record->node);
    IndexAdd(hash, &record->node);
}

// ---------------------------------------------------------------------------
// Entry operations.

const Node* CDS_Map::FindKey(const RValue* key) const {
    // A walk hands back the key it was given: when that is the cursor's own
    // key, bit for bit, of a kind whose equality that settles (a number other
    // than NaN, or the same string record), and no two nodes share a hash,
    // the lookup would hash to the cursor and find it equal.
    if (m_cursor != nullptr && m_sharedCounts.GetCount() == 0) {
        const RValue& stored = EntryOf(m_cursor)->key;
        const uint32_t kind = key->kind & KIND_MASK;
        if (kind == (stored.kind & KIND_MASK)) {
            if (kind == VALUE_REAL && stored.v64 == key->v64 && !std::isnan(key->val)) return m_cursor;
            if (kind == VALUE_STRING && stored.pString == key->pString && key->pString != nullptr)
                return m_cursor;
        }
    }
    return FindNode(HashDsKey(key), key);
}

DsMapEntry* CDS_Map::FindEntry(const RValue* key) const {
    const Node* node = FindKey(key);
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
        NoteMarks(value);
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
    NoteMarks(value);
    return true;
}

void CDS_Map::Delete(const RValue* key) {
    Node* node = FindNode(HashDsKey(key), key);
    if (node == nullptr) return;
    IndexRemove(node);
    m_table.Detach(node);
    ReleaseEntry(EntryOf(node));
    FreeRecord(RecordOf(node));
}

const Node* CDS_Map::Successor(const Node* node) const {
    if (node->next != nullptr) return node->next;
    const Bucket* buckets = m_table.GetBuckets();
    for (uint32_t b = (static_cast<uint32_t>(node->key) & Mask()) + 1; b <= Mask(); ++b)
        if (buckets[b].first != nullptr) return buckets[b].first;
    return nullptr;
}

DsMapEntry* CDS_Map::Visit(const Node* node) const {
    if (node == nullptr) return nullptr;
    m_cursor = node;
    // A walk asks for the next record of the chain while the script works on
    // this one (past a chain's end the next bucket is not looked for here: a
    // sparse table would pay that scan twice).
    if (node->next != nullptr) __builtin_prefetch(node->next);
    return EntryOf(node);
}

DsMapEntry* CDS_Map::FirstEntry() const {
    const Bucket* buckets = m_table.GetBuckets();
    for (uint32_t b = 0; b <= Mask(); ++b)
        if (buckets[b].first != nullptr) return Visit(buckets[b].first);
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
    // is the first such node of its own bucket: the node FindNode gives.
    const Node* node = FindKey(key);
    return node != nullptr ? Visit(Successor(node)) : nullptr;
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
    if (m_mayHoldMarks) {
        ForEachEntry([](const DsMapEntry* entry) {
            if ((entry->value.kind & (DS_MARK_MAP | DS_MARK_LIST)) != 0) DsDestroyNestedMarked(&entry->value);
        });
    }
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
