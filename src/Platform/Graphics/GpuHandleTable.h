// The table behind one kind of device handle: an id is the slot index + 1,
// so 0 is never a live id; released slots are reused. A stale or unknown id
// finds nothing. Used by the device back ends, main thread only.
#pragma once

#include <cstdint>
#include <vector>

template <typename Record>
class GpuHandleTable {
public:
    // Stores a record and gives its id.
    uint32_t Add(Record record) {
        if (!m_free.empty()) {
            const uint32_t index = m_free.back();
            m_free.pop_back();
            m_slots[index].record = static_cast<Record&&>(record);
            m_slots[index].live = true;
            return index + 1;
        }
        m_slots.push_back(Slot{static_cast<Record&&>(record), true});
        return static_cast<uint32_t>(m_slots.size());
    }
    // The live record of an id, null for 0, a released or an unknown id.
    Record* Find(uint32_t id) {
        if (id == 0 || id > m_slots.size()) return nullptr;
        Slot& slot = m_slots[id - 1];
        return slot.live ? &slot.record : nullptr;
    }
    // Frees the slot; false when the id was not live.
    bool Remove(uint32_t id) {
        if (Find(id) == nullptr) return false;
        m_slots[id - 1].record = Record{};
        m_slots[id - 1].live = false;
        m_free.push_back(id - 1);
        return true;
    }
    uint32_t LiveCount() const { return static_cast<uint32_t>(m_slots.size() - m_free.size()); }
    // Calls f(id, record) for every live record.
    template <typename F>
    void ForEach(F&& f) {
        for (uint32_t i = 0; i < m_slots.size(); ++i)
            if (m_slots[i].live) f(i + 1, m_slots[i].record);
    }
    void Clear() {
        m_slots.clear();
        m_free.clear();
    }

private:
    struct Slot {
        Record record;
        bool live = false;
    };
    std::vector<Slot> m_slots;
    std::vector<uint32_t> m_free;
};
