// Fuzz target: INI text parsed into a file. The text sits in a block of
// exactly its size, so a read past it is seen; the text the file writes
// back reads into a file that writes the same text again (every key and
// value read survives a save and a load).
#include "FuzzSupport.h"
#include "Platform/MemoryManager.h"
#include "Storage/IniFile.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_support::SetupOnce(true);
    auto* text = static_cast<char*>(MEMORY_ALLOC(size > 0 ? size : 1));
    if (size > 0) std::memcpy(text, data, size);
    std::string written;
    {
        IniFile file;
        file.LoadFromText(text, size);
        written = file.BuildText();
    }
    MEMORY_FREE(text);
    IniFile again;
    again.LoadFromText(written.data(), written.size());
    if (again.BuildText() != written) __builtin_trap();
    return 0;
}
