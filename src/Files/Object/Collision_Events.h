// The collision-event pass of the step: the Collision events of the pairs of
// instances whose objects have them and whose shapes meet.
//
// The object area's interface for the step. Until the pass is built it
// sends nothing. Main thread only.
#pragma once

void HandleCollision();
