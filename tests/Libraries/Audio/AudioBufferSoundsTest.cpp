// Buffer sounds: PCM bytes of a game buffer made a sound asset without a
// copy, their formats, durations, names and ids, the failures that leave no
// slot behind, and freeing.
#include <string>
#include <vector>

#include "AudioTestSupport.h"

namespace {

class AudioBufferSoundsTest : public audiotest::AudioLibraryTest {
protected:
    int32_t Create(const std::vector<uint8_t>& bytes, int32_t width, int32_t rate, int32_t offset,
                   int32_t length, int32_t layout, int32_t gameBuffer = 7) {
        int32_t id = -1;
        EXPECT_EQ(VVAL_BufferSoundCreate(bytes.data(), gameBuffer, width, rate, offset, length, layout, &id),
                  VVAL_OK)
            << VVAL_GetLastError();
        return id;
    }
};

TEST_F(AudioBufferSoundsTest, FormatsDurationsAndNames) {
    const std::vector<uint8_t> bytes(176400, 0);
    struct Case {
        int32_t width, rate, offset, length, layout;
        int32_t format;
        int32_t channels;
        float duration;
    } cases[] = {
        {2, 44100, 0, 176400, 1, 0x1103, 2, 1.0f}, // 16-bit stereo
        {2, 22050, 0, 44100, 0, 0x1101, 1, 1.0f},  // 16-bit mono
        {1, 8000, 100, 4000, 1, 0x1102, 2, 0.25f}, // 8-bit stereo from an offset
        {1, 8000, 0, 8000, 2, 0x1100, 1, 1.0f},    // 8-bit, another layout: mono
        {3, 48000, 0, 9600, 0, 0x1101, 1, 0.1f},   // any other width is 16-bit
    };
    for (const Case& c : cases) {
        const int32_t id = Create(bytes, c.width, c.rate, c.offset, c.length, c.layout);
        SCOPED_TRACE(id);
        const AudioAsset* asset = FindAsset(id);
        ASSERT_NE(asset, nullptr);
        const ALBuffer* buffer = ALContext_GetCurrent()->FindBuffer(asset->buffer);
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(buffer->format, c.format);
        EXPECT_EQ(buffer->data, bytes.data() + c.offset); // not copied
        EXPECT_EQ(asset->channels, c.channels);
        EXPECT_FLOAT_EQ(static_cast<float>(asset->duration), c.duration);
        EXPECT_EQ(asset->name, "buffer sound: " + std::to_string(id));
        // The name list holds registered assets only.
        const char* name = "?";
        EXPECT_EQ(VVAL_AudioGetName(id, &name), VVAL_OK);
        EXPECT_EQ(name, nullptr);
    }
}

TEST_F(AudioBufferSoundsTest, FailuresLeaveNoSlotAndFreedIdsAreReused) {
    const std::vector<uint8_t> bytes(64, 0);
    int32_t id = -1;
    EXPECT_EQ(VVAL_BufferSoundCreate(bytes.data(), 1, 2, 44100, 0, 3, 0, &id), VVAL_FAILED);
    EXPECT_STREQ(VVAL_GetLastError(), "Failed to buffer the given data\n");
    EXPECT_EQ(id, -1);
    EXPECT_EQ(VVAL_BufferSoundCreate(bytes.data(), 1, 2, 44100, 0, 0, 0, &id), VVAL_FAILED);
    EXPECT_EQ(VVAL_BufferSoundCreate(bytes.data(), 1, 2, 44100, 0, 4, 0, nullptr), VVAL_NULL_ARGUMENT);

    const int32_t first = Create(bytes, 2, 44100, 0, 4, 0, 12);
    EXPECT_EQ(first, 100000); // the failed creates gave their slot back
    const int32_t buffer = FindAsset(first)->buffer;
    int32_t gameBuffer = -1;
    EXPECT_EQ(VVAL_BufferSoundFree(first, &gameBuffer), VVAL_OK);
    EXPECT_EQ(gameBuffer, 12);
    EXPECT_FALSE(vvalIsBuffer(buffer));
    EXPECT_EQ(FindAsset(first), nullptr);
    EXPECT_EQ(VVAL_BufferSoundFree(first, &gameBuffer), VVAL_UNKNOWN_ID);
    EXPECT_STREQ(VVAL_GetLastError(), "Index did not map to an existing buffer sound\n");
    EXPECT_EQ(VVAL_BufferSoundFree(99999, &gameBuffer), VVAL_UNKNOWN_ID);
    EXPECT_EQ(VVAL_BufferSoundFree(first, nullptr), VVAL_NULL_ARGUMENT);
    EXPECT_EQ(Create(bytes, 2, 44100, 0, 4, 0), first);
}

} // namespace
