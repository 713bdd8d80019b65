"""The live-wallpaper host link of the real runner offscreen against a Python host on 127.0.0.1:
with -wallpaper the runner connects to the host, sends the configuration the game declares
("config_definition", then "config") and its subscriptions, answers "connected" with all three
again, a "config_update" from the host replaces wallpaper_config and raises other event 79, and
"subscription_data" fills wallpaper_subscription_data and raises other event 81. Without -wallpaper the game's
wallpaper_set_config still builds its configuration and raises the event, and nothing connects."""
import json
import os
import socket
import struct
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import run_runner_env, temp_dir  # noqa: E402
from test_network import recv_exact  # noqa: E402
from test_transitions import Game, count_up, say, when_equal  # noqa: E402

FRAMES = 150
DEFINITION = [{"type": "section", "name": "A", "children": [{"name": "B", "value": 5}]},
              {"name": "flag", "value": True}]


def framed(message):
    text = json.dumps(message).encode()
    return struct.pack("<i", len(text)) + text


def build(folder):
    g = Game("Wallpaper")
    text = json.dumps(DEFINITION, separators=(",", ":")).replace('"', '\\"')
    creation = ('  callc json_parse "%s"\n  pop.v.v global.def\n' % text
                + "  callc wallpaper_set_config global.def\n  popz.v\n"
                + '  callc json_parse "[\\"weather\\"]"\n  pop.v.v global.subs\n'
                + "  callc wallpaper_set_subscriptions global.subs\n  popz.v\n"
                + "  push.d 0\n  pop.v.d global.frames\n")
    changed = say("config changed") + "  callp json_stringify builtin.wallpaper_config\n"
    step = (count_up("frames") + when_equal("frames", FRAMES, "go") + say("counted")
            + "  callc game_end\n  popz.v\n" + "go:\n")
    data = say("data arrived") + "  callp json_stringify builtin.wallpaper_subscription_data\n"
    obj = g.add_object("obj_wallpaper", {(3, 0): step, (7, 79): changed, (7, 81): data})
    g.add_room("rm", [(obj, None)], creation=creation)
    return g.build(folder)


def printed_after(out, marker):
    """The JSON values printed on the lines after each line that is the marker."""
    lines = out.splitlines()
    return [json.loads(lines[n + 1]) for n, line in enumerate(lines[:-1]) if line == marker]


class Host(threading.Thread):
    """Accepts the runner, says "connected", sends a configuration update, keeps what arrives."""

    def __init__(self):
        super().__init__(daemon=True)
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.listener.settimeout(20)
        self.port = self.listener.getsockname()[1]
        self.types = []
        self.connected = False
        self.error = None

    def read_message(self, conn):
        head = recv_exact(conn, 4)
        if len(head) < 4:
            return None
        return json.loads(recv_exact(conn, struct.unpack("<i", head)[0]))

    def run(self):
        try:
            self.serve()
        finally:
            self.listener.close()

    def serve(self):
        try:
            conn, _ = self.listener.accept()
        except socket.timeout:
            return
        self.connected = True
        try:
            with conn:
                conn.settimeout(20)
                conn.sendall(framed({"type": "connected"}))
                while len(self.types) < 6:
                    message = self.read_message(conn)
                    if message is None:
                        break
                    if message.get("type") != "ping":
                        self.types.append(message.get("type"))
                conn.sendall(framed({"type": "config_update", "value": {"B": 7}})
                             + framed({"type": "subscription_data", "value": {"t": 21}}))
                time.sleep(1)
        except Exception as error:  # noqa: BLE001 - reported by the test
            self.error = error


class WallpaperLinkTest(unittest.TestCase):
    def test_the_host_gets_the_configuration_and_changes_it(self):
        with temp_dir() as folder:
            path = build(folder)
            host = Host()
            host.start()
            code, out, err = run_runner_env(["-game", path, "-wallpaper", "-wallpaperport", str(host.port)],
                                            {"XDG_DATA_HOME": folder}, cwd=folder, timeout=120)
            host.join(30)
            text = out + err
            self.assertIsNone(host.error, text)
            self.assertEqual(code, 0, text)
            self.assertIn("Connecting to 127.0.0.1:%d..." % host.port, text)
            self.assertEqual(host.types[:6], ["config_definition", "config", "subscriptions"] * 2, text)
            self.assertEqual(printed_after(out, "config changed"), [{"A": {"B": 5}, "flag": 1}, {"B": 7}], out)
            self.assertEqual(printed_after(out, "data arrived"), [{"t": 21}], out)

    def test_outside_wallpaper_mode_only_the_event_fires(self):
        with temp_dir() as folder:
            path = build(folder)
            host = Host()
            host.listener.settimeout(3)
            host.start()
            code, out, err = run_runner_env(["-game", path, "-wallpaperport", str(host.port)],
                                            {"XDG_DATA_HOME": folder}, cwd=folder, timeout=120)
            host.join(10)
            self.assertEqual(code, 0, out + err)
            self.assertEqual(out.count("config changed"), 1, out)
            self.assertFalse(host.connected)
            self.assertNotIn("Connecting to", out + err)


if __name__ == "__main__":
    unittest.main()
