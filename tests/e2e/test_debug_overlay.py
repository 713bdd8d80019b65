"""The debug overlay over the real game, run by the probe runner offscreen: opened by
show_debug_overlay, its menu bar and the FPS window's frame are drawn over the game's picture once
the window's first five frames have passed, and closing it gives the game's picture back."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from test_game_picture import run  # noqa: E402

# The dark style's menu bar, window title (focused or not) and window background colours.
MENU_BAR = (36, 36, 36, 255)
TITLES = [(41, 74, 122, 255), (10, 10, 10, 255)]


def at(picture, x, y):
    return picture[2][y][x]


class DebugOverlayTest(unittest.TestCase):
    def test_the_menu_bar_and_the_fps_window_are_drawn_over_the_game(self):
        # A picture taken before a frame's step is the picture the frame before presented.
        items = ["@1:call.show_debug_overlay(1,0)", "@12+:screen:open.png", "@12:call.is_debug_overlay_open",
                 "@13:call.show_debug_overlay(0)", "@15+:screen:closed.png"]
        values, out, shots = run(self, items, 17, shots=["open.png", "closed.png"])
        self.assertEqual(values[12]["call.is_debug_overlay_open"], "1", out[-2000:])
        opened, closed = shots["open.png"], shots["closed.png"]
        width = opened[0]
        # The menu bar runs across the top, behind its menu names.
        bar = [at(opened, x, 3) for x in range(width // 2, width - 420, 7)]
        self.assertTrue(all(p == MENU_BAR for p in bar), bar[:8])
        # The FPS window stands at its first-use place, its title bar framed by the border.
        self.assertIn(at(opened, 64, 64), TITLES)
        self.assertNotIn(at(closed, 64, 64), TITLES)
        self.assertNotEqual(at(closed, width // 2, 3), MENU_BAR)


if __name__ == "__main__":
    unittest.main()
