// Fuzz target: the particle chunk readers. The input is the whole game data
// block and, from its first word on, the body of both chunks (an unused
// word, the record count, record offsets into the block): the emitter
// template reader and then the particle system asset reader run over it.
// Every template and asset read is then walked, each asset's template
// indices looked up. No read may leave the input's bytes.
#include "FuzzSupport.h"
#include "Particles/ParticleAssets.h"
#include "Particles/ParticleRooms.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_support::SetupOnce(true);
    auto* bytes = static_cast<uint8_t*>(std::malloc(size != 0 ? size : 1));
    if (size != 0) std::memcpy(bytes, data, size);
    const char* what = "";
    {
        GameDataCursor body(bytes, size);
        GameDataCursor block(bytes, size);
        (void)ParticleEmitter_LoadAll(body, block, &what);
    }
    {
        GameDataCursor body(bytes, size);
        GameDataCursor block(bytes, size);
        (void)ParticleSystemAsset_LoadAll(body, block, &what);
    }
    size_t seen = 0;
    for (int32_t k = 0; k < ParticleEmitterTemplate_Count(); ++k)
        if (const ParticleEmitterTemplate* t = ParticleEmitterTemplate_Get(k))
            seen += t->name.size() + (ParticleType_Exists(t->emitter.type) ? 1 : 0);
    for (int32_t a = 0; a < ParticleSystemAsset_Count(); ++a) {
        const ParticleSystemAsset* asset = ParticleSystemAsset_Get(a);
        if (asset->name != nullptr) seen += std::strlen(asset->name);
        for (int32_t k : asset->emitters)
            seen += ParticleEmitterTemplate_Get(k) != nullptr ? 1 : 0;
    }
    (void)seen;
    ParticleRooms_ResetState();
    std::free(bytes);
    return 0;
}
