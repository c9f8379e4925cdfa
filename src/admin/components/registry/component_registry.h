#pragma once
// The class "Registry": keys and values of a hierarchical registry reached through
// the host's registry service. On this platform the service opens no key, so every
// object stays empty: opening and creating fail, reads give null or nothing.
class ScriptClass;

bool Registry_ConfigClass(ScriptClass* scriptClass);
