// Loading a dynamic texture group of 64 external PNG pages of 2048 x 2048:
// the texture loader reads each page file and decodes it on the job
// manager's workers (texturegroup_load with prefetch), the main thread
// advancing the loads as the frame does, until every page has its device
// texture (the device is the null one without its texel copies, so making
// the GPU copy costs only its record: see UploadDevice).
//
// TextureGroupLoad/TextureLoadManager/64: the loader, timed from the load
// request until the group is loaded. Its pages are then dropped (untimed).
// TextureGroupLoad/LibpngThreads/64: the limit, as many threads as the job
// manager has workers, each taking the next file, reading it whole and
// decoding it with libpng's plain read into a memory-manager block.
//
// Every page is the same generated picture (sprites of several kinds on a
// transparent sheet, encoded once by libpng at its default compression), so
// both sides do identical work per page. Both are checked once: libpng's
// pixels and those of the loader's PNG decode job must be the picture's,
// and the loader must give every slot a 2048 x 2048 device texture.
#include "Base/JobManager.h"
#include "Graphics/GraphicsTextureSlots.h"
#include "Graphics/ImageDecoders.h"
#include "Graphics/TextureGroups.h"
#include "Graphics/TextureLoadManager.h"
#include "Platform/GameDataCursor.h"
#include "Platform/Graphics/GpuDeviceNull.h"
#include "Platform/MemoryManager.h"
#include "Storage/GameBundle.h"

#include <benchmark/benchmark.h>
#include <png.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kSide = 2048;
constexpr int32_t kPages = 64;
// The null device without its copy of each texture's texels: a GPU takes
// the upload off the CPU, and keeping 64 MB a page here would time the
// bench's own device rather than the loader.
class UploadDevice final : public GpuDeviceNull {
public:
    GpuResult CreateTexture(const GpuTextureDesc& desc, const void*, uint32_t rowPitch,
                            GpuTexture* out) override {
        return GpuDeviceNull::CreateTexture(desc, nullptr, rowPitch, out);
    }
};

// How often the main thread advances the loads while it waits: often enough
// that the main thread never holds a page back, rarely enough that it takes
// no worker's time.
constexpr auto kPollPause = std::chrono::microseconds(200);

uint32_t Hash(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    return x ^ x >> 16;
}

// 8 x 8 cells, each with a sprite smaller than its cell: flat with an
// outline, gradients, a soft disc or noise; the rest transparent.
std::vector<uint32_t> MakePicture() {
    std::vector<uint32_t> words(size_t{kSide} * kSide, 0);
    for (uint32_t cell = 0; cell < 64; ++cell) {
        const uint32_t seed = Hash(cell + 1);
        const uint32_t left = (cell % 8) * 256 + 8, top = (cell / 8) * 256 + 8;
        const uint32_t w = 120 + seed % 120, h = 120 + (seed >> 8) % 120;
        for (uint32_t y = 0; y < h; ++y) {
            for (uint32_t x = 0; x < w; ++x) {
                uint32_t pixel = 0;
                switch (cell % 4) {
                case 0:
                    pixel =
                        (x == 0 || y == 0 || x == w - 1 || y == h - 1) ? 0xFF000000u : (0xFF000000u | seed);
                    break;
                case 1:
                    pixel = 0xFF000000u | (x * 255 / w) | (y * 255 / h) << 8 | (seed & 0xFF) << 16;
                    break;
                case 2: {
                    const int32_t dx = static_cast<int32_t>(x * 2) - static_cast<int32_t>(w);
                    const int32_t dy = static_cast<int32_t>(y * 2) - static_cast<int32_t>(h);
                    const int64_t d = int64_t{dx} * dx * h * h + int64_t{dy} * dy * w * w;
                    const int64_t r = int64_t{w} * w * h * h;
                    const uint32_t alpha = d >= r ? 0 : static_cast<uint32_t>(255 - 255 * d / r);
                    pixel = alpha << 24 | (seed & 0xFFFFFF);
                    break;
                }
                default:
                    pixel = 0xFF000000u | (Hash(seed + y * w + x) & 0x3F3F3F);
                    break;
                }
                words[size_t{top + y} * kSide + left + x] = pixel;
            }
        }
    }
    return words;
}

void WriteToVector(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

std::vector<uint8_t> EncodePng(const std::vector<uint32_t>& words) {
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, WriteToVector, nullptr);
    png_set_IHDR(png, info, kSide, kSide, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (uint32_t y = 0; y < kSide; ++y)
        png_write_row(png, reinterpret_cast<png_const_bytep>(words.data() + size_t{y} * kSide));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

struct MemorySource {
    const uint8_t* at;
    size_t left;
};

void ReadFromMemory(png_structp png, png_bytep out, png_size_t count) {
    auto* source = static_cast<MemorySource*>(png_get_io_ptr(png));
    if (count > source->left) png_error(png, "read past the end");
    std::memcpy(out, source->at, count);
    source->at += count;
    source->left -= count;
}

// libpng's plain read of a page into a memory-manager block; null on failure.
uint8_t* LibpngDecode(const std::vector<uint8_t>& bytes) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    auto* pixels = static_cast<uint8_t*>(MEMORY_ALLOC(size_t{kSide} * kSide * 4));
    std::vector<png_bytep> rows(kSide);
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_read_struct(&png, &info, nullptr);
        MEMORY_FREE(pixels);
        return nullptr;
    }
    MemorySource source{bytes.data(), bytes.size()};
    png_set_read_fn(png, &source, ReadFromMemory);
    png_read_info(png, info);
    if (png_get_image_width(png, info) != kSide || png_get_image_height(png, info) != kSide ||
        png_get_rowbytes(png, info) != size_t{kSide} * 4)
        png_error(png, "not the page");
    for (uint32_t y = 0; y < kSide; ++y)
        rows[y] = pixels + size_t{y} * kSide * 4;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return pixels;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::vector<uint8_t> bytes;
    if (FILE* file = std::fopen(path.c_str(), "rb")) {
        uint8_t chunk[1 << 16];
        size_t got;
        while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
            bytes.insert(bytes.end(), chunk, chunk + got);
        std::fclose(file);
    }
    return bytes;
}

// The group, its page files in a temporary bundle folder, the texture slots
// and the job manager, made once for the whole run.
struct Fixture {
    std::vector<uint32_t> picture;
    std::string folder;
    std::vector<std::string> files;
    std::vector<uint8_t> groupChunk;
    JobManager jobs;
    UploadDevice device;
    bool ready = false;

    Fixture() {
        picture = MakePicture();
        const std::vector<uint8_t> png = EncodePng(picture);
        char name[] = "/tmp/texture-load-bench-XXXXXX";
        if (png.empty() || mkdtemp(name) == nullptr) return;
        folder = name;
        for (int32_t i = 0; i < kPages; ++i) {
            files.push_back(folder + "/Bench_" + std::to_string(i) + ".png");
            FILE* file = std::fopen(files.back().c_str(), "wb");
            if (file == nullptr) return;
            std::fwrite(png.data(), 1, png.size(), file);
            std::fclose(file);
        }
        SetGameBundleDirectory(folder.c_str());
        jobs.Init();
        SetJobManager(&jobs);
        SetGpuDevice(&device);
        ready = MakeGroup();
    }

    ~Fixture() {
        SetGpuDevice(nullptr);
        SetJobManager(nullptr);
        jobs.Shutdown();
        GetTextureLoadManager().Reset();
        TextureGroups_ResetState();
        TextureSlots_ResetState();
        for (const std::string& file : files)
            std::remove(file.c_str());
        if (!folder.empty()) std::remove(folder.c_str());
    }

    // One dynamic group "Bench" (extension ".png", no directory) over 64
    // slots of no device texture whose pages are the files.
    bool MakeGroup() {
        std::vector<uint32_t> words = {1, 1, 12};
        const uint32_t list = 12 + 32, name = list + 4 + 4 * kPages, extension = name + 8;
        words.insert(words.end(), {name, 0, extension, 1, list, 0, 0, 0});
        words.push_back(kPages);
        for (int32_t i = 0; i < kPages; ++i) {
            const int32_t id = CreateTextureFromBlob(nullptr, 0, 0, false);
            TextureRecord* record = GetTextureRecord(id);
            if (id != i || record == nullptr) return false;
            record->group = 0;
            record->groupPageIndex = i;
            record->txtrIndex = i;
            words.push_back(static_cast<uint32_t>(id));
        }
        groupChunk.resize(words.size() * 4);
        std::memcpy(groupChunk.data(), words.data(), groupChunk.size());
        const char texts[] = "Bench\0\0\0.png";
        groupChunk.insert(groupChunk.end(), texts, texts + sizeof texts);
        GameDataCursor body(groupChunk.data(), groupChunk.size());
        GameDataCursor block(groupChunk.data(), groupChunk.size());
        return ReadTGINChunk(body, block) && GetTextureGroupCount() == 1;
    }

    bool Loaded() const {
        for (int32_t i = 0; i < kPages; ++i) {
            const TextureRecord* record = GetTextureRecord(i);
            if (record == nullptr || record->deviceTexture == nullptr || record->borrowed != 0 ||
                record->imageWidth != static_cast<int16_t>(kSide) ||
                record->imageHeight != static_cast<int16_t>(kSide))
                return false;
        }
        return true;
    }

    // Ends the group's request and drops every page's device texture.
    void Unload() {
        TextureLoadManager& loader = GetTextureLoadManager();
        loader.CancelGroupRequestsOfGroup(0, true);
        loader.Update();
        for (int32_t i = 0; i < kPages; ++i)
            ReleaseTextureHandle(i);
        UpdateTextureGroupStatus(0);
    }
};

// Made on first use; it removes its files when the process ends.
Fixture& Setup() {
    static Fixture fixture;
    return fixture;
}

bool SamePicture(const uint8_t* pixels, const std::vector<uint32_t>& picture) {
    return pixels != nullptr && std::memcmp(pixels, picture.data(), picture.size() * 4) == 0;
}

// The loader's own decode job over one page file gives the picture.
bool DecodeJobGivesPicture(const Fixture& fixture) {
    static std::mutex lock;
    static std::condition_variable done;
    static uint8_t* result = nullptr;
    static bool finished = false;
    const std::vector<uint8_t> bytes = ReadFile(fixture.files[0]);
    finished = false;
    if (!QueuePNGDecodeJob(
            bytes.data(), static_cast<uint32_t>(bytes.size()),
            [](uint8_t* pixels, int32_t, int32_t, uint64_t, bool) {
                const std::lock_guard<std::mutex> hold(lock);
                result = pixels;
                finished = true;
                done.notify_all();
            },
            0, -1, true))
        return false;
    std::unique_lock<std::mutex> hold(lock);
    done.wait(hold, [] { return finished; });
    const bool same = SamePicture(result, fixture.picture);
    FreeDecodedPixels(result);
    result = nullptr;
    return same;
}

void BM_TextureLoadManager(benchmark::State& state) {
    Fixture& fixture = Setup();
    if (!fixture.ready || !DecodeJobGivesPicture(fixture)) {
        state.SkipWithError("the group could not be made, or the decode job does not give the page");
        return;
    }
    TextureLoadManager& loader = GetTextureLoadManager();
    TextureGroupInfo* group = GetTextureGroup(0);
    bool checked = false;
    for (auto _ : state) {
        if (!loader.LoadGroup(0, true, true)) {
            state.SkipWithError("the group load was refused");
            return;
        }
        while (group->loaded == 0) {
            std::this_thread::sleep_for(kPollPause);
            loader.Update();
        }
        state.PauseTiming();
        if (!checked && !fixture.Loaded()) {
            state.SkipWithError("a page did not get its 2048 x 2048 device texture");
            fixture.Unload();
            return;
        }
        checked = true;
        fixture.Unload();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kPages);
    state.counters["workers"] = fixture.jobs.GetWorkerCount();
}

void BM_LibpngThreads(benchmark::State& state) {
    Fixture& fixture = Setup();
    if (!fixture.ready) {
        state.SkipWithError("the page files could not be written");
        return;
    }
    uint8_t* check = LibpngDecode(ReadFile(fixture.files[0]));
    const bool same = SamePicture(check, fixture.picture);
    if (check != nullptr) MEMORY_FREE(check);
    if (!same) {
        state.SkipWithError("libpng does not decode the page to the picture");
        return;
    }
    const int32_t threads = fixture.jobs.GetWorkerCount();
    for (auto _ : state) {
        std::atomic<int32_t> next{0};
        std::atomic<int32_t> decoded{0};
        std::vector<std::thread> pool;
        for (int32_t t = 0; t < threads; ++t)
            pool.emplace_back([&] {
                for (int32_t i; (i = next.fetch_add(1)) < kPages;) {
                    uint8_t* pixels = LibpngDecode(ReadFile(fixture.files[static_cast<size_t>(i)]));
                    if (pixels != nullptr) decoded.fetch_add(1);
                    benchmark::DoNotOptimize(pixels);
                    if (pixels != nullptr) MEMORY_FREE(pixels);
                }
            });
        for (std::thread& thread : pool)
            thread.join();
        if (decoded.load() != kPages) {
            state.SkipWithError("a page did not decode");
            return;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kPages);
    state.SetLabel("goal: at least 0.90x");
    state.counters["threads"] = threads;
}

} // namespace

BENCHMARK(BM_TextureLoadManager)
    ->Name("TextureGroupLoad/TextureLoadManager/64")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_LibpngThreads)
    ->Name("TextureGroupLoad/LibpngThreads/64")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
