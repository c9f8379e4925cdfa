#pragma once
// The one place where rez opens component shared objects and ".radiz" packages.
// Each path is opened once and shared by reference count; a shared object's Init
// runs on its first load and its Shutdown when the last user lets go. Application
// thread only: no lock.
#include "runtime/text/sstring.h"

class RADIZ;

// First load of a path: reads its ".dps" file, opens it, runs Init. Later loads count.
[[nodiscard]] bool RezLoader_LoadDll(const sstring& path, void*& handle);
// Releases one use; the last release calls Shutdown. False for an unknown handle.
bool RezLoader_ShutdownDll(void* handle);
// Closes the object once no use remains. False for an unknown handle.
bool RezLoader_UnloadDll(void* handle);
[[nodiscard]] bool RezLoader_LoadRadiz(const sstring& path, RADIZ*& package);
// The release that brings the count below 1 deletes the reader.
bool RezLoader_UnloadRadiz(RADIZ* package);
// Adds the first line of the ".dps" file beside the object to LD_LIBRARY_PATH.
bool ProcessDllPathsFile(sstring path);

// How many shared objects and packages the loader holds (tests and the shell).
int RezLoader_DllRecordCount();
int RezLoader_RadizRecordCount();
