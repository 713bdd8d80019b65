// The skeleton rigs as the collision code reaches them (SpriteServices.h):
// rig poses, bounds and hit tests on their bounding polygons
// (SkeletonRigBounds.cpp). Installed by the back-end choice point. Main
// thread only.
#pragma once

class ISpriteServices;

ISpriteServices& GetSkeletonRigSpriteServices();
