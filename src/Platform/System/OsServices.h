// What the runtime asks of the operating system beyond the window: its
// version, the user's language and region, the screen density, whether a
// network is connected, and handing a web address to the user's browser.
//
// Linux: the version is uname's release, the locale comes from the
// LC_ALL / LC_MESSAGES / LANG variables, the density from SDL when its video
// is up (96 otherwise), the network state from the interface list, and
// addresses are opened by running "xdg-open" with the address as its one
// argument (never through a shell). Tests replace the opener. Main thread
// only; nothing here raises a script error.
#pragma once

#include <string>

// The system version as major * 65536 + minor; -1 when it cannot be read.
double GetOSVersion();
// The version of a release text such as "6.1.0-18-amd64"; -1 when it does
// not start with "major.minor".
double OSVersionOfRelease(const char* release);

// The user locale's language (ISO 639, lower case, such as "en") and region
// (ISO 3166, upper case, such as "GB"; "" when the locale names none). Each
// text stays valid until the next call of the same routine.
const char* GetOSLanguage();
const char* GetOSRegion();
// Splits a locale name such as "en_GB.UTF-8@euro" into its language and
// region; "C", "POSIX" and an empty name are English without a region.
void SplitLocaleName(const char* name, std::string* language, std::string* region);

// Dots per inch of the first screen; 96 without a screen.
float GetDisplayDpiX();
float GetDisplayDpiY();

// True when an interface other than loopback is up, running and has an
// address.
bool OsIsNetworkConnected();

// Hands the address to the browser after turning backslashes into slashes
// and collapsing runs of slashes (two kept right after a colon, one
// elsewhere). 0 when the browser was started, 1 when that failed.
double OpenURL(const char* url);
// Hands the file address of an absolute path to the browser, its slashes
// as they are (a collapse would turn the path's root into a host name).
double OpenFileURL(const char* path);
// "file://" and the path with every byte but letters, digits, "-._~" and
// "/" percent-encoded, so that a "#", "?" or "%" in a file name stays part
// of the path.
std::string FileUrlOfPath(const char* path);
// The address as OpenURL hands it on.
std::string NormaliseUrlSlashes(const char* url);

// Starts the browser on the (normalised) address. The default runs
// xdg-open; tests install their own.
class IUrlOpener {
public:
    // True when the browser started.
    virtual bool Open(const char* url) = 0;

protected:
    ~IUrlOpener() = default;
};
// Installs the opener (not owned; it must outlive its use; null: the
// default); returns the one set before.
IUrlOpener* SetUrlOpener(IUrlOpener* opener);
