#pragma once
// The class "OSWindows": shell execution, log-off, reboot, shut-down and disk
// queries of another operating system. On this platform each gives its fixed
// failure value and touches nothing: no call of the system is made.
class ScriptClass;

bool OSWin_ConfigClass(ScriptClass* scriptClass);
