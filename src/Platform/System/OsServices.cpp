/*
 * Answers questions about the system by asking it afresh at each call, and turns failures into
 * fixed fallback values instead of errors. Both URL routines first build a clean address, then
 * pass it through OpenAddress to the installed opener. The locale getters share two static
 * strings, which ReadLocale refills from the environment.
 */
#include "Platform/System/OsServices.h"

#include "Platform/Console.h"

#include "Libraries/Sdl/SdlApi.h"
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <spawn.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace {

constexpr float kDefaultDpi = 96.0f;

// Runs "xdg-open <url>" with the address as one argument, no shell. The child
// is waited for on a thread of its own so that it leaves no zombie and the
// frame does not wait for the browser.
class XdgOpener final : public IUrlOpener {
public:
    bool Open(const char* url) override {
        char program[] = "xdg-open";
        char* argv[] = {program, const_cast<char*>(url), nullptr};
        pid_t pid = 0;
        // posix_spawnp returns an error number instead of setting errno. True means that the child
        // was started; its exit status is collected below but not looked at.
        if (posix_spawnp(&pid, program, nullptr, nullptr, argv, environ) != 0) return false;
        // The pid is captured by value because the detached thread outlives this call. The wait is
        // repeated when a signal interrupts it.
        std::thread([pid] {
            int status = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
        return true;
    }
};

// Constant-initialised, so the pointer below is usable even from initialisers that run before
// main.
constinit XdgOpener g_xdgOpener;
IUrlOpener* g_opener = &g_xdgOpener;

std::string& LanguageText() {
    static std::string text;
    return text;
}
std::string& RegionText() {
    static std::string text;
    return text;
}

// The locale name that applies to messages, as the C library picks it.
const char* UserLocaleName() {
    // The first variable that is set and not empty wins: with LC_ALL="" and LANG="de_DE.UTF-8" the
    // result is the value of LANG, provided LC_MESSAGES is unset or empty too.
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && value[0] != 0) return value;
    }
    return "";
}

void ReadLocale() {
    SplitLocaleName(UserLocaleName(), &LanguageText(), &RegionText());
}

// The first screen's density (horizontal or vertical) while SDL's video runs.
float DisplayDpi(bool horizontal) {
    if (SdlWasInit(SDL_INIT_VIDEO) == 0) return kDefaultDpi;
    float diagonal = 0, x = 0, y = 0;
    if (Sdl().SDL_GetDisplayDPI(0, &diagonal, &x, &y) != 0) return kDefaultDpi;
    const float dpi = horizontal ? x : y;
    // SDL can succeed and still report no usable density, so zero and negative values also give
    // the default.
    return dpi > 0 ? dpi : kDefaultDpi;
}

} // namespace

double OSVersionOfRelease(const char* release) {
    if (release == nullptr) return -1;
    char* end = nullptr;
    const long major = std::strtol(release, &end, 10);
    // Text without digits leaves end at release. The upper limits also reject the clamped value
    // strtol gives on overflow, and the limit on minor keeps it from carrying into major.
    if (end == release || *end != '.' || major < 0 || major > 0x7FFF) return -1;
    const char* minorText = end + 1;
    const long minor = std::strtol(minorText, &end, 10);
    if (end == minorText || minor < 0 || minor > 0xFFFF) return -1;
    // "6.1.0-18-amd64" gives 6 * 65536 + 1 = 393217; what follows the minor number is ignored.
    return static_cast<double>(major) * 65536.0 + static_cast<double>(minor);
}

double GetOSVersion() {
    utsname names{};
    if (uname(&names) != 0) return -1;
    return OSVersionOfRelease(names.release);
}

void SplitLocaleName(const char* name, std::string* language, std::string* region) {
    // Both results are cleared before name is copied, so name must not point into either string.
    language->clear();
    region->clear();
    const std::string text = name != nullptr ? name : "";
    // The encoding and modifier go first: "en_GB.UTF-8@euro" becomes "en_GB", and "C.UTF-8"
    // becomes "C" and so counts as English. Without either mark stop is npos and the whole text is
    // kept.
    const size_t stop = text.find_first_of(".@");
    const std::string base = text.substr(0, stop);
    if (base.empty() || base == "C" || base == "POSIX") {
        *language = "en";
        return;
    }
    const size_t underscore = base.find('_');
    *language = base.substr(0, underscore);
    if (underscore != std::string::npos) *region = base.substr(underscore + 1);
    // The language fits in two or three letters, the region in two; a longer
    // name is cut as the 16-byte texts of the interface allow.
    if (language->size() > 15) language->resize(15);
    if (region->size() > 15) region->resize(15);
}

const char* GetOSLanguage() {
    ReadLocale();
    return LanguageText().c_str();
}

const char* GetOSRegion() {
    ReadLocale();
    return RegionText().c_str();
}

float GetDisplayDpiX() {
    return DisplayDpi(true);
}

float GetDisplayDpiY() {
    return DisplayDpi(false);
}

bool OsIsNetworkConnected() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    bool connected = false;
    for (const ifaddrs* entry = list; entry != nullptr && !connected; entry = entry->ifa_next) {
        // An interface entry may carry no address, so this test must precede the read of
        // sa_family.
        if (entry->ifa_addr == nullptr) continue;
        const int family = entry->ifa_addr->sa_family;
        const unsigned flags = entry->ifa_flags;
        connected = (family == AF_INET || family == AF_INET6) && (flags & IFF_UP) != 0 &&
                    (flags & IFF_RUNNING) != 0 && (flags & IFF_LOOPBACK) == 0;
    }
    freeifaddrs(list);
    return connected;
}

std::string NormaliseUrlSlashes(const char* url) {
    std::string text = url != nullptr ? url : "";
    for (char& c : text)
        if (c == '\\') c = '/';
    size_t at = text.find("//");
    while (at != std::string::npos) {
        if (at == 0 || text[at - 1] != ':') {
            text.erase(at, 1);
            at = text.find("//", at);
        } else {
            at = text.find("//", at + 1);
        }
    }
    return text;
}

namespace {

double OpenAddress(const std::string& address) {
    if (g_opener->Open(address.c_str())) return 0;
    DebugConsole->Output("OpenURL: could not start xdg-open.\n");
    return 1;
}

} // namespace

double OpenURL(const char* url) {
    return OpenAddress(NormaliseUrlSlashes(url));
}

std::string FileUrlOfPath(const char* path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (const char* c = path != nullptr ? path : ""; *c != 0; ++c) {
        // The unsigned type keeps bytes above 127 from turning negative, which isalnum and the
        // kHex index could not take. A space, 0x20, becomes "%20".
        const auto byte = static_cast<unsigned char>(*c);
        if (std::isalnum(byte) != 0 || std::strchr("-._~/", byte) != nullptr) {
            url += static_cast<char>(byte);
        } else {
            url += '%';
            url += kHex[byte >> 4];
            url += kHex[byte & 15];
        }
    }
    return url;
}

double OpenFileURL(const char* path) {
    return OpenAddress(FileUrlOfPath(path));
}

IUrlOpener* SetUrlOpener(IUrlOpener* opener) {
    // The previous opener is returned so that a caller can put it back later; g_opener itself is
    // never null.
    IUrlOpener* const before = g_opener;
    g_opener = opener != nullptr ? opener : &g_xdgOpener;
    return before;
}
