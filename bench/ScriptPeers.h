// Running the same program in the bytecode interpreter and in a Lua peer.
//
// A peer program runs in a child process that times each run itself and
// prints one line per sample ("<tag> <seconds>"); the samples are replayed
// as manual times, so the child's start-up is never measured.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace bench_peers {

// Runs `command` and collects the seconds of every output line "<tag> S",
// per tag. Empty when the command could not run or failed.
std::map<std::string, std::vector<double>> PeerSamples(const std::string& command);

// The seconds of `samples` runs of a Lua file, each timed with os.clock:
// `prelude` runs first (e.g. "N = 1000"). Results are cached per command.
const std::vector<double>& LuaFileSamples(const std::string& interpreter, const std::string& path,
                                          int samples, const std::string& prelude = "");

// Feeds the samples to the benchmark as manual times; `missing` is the
// error shown when there are none (the peer is not installed).
void ReplaySamples(benchmark::State& state, const std::vector<double>& samples, const char* missing);

// Assembles the program text and runs it once per iteration as a global
// script in the bare runtime; the program is unloaded and the heap collected
// afterwards.
void RunAssembledProgram(benchmark::State& state, const std::string& text);

// The text of a file, empty when it cannot be read.
std::string ReadFile(const std::string& path);

} // namespace bench_peers
