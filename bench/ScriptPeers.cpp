/*
 * Compares how long a script takes in the bare runtime and in child processes that answer line
 * commands over pipes. One Step call writes a command, then files the timings and the result it
 * reads until the peer says done. RunAssembledProgram alternates those steps with our timed runs,
 * so the rows that replay a peer's stored samples afterwards may find enough already taken. Both
 * sides' results are brought to one text form before they are compared. Peers and our results are
 * held in function-local static maps, so later rows reuse them.
 */
#include "ScriptPeers.h"

#include "BareRuntime.h"
#include "QxAsm.h"

#include "Core/Conversion.h"
#include "Core/Entries.h"
#include "Core/Exception.h"
#include "Core/GC.h"

#include <SDL.h>

#include <charconv>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace bench_peers {

namespace {

// The result text of a number: shortest round-trip digits, so a Lua integer
// and our double of the same value print alike.
std::string NumberResult(double number) {
    // 64 characters hold any double in this form (the longest take 24), so the error code of
    // to_chars is not looked at. 832040.0 gives "n 832040".
    char digits[64];
    auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    return "n " + std::string(digits, end);
}

// Our result as a result text.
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
        // The peer prints with %.17g, so 0.1 arrives as 0.10000000000000001. Reading it back
        // yields the same double, which NumberResult prints as "n 0.1", and equal values then
        // compare equal as text.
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

// Each early return leaves m_to null, which is how Step knows that there is no peer to talk to.
PeerProcess::PeerProcess(const std::vector<std::string>& argv) {
    if (argv.empty()) return;
    // Writing to a peer that ended must fail, not end the run.
    std::signal(SIGPIPE, SIG_IGN);
    int toChild[2];
    int fromChild[2];
    // Close-on-exec keeps these descriptors out of peers started later. If another child held a
    // copy of this peer's write end, closing ours in Stop would not end this peer's input, and
    // waitpid would block. The dup2 copies made for the child's stdin and stdout do not carry the
    // flag.
    if (pipe2(toChild, O_CLOEXEC) != 0) return;
    if (pipe2(fromChild, O_CLOEXEC) != 0) {
        close(toChild[0]);
        close(toChild[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> arguments;
    for (const std::string& argument : argv)
        arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, arguments[0], &actions, nullptr, arguments.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop the child's ends. While it held the write end of the answer pipe, fgets
    // in Step would never see end of file after the peer ended.
    close(toChild[0]);
    close(fromChild[1]);
    if (spawned != 0) {
        close(toChild[1]);
        close(fromChild[0]);
        return;
    }
    m_pid = pid;
    m_to = fdopen(toChild[1], "w");
    m_from = fdopen(fromChild[0], "r");
    if (m_to == nullptr || m_from == nullptr) Stop();
}

PeerProcess::~PeerProcess() {
    Stop();
}

// Closing the peer's input comes before the wait: the peer's read loop ends at end of file, and
// waiting first would block both sides. The members are reset, so a second call, such as the
// destructor's after a failed Step, does nothing. It returns false so that Step can return it
// directly.
bool PeerProcess::Stop() {
    if (m_to != nullptr) std::fclose(m_to);
    if (m_from != nullptr) std::fclose(m_from);
    m_to = nullptr;
    m_from = nullptr;
    if (m_pid > 0) waitpid(m_pid, nullptr, 0);
    m_pid = -1;
    return false;
}

bool PeerProcess::Step(const char* command) {
    if (m_to == nullptr) return false;
    // The stream to a pipe is fully buffered. Without the flush the command could stay here while
    // both processes wait for each other.
    if (std::fprintf(m_to, "%s\n", command) < 0 || std::fflush(m_to) != 0) return Stop();
    char line[4096];
    while (std::fgets(line, sizeof line, m_from) != nullptr) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        if (text == "done") return true;
        // For "r s abc" the kind is the character at 2 and the text starts at 4. An empty string
        // arrives as "r s " with nothing at 4, hence the length test before the second substr.
        if (text.rfind("r ", 0) == 0 && text.size() >= 3) {
            m_result = NormaliseResult(text.substr(2, 1), text.size() > 4 ? text.substr(4) : "");
            continue;
        }
        char tag[64];
        double seconds = 0.0;
        if (std::sscanf(text.c_str(), "%63s %lf", tag, &seconds) == 2) m_samples[tag].push_back(seconds);
    }
    // The peer ended before answering (it failed): none of its figures count.
    m_samples.clear();
    m_result.clear();
    return Stop();
}

void PeerProcess::Fill(const char* command, const char* tag, size_t count) {
    // Samples already stored count towards the total, so nothing is sent when there are enough.
    // The command has to yield a sample of this tag in its answer, since only that or a failed
    // Step ends the loop.
    while (Samples(tag).size() < count && Step(command)) {
    }
}

const std::vector<double>& PeerProcess::Samples(const std::string& tag) const {
    // A static empty vector gives the reference something to refer to that outlives the call.
    // Looking up with find avoids adding an empty entry for an unknown tag.
    static const std::vector<double> none;
    auto it = m_samples.find(tag);
    return it != m_samples.end() ? it->second : none;
}

PeerProcess& LuaFilePeer(const std::string& interpreter, const std::string& path,
                         const std::string& prelude) {
    static std::map<std::string, std::unique_ptr<PeerProcess>> peers;
    // The prelude is part of the key because it is fixed when the process starts: the same file
    // with another N needs its own peer. A peer that failed to start stays in the map too, so it
    // is not started again.
    const std::string key = interpreter + "\n" + path + "\n" + prelude;
    auto it = peers.find(key);
    if (it != peers.end()) return *it->second;
    std::vector<std::string> argv;
    std::istringstream words(interpreter);
    for (std::string word; words >> word;)
        argv.push_back(word);
    argv.push_back("-e");
    // The file is compiled once by loadfile, before any command is read, so its compilation is
    // outside the os.clock window. The flush after "done" is needed because Lua's output to a pipe
    // is buffered and Step waits for that line. An unknown command gets just "done".
    argv.push_back(prelude + " local f = assert(loadfile('" + path +
                   "')) for line in io.lines() do"
                   "  if line == 'run' then"
                   "    local t0 = os.clock() local r = f()"
                   "    print(string.format('t %.9f', os.clock() - t0))"
                   "    if type(r) == 'number' then print(string.format('r n %.17g', r))"
                   "    elseif type(r) == 'string' then print('r s ' .. r) end"
                   "  elseif line == 'warm' then f()"
                   "  end"
                   "  print('done') io.stdout:flush()"
                   " end");
    return *peers.emplace(key, std::make_unique<PeerProcess>(argv)).first->second;
}

void ReplaySamples(benchmark::State& state, const std::vector<double>& samples, const char* missing) {
    if (samples.empty()) {
        state.SkipWithError(missing);
        return;
    }
    size_t next = 0;
    for (auto _ : state) {
        // The index wraps when there are more iterations than samples: with 3 samples and 5
        // iterations the order is 0, 1, 2, 0, 1.
        state.SetIterationTime(samples[next % samples.size()]);
        ++next;
    }
}

double ReplayCheckedPeer(benchmark::State& state, PeerProcess& peer, const std::string& tag,
                         const std::string& command, size_t count, const std::function<void()>& prepare,
                         double ours, const char* what, const char* missing) {
    if (peer.Samples(tag).empty()) prepare();
    peer.Fill(command.c_str(), tag.c_str(), count);
    const std::vector<double>& samples = peer.Samples(tag);
    if (samples.empty()) {
        state.SkipWithError(missing);
        return -1;
    }
    peer.Step("check");
    // Stays -1 when the peer's result is not a number, which then shows up as a difference from
    // any other value of ours. The comparison is exact, while the message rounds to whole numbers.
    double theirs = -1;
    std::sscanf(peer.Result().c_str(), "n %lf", &theirs);
    if (theirs != ours) {
        char message[128];
        std::snprintf(message, sizeof message, "%s differ: ours %.0f, peer %.0f", what, ours, theirs);
        state.SkipWithError(message);
        return -1;
    }
    double total = 0;
    for (double s : samples)
        total += s;
    ReplaySamples(state, samples, "");
    // The mean covers all stored samples of the tag, even when the benchmark replayed fewer of
    // them.
    return total / static_cast<double>(samples.size());
}

void ReplayPeer(benchmark::State& state, PeerProcess& peer, const std::string& expected,
                const char* missing) {
    peer.Fill("run", "t", static_cast<size_t>(state.max_iterations));
    // The results are compared only when there are samples, so a peer that did not run is reported
    // with the `missing` text instead of as a difference.
    if (!peer.Samples("t").empty() && peer.Result() != expected) {
        const std::string message =
            "results differ: ours \"" + expected + "\", peer \"" + peer.Result() + "\"";
        state.SkipWithError(message.c_str());
        return;
    }
    ReplaySamples(state, peer.Samples("t"), missing);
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

// Runs the program once into *value; false with the script error's message
// in *error when it raises one (a benchmark reports it instead of ending the
// whole run).
bool RunProgram(CCode* code, RValueHolder* value, std::string* error) {
    // The global object serves as both instances the script runs with.
    CInstance* global = AsInstance(g_pGlobalObject);
    try {
        ExecuteCode(global, global, code, value, 0);
        return true;
    } catch (const VVQXLException& thrown) {
        *error = std::string("the program raised: ") + thrown.what();
        return false;
    }
}

} // namespace

namespace {

std::map<std::string, std::string>& ResultCache() {
    // Shared by AssembledProgramResult and RunAssembledProgram, so a program already benchmarked
    // need not run again to learn its result. The key is the whole program text.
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
        RValueHolder value;
        if (RunProgram(code, &value, &error)) result = ValueResult(value);
        UnloadAssembled();
    }
    // A failed load or run is stored as "" as well and not retried, and its error text is dropped.
    // Entries of a std::map do not move, so the returned reference stays valid as others are
    // added.
    return cache.emplace(text, result).first->second;
}

void RunAssembledProgram(benchmark::State& state, const std::string& text,
                         const std::vector<PeerProcess*>& peers, const std::string& expected,
                         std::vector<double>* samples) {
    std::string error;
    CCode* code = LoadAssembled(text, &error);
    if (code == nullptr) {
        state.SkipWithError(error.c_str());
        return;
    }
    // One untimed run on each side first: ours translates the code on its
    // first run, as Lua compiles it when the file is loaded.
    for (PeerProcess* peer : peers)
        peer->Step("warm");
    {
        RValueHolder value;
        const bool ran = RunProgram(code, &value, &error);
        GCCollect(-1);
        if (!ran) {
            UnloadAssembled();
            state.SkipWithError(error.c_str());
            return;
        }
    }
    std::string result;
    for (auto _ : state) {
        for (PeerProcess* peer : peers)
            peer->Step("run");
        RValueHolder value;
        // Read after the peers have answered, so the exchange with them is not in our sample.
        const double start = ProcessCpuSeconds();
        if (!RunProgram(code, &value, &error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        // The automatic collection the runner makes at the end of every
        // frame, inside the timed window: our side pays for collecting the
        // garbage of its run, as Lua's incremental collector does within its
        // own runs (and no run inherits the garbage of the ones before it).
        GCCollect(-1);
        const double seconds = ProcessCpuSeconds() - start;
        state.SetIterationTime(seconds);
        if (samples != nullptr) samples->push_back(seconds);
        // Done after the time is taken, so building the text is not measured.
        if (result.empty()) result = ValueResult(value);
        benchmark::DoNotOptimize(value.val);
    }
    UnloadAssembled();
    // emplace keeps an entry that is already there, so an earlier result for the same text is not
    // replaced.
    ResultCache().emplace(text, result);
    if (!expected.empty() && result != expected) {
        const std::string message = "result \"" + result + "\", expected \"" + expected + "\"";
        state.SkipWithError(message.c_str());
    }
}

// With manual time the benchmark counts only what SetIterationTime reports, so the function has to
// call it in each iteration.
benchmark::internal::Benchmark* RegisterManual(const std::string& name,
                                               std::function<void(benchmark::State&)> function) {
    return benchmark::RegisterBenchmark(name.c_str(), std::move(function))
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
}

double PerformanceSeconds() {
    return static_cast<double>(SDL_GetPerformanceCounter()) /
           static_cast<double>(SDL_GetPerformanceFrequency());
}

double TimeBesidePeer(benchmark::State& state, PeerProcess& peer, const std::string& command,
                      const std::function<void()>& sample) {
    double total = 0;
    for (auto _ : state) {
        // The peer's turn ends before our clock starts. This clock measures elapsed time, so
        // waiting for the peer inside the window would count as ours.
        peer.Step(command.c_str());
        const double start = PerformanceSeconds();
        sample();
        const double seconds = PerformanceSeconds() - start;
        state.SetIterationTime(seconds);
        total += seconds;
    }
    return state.iterations() > 0 ? total / static_cast<double>(state.iterations()) : 0.0;
}

void SetSpritesAt60Fps(benchmark::State& state, int sprites, double secondsPerFrame) {
    // For example, 10000 sprites in 0.005 s give 10000 / 60 / 0.005, about 33333. A time of zero
    // gives 0 instead of a division by zero.
    state.counters["sprites_at_60fps"] = secondsPerFrame > 0 ? sprites * (1.0 / 60.0) / secondsPerFrame : 0.0;
}

void RegisterPeerRows(const std::string& family, const std::string& own, const std::string& peer,
                      std::span<const int> sizes, int iterations, const SizedRow& ours,
                      const SizedRow& theirs) {
    for (size_t i = 0; i < sizes.size(); ++i) {
        const std::string size = std::to_string(sizes[i]);
        // The callback and the index are captured by copy because the benchmark runs after this
        // function has returned. Our row is registered before the peer's, so it can take the
        // peer's samples first.
        RegisterManual(family + "/" + own + "/" + size, [ours, i](benchmark::State& state) {
            ours(state, i);
        })->Iterations(iterations);
        RegisterManual(family + "/" + peer + "/" + size, [theirs, i](benchmark::State& state) {
            theirs(state, i);
        })->Iterations(iterations);
    }
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace bench_peers
