// The script side of the audio library's effects and buses.
//
// An effect struct (class "<Kind>Effect", object kind 27) is a description:
// it holds a read-only "type", a "bypass" flag and one number per parameter,
// each clamped (and floored for the integer ones) as it is stored. Each time
// it is placed in a bus slot it creates a library effect of its own for that
// placement, and every later property write goes to all of them. The EQ
// struct holds eight filter structs as its bands (read-only "locut",
// "loshelf", "eq1" .. "eq4", "hishelf", "hicut").
//
// A bus struct (class "AudioBus", object kind 26) owns a library bus: its
// "bypass" and "gain" are read from the library, and writing an effect struct
// to an element of its eight "effects" makes a library effect for that slot.
// When the collector frees a bus struct the library bus goes too, and the
// emitters on it play through the main bus from then on. The main bus's
// struct is made once at audio start-up and never collected.
//
// Everything here runs on the main thread, except freeing: a struct freed on
// the collector's thread hands its library bus and effects to the main
// thread, which destroys them at its next main-thread job run (or at the next
// call into this module), so the library is only ever called from the main
// thread.
#pragma once

#include "Core/VVObject.h"

#include <array>
#include <cstdint>
#include <vector>

inline constexpr int32_t kObjectKindAudioBus = 26;
inline constexpr int32_t kObjectKindAudioEffect = 27;
inline constexpr int32_t kAudioBusEffectCount = 8;

// One parameter of an effect or bus: its range, its default and whether it
// is stored floored.
struct AudioParameterDescriptor {
    const char* name;
    double minimum;
    double maximum;
    double defaultValue;
    bool integer;
};

// The value as stored: clamped to [minimum, maximum] (the upper bound first,
// NaN ends at the minimum), then floored when the parameter is an integer.
double AudioParameterValue(const AudioParameterDescriptor& descriptor, double value, double maximum);

class AudioEffectStruct : public VVObjectBase {
public:
    ~AudioEffectStruct() override;
    void Free(bool flag) override;
    void FreeOnThread(bool flag, GCDeferralList* list) override;

    // A new library effect with the current values; its id, -1 on failure.
    virtual int32_t CreateLibraryEffect();
    // Forgets and destroys one library effect this struct created.
    virtual void ReleaseLibraryEffect(int32_t id);
    // Clamps, floors when integer, stores and sends to every library effect.
    void SetParameter(int32_t index, double value);

    int32_t Type() const { return type_; }
    const AudioParameterDescriptor* Descriptors() const;
    int32_t DescriptorCount() const;
    const std::vector<double>& ParameterValues() const { return values_; }
    const std::vector<int32_t>& LibraryEffects() const { return libraryIds_; }

protected:
    explicit AudioEffectStruct(int32_t type);
    // Hands every library effect still held to the main thread's release.
    virtual void ReleaseAll(bool onMainThread);

private:
    friend AudioEffectStruct* CreateAudioEffectStruct(int32_t type, VVObjectBase* init);
    int32_t type_;
    std::vector<double> values_;
    std::vector<int32_t> libraryIds_;
};

class EQEffectStruct final : public AudioEffectStruct {
public:
    bool GCMark(uint32_t* bits, int bitCount) override;
    int32_t CreateLibraryEffect() override;
    void ReleaseLibraryEffect(int32_t id) override;
    AudioEffectStruct* Band(int32_t band) const { return bands_[static_cast<size_t>(band)]; }

private:
    friend AudioEffectStruct* CreateAudioEffectStruct(int32_t type, VVObjectBase* init);
    EQEffectStruct();
    void ReleaseAll(bool onMainThread) override;
    std::array<AudioEffectStruct*, 8> bands_{};
    // The band effects made for each of the EQ's library effects (same order
    // as the EQ's ids): they go with the EQ's effect.
    std::vector<std::array<int32_t, 8>> bandIds_;
};

// A new effect struct of type 0..11 with the init struct's members of the
// parameters' names (else the defaults); null for any other type.
AudioEffectStruct* CreateAudioEffectStruct(int32_t type, VVObjectBase* init);

class AudioBusStruct final : public VVObjectBase {
public:
    explicit AudioBusStruct(int32_t handle);
    ~AudioBusStruct() override;
    bool GCMark(uint32_t* bits, int bitCount) override;
    void Free(bool flag) override;
    void FreeOnThread(bool flag, GCDeferralList* list) override;

    int32_t Handle() const { return handle_; }
    // Clamps, floors when integer, stores and sends to the library bus.
    void SetParameter(int32_t index, double value);
    // Element 0..7 (null when empty or outside).
    AudioEffectStruct* GetEffect(int32_t element) const;
    // Replaces the element; the old struct's library effect in the slot is
    // destroyed and the new struct makes one for the slot.
    void SetEffect(int32_t element, AudioEffectStruct* effect);
    const std::array<double, 2>& ParameterValues() const { return values_; }

private:
    void Release(bool onMainThread);
    int32_t handle_;
    std::array<double, 2> values_{0.0, 1.0};
    std::array<AudioEffectStruct*, kAudioBusEffectCount> effects_{};
};

// The bus parameters: bypass 0, gain 1.
const AudioParameterDescriptor* GetAudioBusParameterTable();

// The member of that name on the object or along its prototype chain; null
// when there is none.
const RValue* FindMember(VVObjectBase* object, const char* name);
// The object as a bus struct; null for null or any other object.
AudioBusStruct* AsAudioBusStruct(VVObjectBase* object);
// A struct over a new library bus; null when the library refuses one.
AudioBusStruct* CreateAudioBusStruct();
// The main bus's struct, held by the root container (after the library has
// started), and the lookup of a struct by its bus handle.
void CreateMainAudioBus();
AudioBusStruct* GetMainAudioBus();
AudioBusStruct* FindAudioBusStruct(int32_t handle);
// Forgets the main bus's struct (audio shut down, roots dropped).
void ForgetMainAudioBus();

// Destroys the library buses and effects that structs freed on the
// collector's thread handed over (main thread).
void ProcessAudioStructReleases();
