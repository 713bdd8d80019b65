// The decoder pool: four worker threads, each stepping its decoding tasks
// once every 16 ms, or, unpaced, again at once after a pass that filled a
// block. The library's thread hands tasks over, sends them messages by
// voice id and collects the finished ones.
//
// A worker's new list, finished list and message queue are shared with the
// library's thread and touched under the worker lock; its active list
// changes only under that lock too, but only the worker thread steps the
// tasks in it. No thread holds two worker locks at once.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <utility>

#include "Libraries/Audio/VVALStream.h"

namespace {

using TaskList = std::list<std::unique_ptr<DecodingTask>>;

constexpr int64_t kPassNs = 16000000;

// The pool lock as the standard library's waits expect it.
struct LockAdapter {
    VVALLock& held;
    void lock() { held.Lock(); }
    void unlock() { held.Unlock(); }
};

bool HasVoice(const TaskList& list, int32_t voiceId) {
    for (const auto& task : list) {
        if (task->VoiceId() == voiceId) {
            return true;
        }
    }
    return false;
}

} // namespace

struct DecoderPool::Wait {
    VVALLock lock;
    // Paced, only Hurry signals it and the waits otherwise end by time.
    // Unpaced, Wake counts a wake-up (under the lock) and signals it too.
    std::condition_variable_any wake;
    uint64_t wakes = 0;
    uint64_t hurries = 0;
    std::atomic<Pacing> pacing{Pacing::Playback};
};

struct DecoderWorker {
    DecoderPool& pool;
    void* thread = nullptr;
    VVALLock lock;
    TaskList active;
    TaskList added;
    TaskList finished;
    std::deque<std::pair<int32_t, DecoderMessage>> messages;

    explicit DecoderWorker(DecoderPool& owner) : pool(owner) {}

    static void Loop(void* user) {
        auto* self = static_cast<DecoderWorker*>(user);
        const VVALThreadHooks& threads = VVAL_Thread();
        DecoderPool::Wait& wait = *self->pool.wait_;
        LockAdapter adapter{wait.lock};
        while (!threads.shouldStop(self->thread)) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::nanoseconds(kPassNs);
            // A wake-up after this point is not lost: it changes the count.
            adapter.lock();
            const uint64_t seen = wait.wakes;
            const uint64_t hurried = wait.hurries;
            adapter.unlock();
            const bool filled = self->Pass() > 0;
            const bool unpaced = wait.pacing.load(std::memory_order_relaxed) == DecoderPool::Pacing::Unpaced;
            if (unpaced && filled) {
                continue;
            }
            adapter.lock();
            while (!threads.shouldStop(self->thread) && std::chrono::steady_clock::now() < deadline &&
                   !(unpaced && wait.wakes != seen) && wait.hurries == hurried) {
                wait.wake.wait_until(adapter, deadline);
            }
            adapter.unlock();
        }
    }

    // The blocks the pass filled.
    int32_t Pass() {
        int32_t filled = 0;
        {
            VVALGuard guard(lock);
            active.splice(active.end(), added);
            for (auto& [voiceId, message] : messages) {
                for (auto& task : active) {
                    if (task->VoiceId() == voiceId) {
                        task->Post(message);
                        break;
                    }
                }
            }
            messages.clear();
        }
        for (auto it = active.begin(); it != active.end();) {
            DecodingTask& task = **it;
            filled += task.Step();
            auto next = std::next(it);
            if (task.GetState() == DecodingTask::kFinished || task.GetState() == DecodingTask::kFailed) {
                VVALGuard guard(lock);
                finished.splice(finished.end(), active, it);
            }
            it = next;
        }
        return filled;
    }

    size_t TaskCount() {
        VVALGuard guard(lock);
        return active.size() + added.size();
    }
};

DecoderPool::DecoderPool() : wait_(std::make_unique<Wait>()) {
    StartWorkers();
}

DecoderPool::~DecoderPool() {
    StopWorkers();
}

void DecoderPool::SetPacing(Pacing pacing) {
    wait_->pacing.store(pacing, std::memory_order_relaxed);
    Wake();
}

void DecoderPool::Signal(uint64_t Wait::*count) {
    LockAdapter adapter{wait_->lock};
    adapter.lock();
    ++(wait_.get()->*count);
    adapter.unlock();
    wait_->wake.notify_all();
}

void DecoderPool::Wake() {
    Signal(&Wait::wakes);
}

void DecoderPool::Hurry() {
    Signal(&Wait::hurries);
}

void DecoderPool::StartWorkers() {
    while (workers_.size() < static_cast<size_t>(kWorkers)) {
        workers_.push_back(std::make_unique<DecoderWorker>(*this));
        DecoderWorker* worker = workers_.back().get();
        VVAL_Thread().create(&worker->thread, DecoderWorker::Loop, worker);
    }
}

void DecoderPool::StopWorkers() {
    for (auto& worker : workers_) {
        // The thread is joined first, so the tasks below are no thread's.
        VVAL_Thread().stop(worker->thread);
        worker->thread = nullptr;
        worker->messages.clear();
        worker->finished.clear();
        worker->added.clear();
        worker->active.clear();
    }
    workers_.clear();
}

void DecoderPool::AddTask(std::unique_ptr<DecodingTask> task) {
    if (workers_.empty()) {
        return;
    }
    DecoderWorker* chosen = nullptr;
    size_t fewest = 0;
    for (auto& worker : workers_) {
        const size_t count = worker->TaskCount();
        if (chosen == nullptr || count < fewest) {
            chosen = worker.get();
            fewest = count;
        }
    }
    VVALGuard guard(chosen->lock);
    chosen->added.push_back(std::move(task));
}

void DecoderPool::PostMessage(int32_t voiceId, const DecoderMessage& message) {
    for (auto& worker : workers_) {
        VVALGuard guard(worker->lock);
        if (HasVoice(worker->active, voiceId) || HasVoice(worker->added, voiceId)) {
            worker->messages.emplace_back(voiceId, message);
            return;
        }
        if (HasVoice(worker->finished, voiceId)) {
            VVAL_Log(
                3,
                "Warning: Message for sound with id %d was rejected as it has finished and is waiting to "
                "deinitialise\n",
                voiceId);
            return;
        }
    }
    VVAL_Log(2, "Error: Could not find decoding task for sound with id %d\n", voiceId);
}

void DecoderPool::CollectFinished(std::vector<std::unique_ptr<DecodingTask>>& out) {
    for (auto& worker : workers_) {
        VVALGuard guard(worker->lock);
        for (auto& task : worker->finished) {
            out.push_back(std::move(task));
        }
        worker->finished.clear();
    }
}

int32_t DecoderPool::WorkerOf(int32_t voiceId) {
    for (size_t i = 0; i < workers_.size(); ++i) {
        DecoderWorker& worker = *workers_[i];
        VVALGuard guard(worker.lock);
        if (HasVoice(worker.active, voiceId) || HasVoice(worker.added, voiceId) ||
            HasVoice(worker.finished, voiceId)) {
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

int32_t DecoderPool::FinishedCount() {
    size_t n = 0;
    for (auto& worker : workers_) {
        VVALGuard guard(worker->lock);
        n += worker->finished.size();
    }
    return static_cast<int32_t>(n);
}
