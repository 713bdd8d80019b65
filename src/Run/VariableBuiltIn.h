// The built-in variable registration and the variables that are not per
// instance: arguments and constants, the current room and game, the views of
// the current room, input, the score display, clocks and events. Also the
// engine globals behind score, lives, health, the show flags, the captions,
// the cursor sprite and the transition kind.
//
// Registration puts every per-instance variable first (the object area's
// rows, then the display variables, then the layer rows), records that count
// as the instance-variable boundary, then registers the global group, so a
// built-in index below the boundary needs an instance. Main thread only.
#pragma once

#include "Core/Function.h"
#include "Core/RValue.h"
#include "Platform/RunStateRow.h"

#include <cstdint>

// Registers the per-instance group, marks the boundary, then the global
// group (argument_relative first). Registers nothing while registered.
void InitBuiltinVariables();

// The engine globals with their start values (score 0, lives -1, health 100,
// the score shown, the captions "Score: '", "Lives: ", "Health: ", no cursor
// sprite, transition kind 0, font texture pages of 1024).
struct BuiltinVariableGlobals {
    int32_t score = 0;
    int32_t lives = -1;
    double health = 100.0;
    bool showScore = true;
    bool showScoreSet = false; // the game assigned show_score
    bool showLives = false;
    bool showHealth = false;
    RValue captionScore{};
    RValue captionLives{};
    RValue captionHealth{};
    int32_t transitionKind = 0;
    int32_t fontTexturePageSize = 1024;
};
// The globals themselves (a saved game writes and reads them).
BuiltinVariableGlobals& GetBuiltinVariableGlobals();
// The run state's row: the globals back to their start values (captions
// released).
void BuiltinVariables_ResetState();
extern const RunStateRow kBuiltinVariablesRunState;
