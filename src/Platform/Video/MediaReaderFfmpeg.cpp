// The media reader over FFmpeg's libraries: a demuxer over our own byte
// source (a descriptor read with pread, or a copy in memory), the decoders
// of the first video and audio streams, the picture converter and the
// audio resampler.
//
// A read is a pull: frames the decoders already hold are handed out first;
// when neither holds one, the next packet of an open stream is sent to its
// decoder; at the end of the input (or a read failure, which ends the input
// the same way) the decoders are flushed, and once both are drained the read
// reports the end of stream. The conversion of a picture to RGBA happens
// only for the picture kept (WriteKeptVideo), so pictures passed over are
// never converted. The audio path resamples into one output block that grows
// to the largest frame and is then reused.
#include "Platform/Video/MediaReader.h"

#include "Platform/Video/FfmpegLibraries.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

namespace {

// The libraries' entry points, bound before the first reader is made.
const FfmpegLibraries& Ff() {
    return *LoadFfmpegLibraries();
}

constexpr AVRational kHundredNanoseconds = {1, 10000000};
// The largest frame side accepted: a picture of 8192 x 8192 RGBA pixels is
// 256 MB, the most a frame buffer is given.
constexpr int kMaxFrameSide = 8192;
// The rates the audio library's play queues take.
constexpr int kMinAudioRate = 8000;
constexpr int kMaxAudioRate = 48000;
constexpr int kIoBlock = 32768;
// The duration of a picture when neither it nor its stream says (a thirtieth
// of a second), so that every picture can be shown.
constexpr int64_t kDefaultFrameDuration = 333333;

// The bytes the demuxer reads: a descriptor (pread from our own position) or
// a copy in memory.
struct ByteSource {
    int fd = -1;
    std::vector<uint8_t> memory;
    int64_t size = 0;
    int64_t position = 0;

    ~ByteSource() {
        if (fd >= 0) close(fd);
    }
};

int ReadBytes(void* opaque, uint8_t* out, int count) {
    auto* source = static_cast<ByteSource*>(opaque);
    if (count <= 0 || source->position >= source->size) return AVERROR_EOF;
    const int64_t left = source->size - source->position;
    const int want = static_cast<int>(std::min<int64_t>(count, left));
    if (source->fd < 0) {
        std::memcpy(out, source->memory.data() + source->position, static_cast<size_t>(want));
        source->position += want;
        return want;
    }
    const ssize_t got = pread(source->fd, out, static_cast<size_t>(want), source->position);
    if (got <= 0) return got == 0 ? AVERROR_EOF : AVERROR(EIO);
    source->position += got;
    return static_cast<int>(got);
}

int64_t SeekBytes(void* opaque, int64_t offset, int whence) {
    auto* source = static_cast<ByteSource*>(opaque);
    int64_t target;
    switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE:
        return source->size;
    case SEEK_SET:
        target = offset;
        break;
    case SEEK_CUR:
        target = source->position + offset;
        break;
    case SEEK_END:
        target = source->size + offset;
        break;
    default:
        return AVERROR(EINVAL);
    }
    if (target < 0) return AVERROR(EINVAL);
    source->position = target;
    return target;
}

// Containers that name other files (playlists, concatenation lists) may not
// open them: the reader reads its own bytes only.
int RefuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
    return AVERROR(EPERM);
}

void QuietLibraries() {
    static const bool done = [] {
        Ff().av_log_set_level(AV_LOG_QUIET);
        return true;
    }();
    (void)done;
}

int64_t ToHundredNanoseconds(int64_t value, AVRational base) {
    if (value == AV_NOPTS_VALUE) return 0;
    return Ff().av_rescale_q(value, base, kHundredNanoseconds);
}

struct Decoder {
    AVCodecContext* context = nullptr;
    int stream = -1;
    bool pending = false; // may hold frames to receive
    bool ended = true;    // no stream, or drained after the end of input
    int64_t nextTime = 0; // the end of the last frame, for frames without a time

    ~Decoder() { Ff().avcodec_free_context(&context); }
};

class FfmpegMediaReader final : public MediaReader {
public:
    ~FfmpegMediaReader() override {
        Ff().av_frame_free(&incoming_);
        Ff().av_frame_free(&kept_);
        Ff().av_frame_free(&audioFrame_);
        Ff().av_packet_free(&packet_);
        Ff().sws_freeContext(scaler_);
        Ff().swr_free(&resampler_);
        Ff().av_channel_layout_uninit(&inLayout_);
        Ff().avformat_close_input(&format_);
        if (io_ != nullptr) Ff().av_freep(&io_->buffer);
        Ff().avio_context_free(&io_);
    }

    // The input and stream steps; kMediaOk or the failure with its step.
    int32_t Open(std::unique_ptr<ByteSource> source, MediaOpenFailure* failure) {
        source_ = std::move(source);
        QuietLibraries();
        *failure = MediaOpenFailure::kInput;
        auto* block = static_cast<uint8_t*>(Ff().av_malloc(kIoBlock));
        if (block == nullptr) return AVERROR(ENOMEM);
        io_ = Ff().avio_alloc_context(block, kIoBlock, 0, source_.get(), &ReadBytes, nullptr, &SeekBytes);
        if (io_ == nullptr) {
            Ff().av_free(block);
            return AVERROR(ENOMEM);
        }
        format_ = Ff().avformat_alloc_context();
        packet_ = Ff().av_packet_alloc();
        incoming_ = Ff().av_frame_alloc();
        kept_ = Ff().av_frame_alloc();
        audioFrame_ = Ff().av_frame_alloc();
        if (format_ == nullptr || packet_ == nullptr || incoming_ == nullptr || kept_ == nullptr ||
            audioFrame_ == nullptr)
            return AVERROR(ENOMEM);
        format_->pb = io_;
        format_->flags |= AVFMT_FLAG_CUSTOM_IO;
        format_->io_open = &RefuseNestedOpen;
        *failure = MediaOpenFailure::kOpen;
        int status = Ff().avformat_open_input(&format_, "", nullptr, nullptr);
        if (status < 0) return status; // the context is freed by the failed open
        *failure = MediaOpenFailure::kStreams;
        status = Ff().avformat_find_stream_info(format_, nullptr);
        if (status < 0) return status;
        *failure = MediaOpenFailure::kNone;
        return kMediaOk;
    }

    int32_t OpenVideoOutput(int32_t* width, int32_t* height) override {
        const int stream = FirstStream(AVMEDIA_TYPE_VIDEO);
        if (stream < 0) return kMediaNoStream;
        const AVCodecParameters* parameters = format_->streams[stream]->codecpar;
        if (parameters->width <= 0 || parameters->height <= 0 || parameters->width > kMaxFrameSide ||
            parameters->height > kMaxFrameSide)
            return AVERROR_INVALIDDATA;
        const int32_t status = OpenDecoder(video_, stream);
        if (status < 0) return status;
        frameWidth_ = *width = parameters->width;
        frameHeight_ = *height = parameters->height;
        frameDuration_ = FrameDuration(format_->streams[stream]);
        return kMediaOk;
    }

    int32_t OpenAudioOutput() override {
        const int stream = FirstStream(AVMEDIA_TYPE_AUDIO);
        if (stream < 0) return kMediaNoStream;
        return OpenDecoder(audio_, stream);
    }

    int32_t GetAudioFormat(MediaAudioFormat* format) override {
        if (audio_.context == nullptr) return kMediaNoStream;
        const AVCodecContext* context = audio_.context;
        if (context->sample_rate <= 0 || context->ch_layout.nb_channels <= 0) return AVERROR_INVALIDDATA;
        outChannels_ = context->ch_layout.nb_channels == 1 ? 1 : 2;
        outRate_ = std::clamp(context->sample_rate, kMinAudioRate, kMaxAudioRate);
        audioReady_ = true;
        format->channels = outChannels_;
        format->sampleRate = outRate_;
        format->bitsPerSample = 16;
        return kMediaOk;
    }

    int64_t Duration() const override {
        if (format_->duration == AV_NOPTS_VALUE || format_->duration <= 0) return 0;
        return ToHundredNanoseconds(format_->duration, AV_TIME_BASE_Q);
    }

    bool CanSeek() const override { return (io_->seekable & AVIO_SEEKABLE_NORMAL) != 0; }

    int32_t GetNativeType(int32_t stream, int32_t type, MediaMajorType* major) override {
        if (stream < 0 || static_cast<unsigned>(stream) >= format_->nb_streams) return kMediaInvalidStream;
        if (type != 0) return kMediaNoMoreTypes;
        switch (format_->streams[stream]->codecpar->codec_type) {
        case AVMEDIA_TYPE_VIDEO:
            *major = MediaMajorType::kVideo;
            break;
        case AVMEDIA_TYPE_AUDIO:
            *major = MediaMajorType::kAudio;
            break;
        default:
            *major = MediaMajorType::kOther;
            break;
        }
        return kMediaOk;
    }

    int32_t ReadSample(MediaSample* sample) override {
        *sample = MediaSample{};
        for (;;) {
            if (video_.pending) {
                const int status = Receive(video_, incoming_);
                if (status == 0) return VideoSample(sample);
                if (status < 0) return status;
            }
            if (audio_.pending) {
                const int status = Receive(audio_, audioFrame_);
                if (status == 0) {
                    if (AudioSample(sample)) return kMediaOk;
                    continue;
                }
                if (status < 0) return status;
            }
            if (video_.ended && audio_.ended) {
                sample->stream = video_.stream;
                sample->flags = kMediaEndOfStream;
                return kMediaOk;
            }
            if (inputEnded_) {
                // Neither decoder holds frames and the input is over: flush
                // what has not been flushed yet.
                Flush(video_);
                Flush(audio_);
                continue;
            }
            const int status = Ff().av_read_frame(format_, packet_);
            if (status < 0) {
                // The end of the input, or damage the demuxer cannot read
                // past: either way the streams end here.
                inputEnded_ = true;
                continue;
            }
            Decoder* decoder = packet_->stream_index == video_.stream   ? &video_
                               : packet_->stream_index == audio_.stream ? &audio_
                                                                        : nullptr;
            // A damaged packet is passed over; the decoder goes on with the next.
            if (decoder != nullptr && !decoder->ended &&
                Ff().avcodec_send_packet(decoder->context, packet_) >= 0)
                decoder->pending = true;
            Ff().av_packet_unref(packet_);
        }
    }

    void GetFrameSize(int32_t* width, int32_t* height) const override {
        *width = frameWidth_;
        *height = frameHeight_;
    }

    void KeepVideoSample() override {
        Ff().av_frame_unref(kept_);
        Ff().av_frame_move_ref(kept_, incoming_);
    }

    bool HasKeptVideo() const override { return kept_->data[0] != nullptr; }

    bool WriteKeptVideo(uint8_t* rgba, int32_t width, int32_t height) override {
        if (!HasKeptVideo() || width <= 0 || height <= 0 || kept_->width <= 0 || kept_->height <= 0)
            return false;
        const auto source = static_cast<AVPixelFormat>(kept_->format);
        scaler_ = Ff().sws_getCachedContext(scaler_, kept_->width, kept_->height, source, width, height,
                                            AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (scaler_ == nullptr) return false;
        uint8_t* planes[4] = {rgba, nullptr, nullptr, nullptr};
        int strides[4] = {width * 4, 0, 0, 0};
        if (Ff().sws_scale(scaler_, kept_->data, kept_->linesize, 0, kept_->height, planes, strides) !=
            height)
            return false;
        // A picture with an alpha channel of its own still shows opaque.
        const AVPixFmtDescriptor* descriptor = Ff().av_pix_fmt_desc_get(source);
        if (descriptor != nullptr && (descriptor->flags & AV_PIX_FMT_FLAG_ALPHA) != 0) {
            const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
            for (size_t i = 0; i < count; ++i)
                rgba[i * 4 + 3] = 255;
        }
        return true;
    }

    void ReleaseKeptVideo() override { Ff().av_frame_unref(kept_); }

    int32_t SetPosition(int64_t time) override {
        int64_t target = Ff().av_rescale_q(time, kHundredNanoseconds, AV_TIME_BASE_Q);
        if (format_->start_time != AV_NOPTS_VALUE) target += format_->start_time;
        const int status = Ff().av_seek_frame(format_, -1, target, AVSEEK_FLAG_BACKWARD);
        if (status < 0) return status;
        inputEnded_ = false;
        Restart(video_);
        Restart(audio_);
        Ff().av_frame_unref(incoming_);
        if (resampler_ != nullptr) Ff().swr_close(resampler_);
        return kMediaOk;
    }

private:
    int FirstStream(AVMediaType type) const {
        for (unsigned i = 0; i < format_->nb_streams; ++i)
            if (format_->streams[i]->codecpar->codec_type == type) return static_cast<int>(i);
        return -1;
    }

    int32_t OpenDecoder(Decoder& decoder, int stream) {
        const AVCodecParameters* parameters = format_->streams[stream]->codecpar;
        const AVCodec* codec = Ff().avcodec_find_decoder(parameters->codec_id);
        if (codec == nullptr) return AVERROR_DECODER_NOT_FOUND;
        decoder.context = Ff().avcodec_alloc_context3(codec);
        if (decoder.context == nullptr) return AVERROR(ENOMEM);
        int status = Ff().avcodec_parameters_to_context(decoder.context, parameters);
        if (status < 0) return status;
        // Decoding stays on the calling thread.
        decoder.context->thread_count = 1;
        decoder.context->pkt_timebase = format_->streams[stream]->time_base;
        status = Ff().avcodec_open2(decoder.context, codec, nullptr);
        if (status < 0) return status;
        decoder.stream = stream;
        decoder.ended = false;
        return kMediaOk;
    }

    // A frame's time: its own, else the end of the frame before it.
    int64_t FrameTime(Decoder& decoder, const AVFrame* frame) const {
        const AVStream* stream = format_->streams[decoder.stream];
        const int64_t pts = frame->best_effort_timestamp;
        if (pts == AV_NOPTS_VALUE) return decoder.nextTime;
        int64_t time = ToHundredNanoseconds(pts, stream->time_base);
        if (format_->start_time != AV_NOPTS_VALUE)
            time -= ToHundredNanoseconds(format_->start_time, AV_TIME_BASE_Q);
        return std::max<int64_t>(time, 0);
    }

    static int64_t FrameDuration(const AVStream* stream) {
        AVRational rate = stream->avg_frame_rate;
        if (rate.num <= 0 || rate.den <= 0) rate = stream->r_frame_rate;
        if (rate.num <= 0 || rate.den <= 0) return 0;
        return Ff().av_rescale_q(1, av_inv_q(rate), kHundredNanoseconds);
    }

    // 0 with a frame, 1 when the decoder holds none now, or a failure.
    static int Receive(Decoder& decoder, AVFrame* frame) {
        const int status = Ff().avcodec_receive_frame(decoder.context, frame);
        if (status == 0) return 0;
        decoder.pending = false;
        if (status == AVERROR_EOF) {
            decoder.ended = true;
            return 1;
        }
        // Damage inside a frame ends only that frame.
        return status == AVERROR(EAGAIN) || status == AVERROR_INVALIDDATA ? 1 : status;
    }

    static void Flush(Decoder& decoder) {
        if (decoder.ended || decoder.pending) return;
        if (Ff().avcodec_send_packet(decoder.context, nullptr) < 0) {
            decoder.ended = true;
            return;
        }
        decoder.pending = true;
    }

    static void Restart(Decoder& decoder) {
        if (decoder.context == nullptr) return;
        Ff().avcodec_flush_buffers(decoder.context);
        decoder.pending = false;
        decoder.ended = false;
    }

    int32_t VideoSample(MediaSample* sample) {
        sample->stream = video_.stream;
        sample->present = true;
        sample->time = FrameTime(video_, incoming_);
        int64_t duration =
            ToHundredNanoseconds(incoming_->pkt_duration, format_->streams[video_.stream]->time_base);
        if (duration <= 0) duration = frameDuration_ > 0 ? frameDuration_ : kDefaultFrameDuration;
        sample->duration = duration;
        video_.nextTime = sample->time + duration;
        if (incoming_->width != frameWidth_ || incoming_->height != frameHeight_) {
            if (incoming_->width > 0 && incoming_->height > 0 && incoming_->width <= kMaxFrameSide &&
                incoming_->height <= kMaxFrameSide) {
                frameWidth_ = incoming_->width;
                frameHeight_ = incoming_->height;
                sample->flags |= kMediaCurrentTypeChanged;
            } else {
                // A picture of a size the reader refuses is not handed out.
                Ff().av_frame_unref(incoming_);
                sample->present = false;
            }
        }
        return kMediaOk;
    }

    // Converts the decoded audio frame; false when it gives no sound.
    bool AudioSample(MediaSample* sample) {
        const AVFrame* frame = audioFrame_;
        const bool converted = audioReady_ && Resample(frame);
        const int64_t time = FrameTime(audio_, frame);
        const int64_t duration =
            frame->sample_rate > 0 ? Ff().av_rescale(frame->nb_samples, 10000000, frame->sample_rate) : 0;
        audio_.nextTime = time + duration;
        Ff().av_frame_unref(audioFrame_);
        if (!converted || audioBytes_ == 0) return false;
        sample->stream = audio_.stream;
        sample->present = true;
        sample->time = time;
        sample->duration = duration;
        sample->audio = audioOut_.data();
        sample->audioBytes = audioBytes_;
        return true;
    }

    // The resampler follows the frame's own format, rate and layout (a
    // decoder may change them mid-stream); the output stays the one set up.
    bool Resample(const AVFrame* frame) {
        audioBytes_ = 0;
        if (frame->nb_samples <= 0 || frame->sample_rate <= 0 || frame->ch_layout.nb_channels <= 0)
            return false;
        AVChannelLayout in{};
        if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
            Ff().av_channel_layout_default(&in, frame->ch_layout.nb_channels);
        else if (Ff().av_channel_layout_copy(&in, &frame->ch_layout) < 0)
            return false;
        const bool same = resampler_ != nullptr && Ff().swr_is_initialized(resampler_) &&
                          frame->format == inFormat_ && frame->sample_rate == inRate_ &&
                          Ff().av_channel_layout_compare(&in, &inLayout_) == 0;
        if (!same) {
            AVChannelLayout out{};
            Ff().av_channel_layout_default(&out, outChannels_);
            Ff().swr_free(&resampler_);
            const int status = Ff().swr_alloc_set_opts2(&resampler_, &out, AV_SAMPLE_FMT_S16, outRate_, &in,
                                                        static_cast<AVSampleFormat>(frame->format),
                                                        frame->sample_rate, 0, nullptr);
            Ff().av_channel_layout_uninit(&out);
            if (status < 0 || Ff().swr_init(resampler_) < 0) {
                Ff().swr_free(&resampler_);
                Ff().av_channel_layout_uninit(&in);
                return false;
            }
            inFormat_ = frame->format;
            inRate_ = frame->sample_rate;
            Ff().av_channel_layout_uninit(&inLayout_);
            Ff().av_channel_layout_copy(&inLayout_, &in);
        }
        Ff().av_channel_layout_uninit(&in);
        const int capacity = Ff().swr_get_out_samples(resampler_, frame->nb_samples);
        if (capacity <= 0) return false;
        const size_t bytes = static_cast<size_t>(capacity) * static_cast<size_t>(outChannels_) * 2;
        if (audioOut_.size() < bytes) audioOut_.resize(bytes);
        uint8_t* out[1] = {audioOut_.data()};
        const int got = Ff().swr_convert(
            resampler_, out, capacity, const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
        if (got <= 0) return false;
        audioBytes_ = got * outChannels_ * 2;
        return true;
    }

    std::unique_ptr<ByteSource> source_;
    AVIOContext* io_ = nullptr;
    AVFormatContext* format_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* incoming_ = nullptr;
    AVFrame* kept_ = nullptr;
    AVFrame* audioFrame_ = nullptr;
    Decoder video_;
    Decoder audio_;
    bool inputEnded_ = false;
    int32_t frameWidth_ = 0;
    int32_t frameHeight_ = 0;
    int64_t frameDuration_ = 0;
    SwsContext* scaler_ = nullptr;
    SwrContext* resampler_ = nullptr;
    bool audioReady_ = false;
    int outChannels_ = 0;
    int outRate_ = 0;
    int inFormat_ = -1;
    int inRate_ = 0;
    AVChannelLayout inLayout_{};
    std::vector<uint8_t> audioOut_;
    int32_t audioBytes_ = 0;
};

std::unique_ptr<MediaReader> OpenSource(std::unique_ptr<ByteSource> source, MediaOpenFailure* failure,
                                        int32_t* status) {
    if (LoadFfmpegLibraries() == nullptr) {
        *failure = MediaOpenFailure::kOpen;
        *status = AVERROR(ENOSYS);
        return nullptr;
    }
    auto reader = std::make_unique<FfmpegMediaReader>();
    *status = reader->Open(std::move(source), failure);
    if (*status != kMediaOk) return nullptr;
    return reader;
}

} // namespace

std::unique_ptr<MediaReader> OpenMediaFile(int descriptor, MediaOpenFailure* failure, int32_t* status) {
    auto source = std::make_unique<ByteSource>();
    source->fd = descriptor;
    const off_t size = descriptor >= 0 ? lseek(descriptor, 0, SEEK_END) : -1;
    if (size < 0) {
        *failure = MediaOpenFailure::kInput;
        *status = AVERROR(EBADF);
        return nullptr;
    }
    source->size = size;
    return OpenSource(std::move(source), failure, status);
}

std::unique_ptr<MediaReader> OpenMediaMemory(const uint8_t* data, size_t size, MediaOpenFailure* failure,
                                             int32_t* status) {
    auto source = std::make_unique<ByteSource>();
    source->memory.assign(data, data + size);
    source->size = static_cast<int64_t>(size);
    return OpenSource(std::move(source), failure, status);
}
