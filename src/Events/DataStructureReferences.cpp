#include "Events/DataStructureReferences.h"

#include "Data/DSHandles.h"

namespace {

class DataStructureReferenceServices final : public IReferenceServices {
public:
    const char* AssetName(int32_t index, int32_t kind) override { return m_others->AssetName(index, kind); }
    int32_t FindAsset(const char* name, int32_t* kind) override { return m_others->FindAsset(name, kind); }
    bool DataStructureExists(int32_t typeId, int32_t index, int32_t kind) override {
        return DsReferenceExists(typeId, index, kind);
    }
    bool TimeSourceExists(int32_t index) override { return m_others->TimeSourceExists(index); }
    int32_t ParticleSystemSlots() override { return m_others->ParticleSystemSlots(); }
    int32_t ParticleTypeSlots() override { return m_others->ParticleTypeSlots(); }

    IReferenceServices* m_others = nullptr;
};

} // namespace

IReferenceServices& GetDataStructureReferenceServices(IReferenceServices& others) {
    // Never destroyed: values may still reach it while the process ends.
    static DataStructureReferenceServices* const services = new DataStructureReferenceServices();
    services->m_others = &others;
    return *services;
}
