/*
 * Checks the checksum and the Base64 encoder and decoder against fixed vectors, then against
 * generated data. Output buffers in the vector tests are filled with a marker byte first, so a
 * missing terminator or a stray write shows up as a changed or surviving marker. The round trip
 * feeds encoder output to both the size function and the decoder, which must agree on the length.
 * The last test feeds random text to the decoder with very small outputs.
 */
#include "Core/Codec.h"
#include "Core/Error.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// The checksum lacks the final inversion of the common CRC-32, so empty input gives 0xFFFFFFFF
// where the common form gives 0.
TEST(CRC32Test, KnownVectors) {
    InitCRC32Table();
    InitCRC32Table(); // later calls change nothing
    struct Case {
        const char* text;
        uint32_t crc;
    } cases[] = {
        {"", 0xFFFFFFFFu},
        {"abc", 0xCADBBE3Du},
        {"123456789", 0x340BC6D9u}, // complement of the usual check value 0xCBF43926
        {"a", 0x174841BCu},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CRC32(c.text, std::strlen(c.text)), c.crc) << c.text;
        EXPECT_EQ(CRC32String(c.text), c.crc) << c.text;
    }
    // A null string counts as empty text.
    EXPECT_EQ(CRC32String(nullptr), 0xFFFFFFFFu);
    const unsigned char withNul[] = {'a', 0, 'b'};
    EXPECT_NE(CRC32(withNul, 3), CRC32String("a")); // bytes after a NUL count
}

TEST(Base64Test, EncodeVectors) {
    struct Case {
        std::string in;
        const char* out;
    } cases[] = {
        {"", ""},
        {std::string(1, '\0'), "AA=="},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xff\xfe\xfd", "//79"},
    };
    for (const Case& c : cases) {
        char out[32];
        // If the encoder left out its NUL, the comparison would run on into the '#' bytes and
        // fail.
        std::memset(out, '#', sizeof(out));
        Base64EncodeBuffer(c.in.data(), c.in.size(), out, sizeof(out));
        EXPECT_STREQ(out, c.out);
        // The length is four characters for each started group of three bytes, without the NUL: 4
        // bytes make two groups, so 8.
        EXPECT_EQ(Base64EncodedLength(c.in.size()), std::strlen(c.out));
    }
}

TEST(Base64Test, EncodeIntoTooSmallBufferRaisesAndWritesNothing) {
    char out[8];
    std::memset(out, '#', sizeof(out));
    try {
        Base64EncodeBuffer("foobar", 6, out, 8); // needs 8 + NUL
        FAIL() << "expected a runtime error";
    } catch (const VVQXLException& error) {
        EXPECT_STREQ(error.what(), "base64_encode:: error too small a buffer passed in to base64_encode, "
                                   "encoded size 8, buffer size 8\n");
    }
    // The size is checked before the first character goes out, so even a partial result would be
    // an error here.
    for (char c : out)
        EXPECT_EQ(c, '#');
    char exact[9];
    Base64EncodeBuffer("foobar", 6, exact, 9);
    EXPECT_STREQ(exact, "Zm9vYmFy");
}

// The characters before the stop decide the result, six bits each: "Q" holds too few bits for a
// byte, "QQ" gives one byte and "QUI" two.
TEST(Base64Test, DecodeStopsAtPaddingOrForeignCharacter) {
    struct Case {
        const char* text;
        std::string bytes;
    } cases[] = {
        {"QUJD", "ABC"},
        {"QUI=", "AB"},
        {"QQ==", "A"},
        {"QUJ D", "AB"}, // blank ends the input
        {"Q", ""},
        {"QQ", "A"},
        {"QUI", "AB"},
        {"", ""},
        {"QUJD=QUJD", "ABC"},
        {"Zm9vYmFy", "foobar"},
        {"//79", "\xff\xfe\xfd"},
        {"QU\nJD", "A"},
    };
    for (const Case& c : cases) {
        unsigned char out[16];
        std::memset(out, 0xEE, sizeof(out));
        int64_t n = Base64DecodeBuffer(c.text, sizeof(out), out, false);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), static_cast<size_t>(n)), c.bytes) << c.text;
        EXPECT_EQ(out[n], 0xEE) << "no NUL without terminate: " << c.text;
    }
}

TEST(Base64Test, DecodeRespectsCapacityAndTerminator) {
    struct Case {
        uint64_t capacity;
        bool terminate;
        std::string written; // every byte written, NUL included
    } cases[] = {
        {3, true, std::string("AB\0", 3)},
        {4, true, std::string("ABC\0", 4)},
        {1, true, std::string("\0", 1)},
        {0, true, ""},
        {2, false, "AB"},
        {0, false, ""},
    };
    for (const Case& c : cases) {
        // Four guard bytes follow the capacity, so the check behind the last written byte stays in
        // bounds even for capacity 0.
        std::vector<unsigned char> out(c.capacity + 4, 0xEE);
        int64_t n = Base64DecodeBuffer("QUJD", c.capacity, out.data(), c.terminate);
        // The return value leaves out the NUL: "AB" plus NUL is three bytes written but a result
        // of 2. With capacity 0 there is no room for a NUL, so nothing is subtracted.
        size_t expectedBytes = c.written.size() - (c.terminate && !c.written.empty() ? 1 : 0);
        EXPECT_EQ(n, static_cast<int64_t>(expectedBytes));
        EXPECT_EQ(std::string(out.begin(), out.begin() + static_cast<long>(c.written.size())), c.written);
        EXPECT_EQ(out[c.written.size()], 0xEE) << "nothing past the limit";
    }
}

TEST(Base64Test, DecodedSize) {
    struct Case {
        const char* text;
        int32_t size;
    } cases[] = {{"QUJD", 3}, {"QQ==", 1}, {"", 0}, {"QUI=", 2}, {"Zm9vYmFy", 6}, {"Zm9vYmE", 5}, {"Q", 0}};
    for (const Case& c : cases)
        EXPECT_EQ(Base64DecodedSize(c.text), c.size) << c.text;
    EXPECT_EQ(Base64DecodedSize(nullptr), 0);
}

TEST(Base64Test, RoundTripsAndSizeMatchesDecoder) {
    std::mt19937 rng(1234);
    // Lengths 0 to 79 cover the three possible remainders of a division by 3, and so each form of
    // padding.
    for (size_t length = 0; length < 80; ++length) {
        std::vector<unsigned char> bytes(length);
        for (auto& b : bytes)
            b = static_cast<unsigned char>(rng());
        std::vector<char> text(Base64EncodedLength(length) + 1);
        Base64EncodeBuffer(bytes.data(), length, text.data(), text.size());
        int32_t size = Base64DecodedSize(text.data());
        ASSERT_EQ(size, static_cast<int32_t>(length));
        // The extra byte takes the terminator and is dropped again before the comparison.
        std::vector<unsigned char> decoded(length + 1);
        EXPECT_EQ(Base64DecodeBuffer(text.data(), decoded.size(), decoded.data(), true),
                  static_cast<int64_t>(length));
        decoded.pop_back();
        EXPECT_EQ(decoded, bytes);
    }
}

TEST(Base64Test, MalformedTextNeverWritesPastTheOutput) {
    // Heap outputs of the exact capacity: the address sanitizer turns any
    // write past the end into a failure.
    const char alphabet[] = "AZaz09+/= \n\x01\xff-_";
    std::mt19937 rng(99);
    for (int round = 0; round < 2000; ++round) {
        // Texts have 0 to 23 characters. The characters are drawn without the alphabet's own NUL,
        // which would cut the text short.
        std::string text(rng() % 24, 'A');
        for (char& ch : text)
            ch = alphabet[rng() % (sizeof(alphabet) - 1)];
        for (uint64_t capacity = 0; capacity < 6; ++capacity) {
            for (bool terminate : {false, true}) {
                // With capacity 0 the vector may hand out a null pointer, which the decoder must
                // then leave alone.
                std::vector<unsigned char> out(capacity);
                int64_t n = Base64DecodeBuffer(text.c_str(), capacity, out.data(), terminate);
                EXPECT_LE(n + (terminate && capacity > 0 ? 1 : 0), static_cast<int64_t>(capacity));
            }
        }
        (void)Base64DecodedSize(text.c_str());
    }
}

} // namespace
