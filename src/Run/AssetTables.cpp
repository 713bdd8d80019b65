/*
 * Answers find, name and list requests for seven kinds of asset by switching on the kind and
 * passing the call to the module that owns it. The asset lookup comes in through GetAssetTables,
 * which hands out whichever back end g_assetTables holds at that moment. Neither back end keeps
 * data of its own, so the slot is the one piece of state that changes here. A kind without a case
 * finds -1, names null and lists nothing, which callers read as no such asset.
 */
#include "Run/AssetTables.h"

#include "Core/RValue.h"
#include "Graphics/GraphicsShader.h"
#include "Motion/PathMain.h"
#include "Motion/TimeLineMain.h"
#include "Particles/ParticleAssets.h"
#include "Platform/PluginSlot.h"
#include "Sequences/AnimCurve.h"
#include "Sequences/Sequence.h"
#include "Text/FontMain.h"

#include <cstring>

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

// Each kind from its area's table. The areas' own name getters give a text
// for a missing index ("<undefined>"), so every name is asked only of an
// index the area holds.
class RunnerAssetTables final : public IAssetTables {
public:
    int32_t FindByName(int32_t kind, const char* name) override {
        switch (kind) {
        case kAssetPath:
            return Path_FindByName(name);
        case kAssetFont:
            return FindFontByName(name);
        case kAssetTimeline:
            return TimeLine_FindByName(name);
        case kAssetShader:
            return FindShaderByName(name);
        case kAssetSequence:
            return SequenceManager::FindSequenceIndex(name);
        case kAssetAnimCurve:
            return AnimCurveManager::FindCurveByName(name);
        case kAssetParticleSystem:
            for (int32_t i = 0; i < ParticleSystemAsset_Count(); ++i) {
                // Scans upwards, so of two assets with the same name the lower index wins. Unnamed
                // ones are passed over before strcmp, which must not be given null: with the names
                // "a", null, "b", a search for "b" returns 2.
                const char* own = ParticleSystemAsset_Get(i)->name;
                if (own != nullptr && std::strcmp(own, name) == 0) return i;
            }
            return -1;
        default:
            return -1;
        }
    }
    const char* Name(int32_t kind, int32_t index) override {
        switch (kind) {
        case kAssetPath:
            return Path_GetShape(index) != nullptr ? Path_GetName(index) : nullptr;
        case kAssetFont:
            return IsFontIndexValid(index) ? GetFontName(index) : nullptr;
        case kAssetTimeline:
            return TimeLine_Exists(index) ? TimeLine_GetName(index) : nullptr;
        case kAssetShader:
            return ShaderExists(index) ? GetShaderName(index) : nullptr;
        case kAssetSequence:
            return SequenceManager::GetSequenceName(index);
        case kAssetAnimCurve:
            return AnimCurveManager::GetCurveName(index);
        case kAssetParticleSystem:
            // The existence test has to come first because the result of Get is dereferenced.
            return ParticleSystemAsset_Exists(index) ? ParticleSystemAsset_Get(index)->name : nullptr;
        default:
            return nullptr;
        }
    }
    // Adds to the end of the list and must not clear it: AssetLookup_ListIds passes its caller's
    // vector straight through.
    void ListIndices(int32_t kind, std::vector<int32_t>* out) override {
        switch (kind) {
        case kAssetPath:
            Path_CollectIds(out);
            return;
        case kAssetFont:
            CollectFontIndices(out);
            return;
        case kAssetTimeline:
            TimeLine_CollectIds(out);
            return;
        case kAssetShader:
            // The count bounds the slots, and empty ones are left out: with a count of 3 and no
            // shader in slot 1, this appends 0 and 2.
            for (int32_t i = 0; i < GetShaderCount(); ++i)
                if (ShaderExists(i)) out->push_back(i);
            return;
        case kAssetSequence:
            SequenceManager::ListSequenceIds(out);
            return;
        case kAssetAnimCurve:
            AnimCurveManager::ListCurveIds(out);
            return;
        case kAssetParticleSystem:
            for (int32_t i = 0; i < ParticleSystemAsset_Count(); ++i)
                out->push_back(i);
            return;
        default:
            return;
        }
    }
};

PluginSlot<IAssetTables, &GetNullAssetTables> g_assetTables;

} // namespace

// Getting this object does not install it; InstallBackends does that by passing it to
// SetAssetTables.
IAssetTables& GetRunnerAssetTables() {
    // Never destroyed, as the null one.
    static RunnerAssetTables* const tables = new RunnerAssetTables();
    return *tables;
}

// Ask again for each use: a reference kept across SetAssetTables would go on answering from the
// replaced back end.
IAssetTables& GetAssetTables() {
    return g_assetTables.Get();
}

void SetAssetTables(IAssetTables* tables) {
    g_assetTables.Set(tables);
}
