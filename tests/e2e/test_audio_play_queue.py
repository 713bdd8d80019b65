"""Play queues in the real runner: three pieces queued and played through SDL's disk output give
three queue events (Other 74) in order with queue_shutdown 0; a queue freed with two pieces still
queued gives their two events at once with queue_shutdown 1. Every event hands its buffer back, so
the buffer can be deleted after the last one, and not while pieces are queued. Refused queue
arguments raise their own errors."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import build_game, one_object_manifest, run_runner_env, temp_dir  # noqa: E402

CREATE = """
.script queue_create_event locals=1
  push.d 0
  pop.v.d global.frames
  push.d 0
  pop.v.d global.events
  callc buffer_create 25 0 1
  pop.v.v global.b
  callc buffer_fill global.b 0 1 128 25
  popz.v
  callc audio_create_play_queue 1 8000 0
  pop.v.v global.q
  callc show_debug_message "queued"
  popz.v
  push.v global.q
  print
  callp audio_queue_sound global.q global.b 0 25
  callp audio_queue_sound global.q global.b 5 20
  callp audio_queue_sound global.q global.b 24 1
  callc audio_play_sound global.q 0 b:0
  pop.v.v global.voice
  exit.e
"""

ASYNC = """
.script queue_async_event
  pushb.v builtin.async_load
  pop.v.v global.m
  push.v global.events
  push.d 1
  add.d.v
  pop.v.v global.events
  callc show_debug_message "event"
  popz.v
  callp ds_map_find_value global.m "queue_id"
  callp ds_map_find_value global.m "buffer_id"
  callp ds_map_find_value global.m "queue_shutdown"
  push.v global.events
  push.d 3
  set.d.v eq
  bf not_third
  callc audio_create_play_queue 4 48000 1
  pop.v.v global.q
  callc audio_queue_sound global.q global.b 0 20
  popz.v
  callc audio_queue_sound global.q global.b 0 20
  popz.v
  callc show_debug_message "freeing"
  popz.v
  push.v global.q
  print
  callp audio_free_play_queue global.q
not_third:
  push.v global.events
  push.d 5
  set.d.v eq
  bf done
  callc buffer_delete global.b
  popz.v
  callc show_debug_message "deleted"
  popz.v
  callp buffer_exists global.b
  callc game_end
  popz.v
done:
  exit.e
"""

STEP = """
.script queue_step_event
  push.v global.frames
  push.d 1
  add.d.v
  pop.v.v global.frames
  push.v global.frames
  push.d 300
  set.d.v lt
  bt more
  callc show_debug_message "timed out"
  popz.v
  callc game_end
  popz.v
more:
  exit.e
"""

NAME = "audio_create_play_queue: "
QUEUE = "audio_queue_sound: "
# (statement run in the create event, message)
REFUSALS = [
    ("callc audio_create_play_queue 9 1 3",
     NAME + "channels should be audio_mono, audio_stereo, or audio_3d"),
    ("callc audio_create_play_queue 9 7999 0",
     NAME + "unsupported sample rate (use a value between 8kHz and 48kHz)"),
    ("callc audio_create_play_queue 2 8000 0", NAME + "unsupported format (use buffer_u8 or buffer_s16)"),
    ("callc audio_queue_sound global.q 99 0 1", QUEUE + "invalid buffer id: 99"),
    ("callc audio_queue_sound global.q global.grow -1 0", QUEUE + "unsupported buffer type (buffer_grow)"),
    ("callc audio_queue_sound global.q global.empty 0 1", QUEUE + "buffer with index 2 is empty"),
    ("callc audio_queue_sound global.q global.b -1 1", QUEUE + "offset cannot be a negative value"),
    ("callc audio_queue_sound global.q global.b 10 20",
     QUEUE + "not enough data in buffer to queue sound with offset 10 and length 20"),
    ("callc audio_queue_sound global.q global.b 0 0", QUEUE + "length must be greater than zero"),
    # Two queued pieces read the buffer: it cannot be deleted.
    ("callc audio_queue_sound global.q global.b 0 25\n  popz.v\n"
     "  callc audio_queue_sound global.q global.b 0 25\n  popz.v\n  callc buffer_delete global.b",
     "Cannot delete buffer, it's in use by 2 others"),
]


def refusal_script(statement):
    return """
.script queue_create_event locals=1
  callc audio_create_play_queue 1 8000 0
  pop.v.v global.q
  callc buffer_create 25 0 1
  pop.v.v global.b
  callc buffer_fill global.b 0 1 128 25
  popz.v
  callc buffer_create 25 1 1
  pop.v.v global.grow
  callc buffer_create 25 0 1
  pop.v.v global.empty
  %s
  popz.v
  callc show_debug_message "not reached"
  popz.v
  exit.e
""" % statement


def run_game(d, scripts):
    events = [{"type": 0, "number": 0, "code": "queue_create_event"}]
    if len(scripts) > 1:
        events += [{"type": 7, "number": 74, "code": "queue_async_event"},
                   {"type": 3, "number": 0, "code": "queue_step_event"}]
    game = build_game(d, one_object_manifest("AudioQueue", events, scripts))
    output = os.path.join(d, "mixed.raw")
    return run_runner_env(["-game", game], {"SDL_AUDIODRIVER": "disk", "SDL_DISKAUDIOFILE": output},
                          cwd=d)


class AudioPlayQueueTest(unittest.TestCase):
    def test_played_and_shut_down_pieces_are_events(self):
        with temp_dir() as d:
            code, out, err = run_game(d, [CREATE, ASYNC, STEP])
            lines = out.splitlines()
            self.assertNotIn("timed out", lines, out)
            queued = lines.index("queued")
            first = lines[queued + 1]
            self.assertNotIn("-1", lines[queued + 1:queued + 5], out)
            freeing = lines.index("freeing")
            second = lines[freeing + 1]
            self.assertEqual(lines[freeing + 2], "1", out)
            events = [tuple(lines[i + 1:i + 4]) for i, line in enumerate(lines) if line == "event"]
            self.assertEqual(events, [(first, "0", "0")] * 3 + [(second, "0", "1")] * 2, out)
            # Both shut-down events come before the next frame's events: right after the free.
            self.assertLess(freeing, [i for i, line in enumerate(lines) if line == "event"][3], out)
            deleted = lines.index("deleted")
            self.assertEqual(lines[deleted + 1], "0", out)
            self.assertEqual(code, 0, out + err)

    def test_refused_arguments_raise_their_errors(self):
        for statement, message in REFUSALS:
            with self.subTest(statement=statement), temp_dir() as d:
                code, out, err = run_game(d, [refusal_script(statement)])
                self.assertIn(message, out + err)
                self.assertNotIn("not reached", out.splitlines(), out)
                self.assertNotEqual(code, 0, out + err)


if __name__ == "__main__":
    unittest.main()
