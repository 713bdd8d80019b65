// Encodes samples as an Ogg Vorbis stream (variable bit rate) with
// libvorbisenc: the game's sound generator and the tests' clips use it, so
// that no encoded file is checked in.
#pragma once

#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace vorbis_encode {

// The stream of `frames` frames; fill(channels, first, count) writes frames
// first .. first + count - 1 of each channel into channels[c][0 .. count).
// Empty when the encoder refuses the channel count, rate or quality.
template <typename Fill>
std::vector<uint8_t> Encode(int64_t frames, int32_t rate, int32_t channelCount, float quality, int serial,
                            Fill fill) {
    std::vector<uint8_t> out;
    vorbis_info info;
    vorbis_info_init(&info);
    if (vorbis_encode_init_vbr(&info, channelCount, rate, quality) != 0) {
        vorbis_info_clear(&info);
        return out;
    }
    vorbis_comment comment;
    vorbis_comment_init(&comment);
    vorbis_dsp_state dsp;
    vorbis_analysis_init(&dsp, &info);
    vorbis_block block;
    vorbis_block_init(&dsp, &block);
    ogg_stream_state stream;
    ogg_stream_init(&stream, serial);
    ogg_page page;
    ogg_packet packet;
    auto put = [&] {
        out.insert(out.end(), page.header, page.header + page.header_len);
        out.insert(out.end(), page.body, page.body + page.body_len);
    };
    {
        ogg_packet header;
        ogg_packet commentPacket;
        ogg_packet code;
        vorbis_analysis_headerout(&dsp, &comment, &header, &commentPacket, &code);
        ogg_stream_packetin(&stream, &header);
        ogg_stream_packetin(&stream, &commentPacket);
        ogg_stream_packetin(&stream, &code);
        while (ogg_stream_flush(&stream, &page) != 0)
            put();
    }
    constexpr int64_t kChunk = 1024;
    int64_t written = 0;
    bool end = false;
    while (!end) {
        const int64_t n = std::min(kChunk, frames - written);
        if (n > 0) {
            float** buffer = vorbis_analysis_buffer(&dsp, static_cast<int>(n));
            fill(buffer, written, n);
            vorbis_analysis_wrote(&dsp, static_cast<int>(n));
            written += n;
        } else {
            vorbis_analysis_wrote(&dsp, 0);
        }
        while (vorbis_analysis_blockout(&dsp, &block) == 1) {
            vorbis_analysis(&block, nullptr);
            vorbis_bitrate_addblock(&block);
            while (vorbis_bitrate_flushpacket(&dsp, &packet) != 0) {
                ogg_stream_packetin(&stream, &packet);
                while (!end && ogg_stream_pageout(&stream, &page) != 0) {
                    put();
                    end = ogg_page_eos(&page) != 0;
                }
            }
        }
    }
    ogg_stream_clear(&stream);
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    return out;
}

} // namespace vorbis_encode
