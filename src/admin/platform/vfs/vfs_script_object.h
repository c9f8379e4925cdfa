#pragma once
// The script class "VFS" and the method tables of its two kinds of object. A VFS
// object keeps its RezVFS in a reserved slot (objects move, so no table is keyed
// by their address); a method called on any other object is refused.

#include <jsapi.h>

class RezVFS;

inline constexpr uint32_t VFS_OWNER_SLOT = 0;

const JSClass* GetVfsClass();
// entryExists, entryIsDir, entryIsFile, getDirEntries, getNumEntries, getCompInfo
const JSFunctionSpec* GetGlobalVfsMethods();
// entryExists, entryIsDir, entryIsFile, getDirEntries, getNumEntries, convertToGlobalPath
const JSFunctionSpec* GetLocalVfsMethods();
