// Loading extension libraries from the game's folder: the fallback names,
// the explanation of a library that does not load (asked once per path),
// and binding an export twice.
#include "../Core/RuntimeTestSupport.h"
#include "Extensions/Extensions.h"
#include "Storage/GameBundle.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

// The main console's text for a scope.
class CaptureOutput : public runtime_test::CaptureConsole {
public:
    CaptureOutput() : CaptureConsole(OutputConsole) {}
};

class LibraryLoadTest : public testing::Test {
protected:
    void SetUp() override {
        runtime_test::BeginRuntimeTest();
        m_folder = std::filesystem::temp_directory_path() / ("extension-load-" + std::to_string(getpid()));
        std::filesystem::create_directories(m_folder);
        SetGameBundleDirectory(m_folder.c_str());
    }
    void TearDown() override {
        Extension_ResetState();
        std::filesystem::remove_all(m_folder);
        runtime_test::EndRuntimeTest();
    }
    void Write(const char* name, const std::string& bytes) {
        std::ofstream(m_folder / name, std::ios::binary) << bytes;
    }
    // The report of loading the name, "" when it loads.
    std::string LoadReport(const char* name) {
        CaptureOutput output;
        std::string path;
        void* handle = Extension_LoadLibrary(name, &path);
        EXPECT_EQ(path, (m_folder / name).string());
        EXPECT_EQ(handle == nullptr, !output.text.empty()) << output.text;
        return output.text;
    }
    std::filesystem::path m_folder;
};

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST_F(LibraryLoadTest, AFailedPathIsInspectedOnceUntilAnotherFails) {
    EXPECT_TRUE(EndsWith(LoadReport("x.dll"), ". File doesn't exist.\n"));
    // The same path again reuses the first explanation, though the file is
    // there now.
    Write("x.dll", "");
    EXPECT_TRUE(EndsWith(LoadReport("x.dll"), ". File doesn't exist.\n"));
    Write("y.dll", std::string(64, 'a'));
    EXPECT_TRUE(EndsWith(LoadReport("y.dll"), ". The file is too small to be a valid library.\n"));
    EXPECT_TRUE(EndsWith(LoadReport("x.dll"), ". The file is empty.\n"));
}

TEST_F(LibraryLoadTest, ANameThatDoesNotLoadTriesTheFallbackNamesInTheFolder) {
    std::filesystem::copy_file(std::string(MISC_TEST_BUNDLE) + "/" + MISC_TEST_LIBRARY,
                               m_folder / "libfoo_x64.so");
    // The report and the path name foo.dll itself; the library is found as
    // libfoo_x64.so.
    EXPECT_EQ(LoadReport("foo.dll"), "");
    // A name without a '.' has no fallbacks.
    EXPECT_TRUE(EndsWith(LoadReport("foo"), ". File doesn't exist.\n"));
}

TEST_F(LibraryLoadTest, BindingAgainKeepsTheIndexAndTakesTheNewDescription) {
    std::filesystem::copy_file(std::string(MISC_TEST_BUNDLE) + "/" + MISC_TEST_LIBRARY, m_folder / "misc.so");
    std::string path;
    void* handle = Extension_LoadLibrary("misc.so", &path);
    ASSERT_NE(handle, nullptr);
    const int32_t numbers[3] = {0, 0, 0};
    const int32_t first = Extension_BindFunction(handle, path.c_str(), "misc_add3", 3, numbers, false);
    ASSERT_GE(first, 0);
    EXPECT_EQ(Extension_BindFunction(handle, path.c_str(), "misc_add3", 3, numbers, false), first);
    RValue args[3] = {};
    for (int i = 0; i < 3; ++i) {
        args[i].val = 1;
        args[i].kind = VALUE_REAL;
    }
    RValueHolder result;
    Extension_CallDllFunction(nullptr, nullptr, first, 3, args, result);
    EXPECT_EQ(result.val, 3.0);
    const int32_t numbers2[2] = {0, 0};
    EXPECT_EQ(Extension_BindFunction(handle, path.c_str(), "misc_add3", 2, numbers2, false), first);
    // Declared with 2 arguments now: a call with 3 gives the number 0.
    Extension_CallDllFunction(nullptr, nullptr, first, 3, args, result);
    EXPECT_EQ(result.kind & KIND_MASK, static_cast<uint32_t>(VALUE_REAL));
    EXPECT_EQ(result.val, 0.0);
    // More than 4 arguments with a text fails, export or not.
    const int32_t withText[5] = {0, 1, 0, 0, 0};
    CaptureOutput output;
    EXPECT_EQ(Extension_BindFunction(handle, path.c_str(), "misc_weighted16", 5, withText, false), -1);
}

} // namespace
