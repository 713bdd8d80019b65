"""Broadcast and the IPv6 all-nodes group, inside a network namespace the test makes (unshare -n)
with a loopback and a pair of virtual interfaces that carry only link-local IPv6 addresses: a
network_send_broadcast on a socket with multicast on reaches the IPv4 broadcast address and FF02::1
on every interface, the socket receives datagrams sent to FF02::1, and a link-local sender shows as
its address with "%" and the interface number. Where the machine does not allow a namespace the
test is skipped with a message."""
import json
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import run_runner_env, scaled, temp_dir  # noqa: E402
from test_network import PRINT_EVENT, Peer, build, events_and_payloads, text_buffer, call  # noqa: E402
from test_transitions import say, when_equal  # noqa: E402

INSIDE = "NETWORK_NAMESPACE_CHILD"
SETUP = ("ip link set lo up && ip route add 255.255.255.255/32 dev lo"
         " && ip link add v0 type veth peer name v1 && ip link set v0 up && ip link set v1 up"
         " && ip -6 addr add fe80::1/64 dev v0 nodad && ip -6 addr add fe80::2/64 dev v1 nodad")
RUNNER_PORT = 40111
PEER_PORT = 40112
ALL_NODES = "ff02::1"


def join_all_nodes(s, index):
    s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_JOIN_GROUP,
                 socket.inet_pton(socket.AF_INET6, ALL_NODES) + struct.pack("@I", index))


@unittest.skipUnless(os.environ.get(INSIDE) == "1", "runs inside the namespace the outer test makes")
class InsideNamespace(unittest.TestCase):
    def test_broadcast_and_multicast(self):
        v0, v1 = socket.if_nametoindex("v0"), socket.if_nametoindex("v1")
        peer_socket = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
        peer_socket.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
        peer_socket.bind(("::", PEER_PORT))
        for index in (v0, v1):
            join_all_nodes(peer_socket, index)
        peer_socket.settimeout(20)
        sender = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
        sender.bind(("fe80::2", 0, 0, v1))

        def script(seen):
            got = []
            # One IPv4 broadcast and one all-nodes datagram per interface went out; the second
            # interface also hears the first one's through the pair, so at least three arrive.
            while len(got) < 3:
                got.append(peer_socket.recvfrom(100))
            seen["got"] = got
            sender.sendto(b"to-group", (ALL_NODES, RUNNER_PORT, 0, v1))

        start = ("  callc network_create_socket_ext 1 %d\n  pop.v.v global.u\n" % RUNNER_PORT
                 + "  callc network_set_config 6 global.u\n  popz.v\n"
                 + text_buffer("b", "hi")
                 + "  callp network_send_broadcast global.u %d global.b 2\n" % PEER_PORT)
        event = (PRINT_EVENT + when_equal("data", 1, "wait")
                 + "  callc network_set_config 7 global.u\n  popz.v\n" + say("ending") + call("game_end")
                 + "wait:\n")
        peer = Peer(script)
        peer.start()
        try:
            with temp_dir() as d:
                code, out, err = run_runner_env(["-game", build(d, start, event)], {"XDG_DATA_HOME": d}, cwd=d)
        finally:
            peer_socket.close()
            sender.close()
        everything = out + err
        peer.join(30)
        self.assertIsNone(peer.error, everything)
        self.assertEqual(code, 0, everything)
        self.assertIn("2", out.splitlines(), everything)  # the broadcast's result: its size
        got = peer.seen["got"]
        self.assertEqual({data for data, _ in got}, {b"hi"})
        senders = [address[0] for _, address in got]
        self.assertTrue([s for s in senders if not s.startswith("fe80")], senders)  # the IPv4 broadcast
        self.assertGreaterEqual(len([s for s in senders if s.startswith("fe80")]), 2, senders)
        events, payloads = events_and_payloads(out)
        # Joined on both interfaces, the socket may hear the datagram on each.
        self.assertEqual(set(payloads), {b"to-group"}, everything)
        self.assertRegex(events[0]["ip"], r"^fe80::2%[0-9]+$")
        self.assertIn(int(events[0]["ip"].split("%")[1]), (v0, v1))


class BroadcastTest(unittest.TestCase):
    def test_in_a_network_namespace(self):
        if os.environ.get(INSIDE) == "1":
            self.skipTest("inside already")
        if shutil.which("unshare") is None or shutil.which("ip") is None:
            self.skipTest("broadcast and multicast not tested: unshare or ip is missing")
        probe = subprocess.run(["unshare", "-n", "sh", "-c", "ip link add v0 type veth peer name v1"],
                               capture_output=True, text=True)
        if probe.returncode != 0:
            self.skipTest("broadcast and multicast not tested: this machine allows no network namespace "
                          "with virtual interfaces (%s)" % (probe.stderr.strip() or probe.returncode))
        env = dict(os.environ)
        env[INSIDE] = "1"
        inner = "%s && exec %s %s -v InsideNamespace" % (SETUP, sys.executable, os.path.abspath(__file__))
        result = subprocess.run(["unshare", "-n", "sh", "-c", inner], env=env, capture_output=True, text=True,
                                timeout=scaled(120))
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("Ran 1 test", result.stderr)
        self.assertNotIn("skipped", result.stderr)


if __name__ == "__main__":
    unittest.main()
