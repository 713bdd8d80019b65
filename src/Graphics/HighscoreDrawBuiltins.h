// draw_highscore: the high-score table drawn as text.
#pragma once

#include "Core/Function.h"

// draw_highscore, after the high-score table's rows.
extern const BuiltinRows kDrawHighscoreBuiltins;
