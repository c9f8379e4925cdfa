#pragma once
// The class "Format": numbers as text with a field width, a precision and the
// printf sign and fill flags, formatted by the host's console service.
class ScriptClass;

bool Format_ConfigClass(ScriptClass* scriptClass);
