// A plug-in as the host loads them: it does not link the function it calls, the
// host program exports it, and immediate binding must resolve it at load time.
extern "C" int HostTest_ExportedByHost();

extern "C" int Init() { return HostTest_ExportedByHost() + 1; }
