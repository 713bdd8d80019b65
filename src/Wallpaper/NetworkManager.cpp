/*
 * Keeps a TCP link to the wallpaper host and turns its messages into calls on the live-wallpaper
 * configuration. Each message, in both directions, is a 4-byte length followed by that many bytes
 * of JSON. LiveWallpaper_ProcessLink drives the one manager: on a timer it connects or pings, then
 * it reads what has arrived, collects the bytes in pending and handles each message once it is
 * complete. Handlers may send replies through the same manager. The manager must be created first;
 * until then processing does nothing.
 */
#include "Wallpaper/NetworkManager.h"

#include "Core/Conversion.h"
#include "Core/VVObject.h"
#include "Data/DSJSON.h"
#include "Net/NetSocket.h"
#include "Platform/Clock.h"
#include "Platform/Console.h"
#include "Wallpaper/LiveWallpaper.h"

#include <cerrno>
#include <cstring>

namespace {

constexpr char kPing[] = "{\"type\": \"ping\"}";
constexpr int32_t kPingLength = 16;
static_assert(sizeof kPing - 1 == kPingLength, "the ping text is 16 bytes");

NetworkManager* g_manager = nullptr;
int32_t g_port = kWallpaperHostPort;

// A length word with its top bit set comes out negative, which the range check in HandlePending
// refuses.
int32_t ReadLength(const uint8_t* at) {
    return static_cast<int32_t>(ReadWireWord(at));
}

// The string "type" and the "value" of a parsed message.
void ReadMessage(VVObjectBase* object, std::string* type, RValue** value) {
    if (RValue* typeValue = object->FindProperty("type");
        typeValue != nullptr && (typeValue->kind & KIND_MASK) == VALUE_STRING)
        *type = RValueGetCString(typeValue);
    *value = object->FindProperty("value");
}

} // namespace

NetworkManager::NetworkManager(const std::string& host_, int32_t port_) : host(host_), port(port_) {
    // Holds the length word and the text together, so the longest text Send takes is bufferSize -
    // 3 bytes.
    m_sendBuffer.resize(static_cast<size_t>(bufferSize) + 1);
}

NetworkManager::~NetworkManager() {
    DropSocket();
}

void NetworkManager::DropSocket() {
    delete socket;
    socket = nullptr;
    // A half-received message must not be joined to the first bytes of the next connection, where
    // a length word is expected.
    pending.clear();
}

void NetworkManager::Connect() {
    // Process calls this on every retry, so an existing socket, connected or still connecting, is
    // kept.
    if (socket != nullptr) return;
    socket = new NetSocket(kSocketTcp);
    socket->AllocReceiveBuffer(bufferSize);
    socket->CreateHandle();
    OutputConsole->Output("Connecting to %s:%i...\n", host.c_str(), port);
    // The connect returns while the connection is still being made.
    NetworkSettings& settings = GetNetworkSettings();
    // The setting is shared by the whole network layer, so it is changed for this one call only
    // and then put back.
    const bool async = settings.asyncConnect;
    settings.asyncConnect = true;
    const int32_t result = socket->Connect(host.c_str(), port);
    settings.asyncConnect = async;
    if (result < 0) {
        OutputConsole->Output("Error connecting socket to %s:%i. Error code: %i, errno: %i!\n", host.c_str(),
                              port, result, errno);
        DropSocket();
    }
}

// Polls a connect under way without waiting: a negative state drops the socket, 0 means still
// connecting, and a positive one clears the pending mark so later calls return at once. After
// false the socket may be null.
bool NetworkManager::ConnectionReady() {
    if (socket == nullptr) return false;
    if (!socket->connectPending) return true;
    const int32_t state = socket->CheckConnected();
    if (state < 0) {
        OutputConsole->Output("Error connecting socket to %s:%i. Error code: %i, errno: %i!\n", host.c_str(),
                              port, state, errno);
        DropSocket();
        return false;
    }
    if (state > 0) socket->connectPending = false;
    return state > 0;
}

void NetworkManager::Process() {
    const int64_t now = Timing_Time();
    // One timer serves both purposes: without a socket it paces the reconnects, with one it paces
    // the pings that show whether the link still works.
    if (now - lastAttempt >= retryInterval) {
        lastAttempt = now;
        Connect();
        if (socket == nullptr) return;
        // A connect still under way sends its ping with the next attempt.
        if (ConnectionReady()) {
            uint8_t ping[4 + kPingLength];
            WriteWireWord(ping, static_cast<uint32_t>(kPingLength));
            std::memcpy(ping + 4, kPing, kPingLength);
            const int32_t sent = socket->SendBytes(ping, sizeof ping);
            if (sent < 0) {
                OutputConsole->Output("Error sending packet. Error code: %i!\n", sent);
                DropSocket();
                return;
            }
        }
    }
    // The order matters: ConnectionReady may have dropped the socket, and its false result keeps
    // BytesAvailable from being called on null.
    if (!ConnectionReady() || socket->BytesAvailable() <= 0) return;
    std::vector<uint8_t> chunk(static_cast<size_t>(bufferSize));
    for (;;) {
        const int32_t got = socket->ReadBytes(chunk.data(), bufferSize);
        OutputConsole->Output("NetworkManager::Process, read %i bytes.\n", got);
        // Ends the reading for this call but keeps the socket, so the next call tries again.
        if (got < 0) return;
        if (!Receive(chunk.data(), static_cast<size_t>(got))) return;
        // A read of 0 bytes: the host closed its side; the next failed ping
        // drops the socket.
        if (got == 0 || socket == nullptr) return;
    }
}

bool NetworkManager::Receive(const uint8_t* bytes, size_t count) {
    // Reads do not follow message borders: one chunk may hold several messages or only part of
    // one. The bytes are collected here and taken out whole.
    pending.insert(pending.end(), bytes, bytes + count);
    return HandlePending();
}

bool NetworkManager::HandlePending() {
    // Remembers whether there was a socket at the start, so the check after each message reacts
    // only to a link lost during handling.
    NetSocket* const link = socket;
    size_t at = 0;
    while (pending.size() - at >= 4) {
        const int32_t length = ReadLength(pending.data() + at);
        // Once a length is out of range the start of the next message cannot be found, so the
        // whole link is dropped and not just this message.
        if (length < 0 || length > kWallpaperMaxMessage) {
            OutputConsole->Output(
                "NetworkManager::Process, message length %i out of range, dropping the link.\n", length);
            DropSocket();
            return false;
        }
        // The rest of the message has not arrived yet. The length word stays in pending and is
        // read again with the next chunk.
        if (pending.size() - at - 4 < static_cast<size_t>(length)) break;
        const std::string text(reinterpret_cast<const char*>(pending.data() + at + 4),
                               static_cast<size_t>(length));
        // Moves past the length word and the text: a 16-byte message at 0 puts the next one at 20.
        // The handled bytes are erased together after the loop.
        at += 4 + static_cast<size_t>(length);
        OutputConsole->Output("NetworkManager::Process, processing message of %i bytes: %s.\n", length,
                              text.c_str());
        HandleMessage(text.c_str());
        // A handler may have dropped the link (a failed send).
        if (link != nullptr && socket == nullptr) return false;
    }
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(at));
    return true;
}

int32_t NetworkManager::Send(const char* text, int32_t length) {
    if (socket == nullptr) return -1;
    if (length < 0 || static_cast<size_t>(length) + 4 > m_sendBuffer.size()) {
        OutputConsole->Output("Error sending packet. Message of %i bytes is too long.\n", length);
        return -1;
    }
    WriteWireWord(m_sendBuffer.data(), static_cast<uint32_t>(length));
    if (length > 0) std::memcpy(m_sendBuffer.data() + 4, text, static_cast<size_t>(length));
    // Length word and text go out in one call. A failure is only reported and returned; the socket
    // stays, and a failed ping in Process is what drops it.
    const int32_t sent = socket->SendBytes(m_sendBuffer.data(), length + 4);
    if (sent < 0) OutputConsole->Output("Error sending packet. Error code: %i!\n", sent);
    return sent;
}

void NetworkManager::HandleMessage(const char* text) {
    RValueHolder parsed;
    parsed.kind = VALUE_UNDEFINED;
    if (!JSONParseToValue(&parsed, text)) {
        // A malformed message from the host is not the game's fault.
        OutputConsole->Output("JSON parse error of packet.\n");
        return;
    }
    if ((parsed.kind & KIND_MASK) != VALUE_OBJECT || parsed.pObject == nullptr) {
        OutputConsole->Output("Unsupported structure of packet.\n");
        return;
    }
    std::string type;
    RValue* value = nullptr;
    ReadMessage(parsed.pObject, &type, &value);
    // Also reached when "type" is missing or not a string, since ReadMessage then leaves the text
    // empty. Types not listed below are ignored.
    if (type.empty()) return;
    if (type == "config_update") {
        LiveWallpaper_UpdateConfig(value);
    } else if (type == "config_reset") {
        LiveWallpaper_ResetConfig();
    } else if (type == "connected") {
        // Here the value is optional, so a greeting without one keeps the current configuration
        // and raises no error. It is applied before the sends, so the configuration sent back
        // already includes it.
        if (value != nullptr) LiveWallpaper_UpdateConfig(value);
        LiveWallpaper_SendConfigDefinition();
        LiveWallpaper_SendConfig();
        LiveWallpaper_SendSubscriptions();
    } else if (type == "subscription_data") {
        LiveWallpaper_UpdateSubscriptionData(value);
    }
}

// Calling it again returns the existing manager. A failed first connect does not matter, as
// Process retries it.
NetworkManager* NetworkManager_Create() {
    if (g_manager != nullptr) return g_manager;
    g_manager = new NetworkManager("127.0.0.1", g_port);
    g_manager->Connect();
    return g_manager;
}

NetworkManager* NetworkManager_Get() {
    return g_manager;
}

// Read only when a manager is created, so it has no effect on one that exists.
void NetworkManager_SetPort(int32_t port) {
    g_port = port;
}

void NetworkManager_Destroy() {
    delete g_manager;
    g_manager = nullptr;
}

void LiveWallpaper_ProcessLink() {
    if (g_manager != nullptr) g_manager->Process();
}
