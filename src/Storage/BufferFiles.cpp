// A buffer's save-area files: IBuffer::Save writes its used bytes to one,
// IBuffer::Load reads one (or the bundle's file of the name) into it.
#include "Base/IBuffer.h"
#include "Platform/MemoryManager.h"
#include "Storage/GameFiles.h"
#include "Storage/SaveArea.h"

#include <cstring>
#include <string>

namespace {

// The bytes of a game file name: the save-area file when there is one, else
// the bundle's. False when neither can be read.
bool ReadStorageFile(const char* fileName, std::string* bytes) {
    int32_t size = 0;
    uint8_t* data = LoadSaveAreaOrBundleFile(fileName, &size);
    if (data == nullptr) return false;
    bytes->assign(reinterpret_cast<const char*>(data), static_cast<size_t>(size));
    MEMORY_FREE(data);
    return true;
}

} // namespace

bool IBuffer::Save(const char* fileName, int32_t offset, int32_t size) {
    BufferUsedRange(m_usedSize, &offset, &size);
    static const uint8_t kNothing = 0;
    return WriteSaveAreaFile(fileName, size > 0 ? m_pData + offset : &kNothing, size);
}

bool IBuffer::Load(const char* fileName, int32_t sourceOffset, int32_t size, int32_t destinationOffset) {
    if (fileName == nullptr || std::strncmp(fileName, "http://", 7) == 0 ||
        std::strncmp(fileName, "https://", 8) == 0)
        return false;
    std::string bytes;
    if (!ReadStorageFile(fileName, &bytes)) return false;
    if (!bytes.empty())
        CopyMemoryToBuffer(this, bytes.data(), static_cast<int32_t>(bytes.size()), sourceOffset, size,
                           destinationOffset, m_kind == BUFFER_KIND_GROW, m_kind == BUFFER_KIND_WRAP, false);
    return true;
}
