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
// keyed by the full 32-bit key hash that points at the first node of that
// hash in its chain and counts the nodes sharing it. A lookup goes straight
// to that node and walks on along its chain only when several keys share the
// hash, so find, set, delete and find-next cost O(1) at any size, while the
// chains alone decide the iteration order. Invariant: for every hash h held
// by a node, the index has exactly one slot for h, naming the earliest node
// of h in bucket (h AND mask) and the number of nodes with h.
//
// Each node and its entry share one 64-byte record cut from blocks the map
// owns, so a lookup touches one index slot and one record, and a clear
// releases the records block by block instead of node by node.
//
// The index is a Robin Hood table (linear probing, a probe stops at a slot
// whose resident is closer to its home than the probe is; backward-shift
// deletion), at most 3/4 full. A slot's home is a function of the key hash
// alone, so that every node of one hash meets at one slot; for numbers the
// function first recovers the double's upper 32 bits from the CRC (the CRC
// of a double whose lower 32 bits are zero is an invertible function of the
// upper ones), so that small whole and half numbers keep their order: runs
// of four consecutive values share a cache line of slots, the runs being
// spread at random. An index small enough to stay in the cache (below
// 16,384 slots) scatters the hash plainly, which costs less.
//
// Clear, and the handle-level helpers that say so, hold "DsMutex"; everything
// else runs on the main thread under the caller's lock.
#pragma once

#include "Files/Code/RValue.h"
#include "Files/DS/DS_Containers.h"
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
    int32_t GetCount() const { return m_table.GetCount(); }
    bool Empty() const { return m_table.GetCount() == 0; }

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
        const CChainedHash::Bucket* buckets = m_table.GetBuckets();
        if (buckets == nullptr) return;
        for (uint32_t b = 0; b <= Mask(); ++b)
            for (const CChainedHash::Node* node = buckets[b].first; node != nullptr; node = node->next)
                f(static_cast<DsMapEntry*>(node->value));
    }

    int32_t GetBucketCount() const { return m_table.GetMask() + 1; }

    int32_t m_destroyStamp = 0;
    DS_GCProxy* m_proxy = nullptr;
    // Set while the map is being cleared or destroyed, so that a cycle of
    // nested marks never reaches it a second time.
    bool m_clearing = false;

private:
    // Appends a new entry (copies of key and value) with hash h; the caller
    // has made the proxy when one is needed and holds it on the protection
    // stack.
    void AppendEntry(uint32_t hash, const RValue* key, const RValue* value);
    CChainedHash::Node* FindNode(uint32_t hash, const RValue* key) const;
    // FindNode of the key's hash, answered by the cursor without hashing
    // when that is certain to be the result.
    const CChainedHash::Node* FindKey(const RValue* key) const;
    // The proxy to hold while key and value are stored (made when one of them
    // is collectable and there is none yet); null when neither is.
    DS_GCProxy* ProxyFor(const RValue* key, const RValue* value);
    void FreeAllEntries();
    // Bucket index mask: bucket count - 1, not rounded to a power of two.
    uint32_t Mask() const { return static_cast<uint32_t>(m_table.GetMask()); }

    // One slot of the hash index: empty while `node` is 0. The node pointer's
    // bit 0 (records are 64-byte aligned) says that more than one node has
    // this hash; their number is then kept in m_sharedCounts.
    struct IndexSlot {
        uintptr_t node; // the first node with this hash in its chain
        uint32_t hash;
        uint32_t home; // IndexHome(hash) before the mask
    };
    static constexpr uintptr_t kSharedHash = 1;
    static CChainedHash::Node* SlotNode(const IndexSlot& slot) {
        return reinterpret_cast<CChainedHash::Node*>(slot.node & ~kSharedHash);
    }
    uint32_t SlotDistance(const IndexSlot& slot, uint32_t i) const { return (i - slot.home) & m_indexMask; }
    IndexSlot* IndexFind(uint32_t hash) const;
    void IndexAdd(uint32_t hash, CChainedHash::Node* node);
    // Places a slot whose hash is not in the index yet, probing from slot i
    // at the given distance from its home.
    void IndexPlace(IndexSlot slot, uint32_t i, uint32_t distance);
    // Before the node is unlinked: counts it out of its slot.
    void IndexRemove(const CChainedHash::Node* node);
    void IndexGrow();
    void IndexClear();
    // The home slot of a hash, before the mask.
    uint32_t IndexHome(uint32_t hash) const;

    // The node after this one in iteration order, or null.
    const CChainedHash::Node* Successor(const CChainedHash::Node* node) const;
    // Remembers the node a walk or lookup returned, and starts loading the
    // one a walk visits next.
    DsMapEntry* Visit(const CChainedHash::Node* node) const;

    // A chain node and its entry; the node's value points at the entry while
    // the record is in use and is null while it is free.
    struct Record {
        CChainedHash::Node node;
        DsMapEntry entry;
    };
    static_assert(sizeof(Record) == 64, "a map record is one cache line");
    struct RecordBlock;
    static Record* RecordOf(CChainedHash::Node* node) { return reinterpret_cast<Record*>(node); }
    // A zeroed record: from the free list, else the current block.
    Record* NewRecord();
    void FreeRecord(Record* record);
    // Releases every entry still in use and frees every block.
    void FreeAllRecords();
    // Notes a stored value that carries a nested-structure mark.
    void NoteMarks(const RValue* value) {
        if ((value->kind & (DS_MARK_MAP | DS_MARK_LIST)) != 0) m_mayHoldMarks = true;
    }

    CChainedHash m_table;
    RecordBlock* m_blocks = nullptr; // newest first; records are cut from the newest
    Record* m_freeRecords = nullptr; // linked through node.next
    Record* m_bump = nullptr;
    Record* m_bumpEnd = nullptr;
    // Set when a marked value was stored since the last clear: only then does
    // a clear walk the entries for nested structures.
    bool m_mayHoldMarks = false;
    IndexSlot* m_index = nullptr; // inside m_indexBlock
    void* m_indexBlock = nullptr;
    uint32_t m_indexMask = 0; // slot count - 1 (a power of two) once allocated
    uint32_t m_indexUsed = 0;
    // Node counts of the hashes that more than one node has; while there are
    // none every hash names a single node, and the cursor can answer for its
    // own key.
    COpenHashMap<int32_t, int32_t, IntKeyTraits> m_sharedCounts;
    // The node the last lookup or walk step returned (null when none or
    // deleted): a walk asks for the key it was just given, and find-next or
    // find-value of that key then needs no index probe.
    mutable const CChainedHash::Node* m_cursor = nullptr;
    // From this many index slots (256 KB) on, homes follow OrderedSpread;
    // a smaller index stays in the cache and uses a plain scatter of the hash.
    static constexpr uint32_t kOrderedHomesFrom = 1u << 14;
    bool m_orderedHomes = false;
    mutable uint32_t m_homeHash = 0;
    mutable uint32_t m_home = 0;
    mutable bool m_homeKept = false;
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
