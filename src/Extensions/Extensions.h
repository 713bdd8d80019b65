// Extension packages, legacy library calls, and the window built-ins that
// the misc registration table enters.
//
// The package table is read from the game file's EXTN chunk (set-up code
// and tests may also add packages with Extension_AddPackage). Libraries are
// opened with dlopen, but only from inside the game bundle (the game file's
// folder): a library name must be a relative path without ".." components
// ('\' reads as '/'). For "x.dll" the names tried are the name itself, then
// x.so, libx.so, x_x64.so, libx_x64.so and x_arm64.so.
// - the window built-ins ask the platform's window services
//   (Platform/WindowServices.h).
// Main thread only.
#pragma once

#include "Core/Function.h"
#include "Core/RValue.h"
#include "Core/VVObject.h"
#include "Platform/RunStateRow.h"

#include "GameData/GameFileChunk.h"
#include "Storage/GameBundle.h"

#include <cstdint>
#include <string>

// Set by the command-line option -ext: plain library exports are not called
// (their calls give the number 0); functions of script values still are.
// The command line owns it: the run-state reset keeps it.
extern bool g_ExtensionNativeCallsStopped;

struct VVRunnerInterface;

// ---------------------------------------------------------------------------
// The game bundle.

// The path of a library name inside the bundle, or false (path untouched)
// when the name is empty, absolute, has a ".." component, or no bundle is set,
// or when the file is there but its real path leads out of the bundle or it
// is no regular file. An existing file gives its real path.
bool ResolveBundleLibraryPath(const char* name, std::string* path);

// ---------------------------------------------------------------------------
// Extension packages.

// The EXTN chunk's reader row (pre-pass): reads the packages, then loads
// their libraries.
extern const ChunkRow kExtensionsChunk;

// Reads the packages of an EXTN chunk body; record offsets are file offsets
// into block. False (no packages kept) when a record lies outside the file
// or a required record offset is 0.
bool Extension_Load(GameDataCursor block, GameDataCursor body);
// Sizes the per-id tables, loads each package's libraries (not those of
// script files, nor the maker's own "VurnGames" packages), binds their
// functions and hands each library the runner interface table through its
// initialiser (VVExtensionInitialise, C++ or extern "C").
void Extension_LoadLibraries();
// Runs every file's initialisation (finalisation) routine: a script
// "qxl_Script_<name>", else the package's function of that name. False,
// with a runtime error raised, at the first that is missing or fails.
bool Extension_Initialize();
bool Extension_Finalize();
// The id of the first extension function of that name, -1 when none.
int32_t Extension_FindFunctionId(const char* name);
// Calls extension function id (the script-level id less 500000): false,
// result untouched, when the id has no library binding.
bool Extension_CallFunction(CInstance* self, CInstance* other, int32_t id, int32_t argc, RValue* args,
                            RValue& result);
// The extension table as the script core finds and calls its functions
// (Core/Function.h): Extension_FindFunctionId and Extension_CallFunction.
IExtensionFunctions& GetExtensionTableFunctions();

// Adds a package (a package of the same name is replaced); returns its index.
int32_t Extension_AddPackage(const char* name, const char* version);
// Appends an option: its value as base64 text and its kind (0 boolean,
// 1 number, 2 text; any other kind has no value).
void Extension_AddOption(int32_t package, const char* name, const char* base64Value, int32_t kind);
// Forgets every package and the per-id tables.
void Extension_ClearPackages();

// The index of the package with that name, -1 when none.
int32_t Extension_FindPackage(const char* name);
// Each query gives undefined for an index that names no package.
// out (released first): the version text.
void Extension_GetVersion(int32_t package, RValue* out);
// out: a new struct of option name -> decoded value.
void Extension_GetOptions(int32_t package, RValue* out);
// out: the number of option slots.
void Extension_GetOptionCount(int32_t package, RValue* out);
// out: a new array of the option names, in option order.
void Extension_GetOptionNames(int32_t package, RValue* out);
// out: the option's value decoded from base64 by its kind: a bool (true only
// for exactly "True"), a number (read in single precision) or a text;
// undefined for no such option or another kind.
void Extension_GetOptionValue(int32_t package, const char* option, RValue* out);

// The same queries by package name, for libraries (the runner interface)
// and the built-ins. Texts stay valid until the extensions' reset.
void ExtensionOptionValueByName(RValue* out, const char* package, const char* option);
// Null when no such package.
const char* ExtensionVersionText(const char* package);
// The option's number (1 or 0 for a boolean); 0 when there is none or it is
// a text.
double ExtensionOptionReal(const char* package, const char* option);
// The option's value as text; null when there is none.
const char* ExtensionOptionText(const char* package, const char* option);

// The package list record handed to libraries: {u64 0, u64 slot count,
// pointer to the array of package pointers (null for an empty slot)}.
const void* Extension_PackageListRecord();
// Whether the game header's information flags have bit 0x10000 set.
bool Extension_HeaderFlag();
// Fills the 100 entries of the runner interface table (RunnerInterface.h).
void FillRunnerInterface(VVRunnerInterface* table);

// ---------------------------------------------------------------------------
// Legacy library functions.

inline constexpr int32_t kDllMaxArguments = 16;
inline constexpr int32_t kDllMaxStringArguments = 4;

// Opens a library of the bundle (or reuses it), trying the name table
// above; path receives the resolved path of the name itself. Null, with the
// failure and its diagnosis on the console, when none opens.
void* Extension_LoadLibrary(const char* library, std::string* path);
// Binds an export of an open library: its plain name (numbers and texts),
// else the mangled name of a function taking script values
// (_Z<len><name>R6RValueP9CInstanceS2_iPS_). argumentKinds[i] is 1 for a
// text argument, 0 for a number. Plain exports take at most
// kDllMaxArguments arguments, and texts only when there are at most
// kDllMaxStringArguments. A function bound again (same path and name) keeps
// its index. The index, -1 (reported) when the export is missing or the
// limits are broken, or when handle is null.
int32_t Extension_BindFunction(void* handle, const char* libraryPath, const char* function,
                               int32_t argumentCount, const int32_t* argumentKinds, bool stringResult);
// Loads the library as Extension_LoadLibrary (it then stays open for the
// process) and calls its export of that name with the argument text: a
// plain export as void (const char*), a function of script values with the
// text as its one argument. 0, or -1 when the library does not load or the
// export is missing (reported).
int32_t Extension_CallLibraryEntry(const char* library, const char* exportName, const char* argument);
// The options file's pre-graphics hook: files is a '|'-separated list of
// library names; the first that is a file of the bundle gets
// Extension_CallLibraryEntry. When none is, the debug console says so.
void Extension_RunPreGraphicsHook(const char* files, const char* exportName, const char* argument);
// Why a library file that failed to open cannot be loaded (ELF checks):
// empty when nothing is found wrong.
std::string Extension_InspectLibraryFile(const char* path);
// The name of an ELF machine code.
const char* MachineTypeName(uint16_t machine);

// Loads the library and binds the function (external_define): argumentKinds
// as for Extension_BindFunction. The index or -1.
int32_t Extension_DefineDllFunction(const char* library, const char* function, int32_t callType,
                                    int32_t argumentCount, const uint8_t* argumentKinds, bool stringResult);
// Calls a bound function. A plain export gets the arguments converted to
// its declared kinds (a number parameter reads numeric values only, else 0;
// a text parameter a string's text or a pointer, else null) and gives a
// number or a string (empty for a null text). The result is the number 0
// without a call for a bad index, a freed library or, for a plain export, a
// different argument count.
void Extension_CallDllFunction(CInstance* self, CInstance* other, int32_t id, int32_t argc, RValue* args,
                               RValue& result);
// Closes the library of that name and unbinds its functions.
void Extension_FreeDll(const char* library);
// Closes every library and forgets every binding.
void Extension_FreeAllDlls();

// The extensions' part of the run state (Run/RunState.h): no packages, no
// libraries or bindings, no bundle.
void Extension_ResetState();
extern const RunStateRow kExtensionsRunState;

// ---------------------------------------------------------------------------
// Window built-ins.

void F_WindowHandle(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_WindowDevice(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

// ---------------------------------------------------------------------------
// Registration rows, each span in its registration order; InitQXLFunctions
// places the spans among the other areas' rows.

// window_handle, window_device (2 rows).
extern const BuiltinRows kWindowBuiltins;
