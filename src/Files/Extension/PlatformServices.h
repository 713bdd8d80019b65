// Operating-system services the frame calls once a frame: the video
// playback's update and, in live-wallpaper mode, the link to the wallpaper
// host.
//
// This is the platform services' interface. The modules implement
// IPlatformServices; until they are installed (at start-up,
// Files/Run/Backends) the null back end serves: no video plays and no
// wallpaper host is linked. Main thread only.
#pragma once

#include "Platform/ServiceSlot.h"

class IPlatformServices {
public:
    virtual ~IPlatformServices() = default;
    // Advances the video that plays, if any.
    virtual void VideoUpdate() {}
    // Serves the live-wallpaper host link once.
    virtual void ProcessWallpaperLink() {}
};

// The installed back end; the null back end while none is installed.
inline IPlatformServices& GetPlatformServices() {
    return ServiceSlot<IPlatformServices>::Get();
}
// Installs a back end (not owned; it must outlive its use); null goes back
// to the null back end.
inline void SetPlatformServices(IPlatformServices* services) {
    ServiceSlot<IPlatformServices>::Set(services);
}
