/*
 * Answers whether a data structure exists from the handle tables, and passes every other question
 * on to the services it is given.
 */
#include "Events/DataStructureReferences.h"

#include "Data/DSHandles.h"

namespace {

class DataStructureReferenceServices final : public ReferenceServicesLink {
public:
    using ReferenceServicesLink::ReferenceServicesLink;

    bool DataStructureExists(int32_t typeId, int32_t index, int32_t kind) override {
        return DsReferenceExists(typeId, index, kind);
    }
};

} // namespace

IReferenceServices& GetDataStructureReferenceServices(IReferenceServices& others) {
    // Never destroyed: values may still reach it while the process ends.
    static DataStructureReferenceServices* const services = new DataStructureReferenceServices(others);
    // Needed on later calls: the constructor runs only once, so without this the first call's
    // services would stay linked.
    services->SetNext(others);
    return *services;
}
