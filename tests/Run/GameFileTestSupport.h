// Helpers shared by the game file tests: a manifest around assembled code,
// chunk edits of built files, a fixture that loads builder-made files
// in-process, binds their scripts and checks malformed-chunk edits, and for
// the tests that go through the disk, files of their own per test,
// what /proc/self/maps says of an address, and FIFOs fed by a thread.
#pragma once

#include "DataWin.h"

#include "Core/Code.h"
#include "Core/ErrorReport.h"
#include "Core/ScriptMain.h"
#include "Core/Variable.h"
#include "Platform/MainThread.h"
#include "Run/GameFile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace gamefile_test {

// A manifest of the format version whose one code item is the assembly text;
// more is appended inside the object (starting with a comma).
inline std::string Manifest(int version, const std::string& code, const std::string& more = "") {
    std::string text = "{\"version\": " + std::to_string(version) + ", \"code\": [{\"asm\": ";
    std::string quoted = "\"";
    for (char c : code) {
        if (c == '\n')
            quoted += "\\n";
        else if (c == '"' || c == '\\')
            quoted += std::string("\\") + c;
        else
            quoted += c;
    }
    text += quoted + "\"}]" + more + "}";
    return text;
}

// Edits of built files: the body offset of a chunk and its words.
// The body offset of the first chunk with the tag; 0 when none.
inline size_t ChunkBody(const std::vector<uint8_t>& bytes, const char* tag) {
    for (size_t at = 8; at + 8 <= bytes.size();) {
        uint32_t length;
        std::memcpy(&length, &bytes[at + 4], 4);
        if (std::memcmp(&bytes[at], tag, 4) == 0) return at + 8;
        at += 8 + length;
    }
    return 0;
}

inline void Put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    std::memcpy(&bytes[at], &value, 4);
}

inline uint32_t Get32(const std::vector<uint8_t>& bytes, size_t at) {
    uint32_t value;
    std::memcpy(&value, &bytes[at], 4);
    return value;
}

// One edit of a built file that makes a chunk malformed: what it changes,
// the edit (handed the file and the chunk's body offset) and the reason the
// malformed-chunk message gives.
struct MalformedEdit {
    const char* what;
    void (*edit)(std::vector<uint8_t>& bytes, size_t body);
    const char* message;
};

// Loads builder-made game files in-process (both passes) and gives their
// scripts code objects the way script preparation does; the test's load is
// freed at the end.
class GameFileFixture : public ::testing::Test {
protected:
    void SetUp() override {
        MarkMainThread();
        m_layout = g_VariableNewLayout;
    }
    void TearDown() override {
        UnbindScripts();
        FreeGameData();
        Script_Free();
        g_VariableNewLayout = m_layout;
        ErrorReport_ResetState();
    }

    // Runs both passes over the bytes (kept in m_file); the console output
    // is kept in m_out.
    bool Load(std::vector<uint8_t> bytes) {
        m_file = std::move(bytes);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        m_header = ReadGameHeader(m_file.data(), m_file.size());
        m_chunks = LoadGameChunks(m_file.data(), m_file.size());
        std::fflush(stdout);
        std::fflush(stderr);
        m_out = testing::internal::GetCapturedStdout();
        m_err = testing::internal::GetCapturedStderr();
        return m_header && m_chunks;
    }
    bool Build(const std::string& manifest, const std::function<void(std::vector<uint8_t>&)>& edit = {}) {
        std::vector<uint8_t> bytes = datawin::Build(manifest, "");
        if (edit) edit(bytes);
        return Load(std::move(bytes));
    }

    // Each edit of the built manifest fails the load with the chunk's
    // malformed-chunk message; after (when given) runs before the load is
    // freed.
    void ExpectEachEditMalformed(const std::string& manifest, const char* tag,
                                 std::span<const MalformedEdit> edits,
                                 const std::function<void()>& after = {}) {
        for (const MalformedEdit& e : edits) {
            SCOPED_TRACE(e.what);
            EXPECT_FALSE(
                Build(manifest, [&](std::vector<uint8_t>& bytes) { e.edit(bytes, ChunkBody(bytes, tag)); }));
            const std::string expected =
                std::string("Game data: chunk ") + tag + " is malformed (" + e.message + ")";
            EXPECT_NE(m_out.find(expected), std::string::npos) << m_out;
            if (after) after();
            FreeGameData();
        }
    }

    // Code objects for the scripts, as script preparation makes them.
    void BindScripts() {
        for (int32_t i = 0; i < Script_Count(); ++i)
            if (CScript* script = Script_GetScript(i))
                m_codes.push_back(script->m_pCode = new CCode(script->m_index, 0));
    }
    void UnbindScripts() {
        for (CCode* code : m_codes)
            delete code;
        m_codes.clear();
    }

    std::vector<uint8_t> m_file;
    bool m_header = false;
    bool m_chunks = false;
    std::string m_out;
    std::string m_err;
    bool m_layout = true;
    std::vector<CCode*> m_codes;
};

// A path of its own for each test (the tests run in parallel processes).
inline std::string TempPath(const std::string& name) {
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    return testing::TempDir() + "gamefile_" + std::to_string(getpid()) + "_" + test->name() + "_" + name;
}

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Whether /proc/self/maps shows the path mapped at the address.
inline bool MappedFrom(const void* address, const std::string& path) {
    std::ifstream maps("/proc/self/maps");
    const uintptr_t at = reinterpret_cast<uintptr_t>(address);
    for (std::string line; std::getline(maps, line);) {
        uintptr_t from = 0;
        uintptr_t to = 0;
        if (std::sscanf(line.c_str(), "%lx-%lx", &from, &to) != 2 || at < from || at >= to) continue;
        return line.find(path) != std::string::npos;
    }
    return false;
}

// A FIFO whose bytes a thread writes; the write end closes once they are
// out. A read end held from the start keeps the bytes in the FIFO until the
// reader under test opens it, however late that is.
class FifoSource {
public:
    FifoSource(const std::string& path, std::vector<uint8_t> bytes) : m_path(path) {
        EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
        m_keep = open(path.c_str(), O_RDONLY | O_NONBLOCK);
        m_fd = open(path.c_str(), O_WRONLY);
        m_thread = std::thread([this, bytes = std::move(bytes)] {
            size_t done = 0;
            while (done < bytes.size()) {
                const ssize_t n = write(m_fd, bytes.data() + done, bytes.size() - done);
                if (n <= 0) break;
                done += static_cast<size_t>(n);
            }
            close(m_fd);
        });
    }
    ~FifoSource() {
        m_thread.join();
        close(m_keep);
        unlink(m_path.c_str());
    }

private:
    std::string m_path;
    int m_keep = -1;
    int m_fd = -1;
    std::thread m_thread;
};

} // namespace gamefile_test
