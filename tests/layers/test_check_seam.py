#!/usr/bin/env python3
"""The link-seam check fails when an object file of any tier needs a symbol
that only a higher tier defines, and passes when the
symbol comes from its own tier, a lower one or a system library. The object
files are compiled from tiny sources laid out as the library's objects are."""

import os
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "../.."))
CXX = sys.argv.pop(1) if len(sys.argv) > 1 else "c++"
NM = sys.argv.pop(1) if len(sys.argv) > 1 else "nm"
CHECK = os.path.join(ROOT, "scripts", "check-layers.py")


class SeamCheckTest(unittest.TestCase):
    def run_check(self, sources):
        """Compiles {path under the object folder: source} and checks the objects."""
        with tempfile.TemporaryDirectory() as temp:
            objects = []
            for relative, text in sources.items():
                source = os.path.join(temp, "src", relative)
                os.makedirs(os.path.dirname(source), exist_ok=True)
                with open(source, "w", encoding="utf-8") as out:
                    out.write(text)
                obj = os.path.join(temp, "objects", relative + ".o")
                os.makedirs(os.path.dirname(obj), exist_ok=True)
                subprocess.run([CXX, "-c", "-o", obj, source], check=True)
                objects.append(obj)
            listing = os.path.join(temp, "objects.txt")
            with open(listing, "w", encoding="utf-8") as out:
                out.write("\n".join(objects) + "\n")
            done = subprocess.run([sys.executable, CHECK, "--nm", NM, "--objects-list", listing, "--object-dir",
                                   os.path.join(temp, "objects")], capture_output=True, text=True)
            return done.returncode, done.stdout

    def test_upward_symbols_fail_and_name_both_files(self):
        cases = [
            # (the needing file, the defining file, their tiers)
            ("Core/Planted.cpp", "Objects/Planted.cpp", "Core", "Objects"),
            ("Core/Internal/Planted.cpp", "Room/Planted.cpp", "Core", "rooms"),
            ("Core/Planted.cpp", "Run/Planted.cpp", "Core", "Run"),
            ("Platform/Planted.cpp", "Core/Planted.cpp", "Platform", "Core"),
            ("Platform/Graphics/Planted.cpp", "Graphics/Planted.cpp", "Platform", "devices"),
            ("Core/Planted.cpp", "Unplaced/Planted.cpp", "Core", "an unplaced folder"),
            # every tier of the areas, too
            ("Base/Planted.cpp", "Data/Planted.cpp", "base services", "data and events"),
            ("Objects/Planted.cpp", "Room/Planted.cpp", "Objects", "rooms"),
            ("Room/Planted.cpp", "Run/Planted.cpp", "rooms", "Run"),
            ("Extensions/Planted.cpp", "Run/Planted.cpp", "debug and extensions", "Run"),
            ("Run/Planted.cpp", "Game/Planted.cpp", "Run", "Game"),
        ]
        for needing, defining, tier, higher in cases:
            with self.subTest(needing=needing, defining=defining):
                code, out = self.run_check({
                    needing: "int Upward(int);\nint Needs(int value) { return Upward(value); }\n",
                    defining: "int Upward(int value) { return value + 1; }\n",
                })
                self.assertEqual(code, 1, out)
                self.assertEqual(out, f"{needing}.o: {tier} needs Upward(int), defined only in {defining}.o of the "
                                      f"higher layer {higher}\n")

    def test_symbols_of_the_own_or_a_lower_tier_or_the_system_pass(self):
        needs = "int Upward(int);\nint Needs(int value) { return Upward(value); }\n"
        defines = "int Upward(int value) { return value + 1; }\n"
        cases = [
            ("Core/Planted.cpp", "Core/Internal/Other.cpp"),   # its own tier
            ("Core/Planted.cpp", "Platform/Planted.cpp"),      # a lower tier
            ("Room/Planted.cpp", "Objects/Planted.cpp"),       # an area uses a lower one
            ("Storage/Planted.cpp", "Base/Planted.cpp"),       # a folder of its own tier
            ("Run/Planted.cpp", "Objects/Planted.cpp"),        # the top wires the areas
            ("Game/Planted.cpp", "Run/Planted.cpp"),           # the game sits above the top
        ]
        for needing, defining in cases:
            with self.subTest(needing=needing, defining=defining):
                self.assertEqual(self.run_check({needing: needs, defining: defines}), (0, ""))
        # a system library's symbol, and one the core defines as well as a higher tier
        weak = "__attribute__((weak)) int Upward(int value) { return value + 1; }\n"
        self.assertEqual(self.run_check({
            "Core/Planted.cpp": "#include <cstring>\nunsigned long Length(const char* text) "
                                "{ return std::strlen(text); }\n" + needs,
            "Core/Other.cpp": weak,
            "Objects/Planted.cpp": weak,
        }), (0, ""))

if __name__ == "__main__":
    unittest.main(verbosity=2)
