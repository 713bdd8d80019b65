/*
 * Checks the SHA-1 and MD5 code against known digests and checks when a SHA-1 context refuses to
 * go on. Two helpers run a message through reset, input and result, either whole or cut into
 * random pieces, and return lowercase hex to compare with the table. Cutting must not change a
 * digest, so both ways are held to the same expected text. The last two tests drive a SHA-1
 * context directly to reach its corrupted state, which lasts until the next reset.
 */
#include "Base/Digest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

std::string Hex(const uint8_t* bytes, size_t count) {
    std::string text;
    char pair[3];
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(pair, sizeof(pair), "%02x", bytes[i]);
        text += pair;
    }
    return text;
}

// The digest is held as 32-bit words, written out high byte first whatever the machine's byte
// order. Byte 5, for example, comes from word 1 shifted right by 16.
std::string Sha1Hex(const SHA1Context& context) {
    uint8_t bytes[20];
    for (int i = 0; i < 20; ++i)
        bytes[i] = static_cast<uint8_t>(context.messageDigest[i / 4] >> (24 - 8 * (i % 4)));
    return Hex(bytes, 20);
}

// Feeds the message in pieces whose sizes come from the generator (0 for whole).
std::string Sha1(const std::string& message, std::mt19937* pieces = nullptr) {
    SHA1Context context;
    SHA1Reset(&context);
    size_t at = 0;
    while (at < message.size()) {
        size_t take = message.size() - at;
        // Pieces are 0 to 199 bytes long, so some updates are empty and others span several
        // 64-byte blocks. An empty piece leaves the position alone and the loop draws again.
        if (pieces != nullptr) take = std::min<size_t>(take, (*pieces)() % 200);
        SHA1Input(&context, reinterpret_cast<const uint8_t*>(message.data()) + at,
                  static_cast<uint32_t>(take));
        at += take;
    }
    // An EXPECT, since gtest's ASSERT macros can't be used in a function that returns a value.
    EXPECT_EQ(SHA1Result(&context), 1);
    return Sha1Hex(context);
}

std::string Md5(const std::string& message, std::mt19937* pieces = nullptr) {
    MD5Context context;
    MD5Init(&context);
    size_t at = 0;
    while (at < message.size()) {
        size_t take = message.size() - at;
        if (pieces != nullptr) take = std::min<size_t>(take, (*pieces)() % 200);
        MD5Update(&context, reinterpret_cast<const uint8_t*>(message.data()) + at,
                  static_cast<uint32_t>(take));
        at += take;
    }
    MD5Final(&context);
    // The MD5 digest is already a byte array in output order, so it needs no unpacking.
    return Hex(context.digest, 16);
}

struct Vector {
    std::string message;
    const char* sha1;
    const char* md5;
};

// 64 bytes fill a block exactly, leaving the padding a block of its own; the million bytes make
// 15,625 full blocks.
std::vector<Vector> Vectors() {
    return {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d", "900150983cd24fb0d6963f7d28e17f72"},
        // 55 bytes fit one final block with the length; 56 need a second.
        {std::string(55, 'a'), "c1c8bbdc22796e28c0e15163d20899b65621d65a",
         "ef1772b6dff9a122358552954ad0df65"},
        {std::string(56, 'a'), "c2db330f6083854c99d4b5bfb6e8f29f201be699",
         "3b0c8ac703f828b04c6c197006d17218"},
        {std::string(64, 'a'), "0098ba824b5c16427bd7a1122a5a442a25ec644d",
         "014842d480b571495a4a0363793f7367"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1", "8215ef0796a20bcaaae116d3876c664a"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f",
         "7707d6ae4e027c70eea2a935c2296f21"},
    };
}

TEST(DigestTest, StandardVectorsWholeAndInRandomPieces) {
    // The fixed seed makes a failing split repeatable. The generator runs on through the calls, so
    // each gets its own cuts.
    std::mt19937 pieces(12345);
    for (const Vector& v : Vectors()) {
        SCOPED_TRACE(v.message.size());
        EXPECT_EQ(Sha1(v.message), v.sha1);
        EXPECT_EQ(Md5(v.message), v.md5);
        EXPECT_EQ(Sha1(v.message, &pieces), v.sha1);
        EXPECT_EQ(Md5(v.message, &pieces), v.md5);
    }
}

TEST(DigestTest, Sha1RefusesInputAfterTheResult) {
    SHA1Context context;
    SHA1Reset(&context);
    const uint8_t abc[] = {'a', 'b', 'c'};
    SHA1Input(&context, abc, 3);
    ASSERT_EQ(SHA1Result(&context), 1);
    const std::string digest = Sha1Hex(context);
    // A second result changes nothing.
    EXPECT_EQ(SHA1Result(&context), 1);
    EXPECT_EQ(Sha1Hex(context), digest);
    // Empty input is no input; any other input corrupts the context.
    SHA1Input(&context, abc, 0);
    EXPECT_EQ(context.corrupted, 0);
    SHA1Input(&context, abc, 3);
    EXPECT_EQ(context.corrupted, 1);
    EXPECT_EQ(SHA1Result(&context), 0);
    // A reset makes it usable again.
    SHA1Reset(&context);
    SHA1Input(&context, abc, 3);
    EXPECT_EQ(SHA1Result(&context), 1);
    EXPECT_EQ(Sha1Hex(context), digest);
}

TEST(DigestTest, Sha1LengthOverflowCorrupts) {
    SHA1Context context;
    SHA1Reset(&context);
    // Just below 2^64 bits: the next byte carries out of the high word.
    context.lengthLow = 0xFFFFFFF8u;
    context.lengthHigh = 0xFFFFFFFFu;
    const uint8_t byte = 'x';
    // The length counts bits, so one byte adds 8: the low word wraps from 0xFFFFFFF8 to 0, and the
    // carry wraps the high word too.
    SHA1Input(&context, &byte, 1);
    EXPECT_EQ(context.corrupted, 1);
    EXPECT_EQ(SHA1Result(&context), 0);
}

} // namespace
