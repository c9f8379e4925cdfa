#pragma once
// The script class "Socket" of the sockets plug-in.
#include <functional>

class ScriptClass;
class ScriptArgs;
class ScriptValue;
class LibManager;
class ScriptLineCalls;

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
// replace the handler before each call (then it says LINE_HANDLER_CHANGED), or
// pass over that line (LINE_HANDLER_NONE). With the host's line calls, a
// handler value is called through them; a name, or no such service, takes the
// generic call for each line.
using LineRefresh = std::function<int(ScriptValue& handler)>;
void Socket_CallScriptBlock(ScriptArgs& args, const LineRefresh& refresh, ScriptLineCalls* line_calls);
