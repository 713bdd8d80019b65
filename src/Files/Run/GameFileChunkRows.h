// The chunk reader rows of the areas (GameFileChunk.h says what a row is).
// Each is defined beside the reading code of the area that owns the chunk;
// GameFileChunks.cpp joins them in one fixed order. The areas declare their
// rows in their own headers (the objects, particles, paths, time lines, animation curves, sprites, fonts,
// nine-slices, tile sets, rooms, shaders, textures and asset tags); the rows of the program top and of the
// script core's tables are declared here.
#pragma once

#include "Files/Extension/Extensions.h"
#include "Files/Font/Font_Main.h"
#include "Files/Graphics/EffectDefinitions.h"
#include "Files/Graphics/ShaderChunk.h"
#include "Files/Graphics/TextureChunks.h"
#include "Files/IO/GameFileChunk.h"
#include "Files/Object/ObjectChunk.h"
#include "Files/Particles/ParticleChunks.h"
#include "Files/Path/Path_Main.h"
#include "Files/Room/BackgroundChunk.h"
#include "Files/Room/RoomChunk.h"
#include "Files/Sequence/AnimCurve.h"
#include "Files/Sequence/SequenceChunk.h"
#include "Files/Sound/Audio_Chunks.h"
#include "Files/Sprite/NineSliceChunk.h"
#include "Files/Sprite/SpriteChunk.h"
#include "Files/Tags/AssetTagsChunk.h"
#include "Files/TimeLine/TimeLine_Main.h"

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
