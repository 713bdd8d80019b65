// The bus structs: the script properties, the effect elements and their
// library slots, the registry by bus handle and the main bus's struct.
#include "Core/Conversion.h"
#include "Core/Error.h"
#include "Core/GC.h"
#include "Core/Main.h"
#include "Core/VVObjectKinds.h"
#include "Core/ValueArray.h"
#include "Libraries/Audio/VVAL.h"
#include "Sound/AudioInterface.h"
#include "Sound/AudioStructRelease.h"
#include "Sound/AudioStructs.h"

#include <cmath>
#include <iterator>
#include <limits>
#include <mutex>
#include <unordered_map>

namespace {

// Lets scripts read and change audio buses through property routines that find the struct behind
// self and pass the request to it. Bypass and gain are written to both the struct and the library
// but read back from the library, while effects are read from the struct's slots and SetEffect
// brings the library's slot into line when audio is initialised. CreateAudioBusStruct lists each
// struct it makes in g_registry and Release takes it out; the main bus is held in g_mainBus alone.
// A row's position in the table below is the parameter index used throughout and by the library.
constexpr AudioParameterDescriptor kBusParameters[2] = {
    {"bypass", 0, 1, 0, true},
    {"gain", 0, std::numeric_limits<double>::max(), 1.0, false},
};

VVObjectBase* g_prototype = nullptr;
// Has handle 0 and no entry in g_registry, so lookup and Release each treat it separately.
AudioBusStruct* g_mainBus = nullptr;

// Structs by bus handle. A struct freed on the collector's thread leaves it
// there, so every access takes the lock.
std::mutex g_registryLock;
std::unordered_map<int32_t, AudioBusStruct*> g_registry;

AudioBusStruct* BusOf(CInstance* self) {
    return AsAudioBusStruct(AsObject(self));
}

// The library's value of a bus parameter; 0 when it has none.
double LibraryParameter(const AudioBusStruct& bus, int32_t parameter) {
    double value = 0.0;
    if (Audio_IsInitialised() &&
        ReportAudioStatus(VVAL_BusGetParameter(bus.Handle(), parameter, &value)) != 0) {
        // Makes a failed query answer 0 whatever the call left in value.
        value = 0.0;
    }
    return value;
}

// Releases what the value held before the plain stores overwrite it. A null effect, meaning an
// empty slot, becomes undefined.
void SetEffectValue(RValue& value, AudioEffectStruct* effect) {
    value.ReleaseIfCounted();
    if (effect == nullptr) {
        value.v64 = 0;
        value.flags = 0;
        value.kind = VALUE_UNDEFINED;
        return;
    }
    value.pObject = effect;
    value.flags = 0;
    value.kind = VALUE_OBJECT;
}

void GetBypass(RValue& result, CInstance* self, CInstance*, int, RValue*) {
    if (AudioBusStruct* bus = BusOf(self)) {
        result.AssignBool(LibraryParameter(*bus, 0) != 0.0 ? 1 : 0);
    }
}

void SetBypass(RValue&, CInstance* self, CInstance*, int, RValue* args) {
    ProcessAudioStructReleases();
    if (AudioBusStruct* bus = BusOf(self)) {
        bus->SetParameter(0, RValueToBool(&args[0]) ? 1.0 : 0.0);
    }
}

void GetGain(RValue& result, CInstance* self, CInstance*, int, RValue*) {
    if (AudioBusStruct* bus = BusOf(self)) {
        SetReal(result, LibraryParameter(*bus, 1));
    }
}

void SetGain(RValue&, CInstance* self, CInstance*, int, RValue* args) {
    ProcessAudioStructReleases();
    if (AudioBusStruct* bus = BusOf(self)) {
        bus->SetParameter(1, RValueToReal(&args[0]));
    }
}

void RaiseBadIndex(int32_t index) {
    RaiseRuntimeError("Invalid index %d for array of size %d.", index, kAudioBusEffectCount);
}

void GetEffects(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    AudioBusStruct* bus = BusOf(self);
    if (bus == nullptr) {
        return;
    }
    const int32_t index = argc > 0 ? PropertyIndexArgument(args[0]) : kArrayNoIndex;
    // Without an index the result is an array filled from the slots as they are now. Storing into
    // that array does not reach the bus; a slot changes only through SetEffect.
    if (index == kArrayNoIndex) {
        ValueArray* array = MakeArrayResult(result);
        ResizeArray(array, kAudioBusEffectCount);
        for (int32_t i = 0; i < kAudioBusEffectCount; ++i) {
            SetEffectValue(array->items[i], bus->GetEffect(i));
        }
        return;
    }
    if (index >= kAudioBusEffectCount) {
        RaiseBadIndex(index);
        return;
    }
    // A negative index passes the test above, and GetEffect answers it with nullptr, so the script
    // sees undefined.
    SetEffectValue(result, bus->GetEffect(index));
}

void SetEffects(RValue&, CInstance* self, CInstance*, int, RValue* args) {
    ProcessAudioStructReleases();
    AudioBusStruct* bus = BusOf(self);
    if (bus == nullptr) {
        return;
    }
    const int32_t index = PropertyIndexArgument(args[1]);
    if (index == kArrayNoIndex) {
        RaiseRuntimeError("Cannot overwrite Struct.AudioBus.effects - access elements by index.");
        return;
    }
    if (index >= kAudioBusEffectCount) {
        RaiseBadIndex(index);
        return;
    }
    // args[0] is the new value and args[1] the index. Undefined leaves effect null, which empties
    // the slot; a value that is neither undefined nor an effect struct raises the error and leaves
    // the slot alone.
    const RValue& value = args[0];
    AudioEffectStruct* effect = nullptr;
    if ((value.kind & KIND_MASK) == VALUE_OBJECT && value.pObject != nullptr &&
        value.pObject->m_kind == kObjectKindAudioEffect) {
        effect = static_cast<AudioEffectStruct*>(value.pObject);
    } else if ((value.kind & KIND_MASK) != VALUE_UNDEFINED) {
        RaiseRuntimeError(
            "Elements in AudioBus.effects must be either of type Struct.AudioEffect or undefined.");
        return;
    }
    if (index >= 0) {
        bus->SetEffect(index, effect);
    }
}

constexpr ClassPropertyEntry kProperties[] = {
    {"bypass", GetBypass, SetBypass},
    {"gain", GetGain, SetGain},
    {"effects", GetEffects, SetEffects},
};

} // namespace

// The handle must already belong to a library bus, as nothing here creates one. The static
// initialiser runs once, on the first construction, because all bus structs share g_prototype.
AudioBusStruct::AudioBusStruct(int32_t handle) : VVObjectBase(0, VALUE_UNSET), handle_(handle) {
    [[maybe_unused]] static const bool kForgotten = (ForgetWithRoots(&g_prototype), true);
    RegisterWithCollector();
    m_kind = kObjectKindAudioBus;
    BindClassPrototype(&g_prototype, "AudioBus", "AudioBusPrototype", kProperties,
                       static_cast<int>(std::size(kProperties)));
}

AudioBusStruct::~AudioBusStruct() = default;

// The slots are plain pointers, so this walk is what reports the effects to the collector when
// only a bus refers to them.
bool AudioBusStruct::GCMark(uint32_t* bits, int bitCount) {
    if (!MarkBase(bits, bitCount)) {
        return false;
    }
    for (AudioEffectStruct* effect : effects_) {
        if (effect != nullptr) {
            GCMarkObject(effect, false, this);
        }
    }
    return true;
}

void AudioBusStruct::Release(bool onMainThread) {
    {
        std::lock_guard<std::mutex> guard(g_registryLock);
        auto it = g_registry.find(handle_);
        // Erases the entry only if it still points here, so a newer struct registered under the
        // same handle keeps its place.
        if (it != g_registry.end() && it->second == this) {
            g_registry.erase(it);
        }
    }
    // The main bus is left to the library. The handle test still protects it once
    // ForgetMainAudioBus has cleared g_mainBus.
    if (this != g_mainBus && handle_ != 0) {
        ReleaseAudioLibraryObject(kAudioReleaseBus, handle_, onMainThread);
    }
}

void AudioBusStruct::Free(bool flag) {
    Release(true);
    FreeProperties(flag, nullptr);
    delete this;
}

// Does the same as Free but tells Release that it is off the main thread and hands the deferral
// list to FreeProperties. Release comes first because it needs handle_, and delete comes last.
void AudioBusStruct::FreeOnThread(bool flag, GCDeferralList* list) {
    Release(false);
    FreeProperties(flag, list);
    delete this;
}

void AudioBusStruct::SetParameter(int32_t index, double value) {
    if (index < 0 || index > 1) {
        return;
    }
    // Limits the value to the parameter's range and rounds bypass down: a gain of -2 becomes 0,
    // and a bypass of 0.7 becomes 0.
    value = AudioParameterValue(kBusParameters[index], value, kBusParameters[index].maximum);
    values_[static_cast<size_t>(index)] = value;
    if (Audio_IsInitialised()) {
        ReportAudioStatus(VVAL_BusSetParameter(handle_, index, value));
    }
}

AudioEffectStruct* AudioBusStruct::GetEffect(int32_t element) const {
    return element >= 0 && element < kAudioBusEffectCount ? effects_[static_cast<size_t>(element)] : nullptr;
}

// Swaps the library effect in a slot along with the struct. Each placement gets a library effect
// of its own, so the same struct can sit in several slots, and placing it again in the same slot
// destroys the old library effect and makes a new one.
void AudioBusStruct::SetEffect(int32_t element, AudioEffectStruct* effect) {
    if (element < 0 || element >= kAudioBusEffectCount) {
        return;
    }
    AudioEffectStruct*& slot = effects_[static_cast<size_t>(element)];
    if (Audio_IsInitialised()) {
        int32_t current = -1;
        ReportAudioStatus(VVAL_BusGetEffect(handle_, element, &current));
        // The bus lets go of the old library effect before it is destroyed. This must happen while
        // slot still names the old struct, since that struct keeps the list of ids it made.
        if (current >= 0) {
            ReportAudioStatus(VVAL_BusClearEffect(handle_, element));
            if (slot != nullptr) {
                slot->ReleaseLibraryEffect(current);
            }
        }
    }
    slot = effect;
    if (effect != nullptr) {
        // Tells the collector about the new reference from this bus to the effect.
        GCWriteBarrier(this, effect);
        if (Audio_IsInitialised()) {
            VVAL_BusSetEffect(handle_, element, effect->CreateLibraryEffect());
        }
    }
}

const AudioParameterDescriptor* GetAudioBusParameterTable() {
    return kBusParameters;
}

// Returns nullptr, with no struct made, when the library cannot create a bus. Pending releases are
// processed before the new bus is requested.
AudioBusStruct* CreateAudioBusStruct() {
    ProcessAudioStructReleases();
    int32_t handle = -1;
    if (ReportAudioStatus(VVAL_BusCreate(&handle)) != 0) {
        return nullptr;
    }
    auto* bus = new AudioBusStruct(handle);
    std::lock_guard<std::mutex> guard(g_registryLock);
    g_registry[handle] = bus;
    return bus;
}

AudioBusStruct* AsAudioBusStruct(VVObjectBase* object) {
    return object != nullptr && object->m_kind == kObjectKindAudioBus ? static_cast<AudioBusStruct*>(object)
                                                                      : nullptr;
}

// Uses handle 0 without asking the library for a bus. The root container keeps the struct alive
// when no script refers to it.
void CreateMainAudioBus() {
    g_mainBus = new AudioBusStruct(0);
    AddToRootContainer(g_mainBus);
}

AudioBusStruct* GetMainAudioBus() {
    return g_mainBus;
}

void ForgetMainAudioBus() {
    g_mainBus = nullptr;
}

AudioBusStruct* FindAudioBusStruct(int32_t handle) {
    // The main bus has to be tested here because the registry does not hold it.
    if (g_mainBus != nullptr && g_mainBus->Handle() == handle) {
        return g_mainBus;
    }
    std::lock_guard<std::mutex> guard(g_registryLock);
    auto it = g_registry.find(handle);
    return it != g_registry.end() ? it->second : nullptr;
}
