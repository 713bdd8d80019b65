// A game run through the runner's own start-up inside a benchmark process,
// for the benchmarks that time whole frames of a real game: a temporary
// folder for game files and the save area, a console that keeps the tail of
// the runner's log lines instead of printing them between the rows, and one
// run of a game file, ended the way the restart loop ends a run (the game's
// end, the shutdown, the run-state reset) with the back ends removed, so the
// next run or benchmark starts from the process's own state.
#pragma once

#include <stdlib.h> // mkdtemp, setenv

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "Platform/Clock.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Run/Backends.h"
#include "Run/CommandLine.h"
#include "Run/Launch.h"
#include "Run/RunServices.h"
#include "Run/RunState.h"
#include "Run/Start.h"
#include "Run/Transitions.h"

namespace bench_runner {

// A temporary folder of its own, removed with the object.
class Folder {
public:
    explicit Folder(const char* prefix) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
        if (mkdtemp(pattern.data()) != nullptr) m_path = pattern;
    }
    ~Folder() {
        std::error_code ignored;
        if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

// Keeps the last 4 KB of the runner's log lines.
class QuietConsole final : public tagIConsole {
public:
    bool IsAvailable() override { return true; }
    int32_t Output(const char* format, ...) override __attribute__((format(printf, 2, 3))) {
        char line[1024];
        va_list args;
        va_start(args, format);
        const int length = std::vsnprintf(line, sizeof line, format, args);
        va_end(args);
        m_text += line;
        if (m_text.size() > kKept) m_text.erase(0, m_text.size() - kKept);
        return length;
    }
    const std::string& Text() const { return m_text; }

private:
    static constexpr size_t kKept = 4096;
    std::string m_text;
};

// One run of a game file, offscreen and without audio, its log kept.
class Session {
public:
    Session() : m_debug(DebugConsole), m_output(OutputConsole) {
        DebugConsole = &m_console;
        OutputConsole = &m_console;
    }
    ~Session() {
        if (m_begun) {
            if (m_launched) EndGame();
            RunnerEnd();
            g_Running = false;
            ShutdownRunner();
            ResetRunState();
            RemoveBackends();
        }
        DebugConsole = m_debug;
        OutputConsole = m_output;
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Launches the game file as the runner's entry would (saveArea: the
    // save area's folder, taken by the first run of the process); false
    // with *error and the log's tail when it did not start.
    bool Start(const char* program, const std::string& gameFile, const std::string& saveArea,
               std::string* error) {
        static const bool processReady = [&] {
            // What the process entry does once before the first game.
            Run_InstallRuntimeHooks();
            MemoryManager_InitLock();
            InitRunState();
            Timing_SetSource(&kRunnerTimeSource);
            setenv("SDL_VIDEODRIVER", "offscreen", 1);
            setenv("XDG_DATA_HOME", saveArea.c_str(), 1);
            return true;
        }();
        (void)processReady;
        std::string name = program;
        std::string game = gameFile;
        char option[] = "-game";
        char noAudio[] = "-noaudio";
        char* argv[] = {name.data(), option, game.data(), noAudio};
        ParseCommandLine(JoinCommandLine(4, argv).c_str());
        m_begun = true;
        InstallBackends();
        InitialiseRunner();
        m_launched = RunnerMain();
        if (!m_launched) *error = "the game did not start: " + m_console.Text();
        return m_launched;
    }

    const std::string& Log() const { return m_console.Text(); }

private:
    tagIConsole* m_debug;
    tagIConsole* m_output;
    QuietConsole m_console;
    bool m_begun = false;
    bool m_launched = false;
};

} // namespace bench_runner
