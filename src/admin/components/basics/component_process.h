#pragma once
// The class "Process": one child program at a time per object, started, watched,
// waited for, killed or let go through the host's process service.
class ScriptClass;

bool Process_ConfigClass(ScriptClass* scriptClass);
