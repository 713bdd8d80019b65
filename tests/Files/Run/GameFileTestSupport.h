// Helpers shared by the game file tests that go through the disk: files of
// their own per test, what /proc/self/maps says of an address, and FIFOs fed
// by a thread.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace gamefile_test {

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
