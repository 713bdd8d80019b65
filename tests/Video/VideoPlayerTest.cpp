// The video player on clips encoded when the test runs: the picture due at
// the playback clock (exact colours of a lossless clip), the end, the loop
// and the pause, the sound split over the play queue's 4096-byte buffers
// and mixed on a hand-driven output device, sound in another sample format,
// and the failures: a file that is no video, and a stream listing that
// fails, which starts no video.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "../Core/RuntimeTestSupport.h"
#include "../Libraries/Audio/AudioTestSupport.h"
#include "../helpers/VideoClips.h"
#include "Base/BufferTable.h"
#include "Core/Conversion.h"
#include "Data/DSMap.h"
#include "Events/AsyncRequests.h"
#include "Video/VideoPlayer.h"

namespace {

using videoclips::ClipOptions;

// A descriptor over the bytes (an anonymous in-memory file).
int MemoryFile(const std::vector<uint8_t>& bytes) {
    const int fd = memfd_create("clip", MFD_CLOEXEC);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    return fd;
}

std::vector<std::string> g_events;
void CollectEvent(int32_t type, int32_t map) {
    const CDS_Map* m = GetDsMapByIndex(map);
    const DsMapEntry* entry = m != nullptr ? m->FirstEntry() : nullptr;
    g_events.push_back(std::to_string(type) + ":" +
                       (entry != nullptr ? GetArgString(&entry->value, 0) : std::string("?")));
}
std::vector<std::string> TakeEvents() {
    g_events.clear();
    DispatchAsyncEvents(&CollectEvent);
    return g_events;
}

class VideoPlayerTest : public audiotest::AudioLibraryTest {
protected:
    void SetUp() override {
        AudioLibraryTest::SetUp();
        CreateBufferLocks();
        Video_ResetState();
        TakeEvents();
        pixels_.assign(64 * 48 * 4, 0);
    }
    void TearDown() override {
        Video_ResetState();
        Video_SetReaderOpener(nullptr);
        TakeEvents();
        AudioLibraryTest::TearDown();
    }
    static void Open(const ClipOptions& options) {
        const std::vector<uint8_t> clip = videoclips::EncodeClip(options);
        ASSERT_FALSE(clip.empty());
        Video_Open(MemoryFile(clip));
    }
    int32_t Read() { return Video_ReadFrame(pixels_.data(), 64, 48); }
    // The pixel (x, y) of the last frame read, as r, g, b, a.
    std::vector<int> Pixel(int x, int y) const {
        const uint8_t* p = &pixels_[static_cast<size_t>(y * 64 + x) * 4];
        return {p[0], p[1], p[2], p[3]};
    }
    static std::vector<int> Colour(videoclips::Rgb c) { return {c.r, c.g, c.b, 255}; }
    // Updates at the default game speed (30 frames a second, nothing
    // measured): the clock advances by 333,333 units each time.
    static void Update(int times = 1) {
        for (int i = 0; i < times; ++i)
            Video_Update(0);
    }
    std::vector<uint8_t> pixels_;
};

TEST_F(VideoPlayerTest, TheFrameDueAtTheClockIsReadWithItsExactColours) {
    Open(ClipOptions{});
    EXPECT_EQ(Video_GetStatus(), 2);
    EXPECT_EQ(TakeEvents(), std::vector<std::string>{"70:video_start"});
    EXPECT_EQ(Video_GetWidth(), 64);
    EXPECT_EQ(Video_GetHeight(), 48);
    EXPECT_EQ(Video_GetDuration(), 1000);
    EXPECT_EQ(Video_GetFormat(), 0);

    ASSERT_EQ(Read(), 1);
    EXPECT_EQ(Pixel(40, 30), Colour(videoclips::ClipColour(0)));
    EXPECT_EQ(Pixel(5, 5), Colour(videoclips::MarkColour(0)));
    EXPECT_EQ(Video_GetPosition(), 100);
    // Until the clock reaches the frame's end nothing new is read: three
    // updates are 999,999 units, the fourth passes 1,000,000.
    Update(3);
    EXPECT_EQ(Read(), 2);
    Update();
    ASSERT_EQ(Read(), 1);
    EXPECT_EQ(Pixel(40, 30), Colour(videoclips::ClipColour(1)));
    // Frames already past are skipped: after 13 updates (0.433 s) frame 4.
    Update(9);
    ASSERT_EQ(Read(), 1);
    EXPECT_EQ(Pixel(63, 47), Colour(videoclips::ClipColour(4)));
    EXPECT_EQ(Video_GetPosition(), 500);
}

// Pictures come out opaque whatever their own format: a clip with a
// see-through alpha plane, and a 4:2:0 clip of a lossy codec (its colours
// within the codec's rounding).
TEST_F(VideoPlayerTest, PicturesOfOtherFormatsComeOutOpaque) {
    ClipOptions alpha;
    alpha.pixelFormat = AV_PIX_FMT_BGRA;
    Open(alpha);
    ASSERT_EQ(Read(), 1);
    EXPECT_EQ(Pixel(40, 30), Colour(videoclips::ClipColour(0)));
    Video_RequestClose();
    Update();

    ClipOptions lossy;
    lossy.container = "avi";
    lossy.videoCodec = "mpeg4";
    lossy.pixelFormat = AV_PIX_FMT_YUV420P;
    Open(lossy);
    ASSERT_EQ(Read(), 1);
    const std::vector<int> got = Pixel(40, 30);
    const std::vector<int> want = Colour(videoclips::ClipColour(0));
    for (size_t i = 0; i < 3; ++i)
        EXPECT_NEAR(got[i], want[i], 6) << i;
    EXPECT_EQ(got[3], 255);
}

TEST_F(VideoPlayerTest, TheEndClosesAtTheNextUpdateWithVideoEnd) {
    Open(ClipOptions{});
    TakeEvents();
    int reads = 0;
    while (Video_GetRawStatus() == kVideoPlaying && reads++ < 100) {
        Read();
        Update();
    }
    // The last frame was shown; the update after the end closed the player.
    EXPECT_EQ(Pixel(40, 30), Colour(videoclips::ClipColour(9)));
    EXPECT_EQ(Video_GetRawStatus(), kVideoClosed);
    EXPECT_EQ(Video_GetStatus(), 0);
    EXPECT_EQ(Video_IsClosed(), -1);
    EXPECT_EQ(TakeEvents(), std::vector<std::string>{"70:video_end"});
    EXPECT_EQ(Read(), 0);
    EXPECT_EQ(Video_GetAudioQueue(), -1);
    // The closed player takes the next video.
    Open(ClipOptions{});
    EXPECT_EQ(Video_GetStatus(), 2);
}

TEST_F(VideoPlayerTest, ALoopStartsAgainWithoutAnEnd) {
    Open(ClipOptions{});
    Video_SetLoop(1);
    EXPECT_EQ(Video_IsLooping(), 1);
    bool restarted = false;
    for (int i = 0; i < 60 && !restarted; ++i) {
        Update();
        if (Read() == 1 && Video_GetPosition() == 100 && i > 0) restarted = true;
    }
    EXPECT_TRUE(restarted);
    EXPECT_EQ(Pixel(40, 30), Colour(videoclips::ClipColour(0)));
    EXPECT_EQ(Video_GetStatus(), 2);
    EXPECT_EQ(TakeEvents(), std::vector<std::string>{"70:video_start"});
    // The loop flag stays for the next video.
    Video_RequestClose();
    Update();
    Open(ClipOptions{});
    EXPECT_EQ(Video_IsLooping(), 1);
}

TEST_F(VideoPlayerTest, APausedVideoKeepsItsClockAndReadsNothing) {
    Open(ClipOptions{});
    ASSERT_EQ(Read(), 1);
    Video_RequestResume(); // playing: nothing changes
    EXPECT_EQ(Video_GetStatus(), 2);
    Video_RequestPause();
    EXPECT_EQ(Video_GetStatus(), 3);
    Update(30);
    EXPECT_EQ(Read(), 2);
    Video_RequestResume();
    EXPECT_EQ(Video_GetStatus(), 2);
    // The clock stood still: one frame more is due after four updates.
    Update(4);
    ASSERT_EQ(Read(), 1);
    EXPECT_EQ(Pixel(40, 30), Colour(videoclips::ClipColour(1)));
    // A close request reads 0 at once; the update finishes it.
    Video_RequestClose();
    EXPECT_EQ(Video_GetStatus(), 0);
    EXPECT_EQ(Video_IsClosed(), 0);
    Update();
    EXPECT_EQ(Video_IsClosed(), -1);
}

TEST_F(VideoPlayerTest, SoundIsSplitOverTheQueueBuffersAndPlays) {
    // Each sound packet is a tenth of a second: 4,800 stereo samples, 19,200
    // bytes, which take four buffers of 4,096 bytes and one of 2,816.
    Open(ClipOptions{});
    EXPECT_EQ(Video_GetVolume(), 0); // the record exists, no voice plays yet
    ASSERT_EQ(Read(), 1);
    Update(4);
    ASSERT_EQ(Read(), 1);
    const int32_t queue = Video_GetAudioQueue();
    ASSERT_GE(queue, 0);
    const int32_t queued = Audio_QueueGetNumBuffers(queue);
    EXPECT_GT(queued, 0);
    EXPECT_EQ(queued % 5, 0) << queued;
    EXPECT_EQ(Video_GetVolume(), 1);
    // The volume reaches the voice at once and at every update.
    Video_SetVolume(0.25);
    Update();
    EXPECT_EQ(Video_GetVolume(), 0.25);
    Video_SetVolume(1);
    // The tone comes out: a square wave of 50-sample half periods.
    const std::vector<float> mixed = MixFloat(4800);
    int flips = 0;
    float peak = 0;
    for (size_t i = 2; i < mixed.size(); i += 2) {
        peak = std::max(peak, std::abs(mixed[i]));
        if ((mixed[i] > 0) != (mixed[i - 2] > 0)) ++flips;
    }
    EXPECT_GT(peak, 0.06f);
    EXPECT_GE(flips, 90);
    // Reading on to 0.8 s without the queue draining fills the ring of 16
    // buffers and drops the rest.
    for (int i = 0; i < 20; ++i) {
        Update();
        Read();
    }
    ASSERT_EQ(Video_GetRawStatus(), kVideoPlaying);
    EXPECT_EQ(Audio_QueueGetNumBuffers(queue), 16);
}

TEST_F(VideoPlayerTest, SoundInAnotherSampleFormatIsConverted) {
    // Mono 32-bit float sound at 22,050 Hz: converted to mono 16-bit at its
    // own rate.
    ClipOptions options;
    options.audioCodec = "pcm_f32le";
    options.sampleFormat = AV_SAMPLE_FMT_FLT;
    options.channels = 1;
    options.sampleRate = 22050;
    Open(options);
    ASSERT_EQ(Video_GetStatus(), 2);
    Read();
    Update(4);
    Read();
    ASSERT_GE(Video_GetAudioQueue(), 0);
    EXPECT_GT(Audio_QueueGetNumBuffers(Video_GetAudioQueue()), 0);
    float peak = 0;
    for (const float s : MixFloat(2000))
        peak = std::max(peak, std::abs(s));
    EXPECT_GT(peak, 0.06f);
}

TEST_F(VideoPlayerTest, AVideoWithoutSoundHasNoQueue) {
    ClipOptions options;
    options.audioCodec = "";
    Open(options);
    ASSERT_EQ(Read(), 1);
    EXPECT_EQ(Video_GetAudioQueue(), -1);
    EXPECT_EQ(Video_GetVolume(), 1.0);
}

TEST_F(VideoPlayerTest, ASecondOpenWhilePlayingIsRefused) {
    Open(ClipOptions{});
    ASSERT_EQ(Read(), 1);
    runtime_test::CaptureConsole console;
    ClipOptions other;
    other.audioCodec = "";
    Open(other);
    EXPECT_EQ(console.text, "Please close video player before attempting to play a new one\n");
    EXPECT_EQ(Video_GetStatus(), 2);
    EXPECT_EQ(TakeEvents(), std::vector<std::string>{"70:video_start"});
}

TEST_F(VideoPlayerTest, AFileThatIsNoVideoGivesStatusZeroAndNoEvent) {
    runtime_test::CaptureConsole console;
    Video_Open(MemoryFile(std::vector<uint8_t>(4000, 0x5A)));
    EXPECT_NE(console.text.find("Failed to create media source resolver for file. Error: "),
              std::string::npos)
        << console.text;
    EXPECT_NE(console.text.find("Failed to get file video source.\n"), std::string::npos) << console.text;
    EXPECT_EQ(Video_GetStatus(), 0);
    EXPECT_EQ(Video_IsClosed(), 0);
    EXPECT_EQ(Read(), 0);
    EXPECT_TRUE(TakeEvents().empty());
    // The new player stays in status 0 until a close request and an update.
    console.text.clear();
    Open(ClipOptions{});
    EXPECT_EQ(console.text, "Please close video player before attempting to play a new one\n");
    Video_RequestClose();
    Update();
    EXPECT_EQ(TakeEvents(), std::vector<std::string>{"70:video_end"});
    Open(ClipOptions{});
    EXPECT_EQ(Video_GetStatus(), 2);
}

// A reader whose stream listing fails after the first stream.
class FailingListing final : public MediaReader {
public:
    explicit FailingListing(std::unique_ptr<MediaReader> inner) : inner_(std::move(inner)) {}
    int32_t OpenVideoOutput(int32_t* w, int32_t* h) override { return inner_->OpenVideoOutput(w, h); }
    int32_t OpenAudioOutput() override { return inner_->OpenAudioOutput(); }
    int32_t GetAudioFormat(MediaAudioFormat* f) override { return inner_->GetAudioFormat(f); }
    int64_t Duration() const override { return inner_->Duration(); }
    bool CanSeek() const override { return inner_->CanSeek(); }
    int32_t GetNativeType(int32_t stream, int32_t type, MediaMajorType* major) override {
        return stream == 0 ? inner_->GetNativeType(stream, type, major) : -5;
    }
    int32_t ReadSample(MediaSample* s) override { return inner_->ReadSample(s); }
    void GetFrameSize(int32_t* w, int32_t* h) const override { inner_->GetFrameSize(w, h); }
    void KeepVideoSample() override { inner_->KeepVideoSample(); }
    bool HasKeptVideo() const override { return inner_->HasKeptVideo(); }
    bool WriteKeptVideo(uint8_t* p, int32_t w, int32_t h) override { return inner_->WriteKeptVideo(p, w, h); }
    void ReleaseKeptVideo() override { inner_->ReleaseKeptVideo(); }
    int32_t SetPosition(int64_t t) override { return inner_->SetPosition(t); }

private:
    std::unique_ptr<MediaReader> inner_;
};

// Opens media files whose stream listing fails.
class FailingListingOpener final : public IVideoReaderOpener {
public:
    std::unique_ptr<MediaReader> Open(int fd, MediaOpenFailure* failure, int32_t* status) override {
        std::unique_ptr<MediaReader> inner = OpenMediaFile(fd, failure, status);
        if (inner == nullptr) return nullptr;
        return std::make_unique<FailingListing>(std::move(inner));
    }
};
FailingListingOpener g_failingListing;

TEST_F(VideoPlayerTest, AFailedStreamListingStartsNoVideo) {
    Video_SetReaderOpener(&g_failingListing);
    runtime_test::CaptureConsole console;
    const int32_t buffersBefore = CountBuffers(nullptr, nullptr);
    Open(ClipOptions{});
    EXPECT_EQ(console.text, "Video player being freed\n");
    EXPECT_EQ(Video_GetRawStatus(), -1);
    EXPECT_EQ(Video_IsClosed(), -1);
    EXPECT_TRUE(TakeEvents().empty());
    // The sound record made while listing went with the player.
    EXPECT_EQ(CountBuffers(nullptr, nullptr), buffersBefore);
    // A new player takes the next video.
    Video_SetReaderOpener(nullptr);
    Open(ClipOptions{});
    EXPECT_EQ(Video_GetStatus(), 2);
}

TEST_F(VideoPlayerTest, SeekingMovesTheReaderButNotTheClock) {
    Open(ClipOptions{});
    ASSERT_EQ(Read(), 1);
    // Forward: the current picture holds until the clock reaches its end,
    // then the picture at the new place comes.
    Video_SeekTo(700);
    EXPECT_EQ(Read(), 2);
    Update(4);
    ASSERT_EQ(Read(), 1);
    EXPECT_EQ(Pixel(40, 30), Colour(videoclips::ClipColour(7)));
    EXPECT_EQ(Video_GetPosition(), 800);
    // Backward: the picture shown holds until its end (0.8 s), then frames
    // are read through until one ends after the clock.
    Update(6);
    Video_SeekTo(0);
    EXPECT_EQ(Read(), 2);
    Update(15); // 8,333,325 units: frame 8 is due
    ASSERT_EQ(Read(), 1);
    EXPECT_EQ(Pixel(40, 30), Colour(videoclips::ClipColour(8)));
    EXPECT_EQ(Video_GetPosition(), 900);
}

} // namespace
