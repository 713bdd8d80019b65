// A table of sequence-area assets (curves, sequences): each asset sits in a
// slot whose number is its index and is a collector root while it does. New
// assets take the lowest free slot; the table doubles when full.
//
// Main thread only.
#pragma once

#include "Core/VVObjectKinds.h"

#include <cstdint>
#include <cstring>
#include <vector>

// T has an int32 `index` and, for the name queries, a `name` text.
template <typename T>
class SequenceAssetTable {
public:
    // Puts the asset in the lowest free slot and makes it a root.
    T* Add(T* asset) {
        size_t slot = 0;
        while (slot < slots_.size() && slots_[slot] != nullptr)
            ++slot;
        if (slot == slots_.size()) slots_.resize(slots_.empty() ? 1 : slots_.size() * 2, nullptr);
        slots_[slot] = asset;
        asset->index = static_cast<int32_t>(slot);
        ++live_;
        AddToRootContainer(asset);
        return asset;
    }
    // Null for an index outside the table or an empty slot.
    T* Get(int32_t index) const {
        if (index < 0 || static_cast<size_t>(index) >= slots_.size()) return nullptr;
        return slots_[static_cast<size_t>(index)];
    }
    // Empties the asset's slot and drops its root; false when the asset is
    // not in the table.
    bool Remove(T* asset) {
        if (asset == nullptr || Get(asset->index) != asset) return false;
        slots_[static_cast<size_t>(asset->index)] = nullptr;
        --live_;
        RemoveFromRootContainer(asset);
        return true;
    }
    bool Contains(const T* asset) const {
        for (const T* slot : slots_)
            if (slot == asset) return asset != nullptr;
        return false;
    }
    // The index of the first asset of that name; -1 for none.
    int32_t FindByName(const char* name) const {
        for (const T* asset : slots_)
            if (asset != nullptr && asset->name != nullptr && std::strcmp(asset->name, name) == 0)
                return asset->index;
        return -1;
    }
    void ListIds(std::vector<int32_t>* ids) const {
        for (size_t i = 0; i < slots_.size(); ++i)
            if (slots_[i] != nullptr) ids->push_back(static_cast<int32_t>(i));
    }
    const char* NameOf(int32_t index) const {
        const T* asset = Get(index);
        return asset != nullptr ? asset->name : nullptr;
    }
    int32_t Live() const { return live_; }
    int32_t Capacity() const { return static_cast<int32_t>(slots_.size()); }
    // Drops every root and empties the table.
    void Clear() {
        for (T* asset : slots_)
            if (asset != nullptr) Remove(asset);
        slots_.clear();
        slots_.shrink_to_fit();
        live_ = 0;
    }

private:
    std::vector<T*> slots_;
    int32_t live_ = 0;
};
