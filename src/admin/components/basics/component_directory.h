#pragma once
// The class "Directory": creating, testing and removing directories, one listing
// per object (real through the host's file service, or of the application's
// "vfs://" directories), and the process's current directory.
class ScriptClass;

bool Directory_ConfigClass(ScriptClass* scriptClass);
