// The operating-system layer's own rules: the version of a release text, the
// language and region of a locale name, the slashes of an address, and that
// an address reaches the opener as one text (spaces and quotes included),
// with a failed start answered 1.
#include "Platform/System/OsServices.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The number before the first dot counts 65536 each and the number after it is added:
// "6.1.0-18-amd64" gives 6 * 65536 + 1 = 393217, and the rest of the text is ignored. A text that
// lacks either number, such as "6" or "x.1", gives -1.
TEST(OsServicesTest, TheVersionIsMajorTimes65536PlusMinor) {
    const struct {
        const char* release;
        double version;
    } cases[] = {
        {"6.1.0-18-amd64", 6 * 65536.0 + 1},
        {"10.0", 655360},
        {"5.15", 5 * 65536.0 + 15},
        {"6", -1},
        {"", -1},
        {"x.1", -1},
        {"6.x", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OSVersionOfRelease(c.release), c.version) << c.release;
    EXPECT_EQ(OSVersionOfRelease(nullptr), -1);
    // The running system's own release has to parse, since the -1 of an unreadable text would fail
    // here.
    EXPECT_GT(GetOSVersion(), 0);
}

// The language ends at the underscore and the region at the dot or the at sign. "C", "POSIX" and
// an empty name carry no language and fall back to "en" without a region.
TEST(OsServicesTest, ALocaleNameGivesItsLanguageAndRegion) {
    const struct {
        const char* name;
        const char* language;
        const char* region;
    } cases[] = {
        {"en_GB.UTF-8", "en", "GB"},
        {"de_DE@euro", "de", "DE"},
        {"fr", "fr", ""},
        {"C", "en", ""},
        {"POSIX", "en", ""},
        {"C.UTF-8", "en", ""},
        {"", "en", ""},
        {"ast_ES.UTF-8", "ast", "ES"},
    };
    for (const auto& c : cases) {
        std::string language, region;
        SplitLocaleName(c.name, &language, &region);
        EXPECT_EQ(language, c.language) << c.name;
        EXPECT_EQ(region, c.region) << c.name;
    }
}

TEST(OsServicesTest, BackslashesBecomeSlashesAndRunsCollapse) {
    const struct {
        const char* url;
        const char* opened;
    } cases[] = {
        {"http:\\a\\\\b//c", "http:/a/b/c"},
        {"http:\\\\a\\\\\\\\b//c", "http://a/b/c"},
        {"https://example.org///x////y", "https://example.org/x/y"},
        {"//a", "/a"},
        {"mailto:someone@example.org", "mailto:someone@example.org"},
        {"a:///b", "a://b"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NormaliseUrlSlashes(c.url), c.opened) << c.url;
}

std::vector<std::string> g_opened;
bool g_starts = true;

// Records each address; reports a started browser while g_starts is true.
class RecordingOpener final : public IUrlOpener {
public:
    bool Open(const char* url) override {
        g_opened.emplace_back(url);
        return g_starts;
    }
};
RecordingOpener g_recordingOpener;

TEST(OsServicesTest, TheOpenerGetsTheWholeAddressAndAFailedStartAnswers1) {
    g_opened.clear();
    g_starts = true;
    SetUrlOpener(&g_recordingOpener);
    EXPECT_EQ(OpenURL("http://a b/\"q\"; rm -rf x"), 0);
    EXPECT_EQ(OpenFileURL("/games/my game/read me.txt"), 0);
    g_starts = false;
    EXPECT_EQ(OpenURL("https:\\\\x"), 1);
    // Taken out before the ASSERT below, which leaves the test at once when it fails.
    SetUrlOpener(nullptr);
    ASSERT_EQ(g_opened.size(), 3u);
    EXPECT_EQ(g_opened[0], "http://a b/\"q\"; rm -rf x");
    EXPECT_EQ(g_opened[1], "file:///games/my%20game/read%20me.txt");
    EXPECT_EQ(g_opened[2], "https://x");
}

// A bare "#" or "?" would end the path and start a fragment or a query, so they become %23 and
// %3F. Bytes above ASCII are escaped one by one, and slashes stay as they are, doubled ones too.
TEST(OsServicesTest, AFileAddressKeepsEveryCharacterOfThePathInThePath) {
    const struct {
        const char* path;
        const char* url;
    } cases[] = {
        {"/games/readme.txt", "file:///games/readme.txt"},
        {"/a//b/", "file:///a//b/"},
        {"/my \"notes\" #1?.txt", "file:///my%20%22notes%22%20%231%3F.txt"},
        {"/100%/caf\xc3\xa9~_-.", "file:///100%25/caf%C3%A9~_-."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FileUrlOfPath(c.path), c.url) << c.path;
}

TEST(OsServicesTest, WithoutAScreenTheDensityIs96) {
    EXPECT_EQ(GetDisplayDpiX(), 96.0f);
    EXPECT_EQ(GetDisplayDpiY(), 96.0f);
}

} // namespace
