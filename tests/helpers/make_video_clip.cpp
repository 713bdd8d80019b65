// Writes a test clip (VideoClips.h) to a file, for the whole-runner tests:
//   make_video_clip OUT [key=value ...]
// keys: width, height, fps, frames, container, video (codec), pixels
// (pixel format name), audio (codec, "none" for no sound), samples (sample
// format name), rate, channels. Exit code 1 when the clip cannot be made.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "VideoClips.h"

extern "C" {
#include <libavutil/pixdesc.h>
#include <libavutil/samplefmt.h>
}

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_video_clip OUT [key=value ...]\n");
        return 1;
    }
    videoclips::ClipOptions options;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        const size_t eq = arg.find('=');
        if (eq == std::string::npos) {
            std::fprintf(stderr, "not key=value: %s\n", argv[i]);
            return 1;
        }
        const std::string key = arg.substr(0, eq);
        const std::string value = arg.substr(eq + 1);
        const int number = std::atoi(value.c_str());
        if (key == "width")
            options.width = number;
        else if (key == "height")
            options.height = number;
        else if (key == "fps")
            options.fps = number;
        else if (key == "frames")
            options.frames = number;
        else if (key == "container")
            options.container = value;
        else if (key == "video")
            options.videoCodec = value;
        else if (key == "pixels")
            options.pixelFormat = av_get_pix_fmt(value.c_str());
        else if (key == "audio")
            options.audioCodec = value == "none" ? "" : value;
        else if (key == "samples")
            options.sampleFormat = av_get_sample_fmt(value.c_str());
        else if (key == "rate")
            options.sampleRate = number;
        else if (key == "channels")
            options.channels = number;
        else {
            std::fprintf(stderr, "unknown key: %s\n", key.c_str());
            return 1;
        }
    }
    const std::vector<uint8_t> clip = videoclips::EncodeClip(options);
    if (clip.empty()) {
        std::fprintf(stderr, "the clip could not be encoded\n");
        return 1;
    }
    FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr || std::fwrite(clip.data(), 1, clip.size(), out) != clip.size() ||
        std::fclose(out) != 0) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
