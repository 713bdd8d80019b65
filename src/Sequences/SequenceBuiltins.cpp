/*
 * Script functions that create, find, check and destroy sequences, make loose keyframes, keys and
 * tracks, and work with the objects a sequence spawns. Most take their sequence argument through
 * SequenceFromValue, which accepts several kinds of value and gives null for no match. Each
 * function sets the result to -1 before anything else, directly or through NewKeyed, so an early
 * return leaves -1 and success overwrites it where there is something to give back. The two row
 * tables at the end tie script names to functions.
 */
#include "Sequences/SequenceBuiltins.h"

#include "Core/Conversion.h"
#include "Core/Error.h"
#include "Core/Main.h"
#include "Core/ValueArray.h"
#include "Objects/ObjectMain.h"
#include "Sequences/ParameterTrack.h"
#include "Sequences/SequencePlayback.h"

namespace {

using animcurve::ObjectOfKind;
using animcurve::SetObject;

// The type number that marks a reference as one to a sequence, as GetArgRefIndex expects it.
constexpr int32_t kSequenceRefType = static_cast<int32_t>(kRefTypeObject) + kAssetSequence;

// A sequence struct (nothing for another struct), a sequence name, or an
// index or reference checked against the table.
CSequenceObject* SequenceFromValue(const RValue* args, int n) {
    const RValue& value = args[n];
    if ((value.kind & KIND_MASK) == VALUE_OBJECT)
        return ObjectOfKind<CSequenceObject>(value, kObjectKindSequence);
    if ((value.kind & KIND_MASK) == VALUE_STRING)
        return SequenceManager::GetSequence(SequenceManager::FindSequenceIndex(GetArgString(args, n)));
    const int32_t index =
        GetArgRefIndex(args, n, kSequenceRefType, SequenceManager::Capacity(), nullptr, false, false);
    return SequenceManager::GetSequence(index);
}

void F_SequenceCreate(RValue& result, CInstance*, CInstance*, int, RValue*) {
    animcurve::SetReal(result, -1.0);
    CSequenceObject* sequence = SequenceManager::CreateSequence();
    if (sequence == nullptr) {
        RaiseRuntimeError("sequence_create() - could not create new sequence");
        return;
    }
    SetObject(result, sequence);
}

// The result stays -1 on success too, so a script cannot tell from it that the sequence is gone.
void F_SequenceDestroy(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    animcurve::SetReal(result, -1.0);
    if (argc != 1) {
        RaiseRuntimeError("sequence_destroy() - requires a sequence ID or object");
        return;
    }
    CSequenceObject* sequence = SequenceFromValue(args, 0);
    if (sequence == nullptr) {
        RaiseRuntimeError("sequence_destroy() - specified sequence not valid");
        return;
    }
    // Tested after the lookup, since the flag belongs to the sequence itself; only sequences
    // without it can be taken out by script.
    if (sequence->loadedFromFile) {
        RaiseRuntimeError("sequence_destroy() - can't delete a sequence created in the IDE");
        return;
    }
    SequenceManager::DestroySequence(sequence);
}

void F_SequenceGet(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    animcurve::SetReal(result, -1.0);
    if (argc != 1) {
        RaiseRuntimeError("sequence_get() - requires a sequence ID");
        return;
    }
    CSequenceObject* sequence = SequenceFromValue(args, 0);
    if (sequence == nullptr) {
        RaiseRuntimeError("sequence_get() - specified sequence not valid");
        return;
    }
    SetObject(result, sequence);
}

// A missing sequence is an answer here, not an error: 1 or 0 comes back, and only a wrong argument
// count raises.
void F_SequenceExists(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    animcurve::SetReal(result, -1.0);
    if (argc != 1) {
        RaiseRuntimeError("sequence_exists() - requires a sequence ID or struct");
        return;
    }
    bool exists;
    // A struct counts as existing only while the table holds that very object, so one kept by a
    // script after sequence_destroy gives 0. Any other value skips SequenceFromValue, and with it
    // the search by name.
    if ((args[0].kind & KIND_MASK) == VALUE_OBJECT) {
        exists =
            SequenceManager::ContainsSequence(ObjectOfKind<CSequenceObject>(args[0], kObjectKindSequence));
    } else {
        const int32_t index = GetArgRefIndex(args, 0, kSequenceRefType, 0, nullptr, true, true);
        exists = SequenceManager::GetSequence(index) != nullptr;
    }
    animcurve::SetReal(result, exists ? 1.0 : 0.0);
}

// A new keyframe or key of a key type; null for a type that has none.
CSequenceBaseClass* NewOfKeyType(int32_t type, bool keyframe) {
    switch (type) {
// Each row expands to a case that makes either Keyframe<Key*> or Key. The cast gives both arms of
// the conditional one type; without it two unrelated pointer types would not compile.
#define KEY_CASE(number, Key)                                                                                \
    case number:                                                                                             \
        return keyframe ? static_cast<CSequenceBaseClass*>(new Keyframe<Key*>()) : new Key();
        KEY_CASE(kTrackGraphic, CGraphicTrackKey)
        KEY_CASE(kTrackAudio, CAudioTrackKey)
        KEY_CASE(kTrackReal, CRealTrackKey)
        KEY_CASE(kTrackColour, CColorTrackKey)
        KEY_CASE(kTrackBool, CBoolTrackKey)
        KEY_CASE(kTrackString, CStringTrackKey)
        KEY_CASE(kTrackSequence, CSequenceTrackKey)
        KEY_CASE(kTrackSpriteFrames, CSpriteFramesTrackKey)
        KEY_CASE(kTrackInstance, CInstanceTrackKey)
        KEY_CASE(kKeyTypeMessage, CMessageEventKey)
        KEY_CASE(kKeyTypeMoment, CMomentEventKey)
        KEY_CASE(kTrackText, CTextTrackKey)
        KEY_CASE(kTrackParticle, CParticleTrackKey)
#undef KEY_CASE
    default:
        return nullptr;
    }
}

// Shared by the two functions below, which differ only in the flag: true makes a keyframe, false
// the key data that goes into one.
void NewKeyed(RValue& result, int argc, RValue* args, bool keyframe) {
    animcurve::SetReal(result, -1.0);
    if (argc != 1) {
        RaiseRuntimeError(keyframe ? "sequencekeyframe_new() - requires a type parameter"
                                   : "sequencekeyframedata_new() - requires a type parameter");
        return;
    }
    CSequenceBaseClass* made = NewOfKeyType(GetArgInt32(args, 0), keyframe);
    if (made == nullptr) {
        RaiseRuntimeError("Unsupported keyframe type");
        return;
    }
    SetObject(result, made);
}

void F_SequenceKeyframeNew(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    NewKeyed(result, argc, args, true);
}

void F_SequenceKeyframeDataNew(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    NewKeyed(result, argc, args, false);
}

// The new track belongs to no sequence yet; the result is what hands it to the script. Group and
// clip mask types work here, though NewOfKeyType has no keys for them.
void F_SequenceTrackNew(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    animcurve::SetReal(result, -1.0);
    if (argc != 1) {
        RaiseRuntimeError("sequencetrack_new() - requires a type parameter");
        return;
    }
    CSequenceBaseTrack* track = CreateTrackOfType(GetArgInt32(args, 0));
    if (track == nullptr) {
        RaiseRuntimeError("Unsupported track type");
        return;
    }
    SetObject(result, track);
}

void F_SequenceGetObjects(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    animcurve::SetReal(result, -1.0);
    if (argc != 1) {
        RaiseRuntimeError("sequence_get_objects() - wrong number of arguments");
        return;
    }
    CSequenceObject* sequence = SequenceFromValue(args, 0);
    // An unknown sequence raises nothing here and leaves -1, so a script can get a number where it
    // expects an array.
    if (sequence == nullptr) return;
    const std::vector<int32_t> objects = CollectSequenceObjects(sequence);
    // Replaces the -1 with an array, which must be resized before its items are written. A
    // sequence without objects gives an empty array.
    ValueArray* array = MakeArrayResult(result);
    ResizeArray(array, static_cast<int32_t>(objects.size()));
    for (size_t i = 0; i < objects.size(); ++i)
        SetReference(array->items[i], kRefTypeObject, objects[i]);
}

void F_SequenceInstanceOverrideObject(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    animcurve::SetReal(result, -1.0);
    if (argc != 3) {
        RaiseRuntimeError("sequence_instance_override_object() - wrong number of arguments");
        return;
    }
    // Only a sequence instance struct will do; the sequence comes from the index it carries. If
    // that index no longer leads to a sequence, the call ends quietly with -1.
    auto* instance = ObjectOfKind<CSequenceInstanceObject>(args[0], kObjectKindSequenceInstance);
    if (instance == nullptr) {
        RaiseRuntimeError("sequence_instance_override_object() - specified sequence instance is not valid");
        return;
    }
    CSequenceObject* sequence = SequenceManager::GetSequence(instance->m_sequenceIndex);
    if (sequence == nullptr) return;
    // The object to replace is checked against the number of objects, while the replacement is
    // read as a plain integer with no range test here.
    const int32_t object = GetArgRefIndex(args, 1, static_cast<int32_t>(kRefTypeObject), GetObjectCount(),
                                          nullptr, false, false);
    const int32_t replacement = GetArgInt32(args, 2);
    // The sequence stays on the evaluation stack while its tracks are walked, and comes off again
    // even if spawning ends in an error.
    const SequenceEvalScope scope(sequence);
    instance->SpawnTrackInstances(sequence->tracks, object, replacement, -1);
}

// The last column agrees with the argc each function tests for, so change the two together;
// sequence_create ignores its count.
constexpr BuiltinRow kSequenceRows[] = {
    {"sequence_create", F_SequenceCreate, 0},
    {"sequence_destroy", F_SequenceDestroy, 1},
    {"sequence_get", F_SequenceGet, 1},
    {"sequence_exists", F_SequenceExists, 1},
};

constexpr BuiltinRow kPartRows[] = {
    {"sequence_keyframe_new", F_SequenceKeyframeNew, 1},
    {"sequence_keyframedata_new", F_SequenceKeyframeDataNew, 1},
    {"sequence_track_new", F_SequenceTrackNew, 1},
    {"sequence_get_objects", F_SequenceGetObjects, 1},
    {"sequence_instance_override_object", F_SequenceInstanceOverrideObject, 3},
};

} // namespace

// The arrays and functions sit in an unnamed namespace, so these two objects are how their rows
// get out of it.
constexpr BuiltinRows kSequenceBuiltins{kSequenceRows};
constexpr BuiltinRows kSequencePartBuiltins{kPartRows};
