/*
 * Makes audio bus and audio effect structs for scripts; both built-ins hand the new object, or
 * null while audio is not initialised, to one helper that turns null into undefined.
 */
#include "Files/Function/Function_Sound.h"

#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Main.h"
#include "Files/Sound/AudioStructs.h"
#include "Files/Sound/Audio_Interface.h"

namespace {

void SetStructResult(RValue& result, VVObjectBase* object) {
    if (object == nullptr) {
        SetUndefined(result);
        return;
    }
    // Whatever the result held is released before its pointer, flags and kind are overwritten.
    result.ReleaseIfCounted();
    result.pObject = object;
    result.flags = 0;
    result.kind = VALUE_OBJECT;
}

void F_AudioBusCreate(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetStructResult(result, Audio_IsInitialised() ? CreateAudioBusStruct() : nullptr);
}

void F_AudioEffectCreate(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // Set first, so the error return below leaves undefined as the result.
    SetUndefined(result);
    if (argc < 1) {
        RaiseRuntimeError("audio_effect_create requires at least 1 argument");
        return;
    }
    const int32_t kind = GetArgInt32(args, 0);
    // The second argument is optional: one that is not an object is ignored and init stays null.
    VVObjectBase* init = nullptr;
    if (argc >= 2 && (args[1].kind & KIND_MASK) == VALUE_OBJECT) {
        init = args[1].pObject;
    }
    SetStructResult(result, Audio_IsInitialised() ? CreateAudioEffectStruct(kind, init) : nullptr);
}

constexpr BuiltinRow kRows[] = {
    {"audio_bus_create", F_AudioBusCreate, 0},
    {"audio_effect_create", F_AudioEffectCreate, -1},
};

} // namespace

const BuiltinRows kSoundStructBuiltins{kRows};
