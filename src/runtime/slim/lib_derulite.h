#pragma once
// The slim runtime library's start-up: component plug-ins bind the host's memory
// service here in their Init, and every string buffer of the slim build comes
// from it from then on.

class PluginMemory;

// Binds the service; false (and the binding unchanged) when it is null or a
// service is bound already.
bool LibDERULite_Init(PluginMemory* memory);
// Forgets the bound service.
void LibDERULite_ShutDown();
// The bound service, null before LibDERULite_Init and after LibDERULite_ShutDown.
PluginMemory* LibDERULite_GetMemLibrary();
