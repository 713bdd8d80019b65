"""Videos in the real runner, on clips made when the test runs (64x48, 10 frames a second, 1 s,
16-bit PCM sound): video_draw hands back a surface whose pixels are the clip's frames in order,
"video_start" and "video_end" arrive as Social events (70), the status reads 2 while playing, 3
while paused and 0 after the end; a loop starts again without an end; the sound plays through the
play queue (the mixed output holds the clip's tone); a file that is no video leaves status 0 and
sends no event; names outside the game's folder and its save area are refused, names in the save
area play."""
import array
import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import run_runner_env, temp_dir  # noqa: E402
from test_transitions import Game, count_up, when_equal  # noqa: E402

STEP, OTHER, SOCIAL = 3, 7, 70

# Frame i of a clip is ClipColour(i) of tests/helpers/VideoClips.h, its top-left quarter the
# complementary colour; surface_getpixel answers r + g * 256 + b * 65536.
COLOURS = [(200, 30, 40), (30, 200, 40), (40, 30, 200), (220, 220, 30), (30, 220, 220),
           (220, 30, 220), (250, 130, 20), (90, 90, 90), (240, 240, 240), (20, 120, 250)]


def packed(rgb):
    return rgb[0] + rgb[1] * 256 + rgb[2] * 65536


def make_clip(path, *options):
    subprocess.run([os.environ["MAKE_VIDEO_CLIP_BIN"], path] + list(options), check=True)


# Every step: "draw", the frame number, the status, the first element of video_draw's answer, the
# pixel at (40, 30) of its surface (or "none"), and the video's volume.
DRAW = (count_up("frames") +
        "  callc video_draw\n  pop.v.v global.r\n"
        "  callc show_debug_message \"draw\"\n  popz.v\n"
        "  push.v global.frames\n  print\n"
        "  callp video_get_status\n"
        "  callp array_get global.r 0\n"
        "  callc array_get global.r 1\n  pop.v.v global.surf\n"
        "  callc surface_exists global.surf\n  conv.v.b\n  bf no_surface\n"
        "  callp surface_getpixel global.surf 40 30\n  b drawn\n"
        "no_surface:\n  callc show_debug_message \"none\"\n  popz.v\n"
        "drawn:\n"
        "  callp video_get_volume\n")

ASYNC = ("  callc show_debug_message \"event\"\n  popz.v\n"
         "  callp ds_map_find_value builtin.async_load \"type\"\n")


def game(folder, name, frames, extra_step="", after_open=""):
    g = Game("Video")
    step = DRAW + extra_step + when_equal("frames", frames, "go_on") + "  callc game_end\n  popz.v\ngo_on:\n"
    obj = g.add_object("obj_video", {(STEP, 0): step, (OTHER, SOCIAL): ASYNC})
    # Ten frames a second: each frame's update moves the video's clock by one of its frames (or
    # more, when a frame took longer than a tenth of a second: the clock follows the measured rate).
    creation = ("  push.d 0\n  conv.d.v\n  pop.v.v global.frames\n"
                "  callc game_set_speed 10 0\n  popz.v\n"
                "  callc video_open \"%s\"\n  popz.v\n" % name + after_open)
    g.add_room("rm", [(obj, None)], creation=creation)
    return g.build(folder)


def draws(out):
    """(frame, status, first element, pixel or None, volume) of every step, in order."""
    lines = out.splitlines()
    rows = []
    for i, line in enumerate(lines):
        if line == "draw" and i + 5 < len(lines):
            frame, status, first, pixel, volume = lines[i + 1:i + 6]
            rows.append((int(frame), int(float(status)), int(float(first)),
                         None if pixel == "none" else int(float(pixel)), float(volume)))
    return rows


def events(out):
    lines = out.splitlines()
    return [lines[i + 1] for i, line in enumerate(lines) if line == "event" and i + 1 < len(lines)]


def colour_index(pixel):
    return [packed(c) for c in COLOURS].index(pixel)


class VideoTest(unittest.TestCase):
    def run_video(self, d, game_file, env=None, args=()):
        env = dict(env or {})
        env.setdefault("XDG_DATA_HOME", os.path.join(d, "data"))
        code, out, err = run_runner_env(["-game", game_file] + list(args), env, cwd=d, timeout=90)
        self.assertEqual(code, 0, out + err)
        return out

    def test_frames_come_in_order_and_the_end_closes_the_video(self):
        with temp_dir() as d:
            make_clip(os.path.join(d, "clip.mkv"))
            # At the first draw: the surface has the video's size, the answer three elements,
            # the third no surface.
            size = (when_equal("frames", 1, "not_first") +
                    "  callc show_debug_message \"size\"\n  popz.v\n"
                    "  callp surface_get_width global.surf\n  callp surface_get_height global.surf\n"
                    "  callp array_length global.r\n"
                    "  callc array_get global.r 2\n  pop.v.v global.third\n"
                    "  callp surface_exists global.third\nnot_first:\n")
            out = self.run_video(d, game(d, "clip.mkv", 18, size))
        lines = out.splitlines()
        first = lines.index("size")
        self.assertEqual(lines[first + 1:first + 5], ["64", "48", "3", "0"], out)
        rows = draws(out)
        self.assertEqual(events(out), ["video_start", "video_end"], out)
        playing = [r for r in rows if r[1] == 2]
        self.assertTrue(playing, out)
        # The first draw shows the first frame at the video's size; the pixels follow the clip.
        self.assertEqual(playing[0][2:4], (0, packed(COLOURS[0])), out)
        shown = [colour_index(r[3]) for r in rows if r[2] == 0 and r[3] is not None]
        self.assertEqual(shown, sorted(shown), out)
        self.assertEqual((shown[0], shown[-1]), (0, 9), out)
        # After the end: status 0, and video_draw answers -1 with no surface.
        self.assertEqual(rows[-1][1:4], (0, -1, None), out)

    def test_a_paused_video_keeps_its_picture_and_a_loop_starts_again(self):
        pause = ("  push.v global.frames\n  push.d 3\n  set.d.v eq\n  bf not_pause\n"
                 "  callc video_pause\n  popz.v\nnot_pause:\n"
                 "  push.v global.frames\n  push.d 8\n  set.d.v eq\n  bf not_resume\n"
                 "  callc video_resume\n  popz.v\nnot_resume:\n")
        with temp_dir() as d:
            make_clip(os.path.join(d, "clip.mkv"))
            out = self.run_video(d, game(d, "clip.mkv", 40, pause, "  callc video_enable_loop 1\n  popz.v\n"))
        rows = draws(out)
        by_frame = {r[0]: r for r in rows}
        # Frames 4 to 8 are drawn paused: status 3 and the same picture every time.
        paused = [by_frame[f] for f in range(4, 9)]
        self.assertEqual({r[1] for r in paused}, {3}, out)
        self.assertEqual(len({r[3] for r in paused}), 1, out)
        # Looping: the first frame comes back, and no end is sent.
        shown = [colour_index(r[3]) for r in rows if r[2] == 0 and r[3] is not None]
        restart = next((i for i in range(1, len(shown)) if shown[i] < shown[i - 1]), None)
        self.assertIsNotNone(restart, out)
        self.assertEqual(events(out), ["video_start"], out)
        self.assertEqual(rows[-1][1], 2, out)

    def test_the_sound_plays_through_the_play_queue(self):
        with temp_dir() as d:
            make_clip(os.path.join(d, "clip.mkv"))
            raw = os.path.join(d, "mixed.raw")
            out = self.run_video(d, game(d, "clip.mkv", 14),
                                 {"SDL_AUDIODRIVER": "disk", "SDL_DISKAUDIOFILE": raw})
            with open(raw, "rb") as f:
                data = f.read()
        rows = draws(out)
        # A voice plays the queue while the video does.
        self.assertIn(1.0, [r[4] for r in rows if r[1] == 2], out)
        samples = array.array("f")
        samples.frombytes(data[:len(data) // 4 * 4])
        self.assertGreater(max((abs(s) for s in samples), default=0), 0.1)

    def test_a_file_that_is_no_video_gives_status_zero_and_no_event(self):
        with temp_dir() as d:
            with open(os.path.join(d, "bad.mkv"), "wb") as f:
                f.write(b"\x1a\x45\xdf\xa3" + bytes(range(256)) * 8)
            out = self.run_video(d, game(d, "bad.mkv", 5))
        self.assertIn("Failed to get file video source.", out)
        self.assertEqual(events(out), [], out)
        self.assertEqual({r[1] for r in draws(out)}, {0}, out)

    def test_names_resolve_in_the_game_folder_and_the_save_area_only(self):
        with temp_dir() as d:
            outside = os.path.join(d, "outside")
            os.makedirs(outside)
            make_clip(os.path.join(outside, "clip.mkv"))
            game_folder = os.path.join(d, "game")
            os.makedirs(game_folder)
            # A name that leads out of both places is refused before the player is asked.
            out = self.run_video(d, game(game_folder, "../outside/clip.mkv", 4))
            self.assertIn("video_open: \"../outside/clip.mkv\" is not a file of the game's folder or its "
                          "save area", out)
            self.assertEqual(events(out), [], out)
            # A clip in the save area plays.
            save = os.path.join(d, "data", "Video")
            os.makedirs(save)
            shutil.copy(os.path.join(outside, "clip.mkv"), os.path.join(save, "saved.mkv"))
            out = self.run_video(d, game(game_folder, "saved.mkv", 4))
            self.assertEqual(events(out)[:1], ["video_start"], out)
            self.assertEqual(draws(out)[0][1:4], (2, 0, packed(COLOURS[0])), out)


if __name__ == "__main__":
    unittest.main()
