#!/usr/bin/env python3
"""The layer check passes on the tree and fails on upward includes planted
in a copy of it."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "../.."))
CHECK = os.path.join(ROOT, "scripts", "check-layers.py")


class LayerCheckTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.temp = tempfile.TemporaryDirectory()
        cls.pristine = os.path.join(cls.temp.name, "pristine", "src")
        shutil.copytree(os.path.join(ROOT, "src"), cls.pristine)

    @classmethod
    def tearDownClass(cls):
        cls.temp.cleanup()

    def setUp(self):
        self.root = tempfile.mkdtemp(dir=self.temp.name)
        shutil.copytree(self.pristine, os.path.join(self.root, "src"))

    def run_check(self):
        done = subprocess.run([sys.executable, CHECK, "--root", self.root], capture_output=True, text=True)
        return done.returncode, done.stdout

    def plant(self, relative, include):
        path = os.path.join(self.root, "src", relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "a", encoding="utf-8") as source:
            source.write(f'\n#include "{include}"\n')
        with open(path, encoding="utf-8") as source:
            return len(source.read().splitlines())

    def test_the_tree_is_clean(self):
        code, out = self.run_check()
        self.assertEqual((code, out), (0, ""))

    def test_upward_includes_fail_and_name_the_line(self):
        cases = [
            # (including file, include, layer, included file, included layer)
            ("Platform/MemoryManager.cpp", "Files/Code/Code_Error.h", "Platform", "Files/Code/Code_Error.h", "Code"),
            ("Platform/Hash.h", "Files/Run/Start.h", "Platform", "Files/Run/Start.h", "Run"),
            ("Platform/Console.cpp", "Files/Run/RunServices.h", "Platform", "Files/Run/RunServices.h",
             "Run"),
            ("Files/Code/GC.h", "Files/Run/RunServices.h", "Code", "Files/Run/RunServices.h", "Run"),
            ("Files/Code/VM_Exec.cpp", "../Run/Start.h", "Code", "Files/Run/Start.h", "Run"),
            ("Files/Code/RValue.h", "Files/DS/DS_Handles.h", "Code", "Files/DS/DS_Handles.h", "areas"),
            ("Files/Code/VM_Call.cpp", "Files/Object/Instance.h", "Code", "Files/Object/Instance.h", "areas"),
            ("Files/DS/DS_Handles.cpp", "Files/Run/Start.h", "areas", "Files/Run/Start.h", "Run"),
        ]
        for including, include, layer, included, included_layer in cases:
            with self.subTest(including=including, include=include):
                self.setUp()
                line = self.plant(including, include)
                code, out = self.run_check()
                self.assertEqual(code, 1, out)
                self.assertEqual(
                    out, f"src/{including}:{line}: {layer} includes {included} of the higher layer {included_layer}\n")

    def test_allowed_includes_pass(self):
        cases = [
            ("Files/Run/Start.cpp", "Files/DS/DS_Handles.h"),        # the top includes everything
            ("Files/DS/DS_Handles.cpp", "Files/Base/Common.h"),  # areas include each other
            ("Files/Code/GC.cpp", "Platform/Hash.h"),                 # downward
            ("Platform/Hash.cpp", "no/such/file.h"),                 # not a file of the tree
        ]
        for including, include in cases:
            with self.subTest(including=including, include=include):
                self.setUp()
                self.plant(including, include)
                self.assertEqual(self.run_check(), (0, ""))


if __name__ == "__main__":
    unittest.main(verbosity=2)
