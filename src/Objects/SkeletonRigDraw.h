// The skeleton sprites' drawing through rigs (SkeletonDraw.cpp): the sprite
// data services of the skeletal runtime with the frame drawing of skeleton
// sprites, which poses the current skeleton instance's rig or a temporary
// one. Installed by the back-end choice point. Main thread only.
#pragma once

class ISpriteDataServices;

ISpriteDataServices& GetSkeletonDrawSpriteDataServices();
