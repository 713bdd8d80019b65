// The effect registry's and the bus slots' entry points. Registry changes
// and slot changes take the bus manager's lock, so the mixing thread never
// runs an effect that is being replaced or released.
#include "Libraries/Audio/VVALEffects.h"
#include "Libraries/Audio/VVALInternal.h"

namespace {

int32_t NoMixer() {
    return VVAL_Fail(VVAL_NOT_INITIALISED, "Audio mixer has not been initialised\n");
}

int32_t UnknownBus() {
    return VVAL_Fail(VVAL_UNKNOWN_ID, "Handle did not map to an existing audio bus\n");
}

int32_t UnknownEffect() {
    return VVAL_Fail(VVAL_UNKNOWN_ID, "Handle did not map to an existing audio effect\n");
}

// The result is a copy of the registry's shared pointer, so the effect stays alive while the
// caller holds it, even if its id is removed. An unknown id gives null, which VVAL_BusSetEffect
// rejects but VVAL_EffectSetSubEffect uses to empty a band.
std::shared_ptr<AudioEffect> FindEffect(AudioMixer& mixer, int32_t id) {
    auto it = mixer.effects.find(id);
    return it != mixer.effects.end() ? it->second : nullptr;
}

bool IsSlot(int32_t slot) {
    return slot >= 0 && slot < kBusEffectSlots;
}

} // namespace

// Without a current context or its device, the default-constructed format is returned unchanged,
// so creating an effect doesn't depend on a device being open.
DeviceFormat VVAL_CurrentDeviceFormat() {
    DeviceFormat format;
    ALContext* context = ALContext_GetCurrent();
    if (context != nullptr && context->device != nullptr) {
        format.sampleRate = static_cast<int32_t>(context->device->frequency);
        format.channels = FormatChannels(context->device->format);
    }
    return format;
}

// An empty slot and a slot out of range both give -1 with VVAL_OK. Ids count up from 0, so -1
// stands apart from the first effect's id.
int32_t VVAL_BusGetEffect(int32_t handle, int32_t slot, int32_t* id) {
    if (id == nullptr) {
        return VVAL_FailNull();
    }
    AudioMixer* mixer = VVAL_GetMixer();
    if (mixer == nullptr) {
        return NoMixer();
    }
    AudioMixerBus* bus = mixer->FindBus(handle);
    if (bus == nullptr) {
        return UnknownBus();
    }
    *id = IsSlot(slot) && bus->slots[slot] != nullptr ? bus->slots[slot]->Id() : -1;
    return VVAL_OK;
}

int32_t VVAL_BusSetEffect(int32_t handle, int32_t slot, int32_t effectId) {
    AudioMixer* mixer = VVAL_GetMixer();
    if (mixer == nullptr) {
        return NoMixer();
    }
    AudioMixerBus* bus = mixer->FindBus(handle);
    if (bus == nullptr) {
        return UnknownBus();
    }
    std::shared_ptr<AudioEffect> effect = FindEffect(*mixer, effectId);
    if (effect == nullptr) {
        return UnknownEffect();
    }
    // A slot out of range changes nothing and still returns VVAL_OK. After the swap, effect holds
    // the slot's former occupant, which is let go when the function returns, after the guard's
    // scope has ended.
    if (IsSlot(slot)) {
        VVALGuard guard(mixer->lock);
        bus->slots[slot].swap(effect);
    }
    return VVAL_OK;
}

int32_t VVAL_BusClearEffect(int32_t handle, int32_t slot) {
    AudioMixer* mixer = VVAL_GetMixer();
    if (mixer == nullptr) {
        return NoMixer();
    }
    // Tested before the bus lookup, so a slot that is too high is reported even when the handle is
    // unknown too.
    if (slot >= kBusEffectSlots) {
        return VVAL_Fail(VVAL_OUT_OF_RANGE, "Attempted to clear a non-existent effect slot\n");
    }
    AudioMixerBus* bus = mixer->FindBus(handle);
    if (bus == nullptr) {
        return UnknownBus();
    }
    // A negative slot counts as empty. It has to be tested first, since the short circuit keeps it
    // from indexing slots.
    if (slot < 0 || bus->slots[slot] == nullptr) {
        return VVAL_Fail(VVAL_NOT_ALLOWED, "Attempted to clear an empty bus slot\n");
    }
    // Lives outside the guarded block so that an effect whose last reference this is gets
    // destroyed after the lock is released.
    std::shared_ptr<AudioEffect> old;
    {
        VVALGuard guard(mixer->lock);
        old.swap(bus->slots[slot]);
    }
    return VVAL_OK;
}

int32_t VVAL_EffectCreate(int32_t type, const double* parameters, int32_t count, int32_t* id) {
    if (parameters == nullptr || id == nullptr) {
        return VVAL_FailNull();
    }
    AudioMixer* mixer = VVAL_GetMixer();
    if (mixer == nullptr) {
        return NoMixer();
    }
    // No known type takes zero parameters, so 0 can only mean an unknown type.
    const int32_t needed = AudioEffectParameterCount(type);
    if (needed == 0) {
        return VVAL_Fail(VVAL_OUT_OF_RANGE, "Unknown audio effect type %d\n", type);
    }
    // The factory receives no count and reads the array by fixed indices, so this is the check
    // that keeps it in bounds. A type needing 4 values fails with 3 but accepts 5.
    if (count < needed) {
        return VVAL_Fail(VVAL_OUT_OF_RANGE, "Audio effect type %d needs %d parameters, %d given\n", type,
                         needed, count);
    }
    std::shared_ptr<AudioEffect> effect = CreateAudioEffect(type, parameters, VVAL_CurrentDeviceFormat());
    *id = effect->Id();
    VVALGuard guard(mixer->lock);
    // std::move is only a cast here: the pointer is moved from inside emplace, after effect->Id()
    // has been evaluated, so the order of the arguments doesn't matter.
    mixer->effects.emplace(effect->Id(), std::move(effect));
    return VVAL_OK;
}

// An unknown id, or no mixer at all, is not an error. A bus slot that holds the effect keeps it
// alive and in place, while an EQ band, which holds a weak reference, loses it once the last owner
// is gone.
int32_t VVAL_EffectDestroy(int32_t id) {
    AudioMixer* mixer = VVAL_GetMixer();
    if (mixer != nullptr) {
        // Declared before the guard and therefore destroyed after it, so the effect's destructor
        // doesn't run under the lock.
        std::shared_ptr<AudioEffect> old;
        VVALGuard guard(mixer->lock);
        auto it = mixer->effects.find(id);
        if (it != mixer->effects.end()) {
            old.swap(it->second);
            mixer->effects.erase(it);
        }
    }
    return VVAL_OK;
}

int32_t VVAL_EffectSetParameter(int32_t id, int32_t index, double value) {
    AudioMixer* mixer = VVAL_GetMixer();
    if (mixer == nullptr) {
        return NoMixer();
    }
    std::shared_ptr<AudioEffect> effect = FindEffect(*mixer, id);
    if (effect == nullptr) {
        return UnknownEffect();
    }
    VVALGuard guard(mixer->lock);
    effect->SetParameter(index, value);
    return VVAL_OK;
}

int32_t VVAL_EffectSetSubEffect(int32_t eqId, int32_t slot, int32_t subEffectId) {
    AudioMixer* mixer = VVAL_GetMixer();
    if (mixer == nullptr) {
        return NoMixer();
    }
    std::shared_ptr<AudioEffect> effect = FindEffect(*mixer, eqId);
    if (effect == nullptr) {
        return UnknownEffect();
    }
    // eq is a plain pointer into the object that effect owns, so effect must stay in scope until
    // the end.
    auto* eq = dynamic_cast<EQEffect*>(effect.get());
    if (eq == nullptr) {
        return VVAL_Fail(VVAL_NOT_ALLOWED, "Audio effect %d is not an EQ effect\n", eqId);
    }
    VVALGuard guard(mixer->lock);
    // An unknown subEffectId is passed on as null and empties the band.
    eq->SetSubEffect(slot, FindEffect(*mixer, subEffectId));
    return VVAL_OK;
}
