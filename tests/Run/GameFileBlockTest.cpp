// The game file's bytes read from disk: regular files mapped (with a named
// range made private up front); FIFOs, devices and folders refused without
// being waited on or read.
#include "Run/GameFileBlock.h"

#include "GameFileTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace gamefile_test;

// A container: "FORM", the length field, then the body bytes.
std::vector<uint8_t> Container(uint32_t formLength, size_t bodyBytes) {
    std::vector<uint8_t> bytes = {'F', 'O', 'R', 'M'};
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<uint8_t>(formLength >> (8 * i)));
    for (size_t i = 0; i < bodyBytes; ++i)
        bytes.push_back(static_cast<uint8_t>(i * 7));
    return bytes;
}

TEST(GameFileBlock, RegularFilesAreMappedAndEverythingElseRefused) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        // A file or FIFO made with the bytes, or the path as it is.
        enum Kind { Regular, Fifo, Path } kind;
        const char* path;
        bool ok;
        bool mapped;
        size_t size;
        const char* error; // part of the reason, "" for none
    };
    const std::vector<uint8_t> game = Container(24, 24);
    const char* const special = "it is not a regular file";
    const Case cases[] = {
        {"regular", game, Case::Regular, "", true, true, 32, ""},
        {"empty", {}, Case::Regular, "", true, false, 0, ""},
        {"fifo with a writer", game, Case::Fifo, "", false, false, 0, special},
        {"null device", {}, Case::Path, "/dev/null", false, false, 0, special},
        {"endless device", {}, Case::Path, "/dev/zero", false, false, 0, special},
        {"folder", {}, Case::Path, "/", false, false, 0, "it is a folder"},
        {"missing", {}, Case::Path, "/nonexistent/data.win", false, false, 0, ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = c.kind == Case::Path ? c.path : TempPath(std::to_string(n++));
        std::unique_ptr<FifoSource> fifo;
        if (c.kind == Case::Regular) WriteFile(path, c.bytes);
        if (c.kind == Case::Fifo) fifo = std::make_unique<FifoSource>(path, c.bytes);
        GameFileBlock block;
        std::string error = "unset";
        EXPECT_EQ(OpenGameFileBlock(path.c_str(), &block, &error), c.ok) << error;
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        if (c.ok) {
            EXPECT_EQ(block.size, c.size);
            EXPECT_EQ(block.mappedLength != 0, c.mapped);
            ASSERT_NE(block.data, nullptr);
            EXPECT_EQ(std::vector<uint8_t>(block.data, block.data + block.size),
                      std::vector<uint8_t>(c.bytes.begin(), c.bytes.begin() + static_cast<long>(c.size)));
            if (c.mapped) {
                EXPECT_TRUE(MappedFrom(block.data, path));
            }
        } else {
            EXPECT_EQ(block.data, nullptr);
        }
        if (std::string(c.name) == "missing") {
            EXPECT_TRUE(error.empty());
        }
        ReleaseGameFileBlock(&block);
        EXPECT_EQ(block.data, nullptr);
        fifo.reset();
        if (c.kind == Case::Regular) std::remove(path.c_str());
    }
}

// The open does not wait for a writer that never comes.
TEST(GameFileBlock, AFifoWithoutAWriterIsRefusedAtOnce) {
    const std::string path = TempPath("fifo");
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    GameFileBlock block;
    std::string error;
    EXPECT_FALSE(OpenGameFileBlock(path.c_str(), &block, &error));
    EXPECT_EQ(error, "it is not a regular file");
    EXPECT_EQ(block.data, nullptr);
    ReleaseGameFileBlock(&block);
    unlink(path.c_str());
}

// A 3 MB container file, and the file opened with [offset, offset + length)
// named as the range to prepare.
std::vector<uint8_t> LargeFile(const std::string& path) {
    std::vector<uint8_t> bytes = Container(static_cast<uint32_t>((3u << 20) - 8), (3u << 20) - 8);
    WriteFile(path, bytes);
    return bytes;
}

uint64_t s_rangeOffset = 0;
uint64_t s_rangeLength = 0;

bool OpenWithRange(const std::string& path, uint64_t offset, uint64_t length, GameFileBlock* block) {
    s_rangeOffset = offset;
    s_rangeLength = length;
    std::string error;
    const bool ok = OpenGameFileBlock(path.c_str(), block, &error,
                                      [](const uint8_t*, size_t, uint64_t* at, uint64_t* bytes) {
                                          *at = s_rangeOffset;
                                          *bytes = s_rangeLength;
                                          return true;
                                      });
    EXPECT_TRUE(ok) << error;
    return ok;
}

// The range the finder names becomes private memory with the file's bytes;
// writes to it (and to the rest of the block) never reach the file.
TEST(GameFileBlock, ThePreparedRangeHoldsTheFileAndWritesStayPrivate) {
    const std::string path = TempPath("large");
    const std::vector<uint8_t> bytes = LargeFile(path);
    for (const uint64_t offset : {uint64_t{5000}, uint64_t{4096}, uint64_t{1} << 20}) {
        SCOPED_TRACE(offset);
        GameFileBlock block;
        ASSERT_TRUE(OpenWithRange(path, offset, (uint64_t{3} << 20) - offset - 123, &block));
        ASSERT_EQ(block.size, bytes.size());
        EXPECT_EQ(std::memcmp(block.data, bytes.data(), bytes.size()), 0);
        // The prepared range is no longer the file's mapping; the start is.
        EXPECT_FALSE(MappedFrom(block.data + offset + 8192, path));
        EXPECT_TRUE(MappedFrom(block.data, path));
        for (size_t at = 0; at < block.size; at += 4096)
            block.data[at] ^= 0xFF;
        ReleaseGameFileBlock(&block);
    }
    EXPECT_EQ(ReadFile(path), bytes);
    std::remove(path.c_str());
}

// The prepared range is a copy: it keeps its bytes when another process
// truncates the file (the rest of the block would raise SIGBUS past the new
// end).
TEST(GameFileBlock, ThePreparedRangeOutlivesATruncatedFile) {
    const std::string path = TempPath("truncated");
    const std::vector<uint8_t> bytes = LargeFile(path);
    GameFileBlock block;
    ASSERT_TRUE(OpenWithRange(path, uint64_t{1} << 20, uint64_t{2} << 20, &block));
    ASSERT_EQ(truncate(path.c_str(), 0), 0);
    EXPECT_EQ(std::memcmp(block.data + (1u << 20), bytes.data() + (1u << 20), 2u << 20), 0);
    ReleaseGameFileBlock(&block);
    std::remove(path.c_str());
}

} // namespace
