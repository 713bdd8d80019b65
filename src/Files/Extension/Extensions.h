// Extension packages, legacy library calls, the live-wallpaper switch, and
// the window and clipboard built-ins that the misc registration table enters.
//
// This is the extension area's interface; the extension loader fills the
// package table. Until it exists:
// - the package table holds what set-up code (and tests) add with
//   Extension_AddPackage and Extension_AddOption;
// - library calls are real: libraries are opened with dlopen, but only from
//   inside the game bundle (the game file's folder): a library name must be
//   a relative path without ".." components ('\' reads as '/');
// - the window and clipboard built-ins ask the platform's window services
//   (Platform/WindowServices.h).
// Main thread only.
#pragma once

#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"
#include "Files/Code/VVObject.h"

#include "Files/IO/GameBundle.h"

#include <cstdint>
#include <string>

// Set when the runner runs as a live wallpaper: the external_* built-ins
// refuse to run.
extern bool WallpaperMode;

// ---------------------------------------------------------------------------
// The game bundle.

// The path of a library name inside the bundle, or false (path untouched)
// when the name is empty, absolute, has a ".." component, or no bundle is set,
// or when the file is there but its real path leads out of the bundle or it
// is no regular file. An existing file gives its real path.
bool ResolveBundleLibraryPath(const char* name, std::string* path);

// ---------------------------------------------------------------------------
// Extension packages.

// Adds a package (a package of the same name is replaced); returns its index.
int32_t Extension_AddPackage(const char* name, const char* version);
// Adds (or replaces) a typed option of a package: a real, a bool or a text.
void Extension_AddOptionReal(int32_t package, const char* name, double value);
void Extension_AddOptionBool(int32_t package, const char* name, bool value);
void Extension_AddOptionText(int32_t package, const char* name, const char* value);
// Forgets every package.
void Extension_ClearPackages();

// The index of the package with that name, -1 when none.
int32_t Extension_FindPackage(const char* name);
// out (released first): the version text; undefined for a bad index.
void Extension_GetVersion(int32_t package, RValue* out);
// out: a new struct of option name -> typed value (empty for a bad index).
void Extension_GetOptions(int32_t package, RValue* out);
// out: the number of options (0 for a bad index).
void Extension_GetOptionCount(int32_t package, RValue* out);
// out: a new array of the option names, in the order they were added.
void Extension_GetOptionNames(int32_t package, RValue* out);
// out: the option's typed value; undefined when there is no such option.
void Extension_GetOptionValue(int32_t package, const char* option, RValue* out);

// ---------------------------------------------------------------------------
// Legacy library functions.

inline constexpr int32_t kDllMaxArguments = 16;
inline constexpr int32_t kDllMaxStringArguments = 4;

// Binds a function of a library in the bundle (the library is opened on
// first use and kept open): argumentKinds[i] is 1 for a text argument, 0 for
// a real. At most kDllMaxArguments arguments, and text arguments only when
// there are at most kDllMaxStringArguments. The id of the bound function, -1
// when the library cannot be opened, the name is refused, the function is
// missing or the arguments break those limits.
int32_t Extension_DefineDllFunction(const char* library, const char* function, int32_t callType,
                                    int32_t argumentCount, const uint8_t* argumentKinds, bool stringResult);
// Calls a bound function with the arguments converted to its declared kinds
// (missing arguments count as 0 or the empty text) and stores its result: a
// real, or a string (the empty text for a null result). An id that names no
// bound function, or one whose library was freed, gives the real -1 without
// a call.
void Extension_CallDllFunction(CInstance* self, CInstance* other, int32_t id, int32_t argc, RValue* args,
                               RValue& result);
// Closes the library of that name and unbinds its functions.
void Extension_FreeDll(const char* library);
// Closes every library and forgets every binding.
void Extension_FreeAllDlls();

// The extensions' part of the run state (Run/RunState.h): no packages, no
// libraries or bindings, no bundle. The clipboard belongs to the process
// and is kept.
void Extension_ResetState();

// ---------------------------------------------------------------------------
// Window and clipboard built-ins.

void F_WindowHandle(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_WindowDevice(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ClipboardHasText(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ClipboardSetText(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ClipboardGetText(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

// ---------------------------------------------------------------------------
// Registration rows, each span in its registration order; InitQXLFunctions
// places the spans among the other areas' rows.

// window_handle, window_device (2 rows).
extern const BuiltinRows kWindowBuiltins;
// clipboard_has_text .. clipboard_get_text (3 rows).
extern const BuiltinRows kClipboardBuiltins;
