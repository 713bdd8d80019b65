// The FFmpeg entry points the media reader calls, bound at its first open
// rather than at program start: the five libraries pull in about a hundred
// more (codecs, network and font libraries), which a run that never plays a
// video should neither map nor relocate. Private to the video layer.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

// Every entry point as X(library, name), the libraries in the order they
// are loaded (each after those it needs).
#define FFMPEG_ENTRY_POINTS(X)                                                                               \
    X(avutil, av_channel_layout_compare)                                                                     \
    X(avutil, av_channel_layout_copy)                                                                        \
    X(avutil, av_channel_layout_default)                                                                     \
    X(avutil, av_channel_layout_uninit)                                                                      \
    X(avutil, av_frame_alloc)                                                                                \
    X(avutil, av_frame_free)                                                                                 \
    X(avutil, av_frame_move_ref)                                                                             \
    X(avutil, av_frame_unref)                                                                                \
    X(avutil, av_free)                                                                                       \
    X(avutil, av_freep)                                                                                      \
    X(avutil, av_log_set_level)                                                                              \
    X(avutil, av_malloc)                                                                                     \
    X(avutil, av_pix_fmt_desc_get)                                                                           \
    X(avutil, av_rescale)                                                                                    \
    X(avutil, av_rescale_q)                                                                                  \
    X(swresample, swr_alloc_set_opts2)                                                                       \
    X(swresample, swr_close)                                                                                 \
    X(swresample, swr_convert)                                                                               \
    X(swresample, swr_free)                                                                                  \
    X(swresample, swr_get_out_samples)                                                                       \
    X(swresample, swr_init)                                                                                  \
    X(swresample, swr_is_initialized)                                                                        \
    X(swscale, sws_freeContext)                                                                              \
    X(swscale, sws_getCachedContext)                                                                         \
    X(swscale, sws_scale)                                                                                    \
    X(avcodec, av_packet_alloc)                                                                              \
    X(avcodec, av_packet_free)                                                                               \
    X(avcodec, av_packet_unref)                                                                              \
    X(avcodec, avcodec_alloc_context3)                                                                       \
    X(avcodec, avcodec_find_decoder)                                                                         \
    X(avcodec, avcodec_flush_buffers)                                                                        \
    X(avcodec, avcodec_free_context)                                                                         \
    X(avcodec, avcodec_open2)                                                                                \
    X(avcodec, avcodec_parameters_to_context)                                                                \
    X(avcodec, avcodec_receive_frame)                                                                        \
    X(avcodec, avcodec_send_packet)                                                                          \
    X(avformat, av_read_frame)                                                                               \
    X(avformat, av_seek_frame)                                                                               \
    X(avformat, avformat_alloc_context)                                                                      \
    X(avformat, avformat_close_input)                                                                        \
    X(avformat, avformat_find_stream_info)                                                                   \
    X(avformat, avformat_open_input)                                                                         \
    X(avformat, avio_alloc_context)                                                                          \
    X(avformat, avio_context_free)

// The entry points, each with the type its header gives it.
struct FfmpegLibraries {
#define FFMPEG_ENTRY_POINTER(library, name) decltype(&::name) name;
    FFMPEG_ENTRY_POINTS(FFMPEG_ENTRY_POINTER)
#undef FFMPEG_ENTRY_POINTER
};

// The bound entry points, loaded by the first call from any thread (the
// libraries stay loaded for the rest of the run); null when a library or an
// entry point cannot be found, which every later call reports too.
const FfmpegLibraries* LoadFfmpegLibraries();
