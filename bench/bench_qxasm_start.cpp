// The start-up of a bare `qxasm run`: the tool started on a program of one
// instruction that prints 1, timed from the spawn to the exit, with the
// process's peak resident memory. Nearly all of it is the program's loading
// (the shared libraries mapped and relocated) and the bare runtime's set-up
// before the first instruction; the counters give the time and the memory,
// and the label their ratios with the goals (at most 10 ms and 16 MB).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

extern char** environ;

namespace {

constexpr double kGoalMs = 10;
constexpr double kGoalMb = 16;

const char kProgram[] = ".script main\n"
                        "  push.i 1\n"
                        "  conv.i.v\n"
                        "  call.i show_debug_message 1\n"
                        "  popz.v\n";

// The program in a file of its own, written once.
const std::string& ProgramFile() {
    static const std::string path = [] {
        char name[] = "/tmp/qxasm-start-XXXXXX.qxa";
        const int fd = mkstemps(name, 4);
        if (fd < 0) return std::string();
        const bool written =
            write(fd, kProgram, sizeof kProgram - 1) == static_cast<ssize_t>(sizeof kProgram - 1);
        close(fd);
        return written ? std::string(name) : std::string();
    }();
    return path;
}

// One run: its wall seconds and peak resident kilobytes; false when it did
// not start or did not exit with 0.
bool RunOnce(double* seconds, long* maxRssKb) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::string tool = BENCH_QXASM_BIN;
    std::string run = "run";
    std::string file = ProgramFile();
    char* argv[] = {tool.data(), run.data(), file.data(), nullptr};
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) return false;
    *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    *maxRssKb = usage.ru_maxrss;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_QxasmStart(benchmark::State& state) {
    if (ProgramFile().empty()) {
        state.SkipWithError("no temporary file for the program");
        return;
    }
    double total = 0;
    long peakKb = 0;
    for (auto _ : state) {
        double seconds = 0;
        long rss = 0;
        if (!RunOnce(&seconds, &rss)) {
            state.SkipWithError("qxasm run did not run the program");
            return;
        }
        state.SetIterationTime(seconds);
        total += seconds;
        peakKb = std::max(peakKb, rss);
    }
    const double ms = total / static_cast<double>(state.iterations()) * 1e3;
    const double mb = static_cast<double>(peakKb) / 1024.0;
    state.counters["ms"] = ms;
    state.counters["max_rss_mb"] = mb;
    char label[128];
    std::snprintf(label, sizeof label, "start-up %.2fx the goal of %.0f ms, memory %.2fx the goal of %.0f MB",
                  kGoalMs / ms, kGoalMs, kGoalMb / mb, kGoalMb);
    state.SetLabel(label);
}
BENCHMARK(BM_QxasmStart)
    ->Name("QxasmStart/QxasmRun/1")
    ->Iterations(20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
