// Small helpers shared by several subsystems: the narrowing copy of UTF-16
// text to 8-bit text, and the engine's growable pointer array with its
// variant that owns (and frees) its texts.
#pragma once

#include "Platform/MemoryManager.h"

#include <cstdint>
#include <type_traits>

// A new zero-terminated 8-bit text holding the low byte of every 16-bit unit
// before the first zero unit (nothing is converted: a unit above 0xFF loses
// its high byte, a surrogate pair gives two bytes). The caller frees it with
// MemoryManager::Free. Null text gives null.
char* WideToNarrowCopy(const char16_t* text);

// The engine's array: a length and an item block of exactly that many
// entries (null exactly when the length is 0), in memory-manager blocks.
// DestroyItem is virtual so that Clear and SetLength release entries the way
// the concrete array wants.
template <typename T>
class cArray : public MemoryManaged {
public:
    cArray() = default;
    cArray(const cArray&) = delete;
    cArray& operator=(const cArray&) = delete;
    virtual ~cArray() { Clear(); }

    // False when the index is not below the length or there are no items;
    // otherwise the entry becomes empty (nothing is freed) and true.
    virtual bool DestroyItem(uint64_t index) {
        if (index >= m_length || m_pItems == nullptr) return false;
        m_pItems[index] = T{};
        return true;
    }

    // Destroys every entry from index 0 (the length read again after each),
    // then frees the item block; the length becomes 0.
    void Clear() {
        if (m_length == 0) return;
        if (m_pItems != nullptr) {
            for (uint64_t i = 0; i < m_length; ++i)
                DestroyItem(i);
            MEMORY_FREE(m_pItems);
        }
        m_pItems = nullptr;
        m_length = 0;
    }

    // Destroys the entries from n up, resizes the item block to n entries
    // (freed for 0); new entries are empty.
    void SetLength(uint64_t n) {
        if (n == m_length) return;
        if (m_pItems != nullptr)
            for (uint64_t i = n; i < m_length; ++i)
                DestroyItem(i);
        if (n == 0) {
            if (m_pItems != nullptr) MEMORY_FREE(m_pItems);
            m_pItems = nullptr;
        } else {
            T* items = static_cast<T*>(MEMORY_REALLOC(m_pItems, n * sizeof(T)));
            if (items == nullptr) {
                // Reallocate leaves the old block valid; Allocate takes the
                // memory manager's failure path when memory is truly out.
                items = static_cast<T*>(MEMORY_ALLOC(n * sizeof(T)));
                const uint64_t kept = n < m_length ? n : m_length;
                for (uint64_t i = 0; i < kept; ++i)
                    items[i] = m_pItems[i];
                if (m_pItems != nullptr) MEMORY_FREE(m_pItems);
            }
            m_pItems = items;
            for (uint64_t i = m_length; i < n; ++i)
                m_pItems[i] = T{};
        }
        m_length = n;
    }

    uint64_t GetLength() const { return m_length; }
    T& operator[](uint64_t index) { return m_pItems[index]; }
    const T& operator[](uint64_t index) const { return m_pItems[index]; }

    uint64_t m_length = 0;
    T* m_pItems = nullptr;
};

// An array of texts (or other memory-manager blocks) that it owns: every
// entry it destroys, on Clear, on SetLength over it and on its own
// destruction, goes back to the memory manager.
template <typename T>
class cOwningArrayFree : public cArray<T> {
    static_assert(std::is_pointer_v<T>, "cOwningArrayFree holds pointers to memory-manager blocks");

public:
    cOwningArrayFree() = default;
    // Clears with its own DestroyItem, so every entry is freed; the base
    // destructor then finds the array empty.
    ~cOwningArrayFree() override { this->Clear(); }

    // False when the index is not below the length or there are no items;
    // otherwise the entry is freed (a null entry frees nothing), emptied,
    // and true.
    bool DestroyItem(uint64_t index) override {
        if (index >= this->m_length || this->m_pItems == nullptr) return false;
        T item = this->m_pItems[index];
        if (item != nullptr) MEMORY_FREE(const_cast<void*>(static_cast<const void*>(item)));
        this->m_pItems[index] = nullptr;
        return true;
    }
};
