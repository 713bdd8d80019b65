// The effect built-ins: the fx_* built-ins over effect instances, and the
// layer built-ins that put effects on layers. Each checks its argument count
// first and starts from its default result; an unknown effect name,
// parameter name or layer is no error: the result keeps its default and
// nothing changes. The layer argument is a name or a layer id in the target
// room (LayerTarget.h). The pending switch set here is copied into the
// layer's switch for the frame by the effects' step.
#include "Room/LayerEffectsBuiltins.h"

#include "Core/Conversion.h"
#include "Core/Error.h"
#include "Core/Main.h"
#include "Core/ValueArray.h"
#include "Graphics/LayerEffects.h"
#include "Room/Effects/EffectObjects.h"
#include "Room/Effects/EffectsManager.h"
#include "Room/LayerGCProxy.h"
#include "Room/LayerMain.h"
#include "Room/LayerTarget.h"
#include "Room/RoomMain.h"

#include <cstring>

namespace {

// The effect instance of argument n; raises the message when it is none.
EffectInstance* EffectArgument(const RValue* args, int n, const char* name, const char* which) {
    // A null return comes after the error has been raised, so callers just return and leave their
    // default result. The text of `which` carries its own trailing space: "first " gives
    // "fx_get_parameter() - first parameter should be an FX object", while "" leaves no gap.
    EffectInstance* instance = GetEffectInstance(&args[n]);
    if (instance == nullptr) RaiseRuntimeError("%s() - %sparameter should be an FX object", name, which);
    return instance;
}

void F_FxCreate(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, -1);
    if (!CheckLayerArgumentCount(argc, 1, "fx_create")) return;
    EffectInstance* instance = g_EffectsManager.CreateEffect(GetArgString(args, 0));
    if (instance == nullptr) return;
    // The result holds the plain number -1 at this point, so nothing counted has to be released
    // before its fields are overwritten. The full 64 bits are cleared first, so a narrower pointer
    // leaves no bits of the old number beside it.
    result.v64 = 0;
    result.pObject = instance;
    result.flags = 0;
    result.kind = VALUE_OBJECT;
}

void F_FxGetName(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, -1);
    if (!CheckLayerArgumentCount(argc, 1, "fx_get_name")) return;
    const EffectInstance* instance = EffectArgument(args, 0, "fx_get_name", "");
    // An instance without a definition has no name to give; that is no error and the result stays
    // -1.
    if (instance != nullptr && instance->definition != nullptr)
        CreateStringValue(&result, instance->definition->name.c_str());
}

void F_FxGetParameterNames(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, -1);
    if (!CheckLayerArgumentCount(argc, 1, "fx_get_parameter_names")) return;
    if (const EffectInstance* instance = EffectArgument(args, 0, "fx_get_parameter_names", ""))
        instance->GetParameterNames(&result);
}

void F_FxGetParameter(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, -1);
    if (!CheckLayerArgumentCount(argc, 2, "fx_get_parameter")) return;
    const EffectInstance* instance = EffectArgument(args, 0, "fx_get_parameter", "first ");
    if (instance == nullptr) return;
    const RValue* value = instance->GetParameter(GetArgString(args, 1));
    // A parameter that is missing and one that is present but unset both leave -1, so a script
    // cannot tell either from a parameter whose value is -1.
    if (value != nullptr && value->kind != VALUE_UNSET) result.AssignFrom(*value);
}

void F_FxGetParameters(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, -1);
    if (!CheckLayerArgumentCount(argc, 1, "fx_get_parameters")) return;
    if (const EffectInstance* instance = EffectArgument(args, 0, "fx_get_parameters", ""))
        instance->GetParameters(&result);
}

void F_FxGetSingleLayer(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // The default is 0 instead of the usual -1 because the answer is a yes or no: an unset or
    // missing property reads as "no".
    SetReal(result, 0);
    if (!CheckLayerArgumentCount(argc, 1, "fx_get_single_layer")) return;
    const EffectInstance* instance = EffectArgument(args, 0, "fx_get_single_layer", "");
    if (instance == nullptr) return;
    const RValue* flag = instance->GetHostProperty(kSingleLayerProperty);
    // GetArgBool takes an argument array and a position; a single value is passed as an array of
    // one, read at position 0.
    if (flag != nullptr && flag->kind != VALUE_UNSET && GetArgBool(flag, 0)) SetReal(result, 1);
}

void F_FxSetParameter(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, -1);
    // The exact count check of the other members does not fit here, since three or more arguments
    // are accepted. The table row gives -1 as the count for the same reason.
    if (argc < 3) {
        RaiseRuntimeError("fx_set_parameter() - wrong number of arguments");
        return;
    }
    EffectInstance* instance = EffectArgument(args, 0, "fx_set_parameter", "first ");
    if (instance == nullptr) return;
    const char* name = GetArgString(args, 1);
    // A single value is handed over as it is, so an array given by the script as the third
    // argument is not wrapped in another array.
    if (argc == 3) {
        instance->SetParameter(name, &args[2]);
        return;
    }
    // Several values become one array parameter. With argc 5 the array gets 3 items: args[2] goes
    // to item 0, args[3] to item 1 and args[4] to item 2.
    RValueHolder values;
    ValueArray* array = MakeArrayResult(values);
    ResizeArray(array, argc - 2);
    for (int i = 2; i < argc; ++i)
        array->items[i - 2].AssignFrom(args[i]);
    instance->SetParameter(name, &values);
}

void F_FxSetParameters(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, -1);
    if (!CheckLayerArgumentCount(argc, 2, "fx_set_parameters")) return;
    EffectInstance* instance = EffectArgument(args, 0, "fx_set_parameters", "first ");
    if (instance == nullptr) return;
    // The kind is masked before the comparison, so bits outside KIND_MASK do not matter. The
    // pointer is tested as well because SetParameters is given it directly.
    if ((args[1].kind & KIND_MASK) != VALUE_OBJECT || args[1].pObject == nullptr) {
        RaiseRuntimeError("fx_set_parameters() - second parameter should be a parameter struct");
        return;
    }
    instance->SetParameters(args[1].pObject);
}

void F_FxSetSingleLayer(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, -1);
    if (!CheckLayerArgumentCount(argc, 2, "fx_set_single_layer")) return;
    EffectInstance* instance = EffectArgument(args, 0, "fx_set_single_layer", "first ");
    if (instance == nullptr) return;
    // The switch is stored as one raw bool under the same property name that fx_get_single_layer
    // reads, so the two members must keep using the same key.
    EffectValue flag;
    flag.b = GetArgBool(args, 1);
    instance->SetParameterRaw(kSingleLayerProperty, kEffectParamBool, 1, &flag);
}

void F_LayerSetFx(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, -1);
    if (!CheckLayerArgumentCount(argc, 2, "layer_set_fx")) return;
    // The effect value is checked before the layer is looked up, so a wrong second argument raises
    // an error even when the layer does not exist.
    if (!IsEffectValue(&args[1])) {
        RaiseRuntimeError("layer_set_fx() - second parameter should be an FX object");
        return;
    }
    CLayer* layer = GetTargetLayerArgument(args, 0);
    if (layer == nullptr) return;
    // The layer gets its effect first, then the room records the layer's id among its effect
    // layers. layer_clear_fx undoes both steps, and a new way of setting or removing effects has
    // to keep the pair together.
    Layer_SetFx(layer, &args[1]);
    if (CRoom* room = GetLayerTargetRoom()) room->AddFxLayer(layer->id);
}

void F_LayerGetFx(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, -1);
    if (!CheckLayerArgumentCount(argc, 1, "layer_get_fx")) return;
    const CLayer* layer = GetTargetLayerArgument(args, 0);
    // A layer whose effect value has no filter host answers -1, the same as a missing layer.
    if (layer == nullptr || GetLayerEffects().GetEffectFilterHost(layer->effect) == nullptr) return;
    result.AssignFrom(layer->effect);
}

void F_LayerClearFx(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, -1);
    if (!CheckLayerArgumentCount(argc, 1, "layer_clear_fx")) return;
    CLayer* layer = GetTargetLayerArgument(args, 0);
    if (layer == nullptr) return;
    // Clearing goes through the same Layer_SetFx call as setting, with an undefined value in place
    // of an effect; after that the id leaves the room's effect layers.
    RValue undefined;
    undefined.kind = VALUE_UNDEFINED;
    Layer_SetFx(layer, &undefined);
    if (CRoom* room = GetLayerTargetRoom()) room->RemoveFxLayer(layer->id);
}

void F_LayerEnableFx(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, -1);
    if (!CheckLayerArgumentCount(argc, 2, "layer_enable_fx")) return;
    CLayer* layer = GetTargetLayerArgument(args, 0);
    // Writes the pending switch alone, not the one in use for the frame. The result stays -1
    // whether or not the layer was found.
    if (layer != nullptr) layer->effectEnabledPending = GetArgBool(args, 1);
}

void F_LayerFxIsEnabled(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // A missing layer reads as enabled. For a found layer the pending switch is reported, so a
    // script sees its own layer_enable_fx call at once, before the effects' step has copied it.
    SetReal(result, 1);
    if (!CheckLayerArgumentCount(argc, 1, "layer_fx_is_enabled")) return;
    const CLayer* layer = GetTargetLayerArgument(args, 0);
    if (layer != nullptr) SetReal(result, layer->effectEnabledPending ? 1 : 0);
}

// Each row holds the script name, the routine and the argument count, with -1 for a variable
// count. The routines check their counts themselves too, so a changed count must be changed in
// both places.
constexpr BuiltinRow kLayerEffectRows[] = {
    {"fx_create", F_FxCreate, 1},
    {"fx_get_name", F_FxGetName, 1},
    {"fx_get_parameter_names", F_FxGetParameterNames, 1},
    {"fx_get_parameter", F_FxGetParameter, 2},
    {"fx_get_parameters", F_FxGetParameters, 1},
    {"fx_get_single_layer", F_FxGetSingleLayer, 1},
    {"fx_set_parameter", F_FxSetParameter, -1},
    {"fx_set_parameters", F_FxSetParameters, 2},
    {"fx_set_single_layer", F_FxSetSingleLayer, 2},
    {"layer_set_fx", F_LayerSetFx, 2},
    {"layer_get_fx", F_LayerGetFx, 1},
    {"layer_clear_fx", F_LayerClearFx, 1},
    {"layer_enable_fx", F_LayerEnableFx, 2},
    {"layer_fx_is_enabled", F_LayerFxIsEnabled, 1},
};

} // namespace

// A const object at namespace scope has internal linkage by default; the extern declaration in the
// included header is what makes this one visible to other source files.
const BuiltinRows kLayerEffectBuiltins{kLayerEffectRows};
