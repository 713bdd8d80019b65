// The audio controller (object 1): the music's two tracks. The music
// scripts post requests into its track records; its End Step carries them
// out one fade step a game step (a linear ramp of the voice's gain over the
// request's time at 60 steps a second, from the gain the voice has now),
// wraps the primary track at its loop points, stops a track whose voice has
// ended, runs the mute hold and keeps the primary track muted while the
// secondary one is audible. Room End releases its maps and stops every
// sound of the game.
#include "Core/Main.h"
#include "Game/AudioState.h"
#include "Game/GameCode.h"
#include "Game/GameTables.h"

#include <algorithm>
#include <limits>

namespace game {

namespace {

constexpr double kStageMusic = 9;
constexpr double kChaseMusic = 8;
// The loop end lies this far before the music's end, so that the voice
// never reaches its natural end between two steps.
constexpr double kLoopLead = 0.2;
constexpr double kStepsPerSecond = 60;
// The value of MuteHold when no hold is running; other values are counted down while the primary
// track is muted.
constexpr double kNoHold = -1;
// Seconds for the primary track's return, both after a mute hold and when the secondary track
// fades out.
constexpr double kHoldUnmuteTime = 1;
constexpr double kMusicStopRequest = 3;
constexpr double kMusicStopTime = 2;

using Script = RValue& (*)(CInstance*, CInstance*, RValue&, int, RValue**);

// Calls the music script at once with a track selector and a time in seconds. A section that has
// already read its Track keeps working on the old copy, so a request posted during a step is acted
// on in the next one.
void Post(CInstance* self, CInstance* other, Script script, double selector, double time) {
    RValue args[2] = {MakeRealValue(selector), MakeRealValue(time)};
    RValue* argv[2] = {&args[0], &args[1]};
    RValueHolder ignored;
    script(self, other, ignored, 2, argv);
}

RValue Sound(double index) {
    RValue sound{};
    SetReference(sound, kRefTypeObject + 2, static_cast<int32_t>(index));
    return sound;
}

double Gain(CInstance* self, CInstance* other, const RValue& voice) {
    RValueHolder gain;
    CallBuiltin(self, other, gain, fn_audio_sound_get_gain, {&voice});
    return Real(gain);
}

// The time passed to the engine is 0, so the gain changes immediately. The ramp comes from calling
// this once a step with a slightly different gain.
void SetGain(CInstance* self, CInstance* other, const RValue& voice, double gain) {
    const RValue value = MakeRealValue(gain);
    const RValue now = MakeRealValue(0);
    RValueHolder ignored;
    CallBuiltin(self, other, ignored, fn_audio_sound_gain, {&voice, &value, &now});
}

void Stop(CInstance* self, CInstance* other, const RValue& voice) {
    RValueHolder ignored;
    CallBuiltin(self, other, ignored, fn_audio_stop_sound, {&voice});
}

// Takes a voice or a track selector such as kPrimaryTrack, and passes either on to the script. The
// const_cast is needed because scripts take non-const argument pointers.
bool IsPlaying(CInstance* self, CInstance* other, const RValue& voice) {
    RValue* argv[1] = {const_cast<RValue*>(&voice)};
    RValueHolder playing;
    qxl_Script_audio_bgm_is_playing(self, other, playing, 1, argv);
    return IsTrue(playing);
}

// The gain change of one step of a fade over time seconds; a time of 0
// reaches the end value in one step.
double FadeStep(double time) {
    // Infinity works with the callers' clamps: min(gain + infinity, 1) is 1 and max(gain -
    // infinity, 0) is 0.
    if (time == 0) return std::numeric_limits<double>::infinity();
    // A time of 2 seconds gives 1 / 120 a step. This is the rate for the full range, so a fade
    // that begins at gain 0.5 takes half the time.
    return 1 / (time * kStepsPerSecond);
}

// The locals of a track's section: its record as the section found it.
struct Track {
    // The controller variable that holds the record. Changes are written back through this name,
    // not through item.
    const NameRef* name;
    // 5 for the primary track and 4 for the secondary, which has no loop points. It must match the
    // arrays built in the Create event.
    int32_t size;
    // In order: event, voice, fade time, loop points (primary track only) and sub-track.
    RValueHolder item[5];

    double Event() const { return Real(item[0]); }
    const RValue& Voice() const { return item[1]; }
    double Time() const { return Real(item[2]); }
    // The sub-track is the last entry in both layouts, index 4 or 3.
    const RValue& SubTrack() const { return item[size - 1]; }
};

void Read(CInstance* self, Track& track) {
    for (int32_t i = 0; i < track.size; ++i)
        TrackElement(self, *track.name, i, track.item[i]);
}

// Sets the record back to a track without music.
void Clear(CInstance* self, CInstance* other, const Track& track) {
    SetTrackElement(self, *track.name, 0, MakeRealValue(kTrackIdle));
    SetTrackElement(self, *track.name, 1, MakeRealValue(kNoVoice));
    SetTrackElement(self, *track.name, 2, MakeRealValue(0));
    // Only the five-entry record has loop points at index 3; in the four-entry one that index is
    // the sub-track, which is reset below. An empty array means the music does not loop.
    if (track.size == 5) {
        RValueHolder empty;
        CallBuiltin(self, other, empty, fn_NewQXLArray, {});
        SetTrackElement(self, *track.name, 3, empty);
    }
    SetTrackElement(self, *track.name, track.size - 1, MakeRealValue(kNoVoice));
}

// The unmute and mute branches of a track's event, shared by both tracks.
void Unmute(CInstance* self, CInstance* other, const Track& track) {
    const double gain = Gain(self, other, track.Voice());
    // The clamp below lands on exactly 1, so the step after that one finds the fade complete. Only
    // then is the sub-track raised, in one jump, and the track set to idle.
    if (Compare(gain, 1) == 0) {
        if (IsTrue(track.SubTrack())) SetGain(self, other, track.SubTrack(), 1);
        SetTrackElement(self, *track.name, 0, MakeRealValue(kTrackIdle));
        SetTrackElement(self, *track.name, 2, MakeRealValue(0));
    } else {
        SetGain(self, other, track.Voice(), std::min(gain + FadeStep(track.Time()), 1.0));
    }
}

void MuteStep(CInstance* self, CInstance* other, const Track& track) {
    // The event is left at mute, so the gain is held at 0 step after step until another request
    // replaces it. The sub-track is silenced at once rather than faded.
    const double gain = std::max(Gain(self, other, track.Voice()) - FadeStep(track.Time()), 0.0);
    if (IsTrue(track.SubTrack())) SetGain(self, other, track.SubTrack(), 0);
    SetGain(self, other, track.Voice(), gain);
}

void StopStep(CInstance* self, CInstance* other, const Track& track, bool over) {
    if (over) {
        Clear(self, other, track);
        // Clear has reset the record by now, but track still holds the voice that was read at the
        // start of the section, so the right sound is stopped.
        Stop(self, other, track.Voice());
        return;
    }
    SetGain(self, other, track.Voice(),
            std::max(Gain(self, other, track.Voice()) - FadeStep(track.Time()), 0.0));
    // The sub-track does not fade along: it is stopped in the first step of the fade.
    if (IsTrue(track.SubTrack())) Stop(self, other, track.SubTrack());
}

// Handles the position first (loop wrap or natural end), then the global stop request, and last
// the event read at the start of the section.
void PrimarySection(CInstance* self, CInstance* other, Track& track) {
    Read(self, track);
    const RValue& voice = track.Voice();
    const RValue& subTrack = track.SubTrack();
    RValueHolder positionValue;
    CallBuiltin(self, other, positionValue, fn_audio_sound_get_track_position, {&voice});
    const double position = Real(positionValue);
    RValue& points = track.item[3];
    // Loop points come as a pair, start then end, and both are read below.
    const bool loops = ArrayLength(points) >= 1;
    if (loops) {
        RValueHolder start, end;
        Element(start, points, self, 0);
        Element(end, points, self, 1);
        if (Compare(position, Real(end)) >= 0) {
            // Carries the overshoot over so that the beat is kept: with a loop from 10 to 60,
            // position 60.02 becomes 10.02. The sub-track is set to the same position to stay in
            // time with the main voice.
            const RValue wrapped = MakeRealValue(Real(start) + (position - Real(end)));
            RValueHolder ignored;
            if (IsTrue(subTrack))
                CallBuiltin(self, other, ignored, fn_audio_sound_set_track_position, {&subTrack, &wrapped});
            CallBuiltin(self, other, ignored, fn_audio_sound_set_track_position, {&voice, &wrapped});
        }
    } else if (!IsPlaying(self, other, voice)) {
        // Without loop points the music has simply ended; the stop request with time 0 lets the
        // stop branch clear the record in a later step.
        if (IsTrue(subTrack)) Stop(self, other, subTrack);
        Post(self, other, qxl_Script_audio_bgm_stop, kPrimaryTrack, 0);
    }
    RValueHolder musicStop;
    GetGlobal(var_MusicStop, musicStop);
    // The request is repeated each step while MusicStop is 3 or more and the primary track still
    // plays.
    if (Compare(Real(musicStop), kMusicStopRequest) >= 0 &&
        IsPlaying(self, other, MakeRealValue(kPrimaryTrack)))
        Post(self, other, qxl_Script_audio_bgm_stop, kPrimaryTrack, kMusicStopTime);
    const double event = track.Event();
    if (Compare(event, kTrackUnmute) == 0) {
        Unmute(self, other, track);
    } else if (Compare(event, kTrackMute) == 0) {
        const double hold = NumberOfSelf(self, var_MuteHold);
        if (Compare(hold, kNoHold) != 0) {
            // The hold counts steps: from 2 it goes to 1, then to 0, where the unmute is posted
            // and the hold is switched off. It does not run while the track has another event.
            SetSelf(self, var_MuteHold, MakeRealValue(hold - 1));
            if (Compare(hold - 1, 0) == 0) {
                Post(self, other, qxl_Script_audio_bgm_unmute, kPrimaryTrack, kHoldUnmuteTime);
                SetSelf(self, var_MuteHold, MakeRealValue(kNoHold));
            }
        }
        // Also runs in the step that posts the unmute, since event was read before that.
        MuteStep(self, other, track);
    } else if (Compare(event, kTrackStop) == 0) {
        StopStep(self, other, track, Compare(Gain(self, other, voice), 0) == 0);
    }
}

// Decides first whether the primary track should be silent or return, then deals with the
// secondary voice's own end and fade.
void SecondarySection(CInstance* self, CInstance* other, Track& track) {
    Read(self, track);
    const RValue& voice = track.Voice();
    const double event = track.Event();
    if (Compare(event, kTrackMute) != 0 && Compare(event, kTrackStop) != 0) {
        // The secondary track is idle or fading in, so the primary is muted without a fade. This
        // is posted again each step, which overrides an unmute requested in between.
        Post(self, other, qxl_Script_audio_bgm_mute, kPrimaryTrack, 0);
    } else {
        RValueHolder primaryEvent;
        // Read from the record again, because PrimarySection may have posted a new event in this
        // same step. The unmute is posted only while the primary is still marked as muted.
        TrackElement(self, var_PrimaryTrack, 0, primaryEvent);
        if (Compare(Real(primaryEvent), kTrackMute) == 0)
            Post(self, other, qxl_Script_audio_bgm_unmute, kPrimaryTrack, kHoldUnmuteTime);
    }
    const bool playing = IsPlaying(self, other, voice);
    if (!playing) {
        if (IsTrue(track.SubTrack())) Stop(self, other, track.SubTrack());
        Post(self, other, qxl_Script_audio_bgm_stop, kSecondaryTrack, 0);
    }
    if (Compare(event, kTrackUnmute) == 0)
        Unmute(self, other, track);
    else if (Compare(event, kTrackMute) == 0)
        MuteStep(self, other, track);
    else if (Compare(event, kTrackStop) == 0)
        StopStep(self, other, track,
                 !IsPlaying(self, other, voice) || Compare(Gain(self, other, voice), 0) == 0);
}

} // namespace

void qxl_Object____122465789__Create_0(CInstance* self, CInstance* other) {
    ScriptEntryScope scope(self, "qxl_Object____122465789__Create_0", 1);
    const RValue idle = MakeRealValue(kTrackIdle);
    const RValue none = MakeRealValue(kNoVoice);
    const RValue zero = MakeRealValue(0);
    {
        RValueHolder empty, record;
        CallBuiltin(self, other, empty, fn_NewQXLArray, {});
        // The order of the entries is the one Track relies on: event, voice, time, loop points,
        // sub-track.
        CallBuiltin(self, other, record, fn_NewQXLArray, {&idle, &none, &zero, &empty, &none});
        SetSelf(self, var_PrimaryTrack, record);
    }
    SetSelf(self, var_MuteHold, MakeRealValue(kNoHold));
    {
        RValueHolder record;
        // The same order without loop points, which puts the sub-track at index 3.
        CallBuiltin(self, other, record, fn_NewQXLArray, {&idle, &none, &zero, &none});
        SetSelf(self, var_SecondaryTrack, record);
    }
    scope.Line(5);
    for (const NameRef* map : {&var_TrackLoopData, &var_SubTrackData}) {
        RValueHolder created;
        CallBuiltin(self, other, created, fn_ds_map_create, {});
        SetSelf(self, *map, created);
    }
    scope.Line(8);
    for (const double music : {kStageMusic, kChaseMusic}) {
        const RValue sound = Sound(music);
        RValueHolder length;
        CallBuiltin(self, other, length, fn_audio_sound_length, {&sound});
        // Loops the whole piece: music of 90 seconds gets the loop points 0 and 89.8.
        RValue args[3] = {sound, MakeRealValue(0), MakeRealValue(Real(length) - kLoopLead)};
        RValue* argv[3] = {&args[0], &args[1], &args[2]};
        RValueHolder ignored;
        qxl_Script_audio_bgm_setloop(self, other, ignored, 3, argv);
    }
}

void qxl_Object____122465789__Step_2(CInstance* self, CInstance* other) {
    ScriptEntryScope scope(self, "qxl_Object____122465789__Step_2", 1);
    {
        RValueHolder voice;
        TrackElement(self, var_PrimaryTrack, 1, voice);
        // Without a primary voice the whole step ends here, so the secondary track is handled only
        // while the primary has one.
        if (!IsTrue(voice)) return;
    }
    scope.Line(4);
    Track primary{&var_PrimaryTrack, 5, {}};
    PrimarySection(self, other, primary);
    {
        RValueHolder voice;
        // Looked up after the primary section has run, so it reflects the record as it stands now.
        TrackElement(self, var_SecondaryTrack, 1, voice);
        if (!IsTrue(voice)) return;
    }
    scope.Line(60);
    Track secondary{&var_SecondaryTrack, 4, {}};
    SecondarySection(self, other, secondary);
}

void qxl_Object____122465789__Other_5(CInstance* self, CInstance* other) {
    ScriptEntryScope scope(self, "qxl_Object____122465789__Other_5", 1);
    for (const NameRef* map : {&var_TrackLoopData, &var_SubTrackData}) {
        RValueHolder table, ignored;
        GetSelf(self, *map, table);
        CallBuiltin(self, other, ignored, fn_ds_map_destroy, {&table});
        // Replaces the handle of the destroyed map, so that the variable no longer refers to it.
        SetSelf(self, *map, MakeRealValue(-1));
    }
    RValueHolder ignored;
    CallBuiltin(self, other, ignored, fn_audio_stop_all, {});
}

} // namespace game
