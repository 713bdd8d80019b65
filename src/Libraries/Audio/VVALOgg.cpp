// Ogg Vorbis streams over the decoder library's user-callback interface:
// memory streams over an asset's compressed bytes, file streams through the
// filesystem hooks, loop points and seeking in sample frames, reading a
// stream's information, decoding a whole asset at once, and the decoding
// task that feeds one voice's buffer queue.
//
// Streams and tasks run on one decoder thread at a time; whole-asset
// decoding and information reads run on the library's thread.
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "Libraries/Audio/VVALStream.h"

namespace {

// Decoded samples are 16-bit; this width goes to ov_read, to the block's format and into the
// frame-size sums, so they must change together.
constexpr int kBytesPerSample = 2;

// Truncates toward zero: at 44100 Hz, 0.5 s gives frame 22050 and 0.00003 s gives 1.323, so frame
// 1. NaN becomes frame 0. The limits are tested before the cast because converting an out-of-range
// double to an integer is undefined.
int64_t Frames(int32_t rate, double seconds) {
    const double f = std::trunc(static_cast<double>(rate) * seconds);
    // NaN and values beyond the 64-bit range land on the range's ends.
    if (std::isnan(f)) {
        return 0;
    }
    if (f <= -9.2e18) {
        return INT64_MIN;
    }
    return f < 9.2e18 ? static_cast<int64_t>(f) : INT64_MAX;
}

// Fills info (and the lengths) from an opened decoder; the failure's text,
// or null.
const char* ReadInfo(OggVorbis_File* vf, DecoderInfo& info, int64_t& encoded, int64_t& pcm) {
    const vorbis_info* vi = ov_info(vf, -1);
    if (vi == nullptr) {
        return "Failed to retrieve vorbis info\n";
    }
    if (vi->rate <= 0 || vi->rate > kMaxBufferFrequency) {
        return "Sample rate was invalid\n";
    }
    info.sampleRate = static_cast<int32_t>(vi->rate);
    if (vi->channels <= 0) {
        return "Number of channels was invalid\n";
    }
    info.channels = vi->channels;
    // Link -1 asks for the total over all logical bitstreams. The decoder answers OV_EINVAL when
    // the source cannot seek, so both totals need a seekable source.
    encoded = ov_raw_total(vf, -1);
    if (encoded == OV_EINVAL) {
        return "Failed to read the length of the encoded stream\n";
    }
    if (encoded <= 0) {
        return "Encoded stream contained no data\n";
    }
    pcm = ov_pcm_total(vf, -1);
    if (pcm == OV_EINVAL) {
        return "Failed to read the length of the decoded stream\n";
    }
    if (pcm <= 0) {
        return "Decoded stream contained no data\n";
    }
    // Seconds from frames: 88200 frames at 44100 Hz last 2.0 s. The rate was checked above zero,
    // so the division is sound.
    info.duration = static_cast<double>(pcm) / static_cast<double>(info.sampleRate);
    return nullptr;
}

// The filesystem hooks as decoder callbacks.
size_t FileRead(void* destination, size_t size, size_t count, void* file) {
    return VVAL_Files().read(destination, size, count, file);
}
int FileSeek(void* file, ogg_int64_t offset, int origin) {
    return VVAL_Files().seek(file, offset, origin);
}
int FileClose(void* file) {
    return VVAL_Files().close(file);
}
long FileTell(void* file) {
    return static_cast<long>(VVAL_Files().tell(file));
}
const ov_callbacks kFileCallbacks = {FileRead, FileSeek, FileClose, FileTell};

// Common decoding for memory and file sources; a derived class supplies the source and calls
// OpenDecoder. A finished stream keeps its decoder so that a seek or a loop change can set it
// going again, while closing or failing an active stream releases it.
class VorbisStream : public CompressedAudioStream {
public:
    // The derived part is already destroyed here, so the close callback must not depend on it: the
    // memory source ignores its argument, and the file source goes straight to the hooks.
    ~VorbisStream() override { ClearDecoder(); }
    void Close() override {
        if (IsActive()) {
            ClearDecoder();
        }
        state_ = kClosed;
    }
    // May delete the decoder, so code that calls this must not touch vf_ afterwards; Decode
    // returns right after each failure.
    void SetError(const std::string& text) override {
        if (IsActive()) {
            ClearDecoder();
        }
        state_ = kFailed;
        error_ = text;
    }
    void Decode(StreamBuffer& block) override;
    void Seek(double seconds) override;

protected:
    // Opens the decoder over the source; on success the stream decodes and
    // its information is read. The failure's code, or 0.
    int OpenDecoder(void* source, const ov_callbacks& callbacks) {
        // On the heap because the decoder outlives this call. The plain delete on failure is
        // enough since ov_open_callbacks has already cleaned up the contents.
        auto* vf = new OggVorbis_File();
        const int code = ov_open_callbacks(source, vf, nullptr, 0, callbacks);
        if (code != 0) {
            // A failed open has released what it made; the source's close
            // callback was not called.
            delete vf;
            return code;
        }
        vf_ = vf;
        // Set before the information is read, so that SetError makes its IsActive check on a
        // decoding stream and not on an opening one.
        state_ = kDecoding;
        if (const char* failure = ReadInfo(vf_, info_, encodedLength_, pcmLength_)) {
            SetError(failure);
            // Returns 0 although the stream has failed: the error is already recorded and the
            // decoder owned the source by then. A nonzero code would make the file stream close
            // its file again.
            return 0;
        }
        // Until SetLoopEnd is called, the loop runs to the end of the sound.
        loopEnd_ = pcmLength_;
        return 0;
    }

private:
    // Clearing the decoder closes a file through the hooks.
    void ClearDecoder() {
        if (vf_ != nullptr) {
            // ov_clear frees what the structure holds and calls the source's close callback, but
            // not the structure itself, hence the separate delete.
            ov_clear(vf_);
            delete vf_;
            vf_ = nullptr;
        }
    }
    // Moves to the frame; false after failing the stream.
    bool SeekDecoder(int64_t frame) {
        const int code = ov_pcm_seek(vf_, frame);
        if (code != 0) {
            SetError(VorbisErrorText(code));
            return false;
        }
        decoded_ = ov_pcm_tell(vf_);
        return true;
    }

    OggVorbis_File* vf_ = nullptr;
};

// Fills the block until it is full, the data ends or the decoder fails. A full block leaves the
// state at kDecoding, even when its last frame was also the sound's last; the end is noticed by
// the next read that returns nothing.
void VorbisStream::Decode(StreamBuffer& block) {
    if (vf_ == nullptr) {
        return;
    }
    block.SetFormat(info_.sampleRate, info_.channels, kBytesPerSample);
    // Ties the block's current byte offset to the sound's frame position, since the bytes alone do
    // not tell where in the sound they came from.
    block.AddMarker(block.GetUsedBytes(), static_cast<uint64_t>(decoded_));
    const uint64_t frameBytes = static_cast<uint64_t>(info_.channels) * kBytesPerSample;
    for (;;) {
        // Whole frames only: the decoder returns nothing for less than a
        // frame, which must not read as the end of the data.
        const uint64_t room = block.GetFreeBytes() / frameBytes;
        if (room == 0) {
            return;
        }
        uint64_t frames = room;
        if (loop_ && IsInLoop()) {
            // Stops the read at the loop's end so that no frame beyond it gets into the block.
            // With loopEnd_ at 1000 and decoded_ at 900, at most 100 frames are asked for, or 400
            // bytes in stereo.
            frames = std::min(frames, static_cast<uint64_t>(loopEnd_ - decoded_));
        }
        // ov_read takes its length as an int, so the request is capped at the largest whole number
        // of frames that fits: for 4-byte frames, 2147483644 bytes.
        const uint64_t n = std::min<uint64_t>(frames * frameBytes, INT32_MAX / frameBytes * frameBytes);
        int section = 0;
        // Asks for little-endian, signed samples. The decoder may return fewer bytes than
        // requested, which is why this sits in a loop.
        const long r = ov_read(vf_, reinterpret_cast<char*>(block.GetWritePointer()), static_cast<int>(n), 0,
                               kBytesPerSample, 1, &section);
        if (r == 0) {
            state_ = kFinished;
            return;
        }
        if (r < 0) {
            SetError(VorbisErrorText(static_cast<int>(r)));
            return;
        }
        block.CommitBytes(static_cast<uint64_t>(r));
        const int64_t before = decoded_;
        decoded_ = ov_pcm_tell(vf_);
        // Wraps only when this read crossed the loop's end. Going from 900 to 1000 with loopEnd_
        // at 1000 wraps; a stream that was moved to 1500 starts beyond the end and plays on to the
        // end of the data.
        if (loop_ && before < loopEnd_ && decoded_ >= loopEnd_) {
            if (!SeekDecoder(loopStart_)) {
                return;
            }
            // The position jumps inside the block, so a second marker is needed: the bytes from
            // here on belong to loopStart_, not to the frames after loopEnd_.
            block.AddMarker(block.GetUsedBytes(), static_cast<uint64_t>(decoded_));
        }
    }
}

void VorbisStream::Seek(double seconds) {
    if (vf_ == nullptr) {
        return;
    }
    const int64_t target = Frames(info_.sampleRate, seconds);
    // Already there, so the decoder is left alone and the state is unchanged; a finished stream
    // asked for its own end stays finished.
    if (target == decoded_) {
        return;
    }
    if (SeekDecoder(target)) {
        Revive();
    }
}

// Reads the asset's bytes in place; positions never leave [0, size].
class VorbisMemoryStream final : public VorbisStream {
public:
    // The bytes are not copied and must outlive the stream. A negative size counts as empty.
    VorbisMemoryStream(const uint8_t* data, int64_t size) : data_(data), size_(size > 0 ? size : 0) {
        encodedLength_ = size_;
    }
    // Opening completes within this call: afterwards the stream is either decoding or failed. The
    // decoder keeps this object's address as its source, so the object must not move.
    void Open() override {
        state_ = kOpening;
        const int code = OpenDecoder(this, kCallbacks);
        if (code != 0) {
            SetError(VorbisErrorText(code));
        }
    }

private:
    // Behaves like fread and delivers whole items: with 10 bytes left and items of 4, it copies 8
    // and returns 2. Dividing what is left, instead of multiplying count by size, avoids overflow,
    // and size 0 is turned away before that division.
    static size_t Read(void* destination, size_t size, size_t count, void* user) {
        auto* s = static_cast<VorbisMemoryStream*>(user);
        if (size == 0) {
            return 0;
        }
        const uint64_t left = static_cast<uint64_t>(s->size_ - s->position_);
        const uint64_t items = std::min<uint64_t>(count, left / size);
        const uint64_t n = items * size;
        if (n > 0) {
            std::memcpy(destination, s->data_ + s->position_, n);
            s->position_ += static_cast<int64_t>(n);
        }
        return items;
    }
    static int Seek(void* user, ogg_int64_t offset, int origin) {
        auto* s = static_cast<VorbisMemoryStream*>(user);
        int64_t base = 0;
        switch (origin) {
        case SEEK_SET:
            break;
        case SEEK_CUR:
            base = s->position_;
            break;
        case SEEK_END:
            base = s->size_;
            break;
        default:
            return -1;
        }
        // Compared before adding, so that no offset overflows.
        if (offset > s->size_ - base) {
            s->position_ = s->size_;
            return -1;
        }
        if (offset < -base) {
            s->position_ = 0;
            return -1;
        }
        s->position_ = base + offset;
        return 0;
    }
    static int CloseSource(void*) { return 0; }
    static long Tell(void* user) {
        return static_cast<long>(static_cast<VorbisMemoryStream*>(user)->position_);
    }

    // Supplying seek and tell makes the decoder treat the bytes as seekable, which the length
    // totals and looping rely on.
    static constexpr ov_callbacks kCallbacks = {Read, Seek, CloseSource, Tell};
    const uint8_t* data_;
    int64_t size_;
    int64_t position_ = 0;
};

// Opens its file through the filesystem hooks, which may answer at once or
// later; the stream stays opening until then.
class VorbisFileStream final : public VorbisStream {
public:
    explicit VorbisFileStream(std::string path) : path_(std::move(path)) {}
    // The hooks receive this object's address, so the stream must stay alive and in place until
    // one of the two callbacks has run.
    void Open() override {
        state_ = kOpening;
        VVAL_Files().open(path_.c_str(), this, Opened, Failed);
    }

private:
    static int Opened(void* file, void* user) {
        auto* s = static_cast<VorbisFileStream*>(user);
        const int code = s->OpenDecoder(file, kFileCallbacks);
        if (code != 0) {
            // A nonzero code means the decoder never took over the file, so it is closed here. In
            // the other cases ov_clear closes it through the hooks.
            VVAL_Files().close(file);
            s->SetError(VorbisErrorText(code));
        }
        return 0;
    }
    static int Failed(void* user) {
        static_cast<VorbisFileStream*>(user)->SetError("Failed to open file stream");
        return 0;
    }
    std::string path_;
};

// Opens the asset's file and reads its information into the asset.
struct StreamInfoRead {
    AudioAsset* asset;
    static int Opened(void* file, void* user) {
        AudioAsset& asset = *static_cast<StreamInfoRead*>(user)->asset;
        OggVorbis_File vf;
        const int code = ov_open_callbacks(file, &vf, nullptr, 0, kFileCallbacks);
        if (code != 0) {
            VVAL_Files().close(file);
            VVAL_Log(2, "Error: Failed to open file stream: %s", VorbisErrorText(code));
            return 0;
        }
        DecoderInfo info;
        int64_t encoded = 0;
        int64_t pcm = 0;
        if (const char* failure = ReadInfo(&vf, info, encoded, pcm)) {
            VVAL_Log(2, "%s", failure);
        } else {
            // Written only after every check has passed, so a failed read leaves the asset's
            // fields as they were.
            asset.duration = info.duration;
            asset.sampleRate = static_cast<uint32_t>(info.sampleRate);
            asset.channels = info.channels;
        }
        // Needed on both branches: it releases the decoder and closes the file through the
        // callbacks.
        ov_clear(&vf);
        return 0;
    }
    static int Failed(void*) {
        VVAL_Log(2, "Error: Failed to open file stream\n");
        return 0;
    }
};

} // namespace

// Touches only finished streams, so closed and failed ones stay as they are. After finishing at
// frame 88200 of 88200, a seek to 44100 leaves frames to decode and the stream resumes.
void CompressedAudioStream::Revive() {
    if (state_ == kFinished && (decoded_ < pcmLength_ || (loop_ && IsInLoop()))) {
        state_ = kDecoding;
    }
}

void CompressedAudioStream::SetLoop(bool loop) {
    loop_ = loop;
    Revive();
}

// Keeps loopStart_ inside the sound and below loopEnd_: with 1000 frames at 1000 Hz and loopEnd_
// at 500, 0.8 s gives 800 and is pulled back to 499. To move a loop later than its present end,
// set the end first, or the start is clamped to the old one.
void CompressedAudioStream::SetLoopStart(double seconds) {
    int64_t s = Frames(info_.sampleRate, seconds);
    if (s >= pcmLength_) {
        s = std::max<int64_t>(pcmLength_ - 1, 0);
    }
    if (s < 0) {
        s = 0;
    }
    if (s >= loopEnd_) {
        s = std::max<int64_t>(loopEnd_ - 1, 0);
    }
    loopStart_ = s;
    Revive();
}

// A result of 0 frames or one past the sound means the sound's end, and a negative one becomes 1.
// The end is then lifted above the start: with loopStart_ at 200, a request for 150 gives 201, so
// the loop holds at least one frame.
void CompressedAudioStream::SetLoopEnd(double seconds) {
    int64_t e = Frames(info_.sampleRate, seconds);
    if (e == 0 || e > pcmLength_) {
        e = pcmLength_;
    } else if (e < 0) {
        e = 1;
    }
    if (e <= loopStart_) {
        e = std::min(loopStart_ + 1, pcmLength_);
    }
    loopEnd_ = e;
    Revive();
}

// The texts are literals, so callers must not free them. Unlisted codes, 0 included, get the
// default text.
const char* VorbisErrorText(int code) {
    switch (code) {
    case OV_FALSE:
        return "The call returned a 'false' status.\n";
    case OV_EOF:
        return "Reached end of file.\n";
    case OV_HOLE:
        return "There was an interruption in the data (one of: garbage between pages, loss of sync followed "
               "by "
               "recapture, or a corrupt page)\n";
    case OV_EREAD:
        return "A read from media returned an error.\n";
    case OV_EFAULT:
        return "Internal logic fault; indicates a bug or heap/stack corruption.\n";
    case OV_EIMPL:
        return "The bitstream makes use of a feature not implemented in this library version.\n";
    case OV_EINVAL:
        return "Invalid argument value.\n";
    case OV_ENOTVORBIS:
        return "Bitstream/page/packet is not Vorbis data.\n";
    case OV_EBADHEADER:
        return "Invalid Vorbis bitstream header.\n";
    case OV_EVERSION:
        return "Vorbis version mismatch.\n";
    case OV_ENOTAUDIO:
        return "Packet data submitted to vorbis_synthesis is not audio data.\n";
    case OV_EBADPACKET:
        return "Invalid packet submitted to vorbis_synthesis.\n";
    case OV_EBADLINK:
        return "Invalid stream section supplied to libvorbis/libvorbisfile, or the requested link is "
               "corrupt.\n";
    case OV_ENOSEEK:
        return "Bitstream is not seekable.\n";
    default:
        return "Unknown error code.\n";
    }
}

// Returned unopened; the caller must call Open, and keep the bytes alive as long as the stream.
std::unique_ptr<CompressedAudioStream> MakeVorbisMemoryStream(const uint8_t* data, int64_t size) {
    return std::make_unique<VorbisMemoryStream>(data, size);
}

std::unique_ptr<CompressedAudioStream> MakeVorbisFileStream(const std::string& path) {
    return std::make_unique<VorbisFileStream>(path);
}

void ReadStreamedAssetInfo(AudioAsset& asset) {
    StreamInfoRead read{&asset};
    VVAL_Files().open(asset.streamPath.c_str(), &read, StreamInfoRead::Opened, StreamInfoRead::Failed);
}

// Returns a block whose memory came from VVAL_Alloc, or null after logging. The caller must pass
// that memory on or release it with VVAL_Free.
std::unique_ptr<StreamBuffer> DecodeWholeStream(const uint8_t* data, int64_t size) {
    VorbisMemoryStream stream(data, size);
    stream.Open();
    if (stream.GetState() != CompressedAudioStream::kDecoding) {
        VVAL_Log(2, "%s", stream.ErrorText().c_str());
        return nullptr;
    }
    // The whole sound must fit one mixer buffer, whose size is 32-bit.
    const int64_t frames = stream.PcmLength();
    const int64_t frameBytes = static_cast<int64_t>(stream.Info().channels) * kBytesPerSample;
    // Divides so that the product cannot overflow before it is tested. Stereo frames take 4 bytes,
    // so the limit is 536870911 frames.
    if (frames > INT32_MAX / frameBytes) {
        VVAL_Log(2, "Error: Decoded stream is too long to hold in memory\n");
        return nullptr;
    }
    const auto bytes = static_cast<uint64_t>(frames * frameBytes);
    auto* memory = static_cast<uint8_t*>(VVAL_Alloc(bytes));
    if (memory == nullptr) {
        VVAL_Log(2, "Error: Could not allocate %llu bytes for a decoded stream\n",
                 static_cast<unsigned long long>(bytes));
        return nullptr;
    }
    auto block = std::make_unique<StreamBuffer>();
    block->Init(memory, bytes, -1);
    // One call is enough, as the block is sized for exactly the decoded length and looping has not
    // been switched on.
    stream.Decode(*block);
    if (stream.GetState() == CompressedAudioStream::kFailed) {
        VVAL_Log(2, "%s", stream.ErrorText().c_str());
        VVAL_Free(memory);
        return nullptr;
    }
    // Only a warning: a short result is still returned, and its used bytes tell how much was
    // decoded.
    if (block->GetFreeBytes() != 0 || stream.DecodedPosition() != stream.PcmLength()) {
        VVAL_Log(3, "Warning: Memory stream did not finish where expected\n");
    }
    stream.Close();
    return block;
}

// Returns the mixer buffer's name, or 0 on failure with the name deleted again. On success the
// samples' memory is left with the mixer buffer and is not freed here.
int32_t DecodeMemoryStream(AudioAsset& asset) {
    VVAL_Log(4, "Decoding %s...\n", asset.name.c_str());
    int32_t buffer = 0;
    vvalGenBuffers(1, &buffer);
    CheckMixerError("Generating buffer", __FILE__, "DecodeMemoryStream", __LINE__);
    std::unique_ptr<StreamBuffer> block = DecodeWholeStream(asset.streamData, asset.streamSize);
    if (block == nullptr) {
        vvalDeleteBuffers(1, &buffer);
        return 0;
    }
    vvalBufferData(buffer, block->GetFormat(), block->GetData(), static_cast<int32_t>(block->GetUsedBytes()),
                   block->GetFrequency());
    if (CheckMixerError("Buffering data", __FILE__, "DecodeMemoryStream", __LINE__) != AL_NO_ERROR) {
        // The buffer refused the samples, so nothing else will free them.
        vvalDeleteBuffers(1, &buffer);
        VVAL_Free(block->GetData());
        return 0;
    }
    return buffer;
}

// Counts the task as one of the queue's holders; Run relies on this when it tests for fewer than
// two.
DecodingTask::DecodingTask(std::unique_ptr<CompressedAudioStream> stream, BufferQueue* queue, int32_t voiceId)
    : stream_(std::move(stream)), queue_(queue), voiceId_(voiceId) {
    queue_->AddHolder();
}

DecodingTask::~DecodingTask() {
    queue_->ReleaseHolder();
    if (stream_->IsActive()) {
        stream_->Close();
    }
}

// Messages act on an opened stream, because the loop points and the seek are worked out from its
// sample rate and length.
void DecodingTask::Apply(const DecoderMessage& m) {
    switch (m.type) {
    case DecoderMessage::kLoop:
        stream_->SetLoop(m.value != 0);
        break;
    case DecoderMessage::kLoopStart:
        stream_->SetLoopStart(m.value);
        break;
    case DecoderMessage::kLoopEnd:
        stream_->SetLoopEnd(m.value);
        break;
    case DecoderMessage::kPosition:
        stream_->Seek(m.value);
        if (m.flush != 0) {
            // Accepted after the seek, so the stream already stands at its new position when the
            // queue hears of the flush. A flush of 0 means there is none.
            queue_->Accept(m.flush);
        }
        break;
    default:
        stream_->Close();
        break;
    }
}

// Advances the task and returns how many blocks it filled. A memory stream can go from new to
// running in one call; a file stream may stay opening over several, each returning 0.
int32_t DecodingTask::Step() {
    if (state_ == kNew) {
        state_ = kOpening;
        stream_->Open();
    }
    if (state_ == kOpening) {
        if (stream_->GetState() == CompressedAudioStream::kDecoding) {
            state_ = kRunning;
        } else if (stream_->GetState() == CompressedAudioStream::kFailed) {
            state_ = kFailed;
        }
    }
    return state_ == kRunning ? Run() : 0;
}

int32_t DecodingTask::Run() {
    // Messages are applied in order before any decoding, so the first block already respects the
    // loop and start position. The loop stops early if a message closes or fails the stream.
    while (!messages_.empty() && stream_->IsActive()) {
        Apply(messages_.front());
        messages_.pop_front();
    }
    // The task itself is one holder, so a count below 2 means nobody else uses the queue and
    // decoding on would be pointless.
    if (stream_->IsActive() && queue_->Holders() < 2) {
        stream_->Close();
    }
    switch (stream_->GetState()) {
    case CompressedAudioStream::kClosed:
        state_ = kFinished;
        return 0;
    case CompressedAudioStream::kFailed:
        state_ = kFailed;
        return 0;
    case CompressedAudioStream::kDecoding:
        break;
    // The task stays running here, so a later seek or loop message can still revive the stream on
    // another Step.
    case CompressedAudioStream::kFinished:
        // Still at the end, also after a seek that found nothing left to
        // decode: once it has played what it has, the source ends.
        queue_->MarkEnded();
        return 0;
    default:
        return 0;
    }
    int32_t filled = 0;
    while (StreamBuffer* block = queue_->TakeFree()) {
        stream_->Decode(*block);
        switch (stream_->GetState()) {
        case CompressedAudioStream::kDecoding:
            queue_->PushFilled(block);
            ++filled;
            continue;
        case CompressedAudioStream::kFinished:
            // The source plays out what it has and then ends; before this
            // mark an empty queue only means the decoder is behind.
            if (block->GetUsedBytes() > 0) {
                queue_->PushFilled(block, true);
                ++filled;
            } else {
                queue_->ReturnUnused(block, true);
            }
            return filled;
        default:
            // What was decoded into this block before the failure is dropped; blocks pushed
            // earlier stay queued and are still counted in the result.
            queue_->ReturnUnused(block);
            state_ = kFailed;
            return filled;
        }
    }
    return filled;
}

// Builds the stream and its task, attaches the queue to the source and posts the starting
// settings. Nothing is opened or decoded until the task is stepped.
std::unique_ptr<DecodingTask> CreateDecodingTask(BufferQueuePool& pool, const AudioAsset& asset,
                                                 const DecodedVoiceStart& start) {
    BufferQueue* queue = pool.Acquire();
    std::unique_ptr<CompressedAudioStream> stream =
        asset.streamedFromFile ? MakeVorbisFileStream(asset.streamPath)
                               : MakeVorbisMemoryStream(asset.streamData, asset.streamSize);
    // The task registers as a holder before the source is given the queue.
    auto task = std::make_unique<DecodingTask>(std::move(stream), queue, start.voiceId);
    vvalSourcePointer(start.source, AL_SOURCE_STREAM, queue);
    CheckMixerError("Setting source stream", __FILE__, "CreateDecodingTask", __LINE__);
    task->Post({DecoderMessage::kLoop, start.loop ? 1.0 : 0.0});
    // Posted before the loop's end, while that still equals the sound's length, so the start is
    // limited only by the sound itself. A loopEnd of 0 then keeps the end at the full length.
    task->Post({DecoderMessage::kLoopStart, start.loopStart});
    task->Post({DecoderMessage::kLoopEnd, start.loopEnd});
    // An offset of -1 stands for no explicit offset and selects the asset's own start position.
    task->Post({DecoderMessage::kPosition, start.offset == -1 ? asset.startPosition : start.offset});
    return task;
}
