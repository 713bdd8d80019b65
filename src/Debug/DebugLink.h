// The remote debugger link: a debugger program connects over TCP to a
// server bound to 127.0.0.1 only, logs in with the engine's handshake and
// sends request blocks {u32 0xBE11C0DE, u32 44, u32 total size, u32
// command, payload}; replies go back raw as {u32 0xBE11C0DE, u32 total
// size, u32 command, payload}. The link pauses, steps, resumes, restarts
// and quits the game, sets breakpoints, evaluates watches and describes the
// game and its state. Its status reply takes the console messages meant for
// the debugger from their one queue (DebugServicesNull.h) and sends the
// console text it keeps.
//
// No server exists unless the runner was started with -debugger PORT; then
// the per-frame poll serves it. While none exists the poll costs one test.
//
// This is the debug area's interface for the program's top and the tests.
// Main thread, except the keep-alive thread that serves the link while a
// modal dialog blocks the main thread.
#pragma once

#include "Base/DebugServices.h"
#include "Net/NetServer.h"
#include "Platform/RunStateRow.h"

#include <cstdint>
#include <string>
#include <vector>

class DebugReader;
class DebugWriter;
class NetSocket;
struct RValue;

inline constexpr uint32_t kDebugTag = 0xBE11C0DEu;
inline constexpr int32_t kDebugFrameSampleLimit = 128;
inline constexpr int32_t kDebugConsoleTextSize = 32768;
inline constexpr uint32_t kDebugNone = 0xFFFFFFFFu;

// What the program's top gives the link (each may stay null).
struct DebugLinkHost {
    void (*restartGame)() = nullptr;
    double (*fpsReal)() = nullptr;
    int32_t (*framesLastSecond)() = nullptr;
    void (*setFramePacing)(bool on) = nullptr;
    bool (*windowFullscreen)() = nullptr;
    void (*bringWindowToFront)() = nullptr;
    // Pumps the window's messages once (the wait at a breakpoint keeps the
    // window alive).
    void (*pumpMessages)() = nullptr;
    // The n-th instance name of the debug-information file, null for none.
    const char* (*debugInstanceName)(int32_t n) = nullptr;
    // The message pump has seen a request to quit.
    bool (*quitRequested)() = nullptr;
};
void DebugLink_SetHost(const DebugLinkHost& host);
// Through the host: the frame pacing on or off, the frames counted in the
// last whole second (0 without a host).
void DebugLink_SetFramePacing(bool on);
int32_t DebugLink_FramesLastSecond();
const char* DebugLink_DebugInstanceName(int32_t n);

// The link's state: one set per process.
struct DebugLinkState {
    NetServer* server = nullptr;
    NetSocket* connection = nullptr;
    bool connected = false;
    bool paused = false;
    bool waitForDebugger = false;
    bool breakpointsReceived = false;
    bool killServerRequested = false;
    bool rearmPending = false;
    int64_t lastPollTime = 0;
    const char* pendingErrorText = nullptr;
    int32_t pickedInstance = -1;
    bool mouseWasDown = false;
    bool pingOn = false;
    std::string pingAddress;
    int32_t pingPort = 0;
    int32_t pingSocket = -1;
    int64_t lastPingTime = 0;
    std::vector<float> frameSamples;
    bool consoleTextMade = false;
    std::string consoleText;
    // Slot ids below it are named by their index in the game description;
    // 0 until a description was sent.
    int32_t variableNameLimit = 0;
    // The buffer-table slot of the request being answered, -1 between
    // requests.
    int32_t requestBuffer = -1;
};
DebugLinkState& GetDebugLinkState();

// The link as the runner's debugger back end.
class DebugLink final : public IDebuggerLink, public IDebugConnectionListener {
public:
    void Send(int32_t kind, const char* text) override;
    bool WaitingForConnection() override;
    void Poll() override;
    void OnGameRestart() override;
    bool HoldsGame() override;
    void AfterRoomChange() override;
    void BeginModal() override;
    void EndModal() override;

    void OnDebuggerLogin(NetSocket* client) override;
    void OnDebuggerBlock(NetSocket* client, const uint8_t* block, int32_t size) override;
    void OnDebuggerDropped(NetSocket* client) override;
};
DebugLink& GetDebugLink();

// Starts the debug server on 127.0.0.1 at the port (0: a free one); false,
// with a console line, when it cannot listen.
bool Debugger_StartServer(int32_t port);
// The server's port, -1 without a server.
int32_t Debugger_ServerPort();
void Debugger_DestroyServer();

void Debugger_Poll();
void ProcessDebugPacket(NetSocket* connection, const uint8_t* block, int32_t length);
void Debug_SetPaused(bool paused);
void Debugger_SetConnected(bool connected);
bool Debugger_IsConnected();
// The pause at a breakpoint: 1 when the debugger sent a step, 0 otherwise.
int32_t Debugger_WaitWhilePaused();
void Debugger_StartThread();
void Debugger_StopThread();
void DebuggerDestroyIPSocket();
void DebugConsole_AppendText(const char* text);
void Debug_RearmAfterRoomChange();

// The link's part of the run state: messages, samples, console text and the
// pause go; the server and its connection stay (a restart keeps the
// debugger).
void DebugLink_ResetState();
extern const RunStateRow kDebuggerLinkRunState;

// ---------------------------------------------------------------------------
// Reply writers (DebugState.cpp, DebugDescription.cpp, DebugExpression.cpp).

void Debug_WriteString(DebugWriter& out, const char* text);
void Debug_WriteValue(DebugWriter& out, const RValue& value);
// Handlers of the commands that Debug_ReplyToCommand wraps: 1, 7, 8, 10,
// 11, 12, 13, 15, 16, 17 and 18; any other command logs and adds nothing.
void Debug_ReadCommand(int32_t command, DebugWriter& reply, DebugReader& request);
void Debug_WriteGameDescription(DebugWriter& out);
void Debug_WriteWatches(DebugWriter& reply, DebugReader& request);
// A stored breakpoint condition at a hit: true when the game stops.
bool Debug_ConditionBreaks(int32_t length, const uint8_t* condition);
// Reads an expression block; false when it is malformed or its code does
// not parse as whole instructions. Fills the patched code and strings.
struct DebugExpression {
    std::vector<uint8_t> code;
    std::vector<std::string> strings;
    bool resolved = true;
};
bool Debug_ReadExpression(DebugReader& in, bool forWatch, DebugExpression* out);
// The frame samples, the memory figures of the status reply.
void Debug_WriteStatus(DebugWriter& reply, DebugReader& request);
