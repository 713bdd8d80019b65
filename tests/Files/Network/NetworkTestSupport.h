// The fixture of the network tests: a bare runtime with the network
// built-ins registered and a fresh socket table, emptied again (sockets,
// reliable-UDP records, events, buffers, settings) after each test.
#pragma once

#include "../Code/RuntimeTestSupport.h"
#include "Files/Buffer/BufferTable.h"
#include "Files/Network/Function_Network.h"
#include "Files/Network/NetReliable.h"
#include "Files/Network/NetSocket.h"
#include "Files/Network/SocketTable.h"
#include "Files/Object/Events.h"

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
