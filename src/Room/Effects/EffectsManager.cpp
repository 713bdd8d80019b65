// The effects manager (see EffectsManager.h).
//
// Rooms keep the ids of their layers that carry effects in their effect
// layer list; the step, the room notifications and the game end walk that
// list, never the whole layer list. An instance shared by several layers
// steps once a frame: it remembers the frame of its last step.
#include "Room/Effects/EffectsManager.h"

#include "Core/Conversion.h"
#include "Core/Error.h"
#include "Core/Function.h"
#include "Core/GC.h"
#include "Core/Main.h"
#include "Core/Prototype.h"
#include "Core/RunState.h"
#include "Core/ScriptMain.h"
#include "Core/VVObjectKinds.h"
#include "Core/Variable.h"
#include "Graphics/GraphicsShader.h"
#include "Graphics/Surfaces.h"
#include "Objects/Instance.h"
#include "Objects/ObjectMain.h"
#include "Platform/Console.h"
#include "Room/Effects/EffectObjects.h"
#include "Room/LayerGCProxy.h"
#include "Room/LayerMain.h"
#include "Room/RoomMain.h"
#include "Room/RoomTable.h"

#include <cstring>
#include <string>

// Turns effect names into effect instances held by layers, and calls their script methods as the
// game runs. A name is resolved to a definition, the definition gives a host (a script struct or a
// shader filter), and the instance wrapping that host is stored on the layer while the layer's id
// joins the room's effect list. Init comes first because script constructors run with the owner
// instance as self; Shutdown takes the effects, the owner and the pool away again. The frame
// counter serves both as the stamp that stops a shared instance stepping twice and as the clock
// that ages released surfaces.
EffectsManager g_EffectsManager;

namespace {

// The match is case-sensitive and covers the first 7 characters: "effect_glow" passes,
// "Effect_glow" and "effect" do not. A layer without a name never matches.
bool HasEffectLayerName(const char* name) {
    return name != nullptr &&
           (std::strncmp(name, "effect_", 7) == 0 || std::strncmp(name, "filter_", 7) == 0);
}

// The text of the global "<name>_info", null when the game has none.
const char* InfoText(const char* name, RValueHolder* read) {
    // The holder belongs to the caller, so the value read outlives this call while the text is
    // parsed.
    if (g_pGlobalObject == nullptr) return nullptr;
    const int32_t slot = FindVariableSlot((std::string(name) + "_info").c_str());
    if (slot < 0 || !GetObjectVariable(g_pGlobalObject, slot, kArrayNoIndex, read, false, false) ||
        read->kind == VALUE_UNSET)
        return nullptr;
    return GetArgString(read, 0);
}

// The "@@Dispose@@" method of an effect's struct: its "cleanup" method.
void F_EffectDispose(RValue&, CInstance* self, CInstance*, int, RValue*) {
    InvokeFilterEvent(AsObject(self), "cleanup", 0, nullptr);
}

// The struct the constructor script makes, with the owner as self.
VVObjectBase* ConstructEffectStruct(int32_t scriptId, VVObjectBase* owner) {
    // The struct is made by calling the built-in's routine directly, with the script index as its
    // one argument. A missing built-in or a result that is not an object gives null, which
    // CreateEffect passes on.
    int32_t id = -1;
    if (!FindFunctionId("@@NewQXLObject@@", &id)) return nullptr;
    const char* name = nullptr;
    BuiltinRoutine routine = nullptr;
    int32_t argc = 0;
    GetBuiltinFunctionEntry(id, &name, &routine, &argc);
    if (routine == nullptr) return nullptr;
    RValueHolder result;
    RValue argument;
    // Cleared as 64 bits first, since the 32-bit store below fills only half of the value.
    argument.v64 = 0;
    argument.v32 = scriptId;
    argument.flags = 0;
    argument.kind = VALUE_INT32;
    routine(result, AsInstance(owner), nullptr, 1, &argument);
    if ((result.kind & KIND_MASK) != VALUE_OBJECT || result.pObject == nullptr) return nullptr;
    VVObjectBase* host = result.pObject;
    // Keeps the new struct rooted while the method object is made and attached.
    GCRootScope protect(host);
    host->AddObject("@@Dispose@@", CreateNativeFunctionObject(F_EffectDispose, 0, "@@Dispose@@"), 0);
    return host;
}

void SetSingleLayer(EffectInstance* instance, bool on) {
    EffectValue value;
    value.b = on;
    instance->SetParameterRaw(kSingleLayerProperty, kEffectParamBool, 1, &value);
}

// The raw values of a parameter of the room data.
std::vector<EffectValue> RoomParameterValues(const LayerEffectParam& param) {
    // Elements the room data does not back keep their default value, so the result has as many
    // entries as the count says (none for a negative count). A float parameter with count 3 but 8
    // bytes fills entries 0 and 1; entry 2 would need 12 bytes and stays default.
    std::vector<EffectValue> values;
    const int32_t count = param.count > 0 ? param.count : 0;
    values.resize(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        EffectValue& v = values[static_cast<size_t>(i)];
        const size_t at = static_cast<size_t>(i);
        switch (param.type) {
        case kEffectParamFloat:
        case kEffectParamInt:
            if (param.bytes.size() >= (at + 1) * 4) {
                // Copied bytewise because the byte array promises no alignment for a 4-byte read.
                std::memcpy(param.type == kEffectParamFloat ? static_cast<void*>(&v.f) : &v.i,
                            param.bytes.data() + at * 4, 4);
            }
            break;
        case kEffectParamBool:
            v.b = at < param.bytes.size() && param.bytes[at] != 0;
            break;
        case kEffectParamSampler:
            if (at < param.texts.size()) v.text = param.texts[at];
            break;
        default:
            break;
        }
    }
    return values;
}

// Both steps are needed: the value holds the effect, but Step, the room events and Shutdown find
// the layer only through the room's effect list.
void StoreLayerEffect(CRoom* room, CLayer* layer, EffectInstance* instance) {
    RValue value;
    value.v64 = 0;
    value.pObject = instance;
    value.flags = 0;
    value.kind = VALUE_OBJECT;
    Layer_SetFx(layer, &value);
    room->AddFxLayer(layer->id);
}

} // namespace

EffectDefinition& EffectsManager::GetDefinition(const char* name) {
    if (const EffectDefinition* found = FindEffectDefinition(name))
        return *const_cast<EffectDefinition*>(found);
    RValueHolder read;
    if (const char* text = InfoText(name, &read)) {
        OutputConsole->Output("Info string found for filter/effect \"%s\":\n%s\n", name, text);
        EffectDefinition* made = AddEffectDefinition(name, text);
        if (made == nullptr) RaiseRuntimeError("JSON parse error");
        // Should the raise return, a text that failed to parse falls through to the default
        // definition.
        if (made != nullptr) return *made;
    }
    return GetEffectDefinition(name);
}

// The definition's kind picks the host; a kind that is neither script nor filter leaves it null,
// and no instance is made.
EffectInstance* EffectsManager::CreateEffect(const char* name) {
    if (name == nullptr) return nullptr;
    const EffectDefinition& definition = GetDefinition(name);
    VVObjectBase* host = nullptr;
    if (definition.kind == kEffectScript) {
        const int32_t script = Script_FindId(definition.target.c_str());
        if (script < 0) return nullptr;
        host = ConstructEffectStruct(script, owner);
    } else if (definition.kind == kEffectFilter) {
        const int32_t shader = FindShaderByName(definition.target.c_str());
        if (shader < 0) return nullptr;
        host = new FilterHost(GetShader(shader), &definition);
    }
    if (host == nullptr) return nullptr;
    // Neither the host nor the instance is on a layer yet, so both stay rooted until the defaults
    // are in.
    GCRootScope protectHost(host);
    auto* instance = new EffectInstance(host, &definition);
    GCRootScope protectInstance(instance);
    instance->ApplyDefaults();
    // Comes after the defaults, so a new instance starts with this property off whatever they
    // hold.
    SetSingleLayer(instance, false);
    return instance;
}

void EffectsManager::Init() {
    // Shutdown and Effects_ResetState clear the flag, which lets a later game start run this
    // again.
    if (initialised) return;
    if (owner != nullptr) RemoveFromRootContainer(owner);
    auto* instance = new CInstance(0.0f, 0.0f, 0, GetInternalObjectIndex(), false);
    // Outside any room and in no object's lists.
    instance->m_pObject = nullptr;
    owner = AsObject(instance);
    // Must precede the room loop: effects made there may run constructor scripts with this owner
    // as self.
    AddToRootContainer(owner);
    const int32_t rooms = GetRoomCount();
    for (int32_t index = 0; index < rooms; ++index) {
        CRoom* room = GetRoomByIndex(index);
        if (room == nullptr) continue;
        for (CLayer* layer = room->firstLayer; layer != nullptr; layer = layer->next) {
            const bool named = HasEffectLayerName(layer->name);
            if (layer->effectInfo == nullptr && !named) continue;
            // Called for its side effect of entering the definition. Layer "effect_glow" asks for
            // "_effect_glow", whose text would be in the global "_effect_glow_info".
            if (layer->effectInfo == nullptr) GetDefinition(std::string("_").append(layer->name).c_str());
            SetupLayerEffect(room, layer);
        }
    }
    initialised = true;
}

void EffectsManager::SetupLayerEffect(CRoom* room, CLayer* layer) {
    if (room == nullptr || layer == nullptr) return;
    // Room data wins over the layer's name and replaces an effect already on the layer; the name
    // route below leaves an existing effect alone.
    if (const LayerEffectInfo* info = layer->effectInfo) {
        EffectInstance* instance = CreateEffect(info->typeName.c_str());
        if (instance == nullptr) return;
        GCRootScope protect(instance);
        StoreLayerEffect(room, layer, instance);
        // Values are layered: the defaults from CreateEffect, then the room's parameters over
        // them, so a parameter the room does not list keeps its default.
        for (const LayerEffectParam& param : info->params) {
            const std::vector<EffectValue> values = RoomParameterValues(param);
            instance->SetParameterRaw(param.name.c_str(), param.type, static_cast<int32_t>(values.size()),
                                      values.data());
        }
        // Written last, so the layer's own setting overrides a parameter of the same name.
        SetSingleLayer(instance, info->appliesToOwnLayer);
        return;
    }
    if (!HasEffectLayerName(layer->name) || (layer->effect.kind & KIND_MASK) != VALUE_UNDEFINED) return;
    EffectInstance* instance = CreateEffect(std::string("_").append(layer->name).c_str());
    if (instance == nullptr) return;
    GCRootScope protect(instance);
    StoreLayerEffect(room, layer, instance);
    SetSingleLayer(instance, false);
}

void EffectsManager::Step(CRoom* room) {
    if (room == nullptr) room = Run_Room;
    if (room == nullptr) return;
    // A step method may change the list: walk a copy.
    const std::vector<int32_t> ids = room->fxLayers;
    for (const int32_t id : ids) {
        // Looked up by id each time, because an earlier step method may have destroyed the layer.
        CLayer* layer = room->FindLayer(id);
        if (layer == nullptr) continue;
        // A change of the enabled state takes effect here, for hidden layers too, and not in the
        // middle of a frame's work.
        layer->effectEnabled = layer->effectEnabledPending;
        if (!layer->visible || !layer->effectEnabled) continue;
        EffectInstance* instance = GetEffectInstance(&layer->effect);
        // If layers 4 and 9 share an instance in frame 120, layer 4 stamps it with 120 and layer 9
        // then skips it.
        if (instance == nullptr || instance->lastStepFrame == frame) continue;
        instance->lastStepFrame = frame;
        if (instance->host != nullptr) InvokeFilterEvent(instance->host, "step", 0, nullptr);
    }
    for (size_t i = 0; i < pool.size();) {
        const TempSurfaceEntry& entry = pool[i];
        // A surface released in frame 10 has age 0 and then 1 at the ends of frames 10 and 11, and
        // is dropped at the end of frame 12, at age 2.
        const bool keep = (entry.inUse || frame - entry.releaseFrame <= 1) && SurfaceExists(entry.surface);
        if (keep) {
            ++i;
            continue;
        }
        if (SurfaceExists(entry.surface)) FreeSurface(entry.surface, false);
        // The last entry fills the gap, so the index stays put and that entry is checked next.
        // Pool order is not kept.
        pool[i] = pool.back();
        pool.pop_back();
    }
    // Advances after the sweep, so ages are measured against the frame just stepped. With no room
    // at all, Step returns early and the clock stands still.
    ++frame;
}

void EffectsManager::Shutdown() {
    const int32_t rooms = GetRoomCount();
    for (int32_t index = 0; index < rooms; ++index) {
        CRoom* room = GetRoomByIndex(index);
        if (room == nullptr) continue;
        RValue undefined;
        undefined.kind = VALUE_UNDEFINED;
        for (const int32_t id : room->fxLayers)
            if (CLayer* layer = room->FindLayer(id)) Layer_SetFx(layer, &undefined);
        // Cleared only after the loop, which still walks this list.
        room->ClearFxLayers();
    }
    if (owner != nullptr) RemoveFromRootContainer(owner);
    owner = nullptr;
    // Surfaces still marked in use are freed as well.
    for (const TempSurfaceEntry& entry : pool)
        if (SurfaceExists(entry.surface)) FreeSurface(entry.surface, false);
    pool.clear();
    initialised = false;
}

int32_t EffectsManager::AcquireTempSurface(int32_t width, int32_t height) {
    for (TempSurfaceEntry& entry : pool) {
        // Only an exact size match serves. An entry whose surface has gone is passed over here and
        // removed by the next sweep in Step.
        if (entry.inUse || entry.width != width || entry.height != height || !SurfaceExists(entry.surface))
            continue;
        entry.inUse = true;
        return entry.surface;
    }
    TempSurfaceEntry entry;
    entry.width = width;
    entry.height = height;
    entry.surface = CreateSurface(width, height, -1, kSurfaceFormatRGBA8Unorm);
    // A size the device refuses makes no entry.
    if (entry.surface < 0) return -1;
    entry.inUse = true;
    pool.push_back(entry);
    return entry.surface;
}

void EffectsManager::ReleaseTempSurface(int32_t surface) {
    for (TempSurfaceEntry& entry : pool) {
        if (entry.surface != surface) continue;
        // A second release prints a line and leaves the release frame as it was, so it does not
        // prolong the entry's life. An id that is not in the pool does nothing.
        if (!entry.inUse) {
            OutputConsole->Output("Temporary surface %d released when not in use\n", surface);
            continue;
        }
        entry.inUse = false;
        entry.releaseFrame = frame;
    }
}

void EffectsManager::InvokeLayerFilterEvents(const char* method, CRoom* room, bool onlyVisible) {
    if (room == nullptr) room = Run_Room;
    if (room == nullptr) return;
    // Walks a copy, as Step does, since the called method may change the list. Unlike Step, it
    // ignores the enabled flag and the frame stamp: an instance shared by two layers gets the call
    // twice.
    const std::vector<int32_t> ids = room->fxLayers;
    for (const int32_t id : ids) {
        CLayer* layer = room->FindLayer(id);
        if (layer == nullptr || (onlyVisible && !layer->visible)) continue;
        if (VVObjectBase* host = GetEffectFilterHost(&layer->effect))
            InvokeFilterEvent(host, method, 0, nullptr);
    }
}

// Forgets the state without freeing surfaces or touching the root container, which Shutdown does.
// It also restarts the frame counter, which Shutdown leaves running.
void Effects_ResetState() {
    g_EffectsManager.owner = nullptr;
    g_EffectsManager.pool.clear();
    g_EffectsManager.frame = 0;
    g_EffectsManager.initialised = false;
}

const RunStateRow kLayerEffectsRunState{"layer effects", nullptr, &Effects_ResetState};

namespace {

class LayerEffectsModule : public ILayerEffects {
public:
    void StartGame() override { g_EffectsManager.Init(); }
    void EndGame() override { g_EffectsManager.Shutdown(); }
    void RoomStarted(CRoom* room) override {
        g_EffectsManager.InvokeLayerFilterEvents("room_start", room, false);
    }
    void RoomEnding(CRoom* room) override {
        g_EffectsManager.InvokeLayerFilterEvents("room_end", room, false);
    }
    void StepLayerEffects(CRoom* room) override { g_EffectsManager.Step(room); }
    VVObjectBase* GetEffectFilterHost(const RValue& effect) override {
        // The qualifier is needed: inside the class the plain name means this method, not the free
        // function.
        return ::GetEffectFilterHost(&effect);
    }
    void InvokeFilterEvent(VVObjectBase* host, const char* name, int32_t layerId) override {
        RValue argument;
        argument.v64 = 0;
        // The layer id reaches the effect's method as its only argument; calls made by the manager
        // itself pass none.
        argument.v32 = layerId;
        argument.flags = 0;
        argument.kind = VALUE_INT32;
        ::InvokeFilterEvent(host, name, 1, &argument);
    }
};

} // namespace

ILayerEffects& GetLayerEffectsModule() {
    // Built on the first call; every caller gets the same object, which holds no state of its own.
    static LayerEffectsModule module;
    return module;
}
