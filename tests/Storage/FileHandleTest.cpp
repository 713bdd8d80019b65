// Whole-file handles: loading (save area first), mode letters, positions past
// the end, line ends and numbers in text, and the write-back on close.
#include "Storage/LoadSaveFOpen.h"

#include "ScratchGameAreas.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

class FileHandleTest : public ::testing::Test {
protected:
    fs::path Bundle() const { return m_areas.Bundle(); }
    fs::path Save() const { return m_areas.Save(); }
    // The temporary stream closes at the end of the statement, so the bytes are on disk before a
    // handle opens the file. Binary mode keeps line ends as given.
    static void Put(const fs::path& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    static std::string Get(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Reads from the handle's current position, not from the start, and leaves the position at the
    // end. A caller that wants the whole content after other calls has to seek to 0 first.
    static std::string ReadAll(CFileHandle* handle) {
        std::string bytes;
        while (!handle->IsEOF())
            bytes.push_back(static_cast<char>(handle->ReadByte()));
        return bytes;
    }

    ScratchGameAreas m_areas{"filehandle"};
};

TEST_F(FileHandleTest, ModeLettersDecideWhatIsLoadedAndWhatIsWrittenBack) {
    struct Case {
        const char* mode;
        const char* write;         // written at the position after opening
        bool opens;                // over a missing file
        const char* startPosition; // over "\xEF\xBB\xBFhello": the position as text
        const char* writtenBack;   // the save-area file after close (null: not written)
    };
    // The file is 8 bytes: a three-byte mark and "hello". "rt" starts behind the mark at 3, "a+"
    // at the end at 8, the other modes at 0. "rw" keeps the loaded bytes, so "J" replaces just the
    // first of them, while "wb" starts empty.
    const Case cases[] = {
        {"rb", "", false, "0", nullptr},
        {"rt", "", false, "3", nullptr},
        {"wb", "J", true, "0", "J"},
        {"rw", "", true, "0", "\xEF\xBB\xBFhello"},
        {"rw", "J", true, "0", "J\xBB\xBFhello"},
        {"a+", "!", true, "8", "\xEF\xBB\xBFhello!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode + std::string(" ") + c.write);
        // A copy left by the row before would be loaded in place of the bundle's file, so it has
        // to go first.
        fs::remove(Save() / "f.bin");
        Put(Bundle() / "f.bin", "\xEF\xBB\xBFhello");
        CFileHandle* missing = CFileHandle::Open("none.bin", c.mode);
        EXPECT_EQ(missing != nullptr, c.opens);
        // In the two read modes this pointer is null, so Discard has to accept null.
        CFileHandle::Discard(missing);

        CFileHandle* handle = CFileHandle::Open("f.bin", c.mode);
        ASSERT_NE(handle, nullptr);
        EXPECT_EQ(std::to_string(handle->Tell()), c.startPosition);
        // An empty text writes nothing, yet the first "rw" row still expects a file after the
        // close: the mode decides the write-back, not whether bytes changed.
        handle->Write(c.write, 1, static_cast<int32_t>(std::strlen(c.write)));
        EXPECT_EQ(CFileHandle::Close(handle), c.writtenBack != nullptr);
        if (c.writtenBack != nullptr)
            EXPECT_EQ(Get(Save() / "f.bin"), c.writtenBack);
        else
            EXPECT_FALSE(fs::exists(Save() / "f.bin"));
        // The bundle's file never changes.
        EXPECT_EQ(Get(Bundle() / "f.bin"), "\xEF\xBB\xBFhello");
    }
}

TEST_F(FileHandleTest, TheSaveAreasCopyIsLoadedFirst) {
    Put(Bundle() / "f.txt", "bundle");
    Put(Save() / "f.txt", "save");
    CFileHandle* handle = CFileHandle::Open("f.txt", "rt");
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(ReadAll(handle), "save");
    CFileHandle::Discard(handle);
}

TEST_F(FileHandleTest, SeeksClampBelowZeroAndMayPassTheEnd) {
    struct Case {
        int32_t offset, origin, expected;
    };
    // From position 2 of a 5-byte file.
    const Case cases[] = {
        {-3, 0, 0}, {4, 0, 4}, {9, 0, 9},  {-5, 1, 0}, {2, 1, 4},
        {0, 2, 5},  {2, 2, 3}, {-1, 2, 5}, {9, 2, 0},  {1, 7, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.offset) + " from " + std::to_string(c.origin));
        CFileHandle* handle = CFileHandle::FromBytes("hello", 5);
        handle->Seek(2, 0);
        EXPECT_EQ(handle->Seek(c.offset, c.origin), c.expected);
        CFileHandle::Discard(handle);
    }
}

TEST_F(FileHandleTest, ReadsAtTheEndGiveFFAndWritesPastItLeaveZeroes) {
    CFileHandle* handle = CFileHandle::FromBytes("a\r", 2);
    EXPECT_FALSE(handle->IsEOLN());
    EXPECT_EQ(handle->ReadByte(), 'a');
    EXPECT_TRUE(handle->IsEOLN());
    EXPECT_EQ(handle->ReadByte(), '\r');
    EXPECT_TRUE(handle->IsEOF());
    EXPECT_TRUE(handle->IsEOLN());
    // The failed read still moves the position, from 2 to 3. As 0xFF can also be a real data byte,
    // only IsEOF tells the two apart.
    EXPECT_EQ(handle->ReadByte(), 0xFF);
    EXPECT_EQ(handle->Tell(), 3);
    char byte = 0;
    EXPECT_EQ(handle->Read(&byte, 1, 1), 0);
    // The data ends at 2, so writing one byte at 4 grows it to 5 and fills bytes 2 and 3 with
    // zeroes.
    handle->Seek(4, 0);
    EXPECT_EQ(handle->Write("z", 1, 1), 1);
    EXPECT_EQ(handle->Size(), 5);
    handle->Seek(0, 0);
    EXPECT_EQ(ReadAll(handle), std::string("a\r\0\0z", 5));
    // Not named: nothing is written back.
    EXPECT_FALSE(CFileHandle::Close(handle));
}

TEST_F(FileHandleTest, NumbersSkipWhiteSpaceAndStopAtTheEnd) {
    CFileHandle* handle = CFileHandle::FromBytes("12 34\r\n\t-5.5e1 x 7", 18);
    EXPECT_EQ(handle->ReadReal(), 12.0);
    EXPECT_EQ(handle->ReadReal(), 34.0);
    EXPECT_EQ(handle->ReadReal(), -55.0);
    EXPECT_EQ(handle->ReadReal(), 0.0); // "x" is no number: nothing consumed
    // The third number ends at 14. The failed read skipped the space there and stopped on "x", so
    // white space is consumed even when no number follows.
    EXPECT_EQ(handle->Tell(), 15);
    CFileHandle::Discard(handle);
    // The number at the very end of the data is read up to the end only.
    handle = CFileHandle::FromBytes("1234", 2);
    // The length of 2 hides the "34" that follows in memory; a parser that ran on to the
    // terminator would return 1234.
    EXPECT_EQ(handle->ReadReal(), 12.0);
    EXPECT_EQ(handle->ReadReal(), 0.0);
    CFileHandle::Discard(handle);
}

TEST_F(FileHandleTest, TextLineEndsBecomeCrLf) {
    // A "\n" without a "\r" before it gains one, and an existing pair stays as it is: in "\r\n\n"
    // only the last "\n" changes.
    const std::pair<const char*, const char*> cases[] = {
        {"a\nb", "a\r\nb"}, {"a\r\nb", "a\r\nb"}, {"\n\n", "\r\n\r\n"}, {"\r\n\n", "\r\n\r\n"}, {"", ""},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        CFileHandle* handle = CFileHandle::Open("t.txt", "w");
        // The result counts the bytes after conversion: "a\nb" has 3 characters and returns 4.
        EXPECT_EQ(handle->WriteText(text), static_cast<int32_t>(std::strlen(expected)));
        EXPECT_TRUE(CFileHandle::Close(handle));
        // The rows reuse one name, so this also shows that "w" drops the old content: the empty
        // last row must leave an empty file, not the four bytes before it.
        EXPECT_EQ(Get(Save() / "t.txt"), expected);
    }
}

} // namespace
