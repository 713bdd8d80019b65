// Sound assets: registration, the id spaces, queries, streams, loop points
// with their clipping warnings, and preparation of data blocks.
#include <cmath>
#include <string>
#include <vector>

#include "AudioTestSupport.h"

namespace {

using audiotest::CaptureLog;
using audiotest::g_logged;
using audiotest::TakeLog;

// The hook writes messages into g_logged with the level in front, as in "3:Warning: ...", and
// TakeLog hands the text over and empties it. Tests therefore compare the whole log since the last
// TakeLog, so an unexpected extra message fails them as well as a missing one.
class AudioAssetsTest : public audiotest::AudioLibraryTest {
protected:
    // The log is emptied last, so messages from starting the library do not count in a test's
    // first comparison.
    void SetUp() override {
        AudioLibraryTest::SetUp();
        const VVALLoggingHook hook = {CaptureLog};
        ASSERT_EQ(VVAL_SetLoggingHook(&hook), VVAL_OK);
        g_logged.clear();
    }
    // The base class tears down first, so anything it logs still goes to CaptureLog before the
    // hook is removed.
    void TearDown() override {
        AudioLibraryTest::TearDown();
        VVAL_SetLoggingHook(nullptr);
    }
    // Registers an asset and returns its id, or -1 with a recorded failure if registration does
    // not succeed. EXPECT is used because ASSERT cannot stand in a function that returns a value;
    // a test goes on after a failed Add.
    static int32_t Add(const char* name, int32_t kind, float duration = 2.0f, int32_t group = 0,
                       const char* path = nullptr) {
        // The initializer is positional, so the order must follow the descriptor's fields. The 0.5
        // is the gain that StorageKinds reads back, and a negative duration means the length is
        // unknown.
        const VVALAssetDescriptor d = {name, path, kind, 0.5f, group, 3, duration};
        int32_t id = -1;
        EXPECT_EQ(VVAL_AddAsset(&d, &id), VVAL_OK);
        return id;
    }
};

TEST_F(AudioAssetsTest, RegistrationNamesAndQueries) {
    const VVALAssetDescriptor d = {"a", nullptr, 0, 1.0f, 0, 0, 1.0f};
    int32_t id = 0;
    EXPECT_EQ(VVAL_AddAsset(nullptr, &id), VVAL_NULL_ARGUMENT);
    // Refused calls must not use up an id: the first Add below still expects 0.
    EXPECT_EQ(VVAL_AddAsset(&d, nullptr), VVAL_NULL_ARGUMENT);

    EXPECT_EQ(Add("hit", 0), 0);
    EXPECT_EQ(Add("music", 100, -1.0f, 2, "music.ogg"), 1);
    EXPECT_EQ(Add("hit", 102), 2); // same name: both exist, the name maps to the first
    EXPECT_EQ(VVAL_AudioFind("hit", &id), VVAL_OK);
    EXPECT_EQ(id, 0);
    EXPECT_EQ(VVAL_AudioFind("nothing", &id), VVAL_OUT_OF_RANGE);
    EXPECT_STREQ(VVAL_GetLastError(), "Name did not map to an existing audio asset\n");

    const char* text = nullptr;
    EXPECT_EQ(VVAL_AudioGetName(1, &text), VVAL_OK);
    EXPECT_STREQ(text, "music");
    // For a plain asset id with no name the call succeeds and gives null, so callers must test the
    // text and not only the result. Ids from 400000 up are looked up as sound instances, and there
    // a miss is an error.
    EXPECT_EQ(VVAL_AudioGetName(7, &text), VVAL_OK);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(VVAL_AudioGetName(400001, &text), VVAL_UNKNOWN_INSTANCE);
    EXPECT_STREQ(VVAL_GetLastError(), "Index did not map to an existing sound instance\n");
    EXPECT_EQ(VVAL_AudioGetStreamPath(1, &text), VVAL_OK);
    EXPECT_STREQ(text, "music.ogg");
    EXPECT_EQ(VVAL_AudioGetStreamPath(0, &text), VVAL_OK);
    EXPECT_EQ(text, nullptr);

    float duration = 0;
    EXPECT_EQ(VVAL_AudioGetDuration(1, &duration), VVAL_OK);
    EXPECT_EQ(duration, -1.0f);
    // Unlike the name query, the duration query treats an id that is not registered as an error.
    EXPECT_EQ(VVAL_AudioGetDuration(9, &duration), VVAL_UNKNOWN_ID);
    EXPECT_STREQ(VVAL_GetLastError(), "Index did not map to an existing audio asset\n");
    EXPECT_EQ(VVAL_AudioGetDuration(-1, &duration), VVAL_UNKNOWN_ID);
    int32_t group = 0;
    EXPECT_EQ(VVAL_AudioGetGroupId(1, &group), VVAL_OK);
    EXPECT_EQ(group, 2);

    bool exists = false;
    EXPECT_EQ(VVAL_AudioExists(2, &exists), VVAL_OK);
    EXPECT_TRUE(exists);
    EXPECT_EQ(VVAL_AudioExists(3, &exists), VVAL_OK);
    EXPECT_FALSE(exists);
    // Asking whether something exists has no unknown-id error: an instance id with no instance
    // behind it simply gives false.
    EXPECT_EQ(VVAL_AudioExists(400001, &exists), VVAL_OK);
    EXPECT_FALSE(exists);
}

TEST_F(AudioAssetsTest, StorageKinds) {
    // The rows test the edges of the ranges: 1 and 100 stream from a file while their neighbours 0
    // and 101 do not. Of the kinds above 100, 102 stays compressed in memory and 103 is decoded on
    // load; -3 and 104 set none of the flags.
    const struct {
        int32_t kind;
        bool fromFile, compressed, decodeOnLoad;
    } cases[] = {
        {-3, false, false, false}, {0, false, false, false},  {1, true, true, false},
        {50, true, true, false},   {100, true, true, false},  {101, false, false, false},
        {102, false, true, false}, {103, false, false, true}, {104, false, false, false},
    };
    for (const auto& c : cases) {
        const int32_t id = Add("k", c.kind);
        const AudioAsset* a = FindAsset(id);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->streamedFromFile, c.fromFile) << c.kind;
        EXPECT_EQ(a->compressedInMemory, c.compressed) << c.kind;
        EXPECT_EQ(a->decodeOnLoad, c.decodeOnLoad) << c.kind;
        EXPECT_EQ(a->gain.Get(), 0.5f);
        // Registration makes no AL buffer; 0 stands for none yet, and preparation is what fills it
        // in.
        EXPECT_EQ(a->buffer, 0);
        int32_t type = -1;
        EXPECT_EQ(VVAL_AudioGetType(id, &type), VVAL_OK);
        // The reported type tells only whether the sound comes from a file, so kind 102 gives 0
        // although it is compressed.
        EXPECT_EQ(type, c.fromFile ? 1 : 0) << c.kind;
    }
    int32_t type = 0;
    // The type query answers a missing instance with VVAL_UNKNOWN_ID, where the name and gain
    // queries give VVAL_UNKNOWN_INSTANCE.
    EXPECT_EQ(VVAL_AudioGetType(400001, &type), VVAL_UNKNOWN_ID);
}

TEST_F(AudioAssetsTest, StreamsTakeFreedSlotsAndCountWithTheAssets) {
    // One registered asset takes id 0, so the count and id list below have to cover both the asset
    // table and the stream table.
    Add("one", 0);
    int32_t s0 = 0, s1 = 0, again = 0;
    EXPECT_EQ(VVAL_StreamCreate("a.ogg", nullptr), VVAL_NULL_ARGUMENT);
    ASSERT_EQ(VVAL_StreamCreate("a.ogg", &s0), VVAL_OK);
    ASSERT_EQ(VVAL_StreamCreate("b.ogg", &s1), VVAL_OK);
    // A stream's id is 300000 plus its slot, so slots 0 and 1 give 300000 and 300001.
    EXPECT_EQ(s0, 300000);
    EXPECT_EQ(s1, 300001);
    const AudioAsset* stream = FindAsset(s1);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->name, "b.ogg");
    EXPECT_EQ(stream->channels, 1);
    EXPECT_EQ(stream->duration, -1);

    int32_t count = 0;
    EXPECT_EQ(VVAL_AudioGetCount(&count), VVAL_OK);
    EXPECT_EQ(count, 3);
    // VVAL_AudioGetIds takes no size, so the array must already hold as many elements as
    // VVAL_AudioGetCount reported. Registered assets come first, then streams.
    std::vector<int32_t> ids(3);
    EXPECT_EQ(VVAL_AudioGetIds(ids.data()), VVAL_OK);
    EXPECT_EQ(ids, (std::vector<int32_t>{0, 300000, 300001}));
    // A stream's name is not in the asset-name list; its type is "from file".
    const char* name = "x";
    EXPECT_EQ(VVAL_AudioGetName(s1, &name), VVAL_OK);
    EXPECT_EQ(name, nullptr);
    int32_t type = 0;
    EXPECT_EQ(VVAL_AudioGetType(s1, &type), VVAL_OK);
    EXPECT_EQ(type, 1);

    EXPECT_EQ(VVAL_StreamFree(s0), VVAL_OK);
    EXPECT_EQ(VVAL_StreamFree(s0), VVAL_UNKNOWN_ID);
    EXPECT_STREQ(VVAL_GetLastError(), "Index did not map to an existing audio stream\n");
    // The bad ids are a registered asset, the id just below the stream range, the first slot not
    // yet used, the last id of the range and a negative number.
    for (int32_t bad : {0, 299999, 300002, 399999, -5}) {
        EXPECT_EQ(VVAL_StreamFree(bad), VVAL_UNKNOWN_ID) << bad;
    }
    EXPECT_EQ(VVAL_AudioGetCount(&count), VVAL_OK);
    EXPECT_EQ(count, 2);
    ASSERT_EQ(VVAL_StreamCreate("c.ogg", &again), VVAL_OK);
    // The freed slot 0 is taken before the table grows, so the id is 300000 and not 300002. An id
    // kept after VVAL_StreamFree can therefore come to mean another stream.
    EXPECT_EQ(again, s0);
    // 399,999 is slot 99,999 of the stream table, not a voice.
    float duration = 0;
    EXPECT_EQ(VVAL_AudioGetDuration(399999, &duration), VVAL_UNKNOWN_ID);
    EXPECT_EQ(VVAL_AudioGetDuration(400000, &duration), VVAL_UNKNOWN_INSTANCE);
}

TEST_F(AudioAssetsTest, LoopEndIsClippedBetweenTheLoopStartAndTheDuration) {
    const int32_t id = Add("loop", 0, 2.0f);
    ASSERT_EQ(VVAL_LoopSetStart(id, 0.5), VVAL_OK);
    TakeLog();
    // The rows run on one asset and their order matters. With start 0.5 and duration 2.0, an end
    // of 3.0 becomes 2.0 and 0.2 becomes 0.5. An end of 0.0 is taken without a warning although it
    // lies below the start, and the -1.0 after it is measured against a start of 0.000000, no
    // longer 0.5.
    const struct {
        double given, stored;
        const char* warning;
    } cases[] = {
        {3.0, 2.0,
         "3:Warning: Loop end (3.000000) was clipped to 2.000000 as it cannot be greater than the "
         "duration\n"},
        {0.2, 0.5,
         "3:Warning: Loop end (0.200000) was clipped to 0.500000 as it cannot be less than the loop start "
         "(0.500000)\n"},
        {0.0, 0.0, ""},
        {-1.0, 0.0,
         "3:Warning: Loop end (-1.000000) was clipped to 0.000000 as it cannot be less than the loop start "
         "(0.000000)\n"},
        {1.5, 1.5, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VVAL_LoopSetEnd(id, c.given), VVAL_OK);
        // Starts at a value that no row stores, so a getter that wrote nothing would be noticed.
        double end = -9;
        EXPECT_EQ(VVAL_LoopGetEnd(id, &end), VVAL_OK);
        EXPECT_EQ(end, c.stored) << c.given;
        EXPECT_EQ(TakeLog(), c.warning) << c.given;
    }
}

TEST_F(AudioAssetsTest, LoopStartIsClippedAndLoopCallsCheckTheAsset) {
    const int32_t id = Add("loop", 0, 2.0f);
    double start = -9;
    EXPECT_EQ(VVAL_LoopSetStart(id, -0.5), VVAL_OK);
    EXPECT_EQ(VVAL_LoopGetStart(id, &start), VVAL_OK);
    EXPECT_EQ(start, 0.0);
    EXPECT_EQ(TakeLog(),
              "3:Warning: Loop start was clipped to 0.000000 as it cannot be negative (-0.500000)\n");
    // No loop end was set on this asset, so the limit is its duration of 2.0, though the message
    // calls it the loop end.
    EXPECT_EQ(VVAL_LoopSetStart(id, 5.0), VVAL_OK);
    EXPECT_EQ(VVAL_LoopGetStart(id, &start), VVAL_OK);
    EXPECT_EQ(start, 2.0);
    EXPECT_EQ(TakeLog(),
              "3:Warning: Loop start (5.000000) was clipped to 2.000000 as it cannot be greater than "
              "the loop end (2.000000)\n");

    const int32_t unknownLength = Add("unknown", 0, -1.0f);
    // With a duration of -1 there is no upper bound to clip against, so the call fails instead of
    // storing the value.
    EXPECT_EQ(VVAL_LoopSetEnd(unknownLength, 1.0), VVAL_FAILED);
    EXPECT_STREQ(VVAL_GetLastError(), "Audio asset did not have a valid duration\n");
    EXPECT_EQ(VVAL_LoopSetStart(55, 1.0), VVAL_UNKNOWN_ID);
    EXPECT_STREQ(VVAL_GetLastError(), "Index did not map to an existing audio asset\n");
    EXPECT_EQ(VVAL_LoopSetStart(400001, 1.0), VVAL_UNKNOWN_INSTANCE);
    EXPECT_EQ(VVAL_LoopGetEnd(id, nullptr), VVAL_NULL_ARGUMENT);
    EXPECT_EQ(VVAL_LoopGetEnd(55, &start), VVAL_UNKNOWN_ID);
}

TEST_F(AudioAssetsTest, PreparationMakesBuffersOrStreamData) {
    using namespace audiotest;
    // A data block is a 32-bit byte count and the bytes.
    auto block = [](const std::vector<uint8_t>& bytes) {
        // PutU32 appends the length first and the bytes follow, so the payload starts 4 bytes into
        // the block.
        std::vector<uint8_t> b;
        PutU32(b, static_cast<uint32_t>(bytes.size()));
        b.insert(b.end(), bytes.begin(), bytes.end());
        return b;
    };
    const std::vector<uint8_t> wav =
        block(WavImage({{"fmt ", FmtChunk(1, 1, 22050, 16)}, {"data", S16Bytes({1, 2, 3})}}));
    // The count is right, but the image ends two bytes after its RIFF mark, so it cannot be read
    // as a sound.
    const std::vector<uint8_t> broken = block({'R', 'I', 'F', 'F', 0, 0});
    const std::vector<uint8_t> packed = block({9, 8, 7, 6, 5});

    const int32_t plain = Add("plain", 101, 1.0f, 4);
    const int32_t bad = Add("bad", 101, 1.0f, 4);
    const int32_t compressed = Add("compressed", 102, 1.0f, 4);
    const int32_t fromFile = Add("file", 100, 1.0f, 4, "f.ogg");
    const int32_t otherGroup = Add("other", 101, 1.0f, 5);
    // Assets hold bare pointers into these vectors, so the vectors must stay alive and unchanged
    // while the assets use them.
    FindAsset(plain)->dataBlock = wav.data();
    FindAsset(bad)->dataBlock = broken.data();
    FindAsset(compressed)->dataBlock = packed.data();
    // A file-based asset gets a block as well, to show that preparation leaves it alone: its
    // streamData stays null below.
    FindAsset(fromFile)->dataBlock = packed.data();
    FindAsset(otherGroup)->dataBlock = wav.data();

    PrepareAssetsOfGroup(4);
    const int32_t buffer = FindAsset(plain)->buffer;
    ASSERT_GT(buffer, 0);
    EXPECT_EQ(ALContext_GetCurrent()->FindBuffer(buffer)->frameCount, 3u);
    // The failed asset keeps buffer 0 and does not stop the group: the compressed one registered
    // after it is still prepared.
    EXPECT_EQ(FindAsset(bad)->buffer, 0);
    EXPECT_EQ(TakeLog(), "2:Error: Failed to create AL buffer from file image\n");
    // Compressed data is neither copied nor decoded here. The stream pointer goes into the block
    // itself, past the 4-byte count, and the size is the count of 5.
    EXPECT_EQ(FindAsset(compressed)->streamData, packed.data() + 4);
    EXPECT_EQ(FindAsset(compressed)->streamSize, 5u);
    EXPECT_EQ(FindAsset(compressed)->buffer, 0);
    EXPECT_EQ(FindAsset(fromFile)->streamData, nullptr);
    EXPECT_EQ(FindAsset(otherGroup)->buffer, 0);

    FreeALBuffer(*FindAsset(plain));
    // A freed buffer is marked -1, not the 0 of an asset that was not prepared, so code that
    // checks for a usable buffer must test for a value above 0.
    EXPECT_EQ(FindAsset(plain)->buffer, -1);
    EXPECT_FALSE(vvalIsBuffer(buffer));
    FreeALBuffer(*FindAsset(plain)); // nothing left to free
    EXPECT_EQ(TakeLog(), "");
}

TEST_F(AudioAssetsTest, QuitEmptiesTheTablesAndReleasesBuffers) {
    using namespace audiotest;
    std::vector<uint8_t> wav;
    const std::vector<uint8_t> image =
        WavImage({{"fmt ", FmtChunk(1, 1, 22050, 16)}, {"data", S16Bytes({1})}});
    PutU32(wav, static_cast<uint32_t>(image.size()));
    wav.insert(wav.end(), image.begin(), image.end());
    const int32_t id = Add("plain", 101);
    FindAsset(id)->dataBlock = wav.data();
    int32_t stream = 0;
    VVAL_StreamCreate("s.ogg", &stream);
    VVAL_Quit();
    // Quitting drops the registrations as well as the audio device, so ids from before it are no
    // longer valid. The count can still be asked for and is 0.
    EXPECT_EQ(FindAsset(id), nullptr);
    int32_t count = -1;
    EXPECT_EQ(VVAL_AudioGetCount(&count), VVAL_OK);
    EXPECT_EQ(count, 0);
    // Registered before VVAL_Init, prepared by it (group 0).
    EXPECT_EQ(Add("again", 101), 0);
    // The block must be attached before StartLibrary, because it is the start that prepares the
    // asset.
    FindAsset(0)->dataBlock = wav.data();
    StartLibrary(0x10011);
    EXPECT_GT(FindAsset(0)->buffer, 0);
    int32_t found = -1;
    // The name list was emptied too: the name registered before the quit is not found, although id
    // 0 is in use again.
    EXPECT_EQ(VVAL_AudioFind("plain", &found), VVAL_OUT_OF_RANGE);
}

TEST_F(AudioAssetsTest, GainIsClampedAndRampsTickByTick) {
    using audiotest::g_nowNs;
    const int32_t id = Add("g", 0);
    float gain = -9;
    // Negative gains become 0, and a time of zero or less sets the value at once without starting
    // a ramp.
    const struct {
        float given;
        int32_t ms;
        float now;
    } atOnce[] = {{-1.0f, 0, 0.0f}, {0.8f, 0, 0.8f}, {0.3f, -5, 0.3f}, {-7.0f, -5, 0.0f}};
    for (const auto& c : atOnce) {
        EXPECT_EQ(VVAL_AudioSetGain(id, c.given, c.ms), VVAL_OK);
        EXPECT_EQ(VVAL_AudioGetGain(id, &gain), VVAL_OK);
        EXPECT_EQ(gain, c.now) << c.given << " " << c.ms;
        EXPECT_FALSE(IsRamping(FindAsset(id)->gain));
    }

    // From 0 to 1 over 500 ms: the value follows the clock at each tick.
    ASSERT_EQ(VVAL_AudioSetGain(id, 0.0f, 0), VVAL_OK);
    ASSERT_EQ(VVAL_AudioSetGain(id, 1.0f, 500), VVAL_OK);
    EXPECT_TRUE(IsRamping(FindAsset(id)->gain));
    const int64_t begin = g_nowNs;
    for (const auto& [ms, expected] : {std::pair{100, 0.2f}, {250, 0.5f}, {499, 0.998f}, {500, 1.0f}}) {
        // The test clock counts nanoseconds and is set from the start of the ramp, so each row is
        // an absolute time: 100 of 500 ms gives 0.2, and 499 gives 0.998. The last row reaches the
        // end, after which no ramp may be left.
        g_nowNs = begin + static_cast<int64_t>(ms) * 1000000;
        EXPECT_EQ(VVAL_AudioGetGain(id, &gain), VVAL_OK);
        ASSERT_EQ(VVAL_Tick(), VVAL_OK);
        EXPECT_EQ(VVAL_AudioGetGain(id, &gain), VVAL_OK);
        EXPECT_NEAR(gain, expected, 1e-4) << ms;
    }
    EXPECT_FALSE(IsRamping(FindAsset(id)->gain));

    // A new value during a ramp replaces it; a freed record leaves the list.
    ASSERT_EQ(VVAL_AudioSetGain(id, 0.0f, 1000), VVAL_OK);
    ASSERT_EQ(VVAL_AudioSetGain(id, 0.5f, 0), VVAL_OK);
    EXPECT_FALSE(IsRamping(FindAsset(id)->gain));
    int32_t stream = 0;
    ASSERT_EQ(VVAL_StreamCreate("s.ogg", &stream), VVAL_OK);
    // The ramp has 1000 ms to go when the stream is freed, so the tick 1 ms later would still find
    // it if freeing did not unlink it.
    ASSERT_EQ(VVAL_AudioSetGain(stream, 0.0f, 1000), VVAL_OK);
    ASSERT_EQ(VVAL_StreamFree(stream), VVAL_OK);
    g_nowNs += 1000000;
    EXPECT_EQ(VVAL_Tick(), VVAL_OK); // would touch the freed record

    EXPECT_EQ(VVAL_AudioSetGain(77, 1.0f, 0), VVAL_UNKNOWN_ID);
    EXPECT_EQ(VVAL_AudioSetGain(400001, 1.0f, 0), VVAL_UNKNOWN_INSTANCE);
    EXPECT_EQ(VVAL_AudioGetGain(id, nullptr), VVAL_NULL_ARGUMENT);
}

TEST_F(AudioAssetsTest, PitchIsNeverZeroOrNegative) {
    const int32_t id = Add("p", 0);
    float pitch = 0;
    EXPECT_EQ(VVAL_AudioGetPitch(id, &pitch), VVAL_OK);
    EXPECT_EQ(pitch, 1.0f);
    // 1.17549435e-38 is the smallest normal positive float and serves as the floor. The NaN row
    // matters because every ordered comparison with NaN is false, so a plain "less than the floor"
    // test would let it through.
    const struct {
        float given, stored;
    } cases[] = {
        {2.5f, 2.5f}, {0.0f, 1.17549435e-38f}, {-3.0f, 1.17549435e-38f}, {std::nanf(""), 1.17549435e-38f}};
    for (const auto& c : cases) {
        EXPECT_EQ(VVAL_AudioSetPitch(id, c.given), VVAL_OK);
        EXPECT_EQ(VVAL_AudioGetPitch(id, &pitch), VVAL_OK);
        EXPECT_EQ(pitch, c.stored) << c.given;
    }
    EXPECT_EQ(VVAL_AudioSetPitch(-1, 1.0f), VVAL_UNKNOWN_ID);
    EXPECT_EQ(VVAL_AudioSetPitch(400001, 1.0f), VVAL_UNKNOWN_INSTANCE);
    EXPECT_EQ(VVAL_AudioGetPitch(id, nullptr), VVAL_NULL_ARGUMENT);
}

} // namespace
