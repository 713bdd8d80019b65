// The null back end of the networking services (Networking.h): there is
// no socket and no traffic. Main thread only.
#pragma once

#include "Net/Networking.h"

class NullNetworkServices : public INetworkServices {
public:
    void ProcessNetworking() override {}
    void FreeAllSockets() override {}
};

// The null back end (what GetNetworkServices gives while none is installed).
INetworkServices& GetNullNetworkServices();
