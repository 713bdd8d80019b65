#include "Run/Launch.h"

#include "Base/WallpaperMode.h"
#include "Debug/DebugLink.h"

#include "Base/DebugServices.h"
#include "Core/Exception.h"
#include "Core/Internal/GCThread.h"
#include "Core/Internal/MessagePump.h"
#include "Core/Profiler.h"
#include "Core/RunState.h"
#include "Core/RuntimeOptions.h"
#include "Debug/DebugOverlay.h"
#include "Extensions/Extensions.h"
#include "Graphics/EmbeddedTextures.h"
#include "Graphics/GIFBuiltins.h"
#include "Graphics/GraphicsBatch.h"
#include "Graphics/GraphicsDevice.h"
#include "Graphics/GraphicsPrimitives.h"
#include "Graphics/GraphicsRenderState.h"
#include "Graphics/GraphicsWindow.h"
#include "Graphics/Surfaces.h"
#include "Input/Gamepad.h"
#include "Input/InputState.h"
#include "Net/Networking.h"
#include "Objects/EventPasses.h"
#include "Objects/ObjectLists.h"
#include "Objects/ObjectMain.h"
#include "Platform/Clock.h"
#include "Platform/Console.h"
#include "Platform/MainThread.h"
#include "Platform/MessageBox.h"
#include "Platform/Window/PlatformWindow.h"
#include "Room/Background.h"
#include "Room/RoomStart.h"
#include "Room/RoomTable.h"
#include "Run/Backends.h"
#include "Run/CommandLine.h"
#include "Run/CompiledGameLink.h"
#include "Run/CrashHandler.h"
#include "Run/Frame.h"
#include "Run/GameFile.h"
#include "Run/Language.h"
#include "Run/OptionsIni.h"
#include "Run/RunServices.h"
#include "Run/ScriptPrepare.h"
#include "Run/Start.h"
#include "Run/Transitions.h"
#include "Sequences/SequencePlayback.h"
#include "Sound/AudioInterface.h"
#include "Sound/AudioServices.h"
#include "Sprites/SpriteMain.h"
#include "Storage/FileHandles.h"
#include "Storage/Folders.h"
#include "Storage/HighScores.h"
#include "Storage/SaveArea.h"
#include "Storage/TempFolders.h"
#include "Time/TimeSource.h"
#include "Wallpaper/NetworkManager.h"

#include <cstdlib>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

bool g_WaitingForDebugger = false;

namespace {

uint8_t* g_gameData = nullptr;
size_t g_gameDataSize = 0;
bool g_windowOpen = false;
bool g_graphicsStarted = false;
time_t g_startTime = 0;

void InitRunState() {
    g_Running = false;
    g_WaitingForDebugger = false;
    g_Quit = false;
    g_DrawEnabled = true;
}

// A preparation step's outcome: a failure shows its text.
bool PrepareStep(bool ok, const char* failure) {
    if (!ok) ShowStartupFailureMessage(failure);
    return ok;
}

// The lines that show, on the debug log, what the command line and the
// options sources decided (read by the end-to-end tests).
void LogStartupOptions() {
    if (g_CommandLine.debugOutputFile.empty()) return;
    DebugConsole->Output("parameter_count = %d\n", GetParameterCount());
    for (int32_t i = 0; i < GetParameterCount(); ++i)
        DebugConsole->Output("parameter_string(%d) = %s\n", i, GetParameterString(i));
    DebugConsole->Output("SleepMargin = %d\n", g_SleepMargin);
    DebugConsole->Output("Options: debug=%d trace=%d headless=%d noaudio=%d inawindow=%d vbmethod=%d "
                         "monitor=%d,%d nodirectinput=%d wallpaper=%d exit=%s\n",
                         g_DebugMode, g_TraceSwitch, g_Headless, g_CommandLine.noAudio,
                         g_CommandLine.inAWindow, g_VertexBufferMethod, g_CommandLine.monitorMode,
                         g_CommandLine.monitorIndex, g_CommandLine.noDirectInput, g_CommandLine.wallpaper,
                         g_CommandLine.exitGame.c_str());
    DebugConsole->Output(
        "OPTN: read=%d cursor=%d altenter=%d pauseinactive=%d errorends=%d window_colour=%08X "
        "constants=%d\n",
        OPTN_LoadCount(), g_OptionShowCursor, g_OptionAltEnter, g_OptionPauseInactive, g_OptionErrorEndsGame,
        Window_GetColourWord(), static_cast<int32_t>(GetOptionConstants().size()));
    const LanguageTable& languages = GetLanguageTable();
    DebugConsole->Output("Languages: count=%d entries=%d current=%d\n", languages.languageCount,
                         languages.entryCount, languages.currentLanguage);
}

// "splash.png" beside the game file, when it is a file.
std::string SplashPath() {
    const std::string& folder = GetGameFileDirectory();
    return (folder.empty() ? std::string(".") : folder) + "/splash.png";
}

// Five start-up frames show the splash picture, drawn with linear filtering.
void ShowSplash() {
    const std::string path = SplashPath();
    if (!SplashExists(path.c_str())) return;
    const bool interpolation = IsTextureInterpolationOn();
    SetTextureInterpolation(true);
    for (int32_t frame = 0; frame < 5; ++frame) {
        Start_Frame();
        DrawClear(0xFF000000);
        DrawSplash(frame, path.c_str());
        End_Frame(true);
        ProcessMessages();
        FlushBatch();
    }
    SetTextureInterpolation(interpolation);
    DrawSplash(-1, nullptr);
}

} // namespace

bool SplashExists(const char* path) {
    struct stat info {};
    return path != nullptr && stat(path, &info) == 0 && S_ISREG(info.st_mode);
}

bool InitialiseRunner() {
    // The runner's own textures (particle shapes, the debug font).
    SetEmbeddedTextureTable(GetRunnerEmbeddedTextureTable(nullptr));
    Timing_Init();
    InitSharedRunnerBlock();
    InitHighscores();
    SetRunnerLocales();
    InitRunState();
    // The window area's view mappings start empty.
    InitViewMappings();
    ProcessMessages();
    return true;
}

bool RunnerLoadGame(uint8_t** data, size_t* size) {
    DebugConsole->Output("RunnerLoadGame: %s\n", g_GameFileName.c_str());
    // The game module's tables: its function count and call-chain head now,
    // its names once the game data is read.
    RunnerLoadCompiledGame();
    std::string file = g_GameFileName;
    if (const CompiledGameInfo* compiled = GetInstalledCompiledGame();
        compiled != nullptr && compiled->gameData != nullptr) {
        // The module carries the game data: the executable stands for the file.
        file = GetExecutablePath();
        g_GameFileName = file;
    }
    if (file.empty()) {
        // There is no file picker: the default name beside the executable
        // is tried, and the read says the game cannot be found.
        const std::string& exe = GetExecutablePath();
        const size_t slash = exe.rfind('/');
        file = (slash == std::string::npos ? std::string() : exe.substr(0, slash + 1)) + "data.win";
        g_GameFileName = file;
    }
    InitGameFileDirectory();
    // The game file's folder is the bundle files are read from.
    SetGameBundleDirectory(GetGameFileDirectory().empty() ? "." : GetGameFileDirectory().c_str());
    DebugConsole->Output("RunnerLoadGame() - %s\n", file.c_str());
    DebugConsole->Output("VVG Game launching. Game file: %s\n", file.c_str());
    // options.ini sits beside the game file.
    if (const size_t slash = file.rfind('/'); slash != std::string::npos) {
        const std::string ini = file.substr(0, slash) + "/options.ini";
        DebugConsole->Output("Checking if INIFile exists at %s\n", ini.c_str());
        if (access(ini.c_str(), F_OK) == 0)
            DebugConsole->Output("INIFile %s Exists, loading....\n", ini.c_str());
    }
    std::string iniError;
    if (!ReadOptionsIniFile(GetGameFileDirectory(), &iniError) && !iniError.empty()) {
        OutputStartupFailure("options.ini cannot be read: %s\n", iniError.c_str());
        return false;
    }
    if (!RunPreGraphicsHooks()) return false;
    return ReadGameFileBlock(file.c_str(), data, size);
}

bool LoadGameData() {
    DebugConsole->Output("LoadGameData()\n");
    // Under -noaudio the sound chunks register nothing.
    Audio_SetNoAudio(g_CommandLine.noAudio);
    return LoadGameChunks(g_gameData, g_gameDataSize);
}

bool InitGraphics() {
    const GameHeader& header = GetGameHeader();
    if (!GR_D3D_Init(PlatformWindow_Handle(), header.windowWidth, header.windowHeight, header.infoFlags))
        return false;
    g_graphicsStarted = true;
    DebugOverlay_Reset();
    // The application surface is made at the game's window size.
    ApplicationSurface().width = header.windowWidth;
    ApplicationSurface().height = header.windowHeight;
    DebugConsole->Output("Tileset_InitTextures()\n");
    Tileset_InitTextures();
    DebugConsole->Output("Sprite_InitTextures()\n");
    Sprite_InitTextures();
    return true;
}

void Game_Prepare() {
    ApplyDefaultDrawColour();
    g_GameClock.SetFPS(GetGameHeader().gameSpeed);
    RoomChangeRequest = kRoomChangeNone;
    GetFrameTiming().frameCounter = 0;
    GetFrameTiming().stepFrames = 0;
    SetTextureInterpolation((GetGameHeader().infoFlags & kGraphicsFlagInterpolate) != 0);
}

bool PrepareGame() {
    OutputConsole->Output("Audio_Init()\n");
    GetAudioServices().Start();
    OutputConsole->Output("Game_Prepare()\n");
    Game_Prepare();
    OutputConsole->Output("Script_Prepare() \n");
    // A script error that leaves the preparation is reported like one that
    // leaves a frame: the report ends the process.
    bool scripts = false;
    try {
        scripts = Script_Prepare();
    } catch (const VVQXLException& exception) {
        ReportUnhandledException(exception);
    }
    if (!PrepareStep(scripts, "Failed to compile the scripts.")) return false;
    PrepareSequenceEventFunctions();
    OutputConsole->Output("TimeLine_Prepare() \n");
    OutputConsole->Output("Object_Prepare() \n");
    if (!PrepareStep(Object_Prepare(), "Failed to compile the actions in the objects.")) return false;
    OutputConsole->Output("Room_Prepare() \n");
    g_RenderStateManager.PushState();
    OutputConsole->Output("Finished PrepareGame() \n");
    return true;
}

namespace {

// The -profiledump file: a name without a folder part lies in the save area
// (whose folder is made when missing), one with a folder part is used as it
// is. Empty when the save area refuses the name.
std::string ProfileDumpPath(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    std::string path = SaveAreaPathOf(name.c_str());
    if (const size_t slash = path.find_last_of('/'); slash != std::string::npos && slash > 0)
        CreateDirectoryRecursive(path.substr(0, slash).c_str());
    return path;
}

void InitProfiler() {
    const std::string& name = g_CommandLine.profileDumpFile;
    if (name.empty()) {
        g_Profiler.Init(nullptr, 0, g_GameFileName.c_str());
        return;
    }
    const std::string path = ProfileDumpPath(name);
    g_Profiler.Init(path.c_str(), g_CommandLine.profileDumpCount, g_GameFileName.c_str());
}

} // namespace

bool Run_Start() {
    // A game file whose header asks for quiet runs (a release build) has no
    // profiler: -profiledump writes nothing and no scope is ever opened.
    if (!g_Profiler.Initialised() && !g_GameQuiet) InitProfiler();
    if (!g_Running) {
        // Without a room there is nothing to run frames in.
        if (!g_Headless && !CheckRoomOrder()) return false;
        g_Running = true;
        Run_SetGameStarted(true);
        // A failed extension start runs no frames: the run ends with exit
        // code 1. A script error nobody caught while the first room starts
        // ends the process through its report.
        bool started = false;
        try {
            started = StartGame();
        } catch (const VVQXLException& exception) {
            ReportUnhandledException(exception);
        }
        if (!started) return false;
    }
    g_WaitingForDebugger = false;
    FrameTiming& t = GetFrameTiming();
    const int64_t now = Timing_Time();
    t.frameStart = now;
    t.secondMark = now;
    t.lastFrameStamp = now;
    t.fps = 0;
    t.framesThisSecond = 0;
    ProcessMessages();
    OutputConsole->Output("**********************************.\n");
    OutputConsole->Output("Entering main loop.\n");
    OutputConsole->Output("**********************************.\n");
    return true;
}

bool RunnerMain() {
    MarkMainThread();
    DebugConsole->Output("Create Error Form\n");
    InstallJobManager();
    DebugConsole->Output(
        "\n***************************************\n*     Vurn Games Runner v%d.%d(%d)[r%d]    "
        "*\n***************************************\t \n",
        2024, 11, 0, 226);
    if (!RunnerLoadGame(&g_gameData, &g_gameDataSize)) return false;
    g_startTime = time(nullptr);
    DebugConsole->Output("Get Resolution\n");
    if (!ReadGameHeader(g_gameData, g_gameDataSize)) {
        OutputStartupFailure("Failed to load the game: %s\n", g_GameFileName.c_str());
        return false;
    }
    // The module's functions bind by code index: only to the file made for them.
    CompiledGame_BindToGameFile();
    const GameHeader& header = GetGameHeader();
    DebugConsole->Output("Create Window\n");
    // A headless run opens its window and graphics too, but goes on without
    // them when they cannot start (it runs no frames).
    {
        MainWindowOptions options;
        options.headerFlags = header.infoFlags;
        options.cursorVisible = g_OptionShowCursor ? 1 : 0;
        options.caption = header.displayName.c_str();
        options.runnerBlock = GetSharedRunnerBlock();
        options.inheritedBlock = !IsFirstLaunch();
        options.altEnterToggles = &g_OptionAltEnter;
        g_windowOpen = InstallWindowBackends(header.windowWidth, header.windowHeight, options);
        if (!g_windowOpen && !g_Headless) return false;
    }
    DebugConsole->Output("Init Graphics\n");
    if (g_windowOpen) {
        std::string error;
        if (!InstallGraphicsBackends(&error) || !InitGraphics()) {
            if (g_Headless) {
                RemoveGraphicsBackends();
            } else {
                OutputStartupFailure("Failed to initialise graphics%s%s\n", error.empty() ? "" : ": ",
                                     error.c_str());
                return false;
            }
        }
    }
    DebugConsole->Output("IO Init\n");
    InstallDialogBackend(g_Headless, g_CommandLine.dialogAnswerFile.c_str());
    IO_SetRecordFile(g_CommandLine.recording, g_CommandLine.playback, g_CommandLine.recordFile.c_str());
    if (!g_Headless) IO_Init();
    SetJoystickEventsDisabled(g_CommandLine.noDirectInput);
    Gamepad_Init(g_CommandLine.noDirectInput);
    DebugConsole->Output("Process Messages\n");
    ProcessMessages();
    DebugConsole->Output("Splash!\n");
    if (!g_Headless && g_graphicsStarted) ShowSplash();
    DebugConsole->Output("Start Frame\n");
    if (g_graphicsStarted) Start_Frame();
    DebugConsole->Output("Part Create Textures\n");
    DebugConsole->Output("Debug Init Remote Interface\n");
    if (WallpaperMode) {
        DebugConsole->Output("Wallpaper Network\n");
        if (g_CommandLine.wallpaperPort > 0) NetworkManager_SetPort(g_CommandLine.wallpaperPort);
        NetworkManager_Create();
    }
    // The debug server exists only when asked for, and never in a wallpaper.
    if (g_CommandLine.debuggerPort >= 0 && !WallpaperMode) Debugger_StartServer(g_CommandLine.debuggerPort);
    DebugConsole->Output("VM Init\n");
    DebugConsole->Output("Create Load Form\n");
    DebugConsole->Output("Do The Work\n");
    std::srand(static_cast<unsigned>(time(nullptr)));
    if (!LoadGameData()) {
        OutputStartupFailure("Failed to load the game: %s\n", g_GameFileName.c_str());
        return false;
    }
    SetSaveAreaGameName(header.projectName.c_str());
    const std::string& saveDirectory = GetSaveDirectory();
    // Dumps of a crash go to the game's save folder unless -minidumpdir says otherwise.
    CrashHandler_SetSaveFolder(saveDirectory);
    if (!saveDirectory.empty()) DebugConsole->Output("SavePrePend = %s\n", saveDirectory.c_str());
    // The temporary folder and the high scores are the game's: both follow
    // its name.
    CreateTempDirectory();
    LoadHighscores();
    LogStartupOptions();
    DebugConsole->Output("Variable_Global_Init()\n");
    DebugConsole->Output("PrepareGame()\n");
    if (!PrepareGame()) return false;
    DebugConsole->Output("Run_Start\n");
    if (!Run_Start()) return false;
    // Once the first room has started the game hears whether audio is there.
    GetAudioServices().PostStatusEvent();
    return true;
}

void RunnerEnd() {
    g_Profiler.DumpAtExit();
}

void ShutdownRunner() {
    g_Profiler.Shutdown();
    // No job runs once the data it may use is freed.
    RemoveJobManager();
    // The mixer stops before the sounds' data goes with the game data.
    GetAudioServices().Stop();
    // The recording file closes and keys the game pressed are let go.
    IO_End();
    // Every live room with its instances (a headless run ends with its room
    // still running) while the objects they belong to exist, the carried
    // persistent instances and the event lists, then the display and swap
    // chain, the game data's tables (objects, rooms, scripts), the GIF
    // recorders, the graphics resources and the window; last the collector
    // thread, so that no pass runs while the areas' state goes with the
    // run-state reset after this.
    FreeLiveRooms();
    FreePersistentCarryList();
    FreeObjectEventLists();
    if (g_graphicsStarted) ReleaseGraphicsDevice();
    TimeSource_ClearAll();
    FreeGameData();
    g_gameData = nullptr;
    g_gameDataSize = 0;
    if (g_graphicsStarted) {
        ShutdownGraphicsResources();
        RemoveGraphicsBackends();
        g_graphicsStarted = false;
    }
    // The font goes and the colour, alpha and alignments start over.
    ResetDrawTextState();
    // The pads let go of their devices while SDL still runs.
    Gamepad_Shutdown();
    if (g_windowOpen) {
        RemoveWindowBackends();
        g_windowOpen = false;
    }
    CloseAllGifRecorders();
    // Every socket and server closes; unsent data still goes out.
    GetNetworkServices().FreeAllSockets();
    // Binary files still open are written back; text files are dropped.
    CloseAllBinaryFiles();
    ClearFileHandleTables();
    SaveHighscores();
    DeleteTempDirectory();
    StopGCThread();
}
