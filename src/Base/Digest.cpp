/*
 * Computes SHA-1 and MD5 digests over input that arrives in pieces of any length. Each context
 * gathers bytes in a 64-byte block and mixes a full block into its running state at once; the
 * final call adds padding and the bit length and mixes the last one or two blocks. The order is
 * reset or init, input as often as needed, result, then the text function. SHA-1 packs its words
 * high byte first, MD5 low byte first.
 */
#include "Base/Digest.h"

#include <cstdio>
#include <cstring>

namespace {

// bits must be 1 to 31: at 0 the right shift would be by 32, which is undefined for a 32-bit
// value.
inline uint32_t Rotate(uint32_t value, int bits) {
    return (value << bits) | (value >> (32 - bits));
}

} // namespace

// ---------------------------------------------------------------------------
// SHA-1

void SHA1Reset(SHA1Context* context) {
    context->lengthLow = 0;
    context->lengthHigh = 0;
    context->messageBlockIndex = 0;
    context->messageDigest[0] = 0x67452301u;
    context->messageDigest[1] = 0xEFCDAB89u;
    context->messageDigest[2] = 0x98BADCFEu;
    context->messageDigest[3] = 0x10325476u;
    context->messageDigest[4] = 0xC3D2E1F0u;
    context->computed = 0;
    context->corrupted = 0;
}

// Mixes messageBlock into the digest and sets the block index back to 0, which SHA1Input and the
// padding in SHA1Result rely on to start the next block.
void SHA1ProcessMessageBlock(SHA1Context* context) {
    static const uint32_t kConstants[4] = {0x5A827999u, 0x6ED9EBA1u, 0x8F1BBCDCu, 0xCA62C1D6u};
    uint32_t w[80];
    for (int t = 0; t < 16; ++t) {
        const uint8_t* p = &context->messageBlock[t * 4];
        w[t] = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
    }
    for (int t = 16; t < 80; ++t)
        w[t] = Rotate(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
    uint32_t a = context->messageDigest[0];
    uint32_t b = context->messageDigest[1];
    uint32_t c = context->messageDigest[2];
    uint32_t d = context->messageDigest[3];
    uint32_t e = context->messageDigest[4];
    for (int t = 0; t < 80; ++t) {
        uint32_t f;
        // The mixing function changes with the step: a choice for 0 to 19, parity for 20 to 39 and
        // 60 to 79, a majority for 40 to 59.
        if (t < 20)
            f = (b & c) | (~b & d);
        else if (t < 40 || t >= 60)
            f = b ^ c ^ d;
        else
            f = (b & c) | (b & d) | (c & d);
        const uint32_t temp = Rotate(a, 5) + f + e + w[t] + kConstants[t / 20];
        e = d;
        d = c;
        c = Rotate(b, 30);
        b = a;
        a = temp;
    }
    context->messageDigest[0] += a;
    context->messageDigest[1] += b;
    context->messageDigest[2] += c;
    context->messageDigest[3] += d;
    context->messageDigest[4] += e;
    context->messageBlockIndex = 0;
}

void SHA1Input(SHA1Context* context, const uint8_t* bytes, uint32_t length) {
    if (length == 0) return;
    // After SHA1Result the length is gone and the digest is final, so more input can't be added;
    // it marks the context corrupted and SHA1Result then gives 0.
    if (context->computed != 0 || context->corrupted != 0) {
        context->corrupted = 1;
        return;
    }
    for (uint32_t i = 0; i < length && context->corrupted == 0; ++i) {
        context->messageBlock[context->messageBlockIndex++] = bytes[i];
        context->lengthLow += 8;
        // The count grows by 8, which divides 2^32, so an overflow lands exactly on 0 and this
        // test catches it.
        if (context->lengthLow == 0) {
            ++context->lengthHigh;
            // A message of 2^64 bits or more cannot be digested.
            if (context->lengthHigh == 0) context->corrupted = 1;
        }
        if (context->messageBlockIndex == 64) SHA1ProcessMessageBlock(context);
    }
}

int SHA1Result(SHA1Context* context) {
    if (context->corrupted != 0) return 0;
    if (context->computed != 0) return 1;
    uint8_t* block = context->messageBlock;
    // A reference, because SHA1ProcessMessageBlock sets the index to 0 and the second padding loop
    // must start from there.
    int32_t& index = context->messageBlockIndex;
    block[index++] = 0x80;
    // The last 8 bytes belong to the length. With 55 message bytes the index is 56 here and one
    // block is enough; with 56 it is 57, so this block is padded and processed and the length goes
    // into a second one.
    if (index > 56) {
        while (index < 64)
            block[index++] = 0;
        SHA1ProcessMessageBlock(context);
    }
    while (index < 56)
        block[index++] = 0;
    const uint32_t words[2] = {context->lengthHigh, context->lengthLow};
    for (int i = 0; i < 2; ++i)
        for (int k = 0; k < 4; ++k)
            block[56 + i * 4 + k] = static_cast<uint8_t>(words[i] >> (24 - 8 * k));
    SHA1ProcessMessageBlock(context);
    // The block held message bytes; they are not kept.
    std::memset(block, 0, sizeof(context->messageBlock));
    context->lengthLow = 0;
    context->lengthHigh = 0;
    context->computed = 1;
    return 1;
}

// ---------------------------------------------------------------------------
// MD5

namespace {

// Low byte first on any host: the bytes 78 56 34 12 become 0x12345678.
void DecodeWords(uint32_t* out, const uint8_t* in) {
    for (int i = 0; i < 16; ++i)
        out[i] = uint32_t{in[i * 4]} | (uint32_t{in[i * 4 + 1]} << 8) | (uint32_t{in[i * 4 + 2]} << 16) |
                 (uint32_t{in[i * 4 + 3]} << 24);
}

} // namespace

void MD5Init(MD5Context* context) {
    context->bitCount[0] = 0;
    context->bitCount[1] = 0;
    context->state[0] = 0x67452301u;
    context->state[1] = 0xEFCDAB89u;
    context->state[2] = 0x98BADCFEu;
    context->state[3] = 0x10325476u;
}

// Mixes one block into state in four rounds of 16 steps. g picks the message word; its factor is
// odd in each round, so a round uses each word once. Step 17, for example, takes word (5 * 17 + 1)
// % 16 = 6.
void MD5Transform(uint32_t state[4], const uint32_t block[16]) {
    static const uint32_t kSine[64] = {
        0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
        0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
        0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
        0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
        0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
        0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
        0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
        0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
    };
    static const int kShifts[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};
    uint32_t a = state[0];
    uint32_t b = state[1];
    uint32_t c = state[2];
    uint32_t d = state[3];
    for (int i = 0; i < 64; ++i) {
        const int round = i / 16;
        uint32_t f;
        int g;
        switch (round) {
        case 0:
            f = (b & c) | (~b & d);
            g = i;
            break;
        case 1:
            f = (d & b) | (~d & c);
            g = (5 * i + 1) % 16;
            break;
        case 2:
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
            break;
        default:
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
            break;
        }
        const uint32_t next = b + Rotate(a + f + kSine[i] + block[g], kShifts[round][i % 4]);
        a = d;
        d = c;
        c = b;
        b = next;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

void MD5Update(MD5Context* context, const uint8_t* bytes, uint32_t length) {
    // The number of waiting bytes comes from the bit count, so there is no index to keep in step:
    // a count of 480 bits means 60 bytes.
    uint32_t fill = (context->bitCount[0] >> 3) & 0x3F;
    // The shift drops the top three bits of length, which length >> 29 adds to the high word:
    // 0x20000001 bytes give 8 in the low word and 1 in the high one.
    const uint32_t bits = length << 3;
    context->bitCount[0] += bits;
    if (context->bitCount[0] < bits) ++context->bitCount[1];
    context->bitCount[1] += length >> 29;
    uint32_t block[16];
    while (length > 0) {
        // With 60 bytes waiting and 10 arriving, 4 complete the block, it is transformed, and the
        // other 6 start the next.
        const uint32_t take = 64 - fill < length ? 64 - fill : length;
        std::memcpy(context->inputBuffer + fill, bytes, take);
        bytes += take;
        length -= take;
        fill += take;
        if (fill == 64) {
            DecodeWords(block, context->inputBuffer);
            MD5Transform(context->state, block);
            fill = 0;
        }
    }
}

void MD5Final(MD5Context* context) {
    uint8_t lengthBytes[8];
    // Saved before the padding, because MD5Update counts the padding bytes too.
    for (int i = 0; i < 8; ++i)
        lengthBytes[i] = static_cast<uint8_t>(context->bitCount[i / 4] >> (8 * (i % 4)));
    const uint32_t fill = (context->bitCount[0] >> 3) & 0x3F;
    // Pads to 56 bytes modulo 64 with at least one byte: a fill of 3 gives 53, 55 gives 1 and 56
    // gives 64.
    const uint32_t padding = fill < 56 ? 56 - fill : 120 - fill;
    uint8_t pad[64] = {0x80};
    MD5Update(context, pad, padding);
    MD5Update(context, lengthBytes, 8);
    for (int i = 0; i < 16; ++i)
        context->digest[i] = static_cast<uint8_t>(context->state[i / 4] >> (8 * (i % 4)));
}

// Each snprintf ends with a NUL that the next pair overwrites; the last one stays at index 32.
void MD5DigestText(const MD5Context* context, char text[33]) {
    for (int i = 0; i < 16; ++i)
        std::snprintf(text + 2 * i, 3, "%02x", context->digest[i]);
}

void SHA1DigestText(const SHA1Context* context, char text[41]) {
    for (int i = 0; i < 5; ++i)
        std::snprintf(text + 8 * i, 9, "%08x", context->messageDigest[i]);
}
