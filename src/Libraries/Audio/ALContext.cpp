// The mixing context: the listener values, every source and every sample
// buffer, and the flat vval* operations the library calls on them.
//
// Every operation takes the context lock for its whole run (the mixing
// thread renders under the same lock) and does nothing without a current
// context. Errors never throw: a failing operation records one code in the
// process-wide error slot, which vvalGetError reads and clears.
//
// Invariants: a source is in the playing set exactly when its playingIndex
// is its place there; a deleted source leaves the playing set, so the mixer
// never renders or advances a record after it was deleted; every entry into
// AL_STOPPED goes through ALContext::StopSource.
#include <algorithm>
#include <atomic>
#include <cmath>

#include "Libraries/Audio/VVALStream.h"

namespace {

// One slot serves the whole process, and each store overwrites the last. After two failures in a
// row only the second code can be read, and a later success does not clear it.
std::atomic<int32_t> g_error{AL_NO_ERROR};
std::atomic<ALContext*> g_current{nullptr};

bool InRange(float v, float lo, float hi) {
    return v >= lo && v <= hi; // NaN fails every range
}

// Runs body(context) under the current context's lock.
template <typename Body>
void WithContext(Body body) {
    // The pointer is read once, so the null test, the lock and the body all see the same context
    // even if another thread switches it meanwhile.
    ALContext* context = g_current.load(std::memory_order_acquire);
    if (context == nullptr) {
        return;
    }
    // Bodies may call other vval* functions, which come through here again on the same thread.
    // vvalGetSourcei and vvalBufferDataFromStream are reached that way, so the lock has to allow
    // re-entry by its owner.
    VVALGuard guard(context->lock);
    body(*context);
}

// The getters' frame: under the context's lock, the body reads the source
// once the out pointer and the source id are good; otherwise the error the
// getters set (a null pointer, then an unknown name).
template <typename T, typename Body>
void WithSourceOut(int32_t id, T* value, Body body) {
    // After either error *value keeps what the caller put there, and the same holds when there is
    // no current context. Callers that need a defined result set it beforehand.
    WithContext([&](ALContext& c) {
        if (value == nullptr) {
            vvalSetError(AL_INVALID_VALUE);
            return;
        }
        ALSource* s = c.FindSource(id);
        if (s == nullptr) {
            vvalSetError(AL_INVALID_NAME);
            return;
        }
        body(s);
    });
}

// Seconds played: a block filled from a stream counts from the stream frame
// of the last marker at or before the position (its start or a loop jump).
double SecOffset(const ALSource& s) {
    const ALBuffer* b = s.current;
    // After a flush or an underrun there is no block to measure, so the remembered time is
    // reported until vvalSourceQueueBuffers supplies a block and resets flushedAt to -1.
    if (b == nullptr && s.flushedAt >= 0 &&
        (s.state == AL_PLAYING || s.state == AL_PAUSED || s.state == AL_PENDING)) {
        return s.flushedAt;
    }
    if (b == nullptr || s.state == AL_INITIAL || s.state == AL_STOPPED || s.state == AL_STOPPING ||
        b->frequency == 0) {
        return 0.0;
    }
    const double position = s.playPosition;
    // A static buffer, or a block without markers, starts at time zero, so its frame position is
    // the whole answer: frame 22050 at 44100 Hz gives 0.5 seconds.
    if (s.sourceType == AL_STATIC || b->markers == nullptr || b->markers->empty()) {
        return position / b->frequency;
    }
    const uint64_t frameBytes = static_cast<uint64_t>(FormatChannels(b->format)) *
                                static_cast<uint64_t>(FormatBytesPerSample(b->format));
    if (frameBytes == 0) {
        return position / b->frequency;
    }
    const StreamMarker* marker = &b->markers->front();
    // The last match wins, so the markers must be in rising byte order. Example with 4-byte frames
    // at 48000 Hz: the markers are byte 0 for stream frame 96000 and byte 8000 for stream frame 0.
    // At position 3000 the second one applies, since 8000 / 4 = 2000, and the result is (0 + 3000
    // - 2000) / 48000, about 0.021 seconds.
    for (const StreamMarker& m : *b->markers) {
        if (m.byteOffset / frameBytes <= s.playPosition) {
            marker = &m;
        }
    }
    const double markerFrame = static_cast<double>(marker->byteOffset / frameBytes);
    return (static_cast<double>(marker->frame) + position - markerFrame) / b->frequency;
}

// A fresh start only reaches AL_PENDING here. BufferNewData moves the source on to its
// pendingState once it has data, and with it any sync group. A source that is already playing or
// stopping is left alone.
void PlayOne(ALContext& context, ALSource& s) {
    // The listener mask is reset to the context default on each start and each resume, so a mask
    // of its own has to be set with vvalSourceListenerMask after the play call, not before it.
    auto start = [&] {
        s.listenerMask = context.defaultListenerMask;
        s.playStamp = static_cast<uint64_t>(VVAL_NowNs());
        s.firstMix = 1;
        s.framesMixed = 0;
    };
    switch (s.state) {
    case AL_INITIAL:
    case AL_STOPPED:
        s.state = AL_PENDING;
        s.pendingState = AL_PLAYING;
        // The serial counts fresh starts, not resumes. StopSource stores it beside the id, which
        // lets a reader of the stopped list tell an old play of a source from a newer one.
        ++s.serial;
        start();
        break;
    case AL_PAUSED:
        s.state = AL_PLAYING;
        start();
        context.JoinPlaying(&s);
        break;
    // The source is still waiting for data, so only the state it will take changes. This undoes a
    // pause made during the wait.
    case AL_PENDING:
        s.pendingState = AL_PLAYING;
        break;
    default:
        break;
    }
}

// Pausing a pending source leaves it pending and changes only its goal. It still waits for data
// and then becomes paused without entering the playing set.
void PauseOne(ALContext& context, ALSource& s) {
    context.LeavePlaying(&s);
    if (s.state == AL_PLAYING) {
        s.state = AL_PAUSED;
    } else if (s.state == AL_PENDING) {
        s.pendingState = AL_PAUSED;
    }
}

// An audible source is not cut off: it goes to AL_STOPPING with a target gain of 0 and stays in
// the playing set so that the mixer can still render it. A silent, paused or pending one has
// nothing to fade and stops here. In any other state *stoppedAtOnce is not written, so the
// caller's initial value stands.
void StopOne(ALContext& context, ALSource& s, uint8_t* stoppedAtOnce) {
    if (s.state == AL_PLAYING && s.currentGain != 0.0f) {
        s.state = AL_STOPPING;
        s.targetGain = 0.0f;
        *stoppedAtOnce = 0;
    } else if (s.state == AL_PLAYING || s.state == AL_PAUSED || s.state == AL_PENDING) {
        context.StopSource(&s);
        *stoppedAtOnce = 1;
    }
}

// The source lets go of the decoder queue it was given; every block it
// still holds goes back to that queue first.
void DetachStream(ALSource& s) {
    if (s.streamQueue == nullptr) {
        return;
    }
    // Marking every queued block as processed makes ReleaseProcessed empty the whole queue. It
    // must run while streamQueue is still set, because that is where the blocks are recycled to;
    // only then may the hold be dropped.
    s.processed = s.queued;
    ReleaseProcessed(s);
    s.streamQueue->ReleaseHolder();
    s.streamQueue = nullptr;
}

// Unlike StopOne this never fades, and it also ends a source that is already in AL_STOPPING.
// Leaving the playing set again inside StopSource does nothing, as playingIndex is then -1.
void ForceStopOne(ALContext& context, ALSource& s) {
    context.LeavePlaying(&s);
    if (s.state == AL_PLAYING || s.state == AL_PAUSED || s.state == AL_PENDING || s.state == AL_STOPPING) {
        context.StopSource(&s);
    } else {
        // Given a decoder queue but never played (a sync group whose start
        // failed part-way): the queue must not outlive its voice here, or
        // the pool would hand it out again while this source still reads it.
        DetachStream(s);
    }
}

} // namespace

// A source record is in either sources or freeList, never both, so each is deleted once. Sample
// memory is freed only for buffers handed over through vvalBufferOwnData; other data belongs to
// whoever supplied it.
ALContext::~ALContext() {
    for (ALSource* s : sources) {
        delete s;
    }
    for (ALSource* s : freeList) {
        delete s;
    }
    for (ALBuffer* b : buffers) {
        if (b->ownsData != 0) {
            VVAL_Free(const_cast<uint8_t*>(b->data));
        }
        delete b;
    }
}

ALSource* ALContext::FindSource(int32_t id) {
    if (id <= 0 || static_cast<size_t>(id) >= byId.size()) {
        return nullptr;
    }
    // byId keeps the record of a deleted source, since vvalGenSources can bring it back under the
    // same id. The live flag is what makes such an id unknown in the meantime.
    ALSource* s = byId[static_cast<size_t>(id)];
    return s != nullptr && s->live ? s : nullptr;
}

ALBuffer* ALContext::FindBuffer(int32_t id) {
    // Id 0 means no buffer, so it is answered without a search. Other ids are found by a linear
    // scan of the buffers.
    if (id == 0) {
        return nullptr;
    }
    for (ALBuffer* b : buffers) {
        if (b->id == id) {
            return b;
        }
    }
    return nullptr;
}

void ALContext::JoinPlaying(ALSource* source) {
    // The index doubles as the membership flag, so joining twice adds no second entry, which would
    // have the mixer meet the source twice.
    if (source->playingIndex < 0) {
        source->playingIndex = static_cast<int32_t>(playing.size());
        playing.push_back(source);
    }
}

void ALContext::LeavePlaying(ALSource* source) {
    const int32_t at = source->playingIndex;
    if (at < 0) {
        return;
    }
    // The last entry fills the gap, which avoids shifting the rest: removing A from A, B, C leaves
    // C, B. A loop over the set that removes the current entry must look at the same index again.
    ALSource* last = playing.back();
    playing[static_cast<size_t>(at)] = last;
    last->playingIndex = at;
    playing.pop_back();
    // This comes last because the source may itself be the last entry. In that case the line that
    // updates last->playingIndex has just written its old place back.
    source->playingIndex = -1;
}

namespace {

// Both ends of the link are cleared together. A pointer left in the leader's list would make
// BufferNewData wait for, or start, a source that no longer belongs to the group.
void LeaveLeader(ALSource& s) {
    if (s.syncLeader == nullptr) return;
    std::vector<ALSource*>& followers = s.syncLeader->followers;
    followers.erase(std::remove(followers.begin(), followers.end(), &s), followers.end());
    s.syncLeader = nullptr;
}

// A stopped or deleted source no longer holds back its leader's start, and
// its followers no longer wait for it.
void UnlinkSync(ALSource& s) {
    LeaveLeader(s);
    for (ALSource* follower : s.followers) {
        follower->syncLeader = nullptr;
    }
    s.followers.clear();
}

} // namespace

// This ends a play and returns the record to a state from which PlayOne can start it afresh.
// Stream, bus, sync links and source type last for one play only and have to be given again before
// the next one.
void ALContext::StopSource(ALSource* s) {
    // The type has to be tested before it is reset to AL_UNDETERMINED below. The blocks also have
    // to go back before DetachStream clears the queue pointer.
    if (s->sourceType == AL_STREAMING) {
        // Every queued block goes back to the decoder queue, which the
        // source then lets go of.
        s->processed = s->queued;
        ReleaseProcessed(*s);
    }
    DetachStream(*s);
    s->current = nullptr;
    s->flushedAt = -1.0;
    s->state = AL_STOPPED;
    s->pendingState = 0;
    s->playPosition = 0;
    s->fraction = 0;
    s->sourceType = AL_UNDETERMINED;
    s->bus = nullptr;
    UnlinkSync(*s);
    LeavePlaying(s);
    // The entry holds copies of the id and the serial, not a pointer, so it stays readable after
    // the source is deleted or played again.
    stopped.push_back(StoppedSource{s->id, s->serial});
}

ALContext* ALContext_Create(ALCdevice* device) {
    auto* context = new ALContext();
    context->device = device;
    return context;
}

// This does not touch the current-context pointer, so a context that is still current has to be
// replaced or cleared with ALContext_SetCurrent first.
void ALContext_Destroy(ALContext* context) {
    delete context;
}

void ALContext_SetCurrent(ALContext* context) {
    // The release store pairs with the acquire load in WithContext: a thread that sees the pointer
    // also sees the context fully built.
    g_current.store(context, std::memory_order_release);
}

ALContext* ALContext_GetCurrent() {
    return g_current.load(std::memory_order_acquire);
}

int32_t vvalGetError() {
    // Reading and clearing are one atomic step. With a separate load and store, an error recorded
    // between the two would be lost.
    return g_error.exchange(AL_NO_ERROR, std::memory_order_relaxed);
}

void vvalSetError(int32_t code) {
    g_error.store(code, std::memory_order_relaxed);
}

const char* vvalGetErrorString(int32_t code) {
    switch (code) {
    case AL_NO_ERROR:
        return "No error";
    case AL_INVALID_NAME:
        return "Invalid name";
    case AL_INVALID_ENUM:
        return "Invalid enum";
    case AL_INVALID_VALUE:
        return "Invalid value";
    case AL_INVALID_OPERATION:
        return "Invalid operation";
    case AL_OUT_OF_MEMORY:
        return "Out of memory";
    default:
        return "Unknown error";
    }
}

void vvalDistanceModel(int32_t model) {
    WithContext([&](ALContext& c) {
        // Apart from 0, the accepted models are one unbroken range of values, so a new model
        // outside that range needs its own test here. A rejected value leaves the current model in
        // force.
        if (model == 0 || (model >= AL_INVERSE_DISTANCE && model <= AL_FADE_TO_MAX_DISTANCE_EXPONENT)) {
            c.distanceModel = model;
        } else {
            vvalSetError(AL_INVALID_VALUE);
        }
    });
}

void vvalSetDefaultListenerMask(uint32_t mask) {
    // Sources that have already started keep their mask; PlayOne copies this value at their next
    // start or resume.
    WithContext([&](ALContext& c) { c.defaultListenerMask = mask; });
}

void vvalGenSources(int32_t count, int32_t* ids) {
    WithContext([&](ALContext& c) {
        for (int32_t i = 0; i < count; ++i) {
            ALSource* s = nullptr;
            // A deleted record is reused before a new one is made, and it brings its old id and
            // field values along. A caller that needs defaults must set them itself.
            if (!c.freeList.empty()) {
                s = c.freeList.front();
                c.freeList.erase(c.freeList.begin());
            } else {
                s = new ALSource();
                s->id = c.nextSourceId++;
                // Ids double as indexes into byId. They come from a rising counter, so growing the
                // table to id + 1 never cuts off an existing entry.
                c.byId.resize(static_cast<size_t>(s->id) + 1, nullptr);
                c.byId[static_cast<size_t>(s->id)] = s;
            }
            s->live = true;
            c.sources.push_back(s);
            ids[i] = s->id;
        }
    });
}

void vvalDeleteSources(int32_t count, const int32_t* ids) {
    WithContext([&](ALContext& c) {
        int32_t removed = 0;
        // The index moves on only when nothing was erased, because erasing slides the next source
        // into the same place. The removed count ends the walk early once as many sources are gone
        // as ids were given.
        for (size_t i = 0; i < c.sources.size() && removed < count;) {
            ALSource* s = c.sources[i];
            if (std::find(ids, ids + count, s->id) == ids + count) {
                ++i;
                continue;
            }
            c.sources.erase(c.sources.begin() + static_cast<std::ptrdiff_t>(i));
            // Deletion does not go through StopSource, so no entry is added to the stopped list.
            // Each tie to the playing set, the sync group and the stream has to be undone here
            // instead.
            c.LeavePlaying(s);
            UnlinkSync(*s);
            // A deleted record keeps its values, but not a decoder queue:
            // the pool may destroy or hand out the queue from now on.
            DetachStream(*s);
            s->live = false;
            // Freed records go to the front, where vvalGenSources takes from, so the id deleted
            // last is the first to be handed out again.
            c.freeList.insert(c.freeList.begin(), s);
            ++removed;
        }
    });
}

void vvalSourcef(int32_t id, int32_t parameter, float v) {
    WithContext([&](ALContext& c) {
        ALSource* s = c.FindSource(id);
        if (s == nullptr) {
            return;
        }
        // A value out of range sets the error and leaves the field as it was; nothing is clamped.
        auto set = [&](float& field, bool ok) {
            if (ok) {
                field = v;
            } else {
                vvalSetError(AL_INVALID_VALUE);
            }
        };
        // This is the largest finite float. As an upper bound it also turns away infinity, while
        // NaN already fails in InRange.
        const float kMax = 3.402823466e38f;
        switch (parameter) {
        case AL_CONE_INNER_ANGLE:
            set(s->coneInner, InRange(v, 0, 360));
            break;
        case AL_CONE_OUTER_ANGLE:
            set(s->coneOuter, InRange(v, 0, 360));
            break;
        case AL_PITCH:
            set(s->pitch, InRange(v, 0, kMax));
            break;
        case AL_GAIN:
            if (!InRange(v, 0, kMax)) {
                vvalSetError(AL_INVALID_VALUE);
            } else if (s->state != AL_STOPPING) {
                s->targetGain = v;
            }
            break;
        case AL_MIN_GAIN:
            set(s->minGain, InRange(v, 0, 1));
            break;
        case AL_MAX_GAIN:
            set(s->maxGain, InRange(v, 0, 1));
            break;
        case AL_REFERENCE_DISTANCE:
            set(s->referenceDistance, InRange(v, 0, kMax));
            break;
        case AL_ROLLOFF_FACTOR:
            set(s->rolloff, InRange(v, 0, kMax));
            break;
        case AL_CONE_OUTER_GAIN:
            set(s->coneOuterGain, InRange(v, 0, 1));
            break;
        case AL_MAX_DISTANCE:
            set(s->maxDistance, InRange(v, 0, kMax));
            break;
        case AL_DOPPLER_FACTOR:
            set(s->dopplerFactor, InRange(v, 0, 1));
            break;
        case AL_SEC_OFFSET:
        case AL_SAMPLE_OFFSET:
            if (!InRange(v, 0, kMax)) {
                vvalSetError(AL_INVALID_VALUE);
            } else if (s->current != nullptr) {
                // Both parameters end up as whole frames within the current block. Half a second
                // at 44100 Hz is frame 22050, and if the block has only 10000 frames the position
                // becomes 10000, its end.
                const double frames = parameter == AL_SEC_OFFSET
                                          ? std::trunc(static_cast<double>(v) * s->current->frequency)
                                          : std::trunc(static_cast<double>(v));
                s->playPosition =
                    static_cast<uint32_t>(std::min(frames, static_cast<double>(s->current->frameCount)));
            }
            break;
        case AL_BYTE_OFFSET:
            if (!InRange(v, 0, kMax)) {
                vvalSetError(AL_INVALID_VALUE);
            }
            break;
        default:
            vvalSetError(AL_INVALID_ENUM);
            break;
        }
    });
}

void vvalSourcei(int32_t id, int32_t parameter, int32_t v) {
    WithContext([&](ALContext& c) {
        ALSource* s = c.FindSource(id);
        if (s == nullptr) {
            return;
        }
        switch (parameter) {
        case AL_SOURCE_RELATIVE:
        case AL_LOOPING:
        case AL_KEEP_PROCESSED:
            if (v != 0 && v != 1) {
                vvalSetError(AL_INVALID_VALUE);
            } else if (parameter == AL_SOURCE_RELATIVE) {
                s->relative = static_cast<uint8_t>(v);
            } else if (parameter == AL_LOOPING) {
                s->looping = static_cast<uint8_t>(v);
            } else {
                s->keepProcessed = static_cast<uint8_t>(v);
            }
            break;
        case AL_BUFFER:
            // Swapping the buffer under a source that is pending, playing, paused or stopping is
            // refused, since playPosition and the queue refer to the old one.
            if (s->state != AL_INITIAL && s->state != AL_STOPPED) {
                vvalSetError(AL_INVALID_VALUE);
                break;
            }
            // An unknown id gives the same result as 0: the source ends up with no buffer and no
            // error is set.
            s->current = c.FindBuffer(v);
            s->playPosition = 0;
            if (v == 0 || s->current == nullptr) {
                s->processed = 0;
            }
            break;
        case AL_SOURCE_TYPE:
            if (v == AL_STATIC || v == AL_STREAMING || v == AL_UNDETERMINED) {
                s->sourceType = static_cast<uint32_t>(v);
            } else {
                vvalSetError(AL_INVALID_VALUE);
            }
            break;
        case AL_DISTANCE_MODEL:
            s->distanceModel = v;
            break;
        case AL_NO_PANNING:
            s->noPanning = v != 0 ? 1 : 0;
            break;
        case AL_SYNC_LEADER: {
            ALSource* leader = c.FindSource(v);
            if (leader == nullptr) {
                vvalSetError(AL_INVALID_VALUE);
                break;
            }
            // The old link goes first, so a source is in at most one followers list, and naming
            // the same leader twice does not enter it twice.
            LeaveLeader(*s);
            // A source named as its own leader leads: it has no leader.
            if (leader != s) {
                s->syncLeader = leader;
                leader->followers.push_back(s);
            }
            break;
        }
        default:
            vvalSetError(AL_INVALID_ENUM);
            break;
        }
    });
}

void vvalSource3f(int32_t id, int32_t parameter, float x, float y, float z) {
    WithContext([&](ALContext& c) {
        ALSource* s = c.FindSource(id);
        if (s == nullptr) {
            return;
        }
        // The parameter selects the array to fill. The three numbers are stored as they come, with
        // no range check.
        float* target = parameter == AL_POSITION    ? s->position
                        : parameter == AL_DIRECTION ? s->direction
                        : parameter == AL_VELOCITY  ? s->velocity
                                                    : nullptr;
        if (target == nullptr) {
            vvalSetError(AL_INVALID_ENUM);
            return;
        }
        target[0] = x;
        target[1] = y;
        target[2] = z;
    });
}

void vvalGetSourcef(int32_t id, int32_t parameter, float* value) {
    WithSourceOut(id, value, [&](ALSource* s) {
        switch (parameter) {
        case AL_CONE_INNER_ANGLE:
            *value = s->coneInner;
            break;
        case AL_CONE_OUTER_ANGLE:
            *value = s->coneOuter;
            break;
        case AL_PITCH:
            *value = s->pitch;
            break;
        // This is the gain in effect at the moment, not the one last set: vvalSourcef writes
        // targetGain, so the two can differ while the gain is still moving.
        case AL_GAIN:
            *value = s->currentGain;
            break;
        case AL_MIN_GAIN:
            *value = s->minGain;
            break;
        case AL_MAX_GAIN:
            *value = s->maxGain;
            break;
        case AL_REFERENCE_DISTANCE:
            *value = s->referenceDistance;
            break;
        case AL_ROLLOFF_FACTOR:
            *value = s->rolloff;
            break;
        case AL_CONE_OUTER_GAIN:
            *value = s->coneOuterGain;
            break;
        case AL_MAX_DISTANCE:
            *value = s->maxDistance;
            break;
        case AL_DOPPLER_FACTOR:
            *value = s->dopplerFactor;
            break;
        case AL_SEC_OFFSET:
            *value = static_cast<float>(SecOffset(*s));
            break;
        // This counts frames within the current block, while AL_SEC_OFFSET counts from the start
        // of the stream. For a streamed source the two cannot be converted by the frequency alone.
        case AL_SAMPLE_OFFSET:
            *value = (s->state == AL_PLAYING || s->state == AL_PAUSED) ? static_cast<float>(s->playPosition)
                                                                       : 0.0f;
            break;
        case AL_BYTE_OFFSET:
            *value = 0.0f;
            break;
        default:
            vvalSetError(AL_INVALID_ENUM);
            break;
        }
    });
}

void vvalGetSourcei(int32_t id, int32_t parameter, int32_t* value) {
    WithSourceOut(id, value, [&](ALSource* s) {
        switch (parameter) {
        case AL_SOURCE_RELATIVE:
            *value = s->relative;
            break;
        case AL_LOOPING:
            *value = s->looping;
            break;
        // The answer only says whether there is a current buffer, 1 or 0. It is not the buffer's
        // id.
        case AL_BUFFER:
            *value = s->current != nullptr ? 1 : 0;
            break;
        case AL_SOURCE_STATE:
            *value = static_cast<int32_t>(s->state);
            break;
        case AL_PENDING_STATE:
            *value = static_cast<int32_t>(s->pendingState);
            break;
        case AL_BUFFERS_QUEUED:
            *value = s->queued;
            break;
        case AL_BUFFERS_PROCESSED:
            *value = s->processed;
            break;
        case AL_SOURCE_TYPE:
            *value = static_cast<int32_t>(s->sourceType);
            break;
        case AL_DISTANCE_MODEL:
            *value = s->distanceModel;
            break;
        case AL_SAMPLE_OFFSET:
            *value =
                (s->state == AL_PLAYING || s->state == AL_PAUSED) ? static_cast<int32_t>(s->playPosition) : 0;
            break;
        // A source that leads a group also reports -1, because only followers have a leader set.
        case AL_SYNC_LEADER:
            *value = s->syncLeader != nullptr ? s->syncLeader->id : -1;
            break;
        // The float parameters are read through the float getter and cut toward zero, so a gain of
        // 0.75 comes back as 0. An unknown parameter sets the error there and yields 0.
        default: {
            float f = 0.0f;
            vvalGetSourcef(id, parameter, &f);
            *value = static_cast<int32_t>(f);
            break;
        }
        }
    });
}

void vvalSourcePointer(int32_t id, int32_t parameter, void* pointer) {
    WithContext([&](ALContext& c) {
        ALSource* s = c.FindSource(id);
        if (s == nullptr) {
            vvalSetError(AL_INVALID_NAME);
        } else if (parameter == AL_SOURCE_BUS) {
            s->bus = static_cast<AudioMixerBus*>(pointer);
        } else if (parameter == AL_SOURCE_STREAM) {
            // One hold per source: the queue it had (null clears it) is let
            // go of before it takes the new one.
            if (s->streamQueue != pointer) {
                DetachStream(*s);
                s->streamQueue = static_cast<BufferQueue*>(pointer);
                if (s->streamQueue != nullptr) {
                    s->streamQueue->AddHolder();
                }
            }
        } else {
            vvalSetError(AL_INVALID_ENUM);
        }
    });
}

void vvalSourceListenerMask(int32_t id, uint32_t mask) {
    WithContext([&](ALContext& c) {
        if (ALSource* s = c.FindSource(id)) {
            s->listenerMask = mask;
        }
    });
}

void vvalSourceLoopPoint(int32_t id, int32_t parameter, double seconds) {
    WithContext([&](ALContext& c) {
        ALSource* s = c.FindSource(id);
        if (s == nullptr) {
            return;
        }
        if (parameter != AL_LOOP_START && parameter != AL_LOOP_END) {
            vvalSetError(AL_INVALID_ENUM);
            return;
        }
        // Loop points are kept in the buffer, not in the source. The source therefore needs a
        // current buffer, and a change reaches each source that plays the same one.
        ALBuffer* b = s->current;
        if (b == nullptr) {
            return;
        }
        const double f = std::trunc(seconds * b->frequency);
        // The clamp comes before the conversion because a double outside the range of uint32_t has
        // no defined result. Negative times become frame 0.
        const uint32_t frames = f <= 0 ? 0 : f >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(f);
        if (parameter == AL_LOOP_START) {
            // The start stays at least one frame before the end, so the loop is never empty: with
            // the end at 1000 the highest start is 999. An end of 0 stands for the end of the
            // buffer.
            const uint32_t end = b->loopEnd != 0 ? b->loopEnd : b->frameCount;
            const uint32_t limit = end < 2 ? 0 : end - 1;
            b->loopStart = std::min(limit, frames);
        } else {
            // A request of 0 means the whole buffer. The end is then kept past the start and
            // within the data: with 1000 frames and a start at 400, asking for 200 gives 401, and
            // asking for 5000 gives 1000.
            const uint32_t requested = frames != 0 ? frames : b->frameCount;
            const uint32_t floor = std::min(b->frameCount, b->loopStart + 1);
            b->loopEnd = std::min(b->frameCount, std::max(requested, floor));
        }
    });
}

void vvalSourcePlayv(int32_t count, const int32_t* ids) {
    // The whole list is handled under one hold of the lock, so the mixer cannot render between the
    // first source and the last. Unknown ids are skipped without an error.
    WithContext([&](ALContext& c) {
        for (int32_t i = 0; i < count; ++i) {
            if (ALSource* s = c.FindSource(ids[i])) {
                PlayOne(c, *s);
            }
        }
    });
}

void vvalSourcePlay(int32_t id) {
    vvalSourcePlayv(1, &id);
}

void vvalSourcePausev(int32_t count, const int32_t* ids) {
    WithContext([&](ALContext& c) {
        for (int32_t i = 0; i < count; ++i) {
            if (ALSource* s = c.FindSource(ids[i])) {
                PauseOne(c, *s);
            }
        }
    });
}

void vvalSourcePause(int32_t id) {
    vvalSourcePausev(1, &id);
}

void vvalSourceStopv(int32_t count, const int32_t* ids, uint8_t* stoppedAtOnce) {
    WithContext([&](ALContext& c) {
        for (int32_t i = 0; i < count; ++i) {
            // stoppedAtOnce runs parallel to ids and needs count entries. The entry of an unknown
            // id is not written.
            if (ALSource* s = c.FindSource(ids[i])) {
                StopOne(c, *s, &stoppedAtOnce[i]);
            }
        }
    });
}

void vvalSourceStop(int32_t id, uint8_t* stoppedAtOnce) {
    vvalSourceStopv(1, &id, stoppedAtOnce);
}

void vvalSourceForceStopv(int32_t count, const int32_t* ids) {
    WithContext([&](ALContext& c) {
        for (int32_t i = 0; i < count; ++i) {
            if (ALSource* s = c.FindSource(ids[i])) {
                ForceStopOne(c, *s);
            }
        }
    });
}

void vvalSourceForceStop(int32_t id) {
    vvalSourceForceStopv(1, &id);
}

void vvalSourceQueueBuffers(int32_t id, int32_t count, const int32_t* bufferIds) {
    WithContext([&](ALContext& c) {
        ALSource* s = c.FindSource(id);
        if (s == nullptr) {
            return;
        }
        for (int32_t i = 0; i < count; ++i) {
            ALBuffer* b = c.FindBuffer(bufferIds[i]);
            if (b == nullptr) {
                continue;
            }
            // The link is stored in the buffer itself, so a buffer can be in only one source's
            // queue at a time, and only once.
            b->queueNext = nullptr;
            if (s->queueTail != nullptr) {
                s->queueTail->queueNext = b;
            } else {
                s->queueHead = b;
            }
            s->queueTail = b;
            ++s->queued;
            // An idle source begins with the head of the queue, which need not be the block just
            // added. Clearing flushedAt lets SecOffset measure from real data again.
            if (s->current == nullptr) {
                s->current = s->queueHead;
                s->flushedAt = -1.0;
            }
        }
    });
}

// The source keeps its state, so a playing one stays in the playing set without a block until the
// decoder delivers from the new position. The result is what the queue's Flush returned, or 0 if
// there was no source or no stream.
uint32_t vvalSourceFlushStream(int32_t id, double seconds) {
    uint32_t flush = 0;
    WithContext([&](ALContext& c) {
        ALSource* s = c.FindSource(id);
        if (s == nullptr || s->streamQueue == nullptr) {
            return;
        }
        // The source's blocks go back first, then the queue drops what the
        // decoder filled from the old position; the mixing thread, which
        // takes filled blocks under this lock, sees neither half alone.
        s->processed = s->queued;
        ReleaseProcessed(*s);
        s->current = nullptr;
        s->playPosition = 0;
        s->fraction = 0;
        // SecOffset reports this time until the first new block is queued, so a query right after
        // a seek already gives the new position.
        s->flushedAt = seconds;
        flush = s->streamQueue->Flush();
    });
    return flush;
}

// This sets the source aside until more data arrives while keeping its reported time. It takes no
// lock itself, so the caller must hold the context lock.
void WaitForStream(ALSource& s) {
    if (s.current != nullptr) {
        // Moving to the end of the block makes SecOffset give the time at which the data ran out.
        // A 4800-frame block that starts at stream frame 48000 gives 1.1 seconds at 48000 Hz. This
        // has to be worked out before the block is released. Without a block, the time from an
        // earlier wait or flush is kept.
        s.playPosition = s.current->frameCount;
    }
    const double reached = SecOffset(s);
    s.processed = s.queued;
    ReleaseProcessed(s);
    s.current = nullptr;
    s.playPosition = 0;
    s.fraction = 0;
    s.flushedAt = reached;
}

void vvalGenBuffers(int32_t count, int32_t* ids) {
    WithContext([&](ALContext& c) {
        for (int32_t i = 0; i < count; ++i) {
            auto* b = new ALBuffer();
            // Buffer ids come from a counter and are not reused after deletion, unlike source ids.
            b->id = c.nextBufferId++;
            c.buffers.push_back(b);
            ids[i] = b->id;
        }
    });
}

void vvalDeleteBuffers(int32_t count, const int32_t* ids) {
    WithContext([&](ALContext& c) {
        for (int32_t i = 0; i < count; ++i) {
            auto it = std::find_if(c.buffers.begin(), c.buffers.end(),
                                   [&](ALBuffer* b) { return b->id == ids[i]; });
            if (it == c.buffers.end()) {
                continue;
            }
            ALBuffer* b = *it;
            c.buffers.erase(it);
            if (b->ownsData != 0) {
                VVAL_Free(const_cast<uint8_t*>(b->data));
            }
            delete b;
        }
    });
}

namespace {

// The checks and the store of vvalBufferData; the buffer, or null after
// setting the error.
ALBuffer* SetBufferData(ALContext& c, int32_t id, int32_t format, const void* data, int64_t size,
                        int32_t frequency) {
    ALBuffer* b = c.FindBuffer(id);
    // All checks come before the first store, so a failed call leaves the buffer's old data in
    // place. The size arrives in 64 bits so that a large stream block is rejected here, not cut
    // down to 32 bits first.
    if (b == nullptr || size <= 0 || size > INT32_MAX || frequency <= 0 || frequency > kMaxBufferFrequency) {
        vvalSetError(AL_INVALID_VALUE);
        return nullptr;
    }
    switch (format) {
    case 0x1100:
    case 0x1101:
    case 0x1102:
    case 0x1103:
    case 0x10010:
    case 0x10011:
    case 0x10012:
    case 0x10013:
        break;
    default:
        vvalSetError(AL_INVALID_ENUM);
        return nullptr;
    }
    const uint32_t frameSize = static_cast<uint32_t>(FormatChannels(format) * FormatBytesPerSample(format));
    // Only whole frames are accepted. With 4-byte frames, 4408 bytes make 1102 frames, while 4410
    // bytes leave 2 over and are refused.
    if (static_cast<uint32_t>(size) % frameSize != 0) {
        vvalSetError(AL_INVALID_VALUE);
        return nullptr;
    }
    // Only the pointer is kept, the samples are not copied. They must stay valid as long as the
    // buffer can be played.
    b->data = static_cast<const uint8_t*>(data);
    b->size = static_cast<uint32_t>(size);
    b->format = format;
    b->frequency = frequency;
    b->frameCount = b->size / frameSize;
    // New data resets the loop to the whole buffer, so loop points have to be set after the data.
    // The markers are cleared because they described the former contents.
    b->loopStart = 0;
    b->loopEnd = b->frameCount;
    b->markers = nullptr;
    return b;
}

} // namespace

void vvalBufferData(int32_t id, int32_t format, const void* data, int32_t size, int32_t frequency) {
    WithContext([&](ALContext& c) { SetBufferData(c, id, format, data, size, frequency); });
}

void vvalBufferDataFromStream(const StreamBuffer& block) {
    WithContext([&](ALContext& c) {
        ALBuffer* b = SetBufferData(c, block.GetBufferId(), block.GetFormat(), block.GetData(),
                                    static_cast<int64_t>(block.GetUsedBytes()), block.GetFrequency());
        if (b != nullptr) {
            // The address of the block's own marker list is stored, so the block must outlive this
            // use of the buffer. It is set last because SetBufferData clears it.
            b->markers = &block.GetMarkers();
        }
    });
}

bool vvalIsBuffer(int32_t id) {
    bool found = false;
    WithContext([&](ALContext& c) { found = c.FindBuffer(id) != nullptr; });
    return found;
}

void vvalBufferOwnData(int32_t id) {
    WithContext([&](ALContext& c) {
        if (ALBuffer* b = c.FindBuffer(id)) {
            // From here on deleting the buffer, or the context, passes its data to VVAL_Free, so
            // the memory must come from the matching allocator and the caller must no longer free
            // it.
            b->ownsData = 1;
        }
    });
}

// Blocks leave from the head, oldest first, until the processed count is used up. Callers that
// want the queue emptied set processed to queued beforehand. The caller holds the context lock.
void ReleaseProcessed(ALSource& s) {
    while (s.processed > 0 && s.queueHead != nullptr) {
        ALBuffer* b = s.queueHead;
        s.queueHead = b->queueNext;
        if (s.queueHead == nullptr) {
            s.queueTail = nullptr;
        }
        // The current block may be among those released, and the source must not keep reading it
        // once the decoder can refill it.
        if (s.current == b) {
            s.current = nullptr;
        }
        b->queueNext = nullptr;
        --s.queued;
        --s.processed;
        // Recycling comes after the block is unlinked, because the queue may hand it to the
        // decoder at once.
        if (s.streamQueue != nullptr) {
            s.streamQueue->Recycle(b->id);
        }
        if (s.keepProcessed != 0) {
            s.processedLog.push_back(b->id);
        }
    }
}

namespace {

// The pending state can also be AL_PAUSED. The source then stays out of the playing set until
// PlayOne resumes it.
void TakePendingState(ALContext& context, ALSource& s) {
    s.state = s.pendingState;
    s.pendingState = 0;
    if (s.state == AL_PLAYING) {
        context.JoinPlaying(&s);
    }
}

} // namespace

void QueueStreamBlocks(ALSource& s) {
    if (s.streamQueue != nullptr) {
        // Everything the decoder has finished is taken in one go. Each block gets its data before
        // it is queued, since queueing may make it the current block at once.
        while (StreamBuffer* block = s.streamQueue->TakeFilled()) {
            vvalBufferDataFromStream(*block);
            CheckMixerError("Buffering data", __FILE__, "BufferNewData", __LINE__);
            const int32_t name = block->GetBufferId();
            vvalSourceQueueBuffers(s.id, 1, &name);
            CheckMixerError("Queueing buffer", __FILE__, "BufferNewData", __LINE__);
        }
    }
}

void BufferNewData(ALContext& context, ALSource& s) {
    QueueStreamBlocks(s);
    // Data is queued in every state, but only a pending source that now has a block can start.
    // Otherwise it stays pending and the test is made again on the next call.
    if (s.state != AL_PENDING || s.current == nullptr) {
        return;
    }
    if (s.syncLeader == nullptr && s.followers.empty()) {
        TakePendingState(context, s);
    } else if (s.syncLeader != nullptr) {
        // A leader never starts by itself: a follower with data starts the
        // whole set once every member has data.
        ALSource& leader = *s.syncLeader;
        // Members count as ready whether they are to play or to pause, as each takes its own
        // pendingState. With a leader and two followers, one missing block holds back all three,
        // and the call for a follower that finds the set complete starts them together.
        auto ready = [](const ALSource* m) { return m->state == AL_PENDING && m->current != nullptr; };
        if (!ready(&leader) || !std::all_of(leader.followers.begin(), leader.followers.end(), ready)) {
            return;
        }
        TakePendingState(context, leader);
        for (ALSource* follower : leader.followers) {
            TakePendingState(context, *follower);
        }
    }
}

// The single-value forms take only the parameters of their size: the array
// form reads as many floats as its parameter has.
void vvalListener3f(int32_t parameter, float x, float y, float z) {
    if (parameter != AL_POSITION && parameter != AL_VELOCITY) {
        // The error is set inside WithContext so that, as in the other operations, nothing is
        // recorded when there is no current context.
        WithContext([&](ALContext&) { vvalSetError(AL_INVALID_ENUM); });
        return;
    }
    const float v[3] = {x, y, z};
    vvalListenerfv(parameter, v);
}

void vvalListenerf(int32_t parameter, float value) {
    // Only the gain is a single float. Any other parameter would make vvalListenerfv read beyond
    // the one value whose address is passed on.
    if (parameter != AL_GAIN) {
        WithContext([&](ALContext&) { vvalSetError(AL_INVALID_ENUM); });
        return;
    }
    vvalListenerfv(parameter, &value);
}

void vvalListenerfv(int32_t parameter, const float* values) {
    WithContext([&](ALContext& c) {
        auto copy = [&](float* to, int n) { std::copy(values, values + n, to); };
        switch (parameter) {
        case AL_POSITION:
            copy(c.listenerPosition, 3);
            break;
        case AL_VELOCITY:
            copy(c.listenerVelocity, 3);
            break;
        case AL_GAIN:
            if (values[0] >= 0) { // NaN fails too
                c.listenerGain = values[0];
            } else {
                vvalSetError(AL_INVALID_VALUE);
            }
            break;
        // Orientation takes six floats in one array: the first three go to listenerAt and the next
        // three to listenerUp.
        case AL_ORIENTATION:
            copy(c.listenerAt, 3);
            std::copy(values + 3, values + 6, c.listenerUp);
            break;
        default:
            vvalSetError(AL_INVALID_ENUM);
        }
    });
}
