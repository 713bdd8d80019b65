"""Zip archives in the real runner: zip_unzip unpacks an archive shipped beside the game into a
folder of the save area, skipping entries that would land outside it (climbing names, absolute
names, links), and stops at its limits for an archive whose entry claims a huge size or that holds
a flood of entries; zip_create, zip_add_file and zip_save check their arguments. zip_save and
zip_unzip_async each end in one asynchronous save/load event with the request id and a status."""
import os
import re
import struct
import sys
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import build_game, run_runner_env, temp_dir  # noqa: E402

MAX_ENTRIES = 16384

MAIN = """
.script main locals=2
  callp zip_unzip "arch.zip" "out"
  callp zip_unzip "claims.zip" "bomb"
  callp zip_unzip "many.zip" "many"
  callp zip_unzip "missing.zip" "out"
  callc zip_create 12
  pop.v.v local.z
  callp zip_add_file local.z "in/a.txt" "a.txt"
  callp zip_add_file local.z "in/a.txt" "a.txt"
  callc zip_create
  pop.v.v local.e
  callp zip_save local.e "empty.zip"
  callp show_debug_message "checked"
  callp zip_add_file 3 "x" "y"
  callp show_debug_message "not reached"
  exit.e
"""


def write_archives(folder):
    with zipfile.ZipFile(os.path.join(folder, "arch.zip"), "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("a.txt", "alpha")
        z.writestr("../x.txt", "escape")
        z.writestr("sub/b.txt", "beta")
        z.writestr("a/..\\..\\y.txt", "mixed")
        z.writestr("/abs.txt", "absolute")
        z.writestr("sub/..", "trailing")
        link = zipfile.ZipInfo("link")
        link.create_system = 3
        link.external_attr = 0o120777 << 16
        z.writestr(link, "/etc/passwd")
        z.writestr("dir/", "")
    # 10 MB of zeros whose headers claim about 4 GB, between two small entries.
    path = os.path.join(folder, "claims.zip")
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("first.txt", "one")
        z.writestr("big.bin", bytes(10 * 1024 * 1024))
        z.writestr("after.txt", "two")
    with open(path, "rb") as f:
        data = bytearray(f.read())
    claimed = 0xF0000000
    with zipfile.ZipFile(path) as z:
        big = z.getinfo("big.bin")
    struct.pack_into("<I", data, big.header_offset + 22, claimed)
    central = data.find(b"PK\x01\x02")
    while central >= 0:
        name_length = struct.unpack_from("<H", data, central + 28)[0]
        if data[central + 46:central + 46 + name_length] == b"big.bin":
            struct.pack_into("<I", data, central + 24, claimed)
        central = data.find(b"PK\x01\x02", central + 1)
    with open(path, "wb") as f:
        f.write(data)
    with zipfile.ZipFile(os.path.join(folder, "many.zip"), "w") as z:
        for i in range(100000):
            z.writestr("%06d" % i, "x")


class ZipTest(unittest.TestCase):
    def test_unzip_checks_entries_and_stops_at_its_limits(self):
        with temp_dir() as d:
            path = build_game(d, {
                "header": {"project": "Zips"},
                "code": [{"asm": MAIN}],
                "scripts": [{"name": "main", "code": "main"}],
                "globals": ["main"],
            })
            write_archives(d)
            data_home = os.path.join(d, "data")
            area = os.path.join(data_home, "Zips")
            code, out, err = run_runner_env(["-game", path, "-headless"], {"XDG_DATA_HOME": data_home},
                                            cwd=d, timeout=300)
            lines = out.splitlines()

            def saved(name):
                with open(os.path.join(area, name), "rb") as f:
                    return f.read()

            # The results printed: every entry is counted, the skipped ones included; zip_add_file
            # adds (the same name twice too); an empty zip is not saved.
            results = [line for line in lines if re.fullmatch(r"-?[0-9]+", line)]
            self.assertEqual(results, ["8", "3", "100000", "0", "0", "0", "-1"], out)
            self.assertEqual(saved("out/a.txt"), b"alpha")
            self.assertEqual(saved("out/sub/b.txt"), b"beta")
            for outside in ("x.txt", "y.txt", "abs.txt", "out/link", "out/dir"):
                self.assertFalse(os.path.exists(os.path.join(area, outside)), outside)
            self.assertFalse(os.path.exists(os.path.join(d, "x.txt")))
            folder = os.path.join(area, "out")
            for name in ("../x.txt", "a/..\\..\\y.txt", "/abs.txt", "sub/..", "link"):
                self.assertIn("UNZIP: Suspicious zip entry file will be ignored: %s/%s" % (folder, name), lines)
            # The claimed size stops the unpacking before anything is allocated for it.
            self.assertEqual(saved("bomb/first.txt"), b"one")
            self.assertFalse(os.path.exists(os.path.join(area, "bomb/big.bin")))
            self.assertFalse(os.path.exists(os.path.join(area, "bomb/after.txt")))
            self.assertIn("UNZIP: claims.zip unpacks to more than 268435456 bytes, the remaining entries are "
                          "ignored", lines)
            self.assertEqual(len(os.listdir(os.path.join(area, "many"))), MAX_ENTRIES)
            self.assertIn("UNZIP: many.zip holds 100000 entries, only the first %d are unpacked" % MAX_ENTRIES,
                          lines)
            self.assertIn("Unable to open missing.zip for decompression", lines)
            # zip_create's level is checked only.
            self.assertIn("zip_create() - compression level must be between 0 and 9 but specified value was 12 - "
                          "reverting to default", lines)
            self.assertIn("zip_add_file() - first argument should be zip file object", out + err)
            self.assertNotIn("not reached", out)
            self.assertNotEqual(code, 0, out + err)

    def test_save_and_unzip_async_send_one_event_each(self):
        create = """
.script zip_create_event locals=2
  push.d 0
  pop.v.d global.frames
  push.d 0
  pop.v.d global.events
  push.d 0
  pop.v.d global.after
  callc zip_create
  pop.v.v local.z
  callc zip_add_file local.z "in/a.txt" "a.txt"
  popz.v
  callc zip_add_file local.z "b.txt" "b.txt"
  popz.v
  callp zip_save local.z "made/out.zip"
  callc zip_create
  pop.v.v local.z
  callc zip_add_file local.z "a.txt" "a.txt"
  popz.v
  callc zip_add_file local.z "gone.txt" "gone.txt"
  popz.v
  callp zip_save local.z "broken.zip"
  callp zip_unzip_async "missing.zip" "nowhere"
  callp zip_unzip_async "shipped.zip" "unpacked"
  exit.e
"""
        event = """
.script zip_async_event
  pushb.v builtin.async_load
  pop.v.v global.m
  callc show_debug_message "event"
  popz.v
  callp ds_map_find_value global.m "id"
  callp ds_map_find_value global.m "status"
  push.v global.events
  push.d 1
  add.d.v
  pop.v.v global.events
  exit.e
"""
        # The archives are unpacked and built in the background: the game ends once the four
        # events have come (or after 600 frames, when one is missing), and a few frames later,
        # so that a second event of any request would show.
        step = """
.script zip_step_event
  push.v global.frames
  push.d 1
  add.d.v
  pop.v.v global.frames
  push.v global.frames
  push.d 600
  set.d.v lt
  bf stop
  push.v global.events
  push.d 4
  set.d.v lt
  bt more
  push.v global.after
  push.d 1
  add.d.v
  pop.v.v global.after
  push.v global.after
  push.d 5
  set.d.v lt
  bt more
stop:
  callc game_end
  popz.v
more:
  exit.e
"""
        with temp_dir() as d:
            path = build_game(d, {
                "header": {"project": "ZipAsync", "room_order": [0], "last_instance_id": 100001},
                "code": [{"asm": create}, {"asm": event}, {"asm": step}],
                "objects": [{"name": "obj_zip", "persistent": False,
                             "events": [{"type": 0, "number": 0, "code": "zip_create_event"},
                                        {"type": 7, "number": 72, "code": "zip_async_event"},
                                        {"type": 3, "number": 0, "code": "zip_step_event"}]}],
                "rooms": [{"name": "rm", "persistent": False,
                           "instances": [{"object": 0, "id": 100001, "x": 0, "y": 0}],
                           "layers": [{"name": "Instances", "id": 1, "type": 2, "depth": 0,
                                       "instances": [100001]}]}],
            })
            for name, data in (("a.txt", b"alpha"), ("b.txt", b"beta" * 1000)):
                with open(os.path.join(d, name), "wb") as f:
                    f.write(data)
            with zipfile.ZipFile(os.path.join(d, "shipped.zip"), "w") as z:
                z.writestr("inner/c.txt", "gamma")
            data_home = os.path.join(d, "data")
            area = os.path.join(data_home, "ZipAsync")
            code, out, err = run_runner_env(["-game", path, "-noaudio"], {"XDG_DATA_HOME": data_home}, cwd=d)
            self.assertEqual(code, 0, out + err)
            lines = out.splitlines()
            # The four request ids, printed by the Create event before the first frame.
            ids = [line for line in lines[:lines.index("Entering main loop.")] if re.fullmatch(r"-?[0-9]+", line)]
            self.assertEqual(len(set(ids)), 4, out)
            self.assertNotIn("-1", ids, out)
            # One event per request; those whose work failed early may come first.
            events = [tuple(lines[i + 1:i + 3]) for i, line in enumerate(lines) if line == "event"]
            self.assertEqual(sorted(events), sorted([(ids[0], "0"), (ids[1], "-1"), (ids[2], "-1"), (ids[3], "0")]),
                             out)
            with zipfile.ZipFile(os.path.join(area, "made", "out.zip")) as z:
                self.assertIsNone(z.testzip())
                self.assertEqual(z.namelist(), ["in/a.txt", "b.txt"])
                self.assertEqual(z.read("b.txt"), b"beta" * 1000)
            self.assertFalse(os.path.exists(os.path.join(area, "broken.zip")))
            self.assertIn("Couldn't load file: gone.txt to add to zip: broken.zip", lines)
            with open(os.path.join(area, "unpacked", "inner", "c.txt"), "rb") as f:
                self.assertEqual(f.read(), b"gamma")


if __name__ == "__main__":
    unittest.main()
