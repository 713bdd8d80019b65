// The audio library's calls, hooks, buffer formats, WAV loading, the source
// state machine and the end-of-playback queue.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>

#include "AudioTestSupport.h"

using audiotest::AudioLibraryTest;

namespace {

// The return value 7 serves as a mark: getting it back through VVAL_Files() proves that this table
// is still installed.
int FakeOpen(const char*, void*, int (*)(void*, void*), int (*)(void*)) {
    return 7;
}
int FakeClose(void*) {
    return 0;
}
size_t FakeRead(void*, size_t, size_t, void*) {
    return 0;
}
int FakeSeek(void*, int64_t, int) {
    return 0;
}
int64_t FakeTell(void*) {
    return 0;
}

} // namespace

// A successful call leaves the earlier error text in place, and a later failure replaces it. A
// caller must therefore look at the status first, as the text alone does not say that the last
// call failed.
TEST(AudioLibraryCallsTest, LastErrorKeepsTheFirstFailureAndIsBounded) {
    EXPECT_EQ(VVAL_PopEndOfPlaybackEvent(nullptr), VVAL_NULL_ARGUMENT);
    double lin = 0;
    EXPECT_EQ(VVAL_DbToLin(-6.0, &lin), VVAL_OK);
    EXPECT_STREQ(VVAL_GetLastError(), "A given parameter was nullptr\n");
    const std::string longText(2000, 'x');
    EXPECT_EQ(VVAL_Fail(VVAL_FAILED, "%s", longText.c_str()), VVAL_FAILED);
    // The stored text is cut to 1023 characters, so 2000 come back as 1023, and the result is
    // still a terminated string.
    EXPECT_EQ(std::string(VVAL_GetLastError()), std::string(1023, 'x'));
}

TEST(AudioLibraryCallsTest, DecibelConversions) {
    double v = 0;
    ASSERT_EQ(VVAL_DbToLin(-6.0, &v), VVAL_OK);
    // Decibels here are for amplitude: 10^(-6 / 20) is about 0.501.
    EXPECT_NEAR(v, 0.501, 0.001);
    ASSERT_EQ(VVAL_LinToDb(1.0, &v), VVAL_OK);
    EXPECT_EQ(v, 0.0);
    ASSERT_EQ(VVAL_LinToDb(0.0, &v), VVAL_OK);
    // Gain 0 has no finite decibel value. The call returns VVAL_OK with negative infinity, which
    // callers have to be ready for.
    EXPECT_TRUE(std::isinf(v) && v < 0);
    EXPECT_EQ(VVAL_DbToLin(0, nullptr), VVAL_NULL_ARGUMENT);
}

TEST(AudioLibraryCallsTest, IncompleteHookTableIsRefusedAndKeepsTheOldOne) {
    const VVALFilesystemHooks fake = {FakeOpen, FakeClose, FakeRead, FakeSeek, FakeTell};
    ASSERT_EQ(VVAL_SetFilesystemHooks(&fake), VVAL_OK);
    // One missing function is enough to refuse the whole table. Nothing of it is taken over, so
    // both seek and open still come from the earlier fake table.
    VVALFilesystemHooks noSeek = fake;
    noSeek.seek = nullptr;
    EXPECT_EQ(VVAL_SetFilesystemHooks(&noSeek), VVAL_NULL_ARGUMENT);
    EXPECT_STREQ(VVAL_GetLastError(), "Required filesystem function was not supplied\n");
    EXPECT_EQ(VVAL_Files().seek, &FakeSeek);
    EXPECT_EQ(VVAL_Files().open("x", nullptr, nullptr, nullptr), 7);

    // Lambdas without captures convert to plain function pointers, so each row can build its own
    // kind of hook table and still share one signature.
    const struct {
        int32_t (*set)();
        const char* message;
    } refusals[] = {
        {[] {
             VVALAllocatorHooks h = {nullptr, nullptr, nullptr};
             return VVAL_SetAllocatorHooks(&h);
         },
         "Required allocator function was not supplied\n"},
        {[] {
             VVALLoggingHook h = {nullptr};
             return VVAL_SetLoggingHook(&h);
         },
         "Required logging function was not supplied\n"},
        {[] {
             VVALMutexHooks h = {nullptr, nullptr, nullptr, nullptr};
             return VVAL_SetMutexHooks(&h);
         },
         "Required mutex function was not supplied\n"},
        {[] {
             VVALThreadHooks h = {nullptr, nullptr, nullptr, nullptr};
             return VVAL_SetThreadHooks(&h);
         },
         "Required thread function was not supplied\n"},
    };
    for (const auto& r : refusals) {
        EXPECT_EQ(r.set(), VVAL_NULL_ARGUMENT);
        EXPECT_STREQ(VVAL_GetLastError(), r.message);
    }
    // Null tables: the standard library's defaults.
    ASSERT_EQ(VVAL_SetAllocatorHooks(nullptr), VVAL_OK);
    ASSERT_EQ(VVAL_SetFilesystemHooks(nullptr), VVAL_OK);
    ASSERT_EQ(VVAL_SetLoggingHook(nullptr), VVAL_OK);
    ASSERT_EQ(VVAL_SetMutexHooks(nullptr), VVAL_OK);
    ASSERT_EQ(VVAL_SetThreadHooks(nullptr), VVAL_OK);
    auto* block = static_cast<uint8_t*>(VVAL_Alloc(64));
    // Memory from VVAL_Alloc is expected to be zeroed: all 64 bytes must be 0.
    EXPECT_EQ(std::count(block, block + 64, 0), 64);
    VVAL_Free(block);
    VVALLock lock;
    lock.Lock();
    lock.Lock(); // recursive
    lock.Unlock();
    lock.Unlock();
    struct Flag {
        std::atomic<int> runs{0};
        void* thread = nullptr;
    } flag;
    // The thread receives the address of a local variable, so it must be over before flag goes out
    // of scope. VVAL_Thread().stop waits for it, which is why runs can be expected to be exactly 1
    // right after.
    VVAL_Thread().create(
        &flag.thread, [](void* user) { static_cast<Flag*>(user)->runs++; }, &flag);
    VVAL_Thread().stop(flag.thread);
    EXPECT_EQ(flag.runs.load(), 1);
    // When opening fails, the last callback is called and its result becomes the result of open,
    // hence -3.
    EXPECT_EQ(VVAL_Files().open("/nonexistent/file", nullptr, nullptr, [](void*) { return -3; }), -3);
}

TEST(AudioFormatTest, CodesAndLayouts) {
    // Codes that name no format give 0 for both values. Callers that divide by the frame size have
    // to check for this first.
    const struct {
        int32_t code, channels, bytes;
    } rows[] = {{0x1100, 1, 1},  {0x1103, 2, 2}, {0x1206, 4, 4},  {0x120B, 6, 2},
                {0x120F, 7, 4},  {0x1212, 8, 4}, {0x10005, 4, 2}, {0x10011, 2, 4},
                {0x10013, 2, 8}, {0x1208, 0, 0}, {0x1207, 0, 0},  {-1, 0, 0}};
    for (const auto& r : rows) {
        EXPECT_EQ(FormatChannels(r.code), r.channels) << std::hex << r.code;
        EXPECT_EQ(FormatBytesPerSample(r.code), r.bytes) << std::hex << r.code;
    }
    // The arguments are the channel count and then the bytes per sample. No code exists for three
    // channels, so the result is -1.
    EXPECT_EQ(FormatFromLayout(3, 2), -1);
    EXPECT_EQ(FormatFromLayout(2, 2), 0x1103);
    EXPECT_EQ(FormatFromLayout(4, 1), 0x1204); // not the extension code 0x10004
    EXPECT_EQ(FormatFromLayout(1, 8), 0x10012);
}

TEST_F(AudioLibraryTest, BufferDataChecks) {
    int32_t buffer = 0;
    vvalGenBuffers(1, &buffer);
    static uint8_t bytes[2048] = {};
    // A 0x1103 frame is 2 channels * 2 bytes = 4 bytes, so 1001 bytes is no whole number of frames
    // and is refused. 0x1204 is refused as a format although FormatFromLayout can return it. For
    // 0x10013 a frame is 16 bytes, and 1600 divides evenly.
    const struct {
        int32_t id, format, size, error;
    } cases[] = {
        {buffer, 0x1103, 1001, AL_INVALID_VALUE}, {buffer, 0x1204, 1000, AL_INVALID_ENUM},
        {0, 0x1103, 1000, AL_INVALID_VALUE},      {buffer + 99, 0x1103, 1000, AL_INVALID_VALUE},
        {buffer, 0x1103, 0, AL_INVALID_VALUE},    {buffer, 0x10013, 1600, AL_NO_ERROR},
        {buffer, 0x1103, 1000, AL_NO_ERROR},
    };
    for (const auto& c : cases) {
        vvalBufferData(c.id, c.format, bytes, c.size, 48000);
        EXPECT_EQ(vvalGetError(), c.error) << std::hex << c.format << " " << std::dec << c.size;
    }
    EXPECT_EQ(vvalGetError(), AL_NO_ERROR); // read once, then cleared
    // The last case replaced the data of the one before it on the same buffer: 1000 / 4 = 250
    // frames. Reordering the cases would change this number.
    EXPECT_EQ(ALContext_GetCurrent()->FindBuffer(buffer)->frameCount, 250u);
}

TEST_F(AudioLibraryTest, WavImages) {
    using namespace audiotest;
    const std::vector<uint8_t> pcm = S16Bytes({1, 2, 3, 4});
    // Four 16-bit samples on two channels make the two frames expected below. The three-byte LIST
    // chunk matters because RIFF pads odd chunks to an even length, so the reader must step over
    // the pad byte to find the data. Three data bytes are less than one 4-byte frame and are
    // refused.
    const struct {
        const char* name;
        std::vector<uint8_t> image;
        bool loads;
    } cases[] = {
        {"plain", WavImage({{"fmt ", FmtChunk(1, 2, 48000, 16)}, {"data", pcm}}), true},
        {"18-byte fmt", WavImage({{"fmt ", FmtChunk(1, 2, 48000, 16, 2)}, {"data", pcm}}), true},
        {"odd LIST first",
         WavImage({{"fmt ", FmtChunk(1, 2, 48000, 16)}, {"LIST", {1, 2, 3}}, {"data", pcm}}), true},
        {"float tag", WavImage({{"fmt ", FmtChunk(3, 2, 48000, 32)}, {"data", pcm}}), false},
        {"24-bit", WavImage({{"fmt ", FmtChunk(1, 2, 48000, 24)}, {"data", {0, 0, 0, 0, 0, 0}}}), false},
        {"short fmt", WavImage({{"fmt ", std::vector<uint8_t>(14, 0)}, {"data", pcm}}), false},
        {"no fmt", WavImage({{"data", pcm}}), false},
        {"not a whole frame", WavImage({{"fmt ", FmtChunk(1, 2, 48000, 16)}, {"data", {1, 2, 3}}}), false},
    };
    for (const auto& c : cases) {
        const int32_t id = CreateBufferFromWav(c.image.data(), c.image.size());
        EXPECT_EQ(id != 0, c.loads) << c.name;
        if (id != 0) {
            const ALBuffer* b = ALContext_GetCurrent()->FindBuffer(id);
            EXPECT_EQ(b->format, 0x1103) << c.name;
            EXPECT_EQ(b->frameCount, 2u) << c.name;
        }
    }
    // A chunk running past the end of the image, and images too short.
    std::vector<uint8_t> cut = WavImage({{"fmt ", FmtChunk(1, 2, 48000, 16)}, {"data", pcm}});
    // The data chunk still claims 8 bytes but 6 are left. The image is refused as a whole, and the
    // part that is there is not loaded.
    cut.resize(cut.size() - 2);
    EXPECT_EQ(CreateBufferFromWav(cut.data(), cut.size()), 0);
    EXPECT_EQ(CreateBufferFromWav("RIFF", 4), 0);
    // Long enough for the 12-byte header, so this one is refused for its form type and not for its
    // length.
    EXPECT_EQ(CreateBufferFromWav("RIFF\0\0\0\0WAVX", 12), 0);
}

TEST_F(AudioLibraryTest, SourceStateMachine) {
    // 200 samples on two channels are 100 frames, the limit to which the offset is clamped at the
    // end of this test.
    static int16_t samples[200] = {};
    int32_t buffer = 0;
    vvalGenBuffers(1, &buffer);
    vvalBufferData(buffer, 0x1103, samples, sizeof samples, 48000);
    const int32_t s = NewSource();
    EXPECT_EQ(State(s), AL_INITIAL);
    // Playing just makes the source pending; a mix moves it to playing, and then only if it has a
    // buffer.
    vvalSourcePlay(s);
    MixFloat(16);
    EXPECT_EQ(State(s), AL_PENDING); // no buffer yet
    vvalSourcei(s, AL_BUFFER, buffer);
    EXPECT_EQ(vvalGetError(), AL_INVALID_VALUE) << "a pending source refuses a buffer";
    vvalSourceForceStop(s);
    vvalSourcei(s, AL_BUFFER, buffer);
    EXPECT_EQ(vvalGetError(), AL_NO_ERROR);
    vvalSourcePlay(s);
    MixFloat(16);
    EXPECT_EQ(State(s), AL_PLAYING);
    vvalSourcei(s, AL_BUFFER, buffer);
    EXPECT_EQ(vvalGetError(), AL_INVALID_VALUE);
    vvalSourcePause(s);
    EXPECT_EQ(State(s), AL_PAUSED);
    ALContext* context = ALContext_GetCurrent();
    // Cleared so that the single entry checked below can come from nothing but the following stop.
    context->stopped.clear();
    uint8_t atOnce = 9;
    // A paused source is not being mixed, so there is nothing to fade: it stops at once, atOnce
    // becomes 1 and the stop is recorded. The start value 9 shows that the flag is really written.
    vvalSourceStop(s, &atOnce);
    EXPECT_EQ(atOnce, 1);
    EXPECT_EQ(State(s), AL_STOPPED);
    ASSERT_EQ(context->stopped.size(), 1u);
    EXPECT_EQ(context->stopped[0].id, s);

    // A playing source at gain 0.5 fades: still mixed until its gain is 0.
    vvalSourcei(s, AL_BUFFER, buffer);
    vvalSourcef(s, AL_GAIN, 0.5f);
    vvalSourcePlay(s);
    MixFloat(8);
    atOnce = 9;
    vvalSourceStop(s, &atOnce);
    EXPECT_EQ(atOnce, 0);
    EXPECT_EQ(State(s), AL_STOPPING);
    // Accepting a new gain here would work against the fade to 0 that ends the source. The call is
    // dropped without an error.
    vvalSourcef(s, AL_GAIN, 1.0f); // ignored while stopping
    EXPECT_EQ(vvalGetError(), AL_NO_ERROR);
    MixFloat(8);
    EXPECT_EQ(State(s), AL_STOPPED);

    // Ranges and unknown codes.
    vvalSourcef(s, AL_PITCH, -1.0f);
    EXPECT_EQ(vvalGetError(), AL_INVALID_VALUE);
    vvalSourcef(s, AL_MIN_GAIN, std::nanf(""));
    EXPECT_EQ(vvalGetError(), AL_INVALID_VALUE);
    vvalSourcef(s, 0x7777, 1.0f);
    EXPECT_EQ(vvalGetError(), AL_INVALID_ENUM);
    float f = 0;
    vvalGetSourcef(s + 1000, AL_PITCH, &f);
    EXPECT_EQ(vvalGetError(), AL_INVALID_NAME);

    // Offsets clamp to the frame count; read 0 while stopped.
    vvalSourcei(s, AL_BUFFER, buffer);
    vvalSourcef(s, AL_SAMPLE_OFFSET, 5000.0f);
    // The position is held internally as 100, the clamped value, while the getter answers 0
    // because the source is not playing.
    EXPECT_EQ(context->FindSource(s)->playPosition, 100u);
    int32_t offset = -1;
    vvalGetSourcei(s, AL_SAMPLE_OFFSET, &offset);
    EXPECT_EQ(offset, 0);
}

TEST_F(AudioLibraryTest, DeletedSourcesLeaveThePlayingSetAndComeBackUnchanged) {
    // 2000 samples on two channels are 1000 frames, far more than one mix of 16 uses, so the
    // source is still playing when it is deleted.
    static int16_t samples[2000] = {};
    int32_t buffer = 0;
    vvalGenBuffers(1, &buffer);
    vvalBufferData(buffer, 0x1103, samples, sizeof samples, 48000);
    const int32_t s = NewSource();
    vvalSourcef(s, AL_PITCH, 0.25f);
    vvalSourcei(s, AL_BUFFER, buffer);
    vvalSourcePlay(s);
    MixFloat(16);
    ALContext* context = ALContext_GetCurrent();
    ASSERT_EQ(context->playing.size(), 1u);
    vvalDeleteSources(1, &s);
    // Deletion must take the source out of the playing list at once, because the next mix walks
    // that list.
    EXPECT_TRUE(context->playing.empty());
    MixFloat(16); // nothing left to mix or advance
    const int32_t again = NewSource();
    EXPECT_EQ(again, s);
    float pitch = 0;
    vvalGetSourcef(again, AL_PITCH, &pitch);
    // The reused source still has the pitch set before it was deleted. Whoever takes a source has
    // to set the properties it depends on.
    EXPECT_EQ(pitch, 0.25f);
}

// The first two arguments of Register, source id and playback number, are what a StoppedSource is
// matched against; the third comes back as voiceId. A record becomes available to Pop after it has
// been marked and then drained.
TEST(PlaybackEndQueueTest, RecordsInTheOrderTheyEnded) {
    PlaybackEndQueue q;
    q.Register(3, 1, 400001, 7);
    q.Register(5, 1, 400002, 8);
    // Ends the sources in the opposite order to their registration, so voice 400002 must come out
    // first. MarkEnded also empties the list it is given.
    std::vector<StoppedSource> ended = {{5, 1}, {3, 1}};
    q.MarkEnded(ended);
    EXPECT_TRUE(ended.empty());
    q.Drain();
    VVALPlaybackEndRecord r{};
    ASSERT_TRUE(q.Pop(r));
    EXPECT_EQ(r.voiceId, 400002);
    EXPECT_EQ(r.stopped, 0);
    ASSERT_TRUE(q.Pop(r));
    EXPECT_EQ(r.voiceId, 400001);
    EXPECT_FALSE(q.Pop(r));
}

TEST(PlaybackEndQueueTest, EachRecordIsMarkedOnce) {
    PlaybackEndQueue q;
    VVALPlaybackEndRecord r{};
    // Ended, then stopped before the tick: one record, not stopped.
    q.Register(1, 1, 10, 0);
    std::vector<StoppedSource> ended = {{1, 1}};
    q.MarkEnded(ended);
    // The first mark wins. Voice 10 is already marked as ended, so this stop neither changes its
    // flag nor adds a second record.
    q.MarkStopped(1);
    // Stopped (a fade), then the mixer reports the end: one record, stopped.
    q.Register(2, 1, 20, 0);
    q.MarkStopped(2);
    ended = {{2, 1}};
    q.MarkEnded(ended);
    q.Drain();
    ASSERT_TRUE(q.Pop(r));
    EXPECT_EQ(r.voiceId, 10);
    EXPECT_EQ(r.stopped, 0);
    ASSERT_TRUE(q.Pop(r));
    EXPECT_EQ(r.voiceId, 20);
    EXPECT_EQ(r.stopped, 1);
    EXPECT_FALSE(q.Pop(r));
    // A new voice on a source whose end is not delivered yet stays.
    q.Register(7, 1, 30, 0);
    ended = {{7, 1}};
    q.MarkEnded(ended);
    // Source 7 now has two records, for playbacks 1 and 2. Just the first is marked, so Drain
    // hands over voice 30 and leaves 31 waiting.
    q.Register(7, 2, 31, 0);
    q.Drain();
    ASSERT_TRUE(q.Pop(r));
    EXPECT_EQ(r.voiceId, 30);
    EXPECT_FALSE(q.Pop(r));
    // Delivers what is still registered as stopped, even though voice 31 was never marked, and Pop
    // finds it without another Drain.
    q.FlushAll();
    ASSERT_TRUE(q.Pop(r));
    EXPECT_EQ(r.voiceId, 31);
    EXPECT_EQ(r.stopped, 1);
}

TEST(PlaybackEndQueueTest, AStopOfAnEarlierPlaybackDoesNotEndTheVoiceRestartedInItsPlace) {
    PlaybackEndQueue q;
    VVALPlaybackEndRecord r{};
    // Voice 40 is stopped on request (the library marks it), voice 41 starts
    // on the same source before the mixer hands over the stop of playback 1.
    q.Register(4, 1, 40, 0);
    // MarkStopped is given a source id and no playback number, so it must run before voice 41 is
    // registered on source 4 in order to mean voice 40.
    q.MarkStopped(4);
    q.Register(4, 2, 41, 0);
    // This late report names playback 1. Voice 41 is playback 2, so matching by source id alone
    // would end it by mistake.
    std::vector<StoppedSource> ended = {{4, 1}};
    q.MarkEnded(ended);
    q.Drain();
    ASSERT_TRUE(q.Pop(r));
    EXPECT_EQ(r.voiceId, 40);
    EXPECT_FALSE(q.Pop(r)) << "voice 41 still plays";
}

TEST_F(AudioLibraryTest, PopEndOfPlaybackEmptyLeavesTheErrorText) {
    VVAL_Fail(VVAL_FAILED, "earlier\n");
    VVALPlaybackEndRecord r{};
    // An empty queue is an ordinary answer and not a failure, so polling it must not overwrite the
    // text of a real error.
    EXPECT_EQ(VVAL_PopEndOfPlaybackEvent(&r), VVAL_EMPTY);
    EXPECT_STREQ(VVAL_GetLastError(), "earlier\n");
}
