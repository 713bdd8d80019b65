// The bytecode interpreter against the Lua 5.4 interpreter and LuaJIT's
// interpreter (JIT off) on the same programs: recursive fib(27), a loop of
// ten million additions, string building, an array filled and summed, and
// struct field reads and writes. The programs are bench/interp/<name>.qxa and
// <name>.lua, written step for step alike.
//
// The Lua programs run in a child process that times each run itself and
// reports the samples; they are replayed as manual times.
#include "ScriptPeers.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using namespace bench_peers;

constexpr int kSamples = 5;
const char* const kPrograms[] = {"fib", "loop", "strings", "array", "fields"};

std::string ProgramPath(const std::string& name, const char* extension) {
    return std::string(BENCH_INTERP_DIR) + "/" + name + extension;
}

void RegisterAll() {
    for (const char* program : kPrograms) {
        const std::string name = program;
        benchmark::RegisterBenchmark(("Interp/VMRun/" + name).c_str(), [name](benchmark::State& state) {
            RunAssembledProgram(state, ReadFile(ProgramPath(name, ".qxa")));
        })->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(
            ("Interp/Lua54/" + name).c_str(),
            [name](benchmark::State& state) {
                ReplaySamples(state, LuaFileSamples("lua5.4", ProgramPath(name, ".lua"), kSamples),
                              "lua5.4 did not run (install the lua5.4 package)");
            })
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(
            ("Interp/LuaJIT_joff/" + name).c_str(),
            [name](benchmark::State& state) {
                ReplaySamples(state, LuaFileSamples("luajit -joff", ProgramPath(name, ".lua"), kSamples),
                              "luajit did not run (install the luajit package)");
            })
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
}

const bool g_registered = (RegisterAll(), true);

} // namespace
