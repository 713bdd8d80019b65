// The map container behind ds_map: an unordered dictionary from script values
// to script values in a fixed-size chained hash table keyed by a CRC-32 of
// the key.
//
// Two keys are the same key when their hashes agree and CompareValues with
// DsPrecision finds them equal. Numbers hash by the bits of their double, so
// int32 5, int64 5 and the number 5 are one key while 0 and -0 are two.
// Iteration (find first/next, write, copy, clear, collector marking) visits
// buckets 0 to mask in turn and each bucket's chain in insertion order. The
// table never grows or rehashes.
//
// Beside the chains the map keeps a second index: an open-addressing table
// keyed by the full 32-bit key hash that names the first record of that hash
// in its chain and says whether other records share the hash. A lookup goes
// straight to that record and walks on along its chain only when several
// keys share the hash, so find, set, delete and find-next cost O(1) at any
// size, while the chains alone decide the iteration order. Invariant: for
// every hash h held by a record, the index has exactly one slot for h,
// naming the earliest record of h in bucket (h AND mask); the number of
// records sharing a hash is kept aside for the few hashes that have more
// than one.
//
// Each chain node and its entry share one 64-byte record. Records are cut
// from blocks the map owns: 8, 16, ... 128 records at first, then blocks of
// 256 (16 KB), which a destroyed or cleared map hands on to the next one
// (DSMemory.h) instead of returning their pages to the system. A record is
// named by its number (block << 8 | place), so that an index slot is 8
// bytes: the hash or its home (below) and the record number. Each record
// also names the record that was linked kAhead places after it in its
// chain, so that a walk loads records well before it reaches them.
//
// The index is a linear-probing table of at most half load, with backward
// shift deletion, in 16 KB pieces once it is larger than one. A slot's home
// is a function of the key hash alone, so that every record of one hash
// meets at one slot. An index small enough to stay in the cache (below
// 32,768 slots) scatters the hash plainly. A larger one first recovers the
// double's upper 32 bits from the CRC (the CRC of a double whose lower 32
// bits are zero is an invertible function of the upper ones; a number key
// gives them directly), so that small whole and half numbers keep their
// order: runs of four consecutive values share a cache line of slots, the
// runs being spread at random, and a lookup of consecutive numbers loads the
// slots of the numbers eight on early. The slots of such an index keep the
// home rather than the hash (the record has the hash), so growth and
// deletion move them without making homes again.
//
// Clear, and the handle-level helpers that say so, hold "DsMutex"; everything
// else runs on the main thread under the caller's lock.
#pragma once

#include "Core/RValue.h"
#include "Data/DSContainers.h"
#include "Platform/Hash.h"
#include "Platform/MemoryManager.h"

#include <cstdint>

// One key/value pair, owned by its table node.
struct DsMapEntry {
    RValue key;
    RValue value;

    // Release the old key / value, then copy the kind word, flags and payload
    // (counted payloads shared with the write barrier).
    void SetKey(const RValue* newKey);
    void SetValue(const RValue* newValue);
};
static_assert(sizeof(DsMapEntry) == 32, "map entries are 32-byte key/value records");

// The key hash: CRC-32 of the double for numbers and of every kind read as a
// number (int32, int64, bool, null, iterator, reference), CRC32String of the
// text for strings, CRC-32 of the 8 payload bytes for arrays, pointers,
// vectors, structs and accessors, 0 for undefined and unset.
uint32_t HashDsKey(const RValue* key);

class CDS_Map : public MemoryManaged {
public:
    static constexpr int32_t kDefaultBuckets = 256;

    // 256 buckets, empty, stamp 0, no proxy.
    CDS_Map();
    // The same with the buckets of InitWithBuckets(n), allocated before the
    // map exists (nothing is left behind when the allocation raises).
    explicit CDS_Map(int32_t buckets);
    // Clears (nested marks honoured), frees the table and detaches the proxy.
    ~CDS_Map();
    CDS_Map(const CDS_Map&) = delete;
    CDS_Map& operator=(const CDS_Map&) = delete;

    // Replaces the (empty) table by one of n buckets, bucket index = hash AND
    // (n - 1). A count below 1 gives the default 256 buckets.
    void InitWithBuckets(int32_t n);

    // False when the key exists (nothing changes); else appends a new entry
    // with copies of key and value.
    bool Add(const RValue* key, const RValue* value);
    // Raises "Illegal key type for ds_map" for vec3, vec4, vec44, accessor,
    // null, iterator and kinds above 15. An existing key's entry takes the
    // given key and value; otherwise a new entry is appended. previous, when
    // given, receives the old value (existing key) or the new one.
    void Set(const RValue* key, const RValue* value, RValue* previous = nullptr);
    // Present: the value is assigned (the stored key stays), true. Absent:
    // Add, false.
    bool Replace(const RValue* key, const RValue* value);
    // Removes the entry (key and value released); a nested mark on the value
    // does not destroy the structure. Absent: nothing.
    void Delete(const RValue* key);
    DsMapEntry* FindEntry(const RValue* key) const;
    bool Exists(const RValue* key) const { return FindEntry(key) != nullptr; }
    int32_t GetCount() const { return m_count; }
    bool Empty() const { return m_count == 0; }

    DsMapEntry* FirstEntry() const;
    DsMapEntry* LastEntry() const;
    // The entry after the first one whose key is the same key; null when the
    // key is absent or last.
    DsMapEntry* NextEntry(const RValue* key) const;
    // The entry before the first one whose key compares equal; null when the
    // key is absent or first.
    DsMapEntry* PreviousEntry(const RValue* key) const;

    // The map's entries are replaced by copies of the source's (whole kind
    // words, so marks travel; no nested destruction). Null or self: nothing.
    void Copy(const CDS_Map* source);
    // Under "DsMutex": destroys structures named by marked values (never by
    // keys), releases every entry and detaches the proxy. The buckets stay.
    void Clear();

    // Add with a string key and a string value when `text` is given, else the
    // number.
    bool AddNamedValue(const char* key, double number, const char* text = nullptr);

    // Text form: Clear, then fill from a hex text (markers 401 to 403) or the
    // older "F:K:V," text. False for a null or too short text or a wrong
    // marker (the map stays empty) and for a malformed text.
    bool Read(const char* text);
    // A new hex text owned by the caller (free with the memory manager).
    void Write(char** text) const;

    // Visits every entry in iteration order.
    template <typename F>
    void ForEachEntry(F&& f) const {
        if (m_buckets == nullptr) return;
        for (uint32_t b = 0; b <= m_mask; ++b)
            for (Record* record = Ref(m_buckets[b].first); record != nullptr; record = record->next)
                f(&record->entry);
    }

    int32_t GetBucketCount() const { return static_cast<int32_t>(m_mask) + 1; }

    int32_t m_destroyStamp = 0;
    DS_GCProxy* m_proxy = nullptr;
    // Set while the map is being cleared or destroyed, so that a cycle of
    // nested marks never reaches it a second time.
    bool m_clearing = false;

private:
    // A chain node and its entry. `number` is the record's own name (its
    // references elsewhere are number + 1, 0 standing for none); `live` is
    // set while the record holds an entry; `ahead` refers to the record that
    // came kAhead places later in the chain when that one was linked (only a
    // hint for loading it early: it may have gone since).
    struct Record {
        Record* prev;
        Record* next;
        uint32_t hash;
        uint32_t number;
        uint32_t live;
        uint32_t ahead;
        DsMapEntry entry;
    };
    static_assert(sizeof(Record) == 64, "a map record is one cache line");
    // A chain: its first and last records, the record that the next one
    // linked will be kAhead places after (its `ahead` is set then), and the
    // chain's length.
    struct Bucket {
        uint32_t first;
        uint32_t last;
        uint32_t lag;
        uint32_t length;
    };
    static constexpr uint32_t kAhead = 4;
    // One slot of the hash index: empty while `ref` is 0, else the record
    // number + 1, with kSharedHash set when more than one record has this
    // hash (their number is then kept in m_sharedCounts). `key` is the hash
    // while homes are a plain scatter of it, and the home once homes keep
    // runs of numbers together (costly to make; the record holds the hash
    // then), so that growth and deletion move slots without hashing again.
    struct IndexSlot {
        uint32_t key;
        uint32_t ref;
    };
    static constexpr uint32_t kSharedHash = 0x80000000u;
    static constexpr uint32_t kBlockShift = 8;  // 256 records in a full block
    static constexpr uint32_t kPieceShift = 11; // 2,048 slots in an index piece
    static constexpr uint32_t kPieceSlots = 1u << kPieceShift;
    static constexpr uint32_t kPieceMask = kPieceSlots - 1;
    static constexpr uint32_t kNoSlot = 0xFFFFFFFFu;

    void InitBuckets(int32_t n);
    // Clear, releasing the index too when `releaseIndex` (the destructor).
    void ClearEntries(bool releaseIndex);
    // Appends a new entry (copies of key and value) with hash h; the caller
    // has made the proxy when one is needed and holds it on the protection
    // stack.
    void AppendEntry(uint32_t hash, const RValue* key, const RValue* value);
    Record* FindNode(uint32_t hash, const RValue* key) const;
    // FindNode of the key's hash, answered by the cursor without hashing
    // when that is certain to be the result.
    Record* FindKey(const RValue* key) const;
    // The cursor is the only record of its hash.
    bool CursorHashIsAlone() const;
    // The proxy to hold while key and value are stored (made when one of them
    // is collectable and there is none yet); null when neither is.
    DS_GCProxy* ProxyFor(const RValue* key, const RValue* value);
    // Empties the map. The index keeps its size unless `releaseIndex`.
    void FreeAllEntries(bool releaseIndex);
    void Link(Record* record);
    void Unlink(Record* record);

    // Blocks 0 to 4 hold 8, 16, 32, 64 and 128 records, the others 256.
    static uint32_t BlockCapacity(uint32_t block) { return block < 5 ? 8u << block : 1u << kBlockShift; }
    Record* RecordAt(uint32_t number) const { return m_blocks[number >> kBlockShift] + (number & 255u); }
    Record* Ref(uint32_t ref) const { return ref != 0 ? RecordAt(ref - 1) : nullptr; }
    static uint32_t RefOf(const Record* record) { return record != nullptr ? record->number + 1 : 0; }
    IndexSlot& SlotAt(uint32_t i) const { return m_pieces[i >> kPieceShift][i & kPieceMask]; }
    Record* SlotRecord(const IndexSlot& slot) const { return RecordAt((slot.ref & ~kSharedHash) - 1); }
    uint32_t SlotHome(const IndexSlot& slot) const;
    // The slot is the one of the hash, whose home is given.
    bool SlotIsFor(const IndexSlot& slot, uint32_t hash, uint32_t home) const {
        return m_orderedHomes ? slot.key == home && SlotRecord(slot)->hash == hash : slot.key == hash;
    }
    // The slot of the hash, or kNoSlot. The key (null when not at hand) is
    // one whose hash it is.
    uint32_t IndexFind(uint32_t hash, const RValue* key) const;
    // The index has room for one more hash (the caller grew it first).
    void IndexAdd(uint32_t hash, const Record* record);
    // Before the record is unlinked: counts it out of its slot.
    void IndexRemove(const Record* record);
    void IndexGrow();
    // Frees the pieces (and the piece table) of an index of `slots` slots.
    static void FreeIndex(IndexSlot** pieces, uint32_t slots);
    // The home slot of a hash, before the mask; the last one is kept. The
    // key (null when not at hand) is one whose hash it is: its number saves
    // undoing the CRC. A run of lookups of consecutive numbers loads the
    // next run's slots early.
    uint32_t IndexHome(uint32_t hash, const RValue* key) const;

    // The record after this one in iteration order, or null.
    Record* Successor(const Record* record) const;
    // Remembers the record a walk or lookup returned, and starts loading the
    // one a walk visits next.
    DsMapEntry* Visit(Record* record) const;

    // A record whose number is set and nothing else: from the free list,
    // else the newest block.
    Record* NewRecord();
    void FreeRecord(Record* record);
    // Releases every entry still in use and frees every block.
    void FreeAllRecords();
    // Notes what a stored key or value holds: a nested-structure mark, or a
    // payload that must be released when the entry goes.
    void NoteStored(const RValue* value);

    Bucket* m_buckets = nullptr;
    uint32_t m_mask = 0; // bucket count - 1, not rounded to a power of two
    int32_t m_count = 0;

    Record** m_blocks = nullptr; // block b holds records b << 8 onward
    uint32_t m_blockCount = 0;
    uint32_t m_blockTableSize = 0;
    uint32_t m_bump = 0;             // number of the next record to cut from the newest block
    uint32_t m_bumpEnd = 0;          // one past the newest block's last number
    Record* m_freeRecords = nullptr; // linked through next
    // Set when a marked value was stored since the last clear: only then does
    // a clear walk the entries for nested structures.
    bool m_mayHoldMarks = false;
    // Set when a key or value that must be released (a counted or collected
    // payload) was stored since the last clear: only then are the records
    // walked before their blocks are freed.
    bool m_mayHoldPayloads = false;

    IndexSlot** m_pieces = nullptr; // &m_onePiece while the index is one piece
    IndexSlot* m_onePiece = nullptr;
    uint32_t m_indexMask = 0; // slot count - 1 (a power of two) once allocated
    uint32_t m_indexUsed = 0;
    // Record counts of the hashes that more than one record has.
    COpenHashMap<int32_t, int32_t, IntKeyTraits> m_sharedCounts;
    // The record the last lookup or walk step returned (null when none or
    // deleted): a walk asks for the key it was just given, and find-next or
    // find-value of that key then needs no index probe.
    mutable Record* m_cursor = nullptr;
    // From this many index slots (256 KB) on, homes keep runs of numbers
    // together; a smaller index stays in the cache and scatters the hash
    // plainly, which makes shorter probes.
    static constexpr uint32_t kOrderedHomesFrom = 1u << 15;
    bool m_orderedHomes = false;
    mutable bool m_homeKept = false;
    mutable uint32_t m_homeHash = 0;
    mutable uint32_t m_home = 0;
    mutable uint32_t m_lastSpread = 0;
};

// ---------------------------------------------------------------------------
// Handle-level helpers for native producers (any thread).

// The map in the slot, read under "DsMutex"; null outside the table or for an
// empty slot.
CDS_Map* GetDsMapByIndex(int32_t index);
// Calls the ds_map_destroy routine when the slot is in range and holds a map.
void DestroyDsMapByIndex(int32_t index);
// Under "DsMutex": false for a null key or a missing map; else Add of the
// string key with a bool (payload 1.0 or 0.0) or number value, and true also
// when the key already existed.
bool DsMapAddBool(int32_t mapIndex, const char* key, bool value);
// Under "DsMutex": Add of the string key (null: a string without text) and
// the value to the map in the slot; false when there is no map there, else
// true, with whether the entry is new in *added (when given).
bool DsMapAddStringKeyed(int32_t mapIndex, const char* key, const RValue& value, bool* added = nullptr);
bool DsMapAddReal(int32_t mapIndex, const char* key, double value);

// One (key, number, text) triple of CreateDsMapFromPairs: the value is the
// text when it is not null, else the number.
struct DsMapPair {
    const char* key;
    double number;
    const char* text;
};
// Builds a 256-bucket map from the pairs (the first occurrence of a key wins;
// a null key is skipped), then stores it in a free map slot under "DsMutex"
// and returns the index.
int32_t CreateDsMapFromPairs(int32_t count, const DsMapPair* pairs);
