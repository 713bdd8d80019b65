#include "ScriptPeers.h"

#include "BareRuntime.h"
#include "QxAsm.h"

#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_Entries.h"
#include "Files/Code/GC.h"

#include <charconv>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>

namespace bench_peers {

namespace {

// The result text of a number: shortest round-trip digits, so a Lua integer
// and our double of the same value print alike.
std::string NumberResult(double number) {
    char digits[64];
    auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    return "n " + std::string(digits, end);
}

// Our result as PeerRun text.
std::string ValueResult(const RValue& value) {
    if (KindInMask(value.kind, MASK_NUMERIC)) return NumberResult(RValueToReal(&value));
    if ((value.kind & KIND_MASK) == VALUE_STRING)
        return "s " + std::string(value.pString != nullptr && value.pString->text != nullptr
                                      ? value.pString->text
                                      : "");
    return "";
}

// A peer's "r" line: numbers are read back and printed our way.
std::string NormaliseResult(const std::string& kind, const std::string& text) {
    if (kind == "n") {
        double number = 0;
        if (std::sscanf(text.c_str(), "%lf", &number) != 1) return "";
        return NumberResult(number);
    }
    if (kind == "s") return "s " + text;
    return "";
}

} // namespace

double ProcessCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

std::map<std::string, std::vector<double>> PeerSamples(const std::string& command, std::string* result) {
    std::map<std::string, std::vector<double>> samples;
    FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) return samples;
    char line[4096];
    while (std::fgets(line, sizeof(line), pipe) != nullptr) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        if (text.rfind("r ", 0) == 0 && text.size() >= 3) {
            if (result != nullptr)
                *result = NormaliseResult(text.substr(2, 1), text.size() > 4 ? text.substr(4) : "");
            continue;
        }
        char tag[64];
        double seconds = 0.0;
        if (std::sscanf(text.c_str(), "%63s %lf", tag, &seconds) == 2) samples[tag].push_back(seconds);
    }
    if (pclose(pipe) != 0) {
        samples.clear();
        if (result != nullptr) result->clear();
    }
    return samples;
}

const PeerRun& LuaFileRun(const std::string& interpreter, const std::string& path, int samples,
                          const std::string& prelude) {
    static std::map<std::string, PeerRun> cache;
    const std::string script =
        prelude + " local f = assert(loadfile('" + path + "')) local r for s = 1, " +
        std::to_string(samples) +
        " do local t0 = os.clock() r = f() print(string.format('t %.9f', os.clock() - t0)) end"
        " if type(r) == 'number' then print(string.format('r n %.17g', r))"
        " elseif type(r) == 'string' then print('r s ' .. r) end";
    const std::string command = interpreter + " -e \"" + script + "\"";
    auto it = cache.find(command);
    if (it == cache.end()) {
        PeerRun run;
        run.samples = PeerSamples(command, &run.result)["t"];
        it = cache.emplace(command, std::move(run)).first;
    }
    return it->second;
}

void ReplaySamples(benchmark::State& state, const std::vector<double>& samples, const char* missing) {
    if (samples.empty()) {
        state.SkipWithError(missing);
        return;
    }
    size_t next = 0;
    for (auto _ : state) {
        state.SetIterationTime(samples[next % samples.size()]);
        ++next;
    }
}

void ReplayPeer(benchmark::State& state, const PeerRun& run, const std::string& expected,
                const char* missing) {
    if (!run.samples.empty() && run.result != expected) {
        const std::string message = "results differ: ours \"" + expected + "\", peer \"" + run.result + "\"";
        state.SkipWithError(message.c_str());
        return;
    }
    ReplaySamples(state, run.samples, missing);
}

namespace {

// Loads the program into the bare runtime; null (and the error in *error)
// when it does not assemble.
CCode* LoadAssembled(const std::string& text, std::string* error) {
    qxasm::InitBareRuntime();
    qxasm::RuntimeResolver resolver;
    try {
        return qxasm::LoadProgram(qxasm::Assemble(text, resolver));
    } catch (const std::exception& thrown) {
        *error = thrown.what();
        return nullptr;
    }
}

void UnloadAssembled() {
    qxasm::UnloadProgram();
    GCCollectAll();
}

} // namespace

namespace {

std::map<std::string, std::string>& ResultCache() {
    static std::map<std::string, std::string> cache;
    return cache;
}

} // namespace

const std::string& AssembledProgramResult(const std::string& text) {
    std::map<std::string, std::string>& cache = ResultCache();
    auto it = cache.find(text);
    if (it != cache.end()) return it->second;
    std::string error;
    std::string result;
    if (CCode* code = LoadAssembled(text, &error)) {
        CInstance* global = AsInstance(g_pGlobalObject);
        RValueHolder value;
        ExecuteCode(global, global, code, &value, 0);
        result = ValueResult(value);
        UnloadAssembled();
    }
    return cache.emplace(text, result).first->second;
}

void RunAssembledProgram(benchmark::State& state, const std::string& text, const std::string& expected) {
    std::string error;
    CCode* code = LoadAssembled(text, &error);
    if (code == nullptr) {
        state.SkipWithError(error.c_str());
        return;
    }
    CInstance* global = AsInstance(g_pGlobalObject);
    std::string result;
    for (auto _ : state) {
        RValueHolder value;
        const double start = ProcessCpuSeconds();
        ExecuteCode(global, global, code, &value, 0);
        // The automatic collection the runner makes at the end of every
        // frame, inside the timed window: our side pays for collecting the
        // garbage of its run, as Lua's incremental collector does within its
        // own runs (and no run inherits the garbage of the ones before it).
        GCCollect(-1);
        state.SetIterationTime(ProcessCpuSeconds() - start);
        if (result.empty()) result = ValueResult(value);
        benchmark::DoNotOptimize(value.val);
    }
    UnloadAssembled();
    ResultCache().emplace(text, result);
    if (!expected.empty() && result != expected) {
        const std::string message = "result \"" + result + "\", expected \"" + expected + "\"";
        state.SkipWithError(message.c_str());
    }
}

benchmark::internal::Benchmark* RegisterManual(const std::string& name,
                                               std::function<void(benchmark::State&)> function) {
    return benchmark::RegisterBenchmark(name.c_str(), std::move(function))
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace bench_peers
