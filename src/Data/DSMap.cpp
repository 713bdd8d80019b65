// The map container: CRC-32 keyed chained buckets, entry operations,
// iteration, copy, clear and the handle-level helpers used by native code.
#include "Data/DSMap.h"

#include "Core/Codec.h"
#include "Core/Conversion.h"
#include "Core/Error.h"
#include "Core/GC.h"
#include "Core/Operators.h"
#include "Data/DSHandles.h"
#include "Data/DSMemory.h"
#include "Data/DataStructuresBuiltins.h"
#include "Platform/MemoryManager.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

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

// A cheap scatter of 32 bits over all 32 (the high half of the product folded
// onto the low one, which is the part a table index takes).
constexpr uint32_t Mix(uint32_t h) {
    h *= 0x9E3779B1u;
    return h ^ (h >> 16);
}

// A 32-bit value of the hash that follows the key's number for the keys whose
// hash is that of a double 1 <= |v| < 2^31 with a zero lower half: its whole
// part plus a scatter of its fraction and sign (0 for a positive whole
// number). Other hashes (strings, other numbers) are scattered whole.
uint32_t SpreadOfUpper(uint32_t upper) {
    const uint32_t exponent = ((upper >> 20) & 0x7FF) - 1023;
    if (exponent > 30) return Mix(upper);
    const uint32_t mantissa = (upper & 0xFFFFF) | 0x100000;
    const uint32_t sign = upper & 0x80000000u;
    if (exponent >= 20) return (mantissa << (exponent - 20)) + Mix(sign);
    const uint32_t fraction = mantissa & ((1u << (20 - exponent)) - 1);
    return (mantissa >> (20 - exponent)) + Mix(fraction | sign);
}

// Runs of four consecutive spread values share half a 64-byte line of
// slots; the runs themselves land at random. (Longer runs save misses but
// make longer probes: a run that meets another moves on whole.)
constexpr uint32_t kRunShift = 2;
constexpr uint32_t kRunMask = (1u << kRunShift) - 1;
// How many values ahead a run of consecutive lookups loads slots.
constexpr uint32_t kLead = 8;
uint32_t OrderedHome(uint32_t spread) {
    return (Mix(spread >> kRunShift) << kRunShift) | (spread & kRunMask);
}

uint32_t HashBits(uint64_t bits) {
    // Eight bytes whose lower four are zero (whole numbers below 2^21, halves
    // and quarters ...): the lower half's share is a constant.
    if (static_cast<uint32_t>(bits) == 0) return kZeroLowCrc ^ UpperShare(static_cast<uint32_t>(bits >> 32));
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

// SameKey for keys that are not both numbers. Two strings are compared here
// directly (as CompareValues compares them: by their bytes, a string without
// a record reading as the empty text).
[[gnu::noinline]] bool SameKeyOtherKinds(const RValue* stored, const RValue* key) {
    if ((stored->kind & KIND_MASK) == VALUE_STRING && (key->kind & KIND_MASK) == VALUE_STRING &&
        stored->pString != nullptr && key->pString != nullptr) {
        if (stored->pString == key->pString) return true;
        const char* a = stored->pString->text;
        const char* b = key->pString->text;
        return std::strcmp(a != nullptr ? a : "", b != nullptr ? b : "") == 0;
    }
    return CompareValues(stored, key, DsPrecision, false) == 0;
}

// CompareValues with DsPrecision finds the keys equal; two numbers (the
// usual keys) inline.
inline bool SameKey(const RValue* stored, const RValue* key) {
    if ((stored->kind & KIND_MASK) == VALUE_REAL && (key->kind & KIND_MASK) == VALUE_REAL)
        return CompareValues(stored, key, DsPrecision, false) == 0;
    return SameKeyOtherKinds(stored, key);
}

const RValue& UndefinedValue() {
    static RValue undefined = [] {
        RValue value;
        value.kind = VALUE_UNDEFINED;
        return value;
    }();
    return undefined;
}

// Fills a part of a new entry, which holds nothing yet, with a copy of the
// value: the whole kind word, flags and payload, a counted payload shared
// by the store rule.
inline void ConstructPart(RValue* part, const RValue* value) {
    if (((1u << (value->kind & 31)) & MASK_COUNTED) == 0) {
        part->v64 = value->v64;
        part->flags = value->flags;
        part->kind = value->kind;
        return;
    }
    part->v64 = 0;
    part->flags = 0;
    part->kind = VALUE_REAL;
    part->AssignFrom(*value);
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

namespace {

// HashDsKey with the usual key, a number, inline.
inline uint32_t KeyHash(const RValue* key) {
    return (key->kind & KIND_MASK) == VALUE_REAL ? HashDouble(key->val) : HashDsKey(key);
}

} // namespace

// ---------------------------------------------------------------------------
// Construction.

CDS_Map::CDS_Map() : CDS_Map(kDefaultBuckets) {}

CDS_Map::CDS_Map(int32_t buckets) {
    InitCRC32Table();
    InitBuckets(buckets >= 1 ? buckets : kDefaultBuckets);
}

CDS_Map::~CDS_Map() {
    // Stays set: a cycle of marks must not reach a dying map.
    m_clearing = true;
    ClearEntries(true);
    if (m_buckets != nullptr) MEMORY_FREE(m_buckets);
    m_buckets = nullptr;
}

void CDS_Map::InitBuckets(int32_t n) {
    Bucket* buckets = static_cast<Bucket*>(MEMORY_ALLOC_ZERO(sizeof(Bucket) * static_cast<uint64_t>(n)));
    if (m_buckets != nullptr) MEMORY_FREE(m_buckets);
    m_buckets = buckets;
    m_mask = static_cast<uint32_t>(n) - 1;
}

void CDS_Map::InitWithBuckets(int32_t n) {
    FreeAllEntries(false);
    InitBuckets(n >= 1 ? n : kDefaultBuckets);
}

// ---------------------------------------------------------------------------
// Chains.

void CDS_Map::Link(Record* record) {
    Bucket& bucket = m_buckets[record->hash & m_mask];
    Record* last = Ref(bucket.last);
    record->prev = last;
    record->next = nullptr;
    if (last != nullptr)
        last->next = record;
    else
        bucket.first = RefOf(record);
    bucket.last = RefOf(record);
    ++bucket.length;
    if (Record* lag = Ref(bucket.lag)) {
        lag->ahead = RefOf(record);
        bucket.lag = RefOf(lag->next);
    } else if (bucket.length >= kAhead) {
        // The chain has just grown to kAhead records (or lost its lag to
        // deletions): the lag is the record kAhead - 1 before this one.
        const Record* back = record;
        for (uint32_t i = 1; i < kAhead && back != nullptr; ++i)
            back = back->prev;
        bucket.lag = RefOf(back);
    }
    ++m_count;
}

void CDS_Map::Unlink(Record* record) {
    Bucket& bucket = m_buckets[record->hash & m_mask];
    if (record->prev != nullptr)
        record->prev->next = record->next;
    else
        bucket.first = RefOf(record->next);
    if (record->next != nullptr)
        record->next->prev = record->prev;
    else
        bucket.last = RefOf(record->prev);
    --bucket.length;
    // The lag stays a record of the chain; a short chain has none.
    if (bucket.lag == RefOf(record)) bucket.lag = RefOf(record->next);
    if (bucket.length < kAhead) bucket.lag = 0;
    --m_count;
}

bool CDS_Map::CursorHashIsAlone() const {
    return m_sharedCounts.GetCount() == 0 ||
           m_sharedCounts.Find(static_cast<int32_t>(m_cursor->hash)) == nullptr;
}

CDS_Map::Record* CDS_Map::FindNode(uint32_t hash, const RValue* key) const {
    // When no other record shares its hash, a cursor of this hash is the
    // only record the lookup could compare with.
    if (m_cursor != nullptr && m_cursor->hash == hash && CursorHashIsAlone())
        return SameKey(&m_cursor->entry.key, key) ? m_cursor : nullptr;
    // The index names the earliest record of this hash in its chain: the
    // chain walk would have compared no key before it. The records after it
    // are walked only when other keys share the hash.
    const uint32_t i = IndexFind(hash, key);
    if (i == kNoSlot) return nullptr;
    const IndexSlot& slot = SlotAt(i);
    Record* record = SlotRecord(slot);
    if (SameKey(&record->entry.key, key)) {
        m_cursor = record;
        return record;
    }
    if ((slot.ref & kSharedHash) == 0) return nullptr;
    for (record = record->next; record != nullptr; record = record->next) {
        if (record->hash == hash && SameKey(&record->entry.key, key)) return record;
    }
    return nullptr;
}

void CDS_Map::FreeAllEntries(bool releaseIndex) {
    m_cursor = nullptr;
    if (m_sharedCounts.GetCount() != 0) m_sharedCounts.Free();
    if (m_pieces != nullptr) {
        const uint32_t slots = m_indexMask + 1;
        if (releaseIndex) {
            FreeIndex(m_pieces, slots);
            m_pieces = nullptr;
            m_onePiece = nullptr;
            m_indexMask = 0;
            m_orderedHomes = false;
            m_homeKept = false;
        } else if (m_indexUsed != 0) {
            const uint32_t pieceSlots = std::min(slots, kPieceSlots);
            for (uint32_t p = 0; p < slots / pieceSlots; ++p)
                std::memset(static_cast<void*>(m_pieces[p]), 0, sizeof(IndexSlot) * pieceSlots);
        }
        m_indexUsed = 0;
    }
    if (m_buckets != nullptr)
        std::memset(static_cast<void*>(m_buckets), 0, sizeof(Bucket) * (static_cast<size_t>(m_mask) + 1));
    m_count = 0;
    FreeAllRecords();
    m_mayHoldMarks = false;
    m_mayHoldPayloads = false;
}

// ---------------------------------------------------------------------------
// Records: blocks of 8, 16, 32, 64 and 128 records, then of 256 (16 KB).

namespace {

// A block of that many records on a 64-byte boundary; the full blocks are
// the ones the data structures keep between uses.
void* AllocRecordBlock(uint32_t capacity) {
    const uint64_t bytes = uint64_t{64} * capacity;
    if (bytes == ds_memory::kBlockBytes) return ds_memory::TakeBlock();
    void* block = MemoryManager::AllocateAligned(bytes, 64, __FILE__, __LINE__);
    return block != nullptr ? block : MEMORY_ALLOC(bytes);
}

void FreeRecordBlock(void* block, uint32_t capacity) {
    if (uint64_t{64} * capacity == ds_memory::kBlockBytes)
        ds_memory::GiveBlock(block);
    else
        MEMORY_FREE(block);
}

// An index piece: zero-filled slots.
void* AllocPiece(uint64_t bytes) {
    if (bytes != ds_memory::kBlockBytes) return MEMORY_ALLOC_ZERO(bytes);
    return std::memset(ds_memory::TakeBlock(), 0, bytes);
}

void FreePiece(void* piece, uint64_t bytes) {
    if (bytes == ds_memory::kBlockBytes)
        ds_memory::GiveBlock(piece);
    else
        MEMORY_FREE(piece);
}

} // namespace

void CDS_Map::NoteStored(const RValue* value) {
    if ((value->kind & (DS_MARK_MAP | DS_MARK_LIST)) != 0) m_mayHoldMarks = true;
    if (((1u << (value->kind & 31)) & (MASK_COUNTED | MASK_GC_OBJECT)) != 0) m_mayHoldPayloads = true;
}

CDS_Map::Record* CDS_Map::NewRecord() {
    Record* record = m_freeRecords;
    if (record != nullptr) {
        m_freeRecords = record->next;
    } else {
        if (m_bump == m_bumpEnd) {
            const uint32_t block = m_blockCount;
            if (block == m_blockTableSize) {
                const uint32_t size = block == 0 ? 8 : block * 2;
                const uint64_t bytes = sizeof(Record*) * uint64_t{size};
                // The table stays as it was; the entry is not made.
                if (!MEMORY_GROW(m_blocks, bytes)) return nullptr;
                m_blockTableSize = size;
            }
            const uint32_t capacity = BlockCapacity(block);
            auto* records = static_cast<Record*>(AllocRecordBlock(capacity));
            if (records == nullptr) return nullptr;
            m_blocks[block] = records;
            m_blockCount = block + 1;
            m_bump = block << kBlockShift;
            m_bumpEnd = m_bump + capacity;
        }
        record = RecordAt(m_bump);
        record->number = m_bump++;
    }
    return record;
}

void CDS_Map::FreeRecord(Record* record) {
    record->live = 0;
    record->next = m_freeRecords;
    m_freeRecords = record;
}

void CDS_Map::FreeAllRecords() {
    for (uint32_t block = 0; block < m_blockCount; ++block) {
        Record* const records = m_blocks[block];
        if (m_mayHoldPayloads) {
            const uint32_t used =
                block + 1 == m_blockCount ? m_bump - (block << kBlockShift) : BlockCapacity(block);
            for (uint32_t i = 0; i < used; ++i)
                if (records[i].live != 0) ReleaseEntry(&records[i].entry);
        }
        FreeRecordBlock(records, BlockCapacity(block));
    }
    if (m_blocks != nullptr) MEMORY_FREE(m_blocks);
    m_blocks = nullptr;
    m_blockCount = 0;
    m_blockTableSize = 0;
    m_bump = 0;
    m_bumpEnd = 0;
    m_freeRecords = nullptr;
}

// ---------------------------------------------------------------------------
// The hash index.

uint32_t CDS_Map::SlotHome(const IndexSlot& slot) const {
    return m_orderedHomes ? slot.key : Mix(slot.key);
}

uint32_t CDS_Map::IndexHome(uint32_t hash, const RValue* key) const {
    // A store looks its key up first and then adds it: the home of the last
    // hash is kept for the second time.
    if (m_homeKept && m_homeHash == hash) return m_home;
    m_homeHash = hash;
    m_homeKept = true;
    if (!m_orderedHomes) return m_home = Mix(hash);
    // A number whose lower half is zero hashed from its upper half, which
    // is what the CRC would give back.
    const bool number =
        key != nullptr && (key->kind & KIND_MASK) == VALUE_REAL && static_cast<uint32_t>(key->v64) == 0;
    const uint32_t spread =
        SpreadOfUpper(number ? static_cast<uint32_t>(key->v64 >> 32) : kRecoverUpper(hash ^ kZeroLowCrc));
    // Entering a run after its predecessor's last value: the slots of the
    // value kLead places on (and the line after them, where a crowded run
    // spills) are loaded while these are used.
    if ((spread & kRunMask) == 0 && spread == m_lastSpread + 1) {
        const uint32_t next = OrderedHome(spread + kLead) & m_indexMask;
        __builtin_prefetch(&SlotAt(next));
        __builtin_prefetch(&SlotAt((next + 8) & m_indexMask));
    }
    m_lastSpread = spread;
    return m_home = OrderedHome(spread);
}

uint32_t CDS_Map::IndexFind(uint32_t hash, const RValue* key) const {
    if (m_pieces == nullptr) return kNoSlot;
    const uint32_t home = IndexHome(hash, key);
    for (uint32_t i = home & m_indexMask;; i = (i + 1) & m_indexMask) {
        const IndexSlot& slot = SlotAt(i);
        if (slot.ref == 0) return kNoSlot;
        if (SlotIsFor(slot, hash, home)) return i;
    }
}

void CDS_Map::IndexAdd(uint32_t hash, const Record* record) {
    // One probe finds the hash or the empty slot where it belongs.
    const uint32_t home = IndexHome(hash, &record->entry.key);
    for (uint32_t i = home & m_indexMask;; i = (i + 1) & m_indexMask) {
        IndexSlot& slot = SlotAt(i);
        if (slot.ref == 0) {
            slot.key = m_orderedHomes ? home : hash;
            slot.ref = record->number + 1;
            ++m_indexUsed;
            return;
        }
        if (SlotIsFor(slot, hash, home)) {
            // A later record of a hash already present: the slot keeps the
            // earlier one and the count grows.
            const int32_t key = static_cast<int32_t>(hash);
            if ((slot.ref & kSharedHash) == 0) {
                if (m_sharedCounts.GetCount() == 0) m_sharedCounts.InitIntInt();
                m_sharedCounts.Insert(key, 2);
                slot.ref |= kSharedHash;
            } else {
                ++m_sharedCounts.Find(key)->value;
            }
            return;
        }
    }
}

void CDS_Map::IndexRemove(const Record* record) {
    if (record == m_cursor) m_cursor = nullptr;
    uint32_t hole = IndexFind(record->hash, &record->entry.key);
    IndexSlot& slot = SlotAt(hole);
    if ((slot.ref & kSharedHash) != 0) {
        const int32_t key = static_cast<int32_t>(record->hash);
        auto* count = m_sharedCounts.Find(key);
        if (--count->value == 1) {
            m_sharedCounts.Delete(key);
            slot.ref &= ~kSharedHash;
        }
        // The next record of this hash is further down the same chain.
        if (SlotRecord(slot) == record) {
            const Record* next = record->next;
            while (next->hash != record->hash)
                next = next->next;
            slot.ref = (next->number + 1) | (slot.ref & kSharedHash);
        }
        return;
    }
    // Backward shift: a later slot of the run moves into the hole unless its
    // home lies cyclically after the hole, up to its own position.
    for (uint32_t i = (hole + 1) & m_indexMask;; i = (i + 1) & m_indexMask) {
        IndexSlot& later = SlotAt(i);
        if (later.ref == 0) break;
        const uint32_t home = SlotHome(later) & m_indexMask;
        const bool stays = hole <= i ? (home > hole && home <= i) : (home > hole || home <= i);
        if (stays) continue;
        SlotAt(hole) = later;
        hole = i;
    }
    SlotAt(hole).ref = 0;
    --m_indexUsed;
}

void CDS_Map::FreeIndex(IndexSlot** pieces, uint32_t slots) {
    if (slots <= kPieceSlots) {
        FreePiece(pieces[0], sizeof(IndexSlot) * uint64_t{slots});
        return;
    }
    for (uint32_t p = 0; p < slots / kPieceSlots; ++p)
        FreePiece(pieces[p], sizeof(IndexSlot) * uint64_t{kPieceSlots});
    MEMORY_FREE(pieces);
}

void CDS_Map::IndexGrow() {
    // 16 slots at first (8 distinct hashes), then doubling.
    const uint32_t oldSlots = m_pieces != nullptr ? m_indexMask + 1 : 0;
    const uint32_t slots = oldSlots != 0 ? oldSlots * 2 : 16;
    IndexSlot** const oldPieces = m_pieces;
    IndexSlot* const oldOnePiece = m_onePiece;
    IndexSlot** pieces;
    if (slots <= kPieceSlots) {
        m_onePiece = static_cast<IndexSlot*>(AllocPiece(sizeof(IndexSlot) * uint64_t{slots}));
        pieces = &m_onePiece;
    } else {
        const uint32_t count = slots / kPieceSlots;
        pieces = static_cast<IndexSlot**>(MEMORY_ALLOC(sizeof(IndexSlot*) * uint64_t{count}));
        for (uint32_t p = 0; p < count; ++p)
            pieces[p] = static_cast<IndexSlot*>(AllocPiece(sizeof(IndexSlot) * uint64_t{kPieceSlots}));
        // Only now, when no allocation can fail any more, is the old index
        // let go of.
        m_onePiece = nullptr;
    }
    // The old pieces are read through their own table while the new one is
    // filled.
    IndexSlot* oneOld = oldOnePiece;
    IndexSlot** const readPieces = oldPieces == &m_onePiece ? &oneOld : oldPieces;
    m_pieces = pieces;
    m_indexMask = slots - 1;
    // A table too large to stay in the cache takes the homes that keep runs
    // of numbers together: the slots' hashes become their homes.
    const bool reorder = !m_orderedHomes && slots >= kOrderedHomesFrom;
    if (reorder) {
        m_orderedHomes = true;
        m_homeKept = false;
    }
    for (uint32_t j = 0; j < oldSlots; ++j) {
        IndexSlot old = readPieces[j >> kPieceShift][j & kPieceMask];
        if (old.ref == 0) continue;
        if (reorder) old.key = OrderedHome(SpreadOfUpper(kRecoverUpper(old.key ^ kZeroLowCrc)));
        uint32_t i = SlotHome(old) & m_indexMask;
        while (SlotAt(i).ref != 0)
            i = (i + 1) & m_indexMask;
        SlotAt(i) = old;
    }
    if (readPieces != nullptr) FreeIndex(readPieces, oldSlots);
}

DS_GCProxy* CDS_Map::ProxyFor(const RValue* key, const RValue* value) {
    const RValue* collectable = key != nullptr && IsDsCollectableValue(key) ? key : value;
    if (!IsDsCollectableValue(collectable)) return nullptr;
    DsEnsureProxy(&m_proxy, DS_KIND_MAP, this, collectable);
    return m_proxy;
}

void CDS_Map::AppendEntry(uint32_t hash, const RValue* key, const RValue* value) {
    // Every field is written, none read first: a new record's line is
    // usually not loaded yet, and reading back what was just stored there
    // would wait for it.
    // The index grows before the record is made: when memory runs out in
    // either step, the map is left as it was.
    if (m_pieces == nullptr || (m_indexUsed + 1) * 2 > m_indexMask + 1) IndexGrow();
    Record* record = NewRecord();
    if (record == nullptr) [[unlikely]]
        return;
    record->hash = hash;
    record->live = 1;
    record->ahead = 0;
    ConstructPart(&record->entry.key, key);
    ConstructPart(&record->entry.value, value);
    NoteStored(key);
    NoteStored(value);
    Link(record);
    IndexAdd(hash, record);
}

// ---------------------------------------------------------------------------
// Entry operations.

CDS_Map::Record* CDS_Map::FindKey(const RValue* key) const {
    // A walk hands back the key it was given: when that is the cursor's own
    // key, bit for bit, of a kind whose equality that settles (a number other
    // than NaN, or the same string record), and no other record shares the
    // cursor's hash, the lookup would hash to the cursor and find it equal.
    if (m_cursor != nullptr) {
        const RValue& stored = m_cursor->entry.key;
        const uint32_t kind = key->kind & KIND_MASK;
        if (kind == (stored.kind & KIND_MASK)) {
            const bool same = kind == VALUE_REAL ? stored.v64 == key->v64 && !std::isnan(key->val)
                              : kind == VALUE_STRING
                                  ? stored.pString == key->pString && key->pString != nullptr
                                  : false;
            if (same && CursorHashIsAlone()) return m_cursor;
        }
    }
    return FindNode(KeyHash(key), key);
}

DsMapEntry* CDS_Map::FindEntry(const RValue* key) const {
    Record* record = FindKey(key);
    return record != nullptr ? &record->entry : nullptr;
}

bool CDS_Map::Add(const RValue* key, const RValue* value) {
    const uint32_t hash = KeyHash(key);
    if (FindNode(hash, key) != nullptr) return false;
    ProxyRoot protect(ProxyFor(key, value));
    AppendEntry(hash, key, value);
    return true;
}

void CDS_Map::Set(const RValue* key, const RValue* value, RValue* previous) {
    if (IsIllegalSetKey(key->kind & KIND_MASK)) RaiseRuntimeError("Illegal key type for ds_map");
    ProxyRoot protect(ProxyFor(key, value));
    const uint32_t hash = KeyHash(key);
    if (Record* record = FindNode(hash, key)) {
        DsMapEntry* entry = &record->entry;
        if (previous != nullptr) previous->AssignFrom(entry->value);
        entry->SetKey(key);
        entry->SetValue(value);
        NoteStored(key);
        NoteStored(value);
        return;
    }
    if (previous != nullptr) previous->AssignFrom(*value);
    AppendEntry(hash, key, value);
}

bool CDS_Map::Replace(const RValue* key, const RValue* value) {
    Record* record = FindNode(KeyHash(key), key);
    if (record == nullptr) {
        Add(key, value);
        return false;
    }
    ProxyRoot protect(ProxyFor(nullptr, value));
    record->entry.SetValue(value);
    NoteStored(value);
    return true;
}

void CDS_Map::Delete(const RValue* key) {
    Record* record = FindNode(KeyHash(key), key);
    if (record == nullptr) return;
    IndexRemove(record);
    Unlink(record);
    ReleaseEntry(&record->entry);
    FreeRecord(record);
}

CDS_Map::Record* CDS_Map::Successor(const Record* record) const {
    if (record->next != nullptr) return record->next;
    for (uint32_t b = (record->hash & m_mask) + 1; b <= m_mask; ++b)
        if (m_buckets[b].first != 0) return Ref(m_buckets[b].first);
    return nullptr;
}

DsMapEntry* CDS_Map::Visit(Record* record) const {
    if (record == nullptr) return nullptr;
    m_cursor = record;
    // A walk asks for the next records of the chain while the script works
    // on this one: the next and the one kAhead places on, so that each is
    // loaded kAhead steps before it is visited (past a chain's end the next
    // bucket is not looked for here: a sparse table would pay that scan
    // twice).
    if (record->next != nullptr) __builtin_prefetch(record->next);
    if (record->ahead != 0) __builtin_prefetch(RecordAt(record->ahead - 1));
    return &record->entry;
}

DsMapEntry* CDS_Map::FirstEntry() const {
    for (uint32_t b = 0; b <= m_mask; ++b)
        if (m_buckets[b].first != 0) return Visit(Ref(m_buckets[b].first));
    return nullptr;
}

DsMapEntry* CDS_Map::LastEntry() const {
    for (uint32_t b = m_mask + 1; b-- > 0;)
        if (m_buckets[b].last != 0) return &Ref(m_buckets[b].last)->entry;
    return nullptr;
}

DsMapEntry* CDS_Map::NextEntry(const RValue* key) const {
    // The first entry in iteration order with the same hash and an equal key
    // is the first such record of its own bucket: the record FindNode gives.
    const Record* record = FindKey(key);
    return record != nullptr ? Visit(Successor(record)) : nullptr;
}

DsMapEntry* CDS_Map::PreviousEntry(const RValue* key) const {
    // Keys equal within the precision may hash apart, so this walk compares
    // every entry from the start.
    DsMapEntry* previous = nullptr;
    for (uint32_t b = 0; b <= m_mask; ++b) {
        for (Record* record = Ref(m_buckets[b].first); record != nullptr; record = record->next) {
            if (SameKey(&record->entry.key, key)) return previous;
            previous = &record->entry;
        }
    }
    return nullptr;
}

void CDS_Map::Copy(const CDS_Map* source) {
    if (source == nullptr || source == this) return;
    FreeAllEntries(false);
    if (m_proxy == nullptr && source->m_proxy != nullptr) m_proxy = new DS_GCProxy(DS_KIND_MAP, this);
    ProxyRoot protect(m_proxy);
    // A record's hash is the key's: the copy takes it rather than hashing
    // the key again.
    for (uint32_t b = 0; b <= source->m_mask; ++b)
        for (const Record* from = source->Ref(source->m_buckets[b].first); from != nullptr; from = from->next)
            AppendEntry(from->hash, &from->entry.key, &from->entry.value);
}

void CDS_Map::Clear() {
    ClearEntries(false);
}

void CDS_Map::ClearEntries(bool releaseIndex) {
    DsMutexScope lock;
    const bool wasClearing = m_clearing;
    m_clearing = true;
    if (m_mayHoldMarks) {
        ForEachEntry([](const DsMapEntry* entry) {
            if ((entry->value.kind & (DS_MARK_MAP | DS_MARK_LIST)) != 0) DsDestroyNestedMarked(&entry->value);
        });
    }
    FreeAllEntries(releaseIndex);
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
