// Fuzz target: the sequence chunk reader. The input is the whole game data
// block and, from its first word on, the chunk's body too (a word not read,
// the count, record offsets into the block). Every parameter track read is
// then evaluated. No read may leave the input's bytes.
#include "Core/Exception.h"
#include "Core/GC.h"
#include "FuzzSupport.h"
#include "Platform/GameDataCursor.h"
#include "Sequences/ParameterTrack.h"
#include "Sequences/Sequence.h"
#include "Sequences/SequenceChunk.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

void EvaluateTracks(CSequenceBaseTrack* track, float length, int depth) {
    for (; track != nullptr && depth < 64; track = track->next) {
        if (track->type == kTrackReal || track->type == kTrackColour) {
            auto* parameter = static_cast<CSequenceParameterTrack*>(track);
            for (const float head : {-1.0f, 0.0f, 5.5f, length + 2.0f}) {
                ParameterValue out;
                (void)parameter->EvaluateParameterChannel(0, head, length, &out);
            }
        }
        EvaluateTracks(track->subTracks, length, depth + 1);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_support::SetupOnce(true);
    auto* bytes = static_cast<uint8_t*>(std::malloc(size != 0 ? size : 1));
    if (size != 0) std::memcpy(bytes, data, size);
    GameDataCursor body(bytes, size);
    GameDataCursor block(bytes, size);
    // As in the load: a runtime error the object model raises while the
    // chunk is read or played (a track linked to itself) goes to the run's
    // report, which ends the load with its message and exit code 1: a
    // refused file, not a fault.
    try {
        if (ReadSEQNChunk(body, block)) {
            std::vector<int32_t> ids;
            SequenceManager::ListSequenceIds(&ids);
            for (const int32_t id : ids) {
                CSequenceObject* sequence = SequenceManager::GetSequence(id);
                // Curve sample counts grow with the iterations: keep the work bounded.
                if (sequence->length > 1e6f || !(sequence->length >= 0.0f)) continue;
                EvaluateTracks(sequence->tracks, sequence->length, 0);
            }
        }
    } catch (const VVQXLException&) {
    }
    SequenceManager::Clear();
    AnimCurveManager::Clear();
    GCCollectAll();
    std::free(bytes);
    return 0;
}
