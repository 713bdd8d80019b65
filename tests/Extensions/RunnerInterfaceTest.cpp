// The runner interface table as a library uses it: every entry is filled,
// and the entries that do more than forward keep their contracts (the
// base64 bound, the struct member names, the value helpers, the map made
// from triples, the by-name option queries, the package list record).
#include "Extensions/RunnerInterface.h"
#include "../Core/RuntimeTestSupport.h"
#include "Base/ArrayMakers.h"
#include "Core/Method.h"
#include "Data/DSMap.h"
#include "Extensions/Extensions.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

// Exercises the function table that FillRunnerInterface fills, calling the entries through their
// pointers as a library would. The fixture starts the runtime and fills a fresh table for each
// test, and afterwards clears the packages before ending the runtime, so that the package list
// test can count on finding only its own package. The tests build values, structs, maps, packages
// and a sprite slot through the table or the runtime's own functions, then check results, refusals
// and the answers for missing names.
class RunnerInterfaceTest : public testing::Test {
protected:
    void SetUp() override {
        runtime_test::BeginRuntimeTest();
        FillRunnerInterface(&m_table);
    }
    void TearDown() override {
        Extension_ClearPackages();
        runtime_test::EndRuntimeTest();
    }
    // Starts zeroed, so an entry that the fill leaves out stays null and EveryEntryIsFilled finds
    // it.
    VVRunnerInterface m_table{};
};

TEST_F(RunnerInterfaceTest, EveryEntryIsFilled) {
    // Reads the table as a flat array of pointers, which works only while each member is
    // pointer-sized.
    const auto* entries = reinterpret_cast<void* const*>(&m_table);
    for (size_t i = 0; i < sizeof m_table / sizeof(void*); ++i)
        EXPECT_NE(entries[i], nullptr) << "slot " << i;
    // 800 bytes are 100 pointers of 8 bytes, so adding or removing an entry fails here.
    EXPECT_EQ(sizeof m_table, 800u);
}

TEST_F(RunnerInterfaceTest, Base64EncodeRefusesOutputsTooSmallForTheTextAndItsEnd) {
    // The bound is coarser than the text plus its ending zero: "ABC" encodes to 4 characters, yet
    // 7 bytes are refused and 8 accepted. "ABCD" fills 8 characters, so 8 bytes leave no room for
    // the end.
    const struct {
        const char* bytes;
        size_t outSize;
        bool ok;
        const char* text;
    } cases[] = {
        {"", 3, false, nullptr},  {"", 4, true, ""},           {"ABC", 7, false, nullptr},
        {"ABC", 8, true, "QUJD"}, {"ABCD", 8, false, nullptr}, {"ABCD", 12, true, "QUJDRA=="},
    };
    for (const auto& c : cases) {
        char out[16];
        // With the buffer full of 'x', the ending zero that the comparison needs must come from
        // the encoder.
        std::memset(out, 'x', sizeof out);
        EXPECT_EQ(m_table.base64Encode(c.bytes, std::strlen(c.bytes), out, c.outSize), c.ok)
            << c.bytes << " " << c.outSize;
        if (c.ok) {
            EXPECT_STREQ(out, c.text);
        }
    }
}

TEST_F(RunnerInterfaceTest, StructEntriesBuildAStructAndCountItsMembers) {
    RValueHolder object;
    m_table.structCreate(&object);
    m_table.structAddReal(&object, "x", 2.5);
    m_table.structAddText(&object, "name", "ext");
    m_table.structAddBool(&object, "on", true);
    // Too large for 32 bits, so a value cut short on the way in or out would be noticed.
    m_table.structAddInt64(&object, "big", int64_t{1} << 40);
    EXPECT_STREQ(m_table.valueKindName(&object), "struct");
    const RValue* x = m_table.structFindMember(&object, "x");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(m_table.valueReal(x), 2.5);
    EXPECT_EQ(m_table.structFindMember(&object, "missing"), nullptr);
    EXPECT_EQ(m_table.valueInt64(m_table.structFindMember(&object, "big")), int64_t{1} << 40);

    // The capacity limits the names stored, not the count answered.
    const char* names[4] = {};
    // Goes in as the capacity of names and comes back as the number of names stored.
    int count = 2;
    EXPECT_EQ(m_table.structMemberNames(&object, names, &count), 4);
    EXPECT_EQ(count, 2);
    EXPECT_NE(names[0], nullptr);
    EXPECT_NE(names[1], nullptr);
    // The third slot is still null, so nothing was written past the capacity of 2.
    EXPECT_EQ(names[2], nullptr);
    EXPECT_EQ(m_table.structMemberNames(&object, nullptr, nullptr), 4);

    // A number is no struct: adds do nothing, lookups find nothing.
    RValueHolder number;
    number.val = 1;
    number.kind = VALUE_REAL;
    m_table.structAddReal(&number, "x", 1);
    EXPECT_EQ(m_table.structFindMember(&number, "x"), nullptr);
    EXPECT_EQ(m_table.structMemberNames(&number, names, &count), 0);
    // count still held 2 from the earlier call, so the 0 was written by this one.
    EXPECT_EQ(count, 0);
}

TEST_F(RunnerInterfaceTest, ValueEntriesAssignClearAndMakeNumberArrays) {
    RValueHolder text;
    m_table.valueSetText(&text, "hello");
    RValueHolder copy;
    m_table.valueAssign(&copy, &text);
    EXPECT_STREQ(RValueGetCString(&copy), "hello");
    EXPECT_EQ(m_table.valueKind(&copy), static_cast<int>(VALUE_STRING));
    // Clearing the copy must leave the source alone; text is read again below.
    m_table.valueClear(&copy);
    EXPECT_EQ(copy.kind, static_cast<uint32_t>(VALUE_UNDEFINED));
    EXPECT_EQ(copy.flags, 0u);
    EXPECT_EQ(copy.v64, 0);
    EXPECT_STREQ(RValueGetCString(&text), "hello");

    const double numbers[] = {1, 2.5, -3};
    RValueHolder array;
    m_table.valueNumberArray(&array, 3, numbers);
    EXPECT_EQ(m_table.arrayLength(&array), 3);
    // A value that is no array answers -1, which keeps it apart from the empty array's 0.
    EXPECT_EQ(m_table.arrayLength(&text), -1);
    // With a count of 0 the numbers may be null, and the array's earlier three elements are
    // replaced.
    m_table.valueNumberArray(&array, 0, nullptr);
    EXPECT_EQ(m_table.arrayLength(&array), 0);
}

TEST_F(RunnerInterfaceTest, MapCreateTakesTriplesOfKeyNumberAndText) {
    // The values after the count are passed without conversion, so numbers must be written as
    // doubles (0.0, not 0) and a missing text as a typed null pointer. The third triple repeats
    // "a", which leaves two keys.
    const int map = m_table.mapCreate(3, "a", 1.5, static_cast<const char*>(nullptr), "b", 0.0, "text", "a",
                                      9.0, static_cast<const char*>(nullptr));
    CDS_Map* made = GetDsMapByIndex(map);
    ASSERT_NE(made, nullptr);
    // The first occurrence of a key wins.
    EXPECT_EQ(made->GetCount(), 2);
    m_table.mapAddReal(map, "c", 3);
    EXPECT_EQ(made->GetCount(), 3);
    m_table.mapDestroy(map);
    // Looked up again by index, because made must not be used once the map is destroyed.
    EXPECT_EQ(GetDsMapByIndex(map), nullptr);
    // A map that does not exist takes nothing.
    RValueHolder value;
    value.val = 1;
    value.kind = VALUE_REAL;
    m_table.mapAddValue(map, "k", &value);
    m_table.mapAddValue(map, nullptr, &value);
}

TEST_F(RunnerInterfaceTest, OptionAndPackageEntriesAnswerByName) {
    const int32_t package = Extension_AddPackage("pkg", "2.5");
    // Option values are given in base64; the text after each line is the decoded value. "True"
    // reads as the number 1 through optionReal, while optionValue keeps it a bool.
    Extension_AddOption(package, "flag", "VHJ1ZQ==", 0); // "True"
    Extension_AddOption(package, "tenth", "MC4x", 1);    // "0.1"
    Extension_AddOption(package, "title", "RXh0", 2);    // "Ext"
    EXPECT_STREQ(m_table.packageVersion("pkg"), "2.5");
    EXPECT_EQ(m_table.packageVersion("none"), nullptr);
    EXPECT_EQ(m_table.optionReal("pkg", "flag"), 1.0);
    // Read in single precision.
    EXPECT_EQ(m_table.optionReal("pkg", "tenth"), static_cast<double>(0.1f));
    EXPECT_STREQ(m_table.optionText("pkg", "title"), "Ext");
    EXPECT_EQ(m_table.optionText("pkg", "none"), nullptr);
    RValueHolder value;
    m_table.optionValue(&value, "pkg", "flag");
    EXPECT_EQ(value.kind & KIND_MASK, static_cast<uint32_t>(VALUE_BOOL));

    // Mirrors the record behind the table's untyped packageList pointer, so its fields must keep
    // this order and size.
    struct PackageList {
        uint64_t head;
        uint64_t count;
        const void* const* packages;
    };
    // Filled again now that the package exists, before the list is read.
    FillRunnerInterface(&m_table);
    const auto* list = static_cast<const PackageList*>(m_table.packageList);
    EXPECT_EQ(list->head, 0u);
    ASSERT_EQ(list->count, 1u);
    EXPECT_NE(list->packages[0], nullptr);
}

TEST_F(RunnerInterfaceTest, ASpriteDownloadThatDoesNotDecodeIsReported) {
    int sprite = -1;
    // The returned record goes into the result below as its user data and is finally handed to the
    // clean-up.
    void* record = m_table.spriteAddSlot(&sprite, 1, 2, 1, 0);
    ASSERT_NE(record, nullptr);
    EXPECT_GE(sprite, 0);
    // The bytes spell "not an image", so decoding has to fail.
    const uint8_t bytes[] = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
    const VVHttpResult result{1, 0, 200, bytes, sizeof bytes, "http://127.0.0.1/x.png", record};
    runtime_test::CaptureConsole console;
    int32_t map = -1;
    // A failed decode still returns 0 and leaves the map at -1; the console text is what reports
    // it.
    EXPECT_EQ(m_table.spriteDownloadDone(&result, nullptr, &map), 0);
    EXPECT_EQ(map, -1);
    EXPECT_NE(console.text.find("Failed to decode data in Sprite_Add http://127.0.0.1/x.png"),
              std::string::npos)
        << console.text;
    // No real request runs here, so the test makes the clean-up call itself, after the last use of
    // the record.
    m_table.spriteDownloadCleanup(record);
}

TEST_F(RunnerInterfaceTest, FunctionAndScriptLookupsAnswerNoneForUnknownNames) {
    // Starts at 7, so the -1 below shows that a failed lookup writes its output too.
    int id = 7;
    EXPECT_FALSE(m_table.functionFindId("no_such_function_anywhere", &id));
    EXPECT_EQ(id, -1);
    EXPECT_LT(m_table.scriptFindId("no_such_script_anywhere"), 0);
}

} // namespace
