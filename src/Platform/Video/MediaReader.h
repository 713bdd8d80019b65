// A media file read synchronously, one decoded piece at a time, on the
// calling thread: the layer the video player decodes through.
//
// A reader is made from an open file or from bytes in memory. Set-up opens
// the decoder of the first video stream (pictures come out converted to
// RGBA, alpha 255) and of the first audio stream (sound comes out as
// interleaved signed 16-bit samples, mono for a mono stream and stereo for
// any other, at the stream's own rate within 8 to 48 kHz). Reads then hand
// out the decoded pieces of those two streams in file order; every other
// stream is passed over. Times are in 100-nanosecond units from the start of
// the presentation.
//
// The reader never reaches anything but its own bytes: a container that
// names other files or addresses (playlists, concatenation lists, links) is
// refused when it tries to open them. Damaged input gives failure codes and
// an end of stream, never a read outside the input. Main thread only (the
// decoders run on the calling thread, without threads of their own).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// Status codes: kMediaOk, the two answers of the stream listing, the answer
// of a reader without an audio stream, or a negative failure code.
inline constexpr int32_t kMediaOk = 0;
inline constexpr int32_t kMediaNoMoreTypes = 1;
inline constexpr int32_t kMediaInvalidStream = 2;
inline constexpr int32_t kMediaNoStream = 3;

// Flags of a read.
inline constexpr uint32_t kMediaEndOfStream = 0x1;
inline constexpr uint32_t kMediaNewStream = 0x2;
inline constexpr uint32_t kMediaNativeTypeChanged = 0x4;
inline constexpr uint32_t kMediaCurrentTypeChanged = 0x8;

enum class MediaMajorType { kVideo, kAudio, kOther };

// One read: the stream it came from, its flags and, when present is set, a
// decoded piece with its time and duration (0 when unknown). The bytes of an
// audio piece stay valid until the next read; a video piece stays in the
// reader (KeepVideoSample).
struct MediaSample {
    int32_t stream = -1;
    uint32_t flags = 0;
    bool present = false;
    int64_t time = 0;
    int64_t duration = 0;
    const uint8_t* audio = nullptr;
    int32_t audioBytes = 0;
};

// The sound a reader hands out: channel count (1 or 2), rate, bits (16).
struct MediaAudioFormat {
    int32_t channels = 0;
    int32_t sampleRate = 0;
    int32_t bitsPerSample = 16;
};

class MediaReader {
public:
    virtual ~MediaReader() = default;
    // Opens the first video stream's decoder and gives its frame size.
    // kMediaNoStream without a video stream, a failure code when it cannot
    // be decoded or has no size.
    virtual int32_t OpenVideoOutput(int32_t* width, int32_t* height) = 0;
    // Opens the first audio stream's decoder: kMediaNoStream without one, a
    // failure code when it cannot be decoded.
    virtual int32_t OpenAudioOutput() = 0;
    // The format of the sound handed out once the audio decoder is open; a
    // failure code when it cannot be converted (reads then give no sound).
    virtual int32_t GetAudioFormat(MediaAudioFormat* format) = 0;
    // The presentation's duration, 0 when unknown; whether it can seek.
    virtual int64_t Duration() const = 0;
    virtual bool CanSeek() const = 0;
    // The type-th native type of a stream: kMediaOk with *type,
    // kMediaNoMoreTypes past its last type, kMediaInvalidStream past the
    // last stream, or a failure code.
    virtual int32_t GetNativeType(int32_t stream, int32_t type, MediaMajorType* major) = 0;
    // The next piece of the open streams: kMediaOk (the sample may carry
    // only flags: the end of stream comes once both streams have ended) or a
    // failure code.
    virtual int32_t ReadSample(MediaSample* sample) = 0;
    // The frame size of the last picture read (it may change mid-stream).
    virtual void GetFrameSize(int32_t* width, int32_t* height) const = 0;
    // Keeps the picture of the last video piece read, releasing the one kept
    // before.
    virtual void KeepVideoSample() = 0;
    virtual bool HasKeptVideo() const = 0;
    // Writes the kept picture into width x height RGBA pixels (rows packed),
    // scaled when its size differs: false when it cannot be converted.
    virtual bool WriteKeptVideo(uint8_t* rgba, int32_t width, int32_t height) = 0;
    virtual void ReleaseKeptVideo() = 0;
    // Moves the reading position to the time (the pieces of the decoders are
    // dropped; the kept picture stays).
    virtual int32_t SetPosition(int64_t time) = 0;
};

// Which step of making a reader failed.
enum class MediaOpenFailure { kNone, kInput, kOpen, kStreams };

// A reader over the file behind the descriptor, which it takes over (closed
// with the reader, or at once when the reader cannot be made). Null on
// failure, with the step in *failure and the code in *status.
std::unique_ptr<MediaReader> OpenMediaFile(int descriptor, MediaOpenFailure* failure, int32_t* status);
// The same over a copy of bytes in memory.
std::unique_ptr<MediaReader> OpenMediaMemory(const uint8_t* data, size_t size, MediaOpenFailure* failure,
                                             int32_t* status);
