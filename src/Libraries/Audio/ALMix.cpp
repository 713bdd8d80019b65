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
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Libraries/Audio/VVALInternal.h"
#include "Libraries/Audio/VVALStream.h"

namespace {

constexpr uint32_t kFracBits = 14;
constexpr uint32_t kFracOne = 1u << kFracBits;
constexpr uint32_t kFracMask = kFracOne - 1;

std::atomic<int64_t> g_lastMixTime{0};

// The blocks rendered since the last advance (process-wide). The mixing
// thread appends and resets; the debug window copies them out, so both
// sides take the lock (once per block). The array outlives every run of the
// library, so it uses the C heap rather than the library's memory hooks; it
// grows only when more blocks than ever come between two advances.
struct MixBlockList {
    std::mutex lock;
    MixBlockRecord* records = nullptr;
    int32_t capacity = 0;
    int32_t count = 0;
    int32_t highest = 0;

    void Append(const MixBlockRecord& record) {
        std::lock_guard<std::mutex> guard(lock);
        if (count == capacity) {
            const int32_t grown = std::max(2, capacity * 3 / 2);
            auto* bigger = static_cast<MixBlockRecord*>(std::malloc(sizeof(MixBlockRecord) * grown));
            if (bigger == nullptr) {
                return;
            }
            if (count > 0) {
                std::memcpy(bigger, records, sizeof(MixBlockRecord) * count);
            }
            std::free(records);
            records = bigger;
            capacity = grown;
        }
        records[count++] = record;
        highest = std::max(highest, count);
    }
    void ResetCount() {
        std::lock_guard<std::mutex> guard(lock);
        count = 0;
    }
};
MixBlockList g_mixBlocks;
std::atomic<int64_t> g_expectedBlockEnd{0};
double g_catchUpRemainder = 0.0;

int32_t StepOf(const ALSource& s, const ALBuffer& b, const ALCdevice& device) {
    return static_cast<int32_t>(std::trunc(s.pitchFactor * s.pitch * static_cast<float>(b.frequency) /
                                           static_cast<float>(device.frequency) * 16384.0f));
}

// Sample decoders: the raw sample type, a sample by index in a frame
// block, and Lerp (the value between a and b at fraction f of kFracOne).
// Integer samples interpolate exactly in integers (a * (1 - f) + b * f fits
// 31 bits) and are scaled to float once, by a power of two; float samples
// interpolate in float. Lerps4 does the same for the words or floats of
// four frames at once (frame pairs already gathered), so the vector and
// scalar paths give the same bits.
template <typename R>
R LoadRaw(const uint8_t* data, size_t index) {
    R v;
    std::memcpy(&v, data + index * sizeof(R), sizeof(R));
    return v;
}

struct Decode8 {
    using Raw = uint8_t;
    static constexpr int32_t kBias = 128;
    // 2^-7 for the sample times 2^-14 for the weights.
    static constexpr float kScale = 1.0f / 2097152.0f;
};
struct Decode16 {
    using Raw = int16_t;
    static constexpr int32_t kBias = 0;
    // 2^-15 for the sample times 2^-14 for the weights.
    static constexpr float kScale = 1.0f / 536870912.0f;
};
struct DecodeFloat {
    using Raw = float;
};

template <typename D>
float Lerp(typename D::Raw a, typename D::Raw b, uint32_t f) {
    if constexpr (std::is_same_v<typename D::Raw, float>) {
        const float u = static_cast<float>(static_cast<int32_t>(f)) * 0.000061035156f;
        return a * (1.0f - u) + b * u;
    } else {
        const int32_t w = static_cast<int32_t>(f);
        return static_cast<float>((static_cast<int32_t>(a) - D::kBias) *
                                      (static_cast<int32_t>(kFracOne) - w) +
                                  (static_cast<int32_t>(b) - D::kBias) * w) *
               D::kScale;
    }
}

// Frames from..m of a run: frame k sits at fixed-point offset p + k * step
// from data, and is interpolated against the frame after it.
template <int C, typename D>
void LerpFrames(float* dst, const uint8_t* data, uint32_t p, uint32_t step, uint32_t from, uint32_t m) {
    using Raw = typename D::Raw;
    for (uint32_t k = from; k < m; ++k) {
        const uint32_t q = p + k * step;
        const size_t at = static_cast<size_t>(q >> kFracBits) * C;
        for (int c = 0; c < C; ++c) {
            dst[k * C + c] =
                Lerp<D>(LoadRaw<Raw>(data, at + c), LoadRaw<Raw>(data, at + C + c), q & kFracMask);
        }
    }
}

#if defined(__SSE2__)
// Four frames per step: the fractions come from a vector of positions, the
// frame pairs from scalar loads. Integer pairs become 16-bit words
// (a, b) per channel and one multiply-add with the weights (1 - f, f)
// interpolates each; float pairs are split into the a and b lanes.
inline int32_t Load32(const uint8_t* at) {
    int32_t v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

inline __m128i Load64(const uint8_t* at) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at));
}

// Words [a, b] per lane times [1 - f, f] per lane, scaled to float.
template <typename D>
inline __m128 MultiplyAdd(__m128i words, __m128i weights) {
    return _mm_mul_ps(_mm_cvtepi32_ps(_mm_madd_epi16(words, weights)), _mm_set1_ps(D::kScale));
}

// Stereo words [La, Ra, Lb, Rb] per frame (two frames a vector) become
// [La, Lb, Ra, Rb].
inline __m128i PairChannels(__m128i v) {
    v = _mm_shufflelo_epi16(v, _MM_SHUFFLE(3, 1, 2, 0));
    return _mm_shufflehi_epi16(v, _MM_SHUFFLE(3, 1, 2, 0));
}

template <int C, typename D>
uint32_t LerpFramesWide(float* dst, const uint8_t* data, uint32_t p, uint32_t step, uint32_t m) {
    using Raw = typename D::Raw;
    constexpr size_t kFrame = C * sizeof(Raw);
    const __m128i fracMask = _mm_set1_epi32(static_cast<int32_t>(kFracMask));
    const __m128i one = _mm_set1_epi32(static_cast<int32_t>(kFracOne));
    __m128i pos = _mm_add_epi32(_mm_set1_epi32(static_cast<int32_t>(p)),
                                _mm_set_epi32(static_cast<int32_t>(3 * step), static_cast<int32_t>(2 * step),
                                              static_cast<int32_t>(step), 0));
    const __m128i advance = _mm_set1_epi32(static_cast<int32_t>(4 * step));
    uint32_t k = 0;
    for (; k + 4 <= m; k += 4) {
        const uint32_t q = p + k * step;
        const uint8_t* f0 = data + static_cast<size_t>(q >> kFracBits) * kFrame;
        const uint8_t* f1 = data + static_cast<size_t>((q + step) >> kFracBits) * kFrame;
        const uint8_t* f2 = data + static_cast<size_t>((q + 2 * step) >> kFracBits) * kFrame;
        const uint8_t* f3 = data + static_cast<size_t>((q + 3 * step) >> kFracBits) * kFrame;
        const __m128i frac = _mm_and_si128(pos, fracMask);
        pos = _mm_add_epi32(pos, advance);
        float* o = dst + static_cast<size_t>(k) * C;
        if constexpr (std::is_same_v<Raw, float>) {
            const __m128 u = _mm_mul_ps(_mm_cvtepi32_ps(frac), _mm_set1_ps(0.000061035156f));
            const __m128 v = _mm_sub_ps(_mm_set1_ps(1.0f), u);
            if constexpr (C == 1) {
                const __m128 x01 = _mm_castsi128_ps(_mm_unpacklo_epi64(Load64(f0), Load64(f1)));
                const __m128 x23 = _mm_castsi128_ps(_mm_unpacklo_epi64(Load64(f2), Load64(f3)));
                const __m128 a = _mm_shuffle_ps(x01, x23, _MM_SHUFFLE(2, 0, 2, 0));
                const __m128 b = _mm_shuffle_ps(x01, x23, _MM_SHUFFLE(3, 1, 3, 1));
                _mm_storeu_ps(o, _mm_add_ps(_mm_mul_ps(a, v), _mm_mul_ps(b, u)));
            } else {
                const __m128 x[4] = {_mm_loadu_ps(reinterpret_cast<const float*>(f0)),
                                     _mm_loadu_ps(reinterpret_cast<const float*>(f1)),
                                     _mm_loadu_ps(reinterpret_cast<const float*>(f2)),
                                     _mm_loadu_ps(reinterpret_cast<const float*>(f3))};
                const __m128 us[2] = {_mm_unpacklo_ps(u, u), _mm_unpackhi_ps(u, u)};
                const __m128 vs[2] = {_mm_unpacklo_ps(v, v), _mm_unpackhi_ps(v, v)};
                for (int h = 0; h < 2; ++h) {
                    const __m128 a = _mm_movelh_ps(x[2 * h], x[2 * h + 1]);
                    const __m128 b = _mm_movehl_ps(x[2 * h + 1], x[2 * h]);
                    _mm_storeu_ps(o + 4 * h, _mm_add_ps(_mm_mul_ps(a, vs[h]), _mm_mul_ps(b, us[h])));
                }
            }
        } else {
            const __m128i weights = _mm_or_si128(_mm_slli_epi32(frac, 16), _mm_sub_epi32(one, frac));
            const __m128i bias = _mm_set1_epi16(static_cast<int16_t>(D::kBias));
            if constexpr (C == 1 && sizeof(Raw) == 2) {
                const __m128i words = _mm_set_epi32(Load32(f3), Load32(f2), Load32(f1), Load32(f0));
                _mm_storeu_ps(o, MultiplyAdd<D>(words, weights));
            } else if constexpr (C == 1) {
                const __m128i bytes = _mm_set_epi32(LoadRaw<uint16_t>(f3, 0), LoadRaw<uint16_t>(f2, 0),
                                                    LoadRaw<uint16_t>(f1, 0), LoadRaw<uint16_t>(f0, 0));
                const __m128i words =
                    _mm_or_si128(_mm_and_si128(bytes, _mm_set1_epi32(0xFF)),
                                 _mm_slli_epi32(_mm_and_si128(bytes, _mm_set1_epi32(0xFF00)), 8));
                _mm_storeu_ps(o, MultiplyAdd<D>(_mm_sub_epi16(words, bias), weights));
            } else {
                __m128i halves[2];
                if constexpr (sizeof(Raw) == 2) {
                    halves[0] = _mm_unpacklo_epi64(Load64(f0), Load64(f1));
                    halves[1] = _mm_unpacklo_epi64(Load64(f2), Load64(f3));
                } else {
                    const __m128i bytes = _mm_set_epi32(Load32(f3), Load32(f2), Load32(f1), Load32(f0));
                    halves[0] = _mm_sub_epi16(_mm_unpacklo_epi8(bytes, _mm_setzero_si128()), bias);
                    halves[1] = _mm_sub_epi16(_mm_unpackhi_epi8(bytes, _mm_setzero_si128()), bias);
                }
                _mm_storeu_ps(o,
                              MultiplyAdd<D>(PairChannels(halves[0]), _mm_unpacklo_epi32(weights, weights)));
                _mm_storeu_ps(o + 4,
                              MultiplyAdd<D>(PairChannels(halves[1]), _mm_unpackhi_epi32(weights, weights)));
            }
        }
    }
    return k;
}
#endif

// A run of m frames inside one buffer, each frame and the one after it
// below the buffer's limit.
template <int C, typename D>
void LerpRun(float* dst, const uint8_t* data, uint32_t p, uint32_t step, uint32_t m) {
    uint32_t from = 0;
#if defined(__SSE2__)
    from = LerpFramesWide<C, D>(dst, data, p, step, m);
#endif
    LerpFrames<C, D>(dst, data, p, step, from, m);
}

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
            using Raw = typename D::Raw;
            LerpRun<C, D>(out + static_cast<size_t>(i) * C,
                          b->data + static_cast<size_t>(cur) * C * sizeof(Raw), f, step,
                          static_cast<uint32_t>(fast));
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
        using Raw = typename D::Raw;
        for (int c = 0; c < C; ++c) {
            const Raw a = LoadRaw<Raw>(b->data, static_cast<size_t>(cur) * C + c);
            const Raw bb = LoadRaw<Raw>(partner.buffer->data, static_cast<size_t>(partner.frame) * C + c);
            out[static_cast<size_t>(i) * C + c] = Lerp<D>(a, bb, f);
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
    for (int32_t i = from; i < to; ++i) {
        out[static_cast<size_t>(b) * i] += gain * in[static_cast<size_t>(a) * i];
    }
}

// Adds in times the gain pair (g0, g1), repeated, to out: n floats of a
// two-channel block, with in either one channel (each value feeds both
// outputs) or two (each value feeds its own output). Every output value
// gets one multiply and one add, as the strided form gives.
template <int A>
void AddPair(float* out, const float* in, int32_t from, int32_t to, float g0, float g1) {
    int32_t i = from;
#if defined(__SSE2__)
    const __m128 g = _mm_setr_ps(g0, g1, g0, g1);
    for (; i + 4 <= to; i += 4) {
        float* o = out + 2 * static_cast<size_t>(i);
        const __m128 x = _mm_loadu_ps(in + static_cast<size_t>(A) * i);
        if constexpr (A == 1) {
            _mm_storeu_ps(o, _mm_add_ps(_mm_loadu_ps(o), _mm_mul_ps(g, _mm_unpacklo_ps(x, x))));
            _mm_storeu_ps(o + 4, _mm_add_ps(_mm_loadu_ps(o + 4), _mm_mul_ps(g, _mm_unpackhi_ps(x, x))));
        } else {
            const __m128 y = _mm_loadu_ps(in + static_cast<size_t>(A) * i + 4);
            _mm_storeu_ps(o, _mm_add_ps(_mm_loadu_ps(o), _mm_mul_ps(g, x)));
            _mm_storeu_ps(o + 4, _mm_add_ps(_mm_loadu_ps(o + 4), _mm_mul_ps(g, y)));
        }
    }
#endif
    for (; i < to; ++i) {
        out[2 * i] += g0 * in[static_cast<size_t>(A) * i];
        out[2 * i + 1] += g1 * in[static_cast<size_t>(A) * i + (A - 1)];
    }
}

void AccumulateWithRamp(const ALCdevice& device, int32_t a, const float* in, int32_t b, float* out,
                        const SourceMixParams& previous, const SourceMixParams& now, int32_t rampLength,
                        int32_t e) {
    // Ramp each source channel into each output channel, keeping the gain
    // and the frame it reached; then add the rest at those constant gains.
    float gains[2][kMaxSpeakers];
    int32_t dones[2][kMaxSpeakers];
    const int32_t outputs = std::min<int32_t>(b, kMaxSpeakers);
    for (int32_t j = 0; j < a && j < 2; ++j) {
        const float* x = in + j;
        for (int32_t k = 0; k < outputs; ++k) {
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
            gains[j][k] = std::fabs(gain) > 0.001f ? gain : 0.0f;
            dones[j][k] = done;
        }
    }
    // Two outputs fed from one channel, or from two with no cross feed, in
    // one interleaved pass.
    if (b == 2 && a == 1 && dones[0][0] == dones[0][1] && gains[0][0] != 0.0f && gains[0][1] != 0.0f) {
        AddPair<1>(out, in, dones[0][0], e, gains[0][0], gains[0][1]);
        return;
    }
    if (b == 2 && a == 2 && dones[0][0] == dones[1][1] && gains[0][0] != 0.0f && gains[1][1] != 0.0f &&
        gains[0][1] == 0.0f && gains[1][0] == 0.0f) {
        AddPair<2>(out, in, dones[0][0], e, gains[0][0], gains[1][1]);
        return;
    }
    for (int32_t j = 0; j < a && j < 2; ++j) {
        for (int32_t k = 0; k < outputs; ++k) {
            if (gains[j][k] != 0.0f) {
                AddConstant(out + k, b, in + j, a, dones[j][k], e, gains[j][k]);
            }
        }
    }
}

} // namespace

int32_t VVAL_GetMixBlockRecords(MixBlockRecord* out, int32_t max, int32_t* highest) {
    std::lock_guard<std::mutex> guard(g_mixBlocks.lock);
    if (out != nullptr && max > 0) {
        std::copy_n(g_mixBlocks.records, std::min(max, g_mixBlocks.count), out);
    }
    if (highest != nullptr) {
        *highest = g_mixBlocks.highest;
    }
    return g_mixBlocks.count;
}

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
    g_mixBlocks.Append({out, frames, outChannels, width});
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
        if (s->state == AL_PLAYING && b == nullptr && s->streamQueue != nullptr &&
            s->streamQueue->Drained()) {
            // A streamed source waiting for its decoder: the stream ended
            // meanwhile (or its decoder let go), so this is its end.
            context->StopSource(s);
            continue;
        }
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
        bool waiting = false;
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
            if (s->sourceType == AL_STREAMING && b->queueNext == nullptr) {
                // A block the decoder filled since this pass began plays on
                // at once.
                QueueStreamBlocks(*s);
            }
            if (s->sourceType == AL_STREAMING && b->queueNext != nullptr) {
                position -= b->frameCount;
                b = b->queueNext;
                s->current = const_cast<ALBuffer*>(b);
                ++s->processed;
                ReleaseProcessed(*s);
                continue;
            }
            if (s->sourceType == AL_STREAMING && s->streamQueue != nullptr && !s->streamQueue->Drained()) {
                // An empty decoder queue before the stream's end is an
                // underrun, not the end: the source waits for more.
                WaitForStream(*s);
                waiting = true;
                break;
            }
            context->StopSource(s);
            break;
        }
        if (s->state == AL_PLAYING && !waiting) {
            s->playPosition = static_cast<uint32_t>(position);
        }
    }
    g_mixBlocks.ResetCount();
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
