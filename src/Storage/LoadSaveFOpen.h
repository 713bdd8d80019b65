// A whole file in memory: the handle behind the script's numbered text and
// binary files, and for any other code that reads or writes a whole file.
// Opening loads the entire file (save area first, then the bundle) into a
// growable buffer; reads and writes work on that buffer only, and closing a
// writable handle writes the written extent back to the save area in one go
// (the save area's resolution of the same name, so a file that came from the
// bundle is never changed). Main thread only.
#pragma once

#include "Base/IBuffer.h"

#include <cstdint>

class CFileHandle {
public:
    // The mode letters r, w, a, t and + count wherever they appear: r or a
    // loads the file; w, a or + makes the handle writable ("w" starts empty,
    // "a" keeps the contents and starts at their end); t skips a UTF-8
    // byte-order mark. A writable handle over a loaded file keeps all of its
    // contents on close unless they are overwritten, so a file opened to read
    // and write and left unchanged is written back unchanged. Null when
    // nothing was loaded and no write letter was given.
    static CFileHandle* Open(const char* fileName, const char* mode);
    // A read-only handle over a copy of count bytes (never written back).
    static CFileHandle* FromBytes(const void* bytes, int32_t count);
    // Writes a writable handle back (bytes 0 to the written extent) and frees
    // the handle. True when the file was written; false for a handle that is
    // not written back or a failed write (reported on the console).
    static bool Close(CFileHandle* handle);
    // Frees the handle without writing it back.
    static void Discard(CFileHandle* handle);

    // The byte at the position, which then advances by one; 0xFF (still
    // advancing) at or past the end.
    int32_t ReadByte() {
        const int32_t at = m_position;
        if (m_position < INT32_MAX) ++m_position;
        return at >= 0 && at < m_length ? m_buffer.GetData()[at] : 0xFF;
    }
    // fread/fwrite-style copies of size x count bytes; bytes moved. A write
    // past the end grows the file (a gap left by a seek past the end reads
    // as zero bytes).
    int32_t Read(void* destination, int32_t size, int32_t count);
    int32_t Write(const void* source, int32_t size, int32_t count);
    // Writes text with every LF that does not follow a CR as CR LF; the bytes
    // written.
    int32_t WriteText(const char* text);
    // Skips white space and reads a decimal number (0 and nothing consumed
    // when none is there).
    double ReadReal();
    // origin 0 from the start (negative gives 0), 1 from the position (never
    // below 0), 2 back from the end (offset taken between 0 and the size);
    // another origin only returns the position. The new position, which may
    // lie past the end.
    int32_t Seek(int32_t offset, int32_t origin);
    int32_t Tell() const { return m_position; }
    int32_t Size() const { return m_length; }
    bool IsEOF() const { return m_position >= m_length; }
    // At or past the end, or on a CR or LF (not consumed).
    bool IsEOLN() const;
    // The bytes from the position to the end of the data, and their count.
    const uint8_t* Remaining(int32_t* count) const;
    // Moves the position by n (for readers that scan Remaining).
    void Advance(int32_t n) { m_position += n; }

private:
    CFileHandle() = default;
    ~CFileHandle();
    // Makes room for end bytes plus the zero byte kept after the data; false
    // when end would pass 2 GB.
    bool Reserve(int64_t end);

    // The storage; its size is the capacity, which stays above the length
    // and is zero past it, so text parsers stop at the end.
    Buffer_Standard m_buffer{0, BUFFER_KIND_GROW, 1};
    char* m_pName = nullptr;
    int32_t m_writable = 0;
    int32_t m_length = 0;
    int32_t m_position = 0;
    // The extent written back on close.
    int32_t m_usedSize = 0;
};
