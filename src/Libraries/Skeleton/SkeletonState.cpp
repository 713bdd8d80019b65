// The animation state: tracks of entries, each entry an animation playing
// over time, mixed from the entry it replaced over its mix duration; later
// tracks apply over earlier ones. Listener calls are queued and delivered
// after each operation, so a listener may change the state.
#include "Libraries/Skeleton/Skeleton.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace skel {

namespace {

// How a timeline of an entry blends, decided when the tracks change.
enum TimelineMode : uint8_t {
    kSubsequent = 0, // an earlier entry keys the property: mix from what it left
    kFirst = 1,      // the first to key it: mix from the setup pose
    kHold = 2,       // the entry mixing to this one keys it too: apply in full
};

} // namespace

// The key is the ordered pair of addresses, so a mix from A to B says nothing about B to A, and
// setting the same pair again replaces its duration.
void AnimationStateData::SetMix(const Animation* from, const Animation* to, float duration) {
    mixes[{from, to}] = duration;
}

bool AnimationStateData::SetMixByName(const std::string& from, const std::string& to, float duration) {
    const Animation* a = data->FindAnimation(from);
    const Animation* b = data->FindAnimation(to);
    if (!a || !b) return false;
    SetMix(a, b, duration);
    return true;
}

float AnimationStateData::GetMix(const Animation* from, const Animation* to) const {
    auto it = mixes.find({from, to});
    return it == mixes.end() ? defaultMix : it->second;
}

// Maps track time, which may run past the animation's end, to a time within the animation. With
// start 0, end 2 and trackTime 5, a looping entry gives 1, while one that does not loop stays at
// its end, 2.
float TrackEntry::AnimationTime() const {
    if (loop) {
        float duration = animationEnd - animationStart;
        // A looping animation without length would otherwise reach fmod with a divisor of 0, which
        // yields NaN.
        if (duration == 0) return animationStart;
        return std::fmod(trackTime, duration) + animationStart;
    }
    return std::min(trackTime + animationStart, animationEnd);
}

const Animation* AnimationState::EmptyAnimation() {
    static const Animation empty{"<empty>", 0, {}};
    return &empty;
}

AnimationState::AnimationState(const AnimationStateData* d) : data(d) {}

// Frees everything without telling the listener. The entries waiting behind a current one are only
// queued by DisposeNext, the mix chain is deleted directly, and the last loop frees what the queue
// still holds.
AnimationState::~AnimationState() {
    listener = nullptr;
    for (TrackEntry* entry : tracks) {
        if (!entry) continue;
        DisposeNext(entry);
        for (TrackEntry* from = entry; from;) {
            TrackEntry* next = from->mixingFrom;
            delete from;
            from = next;
        }
    }
    for (Queued& q : queue_)
        if (q.type == EventType::Dispose) delete q.entry;
}

// The event is copied, since the callers clear events_ before the queue is drained. An End record
// brings its own Dispose, so an entry queued as ended must be out of its track and chain before
// the next Drain, and must be queued so just once, or it would be freed twice or while in use.
void AnimationState::Queue(EventType type, TrackEntry* entry, const Event* event) {
    queue_.push_back({type, entry, event ? *event : Event{}});
    if (type == EventType::End) queue_.push_back({EventType::Dispose, entry, Event{}});
}

void AnimationState::Drain() {
    // A call from inside a listener returns here. Its records are reached by the loop of the outer
    // call, which reads the queue's size anew on each pass.
    if (draining_) return;
    draining_ = true;
    // The listener may queue more; every entry disposed is freed after its
    // dispose call.
    for (size_t i = 0; i < queue_.size(); ++i) {
        // A copy is needed because the listener may queue records and make the vector move its
        // storage during the call.
        Queued q = queue_[i];
        if (listener) listener(*this, q.type, q.entry, q.type == EventType::Event ? &q.event : nullptr);
        if (q.type == EventType::Dispose) delete q.entry;
    }
    queue_.clear();
    draining_ = false;
}

// Slots between the old end and index become null, meaning an empty track: asking for index 3 with
// one track makes four. The index must not be negative, which the callers check first.
TrackEntry* AnimationState::ExpandToIndex(int index) {
    if (index < static_cast<int>(tracks.size())) return tracks[index];
    tracks.resize(index + 1, nullptr);
    return nullptr;
}

TrackEntry* AnimationState::GetCurrent(int track) const {
    return track >= 0 && track < static_cast<int>(tracks.size()) ? tracks[track] : nullptr;
}

// A trackEnd of FLT_MAX keeps the entry on its track until something replaces or clears it.
// Without a predecessor there is nothing to mix from, so the mix duration is 0.
TrackEntry* AnimationState::NewEntry(int track, const Animation* animation, bool loop, TrackEntry* last) {
    auto* e = new TrackEntry();
    e->trackIndex = track;
    e->animation = animation;
    e->loop = loop;
    e->animationEnd = animation->duration;
    e->trackEnd = FLT_MAX;
    e->mixDuration = last ? data->GetMix(last->animation, animation) : 0;
    return e;
}

void AnimationState::DisposeNext(TrackEntry* entry) {
    for (TrackEntry* next = entry->next; next;) {
        TrackEntry* after = next->next;
        Queue(EventType::Dispose, next);
        next = after;
    }
    entry->next = nullptr;
}

void AnimationState::AnimationsChanged() {
    animationsChanged_ = true;
}

// Makes current the track's entry and the previous one the source of its mix. If the previous
// entry was itself at mixTime 0.1 of a mixDuration of 0.4, current's interruptAlpha is scaled by
// 0.25. Nothing is delivered here; the callers drain the queue once the track is consistent again.
void AnimationState::SetCurrent(int index, TrackEntry* current, bool interrupt) {
    TrackEntry* from = ExpandToIndex(index);
    tracks[index] = current;
    if (from) {
        if (interrupt) Queue(EventType::Interrupt, from);
        current->mixingFrom = from;
        from->mixingTo = current;
        current->mixTime = 0;
        // A mix interrupted midway starts the new one from the mixed pose.
        if (from->mixingFrom && from->mixDuration > 0)
            current->interruptAlpha *= std::min(1.0f, from->mixTime / from->mixDuration);
    }
    Queue(EventType::Start, current);
    AnimationsChanged();
}

TrackEntry* AnimationState::SetAnimation(int track, const Animation* animation, bool loop) {
    if (track < 0 || track >= kMaxTracks || !animation) return nullptr;
    bool interrupt = true;
    TrackEntry* current = ExpandToIndex(track);
    if (current) {
        if (current->nextTrackLast == -1) {
            // Never applied: replaced outright, without a mix from it.
            tracks[track] = current->mixingFrom;
            Queue(EventType::Interrupt, current);
            Queue(EventType::End, current);
            DisposeNext(current);
            // Queue has only recorded the end, so the entry can still be read. What it was mixing
            // from, perhaps nothing, becomes the source of the new mix; that entry was interrupted
            // when it was replaced, hence no second Interrupt for it.
            current = current->mixingFrom;
            interrupt = false;
        } else {
            DisposeNext(current);
        }
    }
    TrackEntry* entry = NewEntry(track, animation, loop, current);
    SetCurrent(track, entry, interrupt);
    Drain();
    return entry;
}

TrackEntry* AnimationState::SetAnimationByName(int track, const std::string& name, bool loop) {
    const Animation* a = data->data->FindAnimation(name);
    return a ? SetAnimation(track, a, loop) : nullptr;
}

// A delay above 0 is a time on the previous entry's track clock; 0 or less counts from that
// entry's end. With duration 2, mix 0.2 and delay 0, an entry that does not loop gives 1.8, so the
// mix finishes as it ends. A looping one at trackTime 5 is taken to the end of its current loop,
// 6, giving 5.8.
TrackEntry* AnimationState::AddAnimation(int track, const Animation* animation, bool loop, float delay) {
    if (track < 0 || track >= kMaxTracks || !animation) return nullptr;
    TrackEntry* last = ExpandToIndex(track);
    if (last)
        while (last->next)
            last = last->next;
    TrackEntry* entry = NewEntry(track, animation, loop, last);
    if (!last) {
        SetCurrent(track, entry, true);
        Drain();
    } else {
        last->next = entry;
        if (delay <= 0) {
            float duration = last->animationEnd - last->animationStart;
            if (duration != 0) {
                if (last->loop)
                    delay += duration * (1 + static_cast<int>(last->trackTime / duration));
                else
                    delay += std::max(duration, last->trackTime);
                delay -= data->GetMix(last->animation, animation);
            } else {
                delay = last->trackTime;
            }
        }
    }
    entry->delay = delay;
    return entry;
}

// Ending the track at the mix duration lets Update remove the entry once the mix to nothing is
// over, so the track fades out and is then empty.
TrackEntry* AnimationState::SetEmptyAnimation(int track, float mixDuration) {
    TrackEntry* e = SetAnimation(track, EmptyAnimation(), false);
    if (e) e->mixDuration = mixDuration, e->trackEnd = mixDuration;
    return e;
}

void AnimationState::SetEmptyAnimations(float mixDuration) {
    for (size_t i = 0; i < tracks.size(); ++i)
        if (tracks[i]) SetEmptyAnimation(static_cast<int>(i), mixDuration);
}

// Ends the entry and those it was mixing from at once, without a fade; the pose they left on the
// skeleton is not reset here. The slot is emptied before the queue is drained, so a listener finds
// the track free.
void AnimationState::ClearTrack(int track) {
    if (track < 0 || track >= static_cast<int>(tracks.size())) return;
    TrackEntry* current = tracks[track];
    if (!current) return;
    Queue(EventType::End, current);
    DisposeNext(current);
    TrackEntry* entry = current;
    while (TrackEntry* from = entry->mixingFrom) {
        Queue(EventType::End, from);
        entry->mixingFrom = nullptr;
        entry->mixingTo = nullptr;
        entry = from;
    }
    tracks[track] = nullptr;
    Drain();
}

void AnimationState::Update(float delta) {
    delta *= timeScale;
    for (size_t i = 0; i < tracks.size(); ++i) {
        TrackEntry* current = tracks[i];
        if (!current) continue;
        // What the last Apply reached becomes the start of the span the next one covers, so events
        // are looked for without a gap.
        current->animationLast = current->nextAnimationLast;
        current->trackLast = current->nextTrackLast;
        float currentDelta = delta * current->timeScale;
        if (current->delay > 0) {
            current->delay -= currentDelta;
            if (current->delay > 0) continue;
            // A delay that runs out within this step passes on the rest: delay 0.1 and a step of
            // 0.25 leave 0.15 to play.
            currentDelta = -current->delay;
            current->delay = 0;
        }
        if (TrackEntry* next = current->next) {
            // The queued entry starts once the current one's time reaches
            // its delay; what time is left over goes to it.
            float nextTime = current->trackLast - next->delay;
            if (nextTime >= 0) {
                next->delay = 0;
                next->trackTime +=
                    current->timeScale == 0 ? 0 : (nextTime / current->timeScale + delta) * next->timeScale;
                current->trackTime += currentDelta;
                current->next = nullptr;
                SetCurrent(static_cast<int>(i), next, true);
                while (next->mixingFrom) {
                    next->mixTime += delta;
                    next = next->mixingFrom;
                }
                continue;
            }
        } else if (current->trackLast >= current->trackEnd && !current->mixingFrom) {
            tracks[i] = nullptr;
            Queue(EventType::End, current);
            DisposeNext(current);
            continue;
        }
        // UpdateMixingFrom may already have taken finished entries out of the chain and queued
        // their end. The loop below ends what is still linked, so no entry is ended twice.
        if (current->mixingFrom && UpdateMixingFrom(current, delta)) {
            // The mix is over: every entry it was from ends.
            TrackEntry* from = current->mixingFrom;
            current->mixingFrom = nullptr;
            if (from) from->mixingTo = nullptr;
            while (from) {
                Queue(EventType::End, from);
                from = from->mixingFrom;
            }
        }
        current->trackTime += currentDelta;
    }
    Drain();
}

// Recurses to the oldest entry of the chain first, and returns true when no mix in the chain is
// still running. The mixTime above 0 asked for below keeps a mix from being dropped in the step
// that starts it.
bool AnimationState::UpdateMixingFrom(TrackEntry* to, float delta) {
    TrackEntry* from = to->mixingFrom;
    if (!from) return true;
    bool finished = UpdateMixingFrom(from, delta);
    from->animationLast = from->nextAnimationLast;
    from->trackLast = from->nextTrackLast;
    if (to->mixTime > 0 && to->mixTime >= to->mixDuration) {
        // Only once the mix applied fully is the entry mixed from dropped.
        if (from->totalAlpha == 0 || to->mixDuration == 0) {
            // Takes from out of the chain: what it was mixing from is joined to the entry it mixed
            // to, which also inherits its interruptAlpha.
            to->mixingFrom = from->mixingFrom;
            if (from->mixingFrom) from->mixingFrom->mixingTo = to;
            to->interruptAlpha = from->interruptAlpha;
            Queue(EventType::End, from);
        }
        return finished;
    }
    from->trackTime += delta * from->timeScale;
    to->mixTime += delta;
    return false;
}

// propertyIds_ gathers the properties of the entries seen so far in applying order, across tracks,
// so the first entry to key a property is told from later ones. The order of the calls therefore
// decides the result.
void AnimationState::ComputeHold(TrackEntry* entry) {
    const TrackEntry* to = entry->mixingTo;
    const auto& timelines = entry->animation->timelines;
    entry->timelineMode.assign(timelines.size(), kFirst);
    for (size_t i = 0; i < timelines.size(); ++i) {
        const Timeline& t = *timelines[i];
        PropertyId id = t.Id();
        bool seen = std::find(propertyIds_.begin(), propertyIds_.end(), id) != propertyIds_.end();
        if (seen) {
            entry->timelineMode[i] = kSubsequent;
            continue;
        }
        propertyIds_.push_back(id);
        // Holding keeps a property that both entries key from sinking towards the setup pose: at
        // mix 0.5, fading the old value out and the new one in would leave 0.25 old, 0.5 new and
        // 0.25 setup.
        if (!to || t.type == TimelineType::Attachment || t.type == TimelineType::DrawOrder ||
            t.type == TimelineType::Event || !to->animation->HasTimeline(id))
            entry->timelineMode[i] = kFirst;
        else
            entry->timelineMode[i] = kHold;
    }
}

bool AnimationState::Apply(Skeleton& skeleton) {
    if (animationsChanged_) {
        animationsChanged_ = false;
        propertyIds_.clear();
        for (TrackEntry* entry : tracks) {
            if (!entry) continue;
            while (entry->mixingFrom)
                entry = entry->mixingFrom;
            for (; entry; entry = entry->mixingTo)
                ComputeHold(entry);
        }
    }
    bool applied = false;
    for (size_t i = 0; i < tracks.size(); ++i) {
        TrackEntry* current = tracks[i];
        if (!current || current->delay > 0) continue;
        applied = true;
        // The bottom track has nothing beneath it to blend with, so its own mixBlend is not used.
        MixBlend blend = i == 0 ? MixBlend::First : current->mixBlend;
        float mix = current->alpha;
        if (current->mixingFrom)
            mix *= ApplyMixingFrom(current, skeleton, blend);
        else if (current->trackTime >= current->trackEnd && !current->next)
            mix = 0;

        float animationLast = current->animationLast, animationTime = current->AnimationTime();
        const auto& timelines = current->animation->timelines;
        if ((i == 0 && mix == 1) || blend == MixBlend::Add) {
            for (const auto& t : timelines)
                t->Apply(skeleton, animationLast, animationTime, &events_, mix, blend, MixDirection::In);
        } else {
            for (size_t ii = 0; ii < timelines.size(); ++ii) {
                MixBlend timelineBlend = current->timelineMode[ii] == kSubsequent ? blend : MixBlend::Setup;
                timelines[ii]->Apply(skeleton, animationLast, animationTime, &events_, mix, timelineBlend,
                                     MixDirection::In);
            }
        }
        QueueEvents(current, animationTime);
        events_.clear();
        // These become the Last values at the next Update. They also mark the entry as applied,
        // after which SetAnimation mixes from it instead of dropping it.
        current->nextAnimationLast = animationTime;
        current->nextTrackLast = current->trackTime;
    }
    Drain();
    return applied;
}

// Applies the entries mixed out, oldest first, so each newer one lands on what the older left. The
// share returned is what Apply multiplies the current entry's alpha by.
float AnimationState::ApplyMixingFrom(TrackEntry* to, Skeleton& skeleton, MixBlend blend) {
    TrackEntry* from = to->mixingFrom;
    if (from->mixingFrom) ApplyMixingFrom(from, skeleton, blend);
    float mix = to->mixDuration == 0 ? 1 : std::min(1.0f, to->mixTime / to->mixDuration);
    if (blend != MixBlend::First) blend = from->mixBlend;
    std::vector<Event>* events = mix < from->eventThreshold ? &events_ : nullptr;
    bool attachments = mix < from->attachmentThreshold, drawOrder = mix < from->drawOrderThreshold;
    float animationLast = from->animationLast, animationTime = from->AnimationTime();
    const auto& timelines = from->animation->timelines;
    // With both alphas 1 and mix 0.25, held properties stay at 1 and the others drop to 0.75.
    float alphaHold = from->alpha * to->interruptAlpha, alphaMix = alphaHold * (1 - mix);
    if (blend == MixBlend::Add) {
        for (const auto& t : timelines)
            t->Apply(skeleton, animationLast, animationTime, events, alphaMix, blend, MixDirection::Out);
    } else {
        // UpdateMixingFrom drops the entry only when this sum is 0, so it is built anew on each
        // pass.
        from->totalAlpha = 0;
        for (size_t i = 0; i < timelines.size(); ++i) {
            const Timeline& t = *timelines[i];
            MixBlend timelineBlend = MixBlend::Setup;
            float alpha = alphaMix;
            switch (from->timelineMode[i]) {
            case kSubsequent:
                if (!drawOrder && t.type == TimelineType::DrawOrder) continue;
                timelineBlend = blend;
                break;
            case kFirst:
                break;
            default:
                alpha = alphaHold;
                break;
            }
            if (t.type == TimelineType::Attachment && !attachments && timelineBlend != MixBlend::Setup)
                continue;
            // What it holds the entry mixing to overwrites in full, so only
            // the mixed share keeps it alive.
            if (from->timelineMode[i] != kHold) from->totalAlpha += alpha;
            // Attachments and draw order of the entry mixed out go back to
            // the setup pose only while it still counts.
            MixDirection direction = (t.type == TimelineType::Attachment && attachments) ||
                                             (t.type == TimelineType::DrawOrder && drawOrder)
                                         ? MixDirection::In
                                         : MixDirection::Out;
            t.Apply(skeleton, animationLast, animationTime, events, alpha, timelineBlend, direction);
        }
    }
    if (to->mixDuration > 0) QueueEvents(from, animationTime);
    events_.clear();
    from->nextAnimationLast = animationTime;
    from->nextTrackLast = from->trackTime;
    return mix;
}

// Sends the events in two parts with Complete between them. With duration 1, trackLast 0.8 and
// trackTime 1.2, an event at 0.9 goes out first, then Complete, then one at 0.1 that belongs to
// the next loop.
void AnimationState::QueueEvents(TrackEntry* entry, float animationTime) {
    float animationStart = entry->animationStart, animationEnd = entry->animationEnd;
    float duration = animationEnd - animationStart;
    float trackLastWrapped = duration != 0 ? std::fmod(entry->trackLast, duration) : 0;
    size_t i = 0, n = events_.size();
    for (; i < n; ++i) {
        const Event& e = events_[i];
        if (e.time < trackLastWrapped) break;
        if (e.time > animationEnd) continue; // beyond the animation's end
        Queue(EventType::Event, entry, &e);
    }
    bool complete;
    // A loop was completed when the wrapped time went down, such as from 0.8 to 0.2. Without
    // looping, completion is the one step in which the time reaches the end from before it.
    if (entry->loop)
        complete = duration == 0 || trackLastWrapped > std::fmod(entry->trackTime, duration);
    else
        complete = animationTime >= animationEnd && entry->animationLast < animationEnd;
    if (complete) Queue(EventType::Complete, entry);
    // Events of the next loop, after the wrap.
    for (; i < n; ++i)
        if (events_[i].time >= animationStart) Queue(EventType::Event, entry, &events_[i]);
}

} // namespace skel
