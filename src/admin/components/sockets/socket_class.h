#pragma once
// The script class "Socket" of the sockets plug-in.
#include <functional>

class ScriptClass;
class ScriptArgs;
class ScriptValue;
class LibManager;

bool Socket_ConfigClass(ScriptClass* scriptClass);

// The handler-component cache ("Comp.method" handlers): made by Init, emptied
// (references released) by Shutdown.
bool SocketHandlers_Init();
void SocketHandlers_Shutdown();

// Runs a handler on the application thread. args: the owner object, the handler
// (a function value or a name), then the handler's own arguments.
void Socket_CallScript(ScriptArgs& args);
// The same for args (owner, handler, socket, the text of complete lines with
// their line ends, their count): one call per line, in order; refresh may
// replace the handler before each call, or give false to pass over that line.
void Socket_CallScriptBlock(ScriptArgs& args, const std::function<bool(ScriptValue& handler)>& refresh);
