// Scripts of the script file audio_functions: sound effects played at the
// global sound volume (a new play replaces the one still sounding), and the
// music requests of the two tracks, which are written into the audio
// controller's track records (object 1) and carried out by its End Step.
#include "Core/Main.h"
#include "Core/ValueArray.h"
#include "Game/AudioState.h"
#include "Game/GameCode.h"
#include "Game/GameTables.h"
#include "Game/StringConstant.h"

namespace game {

namespace {

const StringConstant kSetLoopWarning{
    "WARNING: audio_bgm_setloop function has been called outside of objAudio controller! Skipping..."};

// The track record a selector names: the primary track for -1, the
// secondary for -2, none for any other value (compared as a switch does).
const NameRef* TrackOf(const RValue& selector) {
    if (CompareValue(selector, MakeRealValue(kPrimaryTrack)) == 0) return &var_PrimaryTrack;
    if (CompareValue(selector, MakeRealValue(kSecondaryTrack)) == 0) return &var_SecondaryTrack;
    return nullptr;
}

bool Playing(CInstance* self, CInstance* other, const RValue& sound) {
    RValueHolder playing;
    CallBuiltin(self, other, playing, fn_audio_is_playing, {&sound});
    return IsTrue(playing);
}

void Stop(CInstance* self, CInstance* other, const RValue& sound) {
    RValueHolder ignored;
    CallBuiltin(self, other, ignored, fn_audio_stop_sound, {&sound});
}

// audio_play_sound(sound, 0, false) into out.
void PlayOnce(CInstance* self, CInstance* other, RValue& out, const RValue& sound) {
    const RValue priority = MakeRealValue(0);
    const RValue loop = Bool(false);
    CallBuiltin(self, other, out, fn_audio_play_sound, {&sound, &priority, &loop});
}

// The sound asset's own gain at once. A stage without music passes -4 (no
// sound): the call is left out rather than asking the audio engine about
// an asset that does not exist.
void AssetGain(CInstance* self, CInstance* other, const RValue& sound, const RValue& gain) {
    if ((sound.kind & KIND_MASK) == VALUE_REAL && Real(sound) < 0) return;
    const RValue now = MakeRealValue(0);
    RValueHolder ignored;
    CallBuiltin(self, other, ignored, fn_audio_sound_gain, {&sound, &gain, &now});
}

// A request on a track: element 0 the code, element 2 its argument.
void Request(CInstance* self, int argc, RValue** args, double code) {
    const NameRef* track = TrackOf(Arg(argc, args, 0));
    if (track == nullptr) return;
    SetTrackElement(self, *track, 0, MakeRealValue(code));
    SetTrackElement(self, *track, 2, Arg(argc, args, 1));
}

// The controller's map entry of a sound (in out) when the map has it.
bool MapEntry(CInstance* self, CInstance* other, const NameRef& map, const RValue& sound, RValue& out) {
    RValueHolder table, exists;
    GetOfObject(kAudioObject, map, table);
    CallBuiltin(self, other, exists, fn_ds_map_exists, {&table, &sound});
    if (!IsTrue(exists)) return false;
    CallBuiltin(self, other, out, fn_ds_map_find_value, {&table, &sound});
    return true;
}

} // namespace

void SetTrackElement(CInstance* self, const NameRef& track, int32_t index, const RValue& value) {
    RValueHolder record;
    GetOfObject(kAudioObject, track, record);
    SetArrayElement(&record, &value, AsObject(self), index);
    SetOfObject(kAudioObject, track, record);
}

void TrackElement(CInstance* self, const NameRef& track, int32_t index, RValue& out) {
    RValueHolder record;
    GetOfObject(kAudioObject, track, record);
    Element(out, record, self, index);
}

RValue& qxl_Script_audio_sfx_stop(CInstance* self, CInstance* other, RValue& result, int argc,
                                  RValue** args) {
    ScriptEntryScope scope(self, "qxl_Script_audio_sfx_stop", 2);
    SetUndefined(result);
    const RValue& sound = Arg(argc, args, 0);
    if (Playing(self, other, sound)) Stop(self, other, sound);
    return result;
}

RValue& qxl_Script_audio_sfx_play(CInstance* self, CInstance* other, RValue& result, int argc,
                                  RValue** args) {
    ScriptEntryScope scope(self, "qxl_Script_audio_sfx_play", 2);
    RValueHolder volume;
    GetGlobal(var_SoundVolume, volume);
    const RValue& sound = Arg(argc, args, 0);
    scope.Line(3);
    if (Playing(self, other, sound)) Stop(self, other, sound);
    scope.Line(4);
    const RValue priority = MakeRealValue(0);
    CallBuiltin(self, other, result, fn_audio_play_sound, {&sound, &priority, &Arg(argc, args, 1), &volume});
    return result;
}

RValue& qxl_Script_audio_sfx_is_playing(CInstance* self, CInstance* other, RValue& result, int argc,
                                        RValue** args) {
    ScriptEntryScope scope(self, "qxl_Script_audio_sfx_is_playing", 2);
    CallBuiltin(self, other, result, fn_audio_is_playing, {&Arg(argc, args, 0)});
    return result;
}

RValue& qxl_Script_audio_bgm_stop(CInstance* self, CInstance*, RValue& result, int argc, RValue** args) {
    ScriptEntryScope scope(self, "qxl_Script_audio_bgm_stop", 2);
    SetUndefined(result);
    Request(self, argc, args, kTrackStop);
    return result;
}

RValue& qxl_Script_audio_bgm_unmute(CInstance* self, CInstance*, RValue& result, int argc, RValue** args) {
    ScriptEntryScope scope(self, "qxl_Script_audio_bgm_unmute", 2);
    SetUndefined(result);
    Request(self, argc, args, kTrackUnmute);
    return result;
}

RValue& qxl_Script_audio_bgm_mute(CInstance* self, CInstance*, RValue& result, int argc, RValue** args) {
    ScriptEntryScope scope(self, "qxl_Script_audio_bgm_mute", 2);
    SetUndefined(result);
    Request(self, argc, args, kTrackMute);
    return result;
}

RValue& qxl_Script_audio_bgm_setloop(CInstance* self, CInstance* other, RValue& result, int argc,
                                     RValue** args) {
    ScriptEntryScope scope(self, "qxl_Script_audio_bgm_setloop", 2);
    SetUndefined(result);
    RValueHolder object;
    GetBuiltin(self, var_object_index, object);
    RValueHolder ignored;
    if (Compare(Real(object), kAudioObject) != 0) {
        CallBuiltin(self, other, ignored, fn_show_debug_message, {&kSetLoopWarning.Value()});
        return result;
    }
    scope.Line(6);
    RValueHolder points, map;
    CallBuiltin(self, other, points, fn_NewQXLArray, {&Arg(argc, args, 1), &Arg(argc, args, 2)});
    GetSelf(self, var_TrackLoopData, map);
    CallBuiltin(self, other, ignored, fn_ds_map_set, {&map, &Arg(argc, args, 0), &points});
    return result;
}

RValue& qxl_Script_audio_bgm_play(CInstance* self, CInstance* other, RValue& result, int argc,
                                  RValue** args) {
    ScriptEntryScope scope(self, "qxl_Script_audio_bgm_play", 2);
    SetUndefined(result);
    RValueHolder volume;
    GetGlobal(var_MusicVolume, volume);
    const RValue& selector = Arg(argc, args, 0);
    const RValue& sound = Arg(argc, args, 1);
    const NameRef* track = TrackOf(selector);
    if (track == nullptr) return result;
    const bool primary = track == &var_PrimaryTrack;
    // The secondary track keeps its sub-track in element 3.
    const int32_t subTrack = primary ? 4 : 3;
    scope.Line(primary ? 5 : 21);
    RValueHolder current;
    TrackElement(self, *track, 1, current);
    Stop(self, other, current);
    AssetGain(self, other, sound, volume);
    SetTrackElement(self, *track, 0, MakeRealValue(kTrackIdle));
    RValueHolder voice;
    PlayOnce(self, other, voice, sound);
    SetTrackElement(self, *track, 1, voice);
    if (primary) {
        RValueHolder points;
        if (!MapEntry(self, other, var_TrackLoopData, sound, points))
            CallBuiltin(self, other, points, fn_NewQXLArray, {});
        SetTrackElement(self, *track, 3, points);
    }
    RValueHolder previous;
    TrackElement(self, *track, subTrack, previous);
    if (IsTrue(previous)) Stop(self, other, previous);
    RValueHolder partner;
    if (MapEntry(self, other, var_SubTrackData, sound, partner)) {
        RValueHolder partnerVoice;
        PlayOnce(self, other, partnerVoice, partner);
        SetTrackElement(self, *track, subTrack, partnerVoice);
        AssetGain(self, other, partner, volume);
    } else {
        SetTrackElement(self, *track, subTrack, MakeRealValue(kNoVoice));
    }
    return result;
}

RValue& qxl_Script_audio_bgm_is_playing(CInstance* self, CInstance* other, RValue& result, int argc,
                                        RValue** args) {
    ScriptEntryScope scope(self, "qxl_Script_audio_bgm_is_playing", 2);
    const RValue& selector = Arg(argc, args, 0);
    const NameRef* track = TrackOf(selector);
    if (track == nullptr) {
        CallBuiltin(self, other, result, fn_audio_is_playing, {&selector});
        return result;
    }
    // The track's voice while it sounds; once it has ended the answer is
    // false, so that callers waiting for the music to end see it end.
    RValueHolder voice;
    TrackElement(self, *track, 1, voice);
    if (IsTrue(voice) && Playing(self, other, voice))
        result.AssignFrom(voice);
    else
        result = Bool(false);
    return result;
}

RValue& qxl_GlobalScript_audio_functions(CInstance* self, CInstance*, RValue& result, int, RValue**) {
    ScriptEntryScope scope(self, "qxl_GlobalScript_audio_functions", 1);
    SetUndefined(result);
    PublishFileScripts("qxl_GlobalScript_audio_functions");
    return result;
}

} // namespace game
