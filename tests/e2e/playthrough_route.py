#!/usr/bin/env python3
"""Plays the shipped game along its route by watching its state, and records the input.

The route is a list of steps; each holds some keys (the game's virtual-key codes) from the frame
the previous step ended until a condition on the game's state holds (or for a number of frames).
The steering runs the game's probe runner once a step: the keys found so far are pressed and
released at their frames by the probe, the state the condition names is printed every frame, and
the first frame on which it holds ends the step. The last run records the whole input with
-record; the route (each key's press and release frame, and the frames the pictures are taken at)
is written beside it. test_playthrough plays the recording back and compares the pictures.

The steering plays the game without the layers drawn behind its terrain (nothing of the game's
state depends on them, and the runs are many); the recording plays back the same in the game as
it ships. Extending the route is adding steps to ROUTE (and, where wanted, picture points to
POINTS). Steps that press no keys after the last step that does are all found in one run, so the
long waits at the end of the route (the chase, the scene) cost one run of the game, not one each.
Whenever the stage room's map or its furniture changes, the route is steered and recorded again.

Usage: playthrough_route.py OUTPUT_FOLDER (writes playthrough.rec.gz and route.json there; the
binaries and the content come from the environment the e2e tests use). With the steps unchanged,
playthrough_route.py --points FOLDER finds the frames of POINTS again on the route recorded in
FOLDER (one run of the game) and rewrites its route.json.
"""
import gzip
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from runnerharness import build_content_game, game_manifest, game_probe_binary, run_binary, temp_dir  # noqa: E402

RIGHT, LEFT, DOWN, JUMP = 39, 37, 40, 90
ROOM = "room"
HUD, SPAWN_TRIGGER, STAGE, PLAYER, SPRING, SPLASH = 25, 21, 32, 35, 28, 10


def player(name):
    return "%d.%s" % (PLAYER, name)


def above(limit):
    return lambda text: float(text) > limit


def below(limit):
    return lambda text: float(text) < limit


class Step:
    """Holds keys from where the previous step ended until every (item, wanted) of `until` holds on
    a frame, or for `frames` frames; `limit` bounds the search. `wanted` is the text the probe
    prints, or a test of that text."""

    def __init__(self, what, keys=(), until=None, frames=None, limit=200):
        self.what, self.keys, self.until, self.frames, self.limit = what, list(keys), until, frames, limit


GROUNDED, AIRBORNE = (player("Grounded"), "1"), (player("Grounded"), "0")
ROUTE = [
    # Room 0 hands over to the stage room, whose HUD releases the input once it has faded in.
    Step("the stage room starts", until=[(ROOM, "ref room 1"), ("%d.UpdateObjects" % STAGE, "1")], limit=400),
    # Up and down the hill of 22.5-degree slopes, into the stone step.
    Step("run over the gentle hill into the stone step", keys=[RIGHT], until=[(player("Pushing"), "1")]),
    Step("push against the step", keys=[RIGHT], frames=40),
    Step("jump onto the step", keys=[RIGHT, JUMP], frames=14),
    Step("land behind the step", keys=[RIGHT], until=[GROUNDED, (player("PosX"), above(900))]),
    # Up the 45-degree hill; on its top the player curls up and rolls down its far side.
    Step("run up the steep hill", keys=[RIGHT], until=[(player("PosX"), above(1120))]),
    Step("roll down the steep slope", keys=[DOWN],
         until=[(player("Spinning"), "1"), (player("PosX"), above(1260))]),
    Step("jump out of the roll", keys=[JUMP], frames=10),
    Step("land from the roll", until=[GROUNDED]),
    # Under the stone ceiling a jump bumps the player's head.
    Step("run under the ceiling", keys=[RIGHT], until=[(player("PosX"), above(1450))]),
    Step("jump into the ceiling", keys=[RIGHT, JUMP], until=[AIRBORNE, (player("Ysp"), above(-0.01))], limit=60),
    Step("land under the ceiling", keys=[RIGHT], until=[GROUNDED]),
    # The spring throws the player over the wall onto the high ground.
    Step("run onto the spring", keys=[RIGHT], until=[(player("Ysp"), below(-9))]),
    Step("fly over the wall", keys=[RIGHT], until=[GROUNDED, (player("PosY"), below(1780))]),
    # A stop at the chasm's edge, a short jump onto its platform, which sinks under the player.
    Step("run towards the chasm", keys=[RIGHT], until=[(player("PosX"), above(1990))]),
    Step("brake before the chasm", keys=[LEFT], until=[(player("Gsp"), below(0.01))], limit=60),
    Step("walk to the chasm's edge", keys=[RIGHT], until=[(player("PosX"), above(2075))]),
    Step("stop at the edge", keys=[LEFT], until=[(player("Gsp"), below(0.01))], limit=60),
    Step("jump towards the platform", keys=[RIGHT, JUMP], frames=34),
    Step("drop onto the platform", until=[GROUNDED, (player("OnObject"), lambda v: v.startswith("ref"))],
         limit=90),
    Step("stand on the sinking platform", frames=50),
    Step("jump to the far side", keys=[RIGHT, JUMP], frames=20),
    Step("land on the far side", keys=[RIGHT], until=[GROUNDED, (player("PosX"), above(2250))], limit=120),
    # The spike hurts the player who runs into it and knocks it back.
    Step("run into the spike", keys=[RIGHT], until=[(player("Hurt"), "1")]),
    Step("be knocked back", until=[GROUNDED]),
    Step("get up", frames=10),
    Step("jump over the spike", keys=[RIGHT, JUMP], frames=16),
    Step("land past the spike", keys=[RIGHT], until=[GROUNDED, (player("PosX"), above(2430))]),
    # Down the long slope, a stop before the pool, and off its edge into the water.
    Step("run down the long slope", keys=[RIGHT], until=[GROUNDED, (player("PosX"), above(2720))]),
    Step("brake before the pool", keys=[LEFT], until=[(player("Gsp"), below(0.01))], limit=60),
    Step("walk into the pool", keys=[RIGHT], until=[(player("IsUnderwater"), "1")]),
    Step("sink to the pool's floor", until=[GROUNDED], limit=300),
    Step("walk along the pool's floor", keys=[RIGHT], until=[GROUNDED, (player("PosX"), above(2990))], limit=600),
    # A long stay: the drowning countdown puts up its bubbles from 300 steps of air left.
    Step("wait under water for the countdown", until=[(player("AirTimer"), below(170.5))], limit=2400),
    # The jump is held until its top: out of the water the rise speeds up, and letting go would cut it.
    Step("jump out of the water", keys=[RIGHT, JUMP], frames=45),
    Step("land on the ledge", keys=[RIGHT], until=[GROUNDED, (player("PosY"), below(2070))], limit=120),
    Step("jump to the upper ledge", keys=[RIGHT, JUMP], frames=16),
    Step("land on the upper ledge", keys=[RIGHT], until=[GROUNDED, (player("PosY"), below(1990))], limit=120),
    Step("jump onto the ground", keys=[RIGHT, JUMP], frames=16),
    Step("run into the exit until the room behind it", keys=[RIGHT], until=[(ROOM, "ref room 3")], limit=900),
    # Into the shelter around the spawn trigger (obstacles of the enemy's route grid from x 424 to
    # 552, which the player walks through): the trigger lets the enemy in, and the player brakes to
    # a stop inside.
    Step("run right into the shelter until the spawn trigger fires", keys=[RIGHT],
         until=[("call.instance_exists(%d)" % SPAWN_TRIGGER, "0")], limit=400),
    Step("brake in the shelter", keys=[LEFT], until=[(player("Xsp"), lambda xsp: float(xsp) <= 0)], limit=60),
    # The enemy drifts in for 180 steps beside the shelter and then finds no route into it; after
    # 3,600 steps of the chase the game goes on to room 2.
    Step("outlast the enemy in the shelter until the last room", until=[(ROOM, "ref room 2")], limit=3900),
    # The scene waits 5,280 steps, darkens the room and its props and asks for the banner.
    Step("watch the scene until the banner", until=[("%d.GameOverShow" % HUD, "1")], limit=8100),
    Step("watch the banner come in", frames=120),
]


def step_index(what):
    return next(n for n, step in enumerate(ROUTE) if step.what == what)


# (name, step, frames after the step's start, or before its end when negative[, until]): the frames
# the playback's pictures are compared at, and the frames at which the test reads the player, the
# splash and the countdown's bubble to check what is drawn. With `until` the frames count from the
# step's first frame on which it holds.
POINTS = [
    ("stage_start", step_index("run over the gentle hill into the stone step"), 20),
    # Rolling down the 45-degree slope (its angle 315, down to the right).
    ("roll", step_index("roll down the steep slope"), 2, [(player("Spinning"), "1"), (player("Angle"), "315")]),
    ("spring", step_index("fly over the wall"), 12),
    ("hurt", step_index("be knocked back"), 3),
    # Ten steps after the splashes went up (their third frame: water thrown up from the line).
    ("splash", step_index("sink to the pool's floor"), 10),
    # Two steps after each of the countdown's bubbles for 300, 240 and 180 steps of air left went up.
    ("countdown_5", step_index("wait under water for the countdown"), 0, [(player("AirTimer"), "298")]),
    ("countdown", step_index("wait under water for the countdown"), 0, [(player("AirTimer"), "238")]),
    ("countdown_3", step_index("wait under water for the countdown"), 0, [(player("AirTimer"), "178")]),
    ("exit_splash", step_index("jump out of the water"), 10, [("call.instance_exists(%d)" % SPLASH, "1")]),
    ("exit_room_start", step_index("run right into the shelter until the spawn trigger fires"), 30),
    ("chase", step_index("outlast the enemy in the shelter until the last room"), 400),
    ("scene_start", step_index("watch the scene until the banner"), 60),
    ("banner", step_index("watch the banner come in"), 119),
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


def found_points(values, step, start, end):
    """The frames of the points with a condition in the step that ran from start to end."""
    found = {}
    for point in POINTS:
        if point[1] == step and len(point) > 3:
            at = next((f for f in range(start, end + 1) if holds(values, f, point[3])), None)
            if at is None:
                raise RuntimeError("point '%s' never reached %s" % (point[0], point[3]))
            found[point[0]] = at + point[2]
    return found


def watched_by_points(steps):
    """The items the conditions of the steps' points read."""
    return {item for p in POINTS if len(p) > 3 and ROUTE[p[1]] in steps for item, _ in p[3]}


def steer(game, folder, recording):
    """Finds each step's end frame; returns the key presses (key, down, up), each step's start
    frame and the last frame. The run that finds the key-less steps at the end records its input
    into recording (it holds every key of the route); returns whether one did."""
    presses, starts, frame = [], [], 1
    last_keys = max(n for n, step in enumerate(ROUTE) if step.keys)
    values, searched, found = {}, 0, {}

    def watched(steps):
        """The items the steps' conditions and their points' conditions read."""
        items = {item for s in steps if s.until for item, _ in s.until}
        items |= watched_by_points(steps)
        return sorted(items)

    for n, step in enumerate(ROUTE):
        starts.append(frame)
        if step.frames is not None:
            end = frame + step.frames
        else:
            if n <= last_keys:
                # The keys of this step change the game from here on: a run of its own.
                horizon = frame + step.limit
                trial = hold(presses, step.keys, frame, None)
                values, _ = run_probe(game, folder, probe_items(trial) + watched([step]), horizon)
            elif searched < frame:
                # The key-less steps from here to the end are all found in one run.
                horizon = frame + sum(s.frames if s.frames is not None else s.limit for s in ROUTE[n:])
                values, _ = run_probe(game, folder, probe_items(presses) + watched(ROUTE[n:]), horizon,
                                      ["-record", recording])
                searched = horizon
            else:
                horizon = frame + step.limit
            end = next((f for f in range(frame, horizon + 1) if holds(values, f, step.until)), None)
            if end is None:
                raise RuntimeError("route step '%s' never reached %s" % (step.what, step.until))
            found.update(found_points(values, n, frame, end))
        presses = hold(presses, step.keys, frame, end)
        print("%6d  %s" % (end, step.what), file=sys.stderr, flush=True)
        frame = end
    return presses, starts, frame, searched > 0, found


def point_frames(starts, last, found):
    ends = starts[1:] + [last]
    frames = {}
    for name, step, offset, *_ in POINTS:
        frames[name] = found[name] if name in found else starts[step] + offset if offset >= 0 else ends[step] + offset
    return frames


def steering_manifest():
    """The game without its rooms' background layers and backdrop tiles: what is drawn behind the
    terrain changes nothing of the game's state, and the steering runs are many."""
    m = game_manifest()
    for room in m["rooms"]:
        if room is not None:
            room["layers"] = [layer for layer in room["layers"] if layer["name"] not in BACKDROP_LAYERS]
    return m


# The layers the content adds behind the terrain (game/tools/content.py).
BACKDROP_LAYERS = {"SkyFill", "SkyBands", "Stars", "Moon", "Clouds", "Mountains", "Hills", "Backdrop"}


def record(folder):
    with temp_dir() as d:
        game = build_content_game(d, steering_manifest(), collision_files=True)
        rec = os.path.join(d, "playthrough.rec")
        presses, starts, last, recorded, found = steer(game, d, rec)
        if not recorded:
            run_probe(game, d, probe_items(presses), last, ["-record", rec])
        with open(rec, "rb") as f, gzip.open(os.path.join(folder, "playthrough.rec.gz"), "wb", 9) as out:
            out.write(f.read())
    route = {"frames": last, "presses": [list(p) for p in presses], "points": point_frames(starts, last, found),
             "steps": [s.what for s in ROUTE], "starts": starts}
    with open(os.path.join(folder, "route.json"), "w") as f:
        json.dump(route, f, indent=1)
        f.write("\n")
    return route


def refind_points(folder):
    """Finds the frames of POINTS again on the route recorded in folder (its steps unchanged), in one
    run of the game with the route's presses, and rewrites its route.json."""
    with open(os.path.join(folder, "route.json")) as f:
        route = json.load(f)
    if route["steps"] != [s.what for s in ROUTE]:
        raise RuntimeError("the route's steps changed: steer and record it again")
    starts, last = route["starts"], route["frames"]
    ends = starts[1:] + [last]
    steps = sorted({p[1] for p in POINTS if len(p) > 3})
    found = {}
    if steps:
        presses = [tuple(p) for p in route["presses"]]
        with temp_dir() as d:
            game = build_content_game(d, steering_manifest(), collision_files=True)
            items = sorted(watched_by_points([ROUTE[n] for n in steps]))
            values, _ = run_probe(game, d, probe_items(presses) + items, ends[steps[-1]])
        for n in steps:
            found.update(found_points(values, n, starts[n], ends[n]))
    route["points"] = point_frames(starts, last, found)
    with open(os.path.join(folder, "route.json"), "w") as f:
        json.dump(route, f, indent=1)
        f.write("\n")
    return route


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--points":
        print(json.dumps(refind_points(sys.argv[2])))
    elif len(sys.argv) == 2:
        print(json.dumps(record(sys.argv[1])))
    else:
        sys.exit(__doc__)
