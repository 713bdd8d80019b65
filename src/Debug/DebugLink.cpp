// The remote debugger link: state, request dispatch, pausing and stepping,
// the per-frame poll, the keep-alive thread of modal dialogs, the discovery
// ping and the queue of console messages for the debugger.
//
// What always holds: breakpoints are disarmed (their original words back
// in the code) whenever the link reads or changes code or slots, and armed
// again before game code runs; no request byte is read outside the block
// the stream reassembly cut out; a reply is built whole before it is sent.
#include "Debug/DebugLink.h"

#include "Base/BufferTable.h"
#include "Base/DebugServicesNull.h"
#include "Core/Debugger.h"
#include "Core/Profiler.h"
#include "Debug/DebugWire.h"
#include "Graphics/GraphicsWindow.h"
#include "Input/InputState.h"
#include "Net/NetSocket.h"
#include "Net/SocketTable.h"
#include "Objects/Instance.h"
#include "Objects/RoomServices.h"
#include "Platform/Clock.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"

#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

// Commands of the request blocks.
enum DebugCommand : int32_t {
    kCmdStatus = 1,
    kCmdDescription = 2,
    kCmdPause = 3,
    kCmdResume = 4,
    kCmdStep = 6,
    kCmdBreakpoints = 9,
    kCmdRestart = 14,
    kCmdPickedInstance = 15,
    kCmdMany = 19,
    kCmdQuit = 20,
    kCmdDebugFile = 21,
};

constexpr int64_t kPingIntervalMicros = 500000;
// The wait at a breakpoint looks at the link this often instead of
// spinning a core.
constexpr int64_t kPausedWaitMicros = 1000;
constexpr auto kThreadPeriod = std::chrono::milliseconds(16);
constexpr int32_t kLeftMouseButton = 1;

DebugLinkHost g_host;

// The keep-alive thread of modal dialogs and its stop flag ("TermMutex").
struct DebuggerThread {
    std::thread thread;
    std::mutex termMutex;
    std::condition_variable wake;
    bool stop = false;
};
DebuggerThread* g_thread = nullptr;

void SendReply(NetSocket* connection, std::vector<uint8_t>& reply) {
    if (connection == nullptr || reply.empty()) return;
    // The result of sending is not looked at: a connection that failed is
    // dropped by the server's next pass.
    (void)connection->SendBytes(reply.data(), static_cast<int32_t>(reply.size()));
}

// {tag, total size, command}; the size is filled in by FinishReply.
void BeginReply(DebugWriter& out, int32_t command) {
    out.U32(kDebugTag);
    out.U32(0);
    out.U32(static_cast<uint32_t>(command));
}
void FinishReply(DebugWriter& out) {
    out.Patch(4, static_cast<uint32_t>(out.Size()));
}

void Resume() {
    Debug_SetPaused(false);
}

// Command 6.
void StartStep(int32_t mode) {
    // Only the three modes step; anything else resumes without stepping.
    Debugger_BeginStep(mode >= 0 && mode <= 2 ? mode : -1);
    GetDebugLinkState().paused = false;
}

// Command 9: u32 n, then n {u64 address, u32 set, u32 condition size,
// condition bytes}. Addresses must name an instruction inside live byte
// code, and conditions must parse as whole expression blocks; others are
// logged and left out.
void ReadBreakpoints(DebugReader& in) {
    const uint32_t count = in.U32();
    for (uint32_t i = 0; i < count && in.Ok(); ++i) {
        const uint64_t address = in.U64();
        const uint32_t set = in.U32();
        uint32_t size = in.U32();
        const uint8_t* condition = in.Bytes(size);
        if (!in.Ok()) break;
        uint32_t* word = Debugger_FindCodeWord(address);
        if (word == nullptr) {
            DebugConsole->Output("Debugger: breakpoint address %llx is not in the game's code\n",
                                 static_cast<unsigned long long>(address));
            continue;
        }
        if (set == 0) {
            Debugger_RemoveBreakpoint(word);
            continue;
        }
        uint8_t* kept = nullptr;
        if (size > 0) {
            DebugReader check(condition, size);
            DebugExpression parsed;
            if (!Debug_ReadExpression(check, false, &parsed) || check.Left() != 0) {
                DebugConsole->Output("Debugger: breakpoint condition refused (malformed)\n");
                continue;
            }
            kept = static_cast<uint8_t*>(MEMORY_ALLOC(size));
            std::memcpy(kept, condition, size);
        }
        if (!Debugger_AddBreakpoint(word, static_cast<int32_t>(size), kept) && kept != nullptr)
            MEMORY_FREE(kept);
    }
    GetDebugLinkState().breakpointsReceived = true;
}

// Commands whose reply Debug_ReplyToCommand builds (and command 19).
void ReplyToCommand(int32_t command, NetSocket* connection, const uint8_t* block, int32_t length) {
    // The request lies in the buffer table while it is answered (a buffer
    // over the block, not owning it), so its index names it.
    DebugLinkState& s = GetDebugLinkState();
    s.requestBuffer = CreateBufferFromMemory(const_cast<uint8_t*>(block), length, false, 0, 1);
    DebugReader request(block, static_cast<size_t>(length));
    request.Skip(16);
    std::vector<uint8_t> bytes;
    DebugWriter reply(bytes);
    BeginReply(reply, command);
    if (command == kCmdMany) {
        const int32_t count = request.S32();
        reply.U32(static_cast<uint32_t>(count));
        for (int32_t i = 0; i < count && request.Ok(); ++i) {
            const int32_t entry = request.S32();
            if (!request.Ok()) break;
            reply.U32(static_cast<uint32_t>(entry));
            Debug_ReadCommand(entry, reply, request);
        }
    } else {
        Debug_ReadCommand(command, reply, request);
    }
    if (s.requestBuffer >= 0) DeleteBufferByIndex(s.requestBuffer);
    s.requestBuffer = -1;
    FinishReply(reply);
    SendReply(connection, bytes);
}

void SendDebugFile(NetSocket* connection) {
    std::vector<uint8_t> bytes;
    Debugger_WriteDebugFile(bytes);
    SendReply(connection, bytes);
}

// When the left mouse button went down since the last look: the first
// active instance of the room, in list order, whose collision shape holds
// the mouse's room position (precise), or none.
void PickInstance() {
    DebugLinkState& s = GetDebugLinkState();
    const bool down = IsMouseButtonDown(kLeftMouseButton, 0);
    if (down == s.mouseWasDown) return;
    s.mouseWasDown = down;
    if (!down) return;
    s.pickedInstance = -1;
    int32_t x = 0;
    int32_t y = 0;
    WindowToRoomCoords(GetMouseWindowX(), GetMouseWindowY(), &x, &y);
    for (CInstance* instance = Room_GetFirstActive(); instance != nullptr;
         instance = instance->m_pNextActive) {
        if (!instance->IsAlive()) continue;
        if (instance->CollidePoint(static_cast<float>(x), static_cast<float>(y), true)) {
            s.pickedInstance = instance->m_id;
            return;
        }
    }
}

void ServeConnections() {
    DebugLinkState& s = GetDebugLinkState();
    if (s.server != nullptr) s.server->Process();
}

// An error dialog while a debugger is connected: the game waits for it,
// the text going with the full-state replies meanwhile.
void HoldAtError(const char* text) {
    DebugLinkState& s = GetDebugLinkState();
    if (!s.connected) return;
    s.pendingErrorText = text;
    Debugger_SetStepMode(-1);
    g_Profiler.SetDebuggerPaused(true);
    Debugger_WaitWhilePaused();
    g_Profiler.SetDebuggerPaused(false);
    s.pendingErrorText = nullptr;
}

void HoldAtBreak() {
    if (!GetDebugLinkState().connected) return;
    // A stop ends the step under way (a breakpoint met before the step's
    // line): the wait then holds until the debugger sends its next step or
    // resumes, instead of taking the old step for a new one.
    Debugger_SetStepMode(-1);
    g_Profiler.SetDebuggerPaused(true);
    Debugger_WaitWhilePaused();
    g_Profiler.SetDebuggerPaused(false);
}

// The link as the interpreter reaches it while the server runs.
class InterpreterListener final : public IDebuggerListener {
public:
    void Poll() override { Debugger_Poll(); }
    void StopAtBreak() override { HoldAtBreak(); }
    void BeforeErrorDialog(const char* text) override { HoldAtError(text); }
    double EvaluateCondition(int32_t length, uint8_t* condition) override {
        return Debug_ConditionBreaks(length, condition) ? 1.0 : 0.0;
    }
};
InterpreterListener g_interpreterListener;

} // namespace

DebugLinkState& GetDebugLinkState() {
    static DebugLinkState* const state = new DebugLinkState();
    return *state;
}

void DebugLink_SetHost(const DebugLinkHost& host) {
    g_host = host;
}

void DebugLink_SetFramePacing(bool on) {
    if (g_host.setFramePacing != nullptr) g_host.setFramePacing(on);
}

const char* DebugLink_DebugInstanceName(int32_t n) {
    return g_host.debugInstanceName != nullptr ? g_host.debugInstanceName(n) : nullptr;
}

int32_t DebugLink_FramesLastSecond() {
    return g_host.framesLastSecond != nullptr ? g_host.framesLastSecond() : 0;
}

DebugLink& GetDebugLink() {
    static DebugLink* const link = new DebugLink();
    return *link;
}

// ---------------------------------------------------------------------------
// The back end.

void DebugLink::Send(int32_t kind, const char* text) {
    DebugConsole_Enqueue(kind, text);
}

bool DebugLink::WaitingForConnection() {
    const DebugLinkState& s = GetDebugLinkState();
    return s.server != nullptr && s.waitForDebugger;
}

void DebugLink::Poll() {
    Debugger_Poll();
}

void DebugLink::OnGameRestart() {}

bool DebugLink::HoldsGame() {
    return GetDebugLinkState().paused;
}

void DebugLink::AfterRoomChange() {
    Debug_RearmAfterRoomChange();
}

void DebugLink::BeginModal() {
    if (Debugger_IsConnected()) Debugger_StartThread();
}

void DebugLink::EndModal() {
    if (g_thread != nullptr) Debugger_StopThread();
}

void DebugLink::OnDebuggerLogin(NetSocket* client) {
    DebugLinkState& s = GetDebugLinkState();
    s.connection = client;
    DebuggerDestroyIPSocket();
    Debugger_SetConnected(true);
}

void DebugLink::OnDebuggerBlock(NetSocket* client, const uint8_t* block, int32_t size) {
    ProcessDebugPacket(client, block, size);
}

void DebugLink::OnDebuggerDropped(NetSocket* client) {
    DebugLinkState& s = GetDebugLinkState();
    if (s.connection != client) return;
    s.connection = nullptr;
    Debugger_FreeBreakpoints();
    Debug_SetPaused(false);
    Debugger_SetConnected(false);
}

// ---------------------------------------------------------------------------
// The server.

bool Debugger_StartServer(int32_t port) {
    DebugLinkState& s = GetDebugLinkState();
    if (s.server != nullptr) return true;
    auto* server = new NetServer(false);
    // One debugger at a time.
    if (server->Init(kSocketTcp, port, 1, true) != 0) {
        DebugConsole->Output("Debugger: cannot listen on 127.0.0.1 port %d\n", port);
        delete server;
        return false;
    }
    server->debugger = &GetDebugLink();
    s.server = server;
    Debugger_SetServerActive(true);
    SetDebuggerListener(&g_interpreterListener);
    DebugConsole->Output("Debugger: listening on 127.0.0.1 port %d\n", server->BoundPort());
    return true;
}

int32_t Debugger_ServerPort() {
    const DebugLinkState& s = GetDebugLinkState();
    return s.server != nullptr ? s.server->BoundPort() : -1;
}

void Debugger_DestroyServer() {
    DebugLinkState& s = GetDebugLinkState();
    if (s.server == nullptr) return;
    SocketLock lock(SocketMutex());
    for (NetSocket* client : std::vector<NetSocket*>(s.server->clients))
        FreeSocket(client);
    delete s.server;
    s.server = nullptr;
    s.connection = nullptr;
    if (s.connected) Debugger_SetConnected(false);
    Debugger_FreeBreakpoints();
    Debugger_SetServerActive(false);
    Debugger_SetAttached(false);
    SetDebuggerListener(nullptr);
}

// ---------------------------------------------------------------------------
// Dispatch.

void ProcessDebugPacket(NetSocket* connection, const uint8_t* block, int32_t length) {
    DebugReader head(block, length > 0 ? static_cast<size_t>(length) : 0);
    head.Skip(12);
    const auto command = static_cast<int32_t>(head.U32());
    if (!head.Ok()) return;
    switch (command) {
    case kCmdDescription: {
        std::vector<uint8_t> bytes;
        DebugWriter reply(bytes);
        BeginReply(reply, kCmdDescription);
        Debug_WriteGameDescription(reply);
        FinishReply(reply);
        SendReply(connection, bytes);
        return;
    }
    case kCmdPause:
        Debug_SetPaused(true);
        return;
    case kCmdResume:
        Resume();
        return;
    case kCmdStep: {
        const uint32_t mode = head.U32();
        StartStep(head.Ok() ? static_cast<int32_t>(mode) : -1);
        return;
    }
    case kCmdBreakpoints: {
        DebugReader request(block, static_cast<size_t>(length));
        request.Skip(16);
        ReadBreakpoints(request);
        return;
    }
    case kCmdRestart: {
        DebugLinkState& s = GetDebugLinkState();
        s.rearmPending = true;
        Debugger_DisarmBreakpoints();
        if (g_host.restartGame != nullptr) g_host.restartGame();
        if (s.paused) Resume();
        return;
    }
    case kCmdPickedInstance: {
        std::vector<uint8_t> bytes;
        DebugWriter reply(bytes);
        BeginReply(reply, kCmdPickedInstance);
        reply.U32(static_cast<uint32_t>(GetDebugLinkState().pickedInstance));
        FinishReply(reply);
        SendReply(connection, bytes);
        return;
    }
    case kCmdQuit:
        GetDebugLinkState().killServerRequested = true;
        DebugConsole->Output("Got Debugger quit command\n");
        return;
    case kCmdDebugFile:
        SendDebugFile(connection);
        return;
    default:
        break;
    }
    if (command < 1 || command > 21 || command == 5) {
        DebugConsole->Output("ProcessDebugPacket called with unknown command %d\n", command);
        return;
    }
    ReplyToCommand(command, connection, block, length);
}

// ---------------------------------------------------------------------------
// Pausing, the poll and the waits.

void Debug_SetPaused(bool paused) {
    DebugLinkState& s = GetDebugLinkState();
    g_Profiler.SetDebuggerPaused(paused);
    s.paused = paused;
    if (!paused) {
        const bool fullscreen = g_host.windowFullscreen != nullptr && g_host.windowFullscreen();
        if (!fullscreen && g_host.bringWindowToFront != nullptr) g_host.bringWindowToFront();
    }
}

void Debugger_SetConnected(bool connected) {
    DebugLinkState& s = GetDebugLinkState();
    s.connected = connected;
    Debugger_SetAttached(connected);
    DebugConsole->Output(connected ? "Debugger connected\n" : "Debugger disconnected\n");
    if (!connected) {
        if (g_host.setFramePacing != nullptr) g_host.setFramePacing(true);
        g_Profiler.SetEnabled(false);
    }
}

bool Debugger_IsConnected() {
    return GetDebugLinkState().connected;
}

void DebuggerDestroyIPSocket() {
    DebugLinkState& s = GetDebugLinkState();
    if (s.pingSocket >= 0) {
        DebugConsole->Output("DebuggerDestroyIPSocket %d\n", s.pingSocket);
        SocketLock lock(SocketMutex());
        FreeSocketIndex(s.pingSocket);
        s.pingSocket = -1;
    }
    s.pingOn = false;
}

void Debugger_Poll() {
    DebugLinkState& s = GetDebugLinkState();
    if (s.server == nullptr) return;
    const int64_t now = Timing_Time();
    s.lastPollTime = now;
    Debugger_DisarmBreakpoints();
    ServeConnections();
    Debugger_ArmBreakpoints();
    if (s.waitForDebugger && !s.paused) s.waitForDebugger = false;
    if (s.pingOn && now - s.lastPingTime > kPingIntervalMicros) {
        SocketLock lock(SocketMutex());
        s.lastPingTime = now;
        DebugConsole->Output("PingIP %s Port:%d\n", s.pingAddress.c_str(), s.pingPort);
        if (SocketTableEntry* entry = GetUsedSocketEntry(s.pingSocket); entry != nullptr && entry->socket) {
            const int32_t sent =
                entry->socket->SendFramed(s.pingAddress.c_str(), s.pingPort, "QXS:Ping", 8, true);
            DebugConsole->Output("---sent= %d\n", sent);
        }
    }
    if (s.paused) {
        PickInstance();
    } else if (static_cast<int32_t>(s.frameSamples.size()) < kDebugFrameSampleLimit) {
        s.frameSamples.push_back(g_host.fpsReal != nullptr ? static_cast<float>(g_host.fpsReal()) : 0.0f);
    }
    if (!s.connected && s.killServerRequested) {
        DebugConsole->Output("Killing debug server\n");
        s.killServerRequested = false;
        Debugger_DestroyServer();
    }
}

int32_t Debugger_WaitWhilePaused() {
    DebugLinkState& s = GetDebugLinkState();
    s.paused = true;
    do {
        PickInstance();
        s.lastPollTime = Timing_Time();
        if (g_host.pumpMessages != nullptr) g_host.pumpMessages();
        ServeConnections();
        if (Debugger_StepMode() >= 0) return 1;
        if (!s.paused) break;
        Timing_SleepFor(kPausedWaitMicros);
    } while (s.paused && !(g_host.quitRequested != nullptr && g_host.quitRequested()) &&
             s.server != nullptr && s.connected);
    return 0;
}

void Debugger_StartThread() {
    g_Profiler.SetDebuggerPaused(true);
    if (g_thread != nullptr) return;
    g_thread = new DebuggerThread();
    DebuggerThread* self = g_thread;
    self->thread = std::thread([self] {
        for (;;) {
            ServeConnections();
            std::unique_lock<std::mutex> hold(self->termMutex);
            if (self->stop) return;
            self->wake.wait_for(hold, kThreadPeriod, [self] { return self->stop; });
            if (self->stop) return;
        }
    });
}

void Debugger_StopThread() {
    g_Profiler.SetDebuggerPaused(false);
    if (g_thread == nullptr) return;
    {
        std::lock_guard<std::mutex> hold(g_thread->termMutex);
        g_thread->stop = true;
    }
    g_thread->wake.notify_all();
    g_thread->thread.join();
    delete g_thread;
    g_thread = nullptr;
}

void DebugConsole_AppendText(const char* text) {
    if (text == nullptr) return;
    DebugLinkState& s = GetDebugLinkState();
    if (!s.consoleTextMade) {
        s.consoleText.reserve(kDebugConsoleTextSize);
        s.consoleTextMade = true;
    }
    const size_t length = std::strlen(text);
    if (s.consoleText.size() + length > static_cast<size_t>(kDebugConsoleTextSize - 2)) return;
    s.consoleText.append(text, length);
}

void Debug_RearmAfterRoomChange() {
    DebugLinkState& s = GetDebugLinkState();
    if (s.server == nullptr || !s.rearmPending) return;
    s.rearmPending = false;
    Debugger_ArmBreakpoints();
}

void DebugLink_ResetState() {
    DebugLinkState& s = GetDebugLinkState();
    DebugConsole_Clear();
    s.frameSamples.clear();
    s.consoleText.clear();
    s.paused = false;
    s.pickedInstance = -1;
    s.pendingErrorText = nullptr;
}

const RunStateRow kDebuggerLinkRunState{"debugger link", nullptr, &DebugLink_ResetState};
