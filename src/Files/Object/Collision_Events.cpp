/*
 * Gives the step its collision pass as an empty body that changes nothing.
 */
#include "Files/Object/Collision_Events.h"

void HandleCollision() {}
