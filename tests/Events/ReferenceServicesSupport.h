// Reference services for tests, installed while they live (the services
// installed before them come back after): asset names from the function a
// test gives (none: no asset has a name), found by name kind by kind in the
// lookup order; time sources from another (none: none exists); data
// structures from a third (none: those of the services installed before);
// the particle tables' slots those of the null back end.
#pragma once

#include "Events/References.h"
#include "Events/ReferencesNull.h"

#include <cstdint>
#include <cstring>

class TestReferenceServices final : public IReferenceServices {
public:
    using AssetNames = const char* (*)(int32_t index, int32_t kind);
    using TimeSources = bool (*)(int32_t index);
    using DataStructures = bool (*)(int32_t typeId, int32_t index, int32_t kind);

    explicit TestReferenceServices(AssetNames names, TimeSources timeSources = nullptr,
                                   DataStructures dataStructures = nullptr)
        : m_names(names), m_timeSources(timeSources), m_dataStructures(dataStructures),
          m_previous(&GetReferenceServices()) {
        SetReferenceServices(this);
    }
    ~TestReferenceServices() override { SetReferenceServices(m_previous); }
    TestReferenceServices(const TestReferenceServices&) = delete;
    TestReferenceServices& operator=(const TestReferenceServices&) = delete;

    const char* AssetName(int32_t index, int32_t kind) override {
        return m_names != nullptr ? m_names(index, kind) : nullptr;
    }
    // Each kind's indices from 0 until the names function names none.
    int32_t FindAsset(const char* name, int32_t* kind) override {
        if (m_names == nullptr || name == nullptr) return -1;
        for (int32_t assetKind : kAssetLookupOrder)
            for (int32_t index = 0;; ++index) {
                const char* candidate = m_names(index, assetKind);
                if (candidate == nullptr) break;
                if (std::strcmp(candidate, name) == 0) {
                    *kind = assetKind;
                    return index;
                }
            }
        return -1;
    }
    bool DataStructureExists(int32_t typeId, int32_t index, int32_t kind) override {
        return m_dataStructures != nullptr ? m_dataStructures(typeId, index, kind)
                                           : m_previous->DataStructureExists(typeId, index, kind);
    }
    bool TimeSourceExists(int32_t index) override { return m_timeSources != nullptr && m_timeSources(index); }
    int32_t ParticleSystemSlots() override { return GetNullReferenceServices().ParticleSystemSlots(); }
    int32_t ParticleTypeSlots() override { return GetNullReferenceServices().ParticleTypeSlots(); }

private:
    AssetNames m_names;
    TimeSources m_timeSources;
    DataStructures m_dataStructures;
    IReferenceServices* m_previous;
};
