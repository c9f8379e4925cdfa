#pragma once
// The class "Time": one point in time shown as a time of day in local time or UTC,
// whose hour, minutes and seconds scripts read and change, and sleep.
class ScriptClass;

bool Time_ConfigClass(ScriptClass* scriptClass);
