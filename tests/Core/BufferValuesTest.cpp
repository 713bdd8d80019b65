// Value records in buffers: the bytes of every kind, round trips, pointers
// that never come back as addresses, truncated and malformed input, and the
// buffer's own typed access and bounds.
#include "Core/ValueStream.h"

#include "Base/IBuffer.h"
#include "Core/Error.h"
#include "Core/VVObject.h"
#include "Core/VVObjectKinds.h"
#include "Core/ValueArray.h"
#include "Platform/Console.h"
#include "Platform/MainThread.h"
#include "Platform/MemoryManager.h"
#include "RuntimeTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The comma expression calls MarkMainThread() while this file's globals are initialized and yields
// true only so that there is a value to store. Nothing reads the constant, hence the attribute.
[[maybe_unused]] const bool kMainThreadMarked = (MarkMainThread(), true);

using Bytes = std::vector<uint8_t>;

// Stores 64 raw bits under whatever kind word is given, so a test can also build values such as a
// real kind with a mark bit and payload 77.
RValue Payload(uint32_t kind, int64_t bits) {
    RValue v;
    v.v64 = bits;
    v.kind = kind;
    return v;
}
RValue Number(uint32_t kind, double d) {
    RValue v;
    v.val = d;
    v.kind = kind;
    return v;
}
// v32 covers only half of the payload, so the whole of it is cleared first. The round-trip test
// compares all eight bytes and would otherwise depend on what the other half held.
RValue Int32(int32_t n) {
    RValue v;
    v.v64 = 0;
    v.v32 = n;
    v.kind = VALUE_INT32;
    return v;
}

// Puts the lowest byte first whatever the host's order, so -2 becomes FE FF FF FF. The expected
// bytes are built without the buffer code they are compared with.
void AppendU32(Bytes* bytes, uint32_t word) {
    for (int i = 0; i < 4; ++i)
        bytes->push_back(static_cast<uint8_t>(word >> (8 * i)));
}
void AppendU64(Bytes* bytes, uint64_t word) {
    for (int i = 0; i < 8; ++i)
        bytes->push_back(static_cast<uint8_t>(word >> (8 * i)));
}
// memcpy keeps the bit pattern where a cast would convert the number: 1.5 is 0x3FF8000000000000
// and is appended as six zero bytes, F8, 3F.
void AppendDouble(Bytes* bytes, double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof(bits));
    AppendU64(bytes, bits);
}
// The + 1 takes the terminating zero along, which is what ends a text in a record: "hi" adds three
// bytes.
void AppendText(Bytes* bytes, const char* text) {
    bytes->insert(bytes->end(), text, text + std::strlen(text) + 1);
}

// The written bytes of a buffer (up to its used size).
Bytes Written(const IBuffer& buffer) {
    // The block of a grow buffer can be larger than what was written (TypedAccessAndBounds ends
    // with 29 used bytes in a block of 32), so the copy stops at the used size.
    return Bytes(buffer.GetData(), buffer.GetData() + buffer.GetUsedSize());
}

// A fixed buffer over a copy of the bytes.
class ByteBuffer {
public:
    explicit ByteBuffer(const Bytes& bytes)
        : m_buffer(static_cast<int32_t>(bytes.size()), BUFFER_KIND_FIXED, 1) {
        // Copying straight into the block leaves the position at the start for the first read. An
        // empty vector is skipped because its data() may be null, which memcpy must not be given.
        if (!bytes.empty()) std::memcpy(m_buffer.GetData(), bytes.data(), bytes.size());
    }
    IBuffer* operator->() { return &m_buffer; }
    IBuffer* get() { return &m_buffer; }

private:
    IBuffer m_buffer;
};

using runtime_test::CaptureConsole;

// Record and ReadBack are the two directions of the tests: one writes a value into a growing
// buffer and returns its bytes, the other reads bytes from a fixed buffer of exactly their size,
// so a reader that goes one byte too far meets the end of the block and not spare room.
class BufferValuesTest : public testing::Test {
protected:
    void SetUp() override {
        MemoryManager_InitLock();
        MarkMainThread();
    }

    // Makes out (unset) an array holding copies of the given values.
    struct Item {
        // Keeping a pointer lets one list mix holders and plain values without copying a holder.
        // Temporaries such as Int32(4) live until the end of the full FillArray call, so the
        // pointers hold for the whole loop.
        Item(const RValue& value) : value(&value) {} // NOLINT: implicit by design
        const RValue* value;
    };
    // Payload and kind are overwritten without releasing anything, so out must not own a value
    // yet. Item i ends up at index i, and an empty list leaves an array of length 0.
    static void FillArray(RValue* out, std::initializer_list<Item> items) {
        out->v64 = 0;
        out->kind = VALUE_ARRAY;
        out->pArray = CreateArray();
        int i = 0;
        for (const Item& item : items) {
            EXPECT_TRUE(SetValueAtIndex(out, item.value, nullptr, i++));
        }
    }

    // The record of value.
    static Bytes Record(const RValue& value, int32_t alignment = 1) {
        IBuffer buffer(0, BUFFER_KIND_GROW, alignment);
        EXPECT_TRUE(WriteRValueToBuffer(&value, &buffer));
        return Written(buffer);
    }

    // Reads one record; out is released by the holder.
    static bool ReadBack(const Bytes& bytes, RValueHolder* out, int32_t alignment = 1) {
        IBuffer buffer(static_cast<int32_t>(bytes.size()), BUFFER_KIND_FIXED, alignment);
        if (!bytes.empty()) std::memcpy(buffer.GetData(), bytes.data(), bytes.size());
        // The reader leaves the flags of most kinds as it finds them (see
        // ReadingKeepsTheFlagsOfOtherKinds), so they start from zero here. Tests about flags read
        // through ByteBuffer instead.
        out->flags = 0;
        const bool read = ReadRValueFromBuffer(out, &buffer);
        // After success the position must equal the record's size; a difference would mean that
        // writer and reader disagree about the layout. After a failure the position is left
        // unchecked.
        if (read) {
            EXPECT_EQ(buffer.GetPosition(), static_cast<int32_t>(bytes.size())) << "the whole record is read";
        }
        return read;
    }
};

// ---------------------------------------------------------------------------
// The bytes of a record.

TEST_F(BufferValuesTest, RecordBytesByKind) {
    RValueHolder text, noRecord, pair, a, bc, empty;
    CreateStringValue(&text, "hi");
    // A string kind with a null payload is not the same as an empty text: it is expected below as
    // the one character 04 plus its zero.
    noRecord.v64 = 0;
    noRecord.kind = VALUE_STRING;
    CreateStringValue(&a, "a");
    CreateStringValue(&bc, "bc");
    FillArray(&pair, {a, bc});
    FillArray(&empty, {});

    struct Case {
        const char* name;
        const RValue* value;
        Bytes expected;
    };
    std::vector<Case> cases;
    // Each lambda has its own type, so build is a generic parameter. Only the address of the value
    // is stored, which is why the values are named locals that outlive the loop at the end.
    auto add = [&](const char* name, const RValue* value, auto build) {
        Bytes bytes;
        build(&bytes);
        cases.push_back({name, value, bytes});
    };
    const RValue number = Number(VALUE_REAL, 1.5);
    const RValue boolean = Number(VALUE_BOOL, 1.0);
    const RValue minusTwo = Int32(-2);
    // Both halves carry set bits (0x8000000000000005), so a record that kept only 32 of them would
    // not match.
    const RValue int64 = Payload(VALUE_INT64, INT64_MIN + 5);
    const RValue ref = Payload(VALUE_REF, (int64_t{0x1000001} << 32) | 3);
    const RValue pointer = Payload(VALUE_PTR, 0x123456789A);
    const RValue undefined = Payload(VALUE_UNDEFINED, 0);
    const RValue structValue = Payload(VALUE_OBJECT, 0);
    const RValue unset;
    // The mark bit makes the whole kind word differ from the real kind, so the writer must not
    // treat it as a number: the word is expected alone and the 77 must not appear.
    const RValue marked = Payload(0x80000000u | VALUE_REAL, 77);
    const RValue vec3 = Payload(VALUE_VEC3, 9);
    // The kinds are spelled as numbers here and not by their constants, so renumbering a constant,
    // which would change the stored format, makes this test fail.
    add("number: kind and double, 12 bytes", &number, [](Bytes* b) {
        AppendU32(b, 0);
        AppendDouble(b, 1.5);
    });
    add("bool: its double", &boolean, [](Bytes* b) {
        AppendU32(b, 13);
        AppendDouble(b, 1.0);
    });
    add("int32", &minusTwo, [](Bytes* b) {
        AppendU32(b, 7);
        AppendU32(b, static_cast<uint32_t>(-2));
    });
    add("int64", &int64, [](Bytes* b) {
        AppendU32(b, 10);
        AppendU64(b, static_cast<uint64_t>(INT64_MIN + 5));
    });
    add("ref", &ref, [](Bytes* b) {
        AppendU32(b, 15);
        AppendU64(b, (uint64_t{0x1000001} << 32) | 3);
    });
    // The eight bytes stay in the record as zeros, which keeps its length at 12 whatever the
    // pointer was.
    add("ptr: the field is there, the address is not", &pointer, [](Bytes* b) {
        AppendU32(b, 3);
        AppendU64(b, 0);
    });
    add("string", &text, [](Bytes* b) {
        AppendU32(b, 1);
        AppendText(b, "hi");
    });
    add("string without record: the null text form", &noRecord, [](Bytes* b) {
        AppendU32(b, 1);
        AppendText(b, "\x04");
    });
    // Kind and length come first, then each element as a full record with its own kind: 4 + 4 + (4
    // + 2) + (4 + 3) = 21 bytes.
    add("array of two strings", &pair, [](Bytes* b) {
        AppendU32(b, 2);
        AppendU32(b, 2);
        AppendU32(b, 1);
        AppendText(b, "a");
        AppendU32(b, 1);
        AppendText(b, "bc");
    });
    add("empty array", &empty, [](Bytes* b) {
        AppendU32(b, 2);
        AppendU32(b, 0);
    });
    add("undefined: only the kind", &undefined, [](Bytes* b) { AppendU32(b, 5); });
    add("struct: only the kind", &structValue, [](Bytes* b) { AppendU32(b, 6); });
    add("unset: only the kind", &unset, [](Bytes* b) { AppendU32(b, 0xFFFFFF); });
    add("marked kind word: no payload", &marked, [](Bytes* b) { AppendU32(b, 0x80000000u); });
    add("vec3: only the kind", &vec3, [](Bytes* b) { AppendU32(b, 4); });
    for (const Case& c : cases)
        EXPECT_EQ(Record(*c.value), c.expected) << c.name;
}

// ---------------------------------------------------------------------------
// Round trips.

TEST_F(BufferValuesTest, EveryKindRoundTrips) {
    struct Case {
        const char* name;
        RValue value;
    };
    // The ref has a low half of all ones under a non-zero high half, so reading the low half as a
    // signed number and extending it would destroy the high one.
    const Case cases[] = {
        {"number", Number(VALUE_REAL, -2.25)},
        {"NaN", Number(VALUE_REAL, std::nan(""))},
        {"bool", Number(VALUE_BOOL, 1.0)},
        {"int32", Int32(INT32_MIN)},
        {"int64", Payload(VALUE_INT64, INT64_MAX)},
        {"ref", Payload(VALUE_REF, (int64_t{0x2000002} << 32) | 0xFFFFFFFF)},
        {"undefined", Payload(VALUE_UNDEFINED, 0)},
        {"unset", Payload(VALUE_UNSET, 0)},
        {"null", Payload(VALUE_NULL, 0)},
        {"marked number", Payload(0x40000000u | VALUE_REAL, 0)},
    };
    // Padding depends on the alignment, so the same one has to be used for writing and for reading
    // back.
    for (const int32_t alignment : {1, 8}) {
        for (const Case& c : cases) {
            RValueHolder out;
            ASSERT_TRUE(ReadBack(Record(c.value, alignment), &out, alignment)) << c.name;
            EXPECT_EQ(out.kind, c.value.kind) << c.name;
            // Comparing bytes also works for NaN, which is unequal to itself as a double. Kinds
            // without payload were built with zero bits, so their payload must come back as zero.
            EXPECT_EQ(std::memcmp(&out.v64, &c.value.v64, 8), 0) << c.name;
        }
    }
}

TEST_F(BufferValuesTest, StringsAndNestedArraysRoundTrip) {
    RValueHolder hi, blank, inner, outer;
    CreateStringValue(&hi, "hi there");
    CreateStringValue(&blank, "");
    FillArray(&inner, {Int32(4), hi, Payload(VALUE_UNDEFINED, 0)});
    // inner appears twice as the same array. That is sharing and not recursion, so both places
    // must be written in full.
    FillArray(&outer, {Number(VALUE_REAL, 1), inner, blank, inner});

    for (const int32_t alignment : {1, 4}) {
        RValueHolder out;
        ASSERT_TRUE(ReadBack(Record(outer, alignment), &out, alignment));
        ASSERT_EQ(out.kind, VALUE_ARRAY);
        ValueArray* array = out.pArray;
        ASSERT_EQ(array->length, 4);
        EXPECT_EQ(array->items[0].val, 1.0);
        EXPECT_STREQ(RValueGetCString(&array->items[2]), "");
        for (int i : {1, 3}) {
            const RValue& element = array->items[i];
            ASSERT_EQ(element.kind, VALUE_ARRAY);
            ASSERT_EQ(element.pArray->length, 3);
            EXPECT_EQ(element.pArray->items[0].kind, VALUE_INT32);
            EXPECT_EQ(element.pArray->items[0].v32, 4);
            EXPECT_STREQ(RValueGetCString(&element.pArray->items[1]), "hi there");
            EXPECT_EQ(element.pArray->items[2].kind, VALUE_UNDEFINED);
        }
        // Shared arrays come back as separate copies.
        EXPECT_NE(array->items[1].pArray, array->items[3].pArray);
        // Writing the copy again must give the same bytes, which covers the whole tree where the
        // checks above only sample it.
        EXPECT_EQ(Record(out, alignment), Record(outer, alignment));
    }
}

TEST_F(BufferValuesTest, PointersComeBackNullWithoutFlags) {
    int target = 0;
    RValue owned = Payload(VALUE_PTR, 0);
    owned.ptr = &target;
    owned.flags = RVALUE_FLAG_OWNS_POINTER | 0x7;
    RValueHolder out;
    // Non-zero flags before the read show that the reader itself clears them for a pointer.
    // ReadBack would have cleared them first and hidden this.
    out.flags = 0x7;
    // A record from elsewhere that does carry an address.
    Bytes bytes;
    AppendU32(&bytes, VALUE_PTR);
    AppendU64(&bytes, reinterpret_cast<uintptr_t>(&target));
    ByteBuffer buffer(bytes);
    ASSERT_TRUE(ReadRValueFromBuffer(&out, buffer.get()));
    EXPECT_EQ(out.kind, VALUE_PTR);
    EXPECT_EQ(out.ptr, nullptr);
    EXPECT_EQ(out.flags, 0u);
    // 4 bytes of kind and 8 of address: the address is dropped but still consumed, so a record
    // behind it would be found.
    EXPECT_EQ(buffer->GetPosition(), 12);

    // Writing one never stores the address either.
    Bytes written;
    AppendU32(&written, VALUE_PTR);
    AppendU64(&written, 0);
    EXPECT_EQ(Record(owned), written);
}

TEST_F(BufferValuesTest, StructsAndMethodsComeBackWithoutObject) {
    VVObjectBase* object = VVObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    RValue structValue = Payload(VALUE_OBJECT, 0);
    structValue.pObject = object;
    // The attached object leaves no trace in the bytes: a struct with an object and one without
    // give the same four-byte record.
    EXPECT_EQ(Record(structValue), Record(Payload(VALUE_OBJECT, 0)));
    RValueHolder out;
    ASSERT_TRUE(ReadBack(Record(structValue), &out));
    EXPECT_EQ(out.kind, VALUE_OBJECT);
    EXPECT_EQ(out.pObject, nullptr);
}

TEST_F(BufferValuesTest, ReadingKeepsTheFlagsOfOtherKinds) {
    RValueHolder out;
    out.flags = 0x5;
    ByteBuffer buffer(Record(Int32(3)));
    ASSERT_TRUE(ReadRValueFromBuffer(&out, buffer.get()));
    EXPECT_EQ(out.flags, 0x5u);
    EXPECT_EQ(out.v32, 3);
}

// ---------------------------------------------------------------------------
// Recursion and depth on the writing side.

TEST_F(BufferValuesTest, RecursiveArrayIsWrittenEmptyWhereItRecurs) {
    RValueHolder self;
    FillArray(&self, {Int32(1), Int32(2)});
    // Replaces the 2 at index 1 with the array itself.
    ASSERT_TRUE(SetValueAtIndex(&self, &self, nullptr, 1));
    // Expected are the outer header (2, 2), the int32 record (7, 1) and then (2, 0) for the inner
    // occurrence. The element is kept as an empty array, so the outer length still matches the
    // records behind it.
    Bytes expected;
    AppendU32(&expected, 2);
    AppendU32(&expected, 2);
    AppendU32(&expected, 7);
    AppendU32(&expected, 1);
    AppendU32(&expected, 2);
    AppendU32(&expected, 0);
    EXPECT_EQ(Record(self), expected);
}

TEST_F(BufferValuesTest, DeepNestingIsCutAtTheLimitAndReadsBack) {
    // kMaxValueRecordDepth + 10 arrays, each holding the next.
    RValueHolder chain;
    FillArray(&chain, {Int32(1)});
    for (int i = 0; i < kMaxValueRecordDepth + 10; ++i) {
        // next goes out of scope after each pass, so the assignment below has to leave chain
        // holding its own share of the new outer array.
        RValueHolder next;
        FillArray(&next, {chain});
        chain = static_cast<const RValue&>(next);
    }
    const Bytes bytes = Record(chain);
    RValueHolder out;
    ASSERT_TRUE(ReadBack(bytes, &out));
    // Counts the steps through non-empty arrays. With a limit of 4, three arrays with one element
    // and then an empty one would be kept, a depth of 3; the innermost 1 is cut away.
    int depth = 0;
    const RValue* at = &out;
    while (at->kind == VALUE_ARRAY && at->pArray->length > 0) {
        at = &at->pArray->items[0];
        ++depth;
    }
    EXPECT_EQ(at->kind, VALUE_ARRAY) << "the innermost kept level is an empty array";
    EXPECT_EQ(depth, kMaxValueRecordDepth - 1);
}

// ---------------------------------------------------------------------------
// Truncated and malformed records.

TEST_F(BufferValuesTest, EveryTruncationFailsCleanly) {
    // The record mixes nested arrays, both payload widths and a text: inner takes 8 + 12 + 10 + 12
    // + 8 = 50 bytes, outer 8 + 50 + 12 + 10 = 80. Its last byte is a text's terminator, so even
    // the prefix of 79 bytes is incomplete.
    RValueHolder hi, inner, outer;
    CreateStringValue(&hi, "hello");
    FillArray(&inner, {Number(VALUE_REAL, 2.5), hi, Payload(VALUE_INT64, 9), Int32(-1)});
    FillArray(&outer, {inner, Payload(VALUE_PTR, 0), hi});
    const Bytes whole = Record(outer);
    ASSERT_GT(whole.size(), 40u);
    for (size_t length = 0; length < whole.size(); ++length) {
        // A new capture for each prefix, so a message from an earlier length cannot satisfy the
        // check.
        CaptureConsole console;
        const Bytes prefix(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
        RValueHolder out;
        EXPECT_FALSE(ReadBack(prefix, &out)) << length;
        // The elements read before the cut must not be handed out as a partial array.
        EXPECT_EQ(out.kind, VALUE_UNDEFINED) << length;
        EXPECT_NE(console.text.find("Unable to read value from buffer"), std::string::npos) << length;
    }
    RValueHolder out;
    EXPECT_TRUE(ReadBack(whole, &out));
}

TEST_F(BufferValuesTest, MalformedRecordsFail) {
    struct Case {
        const char* name;
        Bytes bytes;
        const char* reason;
    };
    std::vector<Case> cases;
    {
        Bytes b;
        AppendU32(&b, 2);
        AppendU32(&b, static_cast<uint32_t>(-1));
        cases.push_back({"negative array length", b, "invalid array length"});
    }
    {
        Bytes b;
        AppendU32(&b, 2);
        // A record takes at least its 4-byte kind, so the 4 bytes left can hold one element at
        // most. The expected reason shows that the length is refused before elements are read.
        AppendU32(&b, 0x7FFFFFFF);
        AppendU32(&b, 5);
        cases.push_back({"array longer than the bytes left", b, "invalid array length"});
    }
    {
        Bytes b;
        AppendU32(&b, 2);
        // Three elements need at least 12 bytes and exactly 12 are left, the limit that must still
        // be accepted. A null reason marks the case as one that succeeds.
        AppendU32(&b, 3);
        AppendU32(&b, 5);
        AppendU32(&b, 5);
        AppendU32(&b, 5);
        cases.push_back({"array length fits the bytes exactly", b, nullptr});
    }
    {
        Bytes b;
        AppendU32(&b, 1);
        b.push_back('a');
        b.push_back('b');
        cases.push_back({"string without terminator", b, "string without terminator"});
    }
    {
        Bytes b;
        // The <= gives one array more than the limit. All else in the record is well formed, so
        // the depth is the only reason to refuse it.
        for (int i = 0; i <= kMaxValueRecordDepth; ++i) {
            AppendU32(&b, 2);
            AppendU32(&b, 1);
        }
        AppendU32(&b, 5);
        cases.push_back({"arrays nested beyond the limit", b, "arrays nested too deep"});
    }
    {
        Bytes b;
        AppendU32(&b, 0);
        AppendU32(&b, 0);
        cases.push_back({"short double", b, "value record truncated"});
    }
    for (const Case& c : cases) {
        CaptureConsole console;
        RValueHolder out;
        const bool read = ReadBack(c.bytes, &out);
        if (c.reason == nullptr) {
            EXPECT_TRUE(read) << c.name;
            continue;
        }
        EXPECT_FALSE(read) << c.name;
        EXPECT_EQ(out.kind, VALUE_UNDEFINED) << c.name;
        EXPECT_NE(console.text.find(c.reason), std::string::npos) << c.name << ": " << console.text;
    }
}

TEST_F(BufferValuesTest, FullFixedBufferReportsTheWriteFailure) {
    RValueHolder hi, pair;
    CreateStringValue(&hi, "hi");
    FillArray(&pair, {hi, hi});
    // The pair needs 22 bytes. Ten hold the two header words and 2 bytes more, so the failure
    // comes from an element and has to be passed up to the caller.
    IBuffer buffer(10, BUFFER_KIND_FIXED, 1);
    EXPECT_FALSE(WriteRValueToBuffer(&pair, &buffer));
    IBuffer roomy(64, BUFFER_KIND_FIXED, 1);
    EXPECT_TRUE(WriteRValueToBuffer(&pair, &roomy));
    EXPECT_EQ(roomy.GetPosition(), 4 + 4 + 2 * (4 + 3));
}

// ---------------------------------------------------------------------------
// The buffer itself.

TEST_F(BufferValuesTest, TypedAccessAndBounds) {
    IBuffer buffer(0, BUFFER_KIND_GROW, 1);
    // The value needs 33 bits: written as u32 it keeps the low 32, 0xFFFFFFFF, while the u64
    // further down keeps all of them.
    const RValue big = Payload(VALUE_INT64, 0x1FFFFFFFF);
    EXPECT_EQ(buffer.Write(BUFFER_U32, &big), 0);
    EXPECT_EQ(buffer.GetSize(), 4) << "a grow buffer starts at 4 bytes";
    const RValue number = Number(VALUE_REAL, -7.9);
    EXPECT_EQ(buffer.Write(BUFFER_S32, &number), 0);
    EXPECT_EQ(buffer.GetSize(), 8);
    EXPECT_EQ(buffer.Write(BUFFER_F64, &number), 0);
    EXPECT_EQ(buffer.GetSize(), 16);
    // 16 bytes are used and the block is full, so 8 more double it to 32, as the earlier writes
    // took it from 4 to 8 and 16.
    EXPECT_EQ(buffer.Write(BUFFER_U64, &big), 0);
    EXPECT_EQ(buffer.GetSize(), 32);
    EXPECT_EQ(buffer.WriteString(nullptr), 0);
    EXPECT_EQ(buffer.WriteString("ok"), 0);
    const RValue unknown = Int32(1);
    EXPECT_EQ(buffer.Write(99, &unknown), -1);
    // The null string took 2 bytes and "ok" 3; the unknown type 99 added nothing.
    EXPECT_EQ(buffer.GetUsedSize(), 4 + 4 + 8 + 8 + 2 + 3);

    buffer.Seek(0, 0);
    RValueHolder out;
    EXPECT_EQ(buffer.Read(BUFFER_U32, &out), 0);
    // An unsigned 32-bit value comes back as int64, since 0xFFFFFFFF would turn into -1 in an
    // int32.
    EXPECT_EQ(out.kind, VALUE_INT64);
    EXPECT_EQ(out.v64, 0xFFFFFFFF);
    // The fraction of -7.9 was cut towards zero when it was written as s32.
    EXPECT_EQ(buffer.ReadInt32(), -7);
    EXPECT_EQ(buffer.Read(BUFFER_F64, &out), 0);
    EXPECT_EQ(out.val, -7.9);
    EXPECT_EQ(buffer.Read(BUFFER_U64, &out), 0);
    EXPECT_EQ(out.v64, 0x1FFFFFFFF);
    char* text = buffer.ReadString();
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "\x04");
    // ReadString hands over a block of its own, which the caller has to free.
    MEMORY_FREE(text);
    text = buffer.ReadString();
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "ok");
    MEMORY_FREE(text);

    // Past the used bytes the block is zero; past its end reads fail with -3.
    buffer.Seek(2, 4);
    // Mode 2 counted 4 back from the end of the 32-byte block, to offset 28. The double does not
    // fit and the failed read leaves the position there, so the next int32 still finds four zero
    // bytes: the terminator of "ok" and three unused ones.
    EXPECT_EQ(buffer.Read(BUFFER_F64, &out), -1);
    EXPECT_EQ(out.val, -3.0);
    EXPECT_EQ(buffer.ReadInt32(), 0);
    EXPECT_EQ(buffer.ReadInt32(), -3);
    // -3 is also a possible int32 value, so ReadInt32 alone cannot tell failure from data.
    // TryReadInt32 reports it separately and overwrites the 5 with 0.
    int32_t value = 5;
    EXPECT_FALSE(buffer.TryReadInt32(&value));
    EXPECT_EQ(value, 0);
    buffer.Seek(1, -1000);
    EXPECT_EQ(buffer.GetPosition(), 0);
}

TEST_F(BufferValuesTest, FixedBufferClipsAndRefuses) {
    IBuffer buffer(6, BUFFER_KIND_FIXED, 1);
    const RValue one = Int32(1);
    EXPECT_EQ(buffer.Write(BUFFER_S32, &one), 0);
    // Two bytes are left and four are needed. Nothing is written in part and the position stays,
    // unlike WriteRaw below, which fills what room there is.
    EXPECT_EQ(buffer.Write(BUFFER_S32, &one), -2) << "does not fit";
    EXPECT_EQ(buffer.GetPosition(), 4);
    const uint8_t bytes[4] = {1, 2, 3, 4};
    EXPECT_EQ(buffer.WriteRaw(bytes, 1, 4), 2) << "clipped at the end";
    EXPECT_EQ(buffer.GetRemaining(), 0);
    EXPECT_EQ(buffer.WriteString("x"), -2);

    buffer.Seek(0, 3);
    uint8_t in[8] = {};
    // From offset 3 come the last byte of the int32 1, which is 0, and the two raw bytes 1 and 2.
    // Eight bytes were asked for; the clipping counts bytes, so an odd 3 is possible.
    EXPECT_EQ(buffer.ReadRaw(in, 2, 4), 3);
    EXPECT_EQ(in[0], 0);
    EXPECT_EQ(in[1], 1);
    EXPECT_EQ(in[2], 2);
    EXPECT_EQ(buffer.ReadRaw(in, 1, 1), 0);

    // A string that runs to the end of the block is read up to the end, and
    // the position moves past it.
    buffer.Seek(0, 5);
    RValueHolder out;
    EXPECT_EQ(buffer.Read(BUFFER_STRING, &out), 0);
    EXPECT_STREQ(RValueGetCString(&out), "\x02");
    // One character from offset 5 plus one for the terminator that is not there gives 7, one past
    // the 6-byte block.
    EXPECT_EQ(buffer.GetPosition(), 7);
}

TEST_F(BufferValuesTest, AlignmentPadsTypedAccess) {
    IBuffer buffer(0, BUFFER_KIND_GROW, 3); // raised to 4
    EXPECT_EQ(buffer.GetAlignment(), 4);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer.GetData()) % 4, 0u);
    // The text takes offsets 0 and 1, so the next typed write skips 2 and 3. Reading skips the
    // same two bytes, which is why the 7 is found again below.
    EXPECT_EQ(buffer.WriteString("a"), 0);
    const RValue seven = Int32(7);
    EXPECT_EQ(buffer.Write(BUFFER_S32, &seven), 0);
    EXPECT_EQ(buffer.GetPosition(), 8) << "the s32 starts at offset 4";
    buffer.Seek(0, 0);
    char* text = buffer.ReadString();
    EXPECT_STREQ(text, "a");
    MEMORY_FREE(text);
    EXPECT_EQ(buffer.ReadInt32(), 7);
}

} // namespace
