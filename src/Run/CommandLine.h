// The runner's command line: one UTF-8 text split into tokens, and the
// start-up options those tokens set.
//
// Characters 1 to 32 separate tokens; a double quote starts or ends a quoted
// stretch in which separators belong to the token, and the quotes themselves
// are dropped. Every token, the program path included, is kept in the
// argument list that parameter_count and parameter_string read.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Core/RuntimeOptions.h" // g_SleepMargin

inline constexpr size_t kCommandLineTokenMax = 4096; // buffer size, terminator included
inline constexpr int32_t kCommandLineArgumentMax = 100;

// The start-up options of the command line. Values are "" when not given.
struct CommandLineOptions {
    bool debug = false;                 // -debug (before any game file is known)
    bool trace = false;                 // -trace
    bool vmTrace = false;               // -vmtrace
    bool extensionCallsStopped = false; // -ext: plain library exports are not called
    bool noErrors = false;              // -noerrors
    bool oldExec = false;               // -oldexec
    bool noAudio = false;               // -noaudio
    bool inAWindow = false;             // -inawindow
    bool minidump = false;              // -minidump
    bool fullMinidump = false;          // -fullminidump
    bool outputDebugString = false;
    std::string minidumpDir;        // -minidumpdir
    std::string exitGame;           // -exit: the game to run after this one
    bool recording = false;         // -record
    bool playback = false;          // -playback
    std::string recordFile;         // the file of -record and -playback
    std::string dialogAnswerFile;   // -dialoganswers: the answers of unattended dialogs
    bool networkDebug = false;      // -networkdebug
    std::string outputFile;         // -output
    std::string debugOutputFile;    // -debugoutput
    bool headless = false;          // -headless
    std::string profileDumpFile;    // -profiledump, first value
    int32_t profileDumpCount = 0;   // -profiledump, second value
    bool sleepMarginGiven = false;  // -sleepmargin was given
    bool vertexBufferFixed = false; // -multivb or -novb decided the method
    int32_t vertexBufferMethod = 0; // 1 for -multivb, 2 for -novb (the last given)
    bool manualVSync = false;       // -manualvsync
    bool noDirectInput = false;     // -nodirectinput
    bool wallpaper = false;         // -wallpaper
    int32_t wallpaperPort = -1;     // -wallpaperport PORT: the wallpaper host's port (-1: the usual one)
    int32_t debuggerPort = -1;      // -debugger PORT: the debug server's port on 127.0.0.1 (-1 none)
    int32_t monitorMode = 0;        // -monitor: 0 main, 1 by index, 2 span
    int32_t monitorIndex = 0;
};
extern CommandLineOptions g_CommandLine;

// The game file to load ("" when none is known yet). -game replaces it.
extern std::string g_GameFileName;
// The vertex-buffer method: 0 one buffer, 1 several buffers, 2 none.
extern int32_t g_VertexBufferMethod;
// Debug mode (-debug, options.ini Debug).
extern bool g_DebugMode;

// Skips separators, copies the next token into token (at most
// kCommandLineTokenMax - 1 bytes; longer tokens are cut), appends a copy to
// the argument list and returns the position after it. At the end of the
// text returns pos unchanged with an empty token and appends nothing.
size_t NextCommandLineToken(size_t pos, const std::string& commandLine, std::string* token);
// Every token of the text by the same rules, without touching the argument
// list.
std::vector<std::string> SplitCommandLine(const std::string& commandLine);

// Resets the options, then reads every token and applies the switches
// (ApplyCommandLineSwitches). Null only resets.
void ParseCommandLine(const char* commandLine);

// Sets the switches a game can change from the command line's options: the
// script trace (-trace), the interpreter trace (-vmtrace), the vertex-buffer
// method (-multivb, -novb; else 0) and the headless mode (-headless: no
// automatic collection, and a full collection does nothing). The options file and
// debug_event change them while a game runs; the restart's command line
// names only the next game, so its parse applies the first command line's
// switches again.
void ApplyCommandLineSwitches();

// Joins an argument vector into one command line: an argument holding a
// separator, or an empty one, is written in double quotes.
std::string JoinCommandLine(int argc, char** argv);

// The argument list of parameter_count and parameter_string.
int32_t GetParameterCount();
const char* GetParameterString(int32_t n); // null outside the list
