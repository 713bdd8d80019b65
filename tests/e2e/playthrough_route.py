#!/usr/bin/env python3
"""Plays the shipped game along its route by watching its state, and records the input.

The route is a list of steps; each holds some keys (the game's virtual-key codes) from the frame
the previous step ended until a condition on the game's state holds (or for a number of frames).
The steering runs the game's probe runner once a step: the keys found so far are pressed and
released at their frames by the probe, the state the condition names is printed every frame, and
the first frame on which it holds ends the step. The last run records the whole input with
-record; the route (each key's press and release frame, and the frames the pictures are taken at)
is written beside it. test_playthrough plays the recording back and compares the pictures.

Extending the route is adding steps to ROUTE (and, where wanted, picture points to POINTS). Steps
that press no keys after the last step that does are all found in one run, so the long waits at
the end of the route (the chase, the scene) cost one run of the game, not one each.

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
HUD, SPAWN_TRIGGER, STAGE, PLAYER = 25, 21, 32, 35


class Step:
    """Holds keys from where the previous step ended until every (item, wanted) of `until` holds on
    a frame, or for `frames` frames; `limit` bounds the search. `wanted` is the text the probe
    prints, or a test of that text."""

    def __init__(self, what, keys=(), until=None, frames=None, limit=1200):
        self.what, self.keys, self.until, self.frames, self.limit = what, list(keys), until, frames, limit


ROUTE = [
    # Room 0 hands over to the stage room, whose HUD releases the input once it has faded in.
    Step("the stage room starts", until=[(ROOM, "ref room 1"), ("%d.UpdateObjects" % STAGE, "1")], limit=400),
    Step("run right into the exit until the room behind it", keys=[RIGHT], until=[(ROOM, "ref room 3")],
         limit=400),
    # Into the shelter around the spawn trigger (obstacles of the enemy's route grid from x 424 to
    # 552, which the player walks through): the trigger lets the enemy in, and the player brakes to
    # a stop inside.
    Step("run right into the shelter until the spawn trigger fires", keys=[RIGHT],
         until=[("call.instance_exists(%d)" % SPAWN_TRIGGER, "0")], limit=400),
    Step("brake in the shelter", keys=[LEFT], until=[("%d.Xsp" % PLAYER, lambda xsp: float(xsp) <= 0)], limit=60),
    # The enemy drifts in for 180 steps beside the shelter and then finds no route into it; after
    # 3,600 steps of the chase the game goes on to room 2.
    Step("outlast the enemy in the shelter until the last room", until=[(ROOM, "ref room 2")], limit=3900),
    # The scene waits 5,280 steps, darkens the room and its props and asks for the banner.
    Step("watch the scene until the banner", until=[("%d.GameOverShow" % HUD, "1")], limit=8100),
    Step("watch the banner come in", frames=120),
]
# (name, step index, frames after the step's start, or before its end when negative): the pictures
# the playback is compared by.
POINTS = [
    ("stage_running", 1, 60),
    ("exit_room_start", 2, 30),
    ("chase", 4, 400),
    ("scene_start", 5, 60),
    ("banner", 6, 119),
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
    code, out, err = run_binary(game_probe_binary(), ["-game", game] + list(extra_args), folder, 1500,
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


def hold(presses, keys, frame, end):
    """The presses with keys held from frame to end (None: not let go); a key that the presses let
    go at frame stays held, with no release and press between."""
    presses = list(presses)
    for key in keys:
        held = next((i for i, p in enumerate(presses) if p[0] == key and p[2] == frame), None)
        if held is None:
            presses.append((key, frame, end))
        else:
            presses[held] = (key, presses[held][1], end)
    return presses


def holds(values, frame, until):
    got = values.get(frame, {})
    return all(item in got and (wanted(got[item]) if callable(wanted) else got[item] == wanted)
               for item, wanted in until)


def steer(game, folder, recording):
    """Finds each step's end frame; returns the key presses (key, down, up), each step's start
    frame and the last frame. The run that finds the key-less steps at the end records its input
    into recording (it holds every key of the route); returns whether one did."""
    presses, starts, frame = [], [], 1
    last_keys = max(n for n, step in enumerate(ROUTE) if step.keys)
    values, searched = {}, 0
    for n, step in enumerate(ROUTE):
        starts.append(frame)
        if step.frames is not None:
            end = frame + step.frames
        else:
            if n <= last_keys:
                # The keys of this step change the game from here on: a run of its own.
                horizon = frame + step.limit
                trial = hold(presses, step.keys, frame, None)
                values, _ = run_probe(game, folder, probe_items(trial) + [item for item, _ in step.until], horizon)
            elif searched < frame:
                # The key-less steps from here to the end are all found in one run.
                horizon = frame + sum(s.frames if s.frames is not None else s.limit for s in ROUTE[n:])
                items = [item for s in ROUTE[n:] if s.until for item, _ in s.until]
                values, _ = run_probe(game, folder, probe_items(presses) + sorted(set(items)), horizon,
                                      ["-record", recording])
                searched = horizon
            else:
                horizon = frame + step.limit
            end = next((f for f in range(frame, horizon + 1) if holds(values, f, step.until)), None)
            if end is None:
                raise RuntimeError("route step '%s' never reached %s" % (step.what, step.until))
        presses = hold(presses, step.keys, frame, end)
        frame = end
    return presses, starts, frame, searched > 0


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
        rec = os.path.join(d, "playthrough.rec")
        presses, starts, last, recorded = steer(game, d, rec)
        if not recorded:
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
