// Lookup tables that the rollback state's writer and reader keep from state
// to state (private to the rollback area).
//
// A rollback game saves one state a frame and loads several in a row, so
// the tables a state needs (object address -> RefID, instance id ->
// position, RefID -> object) are made once and emptied in constant time:
// every entry carries the stamp of the state that wrote it, and Begin moves
// the table to a new stamp, after which every older entry counts as empty.
// Open addressing with linear probing over a power-of-two array that is
// kept at most half full, so a lookup is one multiply and, mostly, one
// probe; a steady game allocates nothing here.
//
// What always holds: an entry is live exactly when its stamp equals the
// table's; live entries of one key are unique; the table has at least one
// stale or empty slot (it grows before it is half full).
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

template <typename Key>
class RollbackStampedTable {
public:
    // Starts a new state: the table is empty (call it before any other use). expected: how many entries
    // the state will probably hold (the array grows to keep them at half
    // load at most, so most states never grow it while they run).
    void Begin(size_t expected = 0) {
        if (++m_stamp == 0) {
            // The stamp went round: old stamps could look live again.
            for (Slot& slot : m_slots)
                slot.stamp = 0;
            m_stamp = 1;
        }
        m_count = 0;
        size_t capacity = m_slots.empty() ? kMinCapacity : m_slots.size();
        while (capacity < expected * 2)
            capacity *= 2;
        if (capacity != m_slots.size()) Reshape(capacity);
    }

    size_t Count() const { return m_count; }

    // The value stored under key, or null.
    const int32_t* Find(Key key) const {
        for (size_t at = Home(key);; at = (at + 1) & m_mask) {
            const Slot& slot = m_slots[at];
            if (slot.stamp != m_stamp) return nullptr;
            if (slot.key == key) return &slot.value;
        }
    }

    // The value stored under key; when there is none, value is stored and
    // inserted is set.
    int32_t FindOrInsert(Key key, int32_t value, bool* inserted) {
        return Locate(key, value, inserted).value;
    }

    // Stores value under key, replacing what was there.
    void Set(Key key, int32_t value) {
        bool inserted = false;
        Locate(key, value, &inserted).value = value;
    }

private:
    static constexpr size_t kMinCapacity = 64;

    struct Slot {
        Key key;
        int32_t value;
        uint32_t stamp;
    };

    static uint64_t Bits(Key key) {
        if constexpr (sizeof(Key) == sizeof(void*) && !std::is_integral_v<Key>)
            return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(key)) >> 3;
        else
            return static_cast<uint64_t>(static_cast<uint32_t>(key));
    }
    size_t Home(Key key) const {
        // Fibonacci hashing: the high bits of the product spread runs of
        // ids and of addresses alike.
        return static_cast<size_t>((Bits(key) * 0x9E3779B97F4A7C15ull) >> m_shift);
    }

    // The live slot of key, made with value when there is none.
    Slot& Locate(Key key, int32_t value, bool* inserted) {
        if ((m_count + 1) * 2 > m_slots.size()) Reshape(m_slots.size() * 2);
        for (size_t at = Home(key);; at = (at + 1) & m_mask) {
            Slot& slot = m_slots[at];
            if (slot.stamp != m_stamp) {
                slot = Slot{key, value, m_stamp};
                ++m_count;
                *inserted = true;
                return slot;
            }
            if (slot.key == key) {
                *inserted = false;
                return slot;
            }
        }
    }

    // A new array of capacity slots holding the live entries.
    void Reshape(size_t capacity) {
        std::vector<Slot> old;
        old.swap(m_slots);
        m_slots.assign(capacity, Slot{Key{}, 0, 0});
        m_mask = capacity - 1;
        m_shift = 64;
        for (size_t c = capacity; c > 1; c >>= 1)
            --m_shift;
        // The new slots carry stamp 0, which no state has (Begin skips it).
        const uint32_t stamp = m_stamp;
        m_count = 0;
        for (const Slot& slot : old)
            if (slot.stamp == stamp) {
                size_t at = Home(slot.key);
                while (m_slots[at].stamp == stamp)
                    at = (at + 1) & m_mask;
                m_slots[at] = slot;
                ++m_count;
            }
    }

    std::vector<Slot> m_slots;
    size_t m_mask = 0;
    unsigned m_shift = 64;
    size_t m_count = 0;
    uint32_t m_stamp = 0;
};

// The records of what writers or readers keep between states, one handed
// out to each writer or reader (main thread only): a writer made while
// another one runs gets a record of its own, and a record given back serves
// the next one. Each record handed out carries a new state stamp, never 0.
// Scratch has the fields `nextFree` (Scratch*) and `state` (uint32_t).
template <typename Scratch>
class RollbackScratchPool {
public:
    Scratch* Take() {
        Scratch* scratch = m_free;
        if (scratch != nullptr)
            m_free = scratch->nextFree;
        else
            scratch = new Scratch();
        scratch->nextFree = nullptr;
        if (++m_lastState == 0) m_lastState = 1;
        scratch->state = m_lastState;
        return scratch;
    }
    void GiveBack(Scratch* scratch) {
        scratch->nextFree = m_free;
        m_free = scratch;
    }

private:
    Scratch* m_free = nullptr;
    uint32_t m_lastState = 0;
};
