#include "Run/Start.h"
#include "Run/Transitions.h"

#include "Core/ErrorReport.h"
#include "Core/Exception.h"
#include "Core/RuntimeOptions.h"
#include "Objects/ObjectLists.h"
#include "Objects/ObjectMain.h"
#include "Platform/Clock.h"
#include "Platform/Console.h"
#include "Platform/MainThread.h"
#include "Platform/MemoryManager.h"
#include "Platform/MessageBox.h"
#include "Run/Backends.h"
#include "Run/CommandLine.h"
#include "Run/CompiledGameLink.h"
#include "Run/CrashHandler.h"
#include "Run/Frame.h"
#include "Run/GameFile.h"
#include "Run/Language.h"
#include "Run/Launch.h"
#include "Run/OptionsIni.h"
#include "Run/RunServices.h"
#include "Run/RunState.h"
#include "Run/ScriptPrepare.h"
#include "Storage/SaveArea.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

bool g_Running = false;
bool g_Quit = false;
bool g_Restart = false;
std::string g_CommandLineText;

namespace {

constexpr size_t kAtNameMax = 2048;

std::string g_executablePath;
std::string g_gameDirectory;
std::string g_gameFileDirectory;
bool g_gameFileDirectoryDone = false;

pid_t g_mainThreadId = 0;

bool g_resolutionSet = false;
int32_t g_resolutionPeriod = 0;
int32_t g_savedSleepMargin = 0;

// The block: shared through a memfd when possible, else these bytes.
alignas(8) uint8_t g_localBlock[kSharedRunnerBlockSize];
uint8_t* g_block = nullptr;
int g_blockHandle = -1;
bool g_blockMapped = false;
bool g_firstLaunch = true;
bool g_startSignalled = false;
// Offsets in the block: the pid of the runner started by game_change, and
// the counter that runner raises once it runs.
constexpr size_t kBlockChildId = 80;
constexpr size_t kBlockReadyCounter = 88;

void WriteBlockDefaults(uint8_t* block) {
    static constexpr int32_t kDefaults[] = {640, 480, 640, 480, 0, 0, -1, -1, 0, 0, 0, 0, -1, -1, -1, -1, 1};
    std::memset(block, 0, kSharedRunnerBlockSize);
    std::memcpy(block, kDefaults, sizeof kDefaults);
    const double zero = 0.0;
    std::memcpy(block + kSharedRunnerBlockSize - sizeof zero, &zero, sizeof zero);
}

bool IsRealDirectory(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace

// ---------------------------------------------------------------------------
// Folders.

const std::string& GetExecutablePath() {
    if (g_executablePath.empty()) {
        char path[4096];
        const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
        if (n > 0) {
            path[n] = '\0';
            g_executablePath = path;
        }
    }
    return g_executablePath;
}

const std::string& GetGameDirectory() {
    if (g_gameDirectory.empty()) {
        const size_t slash = g_GameFileName.rfind('/');
        g_gameDirectory =
            slash == std::string::npos ? std::string("./") : g_GameFileName.substr(0, slash + 1);
    }
    return g_gameDirectory;
}

void InitGameFileDirectory() {
    if (g_gameFileDirectoryDone) return;
    g_gameFileDirectoryDone = true;
    const size_t slash = g_GameFileName.rfind('/');
    // A file in the root folder has "/" for its folder.
    g_gameFileDirectory = slash == std::string::npos ? std::string()
                          : slash == 0               ? std::string("/")
                                                     : g_GameFileName.substr(0, slash);
    if (g_gameFileDirectory.empty()) return;
    const std::string rule(73, '#');
    DebugConsole->Output("%s\n", rule.c_str());
    DebugConsole->Output("####!!!!$$$$$$ pwd - %s\n", g_gameFileDirectory.c_str());
    DebugConsole->Output("%s\n", rule.c_str());
}

const std::string& GetGameFileDirectory() {
    return g_gameFileDirectory;
}

std::string MakeFullPath(const std::string& name) {
    std::string path = name;
    for (char& c : path)
        if (c == '\\') c = '/';
    if (path.empty() || path[0] != '/') {
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd) == nullptr) return path;
        path = std::string(cwd) + "/" + path;
    }
    std::vector<std::string> parts;
    size_t start = 1;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string full;
    for (const std::string& part : parts)
        full += "/" + part;
    return full.empty() ? std::string("/") : full;
}

int UnflattenAtFiles(const std::string& dir) {
    DIR* listing = opendir(dir.c_str());
    if (listing == nullptr) return 0;
    std::vector<std::string> names;
    while (dirent* entry = readdir(listing)) {
        const std::string name = entry->d_name;
        if (name.find('@') != std::string::npos) names.push_back(name);
    }
    closedir(listing);

    int moved = 0;
    for (const std::string& name : names) {
        if (name.size() >= kAtNameMax || name[0] == '.') continue; // too long, or hidden
        const std::string source = dir + "/" + name;
        struct stat info {};
        if (lstat(source.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        if (access(source.c_str(), W_OK) != 0) continue; // read-only
        std::vector<std::string> parts;
        size_t start = 0;
        bool refused = false;
        while (true) {
            const size_t at = name.find('@', start);
            const std::string part =
                name.substr(start, at == std::string::npos ? std::string::npos : at - start);
            if (part.empty() || part == "." || part == "..") refused = true;
            parts.push_back(part);
            if (at == std::string::npos) break;
            start = at + 1;
        }
        if (refused) continue;
        std::string target = dir;
        bool ok = true;
        for (size_t i = 0; i + 1 < parts.size() && ok; ++i) {
            target += "/" + parts[i];
            if (mkdir(target.c_str(), 0777) != 0 && errno != EEXIST) ok = false;
            if (ok && !IsRealDirectory(target)) ok = false;
        }
        if (!ok) continue;
        target += "/" + parts.back();
        struct stat existing {};
        if (lstat(target.c_str(), &existing) == 0) continue; // never replace a file
        if (rename(source.c_str(), target.c_str()) == 0) ++moved;
    }
    return moved;
}

// ---------------------------------------------------------------------------
// Sleep and scheduler resolution.

constinit const TimeSource kRunnerTimeSource{&Timing_SystemCounter, &Timing_Sleep};

void Timing_Sleep(int64_t us, bool precise) {
    if (us <= 0) return;
    if (us > 3000000) us = 3000000;
    if (!precise) {
        Timing_SleepFor(us);
        return;
    }
    // A deadline rather than a length: a wake-up late by the scheduler is
    // not added to the next sleep, and nothing has to spin to be on time.
    Timing_SleepUntil(Timing_Time() + us);
}

void SetSchedulerResolution(int32_t ms) {
    if (g_resolutionSet) {
        DebugConsole->Output("Unsetting previous scheduler resolution of %d\n", g_resolutionPeriod);
        g_resolutionSet = false;
        g_SleepMargin = g_savedSleepMargin;
    }
    if (ms <= 0) return;
    if (ms > kTimerMaxPeriod) ms = kTimerMaxPeriod;
    if (ms < kTimerMinPeriod) ms = kTimerMinPeriod;
    // The system timer already runs at a finer resolution than any period
    // here, so beginning the period cannot fail.
    g_resolutionSet = true;
    g_resolutionPeriod = ms;
    DebugConsole->Output("Setting scheduler resolution to %d\n", ms);
    g_savedSleepMargin = g_SleepMargin;
    if (g_SleepMargin > ms) g_SleepMargin = ms;
}

int32_t GetSchedulerResolution() {
    return g_resolutionSet ? g_resolutionPeriod : -1;
}

// ---------------------------------------------------------------------------
// The shared runner block.

void InitSharedRunnerBlock() {
    if (g_block != nullptr) return;
    if (const char* handle = std::getenv(kRunnerBlockHandleVariable)) {
        char* end = nullptr;
        errno = 0;
        const unsigned long long value = std::strtoull(handle, &end, 16);
        unsigned error = 0;
        void* mapping = MAP_FAILED;
        struct stat info {};
        if (handle[0] == '\0' || *end != '\0' || errno != 0 || std::strlen(handle) > 31 ||
            value > 0x7fffffffULL) {
            error = EBADF;
        } else if (fstat(static_cast<int>(value), &info) != 0) {
            error = static_cast<unsigned>(errno);
        } else if (info.st_size < static_cast<off_t>(kSharedRunnerBlockSize)) {
            error = EINVAL;
        } else {
            mapping = mmap(nullptr, kSharedRunnerBlockSize, PROT_READ | PROT_WRITE, MAP_SHARED,
                           static_cast<int>(value), 0);
            if (mapping == MAP_FAILED) error = static_cast<unsigned>(errno);
        }
        if (mapping == MAP_FAILED) {
            DebugConsole->Output("Unable to map inherited SharedRunnerBlock (error %u)!\n", error);
            std::exit(1);
        }
        g_firstLaunch = false;
        g_blockHandle = static_cast<int>(value);
        g_block = static_cast<uint8_t*>(mapping);
        g_blockMapped = true;
        unsetenv(kRunnerBlockHandleVariable);
        return;
    }
    // Not close-on-exec: a runner started for game_change inherits it.
    const int fd = memfd_create("SharedRunnerBlock", 0);
    if (fd < 0 || ftruncate(fd, kSharedRunnerBlockSize) != 0) {
        DebugConsole->Output("Unable to create file mapping for SharedRunnerBlock (error %u), game_change() "
                             "will be unavailable\n",
                             static_cast<unsigned>(errno));
        if (fd >= 0) close(fd);
    } else {
        void* mapping = mmap(nullptr, kSharedRunnerBlockSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (mapping == MAP_FAILED) {
            DebugConsole->Output(
                "Unable to map SharedRunnerBlock (error %u), game_change() will be unavailable\n",
                static_cast<unsigned>(errno));
            close(fd);
        } else {
            g_block = static_cast<uint8_t*>(mapping);
            g_blockHandle = fd;
            g_blockMapped = true;
            WriteBlockDefaults(g_block);
            return;
        }
    }
    g_block = g_localBlock;
    WriteBlockDefaults(g_block);
}

uint8_t* GetSharedRunnerBlock() {
    if (g_block == nullptr) {
        g_block = g_localBlock;
        WriteBlockDefaults(g_block);
    }
    return g_block;
}

int GetSharedRunnerBlockHandle() {
    return g_blockMapped ? g_blockHandle : -1;
}

bool IsFirstLaunch() {
    return g_firstLaunch;
}

void ExportRunnerBlockHandle() {
    if (!g_blockMapped) return;
    char text[32];
    std::snprintf(text, sizeof text, "%llX", static_cast<unsigned long long>(g_blockHandle));
    setenv(kRunnerBlockHandleVariable, text, 1);
}

void ClearRunnerBlockHandle() {
    unsetenv(kRunnerBlockHandleVariable);
}

int32_t ReadRunnerBlockReadyCounter() {
    const auto* counter = reinterpret_cast<const int32_t*>(GetSharedRunnerBlock() + kBlockReadyCounter);
    return __atomic_load_n(counter, __ATOMIC_ACQUIRE);
}

void SignalRunnerStarted() {
    if (g_firstLaunch || g_startSignalled) return;
    g_startSignalled = true;
    __atomic_add_fetch(reinterpret_cast<int32_t*>(GetSharedRunnerBlock() + kBlockReadyCounter), 1,
                       __ATOMIC_RELEASE);
}

void SetRunnerBlockChildId(uint32_t id) {
    std::memcpy(GetSharedRunnerBlock() + kBlockChildId, &id, sizeof id);
}

// ---------------------------------------------------------------------------
// The run.

void PrepareGameChangeRelaunch() {
    if (g_CommandLine.exitGame.empty()) return;
    g_CommandLineText = "-game \"" + g_CommandLine.exitGame + "\"";
    g_CommandLine.exitGame.clear();
    g_Restart = true;
}

void Start_ResetState() {
    g_GameFileName.clear();
    g_gameFileDirectory.clear();
    g_gameFileDirectoryDone = false;
    g_gameDirectory.clear();
}

const RunStateRow kStartRunState{"start", nullptr, &Start_ResetState};

namespace {

// An error that ends the process (ExitAfterError) ends the run first as the
// end of a game does: the live rooms, their sequence instances and every
// other area's state go while the services they reach still exist.
void EndRunBeforeErrorExit(void*) {
    g_Running = false;
    ShutdownRunner();
    ResetRunState();
    if (g_resolutionSet) SetSchedulerResolution(0);
}

} // namespace

int RunnerEntry(int argc, char** argv) {
    g_RunnerExitCode = 0;
    g_mainThreadId = gettid();
    MarkMainThread();
    Run_InstallRuntimeHooks();
    SetErrorExitHook(&EndRunBeforeErrorExit, nullptr);
    // Platform initialisation: from here on the memory manager serves small
    // blocks from its size-class pools.
    MemoryManager_InitLock();
    // Every area's state in its start state, in the run-state table's
    // order, before any of it is used.
    InitRunState();
    InstallBackends();
    Timing_SetSource(&kRunnerTimeSource);
    g_CommandLineText = JoinCommandLine(argc, argv);

    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) != nullptr) UnflattenAtFiles(cwd);

    do {
        g_Restart = false;
        g_GameFileName.clear();
        const std::string& exe = GetExecutablePath();
        const size_t slash = exe.rfind('/');
        const std::string defaultFile =
            (slash == std::string::npos ? std::string() : exe.substr(0, slash + 1)) + "data.win";
        // Opened without waiting, so that a FIFO of that name does not
        // hold the start; the load says what is wrong with such a file.
        const int probe = open(defaultFile.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (probe >= 0) {
            close(probe);
            g_GameFileName = defaultFile;
        }
        ParseCommandLine(g_CommandLineText.c_str());
        if (!g_GameFileName.empty()) g_GameFileName = MakeFullPath(g_GameFileName);
        CrashHandler_Install();
        CrashHandler_SetSaveFolder(GetSaveDirectory());

        SetSchedulerResolution(kTimerMinPeriod);
        bool launched = false;
        // A runtime error raised outside any script (the collision pass, a
        // box computed between events, the frame's own work) ends the game
        // through the one error report, as an error escaping an event does.
        try {
            InitialiseRunner();
            // A run that cannot start ends the process with exit code 1.
            launched = RunnerMain();
            if (launched && !g_Headless) RunMainLoop();
            // The loop ended the game (a headless run keeps running: no end).
            if (launched && !g_Running) EndGame();
            RunnerEnd();
            g_Running = false;
            ShutdownRunner();
        } catch (const VVQXLException& exception) {
            ReportUnhandledException(exception);
        }
        if (!launched) {
            g_RunnerExitCode = 1;
            break;
        }
        PrepareGameChangeRelaunch();
        // The next pass parses the restart's command line, which applies the
        // switches of the first command line again (the game may have
        // changed them).
        ResetRunState();
    } while (g_Restart);

    if (g_resolutionSet) SetSchedulerResolution(0);
    return g_RunnerExitCode;
}
