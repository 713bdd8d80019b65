#!/usr/bin/env python3
"""The tier check passes on the tree and fails on upward includes, private
core headers and unplaced folders planted in a copy of it."""

import importlib.machinery
import os
import shutil
import subprocess
import sys
import tempfile
import types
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
            ("Platform/Planted.cpp", "Core/Planted.h", "Platform", "Core/Planted.h", "Core"),
            ("Platform/Hash.h", "Run/Planted.h", "Platform", "Run/Planted.h", "Run"),
            ("Core/Planted.h", "Run/Planted.h", "Core", "Run/Planted.h", "Run"),
            ("Core/Internal/Planted.cpp", "../../Run/Planted.h", "Core", "Run/Planted.h", "Run"),
            ("Core/Planted.h", "Data/Planted.h", "Core", "Data/Planted.h", "data and events"),
            ("Core/Internal/Planted.cpp", "Objects/Planted.h", "Core", "Objects/Planted.h", "Objects"),
            ("Data/Planted.cpp", "Run/Planted.h", "data and events", "Run/Planted.h", "Run"),
            # one tier above another among the areas
            ("Base/Planted.h", "Data/Planted.h", "base services", "Data/Planted.h", "data and events"),
            ("Storage/Planted.cpp", "../Graphics/Planted.h", "base services", "Graphics/Planted.h", "devices"),
            ("Events/Planted.cpp", "Input/Planted.h", "data and events", "Input/Planted.h", "devices"),
            ("Graphics/Planted.cpp", "Sprites/Planted.h", "devices", "Sprites/Planted.h", "sprites and text"),
            ("Sprites/Planted.cpp", "Objects/Planted.h", "sprites and text", "Objects/Planted.h", "Objects"),
            ("Objects/Planted.cpp", "Room/Planted.h", "Objects", "Room/Planted.h", "rooms"),
            ("Objects/Planted.cpp", "Motion/Planted.h", "Objects", "Motion/Planted.h", "rooms"),
            ("Room/Effects/Planted.cpp", "Particles/Planted.h", "rooms", "Particles/Planted.h", "room contents"),
            ("Sprites/Skeleton/Planted.cpp", "Sequences/Planted.h", "sprites and text", "Sequences/Planted.h",
             "room contents"),
            ("Time/Planted.cpp", "Debug/Planted.h", "rooms", "Debug/Planted.h", "debug and extensions"),
            ("Extensions/Planted.cpp", "Run/Planted.h", "debug and extensions", "Run/Planted.h", "Run"),
            ("Run/Planted.cpp", "Game/Planted.h", "Run", "Game/Planted.h", "Game"),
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
            ("Data/Planted.cpp", "Core/Internal/Planted.h", "data and events"),
            ("Objects/Planted.cpp", "../Core/Internal/Planted.h", "Objects"),
            ("Game/Planted.cpp", "Core/Internal/Planted.h", "Game"),
        ]
        for including, include, tier in cases:
            with self.subTest(including=including, include=include):
                self.setUp()
                line = self.plant(including, include)
                code, out = self.run_check()
                self.assertEqual(code, 1, out)
                self.assertEqual(out, f"src/{including}:{line}: {tier} includes Core/Internal/Planted.h, private to Core\n")

    def test_a_library_includes_nothing_of_the_runner(self):
        cases = [
            # (including file, include, the library)
            ("Libraries/Flex/Planted.cpp", "Platform/Planted.h", "Libraries/Flex"),
            ("Libraries/Audio/Planted.h", "Libraries/Skeleton/Planted.h", "Libraries/Audio"),
            ("Libraries/Skeleton/Planted.cpp", "../../Platform/Planted.h", "Libraries/Skeleton"),
        ]
        for including, include, library in cases:
            with self.subTest(including=including, include=include):
                self.setUp()
                line = self.plant(including, include)
                code, out = self.run_check()
                self.assertEqual(code, 1, out)
                included = os.path.normpath(os.path.join(os.path.dirname(including), include)) \
                    if include.startswith(".") else include
                self.assertEqual(out, f"src/{including}:{line}: the library {library} includes {included} of the "
                                      f"runner\n")

    def test_a_folder_outside_the_tier_table_fails(self):
        cases = ["Planted/Planted.cpp", "Planted/Below/Planted.h"]
        for planted in cases:
            with self.subTest(planted=planted):
                self.setUp()
                self.plant(planted, "Platform/Hash.h")
                code, out = self.run_check()
                self.assertEqual(code, 1, out)
                self.assertEqual(out, "src/Planted: area folder not in the tier table\n")

    def test_includes_between_folders_of_one_tier_need_a_listing(self):
        cases = [
            # (including file, include, its folder, the included folder, the tier)
            ("Base/Planted.cpp", "Storage/Planted.h", "Base", "Storage", "base services"),
            ("Input/Planted.cpp", "Graphics/Planted.h", "Input", "Graphics", "devices"),
            ("Net/Planted.h", "../Sound/Planted.h", "Net", "Sound", "devices"),
            ("Room/Effects/Planted.cpp", "Motion/Planted.h", "Room", "Motion", "rooms"),
            ("Extensions/Planted.cpp", "Debug/Planted.h", "Extensions", "Debug", "debug and extensions"),
            ("Run/Planted.cpp", "main.cpp", "Run", ".", "Run"),
        ]
        for including, include, folder, included_folder, tier in cases:
            with self.subTest(including=including, include=include):
                self.setUp()
                line = self.plant(including, include)
                code, out = self.run_check()
                self.assertEqual(code, 1, out)
                included = os.path.normpath(os.path.join(os.path.dirname(including), include)) \
                    if include.startswith(".") else include
                self.assertEqual(out, f"src/{including}:{line}: {folder} includes {included} of {included_folder}, "
                                      f"a folder of its own tier {tier} that SAME_TIER does not list\n")

    def test_allowed_includes_pass(self):
        cases = [
            ("Run/Planted.cpp", "Data/Planted.h"),              # the top includes everything
            ("Data/Planted.cpp", "Base/Planted.h"),             # a lower tier
            ("Room/Planted.cpp", "Objects/Planted.h"),          # a lower tier
            ("Room/Effects/Planted.cpp", "Room/Planted.h"),     # its own folder
            ("Core/Planted.cpp", "Platform/Planted.h"),         # downward
            ("Objects/Planted.cpp", "Core/Planted.h"),          # a public core header
            ("Core/Planted.cpp", "Core/Internal/Planted.h"),    # the core itself
            ("Run/Planted.cpp", "Core/Internal/Planted.h"),     # the top reaches into the core
            ("Game/Planted.cpp", "Run/Planted.h"),              # the game sits above the top
            ("Libraries/Flex/Planted.cpp", "Libraries/Flex/Planted.h"),  # a library's own header
            ("Platform/Hash.cpp", "no/such/file.h"),            # not a file of the tree
            ("Storage/Planted.cpp", "Base/Planted.h"),          # a listed pair of one tier
            ("Graphics/Planted.cpp", "Input/Planted.h"),        # a listed pair of one tier
            ("Sprites/Skeleton/Planted.cpp", "Sprites/Planted.h"),  # a subfolder of its own folder
        ]
        for including, include in cases:
            with self.subTest(including=including, include=include):
                self.setUp()
                self.plant(including, include)
                self.assertEqual(self.run_check(), (0, ""))


class TableTest(unittest.TestCase):
    """The check's own tables: the tier table of CONTRIBUTING.md is made from
    them, and their faults fail the check."""

    @classmethod
    def setUpClass(cls):
        cls.check = types.ModuleType("check_layers")
        cls.check.__file__ = CHECK
        importlib.machinery.SourceFileLoader("check_layers", CHECK).exec_module(cls.check)

    def run_on(self, text, *options):
        with tempfile.TemporaryDirectory() as temp:
            path = os.path.join(temp, "CONTRIBUTING.md")
            with open(path, "w", encoding="utf-8") as out:
                out.write(text)
            done = subprocess.run([sys.executable, CHECK, *options, path], capture_output=True, text=True)
            with open(path, encoding="utf-8") as source:
                return done.returncode, done.stdout, source.read()

    def test_the_contributing_table_is_the_checks(self):
        with open(os.path.join(ROOT, "CONTRIBUTING.md"), encoding="utf-8") as source:
            text = source.read()
        self.assertEqual(self.run_on(text, "--check-tier-table")[:2], (0, ""))
        begin, end = self.check.TABLE_BEGIN, self.check.TABLE_END
        cases = [
            ("a folder left out", text.replace("`src/Video` (", "`src/Video2` (", 1)),
            ("a row added", text.replace(end, "| extra | `src/Extra` |\n" + end, 1)),
            ("a same-tier include dropped", text.replace("\n- `src/Storage` includes `src/Base`", "\n", 1)),
        ]
        for name, changed in cases:
            with self.subTest(name):
                self.assertNotEqual(changed, text)
                code, out, _ = self.run_on(changed, "--check-tier-table")
                self.assertEqual(code, 1)
                self.assertIn("the tier table differs from the check's", out)
                # Writing the table mends it and keeps the text around it.
                code, _, written = self.run_on(changed, "--write-tier-table")
                self.assertEqual((code, written), (0, text))
        code, out, _ = self.run_on(text.replace(begin, ""), "--check-tier-table")
        self.assertEqual(code, 1)
        self.assertIn("no tier table between the markers", out)

    def test_faults_of_the_tables(self):
        check = self.check
        cases = [
            ({("Base", "Storage"): "a", ("Storage", "Base"): "b"}, {}, "SAME_TIER lists Base and Storage both ways"),
            ({("Base", "Data"): "a"}, {}, "SAME_TIER lists Base -> Data, folders of two tiers"),
            ({("Base", "Nowhere"): "a"}, {}, "SAME_TIER names Nowhere, a folder the tier table does not place"),
            ({}, {"Video": None}, "FOLDER_NOTES does not say what Video holds"),
        ]
        for same_tier, notes_dropped, fault in cases:
            with self.subTest(fault):
                saved = (check.SAME_TIER, check.FOLDER_NOTES)
                try:
                    check.SAME_TIER = same_tier
                    check.FOLDER_NOTES = {k: v for k, v in saved[1].items() if k not in notes_dropped}
                    self.assertEqual(check.check_table(), [fault])
                finally:
                    check.SAME_TIER, check.FOLDER_NOTES = saved
        self.assertEqual(check.check_table(), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
