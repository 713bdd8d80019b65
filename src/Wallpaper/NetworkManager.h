// The live-wallpaper host link: in live-wallpaper mode (-wallpaper) the game
// runs under a host application on the same machine and keeps one TCP
// connection to it on the loopback address. Each message, both ways, is a
// 4-byte little-endian signed length n and n bytes of JSON text. The runner
// pings the host every 10 seconds (reconnecting first when there is no
// connection), and the step hands each whole message from the host to the
// configuration module (LiveWallpaper.h).
//
// What always holds: a message that has not fully arrived stays for the
// next pass; a length that is negative or beyond the receive limit drops
// the connection (it can never be followed); a message longer than the send
// buffer is refused, never written past it.
//
// The wallpaper area's interface for the program's top and the tests. Main
// thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class NetSocket;

inline constexpr int32_t kWallpaperHostPort = 38183;
inline constexpr int32_t kWallpaperBufferSize = 65536;
inline constexpr int64_t kWallpaperRetryMicros = 10000000;
// The largest message the host may send: longer lengths drop the link.
inline constexpr int32_t kWallpaperMaxMessage = 16 * 1024 * 1024;

class NetworkManager {
public:
    NetworkManager(const std::string& host, int32_t port);
    ~NetworkManager();
    NetworkManager(const NetworkManager&) = delete;
    NetworkManager& operator=(const NetworkManager&) = delete;

    // Makes the socket and starts a non-blocking connect when there is none.
    void Connect();
    // Once a step: the keep-alive (and reconnect) every retry interval, then
    // every whole message that has arrived.
    void Process();
    // Frames and sends one message; the send result, or -1 without a socket
    // or for a text that does not fit the send buffer.
    int32_t Send(const char* text, int32_t length);
    // Takes bytes that arrived from the host: keeps them after those still
    // pending and handles every message that is now whole. False once the
    // link is dropped (a length out of range, or a handler's failed send).
    bool Receive(const uint8_t* bytes, size_t count);
    // Parses one message and dispatches it to the configuration module. A
    // text that is not a JSON object is logged and ignored.
    void HandleMessage(const char* text);

    NetSocket* socket = nullptr;
    int32_t bufferSize = kWallpaperBufferSize;
    int64_t lastAttempt = 0;
    std::string host;
    int32_t port = kWallpaperHostPort;
    int64_t retryInterval = kWallpaperRetryMicros;
    // Bytes of a message still arriving, kept from pass to pass.
    std::vector<uint8_t> pending;

private:
    void DropSocket();
    // True once the connection is up (a connect under way is looked at
    // without waiting; a failed one drops the socket).
    bool ConnectionReady();
    // Cuts whole messages out of the pending bytes; false when the link was
    // dropped for a bad length.
    bool HandlePending();
    std::vector<uint8_t> m_sendBuffer;
};

// Made once, in live-wallpaper mode at start-up (first connect attempt
// included); later calls return the same record.
NetworkManager* NetworkManager_Create();
// The record, null outside live-wallpaper mode.
NetworkManager* NetworkManager_Get();
// The host port the record is made with (38183 unless -wallpaperport or a
// test changes it before the record is made).
void NetworkManager_SetPort(int32_t port);
// Frees the record (tests; the process keeps it until it ends).
void NetworkManager_Destroy();
// The step's pass in live-wallpaper mode: the record's Process, when it
// exists.
void LiveWallpaper_ProcessLink();
