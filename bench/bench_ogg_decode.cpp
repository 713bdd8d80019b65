// Ogg Vorbis decoding: 16 streams of a stereo 44.1 kHz clip decoded through
// the library's decoder pool (four worker threads, unpaced: each worker runs
// its tasks again as soon as a pass made progress), against oggdec decoding
// the same file 16 times to /dev/null on 4 processes at a time. The clip is
// encoded with libvorbisenc when the benchmark starts and written to a
// temporary file, which both sides read.
//
// Ours is timed from handing the tasks to the pool until this thread has
// taken every decoded block from the 16 queues (it stands in for the
// sources, giving each block back as soon as it has counted it); oggdec's
// from the first process's start to the last one's exit, with the same
// clock. Every run checks that ours decoded 16 times the clip's frame count;
// before the timed runs oggdec decodes the clip once to a file whose size
// must be that frame count's bytes. Counter: seconds of audio decoded per
// second. Goal: at least 0.9x oggdec's throughput (ratio = oggdec time / own
// time).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../tests/Libraries/Audio/OggClips.h"
#include "Libraries/Audio/VVALStream.h"

extern char** environ;

namespace {

constexpr int32_t kRate = 44100;
constexpr int32_t kChannels = 2;
constexpr int64_t kFrames = static_cast<int64_t>(kRate) * 20;
constexpr int32_t kStreams = 16;
constexpr int kProcesses = 4;

double Seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The clip on disk for the run of the benchmark binary (removed at exit);
// empty when it could not be written.
class ClipFile {
public:
    ClipFile() {
        std::string p = "/tmp/runner_bench_ogg_XXXXXX";
        const int fd = mkstemp(p.data());
        if (fd < 0) return;
        const std::vector<uint8_t> clip = oggclips::EncodeTone(kFrames, kRate, kChannels, 0.5f);
        const bool written = write(fd, clip.data(), clip.size()) == static_cast<ssize_t>(clip.size());
        close(fd);
        if (written)
            path_ = p;
        else
            std::remove(p.c_str());
    }
    ~ClipFile() {
        if (!path_.empty()) std::remove(path_.c_str());
    }
    ClipFile(const ClipFile&) = delete;
    ClipFile& operator=(const ClipFile&) = delete;
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

const std::string& ClipPath() {
    static const ClipFile clip;
    return clip.Path();
}

ALCdevice* MakeDevice() {
    auto* device = new ManualDevice();
    device->format = 0x10011;
    device->frequency = kRate;
    SetUpPanning(*device);
    return device;
}

// The library running on a device nothing mixes, with 16 queues.
class OwnDecoders {
public:
    OwnDecoders() {
        VVAL_SetDeviceFactory(MakeDevice);
        ready_ = VVAL_Init() == VVAL_OK;
        queues_ = std::make_unique<BufferQueuePool>(kStreams);
        decoders_ = std::make_unique<DecoderPool>();
        decoders_->SetPacing(DecoderPool::Pacing::Unpaced);
    }
    ~OwnDecoders() {
        decoders_.reset();
        queues_.reset();
        VVAL_Quit();
        VVAL_SetDeviceFactory(nullptr);
    }
    OwnDecoders(const OwnDecoders&) = delete;
    OwnDecoders& operator=(const OwnDecoders&) = delete;
    bool Ready() const { return ready_; }

    // Decodes the clip on every stream; the bytes of 16-bit samples taken.
    uint64_t DecodeAll() {
        std::vector<BufferQueue*> queues;
        for (int32_t i = 0; i < kStreams; ++i) {
            BufferQueue* queue = queues_->Acquire();
            // This thread holds each queue as its source would.
            queue->AddHolder();
            decoders_->AddTask(
                std::make_unique<DecodingTask>(MakeVorbisFileStream(ClipPath()), queue, i + 1));
            queues.push_back(queue);
        }
        const uint64_t perStream = static_cast<uint64_t>(kFrames) * kChannels * 2;
        std::vector<uint64_t> taken(queues.size(), 0);
        uint64_t total = 0;
        size_t done = 0;
        // A stream that ends short of the clip's length ends the run (the
        // count then differs) instead of waiting for ever.
        double lastProgress = Seconds();
        while (done < queues.size() && Seconds() - lastProgress < 5.0) {
            bool recycled = false;
            for (size_t i = 0; i < queues.size(); ++i) {
                if (taken[i] >= perStream) continue;
                while (StreamBuffer* block = queues[i]->TakeFilled()) {
                    taken[i] += block->GetUsedBytes();
                    queues[i]->Recycle(block->GetBufferId());
                    recycled = true;
                }
                if (taken[i] >= perStream) {
                    total += taken[i];
                    ++done;
                    // The stream has ended: the task finishes once the
                    // queue has only its hold.
                    queues[i]->ReleaseHolder();
                }
            }
            if (recycled) {
                decoders_->Wake();
                lastProgress = Seconds();
            } else {
                // The 16 queues hold 32 blocks: a short sleep leaves the
                // workers enough to fill and the cores to them.
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        }
        for (size_t i = 0; i < queues.size(); ++i)
            if (taken[i] < perStream) queues[i]->ReleaseHolder();
        // The tasks end at their workers' next pass.
        decoders_->Wake();
        for (const double start = Seconds();
             decoders_->FinishedCount() < kStreams && Seconds() - start < 5.0;)
            std::this_thread::yield();
        std::vector<std::unique_ptr<DecodingTask>> finished;
        decoders_->CollectFinished(finished);
        return finished.size() == static_cast<size_t>(kStreams) && done == queues.size() ? total : 0;
    }

private:
    bool ready_ = false;
    std::unique_ptr<BufferQueuePool> queues_;
    std::unique_ptr<DecoderPool> decoders_;
};

// One oggdec process decoding the clip to output; its pid, or -1.
pid_t SpawnOggdec(const char* output) {
    std::string path = ClipPath();
    std::string quiet = "-Q";
    std::string raw = "-R";
    std::string flag = "-o";
    std::string out = output;
    std::string name = "oggdec";
    char* argv[] = {name.data(), quiet.data(), raw.data(), flag.data(), out.data(), path.data(), nullptr};
    pid_t pid = -1;
    return posix_spawnp(&pid, "oggdec", nullptr, nullptr, argv, environ) == 0 ? pid : -1;
}

bool Waited(pid_t pid) {
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// 16 decodes, at most 4 processes at a time; false when one failed.
bool RunOggdec() {
    bool ok = true;
    std::vector<pid_t> running;
    for (int32_t started = 0; started < kStreams; ++started) {
        if (running.size() == static_cast<size_t>(kProcesses)) {
            int status = 0;
            const pid_t ended = wait(&status);
            ok = ok && ended > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
            std::erase(running, ended);
        }
        running.push_back(SpawnOggdec("/dev/null"));
    }
    for (pid_t pid : running)
        ok = Waited(pid) && ok;
    return ok;
}

// oggdec's output of the clip holds exactly its frames of 16-bit samples.
bool OggdecDecodesTheFrameCount() {
    const std::string out = ClipPath() + ".raw";
    const bool ran = Waited(SpawnOggdec(out.c_str()));
    struct stat st {};
    const bool sized = stat(out.c_str(), &st) == 0 &&
                       static_cast<uint64_t>(st.st_size) == static_cast<uint64_t>(kFrames) * kChannels * 2;
    std::remove(out.c_str());
    return ran && sized;
}

// Both sides decode in turn each iteration (so both see the same load of the
// machine); the row reports the time of its own side.
void RunDecode(benchmark::State& state, bool timeOwn) {
    if (ClipPath().empty() || !OggdecDecodesTheFrameCount()) {
        state.SkipWithError("oggdec is missing or decoded another sample count than the clip's");
        return;
    }
    OwnDecoders own;
    if (!own.Ready()) {
        state.SkipWithError("the library did not start");
        return;
    }
    const uint64_t expected = static_cast<uint64_t>(kStreams) * kFrames * kChannels * 2;
    for (auto _ : state) {
        const double t0 = Seconds();
        const uint64_t bytes = own.DecodeAll();
        const double t1 = Seconds();
        const bool ok = RunOggdec();
        const double t2 = Seconds();
        state.SetIterationTime(timeOwn ? t1 - t0 : t2 - t1);
        if (bytes != expected) {
            state.SkipWithError("the pool decoded another sample count than the clip's");
            return;
        }
        if (!ok) {
            state.SkipWithError("an oggdec process failed");
            return;
        }
    }
    state.counters["audio_seconds_per_s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kStreams * kFrames / kRate, benchmark::Counter::kIsRate);
    if (!timeOwn) state.SetLabel("goal >= 0.9x");
}

void BM_OggDecodePool(benchmark::State& state) {
    RunDecode(state, true);
}

void BM_OggDecodeOggdec(benchmark::State& state) {
    RunDecode(state, false);
}

} // namespace

BENCHMARK(BM_OggDecodeOggdec)
    ->Name("OggDecode/oggdec/16")
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OggDecodePool)
    ->Name("OggDecode/DecoderPool/16")
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
