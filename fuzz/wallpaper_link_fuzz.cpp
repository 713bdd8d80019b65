// Fuzz target: the live-wallpaper link's reader of what the host sends. The
// input is a list of chunks (a length byte, then that many bytes), each one
// handed to the reader as it would arrive from the socket; whole messages go
// to the configuration module (there is no connection, so its replies go
// nowhere). What stays pending is never more than one message still
// arriving, and a refused length leaves nothing behind.
#include "Base/WallpaperMode.h"
#include "Extensions/Extensions.h"
#include "FuzzSupport.h"
#include "Wallpaper/LiveWallpaper.h"
#include "Wallpaper/NetworkManager.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_support::SetupOnce(true);
    WallpaperMode = true;
    NetworkManager manager("127.0.0.1", kWallpaperHostPort);
    size_t at = 0;
    while (at < size) {
        const size_t length = data[at++];
        const size_t take = length < size - at ? length : size - at;
        const bool kept = manager.Receive(data + at, take);
        at += take;
        if (!kept) {
            if (!manager.pending.empty()) __builtin_trap();
            break;
        }
        if (manager.pending.size() > 4 + static_cast<size_t>(kWallpaperMaxMessage)) __builtin_trap();
    }
    LiveWallpaper_ResetState();
    return 0;
}
