#include "Events/ReferencesNull.h"

#include <cstring>

AssetNameHook g_AssetNameHook = nullptr;
TimeSourceExistsHook g_TimeSourceExistsHook = nullptr;
int32_t g_ParticleSystemSlots = 0;
int32_t g_ParticleTypeSlots = 0;

namespace {

class NullReferenceServices final : public IReferenceServices {
public:
    const char* AssetName(int32_t index, int32_t kind) override {
        return g_AssetNameHook != nullptr ? g_AssetNameHook(index, kind) : nullptr;
    }
    // The hook's names, kind by kind in lookup order, each kind's indices
    // from 0 until the hook names none.
    int32_t FindAsset(const char* name, int32_t* kind) override {
        if (g_AssetNameHook == nullptr || name == nullptr) return -1;
        for (int32_t assetKind : kAssetLookupOrder)
            for (int32_t index = 0;; ++index) {
                const char* candidate = g_AssetNameHook(index, assetKind);
                if (candidate == nullptr) break;
                if (std::strcmp(candidate, name) == 0) {
                    *kind = assetKind;
                    return index;
                }
            }
        return -1;
    }
    bool TimeSourceExists(int32_t index) override {
        return g_TimeSourceExistsHook != nullptr && g_TimeSourceExistsHook(index);
    }
    int32_t ParticleSystemSlots() override { return g_ParticleSystemSlots; }
    int32_t ParticleTypeSlots() override { return g_ParticleTypeSlots; }
};

} // namespace

IReferenceServices& GetNullReferenceServices() {
    // Never destroyed: instances and values may still reach it while the
    // process ends.
    static NullReferenceServices* const services = new NullReferenceServices();
    return *services;
}

void References_ResetState() {
    g_AssetNameHook = nullptr;
    g_TimeSourceExistsHook = nullptr;
    g_ParticleSystemSlots = 0;
    g_ParticleTypeSlots = 0;
}

const RunStateRow kReferencesRunState{"references", nullptr, &References_ResetState};

void ResetReferenceServices() {
    References_ResetState();
    g_DsExistsRoutine = nullptr;
}
