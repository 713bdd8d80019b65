#!/usr/bin/env python3
"""Plays the shipped game along its route by watching its state, and records the input.

The route is a list of steps; each holds some keys (the game's virtual-key codes) from the frame
the previous step ended until a condition on the game's state holds (or for a number of frames).
The steering runs the game's probe runner once a step: the keys found so far are pressed and
released at their frames by the probe, the state the condition names is printed every frame, and
the first frame on which it holds ends the step. The last run records the whole input with
-record; the route (each key's press and release frame, and the frames the pictures are taken at)
is written beside it. test_playthrough plays the recording back and compares the pictures.

Extending the route is adding steps to ROUTE (and, where wanted, picture points to POINTS).

Usage: playthrough_route.py OUTPUT_FOLDER (writes playthrough.rec.gz and route.json there; the
binaries and the content come from the environment the e2e tests use).
"""
import gzip
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from runnerharness import build_content_game, game_probe_binary, run_binary, temp_dir  # noqa: E402

RIGHT, LEFT, JUMP = 39, 37, 90
ROOM = "room"
STAGE = 32


class Step:
    """Holds keys from where the previous step ended until every (item, wanted text) of `until`
    holds on a frame, or for `frames` frames; `limit` bounds the search."""

    def __init__(self, what, keys=(), until=None, frames=None, limit=1200):
        self.what, self.keys, self.until, self.frames, self.limit = what, list(keys), until, frames, limit


ROUTE = [
    # Room 0 hands over to the stage room, whose HUD releases the input once it has faded in.
    Step("the stage room starts", until=[(ROOM, "ref room 1"), ("%d.UpdateObjects" % STAGE, "1")]),
    Step("run right into the exit until the room behind it", keys=[RIGHT], until=[(ROOM, "ref room 3")]),
    Step("stand in the room behind the exit", frames=90),
]
# (name, step index, frames after the step's start): the pictures the playback is compared by.
POINTS = [
    ("stage_start", 1, 30),
    ("stage_running", 1, 60),
    ("stage_fading", 1, -20),
    ("exit_room_start", 2, 30),
    ("exit_room_standing", 2, 89),
]


def probe_items(presses):
    """The probe's items that press and release each key at its frames."""
    items = []
    for key, down, up in presses:
        items.append("@%d:call.keyboard_key_press(%d)" % (down, key))
        if up is not None:
            items.append("@%d:call.keyboard_key_release(%d)" % (up, key))
    return items


def run_probe(game, folder, items, frames, extra_args=()):
    """Runs the game's probe runner in folder (its saved files, pictures too, go to
    folder/data/Platformer); returns (values[frame][item], console)."""
    code, out, err = run_binary(game_probe_binary(), ["-game", game] + list(extra_args), folder, 600,
                                {"GAME_PROBE": ";".join(items), "GAME_PROBE_FRAMES": str(frames),
                                 "XDG_DATA_HOME": os.path.join(folder, "data")})
    if code != 0:
        raise RuntimeError("the game failed: %s%s" % (out[-2000:], err[-2000:]))
    values = {}
    for line in out.splitlines():
        at = line.find("probe ")
        if at >= 0 and line[at + 6:at + 7].isdigit():
            _, frame, item, *value = line[at:].split(" ", 3)
            values.setdefault(int(frame), {})[item] = value[0] if value else ""
    return values, out


def steer(game, folder):
    """Finds each step's end frame; returns the key presses (key, down, up), each step's start
    frame and the last frame."""
    presses, starts, frame = [], [], 1
    for step in ROUTE:
        starts.append(frame)
        if step.frames is not None:
            end = frame + step.frames
        else:
            horizon = frame + step.limit
            trial = presses + [(key, frame, None) for key in step.keys]
            values, _ = run_probe(game, folder, probe_items(trial) + [item for item, _ in step.until], horizon)
            end = next((f for f in range(frame, horizon + 1)
                        if all(values.get(f, {}).get(item) == wanted for item, wanted in step.until)), None)
            if end is None:
                raise RuntimeError("route step '%s' never reached %s" % (step.what, step.until))
        presses += [(key, frame, end) for key in step.keys]
        frame = end
    return presses, starts, frame


def point_frames(starts, last):
    ends = starts[1:] + [last]
    frames = {}
    for name, step, offset in POINTS:
        frames[name] = starts[step] + offset if offset >= 0 else ends[step] + offset
    return frames


def record(folder):
    with temp_dir() as d:
        with open(os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                               "game", "manifest.json")) as f:
            manifest = json.load(f)
        game = build_content_game(d, manifest, collision_files=True)
        presses, starts, last = steer(game, d)
        rec = os.path.join(d, "playthrough.rec")
        run_probe(game, d, probe_items(presses), last, ["-record", rec])
        with open(rec, "rb") as f, gzip.open(os.path.join(folder, "playthrough.rec.gz"), "wb", 9) as out:
            out.write(f.read())
    route = {"frames": last, "presses": [list(p) for p in presses], "points": point_frames(starts, last),
             "steps": [s.what for s in ROUTE], "starts": starts}
    with open(os.path.join(folder, "route.json"), "w") as f:
        json.dump(route, f, indent=1)
        f.write("\n")
    return route


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    print(json.dumps(record(sys.argv[1])))
