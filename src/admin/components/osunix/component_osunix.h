#pragma once
// The class "OSUnix": read-only facts about the machine (kernel release, marker
// files, temporary directory, superuser) and free, total and file sizes. No state:
// everything works on the class object and on any object alike.
class ScriptClass;

bool OSUnix_ConfigClass(ScriptClass* scriptClass);
