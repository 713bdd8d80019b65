// A game bundle and a save area for one test: <root>/game and <root>/save
// under a fresh scratch folder, installed as the bundle and save folders,
// with empty allow lists and the sandbox on. Everything goes back when the
// test ends.
#pragma once

#include "Storage/AllowList.h"
#include "Storage/GameBundle.h"
#include "Storage/SaveArea.h"

#include "ScratchFolder.h"

#include <filesystem>
#include <string>

class ScratchGameAreas {
public:
    explicit ScratchGameAreas(const std::string& prefix) : m_scratch(prefix) {
        std::filesystem::create_directories(Bundle());
        std::filesystem::create_directories(Save());
        SetGameBundleDirectory(Bundle().c_str());
        SetSaveAreaFolder(Save().c_str());
        ResetAllowLists();
        g_FileSandboxDisabled = false;
    }
    ~ScratchGameAreas() {
        SetSaveAreaFolder(nullptr);
        SetGameBundleDirectory(nullptr);
        ResetAllowLists();
        g_FileSandboxDisabled = false;
    }
    ScratchGameAreas(const ScratchGameAreas&) = delete;
    ScratchGameAreas& operator=(const ScratchGameAreas&) = delete;

    const std::filesystem::path& Root() const { return m_scratch.Path(); }
    std::filesystem::path Bundle() const { return Root() / "game"; }
    std::filesystem::path Save() const { return Root() / "save"; }

private:
    ScratchFolder m_scratch;
};
