// The layer built-ins of layer effects. Each checks its argument count
// first and starts from its default result; a layer that is not found is
// no error: the result keeps its default and nothing changes. The layer
// argument is a name or a layer id in the target room (Layer_Target.h).
// The pending switch set here is copied into the layer's switch for the
// frame by the effects' step.
#include "Files/Room/Function_LayerEffects.h"

#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_Main.h"
#include "Files/Graphics/LayerEffects.h"
#include "Files/Room/Layer_Main.h"
#include "Files/Room/Layer_Target.h"
#include "Files/Room/Room_Main.h"

namespace {

void F_LayerGetFx(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, -1);
    if (!CheckLayerArgumentCount(argc, 1, "layer_get_fx")) return;
    const CLayer* layer = GetTargetLayerArgument(args, 0);
    if (layer == nullptr || GetLayerEffects().GetEffectFilterHost(layer->effect) == nullptr) return;
    result.AssignFrom(layer->effect);
}

void F_LayerClearFx(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, -1);
    if (!CheckLayerArgumentCount(argc, 1, "layer_clear_fx")) return;
    CLayer* layer = GetTargetLayerArgument(args, 0);
    if (layer == nullptr) return;
    layer->effect.ReleaseIfCounted();
    layer->effect.kind = VALUE_UNDEFINED;
    if (CRoom* room = GetLayerTargetRoom()) room->RemoveFxLayer(layer->id);
}

void F_LayerEnableFx(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, -1);
    if (!CheckLayerArgumentCount(argc, 2, "layer_enable_fx")) return;
    CLayer* layer = GetTargetLayerArgument(args, 0);
    if (layer != nullptr) layer->effectEnabledPending = GetArgBool(args, 1);
}

void F_LayerFxIsEnabled(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, 1);
    if (!CheckLayerArgumentCount(argc, 1, "layer_fx_is_enabled")) return;
    const CLayer* layer = GetTargetLayerArgument(args, 0);
    if (layer != nullptr) SetReal(result, layer->effectEnabledPending ? 1 : 0);
}

// The effect objects' built-ins (fx_create .. fx_set_single_layer) and
// layer_set_fx come before these rows when the effects module lands.
constexpr BuiltinRow kLayerEffectRows[] = {
    {"layer_get_fx", F_LayerGetFx, 1},
    {"layer_clear_fx", F_LayerClearFx, 1},
    {"layer_enable_fx", F_LayerEnableFx, 2},
    {"layer_fx_is_enabled", F_LayerFxIsEnabled, 1},
};

} // namespace

const BuiltinRows kLayerEffectBuiltins{kLayerEffectRows};
