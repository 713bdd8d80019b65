// Particle systems in rooms: each live system is shown by one particle
// layer element of the current room. A system made without a layer sits on
// the layer at depth 0; a depth change moves it onto the layer of its new
// depth between step phases. At room end systems that are not persistent
// are destroyed and persistent ones lose their element; at the next room
// start they get one again, on the layer of the same name when theirs had a
// name (made at their depth when the room has none), else at their depth.
// Main thread only.
#pragma once

#include "Platform/RunStateRow.h"

#include <cstdint>

// An empty system on a layer element at depth 0 of the current room (no
// element when there is no room).
int32_t ParticleSystem_CreateInRoom(bool persistent);
// An empty system on the layer of that id in the layer target room (when
// that is another room, at depth 0 of the current room); -1, nothing made,
// when the room or the layer is missing or the layer refuses the element.
int32_t ParticleSystem_CreateOnLayer(int32_t layerId, bool persistent);
// Moves the system onto the layer (taking its depth), else at its depth.
void ParticleSystem_SetLayer(int32_t system, int32_t layerId);
// The id of the layer holding the system's element in the current room;
// -1 when none does.
int32_t ParticleSystem_GetLayer(int32_t system);
// Stores the depth and queues the move onto its layer (once per phase).
void ParticleSystem_SetDepth(int32_t system, float depth);
// Moves the system's element onto the layer at its depth.
void ParticleSystem_ApplyDepth(int32_t system);
// ParticleSystem_Clear, then the system's element moves to the layer at
// depth 0 unless it is on such a layer already.
void ParticleSystem_ClearAndRelocate(int32_t system);
// Removes the system's element from the current room, then destroys it.
void ParticleSystem_DestroyInRoom(int32_t system);
void ParticleSystem_ClearRoom();
void ParticleSystem_StartRoom();
// The engine, rooms and effects' part of the run state: no system, no type,
// no saved layer name, no shared effect system, no emitter template or
// particle system asset.
void ParticleRooms_ResetState();
extern const RunStateRow kParticleSystemsRunState;
