// Fuzz target: external texture page files read by the texture loader. Each
// input is written as the page file of a slot of no group
// ("texture_0.vvtex" in a temporary bundle folder) and loaded
// synchronously: the loader reads it, the renderer makes a device texture
// of it when it can and its device objects are made on the null device;
// then the slot is released. The sprite-fetch frame cutter runs over the
// pixels the input decodes to. No read may leave the file's bytes.
#include "FuzzSupport.h"
#include "Graphics/GraphicsTexture.h"
#include "Graphics/GraphicsTextureSlots.h"
#include "Graphics/ImageDecoders.h"
#include "Graphics/TextureLoadManager.h"
#include "Storage/GameBundle.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Plain buffers: they outlive the exit handler that removes the folder.
char g_folder[64] = "/tmp/external-page-fuzz-XXXXXX";
char g_page[96];

// The folder goes when the process ends.
void RemoveFolder() {
    std::remove(g_page);
    std::remove(g_folder);
}

void MakeFolder() {
    static bool made = false;
    if (made) return;
    made = true;
    if (mkdtemp(g_folder) == nullptr) std::snprintf(g_folder, sizeof g_folder, "/tmp");
    std::snprintf(g_page, sizeof g_page, "%s/texture_0.vvtex", g_folder);
    std::atexit(&RemoveFolder);
}

void CutFrames(const uint8_t* data, uint32_t size) {
    int32_t width = 0, height = 0;
    uint8_t* pixels = nullptr;
    switch (ImageKindOf(data, size)) {
    case ImageKind::Fioq:
    case ImageKind::FioqBz2:
        pixels = DecodeFioqImage(data, size, &width, &height);
        break;
    case ImageKind::Gif:
        pixels = ReadGIF(data, size, &width, &height, false, true);
        break;
    case ImageKind::Jpeg:
        pixels = ReadJPEG(data, size, &width, &height);
        break;
    default:
        return;
    }
    if (pixels == nullptr) return;
    for (const int32_t frames : {1, 3}) {
        if (frames > width) continue;
        std::vector<TexturePageEntry> entries(static_cast<size_t>(frames));
        int32_t bounds[4];
        CutFetchedFrames(pixels, width, height, frames, entries.data(), bounds);
    }
    FreeDecodedPixels(pixels);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_support::SetupOnce(true);
    if (size > UINT32_MAX) return 0;
    MakeFolder();
    SetGameBundleDirectory(g_folder);
    if (FILE* file = std::fopen(g_page, "wb")) {
        if (size != 0) std::fwrite(data, 1, size, file);
        std::fclose(file);
    }
    const int32_t texture = CreateTextureFromBlob(nullptr, 0, 0, false);
    TextureRecord* record = GetTextureRecord(texture);
    record->txtrIndex = 0;
    GetTextureLoadManager().LoadTexture(texture, false);
    if (record->deviceTexture != nullptr && record->borrowed == 0)
        EnsureDeviceObjects(record->deviceTexture, false, 1, nullptr, 0, 0);
    record->txtrIndex = -1;
    ReleaseTextureHandle(texture);
    ClearTextureTable();
    const fuzz_support::ExactBytes input(data, size);
    CutFrames(input.Data(), input.Size());
    return 0;
}
