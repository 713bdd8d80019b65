// Sequence element drawing (SequenceDraw.cpp): the room draw reaches it
// through the sequence services (Sprites/Sequences.h). The sequence
// area's interface for the services and the tests. Main thread only, inside
// the room draw.
#pragma once

#include <cstdint>

class CLayer;
struct CLayerSequenceElement;

// The clip masks being drawn around the current track (0 outside them).
extern int32_t ClipMaskLevel;

// Brings the element's instance up to date for drawing and draws its
// sequence at the head, placed by the element's position, scales and angle.
void DrawSequenceElement(CLayer* layer, CLayerSequenceElement* element);

// A sprite frame position truncated and wrapped into count frames (count
// above 0): p >= count gives p mod count, a negative p counts back from the
// end (-count gives 0).
int32_t WrapSequenceFrame(float position, int32_t count);
