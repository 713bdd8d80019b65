/*
 * Answers every reference question with "nothing exists", except the two particle slot counts,
 * which are plain globals read anew on each call.
 */
#include "Events/ReferencesNull.h"

int32_t g_ParticleSystemSlots = 0;
int32_t g_ParticleTypeSlots = 0;

namespace {

class NullReferenceServices final : public IReferenceServices {
public:
    const char* AssetName(int32_t, int32_t) override { return nullptr; }
    // The kind is left untouched, as FindAsset promises for a name that is not found.
    int32_t FindAsset(const char*, int32_t*) override { return -1; }
    bool DataStructureExists(int32_t, int32_t, int32_t) override { return false; }
    bool TimeSourceExists(int32_t) override { return false; }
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
    g_ParticleSystemSlots = 0;
    g_ParticleTypeSlots = 0;
}

// The row's reset zeroes the two counts only; which services are installed does not change.
const RunStateRow kReferencesRunState{"references", nullptr, &References_ResetState};

void ResetReferenceServices() {
    References_ResetState();
}
