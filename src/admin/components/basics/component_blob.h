#pragma once
// The class "Blob": a byte buffer for scripts, its bytes taken from the host's
// memory service. Other components reach a Blob's bytes through its record
// (admin/components/frame/blob_record.h), never through its properties alone.
class ScriptClass;

bool Blob_ConfigClass(ScriptClass* scriptClass);
