#include "Files/Function/AssetTables.h"

#include "Platform/PluginSlot.h"

namespace {

// No assets of the kinds whose modules are not built.
class NullAssetTables final : public IAssetTables {
public:
    int32_t FindByName(int32_t, const char*) override { return -1; }
    const char* Name(int32_t, int32_t) override { return nullptr; }
    void ListIndices(int32_t, std::vector<int32_t>*) override {}
};

IAssetTables& GetNullAssetTables() {
    // Never destroyed: lookups may still reach it while the process ends.
    static NullAssetTables* const tables = new NullAssetTables();
    return *tables;
}

PluginSlot<IAssetTables, &GetNullAssetTables> g_assetTables;

} // namespace

IAssetTables& GetAssetTables() {
    return g_assetTables.Get();
}

void SetAssetTables(IAssetTables* tables) {
    g_assetTables.Set(tables);
}
