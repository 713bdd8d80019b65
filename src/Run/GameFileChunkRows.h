// The chunk reader rows of the areas (GameFileChunk.h says what a row is).
// Each is defined beside the reading code of the area that owns the chunk;
// GameFileChunks.cpp joins them in one fixed order. The areas declare their
// rows in their own headers (the objects, particles, paths, time lines, animation curves, sprites, fonts,
// nine-slices, tile sets, rooms, shaders, textures and asset tags); the rows of the program top and of the
// script core's tables are declared here.
#pragma once

#include "Extensions/Extensions.h"
#include "GameData/AssetTagsChunk.h"
#include "GameData/GameFileChunk.h"
#include "Graphics/EffectDefinitions.h"
#include "Graphics/ShaderChunk.h"
#include "Graphics/TextureChunks.h"
#include "Motion/PathMain.h"
#include "Motion/TimeLineMain.h"
#include "Objects/ObjectChunk.h"
#include "Particles/ParticleChunks.h"
#include "Room/BackgroundChunk.h"
#include "Room/RoomChunk.h"
#include "Sequences/AnimCurve.h"
#include "Sequences/SequenceChunk.h"
#include "Sound/AudioChunks.h"
#include "Sprites/NineSliceChunk.h"
#include "Sprites/SpriteChunk.h"
#include "Text/FontMain.h"

// GameFileHeader.cpp: the header, under its three tags.
extern const ChunkRow kHeaderChunk;
extern const ChunkRow kHeaderChunkGEN7;
extern const ChunkRow kHeaderChunkGENL;
// OptionsIni.cpp: the options.
extern const ChunkRow kOptionsChunk;
// Language.cpp: the language table.
extern const ChunkRow kLanguageChunk;
// GameFileLists.cpp: the scripts, the global and game-end code lists and
// the features.
extern const ChunkRow kScriptsChunk;
extern const ChunkRow kGlobalScriptsChunk;
extern const ChunkRow kGameEndScriptsChunk;
extern const ChunkRow kFeaturesChunk;
// GameFileCode.cpp: the code, its variable and function references.
extern const ChunkRow kCodeChunk;
extern const ChunkRow kVariablesChunk;
extern const ChunkRow kFunctionsChunk;
// GameFileStrings.cpp: the string table.
extern const ChunkRow kStringsChunk;
