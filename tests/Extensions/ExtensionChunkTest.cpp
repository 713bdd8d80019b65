// The extension chunk reader and the package and option queries over what
// it read.
#include "../Core/RuntimeTestSupport.h"
#include "Extensions/Extensions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A game data block whose first bytes are the chunk body; records follow.
class Block {
public:
    // The offset at which the next byte will land. Records refer to each other by such offsets,
    // counted from the start of the block.
    uint32_t At() const { return static_cast<uint32_t>(m_bytes.size()); }
    // Appends the value with its lowest byte first, whatever the byte order of the host, and
    // returns its offset so that later records can point to it. 0x10000 becomes 00 00 01 00.
    uint32_t Word(uint32_t value) {
        const uint32_t at = At();
        for (int i = 0; i < 4; ++i)
            m_bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
        return at;
    }
    // Overwrites four bytes already in the block, so the offset must be one that Word returned.
    void Patch(uint32_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i)
            m_bytes[at + static_cast<uint32_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
    }
    // Ends the text with a zero byte and pads it to a multiple of four, which keeps the words
    // after it aligned. "pkg" takes exactly 4 bytes, "x.dll" needs 6 and takes 8.
    uint32_t Text(const std::string& text) {
        const uint32_t at = At();
        m_bytes.insert(m_bytes.end(), text.begin(), text.end());
        m_bytes.push_back(0);
        while (m_bytes.size() % 4 != 0)
            m_bytes.push_back(0);
        return at;
    }
    // Both cursors cover the same bytes from the start, so the slot list is read from offset 0 and
    // the offsets in it count from there as well.
    bool Load() {
        GameDataCursor block(m_bytes.data(), m_bytes.size());
        GameDataCursor body(m_bytes.data(), m_bytes.size());
        return Extension_Load(block, body);
    }
    std::vector<uint8_t> m_bytes;
};

// The value is given in base64, as it is stored in the record. Kind 0 is read as a bool, 1 as a
// number and 2 as text; the tests use 5 as a kind that gives no value.
struct Option {
    const char* name;
    const char* base64;
    int32_t kind;
};

// Slot 0 empty, slot 1 a package "pkg" with one file of one function
// "f" (id 3, `arguments` number arguments) and the options.
uint32_t BuildPackage(Block& b, uint32_t arguments, const std::vector<Option>& options,
                      bool zeroOptionList = false) {
    b.Word(2);
    b.Word(0);
    // Written as zero for now, since the package record comes after everything it points to and
    // its offset isn't known yet.
    const uint32_t slot = b.Word(0);
    // Texts and inner records are written before the records that refer to them, so each offset
    // exists when it is needed.
    const uint32_t name = b.Text("pkg");
    const uint32_t version = b.Text("1.5");
    const uint32_t file = b.Text("x.dll");
    const uint32_t function = b.Text("f");
    const uint32_t functionAt = b.Word(function);
    b.Word(3);
    b.Word(0);
    b.Word(2);
    b.Word(function);
    b.Word(arguments);
    for (uint32_t i = 0; i < arguments && i < 20; ++i) // a larger count runs past the end
        b.Word(0);
    const uint32_t fileAt = b.Word(file);
    b.Word(0);
    b.Word(0);
    b.Word(1);
    b.Word(1);
    b.Word(functionAt);
    // A list is a count followed by that many record offsets; the option list below has the same
    // form.
    const uint32_t files = b.Word(1);
    b.Word(fileAt);
    std::vector<uint32_t> optionAt;
    for (const Option& option : options) {
        const uint32_t n = b.Text(option.name);
        const uint32_t v = b.Text(option.base64);
        optionAt.push_back(b.Word(n));
        b.Word(v);
        b.Word(static_cast<uint32_t>(option.kind));
    }
    const uint32_t list = b.Word(static_cast<uint32_t>(options.size()));
    for (uint32_t at : optionAt)
        b.Word(at);
    const uint32_t package = b.Word(name);
    b.Word(name);
    b.Word(version);
    b.Word(0);
    b.Word(files);
    // A zero offset is not the same as an empty list: the offset of a list with count 0 loads,
    // while zero makes the load fail.
    b.Word(zeroOptionList ? 0 : list);
    b.Patch(slot, package);
    return package;
}

class ExtensionChunkTest : public testing::Test {
protected:
    void SetUp() override { runtime_test::BeginRuntimeTest(); }
    void TearDown() override {
        // Loaded packages outlive the Block they were read from, so they are dropped here and the
        // next test starts without them.
        Extension_ClearPackages();
        runtime_test::EndRuntimeTest();
    }
};

TEST_F(ExtensionChunkTest, ReadsPackagesAndSkipsEmptySlots) {
    Block b;
    BuildPackage(b, 20, {});
    ASSERT_TRUE(b.Load());
    // The package's index is its slot number, so the empty slot 0 still counts.
    EXPECT_EQ(Extension_FindPackage("pkg"), 1);
    EXPECT_EQ(Extension_FindPackage(""), -1); // the empty slot is no package
    // The answer is the id stored in the function's record, not its position in the file.
    EXPECT_EQ(Extension_FindFunctionId("f"), 3);
    EXPECT_EQ(Extension_FindFunctionId("g"), -1);
    RValueHolder value;
    Extension_GetVersion(1, &value);
    EXPECT_STREQ(RValueGetCString(&value), "1.5");
    Extension_GetVersion(0, &value);
    EXPECT_EQ(value.kind, static_cast<uint32_t>(VALUE_UNDEFINED));
}

TEST_F(ExtensionChunkTest, ACountOfZeroGivesNoPackagesAndNoCalls) {
    Block b;
    b.Word(0);
    ASSERT_TRUE(b.Load());
    Extension_LoadLibraries();
    EXPECT_EQ(Extension_FindPackage("pkg"), -1);
    RValueHolder result;
    result.kind = VALUE_UNDEFINED;
    // With no functions loaded, the indexes 0, -1 and 1 are all out of range: each call answers
    // false and the result is still undefined afterwards.
    EXPECT_FALSE(Extension_CallFunction(nullptr, nullptr, 0, 0, nullptr, result));
    EXPECT_FALSE(Extension_CallFunction(nullptr, nullptr, -1, 0, nullptr, result));
    EXPECT_FALSE(Extension_CallFunction(nullptr, nullptr, 1, 0, nullptr, result));
    EXPECT_EQ(result.kind, static_cast<uint32_t>(VALUE_UNDEFINED));
}

TEST_F(ExtensionChunkTest, RefusesRecordsOutsideTheFileAndZeroRequiredOffsets) {
    {
        Block b;
        b.Word(3); // three slots, but the body holds one word
        EXPECT_FALSE(b.Load());
    }
    {
        Block b;
        b.Word(1);
        // The whole block is only 8 bytes long, so offset 65536 can't hold a record.
        b.Word(0x10000); // a package past the end
        EXPECT_FALSE(b.Load());
    }
    {
        Block b;
        BuildPackage(b, 1, {}, true); // no option list
        EXPECT_FALSE(b.Load());
        // A load that fails must not leave the package findable by its name.
        EXPECT_EQ(Extension_FindPackage("pkg"), -1);
    }
    {
        Block b;
        // At four bytes for each argument type this count comes to 2^32 bytes, which wraps to 0 in
        // 32 bits. The bounds check must not rely on such a product, or the count would look as if
        // it fitted.
        BuildPackage(b, 0x40000000, {}); // argument types past the end
        EXPECT_FALSE(b.Load());
    }
}

TEST_F(ExtensionChunkTest, OptionValuesAreDecodedByTheirKind) {
    // "True", "True ", "true", "0.1", "", "text"
    const std::vector<Option> options = {
        {"exact", "VHJ1ZQ==", 0}, {"blank", "VHJ1ZSA=", 0}, {"lower", "dHJ1ZQ==", 0}, {"tenth", "MC4x", 1},
        {"emptyNumber", "", 1},   {"emptyText", "", 2},     {"emptyBool", "", 0},     {"text", "dGV4dA==", 2},
        {"odd", "dGV4dA==", 5},   {"exact", "", 2}, // a second option of the same name
    };
    Block b;
    BuildPackage(b, 0, options);
    ASSERT_TRUE(b.Load());
    struct Case {
        const char* name;
        uint32_t kind;
        double real;
        const char* text;
    };
    // A bool is true only for the exact text "True"; a trailing space or a lower-case t gives
    // false. Numbers pass through float, so "tenth" equals 0.1f widened to double and not 0.1. An
    // unknown kind and an unknown name both give undefined, and of two options with one name the
    // first wins.
    const Case cases[] = {
        {"exact", VALUE_BOOL, 1.0, nullptr},       {"blank", VALUE_BOOL, 0.0, nullptr},
        {"lower", VALUE_BOOL, 0.0, nullptr},       {"tenth", VALUE_REAL, static_cast<double>(0.1f), nullptr},
        {"emptyNumber", VALUE_REAL, 0.0, nullptr}, {"emptyText", VALUE_STRING, 0.0, ""},
        {"emptyBool", VALUE_BOOL, 0.0, nullptr},   {"text", VALUE_STRING, 0.0, "text"},
        {"odd", VALUE_UNDEFINED, 0.0, nullptr},    {"none", VALUE_UNDEFINED, 0.0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RValueHolder value;
        Extension_GetOptionValue(1, c.name, &value);
        // The kind is settled first, because the value may only be read as text or as a number
        // once it is known.
        ASSERT_EQ(value.kind & KIND_MASK, c.kind);
        if (c.text != nullptr) {
            EXPECT_STREQ(RValueGetCString(&value), c.text);
        } else if (c.kind != VALUE_UNDEFINED) {
            EXPECT_EQ(value.val, c.real);
        }
    }
    RValueHolder value;
    Extension_GetOptionCount(1, &value);
    // Counts records, not names, so the second "exact" is included.
    EXPECT_EQ(value.val, 10.0);
    Extension_GetOptionCount(0, &value);
    EXPECT_EQ(value.kind, static_cast<uint32_t>(VALUE_UNDEFINED));
    Extension_GetOptionNames(0, &value);
    EXPECT_EQ(value.kind, static_cast<uint32_t>(VALUE_UNDEFINED));
    // Both "exact" properties take the first option's value.
    Extension_GetOptions(1, &value);
    ASSERT_EQ(value.kind & KIND_MASK, static_cast<uint32_t>(VALUE_OBJECT));
    RValue* exact = value.pObject->FindProperty("exact");
    ASSERT_NE(exact, nullptr);
    EXPECT_EQ(exact->kind & KIND_MASK, static_cast<uint32_t>(VALUE_BOOL));
}

TEST_F(ExtensionChunkTest, APackageWithoutOptionsAnswersEmpty) {
    Block b;
    // The list exists but has count 0, so the answers are 0, an empty array and an object, where
    // the empty slot 0 in the test above gives undefined.
    BuildPackage(b, 0, {});
    ASSERT_TRUE(b.Load());
    RValueHolder value;
    Extension_GetOptionCount(1, &value);
    EXPECT_EQ(value.val, 0.0);
    Extension_GetOptionNames(1, &value);
    ASSERT_EQ(value.kind & KIND_MASK, static_cast<uint32_t>(VALUE_ARRAY));
    EXPECT_EQ(value.pArray->length, 0);
    Extension_GetOptions(1, &value);
    EXPECT_EQ(value.kind & KIND_MASK, static_cast<uint32_t>(VALUE_OBJECT));
}

TEST(ExtensionDiagnosisTest, NamesElfMachines) {
    // The numbers are machine values from the ELF header. One that the function has no name for,
    // such as 40 for 32-bit ARM, gives "Unknown" instead of a null pointer.
    EXPECT_STREQ(MachineTypeName(62), "x86-64/AMD64");
    EXPECT_STREQ(MachineTypeName(183), "AArch64");
    EXPECT_STREQ(MachineTypeName(3), "x86/I386");
    EXPECT_STREQ(MachineTypeName(40), "Unknown");
}

} // namespace
