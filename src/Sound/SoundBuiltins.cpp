/*
 * Adapts script-callable audio functions to the Audio_ engine interface. Handlers convert RValue
 * arguments, call the engine and write a typed result through small setters; templates cover
 * families of engine functions that share a signature. The positional play calls and the
 * struct-based one fill a SoundPlayParams for Audio_SoundPlay, with gain, offset and pitch passing
 * through the same clamps. Row tables bind script names to handlers and argument counts, and the
 * constants at the end expose those tables by topic. Handlers in fixed-count rows index args
 * without looking at argc, so a row's count must cover what its handler reads.
 */
#include "Sound/SoundBuiltins.h"

#include <vector>

#include "Base/ArrayMakers.h"
#include "Base/WallpaperMode.h"
#include "Core/Conversion.h"
#include "Core/Error.h"
#include "Core/Main.h"
#include "Sound/AudioChunks.h"
#include "Sound/AudioInterface.h"
#include "Sound/AudioStructs.h"

namespace {

// Null becomes undefined, which is how a refused bus or effect reaches the script. Otherwise the
// old result value is released before its payload is overwritten; releasing afterwards would act
// on the new pointer and lose the old reference.
void SetStructResult(RValue& result, VVObjectBase* object) {
    if (object == nullptr) {
        SetUndefined(result);
        return;
    }
    result.ReleaseIfCounted();
    result.pObject = object;
    result.flags = 0;
    result.kind = VALUE_OBJECT;
}

// Type words that say what a reference refers to. SetReference puts them on results and
// GetArgSound checks arguments against the sound one, so both directions must use the same
// constant.
constexpr int32_t kRefTypeSound = 0x1000002;
constexpr int32_t kRefTypeDsMap = 0x2000002;

// Stores a script int32 rather than a real. The release comes first because it needs the old kind
// and payload. The 64-bit payload is then cleared before the 32-bit member is written, so nothing
// of a previous real or pointer stays beside the new number.
void SetInt32Result(RValue& result, int32_t value) {
    result.ReleaseIfCounted();
    result.v64 = 0;
    result.v32 = value;
    result.flags = 0;
    result.kind = VALUE_INT32;
}

void SetBoolResult(RValue& result, bool value) {
    result.ReleaseIfCounted();
    result.flags = 0;
    result.InitBool(value ? 1 : 0);
}

// A sound argument: a sound reference gives its index; another reference,
// undefined or a struct is the getter's type error.
int32_t GetArgSound(const RValue* args, int n) {
    return static_cast<int32_t>(GetArgRefValue(args, n, kRefTypeSound, false));
}

bool IsUndefined(const RValue& value) {
    // The kind is masked before comparing, as in the object tests below, so bits outside KIND_MASK
    // do not affect the answer.
    return (value.kind & KIND_MASK) == VALUE_UNDEFINED;
}

// NaN fails the comparison and so yields 0, as negative gains do; writing it as gain < 0 ? 0 :
// gain would let NaN through. There is no upper limit, so 2.5 passes unchanged.
double ClampGain(double gain) {
    return gain > 0 ? gain : 0;
}
// -1 keeps "no offset"; any other negative or not-a-number offset is 0.
double ClampOffset(double offset) {
    // The sentinel has to be tested before the clamp, which would turn it into 0. So -1 stays -1,
    // -0.5 and NaN become 0, and 3.25 stays 3.25.
    if (offset == -1.0) return offset;
    return offset > 0 ? offset : 0;
}
// Keeps the pitch above zero: 0, negative numbers, NaN and denormals all become the smallest
// normal double, while 0.5 or 2 pass unchanged.
double ClampPitch(double pitch) {
    constexpr double kSmallestNormal = 2.2250738585072014e-308;
    return pitch > kSmallestNormal ? pitch : kSmallestNormal;
}

// The optional gain, offset, pitch and listener mask after the required
// arguments: one more reads the gain, two the offset too, and so on; none
// are read with no extra argument or more than four. Undefined keeps the
// default.
void ReadPlayOptions(SoundPlayParams& params, int argc, const RValue* args, int required) {
    // A five-argument audio_play_sound, where three are required, has extra 2: args[3] gives the
    // gain and args[4] the offset, while pitch and mask keep their values. With eight arguments
    // extra is 5 and the whole set is skipped, the first four options included.
    const int extra = argc - required;
    if (extra < 1 || extra > 4) return;
    // The count test on the left guards the index, so args is not read past argc. Each option has
    // its own undefined test, so a script can pass undefined for the gain and still set the pitch.
    // Options are converted from the last to the first.
    if (extra >= 4 && !IsUndefined(args[required + 3]))
        params.listenerMask = GetArgUInt32(args, required + 3);
    if (extra >= 3 && !IsUndefined(args[required + 2]))
        params.pitch = ClampPitch(GetArgReal(args, required + 2));
    if (extra >= 2 && !IsUndefined(args[required + 1]))
        params.offset = ClampOffset(GetArgReal(args, required + 1));
    // Needs no count test, because the early return leaves extra at 1 or more here.
    if (!IsUndefined(args[required])) params.gain = ClampGain(GetArgReal(args, required));
}

// The result is made undefined before anything can fail, so the early return leaves a defined
// value. Priority comes before loop in this form, whereas audio_play_sound_on and
// audio_play_sound_at take loop first; the indices cannot be copied from one to another.
void F_AudioPlaySound(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetUndefined(result);
    if (argc < 3) {
        RaiseRuntimeError("audio_play_sound requires at least 3 arguments");
        return;
    }
    SoundPlayParams params;
    params.sound = GetArgSound(args, 0);
    params.priority = GetArgReal(args, 1);
    params.loop = GetArgBool(args, 2);
    ReadPlayOptions(params, argc, args, 3);
    SetReal(result, Audio_SoundPlay(params));
}

void F_AudioPlaySoundOn(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetUndefined(result);
    if (argc < 4) {
        RaiseRuntimeError("audio_play_sound_on requires at least 4 arguments");
        return;
    }
    SoundPlayParams params;
    // Kind 2 goes with an emitter number and kind 1 with a position. F_AudioPlaySoundAt and
    // ParseSoundPlayParams use the same numbers, so a change here has to be made there too.
    params.kind = 2;
    params.emitter = GetArgInt32(args, 0);
    params.sound = GetArgSound(args, 1);
    params.loop = GetArgBool(args, 2);
    params.priority = GetArgReal(args, 3);
    // Must come before ReadPlayOptions so that an explicit mask wins: with eight arguments args[7]
    // replaces the emitter's mask, while undefined there leaves it in place. For an emitter that
    // does not exist the default mask stays.
    if (Audio_EmitterExists(params.emitter))
        params.listenerMask = Audio_EmitterGetListenerMask(params.emitter);
    ReadPlayOptions(params, argc, args, 4);
    SetReal(result, Audio_SoundPlay(params));
}

void F_AudioPlaySoundAt(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetUndefined(result);
    if (argc < 9) {
        RaiseRuntimeError("audio_play_sound_at requires at least 9 arguments");
        return;
    }
    // Arguments 1 to 3 are the position, 4 to 6 the falloff, 7 the loop flag and 8 the priority.
    // The options therefore start at args[9], and a call that gives all of them has 13 arguments.
    SoundPlayParams params;
    params.kind = 1;
    params.sound = GetArgSound(args, 0);
    params.loop = GetArgBool(args, 7);
    params.priority = GetArgReal(args, 8);
    params.x = static_cast<float>(GetArgReal(args, 1));
    params.y = static_cast<float>(GetArgReal(args, 2));
    params.z = static_cast<float>(GetArgReal(args, 3));
    params.falloffReference = static_cast<float>(GetArgReal(args, 4));
    params.falloffMaximum = static_cast<float>(GetArgReal(args, 5));
    params.falloffFactor = static_cast<float>(GetArgReal(args, 6));
    ReadPlayOptions(params, argc, args, 9);
    SetReal(result, Audio_SoundPlay(params));
}

// audio_play_sound_ext's struct: members it lacks keep the defaults; an
// emitter wins over a position; listener_mask, read last, wins over the
// emitter's mask.
SoundPlayParams ParseSoundPlayParams(VVObjectBase* object) {
    // Starts from the defaults of SoundPlayParams and overwrites only what FindMember finds, which
    // includes members inherited along the prototype chain. Unlike ReadPlayOptions there is no
    // test for undefined: a member that is present gets converted. The clamps are the same as for
    // positional calls.
    SoundPlayParams params;
    if (const RValue* v = FindMember(object, "sound")) params.sound = RValueToInt32(v);
    if (const RValue* v = FindMember(object, "priority")) params.priority = RValueToReal(v);
    if (const RValue* v = FindMember(object, "loop")) params.loop = RValueToBool(v);
    if (const RValue* v = FindMember(object, "gain")) params.gain = ClampGain(RValueToReal(v));
    if (const RValue* v = FindMember(object, "offset")) params.offset = ClampOffset(RValueToReal(v));
    if (const RValue* v = FindMember(object, "pitch")) params.pitch = ClampPitch(RValueToReal(v));
    // The member's presence picks this branch, not whether the emitter exists. A number with no
    // emitter behind it still gives kind 2 and the position is not read; only the mask lookup is
    // skipped.
    if (const RValue* v = FindMember(object, "emitter")) {
        params.kind = 2;
        params.emitter = RValueToInt32(v);
        if (Audio_EmitterExists(params.emitter))
            params.listenerMask = Audio_EmitterGetListenerMask(params.emitter);
    } else if (const RValue* position = FindMember(object, "position")) {
        params.kind = 1;
        // A position that is not a struct still selects kind 1. The pointer is then null, each
        // lookup below is skipped and all six fields keep their defaults.
        VVObjectBase* at = (position->kind & KIND_MASK) == VALUE_OBJECT ? position->pObject : nullptr;
        // Pairs each script name with the field of the local params that it fills. A position with
        // only x and y sets those two and leaves z and the falloff fields as they were. The
        // pointers are used only inside this block, before params is returned.
        const struct {
            const char* name;
            float* field;
        } members[] = {{"x", &params.x},
                       {"y", &params.y},
                       {"z", &params.z},
                       {"falloff_ref", &params.falloffReference},
                       {"falloff_max", &params.falloffMaximum},
                       {"falloff_fac", &params.falloffFactor}};
        for (const auto& m : members) {
            const RValue* v = at != nullptr ? FindMember(at, m.name) : nullptr;
            if (v != nullptr) *m.field = static_cast<float>(RValueToReal(v));
        }
    }
    // The value is converted as a signed int32 and then taken as unsigned, so -1 becomes
    // 0xFFFFFFFF, a mask with all 32 bits set.
    if (const RValue* v = FindMember(object, "listener_mask"))
        params.listenerMask = static_cast<uint32_t>(RValueToInt32(v));
    return params;
}

void F_AudioPlaySoundExt(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetUndefined(result);
    // The kind is tested before pObject is read, since that member holds a pointer only for
    // objects. A null object is refused with the same error, so the parser can rely on a real
    // struct. Reading args[0] without an argc test depends on the row's count of 1.
    if ((args[0].kind & KIND_MASK) != VALUE_OBJECT || args[0].pObject == nullptr) {
        RaiseRuntimeError("Error: audio_play_sound_ext -> argument must be a struct");
        return;
    }
    SetReal(result, Audio_SoundPlay(ParseSoundPlayParams(args[0].pObject)));
}

// The built-ins that act on one sound or voice number.
template <void (*Act)(int32_t)>
void F_SoundAction(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    // Act is a template argument, so each table row gets a separate function with the plain
    // built-in signature. The number is read with GetArgInt32 rather than GetArgSound because it
    // need not be a sound: audio_emitter_free and audio_group_stop_all are bound to this template
    // too.
    SetUndefined(result);
    Act(GetArgInt32(args, 0));
}

// The built-ins that act on every sound.
template <void (*Act)()>
void F_AllAction(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetUndefined(result);
    Act();
}

// Audio_SoundStopAll takes a bool and so does not fit the parameterless pointer that F_AllAction
// expects. This wrapper fixes the argument to false for audio_stop_all.
void StopAllWithFade() {
    Audio_SoundStopAll(false);
}

// The built-ins that answer a question about one sound or voice number.
template <bool (*Ask)(int32_t)>
void F_SoundFlag(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    // Answers with the real 1.0 or 0.0, whereas F_GroupFlag gives a script boolean for the same
    // engine signature. Swapping one template for the other in a row changes the type that scripts
    // see.
    SetReal(result, Ask(GetArgInt32(args, 0)) ? 1.0 : 0.0);
}
// T comes first because the type of Ask depends on it. A row therefore has to spell the engine
// function's exact return type, as in F_SoundReal<float, &Audio_SoundGetGain>; int32_t, float and
// double results all reach the script as reals.
template <typename T, T (*Ask)(int32_t)>
void F_SoundReal(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetReal(result, static_cast<double>(Ask(GetArgInt32(args, 0))));
}

void F_AudioExists(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    // GetArgSound raises a type error for undefined, so undefined is turned into -1 first and the
    // script gets an answer instead of an error. audio_sound_is_playable asks the same engine
    // function but reads its argument with GetArgInt32.
    const int32_t sound = IsUndefined(args[0]) ? -1 : GetArgSound(args, 0);
    SetReal(result, Audio_SoundExists(sound) ? 1.0 : 0.0);
}

void F_AudioGetName(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetStringValue(&result, Audio_SoundGetName(GetArgInt32(args, 0)));
}

void F_AudioSoundGetAsset(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const int32_t asset = Audio_SoundGetIdFromVoice(GetArgInt32(args, 0));
    // Without this test -1 would be wrapped as a reference to a sound numbered -1. Scripts get
    // undefined instead and can test for it.
    if (asset == -1) {
        SetUndefined(result);
        return;
    }
    SetReference(result, kRefTypeSound, asset);
}

void F_AudioSoundGetAudioGroup(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetInt32Result(result, Audio_SoundGetGroupId(GetArgInt32(args, 0)));
}

void F_AudioSoundGain(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetUndefined(result);
    // The gain goes on as converted: ClampGain is applied only to the options of the play calls.
    // The same holds for the pitch in F_AudioSoundPitch.
    Audio_SoundSetGain(GetArgInt32(args, 0), GetArgFloat(args, 1), GetArgInt32(args, 2));
}

void F_AudioSoundPitch(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetUndefined(result);
    Audio_SoundSetPitch(GetArgInt32(args, 0), GetArgFloat(args, 1));
}

void F_AudioSoundSetTrackPosition(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetUndefined(result);
    Audio_SoundSetPlaybackPosition(GetArgInt32(args, 0), GetArgFloat(args, 1));
}

void F_AudioSoundLoop(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetUndefined(result);
    Audio_LoopSetState(GetArgInt32(args, 0), GetArgBool(args, 1));
}

void F_AudioSoundGetLoop(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetBoolResult(result, Audio_LoopGetState(GetArgInt32(args, 0)));
}

// The loop points stay double all the way to the engine, while F_EmitterSetValue narrows its
// argument to float. A setter bound here must have exactly the signature (int32_t, double).
template <void (*Set)(int32_t, double)>
void F_SoundSetSeconds(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetUndefined(result);
    Set(GetArgInt32(args, 0), GetArgReal(args, 1));
}

void F_AudioSoundSetListenerMask(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetUndefined(result);
    Audio_SoundSetListenerMask(GetArgInt32(args, 0), GetArgUInt32(args, 1));
}

void F_AudioSoundGetListenerMask(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    // The engine's mask is unsigned and the script's number is a signed int32. The bits are kept,
    // but a mask with the top bit set changes sign for the script: 0x80000000 reads back as
    // -2147483648.
    SetInt32Result(result, static_cast<int32_t>(Audio_SoundGetListenerMask(GetArgInt32(args, 0))));
}

void F_AudioEmitterCreate(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetInt32Result(result, Audio_EmitterCreate());
}

void F_AudioEmitterExists(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetBoolResult(result, Audio_EmitterExists(GetArgInt32(args, 0)));
}

// Nothing in this template is specific to positions or velocities: it passes an emitter number and
// three reals narrowed to float. That is why audio_emitter_falloff can share it.
template <void (*Set)(int32_t, float, float, float)>
void F_EmitterSetVector(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetUndefined(result);
    Set(GetArgInt32(args, 0), static_cast<float>(GetArgReal(args, 1)),
        static_cast<float>(GetArgReal(args, 2)), static_cast<float>(GetArgReal(args, 3)));
}

// One component of an emitter's position or velocity.
template <void (*Get)(int32_t, float*), int Component>
void F_EmitterComponent(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    // Get receives the whole array and Component, fixed at compile time, picks one float from it,
    // so a row must give 0, 1 or 2. Reading x, y and z from a script therefore makes three
    // separate engine calls.
    float xyz[3];
    Get(GetArgInt32(args, 0), xyz);
    SetReal(result, xyz[Component]);
}

template <void (*Set)(int32_t, float)>
void F_EmitterSetValue(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetUndefined(result);
    Set(GetArgInt32(args, 0), static_cast<float>(GetArgReal(args, 1)));
}

void F_AudioEmitterSetListenerMask(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetUndefined(result);
    Audio_EmitterSetListenerMask(GetArgInt32(args, 0), GetArgUInt32(args, 1));
}

void F_AudioEmitterGetListenerMask(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetInt32Result(result, static_cast<int32_t>(Audio_EmitterGetListenerMask(GetArgInt32(args, 0))));
}

// A bus struct argument, or null for any other value: only a bus struct's
// handle reaches the library.
AudioBusStruct* ArgBus(const RValue* args, int n) {
    // The pointer member is read only when the kind says object; other kinds become null, which
    // AsAudioBusStruct also answers with null. The callers pass that null on to the engine instead
    // of raising an error.
    VVObjectBase* object = (args[n].kind & KIND_MASK) == VALUE_OBJECT ? args[n].pObject : nullptr;
    return AsAudioBusStruct(object);
}

void F_AudioEmitterBus(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetUndefined(result);
    Audio_EmitterSetBus(GetArgInt32(args, 0), ArgBus(args, 1));
}

void F_AudioEmitterGetBus(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    // Hands the script the bus struct itself, not a number; a null answer becomes undefined in
    // SetStructResult.
    SetStructResult(result, Audio_EmitterGetBus(GetArgInt32(args, 0)));
}

float ArgFloat(const RValue* args, int n) {
    return static_cast<float>(GetArgReal(args, n));
}

void F_AudioFalloffSetModel(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetUndefined(result);
    Audio_EngineSetFalloffModel(GetArgInt32(args, 0));
}

// The listener vector built-ins: on listener 0 (First 0) or on the listener
// that argument 0 names (First 1).
template <void (*Set)(int32_t, float, float, float), int First>
void F_ListenerVector(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetUndefined(result);
    // First is both the choice of form and the index of the first coordinate. With First 1 the
    // listener is args[0] and the vector is args[1] to args[3], so the row's count is 4. With
    // First 0 the vector starts at args[0], the count is 3 and no listener argument is read.
    const int32_t listener = First == 0 ? 0 : GetArgInt32(args, 0);
    Set(listener, ArgFloat(args, First), ArgFloat(args, First + 1), ArgFloat(args, First + 2));
}

template <int First>
void F_ListenerOrientation(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetUndefined(result);
    // The same offset scheme with six floats: the last index read is First + 5, so the rows need a
    // count of 6 for First 0 and 7 for First 1.
    const int32_t listener = First == 0 ? 0 : GetArgInt32(args, 0);
    Audio_ListenerSetOrientation(listener, ArgFloat(args, First), ArgFloat(args, First + 1),
                                 ArgFloat(args, First + 2), ArgFloat(args, First + 3),
                                 ArgFloat(args, First + 4), ArgFloat(args, First + 5));
}

void F_AudioListenerGetData(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetInt32Result(result, Audio_ListenerGetData(GetArgInt32(args, 0)));
}

void F_AudioGetListenerInfo(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetReal(result, Audio_ListenerGetInfo(GetArgInt32(args, 0)));
}

void F_AudioGetListenerCount(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetReal(result, Audio_ListenerGetCount());
}

void F_AudioGetListenerMask(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetInt32Result(result, static_cast<int32_t>(Audio_ListenerGetGlobalMask()));
}

void F_AudioSetListenerMask(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetUndefined(result);
    Audio_ListenerSetGlobalMask(GetArgUInt32(args, 0));
}

void F_AudioMasterGain(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetUndefined(result);
    // This form is tied to listener 0 and takes the gain as its first argument.
    // F_AudioSetMasterGain names the listener first, so the gain moves to args[1] there.
    Audio_ListenerSetGain(0, ArgFloat(args, 0));
}

void F_AudioSetMasterGain(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetUndefined(result);
    Audio_ListenerSetGain(GetArgInt32(args, 0), ArgFloat(args, 1));
}

void F_AudioGroupLoad(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetBoolResult(result, Audio_GroupLoad(GetArgInt32(args, 0)));
}
template <bool (*Ask)(int32_t)>
void F_GroupFlag(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetBoolResult(result, Ask(GetArgInt32(args, 0)));
}

void F_AudioGroupName(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetStringValue(&result, Audio_GroupGetName(GetArgInt32(args, 0)));
}

void F_AudioGroupSetGain(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetUndefined(result);
    Audio_GroupSetGain(GetArgInt32(args, 0), GetArgFloat(args, 1), GetArgInt32(args, 2));
}

void F_AudioGroupGetAssets(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    // The ids are held in a vector of their own, and only then is the result turned into an array
    // and filled. A group without assets gives an empty array, not undefined.
    const std::vector<int32_t> ids = Audio_GroupGetAssetIds(GetArgInt32(args, 0));
    ValueArray* array = NewResultArray(result);
    RValue item;
    for (const int32_t id : ids) {
        // One RValue is reused for all elements, so its payload, flags and kind are written again
        // on each pass. Clearing v64 first keeps the unused half of the payload at zero, as in
        // SetInt32Result.
        item.v64 = 0;
        item.v32 = id;
        item.flags = 0;
        item.kind = VALUE_INT32;
        ValueArrayAppend(array, item);
    }
}

void F_AudioCreateStream(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    // The new id is wrapped as a sound reference, the form that GetArgSound expects when a play
    // call receives it. F_AudioCreateBufferSound does the same, while a play queue's id is
    // returned as a plain int32.
    SetReference(result, kRefTypeSound, Audio_StreamCreate(GetArgString(args, 0)));
}

void F_AudioDestroyStream(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetReal(result, Audio_StreamFree(GetArgInt32(args, 0)));
}

void F_AudioCreateBufferSound(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const int32_t id =
        Audio_BufferSoundCreate(GetArgInt32(args, 0), GetArgInt32(args, 1), GetArgInt32(args, 2),
                                GetArgInt32(args, 3), GetArgInt32(args, 4), GetArgInt32(args, 5));
    SetReference(result, kRefTypeSound, id);
}

void F_AudioFreeBufferSound(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetBoolResult(result, Audio_BufferSoundFree(GetArgInt32(args, 0)));
}

void F_AudioCreatePlayQueue(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    // The first three arguments come from the script; the final true is fixed here and scripts
    // have no way to change it.
    SetInt32Result(result,
                   Audio_QueueCreate(GetArgInt32(args, 0), GetArgInt32(args, 1), GetArgInt32(args, 2), true));
}

void F_AudioQueueSound(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetInt32Result(result, Audio_QueueBuffer(GetArgInt32(args, 0), GetArgInt32(args, 1), GetArgInt32(args, 2),
                                             GetArgInt32(args, 3)));
}

void F_AudioFreePlayQueue(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetBoolResult(result, Audio_QueueFree(GetArgInt32(args, 0)));
}

void F_AudioSystem(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetInt32Result(result, 1);
}

void F_AudioSystemIsAvailable(RValue& result, CInstance*, CInstance*, int, RValue*) {
    // The no-audio test comes first and short-circuits, so the engine is not asked about its
    // availability when Audio_NoAudio answers true.
    SetBoolResult(result, !Audio_NoAudio() && Audio_EngineIsAvailable());
}

void F_AudioSystemIsInitialised(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetBoolResult(result, true);
}

void F_AudioChannelNum(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetUndefined(result);
    Audio_EngineSetNumVoices(GetArgInt32(args, 0));
}

void F_AudioDebug(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetUndefined(result);
    Audio_EngineDebug(GetArgBool(args, 0));
}

void F_AudioThrowOnError(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetUndefined(result);
    Audio_SetThrowOnError(GetArgBool(args, 0));
}

template <double (*Convert)(double)>
void F_Convert(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetReal(result, Convert(GetArgReal(args, 0)));
}

// The music functions of old projects print that they are gone; the result
// stays undefined (false for audio_music_is_playing).
template <const char* Message, bool BoolResult>
void F_DeprecatedMusic(RValue& result, CInstance*, CInstance*, int, RValue*) {
    // The message is printed through "%s" so that its text is not read as a format string. No
    // argument is read, so the counts in the music rows serve only to accept old calls.
    ConsolePrintf("%s", Message);
    if (BoolResult)
        SetBoolResult(result, false);
    else
        SetUndefined(result);
}

// These are named arrays because a string literal cannot be a template argument, while a constexpr
// array at namespace scope can: it has static storage and a fixed address.
constexpr char kPlayMusic[] = "audio_play_music :: deprecated function\n";
constexpr char kStopMusic[] = "audio_stop_music :: deprecated function\n";
constexpr char kPauseMusic[] = "audio_pause_music :: deprecated function\n";
constexpr char kResumeMusic[] = "audio_resume_music :: deprecated function\n";
constexpr char kMusicGain[] = "audio_music_gain :: deprecated function\n";
constexpr char kMusicIsPlaying[] = "audio_music_is_playing :: deprecated function\n";

void F_AudioBusCreate(RValue& result, CInstance*, CInstance*, int, RValue*) {
    // Before the engine is initialised no struct is made and the script gets undefined, the same
    // answer as when the library refuses a bus.
    SetStructResult(result, Audio_IsInitialised() ? CreateAudioBusStruct() : nullptr);
}

void F_AudioBusGetEmitters(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const std::vector<int32_t> ids = Audio_BusGetEmitterIds(ArgBus(args, 0));
    ValueArray* array = NewResultArray(result);
    RValue item;
    for (const int32_t id : ids) {
        item.v64 = 0;
        // Emitter ids are stored as reals here, so id 7 becomes 7.0, while F_AudioGroupGetAssets
        // stores its ids as int32. The kind set below has to match the payload member written
        // here.
        item.val = id;
        item.flags = 0;
        item.kind = VALUE_REAL;
        ValueArrayAppend(array, item);
    }
}

void F_AudioBusClearEmitters(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetUndefined(result);
    Audio_BusClearEmitters(ArgBus(args, 0));
}

void F_AudioEffectCreate(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetUndefined(result);
    if (argc < 1) {
        RaiseRuntimeError("audio_effect_create requires at least 1 argument");
        return;
    }
    // The number is not range-checked here: a type outside 0 to 11 makes CreateAudioEffectStruct
    // return null, and the script gets undefined rather than an error.
    const int32_t kind = GetArgInt32(args, 0);
    VVObjectBase* init = nullptr;
    // A second argument that is not a struct is ignored without an error, as if it had been left
    // out, and the effect starts from its default parameters.
    if (argc >= 2 && (args[1].kind & KIND_MASK) == VALUE_OBJECT) {
        init = args[1].pObject;
    }
    SetStructResult(result, Audio_IsInitialised() ? CreateAudioEffectStruct(kind, init) : nullptr);
}

// Each row holds the script name, the handler and the argument count. A count of -1 goes with
// handlers that accept a varying number of arguments and test argc themselves; a handler that does
// no such test needs its exact count here.
constexpr BuiltinRow kPlayRows[] = {
    {"audio_play_sound", F_AudioPlaySound, -1},
    {"audio_play_sound_on", F_AudioPlaySoundOn, -1},
    {"audio_play_sound_at", F_AudioPlaySoundAt, -1},
    {"audio_play_sound_ext", F_AudioPlaySoundExt, 1},
    {"audio_stop_sound", F_SoundAction<&Audio_SoundStop>, 1},
    {"audio_pause_sound", F_SoundAction<&Audio_SoundPause>, 1},
    {"audio_resume_sound", F_SoundAction<&Audio_SoundResume>, 1},
    {"audio_stop_all", F_AllAction<&StopAllWithFade>, 0},
    {"audio_pause_all", F_AllAction<&Audio_SoundPauseAll>, 0},
    {"audio_resume_all", F_AllAction<&Audio_SoundResumeAll>, 0},
    {"audio_is_playing", F_SoundFlag<&Audio_SoundIsPlaying>, 1},
    {"audio_is_paused", F_SoundFlag<&Audio_SoundIsPaused>, 1},
    {"audio_exists", F_AudioExists, 1},
    {"audio_sound_is_playable", F_SoundFlag<&Audio_SoundExists>, 1},
    {"audio_get_type", F_SoundReal<int32_t, &Audio_SoundGetType>, 1},
    {"audio_get_name", F_AudioGetName, 1},
    {"audio_sound_length", F_SoundReal<float, &Audio_SoundGetDuration>, 1},
    {"audio_sound_get_asset", F_AudioSoundGetAsset, 1},
    {"audio_sound_get_audio_group", F_AudioSoundGetAudioGroup, 1},
    {"audio_sound_gain", F_AudioSoundGain, 3},
    {"audio_sound_get_gain", F_SoundReal<float, &Audio_SoundGetGain>, 1},
    {"audio_sound_pitch", F_AudioSoundPitch, 2},
    {"audio_sound_get_pitch", F_SoundReal<float, &Audio_SoundGetPitch>, 1},
    {"audio_sound_set_track_position", F_AudioSoundSetTrackPosition, 2},
    {"audio_sound_get_track_position", F_SoundReal<float, &Audio_SoundGetPlaybackPosition>, 1},
    {"audio_sound_loop", F_AudioSoundLoop, 2},
    {"audio_sound_get_loop", F_AudioSoundGetLoop, 1},
    {"audio_sound_loop_start", F_SoundSetSeconds<&Audio_LoopSetStart>, 2},
    {"audio_sound_loop_end", F_SoundSetSeconds<&Audio_LoopSetEnd>, 2},
    {"audio_sound_get_loop_start", F_SoundReal<double, &Audio_LoopGetStart>, 1},
    {"audio_sound_get_loop_end", F_SoundReal<double, &Audio_LoopGetEnd>, 1},
    {"audio_sound_set_listener_mask", F_AudioSoundSetListenerMask, 2},
    {"audio_sound_get_listener_mask", F_AudioSoundGetListenerMask, 1},
};

// Several rows reuse templates named for sounds, because only the engine signature matters: one
// int32 in, and nothing or one number out. The vector setters need a count of 4, the emitter
// number plus three floats.
constexpr BuiltinRow kEmitterRows[] = {
    {"audio_emitter_create", F_AudioEmitterCreate, 0},
    {"audio_emitter_free", F_SoundAction<&Audio_EmitterFree>, 1},
    {"audio_emitter_exists", F_AudioEmitterExists, 1},
    {"audio_emitter_position", F_EmitterSetVector<&Audio_EmitterSetPosition>, 4},
    {"audio_emitter_velocity", F_EmitterSetVector<&Audio_EmitterSetVelocity>, 4},
    {"audio_emitter_get_x", F_EmitterComponent<&Audio_EmitterGetPosition, 0>, 1},
    {"audio_emitter_get_y", F_EmitterComponent<&Audio_EmitterGetPosition, 1>, 1},
    {"audio_emitter_get_z", F_EmitterComponent<&Audio_EmitterGetPosition, 2>, 1},
    {"audio_emitter_get_vx", F_EmitterComponent<&Audio_EmitterGetVelocity, 0>, 1},
    {"audio_emitter_get_vy", F_EmitterComponent<&Audio_EmitterGetVelocity, 1>, 1},
    {"audio_emitter_get_vz", F_EmitterComponent<&Audio_EmitterGetVelocity, 2>, 1},
    {"audio_emitter_falloff", F_EmitterSetVector<&Audio_EmitterSetFalloff>, 4},
    {"audio_emitter_gain", F_EmitterSetValue<&Audio_EmitterSetGain>, 2},
    {"audio_emitter_pitch", F_EmitterSetValue<&Audio_EmitterSetPitch>, 2},
    {"audio_emitter_get_gain", F_SoundReal<float, &Audio_EmitterGetGain>, 1},
    {"audio_emitter_get_pitch", F_SoundReal<float, &Audio_EmitterGetPitch>, 1},
    {"audio_emitter_set_listener_mask", F_AudioEmitterSetListenerMask, 2},
    {"audio_emitter_get_listener_mask", F_AudioEmitterGetListenerMask, 1},
    {"audio_emitter_bus", F_AudioEmitterBus, 2},
    {"audio_emitter_get_bus", F_AudioEmitterGetBus, 1},
};

// The older names act on listener 0 and the _set_ names take a listener first, so each pair shares
// a template and differs by one in both First and the count.
constexpr BuiltinRow kListenerRows[] = {
    {"audio_falloff_set_model", F_AudioFalloffSetModel, 1},
    {"audio_listener_position", F_ListenerVector<&Audio_ListenerSetPosition, 0>, 3},
    {"audio_listener_velocity", F_ListenerVector<&Audio_ListenerSetVelocity, 0>, 3},
    {"audio_listener_orientation", F_ListenerOrientation<0>, 6},
    {"audio_listener_set_position", F_ListenerVector<&Audio_ListenerSetPosition, 1>, 4},
    {"audio_listener_set_velocity", F_ListenerVector<&Audio_ListenerSetVelocity, 1>, 4},
    {"audio_listener_set_orientation", F_ListenerOrientation<1>, 7},
    {"audio_listener_get_data", F_AudioListenerGetData, 1},
    {"audio_get_listener_info", F_AudioGetListenerInfo, 1},
};

constexpr BuiltinRow kListenerGainRows[] = {
    {"audio_get_listener_count", F_AudioGetListenerCount, 0},
    {"audio_get_listener_mask", F_AudioGetListenerMask, 0},
    {"audio_set_listener_mask", F_AudioSetListenerMask, 1},
    {"audio_master_gain", F_AudioMasterGain, 1},
    {"audio_set_master_gain", F_AudioSetMasterGain, 2},
    {"audio_get_master_gain", F_SoundReal<float, &Audio_ListenerGetGain>, 1},
};

// Load, unload and is_loaded answer with script booleans, while the progress and gain rows widen
// the engine's number to a real.
constexpr BuiltinRow kGroupRows[] = {
    {"audio_group_load", F_AudioGroupLoad, 1},
    {"audio_group_unload", F_GroupFlag<&Audio_GroupUnload>, 1},
    {"audio_group_is_loaded", F_GroupFlag<&Audio_GroupIsLoaded>, 1},
    {"audio_group_load_progress", F_SoundReal<double, &Audio_GroupGetLoadProgress>, 1},
    {"audio_group_name", F_AudioGroupName, 1},
    {"audio_group_stop_all", F_SoundAction<&Audio_GroupStopAll>, 1},
    {"audio_group_set_gain", F_AudioGroupSetGain, 3},
    {"audio_group_get_gain", F_SoundReal<float, &Audio_GroupGetGain>, 1},
    {"audio_group_get_assets", F_AudioGroupGetAssets, 1},
};

constexpr BuiltinRow kBufferRows[] = {
    {"audio_create_stream", F_AudioCreateStream, 1},
    {"audio_destroy_stream", F_AudioDestroyStream, 1},
    {"audio_create_buffer_sound", F_AudioCreateBufferSound, 6},
    {"audio_free_buffer_sound", F_AudioFreeBufferSound, 1},
    {"audio_create_play_queue", F_AudioCreatePlayQueue, 3},
    {"audio_queue_sound", F_AudioQueueSound, 4},
    {"audio_free_play_queue", F_AudioFreePlayQueue, 1},
};

// Recording is refused in a live wallpaper: the count answers 0 without
// asking, the others raise their refusal first.

void F_AudioGetRecorderCount(RValue& result, CInstance*, CInstance*, int, RValue*) {
    // The mode is tested first, so in a live wallpaper the input side of the engine is not called
    // at all.
    SetInt32Result(result, WallpaperMode ? 0 : Audio_InputGetCount());
}

void F_AudioGetRecorderInfo(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    // The result is set to undefined before the refusal, so it already holds a defined value if
    // that call raises. The refusal in turn has to stay ahead of the engine call, or recording
    // devices would be queried from a wallpaper. The two handlers below keep the same order.
    SetUndefined(result);
    RefuseInLiveWallpaper("audio_get_recorder_info");
    SetReference(result, kRefTypeDsMap, Audio_InputGetInfo(GetArgInt32(args, 0)));
}

void F_AudioStartRecording(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetUndefined(result);
    RefuseInLiveWallpaper("audio_start_recording");
    SetInt32Result(result, Audio_InputStart(GetArgInt32(args, 0)));
}

void F_AudioStopRecording(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetUndefined(result);
    RefuseInLiveWallpaper("audio_stop_recording");
    SetInt32Result(result, Audio_InputStop(GetArgInt32(args, 0)));
}

// The count row can be called in a live wallpaper and answers 0, so a script that loops over the
// recorders makes no pass and does not reach the functions that refuse.
constexpr BuiltinRow kRecordingRows[] = {
    {"audio_get_recorder_count", F_AudioGetRecorderCount, 0},
    {"audio_get_recorder_info", F_AudioGetRecorderInfo, 1},
    {"audio_start_recording", F_AudioStartRecording, 1},
    {"audio_stop_recording", F_AudioStopRecording, 1},
};

// audio_effect_create has a count of -1 because its init struct is optional; its handler raises an
// error for a call without arguments.
constexpr BuiltinRow kRows[] = {
    {"audio_bus_create", F_AudioBusCreate, 0},
    {"audio_bus_get_emitters", F_AudioBusGetEmitters, 1},
    {"audio_bus_clear_emitters", F_AudioBusClearEmitters, 1},
    {"audio_effect_create", F_AudioEffectCreate, -1},
};

// The music rows stay so that old projects still find these names; each prints its own message and
// does nothing else.
constexpr BuiltinRow kSystemRows[] = {
    {"audio_system", F_AudioSystem, 0},
    {"audio_system_is_available", F_AudioSystemIsAvailable, 0},
    {"audio_system_is_initialised", F_AudioSystemIsInitialised, 0},
    {"audio_channel_num", F_AudioChannelNum, 1},
    {"audio_debug", F_AudioDebug, 1},
    {"audio_throw_on_error", F_AudioThrowOnError, 1},
    {"lin_to_db", F_Convert<&Audio_LinToDb>, 1},
    {"db_to_lin", F_Convert<&Audio_DbToLin>, 1},
    {"audio_play_music", F_DeprecatedMusic<kPlayMusic, false>, 2},
    {"audio_stop_music", F_DeprecatedMusic<kStopMusic, false>, 0},
    {"audio_pause_music", F_DeprecatedMusic<kPauseMusic, false>, 0},
    {"audio_resume_music", F_DeprecatedMusic<kResumeMusic, false>, 0},
    {"audio_music_gain", F_DeprecatedMusic<kMusicGain, false>, 2},
    {"audio_music_is_playing", F_DeprecatedMusic<kMusicIsPlaying, true>, 0},
};

} // namespace

// The row arrays have internal linkage, so other files can reach them only through these objects;
// a new row array also needs a line here. A namespace-scope const is internal by default too, so
// using one from another file takes an extern declaration seen before its definition.
const BuiltinRows kSoundSystemBuiltins{kSystemRows};
const BuiltinRows kSoundPlayBuiltins{kPlayRows};
const BuiltinRows kSoundEmitterBuiltins{kEmitterRows};
const BuiltinRows kSoundListenerBuiltins{kListenerRows};
const BuiltinRows kSoundListenerGainBuiltins{kListenerGainRows};
const BuiltinRows kSoundGroupBuiltins{kGroupRows};
const BuiltinRows kSoundStructBuiltins{kRows};
const BuiltinRows kSoundBufferBuiltins{kBufferRows};
const BuiltinRows kSoundRecordingBuiltins{kRecordingRows};
