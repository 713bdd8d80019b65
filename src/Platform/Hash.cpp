/*
 * Computes MurmurHash3 over byte ranges and text, and manages the memory of the chained table: its
 * bucket array, its nodes and, on request, its values. Both public hash functions feed one block
 * routine. Init rounds its count and hands over to InitExact, which drops earlier contents before
 * it allocates. Insertion, rehashing and removal go through the header's Link and Detach, which
 * keep chain order and node count in step; Clear instead empties whole buckets and lowers the
 * count itself.
 */
#include "Platform/Hash.h"

namespace {

// r must be 1 to 31: with 0 the right shift would be by 32, which is undefined.
inline uint32_t RotateLeft(uint32_t x, int r) {
    return (x << r) | (x >> (32 - r));
}

// MurmurHash3, 32-bit x86 variant: 4-byte little-endian blocks, then the
// 1 to 3 tail bytes, then the length and the final avalanche.
uint32_t Murmur3X86_32(const uint8_t* data, size_t length, uint32_t seed) {
    constexpr uint32_t c1 = 0xCC9E2D51u;
    constexpr uint32_t c2 = 0x1B873593u;
    uint32_t h = seed;
    const size_t blocks = length / 4;
    for (size_t i = 0; i < blocks; ++i) {
        const uint8_t* p = data + i * 4;
        // Built byte by byte, so neither alignment nor the machine's byte order matters: 01 02 03
        // 04 gives 0x04030201.
        uint32_t k = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                     (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
        k *= c1;
        k = RotateLeft(k, 15);
        k *= c2;
        h ^= k;
        h = RotateLeft(h, 13);
        h = h * 5u + 0xE6546B64u;
    }
    const uint8_t* tail = data + blocks * 4;
    uint32_t k = 0;
    // A length of 7 leaves 3 tail bytes; the cases fall through to gather them into k, which is
    // mixed once in case 1.
    switch (length & 3) {
    case 3:
        k ^= static_cast<uint32_t>(tail[2]) << 16;
        [[fallthrough]];
    case 2:
        k ^= static_cast<uint32_t>(tail[1]) << 8;
        [[fallthrough]];
    case 1:
        k ^= tail[0];
        k *= c1;
        k = RotateLeft(k, 15);
        k *= c2;
        h ^= k;
        break;
    default:
        break;
    }
    h ^= static_cast<uint32_t>(length);
    return MurmurFinalize32(h);
}

} // namespace

uint32_t MurmurHash3_32(const void* data, int32_t length, uint32_t seed) {
    // A negative length becomes 0 before the cast, which would otherwise turn it into a huge size.
    return Murmur3X86_32(static_cast<const uint8_t*>(data), length > 0 ? static_cast<size_t>(length) : 0,
                         seed);
}

uint32_t HashCString(const char* text) {
    return Murmur3X86_32(reinterpret_cast<const uint8_t*>(text), std::strlen(text), 0);
}

namespace {

// The bucket count rounded up to a power of two (at least 1).
uint32_t RoundedBucketCount(int32_t bucketCount) {
    uint32_t rounded = 1;
    // For 5 the value runs 1, 2, 4, 8 and stops at 8.
    while (rounded < static_cast<uint32_t>(bucketCount > 0 ? bucketCount : 1))
        rounded <<= 1;
    return rounded;
}

} // namespace

void CChainedHash::Init(int32_t bucketCount) {
    InitExact(static_cast<int32_t>(RoundedBucketCount(bucketCount)));
}

void CChainedHash::InitExact(int32_t bucketCount) {
    Free();
    const uint32_t count = static_cast<uint32_t>(bucketCount > 0 ? bucketCount : 1);
    m_buckets = static_cast<Bucket*>(MEMORY_ALLOC_ZERO(static_cast<uint64_t>(count) * sizeof(Bucket)));
    m_mask = static_cast<int32_t>(count - 1);
    m_count = 0;
}

void CChainedHash::Free() {
    if (m_buckets == nullptr) return;
    // Nodes go before the bucket array, the only path to them; mode 0 leaves the values to their
    // owner.
    Clear(0);
    MEMORY_FREE(m_buckets);
    m_buckets = nullptr;
    m_mask = 0;
    m_count = 0;
}

void CChainedHash::Rehash(int32_t bucketCount) {
    const uint32_t rounded = RoundedBucketCount(bucketCount);
    Bucket* const old = m_buckets;
    // Without an old array the count is 0, so the loop is skipped and Rehash acts as a first Init.
    const uint32_t oldCount = old != nullptr ? static_cast<uint32_t>(m_mask) + 1 : 0;
    m_buckets = static_cast<Bucket*>(MEMORY_ALLOC_ZERO(static_cast<uint64_t>(rounded) * sizeof(Bucket)));
    m_mask = static_cast<int32_t>(rounded - 1);
    // Link counts each node again as it is moved.
    m_count = 0;
    // Each old chain is appended in order, and the nodes of a key all sit in
    // one old chain, so their order survives.
    for (uint32_t b = 0; b < oldCount; ++b) {
        for (Node* node = old[b].first; node != nullptr;) {
            // Read before Link, which sets node->next to null.
            Node* const next = node->next;
            Link(node);
            node = next;
        }
    }
    MEMORY_FREE(old);
}

void CChainedHash::Insert(int32_t key, void* value) {
    Node* node = static_cast<Node*>(MEMORY_ALLOC(sizeof(Node)));
    node->key = key;
    node->value = value;
    Link(node);
}

void CChainedHash::Delete(int32_t key) {
    Node* node = m_buckets[static_cast<uint32_t>(key) & static_cast<uint32_t>(m_mask)].first;
    while (node != nullptr && node->key != key)
        node = node->next;
    if (node != nullptr) Unlink(node);
}

void CChainedHash::Unlink(Node* node) {
    // Detach reads the node's key and neighbours, so it must precede the free.
    Detach(node);
    MEMORY_FREE(node);
}

void CChainedHash::Clear(int mode, ValueRelease release) {
    if (m_buckets == nullptr) return;
    for (int32_t i = m_mask; i >= 0; --i) {
        Node* node = m_buckets[i].first;
        // The chain is cut off first, so a release callback that looks into this bucket finds it
        // empty.
        m_buckets[i].first = nullptr;
        m_buckets[i].last = nullptr;
        while (node != nullptr) {
            Node* const next = node->next;
            void* const value = node->value;
            switch (mode) {
            case 1:
            case 3:
                if (value != nullptr) {
                    if (release != nullptr) release(value);
                    MEMORY_FREE(value);
                }
                break;
            case 2:
                if (value != nullptr) MEMORY_FREE(value);
                break;
            default:
                break;
            }
            MEMORY_FREE(node);
            --m_count;
            node = next;
        }
    }
}
