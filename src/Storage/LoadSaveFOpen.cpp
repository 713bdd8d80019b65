/*
 * Keeps a whole file as bytes in a growable buffer with one position for reads and writes. Open or
 * FromBytes creates a handle, and Close or Discard deletes it. The length bounds reads and grows
 * with writes, while a separate written extent says how many bytes Close saves. Reserve keeps the
 * capacity above the length, which leaves room for the zero byte that ReadReal relies on.
 */
#include "Storage/LoadSaveFOpen.h"

#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Storage/GameFiles.h"
#include "Storage/SaveArea.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool HasLetter(const char* mode, char letter) {
    return mode != nullptr && std::strchr(mode, letter) != nullptr;
}

} // namespace

CFileHandle::~CFileHandle() {
    if (m_pName != nullptr) MemoryFree(m_pName);
}

// An end equal to the size is not enough, since a byte must stay free after the data: for end 64
// and size 64 the capacity doubles to 128. The 64-bit arithmetic lets the doubling pass INT32_MAX
// before it is capped, and an end below that cap still leaves a byte to spare.
bool CFileHandle::Reserve(int64_t end) {
    if (end >= INT32_MAX) return false;
    if (end < m_buffer.GetSize()) return true;
    int64_t capacity = m_buffer.GetSize() > 0 ? static_cast<int64_t>(m_buffer.GetSize()) * 2 : 64;
    while (capacity <= end)
        capacity *= 2;
    m_buffer.Resize(static_cast<int32_t>(capacity > INT32_MAX ? INT32_MAX : capacity));
    return true;
}

// Null or empty input still gives a handle, one of length 0.
CFileHandle* CFileHandle::FromBytes(const void* bytes, int32_t count) {
    auto* handle = new CFileHandle();
    if (count > 0 && bytes != nullptr && handle->Reserve(count)) {
        std::memcpy(handle->m_buffer.GetData(), bytes, static_cast<size_t>(count));
        handle->m_length = count;
    }
    return handle;
}

CFileHandle* CFileHandle::Open(const char* fileName, const char* mode) {
    CFileHandle* handle = nullptr;
    if (HasLetter(mode, 'r') || HasLetter(mode, 'a')) {
        int32_t size = 0;
        if (uint8_t* data = LoadSaveAreaOrBundleFile(fileName, &size)) {
            handle = FromBytes(data, size);
            MEMORY_FREE(data);
            const uint8_t* bytes = handle->m_buffer.GetData();
            if (HasLetter(mode, 't') && size > 2 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF)
                handle->m_position = 3;
        }
    }
    if (HasLetter(mode, 'w') || HasLetter(mode, 'a') || HasLetter(mode, '+')) {
        if (handle == nullptr) {
            handle = new CFileHandle();
        } else {
            // Comes after the byte-order mark was skipped, so with both a and t the position is
            // the end.
            if (HasLetter(mode, 'a')) handle->Seek(0, 2);
            // The loaded contents are all written back unless overwritten:
            // a file opened to read and write and left alone keeps its bytes.
            handle->m_usedSize = handle->m_length;
        }
        handle->m_pName = MemoryStrdup(fileName != nullptr ? fileName : "");
        handle->m_writable = 1;
    }
    return handle;
}

bool CFileHandle::Close(CFileHandle* handle) {
    if (handle == nullptr) return false;
    bool written = false;
    if (handle->m_writable != 0 && handle->m_pName != nullptr) {
        written = WriteSaveAreaFile(handle->m_pName, handle->m_buffer.GetData(), handle->m_usedSize);
        if (!written) OutputConsole->Output("ERROR!!! :: Failed to write file: %s\n", handle->m_pName);
    }
    // The handle goes even after a failed write, so the caller must not use the pointer again.
    delete handle;
    return written;
}

void CFileHandle::Discard(CFileHandle* handle) {
    delete handle;
}

int32_t CFileHandle::Read(void* destination, int32_t size, int32_t count) {
    const int64_t total = static_cast<int64_t>(size) * count;
    if (total <= 0 || destination == nullptr || m_position < 0 || m_position >= m_length) return 0;
    // Hands over what is left: at position 8 of 10, a request for 4 bytes copies 2 and returns 2.
    // The result counts bytes, not items as fread does.
    const int32_t n = static_cast<int32_t>(total < m_length - m_position ? total : m_length - m_position);
    std::memcpy(destination, m_buffer.GetData() + m_position, static_cast<size_t>(n));
    m_position += n;
    return n;
}

// Does not look at m_writable: on a read-only handle the change stays in memory. A write that
// would reach the size limit is refused whole.
int32_t CFileHandle::Write(const void* source, int32_t size, int32_t count) {
    const int64_t total = static_cast<int64_t>(size) * count;
    const int64_t start = m_position > 0 ? m_position : 0;
    if (total <= 0 || source == nullptr || !Reserve(start + total)) return 0;
    std::memcpy(m_buffer.GetData() + start, source, static_cast<size_t>(total));
    m_position = static_cast<int32_t>(start + total);
    // Both marks only rise: 4 bytes written at 8 of 10 take them to 12, while 4 bytes at 2 leave
    // the tail in place.
    if (m_position > m_length) m_length = m_position;
    if (m_position > m_usedSize) m_usedSize = m_position;
    return static_cast<int32_t>(total);
}

int32_t CFileHandle::WriteText(const char* text) {
    if (text == nullptr) return 0;
    const size_t length = std::strlen(text);
    // Counted first so that text without a bare LF goes out uncopied. In "a\nb\r\n" only the first
    // LF gets a CR, so 5 bytes become 6.
    size_t bare = 0;
    for (size_t i = 0; i < length; ++i)
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) ++bare;
    if (bare == 0) return Write(text, 1, static_cast<int32_t>(length));
    std::string copy;
    copy.reserve(length + bare);
    for (size_t i = 0; i < length; ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) copy.push_back('\r');
        copy.push_back(text[i]);
    }
    return Write(copy.data(), 1, static_cast<int32_t>(copy.size()));
}

double CFileHandle::ReadReal() {
    if (m_position < 0) m_position = 0;
    const uint8_t* data = m_buffer.GetData();
    while (m_position < m_length &&
           (data[m_position] == ' ' || (data[m_position] >= '\t' && data[m_position] <= '\r')))
        ++m_position;
    if (m_position >= m_length) return 0.0;
    // The zero byte kept after the data stops the conversion at the end.
    const char* start = reinterpret_cast<const char*>(data + m_position);
    char* end = nullptr;
    const double value = std::strtod(start, &end);
    // With no number there, end equals start and only the white space stays consumed; "12.5x"
    // gives 12.5 and stops at the x.
    m_position += static_cast<int32_t>(end - start);
    return value;
}

int32_t CFileHandle::Seek(int32_t offset, int32_t origin) {
    int64_t position;
    switch (origin) {
    case 0:
        position = offset > 0 ? offset : 0;
        break;
    case 1:
        position = static_cast<int64_t>(m_position) + offset;
        if (position < 0) position = 0;
        break;
    case 2:
        // With 10 bytes, offset 3 gives 7, offset 25 gives 0 and a negative one gives 10.
        position =
            static_cast<int64_t>(m_length) - (offset > 0 ? (offset < m_length ? offset : m_length) : 0);
        break;
    default:
        return m_position;
    }
    m_position = position > INT32_MAX - 1 ? INT32_MAX - 1 : static_cast<int32_t>(position);
    return m_position;
}

bool CFileHandle::IsEOLN() const {
    if (m_position < 0 || m_position >= m_length) return true;
    const uint8_t byte = m_buffer.GetData()[m_position];
    return byte == '\r' || byte == '\n';
}

// A position past the end gives count 0 and the address just after the data. The pointer holds
// until a write makes the buffer grow or the handle is freed.
const uint8_t* CFileHandle::Remaining(int32_t* count) const {
    const int32_t at = m_position < 0 ? 0 : m_position;
    *count = at < m_length ? m_length - at : 0;
    return m_buffer.GetData() + (at < m_length ? at : m_length);
}
