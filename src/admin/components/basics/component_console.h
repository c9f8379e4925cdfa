#pragma once
// The class "Console": printing to standard output and reading from standard input
// through the host's console service. No constructor, no private record: every
// method works the same on the class object and on an instance.
class ScriptClass;

bool Console_ConfigClass(ScriptClass* scriptClass);
