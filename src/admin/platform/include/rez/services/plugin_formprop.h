#pragma once
// Moves form fields between page markup and script properties. Virtual order is a
// binary contract.
#include "rez/services/rez_plugin.h"

class sstring;
class ScriptObject;

class PluginFormProp : public RezPlugin {
public:
    virtual void AssignFormProperties(ScriptObject* object, const sstring& markup) = 0;
    virtual void QueryFormProperties(ScriptObject* object, sstring& markup) = 0;
};
