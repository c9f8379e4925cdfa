#pragma once
// The class "Messages": a message catalogue made from catalogue text or a file
// (loaded through the host's file loading service), asked for texts by id.
class ScriptClass;

bool Messages_ConfigClass(ScriptClass* scriptClass);
