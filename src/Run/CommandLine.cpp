/*
 * Splits the runner's command line into tokens and turns them into start-up options and global
 * switches. One scanner, ReadCommandLineToken, holds the quoting rules; NextCommandLineToken adds
 * the argument list to it and SplitCommandLine leaves that list alone. ParseCommandLine resets a
 * part of the state, walks the text token by token, lets a switch pull its values from the same
 * position, and ends by copying the options into the switches a running game can change.
 * JoinCommandLine goes the other way and writes text that the scanner splits again.
 */
#include "Run/CommandLine.h"

#include "Base/DebugServices.h"
#include "Base/WallpaperMode.h"
#include "Core/GC.h"
#include "Core/RuntimeOptions.h"
#include "Extensions/Extensions.h"
#include "Net/NetSocket.h"
#include "Platform/Console.h"
#include "Run/OptionsIni.h"
#include "Run/RunServices.h"

#include <cstdlib>
#include <cstring>
#include <vector>

CommandLineOptions g_CommandLine;
std::string g_GameFileName;
int32_t g_VertexBufferMethod = 0;
bool g_DebugMode = false;

namespace {

// Filled only by NextCommandLineToken and emptied by ParseCommandLine, so it describes the last
// text parsed.
std::vector<std::string> g_arguments;

bool IsSeparator(char c) {
    // Zero is not a separator because the scanner takes it as the end of the text. The bytes of
    // multi-byte UTF-8 characters are 128 or more, so they stay inside their token.
    const auto code = static_cast<unsigned char>(c);
    return code >= 1 && code <= 32;
}

// Reads the leading integer of a text as atoi does (0 when there is none).
int32_t LeadingInt(const std::string& text) {
    return static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10));
}

// The token from pos on (see NextCommandLineToken); found is false at the end
// of the text.
size_t ReadCommandLineToken(size_t pos, const std::string& commandLine, std::string* token, bool* found) {
    token->clear();
    *found = false;
    const size_t end = commandLine.size();
    while (pos < end && IsSeparator(commandLine[pos]))
        ++pos;
    if (pos >= end || commandLine[pos] == '\0') return pos;
    *found = true;
    // A quote only toggles this state and may stand in the middle of a token: a"b c"d gives the
    // one token ab cd. A quote that is never closed runs to the end of the text. A bare "" gives
    // an empty token with found set, which is why found is reported apart from the token's text.
    bool quoted = false;
    while (pos < end && commandLine[pos] != '\0') {
        const char c = commandLine[pos];
        if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && IsSeparator(c)) {
            // Stops on the separator without taking it; the next call skips it.
            break;
        } else if (token->size() < kCommandLineTokenMax - 1) {
            // Past 4095 bytes the characters are dropped but still read, so the rest of a long
            // token does not come back as a token of its own.
            token->push_back(c);
        }
        ++pos;
    }
    return pos;
}

} // namespace

size_t NextCommandLineToken(size_t pos, const std::string& commandLine, std::string* token) {
    bool found = false;
    pos = ReadCommandLineToken(pos, commandLine, token, &found);
    // Beyond 100 entries a token is still handed to the caller and can still act as a switch; it
    // is only missing from the argument list.
    if (found && static_cast<int32_t>(g_arguments.size()) < kCommandLineArgumentMax)
        g_arguments.push_back(*token);
    return pos;
}

std::vector<std::string> SplitCommandLine(const std::string& commandLine) {
    std::vector<std::string> tokens;
    std::string token;
    bool found = true;
    // The loop ends on found and not on an empty token, since a quoted empty argument must be
    // kept.
    for (size_t pos = ReadCommandLineToken(0, commandLine, &token, &found); found;
         pos = ReadCommandLineToken(pos, commandLine, &token, &found))
        tokens.push_back(token);
    return tokens;
}

// The arguments run, a b and an empty one become: run "a b" "". A null entry counts as empty.
// Without the quotes an empty argument would vanish and one with a space would split in two.
std::string JoinCommandLine(int argc, char** argv) {
    std::string line;
    for (int i = 0; i < argc; ++i) {
        if (i > 0) line.push_back(' ');
        const std::string arg = argv[i] != nullptr ? argv[i] : "";
        bool needsQuotes = arg.empty();
        for (char c : arg)
            if (IsSeparator(c)) needsQuotes = true;
        if (needsQuotes) line.push_back('"');
        // The scanner has no escape for a quote character, so quotes inside an argument are left
        // out; kept, they would toggle its quoted state.
        for (char c : arg)
            if (c != '"') line.push_back(c);
        if (needsQuotes) line.push_back('"');
    }
    return line;
}

int32_t GetParameterCount() {
    return static_cast<int32_t>(g_arguments.size());
}

const char* GetParameterString(int32_t n) {
    if (n < 0 || n >= GetParameterCount()) return nullptr;
    // The pointer is into the list's own string, so it holds only until the list is next cleared
    // or grows.
    return g_arguments[static_cast<size_t>(n)].c_str();
}

// The reset covers only the options set below. Others, such as trace, headless, the dump options
// and the vertex-buffer choice, keep their values from an earlier parse, and so does
// g_GameFileName. A null text returns before the switches are applied.
void ParseCommandLine(const char* commandLine) {
    // Reset: the options a run starts from.
    g_OldExec = false;
    g_DebugOverlayState = 0;
    g_DebugMode = false;
    g_CommandLine.extensionCallsStopped = false;
    g_ExtensionNativeCallsStopped = false;
    g_CommandLine.recording = false;
    g_CommandLine.playback = false;
    g_CommandLine.noAudio = false;
    g_CommandLine.inAWindow = false;
    g_arguments.clear();
    if (commandLine == nullptr) return;

    const std::string text(commandLine);
    std::string token;
    std::string value;
    size_t pos = 0;
    // Takes the next token as a value ("" at the end of the text).
    auto nextValue = [&]() -> std::string {
        pos = NextCommandLineToken(pos, text, &value);
        return value;
    };
    CommandLineOptions& o = g_CommandLine;
    while (pos < text.size()) {
        const size_t before = pos;
        // The program path and unknown words match no branch and are passed over. Values go
        // through the same call, so they land in the argument list too.
        pos = NextCommandLineToken(pos, text, &token);
        if (pos == before) break; // only separators were left
        const char* t = token.c_str();
        if (std::strcmp(t, "-debug") == 0) {
            // Order counts: -debug before -game turns debug mode on, while -debug after it finds
            // the name already set and does nothing.
            if (g_GameFileName.empty()) {
                g_DebugMode = true;
                g_DebugOverlayState = 0x40000002;
            }
        } else if (std::strcmp(t, "-trace") == 0) {
            o.trace = true;
        } else if (std::strcmp(t, "-vmtrace") == 0) {
            o.vmTrace = true;
        } else if (std::strcmp(t, "-ext") == 0) {
            o.extensionCallsStopped = true;
            g_ExtensionNativeCallsStopped = true;
        } else if (std::strcmp(t, "-noerrors") == 0) {
            o.noErrors = true;
            g_ShowErrorDialogs = false;
        } else if (std::strcmp(t, "-oldexec") == 0) {
            o.oldExec = true;
            g_OldExec = true;
        } else if (std::strcmp(t, "-noaudio") == 0) {
            o.noAudio = true;
        } else if (std::strcmp(t, "-inawindow") == 0) {
            o.inAWindow = true;
        } else if (std::strcmp(t, "-minidump") == 0) {
            o.minidump = true;
        } else if (std::strcmp(t, "-fullminidump") == 0) {
            o.fullMinidump = true;
        } else if (std::strcmp(t, "-outputdebugstring") == 0) {
            o.outputDebugString = true;
            SetOutputDebugString(true);
        } else if (std::strcmp(t, "-minidumpdir") == 0) {
            o.minidumpDir = nextValue();
        } else if (std::strcmp(t, "-game") == 0) {
            g_GameFileName = nextValue();
        } else if (std::strcmp(t, "-exit") == 0) {
            o.exitGame = nextValue();
        } else if (std::strcmp(t, "-dir") == 0 || std::strcmp(t, "-vvdebugpath") == 0) {
            // The value is read and dropped, so that the loop does not take it for a switch.
            nextValue();
        } else if (std::strcmp(t, "-record") == 0) {
            o.recording = true;
            o.recordFile = nextValue();
        } else if (std::strcmp(t, "-software") == 0 || std::strcmp(t, "-intel") == 0) {
        } else if (std::strcmp(t, "-audiodebug") == 0) {
            // Adds to the bits already there: after -debug the state is 0x40000012.
            g_DebugOverlayState |= 0x40000010;
        } else if (std::strcmp(t, "-wallpaperport") == 0) {
            o.wallpaperPort = LeadingInt(nextValue());
        } else if (std::strcmp(t, "-debugger") == 0) {
            // With no value left in the text this gives 0, not the -1 that stands for no port.
            o.debuggerPort = LeadingInt(nextValue());
        } else if (std::strcmp(t, "-networkdebug") == 0) {
            o.networkDebug = true;
        } else if (std::strcmp(t, "-vanillaGFX") == 0) {
        } else if (std::strcmp(t, "-dialoganswers") == 0) {
            o.dialogAnswerFile = nextValue();
        } else if (std::strcmp(t, "-playback") == 0) {
            o.playback = true;
            o.recordFile = nextValue();
        } else if (std::strcmp(t, "-output") == 0) {
            o.outputFile = nextValue();
            SetConsoleOutputFile(false, o.outputFile.c_str());
        } else if (std::strcmp(t, "-debugoutput") == 0) {
            o.debugOutputFile = nextValue();
            SetConsoleOutputFile(true, o.debugOutputFile.c_str());
        } else if (std::strcmp(t, "-headless") == 0) {
            o.headless = true;
        } else if (std::strcmp(t, "-profiledump") == 0) {
            o.profileDumpFile = nextValue();
            // Two separate statements keep the values in order: -profiledump out.txt 60 gives the
            // file out.txt and the count 60.
            o.profileDumpCount = LeadingInt(nextValue());
        } else if (std::strcmp(t, "-sleepmargin") == 0) {
            g_SleepMargin = LeadingInt(nextValue());
            o.sleepMarginGiven = true;
        } else if (std::strcmp(t, "-multivb") == 0) {
            o.vertexBufferMethod = 1;
            o.vertexBufferFixed = true;
        } else if (std::strcmp(t, "-novb") == 0) {
            o.vertexBufferMethod = 2;
            o.vertexBufferFixed = true;
        } else if (std::strcmp(t, "-compresstextures") == 0) {
        } else if (std::strcmp(t, "-manualvsync") == 0) {
            o.manualVSync = true;
        } else if (std::strcmp(t, "-nodirectinput") == 0) {
            o.noDirectInput = true;
        } else if (std::strcmp(t, "-runTest") == 0) {
        } else if (std::strcmp(t, "-wallpaper") == 0) {
            o.wallpaper = true;
            WallpaperMode = true;
        } else if (std::strcmp(t, "-monitor") == 0) {
            const std::string which = nextValue();
            if (which == "span") {
                o.monitorMode = 2;
            } else if (which == "main") {
                o.monitorMode = 0;
            } else {
                // Anything but span and main is taken as an index: 2 selects monitor 2, and a word
                // with no leading number selects 0.
                o.monitorMode = 1;
                o.monitorIndex = LeadingInt(which);
            }
        }
    }
    ApplyCommandLineSwitches();
}

void ApplyCommandLineSwitches() {
    g_TraceSwitch = g_CommandLine.trace;
    g_VMTraceSwitch = g_CommandLine.vmTrace;
    g_NetworkDebug = g_CommandLine.networkDebug;
    g_VertexBufferMethod = g_CommandLine.vertexBufferFixed ? g_CommandLine.vertexBufferMethod : 0;
    // -headless: no automatic collection, and a full collection does nothing.
    g_Headless = g_CommandLine.headless;
    g_GC.headless = g_CommandLine.headless;
    // Only ever switches collection off here; without -headless the automatic setting stays as it
    // is.
    if (g_CommandLine.headless) GCSetAutomatic(false);
}
