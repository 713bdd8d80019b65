/*
 * Keeps whatever a layer's begin script, end script and effect refer to reachable for the
 * collector. The three setters all store through one helper, which makes the proxy when the first
 * object arrives and then assigns the slot. From then on a mark of the proxy passes through its
 * layer pointer to the three values, until detaching clears that pointer.
 */
#include "Room/LayerGCProxy.h"

#include "Core/Conversion.h"
#include "Core/GC.h"
#include "Core/ScriptMain.h"
#include "Core/VVObjectKinds.h"
#include "Room/LayerMain.h"

Layer_GCProxy::Layer_GCProxy(CLayer* layer) : VVObjectBase(0, VALUE_UNSET), m_pLayer(layer) {
    RegisterWithCollector();
    m_kind = OBJECT_KIND_CONTAINER;
    AddToRootContainer(this);
}

Layer_GCProxy::~Layer_GCProxy() = default;

bool Layer_GCProxy::GCMark(uint32_t* bits, int bitCount) {
    const bool newlyMarked = MarkBase(bits, bitCount);
    // A proxy outlives its detaching, so the null test keeps a later mark off a layer that may be
    // gone.
    if (!newlyMarked || m_pLayer == nullptr) return newlyMarked;
    GCMarkValue(&m_pLayer->beginScript, this);
    GCMarkValue(&m_pLayer->endScript, this);
    GCMarkValue(&m_pLayer->effect, this);
    return newlyMarked;
}

void Layer_GCProxy::Free(bool flag) {
    FreeProperties(flag, nullptr);
    delete this;
}

void Layer_GCProxy::FreeOnThread(bool flag, GCDeferralList* list) {
    FreeProperties(flag, list);
    delete this;
}

void ReleaseLayerProxy(Layer_GCProxy* proxy) {
    if (proxy == nullptr) return;
    proxy->m_pLayer = nullptr;
    RemoveFromRootContainer(proxy);
}

namespace {

void StoreLayerValue(CLayer* layer, RValue* slot, const RValue* value) {
    // Once made, the proxy stays until the layer releases it, even when plain numbers replace the
    // objects.
    if (layer->proxy == nullptr && (value->kind & KIND_MASK) == VALUE_OBJECT)
        layer->proxy = new Layer_GCProxy(layer);
    if (layer->proxy == nullptr) {
        slot->AssignFrom(*value);
        return;
    }
    GCRootScope protect(layer->proxy);
    slot->AssignFrom(*value);
}

} // namespace

void Layer_SetBeginScript(CLayer* layer, const RValue* value) {
    GetScriptRefArgument(value, "layer_script_begin");
    StoreLayerValue(layer, &layer->beginScript, value);
}

void Layer_SetEndScript(CLayer* layer, const RValue* value) {
    GetScriptRefArgument(value, "layer_script_end");
    StoreLayerValue(layer, &layer->endScript, value);
}

void Layer_SetFx(CLayer* layer, const RValue* value) {
    StoreLayerValue(layer, &layer->effect, value);
}

bool Layer_HasScript(const RValue* value) {
    if ((value->kind & KIND_MASK) == VALUE_OBJECT)
        return value->pObject != nullptr && value->pObject->m_kind == OBJECT_KIND_SCRIPTREF;
    // A new layer holds -1.0 in both script slots, which counts as not set.
    return GetArgInt32(value, 0) >= 0;
}

void Layer_CopyValues(CLayer* dest, const CLayer* source) {
    Layer_SetBeginScript(dest, &source->beginScript);
    Layer_SetEndScript(dest, &source->endScript);
    Layer_SetFx(dest, &source->effect);
}
