#pragma once
// The class "Text": two static methods of text substitution, replaceString and
// replaceParameters ("%1", "%2", ... markers). No state.
class ScriptClass;

bool Text_ConfigClass(ScriptClass* scriptClass);
