// Fuzz target: the animation curve chunk reader. The input is the whole game
// data block and, from its first word on, the chunk's body too (a word not
// read, the count, record offsets into the block). Every channel read is
// then evaluated across and past 0..1. No read may leave the input's bytes.
#include "Core/GC.h"
#include "FuzzSupport.h"
#include "Platform/GameDataCursor.h"
#include "Sequences/AnimCurve.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_support::SetupOnce(true);
    auto* bytes = static_cast<uint8_t*>(std::malloc(size != 0 ? size : 1));
    if (size != 0) std::memcpy(bytes, data, size);
    GameDataCursor body(bytes, size);
    GameDataCursor block(bytes, size);
    if (ReadACRVChunk(body, block)) {
        std::vector<int32_t> ids;
        AnimCurveManager::ListCurveIds(&ids);
        for (const int32_t id : ids) {
            for (CAnimCurveChannel* channel : AnimCurveManager::GetCurve(id)->channels) {
                if (channel == nullptr) continue;
                // Sample counts are points x iterations: keep the work bounded.
                const uint64_t perSegment = channel->iterations > 0 ? uint64_t(channel->iterations) : 1;
                if (channel->points.size() * perSegment > (1u << 16)) continue;
                for (const float x : {-1.0f, 0.0f, 0.3f, 0.5f, 1.0f, 2.0f})
                    (void)channel->Evaluate(x);
            }
        }
    }
    AnimCurveManager::Clear();
    GCCollectAll();
    std::free(bytes);
    return 0;
}
