#pragma once
// The class "Localize": three static methods that read the system locale and read
// or change the default locale of the whole host (the plug-in's locale calls bind
// to the host's runtime library, so a change is seen by every component).
class ScriptClass;

bool Localize_ConfigClass(ScriptClass* scriptClass);
