// Fuzz target: the media reader on damaged clips. The first byte picks the
// input's use: 'e' a clean clip encoded here (the second byte picks the
// container and codecs), 'm' that clip damaged at the (offset, xor) byte
// triples that follow (a 16-bit offset and the xor), anything else the
// bytes themselves. The reader opens the streams, reads pieces, converts
// the pictures it keeps into a pixel area of exactly its size (so a write
// past it is caught), seeks and reads on; it must end cleanly.
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "../tests/helpers/VideoClips.h"
#include "Platform/Video/MediaReader.h"

namespace {

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

const std::vector<uint8_t>& Clip(uint8_t knob) {
    static std::map<int, std::vector<uint8_t>> clips;
    const int kind = knob % 3;
    auto it = clips.find(kind);
    if (it == clips.end()) {
        videoclips::ClipOptions options;
        options.frames = 4;
        options.width = 32;
        options.height = 24;
        if (kind == 1) {
            options.container = "avi";
            options.videoCodec = "mpeg4";
            options.pixelFormat = AV_PIX_FMT_YUV420P;
        } else if (kind == 2) {
            options.container = "nut";
            options.videoCodec = "rawvideo";
            options.pixelFormat = AV_PIX_FMT_RGB24;
            options.channels = 1;
            options.sampleRate = 22050;
        }
        it = clips.emplace(kind, videoclips::EncodeClip(options)).first;
    }
    return it->second;
}

void Exercise(const std::vector<uint8_t>& bytes) {
    MediaOpenFailure failure = MediaOpenFailure::kNone;
    int32_t status = 0;
    std::unique_ptr<MediaReader> reader = OpenMediaMemory(bytes.data(), bytes.size(), &failure, &status);
    if (reader == nullptr) {
        Check(failure != MediaOpenFailure::kNone && status < 0);
        return;
    }
    int32_t width = 0;
    int32_t height = 0;
    if (reader->OpenVideoOutput(&width, &height) != kMediaOk) return;
    Check(width > 0 && height > 0);
    MediaAudioFormat format;
    if (reader->OpenAudioOutput() == kMediaOk && reader->GetAudioFormat(&format) == kMediaOk)
        Check((format.channels == 1 || format.channels == 2) && format.sampleRate >= 8000 &&
              format.sampleRate <= 48000);
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    for (int pass = 0; pass < 2; ++pass) {
        for (int reads = 0; reads < 200; ++reads) {
            MediaSample sample;
            if (reader->ReadSample(&sample) != kMediaOk) break;
            if ((sample.flags & kMediaEndOfStream) != 0) break;
            if (!sample.present) continue;
            Check(sample.audio == nullptr || sample.audioBytes > 0);
            if (sample.audio == nullptr) {
                reader->KeepVideoSample();
                if (reader->HasKeptVideo() && reader->WriteKeptVideo(pixels.data(), width, height))
                    for (size_t i = 3; i < pixels.size(); i += 4)
                        Check(pixels[i] == 255);
                reader->ReleaseKeptVideo();
            }
        }
        reader->SetPosition(pass == 0 ? 1000000 : 0);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t mode = data[0];
    const uint8_t knob = size > 1 ? data[1] : 0;
    if (mode == 'e' || mode == 'm') {
        std::vector<uint8_t> clip = Clip(knob);
        if (clip.empty()) return 0;
        if (mode == 'm')
            for (size_t i = 2; i + 2 < size; i += 3) {
                const size_t offset = (static_cast<size_t>(data[i]) << 8 | data[i + 1]) % clip.size();
                clip[offset] ^= data[i + 2];
            }
        Exercise(clip);
        return 0;
    }
    Exercise(std::vector<uint8_t>(data, data + size));
    return 0;
}
