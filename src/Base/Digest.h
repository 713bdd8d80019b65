// SHA-1 and MD5 message digests with an incremental interface. The caller
// owns the context; nothing is allocated.
#pragma once

#include <cstdint>

struct SHA1Context {
    uint32_t messageDigest[5]; // H0-H4; after SHA1Result the digest, H0 first
    uint32_t lengthLow;        // message length in bits
    uint32_t lengthHigh;
    uint8_t messageBlock[64];
    int32_t messageBlockIndex;
    int32_t computed;
    int32_t corrupted; // input was refused; unusable until reset
};

void SHA1Reset(SHA1Context* context);
// Input after the result, or a message of 2^64 bits or more, sets corrupted.
void SHA1Input(SHA1Context* context, const uint8_t* bytes, uint32_t length);
void SHA1ProcessMessageBlock(SHA1Context* context);
// 0 when corrupted; otherwise finishes the digest (once) and gives 1.
int SHA1Result(SHA1Context* context);

struct MD5Context {
    uint32_t bitCount[2]; // message length in bits modulo 2^64, low word first
    uint32_t state[4];
    uint8_t inputBuffer[64];
    uint8_t digest[16];
};

void MD5Init(MD5Context* context);
void MD5Update(MD5Context* context, const uint8_t* bytes, uint32_t length);
void MD5Transform(uint32_t state[4], const uint32_t block[16]);
// Pads, adds the length and writes the digest.
void MD5Final(MD5Context* context);

// The finished digest as lower-case hexadecimal text with a terminating NUL:
// MD5 16 bytes "%02x" each, SHA-1 five words "%08x" each.
void MD5DigestText(const MD5Context* context, char text[33]);
void SHA1DigestText(const SHA1Context* context, char text[41]);
