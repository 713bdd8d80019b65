"""The remote debugger link of the real runner offscreen, driven by a Python debugger on 127.0.0.1:
with -debugger the runner listens on the loopback address only, takes the login, holds the game
while paused (the frames still serve the link), answers its requests with the exact reply blocks (the game description naming the instance's
creation code from the debug-information file, and that file itself),
and after the quit command kills its server once the debugger has gone. Without the switch nothing
listens."""
import os
import socket
import struct
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import run_runner_env, temp_dir  # noqa: E402
from test_network import ACK, GREETING, LOGIN, free_port, recv_exact  # noqa: E402
from test_transitions import Game, count_up, say, when_equal  # noqa: E402

TAG = 0xBE11C0DE
FRAMES = 120


def request(command, payload=b""):
    return struct.pack("<IIII", TAG, 44, 16 + len(payload), command) + payload


def reply(conn):
    head = recv_exact(conn, 12)
    if len(head) < 12:
        return head
    size = struct.unpack("<I", head[4:8])[0]
    return head + recv_exact(conn, size - 12)


def build(folder):
    g = Game("DebuggerLink")
    step = (count_up("frames") + when_equal("frames", FRAMES, "go") + say("counted") +
            "  callc game_end\n  popz.v\n" + "go:\n")
    obj = g.add_object("obj_count", {(3, 0): step})
    # A 4 x 2 surface cleared to opaque red, for the texture pixels.
    paint = ("  callc surface_create 4 2\n  pop.v.v global.surf\n"
             "  callc surface_set_target global.surf\n  popz.v\n"
             "  callc draw_clear_alpha 255 1\n  popz.v\n"
             "  callc surface_reset_target\n  popz.v\n")
    g.add_room("rm", [(obj, "  push.d 1\n  pop.v.d self.made\n")],
               creation="  push.d 0\n  pop.v.d global.frames\n" + paint)
    # The debug-information file names the instance's creation code.
    g.extra["debug_info"] = {"code": [], "instances": ["probe_creation_code"]}
    return g.build(folder)


def surface_list(state):
    """The {surface id, texture id} pairs of a paused full state asked with flags 4 alone."""
    at = 36 + 4  # past paused, memory, no running frame and no globals
    at += 4 + struct.unpack("<I", state[at:at + 4])[0]  # console text
    at += 6 * 4 + 4 + 4  # data-structure counts, no instances, no graphics
    textures = struct.unpack("<I", state[at:at + 4])[0]
    at += 4 + 4 * textures
    count = struct.unpack("<I", state[at:at + 4])[0]
    return [struct.unpack("<ii", state[at + 4 + 8 * i:at + 12 + 8 * i]) for i in range(count)]


class Debugger(threading.Thread):
    """Logs in, pauses the game, asks a few questions, resumes and quits."""

    def __init__(self, port):
        super().__init__(daemon=True)
        self.port = port
        self.replies = {}
        self.error = None

    def run(self):
        try:
            conn = None
            deadline = time.time() + 30
            while conn is None and time.time() < deadline:
                try:
                    conn = socket.create_connection(("127.0.0.1", self.port), timeout=10)
                except OSError:
                    time.sleep(0.05)
            if conn is None:
                raise RuntimeError("nothing listened")
            with conn:
                if recv_exact(conn, len(GREETING)) != GREETING:
                    raise RuntimeError("no greeting")
                conn.sendall(LOGIN)
                if recv_exact(conn, len(ACK)) != ACK:
                    raise RuntimeError("no acknowledgement")
                conn.sendall(request(3))
                conn.sendall(request(15))
                self.replies[15] = reply(conn)
                conn.sendall(request(11, struct.pack("<i", 0)))
                self.replies[11] = reply(conn)
                conn.sendall(request(11, struct.pack("<i", 4)))
                self.replies["surfaces"] = reply(conn)
                self.replies[18] = []
                for surface, _ in surface_list(self.replies["surfaces"]):
                    conn.sendall(request(18, struct.pack("<iII", 1, surface, 0)))
                    self.replies[18].append(reply(conn))
                conn.sendall(request(2))
                self.replies[2] = reply(conn)
                conn.sendall(request(21))
                self.replies[21] = reply(conn)
                conn.sendall(request(4))
                conn.sendall(request(20))
                time.sleep(0.2)
        except Exception as error:  # noqa: BLE001 - reported by the test
            self.error = error


class DebuggerLinkTest(unittest.TestCase):
    def test_a_debugger_pauses_questions_resumes_and_quits(self):
        with temp_dir() as folder:
            path = build(folder)
            port = free_port()
            debugger = Debugger(port)
            debugger.start()
            code, out, err = run_runner_env(["-game", path, "-debugger", str(port)], {"XDG_DATA_HOME": folder},
                                            cwd=folder, timeout=120)
            debugger.join(30)
            text = out + err
            self.assertIsNone(debugger.error, text)
            self.assertEqual(code, 0, text)
            self.assertIn("Debugger: listening on 127.0.0.1 port %d" % port, text)
            self.assertIn("Debugger connected", text)
            self.assertIn("Got Debugger quit command", text)
            self.assertIn("Killing debug server", text)
            self.assertIn("counted", text)
            self.assertEqual(debugger.replies[15], struct.pack("<IIII", TAG, 16, 15, 0xFFFFFFFF))
            state = debugger.replies[11]
            self.assertEqual(struct.unpack("<III", state[:12])[1:], (len(state), 11))
            self.assertEqual(struct.unpack("<I", state[12:16])[0], 1)  # paused
            pairs = surface_list(debugger.replies["surfaces"])
            self.assertTrue(pairs, text)
            painted = []
            for (surface, texture), got in zip(pairs, debugger.replies[18]):
                self.assertEqual(struct.unpack("<III", got[:12])[1:], (len(got), 18))
                self.assertEqual(struct.unpack("<I", got[12:16])[0], 1)
                if struct.unpack("<i", got[16:20])[0] == -1:
                    continue
                head = struct.unpack("<iiIII", got[16:36])
                self.assertEqual(head[:2], (texture, surface))
                self.assertEqual(head[4], head[2] * head[3] * 4)
                self.assertEqual(len(got), 36 + head[4])
                if head[2:4] == (4, 2):
                    painted.append(got[36:])
            self.assertEqual(painted, [b"\xff\x00\x00\xff" * 8], text)
            description = debugger.replies[2]
            self.assertEqual(struct.unpack("<IIII", description[8:24]), (2, 0x5645525F, 18, 0))
            at = 0
            for tag in (0x434F4445, 0x4F424A5F, 0x53435254, 0x46554E43, 0x43434F44, 0x544D4C4E):
                at = description.find(struct.pack("<I", tag), at)
                self.assertGreater(at, 0, hex(tag))
            self.assertIn(b"probe_creation_code\0", description)
            debug_file = debugger.replies[21]
            with open(os.path.join(folder, "data.vvdebug"), "rb") as f:
                self.assertEqual(debug_file, struct.pack("<II", TAG, 8 + os.path.getsize(f.name)) + f.read())

    def test_without_the_switch_nothing_listens(self):
        with temp_dir() as folder:
            path = build(folder)
            code, out, err = run_runner_env(["-game", path], {"XDG_DATA_HOME": folder}, cwd=folder, timeout=120)
            self.assertEqual(code, 0, out + err)
            self.assertNotIn("Debugger: listening", out + err)
            self.assertIn("counted", out)


if __name__ == "__main__":
    unittest.main()
