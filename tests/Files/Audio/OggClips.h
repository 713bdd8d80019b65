// Ogg Vorbis clips encoded when a test runs (no binary fixtures): a sine of
// a given length, rate and channel count, and the sample it should decode to.
// Used by the audio tests and the Ogg fuzz target.
#pragma once

#include <vorbis/vorbisenc.h>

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
    std::vector<uint8_t> out;
    vorbis_info vi;
    vorbis_info_init(&vi);
    if (vorbis_encode_init_vbr(&vi, channels, rate, quality) != 0) {
        vorbis_info_clear(&vi);
        return out;
    }
    vorbis_comment vc;
    vorbis_comment_init(&vc);
    vorbis_dsp_state vd;
    vorbis_analysis_init(&vd, &vi);
    vorbis_block vb;
    vorbis_block_init(&vd, &vb);
    ogg_stream_state os;
    ogg_stream_init(&os, 1234);
    ogg_page og;
    ogg_packet op;
    auto put = [&](const ogg_page& page) {
        out.insert(out.end(), page.header, page.header + page.header_len);
        out.insert(out.end(), page.body, page.body + page.body_len);
    };
    {
        ogg_packet header;
        ogg_packet comment;
        ogg_packet code;
        vorbis_analysis_headerout(&vd, &vc, &header, &comment, &code);
        ogg_stream_packetin(&os, &header);
        ogg_stream_packetin(&os, &comment);
        ogg_stream_packetin(&os, &code);
        while (ogg_stream_flush(&os, &og) != 0) {
            put(og);
        }
    }
    constexpr int64_t kChunk = 1024;
    int64_t written = 0;
    bool eos = false;
    while (!eos) {
        const int64_t n = std::min(kChunk, frames - written);
        if (n > 0) {
            float** buffer = vorbis_analysis_buffer(&vd, static_cast<int>(n));
            for (int32_t c = 0; c < channels; ++c) {
                for (int64_t i = 0; i < n; ++i) {
                    buffer[c][i] = Tone(written + i, c, rate);
                }
            }
            vorbis_analysis_wrote(&vd, static_cast<int>(n));
            written += n;
        } else {
            vorbis_analysis_wrote(&vd, 0);
        }
        while (vorbis_analysis_blockout(&vd, &vb) == 1) {
            vorbis_analysis(&vb, nullptr);
            vorbis_bitrate_addblock(&vb);
            while (vorbis_bitrate_flushpacket(&vd, &op) != 0) {
                ogg_stream_packetin(&os, &op);
                while (!eos && ogg_stream_pageout(&os, &og) != 0) {
                    put(og);
                    eos = ogg_page_eos(&og) != 0;
                }
            }
        }
    }
    ogg_stream_clear(&os);
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
    return out;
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
