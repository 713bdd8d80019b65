/*
 * Answers reference queries from four globals, read anew at each call, so a changed hook or slot
 * count takes effect at once. With nothing set, no asset has a name, no time source exists and
 * both slot counts are 0.
 */
#include "Files/Object/ReferencesNull.h"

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

// Also clears g_DsExistsRoutine, which References_ResetState leaves in place. Services installed
// through SetReferenceServices stay installed after either call.
void ResetReferenceServices() {
    References_ResetState();
    g_DsExistsRoutine = nullptr;
}
