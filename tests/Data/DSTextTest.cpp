// The data-structure text format: the stream, golden texts of every kind and
// value record, the older layouts and the old map text, round trips, and
// hostile or truncated texts.
#include "../Platform/ConsoleListenerSupport.h"
#include "DSContainersTestSupport.h"

#include "Core/Codec.h"
#include "Core/Operators.h"
#include "Data/DSGrid.h"
#include "Data/DSMap.h"
#include "Data/DSStream.h"
#include "Platform/Console.h"

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace ds_test;

// ---------------------------------------------------------------------------
// Hex spelling of stream fields (little-endian).

std::string HexBytes(const void* data, size_t size) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    // Each byte gives two digits, high half first, so 0x2F becomes "2F". The upper-case digits
    // matter because the golden texts are compared as plain strings.
    for (size_t i = 0; i < size; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}
// The bytes are taken by shifting, lowest first, so the result does not depend on the byte order
// of the machine. The cast to unsigned comes first to keep the shift on plain bits for negative
// values: I32(5) is "05000000" and I32(-2) is "FEFFFFFF".
std::string I32(int32_t v) {
    uint8_t b[4];
    for (int i = 0; i < 4; ++i)
        b[i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
    return HexBytes(b, 4);
}
std::string I64(int64_t v) {
    uint8_t b[8];
    for (int i = 0; i < 8; ++i)
        b[i] = static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i));
    return HexBytes(b, 8);
}
// The bits of the double are copied into an integer and spelled by I64, which keeps every value
// exact. 1.0 has the bits 0x3FF0000000000000 and so becomes "000000000000F03F".
std::string F64(double d) {
    int64_t bits;
    std::memcpy(&bits, &d, 8);
    return I64(bits);
}
// Value records of the current layout.
std::string RecNumber(double d) {
    // Kind 0 followed by the double: 4 + 8 = 12 bytes, or 24 digits. Tests below that count how
    // many records fit into the data rely on this size.
    return I32(0) + F64(d);
}
// The length counts the characters without a terminator, and none is written: "ab" gives
// "01000000", "02000000", "6162".
std::string RecString(const std::string& s) {
    return I32(1) + I32(static_cast<int32_t>(s.size())) + HexBytes(s.data(), s.size());
}
std::string Repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

// Takes a text written by a container and frees it.
std::string Take(char* text) {
    // The characters are copied before the buffer is freed, so the caller owns only the
    // std::string. Null, which is what a stream with nothing written hands out, becomes an empty
    // string.
    std::string out = text != nullptr ? text : "";
    if (text != nullptr) MEMORY_FREE(text);
    return out;
}
template <typename T>
std::string TextOf(const T& container) {
    // The pointer starts as null so that Take sees a defined value even when no text is stored in
    // it.
    char* text = nullptr;
    container.Write(&text);
    return Take(text);
}

// Console lines printed while a test runs.
std::vector<std::string>* g_lines = nullptr;
// The listener is a plain function with no context argument, so it reaches the running test's
// lines through g_lines. The null check drops lines printed while no test has set it.
void CollectLine(const char* text) {
    if (g_lines != nullptr) g_lines->emplace_back(text);
}

class DsTextTest : public DsFixture {
protected:
    // The base fixture comes first, and g_lines is set before the listener is installed, so the
    // first line printed already has a place to go.
    void SetUp() override {
        DsFixture::SetUp();
        g_lines = &m_lines;
        SetConsoleListener(ConsoleListenerOf<&CollectLine>());
    }
    // Undone in reverse order: the listener goes before g_lines is cleared, and both go while
    // m_lines still exists. Otherwise a late line could be written into a vector that has been
    // destroyed.
    void TearDown() override {
        SetConsoleListener(nullptr);
        g_lines = nullptr;
        DsFixture::TearDown();
    }
    // A substring match, so a printed line may carry other text before or after the part looked
    // for.
    bool Printed(const std::string& line) const {
        for (const std::string& printed : m_lines)
            if (printed.find(line) != std::string::npos) return true;
        return false;
    }
    // An array value of the given elements.
    RValue* ArrayOf(std::initializer_list<RValue*> elements) {
        // The elements land at indexes 0, 1, 2 and so on. An empty list leaves the array as
        // Array() made it, which is how the tests get an empty array at any depth.
        RValue* array = Array();
        int i = 0;
        for (RValue* element : elements)
            *GetArrayElementForWrite(array, i++) = *element;
        return array;
    }
    RValue* StructValue() { return Struct(RootedStruct()); }

    std::vector<std::string> m_lines;
};

// True when no value (arrays followed) holds a pointer.
bool HoldsNoPointer(const RValue* value, int depth = 0) {
    // The mask drops bits of the kind field that are not part of the kind, so a value with extra
    // bits set is still recognised as a pointer or an array.
    const uint32_t kind = value->kind & KIND_MASK;
    if (kind == VALUE_PTR) return false;
    // Anything that is not an array, and an array without storage, passes here. The depth limit
    // ends the recursion for very deep or self-holding arrays, and whatever lies below it counts
    // as free of pointers.
    if (kind != VALUE_ARRAY || value->pArray == nullptr || depth > 300) return true;
    for (int32_t i = 0; i < value->pArray->length; ++i)
        if (!HoldsNoPointer(&value->pArray->items[i], depth + 1)) return false;
    return true;
}

// ---------------------------------------------------------------------------
// The stream.

TEST_F(DsTextTest, StreamWritesLittleEndianAndGrowsByDoublingOrToTheNeed) {
    // Growth takes the larger of twice the capacity and position + size. From 0, four bytes need
    // max(0, 4) = 4; the next four need max(8, 8) = 8; the real then needs max(16, 16) = 16.
    CStream stream(0);
    EXPECT_EQ(stream.GetCapacity(), 0);
    char* text = nullptr;
    stream.WriteToHexString(&text);
    EXPECT_EQ(text, nullptr) << "nothing written";
    stream.WriteInteger(0x12345678);
    EXPECT_EQ(stream.GetCapacity(), 4) << "position + size beats twice 0";
    stream.WriteInteger(-1);
    EXPECT_EQ(stream.GetCapacity(), 8) << "twice the capacity";
    stream.WriteReal(1.0);
    EXPECT_EQ(stream.GetCapacity(), 16);
    stream.WriteString("ab");
    stream.WriteString(nullptr);
    stream.WriteInt64(-2);
    stream.WriteToHexString(&text);
    // 34 bytes in all: 4 + 4 for the integers, 8 for the real, 4 + 2 for "ab" without a
    // terminator, 4 for the null string written as length 0, and 8 for the int64.
    EXPECT_EQ(Take(text), "78563412FFFFFFFF000000000000F03F02000000616200000000FEFFFFFFFFFFFFFF");

    CStream sized(10);
    EXPECT_EQ(sized.GetCapacity(), 10);
    EXPECT_EQ(sized.GetPosition(), 0);
}

TEST_F(DsTextTest, StreamReadsNeverPassTheData) {
    CStream stream(0);
    stream.ReadFromHexString("0100000002000000FFFF");
    EXPECT_EQ(stream.GetCapacity(), 10);
    EXPECT_EQ(stream.ReadInteger(), 1);
    EXPECT_EQ(stream.ReadInteger(), 2);
    // Two bytes left: they are the low bytes, and the position moves past
    // the end; past the end nothing is read and the position stays.
    EXPECT_EQ(stream.ReadInteger(), 0xFFFF);
    EXPECT_EQ(stream.GetPosition(), 12);
    EXPECT_EQ(stream.ReadInteger(), 0);
    EXPECT_EQ(stream.GetPosition(), 12);
    EXPECT_EQ(stream.ReadReal(), 0.0);
    EXPECT_EQ(stream.ReadInt64(), 0);
    // The pointer starts as an invalid non-null value, so the null check below proves that
    // ReadString stored null and did not merely leave the variable alone.
    char* text = reinterpret_cast<char*>(1);
    stream.ReadString(&text);
    EXPECT_EQ(text, nullptr);

    // A string length beyond the data takes what remains.
    stream.ReadFromHexString("0A000000414243");
    // The length field says 10, but only three bytes follow it, so the text is cut to those three
    // and still ends in a terminator.
    stream.ReadString(&text);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "ABC");
    MEMORY_FREE(text);
    // F0FFFFFF is -16. The variable still holds the pointer freed just above, so the null check
    // also shows that it was overwritten.
    stream.ReadFromHexString("F0FFFFFF414243");
    stream.ReadString(&text);
    EXPECT_EQ(text, nullptr) << "a negative length reads no text";
}

TEST_F(DsTextTest, HexDecodingTakesTheLongestRunOfDigitPairs) {
    struct Row {
        const char* text;
        int64_t bytes;
    };
    // Decoding stops at the first pair that is not two hex digits and does not resume: "00FG11"
    // stops at "FG" and never reaches "11". A lone last digit is dropped, as in "00FFA", and a
    // leading space is not skipped. Both cases of letters count.
    const Row rows[] = {{"00ff", 2}, {"00FFA", 2}, {"00FG11", 1}, {"abCD12", 3}, {"x1", 0}, {" 12", 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        CStream stream(0);
        stream.ReadFromHexString(row.text);
        EXPECT_EQ(stream.GetCapacity(), row.bytes);
        EXPECT_EQ(stream.GetPosition(), 0);
    }
    // The stream is written to first because on a fresh one a read that left it alone and a read
    // that reset it would both show capacity 0 and position 0.
    CStream stream(0);
    stream.WriteInteger(7);
    stream.ReadFromHexString("");
    EXPECT_EQ(stream.GetCapacity(), 4) << "an empty text leaves the stream";
    EXPECT_EQ(stream.GetPosition(), 4);
}

// ---------------------------------------------------------------------------
// Golden texts.

TEST_F(DsTextTest, GoldenTextsOfEveryKind) {
    struct Row {
        const char* label;
        std::function<std::string()> write;
        std::string expected;
    };
    // Each text opens with a four-byte marker, low byte first: 2F010000 is 0x12F, or 303. Stack,
    // queue, map, priority and grid use 103, 203, 403, 503 and 603 in the same way. A count or the
    // sizes follow, then the records.
    const Row rows[] = {
        {"empty list", [] { return TextOf(CDS_List()); }, "2F01000000000000"},
        {"list holding 1",
         [&] {
             CDS_List list;
             list.Add(Real(1));
             return TextOf(list);
         },
         std::string("2F010000") + "01000000" + "00000000" + "000000000000F03F"},
        {"list holding ab",
         [&] {
             CDS_List list;
             list.Add(Str("ab"));
             return TextOf(list);
         },
         std::string("2F010000") + "01000000" + "01000000" + "02000000" + "6162"},
        {"stack, bottom first",
         [&] {
             CDS_Stack stack;
             stack.Push(Real(1));
             stack.Push(Str("ab"));
             return TextOf(stack);
         },
         "67000000" + I32(2) + RecNumber(1) + RecString("ab")},
        {"queue with head 2 and tail 5: every slot of its array",
         [&] {
             CDS_Queue queue;
             for (int v = 1; v <= 5; ++v)
                 queue.Enqueue(Real(v));
             // Dequeuing only moves the head: slots 0 and 1 still hold 1 and 2 and are written
             // too. The three numbers in the text are the tail 5, the head 2 and the capacity 16,
             // so 16 records follow, of which the last 11 are unused slots written as 0.
             queue.Dequeue();
             queue.Dequeue();
             return TextOf(queue);
         },
         "CB000000" + I32(5) + I32(2) + I32(16) + RecNumber(1) + RecNumber(2) + RecNumber(3) + RecNumber(4) +
             RecNumber(5) + Repeat(RecNumber(0), 11)},
        {"map",
         [&] {
             CDS_Map map;
             map.Add(Str("a"), Real(1));
             return TextOf(map);
         },
         "93010000" + I32(1) + RecString("a") + RecNumber(1)},
        {"priority: priorities, then values",
         [&] {
             CDS_Priority priority;
             // The value comes first in the call and its priority second, while the text holds all
             // priorities before the values: 2, 3, then "x", "y".
             priority.Add(Str("x"), Real(2));
             priority.Add(Str("y"), Real(3));
             return TextOf(priority);
         },
         "F7010000" + I32(2) + RecNumber(2) + RecNumber(3) + RecString("x") + RecString("y")},
        {"grid, column by column",
         [&] {
             CDS_Grid grid(2, 2);
             // The first index is the column. Column 0 holds 1 above 3 and column 1 holds 2 above
             // 4, so the records run 1, 3, 2, 4, not in the order the cells are set here.
             grid.SetCell(0, 0, *Real(1));
             grid.SetCell(1, 0, *Real(2));
             grid.SetCell(0, 1, *Real(3));
             grid.SetCell(1, 1, *Real(4));
             return TextOf(grid);
         },
         "5B020000" + I32(2) + I32(2) + RecNumber(1) + RecNumber(3) + RecNumber(2) + RecNumber(4)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(row.write(), row.expected);
    }
}

TEST_F(DsTextTest, GoldenValueRecords) {
    struct Row {
        const char* label;
        RValue* value;
        std::string record;
    };
    // The payload depends on the kind: none for undefined and unset, a double for a bool, eight
    // zero bytes for a pointer, and a length with nested records for an array. A reference is one
    // 64-bit number whose low half, the index 3, comes first in the text.
    const Row rows[] = {
        {"int32", Int32(-2), "07000000FEFFFFFF"},
        {"int64", Int64(0x0102030405060708), "0A0000000807060504030201"},
        {"bool", Bool(1), "0D000000000000000000F03F"},
        {"reference: index low, type high", Ref(0x2000001, 3), "0F0000000300000001000002"},
        {"undefined", Undefined(), "05000000"},
        {"pointer: the address is not written", Ptr(0x7FFF12345678), "030000000000000000000000"},
        {"nested arrays", ArrayOf({Real(1), ArrayOf({Real(2)})}),
         "02000000" + I32(2) + RecNumber(1) + "02000000" + I32(1) + RecNumber(2)},
        {"empty array", Array(), "0200000000000000"},
        {"string without a record", NoRecordString(), "0100000000000000"},
        {"unset", Unset(), "FFFFFF00"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // The value goes straight into a stream, so the expected text has no marker and no count,
        // just the record itself.
        CStream stream(0);
        WriteDsValue(&stream, row.value);
        char* text = nullptr;
        stream.WriteToHexString(&text);
        EXPECT_EQ(Take(text), row.record);
    }
}

TEST_F(DsTextTest, MapsWriteInBucketOrder) {
    // The keys go in as b, then a, and the expected order is worked out from the low 8 bits of
    // each key's CRC. A writer that followed the order of insertion would fail whenever a's bucket
    // comes first.
    CDS_Map map;
    map.Add(Str("b"), Real(2));
    map.Add(Str("a"), Real(1));
    const bool aFirst = (CRC32String("a") & 255) < (CRC32String("b") & 255);
    const std::string a = RecString("a") + RecNumber(1);
    const std::string b = RecString("b") + RecNumber(2);
    EXPECT_EQ(TextOf(map), "93010000" + I32(2) + (aFirst ? a + b : b + a));
}

// ---------------------------------------------------------------------------
// Round trips.

TEST_F(DsTextTest, EveryKindReadsBackWhatItWrote) {
    RValue* values[] = {Real(-1.5),       Str("text"),
                        Str(""),          Int32(-7),
                        Int64(1ll << 40), Bool(0),
                        Bool(1),          Ref(0x2000002, 4),
                        Undefined(),      ArrayOf({Str("in"), ArrayOf({Int32(1), ArrayOf({})})})};
    // There are ten values, and two numbers below depend on that: the 3 by 4 grid has room for 12,
    // and the queue is left with 10 - 2 = 8. Adding values to the array means adjusting both.
    const int n = static_cast<int>(sizeof(values) / sizeof(values[0]));

    CDS_List list;
    CDS_Stack stack;
    CDS_Queue queue;
    CDS_Priority priority;
    CDS_Map map;
    CDS_Grid grid(3, 4);
    for (int i = 0; i < n; ++i) {
        list.Add(values[i]);
        stack.Push(values[i]);
        queue.Enqueue(values[i]);
        // The same values in reverse serve as priorities, so every kind passes through the
        // priority records as well as the value records.
        priority.Add(values[i], values[n - 1 - i]);
        // The index is the key, which keeps the keys distinct however the values compare. In the
        // grid, value 9 lands in column 0, row 3, and the last two cells keep their initial
        // content.
        map.Add(Real(i), values[i]);
        grid.SetCell(i % 3, i / 3, *values[i]);
    }
    // Two dequeues move the head off 0, so the trip also has to preserve a head that differs from
    // the start of the array.
    queue.Dequeue();
    queue.Dequeue();

    struct Row {
        const char* label;
        std::string text;
        std::function<std::string(const std::string&)> readAndWrite;
    };
    // Each row takes its text from the filled container at once, while the lambda later reads that
    // text into a fresh container and writes it again. The two texts must match digit for digit.
    const Row rows[] = {
        {"list", TextOf(list),
         [](const std::string& t) {
             CDS_List copy;
             EXPECT_TRUE(copy.Read(t.c_str(), false));
             return TextOf(copy);
         }},
        {"stack", TextOf(stack),
         [](const std::string& t) {
             CDS_Stack copy;
             EXPECT_TRUE(copy.Read(t.c_str(), false));
             return TextOf(copy);
         }},
        {"queue", TextOf(queue),
         [](const std::string& t) {
             CDS_Queue copy;
             EXPECT_TRUE(copy.Read(t.c_str(), false));
             EXPECT_EQ(copy.GetCount(), 8);
             return TextOf(copy);
         }},
        {"priority", TextOf(priority),
         [](const std::string& t) {
             CDS_Priority copy;
             EXPECT_TRUE(copy.Read(t.c_str(), false));
             return TextOf(copy);
         }},
        {"map", TextOf(map),
         [](const std::string& t) {
             CDS_Map copy;
             EXPECT_TRUE(copy.Read(t.c_str()));
             return TextOf(copy);
         }},
        {"grid", TextOf(grid),
         [](const std::string& t) {
             CDS_Grid copy(0, 0);
             EXPECT_TRUE(copy.Read(t.c_str(), false));
             EXPECT_EQ(copy.GetWidth(), 3);
             EXPECT_EQ(copy.GetHeight(), 4);
             return TextOf(copy);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(row.readAndWrite(row.text), row.text);
    }

    // The values themselves, kind by kind.
    CDS_List copy;
    // Equal texts would not reveal a value that is written wrongly in the same way both times, so
    // the items read back are also compared with the originals.
    ASSERT_TRUE(copy.Read(TextOf(list).c_str(), false));
    ASSERT_EQ(copy.GetCount(), n);
    EXPECT_EQ(copy.m_capacity, n) << "the array holds exactly the items read";
    for (int i = 0; i < n; ++i) {
        SCOPED_TRACE(i);
        // The mask is applied to the original only. The kind read back must equal the bare kind,
        // so any extra bit that came through the text would fail here.
        EXPECT_EQ(copy.GetItem(i)->kind, values[i]->kind & KIND_MASK);
        const uint32_t kind = values[i]->kind & KIND_MASK;
        // Only kinds with a simple content go through CompareValues. References and undefined are
        // checked by kind here and by the text comparison above, and the array is taken apart
        // below.
        if (kind == VALUE_REAL || kind == VALUE_STRING || kind == VALUE_INT32 || kind == VALUE_INT64 ||
            kind == VALUE_BOOL) {
            EXPECT_EQ(CompareValues(copy.GetItem(i), values[i], 0.0, false), 0);
        }
    }
    // The last value is ["in", [1, []]]. Element 1 of the outer array is [1, []], and element 1 of
    // that is the empty array, whose length 0 must survive two levels down.
    const RValue* nested = copy.GetItem(n - 1);
    ASSERT_EQ(nested->pArray->length, 2);
    EXPECT_STREQ(RValueGetCString(&nested->pArray->items[0]), "in");
    EXPECT_EQ(nested->pArray->items[1].pArray->items[1].pArray->length, 0);
    EXPECT_NE(copy.m_proxy, nullptr) << "the array read made the proxy";
}

TEST_F(DsTextTest, AnArrayReadIntoAListLivesThroughCollections) {
    CDS_List source;
    source.Add(ArrayOf({Str("kept"), ArrayOf({Real(5)})}));
    const std::string text = TextOf(source);
    // The list is created by index, and the array read into it is a new one, separate from the
    // array in source. After the collections its elements can be intact only if the list kept that
    // new array alive.
    const int32_t index = NewList();
    ASSERT_TRUE(List(index)->Read(text.c_str(), false));
    GCCollectAll();
    GCCollectAll();
    const RValue* item = List(index)->GetItem(0);
    ASSERT_EQ(item->kind, VALUE_ARRAY);
    EXPECT_STREQ(RValueGetCString(&item->pArray->items[0]), "kept");
    EXPECT_EQ(item->pArray->items[1].pArray->items[0].val, 5.0);
}

// ---------------------------------------------------------------------------
// Older layouts and the old map text.

TEST_F(DsTextTest, OlderMarkersAndTheLegacyLayoutAreRead) {
    // x02 arrays: a first count of 1 is one flat row; other counts are rows.
    CDS_List flat;
    // 2E010000 is 302, the x02 layout. The first count of 1 means one row, whose length 2 and
    // records follow, so the item is [1, 2] and not [[1, 2]].
    ASSERT_TRUE(flat.Read(
        ("2E010000" + I32(1) + "02000000" + I32(1) + I32(2) + RecNumber(1) + RecNumber(2)).c_str(), false));
    ASSERT_EQ(flat.GetItem(0)->kind, VALUE_ARRAY);
    ASSERT_EQ(flat.GetItem(0)->pArray->length, 2);
    EXPECT_EQ(flat.GetItem(0)->pArray->items[1].val, 2.0);

    CDS_List rows;
    ASSERT_TRUE(rows.Read(("2E010000" + I32(1) + "02000000" + I32(2) + I32(1) + RecNumber(1) + I32(2) +
                           RecNumber(2) + RecNumber(3))
                              .c_str(),
                          false));
    const ValueArray* outer = rows.GetItem(0)->pArray;
    // With a first count of 2 each row carries its own length: length 1 with the record 1, then
    // length 2 with the records 2 and 3, giving [[1], [2, 3]].
    ASSERT_EQ(outer->length, 2);
    EXPECT_EQ(outer->items[0].pArray->length, 1);
    EXPECT_EQ(outer->items[1].pArray->length, 2);
    EXPECT_EQ(outer->items[1].pArray->items[1].val, 3.0);

    // x01: arrays are always rows; other kinds have no payload.
    CDS_List old;
    // 2D010000 is 301, the x01 layout, where even a single row stays nested: [[7]]. The next three
    // records are a bare kind of four bytes each. The closing string shows that the reader
    // consumed no payload for them, since otherwise "s" would be read from the wrong place.
    ASSERT_TRUE(old.Read(("2D010000" + I32(5) + "02000000" + I32(1) + I32(1) + RecNumber(7) + "07000000" +
                          "03000000" + "06000000" + RecString("s"))
                             .c_str(),
                         false));
    ASSERT_EQ(old.GetCount(), 5);
    EXPECT_EQ(old.GetItem(0)->pArray->items[0].pArray->items[0].val, 7.0);
    EXPECT_EQ(old.GetItem(1)->kind, VALUE_INT32);
    EXPECT_EQ(old.GetItem(1)->v32, 0);
    EXPECT_EQ(old.GetItem(2)->kind, VALUE_UNDEFINED) << "no pointer from a text";
    EXPECT_EQ(old.GetItem(3)->kind, VALUE_UNDEFINED) << "no struct without an object";
    EXPECT_STREQ(RValueGetCString(old.GetItem(4)), "s");

    // The legacy flag: kind, double and text for every record, whatever the
    // marker says.
    const std::string legacy = "2F010000" + I32(3) + I32(0) + F64(2.5) + I32(0) + I32(1) + F64(0) + I32(2) +
                               "6869" + I32(6) + F64(1) + I32(0);
    // Each legacy record is a kind, a double and a length with its characters, used or not: the
    // number 2.5 carries an empty text, and "hi" carries the double 0. The third record has kind 6
    // and reads as undefined, though its double and text are still consumed.
    CDS_List fromLegacy;
    ASSERT_TRUE(fromLegacy.Read(legacy.c_str(), true));
    ASSERT_EQ(fromLegacy.GetCount(), 3);
    EXPECT_EQ(fromLegacy.GetItem(0)->val, 2.5);
    EXPECT_STREQ(RValueGetCString(fromLegacy.GetItem(1)), "hi");
    EXPECT_EQ(fromLegacy.GetItem(2)->kind, VALUE_UNDEFINED);

    // Every kind accepts its three markers.
    struct Accepts {
        const char* label;
        int32_t base;
        std::function<bool(const std::string&)> read;
    };
    const Accepts kinds[] = {
        {"stack", 100, [](const std::string& t) { return CDS_Stack().Read(t.c_str(), false); }},
        {"queue", 200, [](const std::string& t) { return CDS_Queue().Read(t.c_str(), false); }},
        {"list", 300, [](const std::string& t) { return CDS_List().Read(t.c_str(), false); }},
        {"map", 400, [](const std::string& t) { return CDS_Map().Read(t.c_str()); }},
        {"priority", 500, [](const std::string& t) { return CDS_Priority().Read(t.c_str(), false); }},
        {"grid", 600, [](const std::string& t) { return CDS_Grid(0, 0).Read(t.c_str(), false); }},
    };
    for (const Accepts& kind : kinds) {
        // For the list, base 300, the markers 301 to 303 must be accepted. 300 and 304 on either
        // side must be refused, and so must the markers of the other five kinds.
        for (int32_t marker = 100; marker <= 604; ++marker) {
            const bool own = marker >= kind.base + 1 && marker <= kind.base + 3;
            // This skips the long stretches between the kinds: only markers ending in 00 to 04 are
            // tried, which makes 30 per kind instead of 505.
            if (!own && marker % 100 > 4) continue;
            SCOPED_TRACE(std::string(kind.label) + " " + std::to_string(marker));
            // Three zero fields are enough for the longest header, the queue's tail, head and
            // capacity. For the other kinds they mean an empty container, with the rest of the
            // data ignored.
            EXPECT_EQ(kind.read(I32(marker) + Repeat(I32(0), 3)), own);
        }
    }
}

TEST_F(DsTextTest, OlderMapMarkersAndTheOldMapText) {
    CDS_Map fromV2;
    ASSERT_TRUE(fromV2.Read(
        ("92010000" + I32(1) + RecString("k") + "02000000" + I32(1) + I32(1) + RecNumber(9)).c_str()));
    EXPECT_EQ(fromV2.FindEntry(Str("k"))->value.pArray->items[0].val, 9.0) << "x02: one flat row";

    struct Row {
        const char* text;
        int32_t count;
        std::function<void(const CDS_Map&)> check;
    };
    // Entries are separated by commas, each a flag, a key and a value in hex. Bit 0 of the flag
    // makes the key a text and bit 1 the value; otherwise it is the bits of a double, high digits
    // first and filled with zeros on the right. "3FF" is thus 1.0, "4" is 2.0 and "4008" is 3.0.
    // Extra digits are dropped: "414" is "A", and a double uses 16 digits.
    const Row rows[] = {
        {"1:41:3FF0000000000000", 1,
         [&](const CDS_Map& map) { EXPECT_EQ(map.FindEntry(Str("A"))->value.val, 1.0); }},
        {"3:6869:414243", 1,
         [&](const CDS_Map& map) {
             EXPECT_STREQ(RValueGetCString(&map.FindEntry(Str("hi"))->value), "ABC");
         }},
        {"0:3FF:4", 1, [&](const CDS_Map& map) { EXPECT_EQ(map.FindEntry(Real(1))->value.val, 2.0); }},
        {"2:40:62,0:4008:0", 2,
         [&](const CDS_Map& map) {
             EXPECT_STREQ(RValueGetCString(&map.FindEntry(Real(2))->value), "b");
             EXPECT_EQ(map.FindEntry(Real(3))->value.val, 0.0);
         }},
        {"1:41:3FF,1:41:40", 2,
         [&](const CDS_Map& map) {
             // Both entries have the key "A", with the values 1.0 and 2.0. The count of 2 shows
             // that neither replaced the other, and the lookup finds the earlier one.
             EXPECT_EQ(map.FindEntry(Str("A"))->value.val, 1.0) << "duplicates kept";
         }},
        {"1:414:3FF00000000000000000FF", 1,
         [&](const CDS_Map& map) { EXPECT_EQ(map.FindEntry(Str("A"))->value.val, 1.0); }},
        {"1:", 1, [](const CDS_Map&) {}},
        {"9:::,,,::", 3, [](const CDS_Map&) {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        CDS_Map map;
        // An entry from before the read is needed to tell a map that was cleared from one that
        // merely gained entries.
        map.Add(Str("old"), Real(1));
        EXPECT_TRUE(map.Read(row.text));
        EXPECT_FALSE(map.Exists(Str("old"))) << "the map is cleared first";
        EXPECT_EQ(map.GetCount(), row.count);
        row.check(map);
    }
}

// ---------------------------------------------------------------------------
// Refusals and what is never written.

TEST_F(DsTextTest, AWrongMarkerLeavesTheContainerAndAMapEmpty) {
    CDS_List list;
    list.Add(Real(1));
    EXPECT_FALSE(list.Read(("93010000" + I32(0)).c_str(), false));
    EXPECT_EQ(list.GetCount(), 1);
    EXPECT_FALSE(list.Read("", false));
    EXPECT_FALSE(list.Read(nullptr, false));
    EXPECT_EQ(list.GetCount(), 1);

    // Unlike the list above, the map does not keep its entry when the read fails. The null needs
    // its cast because a bare nullptr among the string literals would leave the list without a
    // common element type.
    for (const char* text : {"2F01000000000000", "", "9", static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(text != nullptr ? text : "null");
        CDS_Map map;
        map.Add(Str("a"), Real(1));
        EXPECT_FALSE(map.Read(text));
        EXPECT_EQ(map.GetCount(), 0);
    }

    // Case, trailing junk and a lone last digit do not matter.
    for (const char* text : {"2f01000000000000", "2F01000000000000zz", "2F0100000", "2F010000"}) {
        SCOPED_TRACE(text);
        // The last two texts hold a marker and no complete count. Reading past the data gives 0,
        // so they count as a valid empty list, and the value added beforehand shows that the read
        // replaced the content.
        CDS_List empty;
        empty.Add(Real(1));
        EXPECT_TRUE(empty.Read(text, false));
        EXPECT_EQ(empty.GetCount(), 0);
    }
}

TEST_F(DsTextTest, ReadingIntoAListClearsItAsUsual) {
    const int32_t index = NewList();
    const int32_t nested = NewList();
    // The nested list is marked as a list inside its parent, so clearing the parent destroys it
    // too. Looking it up by index afterwards is how the test sees that it is gone.
    List(index)->Add(Marked(nested, DS_MARK_LIST));
    ASSERT_TRUE(List(index)->Read(("2F010000" + I32(1) + RecString("new")).c_str(), false));
    EXPECT_EQ(List(nested), nullptr) << "the marked list went with the clear";
    EXPECT_STREQ(RValueGetCString(List(index)->GetItem(0)), "new");

    const int32_t mapIndex = NewMap();
    const int32_t inMap = NewList();
    Map(mapIndex)->Add(Str("l"), Marked(inMap, DS_MARK_LIST));
    EXPECT_FALSE(Map(mapIndex)->Read("2F01000000000000"));
    EXPECT_EQ(List(inMap), nullptr) << "a map is cleared even for a text it refuses";
}

TEST_F(DsTextTest, StructsAndMarksDoNotSurviveATrip) {
    CDS_List list;
    list.Add(StructValue());
    list.Add(Marked(3, DS_MARK_MAP));
    const std::string text = TextOf(list);
    // The struct leaves only its four-byte kind, yet it still counts as a record. The count stays
    // 2 and the reader finds the next record in the right place. The marked value is written as a
    // plain number 3.
    EXPECT_EQ(text, "2F010000" + I32(2) + "06000000" + RecNumber(3));
    EXPECT_TRUE(Printed("Attempting to WriteValue for unsupported type 6\n"));
    list.GetItem(1)->kind = VALUE_REAL; // keep map 3 (none) out of the clear

    CDS_List copy;
    ASSERT_TRUE(copy.Read(text.c_str(), false));
    EXPECT_TRUE(Printed("Attempting to ReadValue for unsupported type 6\n"));
    EXPECT_EQ(copy.GetItem(0)->kind, VALUE_UNDEFINED);
    EXPECT_EQ(copy.GetItem(1)->kind, VALUE_REAL) << "no mark is written";
}

TEST_F(DsTextTest, CountsTheDataCannotHoldAreRefusedBeforeAnythingChanges) {
    struct Row {
        const char* label;
        std::string text;
    };
    const Row listRows[] = {
        {"huge count", "2F010000FFFFFF7F"},
        {"negative count", "2F010000FFFFFFFF"},
        {"count beyond what the data can hold", "2F010000" + I32(4) + RecNumber(1)},
    };
    // A record takes at least the four bytes of its kind, so the 12 bytes after the count in the
    // third row can hold three records at most, and a count of 4 is refused. The item already in
    // the list must survive, so the check has to come before the clear.
    for (const Row& row : listRows) {
        SCOPED_TRACE(row.label);
        CDS_List list;
        list.Add(Real(1));
        EXPECT_FALSE(list.Read(row.text.c_str(), false));
        ASSERT_EQ(list.GetCount(), 1);
        EXPECT_EQ(list.GetItem(0)->val, 1.0);
    }
    // A count the data can hold reads the missing records as zeros.
    CDS_List truncated;
    // The same 12 bytes with a count of 3 pass the check. The first record uses all of them, and
    // the other two are read past the end, where the kind and the double both come out as 0.
    ASSERT_TRUE(truncated.Read(("2F010000" + I32(3) + RecNumber(7)).c_str(), false));
    ASSERT_EQ(truncated.GetCount(), 3);
    EXPECT_EQ(truncated.GetItem(0)->val, 7.0);
    EXPECT_EQ(truncated.GetItem(2)->kind, VALUE_REAL);
    EXPECT_EQ(truncated.GetItem(2)->val, 0.0);

    // The fields are the tail, the head and the capacity, in that order, and they must satisfy 0
    // <= head <= tail <= capacity. The first row has tail 1 and head 2, the second tail 3 and
    // capacity 2. The last breaks no order, but a million records do not fit into the data.
    const Row queueRows[] = {
        {"head beyond tail", "CB000000" + I32(1) + I32(2) + I32(2) + Repeat(RecNumber(0), 2)},
        {"tail beyond capacity", "CB000000" + I32(3) + I32(0) + I32(2) + Repeat(RecNumber(0), 2)},
        {"negative head", "CB000000" + I32(1) + I32(-1) + I32(2) + Repeat(RecNumber(0), 2)},
        {"capacity beyond the data", "CB000000" + I32(0) + I32(0) + I32(1000000)},
    };
    for (const Row& row : queueRows) {
        SCOPED_TRACE(row.label);
        CDS_Queue queue;
        queue.Enqueue(Real(1));
        EXPECT_FALSE(queue.Read(row.text.c_str(), false));
        EXPECT_EQ(queue.GetCount(), 1);
    }
    // 0x10000 times 0x10000 is 2^32, which wraps to 0 in 32 bits and would look like a grid
    // without cells. The product therefore has to be checked at a wider size.
    const Row gridRows[] = {
        {"negative width", "5B020000" + I32(-1) + I32(2)},
        {"cells overflow int32", "5B020000" + I32(0x10000) + I32(0x10000)},
        {"cells beyond the data", "5B020000" + I32(1000) + I32(1000) + RecNumber(1)},
    };
    CDS_Grid wide(1, 1);
    // The largest int32 width is accepted here, as height 0 makes the number of cells 0. Code that
    // walks the columns of a grid that was read must expect such a width.
    EXPECT_TRUE(wide.Read(("5B020000" + I32(0x7FFFFFFF) + I32(0)).c_str(), false)) << "no cells to read";
    EXPECT_EQ(wide.GetHeight(), 0);
    EXPECT_EQ(TextOf(wide), "5B020000" + I32(0x7FFFFFFF) + I32(0));
    for (const Row& row : gridRows) {
        SCOPED_TRACE(row.label);
        CDS_Grid grid(2, 1);
        grid.SetCell(1, 0, *Real(8));
        EXPECT_FALSE(grid.Read(row.text.c_str(), false));
        EXPECT_EQ(grid.GetWidth(), 2);
        EXPECT_EQ(grid.GetCell(1, 0)->val, 8.0);
    }
    CDS_Priority priority;
    // Two pairs are four records and need at least 16 bytes, but only 12 follow the count. A check
    // that counted one record per pair would let this through.
    EXPECT_FALSE(priority.Read(("F7010000" + I32(2) + RecNumber(1)).c_str(), false))
        << "pairs need two records";
    CDS_Map map;
    // At eight bytes or more per pair this count asks for 2^33 bytes, a product that becomes 0 if
    // it is computed in 32 bits.
    EXPECT_FALSE(map.Read(("93010000" + I32(0x40000000)).c_str()));

    // An array count inside a record: the reader stops there.
    CDS_List nested;
    // The outer count of 1 is plausible, so the list has already been changed when the inner count
    // turns out to be impossible. Read returns false, but unlike the cases above the list now
    // holds one undefined item, not its former content.
    EXPECT_FALSE(nested.Read(("2F010000" + I32(1) + "02000000" + I32(0x7FFFFFFF)).c_str(), false));
    EXPECT_EQ(nested.GetCount(), 1);
    EXPECT_EQ(nested.GetItem(0)->kind, VALUE_UNDEFINED);
}

TEST_F(DsTextTest, DeepNestingIsCutOffInBothDirections) {
    // A text of 1,000 nested single-element arrays.
    std::string text = "2F010000" + I32(1) + Repeat("02000000" + I32(1), 1000) + RecNumber(1);
    CDS_List list;
    // The whole item becomes undefined, not an array that stops at some level, so a caller never
    // sees part of a nesting that was too deep.
    EXPECT_FALSE(list.Read(text.c_str(), false));
    EXPECT_EQ(list.GetItem(0)->kind, VALUE_UNDEFINED);

    // An array that holds itself is written to a bounded depth.
    RValue* array = Array();
    *GetArrayElementForWrite(array, 0) = *array;
    CDS_List holder;
    holder.Add(array);
    const std::string written = TextOf(holder);
    // In bytes: 8 for the marker and the count, 8 for the kind and the length at each of the
    // kMaxDsValueDepth levels, and 4 for the bare kind written where the nesting is cut. Each byte
    // is two digits.
    EXPECT_EQ(written.size(), (8 + 8 * kMaxDsValueDepth + 4) * 2);
    CDS_List back;
    // What the writer cuts off must still be shallow enough for the reader, so the two depth
    // limits have to agree.
    EXPECT_TRUE(back.Read(written.c_str(), false));
}

TEST_F(DsTextTest, RandomAndTruncatedTextsFailCleanlyAndNeverRestoreAPointer) {
    // A rich text of every kind to cut short.
    RValue* rich[] = {Real(1),           Str("abc"), Ptr(0x1234), ArrayOf({Int64(5), ArrayOf({Str("x")})}),
                      Ref(0x2000001, 2), Int32(3),   Bool(1)};
    CDS_List list;
    CDS_Map map;
    CDS_Grid grid(2, 4);
    CDS_Priority priority;
    CDS_Queue queue;
    CDS_Stack stack;
    // Seven values fill seven of the grid's eight cells and go into the other containers as well.
    // The pointer among them is there so that every valid text contains a pointer record.
    for (int i = 0; i < 7; ++i) {
        list.Add(rich[i]);
        map.Add(Real(i), rich[i]);
        grid.SetCell(i % 2, i / 2, *rich[i]);
        priority.Add(rich[i], rich[6 - i]);
        queue.Enqueue(rich[i]);
        stack.Push(rich[i]);
    }

    struct Reader {
        const char* label;
        std::string valid;
        std::function<void(const char*)> read; // reads and checks the result
    };
    // A failed ASSERT returns only from the lambda it stands in, and that lambda must return void.
    // A failure is reported, but the reader goes on with its other checks and the following texts.
    auto checkAll = [](const RValue* items, int32_t n) {
        for (int32_t i = 0; i < n; ++i)
            ASSERT_TRUE(HoldsNoPointer(&items[i])) << i;
    };
    const Reader readers[] = {
        {"list", TextOf(list),
         [&](const char* t) {
             CDS_List c;
             // One list is used for both layouts, so the second read also has to replace whatever
             // the first one left behind, complete or not.
             for (bool legacy : {false, true}) {
                 c.Read(t, legacy);
                 checkAll(c.m_items, c.m_count);
             }
         }},
        {"stack", TextOf(stack),
         [&](const char* t) {
             CDS_Stack c;
             c.Read(t, false);
             checkAll(c.m_items, c.m_count);
         }},
        {"queue", TextOf(queue),
         [&](const char* t) {
             CDS_Queue c;
             c.Read(t, false);
             // All slots up to the capacity are checked, not only those between head and tail,
             // because every slot is filled from the text.
             checkAll(c.m_items, c.m_capacity);
             ASSERT_LE(0, c.m_head);
             ASSERT_LE(c.m_head, c.m_tail);
             ASSERT_LE(c.m_tail, c.m_capacity);
         }},
        {"priority", TextOf(priority),
         [&](const char* t) {
             CDS_Priority c;
             c.Read(t, false);
             checkAll(c.m_values, c.m_count);
             checkAll(c.m_priorities, c.m_count);
         }},
        {"grid", TextOf(grid),
         [&](const char* t) {
             CDS_Grid c(0, 0);
             c.Read(t, false);
             // The height is tested first because a grid with no rows may have a width of up to
             // 0x7FFFFFFF, and the outer loop would then make about two billion empty rounds.
             for (int32_t x = 0; c.GetHeight() > 0 && x < c.GetWidth(); ++x)
                 for (int32_t y = 0; y < c.GetHeight(); ++y)
                     ASSERT_TRUE(HoldsNoPointer(c.GetCell(x, y)));
         }},
        {"map", TextOf(map),
         [&](const char* t) {
             CDS_Map c;
             c.Read(t);
             c.ForEachEntry([](const DsMapEntry* e) {
                 ASSERT_TRUE(HoldsNoPointer(&e->key));
                 ASSERT_TRUE(HoldsNoPointer(&e->value));
             });
         }},
    };
    // The fixed seed makes every run produce the same texts, so a failure can be repeated. All
    // loops below draw from this one generator, so adding a reader or a round changes the texts
    // that come after it.
    std::mt19937 random(12345);
    const char digits[] = "0123456789ABCDEF";
    for (const Reader& reader : readers) {
        SCOPED_TRACE(reader.label);
        // Every prefix of a valid text.
        for (size_t length = 0; length <= reader.valid.size(); ++length)
            reader.read(reader.valid.substr(0, length).c_str());
        // The valid text with digits changed at random.
        for (int round = 0; round < 300; ++round) {
            // Changes start at digit 8, behind the marker. With a damaged marker the text would be
            // refused at once, and the code that reads counts and records would not be reached.
            std::string text = reader.valid;
            const int changes = 1 + static_cast<int>(random() % 6);
            for (int c = 0; c < changes; ++c)
                text[8 + random() % (text.size() - 8)] = digits[random() % 16];
            reader.read(text.c_str());
        }
        // The kind's marker followed by random bytes.
        for (int round = 0; round < 300; ++round) {
            // The marker is followed by 0 to 119 random digits. An odd number leaves a lone digit
            // at the end, which decoding drops.
            std::string text = reader.valid.substr(0, 8);
            const size_t length = random() % 120;
            for (size_t i = 0; i < length; ++i)
                text += digits[random() % 16];
            reader.read(text.c_str());
        }
    }
    // Random old map texts.
    const char oldChars[] = "0123:,9AFaf";
    // These texts of 2 to 41 characters mix separators, flags and hex digits. The terminator of
    // oldChars is left out of the choice, as it would end a text early. Nothing is compared here:
    // the test passes if each read returns and the map can be destroyed.
    for (int round = 0; round < 500; ++round) {
        std::string text;
        const size_t length = 2 + random() % 40;
        for (size_t i = 0; i < length; ++i)
            text += oldChars[random() % (sizeof(oldChars) - 1)];
        CDS_Map c;
        c.Read(text.c_str());
    }
}

} // namespace
