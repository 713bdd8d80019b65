// Ogg Vorbis clips encoded when a test runs (no binary fixtures): a sine of
// a given length, rate and channel count, and the sample it should decode to.
// Used by the audio tests and the Ogg fuzz target.
#pragma once

#include "../../../tools/soundgen/VorbisEncode.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace oggclips {

constexpr double kPi = 3.14159265358979323846;

// Channel c of frame i of the test tone: a sine whose frequency depends on
// the channel, at half scale.
inline float Tone(int64_t i, int32_t c, int32_t rate) {
    const double hz = 440.0 * (c + 1);
    return static_cast<float>(0.5 * std::sin(2.0 * kPi * hz * static_cast<double>(i) / rate));
}

// The tone as an Ogg Vorbis clip of frames frames.
inline std::vector<uint8_t> EncodeTone(int64_t frames, int32_t rate, int32_t channels, float quality = 0.6f) {
    return vorbis_encode::Encode(frames, rate, channels, quality, 1234,
                                 [&](float** buffer, int64_t first, int64_t count) {
                                     for (int32_t c = 0; c < channels; ++c)
                                         for (int64_t i = 0; i < count; ++i)
                                             buffer[c][i] = Tone(first + i, c, rate);
                                 });
}

// The byte offsets of the clip's pages.
inline std::vector<size_t> PageOffsets(const std::vector<uint8_t>& clip) {
    std::vector<size_t> pages;
    for (size_t i = 0; i + 4 <= clip.size(); ++i) {
        if (std::memcmp(clip.data() + i, "OggS", 4) == 0) {
            pages.push_back(i);
        }
    }
    return pages;
}

// The clip with the body of an audio page in its middle overwritten, so
// that the page fails its checksum and the decoder meets a gap (pages 0 to
// 2 hold the headers and the first audio; the clip needs a page after it).
inline std::vector<uint8_t> DamageAudioPage(std::vector<uint8_t> clip) {
    const std::vector<size_t> pages = PageOffsets(clip);
    const size_t page = pages.size() > 4 ? pages[std::max<size_t>(3, pages.size() / 2)] : 0;
    for (size_t i = page + 100; i < page + 140 && i < clip.size(); ++i) {
        clip[i] ^= 0x5A;
    }
    return clip;
}

// A data block as the game data holds it: a 32-bit byte count, then the
// bytes.
inline std::vector<uint8_t> DataBlock(const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> block(4 + bytes.size());
    const auto n = static_cast<uint32_t>(bytes.size());
    std::memcpy(block.data(), &n, 4);
    std::memcpy(block.data() + 4, bytes.data(), bytes.size());
    return block;
}

} // namespace oggclips
