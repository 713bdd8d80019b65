#include "Run/GameChange.h"

#include "Platform/Clock.h"
#include "Platform/Console.h"
#include "Run/CommandLine.h"
#include "Run/Start.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// How often the wait looks at the counter and the new runner.
constexpr int64_t kPollMicros = 2000;

std::string CurrentDirectory() {
    std::vector<char> buffer(4096);
    while (getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) return std::string();
        buffer.resize(buffer.size() * 2);
    }
    return buffer.data();
}

// Starts the program; the pid, or -1 (reported) when it could not start.
pid_t Spawn(const std::string& program, const std::vector<std::string>& arguments,
            const std::string& workingDirectory) {
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int error = posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
    pid_t pid = -1;
    if (error == 0) error = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        DebugConsole->Output("CreateProcess() failed with error code: 0x%x\n", static_cast<unsigned>(error));
        return -1;
    }
    return pid;
}

// Waits until the counter moves from start (true), the runner ends or the
// time is up (false, reported; a runner still running is killed).
bool WaitUntilReady(pid_t pid, int32_t start, int64_t timeoutMicros) {
    const int64_t deadline = Timing_Time() + timeoutMicros;
    while (true) {
        if (ReadRunnerBlockReadyCounter() != start) return true;
        int status = 0;
        const pid_t reaped = waitpid(pid, &status, WNOHANG);
        // With children reaped by the system, an ended runner is one that
        // can no longer be signalled.
        const bool ended = reaped == pid || (reaped < 0 && errno == ECHILD && kill(pid, 0) != 0);
        if (ended) {
            // It may have shown its first frame just before it ended.
            if (ReadRunnerBlockReadyCounter() != start) return true;
            const int code = reaped != pid       ? -1
                             : WIFEXITED(status) ? WEXITSTATUS(status)
                                                 : 128 + WTERMSIG(status);
            DebugConsole->Output("game_change() failed: the new runner ended with exit code %d before it "
                                 "started\n",
                                 code);
            return false;
        }
        if (Timing_Time() >= deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            DebugConsole->Output("game_change() failed: the new runner did not start within %lld ms\n",
                                 static_cast<long long>(timeoutMicros / 1000));
            return false;
        }
        Timing_SleepFor(kPollMicros);
    }
}

} // namespace

bool GameChangeRelaunch(const char* executable, const char* parameters, const char* workingDirectory,
                        int64_t timeoutMicros) {
    const std::string program =
        executable != nullptr && executable[0] != '\0' ? std::string(executable) : GetExecutablePath();
    if (program.empty()) {
        DebugConsole->Output("game_change() failed: the runner's own file is unknown\n");
        return false;
    }
    if (GetSharedRunnerBlockHandle() < 0) {
        DebugConsole->Output("game_change() failed: there is no shared runner block to hand over\n");
        return false;
    }
    const std::string directory = CurrentDirectory() + (workingDirectory != nullptr ? workingDirectory : "");
    DebugConsole->Output("Setting workingdir to %s\n", directory.c_str());
    std::vector<std::string> arguments{program};
    for (std::string& token : SplitCommandLine(parameters != nullptr ? parameters : ""))
        arguments.push_back(std::move(token));

    const int32_t start = ReadRunnerBlockReadyCounter();
    ExportRunnerBlockHandle();
    const pid_t pid = Spawn(program, arguments, directory);
    // The new runner has its own copy of the environment.
    ClearRunnerBlockHandle();
    if (pid < 0) return false;
    SetRunnerBlockChildId(static_cast<uint32_t>(pid));
    if (!WaitUntilReady(pid, start, timeoutMicros)) return false;
    // The new runner has the game now: nothing of this one is kept.
    std::fflush(nullptr);
    _exit(0);
}
