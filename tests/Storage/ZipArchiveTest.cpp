/*
 * Exercises zip archives from both ends: building one in memory, and unpacking one from disk whose
 * entry names try to leave the target folder. Build turns name and data pairs into archive bytes.
 * Those bytes go either to zip_test::ListArchive, which reads them back for comparison, or into a
 * file in the save area that UnzipToDirectory then opens by a relative name. The unpack test
 * relies on the builder storing names unchanged, because it searches the console output for the
 * same spellings. The name and path checks are also called directly, without an archive.
 */
#include "Storage/ZipArchive.h"

#include "../Run/MiscTestSupport.h"
#include "ScratchGameAreas.h"
#include "ZipTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace {

// The entries only borrow pointers into the given strings, so the pairs must outlive the
// BuildZipArchive call; the caller's argument does.
std::vector<uint8_t> Build(const std::vector<std::pair<std::string, std::string>>& files) {
    std::vector<ZipBuildEntry> entries;
    // Bound by reference on purpose: with copies, the stored pointers would dangle after each
    // round.
    for (const auto& [name, data] : files)
        entries.push_back(
            {name.c_str(), reinterpret_cast<const uint8_t*>(data.data()), static_cast<int64_t>(data.size())});
    std::vector<uint8_t> bytes;
    // EXPECT rather than ASSERT, since a fatal assertion cannot return from a function with a
    // result.
    EXPECT_TRUE(BuildZipArchive(entries.data(), static_cast<int32_t>(entries.size()), &bytes));
    return bytes;
}

} // namespace

TEST(ZipEntryCheck, KeepsUnpackedFilesInsideTheFolder) {
    // inside: what the path check alone says of folder + "/" + name (an
    // absolute name is caught by the name check only).
    struct Case {
        const char* name;
        bool safe;
        bool inside;
    };
    // "a/../../x" goes into a, back to the folder and then one above it, so it is outside. "a/.."
    // ends on the folder itself and is refused too, while "..a/b.." has no component that is
    // exactly "..".
    const Case cases[] = {
        {"a.txt", true, true},        {"sub/b.txt", true, true},  {"sub\\b.txt", true, true},
        {"..a/b..", true, true},      {"../x.txt", false, false}, {"..\\x.txt", false, false},
        {"a/../../x", false, false},  {"a\\..\\x", false, false}, {"a/..\\x", false, false},
        {"a\\../x", false, false},    {"a/..", false, false},     {"..", false, false},
        {"/etc/passwd", false, true}, {"\\abs.txt", false, true}, {"C:\\x.txt", false, true},
        {"c:x.txt", false, true},     {"", false, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsZipEntryNameSafe(c.name), c.safe) << c.name;
        const std::string full = std::string("/save/out/") + c.name;
        EXPECT_EQ(IsPathInsideDirectory("/save/out", full.c_str()), c.inside) << c.name;
    }
    // The folder part is compared ignoring case and must end at a separator.
    EXPECT_TRUE(IsPathInsideDirectory("/Save/Out", "/save/out/a.txt"));
    // "/save/out" is a plain text prefix of this path; only the separator rule tells the two
    // folders apart.
    EXPECT_FALSE(IsPathInsideDirectory("/save/out", "/save/outside/a.txt"));
    // The folder does not count as inside itself.
    EXPECT_FALSE(IsPathInsideDirectory("/save/out", "/save/out"));
    EXPECT_FALSE(IsPathInsideDirectory("/save/out", "/save/o"));
}

TEST(ZipBuild, ArchiveListsInLibzipWithEveryEntry) {
    // 100000 equal bytes, so the size check at the end demands a whole archive, headers included,
    // of under 10000 bytes.
    const std::string big(100000, 'z');
    const std::vector<uint8_t> bytes = Build({{"a.txt", "alpha"}, {"dir/b.bin", big}, {"empty", ""}});
    const auto listed = zip_test::ListArchive(bytes);
    // Fatal, because the lines below index the list, and ListArchive returns an empty one when
    // libzip refuses the archive.
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0], (std::pair<std::string, std::string>{"a.txt", "alpha"}));
    EXPECT_EQ(listed[1], (std::pair<std::string, std::string>{"dir/b.bin", big}));
    EXPECT_EQ(listed[2], (std::pair<std::string, std::string>{"empty", ""}));
    // Compressed with the default method: the repeated bytes shrink.
    EXPECT_LT(bytes.size(), big.size() / 10);
}

TEST(ZipBuild, ANameAddedTwiceKeepsTheFirstAndNoEntriesGiveNoArchive) {
    const auto listed = zip_test::ListArchive(Build({{"a.txt", "first"}, {"a.txt", "second"}}));
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].second, "first");
    std::vector<uint8_t> empty;
    // No entries is a failure, not an empty archive, and the output stays empty.
    EXPECT_FALSE(BuildZipArchive(nullptr, 0, &empty));
    EXPECT_TRUE(empty.empty());
}

TEST(ZipUnpack, SuspiciousEntriesAreSkippedAndCounted) {
    ScratchGameAreas areas("unzip");
    // Two good files, three names that climb, and one folder entry. "a/..\\..\\y.txt" mixes
    // separators: a check that knew only one of them would miss that it ends one level above the
    // target.
    const std::vector<uint8_t> bytes = Build({{"a.txt", "alpha"},
                                              {"../x.txt", "escape"},
                                              {"sub/b.txt", "beta"},
                                              {"a/..\\..\\y.txt", "mixed"},
                                              {"dir/", ""},
                                              {"sub/..", "trailing"}});
    {
        // The inner block closes the stream, so all bytes are on disk before the archive is opened
        // for unpacking.
        std::ofstream out(areas.Save() / "arch.zip", std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    misc_test::ConsoleCapture console;
    // The result counts all six entries, the skipped ones and the folder entry included, not just
    // the files written.
    EXPECT_EQ(UnzipToDirectory("arch.zip", "out"), 6);
    // A file that does not exist reads as an empty string and so fails the comparisons below.
    auto read = [&](const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_EQ(read(areas.Save() / "out" / "a.txt"), "alpha");
    EXPECT_EQ(read(areas.Save() / "out" / "sub" / "b.txt"), "beta");
    // Where out/../x.txt and the mixed name would have landed.
    EXPECT_FALSE(std::filesystem::exists(areas.Save() / "x.txt"));
    EXPECT_FALSE(std::filesystem::exists(areas.Save() / "y.txt"));
    const std::string folder = (areas.Save() / "out").string();
    const std::string all = console.Joined();
    for (const char* name : {"../x.txt", "a/..\\..\\y.txt", "sub/.."})
        EXPECT_NE(all.find("UNZIP: Suspicious zip entry file will be ignored: " + folder + "/" + name + "\n"),
                  std::string::npos)
            << name << "\n"
            << all;
    // The folder entry is not reported as suspicious.
    EXPECT_EQ(all.find("dir/"), std::string::npos) << all;

    EXPECT_EQ(UnzipToDirectory("missing.zip", "out"), 0);
    EXPECT_NE(console.Joined().find("Unable to open missing.zip for decompression\n"), std::string::npos);
}
