// The end-of-playback queue: one record per started voice, marked when its
// source ends (mixing thread) or is stopped (main thread), delivered in the
// order the ends happened.
//
// Invariant: a source never has more marks in pending than records, and its
// marks refer to its first records. A record remembers the playback of its
// source (the serial) so an end logged for an earlier playback never marks
// the record of a voice restarted on the same source.
#include <algorithm>

#include "Libraries/Audio/VVALInternal.h"

size_t PlaybackEndQueue::CountMarks(int32_t sourceName) const {
    return static_cast<size_t>(std::count(pending_.begin(), pending_.end(), sourceName));
}

void PlaybackEndQueue::Register(int32_t sourceName, uint32_t serial, int32_t voiceId, int32_t assetId) {
    VVALGuard guard(lock_);
    records_[sourceName].push_back(Record{{voiceId, assetId, 0}, serial});
}

void PlaybackEndQueue::MarkStopped(int32_t sourceName) {
    VVALGuard guard(lock_);
    auto& list = records_[sourceName];
    if (CountMarks(sourceName) < list.size()) {
        list.back().record.stopped = 1;
        pending_.push_back(sourceName);
    }
}

void PlaybackEndQueue::MarkEnded(std::vector<StoppedSource>& ended) {
    VVALGuard guard(lock_);
    for (const StoppedSource& end : ended) {
        auto& list = records_[end.id];
        const size_t marks = CountMarks(end.id);
        if (marks < list.size() && list[marks].serial == end.serial) {
            pending_.push_back(end.id);
        }
    }
    ended.clear();
}

void PlaybackEndQueue::Drain() {
    VVALGuard guard(lock_);
    while (!pending_.empty()) {
        const int32_t name = pending_.front();
        pending_.pop_front();
        auto& list = records_[name];
        if (!list.empty()) {
            output_.push_back(list.front().record);
            list.pop_front();
        }
    }
}

void PlaybackEndQueue::FlushAll() {
    VVALGuard guard(lock_);
    for (auto& [name, list] : records_) {
        for (Record& r : list) {
            r.record.stopped = 1;
            output_.push_back(r.record);
        }
    }
    records_.clear();
    pending_.clear();
}

bool PlaybackEndQueue::Pop(VVALPlaybackEndRecord& out) {
    if (output_.empty()) {
        return false;
    }
    out = output_.front();
    output_.pop_front();
    return true;
}
