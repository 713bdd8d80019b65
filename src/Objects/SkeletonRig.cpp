// Skeleton rigs: an instance's posed copy of its skeleton sprite's
// skeleton. Frames map to animation time at the sprite's frame rate; a step
// across the animation's end in the direction of the last step wraps
// instead of running back, and steps backwards rewind the tracks in place.
// Skeleton events reach the current skeleton instance's Animation Event
// with event_data. Main thread only.
#include "Core/RunState.h"
#include "Data/DSMap.h"
#include "Events/EventNumbers.h"
#include "Objects/Events.h"
#include "Objects/Instance.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Sprites/Skeleton/SkeletonAsset.h"
#include "Sprites/Skeleton/SkeletonRigState.h"
#include "Sprites/Skeleton/SkeletonSkin.h"
#include "Sprites/SpriteClass.h"
#include "Sprites/SpriteMain.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

// The Other subtypes of skeleton poses and events.
inline constexpr int32_t kEventOtherAnimationUpdate = 58;
inline constexpr int32_t kEventOtherAnimationEvent = 59;

namespace {

double GameSpeed() {
    return g_GameClock.GetFPS();
}

// Brings f into the range 0 up to but not including n; a length of zero or less leaves f as it is.
// Adding n between the two fmod calls handles negative values: with n = 10, -1 gives -1, then 9,
// and 12 gives 2, then 12, then 2. A frame equal to n becomes 0.
float Wrap(float f, float n) {
    if (n <= 0 || (f >= 0 && f < n)) return f;
    return std::fmod(std::fmod(f, n) + n, n);
}

// Takes a null state and any track number, so callers need only test the result for null. A track
// inside the count can still hold no entry.
const skel::TrackEntry* Track(const SkeletonRigState* s, int32_t track) {
    if (s == nullptr || track < 0 || track >= s->state->TrackCount()) return nullptr;
    return s->state->GetCurrent(track);
}

void OnSkeletonAnimationEvent(skel::AnimationState&, skel::EventType type, skel::TrackEntry* entry,
                              const skel::Event* event) {
    // The listener receives other kinds of track notice too; only skeleton events with their data
    // go on to the instance.
    if (type != skel::EventType::Event || event == nullptr || event->data == nullptr) return;
    CInstance* instance = CurrentSkeletonInstance;
    if (instance == nullptr) return;
    // The string keyed on this event wins; the one in the event's shared data stands in when it is
    // empty.
    const char* text =
        !event->stringValue.empty() ? event->stringValue.c_str() : event->data->stringValue.c_str();
    const DsMapPair pairs[] = {
        {"name", 0, event->data->name.c_str()},
        {"track", static_cast<double>(entry->trackIndex), nullptr},
        {"integer", static_cast<double>(event->intValue), nullptr},
        {"float", static_cast<double>(event->floatValue), nullptr},
        {"string", 0, text},
    };
    // The map lives only for the handler's run: it is made just before the event and destroyed
    // right after, and -1 marks that there is none.
    g_EventDataMap = CreateDsMapFromPairs(5, pairs);
    PerformEventOn(instance, instance, kEventTypeOther, kEventOtherAnimationEvent);
    if (g_EventDataMap >= 0) DestroyDsMapByIndex(g_EventDataMap);
    g_EventDataMap = -1;
}

// Rewinds the entries an entry mixes from by dt (negative).
void RewindMixingFrom(skel::TrackEntry* e, float dt) {
    skel::TrackEntry* m = e->mixingFrom;
    if (m == nullptr) return;
    // Goes down to the oldest entry first, so the whole chain of fades is rewound, not just the
    // nearest one.
    RewindMixingFrom(m, dt);
    m->trackTime += dt * m->timeScale;
    if (m->trackTime < 0) m->trackTime = 0;
    // The fade itself still moves forward while the tracks run backwards, hence the absolute
    // value.
    e->mixTime += std::fabs(dt);
}

} // namespace

CSkeletonRig::CSkeletonRig(CSkeleton* skeleton) : m_pSkeleton(nullptr) {
    Build(skeleton);
}

// Without a valid skeleton no state is made, which is why the other methods test m_state before
// using it.
void CSkeletonRig::Build(CSkeleton* skeleton) {
    m_pSkeleton = skeleton;
    if (skeleton == nullptr || !skeleton->IsValid()) return;
    auto* s = new SkeletonRigState();
    // The data is borrowed from the CSkeleton, which must therefore outlive this rig's state.
    s->data = skeleton->skeleton_data.get();
    s->skeleton = std::make_unique<skel::Skeleton>(s->data);
    s->stateData = std::make_unique<skel::AnimationStateData>(s->data);
    s->state = std::make_unique<skel::AnimationState>(s->stateData.get());
    s->state->rendererObject = this;
    s->state->listener = &OnSkeletonAnimationEvent;
    // Must be set before the two calls below, as both return at once while m_state is null. With
    // null names they choose the first animation and the default skin.
    m_state = s;
    if (!s->data->animations.empty()) SetAnimation(nullptr, true, nullptr);
    SetSkin(nullptr);
}

void CSkeletonRig::DropSkinObject() {
    if (m_skinObject == nullptr) return;
    // The skeleton lets go of the skin before it is released, so it is not left pointing at it.
    if (m_state != nullptr) m_state->skeleton->SetSkin(nullptr);
    ReleaseSkeletonSkin(m_skinObject);
    m_skinObject = nullptr;
}

// The skin object goes first because dropping it still needs the skeleton inside m_state.
void CSkeletonRig::Release() {
    DropSkinObject();
    delete m_state; // the custom attachments and their atlases with it
    m_state = nullptr;
    m_pSkeleton = nullptr;
}

int32_t CSkeletonRig::GetAnimationFrameCount(int32_t track) const {
    return static_cast<int32_t>(FrameCountAt(nullptr, track));
}

float CSkeletonRig::GetAnimationFrameCount(const CSprite* sprite, int32_t track) const {
    if (m_state == nullptr) return static_cast<float>(GetAnimationFrameCount(track));
    return FrameCountAt(sprite, track);
}

// The length of the track's animation in frames, with fractions kept: 2 seconds at 30 frames per
// second gives 60. The rate is the sprite's own frame_speed, or the game speed without a sprite or
// when its frame_type is 1. An empty track or a rate of zero or less gives 0.
float CSkeletonRig::FrameCountAt(const CSprite* sprite, int32_t track) const {
    const skel::TrackEntry* e = Track(m_state, track);
    if (e == nullptr) return 0.0f;
    const double fps = sprite != nullptr && sprite->frame_type != 1 ? sprite->frame_speed : GameSpeed();
    if (fps <= 0) return 0.0f;
    return static_cast<float>(e->animation->duration / (1.0 / fps));
}

// Moves the tracks by the difference between m_frame and the new frame, poses the skeleton and
// places it. Returns true only when the pose or placement was applied again. Passing an instance
// also runs its Animation Update event, even when nothing has changed.
bool CSkeletonRig::Update(float frame, float x, float y, float xscale, float yscale, float angle,
                          CInstance* instance, const CSprite* sprite) {
    if (m_state == nullptr) return false;
    skel::Skeleton& sk = *m_state->skeleton;
    const bool changed = std::fabs(static_cast<double>(m_frame - frame)) > 0.00001;
    bool result = false;
    if (!m_dirty && !changed && sk.x == x && sk.y == y && sk.scaleX == xscale && sk.scaleY == yscale &&
        m_lastAngle == angle) {
        if (instance == nullptr) return false;
    } else {
        if (sprite == nullptr && instance != nullptr) sprite = LookupSprite(instance->sprite_index);
        const float n = FrameCountAt(sprite, 0);
        const double fps = sprite != nullptr && sprite->frame_type != 1 ? sprite->frame_speed : GameSpeed();
        const double secondsPerFrame = fps > 0 ? 1.0 / fps : 0.0;
        skel::AnimationState& state = *m_state->state;
        // With no usable frame count, frames cannot be turned into time, so a pending change moves
        // the state on by one second instead; m_frame stays as it was.
        if (m_dirty && n == 0) {
            state.Update(1.0f);
        } else if (changed) {
            int32_t direction = frame > m_frame ? 1 : (frame < m_frame ? -1 : 0);
            // A step of half the animation or more does not tell which way it went, so it counts
            // as no direction. With n = 10, going from 9 to 1 is a distance of 8, not under 5, and
            // gives 0.
            if (!(n * 0.5f > std::fabs(frame - m_frame))) direction = 0;
            float from = m_frame, to = frame;
            // Uses the direction of the step before, not the one just worked out. With n = 10 and
            // the last step forward, 9 to 1 is taken as 9 to 11, two frames on. With the last step
            // backward, 1 to 9 is taken as 11 to 9, two frames back.
            if (m_stepDirection > 0 && m_frame > frame)
                to = frame + n; // forward across the end
            else if (m_stepDirection < 0 && frame > m_frame)
                from = m_frame + n; // backward across the start
            float dt = static_cast<float>((to - from) * secondsPerFrame);
            // The tracks are rewound by hand here, and dt is then set to zero so that the state's
            // Update does not move them again.
            if (!(dt >= 0)) {
                for (int32_t t = 0; t < state.TrackCount(); ++t) {
                    skel::TrackEntry* e = state.GetCurrent(t);
                    if (e == nullptr) continue;
                    e->trackTime += dt;
                    RewindMixingFrom(e, dt);
                    if (e->trackTime < 0) {
                        const float d = e->animation->duration;
                        // A looping track re-enters from its end: at -0.2 seconds in a 1 second
                        // animation it lands on 0.8. A track that does not loop stops at its
                        // start.
                        e->trackTime = e->loop && d > 0 ? d - std::fmod(-e->trackTime, d) : 0.0f;
                    }
                }
                dt = 0;
            }
            state.Update(dt);
            m_frame = Wrap(frame, n);
            m_stepDirection = direction;
        } else if (m_dirty) {
            state.Update(0);
        }
        state.Apply(sk);
        sk.x = x, sk.y = y, sk.scaleX = xscale, sk.scaleY = yscale;
        m_lastAngle = angle;
        m_dirty = false;
        result = true;
    }
    // Runs after the pose is applied and before UpdateWorldAndBounds, so what the handler changes
    // on the skeleton is in place for that call.
    if (instance != nullptr) PerformEventOn(instance, instance, kEventTypeOther, kEventOtherAnimationUpdate);
    UpdateWorldAndBounds();
    return result;
}

// The carried frame offset is used once and cleared. Update gets no instance here, so it runs no
// Animation Update event and returns early when nothing has changed; the sprite is passed so that
// its rate is still used.
bool CSkeletonRig::UpdateForInstance(CInstance* instance) {
    const float frame = instance->GetImageIndex() + instance->m_skeletonFrameCarry;
    instance->m_skeletonFrameCarry = 0.0f;
    const CSprite* sprite = LookupSprite(instance->sprite_index);
    CInstance* previous = CurrentSkeletonInstance;
    // OnSkeletonAnimationEvent sends events raised during Update to this instance. The previous
    // value is put back afterwards, so nested calls keep their own target.
    CurrentSkeletonInstance = instance;
    const bool posed = Update(frame, instance->x, instance->y, instance->image_xscale, instance->image_yscale,
                              instance->image_angle, nullptr, sprite);
    CurrentSkeletonInstance = previous;
    return posed;
}

bool CSkeletonRig::SetAnimation(const char* name, bool loop, CInstance* instance) {
    return SetAnimationOnTrack(name, 0, loop, instance);
}

// SetAnimationOnTrack checks track numbers against the rig's limit before handing them to the
// state, so the two limits must agree.
static_assert(CSkeletonRig::kMaxTracks == skel::AnimationState::kMaxTracks, "one track limit");

// Returns true only when track 0 starts with a mix, in which case m_frame is kept. False covers a
// failed lookup, any other track, and a start without a mix, so it does not by itself mean
// failure.
bool CSkeletonRig::SetAnimationOnTrack(const char* name, int32_t track, bool loop, CInstance* instance) {
    if (m_state == nullptr || track < 0 || track >= kMaxTracks) return false;
    const skel::Animation* animation = nullptr;
    // A null name means the first animation, but on track 0 only; elsewhere it finds nothing.
    if (name != nullptr)
        animation = m_state->data->FindAnimation(name);
    else if (track == 0 && !m_state->data->animations.empty())
        animation = m_state->data->animations[0].get();
    if (animation == nullptr) return false;
    skel::AnimationState& state = *m_state->state;
    const skel::TrackEntry* current = state.GetCurrent(track);
    if (current != nullptr && current->animation != nullptr &&
        m_state->stateData->GetMix(current->animation, animation) == 0) {
        // No mix: go through the empty animation so the new one shows at once.
        state.SetEmptyAnimation(track, 0);
        if (instance != nullptr && instance->image_speed == 0) state.Update(0.001f);
    }
    skel::TrackEntry* entry = state.SetAnimation(track, animation, loop);
    if (track != 0) return false;
    m_state->track0 = animation;
    // Without a mix the animation restarts at frame 0, and m_dirty makes the next Update pose it
    // even if the frame number has not changed.
    if (entry->mixDuration == 0) {
        m_frame = 0;
        m_dirty = true;
        return false;
    }
    return true;
}

// With mix the track fades to the empty animation over the duration; otherwise it is cleared at
// once and the duration is ignored.
void CSkeletonRig::ClearTrack(int32_t track, bool mix, float duration) {
    if (m_state == nullptr || track < 0 || track >= m_state->state->TrackCount()) return;
    if (mix)
        m_state->state->SetEmptyAnimation(track, duration);
    else
        m_state->state->ClearTrack(track);
}

// SetAnimationOnTrack reads the mix when it starts an animation, so set it before the change it is
// meant for.
void CSkeletonRig::SetMix(const char* from, const char* to, float duration) {
    if (m_state != nullptr && from != nullptr && to != nullptr)
        m_state->stateData->SetMixByName(from, to, duration);
}

const char* CSkeletonRig::GetTrackAnimationName(int32_t track) const {
    const skel::TrackEntry* e = Track(m_state, track);
    return e != nullptr ? e->animation->name.c_str() : "";
}

// Counts frames at the whole part of the game speed, not at the sprite's rate as FrameCountAt may.
// At 60, a 2 second animation at 2.5 seconds is frame 150 of 120, which wraps to 30.
float CSkeletonRig::GetTrackFrame(int32_t track) const {
    const skel::TrackEntry* e = Track(m_state, track);
    if (e == nullptr) return 0.0f;
    const double g = std::trunc(GameSpeed());
    if (g <= 0) return 0.0f;
    return Wrap(static_cast<float>(g * e->trackTime), static_cast<float>(g * e->animation->duration));
}

// The reverse of GetTrackFrame: at 60 with a 2 second animation, frame 150 wraps to 30 and sets
// 0.5 seconds. m_frame is untouched, so m_dirty is what makes the next Update show the new time.
void CSkeletonRig::SetTrackFrame(int32_t track, float frame) {
    const skel::TrackEntry* found = Track(m_state, track);
    if (found == nullptr) return;
    const double g = std::trunc(GameSpeed());
    if (g <= 0) return;
    auto* e = const_cast<skel::TrackEntry*>(found);
    e->trackTime = static_cast<float>(Wrap(frame, static_cast<float>(g * e->animation->duration)) / g);
    m_dirty = true;
}

// A looping track never counts as finished, nor does an empty one.
bool CSkeletonRig::IsTrackFinished(int32_t track) const {
    const skel::TrackEntry* e = Track(m_state, track);
    return e != nullptr && !e->loop && e->trackTime >= e->animation->duration;
}

bool CSkeletonRig::IsTrackLooping(int32_t track) const {
    const skel::TrackEntry* e = Track(m_state, track);
    return e != nullptr && e->loop;
}

float CSkeletonRig::GetAnimationDuration(const char* name) const {
    const skel::Animation* a =
        m_state != nullptr && name != nullptr ? m_state->data->FindAnimation(name) : nullptr;
    if (a == nullptr) {
        OutputConsole->Output("WARNING: Could not find animation \"%s\"\n", name != nullptr ? name : "");
        return 0.0f;
    }
    return a->duration;
}

int32_t CSkeletonRig::GetAnimationFrames(const char* name) const {
    const skel::Animation* a =
        m_state != nullptr && name != nullptr ? m_state->data->FindAnimation(name) : nullptr;
    if (a == nullptr) {
        OutputConsole->Output("WARNING: Could not find animation \"%s\"\n", name != nullptr ? name : "");
        return 0;
    }
    // Rounds to the nearest frame: 0.51 seconds at 60 is 30.6, which becomes 31.
    return static_cast<int32_t>(std::trunc(std::trunc(GameSpeed()) * a->duration + 0.5));
}

// On success the caller receives an array from MemoryManager that the rig does not keep, with one
// entry for each time the event occurs. On failure the array is null, the count is 0 and a warning
// is printed.
bool CSkeletonRig::GetEventFrames(const char* animation, const char* event, float** frames,
                                  int32_t* count) const {
    *count = 0;
    *frames = nullptr;
    const char* an = animation != nullptr ? animation : "";
    const skel::Animation* a = m_state != nullptr ? m_state->data->FindAnimation(an) : nullptr;
    if (a == nullptr) {
        OutputConsole->Output("WARNING: Could not find animation \"%s\"\n", an);
        return false;
    }
    if (a->timelines.empty()) {
        OutputConsole->Output("WARNING: Animation \"%s\" has no timelines\n", an);
        return false;
    }
    // Only the first event timeline is searched.
    const skel::EventTimeline* timeline = nullptr;
    for (const auto& t : a->timelines)
        if (t->type == skel::TimelineType::Event) {
            timeline = static_cast<const skel::EventTimeline*>(t.get());
            break;
        }
    if (timeline == nullptr) {
        OutputConsole->Output("WARNING: Could not find any events in animation \"%s\"\n", an);
        return false;
    }
    const char* en = event != nullptr ? event : "";
    std::vector<float> found;
    // Event times are in seconds; at a game speed of 60 an event at 0.5 becomes frame 30.
    // Fractions are kept.
    const float speed = static_cast<float>(GameSpeed());
    for (const skel::Event& e : timeline->events)
        if (e.data != nullptr && e.data->name == en) found.push_back(e.time * speed);
    if (found.empty()) {
        OutputConsole->Output("WARNING: Could not find event with name \"%s\" in animation \"%s\"\n", en, an);
        return false;
    }
    *frames =
        static_cast<float*>(MemoryManager::Allocate(found.size() * sizeof(float), __FILE__, __LINE__, true));
    for (size_t i = 0; i < found.size(); ++i)
        (*frames)[i] = found[i];
    *count = static_cast<int32_t>(found.size());
    return true;
}

void CSkeletonRig::SetSkin(const char* name) {
    if (m_state == nullptr) return;
    // Comes before the lookup: a skin object in use is dropped even when no skin is chosen
    // afterwards, and the comparison below then sees no skin.
    DropSkinObject();
    const skel::Skin* def = m_state->data->defaultSkin;
    std::string wanted;
    if (name != nullptr)
        wanted = name;
    else if (def != nullptr)
        wanted = def->name;
    else
        return;
    skel::Skeleton& sk = *m_state->skeleton;
    // Choosing the skin already in use leaves the slots as they are, without the reset below.
    if (sk.GetSkin() != nullptr && sk.GetSkin()->name == wanted) return;
    sk.SetSkinByName(wanted); // an unknown name keeps the current skin
    sk.SetSlotsToSetupPose();
    m_dirty = true;
}

// Gives an empty string, never null, without a state or a skin.
const char* CSkeletonRig::GetSkinName() const {
    if (m_state == nullptr || m_state->skeleton->GetSkin() == nullptr) return "";
    return m_state->skeleton->GetSkin()->name.c_str();
}
