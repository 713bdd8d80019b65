// The network built-ins: network_create_socket .. network_set_config, over
// the socket table (SocketTable.h). Main thread only.
#pragma once

#include "Core/Function.h"

// network_create_socket .. network_set_config (17 rows).
extern const BuiltinRows kNetworkBuiltins;

// Marks every slot of the socket table free, then registers the rows.
void RegisterNetworkFunctions();
