#pragma once
// Loading and unloading shared objects (component plug-ins) and finding their
// functions. Objects are opened with every undefined symbol bound at once and
// without making their symbols global, so one plug-in never binds to another's.
#include "runtime/text/sstring.h"

// On failure the handle is left alone and error_text gets the loader's own text.
[[nodiscard]] bool DLL_LoadDLL(const sstring& path, void*& handle, sstring& error_text);
[[nodiscard]] bool DLL_LoadDLL(const sstring& path, void*& handle);
// The caller's handle keeps its value and must not be used again.
void DLL_UnloadDLL(void*& handle);
// The named symbol of a loaded object, null when it has none.
void* DLL_GetFunctionPtr(void* handle, const sstring& symbol);
// True when the name holds ".so" anywhere (case matters): "libx.so.1", "a.sox".
bool DLL_IsDLLName(const sstring& name);
