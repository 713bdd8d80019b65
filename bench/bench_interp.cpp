// The bytecode interpreter against the Lua 5.4 interpreter and LuaJIT's
// interpreter (JIT off) on the same programs: recursive fib(27), a loop of
// ten million additions, string building, an array filled and summed, and
// struct field reads and writes. The programs are bench/interp/<name>.qxa and
// <name>.lua, written step for step alike.
//
// The Lua programs run in a child process that times each run itself and
// reports the samples; they are replayed as manual times.
#include "BareRuntime.h"
#include "QxAsm.h"

#include "Files/Code/Code_Entries.h"
#include "Files/Code/GC.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kSamples = 5;
const char* const kPrograms[] = {"fib", "loop", "strings", "array", "fields"};

std::string ProgramPath(const std::string& name, const char* extension) {
    return std::string(BENCH_INTERP_DIR) + "/" + name + extension;
}

// Runs the program kSamples times under the given Lua command and collects
// the seconds each run took (CPU time, os.clock).
std::vector<double> LuaSamples(const std::string& interpreter, const std::string& name) {
    static std::map<std::string, std::vector<double>> cache;
    const std::string key = interpreter + " " + name;
    auto it = cache.find(key);
    if (it != cache.end()) return it->second;
    const std::string script =
        "local f = assert(loadfile('" + ProgramPath(name, ".lua") + "')) for s = 1, " +
        std::to_string(kSamples) +
        " do local t0 = os.clock() f() print(string.format('t %.9f', os.clock() - t0)) end";
    const std::string command = interpreter + " -e \"" + script + "\" 2>/dev/null";
    std::vector<double> samples;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char line[128];
        while (std::fgets(line, sizeof(line), pipe) != nullptr) {
            double seconds = 0.0;
            if (std::sscanf(line, "t %lf", &seconds) == 1) samples.push_back(seconds);
        }
        if (pclose(pipe) != 0) samples.clear();
    }
    cache[key] = samples;
    return samples;
}

void Replay(benchmark::State& state, const std::vector<double>& samples, const char* what) {
    if (samples.empty()) {
        state.SkipWithError(what);
        return;
    }
    size_t next = 0;
    for (auto _ : state) {
        state.SetIterationTime(samples[next % samples.size()]);
        ++next;
    }
}

void Interpreter(benchmark::State& state, const std::string& name) {
    std::ifstream in(ProgramPath(name, ".qxa"));
    std::ostringstream text;
    text << in.rdbuf();
    qxasm::InitBareRuntime();
    qxasm::RuntimeResolver resolver;
    CCode* code = nullptr;
    try {
        code = qxasm::LoadProgram(qxasm::Assemble(text.str(), resolver));
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
        return;
    }
    CInstance* global = AsInstance(g_pGlobalObject);
    for (auto _ : state) {
        RValueHolder result;
        ExecuteCode(global, global, code, &result, 0);
        benchmark::DoNotOptimize(result.val);
    }
    qxasm::UnloadProgram();
    GCCollectAll();
}

void RegisterAll() {
    for (const char* program : kPrograms) {
        const std::string name = program;
        benchmark::RegisterBenchmark(("Interp/VMRun/" + name).c_str(), [name](benchmark::State& state) {
            Interpreter(state, name);
        })->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("Interp/Lua54/" + name).c_str(),
                                     [name](benchmark::State& state) {
                                         Replay(state, LuaSamples("lua5.4", name),
                                                "lua5.4 did not run (install the lua5.4 package)");
                                     })
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("Interp/LuaJIT_joff/" + name).c_str(),
                                     [name](benchmark::State& state) {
                                         Replay(state, LuaSamples("luajit -joff", name),
                                                "luajit did not run (install the luajit package)");
                                     })
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
}

const bool g_registered = (RegisterAll(), true);

} // namespace
