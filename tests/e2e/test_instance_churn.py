"""Instances destroyed one frame are freed by the collector while the next frames create more, in a
builder-made game run by the real runner offscreen: every id handed out is new and names a live
instance, the counts hold, the run ends itself with exit code 0, and no sanitizer reports a fault."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from instance_churn import faults, run_churn  # noqa: E402
from runnerharness import runner_binary, temp_dir  # noqa: E402


class InstanceChurnTest(unittest.TestCase):
    def test_instances_freed_while_others_are_made_keep_ids_new_and_live(self):
        # (instances a frame, frames): batches of the pass sizes the collector sees in a frame, and
        # enough frames that several of its passes free instances while more are made.
        for batch, frames in ((1, 40), (3000, 24)):
            with self.subTest(batch=batch, frames=frames), temp_dir() as d:
                code, out, err = run_churn(runner_binary(), d, batch, frames, timeout=110)
                self.assertEqual(faults(code, out, err), [], out[-2000:] + err[-8000:])


if __name__ == "__main__":
    unittest.main()
