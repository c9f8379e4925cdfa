#pragma once
// The class "Math": 21 functions of the C mathematics library and its random-number
// generator, each both a static method and a method of any Math object. No state.
class ScriptClass;

bool Math_ConfigClass(ScriptClass* scriptClass);
