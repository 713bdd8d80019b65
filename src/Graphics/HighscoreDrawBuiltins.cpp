// draw_highscore draws the ten places of the high-score table with the text
// drawing of the current font.
#include "Graphics/HighscoreDrawBuiltins.h"

#include "Core/Conversion.h"
#include "Graphics/TextDrawing.h"
#include "Storage/HighScores.h"

#include <cstdio>

namespace {

// (x1, y1, x2, y2): places 1 to 10, (y2 - y1) / 10 apart from y1: the name
// at x1 and the score ending at x2.
void F_DrawHighscore(RValue&, CInstance*, CInstance*, int, RValue* args) {
    const int32_t x1 = GetArgInt32(args, 0);
    const int32_t y1 = GetArgInt32(args, 1);
    const int32_t x2 = GetArgInt32(args, 2);
    const int32_t y2 = GetArgInt32(args, 3);
    const int32_t step = (y2 - y1) / 10;
    int32_t y = y1;
    for (int32_t place = 1; place <= 10; ++place, y += step) {
        DrawTextPlain(static_cast<float>(x1), static_cast<float>(y), GetHighscoreName(place).c_str(), -1, -1);
        char score[16];
        std::snprintf(score, sizeof score, "%d", GetHighscoreValue(place));
        const float width = GetTextDrawing().MeasureTextWidth(score);
        DrawTextPlain(static_cast<float>(x2) - width, static_cast<float>(y), score, -1, -1);
    }
}

constexpr BuiltinRow kDrawHighscoreRows[] = {
    {"draw_highscore", F_DrawHighscore, 4},
};

} // namespace

const BuiltinRows kDrawHighscoreBuiltins{kDrawHighscoreRows};
