// ds_map set/find and ds_list add/get called through the built-ins by the
// bytecode interpreter, against Lua 5.4 tables doing the same work: a map of
// n number keys set and then read back, a list of n numbers appended and
// then read back. The programs are bench/ds/<name>.qxa and <name>.lua, step
// for step alike; NCOUNT in the assembly text and the Lua global N are the
// size.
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

struct Program {
    const char* family;
    const char* name;
    int sizes[2];
};
const Program kPrograms[] = {
    {"DsMap", "map", {1000, 100000}},
    {"DsList", "list", {1000, 1000000}},
};

std::string ProgramPath(const std::string& name, const char* extension) {
    return std::string(BENCH_INTERP_DIR) + "/../ds/" + name + extension;
}

// Runs the program kSamples times under lua5.4 with N = size and collects the
// seconds each run took (CPU time, os.clock).
std::vector<double> LuaSamples(const std::string& name, int size) {
    const std::string script =
        "N = " + std::to_string(size) + " local f = assert(loadfile('" + ProgramPath(name, ".lua") +
        "')) for s = 1, " + std::to_string(kSamples) +
        " do local t0 = os.clock() f() print(string.format('t %.9f', os.clock() - t0)) end";
    const std::string command = "lua5.4 -e \"" + script + "\" 2>/dev/null";
    std::vector<double> samples;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char line[128];
        while (std::fgets(line, sizeof(line), pipe) != nullptr) {
            double seconds = 0.0;
            if (std::sscanf(line, "t %lf", &seconds) == 1) samples.push_back(seconds);
        }
        if (pclose(pipe) != 0) samples.clear();
    }
    return samples;
}

void Replay(benchmark::State& state, const std::vector<double>& samples) {
    if (samples.empty()) {
        state.SkipWithError("lua5.4 did not run (install the lua5.4 package)");
        return;
    }
    size_t next = 0;
    for (auto _ : state) {
        state.SetIterationTime(samples[next % samples.size()]);
        ++next;
    }
}

void Interpreter(benchmark::State& state, const std::string& name, int size) {
    std::ifstream in(ProgramPath(name, ".qxa"));
    std::ostringstream read;
    read << in.rdbuf();
    std::string text = read.str();
    const std::string count = std::to_string(size);
    for (size_t at = text.find("NCOUNT"); at != std::string::npos; at = text.find("NCOUNT", at))
        text.replace(at, 6, count);
    qxasm::InitBareRuntime();
    qxasm::RuntimeResolver resolver;
    CCode* code = nullptr;
    try {
        code = qxasm::LoadProgram(qxasm::Assemble(text, resolver));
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
    for (const Program& program : kPrograms) {
        for (int size : program.sizes) {
            const std::string name = program.name;
            const std::string suffix = std::string(program.family) + "/";
            const std::string tail = "/" + std::to_string(size);
            benchmark::RegisterBenchmark((suffix + "VMRun" + tail).c_str(), [name,
                                                                             size](benchmark::State& state) {
                Interpreter(state, name, size);
            })->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(
                (suffix + "Lua54" + tail).c_str(),
                [name, size](benchmark::State& state) { Replay(state, LuaSamples(name, size)); })
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
}

const bool g_registered = (RegisterAll(), true);

} // namespace
