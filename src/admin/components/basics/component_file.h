#pragma once
// The class "File": one open file per object, real through the host's file service
// or virtual (read only) from the application's "vfs://" files; data travels in
// Blobs.
class ScriptClass;

bool File_ConfigClass(ScriptClass* scriptClass);
