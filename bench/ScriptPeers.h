// Running the same program in the bytecode interpreter and in a Lua peer.
//
// A peer program runs in a child process kept for the whole run, which
// times each run itself when asked and prints the sample ("<tag> <seconds>")
// and the value the program returned ("r n <number>" or "r s <text>"); each
// peer sample is taken just before one of ours, and the samples are replayed
// as manual times, so the child's start-up is never measured.
//
// Both sides are timed with the same clock: the process CPU time, which is
// what Lua's os.clock reads (the C library's clock()). Every peer row checks
// that the peer returned what our side returns and fails when they differ.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace bench_peers {

// A result text is the value a program returned: a number in shortest
// round-trip form ("n 832040"), a string ("s abc"), or "" when it is neither
// or the program did not run.

// Seconds of process CPU time since an arbitrary start (clock_gettime with
// CLOCK_PROCESS_CPUTIME_ID, the clock behind clock() and os.clock).
double ProcessCpuSeconds();

// A peer interpreter kept running for the whole benchmark run. It reads one
// command per line and answers with lines "<tag> <seconds>" (samples, kept
// per tag), "r <kind> <text>" (the value the program returned) and, last,
// "done". Kept alive so that each of its samples can be taken just before
// one of ours: the machine's load changes within seconds, and two sides
// measured minutes apart meet different loads.
class PeerProcess {
public:
    // Starts `argv[0]` (searched on PATH) with the arguments; stderr goes to
    // /dev/null. A peer that cannot start runs no step.
    explicit PeerProcess(const std::vector<std::string>& argv);
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // Sends one command and reads its answer. False when the peer does not
    // run (it never started, or it ended).
    bool Step(const char* command);
    // Repeats the command until `tag` has `count` samples.
    void Fill(const char* command, const char* tag, size_t count);

    const std::map<std::string, std::vector<double>>& Samples() const { return m_samples; }
    // The samples of one tag (empty when there are none).
    const std::vector<double>& Samples(const std::string& tag) const;
    // The last result the peer reported (a result text), "" before any.
    const std::string& Result() const { return m_result; }

private:
    bool Stop();

    int m_pid = -1;
    FILE* m_to = nullptr;
    FILE* m_from = nullptr;
    std::map<std::string, std::vector<double>> m_samples;
    std::string m_result;
};

// The peer that runs a Lua file once per "run" command, timing each run with
// os.clock ("t <seconds>") and reporting the value it returned; "warm" runs
// it once untimed. `interpreter`
// is the command and its options, split on spaces ("luajit -joff");
// `prelude` runs first (e.g. "N = 1000"). One process per interpreter, file
// and prelude, kept for the run.
PeerProcess& LuaFilePeer(const std::string& interpreter, const std::string& path,
                         const std::string& prelude = "");

// Feeds the peer's "t" samples to the benchmark as manual times, first
// taking as many as the benchmark has iterations when our row did not take
// them beside its own; `missing` is the error shown when there are none (the
// peer is not installed). The peer's result must equal `expected` (our
// side's result for the same program).
void ReplayPeer(benchmark::State& state, PeerProcess& peer, const std::string& expected, const char* missing);
// As ReplayPeer, without a result to compare (the caller checks it).
void ReplaySamples(benchmark::State& state, const std::vector<double>& samples, const char* missing);
// A peer row whose samples were taken beside one of ours: the samples of
// `tag` (when there are none yet, `prepare` first), `command` until there are
// `count`, then the peer's "check" number, which must equal `ours` (`what`
// names it in the error: "pictures", "positions"). Replays the samples and
// returns their mean, or -1 after skipping the row with its error.
double ReplayCheckedPeer(benchmark::State& state, PeerProcess& peer, const std::string& tag,
                         const std::string& command, size_t count, const std::function<void()>& prepare,
                         double ours, const char* what, const char* missing);

// Assembles the program text and runs it once per iteration as a global
// script in the bare runtime, timed by process CPU time (the benchmark must
// use manual time); the program is unloaded and the heap collected
// afterwards. Both sides first run the program once untimed ("warm"); each
// peer is then asked for one sample ("run") just before each of ours, so that both sides meet the same load
// of the machine. The result of the first run is remembered for AssembledProgramResult, and checked against
// `expected` when that is not empty. `samples`, when given, receives the seconds of each timed run.
void RunAssembledProgram(benchmark::State& state, const std::string& text,
                         const std::vector<PeerProcess*>& peers = {}, const std::string& expected = "",
                         std::vector<double>* samples = nullptr);

// The result text (a result text) of running the program once in the bare
// runtime; cached per program text. "" when it does not assemble or run.
const std::string& AssembledProgramResult(const std::string& text);

// Registers a benchmark timed by RunAssembledProgram or ReplayPeer: manual
// time in milliseconds.
benchmark::internal::Benchmark* RegisterManual(const std::string& name,
                                               std::function<void(benchmark::State&)> function);

// Seconds of SDL's performance counter, the clock love.timer.getTime reads:
// the clock of the rows measured against a LOVE peer.
double PerformanceSeconds();

// The timed loop of our row beside a peer: for each iteration the peer takes
// one sample (`command`) just before `sample` runs one of ours, timed by
// PerformanceSeconds. Returns our mean seconds per sample.
double TimeBesidePeer(benchmark::State& state, PeerProcess& peer, const std::string& command,
                      const std::function<void()>& sample);

// The counter sprites_at_60fps: how many sprites one 60 Hz frame would hold
// at the rate of `sprites` in `secondsPerFrame`.
void SetSpritesAt60Fps(benchmark::State& state, int sprites, double secondsPerFrame);

// A family measured against one peer: for each size the rows
// "<family>/<own>/<size>" and "<family>/<peer>/<size>" (manual time,
// `iterations` each), which call `ours` and `theirs` with the size's index.
using SizedRow = std::function<void(benchmark::State&, size_t)>;
void RegisterPeerRows(const std::string& family, const std::string& own, const std::string& peer,
                      std::span<const int> sizes, int iterations, const SizedRow& ours,
                      const SizedRow& theirs);

// The text of a file, empty when it cannot be read.
std::string ReadFile(const std::string& path);

} // namespace bench_peers
