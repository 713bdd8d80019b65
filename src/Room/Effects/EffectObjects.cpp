// The effect instance and the filter host (see EffectObjects.h).
//
// The instance keeps its host through a field that its marking follows; the
// host keeps every parameter value as an ordinary property, so the
// collector's property marking covers them. Raw parameter values (defaults
// and room data) become script values one way: float -> number, int and
// bool -> int32, sampler -> the index of the sprite of that name (-1 when
// none); fewer than two values give one value, more an array.
#include "Room/Effects/EffectObjects.h"

#include "Core/Conversion.h"
#include "Core/GC.h"
#include "Core/Main.h"
#include "Core/Method.h"
#include "Core/Prototype.h"
#include "Core/VVObjectKinds.h"
#include "Core/ValueArray.h"
#include "Graphics/GraphicsShader.h"
#include "Graphics/Surfaces.h"
#include "Platform/Clock.h"
#include "Room/Effects/EffectsManager.h"
#include "Sprites/SpriteMain.h"

#include <cstring>

namespace {

// Builds the script-visible objects behind layer effects and moves parameter values between native
// data, script structs and the host. A filter host publishes native routines as ordinary
// properties, so InvokeFilterEvent reaches them by name just as it reaches the methods of a
// scripted struct. The script-facing setters check each name against the definition, while the raw
// path accepts any non-empty name, which is how the single-layer switch gets stored. Both object
// kinds register with the collector in their constructors and free their properties before
// deleting themselves.
VVObjectBase* s_filterHostPrototype = nullptr;
VVObjectBase* s_parameterPrototype = nullptr;
int32_t s_serialCounter = 0;

// Serials start at 1. After 0x7FFFFFFF the counter goes back to 0 rather than overflowing, so a
// serial is never negative.
int32_t NextSerial() {
    s_serialCounter = s_serialCounter == 0x7FFFFFFF ? 0 : s_serialCounter + 1;
    return s_serialCounter;
}

// The old payload is released first, since it may be counted, and all 64 bits are cleared so that
// nothing of it remains beside the 32-bit number.
void SetInt32(RValue& value, int32_t n) {
    value.ReleaseIfCounted();
    value.v64 = 0;
    value.v32 = n;
    value.flags = 0;
    value.kind = VALUE_INT32;
}

// The declared type alone decides which field of raw is read: an int parameter with i = 3 gives
// int32 3, whatever the other fields hold. A type outside the four cases gives undefined.
void ConvertRaw(RValue& out, int32_t type, const EffectValue& raw) {
    switch (type) {
    case kEffectParamFloat:
        SetReal(out, static_cast<double>(raw.f));
        break;
    case kEffectParamInt:
        SetInt32(out, raw.i);
        break;
    case kEffectParamBool:
        SetInt32(out, raw.b ? 1 : 0);
        break;
    case kEffectParamSampler:
        // The name is resolved at the moment of storing, so the property holds an index and no
        // longer follows the name.
        SetInt32(out, FindSpriteByName(raw.text.c_str()));
        break;
    default:
        SetUndefined(out);
        break;
    }
}

// The host property written with count raw values.
void StoreRaw(VVObjectBase* host, const char* name, int32_t type, int32_t count, const EffectValue* values) {
    if (host == nullptr || name == nullptr || name[0] == '\0') return;
    RValue* cell = host->FindOrCreateProperty(name);
    if (cell == nullptr) return;
    // Done before the count is looked at, so a count of 0 or less leaves the property present but
    // undefined.
    SetUndefined(*cell);
    // One value is stored bare: count 1 with 0.5 gives the number 0.5, while count 4 gives an
    // array of four numbers.
    if (count < 2) {
        if (count == 1) ConvertRaw(*cell, type, values[0]);
        return;
    }
    // Making the array allocates, and the cell lies inside the host, so the host has to survive a
    // collection until the values are in.
    GCRootScope protect(host);
    ValueArray* array = MakeArrayResult(*cell);
    ResizeArray(array, count);
    for (int32_t i = 0; i < count; ++i)
        ConvertRaw(array->items[i], type, values[i]);
    // The array was put in through the cell pointer and not through AddValue, so the new reference
    // from host to array is reported to the collector here.
    GCWriteBarrier(host, static_cast<VVObjectBase*>(array->holder));
}

// Exact, case-sensitive match; with duplicate names the first wins. The result points into the
// definition's own vector and is valid only while that vector is unchanged.
const EffectParameter* FindParameter(const EffectDefinition* definition, const char* name) {
    if (definition == nullptr || name == nullptr) return nullptr;
    for (const EffectParameter& p : definition->parameters)
        if (p.name == name) return &p;
    return nullptr;
}

// The host's routines are plain properties, so a script could run one with another self. The kind
// check must come before the cast; callers treat null as nothing to do.
FilterHost* HostOf(CInstance* self) {
    VVObjectBase* object = AsObject(self);
    return object != nullptr && object->m_kind == kObjectKindFilterHost ? static_cast<FilterHost*>(object)
                                                                        : nullptr;
}

// Only forgets the surface id. The surface itself is not freed here, unlike at room end.
void F_HostCleanup(RValue&, CInstance* self, CInstance*, int, RValue*) {
    if (FilterHost* host = HostOf(self)) host->tempSurface = -1;
}

// The first step only records the start, leaving elapsed at 0. Steps at 5,000,000 and 5,016,000
// microseconds give elapsed 0 and then 16,000.
void F_HostStep(RValue&, CInstance* self, CInstance*, int, RValue*) {
    FilterHost* host = HostOf(self);
    if (host == nullptr) return;
    const int64_t now = Timing_Time();
    if (host->startTime < 0)
        host->startTime = now;
    else
        host->elapsed = now - host->startTime;
}

void F_HostLayerBegin(RValue&, CInstance* self, CInstance*, int, RValue*) {
    if (FilterHost* host = HostOf(self)) host->LayerBegin();
}

void F_HostLayerEnd(RValue&, CInstance* self, CInstance*, int, RValue*) {
    if (FilterHost* host = HostOf(self)) host->LayerEnd();
}

void F_HostNothing(RValue&, CInstance*, CInstance*, int, RValue*) {}

// Frees the captured surface at once instead of handing it back to the pool; the manager's next
// step drops pool entries whose surface no longer exists. Setting the id to -1 keeps a second call
// from freeing it again.
void F_HostRoomEnd(RValue&, CInstance* self, CInstance*, int, RValue*) {
    FilterHost* host = HostOf(self);
    if (host == nullptr) return;
    if (host->tempSurface >= 0) FreeSurface(host->tempSurface, false);
    host->tempSurface = -1;
}

struct HostMethod {
    const char* name;
    BuiltinRoutine routine;
    int32_t argc;
};
// The names are the strings event callers look up, so renaming one silently disconnects it.
// Disposal shares the cleanup routine, and the layer events declare one argument, the layer id,
// which their routines ignore.
constexpr HostMethod kHostMethods[] = {
    {"cleanup", F_HostCleanup, 0},     {"step", F_HostStep, 0},          {"layer_begin", F_HostLayerBegin, 1},
    {"layer_end", F_HostLayerEnd, 1},  {"room_start", F_HostNothing, 0}, {"room_end", F_HostRoomEnd, 0},
    {"@@Dispose@@", F_HostCleanup, 0},
};

void F_ParameterObjectText(RValue& result, CInstance* self, CInstance*, int, RValue*) {
    DefaultStructText(&result, AsObject(self));
}

} // namespace

// ---------------------------------------------------------------------------
// FilterHost

FilterHost::FilterHost(ShaderRecord* shaderRecord, const EffectDefinition* definitionRecord)
    : VVObjectBase(0, VALUE_UNSET), shader(shaderRecord), definition(definitionRecord) {
    // A static initialiser runs once, so the prototype pointer is registered for the first host
    // only.
    [[maybe_unused]] static const bool kForgotten = (ForgetWithRoots(&s_filterHostPrototype), true);
    RegisterWithCollector();
    m_kind = kObjectKindFilterHost;
    BindClassPrototype(&s_filterHostPrototype, "FilterHost", "FilterHostPrototype", nullptr, 0);
    {
        // Each function object is an allocation that may start a collection, and nothing else
        // refers to the new host yet.
        GCRootScope protect(this);
        for (const HostMethod& method : kHostMethods)
            AddObject(method.name, CreateNativeFunctionObject(method.routine, method.argc, method.name), 0);
    }
    MatrixIdentity(savedWorld);
    MatrixIdentity(savedView);
    MatrixIdentity(savedProjection);
    // Without a shader every built-in handle stays -1 and the per-parameter vectors stay empty.
    if (shader == nullptr) return;
    // The order must match the Builtin enum, which indexes the handles: entry 0 is kVTime, entry 5
    // is kPreMultiplyAlpha.
    static constexpr const char* kBuiltinNames[] = {"qx_vTime",
                                                    "qx_pTime",
                                                    "qx_pSurfaceDimensions",
                                                    "qx_pSurfaceTexelSize",
                                                    "qx_pCamOffset",
                                                    "qx_pPreMultiplyAlpha"};
    for (int i = 0; i < 6; ++i)
        builtins[i] = GetShaderUniformIndex(shader, kBuiltinNames[i]);
    if (definition != nullptr) ResolveUniforms();
}

// Fills three vectors that run parallel to the definition's parameters, so index i means the same
// parameter in each. A sampler named "tex" looks up "tex", "texDimensions" and "texTexelSize";
// other types use only the first vector and keep -1 in the rest. Needs a shader and a definition,
// both checked by the constructor.
void FilterHost::ResolveUniforms() {
    const size_t n = definition->parameters.size();
    handles.assign(n, -1);
    dimensionHandles.assign(n, -1);
    texelHandles.assign(n, -1);
    for (size_t i = 0; i < n; ++i) {
        const EffectParameter& p = definition->parameters[i];
        if (p.type == kEffectParamSampler) {
            handles[i] = GetShaderSamplerIndex(shader, p.name.c_str());
            dimensionHandles[i] = GetShaderUniformIndex(shader, (p.name + "Dimensions").c_str());
            texelHandles[i] = GetShaderUniformIndex(shader, (p.name + "TexelSize").c_str());
        } else {
            handles[i] = GetShaderUniformIndex(shader, p.name.c_str());
        }
    }
}

// The object deletes itself, so the caller must not touch it afterwards. FreeOnThread differs only
// in passing the deferral list on to the property release.
void FilterHost::Free(bool flag) {
    FreeProperties(flag, nullptr);
    delete this;
}

void FilterHost::FreeOnThread(bool flag, GCDeferralList* list) {
    FreeProperties(flag, list);
    delete this;
}

// ---------------------------------------------------------------------------
// EffectInstance

EffectInstance::EffectInstance(VVObjectBase* hostObject, const EffectDefinition* definitionRecord)
    : VVObjectBase(0, VALUE_UNSET), host(hostObject), definition(definitionRecord), serial(NextSerial()) {
    RegisterWithCollector();
    m_kind = kObjectKindEffectInstance;
    m_class = "EffectInstance";
    // The host was set in the initialiser list, so the collector is told of the reference once the
    // instance is registered.
    GCWriteBarrier(this, host);
}

EffectInstance::~EffectInstance() = default;

bool EffectInstance::GCMark(uint32_t* bits, int bitCount) {
    const bool newlyMarked = MarkBase(bits, bitCount);
    // The host is followed only on the first visit in a marking pass, which ends cycles such as a
    // host property that refers back to this instance.
    if (newlyMarked && host != nullptr) GCMarkObject(host, false, this);
    return newlyMarked;
}

void EffectInstance::Free(bool flag) {
    // The host is dropped, not freed: it is a collected object of its own and may still be in use
    // elsewhere.
    host = nullptr;
    FreeProperties(flag, nullptr);
    delete this;
}

void EffectInstance::FreeOnThread(bool flag, GCDeferralList* list) {
    host = nullptr;
    FreeProperties(flag, list);
    delete this;
}

void EffectInstance::GetParameterNames(RValue* out) const {
    if (host == nullptr || definition == nullptr || definition->parameters.empty()) return;
    ValueArray* array = MakeArrayResult(*out);
    ResizeArray(array, static_cast<int>(definition->parameters.size()));
    for (size_t i = 0; i < definition->parameters.size(); ++i)
        CreateStringValue(&array->items[i], definition->parameters[i].name.c_str());
}

// The result is the host's live cell and not a copy, so writing through it changes the parameter.
RValue* EffectInstance::GetParameter(const char* name) const {
    if (host == nullptr || FindParameter(definition, name) == nullptr) return nullptr;
    return host->FindOrCreateProperty(name);
}

bool EffectInstance::GetParameters(RValue* out) const {
    if (host == nullptr || definition == nullptr || definition->parameters.empty()) return false;
    out->ReleaseIfCounted();
    CreateStructValue(out);
    VVObjectBase* values = out->pObject;
    // The new struct must stay alive while the prototype and the copied members are allocated.
    GCRootScope protect(values);
    // Made on first use and then shared by every parameter struct.
    if (s_parameterPrototype == nullptr) {
        ForgetWithRoots(&s_parameterPrototype);
        MakeSharedPrototype(&s_parameterPrototype, "[[EffectParameterObject]]", F_ParameterObjectText);
    }
    values->m_class = "EffectParameterObject";
    values->m_prototype = s_parameterPrototype;
    GCWriteBarrier(values, s_parameterPrototype);
    for (const EffectParameter& p : definition->parameters) {
        // Missing and unset values are skipped, so the struct can have fewer members than the
        // definition has parameters.
        const RValue* value = host->FindProperty(p.name.c_str());
        if (value != nullptr && value->kind != VALUE_UNSET) values->AddValue(p.name.c_str(), value, 0);
    }
    return true;
}

// Neither checks the definition nor creates a cell, so it can also read the single-layer switch.
RValue* EffectInstance::GetHostProperty(const char* name) const {
    return host != nullptr ? host->FindProperty(name) : nullptr;
}

bool EffectInstance::SetParameter(const char* name, const RValue* value) {
    if (host == nullptr || FindParameter(definition, name) == nullptr) return false;
    host->AddValue(name, value, 0);
    return true;
}

// Walks the definition's names, not the struct's: extra members are ignored and absent ones keep
// their current value. True means the copy was carried out, even if no member matched.
bool EffectInstance::SetParameters(VVObjectBase* values) {
    if (host == nullptr || definition == nullptr || definition->parameters.empty() || values == nullptr)
        return false;
    for (const EffectParameter& p : definition->parameters) {
        const RValue* value = values->FindProperty(p.name.c_str());
        if (value != nullptr && value->kind != VALUE_UNSET) host->AddValue(p.name.c_str(), value, 0);
    }
    return true;
}

void EffectInstance::SetParameterRaw(const char* name, int32_t type, int32_t count,
                                     const EffectValue* values) {
    StoreRaw(host, name, type, count, values);
}

void EffectInstance::ApplyDefaults() {
    if (host == nullptr || definition == nullptr) return;
    for (const EffectParameter& p : definition->parameters) {
        // A parameter without defaults is passed over, so no property is made for it here.
        if (p.name.empty() || !p.hasDefaults || p.defaults.empty()) continue;
        const int32_t n = static_cast<int32_t>(p.defaults.size());
        StoreRaw(host, p.name.c_str(), p.type, n, p.defaults.data());
    }
}

// ---------------------------------------------------------------------------
// Look-ups

EffectInstance* GetEffectInstance(const RValue* value) {
    // The kind is masked because it can carry extra bits beside the type.
    if (value == nullptr || (value->kind & KIND_MASK) != VALUE_OBJECT || value->pObject == nullptr)
        return nullptr;
    VVObjectBase* object = value->pObject;
    return object->m_kind == kObjectKindEffectInstance ? static_cast<EffectInstance*>(object) : nullptr;
}

VVObjectBase* GetEffectFilterHost(const RValue* value) {
    EffectInstance* instance = GetEffectInstance(value);
    return instance != nullptr ? instance->host : nullptr;
}

RValue* GetStructMemberIfPresent(VVObjectBase* object, const char* name, bool* found) {
    RValue* member = object != nullptr ? object->FindProperty(name) : nullptr;
    // An unset cell counts as absent, since GetParameter can create one just by asking for a
    // value.
    if (member != nullptr && member->kind == VALUE_UNSET) member = nullptr;
    *found = member != nullptr;
    return member;
}

// A null host, a missing property or one that is not a method ends the call quietly, so events are
// optional for effect structs.
void InvokeFilterEvent(VVObjectBase* host, const char* name, int argc, RValue* args) {
    bool found = false;
    RValue* method = GetStructMemberIfPresent(host, name, &found);
    if (!found || (method->kind & KIND_MASK) != VALUE_OBJECT || method->pObject == nullptr ||
        method->pObject->m_kind != OBJECT_KIND_SCRIPTREF)
        return;
    // The method value may be replaced while it runs.
    RValueHolder keep;
    keep.AssignFrom(*method);
    // The running method may drop the last other reference to its host, for example by giving the
    // layer another effect.
    GCRootScope protect(host);
    InvokeMethod(host, host, &keep, argc, args);
}
