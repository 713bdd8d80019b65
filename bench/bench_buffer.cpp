// Buffer benchmarks over 64 MB: sequential typed writes and reads of u8,
// u32, f64 and strings through IBuffer (the work buffer_write and
// buffer_read do for each call, from a script value) against a plain C loop
// storing into or loading from a byte array, the limit; and buffer_md5,
// buffer_crc32 and buffer_compress against the digest and zlib called
// directly on the same bytes. Each row checks that both sides computed the
// same result (the same bytes written, the same sum read, the same digest,
// the same compressed length).
//
// Goals: typed writes at least 0.5x the plain loop's speed; digests and
// compression at least 0.9x the library's (ratio = peer time / own time).
#include "Base/Digest.h"
#include "Base/IBuffer.h"
#include "Core/Codec.h"
#include "Core/Conversion.h"
#include "Core/RValue.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Runs each measured operation twice, once through IBuffer and once as a bare peer, in separate
// rows fed with identical data. The typed rows derive value i from ValueAt and lay it out with
// PlainStore; the digest, CRC and compression rows share the fixed bytes of DigestInput. Checking
// is done only by the IBuffer rows, after their timed loop, so it costs no measured time.
// RegisterTyped adds all rows during static initialization, before the benchmark library runs
// them.
constexpr int32_t kBytes = 64 << 20;
constexpr char kText[] = "buffer string 0"; // 15 characters and the zero byte

// Size of one stored value, used both as the stride and to derive the number of steps. A string
// takes 16 bytes with its zero byte, giving 4194304 steps in 64 MB; a four-byte u32 gives
// 16777216.
int32_t ValueBytes(int32_t type) {
    return type == BUFFER_STRING ? static_cast<int32_t>(sizeof(kText)) : BufferTypeSize(type);
}

// The value written at step i.
double ValueAt(int32_t type, int64_t i) {
    // Halves make f64 values fractional yet exact: step 3 gives 1.5. The mask keeps other values
    // non-negative and within int32_t, which the narrowing in PlainStore relies on.
    return type == BUFFER_F64 ? static_cast<double>(i) * 0.5 : static_cast<double>(i & 0x7FFFFFFF);
}

// The bytes the plain loop stores for step i.
inline void PlainStore(uint8_t* out, int32_t type, int64_t i) {
    // Any type other than the three numeric ones is treated as the string. The copies through
    // memcpy avoid alignment and aliasing rules on the byte pointer.
    switch (type) {
    case BUFFER_U8:
        *out = static_cast<uint8_t>(static_cast<int32_t>(ValueAt(type, i)));
        break;
    case BUFFER_U32: {
        const uint32_t word = static_cast<uint32_t>(ValueAt(type, i));
        std::memcpy(out, &word, 4);
        break;
    }
    case BUFFER_F64: {
        const double number = ValueAt(type, i);
        std::memcpy(out, &number, 8);
        break;
    }
    default:
        std::memcpy(out, kText, sizeof(kText));
        break;
    }
}

// Only attaches the goal as text to the row; the ratio itself is not computed or enforced here.
void SetGoal(benchmark::State& state, const char* goal) {
    state.SetLabel(goal);
}

void BufferWriteOwn(benchmark::State& state, int32_t type) {
    const int64_t count = kBytes / ValueBytes(type);
    IBuffer buffer(kBytes, BUFFER_KIND_FIXED, 1);
    RValueHolder value;
    value.kind = VALUE_REAL;
    value.val = 0;
    // The string is set once, outside the timed loop, so the row measures writing it and not
    // creating it.
    if (type == BUFFER_STRING) SetStringValue(&value, kText);
    for (auto _ : state) {
        // Each pass starts again at offset 0. The values of one pass fill the fixed block exactly,
        // leaving no room for a second pass behind them.
        buffer.Seek(0, 0);
        for (int64_t i = 0; i < count; ++i) {
            if (type != BUFFER_STRING) value.val = ValueAt(type, i);
            buffer.Write(type, &value);
        }
        benchmark::DoNotOptimize(buffer.GetData());
    }
    // Rebuilds the expected bytes with the peer's own store and compares them with what the last
    // pass left. Value i is expected at i * ValueBytes(type), so the check holds only while writes
    // are packed without padding.
    std::vector<uint8_t> plain(kBytes);
    for (int64_t i = 0; i < count; ++i)
        PlainStore(plain.data() + i * ValueBytes(type), type, i);
    if (std::memcmp(plain.data(), buffer.GetData(), static_cast<size_t>(count * ValueBytes(type))) != 0)
        state.SkipWithError("the buffer holds other bytes than the plain loop");
    // The library wants the total over all iterations here and derives the bytes per second
    // itself.
    state.SetBytesProcessed(state.iterations() * count * ValueBytes(type));
    SetGoal(state, "goal >= 0.5x PlainLoop");
}

void BufferWritePlain(benchmark::State& state, int32_t type) {
    const int64_t count = kBytes / ValueBytes(type);
    std::vector<uint8_t> bytes(kBytes);
    for (auto _ : state) {
        uint8_t* out = bytes.data();
        for (int64_t i = 0; i < count; ++i)
            PlainStore(out + i * ValueBytes(type), type, i);
        // Exposing the pointer and then clobbering memory makes the compiler treat the stores as
        // observed; otherwise it could drop them, since nothing reads the vector.
        benchmark::DoNotOptimize(bytes.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * count * ValueBytes(type));
}

// A block of 64 MB holding count values of the type, as both sides read it.
IBuffer* FilledBuffer(int32_t type, int64_t count) {
    // The caller owns the returned buffer and must delete it. Filling goes straight to the
    // storage, so the read rows do not depend on Write being correct.
    IBuffer* buffer = new IBuffer(kBytes, BUFFER_KIND_FIXED, 1);
    for (int64_t i = 0; i < count; ++i)
        PlainStore(buffer->GetData() + i * ValueBytes(type), type, i);
    return buffer;
}

double PlainLoad(const uint8_t* in, int32_t type) {
    switch (type) {
    case BUFFER_U8:
        return *in;
    case BUFFER_U32: {
        uint32_t word;
        std::memcpy(&word, in, 4);
        return word;
    }
    case BUFFER_F64: {
        double number;
        std::memcpy(&number, in, 8);
        return number;
    }
    default:
        // A string contributes its length, 15, which matches what the IBuffer side adds for each
        // string it reads.
        return static_cast<double>(std::strlen(reinterpret_cast<const char*>(in)));
    }
}

void BufferReadOwn(benchmark::State& state, int32_t type) {
    const int64_t count = kBytes / ValueBytes(type);
    IBuffer* buffer = FilledBuffer(type, count);
    double sum = 0;
    for (auto _ : state) {
        buffer->Seek(0, 0);
        // The sum restarts with each pass, so the value checked after the loop is that of one full
        // pass, whatever the number of iterations.
        sum = 0;
        RValueHolder value;
        for (int64_t i = 0; i < count; ++i) {
            buffer->Read(type, &value);
            sum += type == BUFFER_STRING ? static_cast<double>(std::strlen(value.pString->text))
                                         : RValueToReal(&value);
        }
        benchmark::DoNotOptimize(sum);
    }
    double expected = 0;
    for (int64_t i = 0; i < count; ++i)
        expected += PlainLoad(buffer->GetData() + i * ValueBytes(type), type);
    // Exact comparison of doubles is valid here: every term is a whole number or a half and the
    // totals stay far below 2^53, so no addition rounds.
    if (sum != expected) state.SkipWithError("the reads summed to another value than the plain loop");
    delete buffer;
    state.SetBytesProcessed(state.iterations() * count * ValueBytes(type));
}

void BufferReadPlain(benchmark::State& state, int32_t type) {
    const int64_t count = kBytes / ValueBytes(type);
    IBuffer* buffer = FilledBuffer(type, count);
    const uint8_t* in = buffer->GetData();
    for (auto _ : state) {
        double sum = 0;
        for (int64_t i = 0; i < count; ++i)
            sum += PlainLoad(in + i * ValueBytes(type), type);
        // Consumes the sum, without which the whole loop could be removed as having no effect.
        benchmark::DoNotOptimize(sum);
    }
    delete buffer;
    state.SetBytesProcessed(state.iterations() * count * ValueBytes(type));
}

// 64 MB of bytes that compress like game data: runs of a few patterns with
// pseudo-random noise.
IBuffer* DigestInput() {
    IBuffer* buffer = new IBuffer(kBytes, BUFFER_KIND_FIXED, 1);
    // The fixed seed gives every caller the same bytes, which makes the rows comparable between
    // sides and runs.
    uint32_t state = 12345;
    uint8_t* data = buffer->GetData();
    for (int32_t i = 0; i < kBytes; ++i) {
        state = state * 1103515245u + 12345u;
        // The top byte of the state decides: below 64, about one case in four, the next byte down
        // is stored as noise. Otherwise the value is i / 64 cut to a byte, so i = 130 stores 2; it
        // changes every 64 bytes and repeats after 16384.
        data[i] = (state >> 24) < 64 ? static_cast<uint8_t>(state >> 16) : static_cast<uint8_t>(i / 64);
    }
    // The loop wrote through the raw pointer, so the used size is set explicitly.
    buffer->UpdateUsedSize(kBytes);
    return buffer;
}

std::string Md5Direct(const uint8_t* data) {
    MD5Context context;
    MD5Init(&context);
    MD5Update(&context, data, kBytes);
    MD5Final(&context);
    // Holds 32 lower-case hex digits and a zero byte. Each snprintf writes two digits and a
    // terminator that the next one overwrites; the last terminator lands on text[32].
    char text[33];
    for (int i = 0; i < 16; ++i)
        std::snprintf(text + 2 * i, 3, "%02x", context.digest[i]);
    return text;
}

void BufferMD5Own(benchmark::State& state) {
    IBuffer* buffer = DigestInput();
    RValueHolder digest;
    for (auto _ : state)
        buffer->MD5(&digest, 0, -1);
    if (Md5Direct(buffer->GetData()) != digest.pString->text) state.SkipWithError("digests differ");
    delete buffer;
    state.SetBytesProcessed(state.iterations() * kBytes);
    SetGoal(state, "goal >= 0.9x DigestDirect");
}

void BufferMD5Direct(benchmark::State& state) {
    IBuffer* buffer = DigestInput();
    for (auto _ : state)
        benchmark::DoNotOptimize(Md5Direct(buffer->GetData()));
    delete buffer;
    state.SetBytesProcessed(state.iterations() * kBytes);
}

void BufferCRC32Own(benchmark::State& state) {
    IBuffer* buffer = DigestInput();
    RValueHolder crc;
    for (auto _ : state)
        buffer->CRC32(&crc, 0, -1);
    // zlib inverts its final CRC, while the buffer's result is expected without that inversion, so
    // the complement undoes it before comparing.
    const uint32_t direct = ~static_cast<uint32_t>(crc32(0, buffer->GetData(), kBytes));
    if (static_cast<uint32_t>(crc.val) != direct) state.SkipWithError("CRCs differ");
    delete buffer;
    state.SetBytesProcessed(state.iterations() * kBytes);
    SetGoal(state, "goal >= 0.9x zlib");
}

void BufferCRC32Zlib(benchmark::State& state) {
    IBuffer* buffer = DigestInput();
    for (auto _ : state)
        benchmark::DoNotOptimize(crc32(0, buffer->GetData(), kBytes));
    delete buffer;
    state.SetBytesProcessed(state.iterations() * kBytes);
}

void BufferCompressOwn(benchmark::State& state) {
    IBuffer* buffer = DigestInput();
    int32_t length = 0;
    for (auto _ : state) {
        // The block returned by Compress belongs to the caller. Releasing it inside the loop keeps
        // memory from growing with the iterations, and counts the release in the measured time.
        uint8_t* block = buffer->Compress(0, -1, &length);
        MEMORY_FREE(block);
    }
    std::vector<uint8_t> out(compressBound(kBytes));
    // Goes in as the capacity of out and comes back as the compressed length. compressBound gives
    // the worst-case size, so the output fits.
    uLongf direct = out.size();
    compress(out.data(), &direct, buffer->GetData(), kBytes);
    if (static_cast<uLongf>(length) != direct) state.SkipWithError("compressed lengths differ");
    delete buffer;
    state.SetBytesProcessed(state.iterations() * kBytes);
    SetGoal(state, "goal >= 0.9x zlib");
}

void BufferCompressZlib(benchmark::State& state) {
    IBuffer* buffer = DigestInput();
    std::vector<uint8_t> out(compressBound(kBytes));
    for (auto _ : state) {
        // Reset on each pass because compress overwrites it with the compressed length, and the
        // next call must again be told the full capacity.
        uLongf length = out.size();
        compress(out.data(), &length, buffer->GetData(), kBytes);
        benchmark::DoNotOptimize(length);
    }
    delete buffer;
    state.SetBytesProcessed(state.iterations() * kBytes);
}

void RegisterTyped() {
    const std::pair<const char*, int32_t> types[] = {
        {"u8", BUFFER_U8}, {"u32", BUFFER_U32}, {"f64", BUFFER_F64}, {"string", BUFFER_STRING}};
    for (const auto& [name, type] : types) {
        // Names end in the type, as in BufferWrite/IBuffer/u8 beside BufferWrite/PlainLoop/u8, so
        // the two sides of a comparison differ only in the middle part.
        const std::string suffix = std::string("/") + name;
        benchmark::RegisterBenchmark(("BufferWrite/IBuffer" + suffix).c_str(), BufferWriteOwn, type)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BufferWrite/PlainLoop" + suffix).c_str(), BufferWritePlain, type)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BufferRead/IBuffer" + suffix).c_str(), BufferReadOwn, type)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BufferRead/PlainLoop" + suffix).c_str(), BufferReadPlain, type)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("BufferMD5/IBuffer/64MB", BufferMD5Own)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BufferMD5/DigestDirect/64MB", BufferMD5Direct)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BufferCRC32/IBuffer/64MB", BufferCRC32Own)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BufferCRC32/zlib/64MB", BufferCRC32Zlib)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BufferCompress/IBuffer/64MB", BufferCompressOwn)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BufferCompress/zlib/64MB", BufferCompressZlib)
        ->Unit(benchmark::kMillisecond);
}

// The comma expression runs the registration for its side effect and yields 0 merely to initialize
// the constant.
const int kRegistered = (RegisterTyped(), 0);

} // namespace
