#pragma once
// Whole-file loading from local and virtual files, for plug-ins. An object that
// keeps this service for its lifetime calls AddRef when it takes it and ReleaseRef
// when it lets go. Virtual order is a binary contract.
#include "rez/services/rez_plugin.h"

class sstring;
class ScriptObject;

class PluginLoadFile : public RezPlugin {
public:
    virtual bool GetCurrentDirectory(ScriptObject* object, sstring& directory) = 0;
    virtual void SetCurrentDirectory(ScriptObject* object, const sstring& directory) = 0;
    virtual void CopyCurrentDirectory(ScriptObject* target, ScriptObject* source) = 0;
    virtual bool Canonicalize(ScriptObject* object, sstring& path) = 0;
    virtual bool LoadFile(ScriptObject* object, const sstring& path, unsigned char** data, unsigned int* length) = 0;
    virtual void AddRef() = 0;
    virtual void ReleaseRef() = 0;
};
