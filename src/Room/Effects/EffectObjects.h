// The script objects of layer effects: the effect instance that scripts hold
// (fx_create, layer_set_fx) and the filter host that draws a filter.
//
// An effect instance refers to its definition and holds its host: for a
// filter a FilterHost (the shader, its uniform handles and the methods the
// layer drawing calls), for an effect the struct its constructor script made.
// The host keeps the current value of each parameter as a property named
// like the parameter, and the single-layer switch as
// "qxAffectsSingleLayerOnly".
//
// This is the effects module's interface for the effect built-ins and the
// effects manager. Main thread only.
#pragma once

#include "Core/RValue.h"
#include "Core/VVObject.h"
#include "Graphics/EffectDefinitions.h"
#include "Graphics/GraphicsMatrix.h"

#include <cstdint>
#include <vector>

struct ShaderRecord;

inline constexpr int32_t kObjectKindFilterHost = 21;
inline constexpr int32_t kObjectKindEffectInstance = 22;
inline constexpr const char* kSingleLayerProperty = "qxAffectsSingleLayerOnly";

class FilterHost : public VVObjectBase {
public:
    FilterHost(ShaderRecord* shader, const EffectDefinition* definition);

    void Free(bool flag) override;
    void FreeOnThread(bool flag, GCDeferralList* list) override;

    // Captures the layer into a pool surface (single-layer mode, Draw event
    // only).
    void LayerBegin();
    // Draws the filter over the bound target (Draw event only).
    void LayerEnd();

    ShaderRecord* shader;
    const EffectDefinition* definition;
    int32_t tempSurface = -1;
    int64_t startTime = -1; // microseconds; -1 until the first step
    int64_t elapsed = 0;    // microseconds
    enum Builtin { kVTime, kPTime, kSurfaceDimensions, kSurfaceTexelSize, kCamOffset, kPreMultiplyAlpha };
    int32_t builtins[6] = {-1, -1, -1, -1, -1, -1};
    // Per parameter: the uniform handle (a sampler's texture stage) and a
    // sampler's "<name>Dimensions" and "<name>TexelSize" handles.
    std::vector<int32_t> handles, dimensionHandles, texelHandles;
    Matrix savedWorld, savedView, savedProjection;

private:
    void ResolveUniforms();
    void SendParameters(double seconds);
};

class EffectInstance : public VVObjectBase {
public:
    EffectInstance(VVObjectBase* host, const EffectDefinition* definition);
    ~EffectInstance() override;

    bool GCMark(uint32_t* bits, int bitCount) override;
    void Free(bool flag) override;
    void FreeOnThread(bool flag, GCDeferralList* list) override;

    // Out becomes a new array of the parameter names (left alone without a
    // host or parameters).
    void GetParameterNames(RValue* out) const;
    // The host's property for a parameter of the definition (made unset when
    // missing); null for a name that is no parameter.
    RValue* GetParameter(const char* name) const;
    // A new "EffectParameterObject" struct with a copy of each parameter's
    // value; false (out untouched) without host or parameters.
    bool GetParameters(RValue* out) const;
    // The host's property of that name, null when it has none.
    RValue* GetHostProperty(const char* name) const;
    // Copies the value into the host for a parameter of the definition.
    bool SetParameter(const char* name, const RValue* value);
    // Copies each parameter the struct has into the host.
    bool SetParameters(VVObjectBase* values);
    // Stores count raw values of the parameter type as the host property
    // (one value below 2, else an array).
    void SetParameterRaw(const char* name, int32_t type, int32_t count, const EffectValue* values);
    // Writes every parameter's defaults into the host.
    void ApplyDefaults();

    VVObjectBase* host;
    const EffectDefinition* definition;
    int32_t serial;
    int32_t lastStepFrame = -1;
};

// The effect instance a value holds (a struct of object kind 22), else null.
EffectInstance* GetEffectInstance(const RValue* value);
inline bool IsEffectValue(const RValue* value) {
    return GetEffectInstance(value) != nullptr;
}
// The host of the instance a value holds, else null.
VVObjectBase* GetEffectFilterHost(const RValue* value);
// Calls the host's method of that name when the property is a method;
// otherwise nothing.
void InvokeFilterEvent(VVObjectBase* host, const char* name, int argc, RValue* args);
// The property of that name when the object has it (found true), else null.
RValue* GetStructMemberIfPresent(VVObjectBase* object, const char* name, bool* found);
