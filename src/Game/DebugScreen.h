// The text of the HUD controller's debug screen: the player's motion, flags
// and visuals, the camera, the two music tracks and the stage boundaries,
// read from the first instance of each of those controllers. Its Draw GUI
// draws this text; test programs read it through here.
#pragma once

#include "Core/VVObject.h"

#include <string>

namespace game {

std::string DebugScreenText(CInstance* self, CInstance* other);

} // namespace game
