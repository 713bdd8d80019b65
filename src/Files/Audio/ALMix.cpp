// Device mixing: one output block per call. MixSources converts each audible
// source's samples to float with pitch-driven linear interpolation (14-bit
// fixed-point position), mixes them into their bus with gains that ramp from
// the previous block's values, runs the bus graph and writes the device
// format. AdvanceSources then moves every playing source by the block
// length (loops, queued buffers, end of data). Rendering never moves a
// source; advancing never reads samples.
//
// Lock order: bus manager, then context. No allocation happens per block
// except when a bus buffer must grow; the per-sample loops touch only the
// conversion scratch and the bus buffers.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "Files/Audio/VVAL_Internal.h"

namespace {

constexpr uint32_t kFracBits = 14;
constexpr uint32_t kFracOne = 1u << kFracBits;
constexpr uint32_t kFracMask = kFracOne - 1;

std::atomic<int64_t> g_lastMixTime{0};
std::atomic<int64_t> g_expectedBlockEnd{0};
double g_catchUpRemainder = 0.0;

int32_t StepOf(const ALSource& s, const ALBuffer& b, const ALCdevice& device) {
    return static_cast<int32_t>(std::trunc(s.pitchFactor * s.pitch * static_cast<float>(b.frequency) /
                                           static_cast<float>(device.frequency) * 16384.0f));
}

// Frames converted per inner chunk. Positions inside one run of the fast
// path are 32-bit fixed-point offsets from its first frame; the run is cut
// short where they would overflow.
constexpr uint32_t kChunk = 64;

// Sample decoders: the raw sample type, its float value, and At (a sample
// by index in a block).
struct Decode8 {
    using Raw = uint8_t;
    static float ToFloat(Raw v) { return (static_cast<float>(v) - 128.0f) * 0.0078125f; }
    static float At(const uint8_t* data, size_t index) { return ToFloat(data[index]); }
};
struct Decode16 {
    using Raw = int16_t;
    static float ToFloat(Raw v) { return static_cast<float>(v) * 0.000030517578f; }
    static float At(const uint8_t* data, size_t index) {
        Raw v;
        std::memcpy(&v, data + index * sizeof(Raw), sizeof(Raw));
        return ToFloat(v);
    }
};
struct DecodeFloat {
    using Raw = float;
    static float ToFloat(Raw v) { return v; }
    static float At(const uint8_t* data, size_t index) {
        Raw v;
        std::memcpy(&v, data + index * sizeof(Raw), sizeof(Raw));
        return v;
    }
};

struct FrameRef {
    const ALBuffer* buffer;
    uint32_t frame;
};

// The frame interpolated against cur: the next one, the loop start when the
// next one reaches the loop end, the successor's frame past the end, or cur
// itself when there is nothing after it.
FrameRef PartnerOf(const ALBuffer* b, uint32_t cur, bool looping) {
    const uint32_t next = cur + 1;
    if (looping && next >= b->loopEnd && cur < b->loopEnd) {
        return {b, next - b->loopEnd + b->loopStart};
    }
    if (next >= b->frameCount) {
        const ALBuffer* succ = b->queueNext;
        if (succ != nullptr && next - b->frameCount < succ->frameCount) {
            return {succ, next - b->frameCount};
        }
        return {b, cur};
    }
    return {b, next};
}

// Converts up to n frames from the source's position; returns the frames
// produced (fewer when the data ends). The common case, cur and its partner
// inside one buffer away from the loop end, runs a tight loop.
template <int C, typename D>
int32_t Convert(float* out, int32_t n, const ALBuffer* b, const ALSource& s, const ALCdevice& device) {
    const uint32_t step = static_cast<uint32_t>(std::max(0, StepOf(s, *b, device)));
    const bool looping = s.looping != 0;
    uint32_t cur = s.playPosition;
    uint32_t f = s.fraction;
    if (cur >= b->frameCount) {
        return 0;
    }
    FrameRef partner = PartnerOf(b, cur, looping);
    int32_t i = 0;
    while (i < n) {
        // Frames whose cur and cur + 1 both lie below the limit.
        const uint32_t limit = (looping && cur < b->loopEnd) ? b->loopEnd : b->frameCount;
        if (cur + 1 < limit && step > 0 && step < 0x40000000u) {
            const uint64_t room = (static_cast<uint64_t>(limit - 1 - cur) << kFracBits) - f;
            const uint64_t fits = (0xFFFFFFFFull - f) / step;
            const uint64_t fast =
                std::min({static_cast<uint64_t>(n - i), (room + step - 1) / step, fits > 0 ? fits - 1 : 0});
            // In chunks: the frame offsets and fractions first (a loop the
            // compiler vectorises), then each frame with its partner (the
            // next frame, adjacent in memory) in one copy, then the
            // decoding and interpolation (vectorised again).
            using Raw = typename D::Raw;
            const uint8_t* data = b->data + static_cast<size_t>(cur) * C * sizeof(Raw);
            float* o = out + static_cast<size_t>(i) * C;
            uint32_t offset[kChunk];
            float u[kChunk];
            Raw pairs[kChunk][2 * C];
            uint64_t done = 0;
            while (done < fast) {
                const uint32_t m = static_cast<uint32_t>(std::min<uint64_t>(kChunk, fast - done));
                const uint32_t base = static_cast<uint32_t>(done * step) + f;
                for (uint32_t k = 0; k < m; ++k) {
                    const uint32_t p = base + k * step;
                    offset[k] = (p >> kFracBits) * (C * sizeof(Raw));
                    u[k] = static_cast<float>(static_cast<int32_t>(p & kFracMask)) * 0.000061035156f;
                }
                for (uint32_t k = 0; k < m; ++k) {
                    std::memcpy(pairs[k], data + offset[k], sizeof pairs[k]);
                }
                float* dst = o + done * C;
                for (uint32_t k = 0; k < m; ++k) {
                    for (int c = 0; c < C; ++c) {
                        dst[k * C + c] =
                            D::ToFloat(pairs[k][c]) * (1.0f - u[k]) + D::ToFloat(pairs[k][C + c]) * u[k];
                    }
                }
                done += m;
            }
            const uint64_t pos = (static_cast<uint64_t>(cur) << kFracBits) + f + fast * step;
            i += static_cast<int32_t>(fast);
            cur = static_cast<uint32_t>(pos >> kFracBits);
            f = static_cast<uint32_t>(pos & kFracMask);
            if (i >= n) {
                break;
            }
            if (cur >= b->frameCount) {
                // Stepped past the end in the fast loop: resolve like a slow
                // step from the last frame written.
                const uint32_t over = cur - b->frameCount;
                // (The data ending here leaves the last frame written
                // uncounted, as in the single step below.)
                if (looping && b->loopEnd <= b->frameCount && cur >= b->loopEnd) {
                    cur = b->loopStart + (cur - b->loopEnd);
                    if (cur >= b->frameCount) {
                        return i - 1;
                    }
                } else {
                    b = b->queueNext;
                    if (b == nullptr || over >= b->frameCount) {
                        return i - 1;
                    }
                    cur = over;
                }
            } else if (looping && cur >= b->loopEnd && limit == b->loopEnd) {
                cur = cur - b->loopEnd + b->loopStart;
            }
            partner = PartnerOf(b, cur, looping);
            continue;
        }
        // One frame at the edge: interpolate against the partner, then step.
        const float u = static_cast<float>(f) * 0.000061035156f;
        for (int c = 0; c < C; ++c) {
            const float a = D::At(b->data, static_cast<size_t>(cur) * C + c);
            const float bb = D::At(partner.buffer->data, static_cast<size_t>(partner.frame) * C + c);
            out[static_cast<size_t>(i) * C + c] = a * (1.0f - u) + bb * u;
        }
        ++i;
        const uint32_t t = f + step;
        f = t & kFracMask;
        const uint32_t old = cur;
        const uint32_t next = cur + (t >> kFracBits);
        if (looping && next >= b->loopEnd && old < b->loopEnd) {
            cur = next - b->loopEnd + b->loopStart;
        } else if (next >= b->frameCount) {
            const uint32_t count = b->frameCount;
            b = b->queueNext;
            if (b == nullptr) {
                return i - 1;
            }
            cur = next - count;
        } else {
            cur = next;
        }
        if (cur >= b->frameCount) {
            return i - 1;
        }
        partner = PartnerOf(b, cur, looping);
    }
    return n;
}

using Converter = int32_t (*)(float*, int32_t, const ALBuffer*, const ALSource&, const ALCdevice&);

Converter ConverterFor(int32_t channels, int32_t bytes) {
    if (channels == 1) {
        return bytes == 1   ? Convert<1, Decode8>
               : bytes == 2 ? Convert<1, Decode16>
               : bytes == 4 ? Convert<1, DecodeFloat>
                            : nullptr;
    }
    if (channels == 2) {
        return bytes == 1   ? Convert<2, Decode8>
               : bytes == 2 ? Convert<2, Decode16>
               : bytes == 4 ? Convert<2, DecodeFloat>
                            : nullptr;
    }
    return nullptr;
}

// Adds a gain times in to out for e frames, strided by the channel counts.
void AddConstant(float* out, int32_t b, const float* in, int32_t a, int32_t from, int32_t to, float gain) {
    if (a == 1 && b == 2) {
        for (int32_t i = from; i < to; ++i) {
            out[2 * i] += gain * in[i];
        }
        return;
    }
    for (int32_t i = from; i < to; ++i) {
        out[static_cast<size_t>(b) * i] += gain * in[static_cast<size_t>(a) * i];
    }
}

void AccumulateWithRamp(const ALCdevice& device, int32_t a, const float* in, int32_t b, float* out,
                        const SourceMixParams& previous, const SourceMixParams& now, int32_t rampLength,
                        int32_t e) {
    for (int32_t j = 0; j < a; ++j) {
        // Ramp each output channel, then add the rest at its constant gain;
        // a mono source on two channels adds both in one pass.
        float gains[kMaxSpeakers];
        int32_t dones[kMaxSpeakers];
        const float* x = in + j;
        for (int32_t k = 0; k < b && k < kMaxSpeakers; ++k) {
            const float g = SpeakerGain(device, a, b, j, k);
            const float start = g * previous.gains[k];
            const float end = g * now.gains[k];
            const float inc = rampLength > 0 ? (end - start) / static_cast<float>(rampLength) : 0.0f;
            float gain = start;
            int32_t done = 0;
            if (std::fabs(inc) > 1.1920929e-7f) {
                done = std::min(rampLength, e);
                float* o = out + k;
                for (int32_t i = 0; i < done; ++i) {
                    o[static_cast<size_t>(b) * i] +=
                        (start + static_cast<float>(i) * inc) * x[static_cast<size_t>(a) * i];
                }
                gain = rampLength <= e ? end : start + static_cast<float>(done) * inc;
            }
            gains[k] = std::fabs(gain) > 0.001f ? gain : 0.0f;
            dones[k] = done;
        }
        if (a == 1 && b == 2 && dones[0] == dones[1] && gains[0] != 0.0f && gains[1] != 0.0f) {
            const float g0 = gains[0];
            const float g1 = gains[1];
            for (int32_t i = dones[0]; i < e; ++i) {
                out[2 * i] += g0 * in[i];
                out[2 * i + 1] += g1 * in[i];
            }
            continue;
        }
        for (int32_t k = 0; k < b && k < kMaxSpeakers; ++k) {
            if (gains[k] != 0.0f) {
                AddConstant(out + k, b, x, a, dones[k], e, gains[k]);
            }
        }
    }
}

} // namespace

int64_t VVAL_LastMixTime() {
    return g_lastMixTime.load(std::memory_order_acquire);
}

void VVAL_SetLastMixTime(int64_t ns) {
    g_lastMixTime.store(ns, std::memory_order_release);
}

void ConvertFloatToS16(const float* in, int16_t* out, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const float v = std::min(32767.0f, std::max(-32768.0f, in[i] * 32768.0f));
        out[i] = static_cast<int16_t>(v);
    }
}

void MixSources(ALCdevice& device, void* out, int32_t frames, bool spatialise) {
    ALContext* context = ALContext_GetCurrent();
    AudioMixer* mixer = VVAL_GetMixer();
    if (context == nullptr || mixer == nullptr || mixer->mainBus == nullptr || frames <= 0) {
        return;
    }
    VVALGuard mixerGuard(mixer->lock);
    const int32_t outChannels = FormatChannels(device.format);
    const int32_t width = FormatBytesPerSample(device.format);
    {
        VVALGuard contextGuard(context->lock);
        for (ALSource* s : context->sources) {
            if (s->state != AL_INITIAL && s->state != AL_STOPPED) {
                BufferNewData(*context, *s);
            }
        }
        int32_t widest = 0;
        for (ALSource* s : context->playing) {
            if (s->current != nullptr && (s->listenerMask & device.listenerMask) != 0) {
                widest = std::max(widest, FormatChannels(s->current->format));
            }
        }
        mixer->PrepareBuffers(widest, outChannels, frames);
        float* scratch = mixer->mix.data;
        const int64_t lastMix = VVAL_LastMixTime();
        for (ALSource* s : context->playing) {
            if ((s->listenerMask & device.listenerMask) == 0) {
                continue;
            }
            AudioMixerBus* bus = s->bus != nullptr ? s->bus : mixer->mainBus;
            s->bus = bus;
            float* dest = bus->buffer.data;
            const ALBuffer* buffer = s->current;
            if (buffer == nullptr) {
                continue;
            }
            int32_t count = frames;
            s->framesMixed = 0;
            if (s->playPosition == 0 && lastMix > 0) {
                // The sound starts where its play request falls inside the
                // block, counted in device frames.
                const double late = static_cast<double>(static_cast<int64_t>(s->playStamp) - lastMix) / 1e9 *
                                    static_cast<double>(device.frequency);
                const int64_t offset = static_cast<int64_t>(std::trunc(late));
                if (offset > 0 && offset < frames) {
                    dest += offset * outChannels;
                    count = frames - static_cast<int32_t>(offset);
                    s->framesMixed = count;
                }
            }
            const bool first = s->firstMix != 0;
            if (first) {
                s->currentGain = s->targetGain;
                ComputeSourceMix(*s, *context, device, s->targetGain, s->previous, spatialise);
                s->firstMix = 0;
            }
            SourceMixParams now;
            ComputeSourceMix(*s, *context, device, s->targetGain, now, spatialise);
            const int32_t channels = FormatChannels(buffer->format);
            const int32_t bytes = FormatBytesPerSample(buffer->format);
            const Converter convert = ConverterFor(channels, bytes);
            if (convert == nullptr) {
                VVAL_Log(2, "no mixing function for %d source channels %d source bytes\n", channels, bytes);
                continue;
            }
            s->pitchFactor = now.pitchFactor;
            const int32_t produced = convert(scratch, count, buffer, *s, device);
            AccumulateWithRamp(device, channels, scratch, outChannels, dest, spatialise ? s->previous : now,
                               now, first ? 0 : count, std::min(count, produced));
            s->previous = now;
            s->currentGain = s->targetGain;
        }
    }
    mixer->mix.Resize(outChannels, frames);
    float* block = mixer->mix.data;
    mixer->ProcessBuses(block, outChannels, frames);
    const size_t samples = static_cast<size_t>(frames) * static_cast<size_t>(outChannels);
    if (width == 2) {
        ConvertFloatToS16(block, static_cast<int16_t*>(out), samples);
    } else if (width == 4) {
        std::memcpy(out, block, samples * sizeof(float));
    }
    const int64_t now = VVAL_NowNs();
    g_lastMixTime.store(now, std::memory_order_release);
    g_expectedBlockEnd.store(now + static_cast<int64_t>(frames) * 1000000000 /
                                       static_cast<int64_t>(device.frequency),
                             std::memory_order_release);
}

void AdvanceSources(ALCdevice& device, int32_t frames) {
    ALContext* context = ALContext_GetCurrent();
    if (context == nullptr) {
        return;
    }
    VVALGuard guard(context->lock);
    // Stopping a source changes the playing set, so walk a snapshot of the
    // list by index from the end.
    for (size_t n = context->playing.size(); n-- > 0;) {
        if (n >= context->playing.size()) {
            continue;
        }
        ALSource* s = context->playing[n];
        if (s->state == AL_STOPPING && s->currentGain == 0.0f) {
            context->StopSource(s);
            continue;
        }
        const ALBuffer* b = s->current;
        if (s->state != AL_PLAYING || b == nullptr) {
            continue;
        }
        const int64_t count = s->framesMixed > 0 ? s->framesMixed : frames;
        const int64_t step = std::max(0, StepOf(*s, *b, device));
        const uint64_t t = static_cast<uint64_t>(count * step) + s->fraction;
        const uint64_t advance = t >> kFracBits;
        uint64_t position = s->playPosition + advance;
        s->fraction = static_cast<uint32_t>(t & kFracMask);
        s->framesMixed = 0;
        for (;;) {
            if (s->looping != 0 && position >= b->loopEnd && position - advance < b->loopEnd) {
                const uint64_t span = b->loopEnd > b->loopStart ? b->loopEnd - b->loopStart : 0;
                position = span > 0 ? (position - b->loopEnd) % span + b->loopStart : b->loopStart;
                if (position < b->frameCount) {
                    break;
                }
            }
            if (position < b->frameCount) {
                break;
            }
            if (s->sourceType == AL_STREAMING && b->queueNext != nullptr) {
                position -= b->frameCount;
                b = b->queueNext;
                s->current = const_cast<ALBuffer*>(b);
                ++s->processed;
                ReleaseProcessed(*s);
                continue;
            }
            context->StopSource(s);
            break;
        }
        if (s->state == AL_PLAYING) {
            s->playPosition = static_cast<uint32_t>(position);
        }
    }
    if (!context->stopped.empty()) {
        if (PlaybackEndQueue* queue = VVAL_GetEndQueue()) {
            queue->MarkEnded(context->stopped);
        }
        context->stopped.clear();
    }
}

void CatchUpSources(ALCdevice& device, int32_t frames) {
    if (device.catchUp == 0) {
        return;
    }
    double elapsed = 0.0;
    int64_t whole = 0;
    for (;;) {
        elapsed = static_cast<double>(VVAL_NowNs() - g_expectedBlockEnd.load(std::memory_order_acquire)) /
                      1e9 * static_cast<double>(device.frequency) +
                  g_catchUpRemainder;
        whole = static_cast<int64_t>(std::trunc(elapsed));
        if (whole - frames >= 0) {
            break;
        }
        VVAL_Thread().sleep(1);
    }
    g_catchUpRemainder = elapsed - static_cast<double>(whole);
    if (whole - frames > 0) {
        AdvanceSources(device, static_cast<int32_t>(std::min<int64_t>(whole - frames, 0x7FFFFFFF)));
    }
    device.catchUp = 0;
}
