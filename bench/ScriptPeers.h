// Running the same program in the bytecode interpreter and in a Lua peer.
//
// A peer program runs in a child process that times each run itself and
// prints one line per sample ("<tag> <seconds>") and, last, the value the
// program returned ("r n <number>" or "r s <text>"); the samples are replayed
// as manual times, so the child's start-up is never measured.
//
// Both sides are timed with the same clock: the process CPU time, which is
// what Lua's os.clock reads (the C library's clock()). Every peer row checks
// that the peer returned what our side returns and fails when they differ.
#pragma once

#include <benchmark/benchmark.h>

#include <functional>

#include <map>
#include <string>
#include <vector>

namespace bench_peers {

// The value a program returned, as text: a number in shortest round-trip
// form ("n 832040"), a string ("s abc"), or "" when it is neither or the
// program did not run.
struct PeerRun {
    std::vector<double> samples;
    std::string result;
};

// Seconds of process CPU time since an arbitrary start (clock_gettime with
// CLOCK_PROCESS_CPUTIME_ID, the clock behind clock() and os.clock).
double ProcessCpuSeconds();

// Runs `command` and collects the seconds of every output line "<tag> S",
// per tag. Empty when the command could not run or failed. A line
// "r <kind> <text>" is the program's result; it is stored in *result when
// result is not null.
std::map<std::string, std::vector<double>> PeerSamples(const std::string& command,
                                                       std::string* result = nullptr);

// `samples` runs of a Lua file, each timed with os.clock, and the value its
// last run returned: `prelude` runs first (e.g. "N = 1000"). Results are
// cached per command.
const PeerRun& LuaFileRun(const std::string& interpreter, const std::string& path, int samples,
                          const std::string& prelude = "");

// Feeds the samples to the benchmark as manual times; `missing` is the
// error shown when there are none (the peer is not installed). The peer's
// result must equal `expected` (our side's result for the same program).
void ReplayPeer(benchmark::State& state, const PeerRun& run, const std::string& expected,
                const char* missing);
// As ReplayPeer, without a result to compare (the caller checks it).
void ReplaySamples(benchmark::State& state, const std::vector<double>& samples, const char* missing);

// Assembles the program text and runs it once per iteration as a global
// script in the bare runtime, timed by process CPU time (the benchmark must
// use manual time); the program is unloaded and the heap collected
// afterwards. The result of the first run is remembered for
// AssembledProgramResult, and checked against `expected` when that is not
// empty.
void RunAssembledProgram(benchmark::State& state, const std::string& text, const std::string& expected = "");

// The result text (see PeerRun) of running the program once in the bare
// runtime; cached per program text. "" when it does not assemble or run.
const std::string& AssembledProgramResult(const std::string& text);

// Registers a benchmark timed by RunAssembledProgram or ReplayPeer: manual
// time in milliseconds.
benchmark::internal::Benchmark* RegisterManual(const std::string& name,
                                               std::function<void(benchmark::State&)> function);

// The text of a file, empty when it cannot be read.
std::string ReadFile(const std::string& path);

} // namespace bench_peers
