// Stream blocks, the buffer queues that carry them from a decoder thread to
// the mixing thread, and the pool of queues.
//
// Lock order: the mixing thread holds the context lock when it takes a queue
// lock or, through a stopping source's release, the pool lock; so no code
// here calls the mixing context while it holds a queue or the pool lock
// (queues are made and destroyed with the pool lock released).
#include <utility>

#include "Libraries/Audio/VVALStream.h"

void StreamBuffer::Init(uint8_t* data, uint64_t capacity, int32_t bufferId) {
    data_ = data;
    capacity_ = capacity;
    used_ = 0;
    markers_.clear();
    // A block gets a marker at its start and one per loop jump: room for a
    // few keeps adding them free of allocation.
    markers_.reserve(8);
    bufferId_ = bufferId;
    frequency_ = 0;
    format_ = -1;
}

// The sample memory itself is not copied. Afterwards both blocks point at the same bytes and the
// other one keeps its used count, so only the block moved into should go on being filled or read.
void StreamBuffer::MoveFrom(StreamBuffer& other) {
    data_ = other.data_;
    capacity_ = other.capacity_;
    used_ = other.used_;
    markers_ = std::move(other.markers_);
    // The standard leaves a moved-from vector valid but with unspecified contents, so this clear
    // is what makes the other block's list certain to be empty.
    other.markers_.clear();
    bufferId_ = other.bufferId_;
    frequency_ = other.frequency_;
    format_ = other.format_;
}

void StreamBuffer::AddMarker(uint64_t byteOffset, uint64_t frame) {
    markers_.push_back(StreamMarker{byteOffset, frame});
}

void StreamBuffer::Reset() {
    used_ = 0;
    markers_.clear();
}

void StreamBuffer::SetFormat(int32_t frequency, int32_t channels, int32_t bytesPerSample) {
    frequency_ = frequency;
    format_ = FormatFromLayout(channels, bytesPerSample);
    if (format_ == -1) {
        VVAL_Log(2, "Error: Failed to set buffer format\n");
    }
}

// The free slot is derived from head and count: with head 1 and count 1 the block lands in slot (1
// + 1) % 2 = 0. A push onto a full ring changes nothing.
void BufferQueue::Fifo::Push(StreamBuffer* block) {
    if (count < 2) {
        items[(head + count) % 2] = block;
        ++count;
    }
}

StreamBuffer* BufferQueue::Fifo::Pop() {
    if (count == 0) {
        return nullptr;
    }
    StreamBuffer* block = items[head];
    head = (head + 1) % 2;
    --count;
    return block;
}

// Both blocks share one allocation of 32,768 bytes, the second starting at byte 16,384. When the
// allocation fails each block gets a capacity of 0, so GetFreeBytes reports no room. A new queue
// has no holders yet.
BufferQueue::BufferQueue(BufferQueuePool& pool)
    : pool_(pool), memory_(static_cast<uint8_t*>(VVAL_Alloc(2 * kBufferBytes))) {
    int32_t names[2] = {0, 0};
    vvalGenBuffers(2, names);
    CheckMixerError("Generating buffers", __FILE__, "BufferQueue", __LINE__);
    for (int32_t i = 0; i < 2; ++i) {
        blocks_[i].Init(memory_ != nullptr ? memory_ + i * kBufferBytes : nullptr,
                        memory_ != nullptr ? kBufferBytes : 0, names[i]);
        free_.Push(&blocks_[i]);
    }
}

BufferQueue::~BufferQueue() {
    const int32_t names[2] = {blocks_[0].GetBufferId(), blocks_[1].GetBufferId()};
    // The mixer buffers can still refer to samples in memory_, so their names are deleted before
    // the memory is freed.
    vvalDeleteBuffers(2, names);
    CheckMixerError("Deleting buffers", __FILE__, "~BufferQueue", __LINE__);
    VVAL_Free(memory_);
}

void BufferQueue::AddHolder() {
    holders_.fetch_add(1, std::memory_order_acq_rel);
}

void BufferQueue::ReleaseHolder() {
    // fetch_sub returns the count before the subtraction, so 1 means this call let go last. The
    // reset comes before MakeAvailable because another thread can acquire the queue as soon as it
    // is in the pool's list.
    if (holders_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        Reset();
        pool_.MakeAvailable(this);
    }
}

void BufferQueue::Reset() {
    flush_ = accepted_ = 0;
    ended_ = false;
    takenIn_[0] = takenIn_[1] = 0;
    free_.Clear();
    filled_.Clear();
    for (StreamBuffer& block : blocks_) {
        block.Reset();
        free_.Push(&block);
    }
    holders_.store(0, std::memory_order_release);
}

StreamBuffer* BufferQueue::TakeFree() {
    VVALGuard guard(lock_);
    if (Holders() < 2 || accepted_ != flush_) {
        return nullptr;
    }
    StreamBuffer* block = free_.Pop();
    if (block != nullptr) {
        // The pointer difference gives the block's index, 0 or 1. Noting the flush here is what
        // lets PushFilled recognise a block that was decoded for an older position.
        takenIn_[block - blocks_] = flush_;
    }
    return block;
}

void BufferQueue::PushFilled(StreamBuffer* block, bool last) {
    VVALGuard guard(lock_);
    if (Holders() > 1 && takenIn_[block - blocks_] == flush_) {
        filled_.Push(block);
        ended_ = last;
    } else {
        block->Reset();
        free_.Push(block);
    }
}

void BufferQueue::ReturnUnused(StreamBuffer* block, bool last) {
    block->Reset();
    VVALGuard guard(lock_);
    // An end found at a position a flush has since left behind is not the
    // end of what the source now waits for.
    if (last && takenIn_[block - blocks_] == flush_) {
        ended_ = true;
    }
    free_.Push(block);
}

void BufferQueue::MarkEnded() {
    VVALGuard guard(lock_);
    if (accepted_ == flush_) {
        ended_ = true;
    }
}

bool BufferQueue::Drained() {
    VVALGuard guard(lock_);
    return filled_.count == 0 && (ended_ || Holders() < 2);
}

uint32_t BufferQueue::Flush() {
    VVALGuard guard(lock_);
    while (StreamBuffer* block = filled_.Pop()) {
        block->Reset();
        free_.Push(block);
    }
    flush_ = flush_ == UINT32_MAX ? 1 : flush_ + 1;
    ended_ = false;
    return flush_;
}

void BufferQueue::Accept(uint32_t flush) {
    VVALGuard guard(lock_);
    // Only the newest flush counts: an older seek still on its way does not
    // let blocks of its position through.
    if (flush == flush_) {
        accepted_ = flush;
    }
}

StreamBuffer* BufferQueue::TakeFilled() {
    VVALGuard guard(lock_);
    return filled_.Pop();
}

// The caller must have got the block from TakeFilled: the search goes by name alone and does not
// look at which list the block is in.
void BufferQueue::Recycle(int32_t bufferId) {
    VVALGuard guard(lock_);
    for (StreamBuffer& block : blocks_) {
        if (block.GetBufferId() == bufferId) {
            block.Reset();
            free_.Push(&block);
            return;
        }
    }
}

int32_t BufferQueue::FreeCount() {
    VVALGuard guard(lock_);
    return free_.count;
}

int32_t BufferQueue::FilledCount() {
    VVALGuard guard(lock_);
    return filled_.count;
}

BufferQueuePool::BufferQueuePool(int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        all_.push_back(std::make_unique<BufferQueue>(*this));
        available_.push_back(all_.back().get());
    }
}

BufferQueuePool::~BufferQueuePool() {
    all_.clear();
}

BufferQueue* BufferQueuePool::Acquire() {
    {
        VVALGuard guard(lock_);
        if (!available_.empty()) {
            BufferQueue* queue = available_.front();
            available_.pop_front();
            return queue;
        }
    }
    // Built after the guard's scope has ended, because the constructor calls the mixer. The new
    // queue is not listed as available; it gets there when its last holder releases it.
    auto made = std::make_unique<BufferQueue>(*this);
    BufferQueue* queue = made.get();
    VVALGuard guard(lock_);
    all_.push_back(std::move(made));
    return queue;
}

void BufferQueuePool::Resize(int32_t n) {
    const size_t target = n > 0 ? static_cast<size_t>(n) : 0;
    std::vector<std::unique_ptr<BufferQueue>> removed;
    size_t have = 0;
    {
        VVALGuard guard(lock_);
        // A queue someone still holds is neither destroyed nor listed: it
        // comes back to the available list when its last holder lets go.
        for (size_t i = all_.size(); i > 0 && all_.size() > target; --i) {
            if (all_[i - 1]->Holders() == 0) {
                removed.push_back(std::move(all_[i - 1]));
                all_.erase(all_.begin() + static_cast<std::ptrdiff_t>(i - 1));
            }
        }
        have = all_.size();
    }
    removed.clear();
    std::vector<std::unique_ptr<BufferQueue>> added;
    for (; have + added.size() < target;) {
        added.push_back(std::make_unique<BufferQueue>(*this));
    }
    VVALGuard guard(lock_);
    for (auto& queue : added) {
        all_.push_back(std::move(queue));
    }
    available_.clear();
    for (auto& queue : all_) {
        if (queue->Holders() == 0) {
            available_.push_back(queue.get());
        }
    }
}

void BufferQueuePool::MakeAvailable(BufferQueue* queue) {
    VVALGuard guard(lock_);
    available_.push_back(queue);
}

int32_t BufferQueuePool::Size() {
    VVALGuard guard(lock_);
    return static_cast<int32_t>(all_.size());
}

int32_t BufferQueuePool::AvailableCount() {
    VVALGuard guard(lock_);
    return static_cast<int32_t>(available_.size());
}

BufferQueue* BufferQueuePool::At(int32_t index) {
    VVALGuard guard(lock_);
    return index >= 0 && static_cast<size_t>(index) < all_.size() ? all_[static_cast<size_t>(index)].get()
                                                                  : nullptr;
}
