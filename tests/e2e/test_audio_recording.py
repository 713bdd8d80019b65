"""Recording in the real runner. Through SDL's disk driver, whose capture device reads a file of
float samples: the recorder count and info map, a recording started on device 0 whose captured
16-bit samples arrive as recording events (Other 73) with their buffer, and stopping it (0, then
-1 with the library's error). Without such a device the refusals print the library's errors and
answer -1. As a live wallpaper the count is 0 and the other three raise their refusal."""
import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import build_game, one_object_manifest, run_runner_env, temp_dir  # noqa: E402

CREATE = """
.script rec_create_event locals=1
  push.d 0
  pop.v.d global.frames
  push.d 0
  pop.v.d global.events
  callc show_debug_message "recording"
  popz.v
  callp audio_get_recorder_count
  callc audio_get_recorder_info 0
  pop.v.v global.info
  callp ds_map_find_value global.info "index"
  callp ds_map_find_value global.info "data_format"
  callp ds_map_find_value global.info "sample_rate"
  callp ds_map_find_value global.info "channels"
  callc audio_start_recording 0
  pop.v.v global.h
  push.v global.h
  print
  callp audio_start_recording 0
  callp audio_get_recorder_info 7
  exit.e
"""

ASYNC = """
.script rec_async_event
  pushb.v builtin.async_load
  pop.v.v global.m
  push.v global.events
  push.d 1
  add.d.v
  pop.v.v global.events
  push.v global.events
  push.d 1
  set.d.v eq
  bf done
  callc show_debug_message "event"
  popz.v
  callp ds_map_find_value global.m "channel_index"
  callc ds_map_find_value global.m "data_len"
  pop.v.v global.len
  callc ds_map_find_value global.m "buffer_id"
  pop.v.v global.b
  push.v global.len
  print
  callp buffer_get_size global.b
  callp buffer_peek global.b 0 4
  callc show_debug_message "stopping"
  popz.v
  callp audio_stop_recording global.h
  callp audio_stop_recording global.h
  callc game_end
  popz.v
done:
  exit.e
"""

STEP = """
.script rec_step_event
  push.v global.frames
  push.d 1
  add.d.v
  pop.v.v global.frames
  push.v global.frames
  push.d 600
  set.d.v lt
  bt more
  callc show_debug_message "timed out"
  popz.v
  callc game_end
  popz.v
more:
  exit.e
"""

REFUSED = """
.script rec_create_event locals=1
  callc show_debug_message "refused"
  popz.v
  callp audio_start_recording 7
  callp audio_stop_recording 3
  callp audio_get_recorder_info 7
  callc show_debug_message "not reached"
  popz.v
  callc game_end
  popz.v
  exit.e
"""

WALLPAPER = """
.script rec_create_event locals=1
  callc show_debug_message "wallpaper"
  popz.v
  callp audio_get_recorder_count
  callc %s 0
  popz.v
  callc show_debug_message "not reached"
  popz.v
  callc game_end
  popz.v
  exit.e
"""

NO_DEVICE = "Error: Index does not map to an existing audio input device"
NO_INFO = "Error: Index did not map to an existing audio input device"
NO_INPUT = "Error: Handle did not map to an active audio input"


def values(lines, marker, count):
    """The count printed values after the marker line, the library's log lines left out."""
    start = lines.index(marker) + 1
    printed = [line for line in lines[start:] if not line.startswith(("Error", "Using audio input"))]
    return printed[:count]


def run_game(d, scripts, args=(), env=None):
    events = [{"type": 0, "number": 0, "code": "rec_create_event"}]
    if len(scripts) > 1:
        events += [{"type": 7, "number": 73, "code": "rec_async_event"},
                   {"type": 3, "number": 0, "code": "rec_step_event"}]
    game = build_game(d, one_object_manifest("AudioRecording", events, scripts))
    return run_runner_env(["-game", game] + list(args), env or {}, cwd=d)


class AudioRecordingTest(unittest.TestCase):
    def test_disk_device_records_into_events(self):
        with temp_dir() as d:
            source = os.path.join(d, "mic.raw")
            with open(source, "wb") as f:
                f.write(struct.pack("<f", 0.5) * 48000)
            env = {"SDL_AUDIODRIVER": "disk", "SDL_DISKAUDIOFILEIN": source, "SDL_DISKAUDIODELAY": "0",
                   "SDL_DISKAUDIOFILE": os.path.join(d, "out.raw")}
            code, out, err = run_game(d, [CREATE, ASYNC, STEP], env=env)
            lines = out.splitlines()
            self.assertNotIn("timed out", lines, out)
            printed = values(lines, "recording", 8)
            self.assertGreaterEqual(int(float(printed[0])), 1, out)
            # index, data_format (buffer_s16), sample_rate, channels (mono), the handle; the device is
            # already recording, and there is no device 7.
            self.assertEqual(printed[1:], ["0", "4", "16000", "0", "0", "-1", "ref ds_map -1"], out)
            self.assertIn("Error: Audio input device is already active", out)
            self.assertIn(NO_INFO, out)
            event = values(lines, "event", 4)
            # channel_index is the recording's handle; the buffer holds data_len bytes of 16-bit samples,
            # silence until the recording started, then the file's 0.5.
            self.assertEqual(event[0], "0", out)
            self.assertGreater(int(float(event[1])), 0, out)
            self.assertEqual(event[2], event[1], out)
            self.assertIn(event[3], ["0", str(int(0.5 * 32767))], out)
            self.assertEqual(values(lines, "stopping", 2), ["0", "-1"], out)
            self.assertIn(NO_INPUT, "\n".join(lines[lines.index("stopping"):]), out)
            self.assertEqual(code, 0, out + err)

    def test_refusals_without_a_device(self):
        with temp_dir() as d:
            code, out, err = run_game(d, [REFUSED])
            lines = out.splitlines()
            self.assertEqual(values(lines, "refused", 3), ["-1", "-1", "ref ds_map -1"], out)
            for message in (NO_DEVICE, NO_INPUT, NO_INFO):
                self.assertIn(message, out)
            self.assertIn("not reached", lines, out)
            self.assertEqual(code, 0, out + err)

    def test_refusals_in_a_live_wallpaper(self):
        for name in ["audio_start_recording", "audio_stop_recording", "audio_get_recorder_info"]:
            with self.subTest(name=name), temp_dir() as d:
                code, out, err = run_game(d, [WALLPAPER % name], args=["-wallpaper"])
                lines = out.splitlines()
                # The recorder count answers 0 without asking; the others refuse.
                self.assertEqual(values(lines, "wallpaper", 1), ["0"], out)
                self.assertIn("Error :: %s invalid in a Live Wallpaper" % name, out + err)
                self.assertNotIn("not reached", lines, out)
                self.assertNotEqual(code, 0, out + err)


if __name__ == "__main__":
    unittest.main()
