// The video built-ins (video_open .. video_is_looping), the script face of
// the video player (Video/VideoPlayer): most forward one call;
// video_draw also owns the surface that shows the video and the buffer the
// player decodes into, and answers [0 or -1, the surface, surface -1].
// video_open takes a name of the game's folder, else of its save area; a
// name in neither is refused with a console line. Main thread only.
#pragma once

#include "Core/Function.h"
#include "Platform/RunStateRow.h"

// video_open .. video_is_looping, in registration order.
extern const BuiltinRows kVideoBuiltins;

// Forgets the surface and buffer video_draw keeps (the restart frees the
// surfaces and buffers themselves).
void VideoDraw_ResetState();
extern const RunStateRow kVideoDrawRunState;
