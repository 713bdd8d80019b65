// The null back end of the platform services (PlatformServices.h): no
// video plays and no wallpaper host is linked. Main thread only.
#pragma once

#include "Video/PlatformServices.h"

class NullPlatformServices : public IPlatformServices {
public:
    void VideoUpdate() override {}
    void ProcessWallpaperLink() override {}
};

// The null back end (what GetPlatformServices gives while none is installed).
IPlatformServices& GetNullPlatformServices();
