// The collector proxy of a layer, and the setters of the layer's begin
// script, end script and effect value.
//
// A layer is no collector object, yet its script and effect values can hold
// structs and methods. The first time one of them is given an object, the
// layer gets a proxy: an object in the root container whose marking marks
// the three values, so that what they hold stays reachable. Destroying the
// layer detaches the proxy; the collector frees it later. Main thread only.
#pragma once

#include "Core/VVObject.h"

class CLayer;

class Layer_GCProxy : public VVObjectBase {
public:
    explicit Layer_GCProxy(CLayer* layer);
    ~Layer_GCProxy() override;

    bool GCMark(uint32_t* bits, int bitCount) override;
    void Free(bool flag) override;
    void FreeOnThread(bool flag, GCDeferralList* list) override;

    // Null once detached.
    CLayer* m_pLayer;
};

// Detaches the proxy from its layer and takes it out of the root container.
void ReleaseLayerProxy(Layer_GCProxy* proxy);

// Store the value (the layer gets a proxy when the value is an object; the
// proxy is protected while the value is replaced). The script setters first
// check that the value can stand for a script ("layer_script_begin ::
// invalid script reference" and the like otherwise).
void Layer_SetBeginScript(CLayer* layer, const RValue* value);
void Layer_SetEndScript(CLayer* layer, const RValue* value);
void Layer_SetFx(CLayer* layer, const RValue* value);
// A begin or end script is set: a method, or a value that is not an object
// and converts to an integer of 0 or more.
bool Layer_HasScript(const RValue* value);
// The three values of the source layer stored in the destination layer.
void Layer_CopyValues(CLayer* dest, const CLayer* source);
