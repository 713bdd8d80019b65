#!/usr/bin/env python3
"""The tier check passes on the tree and fails on upward includes, private
core headers and unplaced folders planted in a copy of it."""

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
        """Appends the include to the file (made when missing, as is a
        missing included "Planted.h") and returns its line number."""
        target = os.path.normpath(os.path.join(os.path.dirname(relative), include)) if include.startswith(".") else include
        if os.path.basename(target) == "Planted.h":
            os.makedirs(os.path.join(self.root, "src", os.path.dirname(target)), exist_ok=True)
            open(os.path.join(self.root, "src", target), "a", encoding="utf-8").close()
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
            ("Files/Code/RValue.h", "Files/DS/DS_Handles.h", "Code", "Files/DS/DS_Handles.h", "DS and Graphics"),
            ("Files/Code/VM_Call.cpp", "Files/Object/Instance.h", "Code", "Files/Object/Instance.h", "Object"),
            ("Files/DS/DS_Handles.cpp", "Files/Run/Start.h", "DS and Graphics", "Files/Run/Start.h", "Run"),
            # one tier above another among the areas
            ("Files/Base/Common.h", "Files/DS/DS_Handles.h", "base services", "Files/DS/DS_Handles.h",
             "DS and Graphics"),
            ("Files/IO/Planted.cpp", "../Graphics/Planted.h", "base services", "Files/Graphics/Planted.h",
             "DS and Graphics"),
            ("Files/Graphics/Planted.cpp", "Files/Sprite/Planted.h", "DS and Graphics", "Files/Sprite/Planted.h",
             "Sprite"),
            ("Files/Sprite/Planted.cpp", "Files/Object/Planted.h", "Sprite", "Files/Object/Planted.h", "Object"),
            ("Files/Object/Planted.cpp", "Files/Room/Planted.h", "Object", "Files/Room/Planted.h", "Room and Time"),
            ("Files/Object/Planted.cpp", "Files/Physics/Planted.h", "Object", "Files/Physics/Planted.h",
             "Room and Time"),
            ("Files/Object/Planted.cpp", "Files/TimeLine/Planted.h", "Object", "Files/TimeLine/Planted.h",
             "Room and Time"),
            ("Files/Sprite/Planted.cpp", "Files/Sequence/Planted.h", "Sprite", "Files/Sequence/Planted.h",
             "Room and Time"),
            ("Files/Time/Planted.cpp", "Files/Debug/Planted.h", "Room and Time", "Files/Debug/Planted.h",
             "Network and Debug"),
            ("Files/Network/Planted.cpp", "Files/Function/Planted.h", "Network and Debug",
             "Files/Function/Planted.h", "built-in rows"),
            ("Files/Function/Planted.cpp", "Files/Run/Planted.h", "built-in rows", "Files/Run/Planted.h", "Run"),
            ("Files/Run/Planted.cpp", "game/Planted.h", "Run", "game/Planted.h", "game"),
            ("Platform/Planted.cpp", "main.cpp", "Platform", "main.cpp", "Run"),
        ]
        for including, include, layer, included, included_layer in cases:
            with self.subTest(including=including, include=include):
                self.setUp()
                line = self.plant(including, include)
                code, out = self.run_check()
                self.assertEqual(code, 1, out)
                self.assertEqual(
                    out, f"src/{including}:{line}: {layer} includes {included} of the higher layer {included_layer}\n")

    def test_private_core_headers_fail_outside_the_core(self):
        cases = [
            # (including file, include, its tier)
            ("Files/DS/DS_Handles.cpp", "Files/Code/VM_Layout.h", "DS and Graphics"),
            ("Files/Object/Planted.cpp", "../Code/Nursery.h", "Object"),
            ("Files/Function/Planted.cpp", "Files/Code/Code_Breakpoint.h", "built-in rows"),
            ("game/GameModule.cpp", "Files/Code/VM_Arith.h", "game"),
        ]
        for including, include, tier in cases:
            with self.subTest(including=including, include=include):
                self.setUp()
                line = self.plant(including, include)
                code, out = self.run_check()
                self.assertEqual(code, 1, out)
                header = os.path.normpath(os.path.join("Files/Code", os.path.basename(include)))
                self.assertEqual(out, f"src/{including}:{line}: {tier} includes {header}, private to Code\n")

    def test_a_folder_outside_the_tier_table_fails(self):
        cases = ["Files/Planted/Planted.cpp", "Planted/Planted.h"]
        for planted in cases:
            with self.subTest(planted=planted):
                self.setUp()
                self.plant(planted, "Platform/Hash.h")
                code, out = self.run_check()
                self.assertEqual(code, 1, out)
                folder = os.path.dirname(planted)
                self.assertEqual(out, f"src/{folder}: area folder not in the tier table\n")

    def test_allowed_includes_pass(self):
        cases = [
            ("Files/Run/Start.cpp", "Files/DS/DS_Handles.h"),        # the top includes everything
            ("Files/DS/DS_Handles.cpp", "Files/Base/Common.h"),  # a lower tier
            ("Files/DS/Planted.cpp", "Files/Graphics/Planted.h"),  # the same tier
            ("Files/Room/Planted.cpp", "Files/Object/Planted.h"),  # a lower tier
            ("Files/Code/GC.cpp", "Platform/Hash.h"),                 # downward
            ("Files/Object/Planted.cpp", "Files/Code/RValue.h"),      # a public core header
            ("Files/Run/Planted.cpp", "Files/Code/VM_Layout.h"),      # the top reaches into the core
            ("game/Planted.cpp", "Files/Run/Planted.h"),              # the game sits above the top
            ("Platform/Hash.cpp", "no/such/file.h"),                 # not a file of the tree
        ]
        for including, include in cases:
            with self.subTest(including=including, include=include):
                self.setUp()
                self.plant(including, include)
                self.assertEqual(self.run_check(), (0, ""))

if __name__ == "__main__":
    unittest.main(verbosity=2)
