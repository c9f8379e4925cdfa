#pragma once
// The script class "Workspace" of the object "CurrentWorkspace": its 22 methods
// and 9 read-only properties. The object keeps its RezWorkspace in a reserved slot;
// methods called on any other object are refused with a script error.

#include <jsapi.h>

inline constexpr uint32_t WORKSPACE_OWNER_SLOT = 0;
// This host is built for Linux: 1 Windows, 2 Linux, 3 Solaris, 4 Hemlar, 5 HP-UX.
inline constexpr int nOSType = 2;

const JSClass* GetWorkspaceClass();
const JSFunctionSpec* GetWorkspaceMethods();
const JSPropertySpec* GetWorkspaceProps();
