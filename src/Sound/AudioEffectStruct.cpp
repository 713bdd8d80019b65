// The effect structs: descriptor tables, the script properties, creation
// from an init struct, the EQ struct's bands, and the library effects each
// placement makes.
#include "Core/Conversion.h"
#include "Core/GC.h"
#include "Core/Main.h"
#include "Core/Variable.h"
#include "Libraries/Audio/VVAL.h"
#include "Libraries/Audio/VVALEffects.h"
#include "Sound/AudioInterface.h"
#include "Sound/AudioStructRelease.h"
#include "Sound/AudioStructs.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

namespace {

// Defines the twelve effect types by tables of parameters, and builds from them the script
// properties, the default values and the library effects. An effect struct holds the settings and
// a list of library effect ids, one for each placement; SetParameter limits a value, stores it and
// sends it to every id in the list, and later placements start from the stored values. The EQ is
// an effect whose only parameter is bypass, with eight band structs that get library effects of
// their own at each placement. CreateAudioEffectStruct is where a new struct receives its
// settings.
constexpr double kLargest = std::numeric_limits<double>::max();
constexpr int32_t kTypeCount = 12;
constexpr int32_t kTypeEQ = 10;
// The compressor sets this size with bypass and six more. A class with more parameters would need
// longer getter and setter tables too.
constexpr int32_t kMaxParameters = 7;

#define BYPASS                                                                                               \
    { "bypass", 0, 1, 0, true }
// A row's position is its parameter index in values_, in the property routines and in the library
// calls, so reordering rows changes what each index means. The fields are name, minimum, maximum,
// default and whether the value is rounded down to a whole number.
constexpr AudioParameterDescriptor kBitcrusher[] = {BYPASS,
                                                    {"gain", 0, kLargest, 1.0, false},
                                                    {"factor", 1, 100, 20, true},
                                                    {"resolution", 2, 16, 8, true},
                                                    {"mix", 0, 1, 0.8, false}};
constexpr AudioParameterDescriptor kDelay[] = {
    BYPASS, {"time", 0, 5, 0.2, false}, {"feedback", 0, 1, 0.5, false}, {"mix", 0, 1, 0.35, false}};
constexpr AudioParameterDescriptor kGain[] = {BYPASS, {"gain", 0, kLargest, 0.5, false}};
constexpr AudioParameterDescriptor kHPF2[] = {
    BYPASS, {"cutoff", 10, 21600, 1500, false}, {"q", 1, 100, 1.5, false}};
constexpr AudioParameterDescriptor kLPF2[] = {
    BYPASS, {"cutoff", 10, 21600, 500, false}, {"q", 1, 100, 1.5, false}};
constexpr AudioParameterDescriptor kReverb1[] = {
    BYPASS, {"size", 0, 1, 0.7, false}, {"damp", 0, 1, 0.1, false}, {"mix", 0, 1, 0.35, false}};
constexpr AudioParameterDescriptor kTremolo[] = {BYPASS,
                                                 {"rate", 0, 20, 5, false},
                                                 {"intensity", 0, 1, 1, false},
                                                 {"offset", 0, 1, 0, false},
                                                 {"shape", 0, 4, 0, true}};
constexpr AudioParameterDescriptor kPeakEQ[] = {BYPASS,
                                                {"freq", 10, 21600, 1500, false},
                                                {"q", 1, 100, 1, false},
                                                {"gain", 0.000001, kLargest, 0.01, false}};
constexpr AudioParameterDescriptor kHiShelf[] = {BYPASS,
                                                 {"freq", 10, 21600, 5000, false},
                                                 {"q", 1, 100, 1, false},
                                                 {"gain", 0.000001, kLargest, 0.01, false}};
constexpr AudioParameterDescriptor kLoShelf[] = {BYPASS,
                                                 {"freq", 10, 21600, 500, false},
                                                 {"q", 1, 100, 1, false},
                                                 {"gain", 0.000001, kLargest, 0.01, false}};
constexpr AudioParameterDescriptor kEQ[] = {BYPASS};
constexpr AudioParameterDescriptor kCompressor[] = {BYPASS,
                                                    {"ingain", 0, kLargest, 1, false},
                                                    {"threshold", 0.001, 1, 0.125, false},
                                                    {"ratio", 1, kLargest, 4, false},
                                                    {"attack", 0.001, 0.1, 0.05, false},
                                                    {"release", 0.01, 1, 0.25, false},
                                                    {"outgain", 0, kLargest, 1, false}};
#undef BYPASS

struct EffectClass {
    const char* className;
    const char* prototypeName;
    const AudioParameterDescriptor* descriptors;
    int32_t count;
};

// Takes the row count from the array's type, so it cannot disagree with the table.
template <size_t N>
constexpr EffectClass Class(const char* name, const char* prototype, const AudioParameterDescriptor (&d)[N]) {
    return {name, prototype, d, static_cast<int32_t>(N)};
}

// Indexed by effect type, and the same number is passed to VVAL_EffectCreate. kTypeEQ, IsFilter
// and kBandTypes rely on this order: entry 10 must stay the EQ, for example.
constexpr EffectClass kClasses[kTypeCount] = {
    Class("BitcrusherEffect", "BitcrusherEffectPrototype", kBitcrusher),
    Class("DelayEffect", "DelayEffectPrototype", kDelay),
    Class("GainEffect", "GainEffectPrototype", kGain),
    Class("HPF2Effect", "HPF2EffectPrototype", kHPF2),
    Class("LPF2Effect", "LPF2EffectPrototype", kLPF2),
    Class("Reverb1Effect", "Reverb1EffectPrototype", kReverb1),
    Class("TremoloEffect", "TremoloEffectPrototype", kTremolo),
    Class("PeakEQEffect", "PeakEQEffectPrototype", kPeakEQ),
    Class("HiShelfEffect", "HiShelfEffectPrototype", kHiShelf),
    Class("LoShelfEffect", "LoShelfEffectPrototype", kLoShelf),
    Class("EQEffect", "EQEffectPrototype", kEQ),
    Class("CompressorEffect", "CompressorEffectPrototype", kCompressor),
};

// The five filters bound their frequency by the device's rate.
bool IsFilter(int32_t type) {
    // These are HPF2, LPF2, PeakEQ, HiShelf and LoShelf, and each has its frequency at index 1,
    // which SetParameter depends on.
    return type == 3 || type == 4 || type == 7 || type == 8 || type == 9;
}

constexpr const char* kBandNames[8] = {"locut", "loshelf", "eq1", "eq2", "eq3", "eq4", "hishelf", "hicut"};
// Types for the names above, by position: a high-pass for locut, a low shelf, four peak filters, a
// high shelf, and a low-pass for hicut. None is the EQ type, so creating bands goes only one level
// deep.
constexpr int32_t kBandTypes[8] = {3, 9, 7, 7, 7, 7, 8, 4};

AudioEffectStruct* EffectOf(CInstance* self) {
    VVObjectBase* object = AsObject(self);
    return object != nullptr && object->m_kind == kObjectKindAudioEffect
               ? static_cast<AudioEffectStruct*>(object)
               : nullptr;
}

void GetType(RValue& result, CInstance* self, CInstance*, int, RValue*) {
    if (AudioEffectStruct* effect = EffectOf(self)) {
        result.ReleaseIfCounted();
        // Clears the whole payload first, since the 32-bit store fills only part of it.
        result.v64 = 0;
        result.v32 = effect->Type();
        result.flags = 0;
        result.kind = VALUE_INT32;
    }
}

void GetBypass(RValue& result, CInstance* self, CInstance*, int, RValue*) {
    if (AudioEffectStruct* effect = EffectOf(self)) {
        // Reads the struct's stored value, since an effect may have no library effect or several.
        result.AssignBool(effect->ParameterValues()[0] != 0.0 ? 1 : 0);
    }
}

void SetBypass(RValue&, CInstance* self, CInstance*, int, RValue* args) {
    ProcessAudioStructReleases();
    if (AudioEffectStruct* effect = EffectOf(self)) {
        effect->SetParameter(0, RValueToBool(&args[0]) ? 1.0 : 0.0);
    }
}

template <int32_t Index>
void GetParameter(RValue& result, CInstance* self, CInstance*, int, RValue*) {
    AudioEffectStruct* effect = EffectOf(self);
    // The index is fixed by the template but the type of self is not, so this check keeps the read
    // inside values_.
    if (effect != nullptr && Index < effect->DescriptorCount()) {
        SetReal(result, effect->ParameterValues()[Index]);
    }
}

template <int32_t Index>
void SetParameterProperty(RValue&, CInstance* self, CInstance*, int, RValue* args) {
    ProcessAudioStructReleases();
    AudioEffectStruct* effect = EffectOf(self);
    if (effect != nullptr && Index < effect->DescriptorCount()) {
        // The value is rounded to single precision before it is limited and stored, so a script
        // that writes 0.1 reads back about 0.1000000015.
        effect->SetParameter(Index, static_cast<float>(RValueToReal(&args[0])));
    }
}

template <int32_t Band>
void GetBand(RValue& result, CInstance* self, CInstance*, int, RValue*) {
    AudioEffectStruct* effect = EffectOf(self);
    // EffectOf proves only that self is some effect struct; the type check is what makes the cast
    // to EQEffectStruct valid.
    if (effect != nullptr && effect->Type() == kTypeEQ) {
        result.ReleaseIfCounted();
        result.pObject = static_cast<EQEffectStruct*>(effect)->Band(Band);
        result.flags = 0;
        result.kind = VALUE_OBJECT;
    }
}

constexpr PropertyRoutine kGetters[kMaxParameters] = {GetBypass,       GetParameter<1>, GetParameter<2>,
                                                      GetParameter<3>, GetParameter<4>, GetParameter<5>,
                                                      GetParameter<6>};
constexpr PropertyRoutine kSetters[kMaxParameters] = {
    SetBypass,
    SetParameterProperty<1>,
    SetParameterProperty<2>,
    SetParameterProperty<3>,
    SetParameterProperty<4>,
    SetParameterProperty<5>,
    SetParameterProperty<6>,
};
constexpr PropertyRoutine kBandGetters[8] = {GetBand<0>, GetBand<1>, GetBand<2>, GetBand<3>,
                                             GetBand<4>, GetBand<5>, GetBand<6>, GetBand<7>};

// Each class's properties: "type", then its parameters ("bypass" first); the
// EQ's bands follow its bypass.
struct PropertyTable {
    // Room for "type", seven parameters and eight bands, 16 in all. The compressor fills 8 entries
    // and the EQ 10.
    ClassPropertyEntry entries[1 + kMaxParameters + 8];
    int32_t count = 0;
};

// Builds all twelve tables on the first call and keeps them for the life of the program, so the
// references returned stay valid. Parameter i is paired with getter and setter i, while "type" and
// the bands have no setter.
const PropertyTable& PropertiesOf(int32_t type) {
    static const std::array<PropertyTable, kTypeCount> tables = [] {
        std::array<PropertyTable, kTypeCount> t{};
        for (int32_t type = 0; type < kTypeCount; ++type) {
            PropertyTable& table = t[static_cast<size_t>(type)];
            table.entries[table.count++] = {"type", GetType, nullptr};
            const EffectClass& c = kClasses[type];
            for (int32_t i = 0; i < c.count; ++i) {
                table.entries[table.count++] = {c.descriptors[i].name, kGetters[i], kSetters[i]};
            }
            if (type == kTypeEQ) {
                for (int32_t band = 0; band < 8; ++band) {
                    table.entries[table.count++] = {kBandNames[band], kBandGetters[band], nullptr};
                }
            }
        }
        return t;
    }();
    return tables[static_cast<size_t>(type)];
}

// One cache for each type, shared by all structs of that type and filled in through
// BindClassPrototype.
VVObjectBase* g_prototypes[kTypeCount] = {};

// The device's rate, 48000 when the library cannot say.
double DeviceRate() {
    int32_t rate = 0;
    if (ReportAudioStatus(VVAL_EngineGetSampleRate(&rate)) != VVAL_OK) {
        return 48000.0;
    }
    return rate;
}

double DbToLin(double decibels) {
    // Stays at 1.0, no change in level, if the library leaves it untouched.
    double linear = 1.0;
    VVAL_DbToLin(decibels, &linear);
    return linear;
}

} // namespace

// Searches the object first and then its prototypes, so the nearest definition wins; an unset
// member counts as missing and the search goes on. Returns a pointer to the stored value, or
// nullptr when nothing is found or the object is null.
const RValue* FindMember(VVObjectBase* object, const char* name) {
    for (VVObjectBase* o = object; o != nullptr; o = o->m_prototype) {
        const RValue* value = o->FindProperty(name);
        if (value != nullptr && value->kind != VALUE_UNSET) {
            return value;
        }
    }
    return nullptr;
}

// The maximum is passed separately because a filter's frequency limit depends on the device.
// Rounding comes after limiting and stays in range because the integer parameters have whole
// minimums: a bitcrusher resolution of 1.5 becomes 2, and 16.9 becomes 16.
double AudioParameterValue(const AudioParameterDescriptor& d, double value, double maximum) {
    value = ClampParameter(value, d.minimum, maximum);
    return d.integer ? std::floor(value) : value;
}

// The type must be from 0 to 11, as it indexes the tables unchecked. The values start at zero, not
// at their defaults; CreateAudioEffectStruct sets them afterwards.
AudioEffectStruct::AudioEffectStruct(int32_t type) : VVObjectBase(0, VALUE_UNSET), type_(type) {
    [[maybe_unused]] static const bool kForgotten = [] {
        for (VVObjectBase*& cache : g_prototypes) {
            ForgetWithRoots(&cache);
        }
        return true;
    }();
    RegisterWithCollector();
    m_kind = kObjectKindAudioEffect;
    const EffectClass& c = kClasses[type];
    const PropertyTable& table = PropertiesOf(type);
    BindClassPrototype(&g_prototypes[type], c.className, c.prototypeName, table.entries, table.count);
    values_.assign(static_cast<size_t>(c.count), 0.0);
}

AudioEffectStruct::~AudioEffectStruct() = default;

const AudioParameterDescriptor* AudioEffectStruct::Descriptors() const {
    return kClasses[type_].descriptors;
}

int32_t AudioEffectStruct::DescriptorCount() const {
    return kClasses[type_].count;
}

void AudioEffectStruct::SetParameter(int32_t index, double value) {
    if (index < 0 || index >= DescriptorCount()) {
        return;
    }
    const AudioParameterDescriptor& d = Descriptors()[index];
    // A filter's frequency may reach 0.45 of the device's rate, which replaces the table's
    // maximum: 21600 at 48000, but 19845 at 44100.
    value = AudioParameterValue(d, value, index == 1 && IsFilter(type_) ? 0.45 * DeviceRate() : d.maximum);
    values_[static_cast<size_t>(index)] = value;
    // Every placement follows the change. With no placements only the stored value changes, and
    // the next library effect is created from it.
    for (const int32_t id : libraryIds_) {
        VVAL_EffectSetParameter(id, index, value);
    }
}

// Called once for each placement. The new effect starts with the current values, and its id is
// recorded so that later changes reach it; on failure nothing is recorded and -1 is returned.
int32_t AudioEffectStruct::CreateLibraryEffect() {
    int32_t id = -1;
    if (ReportAudioStatus(
            VVAL_EffectCreate(type_, values_.data(), static_cast<int32_t>(values_.size()), &id)) != VVAL_OK) {
        return -1;
    }
    libraryIds_.push_back(id);
    return id;
}

// Ignores an id this struct did not make. The id leaves the list along with the effect, so
// SetParameter never addresses a destroyed one.
void AudioEffectStruct::ReleaseLibraryEffect(int32_t id) {
    auto it = std::find(libraryIds_.begin(), libraryIds_.end(), id);
    if (it != libraryIds_.end()) {
        libraryIds_.erase(it);
        VVAL_EffectDestroy(id);
    }
}

// Gives up every remaining library effect, passing on which thread it is called from, and empties
// the list so that none is released twice.
void AudioEffectStruct::ReleaseAll(bool onMainThread) {
    for (const int32_t id : libraryIds_) {
        ReleaseAudioLibraryObject(kAudioReleaseEffect, id, onMainThread);
    }
    libraryIds_.clear();
}

void AudioEffectStruct::Free(bool flag) {
    ReleaseAll(true);
    FreeProperties(flag, nullptr);
    delete this;
}

// Runs ReleaseAll before the delete because the ids are stored in the struct.
void AudioEffectStruct::FreeOnThread(bool flag, GCDeferralList* list) {
    ReleaseAll(false);
    FreeProperties(flag, list);
    delete this;
}

// ---- EQ -----------------------------------------------------------------------

EQEffectStruct::EQEffectStruct() : AudioEffectStruct(kTypeEQ) {}

// The bands are held by plain pointers in bands_, so marking the EQ has to mark them as well.
bool EQEffectStruct::GCMark(uint32_t* bits, int bitCount) {
    if (!MarkBase(bits, bitCount)) {
        return false;
    }
    for (AudioEffectStruct* band : bands_) {
        GCMarkObject(band, false, this);
    }
    return true;
}

// Makes the EQ's library effect, then one for each band, and attaches them by band number. Row n
// of bandIds_ belongs to id n of the base's list, so the early return on failure matters: it adds
// to neither list.
int32_t EQEffectStruct::CreateLibraryEffect() {
    const int32_t id = AudioEffectStruct::CreateLibraryEffect();
    if (id < 0) {
        return id;
    }
    std::array<int32_t, 8> made{};
    for (int32_t band = 0; band < 8; ++band) {
        made[static_cast<size_t>(band)] = bands_[static_cast<size_t>(band)]->CreateLibraryEffect();
        VVAL_EffectSetSubEffect(id, band, made[static_cast<size_t>(band)]);
    }
    bandIds_.push_back(made);
    return id;
}

void EQEffectStruct::ReleaseLibraryEffect(int32_t id) {
    const std::vector<int32_t>& ids = LibraryEffects();
    const auto at = std::find(ids.begin(), ids.end(), id);
    if (at == ids.end()) {
        return;
    }
    // The position in the id list selects the row of band ids. With ids 5, 9 and 12, releasing 9
    // gives position 1, so row 1 is used; both lists then lose that position and 12 still matches
    // its row.
    const auto placement = bandIds_.begin() + (at - ids.begin());
    for (int32_t band = 0; band < 8; ++band) {
        bands_[static_cast<size_t>(band)]->ReleaseLibraryEffect((*placement)[static_cast<size_t>(band)]);
    }
    bandIds_.erase(placement);
    // Comes last because it erases from the list that ids and at refer to.
    AudioEffectStruct::ReleaseLibraryEffect(id);
}

// The bands are structs of their own and release their effects when they
// are freed.
void EQEffectStruct::ReleaseAll(bool onMainThread) {
    // Emptied together with the base's id list, so the two keep matching by position.
    bandIds_.clear();
    AudioEffectStruct::ReleaseAll(onMainThread);
}

// ---- Creation -------------------------------------------------------------------

AudioEffectStruct* CreateAudioEffectStruct(int32_t type, VVObjectBase* init) {
    ProcessAudioStructReleases();
    if (type < 0 || type >= kTypeCount) {
        return nullptr;
    }
    if (type != kTypeEQ) {
        auto* effect = new AudioEffectStruct(type);
        for (int32_t i = 0; i < effect->DescriptorCount(); ++i) {
            const AudioParameterDescriptor& d = effect->Descriptors()[i];
            // A member missing from the init struct, or a missing init struct, falls back to the
            // table's default.
            const RValue* member = init != nullptr ? FindMember(init, d.name) : nullptr;
            const double value = member != nullptr ? RValueToReal(member) : d.defaultValue;
            effect->SetParameter(i, static_cast<float>(value));
        }
        return effect;
    }
    auto* eq = new EQEffectStruct();
    const RValue* bypass = init != nullptr ? FindMember(init, "bypass") : nullptr;
    eq->SetParameter(0, bypass != nullptr ? RValueToReal(bypass) : 0.0);
    for (int32_t band = 0; band < 8; ++band) {
        const RValue* member = init != nullptr ? FindMember(init, kBandNames[band]) : nullptr;
        VVObjectBase* bandInit = nullptr;
        // A member that is not an object is treated as if the band had not been given.
        if (member != nullptr && (member->kind & KIND_MASK) == VALUE_OBJECT) {
            bandInit = member->pObject;
        }
        AudioEffectStruct* made = CreateAudioEffectStruct(kBandTypes[band], bandInit);
        // Applies only to a band without an init struct of its own. A band that has one takes
        // missing members from its class table instead: eq1 given only q gets a frequency of 1500,
        // not the 500 below.
        if (bandInit == nullptr) {
            // The bands' own settings: flat with an init struct, a shaped
            // curve without one.
            const bool shaped = init == nullptr;
            // One entry per band, in the order of kBandNames. The last asks for 21600, which
            // SetParameter lowers when 0.45 of the device's rate is less.
            const double frequencies[8] = {10, 200, 500, 1000, 2000, 3000, 5000, kLPF2[1].maximum};
            const double decibels[8] = {
                0, shaped ? 12.0 : 0.0, shaped ? -24.0 : 0.0, 0, 0, 0, shaped ? 18.0 : 0.0, 0};
            made->SetParameter(1, frequencies[band]);
            // The first and last bands are HPF2 and LPF2, which have q at index 2 and no gain. The
            // other six have their gain at index 3, where this replaces the class default of 0.01,
            // and keep the default q of 1.
            if (band == 0 || band == 7) {
                made->SetParameter(2, 1.0);
            } else {
                made->SetParameter(3, DbToLin(decibels[band]));
            }
        }
        eq->bands_[static_cast<size_t>(band)] = made;
        // Reports the new reference from the EQ to the band to the collector, as the store above
        // does not do so itself.
        GCWriteBarrier(eq, made);
    }
    return eq;
}
