"""Sockets and servers of a builder-made game run by the real runner offscreen, against Python peers
on 127.0.0.1 (ports the kernel picks): the engine framing on the wire, two packets in one write and
a split header, a header with a negative size, the client and server handshake with its time-out, a
bad login, a refused client at the maximum, connect and disconnect events, UDP datagrams with their
sender, network_resolve, an asynchronous connect to a closed port, and -networkdebug's dumps."""
import base64
import json
import os
import re
import socket
import struct
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import run_runner_env, temp_dir  # noqa: E402
from test_transitions import Game, count_up, say, when_equal  # noqa: E402

PROJECT = "Networking"
GREETING = b"QX:connect-engine\0"
LOGIN = struct.pack("<III", 0xC0DEFACE, 0x4C4F4749, 16) + b"\0" * 4
ACK = struct.pack("<III", 0xACCE55ED, 0x0A11C0DE, 12)
STEP_LIMIT = 1500
BIG = 4000000  # more than the socket buffers hold at once


def frame(payload):
    return struct.pack("<IIi", 0xDEADC0DE, 12, len(payload)) + payload


def call(name, *args):
    return "  callc %s %s\n  popz.v\n" % (name, " ".join(args))


def free_port(kind=socket.SOCK_STREAM):
    """A port the kernel picked, free again for the runner to bind."""
    s = socket.socket(socket.AF_INET, kind)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def recv_exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            break
        data += chunk
    return data


def text_buffer(variable, text):
    """global.<variable> := a fixed buffer holding the text."""
    return ("  callc buffer_create %d 0 1\n  pop.v.v global.%s\n" % (max(len(text), 1), variable)
            + '  callc buffer_write global.%s 13 "%s"\n  popz.v\n' % (variable, text))


# Data events print their map and their payload in base64 (the buffer is freed after the event).
PRINT_EVENT = ("  callp json_encode builtin.async_load\n"
               + '  callc ds_map_find_value builtin.async_load "type"\n  pop.v.v global.t\n'
               + when_equal("t", 3, "notdata")
               + '  callc ds_map_find_value builtin.async_load "buffer"\n  pop.v.v global.eb\n'
               + '  callc ds_map_find_value builtin.async_load "size"\n  pop.v.v global.es\n'
               + say("payload") + "  callp buffer_base64_encode global.eb 0 global.es\n"
               + count_up("data")
               + "notdata:\n")


def step_limit():
    return (count_up("frames") + when_equal("frames", STEP_LIMIT, "go") + say("gave up") + call("game_end")
            + "go:\n")


def build(folder, start, event, step=""):
    g = Game(PROJECT)
    obj = g.add_object("obj_net", {(7, 68): event, (3, 0): step + step_limit()})
    g.add_room("rm", [(obj, None)], creation="  push.d 0\n  pop.v.d global.frames\n  push.d 0\n"
               "  pop.v.d global.data\n" + start)
    return g.build(folder)


# A line of base64 and nothing else.
BASE64_LINE = re.compile(r"[A-Za-z0-9+/]*={0,2}")


def events_and_payloads(out):
    events, payloads = [], []
    lines = out.splitlines()
    for n, line in enumerate(lines):
        if line.startswith("{"):
            events.append(json.loads(line))
        elif line == "payload":
            # The game prints the payload on its next line, but a line the
            # runner's network threads print ("Socket(3): WebSocket connection
            # established") may come between the two; such lines always hold
            # spaces or punctuation, which base64 never does.
            payload = next(later for later in lines[n + 1:] if BASE64_LINE.fullmatch(later))
            payloads.append(base64.b64decode(payload, validate=True))
    return events, payloads


def numbers(out):
    """The printed results: the lines that are whole numbers, in order."""
    return [line for line in out.splitlines() if re.fullmatch(r"-?[0-9]+", line)]


def run(path, folder, extra=()):
    return run_runner_env(["-game", path] + list(extra), {"XDG_DATA_HOME": folder}, cwd=folder)


class Peer(threading.Thread):
    """Runs the peer's script on a thread, keeping what it saw and any failure."""

    def __init__(self, script):
        super().__init__(daemon=True)
        self.script = script
        self.seen = {}
        self.error = None

    def run(self):
        try:
            self.script(self.seen)
        except Exception as e:  # reported by the test
            self.error = repr(e)


class NetworkTest(unittest.TestCase):
    def check_peer(self, peer, everything):
        peer.join(30)
        self.assertFalse(peer.is_alive(), "the peer did not finish\n" + everything)
        self.assertIsNone(peer.error, everything)

    def test_framed_client_with_handshake_timeout_and_dumps(self):
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.bind(("127.0.0.1", 0))
        listener.listen(4)
        listener.settimeout(20)
        port = listener.getsockname()[1]

        def script(seen):
            silent, _ = listener.accept()  # never greets: the handshake times out
            conn, _ = listener.accept()
            conn.settimeout(20)
            conn.sendall(GREETING)
            seen["login"] = recv_exact(conn, 16)
            conn.sendall(ACK)
            seen["packet"] = recv_exact(conn, 17)
            conn.sendall(frame(b"ab") + frame(b"cde"))  # two packets in one write
            time.sleep(0.2)
            split = frame(b"split")
            conn.sendall(split[:6])
            time.sleep(0.2)
            conn.sendall(split[6:])
            seen["reply"] = recv_exact(conn, 12 + 4)
            conn.sendall(struct.pack("<IIi", 0xDEADC0DE, 12, -5))  # a negative size drops the connection
            seen["after_drop"] = conn.recv(10)
            silent.close()
            conn.close()

        start = ("  callc network_set_config 0 300\n  popz.v\n"
                 + "  callc network_create_socket 0\n  pop.v.v global.s1\n"
                 + '  callp network_connect global.s1 "127.0.0.1" %d\n' % port
                 + "  callc network_set_config 0 20000\n  popz.v\n"
                 + "  callc network_create_socket 0\n  pop.v.v global.s\n"
                 + '  callp network_connect global.s "127.0.0.1" %d\n' % port
                 + text_buffer("b", "hello")
                 # A size past the buffer's end sends the buffer's bytes only.
                 + "  callp network_send_packet global.s global.b 64\n")
        event = (PRINT_EVENT + when_equal("data", 3, "wait")
                 + text_buffer("r", "done") + "  callp network_send_packet global.s global.r 4\n"
                 + "wait:\n")
        step = (when_equal("frames", 400, "on") + say("ending") + call("game_end") + "on:\n")
        peer = Peer(script)
        peer.start()
        try:
            with temp_dir() as d:
                code, out, err = run(build(d, start, event, step), d, ["-networkdebug"])
        finally:
            listener.close()
        everything = out + err
        self.check_peer(peer, everything)
        self.assertEqual(code, 0, everything)
        # The first connect timed out in its handshake, the second connected; 17 bytes went out.
        self.assertEqual(numbers(out)[:3], ["-1", "0", "17"], everything)
        self.assertIn("Handshake step 1 timed out", everything)
        self.assertEqual(peer.seen["login"][:12], LOGIN[:12])
        self.assertEqual(peer.seen["packet"], bytes.fromhex("DEC0ADDE 0C000000 05000000") + b"hello")
        self.assertEqual(peer.seen["reply"], frame(b"done"))
        self.assertEqual(peer.seen["after_drop"], b"", everything)
        events, payloads = events_and_payloads(out)
        self.assertEqual(payloads, [b"ab", b"cde", b"split"], everything)
        data = [e for e in events if e["type"] == 3]
        self.assertEqual([e["size"] for e in data], [2, 3, 5])
        for e in data:
            self.assertEqual((e["id"], e["ip"], e["port"]), (1, "127.0.0.1", port), e)
            self.assertNotIn("server", e)
        self.assertIn("out of range, dropping the connection", everything)
        # -networkdebug: the sent and received payloads as hex dump lines.
        self.assertIn("WRI : ", everything)
        self.assertIn("00000000 ::  68 65 6c 6c 6f\t h e l l o\n", everything)
        self.assertIn("RCV : ", everything)
        self.assertIn("00000000 ::  63 64 65\t c d e\n", everything)

    def test_server_handshake_refusal_and_disconnects(self):
        port = free_port()

        def greeted():
            """A client that got the greeting (retried while the runner still counts a gone client)."""
            for _ in range(100):
                c = socket.create_connection(("127.0.0.1", port), timeout=20)
                first = recv_exact(c, 6)
                if first == b"QX:BYE":
                    c.close()
                    time.sleep(0.05)
                    continue
                rest = recv_exact(c, 12)
                if first + rest != GREETING:
                    raise AssertionError("greeting %r" % (first + rest))
                return c
            raise AssertionError("never greeted")

        def script(seen):
            deadline = time.time() + 20
            while True:
                try:
                    greeted().close()  # gone during the handshake: no event
                    break
                except ConnectionRefusedError:
                    if time.time() > deadline:
                        raise
                    time.sleep(0.05)
            bad = greeted()
            bad.sendall(b"\x01\x02\x03\x04" + LOGIN[4:])
            seen["bad_after"] = bad.recv(10)
            bad.close()
            good = greeted()
            good.sendall(LOGIN)
            seen["ack"] = recv_exact(good, 12)
            third = socket.create_connection(("127.0.0.1", port), timeout=20)
            seen["refused"] = recv_exact(third, 10)
            third.close()
            good.sendall(frame(b"ping"))
            seen["pong"] = recv_exact(good, 16)
            good.close()
            again = greeted()
            again.sendall(LOGIN)
            seen["ack2"] = recv_exact(again, 12)
            again.sendall(frame(b"bye"))
            # The runner sends a big packet and closes at once: every byte still arrives.
            seen["big"] = recv_exact(again, 12 + BIG)
            seen["end"] = again.recv(10)
            again.close()

        start = "  callc network_create_server 0 %d 1\n  pop.v.v global.srv\n" % port
        event = (PRINT_EVENT + when_equal("t", 3, "skip")
                 + '  callc ds_map_find_value builtin.async_load "id"\n  pop.v.v global.from\n'
                 + when_equal("data", 2, "pong")
                 # A write time-out far beyond the default 120 ms, so that a peer
                 # slow to read (a busy machine) still gets the whole packet.
                 + call("network_set_timeout", "global.from", "60000", "60000")
                 + "  callc buffer_create %d 0 1\n  pop.v.v global.big\n" % BIG
                 + "  callc buffer_fill global.big 0 1 120 %d\n  popz.v\n" % BIG
                 + "  callp network_send_packet global.from global.big %d\n" % BIG
                 + call("network_destroy", "global.from") + say("ending") + call("game_end") + "  b skip\n"
                 + "pong:\n"
                 + text_buffer("r", "pong") + "  callp network_send_packet global.from global.r 4\n"
                 + "skip:\n")
        peer = Peer(script)
        peer.start()
        with temp_dir() as d:
            code, out, err = run(build(d, start, event), d)
        everything = out + err
        self.check_peer(peer, everything)
        self.assertEqual(code, 0, everything)
        self.assertEqual(peer.seen["bad_after"], b"", everything)
        self.assertIn("ERROR: login failed", everything)
        self.assertEqual(peer.seen["ack"], ACK)
        self.assertEqual(peer.seen["refused"], b"QX:BYE")
        self.assertIn("Client Refused: 127.0.0.1", everything)
        self.assertEqual(peer.seen["pong"], frame(b"pong"))
        self.assertEqual(peer.seen["ack2"], ACK)
        self.assertEqual(str(BIG + 12), numbers(out)[-1], everything)
        self.assertEqual(peer.seen["big"], frame(b"x" * BIG))
        self.assertEqual(peer.seen["end"], b"")
        events, payloads = events_and_payloads(out)
        self.assertEqual(payloads, [b"ping", b"bye"], everything)
        kinds = [e["type"] for e in events]
        # One connect per login, one disconnect for the client that was connected: none for the
        # clients that left or failed during the handshake, none for the refused one.
        self.assertEqual(kinds, [1, 3, 2, 1, 3], everything)
        first, ping, gone, second, bye = events
        self.assertEqual(set(first), {"type", "id", "socket", "port", "other_port", "ip"})
        self.assertEqual((first["id"], first["port"], first["ip"]), (0, port, "127.0.0.1"), first)
        self.assertEqual((gone["socket"], gone["other_port"]), (first["socket"], first["other_port"]))
        self.assertEqual((ping["id"], ping["server"], ping["size"]), (first["socket"], 0, 4), ping)
        self.assertEqual(bye["server"], 0)

    def test_udp_resolve_and_async_connect(self):
        peer_socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        peer_socket.bind(("127.0.0.1", 0))
        peer_socket.settimeout(20)
        peer_port = peer_socket.getsockname()[1]
        client_port = free_port(socket.SOCK_DGRAM)
        server_port = free_port(socket.SOCK_DGRAM)
        closed_port = free_port()

        def script(seen):
            got = []
            while len(got) < 2:
                got.append(peer_socket.recvfrom(100))
            seen["got"] = got
            # The runner's datagrams arrived: its sockets are bound, so ours reach them.
            peer_socket.sendto(frame(b"framed"), ("127.0.0.1", client_port))
            peer_socket.sendto(b"abcde", ("127.0.0.1", client_port))
            peer_socket.sendto(frame(b"to-server"), ("127.0.0.1", server_port))

        start = ('  callp network_resolve "localhost"\n'
                 + '  callp network_resolve "no-such-host.invalid"\n'
                 + "  callc network_create_socket_ext 1 %d\n  pop.v.v global.u\n  callp real global.u\n" % client_port
                 + "  callc network_create_server 1 %d 4\n  pop.v.v global.us\n  callp real global.us\n" % server_port
                 + text_buffer("b", "hi")
                 + '  callp network_send_udp global.u "127.0.0.1" %d global.b 2\n' % peer_port
                 + '  callp network_send_udp_raw global.u "127.0.0.1" %d global.b 2\n' % peer_port
                 + '  callp network_send_udp global.u "no-such-host.invalid" %d global.b 2\n' % peer_port
                 + "  callc network_create_socket 0\n  pop.v.v global.a\n"
                 + '  callp network_connect_async global.a "127.0.0.1" %d\n' % closed_port)
        event = (PRINT_EVENT
                 + '  callc ds_map_find_value builtin.async_load "type"\n  pop.v.v global.t\n'
                 + when_equal("t", 4, "nofour") + count_up("data") + "nofour:\n"
                 + when_equal("data", 4, "wait") + say("ending") + call("game_end") + "wait:\n")
        peer = Peer(script)
        peer.start()
        try:
            with temp_dir() as d:
                code, out, err = run(build(d, start, event), d)
        finally:
            peer_socket.close()
        everything = out + err
        self.check_peer(peer, everything)
        self.assertEqual(code, 0, everything)
        lines = out.splitlines()
        at = lines.index("127.0.0.1")
        # resolve, and the name that does not resolve.
        self.assertEqual(lines[at:at + 2], ["127.0.0.1", ""], everything)
        # The socket, the server, the framed and raw sends, the unresolved send, the async connect's
        # socket.
        self.assertEqual(numbers(out)[:6], ["0", "1", "14", "2", "-1", "2"], everything)
        got = peer.seen["got"]
        self.assertEqual(sorted(data for data, _ in got), sorted([frame(b"hi"), b"hi"]))
        self.assertEqual({sender for _, sender in got}, {("127.0.0.1", client_port)})
        events, payloads = events_and_payloads(out)
        self.assertEqual(sorted(payloads), sorted([b"framed", b"abcde", b"to-server"]), everything)
        for e in events:
            if e["type"] == 3:
                self.assertEqual((e["ip"], e["port"]), ("127.0.0.1", peer_port), e)
                self.assertEqual(e["id"], 1 if e["size"] == 9 else 0, e)
        four = [e for e in events if e["type"] == 4]
        self.assertEqual(len(four), 1, everything)
        self.assertEqual((four[0]["socket"], four[0]["id"], four[0]["succeeded"]), (2, 2, 0), four[0])
        self.assertEqual(set(four[0]), {"type", "socket", "id", "succeeded", "ip", "port"})


if __name__ == "__main__":
    unittest.main()
