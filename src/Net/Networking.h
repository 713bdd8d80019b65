// Networking as the step sees it: once a step the socket traffic that
// arrived becomes asynchronous networking events.
//
// This is the networking module's interface. The module implements
// INetworkServices; until it is installed (at start-up, Run/Backends)
// the null back end serves: there is no socket and no traffic. Main thread
// only.
#pragma once

class INetworkServices {
public:
    virtual ~INetworkServices() = default;
    // Turns the traffic of every socket into asynchronous networking events.
    virtual void ProcessNetworking() = 0;
    // Closes and frees every socket and server (shutdown).
    virtual void FreeAllSockets() = 0;
};

// The installed back end; the null back end while none is installed.
INetworkServices& GetNetworkServices();
// Installs a back end (not owned; it must outlive its use); null goes back
// to the null back end.
void SetNetworkServices(INetworkServices* services);
// The socket back end: the socket table with its sockets and servers.
INetworkServices& GetSocketNetworkServices();
