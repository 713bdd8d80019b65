// The bytecode interpreter against the Lua 5.4 interpreter and LuaJIT's
// interpreter (JIT off) on the same programs.
//
// Two sets of programs live in bench/interp. The first are small loops, each
// around one operation, written in assembly step for step alike with their
// Lua twins: recursive fib(27), a loop of ten million additions, string
// building, an array filled and summed, struct field reads and writes, calls
// of one-argument built-ins, integer mod, div and bit operations, a text
// appended to with its length read, a word count in a ds_map over a ds_list,
// struct literals in a loop, an array of structs, method values, function
// values, callbacks from built-ins, a sort with a comparator, try/catch and a
// with-block.
//
// The second are game code: programs written as a game programmer writes
// them (bench/interp/<name>.qs, compiled to <name>.qxa by tools/qxasm/qsc.py)
// with Lua twins written as a Lua programmer writes the same program, both
// computing the same checksum: simulations over structs with float math,
// trees of structs, method and closure calls, comparators and callbacks,
// try/catch on error paths, character scanning, string building and
// formatting, grids of arrays, priority queues, ds_map and ds_list work and
// recursion. Their peer rows state the goals in their labels, and the row
// InterpGoals/VMRun/game prints the table of their ratios (medians of the
// samples of each side) with the goals: every program at least 1.3x Lua 5.4,
// their median at least 1.5x, and at least 1.0x LuaJIT's interpreter on half
// of them.
//
// The Lua programs run in child processes kept for the run, each timing a
// run of its program when asked, just before each run of ours, so that both
// sides meet the same load; their samples are replayed as manual times. Both
// sides are timed by process CPU time, and every peer row checks that the
// peer returned the same value as our side.
#include "ScriptPeers.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace bench_peers;

constexpr int kSamples = 10;
const char* const kPrograms[] = {"fib",        "loop",      "strings", "array",     "fields",    "calls",
                                 "intmath",    "strbuild",  "dscount", "structlit", "structarr", "methods",
                                 "funcvalues", "callbacks", "sort",    "trycatch",  "with"};
const char* const kGamePrograms[] = {
    "nbody",    "particles",   "enemies", "collide",    "mandel",    "bintrees", "bst",      "vec2",
    "closures", "sortstructs", "hof",     "errors",     "tokenize",  "wordfreq", "textbuf",  "format",
    "life",     "flood",       "heap",    "dspriority", "inventory", "queens",   "quicksort"};

// The goals of the game programs.
constexpr double kEveryGoal = 1.3;  // each program against Lua 5.4
constexpr double kMedianGoal = 1.5; // the median against Lua 5.4
constexpr double kLuaJitGoal = 1.0; // against LuaJIT's interpreter, on half the programs

std::string ProgramPath(const std::string& name, const char* extension) {
    return std::string(BENCH_INTERP_DIR) + "/" + name + extension;
}

struct Peer {
    const char* impl;
    const char* interpreter;
    const char* missing;
    const char* goal; // the label of a game program's row
};
const Peer kPeers[] = {
    {"Lua54", "lua5.4", "lua5.4 did not run (install the lua5.4 package)", "goal >= 1.3x, median >= 1.5x"},
    {"LuaJIT_joff", "luajit -joff", "luajit did not run (install the luajit package)",
     "goal >= 1.0x on half"},
};

PeerProcess& PeerFor(const Peer& peer, const std::string& name) {
    return LuaFilePeer(peer.interpreter, ProgramPath(name, ".lua"));
}

// The samples of a game program's rows: ours, and each peer's when its
// result was ours.
struct ProgramSamples {
    std::vector<double> ours;
    std::map<std::string, std::vector<double>> peers;
};
std::map<std::string, ProgramSamples>& GameSamples() {
    static std::map<std::string, ProgramSamples> samples;
    return samples;
}

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The table of the game programs' ratios (peer median / our median) and the
// goals, printed once every program's rows have run.
void ReportGoals(benchmark::State& state) {
    for (auto _ : state) {
    }
    std::vector<double> luaRatios;
    int luaBelow = 0;
    int luaJitMet = 0;
    int luaJitCount = 0;
    std::printf("\nGame programs: our median time and the ratios (peer time / ours)\n");
    std::printf("  %-12s %10s %12s %12s\n", "program", "ours ms", "vs Lua54", "vs LuaJIT_joff");
    for (const char* program : kGamePrograms) {
        const auto found = GameSamples().find(program);
        if (found == GameSamples().end() || found->second.ours.empty()) continue;
        const double ours = Median(found->second.ours);
        std::printf("  %-12s %10.2f", program, ours * 1000);
        for (const Peer& peer : kPeers) {
            const auto theirs = found->second.peers.find(peer.impl);
            if (theirs == found->second.peers.end() || theirs->second.empty() || ours <= 0) {
                std::printf(" %12s", "-");
                continue;
            }
            const double ratio = Median(theirs->second) / ours;
            std::printf(" %11.2fx", ratio);
            if (std::string(peer.impl) == "Lua54") {
                luaRatios.push_back(ratio);
                if (ratio < kEveryGoal) ++luaBelow;
            } else {
                ++luaJitCount;
                if (ratio >= kLuaJitGoal) ++luaJitMet;
            }
        }
        std::printf("\n");
    }
    if (luaRatios.empty()) {
        state.SkipWithError("no game program ran beside its peers");
        return;
    }
    const double median = Median(luaRatios);
    const double worst = *std::min_element(luaRatios.begin(), luaRatios.end());
    std::printf("  every program >= %.1fx Lua 5.4: %s (lowest %.2fx, %d of %zu below)\n", kEveryGoal,
                luaBelow == 0 ? "met" : "not met", worst, luaBelow, luaRatios.size());
    std::printf("  median >= %.1fx Lua 5.4: %s (%.2fx)\n", kMedianGoal,
                median >= kMedianGoal ? "met" : "not met", median);
    std::printf("  >= %.1fx LuaJIT -joff on half: %s (%d of %d)\n", kLuaJitGoal,
                2 * luaJitMet >= luaJitCount ? "met" : "not met", luaJitMet, luaJitCount);
    state.counters["lua_median_ratio"] = median;
    state.counters["lua_lowest_ratio"] = worst;
    state.counters["luajit_met"] = luaJitMet;
    char label[160];
    std::snprintf(label, sizeof label,
                  "median %.2fx (goal %.1fx), lowest %.2fx (goal %.1fx), %d/%d >= %.1fx luajit", median,
                  kMedianGoal, worst, kEveryGoal, luaJitMet, luaJitCount, kLuaJitGoal);
    state.SetLabel(label);
}

void RegisterProgram(const std::string& name, bool game) {
    RegisterManual("Interp/VMRun/" + name, [name, game](benchmark::State& state) {
        std::vector<PeerProcess*> peers;
        for (const Peer& peer : kPeers)
            peers.push_back(&PeerFor(peer, name));
        std::vector<double>* samples = game ? &GameSamples()[name].ours : nullptr;
        if (samples != nullptr) samples->clear();
        RunAssembledProgram(state, ReadFile(ProgramPath(name, ".qxa")), peers, "", samples);
    })->Iterations(kSamples);
    for (const Peer& peer : kPeers) {
        RegisterManual(std::string("Interp/") + peer.impl + "/" + name, [name, peer,
                                                                         game](benchmark::State& state) {
            PeerProcess& process = PeerFor(peer, name);
            const std::string expected = AssembledProgramResult(ReadFile(ProgramPath(name, ".qxa")));
            ReplayPeer(state, process, expected, peer.missing);
            if (!game) return;
            state.SetLabel(peer.goal);
            if (!process.Samples("t").empty() && process.Result() == expected)
                GameSamples()[name].peers[peer.impl] = process.Samples("t");
        })->Iterations(kSamples);
    }
}

void RegisterAll() {
    for (const char* program : kPrograms)
        RegisterProgram(program, false);
    for (const char* program : kGamePrograms)
        RegisterProgram(program, true);
    benchmark::RegisterBenchmark("InterpGoals/VMRun/game", ReportGoals)->Iterations(1);
}

const bool g_registered = (RegisterAll(), true);

} // namespace
