// Decoded sounds: the blocks of PCM a decoder hands to a streaming source,
// the two-buffer queues between one decoder and one source with their pool,
// the Ogg Vorbis streams, the decoding task that ties a stream to a voice,
// and the pool of decoder threads that runs the tasks. Only src/Libraries/Audio
// includes it (and its tests).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "Libraries/Audio/VVALInternal.h"

// ---- Stream blocks (VVALStreamQueue.cpp) ------------------------------------

// A block of decoded PCM over memory it does not own. One thread uses it at
// a time, as its queue hands it over.
class StreamBuffer {
public:
    void Init(uint8_t* data, uint64_t capacity, int32_t bufferId);
    // Takes every field of the other block; the other keeps no markers.
    void MoveFrom(StreamBuffer& other);
    uint8_t* GetData() const { return data_; }
    int32_t GetFormat() const { return format_; }
    int32_t GetBufferId() const { return bufferId_; }
    int32_t GetFrequency() const { return frequency_; }
    uint64_t GetCapacity() const { return capacity_; }
    uint64_t GetUsedBytes() const { return used_; }
    uint64_t GetFreeBytes() const { return capacity_ - used_; }
    uint8_t* GetWritePointer() const { return data_ + used_; }
    const std::vector<StreamMarker>& GetMarkers() const { return markers_; }
    void AddMarker(uint64_t byteOffset, uint64_t frame);
    void CommitBytes(uint64_t n) { used_ += n; }
    // No bytes and no markers; the format stays.
    void Reset();
    // Stores the frequency and the format of the layout; an unsupported
    // layout leaves the format -1 and logs an error.
    void SetFormat(int32_t frequency, int32_t channels, int32_t bytesPerSample);

private:
    uint8_t* data_ = nullptr;
    uint64_t capacity_ = 0;
    uint64_t used_ = 0;
    std::vector<StreamMarker> markers_;
    int32_t bufferId_ = 0;
    int32_t frequency_ = 0;
    int32_t format_ = -1;
};

// Uploads the block's used bytes into its mixer buffer (the samples are not
// copied); the buffer then reports the block's markers.
void vvalBufferDataFromStream(const StreamBuffer& block);

// ---- Buffer queues (VVALStreamQueue.cpp) ------------------------------------

class BufferQueuePool;

// The hand-over point between one decoding task (decoder thread) and one
// streaming source (mixing thread): two blocks of 16,384 bytes that move
// between a free list and a filled list. The task and the source each hold
// the queue; once both let go it goes back to its pool.
class BufferQueue {
public:
    static constexpr uint64_t kBufferBytes = 16384;

    explicit BufferQueue(BufferQueuePool& pool);
    ~BufferQueue();
    BufferQueue(const BufferQueue&) = delete;
    BufferQueue& operator=(const BufferQueue&) = delete;

    void AddHolder();
    // The last holder's release resets the queue and returns it to the pool.
    void ReleaseHolder();
    int64_t Holders() const { return holders_.load(std::memory_order_acquire); }

    // Decoder side: none while fewer than two hold the queue, and none after
    // a flush until the decoder has accepted it.
    StreamBuffer* TakeFree();
    // With one holder left, or when the block was taken before the last
    // flush, the block goes back to the free list, emptied. last: the stream
    // ended with this block (a filled one, or an unused one when the stream
    // ended on the block before); any other filled block clears the mark,
    // as a stream revived by a loop or a seek decodes again.
    void PushFilled(StreamBuffer* block, bool last = false);
    void ReturnUnused(StreamBuffer* block, bool last = false);

    // Decoder side: the stream is at its end with nothing more to decode
    // (a seek that left it there); ignored until the last flush is accepted.
    void MarkEnded();

    // Mixing side: nothing more will come, as the stream ended and every
    // block it filled has been taken, or the decoder let go of the queue.
    // A queue that is empty but not drained is an underrun: the source
    // waits for the decoder.
    bool Drained();

    // A seek: every filled block goes back to the free list, and blocks the
    // decoder holds from before are dropped when it hands them in. Returns
    // the flush's number (never 0); TakeFree gives nothing until the decoder
    // has moved to the new position and accepted that number. The mixing
    // side hands back the blocks its source held (Recycle) under the same
    // context lock.
    uint32_t Flush();
    // Decoder side: the decoder reads from the position the flush asked for.
    void Accept(uint32_t flush);

    // Mixing side.
    StreamBuffer* TakeFilled();
    // The block with that mixer buffer name goes back to the free list,
    // emptied; an unknown name changes nothing.
    void Recycle(int32_t bufferId);

    // For inspection: the lists' lengths and the blocks themselves.
    int32_t FreeCount();
    int32_t FilledCount();
    StreamBuffer& Block(int32_t index) { return blocks_[index]; }

private:
    // A first-in-first-out list of at most the queue's two blocks: a fixed
    // ring, so that moving blocks never allocates while sounds play.
    struct Fifo {
        StreamBuffer* items[2] = {};
        int32_t head = 0;
        int32_t count = 0;
        void Push(StreamBuffer* block);
        StreamBuffer* Pop();
        void Clear() { head = count = 0; }
    };
    void Reset();

    BufferQueuePool& pool_;
    uint8_t* memory_ = nullptr;
    Fifo free_;
    Fifo filled_;
    StreamBuffer blocks_[2];
    // The last flush, the last one the decoder accepted, and the flush each
    // block was taken under (by block).
    uint32_t flush_ = 0;
    uint32_t accepted_ = 0;
    uint32_t takenIn_[2] = {};
    // The decoder reached the end of the stream at the position of the
    // current flush.
    bool ended_ = false;
    VVALLock lock_;
    std::atomic<int64_t> holders_{0};
};

// Every queue of the library: those nobody holds wait in the available list.
class BufferQueuePool {
public:
    explicit BufferQueuePool(int32_t count);
    ~BufferQueuePool();
    BufferQueuePool(const BufferQueuePool&) = delete;
    BufferQueuePool& operator=(const BufferQueuePool&) = delete;

    // The oldest available queue, or a new one (which stays in the pool).
    BufferQueue* Acquire();
    // While no decoder thread runs and no source plays: makes queues, or
    // destroys those nobody holds from the end, until there are n (more when
    // held queues are left), then every queue nobody holds is available. A
    // held queue becomes available when its last holder lets go.
    void Resize(int32_t n);
    // Called by a queue whose last holder let go.
    void MakeAvailable(BufferQueue* queue);

    int32_t Size();
    int32_t AvailableCount();
    BufferQueue* At(int32_t index);

private:
    VVALLock lock_;
    std::deque<BufferQueue*> available_;
    std::vector<std::unique_ptr<BufferQueue>> all_;
};

// ---- Compressed streams (VVALOgg.cpp) ---------------------------------------

struct DecoderInfo {
    double duration = -1.0;
    int32_t sampleRate = 0;
    int32_t channels = 0;
};

// A decoder over compressed audio: opened, then decoded block by block into
// StreamBuffers of 16-bit samples, with a loop and seeking in sample frames.
// Used by one thread at a time.
class CompressedAudioStream {
public:
    enum State : int32_t { kClosed = 0, kOpening = 1, kDecoding = 2, kFinished = 3, kFailed = 4 };

    virtual ~CompressedAudioStream() = default;
    virtual void Open() = 0;
    virtual void Close() = 0;
    virtual void SetError(const std::string& text) = 0;
    virtual void Decode(StreamBuffer& block) = 0;
    virtual void Seek(double seconds) = 0;

    int32_t GetState() const { return state_; }
    bool IsActive() const { return state_ == kDecoding || state_ == kFinished; }
    void SetLoop(bool loop);
    void SetLoopStart(double seconds);
    void SetLoopEnd(double seconds);
    bool IsInLoop() const { return loopStart_ <= decoded_ && decoded_ < loopEnd_; }

    const DecoderInfo& Info() const { return info_; }
    const std::string& ErrorText() const { return error_; }
    int64_t PcmLength() const { return pcmLength_; }
    int64_t EncodedLength() const { return encodedLength_; }
    int64_t DecodedPosition() const { return decoded_; }
    int64_t LoopStart() const { return loopStart_; }
    int64_t LoopEnd() const { return loopEnd_; }

protected:
    // A finished stream decodes again when there is data left to reach.
    void Revive();

    int64_t encodedLength_ = 0;
    int64_t pcmLength_ = 0;
    int64_t decoded_ = 0;
    int64_t loopStart_ = 0;
    int64_t loopEnd_ = 0;
    bool loop_ = false;
    DecoderInfo info_;
    int32_t state_ = kClosed;
    std::string error_;
};

// Ogg Vorbis streams, over memory (the asset's bytes, not copied) or over a
// file opened through the filesystem hooks.
std::unique_ptr<CompressedAudioStream> MakeVorbisMemoryStream(const uint8_t* data, int64_t size);
std::unique_ptr<CompressedAudioStream> MakeVorbisFileStream(const std::string& path);

// The text the decoder library's return code stands for.
const char* VorbisErrorText(int code);

// Reads the duration, rate and channels of a streamed asset's file into the
// asset; failures are logged.
void ReadStreamedAssetInfo(AudioAsset& asset);

// Decodes a whole compressed asset into one block whose memory comes from
// the allocator hook (the caller owns the block and its memory); null when
// it cannot be decoded, with the reason logged.
std::unique_ptr<StreamBuffer> DecodeWholeStream(const uint8_t* data, int64_t size);

// Makes a mixer buffer of the asset's stream data decoded at once ("Decoding
// <name>..."); 0 when it cannot be decoded. The buffer does not own the
// samples until the caller says so.
int32_t DecodeMemoryStream(AudioAsset& asset);

// ---- Decoding tasks (VVALOgg.cpp) -------------------------------------------

struct DecoderMessage {
    enum Type : int32_t { kLoop = 0, kLoopStart = 1, kLoopEnd = 2, kPosition = 3, kStop = 4 };
    int32_t type = kStop;
    // The loop flag (kLoop) or seconds (the others).
    double value = 0;
    // kPosition after a flush of the task's queue: the flush's number, which
    // the task accepts once it has moved there (0 for none).
    uint32_t flush = 0;
};

// One playing decoded voice's decoder: its stream, the queue it fills for
// the voice's source and the changes the voice sent. Stepped by one decoder
// thread; made and destroyed on the library's thread.
class DecodingTask {
public:
    enum State : int32_t { kNew = 0, kOpening = 1, kRunning = 2, kFinished = 3, kFailed = 4 };

    // Takes a hold on the queue.
    DecodingTask(std::unique_ptr<CompressedAudioStream> stream, BufferQueue* queue, int32_t voiceId);
    // Releases the hold; closes a stream that is still active.
    ~DecodingTask();
    DecodingTask(const DecodingTask&) = delete;
    DecodingTask& operator=(const DecodingTask&) = delete;

    void Post(const DecoderMessage& message) { messages_.push_back(message); }
    // Opens a new task, promotes an opened one and runs a running one, as
    // far as its state allows in one step. Returns the blocks it filled.
    int32_t Step();

    int32_t GetState() const { return state_; }
    int32_t VoiceId() const { return voiceId_; }
    BufferQueue* Queue() const { return queue_; }
    CompressedAudioStream& Stream() { return *stream_; }

private:
    int32_t Run();
    void Apply(const DecoderMessage& message);

    std::unique_ptr<CompressedAudioStream> stream_;
    BufferQueue* queue_;
    int32_t state_ = kNew;
    std::deque<DecoderMessage> messages_;
    int32_t voiceId_;
};

// What a decoded voice hands over when it starts.
struct DecodedVoiceStart {
    int32_t voiceId = 0;
    int32_t source = 0;
    bool loop = false;
    double loopStart = 0;
    double loopEnd = 0;
    // Seconds; -1 starts at the asset's start position.
    double offset = -1;
};

// Makes the task of a decoded voice: a queue from the pool, held by the task
// and given to the voice's source, a file or memory stream of the asset, and
// the voice's loop and position as the first four messages.
std::unique_ptr<DecodingTask> CreateDecodingTask(BufferQueuePool& pool, const AudioAsset& asset,
                                                 const DecodedVoiceStart& start);

// ---- Decoder pool (VVALDecoderPool.cpp) -------------------------------------

struct DecoderWorker;

// Four decoder threads; each steps its tasks every 16 ms. Tasks, messages
// and collection come from the library's thread.
class DecoderPool {
public:
    static constexpr int32_t kWorkers = 4;

    // Playback (the default): a worker steps its tasks once every 16 ms, so
    // a task fills at most its queue's two blocks a pass, as far ahead of a
    // playing source as it needs. Unpaced: after a pass that filled a block
    // a worker passes again at once, and otherwise waits for Wake or the
    // next 16 ms; for consumers that take the blocks as fast as they come
    // (decoding ahead of playback, rendering offline).
    enum class Pacing { Playback, Unpaced };
    // Any thread; the workers follow it from their next pass.
    void SetPacing(Pacing pacing);
    // Cuts an unpaced worker's wait short (a consumer gave blocks back).
    void Wake();
    // Cuts every worker's wait short, paced or not: a voice's queue was
    // flushed by a seek and its source waits for the new position.
    void Hurry();

    DecoderPool();
    ~DecoderPool();
    DecoderPool(const DecoderPool&) = delete;
    DecoderPool& operator=(const DecoderPool&) = delete;

    // To the worker with the fewest tasks (the first of equals).
    void AddTask(std::unique_ptr<DecodingTask> task);
    // Queues the message for the voice's task's next pass; a task that has
    // finished or none at all is reported instead.
    void PostMessage(int32_t voiceId, const DecoderMessage& message);
    // Moves every finished task out, worker by worker.
    void CollectFinished(std::vector<std::unique_ptr<DecodingTask>>& out);
    // Stops and joins every worker, destroying the tasks they held.
    void StopWorkers();
    void StartWorkers();

    int32_t WorkerCount() const { return static_cast<int32_t>(workers_.size()); }
    // The worker (0 to 3) holding the voice's task in any list, or -1.
    int32_t WorkerOf(int32_t voiceId);
    // Tasks that have ended and wait for collection.
    int32_t FinishedCount();

private:
    friend struct DecoderWorker;
    struct Wait;
    // Counts one more of the wait's wake-ups (under its lock) and signals it.
    void Signal(uint64_t Wait::*count);
    std::unique_ptr<Wait> wait_;
    std::vector<std::unique_ptr<DecoderWorker>> workers_;
};
