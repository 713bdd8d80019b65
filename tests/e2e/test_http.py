"""HTTP requests from a builder-made game run by the real runner offscreen, against a small server
on 127.0.0.1 that the test starts and stops: the result maps of http_get, http_get_file and
http_request, progress events while a body arrives, a server that closes mid-body, a download that
fails and keeps the older file, a refused scheme, the connect-timeout clamp, and async_load outside
the events."""
import http.server
import json
import os
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import run_runner_env, temp_dir  # noqa: E402
from test_transitions import Game, count_up, say, when_equal  # noqa: E402

PROJECT = "HttpRequests"


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        if self.path == "/small":
            self.send_response(200)
            self.send_header("X-Twice", "first")
            self.send_header("X-Twice", "second")
            self.send_header("Content-Length", "5")
            self.end_headers()
            self.wfile.write(b"hello")
        elif self.path == "/slow":
            # No length: the body ends when the connection closes.
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            for _ in range(6):
                self.wfile.write(b"x" * 1000)
                self.wfile.flush()
                time.sleep(0.25)
            self.close_connection = True
        elif self.path == "/cut":
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(b"partial")
            self.wfile.flush()
            self.close_connection = True
        elif self.path == "/huge":
            # Announced far past the client's limit: refused before the body is read.
            self.send_response(200)
            self.send_header("Content-Length", str(1 << 40))
            self.end_headers()
            self.close_connection = True
        else:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        reply = ("%d:%s:%s" % (len(body), self.headers.get("Content-Length"), body.decode("latin-1"))).encode()
        self.send_response(200)
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)


def read_or_none(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


def call(name, *args):
    return "  callc %s %s\n  popz.v\n" % (name, " ".join(args))


def game(folder, base):
    g = Game(PROJECT)

    def url(path):
        return '"%s%s"' % (base, path)

    start = (
        "  push.d 0\n  pop.v.d global.results\n  push.d 0\n  pop.v.d global.frames\n"
        + '  callp http_get "ftp://127.0.0.1/x"\n'
        + call("http_set_connect_timeout", "0") + "  callp http_get_connect_timeout\n"
        + call("http_set_connect_timeout", "10000000") + "  callp http_get_connect_timeout\n"
        + call("http_set_connect_timeout", "5000")
        + "  callp http_get %s\n" % url("/small")
        + "  callp http_get %s\n" % url("/slow")
        + "  callp http_get %s\n" % url("/cut")
        + "  callp http_get %s\n" % url("/huge")
        + '  callp http_get_file %s "dl/got.txt"\n' % url("/small")
        + '  callp http_get_file %s "keep.txt"\n' % url("/cut")
        # http_request: a Content-Length of 10 in the header map caps a 100-byte buffer.
        + "  callc ds_map_create\n  pop.v.v global.h\n"
        + '  callc ds_map_add global.h "Content-Length" "10"\n  popz.v\n'
        + "  callc buffer_create 100 1 1\n  pop.v.v global.b\n"
        + "  callc buffer_fill global.b 0 1 65 100\n  popz.v\n"
        + '  callp http_request %s "POST" global.h global.b\n' % url("/echo")
        + '  callp http_request %s "POST" global.h "text body"\n' % url("/echo")
        # An empty buffer receives the response.
        + "  callc buffer_create 1 1 1\n  pop.v.v global.e\n"
        + "  callc ds_map_create\n  pop.v.v global.none\n"
        + '  callp http_request %s "GET" global.none global.e\n' % url("/small"))
    event = ("  callp json_encode builtin.async_load\n"
             + '  callc ds_map_exists builtin.async_load "result"\n  pop.v.v global.r\n'
             + when_equal("r", 1, "progress")
             + '  callc ds_map_find_value builtin.async_load "response_headers"\n  pop.v.v global.rh\n'
             + '  callp ds_map_find_value global.rh "X-Twice"\n'
             + count_up("results")
             + "progress:\n"
             + when_equal("results", 9, "wait") + say("all results") + call("game_end")
             + "wait:\n")
    step = (count_up("frames") + when_equal("frames", 2, "later") + say("async_load") + "  callp real builtin.async_load\n"
            + "later:\n" + when_equal("frames", 1200, "go") + say("gave up") + call("game_end") + "go:\n")
    obj = g.add_object("obj_http", {(7, 62): event, (3, 0): step})
    g.add_room("rm", [(obj, None)], creation=start)
    return g.build(folder)


class HttpTest(unittest.TestCase):
    def test_requests_and_their_events(self):
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        thread = threading.Thread(target=server.serve_forever, daemon=True)
        thread.start()
        try:
            base = "http://127.0.0.1:%d" % server.server_address[1]
            with temp_dir() as d:
                path = game(d, base)
                data_home = os.path.join(d, "data")
                area = os.path.join(data_home, PROJECT)
                os.makedirs(area)
                with open(os.path.join(area, "keep.txt"), "wb") as f:
                    f.write(b"old")
                code, out, err = run_runner_env(["-game", path], {"XDG_DATA_HOME": data_home}, cwd=d)
                kept, got = (read_or_none(os.path.join(area, name)) for name in ("keep.txt", "dl/got.txt"))
        finally:
            server.shutdown()
            server.server_close()
        everything = out + err
        self.assertEqual(code, 0, everything)
        self.assertIn("all results", out, everything)
        lines = out.splitlines()
        # The refused scheme, the clamped timeouts, then the request ids in order.
        start = lines.index("600000") - 2
        self.assertEqual(lines[start:start + 12], ["-1", "1", "600000"] + [str(n) for n in range(9)], everything)
        # async_load read in a step (outside the events).
        self.assertEqual(lines[lines.index("async_load") + 1], "-1", everything)
        events = []
        for n, line in enumerate(lines):
            if line.startswith("{"):
                e = json.loads(line)
                # A result event prints its X-Twice header next.
                events.append((e, lines[n + 1] if "result" in e else None))
        results = {e["id"]: (e, twice) for e, twice in events if "result" in e}
        progress = [e for e, _ in events if "result" not in e]
        self.assertEqual(sorted(results), list(range(9)), everything)
        keys = {"id", "url", "result", "http_status", "response_headers", "status"}
        for n, (e, _) in results.items():
            self.assertEqual(set(e), keys | {"contentLength", "sizeDownloaded"} if n == 8 else keys, e)
        small, twice = results[0]
        self.assertEqual((small["url"], small["result"], small["http_status"], small["status"]),
                         (base + "/small", "hello", 200, 0))
        # A repeated header keeps its first value.
        self.assertEqual(twice, "first")
        self.assertEqual((results[1][0]["result"], results[1][0]["status"]), ("x" * 6000, 0))
        # Closed mid-body, and announced past the limit: failures.
        self.assertEqual(results[2][0]["status"], -1)
        self.assertEqual(results[3][0]["status"], -1)
        self.assertEqual(results[3][0]["result"], "")
        # Downloads: the whole one is written, the failed one keeps the older file.
        self.assertEqual((results[4][0]["status"], got), (0, b"hello"))
        self.assertTrue(results[4][0]["result"].endswith("dl/got.txt"), results[4][0])
        self.assertEqual((results[5][0]["status"], kept), (-1, b"old"))
        # The header map's Content-Length capped the buffer's bytes; a shorter text body goes whole
        # with its own length in the header.
        self.assertEqual(results[6][0]["result"], "10:10:" + "A" * 10)
        self.assertEqual(results[7][0]["result"], "9:9:text body")
        # Into the buffer: "result" is its position after the copy.
        self.assertEqual((results[8][0]["result"], results[8][0]["sizeDownloaded"], results[8][0]["status"]),
                         (5, 5, 0))
        # Progress events while the unannounced body arrived: growing sizes, no length.
        slow = [e for e in progress if e["id"] == 1]
        self.assertGreaterEqual(len(slow), 2, everything)
        for e in slow:
            self.assertEqual(set(e), {"id", "url", "status", "contentLength", "sizeDownloaded"})
            self.assertEqual((e["status"], e["contentLength"]), (1, -1))
        sizes = [e["sizeDownloaded"] for e in slow]
        self.assertEqual(sizes, sorted(sizes))
        self.assertLess(sizes[0], sizes[-1])
        # No event for the refused scheme.
        self.assertFalse([e for e, _ in events if e["url"].startswith("ftp:")])

    def test_the_game_ends_while_a_request_is_running(self):
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        thread = threading.Thread(target=server.serve_forever, daemon=True)
        thread.start()
        try:
            g = Game(PROJECT)
            creation = ('  callp http_get "http://127.0.0.1:%d/slow"\n' % server.server_address[1]
                        + say("ending") + call("game_end"))
            g.add_room("rm", [], creation=creation)
            with temp_dir() as d:
                code, out, err = run_runner_env(["-game", g.build(d)], {"XDG_DATA_HOME": d}, cwd=d)
        finally:
            server.shutdown()
            server.server_close()
        self.assertEqual(code, 0, out + err)
        self.assertIn("ending", out)


if __name__ == "__main__":
    unittest.main()
