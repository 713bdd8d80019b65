// The input state's part of a saved game with its virtual-key section, and
// the frame records of -record and -playback: round trips, the layout of
// the record, and the inputs refused (another version, more virtual keys
// than the table holds, a keyboard string without its terminator).
#include "../Core/RuntimeTestSupport.h"
#include "Base/IBuffer.h"
#include "Input/InputSaveState.h"
#include "Input/InputState.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Save() {
    // The buffer starts at 0 bytes and grows as the state is written, so its used size is the size
    // of the save. The bytes are copied out because the buffer ends with this function.
    IBuffer buffer(0, BUFFER_KIND_GROW, 1);
    EXPECT_TRUE(IO_SaveState(&buffer));
    return Bytes(buffer.GetData(), buffer.GetData() + buffer.GetUsedSize());
}

bool Load(const Bytes& bytes) {
    // A fixed buffer of exactly the given size makes a load that wants more bytes than were saved
    // run out, which the cut-short check relies on.
    IBuffer buffer(static_cast<int32_t>(bytes.size()), BUFFER_KIND_FIXED, 1);
    // An empty vector may hand out a null pointer, which memcpy must not be given even for 0
    // bytes.
    if (!bytes.empty()) std::memcpy(buffer.GetData(), bytes.data(), bytes.size());
    return IO_LoadState(&buffer);
}

// Overwrites four bytes in place to forge a header field. There is no bounds check, so the caller
// keeps at + 4 within the vector.
void PutS32(Bytes& bytes, size_t at, int32_t value) {
    std::memcpy(bytes.data() + at, &value, 4);
}

class InputSaveAndRecordTest : public testing::Test {
protected:
    // The input state is a global, so it is reset on both sides of a test to keep held keys and
    // virtual keys from leaking into the next one.
    void SetUp() override { ResetInputArea(); }
    void TearDown() override { ResetInputArea(); }

    // The offset of the virtual-key section: the input state before it
    // (version, device count, 10 devices of 4 + 15 words, key count, 256
    // keys of 3 words, 3 words).
    static constexpr size_t kVirtualSection = 4 * (2 + 10 * 19 + 1 + 256 * 3 + 3);
    // Flags and index take 2 bytes each and ten 32-bit words follow, 44 bytes without padding. The
    // section starts at 4 * 964 = 3,856, and its records follow an 8-byte header of version and
    // count.
    static constexpr size_t kVirtualRecord = 2 * 2 + 10 * 4;
};

TEST_F(InputSaveAndRecordTest, VirtualKeysRoundTripInTheirSection) {
    VirtualKey* key = VirtualKey_FindFree();
    ASSERT_NE(key, nullptr);
    *key = VirtualKey{kVirtualKeyInUse | kVirtualKeyVisible, 0, 1, 2, 11, 22, 10, 20, {0, 0}, 65, 0};
    // A held key lies in the part before the virtual-key section, so the round trip covers both
    // parts.
    g_InputState.keyHeld[65] = true;
    const Bytes bytes = Save();
    ASSERT_EQ(bytes.size(), kVirtualSection + 8 + kVirtualKeyCount * kVirtualRecord);
    int32_t version = 0;
    int32_t count = 0;
    std::memcpy(&version, bytes.data() + kVirtualSection, 4);
    std::memcpy(&count, bytes.data() + kVirtualSection + 4, 4);
    EXPECT_EQ(version, 853);
    EXPECT_EQ(count, kVirtualKeyCount);
    // Flags and index are 16-bit.
    EXPECT_EQ(bytes[kVirtualSection + 8], 3);
    // The index follows the 2-byte flags, hence the + 2 into the second record. Reading the low
    // byte first assumes little-endian storage.
    EXPECT_EQ(bytes[kVirtualSection + 8 + kVirtualRecord + 2], 1) << "the second key's index";

    ResetInputArea();
    ASSERT_TRUE(Load(bytes));
    const VirtualKey& loaded = g_InputState.virtualKeys[0];
    EXPECT_EQ(loaded.flags, kVirtualKeyInUse | kVirtualKeyVisible);
    EXPECT_EQ(loaded.right, 11);
    EXPECT_EQ(loaded.bottom, 22);
    EXPECT_EQ(loaded.keyCode, 65);
    EXPECT_EQ(g_InputState.virtualKeys[127].index, 127);
    EXPECT_TRUE(g_InputState.keyHeld[65]);
}

TEST_F(InputSaveAndRecordTest, ASectionOfAnotherVersionOrTooManyKeysIsRefused) {
    const Bytes good = Save();
    struct Case {
        const char* label;
        size_t at;
        int32_t value;
        bool loads;
        int32_t count; // the count after a load
    };
    // Each case changes one 32-bit header field of a good save: the version at the section's start
    // or the count 4 bytes later.
    const Case cases[] = {
        {"version 852", kVirtualSection, 852, false, 0},
        {"count 129", kVirtualSection + 4, 129, false, 0},
        {"count 0 reads no record", kVirtualSection + 4, 0, true, 0},
        {"count 2", kVirtualSection + 4, 2, true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ResetInputArea();
        // The good save was made with nothing held, so key 70 is a marker: a load must clear it
        // and a refusal must leave it set.
        g_InputState.keyHeld[70] = true;
        Bytes bytes = good;
        PutS32(bytes, c.at, c.value);
        // The cases that load are trimmed to end right after their records: a count of 2 leaves
        // 3,856 + 8 + 88 = 3,952 bytes.
        if (c.value == 0 || c.value == 2) bytes.resize(kVirtualSection + 8 + c.value * kVirtualRecord);
        EXPECT_EQ(Load(bytes), c.loads);
        if (c.loads) {
            EXPECT_EQ(g_InputState.virtualKeyCount, c.count);
            EXPECT_FALSE(g_InputState.keyHeld[70]) << "the saved state replaced the current one";
            // The search for a free key stays within the loaded count, so a count of 0 gives null
            // although the save before it had free keys.
            EXPECT_EQ(VirtualKey_FindFree() != nullptr, c.count > 0);
        } else {
            EXPECT_TRUE(g_InputState.keyHeld[70]) << "a refused state changes nothing";
            EXPECT_EQ(g_InputState.virtualKeyCount, kVirtualKeyCount);
        }
    }
    // Cut short inside the records.
    Bytes cut = good;
    // Three whole records and 5 bytes of the fourth remain while the header still states the full
    // count.
    cut.resize(kVirtualSection + 8 + 3 * kVirtualRecord + 5);
    EXPECT_FALSE(Load(cut));
}

TEST_F(InputSaveAndRecordTest, AFrameRecordHasItsFieldsAtTheirOffsetsAndReadsBack) {
    InputState& st = g_InputState;
    st.lastChar = 'q';
    st.keyboardString[0] = 'h';
    st.keyboardString[1] = 'i';
    st.keyboardString[2] = 0;
    st.lastKey = 65;
    st.currentKey = 66;
    st.keyHeld[66] = true;
    st.keyReleased[65] = true;
    st.keyPressed[66] = true;
    st.lastButton[9] = 3;
    st.buttonHeld[1][4] = true;
    st.wheelDown[9] = true;
    st.mouseX = 320;
    st.mouseY = -7;
    unsigned char record[kInputFrameRecordSize];
    IO_WriteFrameRecord(record);
    int32_t word = 0;
    // The last character takes 4 bytes and the string 1,025 units of 4, so the last key starts at
    // 4 + 4,100 = 4,104.
    std::memcpy(&word, record + 4104, 4);
    EXPECT_EQ(word, 65);
    EXPECT_EQ(record[4112 + 66], 1);
    EXPECT_EQ(record[4368 + 65], 1);
    EXPECT_EQ(record[4624 + 66], 1);
    // The last buttons are 4-byte words, one per device: device 9 is at 9 * 4 = 36.
    std::memcpy(&word, record + 4880 + 36, 4);
    EXPECT_EQ(word, 3);
    // Buttons are stored by device with five to each, so [1][4] is at 1 * 5 + 4 = 9.
    EXPECT_EQ(record[4960 + 9], 1) << "device 1, button 5";
    EXPECT_EQ(record[5120 + 9], 1);
    // Offset 5,142 is not a multiple of 4, so the word is copied out instead of read through a
    // pointer.
    std::memcpy(&word, record + 5142, 4);
    EXPECT_EQ(word, -7);

    ResetInputArea();
    ASSERT_TRUE(IO_ReadFrameRecord(record));
    EXPECT_STREQ(GetKeyboardString(), "hi");
    EXPECT_EQ(st.lastChar, 'q');
    EXPECT_EQ(st.currentKey, 66);
    EXPECT_TRUE(st.keyPressed[66]);
    EXPECT_TRUE(st.buttonHeld[1][4]);
    EXPECT_EQ(st.mouseX, 320);

    // A keyboard string without a terminator in its 1,025 units is refused.
    for (int32_t i = 0; i < kKeyboardStringUnits; ++i) {
        const int32_t x = 'x';
        // Fills each unit after the 4-byte last character, overwriting the terminator too. The
        // last write ends at 4,104, so the fields behind the string stay valid.
        std::memcpy(record + 4 + 4 * i, &x, 4);
    }
    ResetInputArea();
    EXPECT_FALSE(IO_ReadFrameRecord(record));
    // The record still holds 320 here, so 0 shows that the string is checked before the mouse
    // position is taken over.
    EXPECT_EQ(st.mouseX, 0) << "a refused record changes nothing";
}

} // namespace
