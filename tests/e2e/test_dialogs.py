"""Dialogs in builder-made games run by the real runner offscreen (no display): the modal query and
the asynchronous messages answered from an answer file (-dialoganswers), each asynchronous dialog
giving its own Dialog event (other event 63) in the order asked; without an answer file every dialog
is answered as cancelled at once and logged, so the run finishes without waiting."""
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import run_runner_env, temp_dir  # noqa: E402
from test_transitions import Game, count_up, when_equal  # noqa: E402

STEP, OTHER, DIALOG = 3, 7, 63

CREATION = ('  callp show_message_async "one"\n'
            '  callp show_message_async "two"\n'
            '  callp get_integer "How many?" 3\n'
            '  callp show_question "Sure?"\n'
            '  callp get_string_async "Name?" "anon"\n'
            '  callp get_login_async "ann" "secret"\n')


def game(folder):
    g = Game("Dialogs")
    step = count_up("frames") + when_equal("frames", 8, "go_on") + "  callc game_end\n  popz.v\ngo_on:\n"
    obj = g.add_object("obj_asker", {(STEP, 0): step, (OTHER, DIALOG): "  callp json_encode builtin.async_load\n"})
    g.add_room("rm", [(obj, None)], creation="  push.d 0\n  conv.d.v\n  pop.v.v global.frames\n" + CREATION)
    return g.build(folder)


def events(out):
    return [json.loads(line) for line in out.splitlines() if line.startswith("{")]


class DialogsTest(unittest.TestCase):
    def run_dialogs(self, answers):
        with temp_dir() as d:
            args = ["-game", game(d)]
            if answers is not None:
                path = os.path.join(d, "answers.txt")
                with open(path, "w") as f:
                    f.write(answers)
                args += ["-dialoganswers", path]
            code, out, err = run_runner_env(args, {"XDG_DATA_HOME": os.path.join(d, "data")}, cwd=d,
                                            timeout=60)
        self.assertEqual(code, 0, out + err)
        return out

    def test_answers_come_from_the_file_and_the_asynchronous_ones_in_order(self):
        # Modal dialogs are asked at once, the asynchronous ones one a frame afterwards.
        out = self.run_dialogs("12abc\nyes\nok\ncancel\nBob\nann#pa%ss\n")
        lines = [line for line in out.splitlines() if not line.startswith("Dialog (")]
        start = lines.index("0")
        # The two request ids, get_integer's 12 and show_question's Yes, then two more ids.
        self.assertEqual(lines[start:start + 6], ["0", "1", "12", "1", "2", "3"], out)
        self.assertEqual(events(out), [
            {"id": 0, "status": 1},
            # A message has only OK.
            {"id": 1, "status": 1},
            {"id": 2, "result": "Bob", "value": 0, "status": 1},
            {"id": 3, "username": "ann", "password": "pa%ss", "status": 4},
        ], out)

    def test_without_answers_every_dialog_is_cancelled_at_once_and_logged(self):
        out = self.run_dialogs(None)
        lines = [line for line in out.splitlines() if not line.startswith("Dialog (")]
        start = lines.index("0")
        self.assertEqual(lines[start:start + 6], ["0", "1", "undefined", "0", "2", "3"], out)
        self.assertEqual(events(out), [
            {"id": 0, "status": 1},
            {"id": 1, "status": 1},
            {"id": 2, "result": "", "value": 0, "status": 0},
            {"id": 3, "username": "", "password": "", "status": 0},
        ], out)
        self.assertIn('Dialog (message) "one" answered as cancelled', out)
        self.assertIn('Dialog (input query) "How many?" answered as cancelled', out)
        self.assertNotIn("secret", out, "the password is never logged")


class ErrorDialogTest(unittest.TestCase):
    def test_show_error_text_is_shown_as_it_is_and_break_on_error_raises_no_trap(self):
        g = Game("ErrorDialog")
        creation = ('  callc debug_event "BreakOnError"\n  popz.v\n'
                    '  callc show_error "disk 100% full %s" 1\n  popz.v\n')
        obj = g.add_object("obj_err", {(STEP, 0): ""})
        g.add_room("rm", [(obj, None)], creation=creation)
        with temp_dir() as d:
            code, out, err = run_runner_env(["-game", g.build(d)], {"XDG_DATA_HOME": os.path.join(d, "data")},
                                            cwd=d)
        # The error ends the game (no trap signal: no debugger is attached).
        self.assertEqual(code, 1, out + err)
        shown = [line for line in (out + err).splitlines() if "disk" in line]
        self.assertTrue(shown, out + err)
        for line in shown:
            self.assertIn("disk 100% full %s", line)


if __name__ == "__main__":
    unittest.main()
