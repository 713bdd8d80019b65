"""Reliable UDP of a builder-made game run by the real runner offscreen, against a Python peer on
127.0.0.1: the header and checksum of a 100-byte send, a duplicate and a damaged datagram dropped
with their texts, the runner's acknowledgement list a second later, and no resend of what the peer
acknowledged."""
import os
import socket
import struct
import sys
import time
import unittest
import zlib

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import temp_dir  # noqa: E402
from test_network import (PRINT_EVENT, Peer, build, events_and_payloads, free_port, numbers,  # noqa: E402
                          run)
from test_transitions import say, when_equal  # noqa: E402


def checksum(data):
    """The reflected CRC-32 without its final complement."""
    return ~zlib.crc32(data) & 0xFFFFFFFF


def datagram(kind, packet_id, body):
    rest = bytes([kind, 0, 0, 0]) + struct.pack("<I", packet_id) + body
    return struct.pack("<I", checksum(rest)) + rest


class ReliableUdpTest(unittest.TestCase):
    def test_reliable_datagrams_with_a_python_peer(self):
        peer_socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        peer_socket.bind(("127.0.0.1", 0))
        peer_socket.settimeout(20)
        peer_port = peer_socket.getsockname()[1]
        runner_port = free_port(socket.SOCK_DGRAM)

        def script(seen):
            first, sender = peer_socket.recvfrom(2000)
            seen["first"] = first
            to = ("127.0.0.1", runner_port)
            good = datagram(1, 77, b"hello")
            peer_socket.sendto(good, to)
            peer_socket.sendto(good, to)
            damaged = bytearray(datagram(1, 78, b"bad"))
            damaged[-1] ^= 1
            peer_socket.sendto(bytes(damaged), to)
            peer_socket.sendto(datagram(2, 500, struct.pack("<I", struct.unpack("<I", first[8:12])[0])), to)
            acks, _ = peer_socket.recvfrom(2000)
            seen["acks"] = acks
            peer_socket.sendto(datagram(2, 501, acks[8:12]), to)
            # What follows within a few seconds: only the runner's next list (acknowledging 501), no
            # resend of what was acknowledged.
            seen["more"] = []
            end = time.time() + 4
            while time.time() < end:
                peer_socket.settimeout(max(0.01, end - time.time()))
                try:
                    seen["more"].append(peer_socket.recvfrom(2000)[0])
                except socket.timeout:
                    break

        start = ("  callc network_create_socket_ext 1 %d\n  pop.v.v global.u\n" % runner_port
                 + "  callc network_set_config 2 global.u\n  popz.v\n"
                 + "  callc buffer_create 100 0 1\n  pop.v.v global.b\n"
                 + "  callc buffer_fill global.b 0 1 7 100\n  popz.v\n"
                 + '  callp network_send_udp global.u "127.0.0.1" %d global.b 100\n' % peer_port)
        step = (when_equal("frames", 480, "on") + say("ending") + "  callc game_end\n  popz.v\non:\n")
        peer = Peer(script)
        peer.start()
        try:
            with temp_dir() as d:
                code, out, err = run(build(d, start, PRINT_EVENT, step), d)
        finally:
            peer_socket.close()
        everything = out + err
        peer.join(30)
        self.assertIsNone(peer.error, everything)
        self.assertEqual(code, 0, everything)
        self.assertEqual(numbers(out)[0], "100", everything)
        first = peer.seen["first"]
        self.assertEqual(len(first), 112)
        self.assertEqual(first[4:12], bytes([1, 0, 0, 0]) + struct.pack("<I", 1))
        self.assertEqual(struct.unpack("<I", first[:4])[0], checksum(first[4:]))
        self.assertEqual(first[12:], b"\x07" * 100)
        self.assertIn("Already received packet 77 from 127.0.0.1:%d\n" % peer_port, everything)
        self.assertIn("RELY: crc on incoming packet from 127.0.0.1:%d does not match, discarding!\n" % peer_port,
                      everything)
        acks = peer.seen["acks"]
        self.assertEqual(acks[4], 2)
        self.assertEqual(struct.unpack("<I", acks[:4])[0], checksum(acks[4:]))
        self.assertEqual(sorted(struct.unpack("<%dI" % ((len(acks) - 12) // 4), acks[12:])), [77, 500])
        more = peer.seen["more"]
        self.assertTrue(more, everything)
        self.assertEqual([m[4] for m in more], [2] * len(more))
        self.assertEqual(more[0][12:], struct.pack("<I", 501))
        self.assertNotIn(acks[8:12], [m[8:12] for m in more])
        events, payloads = events_and_payloads(out)
        self.assertEqual(payloads, [b"hello"], everything)
        self.assertEqual((events[0]["ip"], events[0]["port"]), ("127.0.0.1", peer_port))


if __name__ == "__main__":
    unittest.main()
