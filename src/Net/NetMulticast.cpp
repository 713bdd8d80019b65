// Broadcast and the IPv6 all-nodes group (FF02::1). A broadcast goes to the
// IPv4 broadcast address and, for a socket with multicast on, to FF02::1 on
// every interface that has an IPv6 link-local address. The interface set is
// rebuilt (getifaddrs) when a route netlink socket, read without blocking
// once a network pass, reports an address or link change; the first pass
// builds it.
#include "Net/NetSocket.h"
#include "Net/SocketTable.h"
#include "Platform/Console.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Indexes of the interfaces with an IPv6 link-local address. Being a set, it holds an interface
// with several such addresses once, so each gets one join and one datagram per broadcast.
std::set<uint32_t> g_interfaces;
bool g_firstRefresh = true;
// -1 is final: DrainNetlink opens the socket only at -2, so after a failed open no further
// notification can trigger a rebuild.
int g_netlink = -2; // -2 not opened yet, -1 unavailable

constexpr uint8_t kAllNodes[16] = {0xFF, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

void OpenNetlink() {
    // Non-blocking, so that the read loop in DrainNetlink ends when the queue is empty instead of
    // stalling the network pass.
    g_netlink = socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (g_netlink < 0) {
        DebugConsole->Output("Unable to register for network interface change events (%u)\n",
                             static_cast<unsigned>(errno));
        g_netlink = -1;
        return;
    }
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    // IPv4 address changes are not subscribed to, because the set depends on IPv6 addresses alone.
    local.nl_groups = RTMGRP_LINK | RTMGRP_IPV6_IFADDR;
    if (bind(g_netlink, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        DebugConsole->Output("Unable to register for network interface change events (%u)\n",
                             static_cast<unsigned>(errno));
        close(g_netlink);
        g_netlink = -1;
    }
}

// Reads every waiting notification; true when there was one.
bool DrainNetlink() {
    if (g_netlink == -2) OpenNetlink();
    if (g_netlink < 0) return false;
    bool any = false;
    char buffer[8192];
    // The messages are not parsed, since any of them leads to a full rebuild. Emptying the queue
    // turns a burst of changes into a single rebuild.
    while (recv(g_netlink, buffer, sizeof buffer, 0) > 0)
        any = true;
    return any;
}

sockaddr_in6 AllNodesOn(uint32_t interfaceIndex, int32_t port) {
    sockaddr_in6 to{};
    to.sin6_family = AF_INET6;
    std::memcpy(&to.sin6_addr, kAllNodes, sizeof kAllNodes);
    // FF02::1 is the same address on every link, so the scope id is what selects the interface to
    // send through.
    to.sin6_scope_id = interfaceIndex;
    to.sin6_port = htons(static_cast<uint16_t>(port));
    return to;
}

// Joining and leaving take the same request structure. On failure errno is still set for the
// caller's message.
bool ChangeMembership(int handle, int option, uint32_t interfaceIndex) {
    ipv6_mreq request{};
    std::memcpy(&request.ipv6mr_multiaddr, kAllNodes, sizeof kAllNodes);
    request.ipv6mr_interface = interfaceIndex;
    return setsockopt(handle, IPPROTO_IPV6, option, &request, sizeof request) == 0;
}

} // namespace

// True means the set was rebuilt, not that it differs; it is empty if the interfaces could not be
// listed.
bool RefreshMulticastInterfaces() {
    // Drained before the interfaces are listed: a change arriving during the listing stays queued
    // and causes another rebuild on the next call.
    const bool notified = DrainNetlink();
    if (!notified && !g_firstRefresh) return false;
    g_firstRefresh = false;
    g_interfaces.clear();
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return true;
    for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
        if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET6) continue;
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(a->ifa_addr);
        if (!IN6_IS_ADDR_LINKLOCAL(&in6->sin6_addr)) continue;
        // The index is 0 when the interface has vanished since the listing.
        const unsigned index = if_nametoindex(a->ifa_name);
        if (index != 0) g_interfaces.insert(index);
    }
    freeifaddrs(list);
    return true;
}

const std::set<uint32_t>& MulticastInterfaces() {
    return g_interfaces;
}

// Returns the IPv4 send's result, or -1 when broadcasting could not be enabled. The multicast
// sends run in either case, and one failure among them turns the result into -2.
int32_t NetSocket::SendBroadcast(int32_t toPort, const void* data, int32_t size) {
    int32_t result = 0;
    if (!broadcastEnabled) {
        int on = 1;
        if (setsockopt(handle, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
            DebugConsole->Output("Error setting SO_BROADCAST option (%u)\n", static_cast<unsigned>(errno));
            result = -1;
        } else {
            broadcastEnabled = true;
        }
    }
    if (result == 0) {
        sockaddr_in6 to{};
        to.sin6_family = AF_INET6;
        to.sin6_addr.s6_addr[10] = 0xFF;
        to.sin6_addr.s6_addr[11] = 0xFF;
        std::memset(&to.sin6_addr.s6_addr[12], 0xFF, 4);
        to.sin6_port = htons(static_cast<uint16_t>(toPort));
        const int32_t sent = SendDatagramTo(to, data, size);
        if (sent == -2)
            DebugConsole->Output("Error sending broadcast message to 255.255.255.255:%d (%u)\n", toPort,
                                 static_cast<unsigned>(errno));
        result = sent;
    }
    if (multicast) {
        for (const uint32_t interfaceIndex : g_interfaces) {
            const sockaddr_in6 to = AllNodesOn(interfaceIndex, toPort);
            if (SendDatagramTo(to, data, size) != 0) {
                DebugConsole->Output("Failed to send multicast message to [FF02::1%%%u]:%d: (%u)\n",
                                     interfaceIndex, toPort, static_cast<unsigned>(errno));
                result = -2;
            }
        }
    }
    return result;
}

void NetSocket::SetMulticast(bool on) {
    multicast = on;
    if (type != kSocketUdp) return;
    // A socket may be switched on before the first network pass; without this it would join an
    // empty set.
    if (g_firstRefresh) RefreshMulticastInterfaces();
    JoinMulticast(on ? g_interfaces : std::set<uint32_t>{});
}

// Moves the memberships to the target by difference: with 2 and 3 joined and a target of 3 and 4,
// it leaves 2, keeps 3 untouched and joins 4.
void NetSocket::JoinMulticast(const std::set<uint32_t>& target) {
    for (auto at = joined.begin(); at != joined.end();) {
        if (target.count(*at) != 0) {
            ++at;
            continue;
        }
        if (!ChangeMembership(handle, IPV6_LEAVE_GROUP, *at))
            DebugConsole->Output("[Socket %d] Failed to leave multicast group FF02::1%%%u (error code %u)\n",
                                 id, *at, static_cast<unsigned>(errno));
        // Forgotten even when leaving failed, so the leave is not repeated. erase gives the next
        // element, hence no increment here.
        at = joined.erase(at);
    }
    for (const uint32_t interfaceIndex : target) {
        if (joined.count(interfaceIndex) != 0) continue;
        // Only a successful join is recorded, so a failed one is tried again on the next call
        // whose target still has the interface.
        if (ChangeMembership(handle, IPV6_JOIN_GROUP, interfaceIndex))
            joined.insert(interfaceIndex);
        else
            DebugConsole->Output("[Socket %d] Failed to join multicast group FF02::1%%%u (error code %u)\n",
                                 id, interfaceIndex, static_cast<unsigned>(errno));
    }
}
