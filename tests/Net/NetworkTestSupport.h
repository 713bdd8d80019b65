// The fixture of the network tests: a bare runtime with the network
// built-ins registered and a fresh socket table, emptied again (sockets,
// reliable-UDP records, events, buffers, settings) after each test.
#pragma once

#include "../Core/RuntimeTestSupport.h"
#include "Base/BufferTable.h"
#include "Net/NetReliable.h"
#include "Net/NetSocket.h"
#include "Net/NetworkBuiltins.h"
#include "Net/SocketTable.h"
#include "Objects/Events.h"

#include <gtest/gtest.h>

namespace network_test {

class NetworkTableTest : public testing::Test, protected runtime_test::TestValues {
protected:
    void SetUp() override {
        runtime_test::BeginRuntimeTest();
        m_registry.Install();
        RegisterNetworkFunctions();
        GetNetworkSettings() = NetworkSettings{};
    }
    void TearDown() override {
        FreeAllSockets();
        GetReliableState().Reset();
        Events_ResetState();
        DeleteAllBuffers();
        GetNetworkSettings() = NetworkSettings{};
        m_values.clear();
        m_registry.Remove();
        runtime_test::EndRuntimeTest();
    }

    runtime_test::EmptyBuiltinRegistry m_registry;
};

} // namespace network_test
