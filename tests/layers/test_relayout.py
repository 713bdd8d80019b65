#!/usr/bin/env python3
"""The branch fixer's rewriter names moved files and folders by their new
paths in sources and documents, and leaves alone names that only begin like
an old folder."""

import importlib.machinery
import os
import sys
import types
import unittest

ROOT = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "../.."))
sys.path.insert(0, os.path.join(ROOT, "scripts", "relayout"))
import pathmap  # noqa: E402

FIX_BRANCH = os.path.join(ROOT, "scripts", "relayout", "fix-branch.py")
fix_branch = types.ModuleType("fix_branch")
fix_branch.__file__ = FIX_BRANCH
importlib.machinery.SourceFileLoader("fix_branch", FIX_BRANCH).exec_module(fix_branch)


class RewriterTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.rewriter = fix_branch.make_rewriter(ROOT, pathmap.read_map(), {})

    def test_document_lines(self):
        cases = [
            ("see src/Files/Sound/AudioBusStruct.cpp.", "see src/Sound/AudioBusStruct.cpp."),
            ("the library in src/Flex/ and its tests", "the library in src/Libraries/Flex/ and its tests"),
            ("the game module (src/game)", "the game module (src/Game)"),
            ("${CMAKE_CURRENT_SOURCE_DIR}/Files/Sound/AudioBusStruct.cpp",
             "${CMAKE_CURRENT_SOURCE_DIR}/Sound/AudioBusStruct.cpp"),
            # Names that only begin like an old folder stay.
            ("`src/FlexPanels` holds the panels", "`src/FlexPanels` holds the panels"),
            ("src/gameplay and src/Filesystem", "src/gameplay and src/Filesystem"),
            ("tests/FlexPanels/FlexPanelBuiltinsTest.cpp", "tests/FlexPanels/FlexPanelBuiltinsTest.cpp"),
            # Names of the game's content at the top of the tree stay (src/game was
            # the game module).
            ("the content is described in `game/README.md`.", "the content is described in `game/README.md`."),
            ("${PROJECT_SOURCE_DIR}/game/tools/content.py", "${PROJECT_SOURCE_DIR}/game/tools/content.py"),
            ("see game/manifest.json", "see game/manifest.json"),
        ]
        for text, expected in cases:
            with self.subTest(text=text):
                self.assertEqual(self.rewriter.rewrite_text(text + "\n")[0], expected + "\n")

    def test_includes(self):
        cases = [
            ("src/Sound/AudioBusStruct.cpp", '#include "Files/Code/GC.h"', '#include "Core/GC.h"'),
            ("src/Sound/AudioBusStruct.cpp", '#include "Files/Audio/VVAL.h"', '#include "Libraries/Audio/VVAL.h"'),
            ("src/Sound/AudioBusStruct.cpp", '#include "Core/GC.h"', '#include "Core/GC.h"'),
            ("src/Sound/AudioBusStruct.cpp", "#include <vector>", "#include <vector>"),
        ]
        for path, line, expected in cases:
            with self.subTest(path=path, line=line):
                self.assertEqual(self.rewriter.rewrite_text(line + "\n", path, path)[0], expected + "\n")

    def test_build_lines_of_moved_libraries(self):
        # The include folder of a library's target, as a branch's side of a
        # conflict still names it, and the folder lines of the source tree.
        cases = [
            ("src/Libraries/ParticleSolver/CMakeLists.txt",
             "target_include_directories(particlesolver PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/..)",
             "target_include_directories(particlesolver PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/../..)"),
            ("src/Libraries/Flex/CMakeLists.txt",
             "target_include_directories(flexlayout PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/../..)",
             "target_include_directories(flexlayout PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/../..)"),
            ("src/CMakeLists.txt", "add_subdirectory(Skeleton)", "add_subdirectory(Libraries/Skeleton)"),
            ("src/CMakeLists.txt", "add_subdirectory(Libraries/Skeleton)", "add_subdirectory(Libraries/Skeleton)"),
            # Another file's line of the same text stays.
            ("tests/CMakeLists.txt", "add_subdirectory(Skeleton)", "add_subdirectory(Skeleton)"),
        ]
        for path, line, expected in cases:
            with self.subTest(path=path, line=line):
                self.assertEqual(fix_branch.rewritten(self.rewriter, path, line + "\n"), expected + "\n")


if __name__ == "__main__":
    unittest.main()
