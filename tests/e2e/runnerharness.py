"""Helpers for end-to-end tests: run the real runner binary and collect what it did."""
import os
import subprocess
import tempfile

# The factor on every time limit of a run (RUNNER_TIMEOUT_FACTOR, the build's timeout factor under
# CTest). The limits only guard against a hang; the default leaves room for a machine whose cores
# are all busy several times over.
TIMEOUT_FACTOR = int(os.environ.get("RUNNER_TIMEOUT_FACTOR", "4"))


def scaled(seconds):
    """A time limit of the given seconds on an idle machine, times the timeout factor."""
    return seconds * TIMEOUT_FACTOR


def runner_binary():
    """The runner with a game module of empty tables: it runs the bytecode of the game file."""
    return os.environ["RUNNER_BIN"]


def game_runner_binary():
    """The runner executable itself, linked with the game's compiled module."""
    return os.environ["GAME_RUNNER_BIN"]


def game_probe_binary():
    """The game's runner with the between-frames probe (tests/helpers/GameProbe.cpp)."""
    return os.environ["GAME_PROBE_RUNNER_BIN"]


def run_game_probe(args, items, frames, cwd=None, timeout=60):
    """Runs the game's runner for the given number of frames, printing the probe items after each;
    returns (exit code, stdout, stderr, values), values[frame][item] the text of each item."""
    code, out, err = run_binary(game_probe_binary(), args, cwd, timeout,
                                {"GAME_PROBE": ";".join(items), "GAME_PROBE_FRAMES": str(frames)})
    values = {}
    for line in out.splitlines():
        # The runner's console may have left a line open before the probe's.
        at = line.find("probe ")
        if at >= 0 and line[at + 6:at + 7].isdigit():
            _, frame, item, *value = line[at:].split(" ", 3)
            values.setdefault(int(frame), {})[item] = value[0] if value else ""
    return code, out, err, values


def run_binary(binary, args, cwd=None, timeout=60, extra_env=None):
    """Runs a runner binary with the given arguments (and extra environment variables);
    returns (exit code, stdout, stderr)."""
    env = dict(os.environ)
    env.setdefault("SDL_VIDEODRIVER", "offscreen")
    env.setdefault("SDL_AUDIODRIVER", "dummy")
    env.update(extra_env or {})
    proc = subprocess.run([binary] + list(args), cwd=cwd, env=env,
                          stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=scaled(timeout), text=True)
    return proc.returncode, proc.stdout, proc.stderr


def run_runner(args, cwd=None, timeout=60):
    """Runs the runner with the given arguments; returns (exit code, stdout, stderr)."""
    return run_binary(runner_binary(), args, cwd, timeout)


def test_runner_binary():
    """The runner linked with the test game module (its compiled functions serve the code entries)."""
    return os.environ["TEST_RUNNER_BIN"]


# The test game module's functions in its table's order
# (tests/helpers/TestGameModule.cpp): code entry i of a test game runs entry i.
TEST_MODULE_FUNCTIONS = (
    "qxl_GlobalScript_test_init", "qxl_Script_twice", "qxl_Object_obj_probe_Create_0",
    "qxl_Object_obj_probe_Step_0", "qxl_GlobalScript_world_check", "qxl_Object_obj_base_Create_0",
    "qxl_Object_obj_child_Step_0", "qxl_GlobalScript_deep_check", "qxl_Object_obj_deep_Other_10",
    "qxl_GlobalScript_frames", "qxl_GlobalScript_recorder_init", "qxl_Object_obj_recorder_Create_0",
    "qxl_Object_obj_recorder_event", "qxl_Object_obj_recorder_goto", "qxl_Object_obj_recorder_Other_7",
    "qxl_GlobalScript_time_sources", "qxl_GlobalScript_collision_init",
    "qxl_GlobalScript_collision_compat", "qxl_Object_obj_collider_event",
    "qxl_Object_obj_collider_bounce", "qxl_Object_obj_right_Create_0", "qxl_Object_obj_down_Create_0",
    "qxl_Object_obj_clock_EndStep", "qxl_Object_obj_mover_Create_0", "qxl_GlobalScript_sprite_builtins")


def module_code_up_to(last):
    """Code entries without bytecode for the test module's functions up to and including last."""
    return [{"name": name} for name in TEST_MODULE_FUNCTIONS[:TEST_MODULE_FUNCTIONS.index(last) + 1]]


# Code entries for every function of the test module.
TEST_MODULE_CODE = module_code_up_to(TEST_MODULE_FUNCTIONS[-1])


def run_test_runner(args, cwd=None, timeout=60, extra_env=None):
    """Runs the test-module runner; returns (exit code, stdout, stderr)."""
    return run_binary(test_runner_binary(), args, cwd, timeout, extra_env)


def temp_dir():
    return tempfile.TemporaryDirectory(prefix="runner-e2e-")


def datawin_binary():
    """The game data builder beside the runner's build (or DATAWIN_BIN)."""
    if "DATAWIN_BIN" in os.environ:
        return os.environ["DATAWIN_BIN"]
    build = os.path.dirname(os.path.dirname(os.path.realpath(runner_binary())))
    return os.path.join(build, "tools", "datawin", "datawin")


def build_game(folder, manifest, name="data.win"):
    """Writes manifest as JSON into folder and builds a game file from it; returns its path."""
    import json
    manifest_path = os.path.join(folder, name + ".json")
    with open(manifest_path, "w") as f:
        json.dump(manifest, f)
    out = os.path.join(folder, name)
    proc = subprocess.run([datawin_binary(), "build", manifest_path, "-o", out], capture_output=True, text=True)
    if proc.returncode != 0:
        raise RuntimeError("the builder refused %s: %s" % (manifest_path, proc.stderr))
    return out


def one_object_manifest(project, events, scripts):
    """A game of one room holding one instance (id 100001) of one object with the given events, whose
    code entries are the given assembler texts."""
    return {
        "header": {"project": project, "room_order": [0], "last_instance_id": 100001},
        "code": [{"asm": s} for s in scripts],
        "objects": [{"name": "obj", "persistent": False, "events": events}],
        "rooms": [{"name": "rm", "persistent": False,
                   "instances": [{"object": 0, "id": 100001, "x": 0, "y": 0}],
                   "layers": [{"name": "Instances", "id": 1, "type": 2, "depth": 0,
                               "instances": [100001]}]}],
    }


def soundgen_binary():
    """The game's sound generator beside the runner's build (or SOUNDGEN_BIN)."""
    if "SOUNDGEN_BIN" in os.environ:
        return os.environ["SOUNDGEN_BIN"]
    build = os.path.dirname(os.path.dirname(os.path.realpath(runner_binary())))
    return os.path.join(build, "tools", "soundgen", "soundgen")


def _content_module():
    import importlib.machinery
    import sys
    import types
    if "_game_content" not in sys.modules:
        root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
        path = os.path.join(root, "game", "tools", "content.py")
        module = types.ModuleType("_game_content")
        module.__file__ = path
        sys.modules["_game_content"] = module
        importlib.machinery.SourceFileLoader("_game_content", path).exec_module(module)
    return sys.modules["_game_content"]


_made_content = {}


def make_content(folder):
    """The game's content folder (game/tools/content.py): manifest, shaders, generated pictures and
    sounds and the collision files in tiledata/; returns the path of its manifest. The content is
    made once a process and copied for each later folder."""
    import shutil
    import sys
    if "folder" not in _made_content:
        made = tempfile.mkdtemp(prefix="runner-e2e-content-")
        root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
        subprocess.run([sys.executable, os.path.join(root, "game", "tools", "content.py"), made, soundgen_binary()],
                       check=True)
        _made_content["folder"] = made
        import atexit
        atexit.register(shutil.rmtree, made, True)
    shutil.copytree(_made_content["folder"], folder, dirs_exist_ok=True)
    return os.path.join(folder, "manifest.json")


_game_manifest = {}


def game_manifest():
    """A fresh copy of the game's finished manifest, as game/tools/content.py makes it from
    game/manifest.json (the rooms' terrain, the texture pages, page entries and sprites filled in)."""
    import copy
    if "manifest" not in _game_manifest:
        _game_manifest["manifest"] = _content_module().manifest()
    return copy.deepcopy(_game_manifest["manifest"])


def flat_stage(m):
    """The manifest with its stage room (room 1) cut down to a flat floor of 1024 x 512 pixels (its
    top at y 448), the player at (160, 448), the exit at the right end and no other furniture: a
    room for tests of the controllers whose routes and distances are measured on plain ground."""
    content = _content_module()
    room = m["rooms"][1]
    terrain = content.flat_terrain(64, 32, 28)
    room["width"], room["height"] = 1024, 512
    furniture = next(layer for layer in room["layers"] if layer["name"] == "Furniture")
    room["instances"] = [i for i in room["instances"] if i["id"] not in furniture["instances"]]
    furniture["instances"] = []
    for instance in room["instances"]:
        if instance["object"] == 35:
            instance["x"], instance["y"] = 160, 448
        if instance["object"] == 33:
            instance["x"], instance["y"] = 992, 416
    room["layers"] = [layer for layer in room["layers"] if layer["name"] != "Backdrop"]
    for layer in room["layers"]:
        if "tilemap" in layer:
            layer["tilemap"].update(width=64, height=32, cells=terrain.flattened(terrain.cells))
        if layer["type"] == 1:
            layer["y"] = layer["y"] - content.STAGE_GROUND * content.TILE + 448
    return m


def game_content():
    """The content generator itself (game/tools/content.py as a module): its pictures, colours and
    maps, for tests that compare the game's frames with them."""
    return _content_module()


def build_content_game(folder, manifest, collision_files=False):
    """Builds a game file in folder from a manifest of the game's content (game_manifest() or a
    changed copy), with the content's generated files beside it; returns its path. Without
    collision_files the folder holds no tiledata/."""
    import shutil
    make_content(folder)
    if not collision_files:
        shutil.rmtree(os.path.join(folder, "tiledata"))
    return build_game(folder, manifest)


def dump_game(path):
    """The builder's JSON listing of a game file."""
    import json
    proc = subprocess.run([datawin_binary(), "dump", path], check=True, capture_output=True, text=True)
    return json.loads(proc.stdout)


def run_runner_env(args, extra_env, cwd=None, timeout=60, pass_fds=()):
    """Runs the runner with extra environment variables (and inherited descriptors)."""
    env = dict(os.environ)
    env.setdefault("SDL_VIDEODRIVER", "offscreen")
    env.setdefault("SDL_AUDIODRIVER", "dummy")
    env.update(extra_env)
    proc = subprocess.run([runner_binary()] + list(args), cwd=cwd, env=env,
                          stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=scaled(timeout), text=True, pass_fds=pass_fds)
    return proc.returncode, proc.stdout, proc.stderr


def debug_log_lines(path):
    """The lines the runner wrote into its -debugoutput file."""
    with open(path) as f:
        return f.read().splitlines()
