// Sync groups: tracks that get a voice each and start, pause, resume and stop
// through one call of the mixing context over all their sources, so that they
// do so in the same mixing step (every track follows the first, so a start
// waits until each of them has data); the group list the library manager holds,
// and the sync group entry points. Main thread only.
#include "Libraries/Audio/VVALInternal.h"

namespace {

// The largest finite float. A voice is stolen only by a request of higher priority, so a playing
// track cannot be taken by a request of finite priority, while the track itself may take voices of
// lower priority.
constexpr double kTrackPriority = 3.4028234663852886e38;

int32_t UnknownSyncGroup() {
    return VVAL_Fail(VVAL_UNKNOWN_ID, "Index did not map to an existing audio sync group\n");
}

SyncGroup* FindSyncGroup(int32_t index) {
    AudioManager* manager = AudioManager_Get();
    return manager != nullptr ? manager->syncGroups.Find(index) : nullptr;
}

// Runs op on the group at index: 5 when there is none.
template <typename Op>
int32_t WithSyncGroup(int32_t index, Op op) {
    SyncGroup* group = FindSyncGroup(index);
    if (group == nullptr) {
        return UnknownSyncGroup();
    }
    // The group's own refusals, such as pausing when it isn't playing, are logged and do not
    // change the result returned here.
    op(*group);
    return VVAL_OK;
}

int32_t SourceCount(const std::vector<int32_t>& sources) {
    return static_cast<int32_t>(sources.size());
}

} // namespace

// ---- SyncGroup --------------------------------------------------------------

SyncGroup::~SyncGroup() {
    // Freeing a group that plays, is paused or still fades gives its voices back at once. This
    // follows the voice pointers, so the voice table must still exist.
    if (state_ != 0) {
        ForceStop();
    }
}

void SyncGroup::AddTrack(int32_t assetId) {
    // The states are 0 stopped, 1 playing, 2 paused and 3 fading out after Stop. A fading group
    // refuses tracks too.
    if (state_ != 0) {
        VVAL_Log(2, "Error: Cannot add assets to a sync group that isn't stopped\n");
        return;
    }
    tracks_.push_back(Track{assetId});
    // Grows together with the track list, since Stop and Reset use one index for both.
    stoppedAtOnce_.push_back(0);
}

// Takes and configures a voice but does not play it; Play starts the sources together afterwards.
// The source is recorded only on success, so sources_[i] belongs to tracks_[i] for as many tracks
// as were started.
bool SyncGroup::StartTrack(Track& track) {
    const AudioNoiseParams params = AudioNoiseParams::FromAsset(track.assetId, kTrackPriority, loop_);
    if (params.CannotPlay()) {
        VVAL_Log(2, "Error: Failed to play sync group - playback configuration was invalid\n");
        return false;
    }
    AudioNoise* voice = Audio_GetSoundSourceToPlay(params.assetId, params.priority);
    if (voice == nullptr) {
        VVAL_Log(2, "Error: Failed to play sync group - could not acquire voice for channel\n");
        return false;
    }
    // The pitch limit of the configuration depends on it.
    voice->decoded = params.asset->IsStreamed();
    voice->Setup(params);
    if (!AttachSoundToVoice(*params.asset, *voice)) {
        VVAL_Log(2, "Error: Failed to play sync group - could not acquire voice for channel\n");
        return false;
    }
    track.voice = voice;
    // Kept beside the pointer because voice records are reused; Holds compares the two to notice
    // that the voice has gone to another sound.
    track.voiceId = voice->voiceId;
    // Added before the leader is read, so that the first track finds itself at the front.
    sources_.push_back(voice->Source());
    // Every track follows the first (which follows itself): none starts
    // until all of them have data.
    vvalSourcei(voice->Source(), AL_SYNC_LEADER, sources_.front());
    VVAL_CHECK("Setting sync source");
    return true;
}

void SyncGroup::Play() {
    if (state_ == 1 || state_ == 2) {
        VVAL_Log(2, "Error: Cannot play a sync group that isn't stopped\n");
        return;
    }
    // A group still fading may be played again: the fade is cut short and its voices are returned
    // before new ones are taken.
    if (state_ == 3) {
        ForceStop();
    }
    if (tracks_.empty()) {
        VVAL_Log(2, "Error: Cannot play a sync group that contains no tracks\n");
        return;
    }
    for (Track& track : tracks_) {
        if (!StartTrack(track)) {
            // The voices already taken were never played: they are given
            // back, so that a failed start holds none.
            if (!sources_.empty()) {
                // If the first track already fails there is nothing to give back, and ForceStop
                // would only log an error, hence the check.
                ForceStop();
            }
            return;
        }
    }
    vvalSourcePlayv(SourceCount(sources_), sources_.data());
    VVAL_CHECK("Playing sources");
    // An end belongs to the playback the play began.
    for (const Track& track : tracks_) {
        // Must follow the play call, because RegisterPlaybackEnd reads the serial of the source's
        // latest play.
        RegisterPlaybackEnd(*track.voice);
    }
    state_ = 1;
}

void SyncGroup::Pause() {
    if (state_ != 1) {
        VVAL_Log(2, "Error: Cannot pause a sync group that isn't playing\n");
        return;
    }
    // A track's voice may have ended or been stolen since the start. Its source may then play
    // another sound, which must not be paused with the group.
    const std::vector<int32_t>& held = HeldSources();
    vvalSourcePausev(SourceCount(held), held.data());
    VVAL_CHECK("Pausing sources");
    state_ = 2;
}

void SyncGroup::Resume() {
    if (state_ != 2) {
        VVAL_Log(2, "Error: Cannot resume a sync group that isn't paused\n");
        return;
    }
    const std::vector<int32_t>& held = HeldSources();
    vvalSourcePlayv(SourceCount(held), held.data());
    VVAL_CHECK("Playing sources");
    state_ = 1;
}

// Stops with a fade where the mixing context needs one. Tracks silent at once are released here;
// the others keep the group in state 3 until CheckFinished finds that no voice is held.
void SyncGroup::Stop() {
    if (state_ != 1 && state_ != 2) {
        VVAL_Log(2, "Error: Cannot stop a sync group that isn't playing\n");
        return;
    }
    for (const Track& track : tracks_) {
        if (Holds(track)) {
            MarkVoiceStopped(*track.voice);
        }
    }
    const std::vector<int32_t>& held = HeldSources();
    heldStopped_.assign(held.size(), 0);
    vvalSourceStopv(SourceCount(held), held.data(), heldStopped_.data());
    VVAL_CHECK("Fading sources");
    // A track whose voice no longer plays for the group counts as stopped.
    bool allStopped = true;
    // The flags cover held sources only, so next walks them while i walks the tracks. With three
    // tracks and the second one's voice lost, flags of 1 and 0 become 1, 1, 0: the first is
    // released, the second counts as stopped and the third fades.
    size_t next = 0;
    for (size_t i = 0; i < tracks_.size(); ++i) {
        Track& track = tracks_[i];
        if (!Holds(track)) {
            stoppedAtOnce_[i] = 1;
            continue;
        }
        stoppedAtOnce_[i] = heldStopped_[next++];
        if (stoppedAtOnce_[i] != 0) {
            track.voice->Deinit();
        } else {
            // The voice stays in use while it fades, so Holds remains true until it is freed or
            // stolen.
            BeginVoiceFade(*track.voice);
            allStopped = false;
        }
    }
    if (allStopped) {
        Reset();
    } else {
        state_ = 3;
    }
}

void SyncGroup::ForceStop() {
    // A failed start (state 0) gives back the voices it took as well.
    if (state_ == 0 && sources_.empty()) {
        VVAL_Log(2, "Error: Cannot force stop a sync group that is already stopped\n");
        return;
    }
    // State 0 with sources left means that Play gave up halfway. Those voices were never
    // registered for an end report, so only a decoding task has to be told to stop.
    const bool started = state_ != 0;
    for (const Track& track : tracks_) {
        if (!Holds(track)) {
            continue;
        }
        if (started) {
            MarkVoiceStopped(*track.voice);
        } else if (track.voice->decoded) {
            VVAL_VoiceDecoder().PostMessage(track.voiceId, kDecoderStop, 0);
        }
    }
    // Collected before the Deinit loop below, since a released voice is no longer held and its
    // source would be missed.
    const std::vector<int32_t>& held = HeldSources();
    vvalSourceForceStopv(SourceCount(held), held.data());
    VVAL_CHECK("Stopping sources");
    for (const Track& track : tracks_) {
        if (Holds(track)) {
            track.voice->Deinit();
        }
    }
    Reset();
}

float SyncGroup::GetPlaybackPosition() const {
    if ((state_ != 1 && state_ != 2) || sources_.empty()) {
        return 0;
    }
    float seconds = 0;
    // The first track speaks for the group because the others follow it. A stopped or fading group
    // reports 0.
    vvalGetSourcef(sources_[0], AL_SEC_OFFSET, &seconds);
    VVAL_CHECK("Getting source offset");
    return seconds;
}

// Voices are released elsewhere, for example by FreeStoppedVoices; the group learns of it here.
// One voice still held is enough to keep the group in its state.
void SyncGroup::CheckFinished() {
    if (state_ == 0) {
        return;
    }
    for (const Track& track : tracks_) {
        if (Holds(track)) {
            return;
        }
    }
    Reset();
}

// A reused record gets a new id in Setup. If a track took id n and the record now carries n + 5,
// the track no longer holds it, although the pointer still leads to a voice in use.
bool SyncGroup::Holds(const Track& track) {
    return track.voice != nullptr && track.voice->inUse && track.voice->voiceId == track.voiceId;
}

// Returns a member that the next call refills, so the reference should not be kept across calls.
// After a failed start there are fewer sources than tracks, which is why both sizes bound the
// loop.
const std::vector<int32_t>& SyncGroup::HeldSources() {
    held_.clear();
    for (size_t i = 0; i < sources_.size() && i < tracks_.size(); ++i) {
        if (Holds(tracks_[i])) {
            held_.push_back(sources_[i]);
        }
    }
    return held_;
}

// Forgets voices and sources but keeps the tracks, so the group can be played again.
void SyncGroup::Reset() {
    for (size_t i = 0; i < tracks_.size(); ++i) {
        tracks_[i].voice = nullptr;
        tracks_[i].voiceId = -1;
        stoppedAtOnce_[i] = 0;
    }
    sources_.clear();
    state_ = 0;
}

// ---- SyncGroupList ------------------------------------------------------------

int32_t SyncGroupList::Create(bool loop) {
    // The first empty slot is used again. With groups 0, 1 and 2 and group 1 freed, the next two
    // groups get 1 and 3.
    for (size_t i = 0; i < slots_.size(); ++i) {
        if (slots_[i] == nullptr) {
            slots_[i] = std::make_unique<SyncGroup>(loop);
            return static_cast<int32_t>(i);
        }
    }
    slots_.push_back(std::make_unique<SyncGroup>(loop));
    return static_cast<int32_t>(slots_.size() - 1);
}

SyncGroup* SyncGroupList::Find(int32_t index) const {
    if (index < 0 || static_cast<size_t>(index) >= slots_.size()) {
        return nullptr;
    }
    return slots_[static_cast<size_t>(index)].get();
}

bool SyncGroupList::Free(int32_t index) {
    if (Find(index) == nullptr) {
        return false;
    }
    // The slot stays behind empty, so the indexes of the other groups do not shift.
    slots_[static_cast<size_t>(index)].reset();
    return true;
}

void SyncGroupList::Tick() {
    for (const std::unique_ptr<SyncGroup>& group : slots_) {
        if (group != nullptr) {
            group->CheckFinished();
        }
    }
}

void SyncGroupList::PauseAll() {
    for (const std::unique_ptr<SyncGroup>& group : slots_) {
        // Asked here because Pause logs an error in any other state; ResumeAll and ForceStopAll
        // filter for the same reason.
        if (group != nullptr && group->GetState() == 1) {
            group->Pause();
        }
    }
}

void SyncGroupList::ResumeAll() {
    for (const std::unique_ptr<SyncGroup>& group : slots_) {
        if (group != nullptr && group->GetState() == 2) {
            group->Resume();
        }
    }
}

void SyncGroupList::ForceStopAll() {
    for (const std::unique_ptr<SyncGroup>& group : slots_) {
        if (group != nullptr && group->GetState() != 0) {
            group->ForceStop();
        }
    }
}

void SyncGroupList::Clear() {
    // Destroying the groups stops those still active, so this has to come before DestroyAllVoices
    // deletes the records their tracks point to.
    slots_.clear();
}

// ---- Entry points -------------------------------------------------------------

int32_t VVAL_SyncGroupCreate(bool loop, int32_t* index) {
    if (index == nullptr) {
        return VVAL_FailNull();
    }
    AudioManager* manager = AudioManager_Get();
    if (manager == nullptr) {
        return VVAL_Fail(VVAL_NOT_INITIALISED, "The audio library has not been initialised\n");
    }
    *index = manager->syncGroups.Create(loop);
    return VVAL_OK;
}

int32_t VVAL_SyncGroupFree(int32_t index) {
    AudioManager* manager = AudioManager_Get();
    if (manager == nullptr || !manager->syncGroups.Free(index)) {
        return UnknownSyncGroup();
    }
    return VVAL_OK;
}

int32_t VVAL_SyncGroupAddSound(int32_t index, int32_t assetId, int32_t* trackIndex) {
    if (trackIndex == nullptr) {
        return VVAL_FailNull();
    }
    // Voice ids and negative ids are sorted out before the lookup, so a track refers to an asset
    // and not to a playing instance.
    const AudioAsset* asset = assetId >= 0 && !IsVoiceId(assetId) ? FindAsset(assetId) : nullptr;
    if (asset == nullptr) {
        return UnknownAsset();
    }
    if (!GroupIsLoaded(asset->groupId)) {
        return VVAL_Fail(VVAL_NOT_ALLOWED, "Audio group for asset has not been loaded\n");
    }
    return WithSyncGroup(index, [&](SyncGroup& group) {
        group.AddTrack(assetId);
        *trackIndex = group.GetTrackCount() - 1;
    });
}

int32_t VVAL_SyncGroupPlay(int32_t index) {
    return WithSyncGroup(index, [](SyncGroup& group) { group.Play(); });
}

int32_t VVAL_SyncGroupPause(int32_t index) {
    return WithSyncGroup(index, [](SyncGroup& group) { group.Pause(); });
}

int32_t VVAL_SyncGroupResume(int32_t index) {
    return WithSyncGroup(index, [](SyncGroup& group) { group.Resume(); });
}

int32_t VVAL_SyncGroupStop(int32_t index) {
    return WithSyncGroup(index, [](SyncGroup& group) { group.Stop(); });
}

int32_t VVAL_SyncGroupGetPlaybackPosition(int32_t index, float* seconds) {
    if (seconds == nullptr) {
        return VVAL_FailNull();
    }
    return WithSyncGroup(index, [&](const SyncGroup& group) { *seconds = group.GetPlaybackPosition(); });
}

int32_t VVAL_SyncGroupIsPlaying(int32_t index, bool* playing) {
    if (playing == nullptr) {
        return VVAL_FailNull();
    }
    // A paused group counts as playing, a fading one does not.
    return WithSyncGroup(
        index, [&](const SyncGroup& group) { *playing = group.GetState() == 1 || group.GetState() == 2; });
}

int32_t VVAL_SyncGroupIsPaused(int32_t index, bool* paused) {
    if (paused == nullptr) {
        return VVAL_FailNull();
    }
    return WithSyncGroup(index, [&](const SyncGroup& group) { *paused = group.GetState() == 2; });
}
