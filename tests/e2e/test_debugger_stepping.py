"""Stepping through the remote debugger link of the real runner offscreen, driven by a Python debugger
on 127.0.0.1: step into, over and out stop at the next source line the mode allows, from a
breakpoint, from a previous step and from a pause, through a script the Step event calls; and after
any stepping, pause, breakpoint and resume keep working (the game runs free between stops)."""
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
from test_transitions import Game  # noqa: E402

TAG = 0xBE11C0DE
INTO, OVER, OUT = 0, 1, 2
STEP = 3

# Source lines as (text, assembly); every assembled line's offset is worked out from the sizes of
# its instructions (4 bytes a word, 8 more for a double operand, 4 for a variable or function).
SCRIPT_LINES = [
    ("inner_a = 10;", "  push.d 10\n  pop.v.d self.inner_a\n", 20),
    ("inner_b = 11;", "  push.d 11\n  pop.v.d self.inner_b\n", 20),
]
# The game ends on the first frame that finds the file "done" beside it (the debugger writes it).
EVENT_LINES = [
    ("e1 = 1;", "  push.d 1\n  pop.v.d self.e1\n", 20),
    ("scr_inner();", "  callc scr_inner\n  popz.v\n", 12),
    ("e3 = 3;", "  push.d 3\n  pop.v.d self.e3\n", 20),
    ("if (file_exists(\"done\")) game_end();",
     "  callc file_exists \"done\"\n  conv.v.b\n  bf go\n  callc game_end\n  popz.v\ngo:\n", None),
]


def lines_of(rows):
    """The source text, the line table [code offset, source position] and each line's offset."""
    source, table, offsets = "", [], []
    code = 0
    for text, _, size in rows:
        table.append([code, len(source)])
        offsets.append(code)
        source += text + "\n"
        code += size or 0
    return source, table, offsets


SCRIPT_SOURCE, SCRIPT_TABLE, S = lines_of(SCRIPT_LINES)
EVENT_SOURCE, EVENT_TABLE, E = lines_of(EVENT_LINES)


def build(folder):
    g = Game("DebuggerStepping")
    g.add_code("scr_inner", "".join(asm for _, asm, _ in SCRIPT_LINES))
    g.scripts.append("scr_inner")
    obj = g.add_object("obj_step", {(STEP, 0): "".join(asm for _, asm, _ in EVENT_LINES)})
    g.add_room("rm", [(obj, None)])
    g.extra["debug_info"] = {"code": [{"lines": SCRIPT_TABLE, "source": SCRIPT_SOURCE},
                                      {"lines": EVENT_TABLE, "source": EVENT_SOURCE}],
                             "instances": []}
    return g.build(folder)


def request(command, payload=b""):
    return struct.pack("<IIII", TAG, 44, 16 + len(payload), command) + payload


class Reader:
    def __init__(self, data, at=0):
        self.data, self.at = data, at

    def u32(self):
        self.at += 4
        return struct.unpack("<I", self.data[self.at - 4:self.at])[0]

    def u64(self):
        self.at += 8
        return struct.unpack("<Q", self.data[self.at - 8:self.at])[0]

    def text(self):
        size = self.u32()
        self.at += size
        return self.data[self.at - size:self.at - 1].decode()


def code_addresses(description):
    """{name: byte-code address} of the event code and the scripts of a game description."""
    r = Reader(description, 12 + 12)
    assert r.u32() == 0x434F4445
    for _ in range(r.u32()):
        r.u32()
        r.text()
    assert r.u32() == 0x4F424A5F
    found = {}
    for _ in range(r.u32()):
        for _ in range(6):
            r.u32()
        r.text()
        for _ in range(15):
            for _ in range(r.u32()):
                r.u32()
                r.u32()
                address = r.u64()
                found[r.text()] = address
    assert r.u32() == 0x53435254
    for _ in range(r.u32()):
        if r.u32() != 0xFFFFFFFF:
            address = r.u64()
            r.u64()
        else:
            address = 0
        found[r.text()] = address
    return found


class Session:
    """One debugger's connection: requests, replies and where the game stands."""

    def __init__(self, port):
        deadline = time.time() + 60
        self.conn = None
        while self.conn is None:
            try:
                self.conn = socket.create_connection(("127.0.0.1", port), timeout=60)
            except OSError:
                if time.time() > deadline:
                    raise
                time.sleep(0.05)
        if recv_exact(self.conn, len(GREETING)) != GREETING:
            raise RuntimeError("no greeting")
        self.conn.sendall(LOGIN)
        if recv_exact(self.conn, len(ACK)) != ACK:
            raise RuntimeError("no acknowledgement")

    def send(self, command, payload=b""):
        self.conn.sendall(request(command, payload))

    def ask(self, command, payload=b""):
        self.send(command, payload)
        head = recv_exact(self.conn, 12)
        if len(head) < 12:
            raise RuntimeError("the runner closed the link")
        size = struct.unpack("<I", head[4:8])[0]
        return head + recv_exact(self.conn, size - 12)

    def breakpoints(self, entries):
        """entries: [(address, set)]."""
        payload = struct.pack("<I", len(entries))
        for address, on in entries:
            payload += struct.pack("<QII", address, 1 if on else 0, 0)
        self.send(9, payload)

    def where(self):
        """None while the game runs or is paused between frames; else (code address, position)."""
        state = Reader(self.ask(11, struct.pack("<i", 0)), 12)
        if state.u32() == 0:
            return None
        state.u32()
        state.u64()
        code = state.u64()
        if code == 0xFFFFFFFFFFFFFFFF:
            return None
        return code, state.u32()

    def paused(self):
        return Reader(self.ask(11, struct.pack("<i", 0)), 12).u32() == 1

    def stop(self):
        """Where the game stops next inside code (a breakpoint or a step)."""
        deadline = time.time() + 60
        while time.time() < deadline:
            place = self.where()
            if place is not None:
                return place
            time.sleep(0.01)
        raise RuntimeError("the game never stopped")


class SteppingTest(unittest.TestCase):
    def play(self, script):
        """Runs the game with a debugger thread that calls script(session, addresses, stops) and
        ends the game; returns the stops recorded and the runner's output."""
        with temp_dir() as folder:
            path = build(folder)
            port = free_port()
            stops, failure = [], []

            def debugger():
                session = None
                try:
                    session = Session(port)
                    session.send(3)
                    addresses = code_addresses(session.ask(2))
                    script(session, addresses, stops)
                    session.breakpoints([])
                    session.send(4)
                except Exception as error:  # noqa: BLE001 - reported by the test
                    failure.append(error)
                finally:
                    if session is not None:
                        session.conn.close()
                    with open(os.path.join(folder, "done"), "w"):
                        pass

            thread = threading.Thread(target=debugger, daemon=True)
            thread.start()
            code, out, err = run_runner_env(["-game", path, "-debugger", str(port)], {"XDG_DATA_HOME": folder},
                                            cwd=folder, timeout=120)
            thread.join(30)
        text = out + err
        self.assertFalse(failure, text)
        self.assertEqual(code, 0, text)
        return stops

    def test_steps_stop_at_the_line_their_mode_allows(self):
        # (label, breakpoint at (code, offset) or None for a pause, the steps, the stops expected
        # after each step as (code, offset)).
        event, script = "obj_step_3_0", "scr_inner"
        cases = [
            ("into the script and out again from a breakpoint", (event, E[1]), [INTO, OVER, OUT, OVER],
             [(script, S[0]), (script, S[1]), (event, E[1] + 8), (event, E[2])]),
            ("over the call from a breakpoint", (event, E[1]), [OVER, OVER],
             [(event, E[2]), (event, E[3])]),
            ("into the next line of the event", (event, E[0]), [INTO, INTO],
             [(event, E[1]), (script, S[0])]),
            ("out of the script to its caller", (script, S[0]), [OUT, OVER],
             [(event, E[1] + 8), (event, E[2])]),
            ("over the last line of the script", (script, S[1]), [OVER],
             [(event, E[1] + 8)]),
            ("into from a pause: the first line that runs", None, [INTO, INTO],
             [(event, E[0]), (event, E[1])]),
        ]
        for label, breakpoint, steps, expected in cases:
            with self.subTest(label):
                def script_of(session, addresses, stops, breakpoint=breakpoint, steps=steps):
                    if breakpoint is not None:
                        session.breakpoints([(addresses[breakpoint[0]] + breakpoint[1], True)])
                        session.send(4)
                        stops.append(session.stop())
                        session.breakpoints([(addresses[breakpoint[0]] + breakpoint[1], False)])
                    for mode in steps:
                        session.send(6, struct.pack("<I", mode))
                        stops.append(session.stop())
                    stops.append(addresses)

                stops = self.play(script_of)
                addresses = stops.pop()
                got = [(code, offset) for code, offset in stops]
                want = [(addresses[c], o) for c, o in expected]
                if breakpoint is not None:
                    want.insert(0, (addresses[breakpoint[0]], breakpoint[1]))
                self.assertEqual(got, want)

    def test_after_stepping_pause_breakpoint_and_resume_still_work(self):
        def script_of(session, addresses, stops):
            event = addresses["obj_step_3_0"]
            at = event + E[2]
            session.breakpoints([(at, True)])
            session.send(4)
            stops.append(session.stop())
            session.send(6, struct.pack("<I", INTO))
            stops.append(session.stop())
            # Resumed with the breakpoint still set: the next frame's Step event stops there again.
            session.send(4)
            stops.append(session.stop())
            # Cleared and resumed: the game runs free frame after frame, then a pause holds it
            # between frames and a breakpoint set meanwhile is hit once it resumes.
            session.breakpoints([(at, False)])
            session.send(4)
            free = [session.paused() for _ in range(20)]
            session.send(3)
            held = session.paused()
            session.breakpoints([(event + E[0], True)])
            session.send(4)
            stops.append(session.stop())
            stops.append((free, held, event))

        stops = self.play(script_of)
        free, held, event = stops.pop()
        self.assertEqual(stops, [(event, E[2]), (event, E[3]), (event, E[2]), (event, E[0])])
        self.assertEqual(free, [False] * 20)
        self.assertTrue(held)

    def test_over_and_out_from_a_pause_resume_the_game_until_a_breakpoint(self):
        # Outside any code nothing runs at a lower depth than the pause's, so those steps resume; a
        # breakpoint met later ends the step and holds the game.
        for mode in [OVER, OUT]:
            with self.subTest(mode=mode):
                def script_of(session, addresses, stops, mode=mode):
                    session.send(6, struct.pack("<I", mode))
                    stops.append([session.paused() for _ in range(10)])
                    event = addresses["obj_step_3_0"]
                    session.breakpoints([(event + E[2], True)])
                    stops.append(session.stop() == (event, E[2]))
                    stops.append([session.where() for _ in range(5)] == [(event, E[2])] * 5)

                self.assertEqual(self.play(script_of), [[False] * 10, True, True])


if __name__ == "__main__":
    unittest.main()
