// CStream: little-endian values, raw bytes, seeking, hex text and inflation.
#include "../Core/RuntimeTestSupport.h"
#include "Data/DSStream.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The hex text of what was written (empty for none); frees the text.
std::string Hex(const CStream& stream) {
    char* text = nullptr;
    stream.WriteToHexString(&text);
    const std::string out = text != nullptr ? text : "";
    // The text belongs to the caller, so it is copied into out before it is freed here.
    if (text != nullptr) MEMORY_FREE(text);
    return out;
}

// The bytes of a stream from 0 to its size.
std::vector<uint8_t> Bytes(const CStream& stream) {
    return std::vector<uint8_t>(stream.GetData(), stream.GetData() + stream.GetSize());
}

// The string ReadString gives ("<null>" for none).
std::string ReadText(CStream& stream) {
    char* text = nullptr;
    stream.ReadString(&text);
    if (text == nullptr) return "<null>";
    const std::string out = text;
    MEMORY_FREE(text);
    return out;
}

// compressBound gives the worst-case size for the buffer. compress2 then replaces size with the
// length really written, and the resize cuts off the unused tail. Callers rely on packed.size()
// being the exact zlib length, for instance when they check that nothing remains after inflation.
std::vector<uint8_t> Compressed(const std::string& data) {
    uLongf size = compressBound(data.size());
    std::vector<uint8_t> out(size);
    EXPECT_EQ(compress2(out.data(), &size, reinterpret_cast<const Bytef*>(data.data()), data.size(), 6),
              Z_OK);
    out.resize(size);
    return out;
}

TEST(StreamTest, WritesAreLittleEndianAndGrow) {
    CStream stream(0);
    stream.WriteInteger(0x11223344);
    EXPECT_EQ(stream.GetSize(), 4);
    EXPECT_EQ(Hex(stream), "44332211");
    stream.WriteInteger(1);
    EXPECT_EQ(stream.GetSize(), 8);
    stream.WriteInteger(2);
    // GetSize is the room held, not the bytes written: three integers take 12 bytes, but the size
    // steps from 4 to 8 to 16.
    EXPECT_EQ(stream.GetSize(), 16);

    CStream text(0);
    text.WriteString("abc");
    // A string goes as a 4-byte length and its characters with no terminator: 3, then 61 62 63.
    // That is 7 bytes, so the position is 7 while the size has grown to 8.
    EXPECT_EQ(Hex(text), "03000000616263");
    EXPECT_EQ(text.GetSize(), 8);
    EXPECT_EQ(text.GetPosition(), 7);

    CStream number(0);
    number.WriteDouble(1.0);
    // 1.0 has the bits 0x3FF0000000000000, and the low byte goes first.
    EXPECT_EQ(Hex(number), "000000000000F03F");
    EXPECT_EQ(number.ReadDouble(), 0.0) << "at the end";
    number.Seek(0, 0);
    EXPECT_EQ(number.ReadDouble(), 1.0);

    CStream raw(0);
    EXPECT_EQ(raw.WriteBytes("xyz", 3), 3);
    // A count of zero, a negative count and a null source each write nothing and return 0, so the
    // hex text below still holds only xyz.
    EXPECT_EQ(raw.WriteBytes("xyz", 0), 0);
    EXPECT_EQ(raw.WriteBytes("xyz", -2), 0);
    EXPECT_EQ(raw.WriteBytes(nullptr, 3), 0);
    EXPECT_EQ(Hex(raw), "78797A");
    EXPECT_EQ(Hex(CStream(0)), "") << "nothing written: no text";
}

TEST(StreamTest, HexTextDecodesPairsUntilOneIsNotHex) {
    struct Case {
        const char* text;
        std::vector<uint8_t> bytes;
    };
    // Decoding goes pair by pair: 0a and Ff are taken and Z1 ends it. In "abc" the last c has no
    // partner and is dropped. Bytes compares the full size, so the stream must hold exactly the
    // decoded bytes with no spare room.
    const Case cases[] = {
        {"0aFfZ1", {0x0A, 0xFF}},
        {"abc", {0xAB}},
        {"Z", {}},
        {"00112233", {0x00, 0x11, 0x22, 0x33}},
    };
    for (const Case& c : cases) {
        CStream stream(0);
        stream.ReadFromHexString(c.text);
        EXPECT_EQ(Bytes(stream), c.bytes) << c.text;
        EXPECT_EQ(stream.GetPosition(), 0) << c.text;
    }
}

TEST(StreamTest, ReadsTakeOnlyWhatTheDataHolds) {
    CStream stream(0);
    stream.ReadFromHexString("0102030405");
    EXPECT_EQ(stream.ReadInteger(), 0x04030201);
    // One byte left: the low byte, the rest 0, the position past the end.
    EXPECT_EQ(stream.ReadInt64(), 5);
    // The 64-bit read moves on by its full 8 bytes, from 4 to 12, though the data ends at 5. A
    // read that starts past the end gives 0 and leaves the position alone.
    EXPECT_EQ(stream.GetPosition(), 12);
    EXPECT_EQ(stream.ReadInteger(), 0);
    EXPECT_EQ(stream.GetPosition(), 12);

    struct Case {
        const char* label;
        const char* hex;
        std::string text;
        int64_t position;
    };
    // The position shows how much was consumed: a length of 10 over three bytes is clipped to
    // them, so it ends at 4 + 3 = 7. A length of 0 or below gives no string at all, while a
    // positive length with no data behind it gives an empty one.
    const Case cases[] = {
        {"a length of 0", "00000000FF", "<null>", 4},
        {"a length and its bytes", "020000004142", "AB", 6},
        {"a length beyond the data", "0A000000414243", "ABC", 7},
        {"a huge length", "FFFFFF7F41", "A", 5},
        {"a negative length", "F0FFFFFF414243", "<null>", 4},
        // A length cut short: the bytes there are its low bytes; no data.
        {"two bytes of a length", "0100", "", 2},
        {"one byte of a length", "05", "", 1},
        {"two zero bytes of a length", "0000", "<null>", 2},
    };
    for (const Case& c : cases) {
        CStream text(0);
        text.ReadFromHexString(c.hex);
        EXPECT_EQ(ReadText(text), c.text) << c.label;
        EXPECT_EQ(text.GetPosition(), c.position) << c.label;
    }
    CStream past(0);
    past.ReadFromHexString("0100");
    past.Seek(10, 0);
    EXPECT_EQ(ReadText(past), "<null>");
    EXPECT_EQ(past.GetPosition(), 10);
}

TEST(StreamTest, RawReadsAndSeeks) {
    CStream stream(0);
    stream.ReadFromHexString("0102030405");
    uint8_t out[8] = {};
    EXPECT_EQ(stream.ReadBytes(out, 2), 2);
    EXPECT_EQ(out[1], 2);
    EXPECT_EQ(stream.ReadBytes(out, 10), 3) << "clipped to what is left";
    // Each read fills the buffer from its start, so the second one puts 3, 4, 5 into out[0] to
    // out[2].
    EXPECT_EQ(out[2], 5);
    EXPECT_EQ(stream.ReadBytes(out, 1), 0);
    EXPECT_EQ(stream.ReadBytes(nullptr, 1), 0);
    EXPECT_EQ(stream.ReadBytes(out, -1), 0);
    struct Case {
        int64_t offset;
        int32_t base;
        int32_t position;
    };
    // The cases run in order and each starts where the last one ended. Base 0 counts from the
    // start, 1 from the current position (1 + 2 = 3) and 2 from the end (5 - 1 = 4). An unknown
    // base leaves the position at 4, and a target below zero stops at 0.
    const Case cases[] = {{1, 0, 1}, {2, 1, 3}, {-1, 2, 4}, {9, 7, 4}, {-10, 0, 0}, {-10, 1, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(stream.Seek(c.offset, c.base), c.position) << c.offset << "/" << c.base;
    // Writing after a seek past the end fills the gap with zero.
    stream.Seek(8, 0);
    stream.WriteInteger(-1);
    EXPECT_EQ(Hex(stream), "0102030405000000FFFFFFFF");
}

TEST(StreamTest, InflateAppendsTheDecompressedBytes) {
    std::string big;
    // The step of 7919 is 15 modulo 26, so the text runs through the whole alphabet before it
    // repeats. The largest product, 99999 * 7919, still fits an int.
    for (int i = 0; i < 100000; ++i)
        big.push_back(static_cast<char>('a' + (i * 7919) % 26));
    for (const std::string& data : {std::string("hello, stream"), big}) {
        const std::vector<uint8_t> packed = Compressed(data);
        CStream source(packed.data(), static_cast<int64_t>(packed.size()));
        CStream out(0);
        out.WriteInteger(7); // appended after what is there
        ASSERT_EQ(source.Inflate(&out), 0) << data.size();
        EXPECT_EQ(out.GetPosition(), 4 + static_cast<int64_t>(data.size()));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.GetData()) + 4, data.size()), data);
        EXPECT_EQ(source.GetRemaining(), 0);
    }
    const std::vector<uint8_t> packed = Compressed("truncated data for the stream");
    // A zlib stream ends in a 4-byte checksum. Cutting it off leaves the compressed data whole but
    // the stream without its end, which must count as an error.
    CStream truncated(packed.data(), static_cast<int64_t>(packed.size()) - 4);
    CStream out(0);
    EXPECT_EQ(truncated.Inflate(&out), Z_DATA_ERROR);
    // The first two bytes are no zlib header: 1 * 256 + 2 = 258 is not a multiple of 31.
    const uint8_t junk[] = {1, 2, 3, 4, 5, 6, 7, 8};
    CStream bad(junk, sizeof junk);
    EXPECT_LT(bad.Inflate(&out), 0);
}

TEST(StreamTest, ZDecompressStreamReadsALengthThenTheData) {
    runtime_test::CaptureConsole console;
    const std::string data = "a plane of alpha values";
    const std::vector<uint8_t> packed = Compressed(data);
    CStream source(0);
    source.WriteInteger(static_cast<int32_t>(packed.size()));
    source.WriteBytes(packed.data(), static_cast<int32_t>(packed.size()));
    source.WriteInteger(99); // after the data
    // Writing left the position at the end, and the length is read from the current position.
    source.Seek(0, 0);
    CStream* out = ZDecompressStream(&source);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->GetPosition(), 0);
    // The size may exceed the data because it is the room held, so only the first data.size()
    // bytes are compared.
    EXPECT_GE(out->GetSize(), static_cast<int32_t>(data.size()));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out->GetData()), data.size()), data);
    // The returned stream belongs to the caller.
    delete out;
    EXPECT_EQ(source.ReadInteger(), 99) << "the source moved past the data";
    EXPECT_EQ(console.text,
              "ZDecompressStream " + std::to_string(packed.size()) + "\nDone ZDecompressStream\n");

    // Length 0: the whole source from its first byte.
    std::vector<uint8_t> whole = {0, 0, 0, 0};
    CStream zero(whole.data(), 4);
    EXPECT_EQ(ZDecompressStream(&zero), nullptr) << "four zero bytes are no zlib stream";
    CStream plain(packed.data(), static_cast<int64_t>(packed.size()));
    // Without this seek the first four bytes of the zlib data would be taken as the length.
    plain.Seek(static_cast<int64_t>(packed.size()), 0); // nothing left: L = 0
    out = ZDecompressStream(&plain);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out->GetData()), data.size()), data);
    delete out;

    // A length of 5 and five bytes that are no zlib stream; a length larger
    // than the data.
    for (const char* hex : {"050000000102030405", "FF0000000102"}) {
        CStream junk(0);
        junk.ReadFromHexString(hex);
        EXPECT_EQ(ZDecompressStream(&junk), nullptr) << hex;
    }
}

} // namespace
