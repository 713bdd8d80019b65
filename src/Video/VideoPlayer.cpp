// The video player: one record for the process, made by the first open.
//
// Reading a frame pulls pieces from the reader until it has the picture that
// is due at the playback clock: pictures whose end time the clock has passed
// are kept only until the next one replaces them (never converted), sound
// pieces go to the play queue on the way, and the loop stops at the first
// picture that ends after the clock. The picture kept is then converted once,
// straight into the caller's pixels. While the clock is below the end time
// of the picture shown, nothing is read.
//
// The sound path owns 16 buffers of 4096 bytes (a ring reused piece after
// piece, nothing allocated per piece); a piece longer than 4096 bytes is
// split over as many buffers as it needs. The number of free buffers is
// 16 less what the queue still holds; a part that finds no free buffer is
// dropped, so sound never runs ahead of the queue by more than the ring.
#include "Video/VideoPlayer.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "Base/BufferTable.h"
#include "Base/IBuffer.h"
#include "Core/RunState.h"
#include "Data/DSMap.h"
#include "Events/AsyncRequests.h"
#include "Platform/Clock.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Sound/AudioInterface.h"
#include "Video/PlatformServices.h"

namespace {

constexpr int32_t kAudioBuffers = 16;
constexpr int32_t kAudioBufferBytes = 4096;
constexpr int32_t kFastBuffer = 3;
// The asynchronous event the video's start and end are sent as.
constexpr int32_t kVideoEventType = 70;
constexpr int64_t kUnitsPerSecond = 10000000;
constexpr uint32_t kCanSeek = 0x2;

struct VideoAudioQueue : MemoryManaged {
    int32_t queue = -1;
    int32_t voice = -1;
    double volume = 1.0;
    int32_t buffers[kAudioBuffers];
    int32_t writeIndex = 0;
    int32_t freeCount = kAudioBuffers;
};

struct VideoPlayer : MemoryManaged {
    std::atomic<int32_t> status{kVideoCreated};
    int64_t duration = 0;
    bool loop = false;
    double volumeMark = -1.0;
    double volume = 1.0;
    int32_t frameHeight = 720;
    int32_t frameWidth = 1280;
    uint32_t characteristics = 0;
    int32_t audioStream = -1;
    int32_t videoStream = -1;
    int64_t startTime = 0;
    int64_t frameEndTime = 0;
    int64_t clock = 0;
    std::unique_ptr<MediaReader> reader;
    MediaAudioFormat audioFormat;
};

VideoPlayer* g_player = nullptr;
VideoAudioQueue* g_audio = nullptr;
// Opens the platform's media reader.
class MediaFileOpener final : public IVideoReaderOpener {
public:
    std::unique_ptr<MediaReader> Open(int descriptor, MediaOpenFailure* failure, int32_t* status) override {
        return OpenMediaFile(descriptor, failure, status);
    }
};
constinit MediaFileOpener g_mediaFileOpener;
IVideoReaderOpener* g_opener = &g_mediaFileOpener;

void PrintFailure(const char* message, int32_t code) {
    DebugConsole->Output("%s Error: %.2X.\n", message, static_cast<unsigned>(code));
}

void QueueVideoEvent(const char* type) {
    const DsMapPair pairs[] = {{"type", 0, type}};
    CreateAsyncEvent(CreateDsMapFromPairs(1, pairs), kVideoEventType);
}

VideoAudioQueue* CreateAudioQueue() {
    auto* audio = new VideoAudioQueue();
    for (int32_t& buffer : audio->buffers)
        buffer = CreateBuffer(kAudioBufferBytes, kFastBuffer, 2);
    return audio;
}

// Stops the sound, frees the queue and the buffers and forgets the record.
void FreeAudioQueue() {
    if (g_audio == nullptr) return;
    // Freeing the queue stops its voice at once; a stop of the voice first
    // would fade it out, reading the buffers after they are deleted. After
    // the library has stopped (a restart) its queues are gone with it.
    if (Audio_IsInitialised() && g_audio->queue >= 0) Audio_QueueFree(g_audio->queue);
    for (const int32_t index : g_audio->buffers) {
        // The queue is gone, so nothing reads the buffers any more: the
        // pieces it held no longer count.
        if (IBuffer* buffer = GetBufferByIndex(index)) buffer->m_inUseCount = 0;
        DeleteBufferByIndex(index);
    }
    delete g_audio;
    g_audio = nullptr;
}

void FreePlayer() {
    FreeAudioQueue();
    delete g_player;
    g_player = nullptr;
}

// The media source step: the reader from the descriptor, or null after its
// failure lines.
std::unique_ptr<MediaReader> CreateMediaSource(int descriptor) {
    MediaOpenFailure failure = MediaOpenFailure::kNone;
    int32_t status = 0;
    std::unique_ptr<MediaReader> reader = g_opener->Open(descriptor, &failure, &status);
    if (reader != nullptr) return reader;
    switch (failure) {
    case MediaOpenFailure::kInput:
        PrintFailure("MFCreateSourceResolver failed.", status);
        break;
    case MediaOpenFailure::kOpen:
        PrintFailure("Failed to create media source resolver for file.", status);
        break;
    default:
        PrintFailure("Failed to create media file source.", status);
        break;
    }
    DebugConsole->Output("Failed to get file video source.\n");
    return nullptr;
}

// The output types of the first video and audio streams; false after the
// failure line of the step that failed.
bool CreateOutputTypes(VideoPlayer& player, MediaReader& reader) {
    int32_t width = 0;
    int32_t height = 0;
    const int32_t video = reader.OpenVideoOutput(&width, &height);
    if (video == kMediaNoStream) {
        PrintFailure("Error retrieving current media type from first video stream.", video);
        return false;
    }
    if (video != kMediaOk) {
        PrintFailure(width == 0 ? "Unable to retrieve frame size from video"
                                : "Failed to set output media type on source reader.",
                     video);
        return false;
    }
    player.frameWidth = width;
    player.frameHeight = height;
    const int32_t audio = reader.OpenAudioOutput();
    if (audio == kMediaNoStream) return true;
    if (audio != kMediaOk) {
        PrintFailure("Failed to set output media type on source reader.", audio);
        return false;
    }
    const int32_t format = reader.GetAudioFormat(&player.audioFormat);
    if (format != kMediaOk) PrintFailure("Failed to get audio media type", format);
    return true;
}

// Lists the streams: the first audio and the first video stream are the
// ones the reader decodes. False when the listing failed.
bool EnumerateStreams(VideoPlayer& player, MediaReader& reader) {
    for (int32_t stream = 0;; ++stream) {
        for (int32_t type = 0;; ++type) {
            MediaMajorType major = MediaMajorType::kOther;
            const int32_t status = reader.GetNativeType(stream, type, &major);
            if (status == kMediaInvalidStream) return true;
            if (status == kMediaNoMoreTypes) break;
            if (status != kMediaOk) return false;
            if (major == MediaMajorType::kAudio && player.audioStream < 0) {
                player.audioStream = stream;
                if (g_audio == nullptr) g_audio = CreateAudioQueue();
            } else if (major == MediaMajorType::kVideo && player.videoStream < 0) {
                player.videoStream = stream;
            }
        }
    }
}

void PlayAudio(const VideoPlayer& player, const uint8_t* bytes, int32_t size) {
    VideoAudioQueue& audio = *g_audio;
    if (player.audioFormat.sampleRate <= 0) return;
    if (audio.queue >= 0) audio.freeCount = kAudioBuffers - Audio_QueueGetNumBuffers(audio.queue);
    while (size > 0) {
        if (audio.queue >= 0 && audio.freeCount <= 0) return; // the rest is dropped
        if (audio.queue < 0) {
            audio.queue = Audio_QueueCreate(BUFFER_S16, player.audioFormat.sampleRate,
                                            player.audioFormat.channels == 1 ? 0 : 1, false);
            if (audio.queue < 0) return;
        }
        const int32_t index = audio.buffers[audio.writeIndex];
        IBuffer* buffer = GetBufferByIndex(index);
        if (buffer == nullptr || buffer->GetSize() < kAudioBufferBytes) return;
        const int32_t piece = std::min(size, kAudioBufferBytes);
        std::memcpy(buffer->GetData(), bytes, static_cast<size_t>(piece));
        buffer->UpdateUsedSize(piece);
        Audio_QueueBuffer(audio.queue, index, 0, piece);
        --audio.freeCount;
        audio.writeIndex = (audio.writeIndex + 1) % kAudioBuffers;
        if (audio.voice < 0 || !Audio_SoundIsPlaying(audio.voice)) {
            SoundPlayParams params;
            params.sound = audio.queue;
            params.priority = 100;
            params.gain = audio.volume;
            audio.voice = Audio_SoundPlay(params);
        }
        bytes += piece;
        size -= piece;
    }
}

} // namespace

void Video_Open(int descriptor) {
    if (g_player == nullptr) {
        g_player = new VideoPlayer();
    } else if (g_player->status.load() != kVideoClosed) {
        DebugConsole->Output("Please close video player before attempting to play a new one\n");
        if (descriptor >= 0) close(descriptor);
        return;
    }
    VideoPlayer& player = *g_player;
    player.volumeMark = -1.0;
    player.volume = 1.0;
    player.audioFormat = MediaAudioFormat{};
    std::unique_ptr<MediaReader> reader = CreateMediaSource(descriptor);
    // A set-up that fails keeps the player in its status, without a reader.
    if (reader == nullptr || !CreateOutputTypes(player, *reader)) return;
    player.status.exchange(kVideoSetUp);
    player.duration = reader->Duration();
    player.characteristics = reader->CanSeek() ? kCanSeek : 0;
    player.audioStream = -1;
    player.videoStream = -1;
    if (!EnumerateStreams(player, *reader)) {
        // No video starts: no "video_start", and the player goes.
        DebugConsole->Output("Video player being freed\n");
        FreePlayer();
        return;
    }
    player.reader = std::move(reader);
    QueueVideoEvent("video_start");
    player.startTime = Timing_Time();
    player.clock = 0;
    player.frameEndTime = 0;
    player.status.exchange(kVideoPlaying);
}

int32_t Video_ReadFrame(uint8_t* rgba, int32_t width, int32_t height) {
    if (g_player == nullptr || g_player->reader == nullptr) return 0;
    VideoPlayer& player = *g_player;
    if (player.status.load() == kVideoPaused || player.clock < player.frameEndTime) return 2;
    MediaReader& reader = *player.reader;
    for (;;) {
        MediaSample sample;
        if (reader.ReadSample(&sample) != kMediaOk) break;
        bool last = false;
        if ((sample.flags & kMediaEndOfStream) != 0) {
            if (player.loop) {
                const int32_t status = reader.SetPosition(0);
                if (status != kMediaOk) PrintFailure("Failed to reset source reader position.", status);
                player.clock = 0;
                player.frameEndTime = 0;
            } else {
                player.status.exchange(kVideoEnding);
                last = true;
            }
        }
        if ((sample.flags & kMediaNewStream) != 0)
            DebugConsole->Output("New stream detected in VideoPlayer index:%d\n", sample.stream);
        if ((sample.flags & kMediaNativeTypeChanged) != 0)
            DebugConsole->Output("Native type changed in VideoPlayer index:%d\n", sample.stream);
        if ((sample.flags & kMediaCurrentTypeChanged) != 0) {
            DebugConsole->Output("Current type changed in VideoPlayer index:%d\n", sample.stream);
            reader.GetFrameSize(&player.frameWidth, &player.frameHeight);
        }
        if (!sample.present) break;
        if (sample.stream == player.videoStream) {
            if (sample.duration > 0) {
                player.frameEndTime = sample.time + sample.duration;
                reader.KeepVideoSample();
                if (player.clock < player.frameEndTime) break;
            }
        } else if (sample.stream == player.audioStream && g_audio != nullptr) {
            PlayAudio(player, sample.audio, sample.audioBytes);
        }
        if (last) break;
    }
    if (!reader.HasKeptVideo()) return 2;
    const bool written = reader.WriteKeptVideo(rgba, width, height);
    reader.ReleaseKeptVideo();
    return written ? 1 : 0;
}

void Video_Update(double measuredFps) {
    if (g_player == nullptr) return;
    VideoPlayer& player = *g_player;
    if (player.volume != player.volumeMark && g_audio != nullptr) {
        g_audio->volume = player.volume;
        if (g_audio->voice >= 0 && Audio_SoundIsPlaying(g_audio->voice))
            Audio_SoundSetGain(g_audio->voice, static_cast<float>(player.volume), 0);
    }
    if (player.status.load() == kVideoPlaying) {
        // One game frame of the smaller of the game speed and the measured
        // rate; before the first frame has been measured, the game speed.
        const auto speed = static_cast<int64_t>(g_GameClock.GetFPS());
        const auto measured = static_cast<int64_t>(measuredFps);
        int64_t rate = measured > 0 ? std::min(speed, measured) : speed;
        rate = std::max<int64_t>(rate, 1);
        player.clock += kUnitsPerSecond / rate;
    }
    if (player.status.load() == kVideoEnding) {
        player.status.exchange(kVideoClosed);
        FreeAudioQueue();
        player.reader.reset();
        QueueVideoEvent("video_end");
    }
}

void Video_SeekTo(double milliseconds) {
    if (g_player == nullptr) return;
    VideoPlayer& player = *g_player;
    if ((player.characteristics & kCanSeek) == 0 || player.reader == nullptr) {
        DebugConsole->Output("Error seeking video (No capability)\n");
        return;
    }
    // A time before the start is the start.
    const double units = std::max(0.0, milliseconds) * 10000.0;
    const auto position = units >= 9.2e18 ? INT64_MAX : static_cast<int64_t>(units);
    const int32_t status = player.reader->SetPosition(position);
    if (status != kMediaOk) PrintFailure("Error seeking video", status);
}

void Video_SetVolume(double volume) {
    if (g_player == nullptr || volume == g_player->volumeMark) return;
    g_player->volume = volume;
    if (g_audio == nullptr) return;
    g_audio->volume = volume;
    if (g_audio->voice >= 0 && Audio_SoundIsPlaying(g_audio->voice))
        Audio_SoundSetGain(g_audio->voice, static_cast<float>(volume), 0);
}

void Video_SetLoop(double loop) {
    if (g_player != nullptr) g_player->loop = loop > 0.5;
}

int32_t Video_IsLooping() {
    return g_player != nullptr && g_player->loop ? 1 : 0;
}

double Video_GetDuration() {
    return g_player != nullptr ? static_cast<double>(g_player->duration / 10000) : 0;
}

double Video_GetPosition() {
    return g_player != nullptr ? static_cast<double>(g_player->frameEndTime / 10000) : 0;
}

int32_t Video_GetWidth() {
    return g_player != nullptr ? g_player->frameWidth : 0;
}

int32_t Video_GetHeight() {
    return g_player != nullptr ? g_player->frameHeight : 0;
}

int32_t Video_GetFormat() {
    return 0;
}

int32_t Video_GetStatus() {
    if (g_player == nullptr) return 0;
    switch (g_player->status.load()) {
    case kVideoSetUp:
        return 1;
    case kVideoPlaying:
        return 2;
    case kVideoPaused:
        return 3;
    default:
        return 0;
    }
}

double Video_GetVolume() {
    if (g_player == nullptr || g_audio == nullptr) return 1.0;
    return g_audio->voice >= 0 && Audio_SoundIsPlaying(g_audio->voice) ? g_audio->volume : 0.0;
}

int32_t Video_IsClosed() {
    return g_player == nullptr || g_player->status.load() == kVideoClosed ? -1 : 0;
}

void Video_RequestClose() {
    if (g_player != nullptr) g_player->status.exchange(kVideoEnding);
}

void Video_RequestPause() {
    if (g_player == nullptr) return;
    int32_t expected = kVideoPlaying;
    g_player->status.compare_exchange_strong(expected, kVideoPaused);
}

void Video_RequestResume() {
    if (g_player == nullptr) return;
    int32_t expected = kVideoPaused;
    g_player->status.compare_exchange_strong(expected, kVideoPlaying);
}

int32_t Video_GetRawStatus() {
    return g_player != nullptr ? g_player->status.load() : -1;
}

int32_t Video_GetAudioQueue() {
    return g_audio != nullptr ? g_audio->queue : -1;
}

IVideoReaderOpener* Video_SetReaderOpener(IVideoReaderOpener* opener) {
    IVideoReaderOpener* const before = g_opener;
    g_opener = opener != nullptr ? opener : &g_mediaFileOpener;
    return before;
}

void Video_ResetState() {
    FreePlayer();
}

const RunStateRow kVideoRunState{"video", nullptr, &Video_ResetState};

namespace {

class VideoPlatformServices final : public IPlatformServices {
public:
    VideoPlatformServices(double (*measuredFps)(), void (*wallpaperLink)())
        : measuredFps_(measuredFps), wallpaperLink_(wallpaperLink) {}
    void VideoUpdate() override { Video_Update(measuredFps_ != nullptr ? measuredFps_() : 0.0); }
    void ProcessWallpaperLink() override {
        if (wallpaperLink_ != nullptr) wallpaperLink_();
    }

private:
    double (*measuredFps_)();
    void (*wallpaperLink_)();
};

} // namespace

IPlatformServices& GetVideoPlatformServices(double (*measuredFps)(), void (*wallpaperLink)()) {
    static VideoPlatformServices services(measuredFps, wallpaperLink);
    return services;
}
