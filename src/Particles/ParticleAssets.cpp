/*
 * Turns two chunks of game data into a table of emitter templates and a table of system assets,
 * then builds or feeds live particle systems from them. Both loaders take offsets from the chunk
 * body and read the records through the block cursor. An asset holds only template indices, which
 * are looked up when a system is created or a burst is made, not at load, so neither loader needs
 * the other to have run. Live emitters refer to the particle types made during loading and borrow
 * the templates' names.
 */
#include "Particles/ParticleAssets.h"

#include "Core/Conversion.h"
#include "Particles/ParticleRooms.h"
#include "Platform/Console.h"

#include <iterator>
#include <memory>

namespace {

// Position is identity in both tables: a template's slot is its record number, while an asset's
// slot counts only the non-empty records before it.
struct AssetState {
    std::vector<std::unique_ptr<ParticleEmitterTemplate>> templates; // null: no entry
    std::vector<ParticleSystemAsset> assets;
};
AssetState g_assets;

// The chunk head shared by both chunks: an unused word, the record count,
// then that many record offsets. The offsets, or false when they do not fit.
bool ReadOffsets(GameDataCursor& body, std::vector<uint32_t>* offsets, const char** what) {
    const uint32_t count = body.U32(4);
    // The product is taken in 64 bits, because a count of 0x40000000 times 4 would wrap to 0 in 32
    // bits and pass. Checking before the resize also keeps a bad count from causing a huge
    // allocation.
    if (!body.Ok() || !body.Has(8, uint64_t{count} * 4)) {
        *what = "record offsets past the chunk";
        return false;
    }
    offsets->resize(count);
    for (uint32_t i = 0; i < count; ++i)
        (*offsets)[i] = body.U32(8 + uint64_t{i} * 4);
    return true;
}

// Whether the record of that length lies in the block with its name (the
// offset in its first word) 0 or a text there.
bool RecordFits(GameDataCursor& block, uint64_t offset, uint64_t length) {
    // The name word is read before the length is checked, so Ok() has to be tested afterwards as
    // well.
    const uint32_t nameAt = block.U32(offset);
    return block.Ok() && block.Has(offset, length) && (nameAt == 0 || block.Text(nameAt) != nullptr);
}

bool Flag(GameDataCursor& block, uint64_t at) {
    return block.U32(at) != 0;
}

// A float of the data truncated to a whole number (NaN and values out of
// range saturate instead of being undefined).
int32_t Whole(GameDataCursor& block, uint64_t at) {
    return DoubleToInt32Truncate(block.F32(at));
}

// The type a template record describes, made in the type table.
int32_t ReadTemplateType(GameDataCursor& block, uint64_t r) {
    const int32_t index = ParticleType_Create();
    // The reference is used only within this call, which creates no further type while holding it.
    CParticleType& t = *ParticleType_Get(index);
    t.sprite = block.S32(r + 72);
    t.shape = block.S32(r + 76);
    t.frame = Whole(block, r + 80);
    t.animate = Flag(block, r + 84);
    t.stretch = Flag(block, r + 88);
    t.random = Flag(block, r + 92);
    // Each colour word carries the alpha in its high byte; the word is kept
    // whole (its low 24 bits are the colour).
    t.colourMode = 2;
    float* alphas[3] = {&t.alpha1, &t.alpha2, &t.alpha3};
    for (int k = 0; k < 3; ++k) {
        // A word of 0x80FF0000 gives an alpha of 128 / 255, about 0.5, and is stored whole as a
        // negative int32.
        const uint32_t word = block.U32(r + 96 + uint64_t(k) * 4);
        t.colour[k] = static_cast<int32_t>(word);
        *alphas[k] = static_cast<float>(word >> 24) / 255.0f;
    }
    t.additive = Flag(block, r + 108);
    t.lifeMin = Whole(block, r + 112);
    t.lifeMax = Whole(block, r + 116);
    // The floats from offset 120 on, one after another.
    float* floats[] = {&t.xscale,   &t.yscale,    &t.sizeXMin,  &t.sizeXMax,    &t.sizeYMin,
                       &t.sizeYMax, &t.sizeXIncr, &t.sizeYIncr, &t.sizeXWiggle, &t.sizeYWiggle,
                       &t.speedMin, &t.speedMax,  &t.speedIncr, &t.speedWiggle, &t.gravAmount,
                       &t.gravDir,  &t.dirMin,    &t.dirMax,    &t.dirIncr,     &t.dirWiggle,
                       &t.angMin,   &t.angMax,    &t.angIncr,   &t.angWiggle};
    // The order of the array is the record layout: 24 floats fill offsets 120 to 215, and the next
    // flag sits at 216. Adding, dropping or swapping an entry shifts every later field.
    for (size_t k = 0; k < std::size(floats); ++k)
        *floats[k] = block.F32(r + 120 + uint64_t(k) * 4);
    t.angRelative = Flag(block, r + 216);
    t.deathType = block.S32(r + 220);
    t.deathNumber = block.S32(r + 224);
    t.stepType = block.S32(r + 228);
    t.stepNumber = block.S32(r + 232);
    return index;
}

void ReadTemplateEmitter(GameDataCursor& block, uint64_t r, CParticleEmitter& e) {
    e.enabled = Flag(block, r + 4);
    e.mode = block.S32(r + 8);
    e.number = block.F32(r + 12);
    e.relative = Flag(block, r + 16);
    e.delayMin = block.F32(r + 20);
    e.delayMax = block.F32(r + 24);
    e.delayUnit = block.S32(r + 28);
    e.intervalMin = block.F32(r + 32);
    e.intervalMax = block.F32(r + 36);
    e.intervalUnit = block.S32(r + 40);
    e.distribution = block.S32(r + 44);
    e.shape = block.S32(r + 48);
    const float x = block.F32(r + 52), y = block.F32(r + 56);
    const float w = block.F32(r + 60), h = block.F32(r + 64);
    // The record stores a centre and a size, the emitter stores edges: x 100 with w 40 becomes 80
    // to 120.
    e.xmin = x - w / 2;
    e.xmax = x + w / 2;
    e.ymin = y - h / 2;
    e.ymax = y + h / 2;
}

} // namespace

bool ParticleEmitter_LoadAll(GameDataCursor& body, GameDataCursor& block, const char** what) {
    g_assets.templates.clear();
    std::vector<uint32_t> offsets;
    if (!ReadOffsets(body, &offsets, what)) return false;
    // Every record is checked before any type is made, so a bad chunk
    // leaves the type table as it was.
    for (uint32_t offset : offsets) {
        if (offset != 0 && !RecordFits(block, offset, kParticleTemplateRecordSize)) {
            *what = "an emitter record outside the data";
            return false;
        }
    }
    // Sized once to the record count, with empty slots left null, so that the indices listed by
    // system assets still match the record numbers.
    g_assets.templates.resize(offsets.size());
    for (size_t k = 0; k < offsets.size(); ++k) {
        const uint64_t r = offsets[k];
        if (r == 0) continue;
        auto entry = std::make_unique<ParticleEmitterTemplate>();
        const char* name = block.Text(block.U32(r));
        if (name != nullptr) entry->name = name;
        // Points into the entry's own string, so it is taken after the name is assigned. The entry
        // lives on the heap, and moving the unique_ptr into the table leaves the string where it
        // is.
        entry->emitter.name = entry->name.c_str();
        ReadTemplateEmitter(block, r, entry->emitter);
        entry->emitter.type = ReadTemplateType(block, r);
        g_assets.templates[k] = std::move(entry);
    }
    return true;
}

bool ParticleSystemAsset_LoadAll(GameDataCursor& body, GameDataCursor& block, const char** what) {
    g_assets.assets.clear();
    std::vector<uint32_t> offsets;
    if (!ReadOffsets(body, &offsets, what)) return false;
    for (uint32_t offset : offsets) {
        if (offset == 0) continue;
        // The count is the last word of the header and decides the record's length, so it is read
        // first: 3 emitters need 24 + 12 = 36 bytes. A negative count is refused before the cast
        // to unsigned could make it enormous.
        const int32_t count = block.S32(offset + 20);
        if (count < 0 || !RecordFits(block, offset, kParticleAssetHeaderSize + uint64_t(count) * 4)) {
            // Records are checked and stored in one pass, so earlier assets have to be dropped
            // again on failure.
            g_assets.assets.clear();
            *what = "a particle system record outside the data";
            return false;
        }
        ParticleSystemAsset asset;
        asset.name = block.Text(block.U32(offset));
        asset.xorigin = block.S32(offset + 4);
        asset.yorigin = block.S32(offset + 8);
        asset.drawOrder = block.S32(offset + 12);
        asset.globalSpace = Flag(block, offset + 16);
        // Empty records are skipped without leaving a gap: with offsets {a, 0, b}, b becomes asset
        // 1, not 2.
        asset.index = static_cast<int32_t>(g_assets.assets.size());
        asset.emitters.resize(static_cast<size_t>(count));
        for (int32_t i = 0; i < count; ++i)
            asset.emitters[static_cast<size_t>(i)] =
                block.S32(offset + kParticleAssetHeaderSize + uint64_t(i) * 4);
        g_assets.assets.push_back(std::move(asset));
    }
    return true;
}

int32_t ParticleEmitterTemplate_Count() {
    return static_cast<int32_t>(g_assets.templates.size());
}

// The pointer is owned by the table and ends with the next load or reset.
const ParticleEmitterTemplate* ParticleEmitterTemplate_Get(int32_t index) {
    if (index < 0 || index >= ParticleEmitterTemplate_Count()) return nullptr;
    return g_assets.templates[static_cast<size_t>(index)].get();
}

int32_t ParticleSystemAsset_Count() {
    return static_cast<int32_t>(g_assets.assets.size());
}

bool ParticleSystemAsset_Exists(int32_t asset) {
    return asset >= 0 && asset < ParticleSystemAsset_Count();
}

const ParticleSystemAsset* ParticleSystemAsset_Get(int32_t asset) {
    return ParticleSystemAsset_Exists(asset) ? &g_assets.assets[static_cast<size_t>(asset)] : nullptr;
}

int32_t ParticleSystem_CreateFromAsset(int32_t asset, int32_t layerId, bool persistent, int32_t elementId) {
    const ParticleSystemAsset* a = ParticleSystemAsset_Get(asset);
    if (a == nullptr) return -1;
    int32_t system;
    if (elementId >= 0) {
        // This path sets the element directly and does not use layerId; only the layer path below
        // can fail to place the system.
        system = ParticleSystem_New(persistent);
        ParticleSystem_Get(system)->element = elementId;
    } else {
        system = ParticleSystem_CreateOnLayer(layerId, persistent);
        if (system < 0) return -1;
    }
    CParticleSystem& s = *ParticleSystem_Get(system);
    s.asset = asset;
    s.oldToNew = a->drawOrder == 0;
    s.globalSpace = a->globalSpace;
    // From the last template to the first: the asset's last emitter is
    // emitter 0.
    for (auto k = static_cast<int32_t>(a->emitters.size()) - 1; k >= 0; --k) {
        // Template indices were not checked at load, so a bad or empty one is skipped here and
        // takes no emitter number. For {5, 9, 7} with 9 missing, 7 becomes emitter 0 and 5 becomes
        // emitter 1.
        const ParticleEmitterTemplate* t = ParticleEmitterTemplate_Get(a->emitters[static_cast<size_t>(k)]);
        if (t == nullptr) continue;
        const CParticleEmitter& from = t->emitter;
        const int32_t index = ParticleSystem_AddEmitter(system);
        // Fetched after the add in each round, so no emitter reference is held while the list
        // grows.
        CParticleEmitter& e = *ParticleEmitter_Get(system, index);
        // Borrowed from the template, which therefore has to outlive the emitter's use of the
        // name.
        e.name = t->name.c_str();
        e.enabled = from.enabled;
        e.mode = from.mode;
        e.number = from.number;
        e.relative = from.relative;
        e.distribution = from.distribution;
        e.shape = from.shape;
        e.xmin = from.xmin;
        e.xmax = from.xmax;
        e.ymin = from.ymin;
        e.ymax = from.ymax;
        e.type = from.type;
        // Delay and interval go through their setters instead of being copied, and this comes
        // before the test of e.delay below.
        ParticleEmitter_SetDelay(system, index, static_cast<float>(from.delayMin),
                                 static_cast<float>(from.delayMax), from.delayUnit);
        ParticleEmitter_SetInterval(system, index, static_cast<float>(from.intervalMin),
                                    static_cast<float>(from.intervalMax), from.intervalUnit);
        // A disabled emitter is still fully configured; it just emits nothing here.
        if (!e.enabled) continue;
        // Mode 0 starts a stream whatever the delay. Any other mode bursts now only without a
        // delay; with a positive one nothing is emitted here.
        if (e.mode == 0)
            ParticleEmitter_Stream(system, index, e.type, e.number);
        else if (e.delay <= 0.0)
            ParticleEmitter_Burst(system, index, e.type, e.number);
    }
    return system;
}

void ParticleSystem_Burst(int32_t system, float x, float y, int32_t asset) {
    CParticleSystem* s = ParticleSystem_Get(system);
    if (s == nullptr) {
        DebugConsole->Output("part_particles_burst :: particle system does not exist!\n");
        return;
    }
    const ParticleSystemAsset* a = ParticleSystemAsset_Get(asset);
    if (a == nullptr) {
        DebugConsole->Output("part_particles_burst :: particle system asset does not exist!\n");
        return;
    }
    const size_t m = a->emitters.size();
    // The receiving emitters: the enabled live ones in index order, then new
    // ones until there is one per template.
    std::vector<int32_t> receivers;
    for (size_t i = 0; i < s->emitters.size(); ++i)
        if (s->emitters[i].enabled && s->emitters[i].inUse) receivers.push_back(static_cast<int32_t>(i));
    // With 3 templates and one enabled emitter, two are added. Surplus enabled emitters are left
    // unused.
    while (receivers.size() < m)
        receivers.push_back(ParticleSystem_AddEmitter(system));
    for (size_t k = 0; k < m; ++k) {
        // Pairs the last template with the first receiver, the order used when a system is
        // created. A missing or disabled template still uses up its receiver, since k advances for
        // both.
        const ParticleEmitterTemplate* t = ParticleEmitterTemplate_Get(a->emitters[m - 1 - k]);
        if (t == nullptr || !t->emitter.enabled) continue;
        const CParticleEmitter& from = t->emitter;
        // Edges become a corner and a size, and only the corner is shifted: 80 to 120 with x 10
        // starts at 90 and stays 40 wide. Type and number come from the template, and its mode,
        // delay and interval play no part.
        ParticleEmitter_SpawnInRegion(system, receivers[k], from.xmin + x, from.ymin + y,
                                      from.xmax - from.xmin, from.ymax - from.ymin, from.shape,
                                      from.distribution, from.type, from.number);
    }
}

// Pointers handed out by the two getters are invalid after this. The particle types made while
// loading are not removed here.
void ParticleAssets_ResetState() {
    g_assets.templates.clear();
    g_assets.assets.clear();
}
