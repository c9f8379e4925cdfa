#pragma once
// The script class "Socket" of the sockets plug-in.
class ScriptClass;
class ScriptArgs;
class LibManager;

bool Socket_ConfigClass(ScriptClass* scriptClass);

// The handler-component cache ("Comp.method" handlers): made by Init, emptied
// (references released) by Shutdown.
bool SocketHandlers_Init();
void SocketHandlers_Shutdown();

// Runs a handler on the application thread. args: the owner object, the handler
// (a function value or a name), then the handler's own arguments.
void Socket_CallScript(ScriptArgs& args);
