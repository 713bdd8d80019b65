// Test clips made at test time with the encoders of the media libraries: a
// picture of one colour per frame (frame i in ClipColour(i), its top-left
// quarter in the complementary colour) and a square-wave tone, written into
// a container in memory. The video tests, the video fuzz target and the
// make_video_clip tool (for the whole-runner tests) share them.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace videoclips {

// The picture and sample formats have to suit both the chosen encoder and the fill functions
// below: FillPicture draws BGR0, BGRA and RGB24 and treats anything else as planar 4:2:0 YUV,
// while FillSound knows S16, S16P, FLT and FLTP. The fps value is a divisor and must not be 0.
struct ClipOptions {
    int width = 64;
    int height = 48;
    int fps = 10;
    int frames = 10;
    // Container ("matroska", "avi", "nut" ...), video codec and its pixel
    // format, audio codec ("" for none) and its sample format.
    std::string container = "matroska";
    std::string videoCodec = "ffv1";
    AVPixelFormat pixelFormat = AV_PIX_FMT_BGR0;
    std::string audioCodec = "pcm_s16le";
    AVSampleFormat sampleFormat = AV_SAMPLE_FMT_S16;
    int sampleRate = 48000;
    int channels = 2;
    // Audio samples per packet (0: the encoder's frame size, else a tenth
    // of a second).
    int audioFrameSamples = 0;
    // Peak in 16-bit units whatever the sample format; the float formats divide it by 32768, so
    // 8000 becomes about 0.244.
    int amplitude = 8000;
};

struct Rgb {
    uint8_t r, g, b;
};

// The colour of frame i; the complementary colour marks its top-left quarter.
inline Rgb ClipColour(int frame) {
    static const Rgb kColours[] = {{200, 30, 40},   {30, 200, 40},  {40, 30, 200},  {220, 220, 30},
                                   {30, 220, 220},  {220, 30, 220}, {250, 130, 20}, {90, 90, 90},
                                   {240, 240, 240}, {20, 120, 250}};
    // Colours repeat after ten frames, so frame 12 looks like frame 2. The index must not be
    // negative.
    return kColours[frame % 10];
}
// Each channel is subtracted from 255: frame 0, (200, 30, 40), gets the mark (55, 225, 215).
inline Rgb MarkColour(int frame) {
    const Rgb c = ClipColour(frame);
    return {static_cast<uint8_t>(255 - c.r), static_cast<uint8_t>(255 - c.g),
            static_cast<uint8_t>(255 - c.b)};
}

namespace detail {

// Acts as a growable file. The position is where the next write lands and may lie before the end
// after a seek. EncodeClip hands its address to the I/O context, so it has to outlive that
// context.
struct MemoryOut {
    std::vector<uint8_t> bytes;
    int64_t position = 0;
};

inline int WriteOut(void* opaque, uint8_t* data, int size) {
    auto* out = static_cast<MemoryOut*>(opaque);
    const auto end = static_cast<size_t>(out->position) + static_cast<size_t>(size);
    // Grow only when the write passes the end. Going back to patch 4 bytes at position 10 of 100
    // keeps the size at 100.
    if (out->bytes.size() < end) out->bytes.resize(end);
    std::memcpy(out->bytes.data() + out->position, data, static_cast<size_t>(size));
    out->position = static_cast<int64_t>(end);
    return size;
}

inline int64_t SeekOut(void* opaque, int64_t offset, int whence) {
    auto* out = static_cast<MemoryOut*>(opaque);
    // AVSEEK_FORCE is a flag that may be combined with the mode, so it is masked off before the
    // comparison. AVSEEK_SIZE only asks for the size and must not move the position.
    switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE:
        return static_cast<int64_t>(out->bytes.size());
    case SEEK_SET:
        out->position = offset;
        break;
    case SEEK_CUR:
        out->position += offset;
        break;
    case SEEK_END:
        out->position = static_cast<int64_t>(out->bytes.size()) + offset;
        break;
    default:
        return -1;
    }
    return out->position;
}

// Moves every packet the encoder has ready into the container. One frame may yield no packet or
// several, so this runs after each send. EAGAIN (more input needed) and EOF (flushed) are both
// normal ends; other errors fail the clip.
inline bool Drain(AVFormatContext* format, AVCodecContext* codec, AVStream* stream, AVPacket* packet) {
    for (;;) {
        const int status = avcodec_receive_packet(codec, packet);
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return true;
        if (status < 0) return false;
        // Writing the header may replace the stream's time base, so encoder times are converted
        // here. At 10 fps, time 3 becomes 300 in Matroska's milliseconds.
        av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
        packet->stream_index = stream->index;
        // The muxer takes over the packet's data and leaves the packet blank, which lets the loop
        // reuse it.
        if (av_interleaved_write_frame(format, packet) < 0) return false;
    }
}

inline void FillPicture(AVFrame* frame, int index) {
    const Rgb colour = ClipColour(index);
    const Rgb mark = MarkColour(index);
    const auto format = static_cast<AVPixelFormat>(frame->format);
    for (int y = 0; y < frame->height; ++y) {
        for (int x = 0; x < frame->width; ++x) {
            // In a 64x48 picture the mark covers x 0 to 31 and y 0 to 23.
            const Rgb c = x < frame->width / 2 && y < frame->height / 2 ? mark : colour;
            if (format == AV_PIX_FMT_BGR0 || format == AV_PIX_FMT_BGRA) {
                uint8_t* p = frame->data[0] + y * frame->linesize[0] + x * 4;
                p[0] = c.b;
                p[1] = c.g;
                p[2] = c.r;
                p[3] = format == AV_PIX_FMT_BGRA ? 0 : 255; // a see-through alpha plane
            } else if (format == AV_PIX_FMT_RGB24) {
                uint8_t* p = frame->data[0] + y * frame->linesize[0] + x * 3;
                p[0] = c.r;
                p[1] = c.g;
                p[2] = c.b;
            } else { // planar 4:2:0 YUV, BT.601 limited range
                // Coefficients are scaled by 256, and 128 rounds the shift. Frame 0's (200, 30,
                // 40) sums to 18198, shifts to 71 and gives a luma of 87.
                const int yy = ((66 * c.r + 129 * c.g + 25 * c.b + 128) >> 8) + 16;
                frame->data[0][y * frame->linesize[0] + x] = static_cast<uint8_t>(yy);
                // One chroma sample serves a 2x2 block and comes from its top-left pixel. If half
                // the width is odd, as with 66, column 33 therefore takes its chroma from the mark
                // in column 32.
                if ((x & 1) == 0 && (y & 1) == 0) {
                    const int u = ((-38 * c.r - 74 * c.g + 112 * c.b + 128) >> 8) + 128;
                    const int v = ((112 * c.r - 94 * c.g - 18 * c.b + 128) >> 8) + 128;
                    frame->data[1][(y / 2) * frame->linesize[1] + x / 2] = static_cast<uint8_t>(u);
                    frame->data[2][(y / 2) * frame->linesize[2] + x / 2] = static_cast<uint8_t>(v);
                }
            }
        }
    }
}

// Sample n of the tone, the same on every channel: a square wave of 480 Hz
// at 48 kHz (100 samples a period).
inline int16_t Tone(int64_t n, int amplitude) {
    // The period is fixed in samples, not in time: 0 to 49 are high, 50 to 99 low. At 44100 Hz the
    // tone is 441 Hz.
    return static_cast<int16_t>((n / 50) % 2 == 0 ? amplitude : -amplitude);
}

// The first argument is the clip-wide index of the frame's first sample, so the wave runs on
// unbroken from one frame to the next.
inline void FillSound(AVFrame* frame, int64_t first, int amplitude) {
    const int channels = frame->ch_layout.nb_channels;
    const auto format = static_cast<AVSampleFormat>(frame->format);
    for (int i = 0; i < frame->nb_samples; ++i) {
        const int16_t s = Tone(first + i, amplitude);
        for (int c = 0; c < channels; ++c) {
            switch (format) {
            case AV_SAMPLE_FMT_S16:
                reinterpret_cast<int16_t*>(frame->data[0])[i * channels + c] = s;
                break;
            case AV_SAMPLE_FMT_FLTP:
                // Planar formats keep one plane per channel, reached through extended_data because
                // data holds a limited number of pointers. Interleaved formats use data[0] alone.
                reinterpret_cast<float*>(frame->extended_data[c])[i] = static_cast<float>(s) / 32768.0f;
                break;
            case AV_SAMPLE_FMT_S16P:
                reinterpret_cast<int16_t*>(frame->extended_data[c])[i] = s;
                break;
            case AV_SAMPLE_FMT_FLT:
                reinterpret_cast<float*>(frame->data[0])[i * channels + c] = static_cast<float>(s) / 32768.0f;
                break;
            default:
                break;
            }
        }
    }
}

} // namespace detail

// The clip's bytes; empty when an encoder or the container is missing.
inline std::vector<uint8_t> EncodeClip(const ClipOptions& o) {
    detail::MemoryOut out;
    AVFormatContext* format = nullptr;
    if (avformat_alloc_output_context2(&format, nullptr, o.container.c_str(), nullptr) < 0) return {};
    const int kBlock = 65536;
    auto* block = static_cast<uint8_t*>(av_malloc(kBlock));
    // The context is write-only, with a seek callback so that a muxer can go back and fill in
    // sizes.
    format->pb = avio_alloc_context(block, kBlock, 1, &out, nullptr, &detail::WriteOut, &detail::SeekOut);
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    bool ok = format->pb != nullptr;

    AVCodecContext* video = nullptr;
    AVCodecContext* audio = nullptr;
    AVStream* videoStream = nullptr;
    AVStream* audioStream = nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* picture = av_frame_alloc();
    AVFrame* sound = av_frame_alloc();

    const AVCodec* videoCodec = avcodec_find_encoder_by_name(o.videoCodec.c_str());
    ok = ok && videoCodec != nullptr;
    if (ok) {
        video = avcodec_alloc_context3(videoCodec);
        video->width = o.width;
        video->height = o.height;
        video->pix_fmt = o.pixelFormat;
        // With a tick of one frame, the frame index serves directly as the timestamp.
        video->time_base = {1, o.fps};
        video->framerate = {o.fps, 1};
        video->gop_size = 1;
        video->thread_count = 1;
        // Some containers store codec setup data once in their header. The encoder must know this
        // before it is opened.
        if ((format->oformat->flags & AVFMT_GLOBALHEADER) != 0) video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        ok = avcodec_open2(video, videoCodec, nullptr) >= 0;
        videoStream = avformat_new_stream(format, nullptr);
        // Parameters are copied after opening, because opening can fill in the setup data the
        // container needs.
        ok = ok && videoStream != nullptr &&
             avcodec_parameters_from_context(videoStream->codecpar, video) >= 0;
        if (ok) {
            videoStream->time_base = video->time_base;
            videoStream->avg_frame_rate = video->framerate;
        }
    }
    if (ok && !o.audioCodec.empty()) {
        const AVCodec* audioCodec = avcodec_find_encoder_by_name(o.audioCodec.c_str());
        ok = audioCodec != nullptr;
        if (ok) {
            audio = avcodec_alloc_context3(audioCodec);
            audio->sample_fmt = o.sampleFormat;
            audio->sample_rate = o.sampleRate;
            av_channel_layout_default(&audio->ch_layout, o.channels);
            // One tick per sample, so samplesDone can be used as the timestamp.
            audio->time_base = {1, o.sampleRate};
            audio->bit_rate = 128000;
            audio->thread_count = 1;
            if ((format->oformat->flags & AVFMT_GLOBALHEADER) != 0)
                audio->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
            ok = avcodec_open2(audio, audioCodec, nullptr) >= 0;
            audioStream = avformat_new_stream(format, nullptr);
            ok = ok && audioStream != nullptr &&
                 avcodec_parameters_from_context(audioStream->codecpar, audio) >= 0;
            if (ok) audioStream->time_base = audio->time_base;
        }
    }
    // Both streams must exist by now, since the header describes them.
    ok = ok && avformat_write_header(format, nullptr) >= 0;

    if (ok) {
        picture->format = o.pixelFormat;
        picture->width = o.width;
        picture->height = o.height;
        ok = av_frame_get_buffer(picture, 0) >= 0;
    }
    int samplesPerFrame = 0;
    if (ok && audio != nullptr) {
        // An encoder's own frame size takes precedence over the option. PCM reports 0, so the
        // default at 48 kHz is 4800 samples.
        samplesPerFrame = audio->frame_size > 0     ? audio->frame_size
                          : o.audioFrameSamples > 0 ? o.audioFrameSamples
                                                    : o.sampleRate / 10;
        sound->format = o.sampleFormat;
        sound->sample_rate = o.sampleRate;
        sound->nb_samples = samplesPerFrame;
        av_channel_layout_copy(&sound->ch_layout, &audio->ch_layout);
        ok = av_frame_get_buffer(sound, 0) >= 0;
    }
    // Pictures and sound are written in time order, so the container
    // interleaves them as a real clip does.
    const int64_t totalSamples = static_cast<int64_t>(o.frames) * o.sampleRate / o.fps;
    int64_t samplesDone = 0;
    for (int i = 0; ok && i < o.frames; ++i) {
        // The encoder may still hold a reference to the previous picture's buffer; this gives the
        // frame its own copy before it is redrawn.
        ok = av_frame_make_writable(picture) >= 0;
        detail::FillPicture(picture, i);
        picture->pts = i;
        ok = ok && avcodec_send_frame(video, picture) >= 0 &&
             detail::Drain(format, video, videoStream, packet);
        // Sound catches up to the end of the picture just written. At 10 fps and 48 kHz the first
        // limit is 4800; frames of 1024 samples overshoot it to 5120.
        const int64_t until = static_cast<int64_t>(i + 1) * o.sampleRate / o.fps;
        while (ok && audio != nullptr && samplesDone < until && samplesDone < totalSamples) {
            ok = av_frame_make_writable(sound) >= 0;
            // Only the tail is shorter than samplesPerFrame, so the buffer allocated above is
            // large enough.
            sound->nb_samples =
                static_cast<int>(std::min<int64_t>(samplesPerFrame, totalSamples - samplesDone));
            // An encoder tied to full frames gets no short tail: with 1024 samples a frame, 48000
            // samples of sound end at 47104. The break leaves only the inner loop, so remaining
            // pictures are still written.
            if (audio->frame_size > 0 && sound->nb_samples < audio->frame_size &&
                (audio->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) == 0)
                break;
            detail::FillSound(sound, samplesDone, o.amplitude);
            sound->pts = samplesDone;
            samplesDone += sound->nb_samples;
            ok = ok && avcodec_send_frame(audio, sound) >= 0 &&
                 detail::Drain(format, audio, audioStream, packet);
        }
    }
    if (ok) {
        // A null frame starts the flush, which releases packets the encoder held back. Both
        // encoders must be emptied before the trailer, after which no packet may be written.
        ok = avcodec_send_frame(video, nullptr) >= 0 && detail::Drain(format, video, videoStream, packet);
        if (ok && audio != nullptr)
            ok = avcodec_send_frame(audio, nullptr) >= 0 && detail::Drain(format, audio, audioStream, packet);
        ok = ok && av_write_trailer(format) >= 0;
    }
    // Failures after the format context is allocated also come through here, so the codec contexts
    // may still be null; the free functions accept that.
    av_frame_free(&picture);
    av_frame_free(&sound);
    av_packet_free(&packet);
    avcodec_free_context(&video);
    avcodec_free_context(&audio);
    if (format->pb != nullptr) {
        // Pushes bytes still in the I/O buffer into the vector. The buffer is then freed through
        // the context, as the library may have replaced the original block, and freeing the
        // context does not release it.
        avio_flush(format->pb);
        av_freep(&format->pb->buffer);
        avio_context_free(&format->pb);
    }
    avformat_free_context(format);
    // A failed clip may have left partial bytes, which are dropped so that callers can test for an
    // empty result.
    if (!ok) return {};
    return out.bytes;
}

} // namespace videoclips
