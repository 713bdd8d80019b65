// The WebSocket client a socket of type 6 or 7 connects through: it opens
// the TCP connection (with TLS for secure URLs, the server's certificate and
// name verified against the system's trusted authorities), asks for the
// upgrade, and then carries whole messages both ways. The work runs on one
// thread of the client's own; the socket's operations run on the thread
// that holds the socket table lock and meet it only through the client's
// locks (never the table lock).
//
// This is the networking area's interface for its own files and tests.
#pragma once

#include "Net/NetWebSocket.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class WebSocketClient {
public:
    virtual ~WebSocketClient() = default;
    // 0 connecting, 1 connected, 2 failed.
    virtual int32_t GetState() = 0;
    // Waits until connected or failed, at most ms milliseconds (no limit when
    // negative); the state then.
    virtual int32_t WaitConnected(int32_t ms) = 0;
    // Queues one message; false when it cannot be sent.
    virtual bool Send(const void* data, size_t size, bool text) = 0;
    // Hands out the next complete message received (valid until the next
    // call); false when none waits.
    virtual bool ProcessQueues(const uint8_t** data, size_t* size, bool* text) = 0;
    // The server closed the connection (or it was lost).
    virtual bool IsClosed() = 0;
};

// The client of the socket with that id, connecting to the URL at once;
// the sub-protocol is asked for when not empty.
std::unique_ptr<WebSocketClient> CreateWebSocketClient(int32_t socketId, const WebSocketURL& url,
                                                       const std::string& protocol);
