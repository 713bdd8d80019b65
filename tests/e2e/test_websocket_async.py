"""WebSocket sockets of a builder-made game run by the real runner offscreen, on 127.0.0.1 only: a
client socket against the runner's own type 6 server in the same game (handshake and packets both
ways), against a raw Python peer (fragmented text, ping and pong, masked frames, text and binary
sends, the server's close), against a stub that answers the upgrade with 404, and over TLS against an
in-test server whose certificate comes from an authority made at test time (and one that is not
trusted). The client's I/O runs on a thread of its own, so this file also runs under ThreadSanitizer.
"""
import base64
import hashlib
import os
import socket
import ssl
import struct
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import run_runner_env, temp_dir  # noqa: E402
from test_network import (PRINT_EVENT, Peer, build, call, events_and_payloads, free_port,  # noqa: E402
                          numbers, text_buffer)
from test_transitions import count_up, say, when_equal  # noqa: E402

GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


def read_request(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(4096)
        if not chunk:
            raise AssertionError("request ended early: %r" % data)
        data += chunk
    return data.decode()


def header(request, name):
    for line in request.split("\r\n")[1:]:
        key, _, value = line.partition(":")
        if key.strip().lower() == name.lower():
            return value.strip()
    return None


def accept_upgrade(conn, seen):
    request = read_request(conn)
    seen["request"] = request
    key = header(request, "Sec-WebSocket-Key")
    accept = base64.b64encode(hashlib.sha1(key.encode() + GUID).digest()).decode()
    conn.sendall(("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  "Sec-WebSocket-Accept: %s\r\n\r\n" % accept).encode())


def server_frame(opcode, payload, fin=True):
    head = bytes([(0x80 if fin else 0) | opcode])
    n = len(payload)
    if n <= 125:
        head += bytes([n])
    elif n < 65536:
        head += bytes([126]) + struct.pack(">H", n)
    else:
        head += bytes([127]) + struct.pack(">Q", n)
    return head + payload


def read_frame(conn):
    """(fin, opcode, masked, payload) of the next frame a client sent."""
    def exact(n):
        data = b""
        while len(data) < n:
            chunk = conn.recv(n - len(data))
            if not chunk:
                raise AssertionError("connection ended inside a frame")
            data += chunk
        return data
    b0, b1 = exact(2)
    n = b1 & 0x7F
    if n == 126:
        n = struct.unpack(">H", exact(2))[0]
    elif n == 127:
        n = struct.unpack(">Q", exact(8))[0]
    masked = bool(b1 & 0x80)
    key = exact(4) if masked else b"\0\0\0\0"
    payload = bytes(c ^ key[i % 4] for i, c in enumerate(exact(n)))
    return bool(b0 & 0x80), b0 & 0x0F, masked, payload


def listener():
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("127.0.0.1", 0))
    s.listen(4)
    s.settimeout(20)
    return s, s.getsockname()[1]


def run(path, folder, env=None):
    extra = {"XDG_DATA_HOME": folder}
    extra.update(env or {})
    return run_runner_env(["-game", path], extra, cwd=folder)


def ending_at(frame):
    return when_equal("frames", frame, "on") + say("ending") + call("game_end") + "on:\n"


class WebSocketTest(unittest.TestCase):
    def check_peer(self, peer, everything):
        peer.join(30)
        self.assertFalse(peer.is_alive(), "the peer did not finish\n" + everything)
        self.assertIsNone(peer.error, everything)

    def test_client_and_server_of_one_game_exchange_packets_both_ways(self):
        port = free_port()
        start = ("  push.d 0\n  pop.v.d global.ends\n"
                 + "  callc network_create_server 6 %d 4\n  pop.v.v global.srv\n" % port
                 + "  callc network_create_socket 6\n  pop.v.v global.c\n"
                 + '  callp network_connect global.c "ws://127.0.0.1:%d/" 0\n' % port
                 + text_buffer("b", "to-server") + "  callp network_send_packet global.c global.b 9\n"
                 # A second client connects without blocking; its handshake runs in the steps.
                 + "  callc network_create_socket 6\n  pop.v.v global.a\n"
                 + '  callp network_connect_async global.a "ws://127.0.0.1:%d/" 0\n' % port)
        # Data at the server (its event names the server) is answered on the client's slot there;
        # the game ends once the answer reached the client and the second client connected.
        event = (PRINT_EVENT + when_equal("t", 4, "notfour") + count_up("ends") + "  b check\nnotfour:\n"
                 + when_equal("t", 3, "check")
                 + '  callc ds_map_find_value builtin.async_load "id"\n  pop.v.v global.from\n'
                 + "  push.v global.from\n  push.v global.c\n  set.v.v eq\n  bt done\n"
                 + text_buffer("r", "to-client") + "  callp network_send_packet global.from global.r 9\n"
                 + "  b check\ndone:\n" + count_up("ends") + "check:\n"
                 + when_equal("ends", 2, "skip") + say("ending") + call("game_end") + "skip:\n")
        with temp_dir() as d:
            code, out, err = run(build(d, start, event), d)
        everything = out + err
        self.assertEqual(code, 0, everything)
        self.assertEqual(numbers(out)[:3], ["0", "9", "3"], everything)
        self.assertIn("WebSocket handshake completed, switching to WS protocol.", everything)
        self.assertIn("Socket(1): WebSocket connection established", everything)
        self.assertIn("Socket(3): WebSocket connection established", everything)
        self.assertIn("Handshake completed.", everything)
        events, payloads = events_and_payloads(out)
        self.assertEqual(payloads, [b"to-server", b"to-client"], everything)
        connects = [e for e in events if e["type"] == 1]
        self.assertEqual([(e["id"], e["port"]) for e in connects], [(0, port)] * 2, everything)
        self.assertEqual(sorted(e["socket"] for e in connects), [2, 4], everything)
        self.assertEqual([(e["socket"], e["succeeded"]) for e in events if e["type"] == 4], [(3, 1)], everything)
        at_server, at_client = [e for e in events if e["type"] == 3]
        self.assertEqual((at_server["id"], at_server["server"], at_server["message_type"]), (2, 0, 1), at_server)
        self.assertEqual((at_client["id"], at_client["message_type"], at_client["ip"], at_client["port"]),
                         (1, 1, "", 0), at_client)
        self.assertNotIn("server", at_client)

    def test_raw_peer_fragments_pings_sends_and_close(self):
        sock, port = listener()

        def script(seen):
            conn, _ = sock.accept()
            conn.settimeout(20)
            accept_upgrade(conn, seen)
            conn.sendall(server_frame(1, b"alp", fin=False) + server_frame(9, b"p1")
                         + server_frame(0, b"ha", fin=False) + server_frame(0, b"bet"))
            seen["frames"] = [read_frame(conn) for _ in range(3)]
            conn.sendall(server_frame(8, struct.pack(">H", 1000)))
            seen["close"] = read_frame(conn)
            conn.close()

        start = ("  callc network_create_socket 6\n  pop.v.v global.c\n"
                 + '  callc network_set_config 5 global.c "chat.v1"\n  popz.v\n'
                 + "  callc network_create_socket 6\n  pop.v.v global.bad\n"
                 + '  callp network_connect_raw global.bad "http://127.0.0.1/" 0\n'
                 + '  callp network_connect_raw global.c "ws://127.0.0.1:%d/game?x=1" 0\n' % port
                 + text_buffer("t1", "hello") + "  callp network_send_raw global.c global.t1 5 2\n"
                 + text_buffer("b1", "bin") + "  callp network_send_raw global.c global.b1 3 1\n")
        event = PRINT_EVENT
        step = (ending_at(300) + when_equal("frames", 299, "notyet")
                + "  callp network_send_raw global.c global.t1 5 2\n" + "notyet:\n")
        peer = Peer(script)
        peer.start()
        try:
            with temp_dir() as d:
                code, out, err = run(build(d, start, event, step), d)
        finally:
            sock.close()
        everything = out + err
        self.check_peer(peer, everything)
        self.assertEqual(code, 0, everything)
        self.assertIn("Unable to parse WebSocket URL 'http://127.0.0.1/'\n", everything)
        self.assertEqual(numbers(out)[:4], ["-1", "0", "5", "3"], everything)
        request = peer.seen["request"]
        self.assertTrue(request.startswith("GET /game?x=1 HTTP/1.1\r\n"), request)
        self.assertEqual(header(request, "Host"), "127.0.0.1:%d" % port)
        self.assertEqual(header(request, "Sec-WebSocket-Protocol"), "chat.v1")
        self.assertEqual(header(request, "Sec-WebSocket-Version"), "13")
        # Every client frame is masked: the pong (with the ping's payload) and the two sends, in
        # their order (the pong may come before, between or after them).
        frames = peer.seen["frames"]
        self.assertEqual(sorted(frames), sorted([(True, 10, True, b"p1"), (True, 1, True, b"hello"),
                                                 (True, 2, True, b"bin")]))
        self.assertLess(frames.index((True, 1, True, b"hello")), frames.index((True, 2, True, b"bin")))
        self.assertEqual(peer.seen["close"][:3], (True, 8, True))
        events, payloads = events_and_payloads(out)
        self.assertEqual(payloads, [b"alphabet"], everything)
        self.assertEqual((events[0]["message_type"], events[0]["size"]), (2, 8), events[0])
        self.assertIn("Socket(0) - Lost connection to 127.0.0.1", everything)
        self.assertIn("Attempted to send packet on closed WebSocket", everything)
        self.assertEqual(numbers(out)[-1], "-1", everything)

    def test_an_upgrade_answered_with_404_fails_with_the_body(self):
        sock, port = listener()
        body = b"no such\npage\n"

        def script(seen):
            for n in range(2):
                conn, _ = sock.accept()
                conn.settimeout(20)
                read_request(conn)
                conn.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: %d\r\n\r\n"
                             % len(body) + body)
                seen[n] = conn.recv(10)  # the client ends the connection
                conn.close()

        start = ("  callc network_create_socket 6\n  pop.v.v global.c\n"
                 + '  callp network_connect_raw global.c "127.0.0.1:%d" 0\n' % port
                 + "  callc network_create_socket 6\n  pop.v.v global.a\n"
                 + '  callp network_connect_raw_async global.a "ws://127.0.0.1/" %d\n' % port)
        event = PRINT_EVENT + say("ending") + call("game_end")
        peer = Peer(script)
        peer.start()
        try:
            with temp_dir() as d:
                code, out, err = run(build(d, start, event), d)
        finally:
            sock.close()
        everything = out + err
        self.check_peer(peer, everything)
        self.assertEqual(code, 0, everything)
        self.assertEqual(numbers(out)[:2], ["-1", "1"], everything)
        lines = out.splitlines()
        at = lines.index("Socket(0): Bad HTTP response code from server (404)")
        self.assertEqual(lines[at + 1:at + 3], ["Socket(0): no such", "Socket(0): page"], everything)
        self.assertIn("Socket(1): Bad HTTP response code from server (404)", everything)
        events, _ = events_and_payloads(out)
        self.assertEqual([(e["type"], e["socket"], e["succeeded"]) for e in events], [(4, 1, 0)], everything)

    def test_wss_against_an_in_test_tls_server(self):
        with temp_dir() as keys:
            def openssl(*args):
                subprocess.run(["openssl"] + list(args), cwd=keys, check=True, capture_output=True)

            openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem",
                    "-days", "1", "-subj", "/CN=Test Authority")
            openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "srv.key", "-out", "srv.csr",
                    "-subj", "/CN=127.0.0.1")
            with open(os.path.join(keys, "ext.cnf"), "w") as f:
                f.write("subjectAltName=IP:127.0.0.1\n")
            openssl("x509", "-req", "-in", "srv.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                    "-out", "srv.pem", "-days", "1", "-extfile", "ext.cnf")
            # A server whose certificate no trusted authority signed.
            openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "self.key", "-out", "self.pem",
                    "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1")
            trusted = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            trusted.load_cert_chain(os.path.join(keys, "srv.pem"), os.path.join(keys, "srv.key"))
            untrusted = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            untrusted.load_cert_chain(os.path.join(keys, "self.pem"), os.path.join(keys, "self.key"))
            good, good_port = listener()
            bad, bad_port = listener()

            def script(seen):
                raw, _ = bad.accept()
                raw.settimeout(20)
                try:
                    untrusted.wrap_socket(raw, server_side=True)
                except (ssl.SSLError, OSError) as e:
                    seen["refused"] = repr(e)
                raw.close()
                raw, _ = good.accept()
                conn = trusted.wrap_socket(raw, server_side=True)
                conn.settimeout(20)
                accept_upgrade(conn, seen)
                fin, opcode, masked, payload = read_frame(conn)
                seen["got"] = (opcode, masked, payload)
                conn.sendall(server_frame(1, payload[::-1]))
                conn.close()

            start = ("  callc network_create_socket 7\n  pop.v.v global.u\n"
                     + '  callp network_connect_raw global.u "127.0.0.1:%d" 0\n' % bad_port
                     + "  callc network_create_socket 7\n  pop.v.v global.c\n"
                     + '  callp network_connect_raw global.c "ws://127.0.0.1:%d/" 0\n' % good_port
                     + text_buffer("t", "secret") + "  callp network_send_raw global.c global.t 6 2\n")
            event = PRINT_EVENT + say("ending") + call("game_end")
            peer = Peer(script)
            peer.start()
            try:
                with temp_dir() as d:
                    code, out, err = run(build(d, start, event), d,
                                         {"SSL_CERT_FILE": os.path.join(keys, "ca.pem")})
            finally:
                good.close()
                bad.close()
            everything = out + err
            peer.join(30)
            self.assertIsNone(peer.error, everything)
            self.assertEqual(code, 0, everything)
            self.assertEqual(numbers(out)[:3], ["-1", "0", "6"], everything)
            self.assertIn("Socket(0): TLS connection to 127.0.0.1 failed", everything)
            self.assertIn("is insecure - upgrading to wss://", everything)
            self.assertIn("refused", peer.seen)
            self.assertEqual(peer.seen["got"], (1, True, b"secret"))
            events, payloads = events_and_payloads(out)
            self.assertEqual(payloads, [b"terces"], everything)
            self.assertEqual(events[0]["message_type"], 2)


if __name__ == "__main__":
    unittest.main()
