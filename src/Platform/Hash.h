// The engine's own hash tables and key hashes.
//
// COpenHashMap is an open-addressing table with Robin Hood probing and
// backward-shift deletion (no tombstones). Each entry stores the low 31 bits
// of its key hash next to the key, so probes compare hashes before keys, and
// the stored hash doubles as the slot state: 0 is an empty slot. The table
// doubles when an insertion finds more live entries than the grow threshold
// (capacity x 0.6, truncated), so the load stays at or below 0.6 plus one.
//
// CChainedHash is a fixed-size table of doubly linked chains keyed by int32;
// its nodes never move, so their addresses stay valid while other entries
// come and go.
//
// All storage comes from the memory manager. Neither table locks: each owner
// serialises its own access.
#pragma once

#include "Platform/MemoryManager.h"

#include <cassert>
#include <cstdint>
#include <cstring>
#include <type_traits>

// ---------------------------------------------------------------------------
// Key hashes (32-bit results; the open table keeps the low 31 bits).

// Multiplicative integer hash, modulo 2^32.
inline uint32_t HashInt32(int32_t key) {
    return static_cast<uint32_t>(key) * 0x9E3779B1u + 1u;
}

// Identity hash: the key plus one, modulo 2^32.
inline uint32_t HashIdentity(int32_t key) {
    return static_cast<uint32_t>(key) + 1u;
}

// Pointer hash: (address >> 6) x 7 + 1 on the low 32 bits. The low 32 bits of
// the shifted address are address bits 6..37 whether the shift is arithmetic
// or logical, so an unsigned shift gives the same result.
inline uint32_t HashPointer(const void* pointer) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer) >> 6) * 7u + 1u;
}

// The finaliser of 32-bit MurmurHash3: a bijection that spreads every input
// bit over the whole result, with MurmurFinalize32(0) = 0.
constexpr uint32_t MurmurFinalize32(uint32_t h) {
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    return h;
}

// MurmurHash3 in its x86 32-bit form: four-byte blocks read little-endian,
// the 1 to 3 tail bytes unsigned, then the length and the final mix. A
// length of 0 or less hashes no bytes.
uint32_t MurmurHash3_32(const void* data, int32_t length, uint32_t seed);

// MurmurHash3_32 of the text's bytes (without the NUL), seed 0: the key hash
// of the string maps.
uint32_t HashCString(const char* text);

// The smallest power of two not below n; 0 gives 0 (and a value above 2^31
// wraps to 0).
constexpr uint32_t NextPowerOfTwo(uint32_t n) {
    n -= 1;
    n |= n >> 1;
    n |= n >> 2;
    n |= n >> 4;
    n |= n >> 8;
    n |= n >> 16;
    return n + 1;
}

// True when both NUL-terminated strings are equal byte for byte.
inline bool CStringKeyEquals(const char* a, const char* b) {
    return std::strcmp(a, b) == 0;
}

// Three-way comparison of two signed 64-bit values: -1, 0 or 1.
inline int CompareInt64(int64_t a, int64_t b) {
    return (a > b) - (a < b);
}

// ---------------------------------------------------------------------------
// Key traits for COpenHashMap: a static Hash (32-bit result) and Equals.

// int32 keys hashed with HashInt32.
struct IntKeyTraits {
    static uint32_t Hash(int32_t key) { return HashInt32(key); }
    static bool Equals(int32_t a, int32_t b) { return a == b; }
};

// int32 keys hashed with the identity hash.
struct IdentityIntKeyTraits {
    static uint32_t Hash(int32_t key) { return HashIdentity(key); }
    static bool Equals(int32_t a, int32_t b) { return a == b; }
};

// Object-pointer keys (any T*) hashed with the pointer hash.
struct PointerKeyTraits {
    static uint32_t Hash(const void* key) { return HashPointer(key); }
    static bool Equals(const void* a, const void* b) { return a == b; }
};

// 64-bit code-pointer keys hashed with the identity hash of their low 32 bits.
struct CodePointerKeyTraits {
    static uint32_t Hash(uint64_t key) { return static_cast<uint32_t>(key) + 1u; }
    static bool Equals(uint64_t a, uint64_t b) { return a == b; }
};

// NUL-terminated text keys. The map stores the pointer only; the text must
// outlive its entry (the release callback is the place to free owned text).
struct CStringKeyTraits {
    static uint32_t Hash(const char* key) { return HashCString(key); }
    static bool Equals(const char* a, const char* b) { return CStringKeyEquals(a, b); }
};

// ---------------------------------------------------------------------------
// Open-addressing Robin Hood table.
//
// Keys and values are trivially copyable: entries move by plain copy when the
// table grows or shifts. A zero-filled object is a valid empty map that must
// be given Init before use. Not copyable; moving hands the entry array over
// and leaves the source empty (uninitialised). Free and the destructor release
// the entry array without calling the release callback: an owner that keeps
// resources in its entries walks them first.
template <typename K, typename V, typename Traits>
class COpenHashMap {
    static_assert(std::is_trivially_copyable_v<K> && std::is_trivially_copyable_v<V>,
                  "entries are moved by plain copy");

public:
    struct Entry {
        V value;
        K key;
        int32_t hash; // 0: empty slot; otherwise the stored 31-bit key hash
    };

    // Called with the addresses of an entry's key and value just before the
    // entry is overwritten by a replacement or removed by Delete.
    using ReleaseCallback = void (*)(K* key, V* value);

    COpenHashMap() = default;
    ~COpenHashMap() { Free(); }
    COpenHashMap(const COpenHashMap&) = delete;
    COpenHashMap& operator=(const COpenHashMap&) = delete;
    COpenHashMap(COpenHashMap&& other) noexcept { TakeFrom(other); }
    COpenHashMap& operator=(COpenHashMap&& other) noexcept {
        if (this != &other) {
            Free();
            TakeFrom(other);
        }
        return *this;
    }

    // Empties the map and gives it a zero-filled array of `capacity` slots. A
    // capacity that is not a power of two is rounded up to the next one (0
    // becomes 1). An array the map already had is freed first, without
    // callbacks. The release callback is reset to null.
    void Init(int32_t capacity) {
        Free();
        uint32_t rounded = 1;
        while (rounded < static_cast<uint32_t>(capacity > 0 ? capacity : 1))
            rounded <<= 1;
        AllocBuckets(static_cast<int32_t>(rounded));
        m_release = nullptr;
    }

    // The named layouts of the runtime's tables.
    void InitIntInt() {
        static_assert(sizeof(Entry) == 12, "int32 -> int32 entries are 12 bytes");
        Init(8);
    }
    void InitIntPtr() {
        static_assert(sizeof(Entry) == 16, "int32 -> pointer entries are 16 bytes");
        Init(8);
    }
    void InitIntPtrSingle() {
        static_assert(sizeof(Entry) == 16, "int32 -> pointer entries are 16 bytes");
        Init(1);
    }

    // Releases the entry array (no callbacks) and leaves the map uninitialised.
    void Free() {
        if (m_entries != nullptr) MEMORY_FREE(m_entries);
        m_entries = nullptr;
        m_capacity = 0;
        m_count = 0;
        m_mask = 0;
        m_threshold = 0;
    }

    // Empties the map in place: the entry array and the capacity stay, no
    // callbacks are called.
    void Clear() {
        if (m_entries != nullptr)
            std::memset(static_cast<void*>(m_entries), 0, static_cast<size_t>(m_capacity) * sizeof(Entry));
        m_count = 0;
    }

    // Borrowed entry arrays. A map can work on an array it does not own, such
    // as a small table inside the record of the map's owner: InitBorrowed
    // makes the map an empty one on the array (`capacity` slots, a power of
    // two), whose slots the owner has emptied (every hash 0); the release
    // callback is reset to null. While the map uses a borrowed array it must
    // not grow, be freed, moved or destroyed (it may be given the same array
    // again): before an insertion that would grow it (GetCount() >
    // GetThreshold()) the owner calls GrowOutOfBorrowed, which moves the
    // entries into an array of twice the capacity that the map owns, placed
    // exactly as growth places them; ForgetBorrowed leaves the map
    // uninitialised without freeing the array.
    void InitBorrowed(Entry* entries, int32_t capacity) {
        assert(capacity > 0 && (capacity & (capacity - 1)) == 0 && "a power of two");
        m_entries = entries;
        m_capacity = capacity;
        m_mask = capacity - 1;
        m_count = 0;
        m_threshold = static_cast<int32_t>(static_cast<float>(capacity) * 0.6f);
        m_release = nullptr;
    }
    void GrowOutOfBorrowed() { Grow(false); }
    void ForgetBorrowed() {
        m_entries = nullptr;
        Free();
    }

    void SetReleaseCallback(ReleaseCallback callback) { m_release = callback; }

    // Inserts the pair, or replaces the value (and key) of the entry with an
    // equal key after passing the old entry to the release callback.
    void Insert(const K& key, const V& value) {
        assert(m_entries != nullptr && "Init the map before use");
        if (m_count > m_threshold) Grow();
        ++m_count;
        const uint32_t hash = StoredHash(Traits::Hash(key));
        const uint32_t mask = static_cast<uint32_t>(m_mask);
        Entry* const entries = m_entries;
        uint32_t slot = hash & mask;
        uint32_t distance = 0;
        // Walk the run while it may still hold the key: a resident closer to
        // its home than we are to ours means the key is absent.
        for (;;) {
            Entry& resident = entries[slot];
            const uint32_t residentHash = static_cast<uint32_t>(resident.hash);
            if (residentHash == 0) {
                resident.value = value;
                resident.key = key;
                resident.hash = static_cast<int32_t>(hash);
                return;
            }
            const uint32_t residentDistance = (slot - residentHash) & mask;
            if (residentDistance < distance) break;
            if (residentDistance == distance && residentHash == hash && Traits::Equals(resident.key, key)) {
                if (m_release != nullptr) m_release(&resident.key, &resident.value);
                resident.value = value;
                resident.key = key;
                --m_count;
                return;
            }
            slot = (slot + 1) & mask;
            ++distance;
        }
        // Take the slot of the closer resident and carry it onward.
        Entry carried = entries[slot];
        entries[slot].value = value;
        entries[slot].key = key;
        entries[slot].hash = static_cast<int32_t>(hash);
        distance = (slot - static_cast<uint32_t>(carried.hash)) & mask;
        PlaceDisplaced(carried, (slot + 1) & mask, distance + 1);
    }

    // The entry with this key, or null.
    Entry* Find(const K& key) const {
        assert(m_entries != nullptr && "Init the map before use");
        const uint32_t hash = StoredHash(Traits::Hash(key));
        const uint32_t mask = static_cast<uint32_t>(m_mask);
        Entry* const entries = m_entries;
        uint32_t slot = hash & mask;
        for (uint32_t distance = 0;; ++distance) {
            Entry* resident = &entries[slot];
            const uint32_t residentHash = static_cast<uint32_t>(resident->hash);
            if (residentHash == 0) return nullptr;
            if (residentHash == hash && Traits::Equals(resident->key, key)) return resident;
            if (((slot - residentHash) & mask) < distance) return nullptr;
            slot = (slot + 1) & mask;
        }
    }

    // Removes the entry with this key, if any, after passing it to the
    // release callback; the displaced entries behind it move back one slot.
    void Delete(const K& key) {
        Entry* found = Find(key);
        if (found == nullptr) return;
        if (m_release != nullptr) m_release(&found->key, &found->value);
        const uint32_t mask = static_cast<uint32_t>(m_mask);
        Entry* const entries = m_entries;
        uint32_t current = static_cast<uint32_t>(found - entries);
        for (;;) {
            const uint32_t next = (current + 1) & mask;
            const uint32_t nextHash = static_cast<uint32_t>(entries[next].hash);
            if (nextHash == 0 || ((next - nextHash) & mask) == 0) break;
            entries[current] = entries[next];
            current = next;
        }
        entries[current].hash = 0;
        --m_count;
    }

    int32_t GetCapacity() const { return m_capacity; }
    int32_t GetCount() const { return m_count; }
    int32_t GetThreshold() const { return m_threshold; }
    // The entry array, slot 0 to capacity - 1 (live entries have hash != 0).
    Entry* GetEntries() const { return m_entries; }

    // Visits live entries in slot order.
    class Iterator {
    public:
        Iterator(Entry* entry, Entry* end) : m_entry(entry), m_end(end) { SkipEmpty(); }
        Entry& operator*() const { return *m_entry; }
        Entry* operator->() const { return m_entry; }
        Iterator& operator++() {
            ++m_entry;
            SkipEmpty();
            return *this;
        }
        bool operator==(const Iterator& other) const { return m_entry == other.m_entry; }
        bool operator!=(const Iterator& other) const { return m_entry != other.m_entry; }

    private:
        void SkipEmpty() {
            while (m_entry != m_end && m_entry->hash == 0)
                ++m_entry;
        }
        Entry* m_entry;
        Entry* m_end;
    };
    Iterator begin() const { return Iterator(m_entries, m_entries + m_capacity); }
    Iterator end() const { return Iterator(m_entries + m_capacity, m_entries + m_capacity); }

private:
    // A key whose 31-bit hash is 0 would look like an empty slot; such keys
    // are stored (and looked up) with hash 1 instead, sharing that value with
    // the keys whose hash really is 1. Every other key keeps its own hash.
    static uint32_t StoredHash(uint32_t keyHash) {
        const uint32_t hash = keyHash & 0x7FFFFFFFu;
        return hash | static_cast<uint32_t>(hash == 0);
    }

    // The entry-array allocation shared by Init and growth.
    void AllocBuckets(int32_t capacity) {
        m_entries = static_cast<Entry*>(MEMORY_ALLOC_ZERO(static_cast<uint64_t>(capacity) * sizeof(Entry)));
        m_capacity = capacity;
        m_mask = capacity - 1;
        m_count = 0;
        m_threshold = static_cast<int32_t>(static_cast<float>(capacity) * 0.6f);
    }

    // Robin Hood placement of an entry that is known not to be in the table,
    // starting at `slot` with probe distance `distance`.
    void PlaceDisplaced(Entry carried, uint32_t slot, uint32_t distance) {
        const uint32_t mask = static_cast<uint32_t>(m_mask);
        Entry* const entries = m_entries;
        for (;;) {
            Entry& resident = entries[slot];
            const uint32_t residentHash = static_cast<uint32_t>(resident.hash);
            if (residentHash == 0) {
                resident = carried;
                return;
            }
            const uint32_t residentDistance = (slot - residentHash) & mask;
            if (residentDistance < distance) {
                const Entry swapped = resident;
                resident = carried;
                carried = swapped;
                distance = residentDistance;
            }
            slot = (slot + 1) & mask;
            ++distance;
        }
    }

    // Doubles the capacity and re-inserts the live entries in slot order. The
    // keys are distinct and fit below the new threshold, so re-insertion needs
    // neither key comparisons nor a growth check. A borrowed old array is
    // left to its owner.
    void Grow(bool freeOld = true) {
        Entry* const old = m_entries;
        const int32_t oldCapacity = m_capacity;
        AllocBuckets(oldCapacity * 2);
        for (int32_t i = 0; i < oldCapacity; ++i) {
            if (old[i].hash == 0) continue;
            ++m_count;
            PlaceDisplaced(old[i], static_cast<uint32_t>(old[i].hash) & static_cast<uint32_t>(m_mask), 0);
        }
        if (freeOld) MEMORY_FREE(old);
    }

    void TakeFrom(COpenHashMap& other) {
        m_capacity = other.m_capacity;
        m_count = other.m_count;
        m_mask = other.m_mask;
        m_threshold = other.m_threshold;
        m_entries = other.m_entries;
        m_release = other.m_release;
        other.m_entries = nullptr;
        other.Free();
    }

    int32_t m_capacity = 0;
    int32_t m_count = 0;
    int32_t m_mask = 0;
    int32_t m_threshold = 0;
    Entry* m_entries = nullptr;
    ReleaseCallback m_release = nullptr;
};

// Text-keyed table (built-in variable names, variable slots).
using CStringHashMap = COpenHashMap<const char*, int32_t, CStringKeyTraits>;

// ---------------------------------------------------------------------------
// Chained table with stable nodes.
//
// The bucket count is fixed at Init (a power of two; other counts are rounded
// up) and the zero-filled bucket array is never resized. Nodes come from the
// memory manager one by one. Equal keys are kept side by side in insertion
// order; Find and Delete act on the first. Not copyable or movable: node links
// and owners refer to the table in place.
class CChainedHash {
public:
    struct Node {
        Node* prev;
        Node* next;
        int32_t key;
        void* value;
    };
    struct Bucket {
        Node* first;
        Node* last;
    };

    // Releases what a value holds, for Clear modes 1 and 3 (see Clear).
    using ValueRelease = void (*)(void* value);

    CChainedHash() = default;
    ~CChainedHash() { Free(); }
    CChainedHash(const CChainedHash&) = delete;
    CChainedHash& operator=(const CChainedHash&) = delete;

    // Allocates the zero-filled bucket array, its size rounded up to a power
    // of two. A table that was in use is freed first (its values untouched).
    void Init(int32_t bucketCount);
    // The same without rounding: exactly bucketCount buckets (at least 1) and
    // bucket index key AND (bucketCount - 1), so for a count that is not a
    // power of two some buckets are never used.
    void InitExact(int32_t bucketCount);
    // Frees every node (values untouched) and the bucket array.
    void Free();
    // Spreads the nodes over a new bucket array of bucketCount (rounded up to
    // a power of two) buckets; the nodes of one key keep their order, so
    // Find answers as before. The nodes are moved, not copied.
    void Rehash(int32_t bucketCount);

    // Appends a node at the tail of bucket (key AND mask).
    void Insert(int32_t key, void* value);

    // The value of the first node with this key, or null. Negative keys are
    // valid; an owner whose keys are never negative can refuse them before
    // calling, at the cost of one comparison.
    void* Find(int32_t key) const {
        for (const Node* node = m_buckets[static_cast<uint32_t>(key) & m_mask].first; node != nullptr;
             node = node->next) {
            if (node->key == key) return node->value;
        }
        return nullptr;
    }

    // Nodes whose memory the owner keeps (for instance inside its own
    // records): the owner sets key and value, the table only links them.
    // Link appends the node at the tail of bucket (key AND mask); Detach
    // unlinks it. Neither frees a node, and such nodes must never meet
    // Delete, Unlink or a Clear.
    void Link(Node* node) {
        Bucket& bucket = m_buckets[static_cast<uint32_t>(node->key) & static_cast<uint32_t>(m_mask)];
        node->prev = bucket.last;
        node->next = nullptr;
        if (bucket.last != nullptr)
            bucket.last->next = node;
        else
            bucket.first = node;
        bucket.last = node;
        ++m_count;
    }
    void Detach(Node* node) {
        Bucket& bucket = m_buckets[static_cast<uint32_t>(node->key) & static_cast<uint32_t>(m_mask)];
        if (node->prev != nullptr)
            node->prev->next = node->next;
        else
            bucket.first = node->next;
        if (node->next != nullptr)
            node->next->prev = node->prev;
        else
            bucket.last = node->prev;
        --m_count;
    }

    // Unlinks and frees the first node with this key; the value is untouched.
    void Delete(int32_t key);
    // Unlinks and frees this node of the table, whatever other nodes share
    // its key; the value is untouched.
    void Unlink(Node* node);

    // Frees every node, buckets from the last to the first, chains from head to
    // tail. What happens to each value depends on the mode:
    //   0  left alone;
    //   1  the value is a 32-byte key/value record: `release` (when given)
    //      releases what the record holds, its value first, then the record's
    //      block is freed;
    //   2  the value is freed as a block;
    //   3  `release` (when given) releases the value's contents, then the
    //      value is freed as a block.
    // The record and content types belong to the owners, so the release step
    // of modes 1 and 3 is the caller's function.
    void Clear(int mode, ValueRelease release = nullptr);

    Bucket* GetBuckets() const { return m_buckets; }
    int32_t GetMask() const { return m_mask; }
    int32_t GetCount() const { return m_count; }

private:
    Bucket* m_buckets = nullptr;
    int32_t m_mask = 0;
    int32_t m_count = 0;
};
