// Fuzz target: the Ogg Vorbis memory stream on damaged clips. The first byte
// picks the input's use: 'e' a clean encoded clip (channels from the second
// byte), 'm' an encoded clip damaged at the (offset, xor) pairs that follow,
// anything else the bytes themselves. The stream is opened, looped, seeked
// and decoded block by block; the clip is a copy of exactly its size, so a
// read past it is caught, and every block must stay inside its capacity.
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "../tests/Libraries/Audio/OggClips.h"
#include "Libraries/Audio/VVALStream.h"

namespace {

void Quiet(int, const char*, ...) {}

const std::vector<uint8_t>& Clip(int32_t channels) {
    static std::map<int32_t, std::vector<uint8_t>> clips;
    auto it = clips.find(channels);
    if (it == clips.end()) {
        it = clips.emplace(channels, oggclips::EncodeTone(6000, 22050, channels)).first;
    }
    return it->second;
}

void Check(bool ok) {
    if (!ok) {
        __builtin_trap();
    }
}

void Exercise(const std::vector<uint8_t>& clip, uint8_t knob) {
    std::unique_ptr<CompressedAudioStream> stream = MakeVorbisMemoryStream(clip.data(), clip.size());
    stream->Open();
    if (!stream->IsActive()) {
        return;
    }
    const double duration = stream->Info().duration;
    stream->SetLoop((knob & 1) != 0);
    stream->SetLoopStart(duration * (knob & 0x0F) / 16.0);
    stream->SetLoopEnd(duration * (knob >> 4) / 16.0);
    std::vector<uint8_t> memory(BufferQueue::kBufferBytes);
    StreamBuffer block;
    block.Init(memory.data(), memory.size(), 0);
    for (int pass = 0; pass < 6 && stream->GetState() == CompressedAudioStream::kDecoding; ++pass) {
        block.Reset();
        stream->Decode(block);
        Check(block.GetUsedBytes() <= block.GetCapacity());
        for (const StreamMarker& m : block.GetMarkers()) {
            Check(m.byteOffset <= block.GetUsedBytes());
        }
        if (pass == 2) {
            stream->Seek(duration * knob / 255.0);
        }
    }
    // A whole decode of a small clip (a damaged header may claim a huge
    // length: that one is left to the length check above it).
    if (stream->PcmLength() * stream->Info().channels < (1 << 22)) {
        if (std::unique_ptr<StreamBuffer> whole = DecodeWholeStream(clip.data(), clip.size())) {
            Check(whole->GetUsedBytes() <= whole->GetCapacity());
            VVAL_Free(whole->GetData());
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        static const VVALLoggingHook hook = {Quiet};
        return VVAL_SetLoggingHook(&hook) == VVAL_OK;
    }();
    Check(quiet);
    if (size == 0) {
        return 0;
    }
    const uint8_t mode = data[0];
    const uint8_t knob = size > 1 ? data[1] : 0;
    if (mode == 'e' || mode == 'm') {
        std::vector<uint8_t> clip = Clip(1 + (knob & 1));
        if (mode == 'm') {
            for (size_t i = 2; i + 2 < size; i += 3) {
                const size_t at = (static_cast<size_t>(data[i]) << 8 | data[i + 1]) % clip.size();
                clip[at] ^= data[i + 2];
            }
        }
        Exercise(clip, knob);
    } else {
        std::vector<uint8_t> clip(data + 1, data + size);
        Exercise(clip, knob);
    }
    return 0;
}
