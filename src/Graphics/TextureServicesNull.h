// The null back end of the texture services (TextureServices.h): there are
// no bitmaps and no textures, so every creation answers -1, preloading,
// releasing and deleting do nothing and no draw is made. Main thread only.
#pragma once

#include "Graphics/TextureServices.h"

// The null back end (what GetTextureServices gives while none is installed).
ITextureServices& GetNullTextureServices();
