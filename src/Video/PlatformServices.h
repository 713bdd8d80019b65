// Operating-system services the frame calls once a frame: the video
// playback's update and, in live-wallpaper mode, the link to the wallpaper
// host.
//
// This is the platform services' interface. The modules implement
// IPlatformServices; until they are installed (at start-up,
// Run/Backends) the null back end serves: no video plays and no
// wallpaper host is linked. Main thread only.
#pragma once

class IPlatformServices {
public:
    virtual ~IPlatformServices() = default;
    // Advances the video that plays, if any.
    virtual void VideoUpdate() = 0;
    // Serves the live-wallpaper host link once.
    virtual void ProcessWallpaperLink() = 0;
};

// The installed back end; the null back end while none is installed.
IPlatformServices& GetPlatformServices();
// Installs a back end (not owned; it must outlive its use); null goes back
// to the null back end.
void SetPlatformServices(IPlatformServices* services);
