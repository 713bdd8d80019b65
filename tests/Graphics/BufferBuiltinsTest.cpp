// The buffer built-ins through the registry, as compiled code calls them,
// and the buffer operations they rest on.
#include "Graphics/BufferBuiltins.h"
#include "../Core/RuntimeTestSupport.h"
#include "../Platform/ConsoleListenerSupport.h"
#include "Base/BufferTable.h"
#include "Base/IBuffer.h"
#include "Core/Codec.h"
#include "Platform/Console.h"
#include "Storage/SaveArea.h"
#include "SurfaceTestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace runtime_test;
namespace fs = std::filesystem;

// The console listener is a plain function with no context argument, so the running fixture lends
// its m_lines through this pointer. It is null outside a test, and CollectLine then drops the
// text.
std::vector<std::string>* g_lines = nullptr;
void CollectLine(const char* text) {
    if (g_lines != nullptr) g_lines->push_back(text);
}

// Tests in this fixture start from an empty buffer table, so the first buffer a test creates has
// index 0 and the next index 1. Several tests rely on that: they name buffers by bare numbers or
// expect an index inside an error message.
class BufferBuiltinsTest : public testing::Test, protected TestValues {
protected:
    void SetUp() override {
        BeginRuntimeTest();
        DeleteAllBuffers();
        // The registry must be installed before RegisterBufferFunctions runs, so that the buffer
        // built-ins land in this fixture's registry and Call can find them by name.
        m_registry.Install();
        RegisterBufferFunctions();
        g_lines = &m_lines;
        SetConsoleListener(ConsoleListenerOf<&CollectLine>());
    }
    // The order matters. The listener goes before g_lines is cleared, and both value stores are
    // emptied before EndRuntimeTest, because as a member m_results would otherwise outlive the
    // runtime its values belong to. The registry is removed last.
    void TearDown() override {
        SetConsoleListener(nullptr);
        g_lines = nullptr;
        DeleteAllBuffers();
        surface_test::ResetSurfaces();
        SetSaveAreaFolder(nullptr);
        m_results.clear();
        m_values.clear();
        EndRuntimeTest();
        m_registry.Remove();
    }

    // Each call gets a fresh result slot that lives until TearDown. The deque does not move its
    // elements when it grows, so a reference returned by an earlier Call stays good after later
    // ones; a vector would leave it dangling.
    RValue& Call(const char* name, std::initializer_list<RValue*> args) {
        return CallBuiltin(m_results.emplace_back(), name, args);
    }
    // Converts whatever number kind came back to a double, so it hides whether the built-in
    // answered with a 32-bit, 64-bit or real value. Tests that care about the kind look at the
    // result of Call instead.
    double Number(const char* name, std::initializer_list<RValue*> args) {
        return RValueToReal(&Call(name, args));
    }
    // A result of another kind fails the expectation and gives an empty text, so pString is not
    // read unless the value really holds a string.
    std::string Text(const char* name, std::initializer_list<RValue*> args) {
        const RValue& value = Call(name, args);
        EXPECT_EQ(value.kind & KIND_MASK, static_cast<uint32_t>(VALUE_STRING)) << name;
        return (value.kind & KIND_MASK) == VALUE_STRING ? value.pString->text : "";
    }
    // buffer_create; the reference value.
    RValue* Create(int32_t size, int32_t kind, int32_t alignment) {
        // The reference is copied out of the result slot into m_values, and the tests pass the
        // pointer around as an argument. The kind check means Create suits only arguments that
        // buffer_create accepts; refused ones go through Raised.
        RValue* buffer = &m_values.emplace_back();
        buffer->AssignFrom(Call("buffer_create", {Real(size), Real(kind), Real(alignment)}));
        EXPECT_EQ(buffer->kind & KIND_MASK, static_cast<uint32_t>(VALUE_REF));
        return buffer;
    }
    // BUFFER_TEXT stores no closing zero byte, so the used size equals the length of the text. The
    // position is left behind the text: reading it back needs a seek first, or a peek.
    RValue* FromText(const char* text) {
        RValue* buffer = Create(0, BUFFER_KIND_GROW, 1);
        Call("buffer_write", {buffer, Real(BUFFER_TEXT), Str(text)});
        return buffer;
    }
    // A reference keeps the buffer's index in its low 32 bits, which the cast picks out. The
    // result is the live object, or null once the buffer is deleted, and it lets a test look at
    // bytes and counters that the built-ins do not show.
    IBuffer* Of(const RValue* reference) { return GetBufferByIndex(static_cast<int32_t>(reference->v64)); }
    // Gives the message of the error that the built-in raised, or an empty string when it raised
    // none. Comparing with "" is therefore how the tests state that a call stays silent.
    std::string Raised(const char* name, std::initializer_list<RValue*> args) {
        return RaisedBy([&] { Call(name, args); });
    }

    EmptyBuiltinRegistry m_registry;
    // Result slots for Call. They are kept to the end of the test because tests hold references
    // into them.
    std::deque<RValueHolder> m_results;
    // Console text caught during the current test, oldest first, which is why the tests look at
    // back() for the latest message.
    std::vector<std::string> m_lines;
};

// --- Kinds and values --------------------------------------------------------

TEST_F(BufferBuiltinsTest, GrowBuffersDoubleFromFourAndWrapBuffersKeepTheirPhase) {
    RValue* grow = Create(0, BUFFER_KIND_GROW, 1);
    Call("buffer_write", {grow, Real(BUFFER_U8), Real(1)});
    EXPECT_EQ(Number("buffer_get_size", {grow}), 4);
    // The string takes ten characters and a zero byte, so it ends at 1 + 11 = 12. Doubling from 4
    // goes through 8 and stops at 16, the first size that holds it.
    Call("buffer_write", {grow, Real(BUFFER_STRING), Str("0123456789")});
    EXPECT_EQ(Number("buffer_get_size", {grow}), 16);

    // Size 6, alignment 4: the second u32 wraps at 6 to 0..1, the phase is
    // then 2, so the third goes to 2.
    RValue* wrap = Create(6, BUFFER_KIND_WRAP, 4);
    // The first value fills 0 to 3 and the second fills 4, 5, 0 and 1. Without the phase, position
    // 2 would round up to 4 and the third value would start there. The last tell is 6, equal to
    // the size: the position is not brought back to 0 until something uses it.
    const double tells[] = {4, 2, 6};
    // The four bytes within a value are alike, so the comparison further down shows which write
    // touched a byte without depending on byte order.
    const double values[] = {0x11111111, 0x22222222, 0x33333333};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Number("buffer_write", {wrap, Real(BUFFER_U32), Real(values[i])}), 0);
        EXPECT_EQ(Number("buffer_tell", {wrap}), tells[i]) << i;
    }
    EXPECT_EQ(Of(wrap)->GetWrapPhase(), 2);
    // Nothing of the first value is left: the second overwrote bytes 0 and 1, and the third
    // overwrote 2 and 3 along with the second's own bytes at 4 and 5.
    const uint8_t expected[6] = {0x22, 0x22, 0x33, 0x33, 0x33, 0x33};
    EXPECT_EQ(std::memcmp(Of(wrap)->GetData(), expected, 6), 0);

    // Alignment 4 at position 1: a u8 read takes byte 4 and leaves 5.
    RValue* aligned = Create(8, BUFFER_KIND_FIXED, 4);
    Call("buffer_poke", {aligned, Real(4), Real(BUFFER_U8), Real(77)});
    Call("buffer_seek", {aligned, Real(0), Real(1)});
    EXPECT_EQ(Number("buffer_read", {aligned, Real(BUFFER_U8)}), 77);
    EXPECT_EQ(Number("buffer_tell", {aligned}), 5);
}

TEST_F(BufferBuiltinsTest, ValuesReadBackInTheirTypesKinds) {
    // One row gives the type, the number written, and the value kind and number expected back. The
    // two numbers differ where the type cannot hold what was written.
    struct Case {
        int32_t type;
        double written;
        uint32_t kind;
        double read;
    };
    // Integers keep their low bits: 300 - 256 = 44, 200 - 256 = -56, 40000 - 65536 = -25536. An
    // unsigned 32-bit value comes back as a 64-bit integer because 4294967295 does not fit a
    // signed 32-bit one. The F32 row expects the nearest float, not 0.1 itself, and 1e15 is below
    // 2^53, so a double carries it exactly.
    const Case cases[] = {
        {BUFFER_U8, 300, VALUE_INT32, 44},
        {BUFFER_S8, 200, VALUE_INT32, -56},
        {BUFFER_U16, 65537, VALUE_INT32, 1},
        {BUFFER_S16, 40000, VALUE_INT32, -25536},
        {BUFFER_U32, 4294967295.0, VALUE_INT64, 4294967295.0},
        {BUFFER_S32, -7, VALUE_INT32, -7},
        {BUFFER_F16, 1.5, VALUE_REAL, 1.5},
        {BUFFER_F32, 0.1, VALUE_REAL, static_cast<float>(0.1)},
        {BUFFER_F64, 0.1, VALUE_REAL, 0.1},
        {BUFFER_BOOL, 5, VALUE_INT32, 1},
        {BUFFER_U64, 1e15, VALUE_INT64, 1e15},
    };
    for (const Case& c : cases) {
        // Alignment 1 starts the value at 0 with no rounding, so the position after the write must
        // equal the size of the type.
        RValue* buffer = Create(16, BUFFER_KIND_FIXED, 1);
        EXPECT_EQ(Number("buffer_write", {buffer, Real(c.type), Real(c.written)}), 0) << c.type;
        EXPECT_EQ(Number("buffer_tell", {buffer}), Number("buffer_sizeof", {Real(c.type)})) << c.type;
        Call("buffer_seek", {buffer, Real(0), Real(0)});
        const RValue& read = Call("buffer_read", {buffer, Real(c.type)});
        EXPECT_EQ(read.kind & KIND_MASK, c.kind) << c.type;
        EXPECT_EQ(RValueToReal(&read), c.read) << c.type;
        // The peek names its own offset, so it must agree with the read even though the read has
        // just moved the position.
        EXPECT_EQ(RValueToReal(&Call("buffer_peek", {buffer, Real(0), Real(c.type)})), c.read) << c.type;
    }
    // Strings: up to the zero byte; without one, the rest of the block and
    // the position one past the end.
    RValue* text = Create(5, BUFFER_KIND_FIXED, 1);
    Call("buffer_write", {text, Real(BUFFER_TEXT), Str("abcde")});
    Call("buffer_seek", {text, Real(0), Real(0)});
    EXPECT_EQ(Text("buffer_read", {text, Real(BUFFER_STRING)}), "abcde");
    EXPECT_EQ(Number("buffer_tell", {text}), 6);
    // The answer 0 covers both the string type, whose length varies, and a type code that does not
    // exist, so a caller cannot tell the two apart by it.
    for (const int32_t type : {BUFFER_STRING, 99})
        EXPECT_EQ(Number("buffer_sizeof", {Real(type)}), 0);
}

TEST_F(BufferBuiltinsTest, EndsOfTheBlockAreRefusedAndReported) {
    // A u32 at position 2 of a 4-byte fixed buffer does not fit: the aligned
    // position stays stored.
    for (const auto& [alignment, tell] : {std::pair{4, 4.0}, std::pair{1, 2.0}}) {
        // With alignment 4, position 2 is rounded up to 4 and 4 + 4 is past the end. With
        // alignment 1 it stays at 2, and 2 + 4 = 6 is past the end as well. Both writes answer -2,
        // and the positions left behind show that the rounding happens before the size check.
        RValue* fixed = Create(4, BUFFER_KIND_FIXED, alignment);
        Call("buffer_seek", {fixed, Real(0), Real(2)});
        EXPECT_EQ(Number("buffer_write", {fixed, Real(BUFFER_U32), Real(1)}), -2);
        EXPECT_EQ(Number("buffer_tell", {fixed}), tell);
    }
    // A two-byte value at position 1 needs bytes 1 and 2, and the block ends after byte 1.
    RValue* fixed = Create(2, BUFFER_KIND_FIXED, 1);
    Call("buffer_seek", {fixed, Real(0), Real(1)});
    EXPECT_EQ(Raised("buffer_read", {fixed, Real(BUFFER_U16)}),
              "Attempting to read from outside the buffer, returning 0");
    // A fast buffer returns 0 silently, refuses other types with -4 and
    // reads bytes as reals.
    RValue* fast = Create(1, BUFFER_KIND_FAST, 1);
    // Two bytes would not fit this one-byte buffer either, yet the answer is -4 and not -2: the
    // type is judged before the room.
    EXPECT_EQ(Number("buffer_write", {fast, Real(BUFFER_U16), Real(1)}), -4);
    EXPECT_EQ(Number("buffer_write", {fast, Real(BUFFER_U8), Real(9)}), 0);
    // The write has moved the position to the end, so this read has nothing left to take. A fixed
    // buffer raises an error in the same place.
    EXPECT_EQ(Raised("buffer_read", {fast, Real(BUFFER_U8)}), "");
    Call("buffer_seek", {fast, Real(0), Real(0)});
    EXPECT_EQ(Call("buffer_read", {fast, Real(BUFFER_U8)}).kind & KIND_MASK,
              static_cast<uint32_t>(VALUE_REAL));
    // Seeking to the end counts from the size, not the used size.
    RValue* hundred = Create(100, BUFFER_KIND_FIXED, 1);
    Call("buffer_write", {hundred, Real(BUFFER_TEXT), Str("0123456789")});
    EXPECT_EQ(Number("buffer_seek", {hundred, Real(2), Real(0)}), 100);
    // A peek past the end leaves the result undefined.
    EXPECT_EQ(Call("buffer_peek", {hundred, Real(99), Real(BUFFER_U16)}).kind & KIND_MASK,
              static_cast<uint32_t>(VALUE_UNDEFINED));
}

TEST_F(BufferBuiltinsTest, DegenerateSizesAndValuesEndAtOnce) {
    // A wrap buffer of size 0 holds nothing: writes, reads, seeks, fills,
    // pokes and raw reads end at once.
    RValue* empty = Create(0, BUFFER_KIND_WRAP, 4);
    // Wrapping by a size of 0 can never bring a position inside the block, so each of these calls
    // needs its own early exit. Without one they would loop or divide by zero.
    EXPECT_EQ(Number("buffer_write", {empty, Real(BUFFER_U32), Real(1)}), -2);
    EXPECT_NE(Raised("buffer_read", {empty, Real(BUFFER_U8)}), "");
    EXPECT_EQ(Number("buffer_seek", {empty, Real(1), Real(-5)}), 0);
    Call("buffer_fill", {empty, Real(0), Real(BUFFER_U8), Real(1), Real(10)});
    Call("buffer_poke", {empty, Real(3), Real(BUFFER_U8), Real(1)});
    // Left unset on purpose: ReadRaw must report 0 items, so nothing here reads the byte.
    uint8_t byte;
    EXPECT_EQ(Of(empty)->ReadRaw(&byte, 1, 1), 0);
    EXPECT_EQ(Text("buffer_sha1", {empty, Real(0), Real(-1)}), "da39a3ee5e6b4b0d3255bfef95601890afd80709");

    // An empty text fills nothing (and does not loop).
    RValue* buffer = Create(8, BUFFER_KIND_WRAP, 4);
    Call("buffer_fill", {buffer, Real(0), Real(BUFFER_TEXT), Str(""), Real(-1)});
    EXPECT_EQ(Of(buffer)->GetUsedSize(), 0);

    // A grow write that would pass 2^31 - 1 bytes is refused, not wrapped.
    RValue* grow = Create(0, BUFFER_KIND_GROW, 1);
    // The seek itself allocates nothing. From position 2147483646 a four-byte write would end at
    // 2147483650, above the largest signed 32-bit number 2147483647, so the end has to be checked
    // without overflowing.
    Call("buffer_seek", {grow, Real(0), Real(INT32_MAX - 1)});
    EXPECT_EQ(Number("buffer_write", {grow, Real(BUFFER_U32), Real(1)}), -2);
    EXPECT_EQ(Number("buffer_get_size", {grow}), 0);
    // The refused write left the position where it was, so the block write meets the same limit
    // and gets the same code.
    EXPECT_EQ(Of(grow)->WriteBlock(BUFFER_U8, "abcd", 4), -2);

    // A negative resize is refused with the size message.
    EXPECT_EQ(Raised("buffer_resize", {grow, Real(-1)}), "buffer_resize: Illegal size -1");
    EXPECT_EQ(Number("buffer_get_size", {grow}), 0);
}

TEST_F(BufferBuiltinsTest, FillPlacesCopiesOnTheAlignmentGridAndResizeMovesThePosition) {
    RValue* buffer = Create(10, BUFFER_KIND_FIXED, 4);
    // The block starts out as all FF bytes so that the zeros expected below prove that the fill
    // wrote the gaps, and did not just skip them.
    Of(buffer)->WriteRaw("\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff", 1, 10);
    Call("buffer_fill", {buffer, Real(0), Real(BUFFER_U16), Real(7), Real(-1)});
    // Copies of the two-byte 7 start at 0, 4 and 8, the multiples of the alignment, and the gaps
    // between them are cleared. The last copy ends exactly at 10, so it still fits. A size of -1
    // means up to the end.
    const uint8_t filled[10] = {7, 0, 0, 0, 7, 0, 0, 0, 7, 0};
    EXPECT_EQ(std::memcmp(Of(buffer)->GetData(), filled, 10), 0);

    // Position 8 lies outside the new size of 6. It goes back to 0 and is not clamped to the new
    // end, while the used size is cut from 10 to 6.
    Call("buffer_seek", {buffer, Real(0), Real(8)});
    Call("buffer_resize", {buffer, Real(6)});
    EXPECT_EQ(Number("buffer_tell", {buffer}), 0);
    EXPECT_EQ(Of(buffer)->GetUsedSize(), 6);
    // buffer_set_used_size only grows it.
    Call("buffer_set_used_size", {buffer, Real(2)});
    EXPECT_EQ(Of(buffer)->GetUsedSize(), 6);
    EXPECT_EQ(Raised("buffer_set_used_size", {buffer, Real(-1)}),
              "Illegal size passed to buffer_set_used_size -1");
}

TEST_F(BufferBuiltinsTest, HalfFloatsRoundAsStated) {
    // 65504 is the largest finite half, and 65520 lies midway to 65536, so it becomes infinity. 1
    // + 1/2048 lies midway between 0x3C00 and 0x3C01 and goes up, where rounding to even would
    // give 0x3C00. 2^-24 is the smallest subnormal, and 1e-20 is far below half of it and becomes
    // 0.
    const std::pair<double, uint16_t> cases[] = {
        {1.0, 0x3C00},     {65504.0, 0x7BFF},        {65520.0, 0x7C00},
        {70000.0, 0x7C00}, {1 + 1.0 / 2048, 0x3C01}, {std::ldexp(1.0, -24), 0x0001},
        {1e-20, 0},        {-2.0, 0xC000},
    };
    for (const auto& [value, half] : cases)
        EXPECT_EQ(FloatToHalf(value), half) << value;
    EXPECT_EQ(HalfToFloat(0x7BFF), 65504.0f);
    EXPECT_EQ(HalfToFloat(0x0001), std::ldexp(1.0f, -24));
}

// --- Digests, base64 and compression ----------------------------------------

TEST_F(BufferBuiltinsTest, DigestsBase64AndCompressionRoundTrip) {
    RValue* abc = Create(3, BUFFER_KIND_FIXED, 1);
    Call("buffer_write", {abc, Real(BUFFER_TEXT), Str("abc")});
    // The common CRC-32 of "abc" is 891568578. The value here is its bitwise complement,
    // 4294967295 - 891568578 = 3403398717, so it must not be compared with checksums from other
    // tools without inverting it.
    EXPECT_EQ(Number("buffer_crc32", {abc, Real(0), Real(-1)}), 3403398717.0);
    EXPECT_EQ(Text("buffer_sha1", {abc, Real(0), Real(-1)}), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(Text("buffer_md5", {abc, Real(0), Real(-1)}), "900150983cd24fb0d6963f7d28e17f72");
    // A wrap buffer's range runs round its end: bytes 2,3,0,1,2,3,0,1.
    RValue* wrap = Create(4, BUFFER_KIND_WRAP, 1);
    Call("buffer_write", {wrap, Real(BUFFER_TEXT), Str("wxyz")});
    // The range of 8 is twice the size of the wrap buffer and is not cut to 4. The second buffer
    // spells out the bytes that a walk from offset 2 meets.
    RValue* unrolled = FromText("yzwxyzwx");
    EXPECT_EQ(Text("buffer_md5", {wrap, Real(2), Real(8)}), Text("buffer_md5", {unrolled, Real(0), Real(8)}));
    // A long CRC (the library path) equals the same bytes taken in pieces.
    std::string longText(1000, 'q');
    RValue* longBuffer = FromText(longText.c_str());
    EXPECT_EQ(Number("buffer_crc32", {longBuffer, Real(0), Real(1000)}), CRC32(longText.data(), 1000));
    // CRC32Continue takes the earlier result as its starting state. Here 10 bytes and then 990
    // must give the value of all 1000 at once.
    EXPECT_EQ(CRC32Continue(CRC32(longText.data(), 10), longText.data() + 10, 990),
              CRC32(longText.data(), 1000));

    // Base64 both ways.
    EXPECT_EQ(Text("buffer_base64_encode", {abc, Real(0), Real(-1)}), "YWJj");
    RValue* decoded = &m_values.emplace_back();
    decoded->AssignFrom(Call("buffer_base64_decode", {Str("aGVsbG8gd29ybGQ=")}));
    EXPECT_EQ(Number("buffer_get_type", {decoded}), BUFFER_KIND_GROW);
    EXPECT_EQ(Text("buffer_peek", {decoded, Real(0), Real(BUFFER_STRING)}), "hello world");
    EXPECT_EQ(Number("buffer_base64_decode", {Str("")}), -1);

    // Compression: a grow buffer of the compressed length that decompresses
    // to the used bytes.
    RValue* source = FromText("the quick brown fox jumps over the lazy dog, the quick brown fox");
    RValue* packed = &m_values.emplace_back();
    packed->AssignFrom(Call("buffer_compress", {source, Real(0), Real(-1)}));
    // On failure the built-in answers with the number -1, not a reference, and Of would take that
    // for an index. The assertion ends the test before a null buffer is used.
    ASSERT_EQ(packed->kind & KIND_MASK, static_cast<uint32_t>(VALUE_REF));
    EXPECT_EQ(Number("buffer_get_type", {packed}), BUFFER_KIND_GROW);
    EXPECT_EQ(Of(packed)->GetUsedSize(), Of(packed)->GetSize());
    RValue* unpacked = &m_values.emplace_back();
    unpacked->AssignFrom(Call("buffer_decompress", {packed}));
    ASSERT_EQ(unpacked->kind & KIND_MASK, static_cast<uint32_t>(VALUE_REF));
    EXPECT_EQ(Of(unpacked)->GetUsedSize(), Of(source)->GetUsedSize());
    EXPECT_EQ(std::memcmp(Of(unpacked)->GetData(), Of(source)->GetData(), Of(source)->GetUsedSize()), 0);
    // Junk is no zlib stream.
    EXPECT_EQ(Number("buffer_decompress", {abc}), -1);
    ASSERT_FALSE(m_lines.empty());
    // -3 is zlib's code for damaged data. Since more text follows the code, only the start of the
    // line is compared: rfind with position 0 gives 0 exactly when the line begins with the words.
    EXPECT_EQ(m_lines.back().rfind("inflate failed with error:-3 ", 0), 0u) << m_lines.back();
    // A truncated stream is refused too.
    Of(packed)->Resize(Of(packed)->GetUsedSize() - 4);
    EXPECT_EQ(Number("buffer_decompress", {packed}), -1);
    EXPECT_EQ(Raised("buffer_compress", {Real(30), Real(0), Real(-1)}),
              "Error in buffer_compress(): Illegal Buffer Index");
}

// --- The table ------------------------------------------------------------------

TEST_F(BufferBuiltinsTest, TableReusesIndicesAndCountsItsSlots) {
    RValue* first = Create(1, BUFFER_KIND_FIXED, 1);
    Create(1, BUFFER_KIND_FIXED, 1);
    Call("buffer_delete", {first});
    // Deleting index 0 frees its slot, and the next buffer must take it, not index 2.
    EXPECT_EQ(Create(1, BUFFER_KIND_FIXED, 1)->v64 & 0xFFFFFFFF, 0u);
    for (int i = 2; i < 33; ++i)
        Create(1, BUFFER_KIND_GROW, 1);
    int32_t highest = 0, slots = 0;
    // Indices 0 and 1 are in use before the loop, which adds 2 to 32. That makes 33 buffers with
    // 32 as the highest index, one more than 32 slots can hold, and the table reports 64.
    EXPECT_EQ(CountBuffers(&highest, &slots), 33);
    EXPECT_EQ(highest, 32);
    EXPECT_EQ(slots, 64);

    RValue* deleted = Create(1, BUFFER_KIND_FIXED, 1);
    Call("buffer_delete", {deleted});
    // The same values run twice: first to show that asking about them raises nothing, then to show
    // that the answer is false. The deleted buffer had index 33, inside the table, while 5000 is
    // outside it.
    for (RValue* value : {Undefined(), Array(), Real(-5), deleted, Str("junk"), Real(5000)})
        EXPECT_EQ(Raised("buffer_exists", {value}), "");
    for (RValue* value : {Undefined(), Array(), Real(-5), deleted, Str("junk"), Real(5000)})
        EXPECT_FALSE(RValueToBool(&Call("buffer_exists", {value})));
    // The reference in first outlived its buffer, but index 0 has been given out again, so it now
    // counts as existing. A kept reference can thus name a different buffer. Text that spells a
    // number is accepted as an index too.
    for (RValue* value : {first, Real(1), Str("1"), Int64(2)})
        EXPECT_TRUE(RValueToBool(&Call("buffer_exists", {value}))) << GetKindName(value);
    // An empty slot inside the table gives -1 here without an error.
    EXPECT_EQ(Number("buffer_get_type", {deleted}), -1);
    EXPECT_EQ(Number("buffer_get_alignment", {Real(1)}), 1);
}

TEST_F(BufferBuiltinsTest, BuiltinsRaiseTheirMessages) {
    RValue* buffer = Create(4, BUFFER_KIND_FIXED, 1);
    // This one gets index 1 and is deleted at once, so the messages below that complain about it
    // name index 1.
    RValue* other = Create(4, BUFFER_KIND_FIXED, 1);
    Call("buffer_delete", {other});
    struct Case {
        const char* name;
        std::vector<RValue*> args;
        std::string message;
    };
    // Expected texts are compared whole. Argument numbers inside them count from one, so argument
    // 3 is the third entry of args.
    const Case cases[] = {
        {"buffer_create", {Real(-1), Real(0), Real(1)}, "buffer_create: Illegal size -1"},
        {"buffer_create", {Real(4), Real(0), Real(0)}, "buffer_create: Illegal alignment size 0"},
        {"buffer_create", {Real(4), Real(0), Real(1025)}, "buffer_create: Illegal alignment size 1025"},
        {"buffer_create",
         {Real(4), Real(9), Real(1)},
         "Unknown buffer type, should be one of buffer_fixed, buffer_grow, buffer_wrap, buffer_fast, "
         "buffer_vbuffer"},
        {"buffer_write", {other, Real(1), Real(1)}, "Illegal Buffer Index 1"},
        {"buffer_write",
         {buffer, Real(1), Undefined()},
         "buffer_write: argument 3 incorrect type (undefined) expecting a Number (VVGR)"},
        {"buffer_copy", {other, Real(0), Real(1), buffer, Real(0)}, "Illegal Source Buffer Index 1"},
        {"buffer_copy", {buffer, Real(0), Real(1), other, Real(0)}, "Illegal Destination Buffer Index 1"},
        {"buffer_copy",
         {buffer, Real(0), Real(1), buffer, Real(0)},
         "Source and Destination buffers can't be the same"},
        {"buffer_copy_stride",
         {buffer, Real(0), Real(-1), Real(1), Real(1), buffer, Real(0), Real(1)},
         "Size cannot be a negative number"},
        {"buffer_copy_stride",
         {buffer, Real(0), Real(1), Real(1), Real(-1), buffer, Real(0), Real(1)},
         "Count cannot be a negative number"},
    };
    for (const Case& c : cases) {
        std::string raised = RaisedBy([&] {
            // Call takes an initializer list, which cannot be built from a vector at run time, so
            // the row's arguments go to CallBuiltin as a span.
            CallBuiltin(m_results.emplace_back(), c.name,
                        std::span<RValue* const>(c.args.data(), c.args.size()));
        });
        EXPECT_EQ(raised, c.message) << c.name;
    }
    // An index outside the table is the reference reader's error.
    EXPECT_NE(Raised("buffer_get_size", {Real(100)}).find("invalid reference to (buffer)"),
              std::string::npos);

    // A buffer with a pending load cannot be deleted.
    Of(buffer)->m_inUseCount = 1;
    EXPECT_EQ(Raised("buffer_delete", {buffer}), "Cannot delete buffer, it's in use by 1 others");
    EXPECT_NE(Of(buffer), nullptr);
    Of(buffer)->m_inUseCount = 0;
    Call("buffer_delete", {buffer});
    EXPECT_EQ(Of(buffer), nullptr);
}

TEST_F(BufferBuiltinsTest, CopiesFollowTheDestinationsKind) {
    // copy_stride from a 4-byte fixed source, item size 2, stride 3, count 2:
    // bytes 0-1 and 3, then byte 4 is outside and the copy stops.
    RValue* source = FromText("abcd");
    // Pins the block to exactly four bytes, so that byte 4 really lies outside it.
    Of(source)->Resize(4);
    RValue* destination = Create(8, BUFFER_KIND_FIXED, 1);
    // The first item takes "ab" to 0 and 1. The second starts at source byte 3 and takes "d" to 2,
    // then finds no byte 4. Three bytes are used, and the fourth in the destination keeps its
    // zero.
    Call("buffer_copy_stride", {source, Real(0), Real(2), Real(3), Real(2), destination, Real(0), Real(2)});
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(Of(destination)->GetData()), 4),
              std::string("abd\0", 4));
    EXPECT_EQ(Of(destination)->GetUsedSize(), 3);

    // buffer_copy into a grow buffer grows it; into a wrap buffer wraps.
    RValue* grow = Create(0, BUFFER_KIND_GROW, 1);
    // The new size is exactly 2 + 4 = 6. A copy does not round up by doubling the way a write
    // does, which would give 8.
    Call("buffer_copy", {source, Real(0), Real(4), grow, Real(2)});
    EXPECT_EQ(Number("buffer_get_size", {grow}), 6);
    RValue* wrap = Create(3, BUFFER_KIND_WRAP, 1);
    // Starting at 2 in a block of three, "a" goes to 2, "b" to 0, "c" to 1, and "d" wraps onto 2
    // again and replaces the "a".
    Call("buffer_copy", {source, Real(0), Real(4), wrap, Real(2)});
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(Of(wrap)->GetData()), 3), "bcd");

    // The null text of the value records is stored as 04 00.
    IBuffer record(0, BUFFER_KIND_GROW, 1);
    record.WriteString(nullptr);
    EXPECT_EQ(record.GetUsedSize(), 2);
    EXPECT_EQ(record.GetData()[0], 4);
    EXPECT_EQ(record.GetData()[1], 0);
}

TEST_F(BufferBuiltinsTest, FilesGoToTheSaveAreaAndComeBack) {
    // The process id in the folder name keeps test runs at the same time apart, and a folder left
    // over under the same id is removed before use.
    const fs::path area = fs::temp_directory_path() / ("buffer-test-" + std::to_string(getpid()));
    fs::remove_all(area);
    fs::create_directories(area);
    SetSaveAreaFolder(area.c_str());
    RValue* buffer = FromText("saved bytes");
    // The test does not make the dir folder, so the save has to create it inside the save area.
    Call("buffer_save", {buffer, Str("dir/out.bin")});
    std::ifstream in(area / "dir/out.bin", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "saved bytes");
    // From offset 6 to the end, part.bin receives the five letters "bytes".
    Call("buffer_save_ext", {buffer, Str("part.bin"), Real(6), Real(-1)});

    RValue* loaded = &m_values.emplace_back();
    loaded->AssignFrom(Call("buffer_load", {Str("dir/out.bin")}));
    ASSERT_EQ(loaded->kind & KIND_MASK, static_cast<uint32_t>(VALUE_REF));
    // The loaded buffer is as long as the file, 11 bytes, although it grows on demand elsewhere,
    // and its position is at the start.
    EXPECT_EQ(Number("buffer_get_size", {loaded}), 11);
    EXPECT_EQ(Number("buffer_tell", {loaded}), 0);
    // Takes three bytes from offset 1 of the file, "yte", and lays them over "sav" at the start of
    // the buffer. The rest stays as it was.
    Call("buffer_load_partial", {loaded, Str("part.bin"), Real(1), Real(3), Real(0)});
    EXPECT_EQ(Text("buffer_peek", {loaded, Real(0), Real(BUFFER_STRING)}), "yteed bytes");

    // A missing file is no raised error: the script sees -1 and the reason goes to the console.
    EXPECT_EQ(Number("buffer_load", {Str("missing.bin")}), -1);
    ASSERT_FALSE(m_lines.empty());
    EXPECT_EQ(m_lines.back(), "ERROR!!! :: Failed to open file: missing.bin for buffer_load()\n");
    EXPECT_FALSE(Of(buffer)->Load("https://example.invalid/x", 0, -1, 0));
    fs::remove_all(area);
}

TEST_F(BufferBuiltinsTest, SurfacePixelsGoIntoBuffersAndBack) {
    const uint32_t pixels[6] = {0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0x80808080, 0x01020304, 0xFFFFFFFF};
    const int32_t id = surface_test::MakeSurface(3, 2, 6, pixels);
    ASSERT_GE(id, 0);
    RValue* surface = Ref(static_cast<int32_t>(kRefTypeSurface), id);
    // Rows packed without padding from the offset; a fixed buffer too small
    // takes the rows that fit.
    RValue* buffer = Create(0, BUFFER_KIND_GROW, 1);
    Call("buffer_get_surface", {buffer, surface, Real(4)});
    // Two rows of three four-byte pixels make 24 bytes, placed after the four skipped ones.
    ASSERT_EQ(Of(buffer)->GetUsedSize(), 4 + 24);
    EXPECT_EQ(std::memcmp(Of(buffer)->GetData() + 4, pixels, 24), 0);
    RValue* small = Create(20, BUFFER_KIND_FIXED, 1);
    // A row takes 12 bytes. The first fits into 20, the second would end at 24, so it is left out
    // whole and not cut.
    Call("buffer_get_surface", {small, surface, Real(0)});
    EXPECT_EQ(Of(small)->GetUsedSize(), 12);

    // Back into the surface: the whole region must lie inside the buffer.
    const uint32_t other[6] = {1, 2, 3, 4, 5, 6};
    std::memcpy(Of(buffer)->GetData() + 4, other, 24);
    Call("buffer_set_surface", {buffer, surface, Real(5)}); // 5 + 24 > 28: nothing
    Call("buffer_set_surface", {buffer, surface, Real(4)});
    // The surface is read back into a fresh buffer, so the comparison cannot succeed on bytes that
    // were there already.
    RValue* again = Create(24, BUFFER_KIND_FIXED, 1);
    Call("buffer_get_surface", {again, surface, Real(0)});
    EXPECT_EQ(std::memcmp(Of(again)->GetData(), other, 24), 0);
    EXPECT_EQ(Raised("buffer_get_surface", {buffer, Real(99), Real(0)}).rfind("surface does not exist", 0),
              0u);
}

TEST_F(BufferBuiltinsTest, ExtensionAccessorsCopyInAndOut) {
    // The accessors below take a bare index, and this buffer has index 0 because the table was
    // empty.
    RValue* buffer = Create(0, BUFFER_KIND_GROW, 1);
    // Both outputs start with values the call must replace. An empty buffer counts as success,
    // with a null block and length 0, so callers must not take null for failure.
    void* block = reinterpret_cast<void*>(1);
    int32_t length = -1;
    EXPECT_TRUE(ExtensionBufferGetContent(0, &block, &length));
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(length, 0);
    // The result is where the written bytes end, 2 + 3 = 5, and the empty buffer grows to that
    // size.
    EXPECT_EQ(ExtensionBufferWriteContent(0, 2, "xyz", 3, true, false), 5);
    ASSERT_TRUE(ExtensionBufferGetContent(0, &block, &length));
    ASSERT_EQ(length, 5);
    EXPECT_EQ(std::memcmp(static_cast<uint8_t*>(block) + 2, "xyz", 3), 0);
    // The content handed out is a copy from the memory manager that belongs to the caller, who has
    // to free it.
    MEMORY_FREE(block);
    // An index with no buffer gives false here, and -1 from the write below.
    EXPECT_FALSE(ExtensionBufferGetContent(7, &block, &length));
    EXPECT_EQ(ExtensionBufferWriteContent(7, 0, "x", 1, true, false), -1);
    EXPECT_EQ(Number("buffer_get_size", {buffer}), 5);
}

} // namespace
