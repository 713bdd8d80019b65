// Benchmark entry: runs every registered benchmark and then prints, per
// family and size, how each peer's time compares with the project's own
// implementation.
//
// Benchmarks are named "<Family>/<Impl>/<size>". The implementation named
// first in kOwnImplementations is the reference; every other implementation of
// the same family and size is a peer, and the ratio printed is
// peer time / own time (above 1 means ours is faster), followed by the peer
// row's label, where a row states the goal of its ratio.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

const char* const kOwnImplementations[] = {
    "COpenHashMap",   "MemoryManager", "VVObject",           "VMRun",        "RunnerLoad",
    "ChunkLog",       "Batcher",       "StepRunner",         "RowStep",      "CollisionTrees",
    "CollisionPass",  "Fioq",          "DecodePNGToRGBA",    "PageEntryExt", "Runner",
    "IBuffer",        "HttpClient",    "TextureLoadManager", "TextDraw",     "VVALMixer",
    "ParticleEngine", "FilterPass",    "NetSocket",          "DecoderPool",  "RollbackState",
    "ParticleSolver"};

bool IsOwn(const std::string& impl) {
    for (const char* own : kOwnImplementations)
        if (impl == own) return true;
    return false;
}

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
            std::string name = run.benchmark_name();
            size_t first = name.find('/');
            size_t second = first == std::string::npos ? first : name.find('/', first + 1);
            if (second == std::string::npos) continue;
            std::string family = name.substr(0, first);
            std::string impl = name.substr(first + 1, second - first - 1);
            // Options the library appends ("/manual_time", "/iterations:5")
            // are not part of the size.
            const size_t third = name.find('/', second + 1);
            std::string size =
                name.substr(second + 1, third == std::string::npos ? std::string::npos : third - second - 1);
            m_times[family + "/" + size][impl] = run.GetAdjustedRealTime();
            if (!run.report_label.empty()) m_labels[name.substr(0, second) + "/" + size] = run.report_label;
        }
    }

    void PrintRatios() const {
        if (m_times.empty()) return;
        std::printf("\nRatios (peer time / own time; above 1 means ours is faster)\n");
        for (const auto& [key, impls] : m_times) {
            const std::string* ownName = nullptr;
            double own = 0;
            for (const auto& [impl, time] : impls) {
                if (IsOwn(impl)) {
                    ownName = &impl;
                    own = time;
                }
            }
            if (ownName == nullptr || own <= 0) continue;
            for (const auto& [impl, time] : impls) {
                if (&impl == ownName) continue;
                const size_t slash = key.find('/');
                const auto label = m_labels.find(key.substr(0, slash) + "/" + impl + key.substr(slash));
                std::printf("  %-32s %-16s vs %-22s %6.2fx%s%s\n", key.c_str(), ownName->c_str(),
                            impl.c_str(), time / own, label != m_labels.end() ? "  " : "",
                            label != m_labels.end() ? label->second.c_str() : "");
            }
        }
    }

private:
    std::map<std::string, std::map<std::string, double>> m_times;
    // The label of each row by "<family>/<impl>/<size>".
    std::map<std::string, std::string> m_labels;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
